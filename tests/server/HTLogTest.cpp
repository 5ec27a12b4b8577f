#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "HTAAServ.h"
#include "HTAccess.h"
#include "HTAuth.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTList.h"
#include "HTLog.h"
#include "HTWild.h"
#include "TestUtil.h"

namespace {

constexpr time_t kDec15 = 1797330030;  // 15 Dec 2026 10:20:30 GMT
constexpr time_t kJul04 = 1783166400;  // 4 Jul 2026 12:00:00 GMT

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Logs under a fresh server root, dated with a fixed suffix, in GMT, with
// an empty error queue and empty request records.
class Log : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(root_.made());
        ASSERT_EQ(mkdir(root_.join("logs").c_str(), 0755), 0);
        Reset();
        // Empty the error queue left by earlier tests into a scratch log.
        HTDaemonSettings.ErrorLog = strdup(root_.join("scratch").c_str());
        HTLog_openAll();
        HTLog_closeAll();
        free(HTDaemonSettings.ErrorLog);
        HTDaemonSettings.ErrorLog = nullptr;
        HTDaemonSettings.ServerRoot = strdup(root_.path().c_str());
        HTDaemonSettings.LogFileDateExt = strdup("fixed");
        HTDaemonSettings.LogTime = HT_LOG_GMT;
        HTDaemon.requestTime = kDec15;
    }
    void TearDown() override {
        HTLog_closeAll();
        free(HTDaemonSettings.ServerRoot);
        free(HTDaemonSettings.LogFileDateExt);
        free(HTDaemonSettings.AccessLog);
        free(HTDaemonSettings.ProxyAccessLog);
        free(HTDaemonSettings.CacheAccessLog);
        free(HTDaemonSettings.CacheRoot);
        free(HTDaemonSettings.ErrorLog);
        Reset();
    }
    static void Reset() {
        HTLog_closeAll();
        config_defaults();
        HTReq = {};
        HTReply = {};
        HTConn = {};
        HTDaemon.requestTime = 0;
    }
    void OpenAccessLog() {
        HTDaemonSettings.AccessLog = strdup("logs/access");
        ASSERT_TRUE(HTLog_openAll());
    }
    std::string AccessLines() { return read_file(root_.join("logs/access.fixed")); }
    std::string ErrorLines() { return read_file(root_.join("logs/access.error")); }
    // The error lines, each with its time shown as "[now]" when it is a time
    // from the start of the test on: every line carries the time it is
    // written, whatever the request's time.
    std::vector<std::string> ErrorLinesNow() {
        const time_t end = time(nullptr);
        std::vector<std::string> lines = lines_of(ErrorLines());
        for (std::string& line : lines) {
            for (time_t when = started_; when <= end; ++when) {
                char stamp[HT_LOG_TIME_SIZE];
                format_log_time(stamp, when, 0);
                std::string time_part = "[";
                time_part += stamp;
                time_part += ']';
                if (line.compare(0, time_part.size(), time_part) != 0) continue;
                line.replace(0, time_part.size(), "[now]");
                break;
            }
        }
        return lines;
    }

    TempDir root_{"vexa-log"};
    time_t started_ = time(nullptr);
};

// Client and request fields kept alive for one access line.
struct Client {
    std::string addr = "192.0.2.7", host = "client.example", line = "GET /a.html HTTP/1.0";
    void Apply() {
        HTConn.remoteAddr = addr.empty() ? nullptr : addr.data();
        HTConn.remoteHost = host.empty() ? nullptr : host.data();
        HTReq.requestLine = line.empty() ? nullptr : line.data();
    }
};

}  // namespace

