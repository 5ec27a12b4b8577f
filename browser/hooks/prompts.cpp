// prompts: the terminal dialogue of the library's user-dialogue hooks.
#include "prompts.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "HTString.h"
#include "HTTerm.h"

BOOL HTInteractive = YES;
const char* HTAlertLabel = "KIV Alert:  ";
const char* HTPromptLabel = "KIV: ";

namespace {

// Reads one line from standard input into buf (at most size - 1 bytes, the
// newline included as fgets keeps it) and drops whatever of the line did not
// fit, so that no rest is left for the next question. false at the end of
// input.
bool read_answer(char* buf, int size) {
    if (!fgets(buf, size, stdin)) return false;
    if (!strchr(buf, '\n')) {
        int c;
        while ((c = getc(stdin)) != EOF && c != '\n') {
        }
    }
    return true;
}

void say(const char* text) { HTTerm_write(stderr, text); }

// The terminal in use while a password is read without echo, so that a
// signal can give the echo back before the program ends.
int tty_fd = -1;
struct termios tty_saved;
volatile sig_atomic_t tty_interrupted = 0;
constexpr int kGuardedSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGTSTP};
struct sigaction saved_actions[sizeof kGuardedSignals / sizeof kGuardedSignals[0]];

void restore_echo_on_signal(int sig) {
    if (tty_fd >= 0) tcsetattr(tty_fd, TCSAFLUSH, &tty_saved);
    tty_interrupted = 1;
    // Pass the signal on as the program would have met it.
    for (size_t i = 0; i < sizeof kGuardedSignals / sizeof kGuardedSignals[0]; ++i)
        if (kGuardedSignals[i] == sig) sigaction(sig, &saved_actions[i], nullptr);
    raise(sig);
}

void guard_signals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = restore_echo_on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: an interrupted read ends the prompt
    for (size_t i = 0; i < sizeof kGuardedSignals / sizeof kGuardedSignals[0]; ++i)
        sigaction(kGuardedSignals[i], &action, &saved_actions[i]);
}

void unguard_signals() {
    for (size_t i = 0; i < sizeof kGuardedSignals / sizeof kGuardedSignals[0]; ++i)
        sigaction(kGuardedSignals[i], &saved_actions[i], nullptr);
}

// Reads one line from the terminal without echo into buf (at most size - 1
// characters; the rest of a longer line is dropped). false when no line was
// read: no terminal, echo cannot be turned off, the input ended, or the read
// failed or was interrupted. Echo goes off before the prompt is written, so
// that nothing typed in answer to it is echoed or flushed away.
bool read_without_echo(const char* prompt, char* buf, size_t size) {
    buf[0] = '\0';
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return false;
    if (tcgetattr(fd, &tty_saved) != 0) {
        close(fd);
        return false;
    }
    struct termios quiet = tty_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    tty_interrupted = 0;
    tty_fd = fd;
    guard_signals();
    bool line_read = false;
    if (tcsetattr(fd, TCSAFLUSH, &quiet) == 0) {
        say(prompt);
        fflush(stderr);
        size_t n = 0;
        for (;;) {
            char c;
            ssize_t got = read(fd, &c, 1);
            if (got < 0 && errno == EINTR && !tty_interrupted) continue;
            if (got <= 0 || tty_interrupted) {
                n = 0;  // an interrupted or broken read gives no password
                break;
            }
            if (c == '\n' || c == '\r') {
                line_read = true;
                break;
            }
            if (n + 1 < size) buf[n++] = c;
        }
        buf[n] = '\0';
        tcsetattr(fd, TCSAFLUSH, &tty_saved);
        say("\n");
    }
    unguard_signals();
    tty_fd = -1;
    close(fd);
    return line_read;
}

}  // namespace

void HTAlert(const char* message) {
    say(HTAlertLabel);
    say(message ? message : "");
    say("\n");
}

void HTProgress(const char* message) {
    say("   ");
    say(message ? message : "");
    say(" ...\n");
}

BOOL HTConfirm(const char* message) {
    say(HTPromptLabel);
    say(message ? message : "");
    say(" (y/n) ");
    fflush(stderr);
    if (!HTInteractive) return NO;
    char reply[4];
    if (!read_answer(reply, sizeof reply)) return NO;
    for (char* p = reply; *p; ++p) {
        if (*p == '\n') {
            *p = '\0';
            break;
        }
        if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
    }
    return strcmp(reply, "YES") == 0 || strcmp(reply, "Y") == 0 ? YES : NO;
}

char* HTPrompt(const char* message, const char* default_reply) {
    say(HTPromptLabel);
    say(message ? message : "");
    if (default_reply) {
        say(" (RETURN for [");
        say(default_reply);
        say("]) ");
    }
    fflush(stderr);
    if (!HTInteractive) return nullptr;
    char reply[200];
    if (!read_answer(reply, sizeof reply)) return nullptr;
    size_t n = strlen(reply);
    if (n > 0 && reply[n - 1] == '\n') reply[--n] = '\0';
    char* answer = nullptr;
    HTSACopy(&answer, n > 0 ? reply : default_reply);
    return answer;
}

char* HTPromptPassword(const char* message) {
    char* answer = HTPromptPasswordOnTerminal(message);
    if (!answer) HTSACopy(&answer, "");
    return answer;
}

char* HTPromptPasswordOnTerminal(const char* message) {
    if (!HTInteractive) return nullptr;
    char line[256];
    char* answer = nullptr;
    if (read_without_echo(message ? message : "Password: ", line, sizeof line))
        HTSACopy(&answer, line);
    explicit_bzero(line, sizeof line);
    return answer;
}

void HTPromptUserAndPassword(const char* message, char** username, char** password) {
    if (!HTInteractive) {
        *username = nullptr;
        *password = nullptr;
        HTSACopy(username, "");
        HTSACopy(password, "");
        return;
    }
    if (message) {
        say(HTPromptLabel);
        say(message);
        say("\n");
    }
    const char* current = *username;
    *username = HTPrompt("Username: ", current);
    *password = HTPromptPassword("Password: ");
}
