// Charsets: pages decoded to UTF-8 by the charset their content type, a
// META element or their bytes give, however their bytes arrive; text written
// in the terminal's charset, a '?' for what it cannot hold.
#include <gtest/gtest.h>

#include <string>

#include "HTAtom.h"
#include "HTCharset.h"
#include "HTTerm.h"
#include "TestStreams.h"

namespace {

// Puts the terminal back to none (no conversion) after each test.
class Charset : public ::testing::Test {
protected:
    void TearDown() override { HTCharset_setTerminal(nullptr); }
};

class Collected final : public HTPageDecoder::Sink {
public:
    void decoded(const char* text, size_t length) override { out.append(text, length); }
    std::string out;
};

// A page through a decoder, in two writes split at `at` (the whole page in
// one write for at = 0), or byte by byte for at = -1.
std::string decode(const char* content_type, bool markup, const std::string& page, int at) {
    HTPageDecoder decoder(content_type ? HTAtom_for(content_type) : nullptr, markup);
    Collected sink;
    if (at < 0) {
        for (char c : page) decoder.decode(&c, 1, sink);
    } else {
        decoder.decode(page.data(), static_cast<size_t>(at), sink);
        decoder.decode(page.data() + at, page.size() - static_cast<size_t>(at), sink);
    }
    decoder.finish(sink);
    return sink.out;
}

TEST_F(Charset, PagesAreDecodedToUTF8ByTheirCharset) {
    struct Case {
        const char* what;
        const char* content_type;
        std::string page;
        std::string utf8;
        bool markup = true;
    };
    const std::string padding(1100, 'x');
    const Case cases[] = {
        {"ASCII, nothing named", "text/html", "<p>a & b</p>\n", "<p>a & b</p>\n"},
        {"nothing named, the first letter UTF-8: UTF-8, other bytes windows-1252", nullptr,
         "caf\xc3\xa9 na\xefve \x93q\x94 \x80", "caf\xc3\xa9 na\xc3\xafve \xe2\x80\x9cq\xe2\x80\x9d \xe2\x82\xac"},
        {"nothing named, the first letter not UTF-8: windows-1252, UTF-8-like bytes too", nullptr,
         "caf\xe9 Gru\xdf\x93 \xe9\x93\x96 \xc3\xa9",
         "caf\xc3\xa9 Gru\xc3\x9f\xe2\x80\x9c \xc3\xa9\xe2\x80\x9c\xe2\x80\x93 \xc3\x83\xc2\xa9"},
        {"nothing named: a byte windows-1252 leaves undefined", nullptr, "a\x81" "b", "a?b"},
        {"nothing named: a UTF-8 letter cut short is two bytes", nullptr, "\xe2\x82!", "\xc3\xa2\xe2\x80\x9a!"},
        {"nothing named: a letter cut by the end", nullptr, "a\xe2\x82", "a\xc3\xa2\xe2\x80\x9a"},
        {"ASCII named: the bytes tell", "text/html; charset=us-ascii", "\xc3\xa9\xe9", "\xc3\xa9\xc3\xa9"},
        {"Latin-1 named: read as windows-1252", "text/html; charset=ISO-8859-1", "\xe9 \xe9\x93\x96",
         "\xc3\xa9 \xc3\xa9\xe2\x80\x9c\xe2\x80\x93"},
        // Taken at its word, whatever its bytes look like.
        {"Latin-1 named, UTF-8 held: still Latin-1", "text/html; charset=latin1", "\xc3\xa9\xe9",
         "\xc3\x83\xc2\xa9\xc3\xa9"},
        {"windows-1252 named", "text/html; charset=windows-1252", "\x85\x99\x9d", "\xe2\x80\xa6\xe2\x84\xa2?"},
        {"UTF-8 named: a Latin-1 byte is '?'", "text/html; charset=utf-8", "caf\xe9 \xc3\xa9!", "caf? \xc3\xa9!"},
        {"UTF-8 named: a letter cut short is a '?' a byte", "text/html; charset=utf-8", "\xe2\x82!\xe2\x82",
         "??" "!??"},
        {"Shift_JIS: lead bytes 0x81-0x9F, 0x5C a backslash", "text/html; charset=Shift_JIS",
         "\x83\x5c\x81\x5b\x83\x58 C:\\", "\xe3\x82\xbd\xe3\x83\xbc\xe3\x82\xb9 C:\\"},
        {"Shift_JIS: a byte it leaves undefined", "text/html; charset=shift_jis", "a\xa0" "b", "a?b"},
        {"Shift_JIS: a lead byte at the end", "text/html; charset=shift_jis", "a\x83", "a?"},
        {"EUC-KR, whose byte pairs are UTF-8 too", "text/html; charset=EUC-KR", "\xc3\xa5 \xc3\xbb",
         "\xec\xb1\x85 \xec\xb2\xad"},
        {"ISO-2022-JP: a '<' inside a JIS run", "text/html; charset=iso-2022-jp",
         "\x1b$B2q<R$N<T\x1b(B<b>x</b>", "\xe4\xbc\x9a\xe7\xa4\xbe\xe3\x81\xae\xe8\x80\x85<b>x</b>"},
        {"ISO-2022-JP: a pair that names no letter is one '?' and both its bytes", "text/html; charset=ISO-2022-JP",
         "\x1b$B-!$\"-\"$$\x1b(B!", "?\xe3\x81\x82?\xe3\x81\x84!"},
        {"EUC-JP with the vendors' letters: NEC's row 13, the IBM extensions, those NEC chose",
         "text/html; charset=EUC-JP", "\xad\xa1\xad\xb5\xad\xea\xa4\xa2 \x8f\xf3\xf3 \xf9\xa1\xfc\xf1",
         "\xe2\x91\xa0\xe2\x85\xa0\xe3\x88\xb1\xe3\x81\x82 \xe2\x85\xb0 \xe7\xba\x8a\xe2\x85\xb0"},
        {"nothing named, ESC $ B: ISO-2022-JP, a '<' inside a JIS run", nullptr, "<p>\x1b$B2q<R$N<T\x1b(B<b>x</b>",
         "<p>\xe4\xbc\x9a\xe7\xa4\xbe\xe3\x81\xae\xe8\x80\x85<b>x</b>"},
        {"plain text, nothing named, ESC $ @: ISO-2022-JP", nullptr, "a\x1b$@$\"\x1b(Jb", "a\xe3\x81\x82" "b", false},
        {"nothing named: other escapes are ASCII", nullptr, "a\x1b[1m\x1b$", "a\x1b[1m\x1b$"},
        {"KOI8-R", "text/html; charset=koi8-r", "\xf0\xd2\xc9", "\xd0\x9f\xd1\x80\xd0\xb8"},
        {"an unknown charset: the bytes tell", "text/html; charset=x-no-such", "\xe9", "\xc3\xa9"},
        {"META names the charset", "text/html", "<META charset=\"iso-8859-1\">\xe9",
         "<META charset=\"iso-8859-1\">\xc3\xa9"},
        {"META's content names the charset", nullptr,
         "<head><!DOCTYPE x><meta http-equiv=Content-Type content='text/html; charset=KOI8-R'>\xf0",
         "<head><!DOCTYPE x><meta http-equiv=Content-Type content='text/html; charset=KOI8-R'>\xd0\x9f"},
        {"the content type before META", "text/html; charset=utf-8", "<meta charset=iso-8859-1>\xe9",
         "<meta charset=iso-8859-1>?"},
        {"ASCII named by META: the bytes tell", nullptr, "<meta charset=ascii>\xe9", "<meta charset=ascii>\xc3\xa9"},
        {"a META naming UTF-16 is read as ASCII: UTF-8", nullptr, "<meta charset=utf-16>\xc3\xa9",
         "<meta charset=utf-16>\xc3\xa9"},
        {"no META in a comment", nullptr, "<!-- <meta charset=koi8-r> -->\xf0",
         "<!-- <meta charset=koi8-r> -->\xc3\xb0"},
        {"no META after BODY", nullptr, "<body><meta charset=koi8-r>\xf0", "<body><meta charset=koi8-r>\xc3\xb0"},
        {"no META after the first 1024 bytes", nullptr, padding + "<meta charset=koi8-r>\xf0",
         padding + "<meta charset=koi8-r>\xc3\xb0"},
        {"a '<' in text does not hide META", nullptr, "a < b <meta charset=koi8-r>\xf0",
         "a < b <meta charset=koi8-r>\xd0\x9f"},
        {"plain text has no META", nullptr, "<meta charset=koi8-r>\xf0", "<meta charset=koi8-r>\xc3\xb0", false},
    };
    for (const Case& c : cases) {
        for (int at = -1; at <= static_cast<int>(c.page.size()); ++at) {
            EXPECT_EQ(decode(c.content_type, c.markup, c.page, at), c.utf8) << c.what << ", split at " << at;
        }
    }
    // Every name of Latin-1 reads bytes 0x80-0x9F as windows-1252 letters.
    for (const char* name : {"iso-8859-1", "ISO8859-1", "iso_8859-1", "iso88591", "latin1", "L1", "cp819", "ibm819",
                             "csisolatin1", "iso-ir-100", "windows-1252", "cp1252", "x-cp1252"}) {
        const std::string type = std::string("text/html; charset=") + name;
        EXPECT_EQ(decode(type.c_str(), true, "\x80\x93\x9f\xe9", -1),
                  "\xe2\x82\xac\xe2\x80\x9c\xc5\xb8\xc3\xa9")
            << name;
    }
}

// UTF-8 text in the terminal's charset; without one, as it is.
TEST_F(Charset, TextIsWrittenInTheTerminalsCharset) {
    struct Case {
        const char* terminal;
        std::string text;
        std::string written;
        bool converting;
    };
    const Case cases[] = {
        {nullptr, "caf\xc3\xa9 \xe9", "caf\xc3\xa9 \xe9", false},
        {"ANSI_X3.4-1968", "caf\xc3\xa9 \xe9", "caf\xc3\xa9 \xe9", false},
        {"x-no-such-charset", "caf\xc3\xa9 \xe9", "caf\xc3\xa9 \xe9", false},
        {"UTF-8", "caf\xc3\xa9 \xe9 \xe2\x82", "caf\xc3\xa9 ? ??", true},
        {"ISO-8859-1", "caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5 \xe9!", "caf\xe9 ? ? ?!", true},
        {"ISO-8859-15", "\xe2\x82\xac", "\xa4", true},
        {"EUC-JP", "\xe6\x97\xa5\xe6\x9c\xac a", "\xc6\xfc\xcb\xdc a", true},
        // A single-byte charset's letters in 0x80-0x9F would be C1 controls:
        // KOI8-R's box drawing and integral halves. In a multi-byte charset
        // such bytes are parts of letters (GBK's U+4E02 is 81 40).
        {"KOI8-R", "\xd0\x9f \xe2\x94\x80\xe2\x94\x82\xe2\x94\x8c \xe2\x8c\xa0 \xe2\x8c\xa1 \xe2\x95\x90",
         "\xf0 ??? ? ? \xa0", true},
        {"GBK", "\xe4\xb8\x82", "\x81\x40", true},
        {"EUC-JP", "\xef\xbd\xb1", "\x8e\xb1", true},
        // Stateful: the text ends in the initial state, and a '?' is ASCII.
        {"ISO-2022-JP", "\xe6\x97\xa5\xe6\x9c\xac", "\x1b$BF|K\\\x1b(B", true},
        {"ISO-2022-JP", "\xe6\x97\xa5\xc3\xa9\xe6\x9c\xac", "\x1b$BF|\x1b(B?\x1b$BK\\\x1b(B", true},
    };
    for (const Case& c : cases) {
        HTCharset_setTerminal(c.terminal);
        EXPECT_EQ(HTCharset_converting(), c.converting) << (c.terminal ? c.terminal : "none");
        std::string out;
        HTCharset_toTerminal(c.text.data(), c.text.size(), out);
        EXPECT_EQ(out, c.written) << (c.terminal ? c.terminal : "none");
    }
}

// What the terminal shows: control bytes and the letters that could drive
// it as '?' in every charset; a Latin-1 byte passes only while nothing is
// converted.
TEST_F(Charset, TheTerminalShowsNoControlsInAnyCharset) {
    const std::string text = "a\x1b[1m \xc2\x9b \x9b \xe9 \xc3\xa9 \xe2\x80\xae.";
    EXPECT_EQ(HTTerm_safe(text.data(), text.size()), "a?[1m ? ? \xe9 \xc3\xa9 ?.");
    HTCharset_setTerminal("UTF-8");
    EXPECT_EQ(HTTerm_safe(text.data(), text.size()), "a?[1m ? ? ? \xc3\xa9 ?.");
    HTCharset_setTerminal("ISO-8859-1");
    EXPECT_EQ(HTTerm_safe(text.data(), text.size()), "a?[1m ? ? ? \xe9 ?.");
}

// A soft hyphen and a byte-order mark show nothing: they are left out,
// never shown as '?'. The zero-width non-joiner of a Persian word and the
// joiner of an emoji sequence decide how the letters around them join: a
// UTF-8 terminal is given them; in any other charset they are left out too.
TEST_F(Charset, FormatLettersThatShowNothingAreLeftOutButTheJoinersOfAUTF8Terminal) {
    const std::string persian = "\xd9\x85\xdb\x8c\xe2\x80\x8c\xd8\xb4\xd9\x88\xd8\xaf";  // mi-shavad
    const std::string coder = "\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x92\xbb";          // woman, ZWJ, laptop
    const std::string text = persian + " " + coder + " Silben\xc2\xadtrennung\xef\xbb\xbf.";
    struct Case {
        const char* terminal;
        std::string shown;
    };
    const Case cases[] = {
        {"UTF-8", text.substr(0, persian.size() + 1 + coder.size()) + " Silbentrennung."},
        {"ISO-8859-1", "????? ?? Silbentrennung."},
        {nullptr, "\xd9\x85\xdb\x8c\xd8\xb4\xd9\x88\xd8\xaf \xf0\x9f\x91\xa9\xf0\x9f\x92\xbb Silbentrennung."},
    };
    for (const Case& c : cases) {
        HTCharset_setTerminal(c.terminal);
        EXPECT_EQ(HTTerm_safe(text.data(), text.size()), c.shown) << (c.terminal ? c.terminal : "none");
    }
}

// The writer for LaTeX: a letter split between writes
// is one letter; one cut short at the end is a '?' a byte.
TEST_F(Charset, TheTerminalWriterConvertsLettersSplitBetweenWrites) {
    StreamRecord record;
    HTStream* target = new RecordingStream(&record);
    EXPECT_EQ(HTCharset_terminalWriter(target), target);  // nothing to convert
    HTCharset_setTerminal("UTF-8");
    EXPECT_EQ(HTCharset_terminalWriter(target), target);  // decoded text is UTF-8 already
    HTCharset_setTerminal("ISO-8859-1");
    HTStream* writer = HTCharset_terminalWriter(target);
    ASSERT_NE(writer, target);
    writer->put_string("caf\xc3");
    writer->write("\xa9 \xe2\x82", 4);
    writer->put_character('\xac');
    writer->put_string(" \xe2\x82");
    writer->free();
    EXPECT_EQ(record.data, "caf\xe9 ? ??");
    EXPECT_EQ(record.frees, 1);
}

TEST_F(Charset, Windows1252Letters) {
    EXPECT_EQ(HTCharset_windows1252(0x80), 0x20ACu);
    EXPECT_EQ(HTCharset_windows1252(0x96), 0x2013u);
    EXPECT_EQ(HTCharset_windows1252(0x9F), 0x178u);
    for (unsigned char undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(HTCharset_windows1252(undefined), 0u);
    EXPECT_EQ(HTCharset_windows1252(0xA0), 0xA0u);
    EXPECT_EQ(HTCharset_windows1252(0xFF), 0xFFu);
}

}  // namespace
