// HTServer's signals and time-outs: the handlers, the parent's signal
// descriptor, the alarm that bounds each phase of a request, and the end
// of a connection, where a reply that was cut is counted as the client
// took it and the connection is reset.
#include "HTServer.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTLog.h"
#include "HTProcess.h"
#include "HTServerInternal.h"
#include "HTWriter.h"

using namespace server_internal;

namespace {

// Flags set by the handlers of SIGHUP, SIGCHLD and SIGTERM (or read from the
// parent's signal descriptor); the parent's loop acts.
volatile sig_atomic_t hup_pending = 0;
volatile sig_atomic_t chld_pending = 0;
volatile sig_atomic_t term_pending = 0;
volatile sig_atomic_t sigpipe_logged = 0;
// Set when the script's time-out has ended it.
volatile sig_atomic_t script_ended_by_alarm = 0;
// The look-up of the client that runs (HTClientLookup).
volatile sig_atomic_t client_lookup = LOOKUP_NONE;

// The parent of a standalone server, which ends the whole server on SIGTERM.
pid_t server_pid = 0;
// How long the parent gives its children to end their scripts on SIGTERM.
constexpr int kTermGraceMillis = 3000;

// The phase of the request whose alarm runs; the one SIGALRM handler acts
// for it, and ignores an alarm when none runs.
enum AlarmPhase : int { ALARM_NONE, ALARM_INPUT, ALARM_OUTPUT, ALARM_SCRIPT, ALARM_LOG };
volatile sig_atomic_t alarm_phase = ALARM_NONE;
bool alarm_handler_installed = false;  // once per process: by set_signals or the first alarm

char crash_dir[PATH_MAX];  // where a crashing process leaves its core image

// How long a finished child keeps reading what the client still sends.
constexpr int kDrainMillis = 2000;
// How long a client may still block the answer after the origins were cut.
constexpr unsigned kOriginCutGrace = 15;

// The proxy's wait on origins (set_origin_wait): the descriptors open when
// it began (the client's connection among them) are no origin connections.
constexpr int kTrackedDescriptors = 4096;
volatile sig_atomic_t origin_wait = 0;
volatile sig_atomic_t origin_cut = 0;
bool open_before_wait[kTrackedDescriptors];
bool reset_at_end = false;
// The longest line a handler writes, line end included.
constexpr size_t kHandlerLineRoom = 2048;

// Writes an error-log line from a signal handler (or where one may be): the
// date is taken now, the client's details and the parameter are read as
// they stand; only copies, arithmetic and system calls.
void write_handler_line(const char* message, const char* parameter, const char* tag = nullptr) {
    char line[kHandlerLineRoom];
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    size_t n = HTLog_composeErrorLine(line, sizeof line - 1, now.tv_sec, log_zone_offset_prepared(now.tv_sec),
                                      message, parameter, tag);
    if (n > sizeof line - 1) n = sizeof line - 1;
    line[n++] = '\n';
    HTLog_writeErrorLine(line, n);
}

// The bytes of the connection that the client has acknowledged, -1 when
// the socket does not tell (it is no TCP socket). A system call only.
long long acknowledged_bytes(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
        return -1;
    return static_cast<long long>(info.tcpi_bytes_acked);
}

// The body bytes of the `sent` bytes of the reply: those after what went
// before its body (HTReply.headerLength). The header section of a reply
// that a script (NPH) writes itself is not known. Only arithmetic, so a
// handler may do it.
long long body_part(long long sent) {
    const long long before = HTReply.headerLength > 0 ? HTReply.headerLength : 0;
    return sent > before ? sent - before : 0;
}

// Waits, within the drain time, until the client has taken what was
// written to the connection; the bytes it has not acknowledged by then.
// Only system calls, so a handler may wait.
long long drain_connection(int socket) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int unsent = 0;
        if (ioctl(socket, SIOCOUTQ, &unsent) != 0 || unsent <= 0) return 0;
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000 >= kDrainMillis)
            return unsent;
        pollfd p{socket, 0, 0};
        poll(&p, 1, 10);  // the queue has no readiness event of its own
    }
}