TEST_F(Log, NamesLogFilesWithTheDateSuffix) {
    const std::string root = root_.path();
    struct Case { const char* name; const char* ext; const char* server_root; std::string want; };
    const Case cases[] = {
        {"logs/access", "fixed", nullptr, root + "/logs/access.fixed"},
        {"logs/access.", "fixed", nullptr, root + "/logs/access.fixed"},  // no second dot
        {"/var/log/x", "fixed", nullptr, "/var/log/x.fixed"},            // absolute: as it is
        {"logs/access", "a b c", nullptr, root + "/logs/access.a_b_c"},  // blanks become '_'
        {"logs/access", "fixed", "/srv/", "/srv/logs/access.fixed"},      // one slash only
        {"logs/access", "0123456789abcdefghijklmn", nullptr, root + "/logs/access.0123456789abcdefghi"},
    };
    for (const auto& c : cases) {
        free(HTDaemonSettings.LogFileDateExt);
        HTDaemonSettings.LogFileDateExt = strdup(c.ext);
        std::string saved_root = HTDaemonSettings.ServerRoot;
        if (c.server_root) {
            free(HTDaemonSettings.ServerRoot);
            HTDaemonSettings.ServerRoot = strdup(c.server_root);
        }
        EXPECT_EQ(take(time_escapes(c.name)), c.want) << c.name << " " << c.ext;
        free(HTDaemonSettings.ServerRoot);
        HTDaemonSettings.ServerRoot = strdup(saved_root.c_str());
    }
    free(HTDaemonSettings.LogFileDateExt);
    HTDaemonSettings.LogFileDateExt = nullptr;  // the default: month, day, year
    EXPECT_TRUE(std::regex_match(take(time_escapes("/x/access")),
                                 std::regex("/x/access\\.[A-Z][a-z][a-z][0-9]{4}")));
}

