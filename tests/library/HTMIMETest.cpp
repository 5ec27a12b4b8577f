// Tests of the MIME header parser: the content type it finds, the body it
// hands on, for every way a message can be split across calls, and how the
// parser ends what it feeds.
#include "HTMIME.h"

#include <gtest/gtest.h>

#include <cstring>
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

// Stands in for a converter by recording the name of the input format it was asked for and handing
// back the output stream it was given, so the body goes straight to the recording stream and the
// test sees both the type chosen and the bytes.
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
        // The wildcard input type means any content type the parser reports is routed to
        // note_type, so asked_type shows exactly which type the parser asked the stream stack for.
        HTSetConversion(request_->conversions, "*", "test/out", note_type, 1.0f, 0.0f, 0.0f);
        // asked_type is a namespace-level global, so it is cleared here to keep one test from
        // seeing the type left by another.
        asked_type.clear();
    }
    void TearDown() override { HTRequest_delete(request_); }

    // Each call puts a fresh recording stream on the request as its output. net_ascii picks
    // HTNetMIMEConvert instead of HTMIMEConvert, and either one is given kiv/mime as the input
    // format.
    HTStream* parser(StreamRecord* record, bool net_ascii = false) {
        request_->output_stream = new RecordingStream(record);
        HTConverter* convert = net_ascii ? HTNetMIMEConvert : HTMIMEConvert;
        return convert(request_, nullptr, HTAtom_for("kiv/mime"), request_->output_format,
                       request_->output_stream);
    }

    HTRequest* request_ = nullptr;
};

// Three ways of pushing the same bytes into a stream. Every case is run through each, so the
// parser must give the same result for counted blocks, NUL-terminated strings and single
// characters.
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
    // Where no usable type is found (missing, empty, too long, or cut inside the keyword), the
    // expected type is text/plain. Blanks in the value are dropped, and of several Content-Type
    // lines the last one counts.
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
        {"the last of several", "Content-Type: text/html\nContent-Type: image/gif\n\n", "image/gif", false},
    };
    // The body carries NUL bytes, a CR LF and a bare LF. Giving the length makes std::string keep
    // bytes past the first NUL, which Write and PutCharacter then pass on.
    const std::string body = std::string("Bo\0dy\r\nwith NUL\n", 17);
    for (const Case& c : cases) {
        const std::string message = c.header + body;
        for (Feed how : {Feed::Write, Feed::PutString, Feed::PutCharacter}) {
            // put_string stops at a NUL: give it the message without the body's NUL.
            const std::string data = how == Feed::PutString ? c.header + "Body\n" : message;
            const std::string want_body = how == Feed::PutString ? "Body\n" : body;
            // Each way every_split gives of cutting the data into pieces is run, so header
            // boundaries also fall between calls.
            for (const Pieces& pieces : every_split(data)) {
                StreamRecord out;
                asked_type.clear();
                // A fresh parser and record for each split, so nothing from one split carries into
                // the next.
                HTStream* p = parser(&out, c.net_ascii);
                for (const std::string& piece : pieces) feed(p, piece, how);
                // Freeing ends the message: the record must then hold the whole body, one free and
                // no abort.
                p->free();
                SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(pieces.size()) + " pieces, first " +
                             std::to_string(pieces[0].size()));
                EXPECT_EQ(asked_type, c.type);
                EXPECT_TRUE(out.data == want_body) << "got body [" << out.data << "]";
                EXPECT_EQ(out.frees, 1);
                EXPECT_EQ(out.aborts, 0);
                // Stops at the first failure, so one fault does not repeat across every later
                // split and case.
                if (testing::Test::HasFailure()) return;
            }
        }
    }
}

