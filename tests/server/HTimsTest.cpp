/*
 * Exercises the If-Modified-Since filter that sits in front of a target stream. It holds the
 * reply's header section. When the status line is exactly a 200 and a well-formed Last-Modified
 * date is at or before the asked time, it writes a 304 header section in its place, drops the body
 * and sets HTReply's status to 304 and length to 0. Any other reply reaches the target byte for
 * byte. The filter helper feeds replies in pieces or by character into a RecordingStream, and the
 * fixture empties HTReply after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HTDaemon.h"
#include "HTims.h"
#include "ServerTestUtil.h"

namespace {

constexpr time_t kNov94 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
const std::string kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

// What reached the target, the status and length left in HTReply after the stream is freed, and
// how often the target was freed.
struct Filtered {
    std::string out;
    int status;
    long long length;
    int frees;
};

// Runs a reply through a filter in the given pieces (each a write), or
// character by character when `by_char` is set.
Filtered filter(time_t ims, const Pieces& pieces, bool by_char = false) {
    HTReply = {};
    // A marker that an unchanged reply leaves alone and a 304 sets to 0.
    HTReply.contentLength = 123;
    StreamRecord record;
    HTStream* s = HTIfModSinceStream(ims, new RecordingStream(&record));
    for (const std::string& p : pieces) {
        if (by_char) {
            for (char c : p) s->put_character(c);
        } else {
            s->write(p.data(), static_cast<int>(p.size()));
        }
    }
    // A header section still held is passed on at free, so the result is read only after this
    // call.
    s->free();
    return {record.data, HTReply.status, HTReply.contentLength, record.frees};
}

// The filter writes the status and length of the reply record: each test
// leaves the record empty, as it found it.
class IfModifiedSince : public testing::Test {
protected:
    void TearDown() override { HTReply = {}; }
};

struct Case {
    std::string reply;
    time_t ims;
    std::string want;  // empty: passed unchanged
};

std::vector<Case> cases() {
    const std::string head = "HTTP/1.0 200 OK\r\nServer: x\r\nLast-Modified: " + kDate + "\r\nContent-Length: 4\r\n\r\n";
    const std::string not_modified =
        "HTTP/1.0 304 Not modified\r\nServer: x\r\nLast-Modified: " + kDate + "\r\nContent-Length: 4\r\n\r\n";
    // A 304 keeps every header line and drops only the body. Its status line always ends in CRLF,
    // even when the reply used bare LF. The header name matches in any case, with or without a
    // blank after the colon, but not with a blank before it or a prefix. An asked time an hour
    // later still gives 304; one second earlier passes the reply unchanged.
    return {
        {head + "body", kNov94, not_modified},
        {head + "body", kNov94 + 3600, not_modified},
        {head + "body", kNov94 - 1, ""},
        {"HTTP/1.0 200 OK\r\nLAST-MODIFIED: " + kDate + "\r\n\r\nbody", kNov94,
         "HTTP/1.0 304 Not modified\r\nLAST-MODIFIED: " + kDate + "\r\n\r\n"},
        {"HTTP/1.0 200 OK\nA: b\nLast-Modified:" + kDate + "\n\nbody", kNov94,
         "HTTP/1.0 304 Not modified\r\nA: b\nLast-Modified:" + kDate + "\n\n"},
        {"HTTP/1.0 200 OK\r\nLast-Modified : " + kDate + "\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 200 OK\r\nX-Last-Modified: " + kDate + "\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 200 OK\r\nServer: x\r\nContent-Type: text/html\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 200 OK\r\nLast-Modified: yesterday at noon\r\n\r\nbody", kNov94, ""},
        // Dates not as HTTP writes them are none.
        {"HTTP/1.0 200 OK\r\nLast-Modified: Sun, 06 nov 1994 08:49:37 GMT\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 200 OK\r\nLast-Modified: Sun, 06 Nov 1994 08:49:37 gmt\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 200 OK\r\nLast-Modified: Mon, 06 Nov 1994 08:49:37 GMT\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 200 OK\r\nLast-Modified: Sun,06 Nov 1994 08:49:37 GMT\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 200 OK\r\nA: 1\r\n\r\nbody:Last-Modified: " + kDate + "\r\n\r\n", kNov94, ""},
        // Only a 200 reply is a document the date asks about: an origin that
        // now answers 404 or redirects is heard as it answers.
        {"HTTP/1.0 404 Not found\r\nLast-Modified: " + kDate + "\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 302 Found\r\nLocation: http://h/x\r\nLast-Modified: " + kDate + "\r\n\r\n", kNov94 + 3600, ""},
        {"HTTP/1.0 203 Non-authoritative\r\nLast-Modified: " + kDate + "\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 500 Oops\r\nLast-Modified: " + kDate + "\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 2000 OK\r\nLast-Modified: " + kDate + "\r\n\r\nbody", kNov94, ""},
        {"HTTP/1.0 200OK\r\nLast-Modified: " + kDate + "\r\n\r\nbody", kNov94, ""},
        {"no status line end", kNov94, ""},
        {"\r\n\r\nLast-Modified: " + kDate, kNov94, ""},
    };
}

TEST_F(IfModifiedSince, TurnsAnUnchangedDocumentInto304AndPassesOthersUnchanged) {
    for (const Case& c : cases()) {
        Filtered got = filter(c.ims, {c.reply});
        EXPECT_EQ(got.out, c.want.empty() ? c.reply : c.want) << c.reply;
        // An unchanged reply leaves status 0 from the cleared record; only the 304 path writes
        // one.
        EXPECT_EQ(got.status, c.want.empty() ? 0 : 304) << c.reply;
        EXPECT_EQ(got.length, c.want.empty() ? 123 : 0) << c.reply;
        EXPECT_EQ(got.frees, 1);
    }
}

TEST_F(IfModifiedSince, GivesTheSameResultWhereverTheReplyIsSplit) {
    for (const Case& c : cases()) {
        const std::string want = c.want.empty() ? c.reply : c.want;
        // Each way every_split cuts the reply must give the same output as one whole write.
        for (const Pieces& pieces : every_split(c.reply)) {
            ASSERT_EQ(filter(c.ims, pieces).out, want) << c.reply << " in " << pieces.size() << " pieces";
        }
        EXPECT_EQ(filter(c.ims, {c.reply}, true).out, want) << c.reply;
        // An empty write between two pieces must change nothing.
        EXPECT_EQ(filter(c.ims, {c.reply.substr(0, 5), "", c.reply.substr(5)}).out, want) << c.reply;
    }
}

TEST_F(IfModifiedSince, AHeaderSectionLongerThanTheBufferPassesUnchanged) {
    // One header section fits the buffer with 200 bytes to spare and one overruns it by 1000, so
    // the two outcomes are shown side by side.
    for (size_t filler : {HT_IMS_BUFFER_SIZE - 200, HT_IMS_BUFFER_SIZE + 1000}) {
        std::string reply = "HTTP/1.0 200 OK\r\nX-Pad: " + std::string(filler, 'p') +
                            "\r\nLast-Modified: " + kDate + "\r\n\r\nbody";
        // The header section is all of the reply but the four body bytes.
        bool fits = reply.size() - 4 < static_cast<size_t>(HT_IMS_BUFFER_SIZE);
        // A cut at 3000 makes the held header span two writes.
        Filtered got = filter(kNov94, {reply.substr(0, 3000), reply.substr(3000)});
        if (fits) {
            EXPECT_EQ(got.status, 304);
            EXPECT_EQ(got.out.find("body"), std::string::npos);
        } else {
            EXPECT_EQ(got.out, reply);
            EXPECT_EQ(got.status, 0);
        }
    }
}

// With no empty line the filter cannot decide, so it holds everything until free and then passes
// it on as is. With no input at all nothing is written.
TEST_F(IfModifiedSince, AReplyWithoutAnEmptyLineIsPassedOnAtTheEnd) {
    const std::string reply = "HTTP/1.0 200 OK\r\nLast-Modified: " + kDate + "\r\nX: 1";
    EXPECT_EQ(filter(kNov94, {reply}).out, reply);
    EXPECT_EQ(filter(kNov94, {}).out, "");
}

// The null string and null buffer add nothing. The abort discards the held header lines instead of
// flushing them, and forwards its value to the target.
TEST_F(IfModifiedSince, AbortDropsWhatIsHeldAndAbortsTheTarget) {
    StreamRecord record;
    HTStream* s = HTIfModSinceStream(kNov94, new RecordingStream(&record));
    s->put_string("HTTP/1.0 200 OK\r\nA: b\r\n");
    s->put_string(nullptr);
    s->write(nullptr, 3);
    s->abort(-7);
    EXPECT_EQ(record.data, "");
    EXPECT_EQ(record.aborts, 1);
    EXPECT_EQ(record.abort_value, -7);
}

}  // namespace