TEST_F(Log, OpensLogsForAppendingWithMode0644AndAnUndatedErrorLog) {
    mode_t saved = umask(0);
    write_file(root_.join("logs/access.fixed"), "earlier line\n", 0600);
    OpenAccessLog();
    umask(saved);
    struct stat st;
    ASSERT_EQ(stat(root_.join("logs/access.error").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    Client client;
    client.Apply();
    HTReply.status = 200;
    HTLog_writeAccess(nullptr);
    EXPECT_EQ(lines_of(AccessLines()).front(), "earlier line");  // appended
    EXPECT_EQ(lines_of(AccessLines()).size(), 2u);
}

TEST_F(Log, NeverFollowsASymbolicLinkAndSaysWhyALogIsNotOpened) {
    ASSERT_EQ(symlink(root_.join("target").c_str(), root_.join("logs/access.fixed").c_str()), 0);
    HTDaemonSettings.AccessLog = strdup("logs/access");
    ASSERT_EQ(mkdir(root_.join("logs/proxy.fixed").c_str(), 0755), 0);
    HTDaemonSettings.ProxyAccessLog = strdup("logs/proxy");
    EXPECT_FALSE(HTLog_openAll());
    EXPECT_EQ(read_file(root_.join("target")), "-missing-");
    for (const std::string& line : {"Can't open log file: " + root_.join("logs/access.fixed") +
                                       " (a symbolic link: logs are not written through links)\n",
                                   "Can't open proxy access log: " + root_.join("logs/proxy.fixed") +
                                       " (Is a directory)\n"})
        EXPECT_NE(ErrorLines().find(line), std::string::npos) << ErrorLines();
}

TEST_F(Log, WritesCommonFormatLines) {
    OpenAccessLog();
    const std::string head = "client.example - - [15/Dec/2026:10:20:30 +0000] \"GET /a.html HTTP/1.0\" ";
    struct Case { HTMethod method; int status; long long length; std::string tail; };
    const Case cases[] = {
        {METHOD_GET, 0, 0, "- -"},                   // failed before any reply
        {METHOD_GET, -1, 500, "- -"},
        {METHOD_HEAD, 200, 2000, "200 0"},
        {METHOD_GET, 304, 2000, "304 0"},
        {METHOD_GET, 200, 2000, "200 2000"},
        {METHOD_GET, 200, 0, "200 -"},               // length not known
        {METHOD_GET, 200, 5000000000LL, "200 5000000000"},
        {METHOD_GET, 404, 321, "404 321"},
    };
    HTRequest* request = HTRequest_new();
    Client client;
    client.Apply();
    for (const auto& c : cases) {
        request->method = c.method;
        HTReply.status = c.status;
        HTReply.contentLength = c.length;
        HTLog_writeAccess(request);
        EXPECT_EQ(lines_of(AccessLines()).back(), head + c.tail);
    }
    HTRequest_delete(request);
}

TEST_F(Log, WritesUserIdentAndAddressFields) {
    OpenAccessLog();
    HTReply.status = 200;
    HTReply.contentLength = 10;
    char name[] = "alice";
    HTAACredentials user{HTAA_BASIC, name, nullptr};
    struct Case { const char* ident; bool with_user; bool with_host; const char* want; };
    const Case cases[] = {
        {"jo", true, true, "client.example jo alice [15/Dec/2026:10:20:30 +0000] \"GET /a.html HTTP/1.0\" 200 10"},
        {"unknown", false, true, "client.example - - [15/Dec/2026:10:20:30 +0000] \"GET /a.html HTTP/1.0\" 200 10"},
        {"", true, false, "192.0.2.7 - alice [15/Dec/2026:10:20:30 +0000] \"GET /a.html HTTP/1.0\" 200 10"},
    };
    Client client;
    for (const auto& c : cases) {
        client.host = c.with_host ? "client.example" : "";
        client.Apply();
        HTConn.identUser = c.ident;
        HTReq.user = c.with_user ? &user : nullptr;
        HTLog_writeAccess(nullptr);
        EXPECT_EQ(lines_of(AccessLines()).back(), c.want);
    }
    HTConn = {};
    HTReq.requestLine = nullptr;
    HTReq.user = nullptr;
    HTLog_writeAccess(nullptr);
    EXPECT_EQ(lines_of(AccessLines()).back(), "- - - [15/Dec/2026:10:20:30 +0000] \"\" 200 10");
}

TEST_F(Log, EscapesWhatTheClientSent) {
    OpenAccessLog();
    HTReply.status = 400;
    Client client;
    client.line = "GET /x\" 200 1\n1.2.3.4 - - [x] \"GET /\\\x7f HTTP/1.0";
    client.host = "h\tost";
    client.Apply();
    char name[] = "ev\"il";
    HTAACredentials user{HTAA_BASIC, name, nullptr};
    HTReq.user = &user;
    HTConn.identUser = "id\x1b[2J";
    HTLog_writeAccess(nullptr);
    const std::vector<std::string> lines = lines_of(AccessLines());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "h\\x09ost id\\x1b[2J ev\\\"il [15/Dec/2026:10:20:30 +0000] "
              "\"GET /x\\\" 200 1\\x0a1.2.3.4 - - [x] \\\"GET /\\\\\\x7f HTTP/1.0\" 400 -");
}

TEST_F(Log, BothLogsShowOutsideTextAlike) {
    // One escaping for the access and the error log: readable UTF-8 stays,
    // C1 controls (0x9B is CSI, as a byte and as U+009B) and what is no
    // well-formed UTF-8 are escaped.
    OpenAccessLog();
    HTReply.status = 200;
    struct Case { std::string sent; std::string shown; };
    const Case cases[] = {
        {"GET /caf\xc3\xa9 HTTP/1.0", "GET /caf\xc3\xa9 HTTP/1.0"},
        {"GET /\xc2\x9b" "2J\x9b" "2J HTTP/1.0", "GET /\\xc2\\x9b" "2J\\x9b" "2J HTTP/1.0"},
        {"GET /\xe9\xc0\xaf\xed\xa0\x80 HTTP/1.0", "GET /\\xe9\\xc0\\xaf\\xed\\xa0\\x80 HTTP/1.0"},
        // Format letters are escaped as the bidirectional controls are: the
        // Arabic letter mark, the left-to-right and right-to-left marks, a
        // zero-width space, the byte-order mark, a tag letter.
        {"GET /a\xd8\x9c" "b\xe2\x80\x8e\xe2\x80\x8f" "c\xe2\x80\x8b\xef\xbb\xbf\xf3\xa0\x80\xa1 HTTP/1.0",
         "GET /a\\xd8\\x9c" "b\\xe2\\x80\\x8e\\xe2\\x80\\x8f" "c\\xe2\\x80\\x8b\\xef\\xbb\\xbf\\xf3\\xa0\\x80\\xa1 HTTP/1.0"},
    };
    for (const auto& c : cases) {
        Client client;
        client.line = c.sent;
        client.Apply();
        HTLog_writeAccess(nullptr);
        HTLog_error2("Request was:", c.sent.c_str());
        EXPECT_EQ(lines_of(AccessLines()).back(),
                  "client.example - - [15/Dec/2026:10:20:30 +0000] \"" + c.shown + "\" 200 -");
        EXPECT_EQ(ErrorLinesNow().back(), "[now] [ERROR] [host: client.example] Request was: " + c.shown);
    }
}

TEST_F(Log, MasksThePasswordsOfAddressesInEveryLine) {
    // As error pages show them: the password of a user:password@ part
    // becomes ********, in the access, proxy and error logs alike.
    HTDaemonSettings.ProxyAccessLog = strdup("logs/proxy");
    OpenAccessLog();
    HTReply.status = 200;
    struct Case { const char* sent; const char* shown; };
    const Case cases[] = {
        {"GET ftp://joe:secret@f.dom/x HTTP/1.0", "GET ftp://joe:********@f.dom/x HTTP/1.0"},
        {"GET http://joe:se:cr@et@h.dom HTTP/1.0", "GET http://joe:********@h.dom HTTP/1.0"},
        {"GET http://:secret@h.dom?q HTTP/1.0", "GET http://:********@h.dom?q HTTP/1.0"},
        {"GET http://u:secret@a/ http://v:secret@b/ HTTP/1.0",
         "GET http://u:********@a/ http://v:********@b/ HTTP/1.0"},
        // The user information of the one parse, whatever the password holds
        // and however many slashes lead to the host of http, ftp and gopher.
        {"GET http://joe:se\"cret@h.dom/ HTTP/1.0", "GET http://joe:********@h.dom/ HTTP/1.0"},
        {"GET http://joe:se\x7f" "cret@h.dom/ HTTP/1.0", "GET http://joe:********@h.dom/ HTTP/1.0"},
        {"GET http:/joe:secret@h.dom/ HTTP/1.0", "GET http:/joe:********@h.dom/ HTTP/1.0"},
        {"GET http:joe:secret@h.dom/ HTTP/1.0", "GET http:joe:********@h.dom/ HTTP/1.0"},
        {"GET /x?to=FTP:joe:secret@h.dom/ HTTP/1.0", "GET /x?to=FTP:joe:********@h.dom/ HTTP/1.0"},
        {"GET news:joe:x@h.dom HTTP/1.0", "GET news:joe:x@h.dom HTTP/1.0"},
        // no user part: an '@' after '?', '#' or '/' and a user without password
        {"GET http://x?a:b@h/ HTTP/1.0", "GET http://x?a:b@h/ HTTP/1.0"},
        {"GET http://x/a:b@c HTTP/1.0", "GET http://x/a:b@c HTTP/1.0"},
        {"GET ftp://joe@h/ HTTP/1.0", "GET ftp://joe@h/ HTTP/1.0"},
    };
    std::string referer = "http://ref:secret@r.dom/";
    Client client;
    for (const auto& c : cases) {
        client.line = c.sent;
        client.Apply();
        for (BOOL proxy : {NO, YES}) {
            HTReq.isProxy = proxy;
            HTLog_writeAccess(nullptr);
        }
        HTReq.referer = referer.data();
        HTLog_error2((std::string("Invalid request \"") + c.sent + "\"").c_str(), c.sent);
        HTReq.referer = nullptr;
        const std::string want =
            "client.example - - [15/Dec/2026:10:20:30 +0000] \"" + std::string(c.shown) + "\" 200 -";
        EXPECT_EQ(lines_of(AccessLines()).back(), want);
        EXPECT_EQ(lines_of(read_file(root_.join("logs/proxy.fixed"))).back(), want);
        EXPECT_EQ(ErrorLinesNow().back(), "[now] [ERROR] [host: client.example referer: "
                                          "http://ref:********@r.dom/] Invalid request \"" +
                                              std::string(c.shown) + "\" " + c.shown);
    }
    EXPECT_EQ((AccessLines() + ErrorLines()).find("secret"), std::string::npos);
    HTDaemonSettings.LogFormat = HT_LOG_OLD;
    HTReq.isProxy = NO;
    HTLog_writeAccess(nullptr);
    EXPECT_NE(lines_of(AccessLines()).back().find(" 192.0.2.7 GET ftp://joe@h/ HTTP/1.0"), std::string::npos);
}

TEST_F(Log, AHandlerWritesTheLineOfAWatchedRequestOnce) {
    // What a serving process ended by SIGTERM writes before it ends: the
    // line the request would have had, unless it had it already.
    OpenAccessLog();
    Client client;
    client.line = "GET /\xc2\x9b http://u:pw@h/ HTTP/1.0";
    client.Apply();
    HTReply.status = 200;
    HTReply.contentLength = 12;
    const std::string line =
        "client.example - - [15/Dec/2026:10:20:30 +0000] \"GET /\\xc2\\x9b http://u:********@h/ HTTP/1.0\" 200 12";
    HTRequest* request = HTRequest_new();
    request->method = METHOD_GET;
    HTLog_writeAccessInHandler();  // nothing watched yet
    EXPECT_EQ(AccessLines(), "");
    HTLog_watchRequest(request);
    HTLog_writeAccessInHandler();
    HTLog_writeAccessInHandler();
    EXPECT_EQ(lines_of(AccessLines()), std::vector<std::string>{line});
    HTLog_watchRequest(request);  // the next request: its own line once
    request->method = METHOD_HEAD;
    HTLog_writeAccess(request);
    HTLog_writeAccessInHandler();
    EXPECT_EQ(lines_of(AccessLines()), (std::vector<std::string>{line, line.substr(0, line.size() - 2) + "0"}));

    HTDaemonSettings.LogFormat = HT_LOG_OLD;
    HTLog_watchRequest(request);
    HTLog_writeAccessInHandler();
    std::string old_format = lines_of(AccessLines()).back();
    HTLog_watchRequest(request);
    HTLog_writeAccess(request);
    EXPECT_EQ(lines_of(AccessLines()).back().substr(24), old_format.substr(24));
    EXPECT_TRUE(std::regex_match(old_format.substr(0, 24),
                                 std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z][a-z] [ 1-3][0-9] "
                                            "[0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}")))
        << old_format;
    HTRequest_delete(request);
}

