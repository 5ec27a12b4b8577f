// HTServer: the listening socket, the parent's loop, serving children, the
// collector's schedule. Signals and time-outs: HTServerSignals.cpp.
#include "HTServer.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/select.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "HTAAProt.h"
#include "HTAccess.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTFile.h"
#include "HTHandle.h"
#include "HTLog.h"
#include "HTScript.h"
#include "HTServerInternal.h"
#include "HTString.h"
#include "HTTCP.h"
#include "HTgc.h"

using namespace server_internal;

namespace {

const char* kModule = "HTServer";

// Flushes stdio first, because _exit writes no buffers and runs no atexit handlers or static
// destructors; a forked child thus leaves the parent's exit work alone yet keeps its own output.
[[noreturn]] void child_exit(int status) {
    fflush(stdout);
    fflush(stderr);
    _exit(status);
}

// Collection is switched off for good when nothing is cached or the cache
// may not connect.
BOOL gc_off(int which) {
    // The change to HTDaemonSettings.Gc persists, so only the first call that finds caching off or
    // standalone traces; later calls just return YES. "which" tags the caller in the trace: 1 from
    // time_to_daily_gc, 2 from child_should_gc.
    if (HTDaemonSettings.Gc && !HTDaemonSettings.CacheRoot) {
        HTTrace(HT_TRACE_ALL, "Disabling... gc [caching not enabled either] #%d\n", which);
        HTDaemonSettings.Gc = NO;
    } else if (HTDaemonSettings.Gc && HTDaemonSettings.CacheNoConnect) {
        HTTrace(HT_TRACE_ALL, "Disabling... gc [standalone cache mode] #%d\n", which);
        HTDaemonSettings.Gc = NO;
    }
    return !HTDaemonSettings.Gc;
}

// The client's host name, kept only when the name leads back to the address.
char* verified_peer_name(int socket, const sockaddr_in& peer) {
    // HTOwnedString frees the name on every early return; only release() at the end hands
    // ownership to the caller.
    HTOwnedString name(HTPeerName(socket));
    if (!name) return nullptr;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    BOOL same = NO;
    // Only IPv4 results are compared. A failed forward look-up leaves same at NO, so the name is
    // dropped just as for a mismatch.
    if (getaddrinfo(name.get(), nullptr, &hints, &found) == 0) {
        for (addrinfo* a = found; a && !same; a = a->ai_next)
            if (a->ai_family == AF_INET &&
                reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr == peer.sin_addr.s_addr)
                same = YES;
        freeaddrinfo(found);
    }
    if (!same) {
        // The name comes from DNS, so it is escaped before it reaches the log.
        HTTrace(HT_TRACE_ALL, "Peer........ name %s does not lead back to the client; not used\n",
                HTLog_escaped(name.get()).c_str());
        return nullptr;
    }
    return name.release();
}

// Everything a serving process does with its connection before the request.
// The name and ident look-ups wait on other hosts: they come under the
// input time-out, which runs on while the request is read.
void serve_connection(int socket) {
    HTConn.socket = socket;
    set_input_timeout();
    // With linger on, close waits up to 600 seconds for unsent reply data to go out rather than
    // discarding it.
    if (HTDaemonSettings.Linger) {
        linger l{};
        l.l_onoff = 1;
        l.l_linger = 600;
        setsockopt(socket, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const char* dotted = nullptr;
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET) {
        HTConn.remote = peer;
        dotted = HTDottedAddress(&peer);
    }
    ::free(HTConn.remoteAddr);
    HTConn.remoteAddr = HTStrDup(dotted && *dotted ? dotted : "0.0.0.0", kModule, "serve_connection");
    // HTClientHost shares the pointer rather than holding a copy, so it must be reset whenever
    // remoteAddr is freed or replaced.
    HTClientHost = HTConn.remoteAddr;

    ::free(HTConn.remoteHost);
    // Records which look-up is under way; it is cleared to LOOKUP_NONE before the request itself
    // is handled.
    set_client_lookup(LOOKUP_NAME);
    HTConn.remoteHost = HTDaemonSettings.DNSLookup && dotted ? verified_peer_name(socket, peer) : nullptr;
    HTTrace(HT_TRACE_ALL, "Reading..... socket %d from host %s\n", socket,
            HTLog_escaped(HTConn.remoteHost ? HTConn.remoteHost : HTConn.remoteAddr).c_str());

    HTConn.identUser = nullptr;
    if (HTDaemonSettings.IdentityCheck) {
        BOOL have_local = YES;
        // Mode 3 is the inetd case set by open_master_socket for port 0; the local end is read
        // from descriptor 1. Otherwise it is built from the configured port and the wildcard
        // address.
        if (HTDaemon.mode == 3) {
            socklen_t local_length = sizeof HTConn.local;
            if (getsockname(1, reinterpret_cast<sockaddr*>(&HTConn.local), &local_length) < 0) {
                HTTrace(HT_TRACE_ALL, "Failed...... to get local sock addr\n");
                have_local = NO;
            }
        } else {
            HTConn.local = sockaddr_in{};
            HTConn.local.sin_family = AF_INET;
            HTConn.local.sin_addr.s_addr = htonl(INADDR_ANY);
            HTConn.local.sin_port = htons(static_cast<uint16_t>(HTDaemon.port));
        }
        set_client_lookup(LOOKUP_IDENT);
        if (have_local) HTConn.identUser = rfc931_lookup(&HTConn.remote, &HTConn.local);
    }
    set_client_lookup(LOOKUP_NONE);
    HTHandle(socket);
    HTTrace(HT_TRACE_ALL, "Socket...... %d disconnected by peer\n", socket);
}

// The child drops the listening socket and never returns, because gc_child ends in child_exit. If
// fork fails, gcPid stays 0, so the next time_to_daily_gc call schedules the collection again.
void start_daily_gc() {
    HTTrace(HT_TRACE_ALL, "Time to do.. daily garbage collection\n");
    pid_t pid = fork();
    if (pid == 0) {
        serving_signals();
        close(HTDaemon.masterSocket);
        HTDaemon.masterSocket = -1;
        gc_child(1, 0);
    }
    if (pid < 0) {
        HTLog_errorText("FORK FAILED when launching gc\n");
        pid = 0;
    }
    HTDaemon.gcPid = pid;
}

}  // namespace

namespace server_internal {

// WNOHANG collects every child that has already ended without blocking. Each child's exit code is
// decoded into the kilobytes it added to the cache, and this includes the collector, since
// gc_child exits with the status it is given.
void reap_children() {
    int status = 0;
    pid_t pid;
    while ((pid = waitpid(-1, &status, WNOHANG)) > 0) {
        HTTrace(HT_TRACE_ALL, "Parent...... child pid %d has finished\n", static_cast<int>(pid));
        if (pid == HTDaemon.gcPid) {
            HTTrace(HT_TRACE_ALL, "Parent...... gc has completed\n");
            read_gc_report();
            HTDaemon.gcPid = 0;
        }
        // Only a normal exit carries a size code; children killed by a signal add nothing.
        if (HTDaemonSettings.CacheRoot && WIFEXITED(status)) {
            int kilobytes = cache_size_from_code(WEXITSTATUS(status));
            HTDaemon.cacheUsedK += kilobytes;
            HTTrace(HT_TRACE_ALL, "Parent...... %dK taken up by child, total %ldK used\n", kilobytes,
                    HTDaemon.cacheUsedK);
        }
    }
}

}  // namespace server_internal

// Returns the listening descriptor, 0 for inetd mode (where the connection is already on
// descriptor 0 and nothing is listened on), or a negated errno.
int open_master_socket(int port) {
    FD_ZERO(&HTDaemon.socketMask);
    HTDaemon.maxSocket = 0;
    if (port == 0) {
        HTDaemon.mode = 3;
        HTConn.socket = 0;
        HTTrace(HT_TRACE_ALL, "IP.......... PASSIVE socket 0 assumed from inet daemon\n");
        return 0;
    }
    HTDaemon.mode = 0;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(static_cast<uint16_t>(port));
    HTDaemon.port = port;

    // Not inherited by scripts; non-blocking, so that a connection that went
    // away between select and accept never blocks the loop.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) {
        int e = errno;
        fprintf(stderr, "Couldn't create socket\n");
        HTLog_errorText("Couldn't create socket");
        return -e;
    }
    int on = 1;
    // A failure here is only logged; bind may still succeed.
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0) {
        fprintf(stderr, "Couldn't set socket option\n");
        HTLog_errorText("Couldn't set socket option");
    }
    // A descriptor at or above FD_SETSIZE cannot be placed in an fd_set without overflowing it, so
    // it is refused with EMFILE.
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0 || listen(s, SOMAXCONN) < 0 ||
        s >= FD_SETSIZE) {
        int e = s >= FD_SETSIZE ? EMFILE : errno;
        HTTrace(HT_TRACE_ALL, "Listen...... on port %d failed: %s\n", port, strerror(e));
        close(s);
        return -e;
    }
    HTDaemon.masterSocket = s;
    FD_SET(s, &HTDaemon.socketMask);
    // One past the highest descriptor, which is the count that select needs.
    HTDaemon.maxSocket = s + 1;
    return s;
}

