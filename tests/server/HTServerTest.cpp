// The parent's bookkeeping of the cache collector: when collection is due,
// which child collects after serving, and how the collector's report
// corrects the figure of kilobytes in use.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <ctime>
#include <type_traits>

#include "ConfigTestUtil.h"
#include "HTProcess.h"
#include "HTServer.h"
#include "HTWriter.h"
#include "rfc931.h"

namespace {

class GcSchedule : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        saved_ = HTDaemon;
        HTDaemon.gcPid = 0;
        HTDaemon.cacheUsedK = 0;
        HTDaemon.lastGcTime = 0;
        HTDaemon.gcReportName = nullptr;
        HTDaemon.connectionCount = 0;
        HTDaemonSettings.CacheRoot = strdup(dir_.path().c_str());
    }
    void TearDown() override {
        HTGcClock = time;
        free(HTDaemon.gcReportName);
        HTDaemon = saved_;
        ConfigTest::TearDown();
    }
    void Report(const std::string& line) { write_file(dir_.join(".gc_info"), line); }
    // Sets the schedule's clock to this local time of a winter day and
    // returns that time.
    static time_t SetClock(int hour, int minute, int second) {
        struct tm parts {};
        parts.tm_year = 2026 - 1900;
        parts.tm_mon = 0;
        parts.tm_mday = 15;
        parts.tm_hour = hour;
        parts.tm_min = minute;
        parts.tm_sec = second;
        parts.tm_isdst = -1;
        clock_now = mktime(&parts);
        HTGcClock = [](time_t* t) {
            if (t) *t = clock_now;
            return clock_now;
        };
        return clock_now;
    }

    static time_t clock_now;
    HTDaemonState saved_{};
};

time_t GcSchedule::clock_now = 0;

TEST_F(GcSchedule, ReportCorrectsTheEstimateOutsideItsBounds) {
    // 10240000 bytes left: estimates from 8982K to 11010K stand, any other
    // becomes 10000K; bytes removed are taken off first.
    struct Case { long used; const char* report; long want; };
    const Case cases[] = {
        {9000, "0\t10240000\t0\t10\t0\t0.5\n", 9000},
        {8982, "0\t10240000\t0\t10\t0\t0.5\n", 8982},
        {8981, "0\t10240000\t0\t10\t0\t0.5\n", 10000},
        {11010, "0\t10240000\t0\t10\t0\t0.5\n", 11010},
        {11011, "0\t10240000\t0\t10\t0\t0.5\n", 10000},
        {12000, "0\t10240000\t2048000\t10\t3\t0.5\n", 10000},  // 12000 - 2000 stays
        {10500, "0\t10240000\t1024\t10\t1\t0.5\n", 10499},
        {100, "0\t0\t1048576\t0\t9\t0.5\n", 0},                 // below zero: from the report
    };
    for (const Case& c : cases) {
        Report(c.report);
        HTDaemon.cacheUsedK = c.used;
        read_gc_report();
        EXPECT_EQ(HTDaemon.cacheUsedK, c.want) << c.used << " with " << c.report;
    }
}

