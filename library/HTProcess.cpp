// HTProcess: a program started from an argument vector, and a wait for one child.
#include "HTProcess.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

namespace {

// What the program is started with: its descriptors, signals and session.
// posix_spawn makes the new process without copying the caller's memory (a
// serving process may be large), and reports a failed exec itself.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawn_file_actions_init(&actions_);
        posix_spawnattr_init(&attributes_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attributes_);
        for (int fd : lifted_) close(fd);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // The descriptors and signals of the spec; an error number, or 0.
    int prepare(const HTProcessSpec* spec) {
        // A descriptor that is to become 0, 1 or 2 may itself sit at 0..2,
        // where an earlier move would overwrite it: such ones are moved from
        // a copy above 2.
        const int fds[3] = {spec->stdin_fd, spec->stdout_fd, spec->stderr_fd};
        for (int i = 0; i < 3; i++) {
            int fd = fds[i];
            if (fd < 0) continue;
            if (fd <= 2 && fd != i) {
                fd = fcntl(fd, F_DUPFD_CLOEXEC, 3);
                if (fd < 0) return errno;
                lifted_.push_back(fd);
            }
            // Moving a descriptor onto itself clears its close-on-exec flag.
            int r = posix_spawn_file_actions_adddup2(&actions_, fd, i);
            if (r != 0) return r;
        }
        if (spec->close_other_fds) {
            int r = posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
            if (r != 0) return r;
        }
        // Every signal a program can name starts at its default action, as
        // after fork and exec. (The C library keeps its own few signals
        // below SIGRTMIN to itself: a program that uses them sets them up.)
        sigset_t to_default;
        sigemptyset(&to_default);
        if (spec->default_signals) sigfillset(&to_default);
        posix_spawnattr_setsigdefault(&attributes_, &to_default);
        short flags = POSIX_SPAWN_SETSIGDEF;
        if (spec->default_signals) {
            sigset_t none;
            sigemptyset(&none);
            posix_spawnattr_setsigmask(&attributes_, &none);
            flags |= POSIX_SPAWN_SETSIGMASK;
        }
        if (spec->own_session) flags |= POSIX_SPAWN_SETSID;
        return posix_spawnattr_setflags(&attributes_, flags);
    }

    // Starts the program; 0 and its id, or the error number.
    int spawn(pid_t* pid, const char* path, char* const* argv, char* const* envp) const {
        return path ? posix_spawn(pid, path, &actions_, &attributes_, argv, envp)
                    : posix_spawnp(pid, argv[0], &actions_, &attributes_, argv, envp);
    }

private:
    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
    std::vector<int> lifted_;
};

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
    spec.own_session = NO;
    return spec;
}

pid_t HTProcess_start(const HTProcessSpec* spec) { return HTProcess_launch(spec, nullptr); }

