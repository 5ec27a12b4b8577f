// HTProcess: the one way the library and its programs start other programs.
// A program is started from an argument vector (never a shell string made
// from outside input), or a command line that a user configured is run
// through the command interpreter; the caller then waits for that child's
// process id alone, so a server that reaps its own children elsewhere never
// loses a status to it.
#pragma once
#include <sys/types.h>

#include "HTUtils.h"

// How to start one program.
struct HTProcessSpec {
    const char* path;    // file to execute; NULL: argv[0], searched in PATH
    char* const* argv;   // argument vector, NULL-terminated
    char* const* envp;   // environment; NULL: the caller's own
    int stdin_fd;        // descriptors that become 0, 1 and 2 in the child;
    int stdout_fd;       // -1 leaves the caller's own
    int stderr_fd;
    BOOL close_other_fds;  // close every other descriptor above 2
    BOOL sh_on_noexec;     // a file the kernel cannot execute (ENOEXEC) runs
                           // as "/bin/sh path args..."
    BOOL default_signals;  // the program starts with every signal at its
                           // default action and none blocked (a server's
                           // ignored SIGALRM or SIGHUP is not handed on)
    BOOL own_session;      // the program leads a new session (and a process
                           // group of its id), which HTProcess_endSession ends
};

// A spec with every field at its neutral value: no redirections, caller's
// environment, nothing closed, no /bin/sh retry, signals as the caller has them.
HTProcessSpec HTProcessSpec_init(const char* path, char* const* argv);

// Starts the program (posix_spawn: the caller's memory is not copied, so a
// large caller starts programs as cheaply as a small one). Returns the
// child's process id, or -1 with errno set when no process could be made or
// the program could not be executed (the exec's own errno, known at once;
// nothing is left behind).
pid_t HTProcess_start(const HTProcessSpec* spec);
// The same; on failure *exec_failed (may be NULL) tells a program that could
// not be executed (or descriptors that could not be set up for it, YES) from
// a process that could not be made for want of processes or memory (NO).
pid_t HTProcess_launch(const HTProcessSpec* spec, BOOL* exec_failed);

// Waits for this child alone (never any other), retrying EINTR. Returns 0
// and the wait status in *status (may be NULL), or -1 with errno set.
int HTProcess_wait(pid_t pid, int* status);

// Ends a program started with own_session and everything left in its
// session, whatever process group it was put in: SIGTERM to them all, up to
// grace_seconds for the program to end, then SIGKILL to all that are left,
// and the program is reaped. A process that left the session (a daemon)
// is no longer the program's. Makes only system calls, so a signal handler
// may call it.
void HTProcess_endSession(pid_t pid, int grace_seconds);
// The same without reaping the program: its id stays its own until its
// parent waits for it. Safe in a signal handler.
void HTProcess_stopSession(pid_t pid, int grace_seconds);
// Waits for the program to end without reaping it: the signal that ended
// it, 0 when it exited (or cannot be waited for).
int HTProcess_awaitEnd(pid_t pid);

// Watches a program started with own_session beside a file it writes its
// answer into (its output pipe, or the client's socket). The answer goes on
// while anything of the program's session may still write it: after the
// program has exited, a process it left that holds the file writes on (or
// holds it until something ends it), also one it put in a process group of
// its own (a job). Once the program has exited and no process of its
// session holds the file, only what is already in it counts: a process that
// left the session (a daemon) may hold it for ever. Nobody is ended, and the
// program is not reaped.
class HTProcessWatch {
public:
    explicit HTProcessWatch(pid_t pid);
    ~HTProcessWatch();
    HTProcessWatch(const HTProcessWatch&) = delete;
    HTProcessWatch& operator=(const HTProcessWatch&) = delete;

    // Waits until output has bytes or its end to read (YES); NO once the
    // program has exited, no process of its session holds the pipe, and
    // nothing is left in it. With no program to watch, YES at once: the
    // reads wait.
    BOOL outputReady(int output);
    // Waits until the program has exited and no process of its session
    // holds the file that fd refers to.
    void awaitRelease(int fd);

private:
    pid_t pid_;
    int fd_;  // the program's process descriptor; -1: none
    bool exited_ = false;
};

// Starts argv[0] (searched in PATH) with these arguments and waits for it.
// The wait status, or -1 when it could not be started.
int HTProcess_run(char* const argv[]);

// The interpreter for configured command lines: SHELL when set and not
// empty, else "/bin/sh".
const char* HTProcess_shell();

// Runs a command line that a user configured through "<shell> -c command"
// and waits for it; the command gets standard input, output and error and no
// other descriptor of the caller. The wait status, or -1 when it could not be
// started.
int HTProcess_runCommand(const char* command);

// Like HTProcess_runCommand, without waiting: the child's id, or -1.
pid_t HTProcess_startCommand(const char* command);