TEST_F(GcSchedule, MissingEmptyOrForeignReportsAreLogged) {
    ErrorLogCapture log;
    HTDaemon.cacheUsedK = 77;
    read_gc_report();  // none, at start-up: silent
    EXPECT_EQ(log.text(), "");
    HTDaemon.connectionCount = 1;
    read_gc_report();
    EXPECT_NE(log.text().find("Can't open gc report file for reading:"), std::string::npos);
    Report("");
    read_gc_report();
    EXPECT_NE(log.text().find("gc report file is empty:"), std::string::npos);
    EXPECT_EQ(HTDaemon.cacheUsedK, 77);
    // Numbers are digits only, each within its type, and the line is the
    // collector's whole: anything else is logged and not used.
    for (const char* line :
         {"0\t10240000x\t0\t10\t0\t0.5\n", "0\t0\t-1048576\t0\t9\t0.5\n", "0\t+102400\t0\t1\t0\t0.5\n",
          "0\t99999999999999999999\t0\t1\t0\t0.5\n", "0\t102400\t0\t1\t0\n", "0\t102400\t0\t1\t0\t0.5\tmore\n",
          "-5\t102400\t0\t1\t0\t0.5\n"}) {
        Report(line);
        HTDaemon.cacheUsedK = 77;
        read_gc_report();
        EXPECT_NE(log.text().find("gc report file cannot be read:"), std::string::npos) << line;
        EXPECT_EQ(HTDaemon.cacheUsedK, 77) << line;
    }
    HTDaemon.gcPid = 4242;
    Report("99\t102400\t0\t1\t0\t0.5\n");
    read_gc_report();
    EXPECT_NE(log.text().find("WARNING: gc report is not that of the collector this server started, which wrote "
                              "none (it found another collector at work, or ended early): not used"),
              std::string::npos);
    EXPECT_EQ(HTDaemon.cacheUsedK, 77);  // not the awaited collector's: not used
    HTDaemon.gcPid = 99;
    read_gc_report();
    EXPECT_EQ(HTDaemon.cacheUsedK, 100);
}

TEST_F(GcSchedule, DailyTimeIsCountedInHundredths) {
    struct Case { int now_h, now_m, now_s; long daily; int want; };
    const Case cases[] = {
        {10, 0, 0, 11 * 3600L, 360000},                  // an hour ahead
        {10, 0, 0, 10 * 3600L, 0},                       // due now
        {10, 0, 0, 10 * 3600L - 5, (86400 - 5) * 100},   // passed today: the same time tomorrow
        {23, 59, 50, 5, 1500},                           // just after midnight
        {0, 0, 1, 23 * 3600L + 59 * 60 + 59, (86400 - 2) * 100},
    };
    for (const Case& c : cases) {
        time_t now = SetClock(c.now_h, c.now_m, c.now_s);
        HTDaemonSettings.GcDailyGc = c.daily;
        EXPECT_EQ(time_to_daily_gc(), c.want) << c.now_h << ":" << c.now_m << ":" << c.now_s << " to " << c.daily;
        EXPECT_EQ(HTDaemon.requestTime, now);
    }
}

TEST_F(GcSchedule, NoDailyTimeWhenOffNotSetOrRunning) {
    HTDaemonSettings.GcDailyGc = 10800;
    HTDaemon.gcPid = 1234;
    EXPECT_EQ(time_to_daily_gc(), -1);
    HTDaemon.gcPid = 0;
    HTDaemonSettings.GcDailyGc = 0;
    EXPECT_EQ(time_to_daily_gc(), -1);
    HTDaemonSettings.GcDailyGc = 10800;
    HTDaemonSettings.CacheNoConnect = YES;  // switches collection off for good
    EXPECT_EQ(time_to_daily_gc(), -1);
    HTDaemonSettings.CacheNoConnect = NO;
    EXPECT_EQ(time_to_daily_gc(), -1);
    EXPECT_FALSE(HTDaemonSettings.Gc);
}

TEST_F(GcSchedule, NoCacheRootSwitchesCollectionOff) {
    free(HTDaemonSettings.CacheRoot);
    HTDaemonSettings.CacheRoot = nullptr;
    HTDaemonSettings.GcDailyGc = 10800;
    EXPECT_EQ(time_to_daily_gc(), -1);
    EXPECT_FALSE(HTDaemonSettings.Gc);
}

TEST_F(GcSchedule, FullCacheMakesTheNextChildCollect) {
    HTDaemonSettings.GcDailyGc = 0;
    HTDaemonSettings.CacheSize = 5000;
    HTDaemon.cacheUsedK = 4999;
    HTDaemon.requestTime = 1000000;
    EXPECT_FALSE(child_should_gc());
    HTDaemon.cacheUsedK = 5000;
    EXPECT_TRUE(child_should_gc());
    EXPECT_EQ(HTDaemon.lastGcTime, HTDaemon.requestTime);
    HTDaemonSettings.CacheNoConnect = YES;
    EXPECT_FALSE(child_should_gc());
}

