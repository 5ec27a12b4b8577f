#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTProcess.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

// A pipe whose ends close with the object.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe2(fd, O_CLOEXEC), 0); }
    ~Pipe() { close_all(); }
    void close_write() {
        if (fd[1] >= 0) close(fd[1]);
        fd[1] = -1;
    }
    void close_all() {
        for (int& f : fd)
            if (f >= 0) close(f), f = -1;
    }
    // Everything up to end of file (the write end must be closed first).
    std::string drain() {
        std::string text;
        char buffer[256];
        ssize_t n;
        while ((n = read(fd[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
        return text;
    }
};

// A child of the test itself, not started by HTProcess, that lives until
// released: it blocks reading a pipe.
class OtherChild {
public:
    OtherChild() {
        pid_ = fork();
        if (pid_ == 0) {
            close(pipe_.fd[1]);
            char c;
            while (read(pipe_.fd[0], &c, 1) < 0 && errno == EINTR) {
            }
            _exit(42);
        }
    }
    ~OtherChild() { release(); }
    pid_t pid() const { return pid_; }
    // Whether it is still unreaped (running or a zombie nobody waited for).
    bool unreaped() const { return kill(pid_, 0) == 0; }
    // Lets it end and reaps it; its wait status.
    int release() {
        if (pid_ <= 0) return -1;
        pipe_.close_all();
        int status = -1;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }

private:
    Pipe pipe_;
    pid_t pid_ = -1;
};

// Runs a spec with stdout into a pipe; the child's output and wait status.
struct RunResult {
    pid_t pid;
    int error;
    int status;
    std::string out;
};

RunResult run_capturing(HTProcessSpec spec) {
    Pipe out;
    spec.stdout_fd = out.fd[1];
    RunResult r{};
    errno = 0;
    r.pid = HTProcess_start(&spec);
    r.error = errno;
    out.close_write();
    r.out = out.drain();
    if (r.pid > 0) {
        EXPECT_EQ(HTProcess_wait(r.pid, &r.status), 0);
    }
    return r;
}

bool no_children_left() { return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }

}  // namespace

TEST(HTProcess, PassesTheArgumentVectorLiterally) {
    char* argv[] = {const_cast<char*>("printf"), const_cast<char*>("[%s]"), const_cast<char*>("a b"),
                    const_cast<char*>("$HOME"), const_cast<char*>("*"), const_cast<char*>("x;rm -rf y"),
                    const_cast<char*>("'q'\"`id`\""), const_cast<char*>(""), nullptr};
    RunResult r = run_capturing(HTProcessSpec_init(nullptr, argv));  // searched in PATH
    ASSERT_GT(r.pid, 0) << strerror(r.error);
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0);
    EXPECT_EQ(r.out, "[a b][$HOME][*][x;rm -rf y]['q'\"`id`\"][]");
}

TEST(HTProcess, ReportsAFailedExecWithItsErrnoAndLeavesNoChild) {
    TempDir dir("htprocess");
    ASSERT_TRUE(dir.made());
    const std::string plain = dir.join("not-executable");
    write_file(plain, "echo hi\n", 0644);
    const std::string script = dir.join("no-interpreter-line");
    write_file(script, "echo hi\n", 0755);
    struct Case {
        std::string path;  // "" searches argv[0] in PATH
        std::string arg0;
        int want;
    };
    const Case cases[] = {
        {"/nonexistent/program", "program", ENOENT},
        {"", "no-such-program-anywhere", ENOENT},
        {plain, "x", EACCES},
        {dir.path(), "x", EACCES},
        {script, "x", ENOEXEC},  // without sh_on_noexec
    };
    for (const Case& c : cases) {
        char* argv[] = {const_cast<char*>(c.arg0.c_str()), nullptr};
        HTProcessSpec spec = HTProcessSpec_init(c.path.empty() ? nullptr : c.path.c_str(), argv);
        RunResult r = run_capturing(spec);
        EXPECT_EQ(r.pid, -1) << c.path;
        EXPECT_EQ(r.error, c.want) << c.path << ": " << strerror(r.error);
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_TRUE(no_children_left()) << c.path;
    }
    // Bad specs fail before any fork.
    EXPECT_EQ(HTProcess_start(nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    char* empty[] = {nullptr};
    HTProcessSpec spec = HTProcessSpec_init("/bin/true", empty);
    EXPECT_EQ(HTProcess_start(&spec), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(HTProcess_run(empty), -1);
    EXPECT_EQ(HTProcess_runCommand(nullptr), -1);
}

// A caller whose standard descriptors are closed gets the exec report pipe
// there; the child's redirection must not write the report into the
// program's output, and the failure must still reach the caller.
TEST(HTProcess, ReportsExecFailureWhenTheCallerHasItsStandardDescriptorsClosed) {
    TempDir dir("htprocess");
    ASSERT_TRUE(dir.made());
    const std::string out_name = dir.join("out");
    int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    fflush(stdout);
    int saved0 = fcntl(0, F_DUPFD_CLOEXEC, 10);
    int saved1 = fcntl(1, F_DUPFD_CLOEXEC, 10);
    ASSERT_GE(saved0, 0);
    ASSERT_GE(saved1, 0);
    close(0);
    close(1);

    char* argv[] = {const_cast<char*>("program"), nullptr};
    HTProcessSpec spec = HTProcessSpec_init("/nonexistent/program", argv);
    spec.stdout_fd = out;
    errno = 0;
    pid_t pid = HTProcess_start(&spec);
    int error = errno;
    // And a program that runs sees its own redirections, not the pipe.
    char* echo[] = {const_cast<char*>("echo"), const_cast<char*>("fine"), nullptr};
    HTProcessSpec ok = HTProcessSpec_init(nullptr, echo);
    ok.stdout_fd = out;
    pid_t echo_pid = HTProcess_start(&ok);
    int echo_status = -1;
    if (echo_pid > 0) HTProcess_wait(echo_pid, &echo_status);

    dup2(saved0, 0);
    dup2(saved1, 1);
    close(saved0);
    close(saved1);
    close(out);
    EXPECT_EQ(pid, -1);
    EXPECT_EQ(error, ENOENT);
    EXPECT_GT(echo_pid, 0);
    EXPECT_EQ(echo_status, 0);
    EXPECT_EQ(read_file(out_name), "fine\n");
    EXPECT_TRUE(no_children_left());
}

TEST(HTProcess, WaitsForItsOwnChildAloneWhileAnotherChildExists) {
    OtherChild other;
    ASSERT_GT(other.pid(), 0);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("exit 7"), nullptr};
    int status = HTProcess_run(argv);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 7);
    EXPECT_EQ(HTProcess_runCommand("exit 5") >> 8, 5);
    EXPECT_TRUE(other.unreaped()) << "the other child was reaped";
    EXPECT_EQ(waitpid(other.pid(), nullptr, WNOHANG), 0) << "the other child is still running";
    // Waiting for a process that is not this one's child fails; it never
    // takes another child's status.
    EXPECT_EQ(HTProcess_wait(getpid(), nullptr), -1);
    EXPECT_EQ(errno, ECHILD);
    EXPECT_EQ(HTProcess_wait(0, nullptr), -1);
    EXPECT_EQ(HTProcess_wait(-1, nullptr), -1);
    EXPECT_TRUE(other.unreaped());
    int other_status = other.release();
    EXPECT_TRUE(WIFEXITED(other_status) && WEXITSTATUS(other_status) == 42);
}

TEST(HTProcess, RetriesAWaitInterruptedByASignal) {
    InterruptingAlarm alarm(50);
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("0.3"), nullptr};
    int status = HTProcess_run(argv);
    EXPECT_EQ(alarms_seen, 1);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(HTProcess, RedirectsStandardDescriptorsEvenWhenTheyCross) {
    TempDir dir("htprocess");
    ASSERT_TRUE(dir.made());
    Pipe in;
    ASSERT_EQ(write(in.fd[1], "input\n", 6), 6);
    in.close_write();
    const std::string out_name = dir.join("out");
    const std::string err_name = dir.join("err");
    int out = open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int err = open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>("cat; echo to-err >&2"), nullptr};
    HTProcessSpec spec = HTProcessSpec_init("/bin/sh", argv);
    spec.stdin_fd = in.fd[0];
    spec.stdout_fd = out;
    spec.stderr_fd = err;
    pid_t pid = HTProcess_start(&spec);
    ASSERT_GT(pid, 0);
    int status = -1;
    EXPECT_EQ(HTProcess_wait(pid, &status), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(out_name), "input\n");
    EXPECT_EQ(read_file(err_name), "to-err\n");

    // Standard output and error swapped: each is lifted before either moves.
    Pipe a, b;
    char* swap[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                    const_cast<char*>("echo one; echo two >&2"), nullptr};
    pid_t outer = fork();
    if (outer == 0) {
        dup2(a.fd[1], 1);
        dup2(b.fd[1], 2);
        HTProcessSpec s = HTProcessSpec_init("/bin/sh", swap);
        s.stdout_fd = 2;
        s.stderr_fd = 1;
        pid_t p = HTProcess_start(&s);
        int st = -1;
        _exit(p > 0 && HTProcess_wait(p, &st) == 0 && st == 0 ? 0 : 1);
    }
    a.close_write();
    b.close_write();
    int outer_status = -1;
    waitpid(outer, &outer_status, 0);
    EXPECT_EQ(outer_status, 0);
    EXPECT_EQ(a.drain(), "two\n");
    EXPECT_EQ(b.drain(), "one\n");
    close(out);
    close(err);
}

TEST(HTProcess, ClosesOtherDescriptorsOnlyWhenAsked) {
    int kept = open("/dev/null", O_RDONLY);  // inheritable
    ASSERT_GT(kept, 2);
    const std::string probe = "if { true <&" + std::to_string(kept) +
                              "; } 2>/dev/null; then printf open; else printf closed; fi";
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>(probe.c_str()),
                    nullptr};
    HTProcessSpec spec = HTProcessSpec_init("/bin/sh", argv);
    EXPECT_EQ(run_capturing(spec).out, "open");
    spec.close_other_fds = YES;
    RunResult closed = run_capturing(spec);
    EXPECT_EQ(closed.out, "closed");
    EXPECT_EQ(closed.status, 0);
    close(kept);
}

