// Request handling from the request's bytes to the reply's, one serving
// process per request as in the server: each request is served in a forked
// child on one end of a socket pair.
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "ConfigTestUtil.h"
#include "HTAAProt.h"
#include "HTAAServ.h"
#include "HTAAUtil.h"
#include "HTAnchor.h"
#include "HTCache.h"
#include "HTConfigRules.h"
#include "HTError.h"
#include "HTGopher.h"
#include "HTHandle.h"
#include "HTHostHooks.h"
#include "HTNews.h"
#include "HTParse.h"
#include "HTPasswd.h"
#include "HTTP.h"
#include "OriginReading.h"
#include "RulesCheck.h"
#include "TestServers.h"
#include "timeutil.h"

namespace {

// Requests from a client on 127.0.0.1; the request records are emptied
// after each test.
class FromLoopback : public ConfigTest {
protected:
    void SetUp() override {
        ConfigTest::SetUp();
        HTSACopy(&HTConn.remoteAddr, "127.0.0.1");
    }
    void TearDown() override {
        free(HTConn.remoteAddr);
        HTConn.remoteAddr = nullptr;
        reset_request_state();
        ConfigTest::TearDown();
    }
};

class Handle : public FromLoopback {
protected:
    void SetUp() override {
        FromLoopback::SetUp();
        HTSuffixInit();
        // The serving child may run as nobody: the tree must be readable.
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        docs_ = dir_.join("docs");
        for (const char* d : {"", "/dir", "/plain", "/prot"}) ASSERT_EQ(mkdir((docs_ + d).c_str(), 0755), 0);
        write_file(docs_ + "/index.html", "<TITLE>Home</TITLE>\n<P>home page\n");
        write_file(docs_ + "/dir/index.html", "<TITLE>Dir</TITLE>\n");
        write_file(docs_ + "/plain/a.txt", "alpha\n");
        write_file(docs_ + "/prot/secret.html", "<TITLE>Secret</TITLE>\n");
        std::string pw = dir_.join("passwd");
        write_file(pw, "bob:" + take(HTAA_encryptPasswd("builder")) + "\n");
        std::string setup = Config("prot.setup", "AuthType: Basic\nServerId: TestServer\nPasswordFile: " + pw +
                                                     "\nGetMask: bob\n");
        HTAppendRule(HT_Redirect, "/old/*", "http://elsewhere.example/new/*");
        HTAddProtRule(HT_Protect, "/prot/*", setup.c_str(), nullptr);
        HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
    }

