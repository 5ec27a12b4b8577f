/*
 * Tests the server's script runner end to end: how a query becomes the script's arguments, how its
 * environment is built, how a request body reaches it, and what the process inherits. It also
 * covers how the script's header section is turned into the reply and how refusals, failures and
 * time-outs are answered and logged. The fixture resets the shared globals (HTReq, HTReply,
 * HTConn, HTDaemon and the script environment) before and after each test. Its request writes into
 * a RecordingStream whose bytes and free and abort counts land in out_. Helpers write small
 * scripts into a temporary directory, run them through HTCallScript, and split the reply, whose
 * body the dump scripts fill with NUL-separated arguments, a "\n==\n" mark and NUL-separated
 * NAME=value entries.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "HTAAUtil.h"
#include "HTAuth.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTFormat.h"
#include "HTRequest.h"
#include "HTScript.h"
#include "HTServer.h"
#include "HTString.h"
#include "HTWriter.h"
#include "ServerTestUtil.h"

namespace {

// Path of a script kept with the tests under tests/server/cgi, found below VEXA_SOURCE_DIR, or
// below ".." (relative to the working directory) when that variable is unset.
std::string cgi(const char* name) {
    const char* source = getenv("VEXA_SOURCE_DIR");
    return std::string(source ? source : "..") + "/tests/server/cgi/" + name;
}

// Everything a descriptor gives until its end (the writer must be closed),
// waiting a minute at most: a writer that never ends fails the test instead
// of hanging it.
std::string drain(int fd) {
    // The deadline is fixed once, so a writer that sends a little now and then still cannot
    // stretch the wait past one minute in all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::string text;
    char buffer[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p = {fd, POLLIN, 0};
        // With no time left, poll is not called and ready is 0, which reports the failure and
        // leaves the loop.
        const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        // An interrupted poll is retried; the time left is worked out again from the same
        // deadline.
        if (ready < 0 && errno == EINTR) continue;
        if (ready == 0) ADD_FAILURE() << "the writer did not end within 60 seconds";
        // Any other poll error ends the loop as well. A hang-up makes poll return ready, and the
        // read below then gives 0 and ends it.
        if (ready <= 0) break;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        // A read of 0 means every copy of the writing end is closed; a read error ends the text
        // there too.
        if (n <= 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// What a dump script reported: its arguments and its environment.
struct Dump {
    // The arguments the script got after its own name, in order.
    std::vector<std::string> args;
    // Keyed by name, so a name given twice keeps only its last value.
    std::map<std::string, std::string> env;
    bool has(const char* name) const { return env.count(name) > 0; }
    // Gives "-unset-" for a name that is absent, so a missing variable cannot be mistaken for an
    // empty one in comparisons.
    std::string operator[](const char* name) const {
        auto it = env.find(name);
        return it == env.end() ? "-unset-" : it->second;
    }
};

// Splits at every NUL byte. Two NULs in a row give an empty part, but a trailing NUL gives none,
// and empty text gives an empty vector. Example: "a\0\0b\0" walks at = 0, 2, 3, 5 and gives {"a",
// "", "b"}.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        parts.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return parts;
}

// The header section ends at the first CRLF CRLF, and the body's text up to "\n==\n" holds the
// arguments. Either separator missing records a non-fatal failure and returns what was parsed so
// far, which is an empty or argument-only Dump.
Dump parse_dump(const std::string& reply) {
    Dump dump;
    size_t body = reply.find("\r\n\r\n");
    EXPECT_NE(body, std::string::npos) << reply;
    if (body == std::string::npos) return dump;
    std::string rest = reply.substr(body + 4);
    size_t mark = rest.find("\n==\n");
    EXPECT_NE(mark, std::string::npos) << reply;
    if (mark == std::string::npos) return dump;
    dump.args = split_nul(rest.substr(0, mark));
    for (const std::string& entry : split_nul(rest.substr(mark + 4))) {
        size_t eq = entry.find('=');
        // Split at the first '=', so a value may itself hold '='; an entry with no '=' is dropped.
        if (eq != std::string::npos) dump.env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return dump;
}

using Args = std::vector<std::string>;

class Script : public testing::Test {
protected:
    void SetUp() override {
        signal(SIGPIPE, SIG_IGN);  // the server survives a script that stops reading
        // Settings go back to their defaults, so a value a previous test changed (such as the
        // script time-out) does not carry over.
        config_defaults();
        reset_request_records();
        HTResetScriptEnv();  // the server-wide entries name this test's host and port
        HTSACopy(&HTDaemonSettings.HostName, "test.host");
        HTDaemon.port = 8080;
        HTSACopy(&HTConn.remoteAddr, "127.0.0.9");
        HTConn.remoteHost = nullptr;
        HTConn.identUser = nullptr;
        // The request is new for every test; its output stream records into out_, which the checks
        // below read.
        request_ = HTRequest_new();
        request_->method = METHOD_GET;
        request_->output_stream = new RecordingStream(&out_);
        // Status 200 "OK" over HTTP/1.0 is the starting state the expected status lines ("HTTP/1.0
        // 200 OK") are built on.
        HTReply.status = 200;
        HTReq.reason = "OK";
        HTReq.clientProtocol = strdup("HTTP/1.0");
        // A fatal assertion in SetUp skips the test body, so no test runs without its temporary
        // directory.
        ASSERT_TRUE(dir_.made());
    }
    void TearDown() override {
        // The runner normally ends the stream and clears the pointer (see expect_ended_once); it
        // is freed here only if still present, so it is never freed twice.
        if (request_->output_stream) request_->output_stream->free();
        if (request_->body_input) HTInputSocket_free(request_->body_input);
        HTRequest_delete(request_);
        reset_request_records();
        HTResetScriptEnv();
        // remoteHost and identUser are only set to null, not freed: tests assign string literals
        // to them or free their own copies.
        free(HTConn.remoteAddr);
        HTConn.remoteAddr = nullptr;
        HTConn.remoteHost = nullptr;
        HTConn.identUser = nullptr;
        free(HTDaemonSettings.HostName);
        HTDaemonSettings.HostName = nullptr;
    }

    // Sets up a request for the script at `path` (the URL path), with path
    // info and a query as request handling leaves them.
    void request_for(const std::string& script, const char* path, const char* query = nullptr,
                     const char* path_info = nullptr) {
        // A null query or path info is handed to HTSACopy as it stands.
        HTSACopy(&HTReq.script, script.c_str());
        HTSACopy(&HTReq.path, path);
        HTSACopy(&HTReq.keywords, query);
        HTSACopy(&HTReq.pathInfo, path_info);
        // PATH_TRANSLATED is the path info below "/docs", e.g. "/more/info" becomes
        // "/docs/more/info". Without path info this field is left alone, so a value from an
        // earlier run stays unless the test frees it.
        if (path_info) HTSACopy(&HTReq.pathTranslated, (std::string("/docs") + path_info).c_str());
        // The URL is the path plus "?query" when there is one: "/cgi-bin/dump" and "x+y" give
        // "/cgi-bin/dump?x+y".
        std::string url = std::string(path) + (query ? std::string("?") + query : "");
        HTSACopy(&HTReq.url, url.c_str());
    }
    int run(const std::string& script, const char* path, const char* query = nullptr,
            const char* path_info = nullptr) {
        request_for(script, path, query, path_info);
        // Returns HTCallScript's own result code (HT_LOADED, HT_REDIRECTED_ON_FLY, HT_BAD_ARGUMENT
        // as the tests expect).
        return HTCallScript(request_);
    }
    // A script that writes exactly `answer` (made in the test's directory).
    std::string answering(const std::string& name, const std::string& answer) {
        // The answer lives in its own file and the script only cats it, so any bytes (NUL, bare
        // CR, long lines) reach the server unchanged. The data path is single-quoted in the
        // script, so it must hold no quote.
        std::string data = dir_.join(name + ".answer");
        write_file(data, answer);
        std::string script = dir_.join(name);
        write_file(script, "#!/bin/sh\ncat '" + data + "'\n", 0755);
        return script;
    }
    // A new recording output stream in place of the request's.
    void fresh_output() {
        // Freed only if the runner left it, as in TearDown.
        if (request_->output_stream) request_->output_stream->free();
        // The record is cleared before the new stream starts writing into it, so counts and bytes
        // describe the next run alone.
        out_ = {};
        request_->output_stream = new RecordingStream(&out_);
    }
    // The reply's body after the header section.
    std::string body() const {
        // A reply with no header end gives a marker that no expected body equals, so such a reply
        // fails loudly instead of looking empty.
        size_t at = out_.data.find("\r\n\r\n");
        return at == std::string::npos ? "-no-header-end-" : out_.data.substr(at + 4);
    }
    // After a normal run the runner has freed the output stream exactly once, never aborted it,
    // and cleared the request's pointer to it.
    void expect_ended_once() {
        EXPECT_EQ(out_.frees, 1);
        EXPECT_EQ(out_.aborts, 0);
        EXPECT_EQ(request_->output_stream, nullptr);
    }

    // Temporary directory for scripts and data written by the tests; SetUp checks that it was
    // made.
    TempDir dir_{"vexa-cgi"};
    // Shared by each RecordingStream the fixture creates; reset with the stream in fresh_output.
    StreamRecord out_;
    HTRequest* request_ = nullptr;
};

// ---------------------------------------------------------------------------
// Arguments

TEST_F(Script, ArgumentVectorByKindOfScriptAndQuery) {
    struct Case {
        // YES takes the plain CGI rules; NO takes the rules for a pre-parsed (form) script.
        BOOL cgi;
        const char* query;
        const char* path_info;
        Args want;  // after the script's own name
    };
    // Under the CGI rules a query is split at '+' and each word unescaped ("a%20b+c%2Bd" gives "a
    // b", "c+d"), and a query holding '=' gives no words. Under the pre-parsed rules the path info
    // (or "" without it) comes first, then each name with its '=' and each value with '+' turned
    // to space. For example "a=&b=x&c" gives "", "a=", "", "b=", "x", and "c" with no '=' gives
    // nothing.
    const Case cases[] = {
        {YES, "x+y", nullptr, {"x", "y"}},
        {NO, "x+y", "/p", {"/p", "x", "y"}},
        {YES, "a%20b+c%2Bd", nullptr, {"a b", "c+d"}},
        {YES, "a=1+2&b=%41", nullptr, {}},
        {NO, "a=1+2&b=%41", "/info", {"/info", "a=", "1 2", "b=", "A"}},
        {NO, "a=&b=x&c", nullptr, {"", "a=", "", "b=", "x"}},
        {NO, "a%3D=%26", nullptr, {"", "a==", "&"}},
        {YES, "", nullptr, {}},
        {NO, nullptr, nullptr, {""}},
        {YES, "x++y", nullptr, {"x", "", "y"}},
    };
    for (const Case& c : cases) {
        // Records are reset per case so one case's script, query or path info cannot leak into the
        // next.
        reset_request_records();
        HTReq.script = strdup("/cgi/s");
        HTSACopy(&HTReq.keywords, c.query);
        HTSACopy(&HTReq.pathInfo, c.path_info);
        // HTScriptArgv chooses its rules by this global, not by anything in the request.
        isCgi = c.cgi;
        char** argv = HTScriptArgv(request_);
        ASSERT_NE(argv, nullptr);
        EXPECT_STREQ(argv[0], "/cgi/s");
        Args got;
        // The vector ends with a null pointer; everything after argv[0] is collected.
        for (char** a = argv + 1; *a; ++a) got.push_back(*a);
        EXPECT_EQ(got, c.want) << (c.query ? c.query : "-null-") << (c.cgi ? " cgi" : " pre-parsed");
    }
    // A null request yields no vector at all.
    EXPECT_EQ(HTScriptArgv(nullptr), nullptr);
}

TEST_F(Script, PlusToSpaceAndReservedNames) {
    char text[] = "a+b++c";
    // Each '+' is changed in place on its own, so "++" becomes two spaces.
    plus_to_space(text);
    EXPECT_STREQ(text, "a b  c");
    // The whole name before '=' is compared, with case.
    struct Case { const char* entry; bool reserved; };
    // A reserved name must match the whole text before '=' exactly and with case: "PATH_INFOX" and
    // "PATH_INF" are not reserved, nor is "path_info". Any HTTP_ name is reserved, but "HTTP"
    // alone is not. An entry starting with '=' has an empty name and is not reserved.
    const Case cases[] = {
        {"PATH_INFO=/x", true},
        {"REFERER_URL=", true},
        {"HTTP_ACCEPT=*/*", true},
        {"CONTENT_LENGTH=5=6", true},
        {"HTTP_ACCEPT_LANGUAGE=en", true},
        {"HTTP_AUTHORIZATION=Basic x", true},
        {"HTTP=x", false},
        {"PATH_INFOX=/x", false},
        {"SERVER_NAME_ALIAS=h", false},
        {"REMOTE_USERS=a", false},
        {"PATH_INF=/x", false},
        {"path_info=/x", false},
        {"HOME=/root", false},
        {"=PATH_INFO", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_reserved_cgi_name(c.entry), c.reserved ? YES : NO) << c.entry;
    // A null entry is treated as not reserved.
    EXPECT_FALSE(is_reserved_cgi_name(nullptr));
}