TEST_F(Log, FaultsAreTaggedAsErrorsNeverAsOk) {
    // Every line about a request reports a fault and is tagged ERROR, the
    // lines a signal handler makes too, whatever the outcome of its
    // authorization; only the line that records a refusal names the
    // refusal, and one for an admitted request (a file not found) is ERROR
    // as well.
    OpenAccessLog();
    Client client;
    client.Apply();
    for (HTAAStatus outcome : {HTAA_OK, HTAA_OK_GATEWAY, HTAA_OK_REDIRECT, HTAA_NOT_AUTHORIZED}) {
        HTReq.aaStatus = outcome;
        HTLog_error2("Script output ended before the end of its header section", nullptr);
        HTLog_failure("Script timed out", nullptr);
        EXPECT_EQ(HTLog_errorLine("Timed out while sending response", nullptr),
                  HTLog_errorLine("Timed out while sending response", nullptr, HT_LOG_FAILURE_TAG));
    }
    HTLog_refusal("/secret", nullptr);
    HTReq.aaStatus = HTAA_OK;
    HTLog_refusal("/missing", nullptr);
    const std::string ended = "[now] [ERROR] [host: client.example] Script output ended before the end of its "
                              "header section ";
    const std::string timed_out = "[now] [ERROR] [host: client.example] Script timed out ";
    const std::vector<std::string> want = {
        ended, timed_out, ended, timed_out, ended, timed_out, ended, timed_out,
        "[now] [NOT AUTHORIZED] [host: client.example] /secret ",
        "[now] [ERROR] [host: client.example] /missing ",
    };
    EXPECT_EQ(ErrorLinesNow(), want);
    // A handler's line, by the same rule.
    HTReq.aaStatus = HTAA_NO_ENTRY;
    char line[200];
    size_t n = HTLog_composeErrorLine(line, sizeof line, kDec15, 0, "Timed out when reading request", nullptr);
    EXPECT_EQ(std::string(line, std::min(n, sizeof line)),
              "[15/Dec/2026:10:20:30 +0000] [ERROR] [host: client.example] Timed out when reading request ");
}

