// HTGetHostName: the library's build. It lives alone in this file so that a
// program may link its own build in its place; the steps are in HTTCP.
#include "HTTCP.h"

const char* HTGetHostName() { return HTTCP_localHostName(nullptr); }