pid_t HTProcess_launch(const HTProcessSpec* spec, BOOL* exec_failed) {
    if (exec_failed) *exec_failed = NO;
    if (!spec || !spec->argv || !spec->argv[0]) {
        errno = EINVAL;
        return -1;
    }
    SpawnSetup setup;
    int err = setup.prepare(spec);
    if (err != 0) {
        errno = err;
        return -1;
    }
    char* const* envp = spec->envp ? spec->envp : environ;
    pid_t pid = -1;
    err = setup.spawn(&pid, spec->path, spec->argv, envp);
    if (err == ENOEXEC && spec->path && spec->sh_on_noexec) {
        std::vector<char*> args;
        args.push_back(const_cast<char*>("/bin/sh"));
        args.push_back(const_cast<char*>(spec->path));
        for (char* const* a = spec->argv + 1; *a; a++) args.push_back(*a);
        args.push_back(nullptr);
        err = setup.spawn(&pid, "/bin/sh", args.data(), envp);
    }
    if (err != 0) {
        // Too few processes or too little memory is a start that failed;
        // anything else is the program that could not be executed.
        if (exec_failed) *exec_failed = err == EAGAIN || err == ENOMEM ? NO : YES;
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
// reaped, its process id (its session's and group's id) cannot be given to
// another. *signal (may be NULL) gets the signal that ended it, 0 when it exited.
bool has_ended(pid_t pid, bool wait, int* signal = nullptr) {
    for (;;) {
        siginfo_t info;
        info.si_pid = 0;
        int r = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | (wait ? 0 : WNOHANG));
        if (r < 0 && errno == EINTR) continue;
        if (signal) *signal = r == 0 && info.si_pid == pid && info.si_code != CLD_EXITED ? info.si_status : 0;
        return r < 0 || info.si_pid == pid;  // an error: nothing left to wait for
    }
}

// Calls visit(pid) for every process the system shows in /proc; false
// when /proc cannot be read. Only system calls, so a signal handler may
// walk them.
template <class Visit>
bool each_process(Visit visit) {
    int dir = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return false;
    alignas(struct dirent64) char entries[4096];
    ssize_t n;
    while ((n = getdents64(dir, entries, sizeof entries)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            long pid = 0;
            const char* c = entry->d_name;
            for (; *c >= '0' && *c <= '9' && pid < INT_MAX / 10; ++c) pid = pid * 10 + (*c - '0');
            if (!*c && c != entry->d_name && pid > 0) visit(static_cast<pid_t>(pid));
        }
    }
    close(dir);
    return true;
}

// Whether the process is a zombie (has ended, not yet reaped): the state
// after the name in /proc/<pid>/stat. System calls only.
bool is_zombie(pid_t pid) {
    char path[32] = "/proc/";
    size_t at = strlen(path);
    for (long scale = 1000000000L; scale > 0; scale /= 10)
        if (pid >= scale || scale == 1) path[at++] = static_cast<char>('0' + pid / scale % 10);
    memcpy(path + at, "/stat", 6);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return true;  // gone already
    char stat[512];
    ssize_t n = read(fd, stat, sizeof stat - 1);
    close(fd);
    if (n <= 0) return true;
    stat[n] = '\0';
    const char* name_end = strrchr(stat, ')');
    return name_end && name_end[1] == ' ' && name_end[2] == 'Z';
}

// Sends sig to the program (the leader of its session and group) and to
// every process of its session, whatever group it is in. The number of
// those, the program aside, that had not yet ended and took the signal.
int signal_session(pid_t leader, int sig) {
    kill(-leader, sig);
    kill(leader, sig);  // the program itself, also when it leads no group
    int live = 0;
    each_process([&](pid_t pid) {
        if (pid == leader || getsid(pid) != leader) return;
        bool ended = is_zombie(pid);
        if (kill(pid, sig) == 0 && !ended) ++live;
    });
    return live;
}

// How many times the session is swept with SIGKILL at most: a process that
// forked while it was swept is found by the next sweep.
constexpr int kKillSweeps = 200;

// SIGTERM, up to `grace` seconds for the program to end, then SIGKILL
// until nothing of the session is left; the program is not reaped.
void stop_session(pid_t pid, int grace_seconds) {
    signal_session(pid, SIGTERM);
    for (int tenths = 0; tenths < grace_seconds * 10 && !has_ended(pid, false); tenths++) {
        struct timespec tenth = {0, 100000000L};
        nanosleep(&tenth, nullptr);
    }
    for (int sweep = 0; sweep < kKillSweeps && signal_session(pid, SIGKILL) > 0; sweep++) {
        struct timespec moment = {0, 1000000L};
        nanosleep(&moment, nullptr);
    }
}

// How often a watch looks whether the session of a program that has exited
// still holds its file.
constexpr int kHoldCheckMillis = 100;

// Whether the process holds a descriptor of the file `target` describes;
// one that cannot be looked at may.
bool process_holds(pid_t pid, const struct stat& target) {
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR* fds = opendir(dir.c_str());
    if (!fds) return errno != ENOENT;
    bool held = false;
    while (!held) {
        dirent* entry = readdir(fds);
        if (!entry) break;
        struct stat st;
        held = entry->d_name[0] != '.' && stat((dir + "/" + entry->d_name).c_str(), &st) == 0 &&
               st.st_dev == target.st_dev && st.st_ino == target.st_ino;
    }
    closedir(fds);
    return held;
}

// Whether a process of the session that `leader` led (the leader, which
// has exited, aside), in whatever group, holds the file that fd refers to.
bool session_holds(pid_t leader, int fd) {
    struct stat target;
    if (fstat(fd, &target) != 0) return false;
    bool held = false;
    bool walked = each_process([&](pid_t pid) {
        if (!held && pid != leader && getsid(pid) == leader) held = process_holds(pid, target);
    });
    if (!walked) return kill(-leader, 0) == 0;  // anything left of its group may
    return held;
}

void pause_millis(int millis) {
    struct timespec pause = {millis / 1000, (millis % 1000) * 1000000L};
    nanosleep(&pause, nullptr);
}

}  // namespace

void HTProcess_stopSession(pid_t pid, int grace_seconds) {
    if (pid > 1) stop_session(pid, grace_seconds);
}

void HTProcess_endSession(pid_t pid, int grace_seconds) {
    if (pid <= 1) return;
    stop_session(pid, grace_seconds);
    HTProcess_wait(pid, nullptr);
}

int HTProcess_awaitEnd(pid_t pid) {
    int signal = 0;
    if (pid > 1) has_ended(pid, true, &signal);
    return signal;
}

HTProcessWatch::HTProcessWatch(pid_t pid)
    : pid_(pid), fd_(pid > 1 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1) {}

HTProcessWatch::~HTProcessWatch() {
    if (fd_ >= 0) close(fd_);
}

BOOL HTProcessWatch::outputReady(int output) {
    if (fd_ < 0) return YES;
    for (;;) {
        pollfd p[2] = {{output, POLLIN, 0}, {fd_, POLLIN, 0}};
        int ready = poll(p, exited_ ? 1 : 2, exited_ ? kHoldCheckMillis : -1);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0 || p[0].revents) return YES;
        if (!exited_ && !p[1].revents) continue;
        exited_ = true;
        if (session_holds(pid_, output)) continue;
        pollfd left{output, POLLIN, 0};
        return poll(&left, 1, 0) > 0 ? YES : NO;
    }
}

void HTProcessWatch::awaitRelease(int fd) {
    if (pid_ <= 1) return;
    if (!exited_) exited_ = has_ended(pid_, true);
    while (session_holds(pid_, fd)) pause_millis(kHoldCheckMillis);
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
    spec.close_other_fds = YES;
    return HTProcess_start(&spec);
}

int HTProcess_runCommand(const char* command) {
    pid_t pid = HTProcess_startCommand(command);
    if (pid < 0) return -1;
    int status = 0;
    if (HTProcess_wait(pid, &status) < 0) return -1;
    return status;
}
