// Tests of the HTTP client against a scripted origin on 127.0.0.1: the
// request it sends, what it does by the status table, redirections, and the
// retry with Basic credentials.
#include "HTTP.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTAABrow.h"
#include "HTAAUtil.h"
#include "HTError.h"
#include "HTFWriter.h"
#include "HTFormat.h"
#include "HTList.h"
#include "HTTPTestFixture.h"
#include "TestHooks.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

void* scheme_item(HTAAScheme scheme) { return reinterpret_cast<void*>(static_cast<intptr_t>(scheme)); }

}  // namespace

TEST_F(HTTPTest, SendsTheRequestByteForByte) {
    const std::string ua = "User-Agent: VexaTest/0.1  razuro/2.17\r\n";
    {
        // Method 0, no conversions, no referer: GET, the path with its query
        // but without fragment, the User-Agent line and the empty line.
        ScriptedOrigin origin({reply("HTTP/1.0 204 Nothing\r\n\r\n")});
        load(origin.url("/a/b.html?q=1#frag"));
        ASSERT_EQ(origin.requests().size(), 1u);
        EXPECT_EQ(origin.requests()[0], "GET /a/b.html?q=1 HTTP/1.0\r\n" + host(origin) + ua + "\r\n");
    }
    {
        // Accept lines from the global list first, then the request's; the
        // Referer without user information or fragment; From; Authorization.
        ScriptedOrigin origin({reply("HTTP/1.0 204 Nothing\r\n\r\n")});
        HTSetConversion(request_->conversions, "text/html", "kiv/present", HTPassThrough, 1.0f, 0, 0);
        HTSetConversion(request_->conversions, "image/gif", "kiv/present", HTPassThrough, 0.5f, 0, 0);
        HTSetConversion(request_->conversions, "text/x-other", "text/html", HTPassThrough, 0.5f, 0, 0);
        if (!HTGlobalConversions) HTGlobalConversions = HTList_new();
        HTSetConversion(HTGlobalConversions, "text/plain", "kiv/present", HTPassThrough, 0.25f, 0, 0);
        request_->method = METHOD_POST;
        request_->referer = HTAnchor_parent(HTAnchor_findAddress("http://joe:secret@ref.dom/page.html#part"));
        HTSendFrom = YES;
        HTSetMailAddress("joe@h.dom");
        request_->authorization = strdup("Basic am9lOnB3");
        load(origin.url("/x"));
        auto* global = static_cast<HTPresentation*>(HTList_removeLastObject(HTGlobalConversions));
        HTList* g = HTList_new();
        HTList_addObject(g, global);
        HTPresentation_deleteAll(g);  // the global record this test added
        ASSERT_EQ(origin.requests().size(), 1u);
        EXPECT_EQ(origin.requests()[0],
                  "POST /x HTTP/1.0\r\n" + host(origin) +
                      "Accept: text/plain; q=0.250\r\n"
                  "Accept: image/gif; q=0.500\r\n"
                  "Accept: text/html\r\n"
                  "Referer: http://ref.dom/page.html\r\n"
                  "From: joe@h.dom\r\n" +
                      ua + "Authorization: Basic am9lOnB3\r\n\r\n");
    }
}

// The referer's letters beyond ASCII too, as the address the loader sends.
TEST_F(HTTPTest, ControlBytesInThePathAndTheRefererAreEncoded) {
    ScriptedOrigin origin({reply("HTTP/1.0 204 Nothing\r\n\r\n")});
    request_->referer = HTAnchor_parent(HTAnchor_findAddress("http://ref.dom/caf\xc3\xa9\r\nX-Injected: 1"));
    load(origin.url("/p q\r\nX-Injected: 1\x7f"));
    ASSERT_EQ(origin.requests().size(), 1u);
    const std::string got = origin.requests()[0];
    EXPECT_EQ(got.substr(0, got.find("\r\n")), "GET /p%20q%0D%0AX-Injected:%201%7F HTTP/1.0");
    EXPECT_NE(got.find("Referer: http://ref.dom/caf%C3%A9%0D%0AX-Injected:%201\r\n"), std::string::npos) << got;
    EXPECT_EQ(got.find("\r\nX-Injected"), std::string::npos) << got;
}

TEST_F(HTTPTest, ThroughAProxyTheRequestLineCarriesTheWholeAddress) {
    ScriptedOrigin origin({reply("HTTP/1.0 200 OK\r\n\r\nvia proxy")});
    HTUsingProxy = YES;
    EXPECT_EQ(load(origin.url("/http://h.dom/x")), HT_LOADED);
    ASSERT_EQ(origin.requests().size(), 1u);
    // The Host line names the address asked for, not the proxy.
    EXPECT_EQ(origin.requests()[0].substr(0, 52), "GET http://h.dom/x HTTP/1.0\r\nHost: h.dom\r\nUser-Agent");
    EXPECT_EQ(out_.data, "via proxy");
}

