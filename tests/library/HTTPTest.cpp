// Tests of the HTTP client against a scripted origin on 127.0.0.1: a child
// process that answers each connection with a reply from a table, sent in
// pieces, and records the request bytes it received.
#include "HTTP.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HTAABrow.h"
#include "HTAAUtil.h"
#include "HTError.h"
#include "HTFWriter.h"
#include "HTFormat.h"
#include "HTList.h"
#include "TestHooks.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

// One scripted answer: its pieces go out with a pause between them, so that
// each arrives by a read of its own; with `reset` the connection is then
// reset instead of closed, and with `stays_open` it stays open until the
// client closes it.
struct Reply {
    Pieces pieces;
    bool reset = false;
    bool stays_open = false;
};

Reply reply(const std::string& whole) { return Reply{{whole}}; }

// Reads from a socket until the header has ended and as many body bytes as
// its Content-Length names have come.
std::string read_request(int fd) {
    std::string data;
    char block[4096];
    size_t body_at = std::string::npos;
    size_t length = 0;
    for (;;) {
        if (body_at != std::string::npos && data.size() >= body_at + length) break;
        ssize_t n = read(fd, block, sizeof block);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        data.append(block, static_cast<size_t>(n));
        if (body_at == std::string::npos) {
            size_t end = data.find("\r\n\r\n");
            if (end == std::string::npos) continue;
            body_at = end + 4;
            size_t field = data.find("Content-Length: ");
            if (field != std::string::npos && field < end) length = strtoul(data.c_str() + field + 16, nullptr, 10);
        }
    }
    return data;
}

// The origin: a child process serving the replies in order, one connection
// each, recording every request into a file. After the last connection is
// accepted it stops listening, so a further connection is refused.
class ScriptedOrigin {
public:
    explicit ScriptedOrigin(std::vector<Reply> replies) : record_(dir_.join("requests")) {
        sockaddr_in addr;
        int listener = loopback_listener(&addr);
        port_ = ntohs(addr.sin_port);
        write_file(record_, "");
        pid_ = fork();
        if (pid_ == 0) {
            alarm(20);  // never outlive a test that went wrong
            for (size_t i = 0; i < replies.size(); ++i) {
                int fd = accept(listener, nullptr, nullptr);
                if (fd < 0) _exit(1);
                if (i + 1 == replies.size()) close(listener);
                std::string request = read_request(fd);
                FILE* fp = fopen(record_.c_str(), "ab");
                fprintf(fp, "%zu\n", request.size());
                fwrite(request.data(), 1, request.size(), fp);
                fclose(fp);
                for (size_t k = 0; k < replies[i].pieces.size(); ++k) {
                    if (k) usleep(20 * 1000);
                    const std::string& p = replies[i].pieces[k];
                    if (send(fd, p.data(), p.size(), MSG_NOSIGNAL) < 0) break;
                }
                if (replies[i].stays_open) {
                    char c;
                    while (read(fd, &c, 1) > 0) {
                    }
                }
                if (replies[i].reset) {
                    wait_until_delivered(fd);  // the reset comes behind the whole reply
                    linger lg{1, 0};
                    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
                }
                close(fd);
            }
            _exit(0);
        }
        close(listener);
    }
    ~ScriptedOrigin() {
        kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
    }
    ScriptedOrigin(const ScriptedOrigin&) = delete;
    ScriptedOrigin& operator=(const ScriptedOrigin&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int port() const { return port_; }

    // The requests received so far, in order.
    std::vector<std::string> requests() const {
        std::vector<std::string> all;
        std::string text = read_file(record_);
        size_t at = 0;
        while (at < text.size()) {
            size_t nl = text.find('\n', at);
            size_t n = strtoul(text.c_str() + at, nullptr, 10);
            all.push_back(text.substr(nl + 1, n));
            at = nl + 1 + n;
        }
        return all;
    }

private:
    TempDir dir_{"httptest."};
    std::string record_;
    int port_ = 0;
    pid_t pid_ = -1;
};

// The Host line of every request to the origin.
std::string host(const ScriptedOrigin& origin) { return "Host: 127.0.0.1:" + std::to_string(origin.port()) + "\r\n"; }

void* scheme_item(HTAAScheme scheme) { return reinterpret_cast<void*>(static_cast<intptr_t>(scheme)); }

// The newest error entry, or NULL.
const HTErrorInfo* top_error(HTRequest* request) {
    return request->error_stack ? static_cast<HTErrorInfo*>(HTList_objectAt(request->error_stack, 0)) : nullptr;
}

bool has_error(HTRequest* request, int element) {
    HTList* cur = request->error_stack;
    while (auto* e = static_cast<HTErrorInfo*>(HTList_nextObject(&cur)))
        if (e->element == element) return true;
    return false;
}

// A request for the raw body ("*/*") into a recording stream, without proxy
// settings from the environment.
class HTTPTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetTestHooks();
        for (const char* name : {"http_proxy", "HTTP_PROXY", "no_proxy", "NO_PROXY"}) env_.set(name, nullptr);
        request_ = HTRequest_new();
        request_->output_format = HTAtom_for("*/*");
        request_->output_stream = new RecordingStream(&out_);
    }
    void TearDown() override {
        if (request_->output_stream && !out_.ended()) request_->output_stream->free();
        HTRequest_delete(request_);
        HTProxyMode = NO;
        HTProxyHeaders = nullptr;
        HTUsingProxy = NO;
        HTSendFrom = NO;
        HTBodyTimeOut = 0;
        HTBodyOriginTimeOut = 0;
        HTBodyForwardHook = nullptr;
        ForgetBuiltInProtocols();  // a redirection followed registered them
    }

    int load(const std::string& address) {
        HTParentAnchor* anchor = HTAnchor_parent(HTAnchor_findAddress(address.c_str()));
        HTAnchor_setPhysical(anchor, address.c_str());
        request_->anchor = anchor;
        int result = HTLoadHTTP(request_);
        EXPECT_EQ(request_->connection, nullptr) << "the connection is cleared on every exit";
        // A chain that was ended is no longer the request's.
        EXPECT_EQ(request_->output_stream == nullptr, out_.ended());
        return result;
    }

    // How a load that delivers a body ended: with no failure given, loaded
    // and its stream freed; else failed, its stream aborted, with the reason
    // as the parameter of its error entry (made at `where`).
    void expect_body_load(int result, const char* failure, const char* where = "HTTPBodyToStream") {
        if (!failure) {
            EXPECT_EQ(result, HT_LOADED);
            EXPECT_EQ(out_.frees, 1);
            EXPECT_EQ(out_.aborts, 0);
            EXPECT_EQ(top_error(request_), nullptr);
            return;
        }
        EXPECT_EQ(result, HT_ERROR);
        EXPECT_EQ(out_.aborts, 1);
        EXPECT_EQ(out_.frees, 0);
        const HTErrorInfo* e = top_error(request_);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->element, HTErr_BadReply);
        EXPECT_EQ(e->severity, HTSev_Fatal);
        EXPECT_STREQ(e->par, failure);
        EXPECT_STREQ(e->where, where);
    }

    TestTimeBound bound_{60};  // every test waits on sockets
    ScopedEnv env_;
    HTRequest* request_ = nullptr;
    StreamRecord out_;
};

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

