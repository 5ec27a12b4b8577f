// A serving process that crashes logs the crash and the request it was
// serving, also when the crash is its stack running over.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "ConfigTestUtil.h"
#include "HTServer.h"

namespace {

// Calls itself until the stack runs out (no count reaches the limit); the
// frame stays in use after the call, so that the calls cannot be folded
// into a loop.
int deeper(long n, long limit) {
    volatile char frame[512];
    frame[0] = static_cast<char>(n);
    if (n == limit) return 0;
    return deeper(n + 1, limit) + frame[0];
}

class Crash : public ConfigTest {};

TEST_F(Crash, AStackThatRanOverStillLogsTheCrashAndTheRequest) {
    ErrorLogCapture log;
    pid_t serving = fork();
    ASSERT_GE(serving, 0);
    if (serving == 0) {
        rlimit none{0, 0};
        setrlimit(RLIMIT_CORE, &none);
        HTReq.requestLine = strdup("GET /deep HTTP/1.0");
        set_signals();
        _exit(deeper(0, -1) == 42 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(serving, &status, 0), serving);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
    std::string text = log.text();
    EXPECT_NE(text.find("CRASHED (segmentation fault, core dumped)"), std::string::npos) << text;
    EXPECT_NE(text.find("Crashing request was: GET /deep HTTP/1.0"), std::string::npos) << text;
}

}  // namespace