// Through a proxy an error names the document's own address, the proxy,
// and what the proxy answered: its status and the words of its page.
TEST_F(HTTPTest, ThroughAProxyAnErrorNamesTheDocumentAndWhatTheProxyAnswered) {
    const std::string page =
        "<HTML>\n<HEAD>\n<TITLE>Error Message</TITLE>\n</HEAD>\n<BODY>\n<H1>Fatal Error </H1>\n"
        "Bad, Incomplete, or Unknown  Response:  unsupported transfer coding chunked &amp; more.\n<P>\n"
        "<!-- a <comment> -->\n<P><HR>\n<ADDRESS><A HREF=\"http://localhost/vexad/\">\nZent vexad os2</A></ADDRESS>\n"
        "</BODY>\n</HTML>";
    struct Case {
        std::string reply;
        int element;
        std::string par;
        bool stays_open = false;  // the proxy keeps the connection open after its reply
    };
    std::string endless = "HTTP/1.0 502 Bad gateway\r\n";
    while (endless.size() <= 70000) endless += "X-More: " + std::string(100, 'm') + "\r\n";
    const std::string doc = "http://joe:********@h.dom/x?a=%20b";  // unescaped: "%20" is a blank
    const Case cases[] = {
        {"HTTP/1.0 502 Bad gateway\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
             "\r\n\r\n" + page,
         HTErr_Internal,
         "http://joe:********@h.dom/x?a= b (through the proxy 127.0.0.1:PORT, which answered 502 Bad gateway: "
         "Bad, Incomplete, or Unknown Response: unsupported transfer coding chunked & more.)"},
        {"HTTP/1.0 404 Not found\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n  no\r\n such\tpage \r\n",
         HTErr_NotFound,
         "http://joe:********@h.dom/x?a= b (through the proxy 127.0.0.1:PORT, which answered 404 Not found: no such page)"},
        // A page of another type, or in a coding, is not read.
        {"HTTP/1.0 503 Busy\r\nContent-Type: image/gif\r\n\r\nGIF89a", HTErr_Internal,
         "http://joe:********@h.dom/x?a= b (through the proxy 127.0.0.1:PORT, which answered 503 Busy)"},
        {"HTTP/1.0 500 Oops\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n\x1f\x8b", HTErr_Internal,
         "http://joe:********@h.dom/x?a= b (through the proxy 127.0.0.1:PORT, which answered 500 Oops)"},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", HTErr_Forbidden,
         "http://joe:********@h.dom/x?a= b (through the proxy 127.0.0.1:PORT, which answered 403 Forbidden)"},
        // A page whose header section is refused is not read, nor waited for.
        {"HTTP/1.0 502 Bad gateway\r\nX : y\r\nContent-Type: text/plain\r\n\r\nwords", HTErr_Internal,
         "http://joe:********@h.dom/x?a= b (through the proxy 127.0.0.1:PORT, which answered 502 Bad gateway)", true},
        {endless + "\r\nwords", HTErr_Internal,
         "http://joe:********@h.dom/x?a= b (through the proxy 127.0.0.1:PORT, which answered 502 Bad gateway)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.substr(0, 30));
        TearDown();
        out_ = StreamRecord();
        SetUp();
        ScriptedOrigin proxy({Reply{{c.reply}, false, c.stays_open}});
        HTUsingProxy = YES;
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(load(proxy.url("/http://joe:secret@h.dom/x?a=%20b")), HT_ERROR);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        const HTErrorInfo* e = top_error(request_);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->element, c.element);
        std::string want = c.par;
        want.replace(want.find("PORT"), 4, std::to_string(proxy.port()));
        ASSERT_NE(e->par, nullptr) << "the error names no parameter";
        EXPECT_EQ(std::string(e->par), want);
    }

    // A page longer than the words kept is cut at a blank.
    TearDown();
    out_ = StreamRecord();
    SetUp();
    std::string words;
    for (int i = 0; i < 200; ++i) words += "word ";
    ScriptedOrigin proxy({reply("HTTP/1.0 502 Bad gateway\r\nContent-Type: text/plain\r\n\r\n" + words)});
    HTUsingProxy = YES;
    EXPECT_EQ(load(proxy.url("/http://h.dom/")), HT_ERROR);
    ASSERT_NE(top_error(request_), nullptr);
    ASSERT_NE(top_error(request_)->par, nullptr) << "the error names no parameter";
    const std::string par = top_error(request_)->par;
    EXPECT_NE(par.find(", which answered 502 Bad gateway: word word "), std::string::npos) << par;
    EXPECT_TRUE(par.ends_with(" word...)")) << par;
    EXPECT_LT(par.size(), 420u);

    // Without a proxy the address is the document's, as it was.
    TearDown();
    out_ = StreamRecord();
    SetUp();
    ScriptedOrigin origin({reply("HTTP/1.0 502 Bad gateway\r\nContent-Type: text/plain\r\n\r\nwords")});
    EXPECT_EQ(load(origin.url("/y")), HT_ERROR);
    ASSERT_NE(top_error(request_), nullptr);
    ASSERT_NE(top_error(request_)->par, nullptr) << "the error names no parameter";
    EXPECT_EQ(std::string(top_error(request_)->par), origin.url("/y"));
}