TEST(HTProcess, RunsAScriptWithoutInterpreterLineThroughShWhenAsked) {
    TempDir dir("htprocess");
    ASSERT_TRUE(dir.made());
    const std::string script = dir.join("script");
    write_file(script, "printf '%s|' \"$0\" \"$@\"\n", 0755);
    char* argv[] = {const_cast<char*>("ignored"), const_cast<char*>("a b"), const_cast<char*>("$x"), nullptr};
    HTProcessSpec spec = HTProcessSpec_init(script.c_str(), argv);
    spec.sh_on_noexec = YES;
    RunResult r = run_capturing(spec);
    ASSERT_GT(r.pid, 0) << strerror(r.error);
    EXPECT_EQ(r.out, script + "|a b|$x|");
}

TEST(HTProcess, RunsConfiguredCommandLinesThroughTheShellOfSHELL) {
    TempDir dir("htprocess");
    ASSERT_TRUE(dir.made());
    // A "shell" that records how it was called.
    const std::string shell = dir.join("myshell");
    write_file(shell, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/called\"\nexec /bin/sh \"$@\"\n",
               0755);
    ScopedEnv env;
    env.set("SHELL", shell.c_str());
    EXPECT_STREQ(HTProcess_shell(), shell.c_str());
    EXPECT_EQ(HTProcess_runCommand("exit 3") >> 8, 3);
    EXPECT_EQ(read_file(dir.join("called")), "-c\nexit 3\n");
    env.set("SHELL", "");
    EXPECT_STREQ(HTProcess_shell(), "/bin/sh");
    env.set("SHELL", nullptr);
    EXPECT_STREQ(HTProcess_shell(), "/bin/sh");
    const std::string made = dir.join("made");
    EXPECT_EQ(HTProcess_runCommand(("touch " + made).c_str()), 0);
    EXPECT_EQ(access(made.c_str(), F_OK), 0);
    pid_t pid = HTProcess_startCommand("exit 4");
    ASSERT_GT(pid, 0);
    int status = -1;
    EXPECT_EQ(HTProcess_wait(pid, &status), 0);
    EXPECT_EQ(WEXITSTATUS(status), 4);
    // The command gets none of the caller's descriptors but 0, 1 and 2.
    const int held = open(made.c_str(), O_RDONLY);
    ASSERT_GT(held, 2);
    const std::string gone = "test ! -e /proc/self/fd/" + std::to_string(held);
    EXPECT_EQ(HTProcess_runCommand(gone.c_str()), 0);
    EXPECT_EQ(HTProcess_runCommand("test -e /proc/self/fd/2"), 0);
    close(held);
}