// The body ends at its Content-Length: what comes after it is dropped, and a
// reply whose body ends before it, or whose header section never ends,
// fails the load and aborts the stream. The length is read wherever the
// reads cut the header; a reply with no length is taken as it comes, one
// whose length cannot be read, or whose lengths disagree, is refused.
TEST_F(HTTPTest, TheBodyIsReadToItsLength) {
    struct Case {
        const char* why;
        std::string reply;
        HTMethod method;
        const char* cut;   // the parameter of the error entry; NULL for a load that succeeds
        const char* body;  // what reaches the output
    };
    const Case cases[] = {
        {"five of ten", "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", METHOD_GET,
         "reply ended after 5 of its 10 body bytes", "short"},
        {"line ends without CR", "HTTP/1.0 203 Partial\nServer: s\ncontent-length:\t12 \n\nshort", METHOD_GET,
         "reply ended after 5 of its 12 body bytes", "short"},
        {"no body at all", "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n", METHOD_GET,
         "reply ended after 0 of its 1 body bytes", ""},
        {"header never ends", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n", METHOD_GET,
         "reply ended inside its header section", ""},
        {"HEAD header never ends", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n", METHOD_HEAD,
         "reply ended inside its header section", ""},
        {"whole", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nwhole", METHOD_GET, nullptr, "whole"},
        {"more than named", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nlonger", METHOD_GET, nullptr, "lo"},
        {"more than named, after the line end", "HTTP/1.0 200 OK\r\nContent-Length: 7\r\n\r\nlonger\nand more",
         METHOD_GET, nullptr, "longer\n"},
        {"a body where none is named", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\nextra", METHOD_GET, nullptr,
         ""},
        {"no length", "HTTP/1.0 200 OK\r\n\r\nany", METHOD_GET, nullptr, "any"},
        {"length of nothing", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", METHOD_GET, nullptr, ""},
        // A body whose end cannot be told is no page.
        {"unreadable length", "HTTP/1.0 200 OK\r\nContent-Length: ten\r\n\r\nshort", METHOD_GET,
         "Content-Length is not one decimal number", ""},
        {"a signed length", "HTTP/1.0 200 OK\r\nContent-Length: +3\r\n\r\nshort", METHOD_GET,
         "Content-Length is not one decimal number", ""},
        {"a length and more", "HTTP/1.0 200 OK\r\nContent-Length: 3x\r\n\r\nshort", METHOD_GET,
         "Content-Length is not one decimal number", ""},
        {"a list of lengths", "HTTP/1.0 200 OK\r\nContent-Length: 3, 3\r\n\r\nshort", METHOD_GET,
         "Content-Length is not one decimal number", ""},
        {"lengths that disagree", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\nContent-Length: 5\r\n\r\nshort",
         METHOD_GET, "Conflicting Content-Length lines", ""},
        {"one length twice", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\ncontent-length: 3\r\n\r\nshort",
         METHOD_GET, nullptr, "sho"},
        {"HEAD: lengths that disagree", "HTTP/1.0 200 OK\r\nContent-Length: 9\r\nContent-Length: 5\r\n\r\n",
         METHOD_HEAD, nullptr, ""},
        {"length in the body", "HTTP/1.0 200 OK\r\n\r\nContent-Length: 99\r\n\r\n", METHOD_GET, nullptr,
         "Content-Length: 99\r\n\r\n"},
        {"HEAD: no body", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n", METHOD_HEAD, nullptr, ""},
        {"HEAD: a body sent all the same", "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello", METHOD_HEAD,
         nullptr, ""},
        // A header section that readers could read apart is refused.
        {"a line of blanks", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n \r\nhello", METHOD_GET,
         "Header line holds nothing but blanks", ""},
        {"a line of blanks before a field", "HTTP/1.0 200 OK\r\n \r\nContent-Length: 2\r\n\r\nhello",
         METHOD_GET, "Header line holds nothing but blanks", ""},
        {"a blank before the colon", "HTTP/1.0 200 OK\r\nContent-Length : 2\r\n\r\nhello", METHOD_GET,
         "Header field name holds a character that names may not hold", ""},
    };
    for (const Case& c : cases) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.why) + (split ? ", split" : ""));
            TearDown();
            out_ = StreamRecord();
            SetUp();
            Pieces pieces{c.reply};
            if (split) {
                // Reads that end inside the field's name and inside the
                // empty line that ends the header.
                size_t name = c.reply.find("ngth");
                size_t end = c.reply.find("\n\r\n");
                if (end == std::string::npos) end = c.reply.find("\n\n");
                std::vector<size_t> at{0};
                if (name != std::string::npos) at.push_back(name);
                if (end != std::string::npos) at.push_back(end + 2);
                at.push_back(c.reply.size());
                std::sort(at.begin(), at.end());
                pieces.clear();
                for (size_t i = 0; i + 1 < at.size(); ++i) pieces.push_back(c.reply.substr(at[i], at[i + 1] - at[i]));
            }
            ScriptedOrigin origin({Reply{pieces}});
            request_->method = c.method;
            const int result = load(origin.url("/doc"));
            EXPECT_EQ(out_.data, c.body);
            expect_body_load(result, c.cut);
        }
    }
}