TEST_F(GcSchedule, ChildCollectsJustBeforeTheDailyTime) {
    const long now = 10 * 3600L;
    HTDaemonSettings.CacheSize = 0;
    HTDaemon.requestTime = SetClock(10, 0, 0);
    HTDaemonSettings.GcDailyGc = now + 3600;
    EXPECT_FALSE(child_should_gc());
    HTDaemonSettings.GcDailyGc = now + 2;  // two seconds: not yet
    EXPECT_FALSE(child_should_gc());
    HTDaemonSettings.GcDailyGc = now + 1;  // due within a second
    HTDaemon.lastGcTime = HTDaemon.requestTime - 100;  // told to collect lately
    EXPECT_FALSE(child_should_gc());
    HTDaemon.lastGcTime = 0;
    EXPECT_TRUE(child_should_gc());
}

}  // namespace

// The script time-out, in a child process of the test: the script gets
// SIGTERM, five seconds later SIGKILL, and the serving process goes on: it
// reaps the script and the reply's own time-out bounds what is left.
namespace {

class ScriptTimeOut : public ConfigTest {};

// The seconds since the epoch of an error line's time, in GMT; -1 when the
// line has none.
time_t line_time(const std::string& line) {
    struct tm parts {};
    if (line.size() < 2 || line[0] != '[' || !strptime(line.c_str() + 1, "%d/%b/%Y:%H:%M:%S +0000", &parts)) return -1;
    return timegm(&parts);
}

// The first line of text that holds `what`.
std::string line_with(const std::string& text, const std::string& what) {
    size_t at = text.find(what);
    if (at == std::string::npos) return "";
    size_t start = text.rfind('\n', at);
    start = start == std::string::npos ? 0 : start + 1;
    return text.substr(start, text.find('\n', at) - start);
}

TEST_F(ScriptTimeOut, EndsAStubbornScriptAndItsGroupAndTheRequestGoesOn) {
    ErrorLogCapture log;
    HTDaemonSettings.LogTime = HT_LOG_GMT;
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    time_t started = time(nullptr);
    pid_t serving = fork();
    ASSERT_GE(serving, 0);
    if (serving == 0) {
        pid_t script = fork();
        if (script == 0) {
            setpgid(0, 0);
            signal(SIGTERM, SIG_IGN);  // only SIGKILL ends it, and what it started
            pid_t left = fork();
            if (left == 0)
                for (;;) pause();
            (void)!write(pipe_fds[1], &left, sizeof left);
            for (;;) pause();
        }
        setpgid(script, script);
        HTDaemon.requestTime = 86400;  // a request of long ago
        HTConn.remoteAddr = strdup("192.0.2.7");
        HTDaemonSettings.ScriptTimeOut = 1;
        set_signals();
        set_script_timeout(script);
        int status = 0;
        // The alarm ends the script; the serving process reaps it.
        bool killed = waitpid(script, &status, 0) == script && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        _exit(killed && script_timed_out_now() ? 5 : 3);
    }
    close(pipe_fds[1]);
    pid_t left = 0;
    ASSERT_EQ(read(pipe_fds[0], &left, sizeof left), static_cast<ssize_t>(sizeof left));
    close(pipe_fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(serving, &status, 0), serving);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 5) << status;
    EXPECT_TRUE(process_ended(left)) << "the script's own child " << left << " lives on";
    if (!process_ended(left)) kill(left, SIGKILL);
    // The line tells when the time-out fired, and that the request failed.
    std::string line = line_with(log.text(), "Script timed out");
    ASSERT_NE(line, "") << log.text();
    EXPECT_NE(line.find("] [ERROR] [host: 192.0.2.7] Script timed out"), std::string::npos) << line;
    EXPECT_GE(line_time(line), started + 1) << line;
    EXPECT_LE(line_time(line), time(nullptr)) << line;
}