TEST_F(HTTPTest, ActsOnTheStatusTable) {
    struct Case {
        const char* reply;
        int result;
        int element;     // newest error entry; -1 for none
        int severity;
        const char* par;  // its parameter ("" for the document's address)
        const char* body;  // what reaches the output; NULL when the stream is not used
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>hi", HT_LOADED, -1, 0, nullptr, "<p>hi"},
        {"HTTP/1.0 203 Partial\r\n\r\npart", HT_LOADED, HTErr_Partial, HTSev_Info, nullptr, "part"},
        {"HTTP/1.0 204 No Content\r\n\r\n", HT_NO_DATA, HTErr_NoResponse, HTSev_Info, nullptr, nullptr},
        {"HTTP/1.0 205 Reset\r\n\r\n", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "HTTP/1.0 205 Reset", nullptr},
        {"HTTP/1.0 304 Not Modified\r\n\r\n", HT_LOADED, HTErr_NotModified, HTSev_Info, "", nullptr},
        {"HTTP/1.0 305 Use Proxy\r\n\r\n", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "HTTP/1.0 305 Use Proxy", nullptr},
        {"HTTP/1.0 400 Bad\r\n\r\nbody", HT_ERROR, HTErr_BadRequest, HTSev_Fatal, "", nullptr},
        {"HTTP/1.0 402 Pay\r\n\r\n", HT_ERROR, HTErr_PaymentRequired, HTSev_Fatal, "", nullptr},
        {"HTTP/1.0 403 Forbidden\r\n\r\n", HT_ERROR, HTErr_Forbidden, HTSev_Fatal, "", nullptr},
        {"HTTP/1.0 404 Not Found\r\n\r\n<html>", HT_ERROR, HTErr_NotFound, HTSev_Fatal, "", nullptr},
        {"HTTP/1.0 410 Gone\r\n\r\n", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "", nullptr},
        {"HTTP/1.0 500 Oops\r\n\r\n", HT_ERROR, HTErr_Internal, HTSev_Fatal, "", nullptr},
        {"HTTP/1.0 503 Busy\r\n\r\n", HT_ERROR, HTErr_Internal, HTSev_Fatal, "", nullptr},
        {"HTTP/1.0 600 What\r\n\r\n", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "HTTP/1.0 600 What", nullptr},
        // A status line of a single word.
        {"HTTP/1.0\r\n200 x\r\n\r\n", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "HTTP/1.0", nullptr},
        // A status line that does not fit is a bad reply, not a page: no
        // number read past its three digits, none with a sign, no other
        // protocol word.
        {"HTTP/1.0 4294967598 Moved\r\nLocation: http://127.0.0.1:1/\r\n\r\n", HT_ERROR, HTErr_BadReply,
         HTSev_Fatal, "HTTP/1.0 4294967598 Moved", nullptr},
        {"HTTP/1.0 4294967496 OK\r\n\r\n<p>page", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "HTTP/1.0 4294967496 OK",
         nullptr},
        {"HTTP/1.0 2000 OK\r\n\r\n<p>page", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "HTTP/1.0 2000 OK", nullptr},
        {"HTTP/1.0 20 OK\r\n\r\n<p>page", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "HTTP/1.0 20 OK", nullptr},
        {"HTTP/1.0 -200 OK\r\n\r\n<p>page", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "HTTP/1.0 -200 OK", nullptr},
        {"HTTP/1.0\t200 OK\r\n\r\n<p>page", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "HTTP/1.0\t200 OK", nullptr},
        {"ICY 200 OK\r\n\r\nmusic", HT_ERROR, HTErr_BadReply, HTSev_Fatal, "ICY 200 OK", nullptr},
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 2000 OK\r\n\r\nbody", HT_ERROR, HTErr_BadReply, HTSev_Fatal,
         "HTTP/1.0 2000 OK", nullptr},
        // Interim replies are passed over, and the final reply acted on; a
        // switch of protocols is never asked for.
        {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<p>hi", HT_LOADED, -1, 0,
         nullptr, "<p>hi"},
        {"HTTP/1.1 102 Processing\r\nX-A: b\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n"
         "HTTP/1.0 404 Not Found\r\n\r\n",
         HT_ERROR, HTErr_NotFound, HTSev_Fatal, "", nullptr},
        {"HTTP/1.1 100 Continue\r\n\r\n", HT_ERROR, HTErr_BadReply, HTSev_Fatal,
         "no final reply after an interim reply", nullptr},
        {"HTTP/1.1 100 Continue\r\n\r\n<html>old</html>", HT_ERROR, HTErr_BadReply, HTSev_Fatal,
         "no final reply after an interim reply", nullptr},
        {"HTTP/1.1 100 Continue\r\nX : y\r\n\r\nHTTP/1.0 200 OK\r\n\r\nbody", HT_ERROR, HTErr_BadReply,
         HTSev_Fatal, "Header field name holds a character that names may not hold", nullptr},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nHTTP/1.0 200 OK\r\n\r\nbody", HT_ERROR,
         HTErr_BadReply, HTSev_Fatal, "HTTP/1.1 101 Switching Protocols", nullptr},
        // No status line: an HTTP/0.9 reply, CR LF becoming LF for HTML.
        {"<html>old\r\nserver</html>", HT_LOADED, -1, 0, nullptr, "<html>old\nserver</html>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        ResetTestHooks();
        TearDown();
        out_ = StreamRecord();
        SetUp();
        ScriptedOrigin origin({reply(c.reply)});
        const std::string address = origin.url("/doc%20one");
        EXPECT_EQ(load(address), c.result);
        const HTErrorInfo* e = top_error(request_);
        if (c.element < 0) {
            EXPECT_EQ(e, nullptr);
        } else {
            ASSERT_NE(e, nullptr);
            EXPECT_EQ(e->element, c.element);
            EXPECT_EQ(e->severity, c.severity);
            if (c.par) {
                std::string want = *c.par ? c.par : origin.url("/doc one");
                EXPECT_STREQ(e->par, want.c_str());
            }
            EXPECT_STREQ(e->where, "HTLoadHTTP");
        }
        if (c.body) {
            EXPECT_EQ(out_.data, c.body);
            EXPECT_EQ(out_.frees, 1);
        } else {
            EXPECT_FALSE(out_.ended()) << "no chain was built: the stream stays the caller's";
        }
    }
    EXPECT_EQ(test_hooks.alerts, std::vector<std::string>{});  // reset by the last round
}