namespace {

// A converter that reads what it is given (as the HTML and text streams
// do); to the test it hands the bytes on, counting the streams it built.
int reading_streams = 0;
HTStream* ReadingConverter(HTRequest*, void*, HTAtom*, HTAtom*, HTStream* output_stream) {
    ++reading_streams;
    return output_stream;
}

}  // namespace

// A body in a transfer coding fails the load (the client speaks HTTP/1.0,
// and no such body is framed the way it expects), and so does a content coding
// that a converter would have to read. The bytes of a coded content go out
// as they came where nothing reads them: the source, a type passed through
// or saved. Nothing of a refused body reaches the output, which is aborted,
// and no converter is even built for it.
TEST_F(HTTPTest, ACodingTheRequestCannotTakeFailsTheLoad) {
    const std::string chunked = "5\r\nhello\r\n0\r\n\r\n";
    const std::string gz("\x1f\x8b\x08\0\0\0\0\0\0\x03", 10);
    struct Case {
        const char* why;
        std::string reply;
        const char* wanted;  // the request's output format
        HTMethod method;
        const char* refused;  // the parameter of the error entry; NULL for a load that succeeds
    };
    const Case cases[] = {
        {"chunked source", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked, "*/*", METHOD_GET,
         "unsupported transfer coding chunked"},
        {"chunked page", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\ntransfer-encoding:  chunked \r\n\r\n" + chunked,
         "kiv/present", METHOD_GET, "unsupported transfer coding chunked"},
        {"two codings, two lines",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n" +
             chunked,
         "*/*", METHOD_GET, "unsupported transfer coding gzip, chunked"},
        {"chunked, no body to HEAD", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", "*/*", METHOD_HEAD,
         nullptr},
        {"gzip page", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n" + gz,
         "kiv/present", METHOD_GET, "unsupported content coding gzip"},
        {"gzip text, by default", "HTTP/1.0 200 OK\r\nContent-Encoding: x-gzip\r\n\r\n" + gz, "kiv/present",
         METHOD_GET, "unsupported content coding x-gzip"},
        {"gzip source", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: gzip\r\n\r\n" + gz, "*/*",
         METHOD_GET, nullptr},
        {"gzip archive", "HTTP/1.0 200 OK\r\nContent-Type: application/x-tar\r\nContent-Encoding: gzip\r\n\r\n" + gz,
         "kiv/present", METHOD_GET, nullptr},
        {"identity", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Encoding: identity\r\n\r\n<p>",
         "kiv/present", METHOD_GET, nullptr},
    };
    for (const Case& c : cases) {
        for (bool split : {false, true}) {
            SCOPED_TRACE(std::string(c.why) + (split ? ", split" : ""));
            TearDown();
            out_ = StreamRecord();
            SetUp();
            // Split, the header's last line end comes with a read of its own.
            const size_t end = c.reply.find("\r\n\r\n") + 3;
            ScriptedOrigin origin({split ? Reply{{c.reply.substr(0, end), c.reply.substr(end)}} : reply(c.reply)});
            request_->output_format = HTAtom_for(c.wanted);
            request_->method = c.method;
            HTSetConversion(request_->conversions, "text/html", "kiv/present", ReadingConverter, 1.0f, 0, 0);
            HTSetConversion(request_->conversions, "text/plain", "kiv/present", ReadingConverter, 1.0f, 0, 0);
            HTSetConversion(request_->conversions, "*/*", "kiv/present", HTPassThrough, 0.3f, 0, 0);
            reading_streams = 0;
            const int result = load(origin.url("/coded"));
            EXPECT_TRUE(out_.data == (c.refused ? "" : c.reply.substr(end + 1))) << out_.data.size();
            expect_body_load(result, c.refused);
            if (c.refused) {
                EXPECT_EQ(reading_streams, 0);
            }
        }
    }
}