int connection_port(int socket) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    // Gives 0 when getsockname fails or the family is neither IPv4 nor IPv6.
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
    if (local.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    if (local.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port);
    return 0;
}

// In inetd mode one connection is served in this process and -1 is returned; otherwise
// standalone_loop runs forever.
int server_loop() {
    if (HTDaemon.mode == 3) {
        HTDaemon.requestTime = time(nullptr);
        prepare_serving();
        serving_signals();
        serve_connection(0);
        finish_connection(0);
        return -1;
    }
    standalone_loop();
}

void standalone_loop() {
    HTTrace(HT_TRACE_ALL, "ServerLoop.. Unix standalone\n");
    prepare_serving();
    // SIGHUP, SIGCHLD and SIGTERM stay blocked in the parent and are read
    // from a descriptor that the wait watches beside the listening socket:
    // no handler frame is pushed onto the parent's stack, whose pages every
    // fork has just shared with a child. Without such a descriptor they
    // are let in only while the loop waits.
    sigset_t both, waiting;
    parent_signals(&both);
    // The mask in force before blocking is kept in waiting and handed to pselect, so that mask
    // holds only while the loop waits.
    sigprocmask(SIG_BLOCK, &both, &waiting);
    int signals = signalfd(-1, &both, SFD_NONBLOCK | SFD_CLOEXEC);
    // A signal descriptor beyond FD_SETSIZE cannot be watched, so it is treated like a failed
    // signalfd.
    if (signals >= FD_SETSIZE) {
        close(signals);
        signals = -1;
    }
    signal_fd = signals;
    fd_set watched = HTDaemon.socketMask;
    int watched_max = HTDaemon.maxSocket;
    if (signals >= 0) {
        FD_SET(signals, &watched);
        if (signals >= watched_max) watched_max = signals + 1;
    } else {
        // Taking the three signals out of the wait mask lets pselect unblock them atomically for
        // the wait alone, so none can slip in between the check and the wait.
        HTReportErrno("signalfd");
        sigdelset(&waiting, SIGHUP);
        sigdelset(&waiting, SIGCHLD);
        sigdelset(&waiting, SIGTERM);
    }

    for (;;) {
        handle_pending_signals();
        // t is in hundredths of a second: for example, 12345 gives 123 s and 450,000,000 ns. When
        // t is negative the timeout is null and pselect waits without limit.
        int t = time_to_daily_gc();
        timespec timeout{};
        timespec* wait_time = nullptr;
        if (t < 0) {
            HTTrace(HT_TRACE_ALL, "No timeout.. not doing select()\n");
        } else {
            timeout.tv_sec = t / 100;
            timeout.tv_nsec = static_cast<long>(t % 100) * 10000000L;
            wait_time = &timeout;
            HTTrace(HT_TRACE_ALL, "Next timeout after %d hours %d mins %d secs\n", t / 360000,
                    t / 6000 % 60, t / 100 % 60);
        }
        fd_set readable = watched;
        int ready = pselect(watched_max, &readable, nullptr, nullptr, wait_time, &waiting);
        if (ready < 0) {
            if (errno != EINTR) HTReportErrno("select");
            continue;
        }
        // A zero result only arises from an expired timeout, which means the daily collection time
        // has come.
        if (ready == 0) {
            if (wait_time) start_daily_gc();
            continue;
        }
        // When a signal and a connection are ready together, the signals are handled first and the
        // connection is still accepted on this pass.
        if (signals >= 0 && FD_ISSET(signals, &readable)) {
            take_signals(signals);
            if (!FD_ISSET(HTDaemon.masterSocket, &readable)) continue;
        }

        sockaddr_in remote{};
        socklen_t length = sizeof remote;
        // The listening socket is non-blocking, so a connection that vanished after pselect gives
        // EAGAIN or ECONNABORTED here instead of stalling the loop. Those cases pass silently.
        int s = accept4(HTDaemon.masterSocket, reinterpret_cast<sockaddr*>(&remote), &length, SOCK_CLOEXEC);
        if (s < 0) {
            if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED)
                HTReportErrno("accept");
            continue;
        }
        HTDaemon.connectionCount++;
        BOOL gc_after = NO;
        // The collection decision is made before fork so that parent and child agree on it, and
        // only while no collector is running.
        if (HTDaemonSettings.CacheRoot) {
            HTDaemon.requestTime = time(nullptr);
            if (HTDaemon.gcPid == 0) gc_after = child_should_gc();
        }

        pid_t pid = fork();
        if (pid == 0) {
            HTDaemon.requestTime = time(nullptr);
            serving_signals();
            close(HTDaemon.masterSocket);
            HTDaemon.masterSocket = -1;
            // The child keeps only its connection, so a later fork in it inherits no listening
            // socket.
            FD_ZERO(&HTDaemon.socketMask);
            HTConn.remote = remote;
            serve_connection(s);
            finish_connection(s);
            // The request's exit code is passed through, so the child's exit status still reports
            // its cache use to reap_children.
            if (gc_after) gc_child(1, HTReq.exitCode);
            child_exit(HTReq.exitCode);
        }
        // The parent's copy must be closed, or the descriptor leaks and the connection stays open
        // after the child has finished.
        close(s);
        if (pid < 0) {
            HTLog_errorText("fork() FAILED");
        } else if (gc_after) {
            // Recording this pid makes reap_children read the gc report when this child ends, and
            // it keeps other collections from starting meanwhile.
            HTDaemon.gcPid = pid;
            HTTrace(HT_TRACE_ALL, "Parent...... That child will do gc\n");
        }
    }
}