// Ends the connection at once with a reset (what is still queued is
// dropped), so that the client sees the reply was cut.
void reset_now(int socket) {
    linger l{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(socket);
}

// Sends a reset once what was written has left (within the drain time).
void reset_connection(int socket) {
    drain_connection(socket);
    reset_now(socket);
}

// The bytes of the reply that the client was sent, once the rest had the
// drain time to go: what it acknowledged and what is on its way to it
// (else what the socket took less what it has not sent). The connection
// then ends at once with a reset, so that the client is sent no byte more
// than counted and what is left never reaches it; its descriptor stands
// for /dev/null from then on, so that nothing that still writes to it or
// closes it reaches another file. Counted once, the first time it is asked
// for; only system calls, so a handler may ask.
bool client_took_counted = false;
long long client_took = 0;
long long bytes_the_client_took() {
    if (client_took_counted) return client_took;
    const int s = HTConn.socket;
    drain_connection(s);
    const long long acknowledged = acknowledged_bytes(s);
    int queued = 0;  // not acknowledged yet
    int unsent = 0;  // of those, not sent yet
    if (ioctl(s, SIOCOUTQ, &queued) != 0) queued = 0;
    if (ioctl(s, SIOCOUTQNSD, &unsent) != 0) unsent = queued;
    client_took = acknowledged >= 0 ? acknowledged + (queued - unsent) : HTWriter_sentBytes() - unsent;
    client_took_counted = true;
    linger l{1, 0};
    setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0 || dup3(null, s, O_CLOEXEC) != s) close(s);
    if (null >= 0) close(null);
    return client_took;
}

// A trace line from a handler: a constant text, one write(2).
void trace_fixed(const char* text) {
    if (HTTraceFlag) (void)!::write(2, text, strlen(text));
}

// The signals whose handlers may end a serving process: none of them runs
// inside another, so that each finishes what it began (the request's
// access-log line, the SIGTERM passed on to the parent).
void ending_signals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGALRM);
    sigaddset(set, SIGPIPE);
}

// Lets a SIGTERM in again: a handler that waits long (or is about to end
// the process) must not hold back the end of the server.
void admit_sigterm() {
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigprocmask(SIG_UNBLOCK, &term, nullptr);
}

void install(int sig, void (*handler)(int), int flags) {
    struct sigaction action {};
    action.sa_handler = handler;
    if (sig == SIGTERM || sig == SIGALRM || sig == SIGPIPE)
        ending_signals(&action.sa_mask);
    else
        sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    sigaction(sig, &action, nullptr);
}

void alarm_rang(int sig);
// Ends a detached server: the parent's answer to SIGTERM.
[[noreturn]] void end_server();

void install_alarm_handler() {
    install(SIGALRM, alarm_rang, SA_RESTART);
    alarm_handler_installed = true;
}

// Makes the phase the one whose alarm runs, for `seconds` from now (0: no
// alarm). Only a variable and a system call, so a handler may call it.
void start_phase(AlarmPhase phase, long seconds) {
    alarm_phase = phase;
    if (seconds > UINT_MAX) seconds = UINT_MAX;
    alarm(seconds > 0 ? static_cast<unsigned>(seconds) : 0);
}

// Starts the phase's alarm; the phase that runs already keeps its own.
void arm(AlarmPhase phase, long seconds) {
    if (alarm_phase == phase) return;
    if (!alarm_handler_installed) install_alarm_handler();
    start_phase(phase, seconds);
}

// The one handler of SIGALRM.
void alarm_rang(int sig) {
    switch (alarm_phase) {
    case ALARM_INPUT: input_timed_out(sig); break;
    case ALARM_OUTPUT: output_timed_out(sig); break;
    case ALARM_SCRIPT: script_timed_out(sig); break;
    case ALARM_LOG: log_timed_out(sig); break;
    default: break;  // no phase runs: ignored
    }
}

// The writer found the connection closed: the same as a broken pipe.
void connection_broken() { sigpipe_handler(SIGPIPE); }

}  // namespace