TEST_F(ScriptTimeOut, NoProcessIdSignalsNobody) {
    // With no script known the handler must not signal pid 0: that is the
    // whole process group (here the child's own, so the test survives).
    // The reply's time-out then ends the serving process.
    pid_t serving = fork();
    ASSERT_GE(serving, 0);
    if (serving == 0) {
        setpgid(0, 0);
        HTDaemonSettings.ScriptTimeOut = 1;
        HTDaemonSettings.OutputTimeOut = 1;
        set_signals();
        set_script_timeout(0);
        for (;;) pause();
    }
    int status = 0;
    ASSERT_EQ(waitpid(serving, &status, 0), serving);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(ScriptTimeOut, CancelledAlarmNeverFires) {
    pid_t serving = fork();
    ASSERT_GE(serving, 0);
    if (serving == 0) {
        HTDaemonSettings.ScriptTimeOut = 1;
        set_signals();
        set_script_timeout(getpid());
        cancel_timeout();
        sleep(2);
        _exit(HTDaemon.scriptPid == 0 ? 7 : 8);
    }
    int status = 0;
    ASSERT_EQ(waitpid(serving, &status, 0), serving);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 7) << status;
}

}  // namespace

// SIGHUP in the parent: the reload's lines carry the time of the reload.
namespace {

class Reloading : public ConfigTest {};

TEST_F(Reloading, LinesCarryTheTimeOfTheReload) {
    ErrorLogCapture log;
    HTDaemonSettings.LogTime = HT_LOG_GMT;
    HTDaemon.requestTime = 86400;  // the last request, long ago
    time_t before = time(nullptr);
    sighup_handler(SIGHUP);
    handle_pending_signals();
    for (const char* what : {"SIGHUP caught - reloading configuration files", "Restart successful"}) {
        std::string line = line_with(log.text(), what);
        ASSERT_NE(line, "") << log.text();
        EXPECT_GE(line_time(line), before) << line;
        EXPECT_LE(line_time(line), time(nullptr)) << line;
    }
}

TEST_F(Reloading, AClientsBodyComesUnderTheInputTimeOutInForce) {
    ErrorLogCapture log;
    const long saved = HTBodyTimeOut;
    ASSERT_TRUE(Load("InputTimeOut 7 secs\n"));
    ASSERT_TRUE(configure_server());  // as at start-up
    prepare_serving();
    EXPECT_EQ(HTBodyTimeOut, 7);
    write_file(dir_.join("conf1"), "InputTimeOut 2 mins\n");
    sighup_handler(SIGHUP);
    handle_pending_signals();
    EXPECT_EQ(HTBodyTimeOut, 120);
    HTBodyTimeOut = saved;
}

}  // namespace

