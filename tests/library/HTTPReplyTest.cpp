// Reading an origin's reply: its status line, by the one reader, and a
// whole reply through the HTTP client from a scripted origin on 127.0.0.1:
// its header section as it comes, its body to its length.
#include "HTTPReply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "HTError.h"
#include "HTFWriter.h"
#include "HTFormat.h"
#include "HTList.h"
#include "HTTP.h"
#include "HTTPTestFixture.h"
#include "TestStreams.h"
#include "TestUtil.h"

TEST(HTTPReply, AStatusLineIsTheVersionOneBlankThreeDigitsAndTheReason) {
    struct Case { std::string line; bool ok; int major, minor, code; const char* reason; };
    const Case cases[] = {
        {"HTTP/1.0 200 OK", true, 1, 0, 200, "OK"},
        {"HTTP/1.1 404 Not Found", true, 1, 1, 404, "Not Found"},
        {"HTTP/1.0 302", true, 1, 0, 302, ""},
        {"HTTP/1.0 204 ", true, 1, 0, 204, ""},
        {"HTTP/1.0 200 caf\xc3\xa9\tand more", true, 1, 0, 200, "caf\xc3\xa9\tand more"},
        {"HTTP/1.0 100 Continue", true, 1, 0, 100, "Continue"},
        {"HTTP/1.0 599 Last", true, 1, 0, 599, "Last"},
        {"HTTP/1.0 600 Past", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 099 Before", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 4294967598 Moved", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 4294967496 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 2000 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 20 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 -200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 +200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0\t200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0  200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 200\tOK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 200OK", false, 0, 0, 0, nullptr},
        {"ICY 200 OK", false, 0, 0, 0, nullptr},
        {"http/1.0 200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/10 200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.10 200 OK", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 200 O\x01K", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 200 OK\x7f", false, 0, 0, 0, nullptr},
        {"HTTP/1.0 200 OK\r", false, 0, 0, 0, nullptr},
        {std::string("HTTP/1.0 200 O\0K", 16), false, 0, 0, 0, nullptr},
        {"", false, 0, 0, 0, nullptr},
        {"<html>", false, 0, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        HTStatusLine status{-1, -1, -1, nullptr};
        EXPECT_EQ(static_cast<bool>(HTReadStatusLine(c.line.data(), c.line.size(), &status)), c.ok) << c.line;
        if (!c.ok) {
            EXPECT_EQ(status.code, -1) << c.line;
            continue;
        }
        EXPECT_EQ(status.major, c.major) << c.line;
        EXPECT_EQ(status.minor, c.minor) << c.line;
        EXPECT_EQ(status.code, c.code) << c.line;
        EXPECT_STREQ(status.reason, c.reason) << c.line;
    }
}

// What is meant as a status line must be read as one; anything else is a
// body without a header (HTTP/0.9).
TEST(HTTPReply, AReplyMeantToBeginWithAStatusLineIsToldFromABody) {
    struct Case { std::string start; bool meant; };
    const Case cases[] = {
        {"HTTP/1.0 200 OK", true},
        {"HTTP/1.0 2000 OK", true},
        {"HTTP/1.0 -200 OK", true},
        {"HTTP/1.0\n", true},
        {"http/1.1 200 OK", true},
        {"HTTP/", true},
        {"ICY 200 OK", true},
        {"ICY  -1 OK", true},
        {"RTSP/1.0 200 OK", true},
        {"FOO/x\t+5", true},
        {"HTTP", false},
        {"<html>HTTP/1.0 200 OK", false},
        {"Hello 1 world", false},
        {"OK\n200", false},
        {"ICY OK", false},
        {"ICY200 OK", false},
        {"ICY ", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<bool>(HTStartsStatusLine(c.start.data(), c.start.size())), c.meant) << c.start;
    EXPECT_FALSE(HTStartsStatusLine(nullptr, 0));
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
