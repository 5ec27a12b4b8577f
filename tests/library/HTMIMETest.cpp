// Tests of the MIME header parser: the content type it finds, the body it
// hands on, for every way a message can be split across calls, and how the
// parser ends what it feeds.
#include "HTMIME.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HTError.h"
#include "HTFormat.h"
#include "HTList.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

// The input format the stream stack was last asked to convert.
std::string asked_type;

HTStream* note_type(HTRequest*, void*, HTAtom* input_format, HTAtom*, HTStream* output_stream) {
    asked_type = atom_name(input_format);
    return output_stream;
}

// A request whose output format "test/out" is reached from any type through
// note_type, into a recording stream.
class MIMEFixture : public ::testing::Test {
protected:
    void SetUp() override {
        request_ = HTRequest_new();
        request_->output_format = HTAtom_for("test/out");
        HTSetConversion(request_->conversions, "*", "test/out", note_type, 1.0f, 0.0f, 0.0f);
        asked_type.clear();
    }
    void TearDown() override { HTRequest_delete(request_); }

    HTStream* parser(StreamRecord* record, bool net_ascii = false) {
        request_->output_stream = new RecordingStream(record);
        HTConverter* convert = net_ascii ? HTNetMIMEConvert : HTMIMEConvert;
        return convert(request_, nullptr, HTAtom_for("kiv/mime"), request_->output_format,
                       request_->output_stream);
    }

    HTRequest* request_ = nullptr;
};

enum class Feed { Write, PutString, PutCharacter };

void feed(HTStream* s, const std::string& piece, Feed how) {
    switch (how) {
    case Feed::Write:
        s->write(piece.data(), static_cast<int>(piece.size()));
        break;
    case Feed::PutString:
        s->put_string(piece.c_str());
        break;
    case Feed::PutCharacter:
        for (char c : piece) s->put_character(c);
        break;
    }
}

}  // namespace

TEST_F(MIMEFixture, FindsTheTypeAndPassesTheBodyWhateverTheSplit) {
    struct Case {
        const char* what;
        std::string header;
        std::string type;  // what the stream stack is asked for
        bool net_ascii;
    };
    const std::string long_type(200, 'x');
    const std::vector<Case> cases = {
        {"field name in capitals", "CONTENT-TYPE: text/html\n\n", "text/html", false},
        {"no Content-Type", "Content-Length: 4\nServer: x\n\n", "text/plain", false},
        {"CR LF line ends", "Content-Type: text/html\r\nServer: x\r\n\r\n", "text/html", false},
        {"CR LF dropped", "Content-Type: text/html\r\n\r\n", "text/html", true},
        {"value on a continuation line", "Content-Type:\r\n text/html\r\n\r\n", "text/html", false},
        {"blank inside the value", "Content-Type: text/html; level=1\n\n", "text/html;level=1", false},
        {"value too long", "Content-Type: " + long_type + "\n\n", "text/plain", false},
        {"other fields around it", "Content-Length: 9\nContent-Type: image/gif\nContent-Transfer-Encoding: binary\n\n",
         "image/gif", false},
        {"empty value before a CR LF empty line", "Content-Type:\r\n\r\n", "text/plain", false},
        {"empty header of CR LF", "\r\n", "text/plain", false},
        {"a line that ends inside a keyword", "Content-T\nC\n\n", "text/plain", false},
        {"a line of blanks after an empty value", "Content-Type:\r\n \t\r\n", "text/plain", false},
        {"a line of blanks after a value", "Content-Type: text/html\n \n", "text/html", false},
    };
    const std::string body = std::string("Bo\0dy\r\nwith NUL\n", 17);
    for (const Case& c : cases) {
        const std::string message = c.header + body;
        for (Feed how : {Feed::Write, Feed::PutString, Feed::PutCharacter}) {
            // put_string stops at a NUL: give it the message without the body's NUL.
            const std::string data = how == Feed::PutString ? c.header + "Body\n" : message;
            const std::string want_body = how == Feed::PutString ? "Body\n" : body;
            for (const Pieces& pieces : every_split(data)) {
                StreamRecord out;
                asked_type.clear();
                HTStream* p = parser(&out, c.net_ascii);
                for (const std::string& piece : pieces) feed(p, piece, how);
                p->free();
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(pieces.size()) + " pieces, first " +
                             std::to_string(pieces[0].size()));
                EXPECT_EQ(asked_type, c.type);
                EXPECT_TRUE(out.data == want_body) << "got body [" << out.data << "]";
                EXPECT_EQ(out.frees, 1);
                EXPECT_EQ(out.aborts, 0);
                if (testing::Test::HasFailure()) return;
            }
        }
    }
}