// Signal handlers: the lines they write and the one alarm of each phase.
namespace {

class Handlers : public ConfigTest {
protected:
    // Access-log lines go to <logs>/access.fixed, with GMT times.
    static void LogAccessIn(const TempDir& logs) {
        free(HTDaemonSettings.AccessLog);
        free(HTDaemonSettings.LogFileDateExt);
        HTDaemonSettings.AccessLog = strdup(logs.join("access").c_str());
        HTDaemonSettings.LogFileDateExt = strdup("fixed");
        HTDaemonSettings.LogTime = HT_LOG_GMT;
        ASSERT_TRUE(HTLog_openAll());
    }
};

// The request a serving child of these tests is busy with, watched for its
// access-log line, and that line.
void watch_slow_request() {
    HTDaemon.requestTime = 1797330030;  // 15 Dec 2026 10:20:30 GMT
    HTReq.requestLine = strdup("GET /slow HTTP/1.0");
    HTConn.remoteAddr = strdup("192.0.2.7");
    HTReply = {};
    HTReply.status = 200;
    HTWriter_resetSentBytes();  // nothing of its reply has gone out
    HTRequest* request = HTRequest_new();
    request->method = METHOD_GET;
    HTLog_watchRequest(request);
}
const char* const kSlowRequestLogged = "192.0.2.7 - - [15/Dec/2026:10:20:30 +0000] \"GET /slow HTTP/1.0\" 200 -\n";
// The same request ended by SIGTERM before anything of its reply went out.
const char* const kSlowRequestEnded = "192.0.2.7 - - [15/Dec/2026:10:20:30 +0000] \"GET /slow HTTP/1.0\" 503 -\n";

// What the handlers read of the process-wide state may change under them.
static_assert(std::is_same_v<decltype(HTDaemon.surviveBrokenPipe), volatile sig_atomic_t> &&
              std::is_same_v<decltype(HTDaemon.sigpipeSeen), volatile sig_atomic_t> &&
              std::is_same_v<decltype(HTDaemon.scriptPid), volatile sig_atomic_t>);

TEST_F(Handlers, BrokenPipeAndCrashLinesTellWhenTheyHappened) {
    ErrorLogCapture log;
    HTDaemonSettings.LogTime = HT_LOG_GMT;
    struct Case { int sig; const char* message; };
    const Case cases[] = {
        {SIGPIPE, "Connection interrupted [SIGPIPE], req: GET /late HTTP/1.0"},
        {SIGSEGV, "CRASHED (segmentation fault, core dumped)"},
        {SIGBUS, "CRASHED (bus error, core dumped)"},
    };
    for (const auto& c : cases) {
        const size_t earlier = log.text().size();  // each row reads its own lines
        time_t started = time(nullptr);
        pid_t serving = fork();
        ASSERT_GE(serving, 0);
        if (serving == 0) {
            rlimit none{0, 0};
            setrlimit(RLIMIT_CORE, &none);
            HTReq.requestLine = strdup("GET /late HTTP/1.0");
            HTDaemon.requestTime = 86400;  // a request of long ago
            set_signals();
            raise(c.sig);
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(serving, &status, 0), serving);
        if (c.sig == SIGPIPE)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        else
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT) << status;
        for (const char* what : {c.message, c.sig == SIGPIPE ? c.message : "Crashing request was: GET /late HTTP/1.0"}) {
            std::string line = line_with(log.text().substr(earlier), what);
            ASSERT_NE(line, "") << log.text();
            EXPECT_GE(line_time(line), started) << line;
            EXPECT_LE(line_time(line), time(nullptr)) << line;
        }
    }
}