TEST_F(Script, SearchWordsReachShAndPythonScriptsAsArguments) {
    // The same search must reach a shell and a Python script alike; each gets its own output
    // stream.
    for (const char* script : {"dump.sh", "dump.py"}) {
        fresh_output();
        EXPECT_EQ(run(cgi(script), "/cgi-bin/dump", "x+y"), HT_LOADED) << script;
        expect_ended_once();
        Dump dump = parse_dump(out_.data);
        EXPECT_EQ(dump.args, (Args{"x", "y"})) << script;
        EXPECT_EQ(dump["QUERY_STRING"], "x+y") << script;
        EXPECT_EQ(dump["GATEWAY_INTERFACE"], "CGI/1.1") << script;
        // Comparing rfind at position 0 with 0 checks that the reply starts with the status line.
        EXPECT_EQ(out_.data.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << out_.data;
    }
}

TEST_F(Script, ShellCharactersInASearchArriveLiterallyAndRunNothing) {
    std::string made = dir_.join("made");
    // Each search word unescapes to shell syntax that would create made1 to made4 if a shell read
    // it: ';' (%3B), backticks (%60), "$(" (%24), quotes (%22), a backslash (%5C), "||" (%7C),
    // "&&" (%26) and '>' (%3E).
    std::string query = "%3Btouch%20" + made + "1%3B+%60touch%20" + made + "2%60+%24(touch%20" + made +
                        "3)+%22'%22%5C+%7C%7C+%26%26+%3E" + made + "4";
    for (const char* script : {"dump.sh", "dump.py"}) {
        fresh_output();
        EXPECT_EQ(run(cgi(script), "/cgi-bin/dump", query.c_str()), HT_LOADED);
        Dump dump = parse_dump(out_.data);
        // Seven words come out, split only at '+', each exactly as unescaped.
        EXPECT_EQ(dump.args, (Args{";touch " + made + "1;", "`touch " + made + "2`", "$(touch " + made + "3)",
                                   "\"'\"\\", "||", "&&", ">" + made + "4"}))
            << script;
    }
    // None of the four files may exist: no word was run as a command.
    for (const char* n : {"1", "2", "3", "4"}) EXPECT_NE(access((made + n).c_str(), F_OK), 0) << n;
}

TEST_F(Script, PreParsedScriptGetsTheFormAsArgumentsAndNoHeaderVariables) {
    // The ".pp" suffix on the copy is what makes the dump run as a pre-parsed script.
    std::string form = dir_.join("form.pp");
    write_file(form, read_file(cgi("dump.sh")), 0755);
    // A request header line that a CGI script would see as HTTP_FROM; the pre-parsed script must
    // not.
    hbuf_append("From: someone@example.org");
    EXPECT_EQ(run(form, "/form/extra", "a=1+2&b=%41", "/extra"), HT_LOADED);
    Dump dump = parse_dump(out_.data);
    EXPECT_EQ(dump.args, (Args{"/extra", "a=", "1 2", "b=", "A"}));
    // Pre-parsed scripts are told apart from CGI ones by this gateway value.
    EXPECT_EQ(dump["GATEWAY_INTERFACE"], "Zent-PreParsed");
    EXPECT_EQ(dump["QUERY_STRING"], "a=1+2&b=%41");
    EXPECT_FALSE(dump.has("HTTP_FROM"));

    // The same query to a CGI script: no arguments, the query as it came.
    fresh_output();
    // The same query to the plain dump is not split into arguments, because it holds '='.
    EXPECT_EQ(run(cgi("dump.sh"), "/cgi-bin/dump", "a=1+2&b=%41"), HT_LOADED);
    dump = parse_dump(out_.data);
    EXPECT_EQ(dump.args, Args{});
    EXPECT_EQ(dump["QUERY_STRING"], "a=1+2&b=%41");
}

TEST_F(Script, APreParsedVariantIsFoundByItsName) {
    write_file(dir_.join("plain.pp"), read_file(cgi("dump.sh")), 0755);
    write_file(dir_.join("tool.pp"), read_file(cgi("dump.sh")), 0755);
    struct Case {
        std::string asked, found;
    };
    // Asking for "plain" finds "plain.pp", and asking for "tool.cgi" finds "tool.pp".
    const Case cases[] = {{dir_.join("plain"), dir_.join("plain.pp")}, {dir_.join("tool.cgi"), dir_.join("tool.pp")}};
    for (const Case& c : cases) {
        fresh_output();
        EXPECT_EQ(run(c.asked, "/x", "q"), HT_LOADED);
        // The runner rewrites HTReq.script to the file it actually runs.
        EXPECT_EQ(std::string(HTReq.script), c.found);
        EXPECT_EQ(parse_dump(out_.data)["GATEWAY_INTERFACE"], "Zent-PreParsed") << c.asked;
    }
}

// ---------------------------------------------------------------------------
// Environment

TEST_F(Script, EnvironmentHoldsTheCgiVariables) {
    // Reserved names set in the server's own environment (PATH_INFO, HTTP_ACCEPT) must give way to
    // the request's values; VEXA_KEPT is not reserved.
    ScopedEnv env;
    env.set("PATH_INFO", "/inherited");
    env.set("HTTP_ACCEPT", "inherited");
    env.set("VEXA_KEPT", "yes");
    // Two Accept lines become one variable, their values joined with ", ".
    hbuf_append("Accept: text/html");
    hbuf_append("Accept: text/plain");
    hbuf_append("From: someone@example.org");
    hbuf_append("X-Custom-Field: v");
    // One variable per name: a name with '_' makes none. Credentials are
    // never handed on.
    hbuf_append("X-A_B: under");
    hbuf_append("X-A-B: dash");
    hbuf_append("Authorization: Basic YWxpY2U6d29uZGVy");
    hbuf_append("Proxy-Authorization: Basic eDp5");
    // The referer reaches the script as REFERER_URL.
    HTSACopy(&HTReq.referer, "http://elsewhere/page");
    // An ident answer of "unknown" shows as an empty REMOTE_IDENT in the expectations below.
    HTConn.identUser = "unknown";
    EXPECT_EQ(run(cgi("dump.py"), "/cgi-bin/dump/more/info", nullptr, "/more/info"), HT_LOADED);
    Dump dump = parse_dump(out_.data);
    // With no query QUERY_STRING is empty but present, and so are AUTH_TYPE and REMOTE_USER
    // without a user. SCRIPT_NAME is the URL path of the script without the path info.
    const std::map<std::string, std::string> want = {
        {"SERVER_SOFTWARE", "Zent/os2"},
        {"SERVER_NAME", "test.host"},
        {"SERVER_PORT", "8080"},
        {"GATEWAY_INTERFACE", "CGI/1.1"},
        {"SERVER_PROTOCOL", "HTTP/1.0"},
        {"REQUEST_METHOD", "GET"},
        {"PATH_INFO", "/more/info"},
        {"PATH_TRANSLATED", "/docs/more/info"},
        {"QUERY_STRING", ""},
        {"SCRIPT_NAME", "/cgi-bin/dump"},
        {"REMOTE_ADDR", "127.0.0.9"},
        {"AUTH_TYPE", ""},
        {"REMOTE_USER", ""},
        {"REMOTE_IDENT", ""},
        {"REFERER_URL", "http://elsewhere/page"},
        {"HTTP_ACCEPT", "text/html, text/plain"},
        {"HTTP_FROM", "someone@example.org"},
        {"HTTP_X_CUSTOM_FIELD", "v"},
        {"HTTP_X_A_B", "dash"},
    };
    for (const auto& [name, value] : want) EXPECT_EQ(dump[name.c_str()], value) << name;
    // REMOTE_HOST is absent while remoteHost is null, the CONTENT_ variables for a GET without a
    // body, and both credential headers always.
    for (const char* absent :
         {"REMOTE_HOST", "CONTENT_TYPE", "CONTENT_LENGTH", "HTTP_AUTHORIZATION", "HTTP_PROXY_AUTHORIZATION"})
        EXPECT_FALSE(dump.has(absent)) << absent;
    // Inherited entries that are not reserved are handed on; when the
    // environment was made earlier in this process it lacks VEXA_KEPT.
    EXPECT_NE(dump["PATH"], "-unset-");
}

TEST_F(Script, AuthenticatedUserHostAndIdentAreShown) {
    // Basic credentials for "alice"; the last member is left null.
    HTAACredentials user = {HTAA_BASIC, const_cast<char*>("alice"), nullptr};
    HTReq.user = &user;
    // The request's scheme is what AUTH_TYPE reports as "Basic".
    request_->auth_scheme = HTAA_BASIC;
    HTConn.remoteHost = strdup("client.example.org");
    HTConn.identUser = "bob";
    request_->method = METHOD_POST;
    // The request's Content-Type whole, as the request reader keeps it: the
    // type is its first word; a form's boundary comes with it.
    hbuf_append("Content-Type: multipart/form-data; boundary=zz");
    hbuf_no_cgi();
    // The request's type atom is only the first word, with its ';'; the expected CONTENT_TYPE
    // below still carries the boundary from the header line.
    request_->content_type = HTAtom_for("multipart/form-data;");
    EXPECT_EQ(run(cgi("dump.sh"), "/cgi-bin/dump"), HT_LOADED);
    Dump dump = parse_dump(out_.data);
    EXPECT_EQ(dump["AUTH_TYPE"], "Basic");
    EXPECT_EQ(dump["REMOTE_USER"], "alice");
    EXPECT_EQ(dump["REMOTE_HOST"], "client.example.org");
    EXPECT_EQ(dump["REMOTE_IDENT"], "bob");
    EXPECT_EQ(dump["REQUEST_METHOD"], "POST");
    EXPECT_EQ(dump["CONTENT_TYPE"], "multipart/form-data; boundary=zz");
    // A POST given no body length is expected to report "0".
    EXPECT_EQ(dump["CONTENT_LENGTH"], "0");
    // The host was strdup'd here and TearDown only nulls it, so it is freed here.
    free(HTConn.remoteHost);
    HTConn.remoteHost = nullptr;

    // A user let in to the file the script was given (PATH_TRANSLATED),
    // the script itself being open to all, is shown with that file only.
    struct Case {
        const char* path_info;
        const char* want;
    };
    for (const Case& c : {Case{"/secret/s.txt", "alice"}, Case{nullptr, ""}}) {
        fresh_output();
        // Only pathUser is set, as for a user let in to the file rather than to the script.
        HTReq.user = nullptr;
        HTReq.pathUser = &user;
        // Cleared so that only a run with path info sets PATH_TRANSLATED; the run without it must
        // show no user.
        free(HTReq.pathTranslated);
        HTReq.pathTranslated = nullptr;
        EXPECT_EQ(run(cgi("dump.sh"), "/cgi-bin/dump/secret/s.txt", nullptr, c.path_info), HT_LOADED);
        dump = parse_dump(out_.data);
        EXPECT_EQ(dump["REMOTE_USER"], c.want) << (c.path_info ? c.path_info : "-no path info-");
        // AUTH_TYPE follows REMOTE_USER: "Basic" with the user, empty without.
        EXPECT_EQ(dump["AUTH_TYPE"], *c.want ? "Basic" : "");
    }
}

// The server's own environment reaches scripts, but the HTTP_ names are
// the request's alone: the script's raw environment holds the client's
// Accept-Language and nothing of the same names the server inherited.
TEST_F(Script, HeaderVariablesComeFromTheRequestAlone) {
    // The variables are set in this process, and HTResetScriptEnv below rebuilds the server-wide
    // entries from the environment as it now stands.
    setenv("HTTP_ACCEPT_LANGUAGE", "inherited", 1);
    setenv("HTTP_VEXA_INHERITED", "inherited", 1);
    setenv("VEXA_INHERITED", "kept", 1);
    HTResetScriptEnv();
    std::string script = dir_.join("environ");
    // The script writes its raw environment from /proc/self/environ, so duplicate names show up,
    // which the Dump map would merge.
    write_file(script,
               "#!/usr/bin/python3\n"
               "import sys\n"
               "sys.stdout.buffer.write(b'Content-Type: text/plain\\r\\n\\r\\n\\n==\\n'"
               " + open('/proc/self/environ', 'rb').read())\n",
               0755);
    hbuf_append("Accept-Language: client");
    EXPECT_EQ(run(script, "/cgi-bin/environ"), HT_LOADED);
    // The variables are removed and the script environment rebuilt again, so later tests do not
    // inherit them.
    unsetenv("HTTP_ACCEPT_LANGUAGE");
    unsetenv("HTTP_VEXA_INHERITED");
    unsetenv("VEXA_INHERITED");
    HTResetScriptEnv();
    size_t at = out_.data.find("\n==\n");
    ASSERT_NE(at, std::string::npos) << out_.data;
    std::vector<std::string> languages;
    bool kept = false, inherited = false;
    for (const std::string& entry : split_nul(out_.data.substr(at + 4))) {
        // Every HTTP_ACCEPT_LANGUAGE entry is collected, so a second one (inherited) would show up
        // in the comparison below.
        if (entry.rfind("HTTP_ACCEPT_LANGUAGE=", 0) == 0) languages.push_back(entry);
        kept = kept || entry == "VEXA_INHERITED=kept";
        inherited = inherited || entry.rfind("HTTP_VEXA_INHERITED=", 0) == 0;
    }
    EXPECT_EQ(languages, std::vector<std::string>{"HTTP_ACCEPT_LANGUAGE=client"});
    EXPECT_FALSE(inherited);
    EXPECT_TRUE(kept);
}

TEST_F(Script, ServerMadeEntriesStopAtTheLimit) {
    // 150 header fields are more than the environment table can hold.
    for (int i = 0; i < 150; ++i) hbuf_append(("X-Field-" + std::to_string(i) + ": v").c_str());
    EXPECT_EQ(run(cgi("dump.sh"), "/cgi-bin/dump"), HT_LOADED);
    Dump dump = parse_dump(out_.data);
    int made = 0;
    for (const auto& [name, value] : dump.env)
        if (name.rfind("HTTP_X_FIELD_", 0) == 0) ++made;
    // 3 server-wide entries and 12 for this request came first.
    EXPECT_EQ(made, CGI_ENV_VAR_CNT - 15);
    // The earlier entries survive the overflow.
    EXPECT_EQ(dump["GATEWAY_INTERFACE"], "CGI/1.1");

    // The next request starts afresh; entries past the limit are refused.
    char** env = HTScriptEnv(nullptr);
    // Each of CGI_ENV_VAR_CNT puts with a null value would give "EXTRA="; only the places left
    // after the 3 server-wide entries can take them.
    for (int i = 0; i < CGI_ENV_VAR_CNT; ++i) HTPutScriptEnv("EXTRA", nullptr);
    // A put with a null name is also made once the table is full.
    HTPutScriptEnv(nullptr, "x");
    int extra = 0;
    // The table ends with a null pointer, so it can be walked without a count.
    for (char** e = env; *e; ++e) extra += strcmp(*e, "EXTRA=") == 0;
    EXPECT_EQ(extra, CGI_ENV_VAR_CNT - 3);
}

// ---------------------------------------------------------------------------
// Input and descriptors

TEST_F(Script, PostBodyArrivesExactlyAndEndsTheInput) {
    std::string sent;
    // 7919 is odd, so (i * 7919) % 256 runs through all 256 byte values in every 256 bytes: NUL,
    // CR and LF all occur in the body.
    for (unsigned i = 0; sent.size() < 1024 * 1024; ++i) sent += static_cast<char>((i * 7919u) % 256);
    sent.resize(1024 * 1024);
    std::string file = dir_.join("body");
    // Bytes after the body stand in the same file; the script must stop at content_length and
    // never see them.
    write_file(file, sent + "\r\nNOT PART OF THE BODY");
    // Opened close-on-exec, so the script cannot read the file through an inherited descriptor,
    // only through what the server passes it.
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    request_->body_input = HTInputSocket_new(fd);
    request_->method = METHOD_POST;
    request_->content_length = static_cast<long long>(sent.size());
    request_->content_type = HTAtom_for("application/octet-stream");
    EXPECT_EQ(run(cgi("post.py"), "/cgi-bin/post"), HT_LOADED);
    // The test closes the descriptor itself after the run.
    close(fd);
    expect_ended_once();

    // The script's own hash is checked against one made of the body alone.
    std::string only = dir_.join("only");
    write_file(only, sent);
    // The reference hash is made from the body alone, apart from the trailing bytes, with the
    // system's sha256sum.
    FILE* p = popen(("sha256sum < '" + only + "'").c_str(), "r");
    ASSERT_NE(p, nullptr);
    // 64 hex digits and a closing NUL.
    char hash[65] = {};
    ASSERT_EQ(fread(hash, 1, 64, p), 64u);
    pclose(p);
    // post.py's line holds the bytes it read, their hash, and the CONTENT_LENGTH and CONTENT_TYPE
    // it was given.
    EXPECT_EQ(body(), std::to_string(sent.size()) + " " + hash + " 1048576 application/octet-stream\n");
}

TEST_F(Script, ScriptThatLeavesTheBodyUnreadStillAnswers) {
    std::string file = dir_.join("body");
    // One mebibyte the script will never read, more than a pipe normally buffers.
    write_file(file, std::string(1024 * 1024, 'x'));
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    request_->body_input = HTInputSocket_new(fd);
    request_->method = METHOD_POST;
    request_->content_length = 1024 * 1024;
    // The script answers at once and exits without reading standard input.
    std::string script = answering("hasty", "Content-Type: text/plain\n\nhi");
    EXPECT_EQ(run(script, "/cgi-bin/hasty"), HT_LOADED);
    close(fd);
    EXPECT_EQ(body(), "hi");
    // Whatever the runner does to outlive the broken pipe, the setting is NO again afterwards.
    EXPECT_EQ(HTDaemon.surviveBrokenPipe, NO);
}

// probe.py reports any extra open descriptors, the handling of SIGALRM and SIGHUP, the blocked
// signals and the bytes on standard input.
TEST_F(Script, ScriptSeesNoServerDescriptorsNoIgnoredSignalsAndAnEmptyInput) {
    int extra_fd = open("/dev/null", O_RDONLY);  // inheritable on purpose
    ASSERT_GE(extra_fd, 0);
    // The server's alarm handler is put in place once per process: it is so
    // before the test saves what it finds, so that what it restores is the
    // handler, whichever test armed the first alarm.
    set_output_timeout();
    cancel_timeout();
    // The server process ignores ALRM and HUP and blocks CHLD during the run; the script must
    // still see default handling and an empty mask.
    struct sigaction ignore = {}, old_alarm = {}, old_hup = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGALRM, &ignore, &old_alarm);
    sigaction(SIGHUP, &ignore, &old_hup);
    sigset_t block, old_mask;
    sigemptyset(&block);
    sigaddset(&block, SIGCHLD);
    sigprocmask(SIG_BLOCK, &block, &old_mask);
    EXPECT_EQ(run(cgi("probe.py"), "/cgi-bin/probe"), HT_LOADED);
    // The process is left as it was found: later tests arm alarms.
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGALRM, &old_alarm, nullptr);
    sigaction(SIGHUP, &old_hup, nullptr);
    close(extra_fd);
    // No extra descriptor (extra_fd included), default handling for both signals, nothing blocked
    // and zero input bytes.
    EXPECT_EQ(body(), "fds=\nalarm=default\nhup=default\nblocked=\ninput=0\n");
}