TEST(HTProcess, LaunchTellsAFailedExecFromAStartedProgram) {
    char* missing[] = {const_cast<char*>("program"), nullptr};
    HTProcessSpec spec = HTProcessSpec_init("/nonexistent/program", missing);
    BOOL exec_failed = NO;
    EXPECT_EQ(HTProcess_launch(&spec, &exec_failed), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(exec_failed, YES);

    char* ok[] = {const_cast<char*>("true"), nullptr};
    spec = HTProcessSpec_init("/bin/true", ok);
    exec_failed = YES;
    pid_t pid = HTProcess_launch(&spec, &exec_failed);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(exec_failed, NO);
    EXPECT_EQ(HTProcess_wait(pid, nullptr), 0);
    EXPECT_EQ(HTProcess_launch(nullptr, &exec_failed), -1);
    EXPECT_EQ(exec_failed, NO);
}

// The signals a program can name (1-31 and the real-time ones) that a
// "SigIgn:" or "SigBlk:" line of /proc/<pid>/status reports.
std::vector<int> named_signals(const std::string& status, const char* field) {
    size_t at = status.find(std::string(field) + ":\t");
    if (at == std::string::npos) return {-1};
    unsigned long long bits = strtoull(status.c_str() + at + strlen(field) + 2, nullptr, 16);
    std::vector<int> named;
    for (int sig = 1; sig <= 64; sig++)
        if ((bits >> (sig - 1) & 1) && (sig < 32 || (sig >= SIGRTMIN && sig <= SIGRTMAX))) named.push_back(sig);
    return named;
}

TEST(HTProcess, DefaultSignalsHandsOnNoIgnoredOrBlockedSignal) {
    // The program reports its own ignored and blocked signals. The test
    // starts from every signal at its default and none blocked, whatever
    // it inherited, and puts back what it found.
    char* argv[] = {const_cast<char*>("grep"), const_cast<char*>("-E"), const_cast<char*>("^Sig(Ign|Blk)"),
                    const_cast<char*>("/proc/self/status"), nullptr};
    struct sigaction found[65] = {};
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    for (int sig = 1; sig <= 64; sig++)
        if (sig != SIGKILL && sig != SIGSTOP && (sig < 32 || sig >= SIGRTMIN)) sigaction(sig, &fallback, &found[sig]);
    sigset_t none, found_mask;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, &found_mask);

    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGALRM, &ignore, nullptr);
    sigset_t block;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    sigprocmask(SIG_BLOCK, &block, nullptr);

    HTProcessSpec spec = HTProcessSpec_init(nullptr, argv);
    RunResult inherited = run_capturing(spec);
    spec.default_signals = YES;
    RunResult reset = run_capturing(spec);

    sigprocmask(SIG_SETMASK, &found_mask, nullptr);
    for (int sig = 1; sig <= 64; sig++)
        if (sig != SIGKILL && sig != SIGSTOP && (sig < 32 || sig >= SIGRTMIN)) sigaction(sig, &found[sig], nullptr);
    EXPECT_EQ(named_signals(inherited.out, "SigBlk"), std::vector<int>{SIGUSR1}) << inherited.out;
    EXPECT_EQ(named_signals(inherited.out, "SigIgn"), std::vector<int>{SIGALRM}) << inherited.out;
    EXPECT_EQ(named_signals(reset.out, "SigBlk"), std::vector<int>{}) << reset.out;
    EXPECT_EQ(named_signals(reset.out, "SigIgn"), std::vector<int>{}) << reset.out;
}