namespace server_internal {

// The parent's signal descriptor; no child keeps it.
int signal_fd = -1;

// The signals the parent takes in its loop rather than in their handlers.
void parent_signals(sigset_t* set) {
    sigemptyset(set);
    sigaddset(set, SIGHUP);
    sigaddset(set, SIGCHLD);
    sigaddset(set, SIGTERM);
}

// The signal set-up of a process that serves (or collects): it never
// reloads, and waits for its own scripts itself.
void serving_signals() {
    if (signal_fd >= 0) close(signal_fd);
    signal_fd = -1;
    install(SIGHUP, SIG_IGN, 0);
    install(SIGCHLD, SIG_DFL, 0);
    hup_pending = 0;
    chld_pending = 0;
    term_pending = 0;
    sigset_t parents;
    parent_signals(&parents);
    sigprocmask(SIG_UNBLOCK, &parents, nullptr);
}

// What the handlers need that cannot be worked out in a handler.
void prepare_handlers() {
    prepare_log_zone();
    crash_dir[0] = '\0';
    if (HTDaemonSettings.ServerRoot && !HTDaemon.foreground && strlen(HTDaemonSettings.ServerRoot) < sizeof crash_dir)
        strcpy(crash_dir, HTDaemonSettings.ServerRoot);
}

// Takes what arrived on the parent's signal descriptor as the handlers
// would have taken it.
void take_signals(int fd) {
    signalfd_siginfo info[4];
    ssize_t n;
    do {
        n = read(fd, info, sizeof info);
        for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof info[0]); ++i) {
            if (info[i].ssi_signo == SIGHUP) hup_pending = 1;
            if (info[i].ssi_signo == SIGCHLD) chld_pending = 1;
            if (info[i].ssi_signo == SIGTERM) sigterm_handler(SIGTERM);
        }
    } while (n == static_cast<ssize_t>(sizeof info));
}