// What a cut body delivered before it ended reaches the output, which is
// then aborted; a cache copy of it is not kept, nor of a body refused for
// its coding.
TEST_F(HTTPTest, ACutOrRefusedBodyLeavesNoCacheCopy) {
    struct Case {
        const char* reply;
        const char* came;
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nhalf", "half"},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nhalf\r\n0\r\n\r\n", ""},
    };
    TempDir cache("httpcache.");
    char* saved = HTCacheDir;
    HTCacheDir = strdup(cache.path().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TearDown();
        out_ = StreamRecord();
        SetUp();
        ScriptedOrigin origin({reply(c.reply)});
        EXPECT_EQ(load(origin.url("/c/cut.txt")), HT_ERROR);
        EXPECT_EQ(out_.data, c.came);
        EXPECT_EQ(out_.aborts, 1);
        EXPECT_TRUE(HTList_isEmpty(request_->anchor->cacheItems));
        EXPECT_TRUE(std::filesystem::is_empty(cache.path()));
    }
    HTCacheItem_clearAll();
    free(HTCacheDir);
    HTCacheDir = saved;
}

TEST_F(HTTPTest, HeadersSplitAcrossReadsAndNulBytesInTheBody) {
    const std::string body = std::string("a\0b\0\xff", 5);
    const std::string whole = "HTTP/1.0 200 OK\r\nServer: s\r\nContent-Type: application/x-thing\r\n\r\n" + body;
    Pieces bytes;
    for (char c : whole) bytes.emplace_back(1, c);
    ScriptedOrigin origin({Reply{bytes}});
    EXPECT_EQ(load(origin.url("/bin")), HT_LOADED);
    EXPECT_TRUE(out_.data == body) << out_.data.size();
    EXPECT_EQ(out_.frees, 1);
}

TEST_F(HTTPTest, ABinaryReplyWithoutStatusLineIsPassedAsItCame) {
    const std::string data = std::string("GIF89a\x80\x01\0\r\n\x02", 12);
    ScriptedOrigin origin({reply(data)});
    EXPECT_EQ(load(origin.url("/img")), HT_LOADED);
    EXPECT_TRUE(out_.data == data);
}

// A read error fails the load; when the header named a length, an entry
// above the system call's says how much of the body came.
TEST_F(HTTPTest, ABodyCutByAReadErrorAbortsTheStream) {
    struct Case {
        const char* reply;
        const char* cut;  // the parameter of the entry above the system call's, or NULL
    };
    const Case cases[] = {
        {"HTTP/1.0 200 OK\r\n\r\npartial", nullptr},
        {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", "reply ended after 5 of its 10 body bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        TearDown();
        out_ = StreamRecord();
        SetUp();
        ScriptedOrigin origin({Reply{{c.reply}, true}});
        EXPECT_EQ(load(origin.url("/cut")), HT_ERROR);
        EXPECT_EQ(out_.aborts, 1);
        EXPECT_EQ(out_.frees, 0);
        ASSERT_EQ(HTList_count(request_->error_stack), c.cut ? 2 : 1);
        auto* system = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, c.cut ? 1 : 0));
        EXPECT_EQ(system->element, HTErr_System);
        if (c.cut) {
            EXPECT_EQ(top_error(request_)->element, HTErr_BadReply);
            EXPECT_STREQ(top_error(request_)->par, c.cut);
        }
    }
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