// ---------------------------------------------------------------------------
// The script's answer

TEST_F(Script, LocationAndStatusShapeTheReply) {
    struct Case {
        const char* answer;
        const char* want_start;  // the reply's start
        const char* want_line;   // a line the header section holds
        // By default the word "ignored" written after the header section must not reach the
        // client.
        const char* lacks = "ignored";  // what the reply does not hold
    };
    const Case cases[] = {
        {"Location: /doc#part\r\n\r\nignored", "HTTP/1.0 302 Found\r\n", "Location: http://test.host:8080/doc#part\r\n"},
        {"Location:  http://h/x\n\nignored", "HTTP/1.0 302 Found\r\n", "Location: http://h/x\r\n"},
        {"Status: 404 Not here\r\nContent-Type: text/html\r\n\r\n<p>gone", "HTTP/1.0 404 Not here\r\n",
         "Content-Type: text/html\r\n"},
        {"Status: 204\n\n", "HTTP/1.0 204 No response\r\n", "Server: Zent/os2\r\n"},
        {"Status:  201   Made  here\n\n", "HTTP/1.0 201 Made  here\r\n", "Content-Type: text/plain\r\n"},
        {"Set-Cookie: x\r\nContent-Type: text/plain\r\n\r\nhi", "HTTP/1.0 200 OK\r\n", "Content-Length: 2\r\nSet-Cookie: x\r\n"},
        // A Status that names no status is the script's failure.
        {"Status: abc\nContent-type: text/plain\n\nx", "HTTP/1.0 500 Internal error: script sent a bad Status line\r\n",
         "Content-Type: text/html\r\n", "\r\n\r\nx"},
        {"Status: 4044\n\nx", "HTTP/1.0 500 ", "Content-Type: text/html\r\n", "4044"},
        {"Status: 99\n\nx", "HTTP/1.0 500 ", "Content-Type: text/html\r\n", " 99 "},
        // The reason goes into the status line: no control byte.
        {"Status: 404 Not\x01here\n\nx", "HTTP/1.0 500 ", "Content-Type: text/html\r\n", "\x01"},
        {"Status: 404 Not\x1b[2Jhere\n\nx", "HTTP/1.0 500 ", "Content-Type: text/html\r\n", "\x1b"},
        // The framing is the server's: the script's is not passed on.
        {"Content-Length: 100\nTransfer-Encoding: chunked\n\nhi", "HTTP/1.0 200 OK\r\n", "Content-Length: 2\r\n\r\nhi",
         "100"},
        {"Content-Length: abc\n\nhi", "HTTP/1.0 200 OK\r\n", "Content-Length: 2\r\n\r\nhi", "abc"},
        // What the script's Connection lines name stays on its hop, told by
        // whole name; a field meant for every recipient stays.
        {"Connection: X-Hop\nX-Hop: 1\nX-Hop-Not: 2\n\nhi", "HTTP/1.0 200 OK\r\n", "X-Hop-Not: 2\r\n", "X-Hop: "},
        {"X-A: 1\nConnection: close, x-a ,X-B\nconnection: x-c\nx-b: 2\nX-C: 3\n\nhi", "HTTP/1.0 200 OK\r\n",
         "Content-Length: 2\r\n\r\nhi", "X-"},
        {"Connection: Cache-Control, X-Z\nCache-Control: max-age=5\nX-Z: 1\n\nhi", "HTTP/1.0 200 OK\r\n",
         "Cache-Control: max-age=5\r\n", "X-Z"},
        // A line that is no header field is dropped.
        {"no colon here\nBad Name: x\n\nhi", "HTTP/1.0 200 OK\r\n", "Content-Length: 2\r\n\r\nhi", "here"},
        {"Bad Name: x\n\nhi", "HTTP/1.0 200 OK\r\n", "Content-Length: 2\r\n\r\nhi", "Bad"},
        // 204 and 304 end at their header section.
        {"Status: 304\n\nignored", "HTTP/1.0 304 Not modified\r\n", "Server: Zent/os2\r\n", "Content-Length"},
        // A field goes on over continuation lines; a value has no blanks
        // around it.
        {"Set-Cookie: a=1;\n path=/\nContent-Type: text/plain\n\nhi", "HTTP/1.0 200 OK\r\n",
         "\r\nSet-Cookie: a=1; path=/\r\n"},
        {"Location:  http://h/x \t\n\n", "HTTP/1.0 302 Found\r\n", "Location: http://h/x\r\n"},
        {"Status: 404 Not here  \n\n", "HTTP/1.0 404 Not here\r\n", "Content-Type: text/plain\r\n"},
        // An empty Location names nothing to go to: the answer stands.
        {"Location:\nContent-Type: text/plain\n\nbody", "HTTP/1.0 200 OK\r\n", "Content-Length: 4\r\n\r\nbody",
         "Location"},
        {"Location: \t \nContent-Type: text/plain\n\nbody", "HTTP/1.0 200 OK\r\n", "Content-Length: 4\r\n\r\nbody",
         "Location"},
    };
    int i = 0;
    // Each case runs against reset shared state, because the previous case changed the status, the
    // protocol and the port.
    for (const Case& c : cases) {
        reset_request_records();
        HTDaemon.port = 8080;
        HTReq.clientProtocol = strdup("HTTP/1.0");
        HTReply.status = 200;
        HTReq.reason = "OK";
        request_->content_type = nullptr;
        fresh_output();
        // A numbered name per case keeps each script and its answer file apart.
        std::string script = answering("answer" + std::to_string(i++), c.answer);
        EXPECT_EQ(run(script, "/cgi-bin/answer"), HT_LOADED) << c.answer;
        expect_ended_once();
        EXPECT_EQ(out_.data.rfind(c.want_start, 0), 0u) << c.answer << "\n" << out_.data;
        EXPECT_NE(out_.data.find(c.want_line), std::string::npos) << c.answer << "\n" << out_.data;
        // The reply must not hold the case's forbidden text anywhere, header section or body.
        EXPECT_EQ(out_.data.find(c.lacks), std::string::npos) << c.answer << "\n" << out_.data;
        // A 204 or 304 reply, as recorded after the run, ends at the blank line with no body.
        if (HTReply.status == 204 || HTReply.status == 304) {
            EXPECT_TRUE(out_.data.ends_with("\r\n\r\n")) << out_.data;
        }
    }
}