// Every redirection code by method: 301 and 302 keep the method, 303 fetches
// with GET (HEAD stays HEAD), 307 and 308 keep GET and HEAD and refuse to
// repeat any other method unasked; each followed one leaves its notice.
TEST_F(HTTPTest, RedirectionsByCodeAndMethod) {
    struct Case {
        int code;
        HTMethod method;
        HTMethod then;  // the method of the second request; 0 when there is none
        int notice;     // the entry a followed redirection leaves
    };
    const Case cases[] = {
        {301, METHOD_GET, METHOD_GET, HTErr_Moved},    {301, METHOD_POST, METHOD_POST, HTErr_Moved},
        {302, METHOD_HEAD, METHOD_HEAD, HTErr_Found},  {302, METHOD_POST, METHOD_POST, HTErr_Found},
        {303, METHOD_GET, METHOD_GET, HTErr_Method},   {303, METHOD_HEAD, METHOD_HEAD, HTErr_Method},
        {303, METHOD_POST, METHOD_GET, HTErr_Method},  {303, METHOD_PUT, METHOD_GET, HTErr_Method},
        {307, METHOD_GET, METHOD_GET, HTErr_Found},    {307, METHOD_HEAD, METHOD_HEAD, HTErr_Found},
        {307, METHOD_POST, METHOD_INVALID, 0},         {307, METHOD_DELETE, METHOD_INVALID, 0},
        {308, METHOD_GET, METHOD_GET, HTErr_Moved},    {308, METHOD_HEAD, METHOD_HEAD, HTErr_Moved},
        {308, METHOD_POST, METHOD_INVALID, 0},
    };
    for (const Case& c : cases) {
        const std::string status = "HTTP/1.0 " + std::to_string(c.code) + " Elsewhere";
        SCOPED_TRACE(status + " to " + HTMethod_name(c.method));
        TearDown();
        out_ = StreamRecord();
        SetUp();
        ScriptedOrigin origin({reply(status + "\r\nLocation: /new\r\n\r\nold"),
                               reply("HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\nnew")});
        request_->method = c.method;
        const std::vector<std::string> got = [&] {
            load(origin.url("/old"));
            return origin.requests();
        }();
        if (c.then == METHOD_INVALID) {
            // Not followed: the reply is reported as before, nothing is sent again.
            EXPECT_EQ(got.size(), 1u);
            ASSERT_NE(top_error(request_), nullptr);
            EXPECT_EQ(top_error(request_)->element, HTErr_BadReply);
            EXPECT_EQ(top_error(request_)->severity, HTSev_Fatal);
            ASSERT_NE(top_error(request_)->par, nullptr) << "the error names no parameter";
            EXPECT_EQ(top_error(request_)->par, status);
            EXPECT_FALSE(out_.ended());
            continue;
        }
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[1].substr(0, got[1].find("\r\n")), std::string(HTMethod_name(c.then)) + " /new HTTP/1.0");
        // The reply to HEAD ends at its header: the body sent after it is dropped.
        EXPECT_EQ(out_.data, c.then == METHOD_HEAD ? "" : "new");
        EXPECT_EQ(out_.frees, 1);
        EXPECT_TRUE(has_error(request_, c.notice));
        EXPECT_EQ(request_->redirections, 1);
    }
    EXPECT_EQ(test_hooks.alerts, std::vector<std::string>{});
}