TEST_F(Handlers, TheOutputTimeOutKeepsErrnoWhenItCutsTheOrigins) {
    // After cutting the origins the serving process goes on where the alarm
    // found it: errno is what the interrupted call left there.
    pid_t serving = fork();
    ASSERT_GE(serving, 0);
    if (serving == 0) {
        set_signals();
        set_origin_wait(YES);
        errno = EINTR;
        output_timed_out(SIGALRM);
        int kept = errno;
        alarm(0);
        _exit(!origin_timed_out() ? 3 : kept == EINTR ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(serving, &status, 0), serving);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Handlers, SigtermEndsADetachedServerFromItsLoopAndAServingChildLogsItsRequestFirst) {
    // In the parent the handler only takes note: the loop ends the server.
    // A serving child that SIGTERM ends writes its request's access-log line
    // before it goes.
    TempDir logs("vexa-term");
    ASSERT_TRUE(logs.made());
    LogAccessIn(logs);
    int noted[2];
    ASSERT_EQ(pipe(noted), 0);
    pid_t server = fork();
    ASSERT_GE(server, 0);
    if (server == 0) {
        close(noted[0]);
        setpgid(0, 0);  // the group the server ends: this test's own stays
        HTDaemon.detached = YES;
        set_signals();
        int watching[2];
        if (pipe(watching) != 0) _exit(3);
        pid_t child = fork();
        if (child == 0) {
            watch_slow_request();
            (void)!write(watching[1], "w", 1);
            for (;;) pause();
        }
        char c = 0;
        if (child < 0 || read(watching[0], &c, 1) != 1) _exit(4);
        raise(SIGTERM);
        (void)!write(noted[1], "n", 1);  // the handler came back
        handle_pending_signals();
        _exit(5);
    }
    close(noted[1]);
    char c = 0;
    EXPECT_EQ(read(noted[0], &c, 1), 1) << "the handler did not come back";
    close(noted[0]);
    int status = 0;
    ASSERT_EQ(waitpid(server, &status, 0), server);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    EXPECT_EQ(read_file(logs.join("access.fixed")), kSlowRequestEnded);
    EXPECT_NE(read_file(logs.join("access.error")).find("] Request ended by SIGTERM \n"), std::string::npos)
        << read_file(logs.join("access.error"));
}

TEST_F(Handlers, TheHandlersThatEndAServingProcessNeverRunInsideEachOther) {
    pid_t serving = fork();
    ASSERT_GE(serving, 0);
    if (serving == 0) {
        set_signals();
        const int ending[] = {SIGTERM, SIGALRM, SIGPIPE};
        int failed = 0;
        for (int row = 0; row < 3; ++row) {
            struct sigaction installed {};
            sigaction(ending[row], nullptr, &installed);
            for (int other : ending)
                if (other != ending[row] && !sigismember(&installed.sa_mask, other)) failed |= 1 << row;
        }
        _exit(failed);
    }
    int status = 0;
    ASSERT_EQ(waitpid(serving, &status, 0), serving);
    EXPECT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "rows (TERM 1, ALRM 2, PIPE 4) whose mask lets another in";
}

TEST_F(Handlers, ASigtermWhileAnotherHandlerRunsStillEndsTheServerAndTheScript) {
    // Rows: the SIGTERM comes while a time-out ends the connection (it
    // waits, then ends the server), or while the script's time-out gives a
    // script that survives SIGTERM its grace (it ends the request, the
    // script and the server at once, within the parent's own grace).
    const char* source = getenv("VEXA_SOURCE_DIR");
    const std::string sleeper = std::string(source ? source : "..") + "/tests/server/cgi/sleeper";
    enum When { WHILE_ABORTING, WHILE_SCRIPT_ENDS };
    for (When when : {WHILE_ABORTING, WHILE_SCRIPT_ENDS}) {
        SCOPED_TRACE(when == WHILE_ABORTING ? "while aborting" : "while the script ends");
        TempDir logs("vexa-term");
        ASSERT_TRUE(logs.made());
        LogAccessIn(logs);
        HTDaemonSettings.ScriptTimeOut = 1;
        pid_t server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            setpgid(0, 0);  // the group the server ends: this test's own stays
            HTDaemon.detached = YES;
            set_signals();
            int ready[2], go[2];
            if (pipe(ready) != 0 || pipe(go) != 0) _exit(3);
            pid_t child = fork();
            if (child == 0) {
                watch_slow_request();
                if (when == WHILE_ABORTING) {
                    sigset_t term;
                    sigemptyset(&term);
                    sigaddset(&term, SIGTERM);
                    sigprocmask(SIG_BLOCK, &term, nullptr);  // as the handler's mask holds it
                    (void)!write(ready[1], "r", 1);
                    char c;
                    if (read(go[0], &c, 1) != 1) _exit(4);
                    input_timed_out(SIGALRM);
                }
                char* argv[] = {const_cast<char*>(sleeper.c_str()), const_cast<char*>(logs.path().c_str()), nullptr};
                HTProcessSpec spec = HTProcessSpec_init(nullptr, argv);
                spec.own_session = YES;
                spec.default_signals = YES;
                set_script_timeout(HTProcess_start(&spec));
                (void)!write(ready[1], "r", 1);
                for (;;) pause();
            }
            char c = 0;
            if (child < 0 || read(ready[0], &c, 1) != 1) _exit(5);
            if (when == WHILE_ABORTING) {
                kill(child, SIGTERM);  // held back by the child
                (void)!write(go[1], "g", 1);
                while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
                }
            } else {
                // Once the script got its SIGTERM, the server is ended.
                for (int tries = 0; tries < 100 && read_file(logs.join("term")) == "-missing-"; ++tries)
                    usleep(50000);
                raise(SIGTERM);
            }
            handle_pending_signals();
            _exit(6);
        }
        int status = 0;
        ASSERT_EQ(waitpid(server, &status, 0), server);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        EXPECT_EQ(read_file(logs.join("access.fixed")),
                  when == WHILE_SCRIPT_ENDS ? kSlowRequestEnded : kSlowRequestLogged);
        if (when == WHILE_SCRIPT_ENDS) {
            pid_t script = atoi(read_file(logs.join("pid")).c_str());
            ASSERT_GT(script, 1);
            EXPECT_TRUE(process_ended(script)) << "the script " << script << " lives on";
            if (!process_ended(script)) kill(script, SIGKILL);
        }
    }
}