TEST_F(Script, AHeaderSectionThatCannotBeReadIsTheScriptsFailure) {
    struct Case {
        std::string answer;
        const char* why;
    };
    std::string many;
    // Nine lines of about 8000 bytes each make a header section of some 72 KB, which the
    // expectations below count as too long.
    for (int i = 0; i < 9; ++i) many += "X-Field-" + std::to_string(i) + ": " + std::string(8000, 'v') + "\n";
    const Case cases[] = {
        {std::string("Content-Type: text/plain\nX-A: a\0b\n\nhi", 37), "Header line holds a NUL byte"},
        {"Content-Type: text/plain\nX-A: a\rb\n\nhi", "Header line holds a bare CR"},
        {"Content-Type: text/plain\n \t\nhi\n\n", "Header line holds nothing but blanks"},
        {many + "\nhi", "Header section too long"},
    };
    int i = 0;
    for (const Case& c : cases) {
        fresh_output();
        reset_request_records();
        HTReq.clientProtocol = strdup("HTTP/1.0");
        // A capture per case, so each check sees only this run's log lines.
        ErrorLogCapture log;
        std::string script = answering("unreadable" + std::to_string(i++), c.answer);
        EXPECT_EQ(run(script, "/cgi-bin/unreadable"), HT_LOADED) << c.why;
        // All four causes give the client the same 500 line; only the error log says which it was.
        EXPECT_EQ(out_.data.rfind("HTTP/1.0 500 Internal error: script sent a header section that cannot be read\r\n",
                                  0),
                  0u)
            << c.why << "\n" << out_.data.substr(0, 200);
        EXPECT_NE(log.text().find(std::string("[ERROR] [host: 127.0.0.9] Script header section refused: ") + c.why),
                  std::string::npos)
            << log.text();
    }
}