TEST_F(HTTPTest, ARefusedConnectionLeavesTheStreamToTheCaller) {
    int port;
    {
        ScriptedOrigin gone({});
        port = gone.port();
    }
    EXPECT_LT(load("http://127.0.0.1:" + std::to_string(port) + "/x"), 0);
    EXPECT_TRUE(has_error(request_, HTErr_Internal));
    EXPECT_FALSE(out_.ended());
}

TEST_F(HTTPTest, FollowsRedirectionsInEveryLocationForm) {
    struct Case {
        const char* field;  // the location line, the origin's own address put in for %s
        const char* path;   // the path then requested
    };
    const Case cases[] = {
        {"Location: %s/two", "/two"},
        {"Location:%s/two", "/two"},  // no blank after the colon
        {"location:   /abs", "/abs"},
        {"URI: rel#frag", "/dir/rel"},
        {"Uri:rel", "/dir/rel"},
        // the rest of the line, its blanks asked for as %20
        {"Location: /files/a b.html", "/files/a%20b.html"},
        {"Location: name with\tblanks", "/dir/name%20with%09blanks"},
        // never above the root of the origin's paths
        {"Location: ../../../../up.html", "/up.html"},
        {"Location: /../x/../../y?q=/../z", "/y?q=/../z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.field);
        TearDown();
        out_ = StreamRecord();
        SetUp();
        // An absolute location names the second origin; a relative one the
        // first origin itself, which then serves the document too.
        ScriptedOrigin second({reply("HTTP/1.0 200 OK\r\n\r\nsecond")});
        std::string field = c.field;
        size_t at = field.find("%s");
        if (at != std::string::npos) field.replace(at, 2, second.url(""));
        ScriptedOrigin first({reply("HTTP/1.0 302 Found\r\n" + field + "\r\nServer: x\r\n\r\nmoved"),
                              reply("HTTP/1.0 200 OK\r\n\r\nsecond")});
        EXPECT_EQ(load(first.url("/dir/one")), HT_LOADED);
        EXPECT_EQ(out_.data, "second");
        const ScriptedOrigin& served = at != std::string::npos ? second : first;
        const std::vector<std::string> got = served.requests();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back().substr(0, got.back().find(' ', 4)), std::string("GET ") + c.path);
        EXPECT_EQ(request_->redirections, 1);
        const HTErrorInfo* found = nullptr;
        HTList* cur = request_->error_stack;
        while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur)))
            if (e->element == HTErr_Found) found = e;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->severity, HTSev_Info);
        EXPECT_STREQ(found->where, "HTTPRedirect");
    }
}

TEST_F(HTTPTest, RelativeLocationsResolveAgainstTheDocument) {
    // One origin serves the 301 and the document it points to; the blanks
    // around the location are no part of it.
    ScriptedOrigin origin({reply("HTTP/1.0 301 Moved\r\nURI:  ../up.html  \t\r\n\r\n"),
                           reply("HTTP/1.0 200 OK\r\n\r\nthere")});
    EXPECT_EQ(load(origin.url("/a/b/c.html")), HT_LOADED);
    EXPECT_EQ(out_.data, "there");
    ASSERT_EQ(origin.requests().size(), 2u);
    EXPECT_EQ(origin.requests()[1].substr(0, 24), "GET /a/up.html HTTP/1.0\r");
    EXPECT_TRUE(has_error(request_, HTErr_Moved));
}

TEST_F(HTTPTest, RedirectionsThatAreNotFollowed) {
    struct Case {
        const char* reply;
        int element;
        const char* why = nullptr;  // said after the document's address, when given
    };
    const Case cases[] = {
        // No location at all, or only in the body after the header ended:
        // a line of blanks ends it as it ends every header section.
        {"HTTP/1.0 301 Moved\r\nServer: x\r\n\r\n", HTErr_BadReply, "a 301 redirection without a Location"},
        // A location that names no address.
        {"HTTP/1.0 302 Found\r\nLocation: \r\n\r\n", HTErr_BadReply, "a 302 redirection whose Location names no address"},
        {"HTTP/1.0 302 Found\r\nLocation:\r\n\r\n", HTErr_BadReply, "a 302 redirection whose Location names no address"},
        {"HTTP/1.0 303 See Other\r\nURI: \t\r\n\r\n", HTErr_BadReply, "a 303 redirection whose Location names no address"},
        {"HTTP/1.0 302 Found\r\n\r\nLocation: http://127.0.0.1:1/\r\n", HTErr_BadReply},
        {"HTTP/1.0 302 Found\r\nServer: x\r\n \t\r\nLocation: http://127.0.0.1:1/\r\n\r\n", HTErr_BadReply},
        // A header section the reader refuses.
        {"HTTP/1.0 302 Found\r\n  Location: http://127.0.0.1:1/\r\n\r\n", HTErr_BadReply},
        {"HTTP/1.0 302 Found\r\nX-Note : x\r\nLocation: http://127.0.0.1:1/\r\n\r\n", HTErr_BadReply},
        // Only http, ftp, gopher and news are followed.
        {"HTTP/1.0 302 Found\r\nLocation: file:/etc/passwd\r\n\r\n", HTErr_Forbidden},
        {"HTTP/1.0 302 Found\r\nLocation: telnet://h.dom/\r\n\r\n", HTErr_Forbidden},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TearDown();
        out_ = StreamRecord();
        SetUp();
        ScriptedOrigin origin({reply(c.reply)});
        EXPECT_EQ(load(origin.url("/x")), HT_ERROR);
        ASSERT_NE(top_error(request_), nullptr);
        EXPECT_EQ(top_error(request_)->element, c.element);
        EXPECT_EQ(top_error(request_)->severity, HTSev_Fatal);
        if (c.why) {
            const HTErrorInfo* e = top_error(request_);
            EXPECT_EQ(std::string(e->par ? e->par : "", e->par ? e->par_length : 0),
                      origin.url("/x") + " (" + c.why + ")");
        }
        EXPECT_EQ(request_->redirections, 0);
        EXPECT_FALSE(out_.ended());
    }
}