TEST_F(HTTPTest, ProxyModeForwardsTheBodyAndCopiesTheReplyUnchanged) {
    const std::string answer = "HTTP/1.0 201 Created\r\nX-Odd:  kept as sent\r\n\r\nbody\0end";
    ScriptedOrigin origin({Reply{{answer.substr(0, 10), answer.substr(10)}}});
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ASSERT_EQ(write(sv[1], "a=1&b=2NEXT", 11), 11);
    request_->body_input = HTInputSocket_new(sv[0]);
    request_->content_length = 7;
    request_->method = METHOD_POST;
    free(request_->authorization);
    request_->authorization = strdup("Basic c2VjcmV0");
    HTSetConversion(request_->conversions, "text/html", "kiv/present", HTPassThrough, 1.0f, 0, 0);
    HTProxyMode = YES;
    std::string headers = "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n";
    HTProxyHeaders = headers.data();

    EXPECT_EQ(load(origin.url("/form")), HT_LOADED);
    ASSERT_EQ(origin.requests().size(), 1u);
    EXPECT_EQ(origin.requests()[0], std::string("POST /form HTTP/1.0\r\n") + host(origin) + headers + "\r\na=1&b=2");
    EXPECT_TRUE(out_.data == answer);
    EXPECT_EQ(out_.frees, 1);
    // What follows the body stays for the next reader.
    shutdown(sv[1], SHUT_WR);
    int length = 100;
    char* rest = HTInputSocket_getBlock(request_->body_input, &length);
    EXPECT_EQ(std::string(rest ? rest : "", static_cast<size_t>(length)), "NEXT");
    HTInputSocket_free(request_->body_input);
    request_->body_input = nullptr;
    close(sv[0]);
    close(sv[1]);
}