// Ends the connection after the reply: the sending side is shut, then what
// the client still sends is read for a while, so that closing with unread
// input does not reset the connection and lose the reply. A cut reply ends
// with a reset instead.
void finish_connection(int socket) {
    if (reset_at_end) {
        // A reply that was counted ended with its count: what is closed
        // here is the stand-in.
        if (client_took_counted)
            close(socket);
        else
            reset_connection(socket);
        return;
    }
    shutdown(socket, SHUT_WR);
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char buffer[512];  // usually nothing is left: a small frame
    for (;;) {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (spent >= kDrainMillis) break;
        pollfd p{socket, POLLIN, 0};
        int ready = poll(&p, 1, static_cast<int>(kDrainMillis - spent));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        ssize_t n = read(socket, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    close(socket);
}

}  // namespace server_internal

// ---------------------------------------------------------------------------
// Signals.

void set_signals() {
    server_pid = getpid();
    // A crash handler has a stack of its own, so that a process whose stack
    // ran over still logs its crash.
    alignas(16) static char crash_stack[64 * 1024];
    stack_t alternate{};
    alternate.ss_sp = crash_stack;
    alternate.ss_size = sizeof crash_stack;
    sigaltstack(&alternate, nullptr);
    install(SIGTERM, sigterm_handler, 0);
    install(SIGHUP, sighup_handler, 0);
    install(SIGSEGV, sigsegv_handler, SA_ONSTACK);
    install(SIGBUS, sigbus_handler, SA_ONSTACK);
    install(SIGCHLD, sigchld_handler, SA_NOCLDSTOP);
    install(SIGPIPE, sigpipe_handler, SA_RESTART);
    install_alarm_handler();
    alarm_phase = ALARM_NONE;
    HTWriter_brokenPipe = connection_broken;
    prepare_handlers();
}

void handle_pending_signals() {
    if (term_pending) end_server();
    if (chld_pending) {
        chld_pending = 0;
        reap_children();
    }
    if (hup_pending) {
        hup_pending = 0;
        HTDaemon.requestTime = time(nullptr);  // the lines carry the time of the reload
        HTLog_errorText("SIGHUP caught - reloading configuration files");
        BOOL ok = configure_server();
        HTLog_errorText(ok ? "Restart successful" : "Restart failed");
        prepare_serving();
    }
}

void sigterm_handler(int) {
    if (!HTDaemon.detached) return;
    if (server_pid > 1 && getpid() == server_pid) {
        term_pending = 1;  // the parent's loop ends the server
        return;
    }
    // A script runs in a session of its own: it and what it started end
    // with its serving process.
    HTProcess_stopSession(HTDaemon.scriptPid, 0);
    // The request ends here: its access-log line first, telling what went
    // out, and the error log why. A reply that is not whole is cut as the
    // time-out cuts one: what was written goes out within the drain time,
    // nothing says the rest was, and the connection ends with a reset.
    // Then the parent ends the server, its children and their scripts.
    if (HTLog_accessPending()) {
        // The status that went out and the body bytes the client took, or
        // 503 when it took nothing.
        const long long sent = bytes_the_client_took();
        if (HTReply.status > 0) {
            if (sent <= 0) HTReply.status = 503;
            HTReply.contentLength = body_part(sent);
        }
        write_handler_line("Request ended by SIGTERM", nullptr, HT_LOG_FAILURE_TAG);
        HTLog_writeAccessInHandler();
    }
    HTLog_writeAccessInHandler();
    if (server_pid > 1) kill(server_pid, SIGTERM);
    _exit(0);
}

namespace {

void end_server() {
    // Every child ends its own script and logs its request first, then what
    // is left of the group is killed, the parent with it.
    pid_t group = getpgrp();
    if (group > 1) kill(-group, SIGTERM);
    for (int waited = 0; waited < kTermGraceMillis; waited += 10) {
        pid_t ended;
        while ((ended = waitpid(-1, nullptr, WNOHANG)) > 0) {
        }
        if (ended < 0 && errno == ECHILD) break;
        struct timespec pause = {0, 10000000L};
        nanosleep(&pause, nullptr);
    }
    HTDaemon_removePidFile();
    if (group > 1) kill(-group, SIGKILL);
    _exit(0);
}

}  // namespace

void sighup_handler(int) { hup_pending = 1; }

void sigchld_handler(int) { chld_pending = 1; }

void sigsegv_handler(int) {
    alarm(0);
    write_handler_line("CRASHED (segmentation fault, core dumped)", nullptr);
    crash_exit();
}

void sigbus_handler(int) {
    alarm(0);
    write_handler_line("CRASHED (bus error, core dumped)", nullptr);
    crash_exit();
}

void crash_exit() {
    if (HTReq.requestLine) write_handler_line("Crashing request was:", HTReq.requestLine);
    HTDaemon_removePidFile();
    if (crash_dir[0]) (void)!chdir(crash_dir);
    install(SIGABRT, SIG_DFL, 0);
    abort();
}

void sigpipe_handler(int) {
    if (!HTDaemon.sigpipeSeen && !sigpipe_logged) {
        sigpipe_logged = 1;
        if (HTReq.requestLine)
            write_handler_line("Connection interrupted [SIGPIPE], req:", HTReq.requestLine);
        else
            write_handler_line("Connection interrupted [SIGPIPE]", nullptr);
    }
    if (HTDaemon.surviveBrokenPipe) {
        HTDaemon.sigpipeSeen = YES;
        trace_fixed("SIGPIPE..... ignored (writing to cache)\n");
        return;
    }
    alarm(0);
    trace_fixed("SIGPIPE..... caught, exiting...\n");
    abort_connection();
}

void abort_connection() {
    // Outside a handler (a writer that found the connection closed) the
    // other ending signals wait as well.
    sigset_t ending;
    ending_signals(&ending);
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    // A running script and what it started end with the request.
    pid_t script = HTDaemon.scriptPid;
    HTDaemon.scriptPid = 0;
    HTProcess_endSession(script, 0);
    // A request that was read ends with its access-log line, whatever
    // ended it: what was sent so far is what the line counts.
    HTLog_writeAccessInHandler();
    int s = HTConn.socket;
    if (s > 0) {
        shutdown(s, SHUT_RDWR);
        close(s);
    }
    // A SIGTERM that came meanwhile still ends the server: its handler
    // runs now, with the line written.
    admit_sigterm();
    _exit(0);
}

// ---------------------------------------------------------------------------
// Time-outs.

void set_input_timeout() { arm(ALARM_INPUT, HTDaemonSettings.InputTimeOut); }

void set_output_timeout() { arm(ALARM_OUTPUT, HTDaemonSettings.OutputTimeOut); }

void set_script_timeout(int pid) {
    script_ended_by_alarm = 0;
    HTDaemon.scriptPid = pid;
    HTTrace(HT_TRACE_ALL, "TimeOut..... set for process %d (%ld secs)\n", pid, HTDaemonSettings.ScriptTimeOut);
    arm(ALARM_SCRIPT, HTDaemonSettings.ScriptTimeOut);
}

void set_log_timeout() { arm(ALARM_LOG, 15); }

void cancel_timeout() {
    HTDaemon.scriptPid = 0;
    if (alarm_phase == ALARM_NONE) return;
    alarm(0);
    alarm_phase = ALARM_NONE;
}

BOOL script_timed_out_now() { return script_ended_by_alarm ? YES : NO; }

void set_client_lookup(HTClientLookup lookup) {
    client_lookup = lookup;
    HTLog_watchConnection(lookup != LOOKUP_NONE ? YES : NO);
}

void input_timed_out(int) {
    switch (client_lookup) {
    case LOOKUP_NAME: write_handler_line("Timed out looking up the client's host name", nullptr); break;
    case LOOKUP_IDENT: write_handler_line("Timed out waiting for the client's ident answer", nullptr); break;
    default: write_handler_line("Timed out when reading request", nullptr); break;
    }
    abort_connection();
}

void output_timed_out(int) {
    int saved_errno = errno;  // the serving process goes on after an origin cut
    write_handler_line("Timed out while sending response", nullptr);
    if (origin_wait && !origin_cut) {
        origin_cut = 1;
        trace_fixed("TimeOut..... cutting the connections to origins\n");
        for (int fd = 0; fd < kTrackedDescriptors; ++fd) {
            struct stat st;
            if (open_before_wait[fd] || fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
            shutdown(fd, SHUT_RDWR);
        }
        alarm(kOriginCutGrace);
        errno = saved_errno;
        return;
    }
    abort_connection();
}

void set_origin_wait(BOOL waiting) {
    if (waiting) {
        std::fill(std::begin(open_before_wait), std::end(open_before_wait), false);
        if (DIR* listing = opendir("/proc/self/fd")) {
            const int own = dirfd(listing);  // closed again below: not one of them
            while (dirent* e = readdir(listing)) {
                char* end = nullptr;
                long fd = strtol(e->d_name, &end, 10);
                if (end != e->d_name && !*end && fd >= 0 && fd < kTrackedDescriptors && fd != own)
                    open_before_wait[fd] = true;
            }
            closedir(listing);
        } else {
            for (int fd = 0; fd < kTrackedDescriptors; ++fd) open_before_wait[fd] = fcntl(fd, F_GETFD) != -1;
        }
        origin_cut = 0;
    }
    origin_wait = waiting ? 1 : 0;
}

BOOL origin_timed_out() { return origin_cut ? YES : NO; }

void reset_connection_at_end() { reset_at_end = true; }

long long count_cut_reply() {
    if (!reset_at_end) return HTReply.contentLength;
    HTReply.contentLength = body_part(bytes_the_client_took());
    return HTReply.contentLength;
}

// The script and every process of its session get SIGTERM, then, once it has
// ended or 5 seconds have passed, SIGKILL. Its output then ends, and what it
// wrote goes on to the client under the output time-out; the serving
// process reaps it.
void script_timed_out(int) {
    int saved_errno = errno;  // the serving process goes on where the alarm found it
    // The script may take its whole grace: a SIGTERM meanwhile ends the
    // request and the script at once.
    admit_sigterm();
    write_handler_line("Script timed out", nullptr, HT_LOG_FAILURE_TAG);
    script_ended_by_alarm = 1;
    HTProcess_stopSession(HTDaemon.scriptPid, 5);
    start_phase(ALARM_OUTPUT, HTDaemonSettings.OutputTimeOut);
    errno = saved_errno;
}

void log_timed_out(int) {
    trace_fixed("TIMED OUT... after serving [probably on log file write]\n");
    abort_connection();
}
