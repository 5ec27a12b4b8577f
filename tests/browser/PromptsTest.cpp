// The terminal prompts: questions on standard error, answers read from
// standard input (fed here through a pipe), whole answer lines consumed,
// control bytes shown as '?', and the password read that needs a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <string>

#include "HTHostHooks.h"
#include "TestUtil.h"
#include "TextTestUtil.h"
#include "prompts.h"

namespace {

// Standard input reads `text` (then its end) while the object lives.
class StdinFrom {
public:
    explicit StdinFrom(const std::string& text) {
        int fds[2];
        if (pipe(fds) != 0) return;
        ssize_t written = write(fds[1], text.data(), text.size());  // small: fits the pipe
        (void)written;
        close(fds[1]);
        saved_ = dup(0);
        dup2(fds[0], 0);
        close(fds[0]);
        __fpurge(stdin);
        clearerr(stdin);
    }
    ~StdinFrom() {
        if (saved_ < 0) return;
        dup2(saved_, 0);
        close(saved_);
        __fpurge(stdin);
        clearerr(stdin);
    }

private:
    int saved_ = -1;
};

std::string answer(char* s) { return s ? take(s) : "-null-"; }

class PromptsTest : public ::testing::Test {
protected:
    void SetUp() override { HTInteractive = YES; }
    void TearDown() override { HTInteractive = YES; }
};

TEST_F(PromptsTest, ConfirmReadsAffirmativeAnswers) {
    struct Case {
        const char* input;
        BOOL want;
    };
    const Case cases[] = {
        {"y\n", YES},   {"Y\n", YES},   {"yes\n", YES}, {"YeS\n", YES},     {"yes", YES},
        {"y", YES},     {"ye\n", NO},   {"n\n", NO},    {"\n", NO},         {"y \n", NO},
        {"", NO},       {"no\n", NO},   {"yesss\n", YES}, {"yup\n", NO},
    };
    for (const Case& c : cases) {
        StdinFrom in(c.input);
        CapturedOutput err(2);
        EXPECT_EQ(HTConfirm("Go on?"), c.want) << c.input;
        EXPECT_EQ(err.finish(), "KIV: Go on? (y/n) ") << c.input;
    }
}

TEST_F(PromptsTest, PromptReturnsTheLineOrTheDefault) {
    struct Case {
        const char* input;
        const char* default_reply;
        std::string want;
    };
    const Case cases[] = {
        {"answer\n", nullptr, "answer"},
        {"answer\n", "dflt", "answer"},
        {"\n", "dflt", "dflt"},
        {"\n", nullptr, "-null-"},
        {"", "dflt", "-null-"},           // end of input
        {"no newline", nullptr, "no newline"},
        {" blanks kept \n", nullptr, " blanks kept "},
    };
    for (const Case& c : cases) {
        StdinFrom in(c.input);
        CapturedOutput err(2);
        EXPECT_EQ(answer(HTPrompt("Name: ", c.default_reply)), c.want) << c.input;
        err.finish();
    }
    StdinFrom in("\n");
    CapturedOutput err(2);
    EXPECT_EQ(answer(HTPrompt("Username: ", "bob")), "bob");
    EXPECT_EQ(err.finish(), "KIV: Username:  (RETURN for [bob]) ");
}

TEST_F(PromptsTest, EveryAnswerLineIsConsumedWhole) {
    // The rest of a long answer is never read as the next answer.
    std::string long_line(250, 'x');
    StdinFrom in("yes, and more\nsecond\n" + long_line + "\nthird\n");
    CapturedOutput err(2);
    EXPECT_EQ(HTConfirm("Sure?"), YES);
    EXPECT_EQ(answer(HTPrompt("Next: ", nullptr)), "second");
    EXPECT_EQ(answer(HTPrompt("Long: ", nullptr)), std::string(199, 'x'));
    EXPECT_EQ(answer(HTPrompt("After: ", nullptr)), "third");
    EXPECT_EQ(HTConfirm("More?"), NO);  // end of input
    err.finish();
}

TEST_F(PromptsTest, NonInteractiveAnswersAtOnce) {
    HTInteractive = NO;
    StdinFrom in("y\nname\n");
    CapturedOutput err(2);
    EXPECT_EQ(HTConfirm("Go?"), NO);
    EXPECT_EQ(answer(HTPrompt("File: ", "/tmp/x")), "-null-");
    EXPECT_EQ(answer(HTPromptPassword("Password: ")), "");
    char* user = nullptr;
    char* password = nullptr;
    HTPromptUserAndPassword("Log in", &user, &password);
    EXPECT_EQ(answer(user), "");
    EXPECT_EQ(answer(password), "");
    EXPECT_EQ(err.finish(), "KIV: Go? (y/n) KIV: File:  (RETURN for [/tmp/x]) ");
    // Nothing was read.
    HTInteractive = YES;
    EXPECT_EQ(HTConfirm("Now?"), YES);
}

TEST_F(PromptsTest, AlertsAndQuestionsShowControlBytesAsQuestionMarks) {
    CapturedOutput err(2);
    HTAlert("bad\x1b[2Jname\tand\nline\r\x7f");
    HTProgress("Reading \x07" "file");
    StdinFrom in("\n");
    answer(HTPrompt("Save \x1b]0;title\x07 as", "/tmp/\x1bx"));
    EXPECT_EQ(err.finish(),
              "KIV Alert:  bad?[2Jname\tand\nline??\n"
              "   Reading ?file ...\n"
              "KIV: Save ?]0;title? as (RETURN for [/tmp/?x]) ");
}

// A child of a test is waited for `seconds` at most, and then killed, so
// that a child that hangs fails the test instead of stopping it; its wait
// status.
int wait_for_child(pid_t pid, int seconds) {
    int status = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        usleep(10000);
    }
    return status;
}