    // The whole reply to the raw request, served by a child process.
    std::string Serve(const std::string& raw) {
        int sv[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(sv[0]);
            HTHandle(sv[1]);
            _exit(0);
        }
        close(sv[1]);
        timeval limit{10, 0};
        setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        EXPECT_EQ(write(sv[0], raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
        shutdown(sv[0], SHUT_WR);
        std::string reply;
        char block[4096];
        ssize_t n;
        while ((n = read(sv[0], block, sizeof block)) > 0) reply.append(block, static_cast<size_t>(n));
        close(sv[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << raw;
        return reply;
    }
    static std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }
    static std::string Body(const std::string& reply) {
        size_t end = reply.find("\r\n\r\n");
        return end == std::string::npos ? reply : reply.substr(end + 4);
    }

    std::string docs_;
};

TEST_F(Handle, ServesLocalDocumentsByMethod) {
    std::string reply = Serve("GET /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 Document follows");
    EXPECT_NE(reply.find("Content-Type: text/html"), std::string::npos) << reply;
    EXPECT_NE(reply.find("Last-Modified: "), std::string::npos) << reply;
    EXPECT_EQ(Body(reply), "<TITLE>Home</TITLE>\n<P>home page\n");

    reply = Serve("HEAD /index.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 Document follows");
    EXPECT_EQ(Body(reply), "");

    // HTTP/0.9: no header section.
    reply = Serve("GET /plain/a.txt\r\n");
    EXPECT_EQ(reply.find("HTTP/"), std::string::npos) << reply;
    EXPECT_NE(reply.find("alpha\n"), std::string::npos) << reply;

    reply = Serve("GET /plain/ HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 Document follows");
    EXPECT_NE(reply.find("a.txt"), std::string::npos) << reply;  // a listing

    reply = Serve("GET /dir HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 302 Found");
    EXPECT_NE(reply.find("Location: http"), std::string::npos) << reply;
    EXPECT_NE(reply.find("/dir/\r\n"), std::string::npos) << reply;

    reply = Serve("GET /old/x HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 302 Found");
    EXPECT_NE(reply.find("Location: http://elsewhere.example/new/x\r\n"), std::string::npos) << reply;
}

TEST_F(Handle, AnswersNotModifiedOnlyForADateThatWasRead) {
    // Now: the document was written before the request.
    time_t now = time(nullptr);
    char date[40];
    *put_http_fixdate(date, now) = '\0';
    std::string ims = std::string("If-Modified-Since: ") + date + "\r\n";
    std::string reply = Serve("GET /index.html HTTP/1.0\r\n" + ims + "\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 304 Not modified");
    EXPECT_EQ(Body(reply), "");
    // A date long past, a date later than now, and spellings of now that
    // are no date: "Sun, 06 Nov 1994 08:49:37 GMT" is at 0 the day name, at
    // 8 the month and at 26 the zone.
    std::string now_text = date;
    auto changed = [&now_text](size_t at, const char* with) {
        std::string s = now_text;
        return s.replace(at, strlen(with), with);
    };
    const char* other_day = now_text.compare(0, 3, "Mon") == 0 ? "Tue" : "Mon";
    const std::string whole[] = {
        "Sun, 06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 2033 08:49:37 GMT",
        changed(8, std::string(1, static_cast<char>(tolower(now_text[8]))).c_str()),  // month in lower case
        changed(26, "gmt"),
        changed(0, other_day),
        std::string(now_text).erase(4, 1),  // no blank after the comma
    };
    for (const std::string& since : whole) {
        reply = Serve("GET /index.html HTTP/1.0\r\nIf-Modified-Since: " + since + "\r\n\r\n");
        EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 Document follows") << since;
    }

    // A file dated at the epoch has a Last-Modified that reads as no date.
    utimbuf epoch{0, 0};
    ASSERT_EQ(utime((docs_ + "/plain/a.txt").c_str(), &epoch), 0);
    reply = Serve("GET /plain/a.txt HTTP/1.0\r\n" + ims + "\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 Document follows");
    EXPECT_EQ(Body(reply), "alpha\n");
}

// A CONNECT is a request the proxy does not carry, not a fault: its line
// is a refusal's, and names the address asked for as it was written.
TEST_F(Handle, ACONNECTIsLoggedAsARefusal) {
    ErrorLogCapture errors;
    std::string reply = Serve("CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n");
    EXPECT_EQ(StatusLine(reply).substr(0, 12), "HTTP/1.0 501");
    const std::string log = errors.text();
    EXPECT_NE(log.find("[NO TUNNEL] "), std::string::npos) << log;
    EXPECT_NE(log.find("] 127.0.0.1:443 -- this proxy opens no CONNECT tunnels\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
    EXPECT_EQ(log.find('\\'), std::string::npos) << log;
}

TEST_F(Handle, RefusesWithTheStatusAndMessageOfEachRefusal) {
    HTDaemonSettings.MethodDisabled[METHOD_POST] = NO;
    HTDaemonSettings.MethodDisabled[METHOD_LINK] = NO;
    struct Case { const char* request; const char* status_line; };
    const Case cases[] = {
        {"FOO /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Invalid request \"FOO /index.html HTTP/1.0\" (unknown method)"},
        // A client's way of asking a proxy for an https: address.
        {"CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n",
         "HTTP/1.0 501 This proxy does not carry https: it opens no CONNECT tunnels; fetch https: addresses directly"},
        // An https: address in any case, with or without a rule for it.
        {"GET https://127.0.0.1/x HTTP/1.0\r\n\r\n",
         "HTTP/1.0 501 This proxy does not carry https: it opens no CONNECT tunnels; fetch https: addresses directly"},
        {"POST HTTPS://127.0.0.1:8443/ HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.0 501 This proxy does not carry https: it opens no CONNECT tunnels; fetch https: addresses directly"},
        {"CONNECTX 127.0.0.1:443 HTTP/1.0\r\n\r\n",
         "HTTP/1.0 400 Invalid request \"CONNECTX 127.0.0.1:443 HTTP/1.0\" (unknown method)"},
        {"DELETE /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 403 Method DELETE is disabled on this server"},
        {"POST /index.html HTTP/1.0\r\nContent-Length: 0\r\n\r\n",
         "HTTP/1.0 500 This server is not configured to handle POST"},
        {"LINK /index.html HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Method 'LINK' invalid or not implemented"},
        {"GET /index.html?x HTTP/1.0\r\n\r\n", "HTTP/1.0 501 Sorry, this server does not perform searches."},
        {"GET /missing.html HTTP/1.0\r\n\r\n",
         "HTTP/1.0 404 Not found - file doesn't exist or is read protected [even tried multi]"},
        {"GET /../etc/passwd HTTP/1.0\r\n\r\n",
         "HTTP/1.0 400 Bad request - URL climbs above the document root [don't try to break in]"},
        {"GET /prot/secret.html HTTP/1.0\r\n\r\n", "HTTP/1.0 401 Unauthorized to access the document"},
        {"GET /%00anything HTTP/1.0\r\n\r\n", "HTTP/1.0 400 Bad request - URL holds a NUL byte"},
        // A '%' that begins no escape would be decoded into another name.
        {"GET /a%zz.html HTTP/1.0\r\n\r\n",
         "HTTP/1.0 400 Bad request - the path holds a '%' that begins no escape (write it %25)"},
        {"GET /a%4 HTTP/1.0\r\n\r\n",
         "HTTP/1.0 400 Bad request - the path holds a '%' that begins no escape (write it %25)"},
        {"GET /a%g0 HTTP/1.0\r\n\r\n",
         "HTTP/1.0 400 Bad request - the path holds a '%' that begins no escape (write it %25)"},
        {"GET /index.html%g1 HTTP/1.0\r\n\r\n",
         "HTTP/1.0 400 Bad request - the path holds a '%' that begins no escape (write it %25)"},
        {"GET //prot/secret.html HTTP/1.0\r\n\r\n", "HTTP/1.0 401 Unauthorized to access the document"},
        // Header lines a peer could read apart from the server: refused
        // before anything is translated, forwarded or run.
        {"GET http://127.0.0.1:9/ HTTP/1.0\r\nX-A: a\rb\r\n\r\n", "HTTP/1.0 400 Header line holds a bare CR"},
        {"POST http://127.0.0.1:9/ HTTP/1.0\r\nContent-Length: 1\r\nContent-Length: 12\r\n\r\nx",
         "HTTP/1.0 400 Conflicting Content-Length lines"},
        {"GET /index.html HTTP/1.0\r\nFoo=Bar: x\r\n\r\n",
         "HTTP/1.0 400 Header field name holds a character that names may not hold"},
    };
    for (const auto& c : cases) {
        std::string reply = Serve(c.request);
        EXPECT_EQ(StatusLine(reply), c.status_line) << c.request;
        EXPECT_NE(reply.find("<H1>Error"), std::string::npos) << reply;
    }
    std::string reply = Serve(std::string("GET http://127.0.0.1:9/ HTTP/1.0\r\nX-A: a\0b\r\n\r\n", 46));
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 400 Header line holds a NUL byte");
    reply = Serve("GET /" + std::string(HT_MAX_REQUEST_LINE, 'a') + " HTTP/1.0\r\n\r\n");
    EXPECT_NE(reply.find("<H1>Error 400</H1>"), std::string::npos) << reply.substr(0, 200);
    EXPECT_NE(reply.find("Request line too long"), std::string::npos) << reply.substr(0, 200);

    // A request line of one word is no request, not even an HTTP/0.9 one (a
    // line end inside the method, as a peer reads it): 400 with a status line.
    reply = Serve("GET\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 400 Request line without an address") << reply;

    reply = Serve("GET /prot/secret.html HTTP/1.0\r\n\r\n");
    EXPECT_NE(reply.find("\r\nWWW-Authenticate: Basic realm=\"TestServer\"\r\n"), std::string::npos) << reply;
    reply = Serve("GET /prot/secret.html HTTP/1.0\r\nAuthorization: Basic " + base64("bob:builder") + "\r\n\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 Document follows");
    EXPECT_EQ(Body(reply), "<TITLE>Secret</TITLE>\n");
}

TEST_F(Handle, ADirectoryAskedForWithoutItsSlashIsDecidedAsWithIt) {
    // Without credentials the protected directory answers as its contents
    // would, not with a redirect that shows it exists; a missing one is not
    // found; what may be seen is redirected to the name with the slash.
    ASSERT_EQ(mkdir((docs_ + "/prot/inner").c_str(), 0755), 0);
    const std::string bob = "Authorization: Basic " + base64("bob:builder") + "\r\n";
    struct Case {
        std::string request;
        const char* status_line;
    };
    const Case cases[] = {
        {"GET /prot/ HTTP/1.0\r\n\r\n", "HTTP/1.0 401 Unauthorized to access the document"},
        {"GET /prot HTTP/1.0\r\n\r\n", "HTTP/1.0 401 Unauthorized to access the document"},
        {"HEAD /prot/inner HTTP/1.0\r\n\r\n", "HTTP/1.0 401 Unauthorized to access the document"},
        {"GET /prot HTTP/1.0\r\nAuthorization: Basic " + base64("bob:wrong") + "\r\n\r\n",
         "HTTP/1.0 401 Unauthorized to access the document"},
        {"GET /nothere HTTP/1.0\r\n\r\n",
         "HTTP/1.0 404 Not found - file doesn't exist or is read protected [even tried multi]"},
        {"GET /prot HTTP/1.0\r\n" + bob + "\r\n", "HTTP/1.0 302 Found"},
        {"GET /dir HTTP/1.0\r\n\r\n", "HTTP/1.0 302 Found"},
    };
    for (const auto& c : cases) {
        std::string reply = Serve(c.request);
        EXPECT_EQ(StatusLine(reply), c.status_line) << c.request;
        if (std::string(c.status_line).find("401") != std::string::npos) {
            EXPECT_NE(reply.find("\r\nWWW-Authenticate: Basic realm=\"TestServer\"\r\n"), std::string::npos) << reply;
        }
    }
    // The redirect carries nothing of the welcome page it leads to.
    std::string reply = Serve("GET /dir HTTP/1.0\r\n\r\n");
    EXPECT_NE(reply.find("/dir/\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Last-Modified"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("<TITLE>Dir</TITLE>"), std::string::npos) << reply;
}

// The header lines of a reply, as name -> value (names as sent).
std::map<std::string, std::string> header_fields(const std::string& reply) {
    std::map<std::string, std::string> fields;
    size_t end = reply.find("\r\n\r\n");
    size_t at = reply.find("\r\n");
    while (at != std::string::npos && at < end) {
        size_t next = reply.find("\r\n", at + 2);
        std::string line = reply.substr(at + 2, next - at - 2);
        size_t colon = line.find(':');
        if (colon != std::string::npos) fields[line.substr(0, colon)] = line.substr(colon + 2);
        at = next;
    }
    return fields;
}

std::set<std::string> names_of(const std::map<std::string, std::string>& fields) {
    std::set<std::string> names;
    for (const auto& field : fields) names.insert(field.first);
    return names;
}

TEST_F(Handle, RefusalsAndSearchesCarryNothingOfTheDocument) {
    ASSERT_EQ(mkdir((docs_ + "/.web").c_str(), 0755), 0);
    ASSERT_EQ(mkdir((docs_ + "/prot/.web").c_str(), 0755), 0);
    write_file(docs_ + "/.web/index.html.meta", "X-Meta: home\n");
    write_file(docs_ + "/prot/.web/secret.html.meta", "X-Meta: secret\n");
    // The meta lines and the date are there when the document is served...
    auto served = header_fields(Serve("GET /index.html HTTP/1.0\r\n\r\n"));
    EXPECT_EQ(served["X-Meta"], "home");
    EXPECT_EQ(served.count("Last-Modified"), 1u);

    // ...and never in a refusal: a protected file that exists and one that
    // does not give the same status and the same header names.
    std::string there = Serve("GET /prot/secret.html HTTP/1.0\r\n\r\n");
    std::string missing = Serve("GET /prot/missing.html HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(there), StatusLine(missing));
    EXPECT_EQ(names_of(header_fields(there)), names_of(header_fields(missing)));
    for (const std::string& reply :
         {there, Serve("HEAD /prot/secret.html HTTP/1.0\r\n\r\n"), Serve("GET /index.html?x HTTP/1.0\r\n\r\n")}) {
        auto fields = header_fields(reply);
        EXPECT_EQ(fields.count("Last-Modified"), 0u) << reply;
        EXPECT_EQ(fields.count("X-Meta"), 0u) << reply;
        EXPECT_NE(fields["Content-Length"], "22") << reply;  // the length of secret.html
    }

    // A search script answers for itself.
    std::string script = dir_.join("search.sh");
    write_file(script, "#!/bin/sh\nprintf 'X-Found: yes\\r\\n\\r\\nfound\\n'\n");
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    HTSACopy(&HTDaemonSettings.Search, script.c_str());
    std::string search = Serve("GET /index.html?word HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(search), "HTTP/1.0 200 Document follows");
    auto fields = header_fields(search);
    EXPECT_EQ(fields["X-Found"], "yes") << search;
    EXPECT_EQ(fields["Content-Type"], "text/plain") << search;  // not the searched file's type
    EXPECT_EQ(fields.count("Last-Modified"), 0u) << search;
    EXPECT_EQ(fields.count("X-Meta"), 0u) << search;
}

TEST_F(Handle, HeadGetsTheStatusAndHeadersOfGetWithoutABody) {
    write_file(docs_ + "/README", "plain words without a suffix\n");
    write_file(docs_ + "/page.mime", "Content-Type: text/x-special\r\n\r\nthe body\n");
    const char* paths[] = {"/index.html", "/README",    "/page.mime", "/plain/",        "/dir",
                           "/prot/secret.html", "/missing.html", "/../x", "/%00x", "/old/x"};
    for (const char* path : paths) {
        std::string get = Serve(std::string("GET ") + path + " HTTP/1.0\r\n\r\n");
        std::string head = Serve(std::string("HEAD ") + path + " HTTP/1.0\r\n\r\n");
        EXPECT_EQ(StatusLine(head), StatusLine(get)) << path;
        auto get_fields = header_fields(get);
        auto head_fields = header_fields(head);
        EXPECT_EQ(head_fields["Content-Type"], get_fields["Content-Type"]) << path;
        EXPECT_EQ(head_fields["Content-Length"], get_fields["Content-Length"]) << path;
        EXPECT_EQ(head_fields["Content-Type"].find("kiv/"), std::string::npos) << path;
        EXPECT_EQ(Body(head), "") << path;
    }
    // A file with its own header section is sent with its type and its body.
    std::string mime = Serve("GET /page.mime HTTP/1.0\r\nAccept: */*\r\n\r\n");
    EXPECT_EQ(header_fields(mime)["Content-Type"], "text/x-special") << mime;
    EXPECT_EQ(header_fields(mime)["Content-Length"], "9") << mime;
    EXPECT_EQ(Body(mime), "the body\n");
    EXPECT_EQ(header_fields(Serve("HEAD /README HTTP/1.0\r\n\r\n"))["Content-Type"], "text/plain");
}

// What the forked child reports through its exit status.
int in_child(void (*body)()) {
    pid_t pid = fork();
    if (pid == 0) {
        body();
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(Handle, RunsAsTheWebUserOnlyWhenItsAccountIsNotPrivileged) {
    if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    struct passwd* daemon_user = getpwnam("daemon");
    if (!daemon_user || daemon_user->pw_uid == 0) GTEST_SKIP() << "no unprivileged account daemon";
    std::string pw = dir_.join("passwd-setuid");
    std::string form = take(HTAA_encryptPasswd("pw"));
    write_file(pw, "daemon:" + form + "\nroot:" + form + "\n");
    std::string setup = Config("setuid.setup", "AuthType: Basic\nPasswordFile: " + pw + "\nGetMask: daemon, root\n");
    clear_rules();
    HTAddProtRule(HT_Protect, "/prot/*", setup.c_str(), nullptr);
    HTAppendRule(HT_Pass, "/*", (docs_ + "/*").c_str());
    // Readable by the account daemon alone.
    ASSERT_EQ(chown((docs_ + "/prot/secret.html").c_str(), daemon_user->pw_uid, daemon_user->pw_gid), 0);
    ASSERT_EQ(chmod((docs_ + "/prot/secret.html").c_str(), 0600), 0);
    HTDaemonSettings.SetUid = YES;

    std::string reply =
        Serve("GET /prot/secret.html HTTP/1.0\r\nAuthorization: Basic " + base64("daemon:pw") + "\r\n\r\n");
    EXPECT_EQ(StatusLine(reply), "HTTP/1.0 200 Document follows");
    // root's account is never switched to: the protection's ids (nobody) apply.
    reply = Serve("GET /prot/secret.html HTTP/1.0\r\nAuthorization: Basic " + base64("root:pw") + "\r\n\r\n");
    EXPECT_NE(StatusLine(reply), "HTTP/1.0 200 Document follows") << reply;
    HTDaemonSettings.SetUid = NO;
}

TEST_F(Handle, ALaterPassThatNeedsOtherIdsIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "switching users needs root";
    if (!getpwnam("daemon")) GTEST_SKIP() << "no account daemon";
    int code = in_child([] {
        reset_request_state();
        HTUidGid* first = HTUidGid_new("daemon", "daemon");
        HTUidGid* other = HTUidGid_new("nobody", "nogroup");
        HTReq.uidgid = first;
        if (run_as_request_user() != RUN_AS_DONE || geteuid() == 0) _exit(1);
        if (run_as_request_user() != RUN_AS_DONE) _exit(2);  // the same ids again
        HTReq.uidgid = other;
        if (run_as_request_user() != RUN_AS_OTHER_IDS) _exit(3);
        _exit(0);
    });
    EXPECT_EQ(code, 0);
}

}  // namespace

TEST(HTHandleOrigin, SlashesCollapseInThePathAloneBehindAScheme) {
    struct Case { const char* name; const char* want; };
    const Case cases[] = {
        {"//a///b/", "/a/b/"},
        {"http://h.dom//a//b", "http://h.dom/a/b"},
        {"Ftp+x.1://h.dom//a", "Ftp+x.1://h.dom/a"},
        {"http://h.dom", "http://h.dom"},
        // no scheme: a scheme begins with a letter
        {"1x://h.dom//a", "1x:/h.dom/a"},
        {"://h.dom//a", ":/h.dom/a"},
    };
    for (const auto& c : cases) EXPECT_EQ(collapse_slashes(c.name), c.want) << c.name;
}

TEST(HTHandleOrigin, ProxiedAddressesTakeTheFormTheLoaderReaches) {
    struct Case {
        const char* address;
        BOOL keep_login;
        const char* want;  // NULL: refused, the address left as it was
    };
    const Case cases[] = {
        {"http://Joe:pw@0x7F.1:08080/a/b?q#f", NO, "http://127.0.0.1:8080/a/b?q"},
        {"http://joe@h.dom:80", NO, "http://h.dom/"},
        // The host part ends where the path, the query or the fragment begins.
        {"http://h.dom?q", NO, "http://h.dom/?q"},
        {"http://h.dom:8080?q", NO, "http://h.dom:8080/?q"},
        {"http://x?@h.dom/p", NO, "http://x/?@h.dom/p"},
        {"http://x#@h.dom/p", NO, "http://x/"},
        {"http://x%3F@h.dom/p", NO, "http://h.dom/p"},
        {"http://H.Dom./p", NO, "http://h.dom/p"},
        {"http://[::1]:8080/p", NO, "http://[::1]:8080/p"},
        {"http://[::1]/p", NO, "http://[::1]/p"},
        {"http://joe@h.dom/x", YES, "http://h.dom/x"},
        {"ftp://joe:pw@2130706433:021/pub/", YES, "ftp://joe:pw@127.0.0.1/pub/"},
        {"ftp://joe:pw@H.dom/pub/", NO, "ftp://h.dom/pub/"},
        {"gopher://0177.0.0.1:70/1/", NO, "gopher://127.0.0.1/1/"},
        {"/local/path", NO, "/local/path"},
        {"file:///etc/x", NO, "file:///etc/x"},
        {"news:group.name", NO, "news:group.name"},
        // An address without host too is fetched in its one spelling.
        {"NEWS:group.name", NO, "news:group.name"},
        {"News:a@b#f", NO, "news:a@b"},
        {"http://h.dom:80x/x", NO, nullptr},
        {"http://h.dom:0/x", NO, nullptr},
    };
    for (const auto& c : cases) {
        HTAddress* parsed = HTAddress_new(c.address, nullptr);
        EXPECT_EQ(parsed != nullptr, c.want && HTSchemeLength(c.address, strlen(c.address))) << c.address;
        if (parsed && parsed->host && *parsed->host) {
            EXPECT_EQ(normalise_origin(parsed, c.keep_login), c.want) << c.address;
        }
        HTAddress_delete(parsed);

        // What a proxy request fetches, from split_request_url's one parse;
        // it keeps an ftp login.
        reset_request_state();
        HTReq.url = strdup(c.address);
        split_request_url();
        if (!c.want) {
            EXPECT_EQ(HTReq.aaStatus, HTAA_BAD_NAME) << c.address;
        } else if (c.keep_login || strncmp(c.address, "ftp:", 4) != 0) {
            EXPECT_STREQ(forwarded_address(), c.want) << c.address;
        }
        reset_request_state();
    }
}

namespace {

// One proxied address as each reader takes it: the rules (split_request_url),
// the fetch (what the rules pass on, as the HTTP client sends it) and the
// name of its copy.
class OneReading : public FromLoopback {
protected:
    void SetUp() override {
        FromLoopback::SetUp();
        HTAppendRule(HT_Pass, "http:*", nullptr);
        HTDaemonSettings.CacheRoot = strdup(dir_.join("cache").c_str());
    }
    // Reads a proxy GET of address and decides it: the status; what the
    // rules judged and passed on stays in HTReq.
    int decide(const char* address) { return rules_decision(address); }
};

// The request line and Host line of each request an origin gets, one line
// each in a file, answered with 204.
void record_request(int fd, const std::string& file) {
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        std::string line = read_line_from(fd);
        if (line.empty()) break;
        head += line;
    }
    std::string host;
    size_t at = head.find("\r\nHost: ");
    if (at != std::string::npos) host = head.substr(at + 8, head.find("\r\n", at + 2) - at - 8);
    std::string entry = head.substr(0, head.find("\r\n")) + " | " + host + "\n";
    FILE* fp = fopen(file.c_str(), "a");
    fputs(entry.c_str(), fp);
    fclose(fp);
    send_all(fd, "HTTP/1.0 204 No Content\r\n\r\n");
}

// Text with {P} replaced by the port.
std::string with_port(const char* text, int port) {
    std::string out = text ? text : "";
    for (size_t at; (at = out.find("{P}")) != std::string::npos;) out.replace(at, 3, std::to_string(port));
    return out;
}

}  // namespace

TEST_F(OneReading, TheRulesTheFetchAndTheCopyNameOneHostPortAndPath) {
    struct Case {
        const char* address;   // as a client writes it
        const char* rules;     // what the rules judge
        const char* keywords;  // the query, apart
        const char* sent;      // request line and Host the origin gets; NULL: not fetched
        const char* copy;      // below CacheRoot; NULL: no copy
    };
    const Case cases[] = {
        {"http://127.0.0.1:{P}/a/b", "http://127.0.0.1:{P}/a/b", nullptr, "GET /a/b HTTP/1.0 | 127.0.0.1:{P}",
         "http/127.0.0.1-{P}/a/b"},
        {"http://127.0.0.1:{P}", "http://127.0.0.1:{P}/", nullptr, "GET / HTTP/1.0 | 127.0.0.1:{P}",
         "http/127.0.0.1-{P}/.cache_welcome"},
        // A query right after the host: the path is "/".
        {"http://127.0.0.1:{P}?/secret/s", "http://127.0.0.1:{P}/", "/secret/s",
         "GET /?/secret/s HTTP/1.0 | 127.0.0.1:{P}", nullptr},
        // An '@' after '?' or '#' is no user information.
        {"http://localhost:{P}?@127.0.0.1:1/secret/s", "http://localhost:{P}/", "@127.0.0.1:1/secret/s",
         "GET /?@127.0.0.1:1/secret/s HTTP/1.0 | localhost:{P}", nullptr},
        {"http://localhost:{P}#@127.0.0.1:1/secret/s", "http://localhost:{P}/", nullptr,
         "GET / HTTP/1.0 | localhost:{P}", "http/localhost-{P}/.cache_welcome"},
        // An escaped '?' is part of the user information.
        {"http://127.0.0.1:1%3F@127.0.0.1:{P}/p", "http://127.0.0.1:{P}/p", nullptr, "GET /p HTTP/1.0 | 127.0.0.1:{P}",
         "http/127.0.0.1-{P}/p"},
        {"http://127.0.0.1..:{P}/p", "http://127.0.0.1:{P}/p", nullptr, "GET /p HTTP/1.0 | 127.0.0.1:{P}",
         "http/127.0.0.1-{P}/p"},
        {"HTTP://LocalHost..:{P}/p", "http://localhost:{P}/p", nullptr, "GET /p HTTP/1.0 | localhost:{P}",
         "http/localhost-{P}/p"},
        // Fragments: never sent, never judged, no dot segment resolved across one.
        {"http://127.0.0.1:{P}/exact.txt#x", "http://127.0.0.1:{P}/exact.txt", nullptr,
         "GET /exact.txt HTTP/1.0 | 127.0.0.1:{P}", "http/127.0.0.1-{P}/exact.txt"},
        {"http://127.0.0.1:{P}/exact.txt#", "http://127.0.0.1:{P}/exact.txt", nullptr,
         "GET /exact.txt HTTP/1.0 | 127.0.0.1:{P}", "http/127.0.0.1-{P}/exact.txt"},
        {"http://127.0.0.1:{P}/secret/s#/../../open/x", "http://127.0.0.1:{P}/secret/s", nullptr,
         "GET /secret/s HTTP/1.0 | 127.0.0.1:{P}", "http/127.0.0.1-{P}/secret/s"},
        // Other spellings of the one host and port.
        {"http://0x7F.1:0{P}/p?q", "http://127.0.0.1:{P}/p", "q", "GET /p?q HTTP/1.0 | 127.0.0.1:{P}", nullptr},
        {"http://LocalHost.:{P}/p", "http://localhost:{P}/p", nullptr, "GET /p HTTP/1.0 | localhost:{P}",
         "http/localhost-{P}/p"},
        // What looks like an address or a news name inside the path is the
        // origin's to read: the rules judge it as sent, in its case.
        {"http://127.0.0.1:{P}/a:/news:Secret", "http://127.0.0.1:{P}/a:/news:Secret", nullptr,
         "GET /a:/news:Secret HTTP/1.0 | 127.0.0.1:{P}", nullptr},
        {"http://127.0.0.1:{P}/a:/LocalHost:80/s", "http://127.0.0.1:{P}/a:/LocalHost:80/s", nullptr,
         "GET /a:/LocalHost:80/s HTTP/1.0 | 127.0.0.1:{P}", nullptr},
        // Escapes decoded for the rules, sent as written; raw bytes escaped.
        {"http://127.0.0.1:{P}/S%65cret/%C5%82\xc5\x82", "http://127.0.0.1:{P}/Secret/\xc5\x82\xc5\x82", nullptr,
         "GET /S%65cret/%C5%82%C5%82 HTTP/1.0 | 127.0.0.1:{P}", "http/127.0.0.1-{P}/S%65cret/%C5%82%C5%82"},
        // An IPv6 address is judged as such, and refused by the loader.
        {"http://[::1]:{P}/x", "http://[::1]:{P}/x", nullptr, nullptr, nullptr},
    };
    const std::string record = dir_.join("requests");
    ScriptedServer origin([&record](int fd, int) { record_request(fd, record); },
                          static_cast<int>(sizeof cases / sizeof cases[0]));
    const int port = origin.port();
    size_t fetched = 0;
    for (const Case& c : cases) {
        const std::string address = with_port(c.address, port);
        SCOPED_TRACE(address);
        reset_request_state();
        HTReq.url = strdup(address.c_str());
        split_request_url();
        EXPECT_STREQ(HTReq.path, with_port(c.rules, port).c_str());
        EXPECT_STREQ(HTReq.keywords, c.keywords);

        HTRequest* request = HTRequest_new();
        request->method = METHOD_GET;
        ASSERT_EQ(HTAA_checkRequest(request), 200);
        ASSERT_EQ(HTReq.aaStatus, HTAA_OK_GATEWAY);
        const std::string translated = HTReq.translated;

        HTOwnedString copy(cache_file_name(translated.c_str()));
        if (c.copy)
            EXPECT_EQ(copy ? std::string(copy.get()) : "(none)", dir_.join("cache/" + with_port(c.copy, port)));
        else
            EXPECT_EQ(copy.get(), nullptr) << copy.get();

        StreamRecord out;
        request->output_format = HTAtom_for("*/*");
        request->output_stream = new RecordingStream(&out);
        HTParentAnchor* anchor = HTAnchor_parent(HTAnchor_findAddress(translated.c_str()));
        HTAnchor_setPhysical(anchor, translated.c_str());
        request->anchor = anchor;
        int result = HTLoadHTTP(request);
        std::string sent = read_file(record);
        if (c.sent) {
            EXPECT_EQ(result, HT_NO_DATA);
            ++fetched;
            size_t start = 0;
            for (size_t n = 1; n < fetched; ++n) start = sent.find('\n', start) + 1;
            EXPECT_EQ(sent.substr(start), with_port(c.sent, port) + "\n");
            // The origin reads the path the rules judged.
            const std::string line = sent.substr(start, sent.find('\n', start) - start);
            const std::string target = line.substr(4, line.find(" HTTP/1.0") - 4);
            const std::string judged = HTReq.path;
            EXPECT_EQ(origin_reading(target), judged.substr(judged.find('/', strlen("http://"))));
        } else {
            EXPECT_LT(result, 0);
            std::string why;
            HTList* cursor = request->error_stack;
            while (auto* error = static_cast<HTErrorInfo*>(HTList_nextObject(&cursor)))
                if (error->element == HTErr_NoRemoteHost) why = static_cast<const char*>(error->par);
            EXPECT_NE(why.find("IPv6"), std::string::npos) << why;
        }
        if (request->output_stream) request->output_stream->free();
        HTRequest_delete(request);
    }
}

TEST_F(OneReading, AnAddressThatDoesNotFitIsABadRequestBeforeAnyRule) {
    struct Case {
        const char* address;
        const char* reason;  // a part of the reply's reason
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080:1/secret/s", "two ports"},
        {"http://127.0.0.1:80:8080/x", "two ports"},
        {"http://localhost:8080:7/secret/s", "two ports"},
        {"http://127.0.0.1::80/x", "two ports"},
        {"http://a@b@127.0.0.1/p", "'@'"},
        {"http://u:p\"w@127.0.0.1/x", "user information"},
        {"http://u:p\x7Fw@127.0.0.1/x", "user information"},
        {"http:/u:pw@127.0.0.1/x", "\"//\""},
        {"http:u:pw@127.0.0.1/x", "\"//\""},
        {"ftp://127.0.0.1:21:2121/x", "two ports"},
        {"http://127.0.0.1:0/x", "not a number"},
        // A name its loader could not send as the rules judge it.
        {"ftp://127.0.0.1/secret.txt%0D%0ADELE%20x", "line break"},
        {"ftp://127.0.0.1/d/x.txt?x", "no query"},
        {"gopher://127.0.0.1/0/a%0Db", "TAB, a line break"},
        {"gopher://127.0.0.1/7/a?b%0Ac", "TAB, a line break"},
        {"gopher://127.0.0.1/0/a?b", "search item"},
        {"news:secret@x%01", "control byte"},
        {"news:alt.secret%7F", "control byte"},
        {"news:<secret@x", "angle brackets"},
        {"news:alt.x?1", "'?'"},
        {"ftp://127.0.0.1/a//b", "another spelling"},
        {"ftp://127.0.0.1/a/./b", "another spelling"},
        {"gopher://127.0.0.1/0/a/../b", "another spelling"},
        {"gopher://127.0.0.1/1/x/http://y/", "another spelling"},
        {"ftp://127.0.0.1/secret.txt%\xba" "1", "begins no escape"},
        // An http path that its origin would read otherwise than the rules.
        {"http://127.0.0.1/secret%zz", "begins no escape"},
        {"http://127.0.0.1/secret.txt%\xba" "1", "begins no escape"},
        {"http://127.0.0.1/secret.txt%4", "begins no escape"},
        {"http://127.0.0.1/secret.txt%", "begins no escape"},
        {"http://127.0.0.1/secret%%41", "begins no escape"},
        // A name its server would read as another: an http path routed as
        // it is sent, an ftp name expanded or globbed, a gopher selector
        // decoded again.
        {"http://127.0.0.1/secret/../e/x", "\"..\" segment"},
        {"http://127.0.0.1/secret/%2e%2e/e/x", "\"..\" segment"},
        {"http://127.0.0.1/secret/%2E./e/x", "\"..\" segment"},
        {"http://127.0.0.1/secret/..%2fe/x", "\"..\" segment"},
        {"http://127.0.0.1/secret/x/../../e/x", "\"..\" segment"},
        {"http://127.0.0.1/secret.txt/.", "\"..\" segment"},
        {"http://127.0.0.1/./secret.txt", "\"..\" segment"},
        {"http://127.0.0.1/x/../../secret", "climbs above"},
        {"http://127.0.0.1/a//b", "run of slashes"},
        {"http://127.0.0.1//secret/s", "run of slashes"},
        {"http://127.0.0.1/a%2F%2Fb", "run of slashes"},
        {"http://127.0.0.1/x/..;/secret/s", "\"..\" segment"},
        {"http://127.0.0.1/x/.%2E;p=1/secret/s", "\"..\" segment"},
        {"http://127.0.0.1/x%5C..%5Csecret/s", "backslash"},
        {"http://127.0.0.1/secret%5Cs", "backslash"},
        {"http://127.0.0.1/x\\..\\secret/s", "backslash"},
        {"http://127.0.0.1/a/%2F", "run of slashes"},
        {"ftp://127.0.0.1/~/secret.txt", "begins with '~'"},
        {"ftp://127.0.0.1/%7e/secret.txt", "begins with '~'"},
        {"ftp://127.0.0.1/pub/%7Ejoe/", "begins with '~'"},
        {"ftp://127.0.0.1/~/s*", "glob character"},
        {"ftp://127.0.0.1/*", "glob character"},
        {"ftp://127.0.0.1/s*/", "glob character"},
        {"ftp://127.0.0.1/s%3F.txt", "glob character"},
        {"ftp://127.0.0.1/%5Bs%5D.txt", "glob character"},
        {"ftp://127.0.0.1/%7Bs,t%7D.txt", "glob character"},
        {"gopher://127.0.0.1/0/%2573ecret/s.txt", "decode again"},
        {"gopher://127.0.0.1/1/100%25", "decode again"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        reset_request_state();
        HTReq.url = strdup(c.address);
        split_request_url();
        HTRequest* request = HTRequest_new();
        request->method = METHOD_GET;
        EXPECT_EQ(HTAA_checkRequest(request), 400);
        EXPECT_EQ(HTReq.translated, nullptr);  // no rule ran
        ASSERT_NE(HTReq.reason, nullptr);
        EXPECT_NE(std::string(HTReq.reason).find(c.reason), std::string::npos) << HTReq.reason;
        EXPECT_EQ(std::string(HTReq.reason).find("Bad request"), 0u) << HTReq.reason;
        HTRequest_delete(request);
    }
}

TEST_F(OneReading, TheRulesJudgeTheNameTheGopherAndNewsLoadersSend) {
    HTAppendRule(HT_Pass, "gopher:*", nullptr);
    HTAppendRule(HT_Pass, "news:*", nullptr);
    struct Case {
        const char* address;
        const char* rules;  // what the rules judge
        const char* sent;   // the line the loader sends, CR LF left out
    };
    const Case cases[] = {
        // The selector ends at an escaped TAB; the search is sent after it.
        {"gopher://127.0.0.1/9/secret/s.txt%09x", "gopher://127.0.0.1/9/secret/s.txt", "/secret/s.txt\tx"},
        {"gopher://127.0.0.1/9/secret/s.txt%1b[0m", "gopher://127.0.0.1/9/secret/s.txt\x1b[0m",
         "/secret/s.txt\x1b[0m"},
        {"gopher://127.0.0.1/0/%C5%82.txt", "gopher://127.0.0.1/0/\xc5\x82.txt", "/\xc5\x82.txt"},
        // One message-id, with or without its angle brackets, in its case.
        {"news:<Secret@x>", "news:Secret@x", "ARTICLE <Secret@x>"},
        {"news:%3CSecret@x%3E", "news:Secret@x", "ARTICLE <Secret@x>"},
        {"news:Secret@x", "news:Secret@x", "ARTICLE <Secret@x>"},
        {"news:Alt.Secret/1-5", "news:alt.secret/1-5", "GROUP alt.secret"},
        {"news:alt.secret%ff", "news:alt.secret\xff", "GROUP alt.secret\xff"},
        // A message-id that begins with "//" is no server of its own.
        {"news:<//a@x>", "news://a@x", "ARTICLE <//a@x>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_EQ(decide(c.address), 200);
        EXPECT_STREQ(HTReq.path, c.rules);
        ASSERT_EQ(HTReq.aaStatus, HTAA_OK_GATEWAY);
        std::string sent;
        if (strncmp(c.address, "news:", 5) == 0) {
            sent = take(HTNews_loadCommand(HTReq.translated, nullptr));
        } else {
            int type = 0;
            char* line = nullptr;
            const char* why = nullptr;
            EXPECT_EQ(HTGopher_command(HTReq.translated, &type, &line, &why), 0);
            sent = take(line);
            // A search is no copy to share.
            HTOwnedString copy(cache_file_name(HTReq.translated));
            EXPECT_EQ(copy.get() == nullptr, strstr(c.address, "%09") != nullptr);
        }
        EXPECT_EQ(sent, c.sent);
    }
}

TEST_F(OneReading, WhatARuleMakesIsJudgedAsTheClientsOwnAddressIs) {
    // Each name a Map makes is read by the one parse before the next rule
    // judges it, and the loader is handed the name the last rule judged.
    HTAppendRule(HT_Map, "/nn/*", "news:*");
    HTAppendRule(HT_Map, "/ff/*", "ftp://0x7F.0.0.1:2121/*");
    HTAppendRule(HT_Map, "/gg/*", "gopher://LocalHost.:7070/*");
    HTAppendRule(HT_Map, "/lfu/*", "ftp://joe:pw@127.0.0.1:2121/*");
    HTAppendRule(HT_Map, "/hh/*", "HTTP://LocalHost:80/*");
    HTAppendRule(HT_Map, "/dd/*", "http://localhost/x/../*");
    HTAppendRule(HT_Fail, "news:secret@x", nullptr);
    HTAppendRule(HT_Fail, "news:alt.secret*", nullptr);
    HTAppendRule(HT_Fail, "ftp://127.0.0.1:2121/secret.txt", nullptr);
    HTAppendRule(HT_Fail, "gopher://localhost:7070/9/secret/s.txt", nullptr);
    HTAppendRule(HT_Fail, "http://localhost/secret/*", nullptr);
    for (const char* scheme : {"news:*", "ftp:*", "gopher:*", "http:*"}) HTAppendRule(HT_Pass, scheme, nullptr);
    struct Case {
        const char* asked;
        int status;
        const char* fetched;  // what the loader is handed (status 200)
    };
    const Case cases[] = {
        // One message-id with or without its angle brackets; a group in
        // lower case.
        {"/nn/%3csecret@x%3e", 403, nullptr},
        {"/nn/<secret@x>", 403, nullptr},
        {"/nn/ALT.SECRET", 403, nullptr},
        {"/nn/Alt.Secret.Talk/1-5", 403, nullptr},
        {"/nn/Secret@X", 200, "news:Secret@X"},
        {"/nn/Alt.Open", 200, "news:alt.open"},
        {"/nn/%3csecret@x", 400, nullptr},
        {"/nn/alt.open?1", 400, nullptr},
        // The host in its one form; a name that cannot be sent as judged.
        {"/ff/secret.txt", 403, nullptr},
        {"/ff/open.txt", 200, "ftp://127.0.0.1:2121/open.txt"},
        {"/ff/a%3Bb", 200, "ftp://127.0.0.1:2121/a%3Bb"},
        {"/ff/secret.txt?x", 400, nullptr},
        {"/ff/x%0d", 400, nullptr},
        // The selector ends at a TAB: the search is not judged.
        {"/gg/9/secret/s.txt", 403, nullptr},
        {"/gg/9/secret/s.txt%09x", 403, nullptr},
        {"/gg/0/open.txt", 200, "gopher://localhost:7070/0/open.txt"},
        // The login of a Map target is the loader's, never the rules'.
        {"/lfu/secret.txt", 403, nullptr},
        {"/lfu/open.txt", 200, "ftp://joe:pw@127.0.0.1:2121/open.txt"},
        {"/hh/secret/s", 403, nullptr},
        {"/hh/open", 200, "http://localhost/open"},
        // A result its server would read as another name.
        {"/dd/open", 400, nullptr},
        {"/ff/~/secret.txt", 400, nullptr},
        {"/ff/%7e/secret.txt", 400, nullptr},
        {"/ff/s*", 400, nullptr},
        {"/gg/0/%2573ecret/s.txt", 400, nullptr},
        {"/gg/0/open%2525", 400, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(decide(c.asked), c.status) << (HTReq.reason ? HTReq.reason : "-");
        if (c.fetched) {
            EXPECT_EQ(HTReq.aaStatus, HTAA_OK_GATEWAY);
            EXPECT_STREQ(HTReq.translated, c.fetched);
        }
    }
}

TEST_F(OneReading, AMapFromAGopherAddressSendsTheClientsSearchOn) {
    // A Map from one gopher address to another: the rules judge the
    // selector the Map made; the client's search, or a search item's words
    // after '?', go to the server after it.
    HTAppendRule(HT_Map, "gopher://127.0.0.1/7/old/*", "gopher://LocalHost:7070/7/new/*");
    HTAppendRule(HT_Map, "gopher://127.0.0.1/1/menu/*", "gopher://127.0.0.1/7/search/*");
    HTAppendRule(HT_Fail, "gopher://localhost:7070/7/new/secret", nullptr);
    HTAppendRule(HT_Pass, "gopher:*", nullptr);
    struct Case {
        const char* asked;
        int status;
        const char* fetched;  // what the loader is handed (status 200)
        const char* sent;     // the line it sends, CR LF left out
    };
    const Case cases[] = {
        {"gopher://127.0.0.1/7/old/find%09two%20words", 200, "gopher://localhost:7070/7/new/find%09two%20words",
         "/new/find\ttwo words"},
        {"gopher://127.0.0.1/7/old/find?two%20words", 200, "gopher://localhost:7070/7/new/find?two%20words",
         "/new/find\ttwo words"},
        {"gopher://127.0.0.1/1/menu/x%09w", 200, "gopher://127.0.0.1/7/search/x%09w", "/search/x\tw"},
        {"gopher://127.0.0.1/7/old/find", 200, "gopher://localhost:7070/7/new/find", nullptr},  // asks for words
        // The search is no part of the name the rules judge.
        {"gopher://127.0.0.1/7/old/secret%09x", 403, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        EXPECT_EQ(decide(c.asked), c.status) << (HTReq.reason ? HTReq.reason : "-");
        if (!c.fetched) continue;
        ASSERT_EQ(HTReq.aaStatus, HTAA_OK_GATEWAY);
        EXPECT_STREQ(HTReq.translated, c.fetched);
        if (!c.sent) continue;
        int type = 0;
        char* line = nullptr;
        const char* why = nullptr;
        EXPECT_EQ(HTGopher_command(HTReq.translated, &type, &line, &why), 0);
        EXPECT_EQ(take(line), c.sent);
    }
}

TEST_F(OneReading, TheRulesSeeTheFtpPathWithoutItsTypeParameter) {
    HTAppendRule(HT_Pass, "ftp:*", nullptr);
    struct Case {
        const char* address;
        const char* rules;    // what the rules judge
        const char* fetched;  // what the loader is handed
    };
    const Case cases[] = {
        {"ftp://127.0.0.1/secret.txt;type=i", "ftp://127.0.0.1/secret.txt", "ftp://127.0.0.1/secret.txt;type=i"},
        {"ftp://127.0.0.1/secret.txt;TYPE=I", "ftp://127.0.0.1/secret.txt", "ftp://127.0.0.1/secret.txt;type=I"},
        {"FTP://joe:pw@127.0.0.1:21/d/f;type=a", "ftp://127.0.0.1/d/f", "ftp://joe:pw@127.0.0.1/d/f;type=a"},
        // An escaped ';' is part of the name, for the rules and the fetch.
        {"ftp://127.0.0.1/secret.txt%3Btype=i", "ftp://127.0.0.1/secret.txt;type=i",
         "ftp://127.0.0.1/secret.txt%3Btype=i"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ASSERT_EQ(decide(c.address), 200);
        EXPECT_STREQ(HTReq.path, c.rules);
        EXPECT_STREQ(HTReq.translated, c.fetched);
        HTOwnedString copy(cache_file_name(HTReq.translated));
        if (strstr(c.address, "%3B"))
            EXPECT_NE(copy.get(), nullptr);
        else
            EXPECT_EQ(copy.get(), nullptr) << "an address with a type parameter or a login keeps no copy";
    }
}
