// rfc931: the ident client, on a non-blocking socket whose every wait is
// bounded by what is left of the lookup's time.
#include "rfc931.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "HTDaemonDIR.h"
#include "HTLog.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTUtils.h"

int rfc931_port = 113;
int rfc931_timeout = 30;

namespace {

constexpr int kLineMax = 511;  // longest answer line read

char answer[256];  // the last user name received

long long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Waits until the socket is ready for events or the deadline passes; NO
// on expiry or failure.
bool wait_for(int fd, short events, long long deadline) {
    for (;;) {
        long long left = deadline - now_ms();
        if (left <= 0) return false;
        pollfd p = {fd, events, 0};
        int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

bool send_all(int fd, const char* text, size_t length, long long deadline) {
    while (length > 0) {
        if (!wait_for(fd, POLLOUT, deadline)) return false;
        ssize_t n = send(fd, text, length, MSG_NOSIGNAL);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        text += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// One line of at most kLineMax bytes: YES when it ended with LF or filled
// the buffer before the connection ended.
bool read_line(int fd, char* line, long long deadline) {
    size_t used = 0;
    while (used < kLineMax) {
        if (!wait_for(fd, POLLIN, deadline)) return false;
        ssize_t n = recv(fd, line + used, kLineMax - used, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return false;
        const char* lf = static_cast<const char*>(memchr(line + used, '\n', static_cast<size_t>(n)));
        used += static_cast<size_t>(n);
        if (lf) {
            line[lf - line + 1] = '\0';
            return true;
        }
    }
    line[used] = '\0';
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

const char* skip_space(const char* p) {
    while (is_space(*p)) ++p;
    return p;
}

// Moves past one port of the reply, with white space around it, when it
// is digits only and the port asked about.
bool port_is(const char** p, unsigned port) {
    const char* from = skip_space(*p);
    const char* end = from;
    while (HTIsAsciiDigit(*end)) ++end;
    long long value = 0;
    if (!HTReadDecimalSpan(from, static_cast<size_t>(end - from), 1, 65535, &value) || value != port) return false;
    *p = skip_space(end);
    return true;
}

// The user of an answer "remote , local : USERID : system : user" for the
// ports asked about (at most 255 bytes of the user's first word, which the
// caller's buffer holds); false for anything else.
bool read_answer(const char* line, unsigned remote_port, unsigned local_port, char* user, size_t size) {
    const char* p = line;
    if (!port_is(&p, remote_port) || *p++ != ',' || !port_is(&p, local_port) || *p++ != ':') return false;
    p = skip_space(p);
    if (strncmp(p, "USERID", 6) != 0) return false;
    p = skip_space(p + 6);
    if (*p++ != ':') return false;
    const char* system = p;
    while (*p && *p != ':') ++p;
    if (p == system || *p++ != ':') return false;
    p = skip_space(p);
    size_t length = 0;
    while (p[length] && !is_space(p[length]) && length < 255 && length + 1 < size) ++length;
    if (length == 0) return false;
    memcpy(user, p, length);
    user[length] = '\0';
    return true;
}

// Asks the service on the open socket; the user name or NULL.
const char* query(int fd, const sockaddr_in& there, const sockaddr_in& here, unsigned remote_port,
                  unsigned local_port, long long deadline) {
    if (ident_connect(fd, reinterpret_cast<const sockaddr*>(&here), reinterpret_cast<const sockaddr*>(&there),
                      sizeof there) < 0) {
        if (errno != EINPROGRESS) {
            HTTrace(HT_TRACE_ALL, "RFC931...... connect() failed: %s\n", HTErrnoText());
            return nullptr;
        }
        if (!wait_for(fd, POLLOUT, deadline)) return nullptr;
        int err = 0;
        socklen_t length = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) < 0 || err != 0) {
            errno = err;
            HTTrace(HT_TRACE_ALL, "RFC931...... connect() failed: %s\n", HTErrnoText());
            return nullptr;
        }
    }
    HTTrace(HT_TRACE_ALL, "RFC931...... connected, sending ident request\n");
    char request[32];
    int n = snprintf(request, sizeof request, "%u,%u\r\n", remote_port, local_port);
    if (!send_all(fd, request, static_cast<size_t>(n), deadline)) return nullptr;

    HTTrace(HT_TRACE_ALL, "RFC931...... reading response from identd\n");
    char line[kLineMax + 1];
    if (!read_line(fd, line, deadline)) return nullptr;
    if (!read_answer(line, remote_port, local_port, answer, sizeof answer)) return nullptr;
    return answer;
}

}  // namespace

int ident_connect(int socket, const sockaddr* local, const sockaddr* remote, socklen_t length) {
    if (bind(socket, local, length) < 0) {
        HTLog_error2("RFC931: bind() failed:", HTErrnoText());
        return -1;
    }
    return connect(socket, remote, length);
}

const char* rfc931_lookup(const sockaddr_in* remote, const sockaddr_in* local) {
    const char* result = "unknown";
    HTTrace(HT_TRACE_ALL, "RFC931...... Getting remote ident\n");
    if (!remote || !local) return result;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        HTLog_error2("RFC931: socket() failed:", HTErrnoText());
        return result;
    }
    long long deadline = now_ms() + static_cast<long long>(rfc931_timeout) * 1000;
    sockaddr_in here = *local;
    here.sin_port = 0;
    sockaddr_in there = *remote;
    there.sin_port = htons(static_cast<uint16_t>(rfc931_port));
    if (const char* user = query(fd, there, here, ntohs(remote->sin_port), ntohs(local->sin_port), deadline))
        result = user;
    close(fd);
    HTTrace(HT_TRACE_ALL, "RFC931...... Remote ident: %s\n", HTPrintable(result).c_str());
    return result;
}