// A redirection to an address of a kind that no loader takes fails as a
// link to it would: the request names that address, no access module is
// bound to it, and no failure entry stands in the way of saying so.
TEST_F(HTTPTest, ARedirectionToAnAddressNoLoaderTakesIsToldAsALinkToItWouldBe) {
    for (const char* target : {"mailto:someone@h.dom", "foo:bar"}) {
        SCOPED_TRACE(target);
        TearDown();
        out_ = StreamRecord();
        SetUp();
        ScriptedOrigin origin({reply(std::string("HTTP/1.0 302 Found\r\nLocation: ") + target + "\r\n\r\n")});
        EXPECT_EQ(load(origin.url("/x")), HT_ERROR);
        ASSERT_NE(request_->anchor, nullptr);
        EXPECT_STREQ(request_->anchor->address, target);
        EXPECT_EQ(HTAnchor_protocol(request_->anchor), nullptr);
        HTList* cur = request_->error_stack;
        while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur)))
            EXPECT_EQ(e->severity & (HTSev_Fatal | HTSev_NonFatal), 0) << e->element;
        EXPECT_FALSE(out_.ended());
    }
}

TEST_F(HTTPTest, NineRedirectionsAreFollowedAndTheTenthRefused) {
    std::vector<Reply> replies;
    for (int i = 0; i < 10; ++i) replies.push_back(reply("HTTP/1.0 302 Found\r\nLocation: /r" + std::to_string(i + 1) + "\r\n\r\n"));
    ScriptedOrigin origin(replies);
    EXPECT_EQ(load(origin.url("/r0")), HT_ERROR);
    EXPECT_EQ(origin.requests().size(), 10u);
    EXPECT_EQ(request_->redirections, 10);
    EXPECT_TRUE(has_error(request_, HTErr_TooManyRedirections));
    EXPECT_FALSE(out_.ended());
}

TEST_F(HTTPTest, CredentialsNeverFollowARedirectionToAnotherPort) {
    ScriptedOrigin other({reply("HTTP/1.0 200 OK\r\n\r\nelsewhere")});
    ScriptedOrigin protected_origin({reply("HTTP/1.0 302 Found\r\nLocation: " + other.url("/x") + "\r\n\r\n")});
    // A protected area the user already gave credentials for.
    HTAAServer* server = HTAAServer_new("127.0.0.1", protected_origin.port());
    HTList* schemes = HTList_new();
    HTList_addObject(schemes, scheme_item(HTAA_BASIC));
    auto** params = static_cast<HTAssocList**>(calloc(HTAA_MAX_SCHEMES, sizeof(HTAssocList*)));
    char args[] = "realm=\"R\"";
    params[HTAA_BASIC] = HTAA_parseArgList(args);
    HTAASetup_new(server, "*", schemes, params);
    HTAARealm_new(server->realms, "R", "joe", "pw");

    EXPECT_EQ(load(protected_origin.url("/secret")), HT_LOADED);
    EXPECT_EQ(out_.data, "elsewhere");
    ASSERT_EQ(protected_origin.requests().size(), 1u);
    EXPECT_NE(protected_origin.requests()[0].find("\r\nAuthorization: Basic am9lOnB3\r\n"), std::string::npos);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].find("Authorization"), std::string::npos) << other.requests()[0];
    EXPECT_EQ(request_->authorization, nullptr);
    EXPECT_EQ(request_->auth_setup, nullptr);
    EXPECT_EQ(request_->auth_realm, nullptr);
}

// Credentials the request carries of its own (as a proxy passes on its
// client's) go to the address asked for, never where it redirects.
TEST_F(HTTPTest, TheRequestsOwnCredentialsNeverFollowARedirection) {
    ScriptedOrigin other({reply("HTTP/1.0 200 OK\r\n\r\nelsewhere")});
    ScriptedOrigin first({reply("HTTP/1.0 302 Found\r\nLocation: " + other.url("/x") + "\r\n\r\n")});
    request_->authorization = strdup("Basic am9lOnB3");
    EXPECT_EQ(load(first.url("/secret")), HT_LOADED);
    EXPECT_EQ(out_.data, "elsewhere");
    ASSERT_EQ(first.requests().size(), 1u);
    EXPECT_NE(first.requests()[0].find("\r\nAuthorization: Basic am9lOnB3\r\n"), std::string::npos);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].find("Authorization"), std::string::npos) << other.requests()[0];
}