// What current servers send: the body is rendered by the converter of its
// media type, whatever the case and the parameters of the header's value.
TEST(HTMIME, ContentTypesAreMatchedAsMediaTypes) {
    struct Case {
        const char* value;
        const char* converter;
    };
    const Case cases[] = {
        {"text/html", "html"},
        {"text/html; charset=utf-8", "html"},
        {"Text/HTML", "html"},
        {"TEXT/HTML;charset=ISO-8859-1", "html"},
        {"text/plain; charset=us-ascii", "plain"},
        {"TEXT/PLAIN", "plain"},
        {"image/gif; name=x", "other"},
    };
    static std::string used;
    static std::string given;
    struct Converters {
        static HTStream* html(HTRequest*, void*, HTAtom* in, HTAtom*, HTStream* out) { return note("html", in, out); }
        static HTStream* plain(HTRequest*, void*, HTAtom* in, HTAtom*, HTStream* out) { return note("plain", in, out); }
        static HTStream* other(HTRequest*, void*, HTAtom* in, HTAtom*, HTStream* out) { return note("other", in, out); }
        static HTStream* note(const char* name, HTAtom* in, HTStream* out) {
            used = name;
            given = atom_name(in);
            return out;
        }
    };
    for (const Case& c : cases) {
        HTRequest* request = HTRequest_new();
        request->output_format = HTAtom_for("kiv/present");
        HTSetConversion(request->conversions, "*", "kiv/present", Converters::other, 0.1f, 0.0f, 0.0f);
        HTSetConversion(request->conversions, "text/plain", "kiv/present", Converters::plain, 1.0f, 0.0f, 0.0f);
        HTSetConversion(request->conversions, "text/html", "kiv/present", Converters::html, 1.0f, 0.0f, 0.0f);
        StreamRecord out;
        request->output_stream = new RecordingStream(&out);
        used.clear();
        HTStream* p = HTMIMEConvert(request, nullptr, HTAtom_for("kiv/mime"), request->output_format,
                                    request->output_stream);
        const std::string message = std::string("Content-Type: ") + c.value + "\r\n\r\nbody";
        p->write(message.data(), static_cast<int>(message.size()));
        p->free();
        EXPECT_EQ(used, c.converter) << c.value;
        // The converter is given the type as the header had it, blanks left out.
        std::string as_sent;
        for (const char* v = c.value; *v; ++v)
            if (*v != ' ') as_sent += *v;
        EXPECT_EQ(given, as_sent) << c.value;
        EXPECT_EQ(out.data, "body") << c.value;
        HTRequest_delete(request);
    }
}

TEST_F(MIMEFixture, TheRestOfACallAfterTheHeaderReachesTheTargetInOnePiece) {
    StreamLog log;
    StreamRecord out;
    request_->output_stream = new RecordingStream(&out, &log);
    HTStream* p = HTMIMEConvert(request_, nullptr, nullptr, request_->output_format, request_->output_stream);
    const std::string first = std::string("Content-Type: text/html\n\nab\0c", 29);
    p->write(first.data(), static_cast<int>(first.size()));
    p->put_string("more");
    p->free();
    EXPECT_EQ(describe_calls(log),
              (std::vector<std::string>{"write " + std::string("ab\0c", 4), "string more", "free"}));
}

TEST_F(MIMEFixture, EndingTheParserEndsWhatItFeedsOnce) {
    // After the header: free and abort go to the body's stream.
    StreamRecord done;
    HTStream* p = parser(&done);
    p->put_string("\nbody");
    p->abort(-7);
    EXPECT_EQ(done.aborts, 1);
    EXPECT_EQ(done.abort_value, -7);
    EXPECT_EQ(done.frees, 0);

    // Before the header ended the message is incomplete: the sink is
    // aborted, never left open.
    StreamRecord cut;
    p = parser(&cut);
    p->put_string("Content-Type: text/ht");
    p->free();
    EXPECT_EQ(cut.aborts, 1);
    EXPECT_EQ(cut.frees, 0);
    EXPECT_EQ(cut.data, "");

    StreamRecord aborted;
    p = parser(&aborted);
    p->put_string("Server: x\n");
    p->abort(-3);
    EXPECT_EQ(aborted.aborts, 1);
    EXPECT_EQ(aborted.abort_value, -3);
}

