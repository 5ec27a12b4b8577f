// Tests of the HTTP client's forwarder (proxy mode) against a scripted
// origin on 127.0.0.1: the client's body passed on, and the origin's reply
// read, checked and passed to the client.
#include "HTTP.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTError.h"
#include "HTFWriter.h"
#include "HTFormat.h"
#include "HTTPTestFixture.h"
#include "TestStreams.h"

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

// A reply is told to begin with a status line as every reader of one tells
// it (HTStartsStatusLine): one meant as a status line that does not fit is
// refused as such; one that begins otherwise is a body alone; a status
// line whose first bytes come one by one is still one.
TEST_F(HTTPTest, ProxyModeTellsAStatusLineThatDoesNotFitFromNone) {
    struct Case {
        Pieces pieces;
        const char* refusal;  // NULL: loaded
    };
    const Case cases[] = {
        {{"ICY 200 OK\r\n\r\nbody"}, "status line that does not fit: ICY 200 OK"},
        {{"http/1.0 200 OK\r\n\r\nbody"}, "status line that does not fit: http/1.0 200 OK"},
        {{"<HTML>body</HTML>\r\n"}, "no status line"},
        {{"hello"}, "no status line"},
        {{"H", "T", "TP/1.0 200 OK\r\n\r\nbody"}, nullptr},
        {{"HTTP/1.1 100 Continue\r\n\r\nHT", "TP/1.0 200 OK\r\n\r\nbody"}, nullptr},
    };
    for (const Case& c : cases) {
        if (request_->output_stream) request_->output_stream->free();
        out_ = StreamRecord{};
        HTErrorFree(request_);
        request_->output_stream = new RecordingStream(&out_);
        ScriptedOrigin origin({Reply{c.pieces}});
        HTProxyMode = YES;
        const int result = load(origin.url("/s"));
        if (!c.refusal) {
            EXPECT_EQ(result, HT_LOADED) << c.pieces[0];
            EXPECT_EQ(out_.data, "HTTP/1.0 200 OK\r\n\r\nbody") << c.pieces[0];
            continue;
        }
        EXPECT_EQ(result, HT_ERROR) << c.pieces[0];
        const HTErrorInfo* e = top_error(request_);
        ASSERT_NE(e, nullptr) << c.pieces[0];
        EXPECT_STREQ(e->par, c.refusal) << c.pieces[0];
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