// A replaceable clock for time_to_daily_gc that defaults to time().
time_t (*HTGcClock)(time_t*) = time;

// Returns hundredths of a second until GcDailyGc seconds after local midnight, or -1. With
// GcDailyGc 10800 (03:00), at 02:30 d is 1800, giving 180000. At 04:00 d is -3600, giving
// (82800)*100 = 8280000, which is 23 hours.
int time_to_daily_gc() {
    // Only a collection that can happen needs the time of day.
    if (gc_off(1)) {
        HTTrace(HT_TRACE_ALL, "Gc.......... disabled altogether\n");
        return -1;
    }
    if (HTDaemonSettings.GcDailyGc == 0) {
        HTTrace(HT_TRACE_ALL, "Daily gc.... not turned on\n");
        return -1;
    }
    if (HTDaemon.gcPid != 0) {
        HTTrace(HT_TRACE_ALL, "Daily gc.... Another gc has not yet finished\n");
        return -1;
    }
    time_t now = HTGcClock(nullptr);
    HTDaemon.requestTime = now;
    struct tm parts;
    localtime_r(&now, &parts);
    long s = parts.tm_hour * 3600L + parts.tm_min * 60L + parts.tm_sec;
    long d = HTDaemonSettings.GcDailyGc - s;
    if (d >= 0) return static_cast<int>(d * 100);
    // This only traces; the next day's time is returned either way.
    if (HTDaemon.requestTime - HTDaemon.lastGcTime <= 3599)
        HTTrace(HT_TRACE_ALL, "Daily gc.... Another gc done less than an hour ago\n");
    return static_cast<int>((d + 86400) * 100);
}