TEST_F(HTTPTest, A401IsRetriedWithBasicCredentials) {
    ScriptedOrigin origin({reply("HTTP/1.0 401 Unauthorized\r\n"
                                 "WWW-Authenticate: Basic realm=\"first\"\r\n"
                                 "WWW-Authenticate: Digest realm=\"d\"\r\n"
                                 "WWW-Authenticate: Basic realm=\"second\"\r\n\r\nDenied"),
                           reply("HTTP/1.0 200 OK\r\n\r\nsecret page"),
                           reply("HTTP/1.0 200 OK\r\n\r\nother page")});
    test_hooks.user_answer = "u";
    test_hooks.password_answer = "p";
    EXPECT_EQ(load(origin.url("/area/one.html")), HT_LOADED);
    EXPECT_EQ(out_.data, "secret page");
    // The later line for Basic replaced the earlier one's parameters.
    EXPECT_EQ(test_hooks.prompts, std::vector<std::string>{"Document is protected. Enter username for second at 127.0.0.1"});
    ASSERT_EQ(origin.requests().size(), 2u);
    EXPECT_EQ(origin.requests()[0].find("Authorization"), std::string::npos);
    EXPECT_NE(origin.requests()[1].find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos);
    EXPECT_EQ(request_->auth_offered, nullptr) << "the offer went to the setup";

    // A second document under the same template carries the credentials at once.
    HTRequest* again = HTRequest_new();
    again->output_format = HTAtom_for("*/*");
    StreamRecord second;
    again->output_stream = new RecordingStream(&second);
    std::string address = origin.url("/area/two.html");
    again->anchor = HTAnchor_parent(HTAnchor_findAddress(address.c_str()));
    HTAnchor_setPhysical(again->anchor, address.c_str());
    EXPECT_EQ(HTLoadHTTP(again), HT_LOADED);
    EXPECT_EQ(second.data, "other page");
    ASSERT_EQ(origin.requests().size(), 3u);
    EXPECT_NE(origin.requests()[2].find("\r\nAuthorization: Basic dTpw\r\n"), std::string::npos);
    EXPECT_EQ(test_hooks.prompts.size(), 1u);
    HTRequest_delete(again);
}

TEST_F(HTTPTest, AFailedRetryIsAnError) {
    const std::string denied = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"R\"\r\n\r\n";
    test_hooks.user_answer = "u";
    test_hooks.password_answer = "p";
    {
        // The retry finds the server gone.
        ScriptedOrigin origin({reply(denied)});
        EXPECT_EQ(load(origin.url("/gone/doc")), HT_ERROR);
        EXPECT_TRUE(has_error(request_, HTErr_Internal));
        EXPECT_FALSE(out_.ended());
    }
    TearDown();
    out_ = StreamRecord();
    SetUp();
    test_hooks.user_answer = "u";
    test_hooks.password_answer = "wrong";
    {
        // Refused again, and the user gives up.
        ScriptedOrigin origin({reply(denied), reply(denied)});
        test_hooks.confirm_answer = NO;
        EXPECT_EQ(load(origin.url("/twice/doc")), HT_ERROR);
        EXPECT_EQ(test_hooks.confirms, std::vector<std::string>{"Authorization failed.  Retry?"});
        ASSERT_NE(top_error(request_), nullptr);
        EXPECT_EQ(top_error(request_)->element, HTErr_Unauthorized);
        EXPECT_EQ(origin.requests().size(), 2u);
        EXPECT_FALSE(out_.ended());
    }
}

TEST_F(HTTPTest, AFurther401GivesTheSetupTheNewSchemesAndParameters) {
    const std::string denied = "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"R\"\r\n\r\n";
    ScriptedOrigin origin({reply(denied),
                           reply("HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"R2\"\r\n"
                                 "WWW-Authenticate: Pubkey\r\n\r\n"),
                           reply("HTTP/1.0 200 OK\r\n\r\nin")});
    test_hooks.user_answer = "u";
    test_hooks.password_answer = "p";
    test_hooks.confirm_answer = YES;
    EXPECT_EQ(load(origin.url("/again/doc")), HT_LOADED);
    EXPECT_EQ(out_.data, "in");
    HTAASetup* setup = HTAASetup_lookup("127.0.0.1", origin.port(), "again/doc");
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(HTList_count(setup->schemes), 2);
    EXPECT_STREQ(HTAssoc_lookup(setup->scheme_params[HTAA_BASIC], "realm"), "R2");
    EXPECT_EQ(test_hooks.prompts.back(), "Document is protected. Enter username for R2 at 127.0.0.1");
}