// A header section the one reader refuses is no message: nothing of it goes
// on, no stream is built for it, and an error entry says why.
TEST_F(MIMEFixture, RefusesWhatTheReaderRefuses) {
    struct Case {
        std::string header;
        const char* why;
    };
    const Case cases[] = {
        {"Content-Type : text/html\r\n\r\n", "Header field name holds a character that names may not hold"},
        {"Content-Type: text/html\r\n \t\r\n", "Header line holds nothing but blanks"},
        {"Content-Type:\r\n \r\n", "Header line holds nothing but blanks"},
        {" \r\nContent-Type: text/html\r\n\r\n", "Header line holds nothing but blanks"},
        {" Content-Type: text/html\r\n\r\n", "Header line continues no field"},
        {"Content-Type: text/html\rX: y\r\n\r\n", "Header line holds a bare CR"},
        {"X: " + std::string(9000, 'x') + "\r\n\r\n", "Header line too long"},
    };
    for (const Case& c : cases) {
        // Headers under 100 bytes get "body" appended, to show that bytes after a refused section
        // also never reach the sink. The 9000-byte header is fed as it stands.
        for (const Pieces& pieces : every_split(c.header.size() < 100 ? c.header + "body" : c.header)) {
            StreamRecord out;
            // The error stack is cleared for each split, so entry 0 below comes from this run and
            // not from an earlier one.
            HTErrorFree(request_);
            asked_type.clear();
            HTStream* p = parser(&out);
            for (const std::string& piece : pieces) feed(p, piece, Feed::Write);
            p->free();
            EXPECT_EQ(asked_type, "") << c.why;
            EXPECT_EQ(out.data, "") << c.why;
            // A refused header aborts the output stream once and never frees it, and no converter
            // is asked for, so asked_type stays empty.
            EXPECT_EQ(out.aborts, 1) << c.why;
            EXPECT_EQ(out.frees, 0) << c.why;
            // Position 0 of an HTList holds the object added last, so this is the newest error
            // entry, and its par holds the refusal reason as a C string.
            const HTErrorInfo* e = static_cast<HTErrorInfo*>(HTList_objectAt(request_->error_stack, 0));
            ASSERT_NE(e, nullptr) << c.why;
            EXPECT_EQ(e->element, HTErr_BadReply);
            EXPECT_STREQ(static_cast<const char*>(e->par), c.why);
            if (testing::Test::HasFailure()) return;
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
    // Static locals, so that the static member functions of Converters, which have the converter
    // signature and capture nothing, can write to them.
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
        // Each case gets its own request, so conversions and streams set up for one value cannot
        // reach the next.
        HTRequest* request = HTRequest_new();
        request->output_format = HTAtom_for("kiv/present");
        // The wildcard conversion has quality 0.1 against 1.0 for the two exact types. The cases
        // expect "other" only for image/gif, while upper-case and parameterised text types still
        // reach html or plain.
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
        // The expected string drops spaces and nothing else, so "text/html; charset=utf-8" becomes
        // "text/html;charset=utf-8", and case and parameters are kept.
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
    // The input format is null here, unlike in the fixture's parser helper, and only the calls
    // reaching the stream are checked.
    HTStream* p = HTMIMEConvert(request_, nullptr, nullptr, request_->output_format, request_->output_stream);
    // 29 bytes: the 25-byte header through its empty line, then "ab", a NUL and "c", which must
    // reach the sink as one 4-byte write.
    const std::string first = std::string("Content-Type: text/html\n\nab\0c", 29);
    p->write(first.data(), static_cast<int>(first.size()));
    p->put_string("more");
    p->free();
    // The log shows the body bytes of the first call as a single write, the later put_string
    // passed on as a string call, and one free.
    EXPECT_EQ(describe_calls(log),
              (std::vector<std::string>{"write " + std::string("ab\0c", 4), "string more", "free"}));
}

TEST_F(MIMEFixture, EndingTheParserEndsWhatItFeedsOnce) {
    // After the header: free and abort go to the body's stream.
    StreamRecord done;
    HTStream* p = parser(&done);
    // The leading LF is an empty header, so "body" is already body when abort comes. The abort's
    // value reaches the sink unchanged, and the sink is not freed.
    p->put_string("\nbody");
    p->abort(-7);
    EXPECT_EQ(done.aborts, 1);
    EXPECT_EQ(done.abort_value, -7);
    EXPECT_EQ(done.frees, 0);

    // Before the header ended the message is incomplete: the sink is
    // aborted, never left open.
    StreamRecord cut;
    p = parser(&cut);
    // The header is cut inside its first field, with no empty line yet, so free must not pass on a
    // partial message.
    p->put_string("Content-Type: text/ht");
    p->free();
    EXPECT_EQ(cut.aborts, 1);
    EXPECT_EQ(cut.frees, 0);
    EXPECT_EQ(cut.data, "");

    StreamRecord aborted;
    p = parser(&aborted);
    // A whole field line but no empty line, and aborting now still reaches the sink once, with the
    // same value.
    p->put_string("Server: x\n");
    p->abort(-3);
    EXPECT_EQ(aborted.aborts, 1);
    EXPECT_EQ(aborted.abort_value, -3);
}

TEST_F(MIMEFixture, WithoutAConversionTheBodyGoesToTheSinkUnchanged) {
    // With every conversion removed there is no path from a/b to test/out. The body still reaches
    // the output stream as it came, which is then freed, and a not-implemented error is pushed.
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
    // Calling the init function twice checks that kiv/mime is not registered twice, since the loop
    // below must count one entry.
    HTMIMEInit();
    HTMIMEInit();
    int found = 0;
    HTList* cur = HTGlobalConversions;
    // nextObject moves cur along the global list and returns null at its end, which ends the loop.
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
    // The converter can be built with every argument null, and the stream it gives reports its
    // name and can be freed.
    HTStream* s = HTMIMEConvert(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_STREQ(s->name(), "MIMEParser");
    s->free();
}

// The one reader of header sections, given a reply from its status line
// on: where the section ends, and what it refuses.
TEST(HTMIME, ReadsAHeaderSectionAsItComes) {
    struct Case {
        std::string data;
        HTMIMEHeaderCheck want;
        size_t length;  // bytes taken
    };
    // "X: " plus 8189 bytes makes a line of 8192 bytes before its line end. The cases show such a
    // line is accepted and one more byte makes it too long.
    const std::string long_line = "X: " + std::string(8192 - 3, 'x');  // 8192 bytes before its end
    // In the first case 25 bytes are taken: 17 for the status line, 6 for "A: b" with its CR LF,
    // and 2 for the empty line. The body's NUL and CR are left.
    const Case cases[] = {
        {std::string("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody \0 \r", 33), MIME_HEADER_COMPLETE, 25},
        {"HTTP/1.0 200 OK\nA: b\n\nbody", MIME_HEADER_COMPLETE, 22},
        {"HTTP/1.0 200 OK\r\nA: b\r\n \tfolded\r\n\r\n", MIME_HEADER_COMPLETE, 35},
        // A line of blanks ends the section here and continues a field
        // elsewhere: it is refused, as the line that ends the section.
        {"HTTP/1.0 200 OK\r\nA: b\r\n \t\r\nbody", MIME_HEADER_BAD_FIELD, 26},
        {"HTTP/1.0 200 OK\r\n \r\nContent-Type: text/html\r\n\r\n", MIME_HEADER_BAD_FIELD, 19},
        {"HTTP/1.0 200 OK\r\n\x01\x0b\r\nA: b\r\n\r\n", MIME_HEADER_BAD_FIELD, 20},
        {"HTTP/1.0 200 OK\r\nA: b\r", MIME_HEADER_PARTIAL, 22},  // its LF may still come
        {"HTTP/1.0 200 OK\r\nA: b\r\n", MIME_HEADER_PARTIAL, 23},
        {"HTTP/1.0 200 OK\r\n" + long_line + "\r\n\r\n", MIME_HEADER_COMPLETE, 17 + 8192 + 4},
        {"HTTP/1.0 200 OK\r\n" + long_line + "x", MIME_HEADER_TOO_LONG, 17 + 8192},
        {"HTTP/1.0 200 OK\r\n" + long_line.substr(0, 8000) + "\r\n " + std::string(192, 'y') + "\r\n\r\n",
         MIME_HEADER_TOO_LONG, 17 + 8002 + 194},  // joined, the line is too long
        {"HTTP/1.0 200 OK\r\n" + std::string(70000, 'a'), MIME_HEADER_TOO_LONG, 17 + 8192},
        {"HTTP/1.0 " + std::string(9000, '2'), MIME_HEADER_TOO_LONG, 8192},
        {std::string("HTTP/1.0 200 OK\r\nA: \0\r\n\r\n", 25), MIME_HEADER_BAD_BYTE, 20},
        {std::string("HTTP/1.0 200 O\0K\r\n\r\n", 20), MIME_HEADER_BAD_BYTE, 14},
        {"HTTP/1.0 200 OK\r\nA: b\rc\r\n\r\n", MIME_HEADER_BAD_BYTE, 22},
        {"HTTP/1.0 200 OK\r\n\r\r\n", MIME_HEADER_BAD_BYTE, 18},
        {"HTTP/1.0 200 OK\r\nCache-Control : private\r\n\r\n", MIME_HEADER_BAD_FIELD, 43},
        {"HTTP/1.0 200 OK\r\nVary\t: Cookie\r\nX: y\r\n\r\n", MIME_HEADER_BAD_FIELD, 32},
        {"HTTP/1.0 200 OK\r\nSet Cookie: a=b\r\n\r\n", MIME_HEADER_BAD_FIELD, 35},
        {"HTTP/1.0 200 OK\r\n: b\r\n\r\n", MIME_HEADER_BAD_FIELD, 23},
        {"HTTP/1.0 200 OK\r\n Cache-Control: private\r\n\r\n", MIME_HEADER_BAD_FIELD, 41},
        {"HTTP/1.0 200 OK\r\nno field\r\n folded\r\n: x\r\n\r\n", MIME_HEADER_BAD_FIELD, 42},
    };
    for (const Case& c : cases) {
        // Each case is fed whole, one byte at a time and in 7-byte pieces. The state and the bytes
        // taken must match however the data is cut.
        for (size_t piece : {c.data.size(), size_t{1}, size_t{7}}) {
            // true is passed for data that begins with a status line, as every case here does.
            // Later readers built without it are given field lines only.
            HTMIMEHeaderReader reader(true);
            size_t taken = 0;
            for (size_t at = 0; at < c.data.size(); at += piece)
                taken += reader.read(c.data.data() + at, std::min(piece, c.data.size() - at));
            EXPECT_EQ(reader.state(), c.want) << c.data.substr(0, 60) << " in pieces of " << piece;
            EXPECT_EQ(taken, c.length) << c.data.substr(0, 60) << " in pieces of " << piece;
            EXPECT_EQ(reader.length(), taken);
            // refusal() gives a reason exactly when refused() is true.
            EXPECT_EQ(reader.refusal() != nullptr, reader.refused());
        }
    }
    // Field lines of exactly 64 KiB with their line ends, and one byte more.
    std::string section = "HTTP/1.0 200 OK\r\n";
    while (65536 + 17 - section.size() > 200) section += "F: " + std::string(95, 'f') + "\r\n";
    section += "L: " + std::string(65536 + 17 - section.size() - 5, 'l') + "\r\n\r\n";
    ASSERT_EQ(section.size(), 17u + 65536u + 2u);
    HTMIMEHeaderReader whole(true);
    EXPECT_EQ(whole.read(section.data(), section.size()), section.size());
    EXPECT_EQ(whole.state(), MIME_HEADER_COMPLETE);
    // One more byte inside the first field line puts the field lines one byte over 64 KiB, which
    // is refused for the whole section though each line is far below the line limit.
    section.insert(20, "x");
    HTMIMEHeaderReader longer(true);
    longer.read(section.data(), section.size());
    EXPECT_EQ(longer.state(), MIME_HEADER_TOO_LONG);
    EXPECT_STREQ(longer.refusal(), "Header section too long");
}

// Each line of the section with its field's name and value, continuation
// lines joined; a line without a colon holds no field.
TEST(HTMIME, SplitsEachLineIntoItsFieldsNameAndValue) {
    const std::string data =
        "HTTP/1.0 200 OK\r\nContent-Type:  text/html ; level=1 \t\r\nno colon here\r\n"
        "Cache-Control: max-age=60,\r\n\tprivate\nX-Empty:\r\nX-Colons: a: b\r\n\r\nbody";
    HTMIMEHeaderReader reader(true);
    // read stops after the empty line, leaving the 4 bytes of "body" untaken.
    EXPECT_EQ(reader.read(data.data(), data.size()), data.size() - 4);
    ASSERT_TRUE(reader.ended());
    EXPECT_EQ(reader.start_line(), "HTTP/1.0 200 OK");
    struct Want {
        const char* text;
        bool field;
        const char* name;
        const char* value;
    };
    // Values lose blanks at both ends but keep inner ones. A folded line joins its field with the
    // CR LF removed and its tab kept, and only the first colon splits name from value.
    const Want want[] = {
        {"Content-Type:  text/html ; level=1 \t", true, "Content-Type", "text/html ; level=1"},
        {"no colon here", false, "", ""},
        {"Cache-Control: max-age=60,\tprivate", true, "Cache-Control", "max-age=60,\tprivate"},
        {"X-Empty:", true, "X-Empty", ""},
        {"X-Colons: a: b", true, "X-Colons", "a: b"},
    };
    ASSERT_EQ(reader.lines().size(), std::size(want));
    for (size_t i = 0; i < std::size(want); ++i) {
        const HTMIMELine& line = reader.lines()[i];
        EXPECT_EQ(line.text, want[i].text);
        EXPECT_EQ(line.field, want[i].field) << line.text;
        EXPECT_EQ(line.name, want[i].name) << line.text;
        EXPECT_EQ(line.value, want[i].value) << line.text;
    }
    // begin and end are offsets into the data read, covering the line's raw bytes, both physical
    // lines and the bare LF included.
    EXPECT_EQ(data.substr(reader.lines()[2].begin, reader.lines()[2].end - reader.lines()[2].begin),
              "Cache-Control: max-age=60,\r\n\tprivate\n");
    EXPECT_EQ(reader.lines()[0].id, HT_FIELD_CONTENT_TYPE);
    EXPECT_EQ(reader.lines()[1].id, HT_FIELD_OTHER);
    // Which lines were folded.
    EXPECT_FALSE(reader.lines()[0].folded);
    EXPECT_TRUE(reader.lines()[2].folded);
}

// A field is known by its whole name, whatever its case; a name that only
// begins or ends like a known one is another field.
TEST(HTMIME, FieldsAreKnownByTheirWholeName) {
    struct Case { const char* name; HTFieldId id; };
    const Case cases[] = {
        {"Content-Length", HT_FIELD_CONTENT_LENGTH},
        {"content-length", HT_FIELD_CONTENT_LENGTH},
        {"CONTENT-LENGTH", HT_FIELD_CONTENT_LENGTH},
        {"If-Modified-Since", HT_FIELD_IF_MODIFIED_SINCE},
        {"WWW-Authenticate", HT_FIELD_WWW_AUTHENTICATE},
        {"Accept", HT_FIELD_ACCEPT},
        {"te", HT_FIELD_TE},
        {"If-Modified-Since-Never", HT_FIELD_OTHER},
        {"Pragma-X", HT_FIELD_OTHER},
        {"User-Agent-Extra", HT_FIELD_OTHER},
        {"Set-Cookie2", HT_FIELD_SET_COOKIE2},
        {"Set-Cookie3", HT_FIELD_OTHER},
        {"kiv-protection-template", HT_FIELD_KIV_PROTECTION_TEMPLATE},
        {"Content-Len", HT_FIELD_OTHER},
        {"X-Host", HT_FIELD_OTHER},
        {"Accept\xc5", HT_FIELD_OTHER},
        {"", HT_FIELD_OTHER},
    };
    // fieldId takes a pointer and a length. strlen is used here because each test name is a C
    // string.
    for (const auto& c : cases) EXPECT_EQ(HTMIME_fieldId(c.name, strlen(c.name)), c.id) << c.name;
    // Every id after HT_FIELD_OTHER and before HT_FIELD_COUNT must have a name that fieldId maps
    // back to that id.
    for (int id = HT_FIELD_OTHER + 1; id < HT_FIELD_COUNT; ++id) {
        const char* name = HTMIME_fieldName(static_cast<HTFieldId>(id));
        EXPECT_EQ(HTMIME_fieldId(name, strlen(name)), id) << name;
    }
    const std::string data = "HOST: a\r\nHost-Name: b\r\nX: c\r\n  Pragma: d\r\n\r\n";
    HTMIMEHeaderReader reader;
    reader.read(data.data(), data.size());
    ASSERT_TRUE(reader.ended());
    ASSERT_EQ(reader.lines().size(), 3u);
    EXPECT_EQ(reader.lines()[0].id, HT_FIELD_HOST);
    EXPECT_EQ(reader.lines()[1].id, HT_FIELD_OTHER);
    EXPECT_EQ(reader.lines()[2].id, HT_FIELD_OTHER);  // a continuation is part of the value of X
}

TEST(HTMIME, AControlByteInAValueIsToldButATabIsNot) {
    struct Case { std::string value; bool control; };
    const Case cases[] = {
        {"plain value", false}, {"a\tb", false}, {"caf\xc3\xa9", false}, {"", false},
        {"a\x01" "b", true},   {"a\x0b", true}, {"\x1f", true},          {"del\x7f", true},
        {std::string("a\0b", 3), true},
    };
    // The cases mark NUL, 0x01, 0x0b, 0x1f and DEL as control bytes, while a tab, an empty value
    // and the UTF-8 bytes of é are not.
    for (const auto& c : cases) EXPECT_EQ(static_cast<bool>(HTMIME_controlInValue(c.value)), c.control) << c.value;
}

// What the section holds when its data ends before the line that ends it:
// the lines read whole, the last one without its line end too.
TEST(HTMIME, ALineCutByTheEndOfTheDataIsReadOnceTheReaderIsFinished) {
    const std::string data = "A: 1\r\n folded\r\nB: 2";
    HTMIMEHeaderReader reader;
    reader.read(data.data(), data.size());
    EXPECT_EQ(reader.lines().size(), 1u);  // B may still be continued
    // finish takes the end of data as the end of the last line, so B is added with value 2, while
    // the state stays partial because no empty line came.
    reader.finish();
    EXPECT_EQ(reader.state(), MIME_HEADER_PARTIAL);
    ASSERT_EQ(reader.lines().size(), 2u);
    EXPECT_EQ(reader.lines()[0].value, "1 folded");
    EXPECT_EQ(reader.lines()[1].value, "2");

    HTMIMEHeaderReader bad;
    // finish also checks the cut line, and the blank before the colon in "A : 1" makes it a bad
    // field.
    bad.read("A : 1", 5);
    bad.finish();
    EXPECT_EQ(bad.state(), MIME_HEADER_BAD_FIELD);
}

// A section that only its reader reads may have the faults of single lines
// set aside: each such line is kept as one without a field, its fault told,
// and the lines after it are read as ever. What makes the section itself
// unreadable is refused all the same.
TEST(HTMIME, TheFaultsOfSingleLinesCanBeSetAside) {
    // X-Long's continuation stays part of its faulty line. X-Short is short alone, but its
    // 8191-byte continuation makes the joined line too long, so six lines come out.
    const std::string data = " first: continues nothing\r\nBad Name: x\r\n: no name\r\nX-Long: " +
                             std::string(9000, 'x') + "\r\n more of it\r\nX-Short: a\r\n" + " " +
                             std::string(8190, 'y') + "\r\nX-Good: 1\r\n  folded\r\n\r\nbody";
    // MIME_SET_LINE_ASIDE keeps each faulty line with its reason. false is passed because the data
    // has no status line.
    HTMIMEHeaderReader reader(false, MIME_SET_LINE_ASIDE);
    const size_t taken = reader.read(data.data(), data.size());
    ASSERT_TRUE(reader.ended()) << reader.refusal();
    EXPECT_EQ(data.substr(taken), "body");
    const std::vector<HTMIMELine>& lines = reader.lines();
    ASSERT_EQ(lines.size(), 6u);
    const char* const faults[] = {"Header line continues no field",
                                  "Header field name holds a character that names may not hold",
                                  "Header field without a name", HT_MIME_LINE_TOO_LONG, HT_MIME_LINE_TOO_LONG};
    // Each faulty line is kept with no field and an empty name, its reason in fault.
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_STREQ(lines[i].fault, faults[i]) << i;
        EXPECT_FALSE(lines[i].field) << i;
        EXPECT_EQ(lines[i].name, "") << i;
    }
    EXPECT_EQ(lines[5].fault, nullptr);
    EXPECT_TRUE(lines[5].field);
    EXPECT_EQ(lines[5].name, "X-Good");
    EXPECT_EQ(lines[5].value, "1  folded");

    struct Case {
        std::string data;
        HTMIMEHeaderCheck state;
    };
    std::string many;
    // Nine lines of 8005 bytes each come to 72045 bytes, over the section limit shown above, while
    // each line stays under the 8192-byte line limit.
    for (int i = 0; i < 9; ++i) many += "X: " + std::string(8000, 'v') + "\r\n";
    const Case refused[] = {
        {std::string("A: 1\0\r\n\r\n", 9), MIME_HEADER_BAD_BYTE},
        {"A: 1\rB: 2\r\n\r\n", MIME_HEADER_BAD_BYTE},
        {"A: 1\r\n \t\r\n", MIME_HEADER_BAD_FIELD},
        {many + "\r\n", MIME_HEADER_TOO_LONG},
    };
    // A NUL, a bare CR, a line of only blanks and a section too long give the same state to the
    // strict reader and the lenient one.
    for (const Case& c : refused) {
        HTMIMEHeaderReader strict;
        HTMIMEHeaderReader lenient(false, MIME_SET_LINE_ASIDE);
        strict.read(c.data.data(), c.data.size());
        lenient.read(c.data.data(), c.data.size());
        EXPECT_EQ(strict.state(), c.state) << c.data.substr(0, 20);
        EXPECT_EQ(lenient.state(), c.state) << c.data.substr(0, 20);
    }
}
