/*
 * Drives the plain-text converter through each of its entry points and checks what reaches the
 * output. HTPlain_new lays text out at the terminal's width and page length, and HTPlain_dump
 * passes plain text through in the terminal's charset. The tests also check what free, abort and
 * each write call leave in the text object and the output stream. The fixture opens each stream on
 * a new anchor and keeps every output stream it made. TearDown frees the text the anchor still
 * holds, then those streams.
 */
#include <gtest/gtest.h>

#include <string>

#include "GridText.h"
#include "HTAccess.h"
#include "HTCharset.h"
#include "HTFormat.h"
#include "HTPlain.h"
#include "TextTestUtil.h"

namespace {

// Fixture whose request, record and list of output streams are shared by every open and dump
// within one test.
class Plain : public TextTest {
protected:
    void SetUp() override {
        TextTest::SetUp();
        // A value-initialised request per test, so no anchor or other field from an earlier test
        // is left in it.
        request_ = HTRequest{};
    }
    // A plain-text stream for a new document into a recording stream (or,
    // with to_stream NO, onto the terminal).
    HTStream* open(bool to_stream = true) {
        // Each stream gets a new anchor, so the text made for it becomes that anchor's document,
        // which EveryWayOfWritingReachesTheText checks.
        request_.anchor = new_anchor();
        HTStream* sink = nullptr;
        // With no sink the text goes to the screen; the null is still pushed, so TearDown's loop
        // skips null entries.
        if (to_stream) sink = new RecordingStream(&record_);
        sinks_.push_back(sink);
        HTStream* plain = HTPlain_new(&request_, nullptr, nullptr, nullptr, sink);
        EXPECT_NE(plain, nullptr);
        if (plain) {
            EXPECT_STREQ(plain->name(), "PlainText");
        }
        return plain;
    }
    void TearDown() override {
        // Only a text that its anchor still names as its document is freed here.
        if (HTMainText && HTAnchor_document(HTMainText->anchor) == HTMainText) HText_free(HTMainText);
        // The output streams are freed by the fixture because the plain stream leaves its target
        // alive (record_.frees stays 0).
        for (HTStream* s : sinks_)
            if (s) s->free();
        TextTest::TearDown();
    }
    // The whole document through a plain-text stream; what the dump holds.
    std::string dump(const std::string& document) {
        // record_ is shared by every dump in a test, so it is emptied before each one.
        record_.data.clear();
        HTStream* plain = open();
        plain->write(document.data(), static_cast<int>(document.size()));
        // Freeing ends the text, which writes out the last, unfinished line.
        plain->free();
        return record_.data;
    }