TEST_F(HTTPTest, ParsingA401ReplacesWhatTheRequestHeld) {
    const char* first = "WWW-Authenticate: Basic realm=\"a\"\r\nKIV-Protection-Template: /t/*\r\n\r\n";
    const char* second = "no colon here\r\nWWW-Authenticate: Unknown x=1\r\nWWW-Authenticate:  basic  realm=b, x=\"1,2\"\r\n\r\n";
    Feeder one({first});
    HTInputSocket* in = HTInputSocket_new(one.fd());
    EXPECT_TRUE(parse_401_headers(request_, in));
    HTInputSocket_free(in);
    EXPECT_EQ(HTList_count(request_->auth_offered), 1);
    EXPECT_STREQ(request_->auth_template, "/t/*");
    EXPECT_STREQ(HTAssoc_lookup(request_->auth_params[HTAA_BASIC], "realm"), "a");

    Feeder two({second});
    in = HTInputSocket_new(two.fd());
    parse_401_headers(request_, in);  // the first offer is freed (no setup took it)
    HTInputSocket_free(in);
    EXPECT_EQ(HTList_count(request_->auth_offered), 1);
    EXPECT_EQ(request_->auth_template, nullptr);
    ASSERT_NE(request_->auth_params, nullptr);
    EXPECT_STREQ(HTAssoc_lookup(request_->auth_params[HTAA_BASIC], "realm"), "b");
    EXPECT_STREQ(HTAssoc_lookup(request_->auth_params[HTAA_BASIC], "x"), "1,2");
    HTAA_dropOffer(request_);
    EXPECT_EQ(request_->auth_offered, nullptr);

    // A header section the reader refuses offers nothing: a line of blanks,
    // a blank before a colon.
    for (const char* section : {"Server: x\r\n \r\nWWW-Authenticate: Basic realm=c\r\n\r\n",
                                "WWW-Authenticate : Basic realm=c\r\n\r\n",
                                "Server: x\r\nWWW-Authenticate: Basic realm=c\r\nX-Y\t: z\r\n\r\n"}) {
        HTErrorFree(request_);
        Feeder feed({section});
        in = HTInputSocket_new(feed.fd());
        EXPECT_FALSE(parse_401_headers(request_, in)) << section;
        HTInputSocket_free(in);
        EXPECT_EQ(HTList_count(request_->auth_offered), 0) << section;
        EXPECT_TRUE(has_error(request_, HTErr_BadReply)) << section;
        HTAA_dropOffer(request_);
    }
}

TEST(HTTPCleanup, ClosesFreesAndClearsTheRequestsConnection) {
    EXPECT_EQ(HTTPCleanup(nullptr), -1);
    HTRequest* request = HTRequest_new();
    auto* connection = new HTTPConnection{};
    connection->socket = -1;
    connection->request = request;
    request->connection = connection;
    EXPECT_EQ(HTTPCleanup(connection), 0);
    EXPECT_EQ(request->connection, nullptr);

    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    connection = new HTTPConnection{};
    connection->socket = sv[0];
    connection->input = HTInputSocket_new(sv[0]);
    connection->request = request;
    EXPECT_EQ(HTTPCleanup(connection), 0);
    char c;
    EXPECT_EQ(read(sv[1], &c, 1), 0) << "the peer sees the close";
    close(sv[1]);
    HTRequest_delete(request);
}

TEST_F(HTTPTest, TracesMaskTheAuthorizationValue) {
    ScriptedOrigin origin({reply("HTTP/1.0 204 Nothing\r\n\r\n")});
    request_->authorization = strdup("Basic c2VjcmV0");
    int saved = HTTraceFlag;
    HTTraceFlag = HT_TRACE_PROT;
    testing::internal::CaptureStderr();
    load(origin.url("/x"));
    std::string traced = testing::internal::GetCapturedStderr();
    HTTraceFlag = saved;
    EXPECT_NE(traced.find("HTTP Tx..... GET /x HTTP/1.0"), std::string::npos) << traced;
    EXPECT_NE(traced.find("Authorization: ********"), std::string::npos) << traced;
    EXPECT_EQ(traced.find("c2VjcmV0"), std::string::npos) << traced;
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_NE(origin.requests()[0].find("Authorization: Basic c2VjcmV0\r\n"), std::string::npos);
}

TEST_F(HTTPTest, WithACacheDirectoryTheReplyIsAlsoCached) {
    TempDir cache("httpcache.");
    char* saved = HTCacheDir;
    HTCacheDir = strdup(cache.path().c_str());
    const std::string message = "Content-Type: text/plain\r\n\r\ncached body";
    ScriptedOrigin origin({reply("HTTP/1.0 200 OK\r\n" + message)});
    EXPECT_EQ(load(origin.url("/c/page.txt")), HT_LOADED);
    EXPECT_EQ(out_.data, "cached body");
    ASSERT_NE(request_->anchor->cacheItems, nullptr);
    auto* item = static_cast<HTCacheItem*>(HTList_objectAt(request_->anchor->cacheItems, 0));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->format, HTAtom_for("kiv/mime"));
    EXPECT_EQ(read_file(item->file_name), message);
    HTCacheItem_clearAll();
    free(HTCacheDir);
    HTCacheDir = saved;
}