TEST_F(Log, SendsProxyAndCacheRequestsToTheirOwnLogs) {
    HTDaemonSettings.ProxyAccessLog = strdup("logs/proxy");
    HTDaemonSettings.CacheAccessLog = strdup("logs/cache");
    HTDaemonSettings.CacheRoot = strdup(root_.join("cache").c_str());
    OpenAccessLog();
    Client client;
    client.line = "GET http://far.example/ HTTP/1.0";
    client.Apply();
    HTReq.isProxy = YES;
    HTReq.fromCache = YES;
    HTReply.status = 200;
    HTLog_writeAccess(nullptr);  // served from the cache
    HTReply.status = 304;
    HTLog_writeAccess(nullptr);  // not a 200 from the cache: the proxy log
    HTReq.fromCache = NO;
    HTReply.status = 200;
    HTLog_writeAccess(nullptr);  // fetched again
    HTReq.isProxy = NO;
    HTLog_writeAccess(nullptr);  // a local document
    EXPECT_EQ(lines_of(read_file(root_.join("logs/cache.fixed"))).size(), 1u);
    EXPECT_EQ(lines_of(read_file(root_.join("logs/proxy.fixed"))).size(), 2u);
    EXPECT_EQ(lines_of(AccessLines()).size(), 1u);
}