TEST_F(Script, AnswerToHeadWithoutItsBodyKeepsItsLength) {
    // A script that answers HEAD with its header section alone gives the
    // length the body would have; one that writes the body is counted.
    request_->method = METHOD_HEAD;
    // No body follows the header section, so the script's own length stands.
    std::string bare = answering("bare-head", "Content-Type: text/plain\nContent-Length: 1234\n\n");
    EXPECT_EQ(run(bare, "/cgi-bin/head"), HT_LOADED);
    EXPECT_NE(out_.data.find("\r\nContent-Length: 1234\r\n"), std::string::npos) << out_.data;
    fresh_output();
    std::string whole = answering("whole-head", "Content-Type: text/plain\nContent-Length: 1234\n\nhi");
    EXPECT_EQ(run(whole, "/cgi-bin/head"), HT_LOADED);
    // Once the script writes a body, the counted 2 bytes replace its 1234.
    EXPECT_NE(out_.data.find("\r\nContent-Length: 2\r\n"), std::string::npos) << out_.data;
    EXPECT_EQ(out_.data.find("1234"), std::string::npos) << out_.data;
}

TEST_F(Script, ABadStatusLineIsLoggedAsAnError) {
    // No number, numbers that are no final HTTP status, and numbers that
    // are not three digits.
    const char* const values[] = {"abc", "100 Continue", "199", "600", "999 Odd", "0200", "0200 OK", "00404 Gone", "20"};
    int i = 0;
    for (const char* value : values) {
        fresh_output();
        reset_request_records();
        HTReq.clientProtocol = strdup("HTTP/1.0");
        ErrorLogCapture log;
        std::string script =
            answering("bad-status" + std::to_string(i++), std::string("Status: ") + value + "\nContent-type: text/plain\n\nx");
        EXPECT_EQ(run(script, "/cgi-bin/bad-status"), HT_LOADED) << value;
        EXPECT_EQ(out_.data.rfind("HTTP/1.0 500 ", 0), 0u) << value << "\n" << out_.data.substr(0, 200);
        // The log line ends with the bad value as the script wrote it, then a newline.
        EXPECT_NE(log.text().find(std::string("] [ERROR] [host: 127.0.0.9] Bad Status line from script: ") + value +
                                  "\n"),
                  std::string::npos)
            << log.text();
    }
}

