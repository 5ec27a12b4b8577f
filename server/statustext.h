// statustext: the reason phrases of the HTTP status codes the server writes.
#pragma once

// The constant reason phrase of code; "Oops, dunno..." for a code not known.
const char* HTStatusText(int code);