TEST_F(Log, LeavesCachingLogsClosedWhileCachingIsOff) {
    HTDaemonSettings.CacheAccessLog = strdup("logs/cache");
    HTDaemonSettings.CacheRoot = strdup(root_.join("cache").c_str());
    HTDaemonSettings.Caching = NO;
    OpenAccessLog();
    EXPECT_EQ(read_file(root_.join("logs/cache.fixed")), "-missing-");
}

TEST_F(Log, SkipsClientsOnTheNoLogListButKeepsTheirErrors) {
    OpenAccessLog();
    HTDaemonSettings.NoLog = HTList_new();
    HTList_addObject(HTDaemonSettings.NoLog, HTPattern_new("*.example"));
    Client client;
    client.Apply();
    HTReply.status = 200;
    HTLog_writeAccess(nullptr);
    HTLog_errorText("Something failed");
    EXPECT_EQ(AccessLines(), "");
    EXPECT_NE(ErrorLines().find("Something failed"), std::string::npos);
    client.host = "other.net";
    client.Apply();
    HTLog_writeAccess(nullptr);
    EXPECT_EQ(lines_of(AccessLines()).size(), 1u);
    // A watched request's client is judged when the watch begins, and only
    // for that request's line.
    HTRequest* request = HTRequest_new();
    for (const char* host : {"other.net", "client.example"}) {
        client.host = host;
        client.Apply();
        HTLog_watchRequest(request);
        HTLog_writeAccess(request);
    }
    EXPECT_EQ(lines_of(AccessLines()).size(), 2u);
    client.host = "other.net";
    client.Apply();
    HTLog_watchRequest(request);
    HTLog_writeAccess(request);
    client.host = "client.example";  // the next connection, its request not watched
    client.Apply();
    HTLog_writeAccess(request);
    EXPECT_EQ(lines_of(AccessLines()).size(), 3u);
    HTRequest_delete(request);
    HTPattern_free(static_cast<HTPattern*>(HTList_removeLastObject(HTDaemonSettings.NoLog)));
    HTList_delete(HTDaemonSettings.NoLog);
    HTDaemonSettings.NoLog = nullptr;
}

TEST_F(Log, WritesOldFormatLines) {
    HTDaemonSettings.LogFormat = HT_LOG_OLD;
    OpenAccessLog();
    Client client;
    client.Apply();
    HTLog_writeAccess(nullptr);
    EXPECT_TRUE(std::regex_match(
        lines_of(AccessLines()).back(),
        std::regex("(Sun|Mon|Tue|Wed|Thu|Fri|Sat) [A-Z][a-z][a-z] [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} "
                   "[0-9]{4} 192\\.0\\.2\\.7 GET /a\\.html HTTP/1\\.0")))
        << lines_of(AccessLines()).back();
}

TEST_F(Log, WritesZoneOffsetsEastwardPositive) {
    ScopedEnv env;
    struct Case { const char* tz; time_t when; HTLogTime zone; const char* want; };
    const Case cases[] = {
        {"America/New_York", kDec15, HT_LOG_LOCALTIME, "15/Dec/2026:05:20:30 -0500"},
        {"America/New_York", kJul04, HT_LOG_LOCALTIME, "04/Jul/2026:08:00:00 -0400"},
        {"Asia/Kolkata", kDec15, HT_LOG_LOCALTIME, "15/Dec/2026:15:50:30 +0530"},
        {"America/New_York", kDec15, HT_LOG_GMT, "15/Dec/2026:10:20:30 +0000"},
    };
    for (const auto& c : cases) {
        env.set("TZ", c.tz);
        tzset();
        HTDaemonSettings.LogTime = c.zone;
        HTDaemon.requestTime = c.when;
        EXPECT_STREQ(log_time(), c.want) << c.tz;
    }
    env.set("TZ", nullptr);
    tzset();
}

