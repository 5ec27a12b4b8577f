// HTServer: vexad's processes. The parent listens and forks one serving
// child per connection (or, under inetd, serves the connection on socket 0
// itself), schedules the cache collector, keeps the cache figure, and acts
// on signals; the alarms bound each phase of a request. Its files:
// HTServer.cpp (the listening socket, the loops, serving a connection, the
// collector's schedule) and HTServerSignals.cpp (the handlers, the
// time-outs, the end of a connection and the count of a cut reply).
#pragma once
#include <netinet/in.h>

#include <ctime>

#include "HTUtils.h"

// The listening socket on the port (any interface), or 0 for inetd mode
// (port 0), or a negative error status.
int open_master_socket(int port);
// The local port of a connected socket (the port its client came to), 0
// when there is none: under inetd, the port that names of this server carry.
int connection_port(int socket);
// Standalone: never returns. Inetd: serves the one connection and returns
// a negative status.
int server_loop();
[[noreturn]] void standalone_loop();

// Hundredths of a second until the daily collection, -1 when none is due.
int time_to_daily_gc();
// The clock the schedule of the daily collection reads: time() unless a test
// sets one of its own.
extern time_t (*HTGcClock)(time_t*);
// Whether the child about to be forked shall collect after serving.
BOOL child_should_gc();
// The collector process: passes runs, then exit with status. Alone (the
// -gc_only run), a cache root it cannot collect in ends it with status 255.
[[noreturn]] void gc_child(int passes, int status, BOOL alone = NO);
// Corrects cacheUsedK from the collector's report file.
void read_gc_report();

// Installs the signal handlers. SIGHUP and SIGCHLD only set flags; the
// parent's loop reloads and reaps. Serving processes ignore SIGHUP.
void set_signals();
// Prepares in the parent, before any child is forked, what every serving
// process needs alike: the log zone, the time-out of a client's body, the
// default user and group, the suffix table, the environment common to every
// script. The standalone loop calls it first, and a reload again; an inetd
// server before its one connection.
void prepare_serving();

// One alarm per phase of a request; on expiry the serving process logs,
// closes the connection and ends. Setting the alarm of the phase that runs
// already changes nothing. The script's time-out is the exception: it ends
// the script and its group, and the request goes on with what the script
// wrote, its reply then bounded by the output time-out.
void set_input_timeout();
void set_output_timeout();
void set_script_timeout(int pid);
void set_log_timeout();
void cancel_timeout();
// YES once the time-out of the script armed last has ended it.
BOOL script_timed_out_now();
// The look-up of the client that runs under the input time-out before the
// request is read (LOOKUP_NONE once they are done): an expired time-out
// then says which one ran out, and the connection gets its access-log line.
enum HTClientLookup { LOOKUP_NONE, LOOKUP_NAME, LOOKUP_IDENT };
void set_client_lookup(HTClientLookup lookup);

// While the proxy waits on an origin (on YES, until NO): an expired output
// time-out cuts the process's connections to origins instead of ending it,
// so that the fetch fails and the client still gets its answer and the
// request its log line; the client's connection is ended after a short
// grace only if it still blocks.
void set_origin_wait(BOOL waiting);
// Whether the output time-out cut the origins of this request.
BOOL origin_timed_out();
// The client's connection ends with a reset, after what was sent has gone
// out, so that the client can tell that the reply was cut.
void reset_connection_at_end();
// For a reply that ends with a reset: waits (within the drain time) for
// what was written to go out, makes the reply's body count the body bytes
// the client took, as SIGTERM counts them, and resets the connection then,
// so that nothing more reaches the client. The body count, also for a
// reply that was not cut.
long long count_cut_reply();

// The handlers.
void sigterm_handler(int sig);
void sighup_handler(int sig);
void sigsegv_handler(int sig);
void sigbus_handler(int sig);
void sigchld_handler(int sig);
void sigpipe_handler(int sig);
void input_timed_out(int sig);
void output_timed_out(int sig);
void script_timed_out(int sig);
void log_timed_out(int sig);
// Both end the process.
[[noreturn]] void crash_exit();
[[noreturn]] void abort_connection();

// Acts on the signals that arrived (reload, reaping); the parent's loop
// calls it between waits.
void handle_pending_signals();

// Provided by the ident, cache and collector modules.
// The client's user name by the ident protocol, or "unknown".
const char* rfc931_lookup(const sockaddr_in* remote, const sockaddr_in* local);
// One whole collection run over the cache tree. NO when the cache root is
// missing, no directory or not writable: that goes to the error log and to
// standard error. With adds, the run is a later pass of one collection: its
// report counts what the passes before it removed as well.
BOOL gc_run(BOOL adds = NO);
// Names the collector's report file, in CacheRoot, in HTDaemon.gcReportName.
void set_gc_report_name();
// Kilobytes of the size code a serving child exits with.
int cache_size_from_code(int code);
