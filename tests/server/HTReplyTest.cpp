/*
 * Tests for the reply side of the server: building and cleaning the HTTP header section, counting
 * bodies of unknown length so a Content-Length line can be added, converters deciding whether a
 * header section is written, and the redirection and header-only helpers. The tests set fields in
 * the global HTReply, HTReq, HTDaemon and HTDaemonSettings records, then call the code and compare
 * the bytes it produces. Most of them collect those bytes from a RecordingStream sink, which also
 * counts frees and aborts. The fixture resets the configuration and the records around every test,
 * and looping tests reset them again between cases so no case sees another's state.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "HTAAServ.h"
#include "HTAccess.h"
#include "HTAtom.h"
#include "HTConfig.h"
#include "HTDaemon.h"
#include "HTFormat.h"
#include "HTHostHooks.h"
#include "HTRequest.h"
#include "ServerTestUtil.h"

namespace {

// Used as the request time so the expected Date line can be written as a literal string.
constexpr time_t kNov94 = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT

// Each test gets a freshly created request and default configuration.
class Reply : public testing::Test {
protected:
    void SetUp() override {
        config_defaults();
        reset_request_records();
        request_ = HTRequest_new();
    }
    // HostName is freed here because some tests strdup a value into it.
    void TearDown() override {
        HTRequest_delete(request_);
        free(HTDaemonSettings.HostName);
        HTDaemonSettings.HostName = nullptr;
        reset_request_records();
    }
    HTRequest* request_;
};

TEST_F(Reply, HeaderSectionHasItsLinesInTheFixedOrder) {
    TempDir dir("vexa-meta");
    // The meta file mixes LF and CRLF endings, holds a whitespace-only line and a blank line, and
    // its last line has no newline; the expected output shows each kept line ending in CRLF and
    // the two empty ones dropped.
    write_file(dir.join("doc.meta"), "X-Test: 1\n \t \nY: 2\r\n\nZ: 3");
    HTReply.status = 200;
    HTReq.reason = "Document follows";
    HTDaemon.requestTime = kNov94;
    HTReq.location = strdup("http://h/x");
    request_->content_language = HTAtom_for("en");
    request_->content_encoding = HTAtom_for("x-gzip");
    request_->content_type = HTAtom_for("text/html");
    // This value does not fit in a 32-bit int, so the Content-Length line checks that the full
    // long long value is printed.
    HTReply.contentLength = 3000000000LL;
    HTReq.lastModified = strdup("Sunday, 06-Nov-94 08:49:37 GMT");
    HTReq.expires = strdup("never");
    HTReq.extraHeaders = strdup("WWW-Authenticate: Basic realm=\"r\"\r\n");
    HTReq.metaFile = strdup(dir.join("doc.meta").c_str());
    char first[] = "X-One: 1";
    char empty[] = "";
    // With a count of 3, the empty entry and the null entry are both skipped; only X-One reaches
    // the output.
    char* extra[] = {first, empty, nullptr};

    std::string headers = take(HTReplyHeaders(request_, extra, 3));
    EXPECT_EQ(headers,
              "HTTP/1.0 200 Document follows\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\n"
              "Date: Sunday, 06-Nov-94 08:49:37 GMT\r\nLocation: http://h/x\r\nContent-Language: en\r\n"
              "Content-Encoding: x-gzip\r\nContent-Type: text/html\r\nContent-Length: 3000000000\r\n"
              "Last-Modified: Sunday, 06-Nov-94 08:49:37 GMT\r\nExpires: never\r\nX-One: 1\r\n"
              "WWW-Authenticate: Basic realm=\"r\"\r\nX-Test: 1\r\nY: 2\r\nZ: 3\r\n\r\n");
    // The header length recorded for logging must equal the bytes actually produced.
    EXPECT_EQ(HTReply.headersSent, YES);
    EXPECT_EQ(HTReply.headerLength, static_cast<int>(headers.size()));
}

// With no status set, the reply falls back to 500 Internal error, and the encodings 7bit, 8bit and
// binary produce no Content-Encoding line.
TEST_F(Reply, MissingStatusAndPlainEncodingsAreFilledOrLeftOut) {
    for (const char* encoding : {"7bit", "8bit", "binary"}) {
        reset_request_records();
        request_->content_encoding = HTAtom_for(encoding);
        EXPECT_EQ(take(plain_reply_headers(request_)),
                  "HTTP/1.0 500 Internal error\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\n\r\n")
            << encoding;
    }
}

TEST_F(Reply, HeaderValuesCarryNoLineBreaksOrControlBytes) {
    HTReply.status = 404;
    // In the reason phrase, CR and LF each become one space, so "\r\n" shows up as two spaces.
    HTReq.reason = "Not \"x\r\nSet-Cookie: a=b\" found";
    // In Location, the space, CR, LF, 0x7F and 0x01 are percent-escaped, for example CR as %0D,
    // while quotes and angle brackets are kept as they are.
    HTReq.location = strdup("http://h/a b\r\nX-Evil: 1\x7f\x01\"<>");
    request_->content_type = HTAtom_for("text/html\r\nX-Type: 1");
    // In an extra line, CR, LF and tab each become a single space.
    char line[] = "X-Extra: a\rb\nc\td";
    char* extra[] = {line};
    std::string headers = take(HTReplyHeaders(request_, extra, 1));
    EXPECT_EQ(headers,
              "HTTP/1.0 404 Not \"x  Set-Cookie: a=b\" found\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\n"
              "Location: http://h/a%20b%0D%0AX-Evil:%201%7F%01\"<>\r\nContent-Type: text/html  X-Type: 1\r\n"
              "X-Extra: a b c d\r\n\r\n");
}

TEST_F(Reply, MetaLinesAreCutAtTheirEndAndBlankOnesRefused) {
    struct Case {
        const char* line;
        BOOL ok;
        const char* after;
    };
    // meta_line_ok cuts a line at its first CR or LF and appends CRLF, so "a\rb\n" becomes
    // "a\r\n"; empty lines and whitespace-only lines return NO.
    const Case cases[] = {
        {"X: 1\n", YES, "X: 1\r\n"}, {"X: 1\r\n", YES, "X: 1\r\n"}, {"X: 1", YES, "X: 1\r\n"},
        {" \t \n", NO, nullptr},      {"", NO, nullptr},            {"a\rb\n", YES, "a\r\n"},
    };
    for (const Case& c : cases) {
        char buffer[32];
        // The 32-byte buffer leaves room for the CRLF that meta_line_ok appends.
        snprintf(buffer, sizeof buffer, "%s", c.line);
        EXPECT_EQ(meta_line_ok(buffer), c.ok) << c.line;
        if (c.ok) {
            EXPECT_STREQ(buffer, c.after);
        }
    }
}

// What reaches the client when a body of `size` bytes goes through a
// counting stream, fed by characters (block 0) or in blocks of that size,
// and ended whole or as cut.
struct Counted {
    std::string headers;
    std::string body;
    long long logged;
};

// The body is written either one character at a time (block 0) or in chunks of block bytes, and
// the stream is ended by HTReplyCut or by free.
Counted count_body(HTRequest* request, size_t size, size_t block, bool cut = false) {
    std::string data(size, 'x');
    // The repeating a-to-z pattern means any dropped, repeated or reordered byte makes the body
    // comparison fail.
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>('a' + i % 26);
    StreamRecord record;
    HTStream* counter = HTContentCounter(request, new RecordingStream(&record), nullptr, 0);
    if (block == 0) {
        for (char c : data) counter->put_character(c);
    } else {
        for (size_t at = 0; at < size; at += block)
            counter->write(data.data() + at, static_cast<int>(std::min(block, size - at)));
    }
    if (cut)
        HTReplyCut(counter);
    else
        counter->free();
    // The sink must be freed exactly once, whichever way the counter was ended.
    EXPECT_EQ(record.frees, 1);
    size_t end = record.data.find("\r\n\r\n");
    EXPECT_NE(end, std::string::npos);
    // The header section runs up to and including the first blank line, and everything after it is
    // the body; logged reads the length the reply recorded.
    Counted out{record.data.substr(0, end + 4), record.data.substr(end + 4), HTReply.contentLength};
    EXPECT_EQ(out.body, data) << "size " << size << " block " << block;
    return out;
}

TEST_F(Reply, BodiesOfUnknownLengthAreCountedUpToTheBufferLimit) {
    // The cases below depend on this 51200-byte limit.
    ASSERT_EQ(HTDaemonSettings.MaxContentLengthBuffer, 51200);
    struct Case {
        size_t size;
        size_t block;  // 0: by characters
        bool length_line;
    };
    // For character input, 51201 bytes still get a length line because the seventh 8000-byte
    // buffer opens at 48000, which is below the limit; 56001 needs an eighth buffer at 56000,
    // which is past it. For block writes, a length line appears only while the total stays below
    // 51200. In every case the logged length is the true size.
    const Case cases[] = {
        {0, 0, false},  // nothing to count: no length line
        {51199, 0, true},
        {51200, 0, true},
        {51201, 0, true},  // the limit is looked at only when a new buffer is needed
        {56000, 0, true},  // seven buffers of 8000 bytes
        {56001, 0, false},
        {51199, 51199, true},
        {51200, 51200, false},
        {51201, 51201, false},
        {51199, 1024, true},
        {51200, 1024, false},
        {51201, 1024, false},
        {100000, 4096, false},
        {3000, 7, true},
    };
    for (const Case& c : cases) {
        // The reply record is cleared for each case so the previous case's length and headersSent
        // flag do not carry over.
        HTReply = {};
        HTReply.status = 200;
        HTReq.reason = "OK";
        request_->content_type = HTAtom_for("text/html");
        Counted got = count_body(request_, c.size, c.block);
        std::string want = "HTTP/1.0 200 OK\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\nContent-Type: text/html\r\n";
        if (c.length_line) want += "Content-Length: " + std::to_string(c.size) + "\r\n";
        want += "\r\n";
        EXPECT_EQ(got.headers, want) << "size " << c.size << " block " << c.block;
        EXPECT_EQ(got.logged, static_cast<long long>(c.size)) << "size " << c.size << " block " << c.block;
    }
}

TEST_F(Reply, ACutCountedReplyGoesOutWhateverItsSizeWithoutALength) {
    // Ending with HTReplyCut drops the Content-Length line even for 0 and 3000 bytes, which a
    // plain free would have measured and sent.
    for (size_t size : {size_t{0}, size_t{3000}, size_t{100000}}) {
        HTReply = {};
        HTReply.status = 200;
        HTReq.reason = "OK";
        request_->content_type = HTAtom_for("text/plain");
        Counted got = count_body(request_, size, 4096, true);
        EXPECT_EQ(got.headers,
                  "HTTP/1.0 200 OK\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\nContent-Type: text/plain\r\n\r\n")
            << size;
        EXPECT_EQ(got.logged, static_cast<long long>(size));
    }
    // A reply that was not counted (an HTTP/0.9 client's) just ends.
    StreamRecord record;
    // On a stream that is not a counter, HTReplyCut frees it once and does not abort it.
    HTReplyCut(new RecordingStream(&record));
    EXPECT_EQ(record.frees, 1);
    EXPECT_EQ(record.aborts, 0);
}

TEST_F(Reply, PastTheBufferALengthTheProducerDeclaredGoesOutWhileTheBodyMayMeetIt) {
    struct Case {
        size_t size;         // the body written, in blocks of 4096 bytes
        long long declared;  // -1: none
        long long length;    // the Content-Length line; 0: none
        size_t sent;         // the body bytes that go on
        long long announced; // the length given before the body was whole
    };
    // In the first case the body fits in the buffer, so the declared 100 is ignored and the
    // measured 3000 is sent. In the fourth case the 5000 bytes beyond the declared 55000 are
    // dropped. In the fifth case the buffered data already exceeds the declared 10000 when the
    // header must go out, so no length line is sent at all.
    const Case cases[] = {
        {3000, 100, 3000, 3000, 0},            // counted: the server's length
        {60000, 60000, 60000, 60000, 60000},   // past the buffer: the producer's
        {60000, 70000, 70000, 60000, 70000},   // short of it: the caller cuts the reply
        {60000, 55000, 55000, 55000, 55000},   // nothing goes past it
        {60000, 10000, 0, 60000, 0},           // passed before the header went out
        {60000, -1, 0, 60000, 0},
    };
    for (const Case& c : cases) {
        HTReply = {};
        HTReply.status = 200;
        HTReq.reason = "OK";
        request_->content_type = HTAtom_for("text/plain");
        StreamRecord record;
        // The last argument is the length the producer declared, or -1 if it declared none.
        HTStream* counter = HTContentCounter(request_, new RecordingStream(&record), nullptr, 0, c.declared);
        std::string data(c.size, 'x');
        for (size_t at = 0; at < c.size; at += 4096)
            counter->write(data.data() + at, static_cast<int>(std::min<size_t>(4096, c.size - at)));
        // This is checked before free, so it reports only a length that was sent while the body
        // was still incomplete.
        EXPECT_EQ(HTReplyAnnouncedLength(counter), c.announced) << c.declared;
        counter->free();
        size_t end = record.data.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos);
        // The substring keeps the CRLF after the last header line, so the search below can match a
        // whole Content-Length line.
        std::string headers = record.data.substr(0, end + 2);
        EXPECT_EQ(headers.find("Content-Length: " + std::to_string(c.length) + "\r\n") != std::string::npos,
                  c.length > 0)
            << headers;
        // This also rules out a Content-Length line carrying any other value.
        EXPECT_EQ(headers.find("Content-Length") != std::string::npos, c.length > 0) << headers;
        EXPECT_EQ(record.data.size() - end - 4, c.sent) << c.declared;
        // The logged length counts only the body bytes that were actually sent.
        EXPECT_EQ(HTReply.contentLength, static_cast<long long>(c.sent)) << c.declared;
    }
    // A null stream reports 0.
    EXPECT_EQ(HTReplyAnnouncedLength(nullptr), 0);
}

TEST_F(Reply, AnAbortedCountedReplySendsNothingThatWasBuffered) {
    StreamRecord record;
    HTStream* counter = HTContentCounter(request_, new RecordingStream(&record), nullptr, 0);
    counter->put_string("partial body");
    counter->put_character('!');
    // The abort value is passed on unchanged to the sink, and nothing that was buffered is written
    // first.
    counter->abort(-3);
    EXPECT_EQ(record.data, "");
    EXPECT_EQ(record.aborts, 1);
    EXPECT_EQ(record.abort_value, -3);
    EXPECT_EQ(HTReply.headersSent, NO);
}

TEST_F(Reply, ConvertersWriteTheHeaderSectionOnlyForClientsThatNameAProtocol) {
    HTAtom* plain = HTAtom_for("text/plain");
    HTAtom* html = HTAtom_for("text/html");
    HTAtom* present = HTAtom_for("kiv/present");
    struct Case {
        const char* protocol;
        HTAtom* type;
        long long length;
        bool hack;
        const char* want;
    };
    // With no client protocol, no header section is written: text/plain gets a <PLAINTEXT> line,
    // matched regardless of case or parameters, while HTML goes out bare. With a protocol, a
    // length of 0 is filled in by counting, giving 3 for "doc". In the shown case the accept-hack
    // converter sends a warning line and no length.
    const Case cases[] = {
        {nullptr, plain, 0, false, "<PLAINTEXT>\r\ndoc"},
        {nullptr, HTAtom_for("Text/Plain; charset=us-ascii"), 0, false, "<PLAINTEXT>\r\ndoc"},
        {nullptr, html, 0, false, "doc"},
        {nullptr, plain, 0, true, "<PLAINTEXT>\r\ndoc"},
        {"HTTP/1.0", html, 3, false,
         "HTTP/1.0 200 OK\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\nContent-Type: text/html\r\n"
         "Content-Length: 3\r\n\r\ndoc"},
        {"HTTP/1.0", html, 0, false,
         "HTTP/1.0 200 OK\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\nContent-Type: text/html\r\n"
         "Content-Length: 3\r\n\r\ndoc"},
        {"HTTP/1.0", HTAtom_for("image/gif"), 0, true,
         "HTTP/1.0 200 OK\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\nContent-Type: image/gif\r\n"
         "X-vexad-warning: Your broser didn't send the Accept header line for this\r\n\r\ndoc"},
    };
    for (const Case& c : cases) {
        reset_request_records();
        HTReply.status = 200;
        HTReq.reason = "OK";
        HTReply.contentLength = c.length;
        // A missing clientProtocol stands for a client that did not name a protocol.
        if (c.protocol) HTReq.clientProtocol = strdup(c.protocol);
        StreamRecord record;
        HTStream* sink = new RecordingStream(&record);
        HTConverter* converter = c.hack ? accept_hack_converter : present_converter;
        HTStream* s = converter(request_, nullptr, c.type, present, sink);
        ASSERT_NE(s, nullptr);
        s->put_string("doc");
        s->free();
        EXPECT_EQ(record.data, c.want) << atom_name(c.type);
        // The converter records the type it was given on the request.
        EXPECT_EQ(request_->content_type, c.type);
    }
}

TEST_F(Reply, ScriptResultsAreTextUnlessTheyNameATypeAndCarryTheirLines) {
    HTReq.clientProtocol = strdup("HTTP/1.0");
    HTReply.status = 200;
    HTReq.reason = "OK";
    char line[] = "X-Script: yes";
    char* extra[] = {line};
    StreamRecord record;
    // No type is named here, so the reply is labelled text/plain, and the script's extra lines
    // come after the counted Content-Length.
    HTStream* s = script_result_converter(request_, extra, 1, new RecordingStream(&record));
    s->put_string("out");
    s->free();
    EXPECT_EQ(record.data,
              "HTTP/1.0 200 OK\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\nContent-Type: text/plain\r\n"
              "Content-Length: 3\r\nX-Script: yes\r\n\r\nout");
}

TEST_F(Reply, SelfReferencesNameTheHostAndAnyPortButEighty) {
    HTDaemonSettings.HostName = strdup("h");
    struct Case {
        int port;
        const char* path;
        const char* want;
    };
    // Port 80 and port 0 are both left out of the URL; a path that does not begin with '/', or a
    // null path, returns null.
    const Case cases[] = {
        {8080, "/a/b", "http://h:8080/a/b"},
        {80, "/a/b", "http://h/a/b"},
        {0, "/", "http://h/"},
        {80, "a/b", nullptr},
        {80, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        HTDaemon.port = c.port;
        char* got = HTFullSelfReference(c.path);
        EXPECT_EQ(std::string(got ? got : "-null-"), std::string(c.want ? c.want : "-null-")) << c.port;
        // The caller owns the returned string.
        free(got);
    }
}

TEST_F(Reply, RedirectionsAreAnsweredWithAFullLocationAndAnEscapedPage) {
    HTDaemonSettings.HostName = strdup("h");
    HTDaemon.port = 8080;
    HTReq.clientProtocol = strdup("HTTP/1.0");
    HTReply.status = 302;
    HTReq.reason = "Found";
    HTReq.aaStatus = HTAA_OK_REDIRECT;
    // The relative location becomes a full self-reference using host h and port 8080, and the
    // Location header carries it unescaped.
    HTReq.location = strdup("/a/b?x=\"><script>");
    request_->method = METHOD_GET;
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    // On success the output stream is freed once and cleared from the request.
    EXPECT_EQ(send_redirection(request_), HT_LOADED);
    EXPECT_EQ(request_->output_stream, nullptr);
    EXPECT_EQ(record.frees, 1);
    // In the page's link, quotes and angle brackets are turned into HTML entities, so no raw
    // <script> remains in the body.
    std::string body = take(HTRedirectionMsg("http://h:8080/a/b?x=\"><script>"));
    EXPECT_NE(body.find("<A HREF=\"http://h:8080/a/b?x=&quot;&gt;&lt;script&gt;\">elsewhere.</A>"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find("<script>"), std::string::npos);
    // The Content-Length equals the size of the generated page.
    EXPECT_EQ(record.data,
              "HTTP/1.0 302 Found\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\n"
              "Location: http://h:8080/a/b?x=\"><script>\r\nContent-Type: text/html\r\nContent-Length: " +
                  std::to_string(body.size()) + "\r\n\r\n" + body);

    // HEAD: the header section only.
    StreamRecord head;
    // For HEAD, the output ends at the blank line after the headers.
    request_->method = METHOD_HEAD;
    request_->output_stream = new RecordingStream(&head);
    EXPECT_EQ(send_redirection(request_), HT_LOADED);
    EXPECT_EQ(head.data.substr(head.data.size() - 4), "\r\n\r\n");
    EXPECT_EQ(head.data.find("<HTML>"), std::string::npos);

    // Not a redirection, or nowhere to send it.
    HTReq.aaStatus = HTAA_OK;
    StreamRecord unused;
    request_->output_stream = new RecordingStream(&unused);
    // A request that is not a redirection is refused and its stream is left alone, which is why
    // the test frees that stream itself.
    EXPECT_EQ(send_redirection(request_), HT_BAD_ARGUMENT);
    EXPECT_EQ(unused.frees + unused.aborts, 0);
    request_->output_stream->free();
    request_->output_stream = nullptr;
    HTReq.aaStatus = HTAA_OK_REDIRECT;
    // A redirection with no output stream is refused as well.
    EXPECT_EQ(send_redirection(request_), HT_BAD_ARGUMENT);
}

TEST_F(Reply, HeaderOnlyRepliesSendTheSectionAndEndTheStream) {
    HTReq.clientProtocol = strdup("HTTP/1.0");
    HTReply.status = 304;
    HTReq.reason = "Not modified";
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    // send_header_only writes the section, frees the stream and clears the pointer, so a second
    // call finds no stream and returns HT_BAD_ARGUMENT.
    EXPECT_EQ(send_header_only(request_), HT_LOADED);
    EXPECT_EQ(record.data, "HTTP/1.0 304 Not modified\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\n\r\n");
    EXPECT_EQ(record.frees, 1);
    EXPECT_EQ(request_->output_stream, nullptr);
    EXPECT_EQ(send_header_only(request_), HT_BAD_ARGUMENT);
    EXPECT_EQ(send_header_only(nullptr), HT_BAD_ARGUMENT);
}

TEST_F(Reply, GeneratedPagesGoThroughThePresentConverterWithTheirLength) {
    HTReq.clientProtocol = strdup("HTTP/1.0");
    HTReply.status = 200;
    HTReq.reason = "OK";
    // Registering present_converter for text/html makes the page produced by HTML_new pass through
    // it and get a header section.
    HTSetConversion(request_->conversions, "text/html", "kiv/present", present_converter, 1.0f, 0, 0);
    StreamRecord record;
    request_->output_stream = new RecordingStream(&record);
    HTStructuredStream* page = HTML_new(request_, nullptr, HTAtom_for("text/html"), HTAtom_for("kiv/present"),
                                        request_->output_stream);
    ASSERT_NE(page, nullptr);
    page->put_string("a & b");
    page->free();
    EXPECT_EQ(record.frees, 1);
    // "a &amp; b" plus the trailing newline comes to 10 bytes, which is the length sent.
    EXPECT_EQ(record.data,
              "HTTP/1.0 200 OK\r\nMIME-Version: 1.0\r\nServer: Zent/os2\r\nContent-Type: text/html\r\n"
              "Content-Length: 10\r\n\r\na &amp; b\n");
    // Both calls return NO when given null arguments.
    EXPECT_EQ(HText_show(nullptr), NO);
    EXPECT_EQ(HText_showAnchor(nullptr, nullptr), NO);
}

}  // namespace