TEST_F(Log, FormatsTimesWithoutTheCLibraryAsTheCLibraryWould) {
    // The form a time-out's handler writes, checked against gmtime and
    // strftime over leap days, ends of years and centuries, and zones on
    // either side of UTC, some off the hour.
    const time_t times[] = {0, 951782400, 951868799, 978307199, kDec15, kJul04, 1798761599, 4107542399, 4102444800};
    const long offsets[] = {0, -300, 330, -570, 840, -720};
    for (time_t when : times) {
        for (long offset : offsets) {
            time_t shifted = when + offset * 60;
            struct tm parts;
            gmtime_r(&shifted, &parts);
            char want[64];
            size_t n = strftime(want, sizeof want, "%d/%b/%Y:%H:%M:%S", &parts);
            long magnitude = offset < 0 ? -offset : offset;
            snprintf(want + n, sizeof want - n, " %c%02ld%02ld", offset < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
            char got[HT_LOG_TIME_SIZE];
            EXPECT_EQ(format_log_time(got, when, offset), strlen(want));
            EXPECT_STREQ(got, want) << when << " " << offset;
        }
    }
}

TEST_F(Log, WritesErrorLinesWithTheClientsDetails) {
    OpenAccessLog();
    HTLog_error2("No client yet:", "param");
    HTLog_errorNumber("A number:", -12);
    HTLog_error2(nullptr, nullptr);
    Client client;
    client.Apply();
    HTReq.aaStatus = HTAA_NOT_AUTHORIZED;
    char name[] = "alice";
    HTAACredentials user{HTAA_BASIC, name, nullptr};
    HTReq.user = &user;
    std::string referer = "http://ref.example/\r\nforged";
    HTReq.referer = referer.data();
    HTLog_refusal("Refused:", "/secret");
    HTReq.user = nullptr;
    HTReq.referer = nullptr;
    client.host = "";
    client.Apply();
    HTReq.aaStatus = static_cast<HTAAStatus>(99);
    HTLog_refusal("Odd outcome", nullptr);
    const std::vector<std::string> want = {
        "[now] No client yet: param",
        "[now] A number: -12",
        "[now]  ",
        "[now] [NOT AUTHORIZED] [host: client.example user: alice referer: "
        "http://ref.example/\\x0d\\x0aforged] Refused: /secret",
        "[now] [?] [host: 192.0.2.7] Odd outcome ",
    };
    EXPECT_EQ(ErrorLinesNow(), want);
}

TEST_F(Log, ErrorLinesCarryTheTimeTheyAreWrittenAndAccessLinesTheRequestsTime) {
    // A request read long ago: its error lines keep the order of writing
    // with those a signal handler writes, which carry the time now.
    OpenAccessLog();
    HTDaemon.requestTime = kJul04;
    HTReply.status = 200;
    Client client;
    client.Apply();
    HTLog_error2("Late:", "x");
    HTLog_writeAccess(nullptr);
    EXPECT_EQ(ErrorLinesNow(), std::vector<std::string>{"[now] [ERROR] [host: client.example] Late: x"});
    EXPECT_EQ(lines_of(AccessLines()).back(),
              "client.example - - [04/Jul/2026:12:00:00 +0000] \"GET /a.html HTTP/1.0\" 200 -");
}

TEST_F(Log, QueuesErrorLinesUntilTheErrorLogOpens) {
    for (int i = 1; i <= 45; i++) HTLog_errorNumber("Early error", i);
    OpenAccessLog();
    const std::vector<std::string> lines = ErrorLinesNow();
    ASSERT_EQ(lines.size(), 41u);
    for (int i = 0; i < 40; i++) EXPECT_EQ(lines[i], "[now] Early error " + std::to_string(i + 1));
    EXPECT_EQ(lines[40], "[now] There were more errors, queued only 40");
}

TEST_F(Log, WarnsOfARelativeNameWithoutServerRoot) {
    free(HTDaemonSettings.ServerRoot);
    HTDaemonSettings.ServerRoot = nullptr;
    EXPECT_EQ(take(time_escapes("logs/access")), "logs/access.fixed");
    HTDaemonSettings.ErrorLog = strdup(root_.join("errors").c_str());
    ASSERT_TRUE(HTLog_openAll());
    const std::string line = lines_of(read_file(root_.join("errors.fixed"))).front();
    EXPECT_EQ(line.substr(line.find(']') + 1), " Relative log name when ServerRoot not specified: logs/access");
}

TEST_F(Log, KeepsLongLinesOfConcurrentProcessesWhole) {
    OpenAccessLog();
    HTReply.status = 200;
    constexpr int kChildren = 4;
    constexpr int kLines = 40;
    std::vector<pid_t> children;
    for (int child = 0; child < kChildren; child++) {
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            Client client;
            client.line = "GET /" + std::string(20000, static_cast<char>('a' + child)) + " HTTP/1.0";
            client.Apply();
            for (int i = 0; i < kLines; i++) HTLog_writeAccess(nullptr);
            _exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::vector<std::string> lines = lines_of(AccessLines());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kChildren * kLines));
    for (const auto& line : lines) {
        const char letter = line.size() > 60 ? line[60] : '?';
        const std::string want = "client.example - - [15/Dec/2026:10:20:30 +0000] \"GET /" +
                                 std::string(20000, letter) + " HTTP/1.0\" 200 -";
        ASSERT_TRUE(line == want) << "a line was broken or mixed with another: " << line.substr(0, 100);
    }
}

