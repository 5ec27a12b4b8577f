// Stand-ins for the server modules that are not built yet: the cache
// collector. It is weak, so the real module replaces it when it is linked in.
#include "HTLog.h"
#include "HTServer.h"


// Until the collector is built: a run only says so.
__attribute__((weak)) void gc_run() {
    HTTrace(HT_TRACE_ALL, "Gc.......... not built into this server\n");
    HTLog_errorText("Cache garbage collection is not built into this server");
}