TEST_F(MIMEFixture, WithoutAConversionTheBodyGoesToTheSinkUnchanged) {
    HTPresentation_deleteAll(request_->conversions);
    request_->conversions = HTList_new();
    StreamRecord out;
    HTStream* p = parser(&out);
    p->put_string("Content-Type: a/b\n\nraw");
    p->free();
    EXPECT_EQ(out.data, "raw");
    EXPECT_EQ(out.frees, 1);
    ASSERT_NE(request_->error_stack, nullptr);
    auto* top = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 0));
    EXPECT_EQ(top->element, HTErr_NotImplemented);

    // Nowhere to go at all: the body is dropped.
    HTStream* orphan = HTMIMEConvert(request_, nullptr, nullptr, request_->output_format, nullptr);
    orphan->put_string("Content-Type: a/b\n\nlost");
    orphan->write("x", 1);
    orphan->free();
}

TEST(HTMIME, IsOfferedOnceAsTheConversionFromKivMime) {
    HTMIMEInit();
    HTMIMEInit();
    int found = 0;
    HTList* cur = HTGlobalConversions;
    while (auto* pres = static_cast<HTPresentation*>(HTList_nextObject(&cur))) {
        if (pres->rep != HTAtom_for("kiv/mime")) continue;
        ++found;
        EXPECT_EQ(pres->rep_out, HTAtom_for("*"));
        EXPECT_EQ(pres->converter, HTMIMEConvert);
        EXPECT_FLOAT_EQ(pres->quality, 1.0f);
        EXPECT_FLOAT_EQ(pres->secs, 0.0f);
        EXPECT_FLOAT_EQ(pres->secs_per_byte, 0.0f);
    }
    EXPECT_EQ(found, 1);
    HTStream* s = HTMIMEConvert(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(s->name(), "MIMEParser");
    s->free();
}

TEST(HTMIME, ChecksAHeaderSectionAsItComes) {
    struct Case {
        std::string data;
        HTMIMEHeaderCheck want;
        size_t end;  // for a complete section
    };
    const std::string long_line = "X: " + std::string(8192 - 3, 'x');  // 8192 bytes before its end
    const Case cases[] = {
        {std::string("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody \0 \r", 33), MIME_HEADER_COMPLETE, 25},
        {"HTTP/1.0 200 OK\nA: b\n\nbody", MIME_HEADER_COMPLETE, 22},
        {"HTTP/1.0 200 OK\r\nA: b\r\n \tfolded\r\n\r\n", MIME_HEADER_COMPLETE, 35},
        {"HTTP/1.0 200 OK\r\nA: b\r\n \t\r\nbody", MIME_HEADER_COMPLETE, 27},  // a line of blanks folds nothing
        {"HTTP/1.0 200 OK\r\nA: b\r", MIME_HEADER_PARTIAL, 0},  // its LF may still come
        {"HTTP/1.0 200 OK\r\nA: b\r\n", MIME_HEADER_PARTIAL, 0},
        {"HTTP/1.0 200 OK\r\n" + long_line + "\r\n\r\n", MIME_HEADER_COMPLETE, 17 + 8192 + 4},
        {"HTTP/1.0 200 OK\r\n" + long_line + "x", MIME_HEADER_TOO_LONG, 0},
        {"HTTP/1.0 200 OK\r\n" + std::string(70000, 'a'), MIME_HEADER_TOO_LONG, 0},
        {std::string("HTTP/1.0 200 OK\r\nA: \0\r\n\r\n", 25), MIME_HEADER_BAD_BYTE, 0},
        {"HTTP/1.0 200 OK\r\nA: b\rc\r\n\r\n", MIME_HEADER_BAD_BYTE, 0},
        {"HTTP/1.0 200 OK\r\n\r\r\n", MIME_HEADER_BAD_BYTE, 0},
    };
    for (const Case& c : cases) {
        size_t end = 0;
        EXPECT_EQ(HTMIME_checkHeader(c.data.data(), c.data.size(), &end), c.want) << c.data.substr(0, 40);
        if (c.want == MIME_HEADER_COMPLETE) {
            EXPECT_EQ(end, c.end) << c.data.substr(0, 40);
        }
    }
    // exactly 64 KiB, empty line included
    std::string section = "HTTP/1.0 200 OK\r\n";
    while (65536 - 2 - section.size() > 200) section += "F: " + std::string(95, 'f') + "\r\n";
    section += "L: " + std::string(65536 - 2 - section.size() - 5, 'l') + "\r\n\r\n";
    ASSERT_EQ(section.size(), 65536u);
    EXPECT_EQ(HTMIME_checkHeader(section.data(), section.size(), nullptr), MIME_HEADER_COMPLETE);
    section.insert(20, "x");
    EXPECT_EQ(HTMIME_checkHeader(section.data(), section.size(), nullptr), MIME_HEADER_TOO_LONG);
}
