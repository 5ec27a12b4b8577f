// HTServer: vexad's processes; the alarms bound each phase of a request.
#pragma once

// The script time-out: on expiry the script is ended (TERM, then KILL) and
// so is the serving process. cancel_timeout stops any armed time-out.
void set_script_timeout(int pid);
void cancel_timeout();
