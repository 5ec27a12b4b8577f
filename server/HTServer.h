// HTServer: vexad's processes. The alarms bound each phase of a request.
#pragma once

// One alarm per phase of a request; on expiry the serving process logs,
// closes the connection and ends.
void set_input_timeout();
void set_output_timeout();
void set_log_timeout();
void cancel_timeout();