TEST_F(Log, ComposesAnErrorLineWithinItsRoomOnly) {
    // What a signal handler writes: the line of HTLog_error2, for any time,
    // cut at the room it is given and never beyond.
    Client client;
    client.host = "host\"with\\quotes";
    client.Apply();
    HTReq.aaStatus = HTAA_NOT_AUTHORIZED;
    std::string referer = "http://r/\x01";
    HTReq.referer = referer.data();
    const char* parameter = "GET /x\x7f HTTP/1.0";
    std::string whole(HTLog_composeErrorLine(nullptr, 0, kDec15, 0, "Connection interrupted [SIGPIPE], req:",
                                             parameter),
                      '\0');
    HTLog_composeErrorLine(whole.data(), whole.size(), kDec15, 0, "Connection interrupted [SIGPIPE], req:",
                           parameter);
    EXPECT_EQ(whole,
              "[15/Dec/2026:10:20:30 +0000] [ERROR] [host: host\\\"with\\\\quotes referer: http://r/\\x01] "
              "Connection interrupted [SIGPIPE], req: GET /x\\x7f HTTP/1.0");
    for (size_t room : {size_t{0}, size_t{1}, size_t{40}, whole.size() - 1, whole.size(), whole.size() + 8}) {
        std::string out(room + 4, '#');
        size_t n = HTLog_composeErrorLine(out.data(), room, kDec15, 0, "Connection interrupted [SIGPIPE], req:",
                                          parameter);
        EXPECT_EQ(n, whole.size()) << room;
        size_t kept = std::min(room, whole.size());
        EXPECT_EQ(out.substr(0, kept), whole.substr(0, kept)) << room;
        EXPECT_EQ(out.substr(kept + (room - kept)), std::string(4, '#')) << "written past the room of " << room;
    }
    HTReq.referer = nullptr;
}

TEST_F(Log, PreparedZoneOffsetsAreTheLocalZonesOverTwoYears) {
    // Zones with summer time (one by half an hour) and one without: the
    // offsets worked out beforehand, which a signal handler reads, are the
    // C library's at every sampled time and on either side of every change.
    ScopedEnv env;
    HTDaemonSettings.LogTime = HT_LOG_LOCALTIME;
    auto local = [](time_t t) {
        struct tm parts;
        localtime_r(&t, &parts);
        return parts.tm_gmtoff / 60;
    };
    for (const char* tz : {"America/New_York", "Australia/Lord_Howe", "Asia/Kolkata"}) {
        env.set("TZ", tz);
        tzset();
        prepare_log_zone();
        const time_t now = time(nullptr);
        int changes = 0;
        long last = local(now);
        for (time_t t = now; t < now + 2 * 365 * 86400L; t += 3 * 3600 + 17) {
            long offset = local(t);
            EXPECT_EQ(log_zone_offset_prepared(t), offset) << tz << " at " << t;
            EXPECT_EQ(log_zone_offset(t), offset) << tz << " at " << t;
            if (offset == last) continue;
            ++changes;
            last = offset;
            // The second of the change, and the seconds around it.
            time_t low = t - 3 * 3600 - 17, high = t;
            while (high - low > 1) {
                time_t middle = low + (high - low) / 2;
                if (local(middle) == offset)
                    high = middle;
                else
                    low = middle;
            }
            for (time_t around : {high - 1, high, high + 1})
                EXPECT_EQ(log_zone_offset_prepared(around), local(around)) << tz << " at " << around;
        }
        EXPECT_EQ(changes, strcmp(tz, "Asia/Kolkata") == 0 ? 0 : 4) << tz;
        // Beyond what was worked out the library is asked.
        time_t later = now + 5 * 365 * 86400L + 180 * 86400L;
        EXPECT_EQ(log_zone_offset(later), local(later)) << tz;
    }
    HTDaemonSettings.LogTime = HT_LOG_GMT;
    prepare_log_zone();
    EXPECT_EQ(log_zone_offset_prepared(kJul04), 0);
    EXPECT_EQ(log_zone_offset(kJul04), 0);
    env.set("TZ", nullptr);
    tzset();
}