TEST_F(Script, FieldsOfTheConnectionAndOfTheServersOwnAreDroppedAndToldOnce) {
    ErrorLogCapture log;
    std::string script = answering("own", "Connection: keep-alive, x-hop\nX-Hop: 1\nServer: Other/1.0\nKeep-Alive: timeout=5\n"
                                          "Date: Mon, 01 Jan 1990 00:00:00 GMT\nMIME-Version: 9.9\n"
                                          "Connection: close\nContent-Type: text/plain\n\nhi");
    // The server's Date is made from this request time, so the script's 1990 date must not appear.
    HTDaemon.requestTime = 1000000000;
    EXPECT_EQ(run(script, "/cgi-bin/own"), HT_LOADED);
    EXPECT_EQ(body(), "hi");
    // Server, Date and MIME-Version each appear once, as the server's own.
    for (const char* field : {"\r\nServer: ", "\r\nDate: ", "\r\nMIME-Version: "}) {
        size_t at = out_.data.find(field);
        EXPECT_NE(at, std::string::npos) << field << out_.data;
        EXPECT_EQ(out_.data.find(field, at + 1), std::string::npos) << field << out_.data;
    }
    for (const char* text : {"Connection", "Keep-Alive", "Other", "1990", "9.9", "X-Hop"})
        EXPECT_EQ(out_.data.find(text), std::string::npos) << text << "\n" << out_.data;
    // The dropped names are listed once each, sorted, though Connection came twice.
    const std::string told = "Script header fields dropped; the server writes its own: "
                             "Connection, Date, Keep-Alive, MIME-Version, Server\n";
    const std::string text = log.text();
    size_t at = text.find("] [ERROR] [host: 127.0.0.9] " + told);
    EXPECT_NE(at, std::string::npos) << text;
    // No second "dropped" line follows the first.
    EXPECT_EQ(text.find("Script header fields dropped", at + told.size()), std::string::npos) << text;
    // X-Hop, named by a Connection line, is reported in a separate line.
    EXPECT_NE(text.find("] [ERROR] [host: 127.0.0.9] Script header fields its Connection line names dropped: X-Hop\n"),
              std::string::npos)
        << text;
}

TEST_F(Script, RedirectionPageFollowsUnlessHead) {
    std::string script = answering("elsewhere", "Location: http://h/x\n\n");
    EXPECT_EQ(run(script, "/cgi-bin/elsewhere"), HT_LOADED);
    // A full URL is answered as a 302 with a small page linking to it.
    EXPECT_NE(body().find("<A HREF=\"http://h/x\">"), std::string::npos) << out_.data;
    EXPECT_EQ(HTReply.status, 302);

    fresh_output();
    request_->method = METHOD_HEAD;
    EXPECT_EQ(run(script, "/cgi-bin/elsewhere"), HT_LOADED);
    // For HEAD the same redirection has no page, yet the stream is still ended once.
    EXPECT_EQ(body(), "");
    EXPECT_EQ(out_.frees, 1);
}

TEST_F(Script, LocalLocationRedirectsOnTheFlyWithoutWriting) {
    std::string script = answering("local", "Location: /other/doc\r\nX-Dropped: 1\r\n\r\nbody");
    // A Location naming a local path is followed inside the server: the call returns
    // HT_REDIRECTED_ON_FLY and keeps the path in HTReq.location.
    EXPECT_EQ(run(script, "/cgi-bin/local"), HT_REDIRECTED_ON_FLY);
    EXPECT_STREQ(HTReq.location, "/other/doc");
    // Nothing from the script, its X-Dropped field or body included, was written.
    EXPECT_EQ(out_.data, "");
    EXPECT_FALSE(out_.ended());
    EXPECT_NE(request_->output_stream, nullptr);  // kept for the next hop
}

TEST_F(Script, LengthAndDateOfTheNamedFileDoNotDescribeTheAnswer) {
    // The length and date describe the file the path info names and must not end up in the
    // script's reply.
    HTReply.contentLength = 31;  // found out about the document a search names
    HTReq.lastModified = strdup("Wednesday, 16-Dec-26 10:12:05 GMT");
    EXPECT_EQ(run(cgi("dump.sh"), "/doc.html", "x+y", "/doc.html"), HT_LOADED);
    // The Content-Length must be the script output's own length.
    std::string length = "Content-Length: " + std::to_string(body().size()) + "\r\n";
    EXPECT_NE(out_.data.find(length), std::string::npos) << out_.data;
    EXPECT_EQ(out_.data.find("Last-Modified"), std::string::npos) << out_.data;
    EXPECT_EQ(parse_dump(out_.data)["PATH_INFO"], "/doc.html");
}