BOOL child_should_gc() {
    if (gc_off(2)) {
        HTTrace(HT_TRACE_ALL, "Cache....... I never do gc\n");
        return NO;
    }
    BOOL result = NO;
    // Both values are in kilobytes. Reaching the limit triggers a collection regardless of the
    // clock.
    if (HTDaemonSettings.CacheSize > 0 && HTDaemon.cacheUsedK >= HTDaemonSettings.CacheSize) {
        HTTrace(HT_TRACE_ALL, "Cache....... limit reached: %ldK used (max %ldK)\n", HTDaemon.cacheUsedK,
                HTDaemonSettings.CacheSize);
        result = YES;
    } else if (HTDaemon.requestTime - HTDaemon.lastGcTime > 599) {
        int t = time_to_daily_gc();
        if (t >= 0 && t <= 119) {
            HTTrace(HT_TRACE_ALL, "Cache....... Time for daily gc\n");
            result = YES;
        }
    }
    // Stamping lastGcTime here blocks the daily trigger for the next 600 seconds.
    if (result) HTDaemon.lastGcTime = HTDaemon.requestTime;
    return result;
}

void gc_child(int passes, int status, BOOL alone) {
    // Root drops to the protection ids; each failure case ends the process through child_exit, so
    // no case falls into the next.
    if (geteuid() == 0) {
        int gid = protection_gid();
        int uid = protection_uid();
        // The collector never works as root: a failed switch ends it.
        switch (switch_user_and_group(nullptr, uid, gid)) {
        case SWITCH_DONE:
            break;
        case SWITCH_GROUPS:
        case SWITCH_GID:
            HTLog_errorNumber("Failed to set group id to", gid);
            child_exit(status);
        case SWITCH_UID:
            HTLog_errorNumber("Failed to set user id to", uid);
            child_exit(status);
        }
    }
    for (int i = 0; i < passes; i++) {
        // Later passes call gc_run with YES. A failed pass exits with 255 when alone, otherwise
        // with the status passed in.
        if (!gc_run(i > 0)) child_exit(alone ? 255 : status);
        // Between passes this process re-reads the report to refresh its own copy of cacheUsedK.
        if (passes > 1) read_gc_report();
    }
    child_exit(status);
}