// Seconds left on the process's alarm.
long alarm_left() {
    itimerval value{};
    getitimer(ITIMER_REAL, &value);
    return value.it_value.tv_sec + (value.it_value.tv_usec > 0 ? 1 : 0);
}

TEST_F(Handlers, EachPhaseSetsItsAlarmOnceAndAStrayAlarmIsIgnored) {
    pid_t serving = fork();
    ASSERT_GE(serving, 0);
    if (serving == 0) {
        HTDaemonSettings.InputTimeOut = 1000;
        HTDaemonSettings.OutputTimeOut = 2000;
        set_signals();
        int step = 0;
        auto check = [&step](bool ok) {
            ++step;
            if (!ok) _exit(10 + step);
        };
        set_input_timeout();
        check(alarm_left() > 990 && alarm_left() <= 1000);
        alarm(500);  // as if the phase had run for a while
        set_input_timeout();  // the same phase: its time runs on
        check(alarm_left() <= 500);
        cancel_timeout();
        check(alarm_left() == 0);
        set_output_timeout();
        check(alarm_left() > 1990);
        alarm(700);
        set_output_timeout();
        check(alarm_left() <= 700);
        set_log_timeout();  // another phase: its own time
        check(alarm_left() > 10 && alarm_left() <= 15);
        cancel_timeout();
        check(alarm_left() == 0);
        raise(SIGALRM);  // no phase runs: nothing happens
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(serving, &status, 0), serving);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A listening socket on 127.0.0.1 and a free port; its port through *port.
int listener_on_loopback(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0)
        return -1;
    *port = ntohs(addr.sin_port);
    return fd;
}

TEST_F(Handlers, TheConnectionsSetUpComesUnderTheInputTimeOut) {
    // An ident service that takes the query and never answers: the look-up
    // alone would hold the serving process for its own 30 seconds, and the
    // client sends nothing either. The look-up that ran out is named, and
    // the connection gets its access-log line.
    ErrorLogCapture errors;
    TempDir logs("vexa-lookup-logs");
    LogAccessIn(logs);
    int ident_port = 0;
    const int ident = listener_on_loopback(&ident_port);
    int server_port = 0;
    const int server = listener_on_loopback(&server_port);
    ASSERT_GE(ident, 0);
    ASSERT_GE(server, 0);
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<uint16_t>(server_port));
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const int connection = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(connection, 0);

    const auto started = std::chrono::steady_clock::now();
    pid_t serving = fork();
    ASSERT_GE(serving, 0);
    if (serving == 0) {
        rfc931_port = ident_port;
        rfc931_timeout = 30;
        HTDaemonSettings.IdentityCheck = YES;
        HTDaemonSettings.DNSLookup = NO;
        HTDaemonSettings.InputTimeOut = 1;
        // As under inetd: the connection is standard input and output.
        if (dup2(connection, 0) != 0 || dup2(connection, 1) != 1) _exit(2);
        HTDaemon.mode = 3;
        set_signals();
        server_loop();
        _exit(0);
    }
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(serving, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
        struct timespec pause = {0, 20000000L};
        nanosleep(&pause, nullptr);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    if (ended == 0) {
        kill(serving, SIGKILL);
        waitpid(serving, &status, 0);
    }
    close(client);
    close(connection);
    close(server);
    close(ident);
    EXPECT_EQ(ended, serving) << "the serving process still waits";
    EXPECT_LT(took, std::chrono::seconds(10));
    const std::string said = errors.text();
    EXPECT_NE(said.find("] Timed out waiting for the client's ident answer "), std::string::npos) << said;
    EXPECT_EQ(said.find("Timed out when reading request"), std::string::npos) << said;
    const std::string logged = read_file(logs.join("access.fixed"));
    EXPECT_TRUE(logged.compare(0, 15, "127.0.0.1 - - [") == 0 && logged.size() > 9 &&
                logged.compare(logged.size() - 9, 9, "] \"\" - -\n") == 0)
        << logged;
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
}

}  // namespace