TEST_F(Script, OldClientGetsNoHeaderSection) {
    free(HTReq.clientProtocol);
    // A request with no protocol is treated as an old client.
    HTReq.clientProtocol = nullptr;
    std::string script = answering("old", "Content-Type: text/plain\n\nhi");
    EXPECT_EQ(run(script, "/cgi-bin/old"), HT_LOADED);
    // Such a client gets the body alone, after a "<PLAINTEXT>" line for plain text.
    EXPECT_EQ(out_.data, "<PLAINTEXT>\r\nhi");
    // The counted length is the script's 2 bytes without the "<PLAINTEXT>\r\n" line.
    EXPECT_EQ(HTReply.contentLength, 2);  // what the access log counts
}

TEST_F(Script, HeaderLinesAcrossReadsAreJoinedAndBounded) {
    std::string long_value(6000, 'a');
    // A line over the request-line limit is dropped and logged, while 6000 bytes stay within it.
    std::string too_long(HT_MAX_REQUEST_LINE + 10, 'b');
    std::string answer = "X-Long: " + long_value + "\nX-Too-Long: " + too_long + "\n";
    // X-Long and X-Line-0 to X-Line-98 make the 100 lines kept; X-Too-Long, being dropped, does
    // not count.
    for (int i = 0; i < 120; ++i) answer += "X-Line-" + std::to_string(i) + ": v\n";
    answer += "\nbody";
    ErrorLogCapture log;
    std::string script = answering("long", answer);
    EXPECT_EQ(run(script, "/cgi-bin/long"), HT_LOADED);
    EXPECT_NE(out_.data.find("\r\nX-Long: " + long_value + "\r\n"), std::string::npos);
    EXPECT_EQ(out_.data.find("X-Too-Long"), std::string::npos);
    EXPECT_NE(out_.data.find("\r\nX-Line-98: v\r\n"), std::string::npos);  // the 100th kept line
    EXPECT_EQ(out_.data.find("X-Line-99:"), std::string::npos);
    EXPECT_EQ(body(), "body");
    EXPECT_NE(log.text().find("Script header line too long"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("Script header lines dropped after the first 100"), std::string::npos) << log.text();
}

TEST_F(Script, NphScriptWritesToTheClientItself) {
    int pair[2];
    // The server end of the pair acts as the client connection, and the test reads what reaches
    // the other end.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    HTReq.socket = pair[0];
    request_->output_stream->free();
    out_ = {};
    // A writer that does not close the descriptor, so the test can close pair[0] itself.
    request_->output_stream = HTWriter_newNoClose(pair[0]);
    EXPECT_EQ(run(cgi("nph-test"), "/cgi-bin/nph-test", "q"), HT_LOADED);
    // The runner ends and clears the output stream for an nph script too.
    EXPECT_EQ(request_->output_stream, nullptr);
    // The server composed no reply of its own: status stays 0.
    EXPECT_EQ(HTReply.status, 0);
    // Closing the server end here lets drain reach the end of the data once the script's copies
    // are gone.
    close(pair[0]);
    EXPECT_EQ(drain(pair[1]), "HTTP/1.0 200 Script speaking\r\nContent-Type: text/plain\r\n\r\nnph body q\n");
    close(pair[1]);
}

TEST_F(Script, ScriptWithoutInterpreterLineRunsUnderSh) {
    std::string script = dir_.join("bare");
    write_file(script, "printf 'Content-Type: text/plain\\n\\n'\nprintf '%s|' \"$@\"\n", 0755);
    // "one+two%20words" gives the arguments "one" and "two words", which the script prints each
    // followed by '|'.
    EXPECT_EQ(run(script, "/cgi-bin/bare", "one+two%20words"), HT_LOADED);
    EXPECT_EQ(body(), "one|two words|");
}

TEST_F(Script, StandardErrorGoesToTheErrorLog) {
    ErrorLogCapture log;
    std::string script = dir_.join("noisy");
    write_file(script, "#!/bin/sh\necho 'complaint from script' >&2\nprintf 'Content-Type: text/plain\\n\\nfine'\n",
               0755);
    EXPECT_EQ(run(script, "/cgi-bin/noisy"), HT_LOADED);
    EXPECT_EQ(body(), "fine");
    // The script's standard error lands in the error log, not in the reply.
    EXPECT_NE(log.text().find("complaint from script"), std::string::npos) << log.text();
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(Script, RefusalsGiveOneErrorReply) {
    const char* kNotFound = "HTTP/1.0 404 Not found - file or directory doesn't exist or is read protected\r\n";
    std::string dotted = dir_.join("x.d");
    // A directory whose name has a dot; its script must not be mistaken for x.pp.
    ASSERT_EQ(mkdir(dotted.c_str(), 0755), 0);
    write_file(dir_.join("x.pp"), "#!/bin/sh\necho never\n", 0755);  // no stand-in for x.d/script
    write_file(dotted + "/script", "#!/bin/sh\n", 0644);
    // Exists but is not executable.
    write_file(dir_.join("lazy.pp"), "#!/bin/sh\n", 0644);
    // Executable, but its interpreter does not exist.
    write_file(dir_.join("broken"), "#!/nonexistent/interpreter\n", 0755);
    write_file(dir_.join("onlyexe.exe"), "#!/bin/sh\necho never\n", 0755);  // no ".exe" trials
    struct Case {
        std::string script;
        const char* want;
    };
    const char* kCannotRun = "HTTP/1.0 500 Internal error: the script cannot be run\r\n";
    // A file that exists but cannot run gives 500. No file under any tried name, or a directory,
    // gives the same 404 as a missing document. A script that ends without a blank line after its
    // header section gives the "no complete header section" 500.
    const Case cases[] = {
        {dir_.join("lazy.pp"), kCannotRun},
        {dotted + "/script", kCannotRun},
        {dir_.join("lazy"), kCannotRun},  // lazy.pp exists, not executable
        // No file by any of the names: nothing there, as for a document.
        {dir_.join("missing"), kNotFound},
        {dir_.join("missing.cgi"), kNotFound},
        {dir_.join("missing.pp"), kNotFound},
        {dir_.join("onlyexe"), kNotFound},  // no ".exe" trials
        {dir_.path(), kNotFound},  // a directory is no script
        {dir_.path() + "/", kNotFound},
        {dir_.join("broken"), "HTTP/1.0 500 Internal error: execve() failed\r\n"},
        {dir_.join("silent"), "HTTP/1.0 500 Internal error: script sent no complete header section\r\n"},
        {dir_.join("unended"), "HTTP/1.0 500 Internal error: script sent no complete header section\r\n"},
    };
    // silent exits without output; unended writes a header line but never the blank line after it.
    write_file(dir_.join("silent"), "#!/bin/sh\nexit 3\n", 0755);
    write_file(dir_.join("unended"), "#!/bin/sh\nprintf 'Location: /x\\n'\n", 0755);
    for (const Case& c : cases) {
        fresh_output();
        EXPECT_EQ(run(c.script, "/cgi-bin/x"), HT_LOADED) << c.script;
        expect_ended_once();
        EXPECT_EQ(out_.data.rfind(c.want, 0), 0u) << out_.data;
        // Exactly one status line: a failure never adds a second reply after a first.
        size_t second = out_.data.find("HTTP/1.0", 1);
        EXPECT_EQ(second, std::string::npos) << out_.data;
    }
    // No script that says "never" was run in any case.
    EXPECT_EQ(out_.data.find("never"), std::string::npos);

    // No script named at all.
    fresh_output();
    // With no script named at all, the client gets 400.
    free(HTReq.script);
    HTReq.script = nullptr;
    EXPECT_EQ(HTCallScript(request_), HT_LOADED);
    EXPECT_EQ(out_.data.rfind("HTTP/1.0 400 Bad script execution request\r\n", 0), 0u) << out_.data;
    // A null request is refused without writing anything.
    EXPECT_EQ(HTCallScript(nullptr), HT_BAD_ARGUMENT);
}

TEST_F(Script, AScriptThatCannotBeRunIsNamedInTheErrorLogAlone) {
    // The client learns nothing of the server's files; the error log names
    // the script and why, with the interpreter line that exec could not
    // follow (a CR from CR LF line ends shown).
    struct Case {
        const char* name;
        const char* text;
        mode_t mode;
        std::string logged;  // after the script's full name
    };
    // A name holding markup ("<b>lazy") and ".pp" variants check that names stay out of the reply.
    // The CR of a CR LF line end shows as "\x0d" in the log, and the interpreter line is quoted
    // when exec finds no interpreter.
    const Case cases[] = {
        {"<b>lazy", "#!/bin/sh\n", 0644, "' nor '"},
        {"lazy.pp", "#!/bin/sh\n", 0644, "' not executable"},
        {"crlf", "#!/bin/sh\r\necho never\r\n", 0755,
         " (No such file or directory) -- its first line: #!/bin/sh\\x0d\n"},
        {"gone", "#!/no/such/interpreter -w\n", 0755,
         " (No such file or directory) -- its first line: #!/no/such/interpreter -w\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh_output();
        ErrorLogCapture log;
        std::string script = dir_.join(c.name);
        write_file(script, c.text, c.mode);
        EXPECT_EQ(run(script, "/cgi-bin/x"), HT_LOADED);
        EXPECT_EQ(out_.data.rfind("HTTP/1.0 500 Internal error: ", 0), 0u) << out_.data;
        // Neither the directory nor the script's name reaches the client.
        EXPECT_EQ(out_.data.find(dir_.path()), std::string::npos) << out_.data;
        EXPECT_EQ(out_.data.find("lazy"), std::string::npos) << out_.data;
        EXPECT_NE(log.text().find(script + c.logged), std::string::npos) << log.text();
    }
}

TEST_F(Script, TheTimeOutEndsTheScriptAndKeepsWhatItWrote) {
    // The holder writes its answer and exits, but leaves a child that
    // holds its output open and could write more: the answer waits for it,
    // and the time-out ends the child and cuts the answer. The sleeper
    // never answers and survives TERM: the time-out ends it, and the client
    // is told so. The cutter is ended within its body, which an old client
    // gets without a header section: the logs count what was sent all the
    // same. Each runs in a serving process of its own.
    ErrorLogCapture log;
    // The holder puts its background sleep's process number in "$1/pid"; $1 is the marks directory
    // given as the search.
    const std::string holder = dir_.join("holder");
    write_file(holder,
               "#!/bin/sh\nsleep 1000 &\necho $! > \"$1/pid\"\n"
               "printf 'Content-Type: text/plain\\r\\n\\r\\nstarted'\n",
               0755);
    // The cutter puts its own process number there, writes part of its body, then sleeps.
    const std::string cutter = dir_.join("cutter");
    write_file(cutter,
               "#!/bin/sh\necho $$ > \"$1/pid\"\n"
               "printf 'Content-Type: text/plain\\r\\n\\r\\npart one\\n'\nsleep 1000\n",
               0755);
    const char* const kCut = "Script reply cut by the time-out; body bytes sent: ";
    struct Case {
        std::string script;
        std::string marks;  // where it notes the process that outlives it
        bool old_client;    // HTTP/0.9
        int status;         // the reply's status afterwards
        const char* reply;  // the start of what the client got
        const char* end;    // and its end
        long long logged;   // the body bytes the logs count; -1: not looked at
    };
    // The sleeper's body bytes are not checked (-1), and no cut line may be logged for it. The
    // holder's 7 bytes are "started", and the cutter's 9 are "part one\n".
    const Case cases[] = {
        {cgi("sleeper"), "sleeper", false, 504, "HTTP/1.0 504 ", "</HTML>\n", -1},
        {holder, "holder-marks", false, 200, "HTTP/1.0 200 OK\r\n", "\r\n\r\nstarted", 7},
        {cutter, "cutter-marks", true, 200, "<PLAINTEXT>\r\npart one\n", "part one\n", 9},
    };
    for (const auto& c : cases) {
        // The log length before this case, so only this case's lines are checked at the end.
        const size_t logged_before = log.text().size();
        const std::string marks = dir_.join(c.marks);
        ASSERT_EQ(mkdir(marks.c_str(), 0755), 0);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        // The serving process is a child of its own, so a time-out and the killing of processes
        // there cannot disturb the test process. Its exit status carries the result: 0 as
        // expected, 1 wrong result, status or stream, 2 wrong body count.
        pid_t server = fork();
        ASSERT_GE(server, 0);
        if (server == 0) {
            // The serving process drops the client end; once it exits, the last copy of the server
            // end closes and drain in the parent ends.
            close(pair[1]);
            // One second before the script is ended.
            HTDaemonSettings.ScriptTimeOut = 1;
            HTReq.socket = HTConn.socket = pair[0];
            request_->output_stream = HTWriter_newNoClose(pair[0]);
            if (c.old_client) {
                free(HTReq.clientProtocol);
                HTReq.clientProtocol = nullptr;
            }
            // The marks directory goes in as the search, so it reaches the script as its first
            // argument.
            int result = run(c.script, "/cgi-bin/x", marks.c_str());
            bool kept = result == HT_LOADED && HTReply.status == c.status && !request_->output_stream;
            if (c.logged >= 0 && HTReply.contentLength != c.logged) _exit(2);
            _exit(kept ? 0 : 1);
        }
        // The parent drops its copy of the server end, or drain would never see the end.
        close(pair[0]);
        std::string reply = drain(pair[1]);  // ends when the serving process closes the connection
        close(pair[1]);
        int status = -1;
        ASSERT_EQ(waitpid(server, &status, 0), server);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.marks << " " << status;
        EXPECT_EQ(reply.substr(0, strlen(c.reply)), c.reply) << reply;
        EXPECT_TRUE(reply.ends_with(c.end)) << reply;
        // The process the script left behind; a value of 1 or less (such as 0 from an empty file)
        // fails before anything is sent a signal.
        pid_t left = atoi(read_file(marks + "/pid").c_str());
        ASSERT_GT(left, 1) << c.marks;
        EXPECT_TRUE(process_ended(left)) << c.marks << ": pid " << left << " lives on";
        // A process still alive is killed so it does not outlive the test.
        if (!process_ended(left)) kill(left, SIGKILL);
        const std::string lines = log.text().substr(logged_before);
        if (c.logged >= 0)
            EXPECT_NE(lines.find("] [ERROR] [host: 127.0.0.9] " + (kCut + std::to_string(c.logged)) + "\n"),
                      std::string::npos)
                << lines;
        else
            EXPECT_EQ(lines.find(kCut), std::string::npos) << lines;
    }
    // The sleeper got TERM first, and KILL when it survived it.
    EXPECT_EQ(read_file(dir_.join("sleeper/term")), "TERM\n");
}

TEST_F(Script, LoadScriptResultChecksItsArguments) {
    // A real open file, so that each call below has exactly one argument missing.
    FILE* fp = tmpfile();
    // A null file, a null stream or a null request each give HT_BAD_ARGUMENT.
    EXPECT_EQ(HTLoadScriptResult(nullptr, request_->output_stream, request_), HT_BAD_ARGUMENT);
    EXPECT_EQ(HTLoadScriptResult(fp, nullptr, request_), HT_BAD_ARGUMENT);
    EXPECT_EQ(HTLoadScriptResult(fp, request_->output_stream, nullptr), HT_BAD_ARGUMENT);
    fclose(fp);
}

}  // namespace
