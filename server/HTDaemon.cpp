// HTDaemon: the server's shared state records, with their initial values, and
// the change of an owned text field that signal handlers may read.
#include "HTDaemon.h"

#include <fcntl.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "HTString.h"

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

namespace {

char pid_file[4096];  // the name noted, "" when none
pid_t pid_file_owner = 0;

}  // namespace

void HTDaemon_notePidFile(const char* name) {
    pid_file[0] = '\0';
    if (!name || strlen(name) >= sizeof pid_file) return;
    strcpy(pid_file, name);
    pid_file_owner = getpid();
}

void HTDaemon_removePidFile() {
    const pid_t self = getpid();
    if (!pid_file[0] || self != pid_file_owner) return;
    int fd = open(pid_file, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    char text[32];
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return;
    // The id as the server writes it: digits and a line end.
    long long held = 0;
    if (text[n - 1] != '\n' || !HTReadDecimalSpan(text, static_cast<size_t>(n - 1), 1, INT_MAX, &held) ||
        held != self)
        return;
    unlink(pid_file);
    pid_file[0] = '\0';
}