TEST_F(HTTPTest, ProxyModeFailsAClientBodyThatDoesNotComeWhole) {
    struct Case {
        long long length;  // as the client's request names it
        bool client_ends;  // else it stalls with its end open
    };
    const Case cases[] = {
        {(1LL << 32) + 7, true},  // a length past 4 GB: 11 bytes are no whole body
        {20, false},              // given up after the body's time
    };
    HTBodyTimeOut = 1;
    for (const auto& c : cases) {
        if (out_.ended()) {
            out_ = StreamRecord();
            request_->output_stream = new RecordingStream(&out_);
        }
        ScriptedOrigin origin({reply("HTTP/1.0 200 OK\r\n\r\nnot for this client")});
        int sv[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        timeval guard{8, 0};  // a reader that never gives up fails the case, not the run
        setsockopt(sv[0], SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        ASSERT_EQ(write(sv[1], "a=1&b=2NEXT", 11), 11);
        if (c.client_ends) shutdown(sv[1], SHUT_WR);
        request_->body_input = HTInputSocket_new(sv[0]);
        request_->content_length = c.length;
        request_->method = METHOD_POST;
        HTProxyMode = YES;
        char headers[] = "Content-Length: 11\r\n";
        HTProxyHeaders = headers;

        auto started = std::chrono::steady_clock::now();
        EXPECT_LT(load(origin.url("/form")), 0) << c.length;
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.length;
        EXPECT_TRUE(HTErrorHasFatal(request_, HTErr_Interrupted)) << c.length;
        // Nothing of the origin's reply: the caller answers the client.
        EXPECT_FALSE(out_.ended()) << c.length;
        EXPECT_EQ(out_.data, "") << c.length;
        HTErrorFree(request_);
        HTInputSocket_free(request_->body_input);
        request_->body_input = nullptr;
        close(sv[0]);
        close(sv[1]);
    }
}

// Calls of the body's hook, in order.
std::vector<BOOL> forward_calls;

TEST_F(HTTPTest, ProxyModeGivesUpAnOriginThatDoesNotTakeTheBody) {
    // The origin's connection is accepted by the system and never read.
    sockaddr_in addr;
    int listener = loopback_listener(&addr);
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t client = fork();
    ASSERT_GE(client, 0);
    if (client == 0) {  // a client that sends its body as fast as it is taken
        close(sv[0]);
        alarm(20);
        const std::string block(65536, 'x');
        while (write(sv[1], block.data(), block.size()) > 0) {
        }
        _exit(0);
    }
    close(sv[1]);
    request_->body_input = HTInputSocket_new(sv[0]);
    request_->content_length = 1LL << 30;
    request_->method = METHOD_POST;
    HTProxyMode = YES;
    char headers[] = "Content-Length: 1073741824\r\n";
    HTProxyHeaders = headers;
    HTBodyTimeOut = 10;
    HTBodyOriginTimeOut = 1;
    forward_calls.clear();
    HTBodyForwardHook = [](BOOL starts) { forward_calls.push_back(starts); };

    auto started = std::chrono::steady_clock::now();
    EXPECT_LT(load("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/form"), 0);
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(900));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_TRUE(HTErrorHasFatal(request_, HTErr_TimedOut));
    EXPECT_FALSE(HTErrorHasFatal(request_, HTErr_Interrupted));  // no fault of the client's
    EXPECT_EQ(forward_calls, (std::vector<BOOL>{YES, NO}));
    EXPECT_EQ(out_.data, "");
    HTInputSocket_free(request_->body_input);
    request_->body_input = nullptr;
    close(sv[0]);
    waitpid(client, nullptr, 0);
    close(listener);
}

TEST_F(HTTPTest, ProxyModeReadErrorAbortsTheStream) {
    ScriptedOrigin origin({Reply{{"HTTP/1.0 200 OK\r\n\r\nhalf"}, true}});
    HTProxyMode = YES;
    EXPECT_EQ(load(origin.url("/cut")), HT_ERROR);
    EXPECT_EQ(out_.aborts, 1);
    EXPECT_EQ(out_.frees, 0);
    EXPECT_TRUE(has_error(request_, HTErr_System));
}

TEST_F(HTTPTest, ProxyModeRefusesABadHeaderSectionBeforeAByteGoesOut) {
    const std::string line_8k = "X-Long: " + std::string(8192 - 8, 'l') + "\r\n";  // 8192 bytes before CR LF
    std::string endless = "HTTP/1.0 200 OK\r\n";
    while (endless.size() <= 70000) endless += "X-More: " + std::string(100, 'm') + "\r\n";
    struct Case {
        const char* why;
        std::string reply;
    };
    const Case cases[] = {
        {"NUL in a header line", std::string("HTTP/1.0 200 OK\r\nX-A: a\0b\r\n\r\nbody", 34)},
        {"NUL in the status line", std::string("HTTP/1.0 200 O\0K\r\n\r\nbody", 24)},
        {"bare CR in a header line", "HTTP/1.0 200 OK\r\nX-A: a\rb\r\n\r\nbody"},
        {"header line beyond 8 KiB", "HTTP/1.0 200 OK\r\nX-Long: x" + line_8k + "\r\nbody"},
        {"header section beyond 64 KiB", endless + "\r\nbody"},
        {"header section cut", "HTTP/1.0 200 OK\r\nContent-Type: te"},
        {"no reply at all", ""},
        // Its clients speak HTTP/1.0: a body in a transfer coding goes to none.
        {"transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n"},
        // Fields that a reader could take for others, or miss: the cache
        // would keep what the origin forbids, or the framing as the body.
        {"a blank before the colon", "HTTP/1.0 200 OK\r\nCache-Control : private\r\n\r\nbody"},
        {"a TAB before the colon", "HTTP/1.0 200 OK\r\nVary\t: Cookie\r\n\r\nbody"},
        {"transfer coding, a blank before the colon",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding : chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n"},
        {"a name that is no token", "HTTP/1.0 200 OK\r\nCache/Control: private\r\n\r\nbody"},
        {"a line of blanks", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n \t\r\nhello"},
        {"a line of blanks before a field", "HTTP/1.0 200 OK\r\n \r\nCache-Control: private\r\n\r\nbody"},
        {"a continuation of no field", "HTTP/1.0 200 OK\r\n Cache-Control: private\r\n\r\nbody"},
        {"no body, but refused all the same", "HTTP/1.0 304 Not Modified\r\nVary : Cookie\r\n\r\n"},
        // An interim reply is not the reply, and a switch of protocols is
        // never asked for.
        {"an interim reply alone", "HTTP/1.1 100 Continue\r\n\r\n"},
        {"an interim reply, then no status line", "HTTP/1.1 100 Continue\r\n\r\n<html>body</html>"},
        {"an interim reply's section refused", "HTTP/1.1 103 Early Hints\r\nLink : </s>\r\n\r\nHTTP/1.0 200 OK\r\n\r\nbody"},
        {"a switch of protocols", "HTTP/1.1 101 Switching Protocols\r\nUpgrade: x\r\n\r\nHTTP/1.0 200 OK\r\n\r\nbody"},
        // A reply without a status line that fits: none at all, a code of
        // more or fewer than three digits, with a sign, another protocol.
        {"no status line", "<HTML>Content-Length: 1\r\n\r\nmore</HTML>"},
        {"no status line, binary", "\x89PNG\r\n\x1a\n"},
        {"a code of four digits", "HTTP/1.0 2000 OK\r\n\r\nbody"},
        {"a code that wraps", "HTTP/1.0 4294967496 OK\r\n\r\nbody"},
        {"a code of two digits", "HTTP/1.0 20 OK\r\n\r\nbody"},
        {"a code with a sign", "HTTP/1.0 -200 OK\r\n\r\nbody"},
        {"another protocol", "ICY 200 OK\r\n\r\nbody"},
        {"an interim reply, then a status line that does not fit", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 2000 OK\r\n\r\nbody"},
        // What a client may not send: lengths other than one decimal
        // number, a folded line, a line without a field, a control byte.
        {"two lengths", "HTTP/1.0 200 OK\r\nContent-Length: 15\r\nContent-Length: 19\r\n\r\n0123456789abcdefghi"},
        {"a signed length", "HTTP/1.0 200 OK\r\nContent-Length: +15\r\n\r\n0123456789abcde"},
        {"a list of lengths", "HTTP/1.0 200 OK\r\nContent-Length: 16, 16\r\n\r\n0123456789abcdef"},
        {"a folded line", "HTTP/1.0 200 OK\r\nX-A: b\r\n Transfer-Encoding: chunked\r\n\r\n4\r\nbody\r\n0\r\n\r\n"},
        {"a line without a colon", "HTTP/1.0 200 OK\r\nJustText\r\n\r\nbody"},
        {"a control byte in a value", "HTTP/1.0 200 OK\r\nX-A: b\x01" "c\r\n\r\nbody"},
        {"a control byte in the value of a reply to HEAD", "HTTP/1.0 304 Not Modified\r\nX-A: b\x1b[2Jc\r\n\r\n"},
    };
    for (const Case& c : cases) {
        if (request_->output_stream) request_->output_stream->free();
        out_ = StreamRecord{};
        HTErrorFree(request_);
        request_->output_stream = new RecordingStream(&out_);
        ScriptedOrigin origin({reply(c.reply)});
        HTProxyMode = YES;
        EXPECT_EQ(load(origin.url("/bad")), HT_ERROR) << c.why;
        EXPECT_EQ(out_.data, "") << c.why;
        EXPECT_FALSE(out_.ended()) << c.why;  // the stream is the caller's, for the error reply
        EXPECT_FALSE(request_->output_started) << c.why;
        EXPECT_TRUE(has_error(request_, HTErr_BadReply)) << c.why;
    }
}

// The reply goes on to the end of the body its Content-Length names, where
// it is split across reads too; what an origin sends after it is dropped.
// Replies that have no body (to HEAD, a 304) end at their header section.
// The status line is the proxy's own version with the origin's code and
// reason. A reply cut short of its length goes on as far as it came and
// fails the load: its stream is aborted, so that the client never takes it
// for a whole one.
TEST_F(HTTPTest, ProxyModeStopsTheReplyAtItsLength) {
    struct Case {
        const char* why;
        Pieces pieces;
        HTMethod method;
        const char* want;
        const char* cut = nullptr;  // the parameter of the error entry of a failed load
    };
    const Case cases[] = {
        {"one read", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello world"}, METHOD_GET,
         "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
        {"later reads", {"HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nhel", "lo w", "orld"}, METHOD_GET,
         "HTTP/1.0 200 OK\r\nContent-Length: 8\r\n\r\nhello wo"},
        {"no length", {"HTTP/1.0 200 OK\r\n\r\nhello world"}, METHOD_GET, "HTTP/1.0 200 OK\r\n\r\nhello world"},
        {"chunked to HEAD", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"}, METHOD_HEAD,
         "HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"chunked 304, which has no body", {"HTTP/1.1 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"},
         METHOD_GET, "HTTP/1.0 304 Not Modified\r\nTransfer-Encoding: chunked\r\n\r\n"},
        // The proxy's own version, the origin's code and reason, its line ends.
        {"HTTP/1.1", {"HTTP/1.1 404 Not Here\r\nContent-Length: 4\r\n\r\nnone"}, METHOD_GET,
         "HTTP/1.0 404 Not Here\r\nContent-Length: 4\r\n\r\nnone"},
        {"no reason, line ends without CR", {"HTTP/1.1 200\nX-A: b\n\nbody"}, METHOD_GET,
         "HTTP/1.0 200 \nX-A: b\n\nbody"},
        // Lines that repeat one length go on as one.
        {"one length twice", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\nX-A: b\r\ncontent-length:  5\r\n\r\nhello!"},
         METHOD_GET, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\nX-A: b\r\n\r\nhello"},
        // What belongs to the origin's connection stays on that hop.
        {"per-connection fields",
         {"HTTP/1.1 200 OK\r\nConnection: close, X-Secret\r\nX-Secret: hop\r\nKeep-Alive: timeout=5\r\n"
          "Proxy-Connection: close\r\nUpgrade: h2c\r\nTE: trailers\r\nTrailer: X-T\r\nx-secret: again\r\n"
          "X-Secretive: kept\r\nCONNECTION: X-Other, cache-control\r\nx-other: hop\r\nX-A: b\r\n"
          "Cache-Control: no-store\r\n\r\nbody"},
         METHOD_GET,
         "HTTP/1.0 200 OK\r\nConnection: close\r\nX-Secretive: kept\r\nX-A: b\r\nCache-Control: no-store\r\n\r\nbody"},
        // A reply without a body ends at its header: what follows is dropped.
        {"HEAD, a body sent all the same", {"HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, METHOD_HEAD,
         "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n"},
        {"HEAD, more in a later read", {"HTTP/1.0 200 OK\r\n\r\n", "HTTP/1.0 200 OK\r\n\r\nmore"}, METHOD_HEAD,
         "HTTP/1.0 200 OK\r\n\r\n"},
        {"204 and more", {"HTTP/1.0 204 No Content\r\n\r\nHTTP/1.0 200 OK\r\n\r\nnot for this client"}, METHOD_GET,
         "HTTP/1.0 204 No Content\r\n\r\n"},
        {"304 and more", {"HTTP/1.0 304 Not Modified\r\nContent-Length: 4\r\n\r\nmore"}, METHOD_GET,
         "HTTP/1.0 304 Not Modified\r\nContent-Length: 4\r\n\r\n"},
        // Interim replies are no reply to an HTTP/1.0 client: the final one goes on.
        {"an interim reply, then the reply", {"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\n\r\nbody"},
         METHOD_GET, "HTTP/1.0 200 OK\r\n\r\nbody"},
        {"interim replies in the read of the reply",
         {"HTTP/1.1 102 Processing\r\nX-A: b\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </s>\r\n\r\n"
          "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbodymore"},
         METHOD_GET, "HTTP/1.0 200 OK\r\nContent-Length: 4\r\n\r\nbody"},
        {"an interim reply split across reads", {"HTTP/1.1 100 Con", "tinue\r\n\r\nHTTP/1.0 2", "00 OK\r\n\r\nbody"},
         METHOD_GET, "HTTP/1.0 200 OK\r\n\r\nbody"},
        {"an interim reply to HEAD", {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\nhello"},
         METHOD_HEAD, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n"},
        {"cut short", {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nsho", "rt"}, METHOD_GET,
         "HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort", "reply ended after 5 of its 10 body bytes"},
        {"nothing of its body", {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n"}, METHOD_GET,
         "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\n", "reply ended after 0 of its 1 body bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        TearDown();
        out_ = StreamRecord();
        SetUp();
        ScriptedOrigin origin({Reply{c.pieces}});
        HTProxyMode = YES;
        request_->method = c.method;
        const int result = load(origin.url("/long"));
        EXPECT_EQ(out_.data, c.want);
        expect_body_load(result, c.cut, "HTLoadHTTP");
    }
}

// A reply ends where its length says: the client reads no further, also
// when the origin keeps the connection open after it.
TEST_F(HTTPTest, AWholeReplyEndsWithoutWaitingForTheOriginToClose) {
    const Pieces pieces = {"HTTP/1.0 200 OK\r\nContent-Length: 11\r\n\r\nhello", " world"};
    for (bool proxy : {false, true}) {
        SCOPED_TRACE(proxy ? "proxy mode" : "client");
        TearDown();
        out_ = StreamRecord();
        SetUp();
        ScriptedOrigin origin({Reply{pieces, false, true}});
        HTProxyMode = proxy ? YES : NO;
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(load(origin.url("/open")), HT_LOADED);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
        EXPECT_EQ(out_.data, proxy ? pieces[0] + pieces[1] : "hello world");
        EXPECT_EQ(out_.frees, 1);
    }
}

TEST_F(HTTPTest, ProxyModePassesReplyHeadersWithinTheBounds) {
    // a header section of exactly 64 KiB holding a line of exactly 8 KiB
    std::string full = "HTTP/1.0 200 OK\r\nX-Long: " + std::string(8192 - 8, 'l') + "\r\n";
    while (65536 - 2 - full.size() > 200) full += "X-Fill: " + std::string(90, 'f') + "\r\n";
    full += "X-Last: " + std::string(65536 - 2 - full.size() - 10, 'z') + "\r\n\r\n";
    ASSERT_EQ(full.size(), 65536u);
    const std::string cases[] = {
        full + "body",
        "HTTP/1.0 200 OK\r\nX-A: b\r\n\r\nbody with " + std::string(1, '\0') + " and \r alone",
    };
    for (const std::string& answer : cases) {
        if (request_->output_stream) request_->output_stream->free();
        out_ = StreamRecord{};
        request_->output_stream = new RecordingStream(&out_);
        ScriptedOrigin origin({reply(answer)});
        HTProxyMode = YES;
        EXPECT_EQ(load(origin.url("/good")), HT_LOADED) << answer.substr(0, 40);
        EXPECT_TRUE(out_.data == answer) << answer.substr(0, 40);
        EXPECT_EQ(out_.frees, 1);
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

TEST_F(HTTPTest, ABodyToAPeerThatWentAwayFailsWithoutSignal) {
    // The peer accepts and closes at once; forwarding megabytes to it must
    // end in an error entry, not in SIGPIPE.
    sockaddr_in addr;
    int listener = loopback_listener(&addr, 1);
    pid_t peer = fork();
    if (peer == 0) {
        alarm(20);
        close(accept(listener, nullptr, nullptr));
        _exit(0);
    }
    close(listener);

    const int size = 8 << 20;
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    pid_t writer = fork();
    if (writer == 0) {
        close(sv[0]);
        std::string block(65536, 'b');
        for (int sent = 0; sent < size; sent += static_cast<int>(block.size()))
            if (write(sv[1], block.data(), block.size()) < 0) break;
        _exit(0);
    }
    close(sv[1]);
    request_->body_input = HTInputSocket_new(sv[0]);
    request_->content_length = size;
    request_->method = METHOD_POST;
    HTProxyMode = YES;
    char headers[] = "Content-Length: 8388608\r\n";
    HTProxyHeaders = headers;
    EXPECT_LT(load("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/sink"), 0);
    EXPECT_TRUE(has_error(request_, HTErr_System));
    EXPECT_FALSE(out_.ended());
    HTInputSocket_free(request_->body_input);
    close(sv[0]);
    int status;
    waitpid(writer, &status, 0);
    waitpid(peer, &status, 0);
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