    HTRequest request_{};
    StreamRecord record_;
    std::vector<HTStream*> sinks_;
};

TEST_F(Plain, DumpsAtWidthsAndPageLengths) {
    // At width 10, "ab\tc" tabs to column 8 (ab, six blanks, c), and the 22-character second line
    // splits into 10, 10 and 2 characters.
    const std::string notes = "ab\tc\n0123456789abcdefghijXY\n\n\nlast";
    struct Case {
        const char* what;
        int width;
        int height;
        std::string document;
        std::string want;
    };
    // In the height-5 case each page holds four lines, so a form feed follows the fourth line, XY.
    // In the tab case, 75 x's put the next tab stop at 80, past width 79, so the line ends there
    // and the tab writes nothing. The control-byte string is built with an explicit length of 16
    // so its embedded NUL is kept.
    const Case cases[] = {
        {"tabs and long lines at -w10", 10, 999999, notes,
         "ab      c\n0123456789\nabcdefghij\nXY\n\n\nlast\n"},
        {"pages of four lines at -p5 -w10", 10, 5, notes,
         "ab      c\n0123456789\nabcdefghij\nXY\n\f\nlast\n"},
        {"leading empty lines are not written", 79, 999999, "\n\n\nfirst\nsecond", "first\nsecond\n"},
        {"a final newline ends in an empty line", 79, 999999, "a\nb\n", "a\nb\n\n"},
        {"no final newline: the last line is still written", 79, 999999, "a\nb", "a\nb\n"},
        {"a tab past the last stop at the width ends the line", 79, 999999,
         std::string(75, 'x') + "\ty", std::string(75, 'x') + "\ny\n"},
        {"control bytes and NUL show as '?'; bytes from 0x80 up stay", 79, 999999,
         std::string("a\x1b[1m\0b\x7f\x01\f caf\xc3\xa9", 16), "a?[1m?b??? caf\xc3\xa9\n"},
        {"CR LF and a lone CR end lines", 79, 999999, "a\r\nb\rc\r\n\r\nd\n\re", "a\nb\nc\n\nd\n\ne\n"},
        {"an empty document writes nothing", 79, 999999, "", ""},
        {"wide letters take two columns of the width", 10, 999999,
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0\n"
         "a\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\tx",
         "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\n\xe7\xab\xa0\n"
         "a\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\n\xe6\x96\x87      x\n"},
    };
    // Width and height are globals, set afresh before each case's dump.
    for (const Case& c : cases) {
        HTScreenWidth = c.width;
        HTScreenHeight = c.height;
        EXPECT_EQ(dump(c.document), c.want) << c.what;
    }
}

// Plain text dumped as plain text is laid out no more, but read in its
// charset for the terminal's and shown as the screen shows text: control
// bytes, C1 too, as '?', line ends of every system as LF, what shows
// nothing left out but for the joiners of a UTF-8 terminal. The C locale
// converts nothing.
TEST_F(Plain, ADumpAsPlainTextIsReadAndShownAsTheScreenShowsText) {
    struct Case {
        const char* terminal;
        const char* content_type;
        std::string text;
        std::string want;
    };
    const Case cases[] = {
        {nullptr, "text/plain", "a\x1b]0;x\x07\x7f\r\nb\rc\x9b\xc2\x9b\tx \xe9 \xc3\xa9\n",
         "a?]0;x??\nb\nc??\tx \xe9 \xc3\xa9\n"},
        {"UTF-8", "text/plain", "caf\xe9 \x85\x1b[1m\n", "caf\xc3\xa9 \xe2\x80\xa6?[1m\n"},
        {"UTF-8", "text/plain; charset=iso-8859-1", "\xe9\x93\r\n", "\xc3\xa9\xe2\x80\x9c\n"},
        {"UTF-8", "text/plain; charset=utf-8", "\xd9\x85\xe2\x80\x8c\xd8\xb4 \xc2\xad-\xe2\x80\xae\xc2\x85.",
         "\xd9\x85\xe2\x80\x8c\xd8\xb4 -??."},
        {"ISO-8859-1", "text/plain; charset=utf-8", "caf\xc3\xa9 \xe6\x97\xa5\x07", "caf\xe9 ??"},
    };
    for (const Case& c : cases) {
        HTCharset_setTerminal(c.terminal);
        // Each case runs once through write and once byte by byte through put_character, so a
        // multi-byte sequence or a CR LF split across calls must give the same output.
        for (bool bytewise : {false, true}) {
            StreamRecord record;
            HTStream* dump = HTPlain_dump(&request_, nullptr, HTAtom_for(c.content_type), HTAtom_for("text/plain"),
                                          new RecordingStream(&record));
            ASSERT_NE(dump, nullptr);
            if (bytewise) {
                for (char ch : c.text) dump->put_character(ch);
            } else {
                dump->write(c.text.data(), static_cast<int>(c.text.size()));
            }
            dump->free();
            EXPECT_EQ(record.data, c.want) << (c.terminal ? c.terminal : "C") << " " << c.content_type;
            // Unlike the stream from HTPlain_new, the dump stream frees its target, exactly once.
            EXPECT_EQ(record.frees, 1);
        }
    }
    // Back to the C locale for the calls below and for later tests.
    HTCharset_setTerminal(nullptr);
    // With no output stream there is nothing to dump into, so no stream is made.
    EXPECT_EQ(HTPlain_dump(&request_, nullptr, HTAtom_for("text/plain"), nullptr, nullptr), nullptr);
    // -source keeps the bytes.
    StreamRecord record;
    HTStream* sink = new RecordingStream(&record);
    HTSourceMode = YES;
    // In source mode the sink itself comes back, with no converter in front, even for a type that
    // is not text; the test then frees the sink directly.
    EXPECT_EQ(HTPlain_dump(&request_, nullptr, HTAtom_for("kiv/mime"), nullptr, sink), sink);
    HTSourceMode = NO;
    sink->free();
}

TEST_F(Plain, EveryWayOfWritingReachesTheText) {
    HTStream* plain = open();
    HText* text = HTMainText;
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(HTAnchor_document(request_.anchor), text);
    EXPECT_EQ(text->style, StyleSheet_find(DefaultStyleSheet, "Example"));
    int lines = text->line_count;
    // Empty writes and empty strings must neither add a line nor put characters into the current
    // one.
    plain->write("", 0);
    plain->put_string("");
    EXPECT_EQ(text->line_count, lines);
    EXPECT_EQ(text->last_line->length, 0);
    plain->put_character('a');
    plain->put_string("bc\r");  // its LF comes with the next write: one line end
    // Only 4 bytes are taken, "\nde\n": the LF completes the CR's line end and "ignored" never
    // arrives.
    plain->write("\nde\nignored", 4);
    plain->free();
    // "de" ends with its newline; the empty line after it is written at free, as in the
    // final-newline case.
    EXPECT_EQ(record_.data, "abc\nde\n\n");
    EXPECT_EQ(record_.frees, 0);  // the output stream is not the plain stream's
}

TEST_F(Plain, AbortKeepsWhatArrivedWithoutEndingTheText) {
    HTStream* plain = open();
    HText* text = HTMainText;
    plain->put_string("first\nsecond");
    // The unfinished line "second" stays in the text and is not written, and the text is not
    // ended.
    plain->abort(-1);
    EXPECT_EQ(HTMainText, text);
    EXPECT_EQ(record_.data, "first\n");
    EXPECT_EQ(std::string(text->last_line->characters, text->last_line->length), "second");
    EXPECT_NE(text->lines_to_show, 0);  // the appending was not ended
}

TEST_F(Plain, EmptyDocumentOnTheTerminal) {
    CapturedOutput out;
    HTStream* plain = open(false);
    plain->free();
    // An empty document shown on the terminal prints the end marker, then blank lines to fill the
    // screen.
    EXPECT_EQ(out.finish(), "     [End]\n" + std::string(22, '\n'));
    ASSERT_NE(HTMainText, nullptr);
    EXPECT_EQ(HTMainText->stale, NO);
}

}  // namespace