void read_gc_report() {
    if (!HTDaemonSettings.CacheRoot) {
        HTLog_errorText("BUG: gc returned yet we're not caching -- weird");
        return;
    }
    if (!HTDaemon.gcReportName) {
        set_gc_report_name();
        HTTrace(HT_TRACE_ALL, "GC.......... report file was not named before: named now\n");
    }
    FILE* fp = fopen(HTDaemon.gcReportName, "re");
    if (!fp) {
        // A missing report is logged only once connections have been served; before that it stays
        // silent.
        if (HTDaemon.connectionCount != 0)
            HTLog_error2("Can't open gc report file for reading:", HTDaemon.gcReportName);
        return;
    }
    char line[512];
    if (!fgets(line, sizeof line, fp)) {
        HTLog_error2("gc report file is empty:", HTDaemon.gcReportName);
        fclose(fp);
        return;
    }
    GcReport report;
    if (!gc_read_report(line, &report)) {
        HTLog_error2("gc report file cannot be read:", HTDaemon.gcReportName);
        fclose(fp);
        return;
    }
    const long bytes_left = report.bytesLeft, bytes_removed = report.bytesRemoved;
    // A report that is not the awaited collector's is stale or foreign.
    if (HTDaemon.gcPid != 0 && HTDaemon.gcPid != report.pid) {
        HTLog_errorText("WARNING: gc report is not that of the collector this server started, which wrote none "
                        "(it found another collector at work, or ended early): not used");
        fclose(fp);
        return;
    }
    // The band runs from bytes_left/1140 to bytes_left/930. With cacheUsedK 5000 and 1,024,000
    // bytes removed, k is 4000. If bytes_left is 4,096,000 the band is 3592..4404 and k is kept.
    // If it is 8,192,000 the band is 7185..8808, so k becomes 8000.
    long k = HTDaemon.cacheUsedK - bytes_removed / 1024;
    if (k < 0 || k < bytes_left / 1140 || k > bytes_left / 930) {
        long corrected = bytes_left / 1024;
        if (corrected < 0) corrected = 0;
        HTTrace(HT_TRACE_ALL, "Parent...... Correcting %ldK => %ldK used\n", k, corrected);
        k = corrected;
    }
    HTDaemon.cacheUsedK = k;
    fclose(fp);
}

// In standalone mode this runs once in the parent, so every forked child inherits the prepared
// tables and script environment.
void prepare_serving() {
    prepare_handlers();
    HTBodyTimeOut = HTDaemonSettings.InputTimeOut;  // a client's body comes under the input's time-out
    HTAAProt_prepareIds();
    HTFile_indexSuffixes();
    HTResetScriptEnv();
    HTInitScriptEnv();
}