namespace {

// Starts a shell script that leads a session of its own, its output into
// the pipe, whose writing end is then closed here.
pid_t start_in_session(const char* script, Pipe& out) {
    char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>(script), nullptr};
    HTProcessSpec spec = HTProcessSpec_init("/bin/sh", argv);
    spec.stdout_fd = out.fd[1];
    spec.own_session = YES;
    pid_t pid = HTProcess_start(&spec);
    out.close_write();
    return pid;
}

// The process id such a script writes first, on a line of its own.
pid_t noted_pid(const Pipe& out) {
    std::string line;
    char ch;
    while (read(out.fd[0], &ch, 1) == 1 && ch != '\n') line += ch;
    return static_cast<pid_t>(atoi(line.c_str()));
}

}  // namespace

TEST(HTProcess, EndsWhatAProgramLeftInItsSession) {
    // The program and its child ignore SIGTERM: SIGKILL after the grace
    // ends both, and the program is reaped. The child is in the program's
    // group, or a job in a group of its own (bash's job control).
    const struct {
        const char* script;
        bool own_group;  // the child is a job in a group of its own
    } cases[] = {
        {"trap '' TERM; sleep 1000 >/dev/null 2>&1 & echo $!; while :; do sleep 1; done", false},
        {"trap '' TERM; bash -c 'set -m; sleep 1000 >/dev/null 2>&1 & echo $!' 2>/dev/null; while :; do sleep 1; done",
         true},
    };
    for (const auto& c : cases) {
        Pipe out;
        pid_t pid = start_in_session(c.script, out);
        ASSERT_GT(pid, 0);
        pid_t left = noted_pid(out);
        ASSERT_GT(left, 1);
        EXPECT_EQ(getsid(left), pid) << c.script;
        EXPECT_EQ(getpgid(left) != pid, c.own_group) << c.script;
        HTProcess_endSession(pid, 1);
        EXPECT_TRUE(process_ended(left)) << c.script;
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "the program is reaped";
        if (!process_ended(left)) kill(left, SIGKILL);
    }
}

