// HTProcess: fork and exec from an argument vector, and a wait for one child.
#include "HTProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

extern char** environ;

namespace {

// Moves `fd` onto `target` in the child; -1 leaves the target alone.
bool move_fd(int fd, int target) {
    if (fd < 0 || fd == target) {
        if (fd == target) {
            int flags = fcntl(fd, F_GETFD);
            if (flags >= 0) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
        }
        return true;
    }
    return dup2(fd, target) == target;
}

// Closes every descriptor above 2 except `keep` (the exec report pipe, which
// closes itself on exec).
void close_others(int keep) {
    DIR* dir = opendir("/proc/self/fd");
    if (!dir) {
        long max = sysconf(_SC_OPEN_MAX);
        if (max < 0 || max > 65536) max = 65536;
        for (int fd = 3; fd < max; fd++)
            if (fd != keep) close(fd);
        return;
    }
    std::vector<int> fds;
    int dir_fd = dirfd(dir);
    while (struct dirent* e = readdir(dir)) {
        int fd = atoi(e->d_name);
        if (fd > 2 && fd != keep && fd != dir_fd) fds.push_back(fd);
    }
    closedir(dir);
    for (int fd : fds) close(fd);
}

// Every catchable signal back to its default action, and none blocked.
void default_signals() {
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; sig++)
        if (sig != SIGKILL && sig != SIGSTOP) sigaction(sig, &action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

[[noreturn]] void report_and_exit(int report_fd, int err) {
    ssize_t n;
    do n = ::write(report_fd, &err, sizeof err);
    while (n < 0 && errno == EINTR);
    _exit(127);
}

}  // namespace

HTProcessSpec HTProcessSpec_init(const char* path, char* const* argv) {
    HTProcessSpec spec;
    spec.path = path;
    spec.argv = argv;
    spec.envp = nullptr;
    spec.stdin_fd = spec.stdout_fd = spec.stderr_fd = -1;
    spec.close_other_fds = NO;
    spec.sh_on_noexec = NO;
    spec.default_signals = NO;
    spec.own_group = NO;
    return spec;
}

pid_t HTProcess_start(const HTProcessSpec* spec) { return HTProcess_launch(spec, nullptr); }

pid_t HTProcess_launch(const HTProcessSpec* spec, BOOL* exec_failed) {
    if (exec_failed) *exec_failed = NO;
    if (!spec || !spec->argv || !spec->argv[0]) {
        errno = EINVAL;
        return -1;
    }
    // The child reports a failed exec through this pipe; a successful exec
    // closes it, and the parent reads end of file.
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) return -1;
    // A caller with 0, 1 or 2 closed gets the pipe there, where the child's
    // redirections would overwrite it (and an exec failure would be written
    // into the program's output): keep it above 2.
    for (int& fd : report) {
        if (fd > 2) continue;
        int lifted = fcntl(fd, F_DUPFD_CLOEXEC, 3);
        int err = errno;
        close(fd);
        fd = lifted;
        if (lifted < 0) {
            for (int other : report)
                if (other >= 0) close(other);
            errno = err;
            return -1;
        }
    }
    pid_t pid = fork();
    if (pid < 0) {
        int err = errno;
        close(report[0]);
        close(report[1]);
        errno = err;
        return -1;
    }
    if (pid == 0) {
        close(report[0]);
        if (spec->own_group) setpgid(0, 0);
        // Descriptors that are to become 0..2 may themselves sit at 0..2;
        // lift them out of the way first.
        int fds[3] = {spec->stdin_fd, spec->stdout_fd, spec->stderr_fd};
        for (int i = 0; i < 3; i++) {
            if (fds[i] >= 0 && fds[i] <= 2 && fds[i] != i) {
                int lifted = fcntl(fds[i], F_DUPFD_CLOEXEC, 3);
                if (lifted < 0) report_and_exit(report[1], errno);
                fds[i] = lifted;
            }
        }
        for (int i = 0; i < 3; i++)
            if (!move_fd(fds[i], i)) report_and_exit(report[1], errno);
        if (spec->close_other_fds) close_others(report[1]);
        if (spec->default_signals) default_signals();
        char* const* envp = spec->envp ? spec->envp : environ;
        if (spec->path) {
            execve(spec->path, spec->argv, envp);
            if (errno == ENOEXEC && spec->sh_on_noexec) {
                std::vector<char*> args;
                args.push_back(const_cast<char*>("/bin/sh"));
                args.push_back(const_cast<char*>(spec->path));
                for (char* const* a = spec->argv + 1; *a; a++) args.push_back(*a);
                args.push_back(nullptr);
                execve("/bin/sh", args.data(), envp);
            }
        } else {
            execvpe(spec->argv[0], spec->argv, envp);
        }
        report_and_exit(report[1], errno);
    }
    // Made here as well, so that the group exists before the caller can
    // signal it (the child may not have run yet).
    if (spec->own_group) setpgid(pid, pid);
    close(report[1]);
    int err = 0;
    ssize_t n;
    do n = read(report[0], &err, sizeof err);
    while (n < 0 && errno == EINTR);
    close(report[0]);
    if (n == static_cast<ssize_t>(sizeof err)) {
        HTProcess_wait(pid, nullptr);
        if (exec_failed) *exec_failed = YES;
        errno = err;
        return -1;
    }
    return pid;
}

