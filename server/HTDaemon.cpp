// HTDaemon: the server's shared state records, with their initial values, and
// the change of an owned text field that signal handlers may read.
#include "HTDaemon.h"

#include <cstdlib>

HTDaemonState HTDaemon = {
    .scriptPid = 0,
    .productName = "Zent-VEXAD",
    .productVersion = "os2",
    .statusProtocol = "HTTP/1.0",
    .port = 80,
    .connectionCount = 0,
    .surviveBrokenPipe = NO,
    .sigpipeSeen = NO,
    .cacheUsedK = 0,
    .gcReportName = nullptr,
    .gcPid = 0,
    .lastGcTime = 0,
    .requestTime = 0,
    .cacheTrace = NO,
    .veryVerbose = NO,
    .mode = 0,
    .masterSocket = -1,
    .socketMask = {},  // empty
    .maxSocket = 0,
    .foreground = NO,
    .detached = NO,
};

// The per-request records start zeroed in every process.
HTReqState HTReq{};
HTReplyState HTReply{};
HTConnInfo HTConn{};

void HTReq_set(char** field, char* value) {
    char* old = *field;
    *field = value;
    free(old);
}