TEST(HTProcess, AwaitingTheEndTellsTheSignalThatEndedTheProgram) {
    const struct {
        const char* script;
        int signal;
    } cases[] = {{"exit 3", 0}, {"kill -USR1 $$", SIGUSR1}, {"kill -KILL $$", SIGKILL}};
    for (const auto& c : cases) {
        Pipe out;
        pid_t pid = start_in_session(c.script, out);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(HTProcess_awaitEnd(pid), c.signal) << c.script;
        EXPECT_EQ(HTProcess_wait(pid, nullptr), 0) << "not reaped before";
    }
    EXPECT_EQ(HTProcess_awaitEnd(0), 0);
}

TEST(HTProcess, AWatchReadsWhatAProgramsSessionWritesAndNobodyIsEnded) {
    // Each program writes the pid of what it leaves behind, then a word,
    // and exits. A child that holds the output writes the rest of it later,
    // also a job in a group of its own (bash's job control); a job that let
    // go of the output runs on, as does a daemon of a session of its own
    // that holds it: the watch does not wait for those.
    struct Case {
        const char* script;
        const char* rest;  // what follows the pid line
        bool lives_on;     // what was left behind outlives the watch
    };
    const Case cases[] = {
        {"(sleep 0.3; printf ' late') & echo $!; printf early", "early late", false},
        {"bash -c 'set -m; (sleep 0.3; printf \" late\") & echo $!' 2>/dev/null; printf early", "early late", false},
        {"sleep 1000 >/dev/null 2>&1 & echo $!; printf early", "early", true},
        {"setsid sleep 1000 & echo $!; printf early", "early", true},
    };
    for (const auto& c : cases) {
        Pipe out;
        pid_t pid = start_in_session(c.script, out);
        ASSERT_GT(pid, 0);
        std::string got;
        {
            alarm(10);  // a watch that waits for the daemon would wait for ever
            HTProcessWatch watch(pid);
            char block[64];
            ssize_t n;
            while (watch.outputReady(out.fd[0]) && (n = read(out.fd[0], block, sizeof block)) > 0)
                got.append(block, n);
            alarm(0);
        }
        pid_t left = static_cast<pid_t>(atoi(got.c_str()));
        ASSERT_GT(left, 1) << got;
        EXPECT_EQ(got.substr(got.find('\n') + 1), c.rest) << c.script;
        if (c.lives_on) {
            std::string stat = read_file("/proc/" + std::to_string(left) + "/stat");
            EXPECT_NE(stat.substr(stat.rfind(") ") + 2, 1), "Z") << c.script << ": " << stat;
        } else {
            EXPECT_TRUE(process_ended(left)) << c.script;
        }
        kill(left, SIGKILL);
        int status = -1;
        EXPECT_EQ(HTProcess_wait(pid, &status), 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }

    // A child that holds the program's file: awaiting its release waits for
    // the child's end.
    Pipe out;
    pid_t pid = start_in_session("sleep 0.3 & echo $!", out);
    ASSERT_GT(pid, 0);
    pid_t child = noted_pid(out);
    ASSERT_GT(child, 1);
    {
        alarm(10);
        HTProcessWatch watch(pid);
        watch.awaitRelease(out.fd[0]);
        alarm(0);
    }
    EXPECT_TRUE(process_ended(child));
    EXPECT_EQ(HTProcess_wait(pid, nullptr), 0);

    // No program to watch: the reads alone wait.
    HTProcessWatch none(0);
    EXPECT_EQ(none.outputReady(out.fd[0]), YES);
}