// Runs fn in a child process without a controlling terminal and returns
// what it wrote to the file it is given.
template <typename Fn>
std::string without_terminal(Fn fn) {
    TempDir dir("kivprompt.");
    std::string out = dir.join("out");
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setsid();  // no controlling terminal: /dev/tty cannot be opened
        StdinFrom in("typed user\n");
        std::string text = fn();
        std::ofstream(out) << text;
        _exit(0);
    }
    const int status = wait_for_child(pid, 30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return read_file(out);
}

TEST_F(PromptsTest, PasswordsWithoutATerminalAreEmpty) {
    HT_NO_RESTRICT_WARNING(
        EXPECT_EQ(without_terminal([] { return "[" + answer(HTPromptPassword(nullptr)) + "]"; }), "[]");)
    std::string pair = without_terminal([] {
        char* user = nullptr;
        char* password = nullptr;
        CapturedOutput err(2);
        HTPromptUserAndPassword("Realm at host", &user, &password);
        std::string asked = err.finish();
        return asked + "|" + answer(user) + "|" + answer(password);
    });
    EXPECT_EQ(pair, "KIV: Realm at host\nKIV: Username: |typed user|");
    // The read itself tells no answer from an empty one.
    EXPECT_EQ(without_terminal([] { return answer(HTPromptPasswordOnTerminal("Password: ")); }),
              "-null-");
    HTInteractive = NO;
    EXPECT_EQ(answer(HTPromptPasswordOnTerminal("Password: ")), "-null-");
}

// Reads from fd until `text` has come or `seconds` have passed; all read.
std::string read_until(int fd, const std::string& text, int seconds) {
    std::string got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (got.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        struct pollfd p = {fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        char block[4096];
        const ssize_t n = read(fd, block, sizeof block);
        if (n <= 0) break;
        got.append(block, static_cast<size_t>(n));
    }
    return got;
}

bool echo_on(int tty) {
    struct termios t;
    return tcgetattr(tty, &t) == 0 && (t.c_lflag & ECHO) != 0;
}

// A pseudo-terminal of the test: the master side, the terminal's name and
// the test's own descriptor on it (not its controlling terminal).
struct PseudoTerminal {
    int master = -1;
    std::string name;
    int tty = -1;
    bool open() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return false;
        name = ptsname(master);
        tty = ::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        return tty >= 0;
    }
    // In a child: a new session whose controlling terminal this is; its
    // descriptor, or -1.
    int control() const {
        setsid();
        const int own = ::open(name.c_str(), O_RDWR);
        return own >= 0 && ioctl(own, TIOCSCTTY, 0) == 0 ? own : -1;
    }
    ~PseudoTerminal() {
        for (int fd : {master, tty})
            if (fd >= 0) close(fd);
    }
};