int HTProcess_wait(pid_t pid, int* status) {
    if (pid <= 0) {
        errno = ECHILD;
        return -1;
    }
    int st = 0;
    pid_t got;
    do got = waitpid(pid, &st, 0);
    while (got < 0 && errno == EINTR);
    if (got < 0) return -1;
    if (status) *status = st;
    return 0;
}

namespace {

// Whether the program has ended, without reaping it: while it is not
// reaped, its process id (the group's id) cannot be given to another.
bool has_ended(pid_t pid, bool wait) {
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG));
        if (r < 0 && errno == EINTR) continue;
        return r < 0 || info.si_pid == pid;  // an error: nothing left to wait for
    }
}

void signal_group(pid_t pid, int sig) {
    kill(-pid, sig);
    kill(pid, sig);  // the program itself, also when it leads no group
}

// SIGTERM, up to `grace` seconds for the program to end, SIGKILL, and the
// program reaped: 0 and its status, or -1.
int end_group(pid_t pid, int grace_seconds, int* status) {
    signal_group(pid, SIGTERM);
    for (int tenths = 0; tenths < grace_seconds * 10 && !has_ended(pid, false); tenths++) {
        struct timespec tenth = {0, 100000000L};
        nanosleep(&tenth, nullptr);
    }
    signal_group(pid, SIGKILL);
    return HTProcess_wait(pid, status);
}

}  // namespace

void HTProcess_endGroup(pid_t pid, int grace_seconds) {
    if (pid > 1) end_group(pid, grace_seconds, nullptr);
}

int HTProcess_waitGroup(pid_t pid, int* status) {
    if (pid <= 1) {
        errno = ECHILD;
        return -1;
    }
    has_ended(pid, true);
    return end_group(pid, 0, status);
}

int HTProcess_run(char* const argv[]) {
    HTProcessSpec spec = HTProcessSpec_init(nullptr, argv);
    pid_t pid = HTProcess_start(&spec);
    if (pid < 0) return -1;
    int status = 0;
    if (HTProcess_wait(pid, &status) < 0) return -1;
    return status;
}

const char* HTProcess_shell() {
    const char* shell = getenv("SHELL");
    return shell && *shell ? shell : "/bin/sh";
}

pid_t HTProcess_startCommand(const char* command) {
    if (!command) {
        errno = EINVAL;
        return -1;
    }
    const char* shell = HTProcess_shell();
    char* argv[] = {const_cast<char*>(shell), const_cast<char*>("-c"),
                    const_cast<char*>(command), nullptr};
    HTProcessSpec spec = HTProcessSpec_init(shell, argv);
    return HTProcess_start(&spec);
}

int HTProcess_runCommand(const char* command) {
    pid_t pid = HTProcess_startCommand(command);
    if (pid < 0) return -1;
    int status = 0;
    if (HTProcess_wait(pid, &status) < 0) return -1;
    return status;
}