// Runs body(descriptor) in a child whose controlling terminal is the
// pseudo-terminal, the descriptor its own on it; the child then ends with
// status 0, or 2 when the terminal could not be made its own. Its id.
template <typename Body>
pid_t fork_on_terminal(const PseudoTerminal& terminal, Body body) {
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int own = terminal.control();
        if (own < 0) _exit(2);
        body(own);
        _exit(0);
    }
    return pid;
}

// The password is read in a child whose controlling terminal is a
// pseudo-terminal of the test, and whose standard error is a full pipe: the
// prompt cannot be written until the test reads, so the test sees the
// terminal as it stands when the prompt goes out. Echo must be off by then,
// and keys typed as soon as the prompt shows are neither echoed nor lost.
TEST_F(PromptsTest, EchoIsOffBeforeThePasswordPromptIsWritten) {
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.open());
    const int master = terminal.master, tty = terminal.tty;
    ASSERT_TRUE(echo_on(tty));
    int err[2], out[2];
    ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    fcntl(err[1], F_SETPIPE_SZ, 4096);
    fcntl(err[1], F_SETFL, O_NONBLOCK);
    size_t filled = 0;
    const std::string filler(4096, '.');
    for (ssize_t n; (n = write(err[1], filler.data(), filler.size())) > 0;) filled += static_cast<size_t>(n);
    fcntl(err[1], F_SETFL, 0);

    const pid_t pid = fork_on_terminal(terminal, [&](int) {
        dup2(err[1], 2);
        const std::string got = "[" + answer(HTPromptPasswordOnTerminal("Secret: ")) + "]";
        if (write(out[1], got.data(), got.size()) < 0) _exit(3);
    });
    ASSERT_GT(pid, 0);
    close(err[1]);
    close(out[1]);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (echo_on(tty) && std::chrono::steady_clock::now() < deadline) usleep(10000);
    EXPECT_FALSE(echo_on(tty)) << "the prompt is held back while echo is still on";

    const std::string asked = read_until(err[0], "Secret: ", 30);
    EXPECT_EQ(asked.size(), filled + strlen("Secret: "));
    EXPECT_EQ(asked.substr(filled), "Secret: ");
    ASSERT_EQ(write(master, "hunter2\n", 8), 8);
    EXPECT_EQ(read_until(out[0], "]", 30), "[hunter2]");

    wait_for_child(pid, 30);
    fcntl(master, F_SETFL, O_NONBLOCK);
    char shown[256];
    const ssize_t n = read(master, shown, sizeof shown);
    EXPECT_EQ(std::string(shown, n > 0 ? static_cast<size_t>(n) : 0).find("hunter2"), std::string::npos);
    EXPECT_TRUE(echo_on(tty)) << "echo comes back after the answer";
    for (int fd : {err[0], out[0]}) close(fd);
}

// Reads one password at the controlling terminal and writes it, in
// brackets, to the file named out.
void read_one_password(const char* out) {
    HTInteractive = YES;
    std::string got = answer(HTPromptPassword("Secret: "));
    std::ofstream(out) << "[" << got << "]";
}

// The terminal test of tests/e2e runs this inside tmux, with KIV_PROMPT_OUT
// naming the file for the answer. On its own it reads in a child whose
// terminal is a pseudo-terminal of the test, where the test types.
TEST(PromptTerminalHelper, ReadsOnePassword) {
    if (const char* out = getenv("KIV_PROMPT_OUT")) {
        read_one_password(out);
        return;
    }
    TempDir dir("kivprompt.");
    ASSERT_TRUE(dir.made());
    const std::string out = dir.join("out");
    PseudoTerminal terminal;
    ASSERT_TRUE(terminal.open());
    const pid_t pid = fork_on_terminal(terminal, [&](int own) {
        for (int fd : {0, 1, 2}) dup2(own, fd);
        read_one_password(out.c_str());
    });
    ASSERT_GT(pid, 0);
    std::string shown = read_until(terminal.master, "Secret: ", 30);
    EXPECT_NE(shown.find("Secret: "), std::string::npos) << shown;
    ASSERT_EQ(write(terminal.master, "hunter2\n", 8), 8);
    const int status = wait_for_child(pid, 30);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    shown += read_until(terminal.master, "\n", 5);
    EXPECT_EQ(read_file(out), "[hunter2]");
    EXPECT_EQ(shown.find("hunter2"), std::string::npos) << shown;
    EXPECT_TRUE(echo_on(terminal.tty)) << "echo comes back after the answer";
}

}  // namespace
