#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "GridText.h"
#include "HTString.h"
#include "HTStyle.h"
#include "TextTestUtil.h"

namespace {

TextStyle* style_named(const char* name) { return StyleSheet_find(DefaultStyleSheet, name); }

class Layout : public TextTest {
protected:
    // Lays the characters out in a style at a width; the finished lines.
    std::vector<Line> lay_out(TextStyle* style, int width, const std::string& characters) {
        HTScreenWidth = width;
        HText* text = make_text();
        if (style) HText_setStyle(text, style);
        append(text, characters);
        HText_endAppend(text);
        return finished_lines(text);
    }
};

TEST_F(Layout, CharactersStyleAndWidthGiveLinesWithIndents) {
    const std::string c25(25, 'c');
    struct Case {
        const char* what;
        const char* style;
        int width;
        std::string input;
        std::vector<Line> want;  // the first (empty) line of space before included
    };
    const Case cases[] = {
        {"tab after characters stores blanks to the stop", "Example", 79, "a\tb",
         {{0, ""}, {0, "a       b"}}},
        {"tab at the start raises the indent", "Example", 79, "\tx\n\t\ty",
         {{0, ""}, {8, "x"}, {16, "y"}}},
        {"tab past the width ends the line and leaves nothing", "Example", 20, "abcdefghijklmnopq\tz",
         {{0, ""}, {0, "abcdefghijklmnopq"}, {0, "z"}}},
        {"tab to a stop equal to the margin is taken", "Dir", 24, "\tc", {{24, ""}, {0, "c"}}},
        {"Dir stops and the end of its table", "Dir", 79, "a\tb\tc\td",
         {{0, std::string("a") + std::string(23, ' ') + "b" + std::string(23, ' ') + "c"}, {0, "d"}}},
        {"hanging indent after a short term", "Glossary", 79, "term\tdefinition",
         {{0, ""}, {2, "term" + std::string(19, ' ') + "definition"}}},
        {"hanging indent after a term reaching the left indent", "Glossary", 79,
         "a-term-longer-than-twenty-three\tdefinition",
         {{0, ""}, {2, "a-term-longer-than-twenty-three"}, {25, "definition"}}},
        {"word wrap splits at the last blank", "Normal", 20, "aaaa bbbb cccc dddd eeee",
         {{0, ""}, {3, "aaaa bbbb cccc"}, {3, "dddd eeee"}}},
        {"the blank at the margin is dropped", "Normal", 20, "aaaaaaaa bbbbbbbb cc",
         {{0, ""}, {3, "aaaaaaaa bbbbbbbb"}, {3, "cc"}}},
        {"a word longer than the line is cut where the line is full", "Normal", 20, "aaaa bbbb " + c25,
         {{0, ""}, {3, "aaaa bbbb"}, {3, std::string(17, 'c')}, {3, std::string(8, 'c')}}},
        {"a word that fills a line of a smaller indent is cut at the next line's width", "Glossary", 79,
         "t\t" + std::string(55, 'x'), {{0, ""}, {2, "t"}, {25, std::string(54, 'x')}, {25, "x"}}},
        {"a deep indent leaves ten columns of a narrow line", "Glossary", 20, "t\t" + std::string(15, 'x') + " yy",
         {{0, ""}, {2, "t"}, {10, std::string(10, 'x')}, {10, "xxxxx yy"}}},
        {"and half of a line narrower than twenty", "Glossary", 16, "t\tabcdefghij",
         {{0, ""}, {2, "t"}, {8, "abcdefgh"}, {8, "ij"}}},
        {"a non-breaking blank moves on as a blank", "Normal", 20, "aaaaaaaa bbbbbbbb\001cc",
         {{0, ""}, {3, "aaaaaaaa"}, {3, "bbbbbbbb cc"}}},
        {"without word wrap the line breaks at the margin and a blank begins the next", "Example", 10,
         "abcdefghij klm", {{0, ""}, {0, "abcdefghij"}, {0, " klm"}}},
        {"a long line is cut inside words, nothing lost", "Example", 10, "0123456789abcdefghijKLM",
         {{0, ""}, {0, "0123456789"}, {0, "abcdefghij"}, {0, "KLM"}}},
        {"a run joined by non-breaking blanks longer than the line breaks at one of them", "Normal", 20,
         "x aaa\001bbb\001ccc\001ddd\001eee\001fff", {{0, ""}, {3, "x"}, {3, "aaa bbb ccc ddd"}, {3, "eee fff"}}},
        // The same on a narrow line, also where a non-breaking blank falls
        // at the margin: the line takes the words that fit, and the blank
        // at the break begins no line.
        {"a run breaks where two words fit on a narrow line", "Normal", 12, "aaaa\001bbbb\001cccc\001dddd\001e",
         {{0, ""}, {3, "aaaa bbbb"}, {3, "cccc dddd"}, {3, "e"}}},
        {"the non-breaking blank at the margin begins no line", "Normal", 10, "Version\0011.2\001of kiv",
         {{0, ""}, {3, "Version"}, {3, "1.2 of"}, {3, "kiv"}}},
        {"a run in the middle of a narrow line", "Normal", 12, "xx aaa\001bbb\001ccc\001ddd",
         {{0, ""}, {3, "xx"}, {3, "aaa bbb"}, {3, "ccc ddd"}}},
        {"right-aligned line ends in the last column", "Address", 79, "abc", {{0, ""}, {76, "abc"}}},
        {"centred line of 19 in 79 gets 30, in capitals", "Heading1", 79, "abcdefghij klmnopqr",
         {{0, ""}, {30, "ABCDEFGHIJ KLMNOPQR"}}},
        {"capitals leave digits and high bytes", "Heading3", 79, "abc 9\xe9z",
         {{0, ""}, {2, "ABC 9\xe9Z"}}},
        {"Heading2's flag 2 is no capitals", "Heading2", 79, "abc", {{0, ""}, {0, "abc"}}},
        {"block quote: first-line indent then left indent, wrapped at blanks", "BlockQuote", 20,
         "aaaa bbbb cccc dddd", {{0, ""}, {7, "aaaa"}, {5, "bbbb cccc"}, {5, "dddd"}}},
        {"a newline in an empty line gives an empty line", nullptr, 79, "a\n\nb",
         {{0, "a"}, {0, ""}, {0, "b"}}},
        {"a finished line loses its trailing blanks", nullptr, 79, "a  \nb", {{0, "a"}, {0, "b"}}},
        {"a NUL byte is not stored", nullptr, 79, std::string("ab\0cd", 5), {{0, "abcd"}}},
    };
    for (const Case& c : cases) {
        TextStyle* style = c.style ? style_named(c.style) : nullptr;
        EXPECT_EQ(lay_out(style, c.width, c.input), c.want) << c.what;
    }
}

// A line of an HTML listing that the reference markers push past the
// width is cut at its last blank before it (one after a word); a line of
// plain text, whose lines are as long as they are, at the margin.
TEST_F(Layout, ListingLinesAreCutAtTheirLastBlankPlainLinesAtTheMargin) {
    struct Case {
        const char* what;
        BOOL listing;
        int width;
        std::string input;
        std::vector<Line> want;
    };
    const Case cases[] = {
        {"a listing line", YES, 16, "see the incoming[1] list", {{0, ""}, {0, "see the"}, {0, "incoming[1] list"}}},
        {"each line at its own last blank", YES, 10, "ab cdefghij klm", {{0, ""}, {0, "ab"}, {0, "cdefghij"}, {0, "klm"}}},
        {"never in its indent", YES, 10, "    abcdefghij", {{0, ""}, {0, "    abcdef"}, {0, "ghij"}}},
        {"a tab after a word is a blank", YES, 12, "ab\tcdefghij", {{0, ""}, {0, "ab"}, {0, "cdefghij"}}},
        {"a line of plain text", NO, 16, "see the incoming[1] list", {{0, ""}, {0, "see the incoming"}, {0, "[1] list"}}},
    };
    for (const Case& c : cases) {
        HTScreenWidth = c.width;
        HText* text = make_text();
        HText_cutAtBlanks(text, c.listing);
        HText_setStyle(text, style_named("Preformatted"));
        append(text, c.input);
        HText_endAppend(text);
        EXPECT_EQ(finished_lines(text), c.want) << c.what;
    }
}

std::string times(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// The letters of a string when it is valid UTF-8, else -1.
int utf8_letters(const std::string& s) {
    int letters = 0;
    for (size_t i = 0; i < s.size(); ++letters) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        size_t n = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return -1;
        unsigned long code = n == 1 ? b : b & (0x7F >> n);
        for (size_t k = 1; k < n; ++k) {
            unsigned char c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return -1;
            code = code << 6 | (c & 0x3F);
        }
        const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
        i += n;
    }
    return letters;
}

// The East Asian wide letters the tests use, which take two columns.
const std::string kWideLetters[] = {"\xe6\x97\xa5", "\xe6\x9c\xac", "\xe8\xaa\x9e", "\xe3\x81\xae",
                                    "\xef\xbc\xa1", "\xf0\x9f\x98\x80", "\xea\xb0\x80"};

// The columns a line of the tests' letters takes: each letter one, the wide
// ones two.
int columns(const std::string& s) {
    int n = 0;
    for (size_t i = 0; i < s.size();) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
        bool wide = false;
        for (const std::string& w : kWideLetters) wide = wide || s.compare(i, len, w) == 0;
        n += wide ? 2 : 1;
        i += len;
    }
    return n;
}

// However long its words, however wide its letters, however deep the
// style's indent: no line passes the width, in columns, indent included,
// and none ends in a blank.
TEST_F(Layout, LinesNeverPassTheWidthNorEndOrBeginWithMovedBlanks) {
    const std::string word55(55, 'w');
    const std::string texts[] = {
        "the quick  brown fox jumps over   the lazy dog and then some more words",
        "a long word " + word55 + " after shorter text and " + word55,
        "term\t" + word55 + " and a definition " + word55,
        times("\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae", 30) + " \xef\xbc\xa1\xf0\x9f\x98\x80 a" +
            times("\xea\xb0\x80", 50) + " caf\xc3\xa9 \xe2\x82\xac" + times("x\xe6\x97\xa5", 40),
    };
    for (const std::string& words : texts) {
        for (const char* name : {"Normal", "Example", "BlockQuote", "Glossary", "List", "Heading1", "Address"}) {
            for (int width : {10, 11, 17, 20, 33, 79}) {
                std::vector<Line> lines = lay_out(style_named(name), width, words);
                for (const Line& line : lines) {
                    EXPECT_LE(line.indent + columns(line.characters), width)
                        << name << " " << width << ": " << line.characters;
                    if (!line.characters.empty()) {
                        EXPECT_NE(line.characters.back(), ' ') << name << " " << width;
                    }
                }
            }
        }
    }
}

// Tabs indent a line while it is empty by the style of that moment; when
// the line is finished under a style indented deeper, a line of blanks
// alone, it still keeps to the width.
TEST_F(Layout, ALineOfBlanksKeepsToTheWidth) {
    for (int width : {10, 33, 40, 79}) {
        for (int tabs = 1; tabs <= 10; ++tabs) {
            for (const char* deeper : {"List", "Heading4", "Glossary"}) {
                HTScreenWidth = width;
                HText* text = make_text();
                HText_setStyle(text, style_named("Normal"));
                append(text, "item");
                HText_appendParagraph(text);
                append(text, std::string(static_cast<size_t>(tabs), '\t'));
                HText_setStyle(text, style_named(deeper));
                append(text, "x");
                HText_endAppend(text);
                for (const Line& line : finished_lines(text))
                    EXPECT_LE(line.indent + columns(line.characters), width) << deeper << ", " << tabs << " tabs";
            }
        }
    }
}

// A UTF-8 letter is laid out whole and takes one column, an East Asian
// wide one two, the zero-width joiners none: a line is broken before a letter, never inside one, and
// holds as many letters as columns. Bytes that form no UTF-8 letter
// (Latin-1 text) take a column each, as they always have.
TEST_F(Layout, UTF8LettersAreLaidOutWholeInTheirColumns) {
    const std::string e = "\xc3\xa9", euro = "\xe2\x82\xac", clef = "\xf0\x9d\x84\x9e";
    const std::string sun = "\xe6\x97\xa5", book = "\xe6\x9c\xac", smile = "\xf0\x9f\x98\x80", ga = "\xea\xb0\x80";
    const std::string zwnj = "\xe2\x80\x8c", zwj = "\xe2\x80\x8d";
    struct Case {
        const char* what;
        const char* style;
        int width;
        std::string input;
        std::vector<Line> want;
    };
    const Case cases[] = {
        {"a line of two-byte letters fills the width", "Example", 10, times(e, 12),
         {{0, ""}, {0, times(e, 10)}, {0, times(e, 2)}}},
        {"letters of every size", "Example", 5, "a" + e + euro + clef + "b" + e + euro,
         {{0, ""}, {0, "a" + e + euro + clef + "b"}, {0, e + euro}}},
        {"a word longer than the line", "Normal", 10, times(euro, 9),
         {{0, ""}, {3, times(euro, 7)}, {3, times(euro, 2)}}},
        {"a word longer than the line is cut where the line is full", "Normal", 20,
         "aaaa bbbb " + times(e, 25), {{0, ""}, {3, "aaaa bbbb"}, {3, times(e, 17)}, {3, times(e, 8)}}},
        {"a tab after a UTF-8 letter", "Example", 79, "caf" + e + "\tx", {{0, ""}, {0, "caf" + e + "    x"}}},
        {"a tab after a Latin-1 letter", "Example", 79, "caf\xe9\tx", {{0, ""}, {0, "caf\xe9    x"}}},
        {"a Latin-1 letter before a symbol is two columns", "Example", 3, "a\xe9\xa0!",
         {{0, ""}, {0, "a\xe9\xa0"}, {0, "!"}}},
        {"bytes that begin a letter and end in none are a column each", "Example", 3, "\xe2\x82" "ab",
         {{0, ""}, {0, "\xe2\x82" "a"}, {0, "b"}}},
        {"a right-aligned line ends in the last column", "Address", 79, times(e, 3), {{0, ""}, {76, times(e, 3)}}},
        {"a centred line of 19 letters gets 30", "Heading1", 79, times(euro, 19), {{0, ""}, {30, times(euro, 19)}}},
        {"wide letters take two columns", "Example", 10, times(sun, 6), {{0, ""}, {0, times(sun, 5)}, {0, sun}}},
        {"a wide letter that would pass the margin begins the next line", "Example", 5, "ab" + sun + book,
         {{0, ""}, {0, "ab" + sun}, {0, book}}},
        {"wide letters of every size", "Example", 6, sun + smile + ga + "x",
         {{0, ""}, {0, sun + smile + ga}, {0, "x"}}},
        {"a word of wide letters is cut at the width", "Normal", 20, "ab " + times(sun + book, 10),
         {{0, ""}, {3, "ab"}, {3, times(sun + book, 4)}, {3, times(sun + book, 4)}, {3, times(sun + book, 2)}}},
        {"wide letters wrap at blanks", "Normal", 20, times(sun, 6) + " " + times(book, 6),
         {{0, ""}, {3, times(sun, 6)}, {3, times(book, 6)}}},
        {"a centred line of 19 wide letters gets 20", "Heading1", 79, times(sun, 19), {{0, ""}, {20, times(sun, 19)}}},
        {"right-aligned wide letters end in the last column", "Address", 79, times(sun, 3),
         {{0, ""}, {73, times(sun, 3)}}},
        {"the zero-width joiners take no column", "Example", 5, "\xd9\x85\xdb\x8c" + zwnj + "\xd8\xb4\xd9\x88\xd8\xaf" + zwj,
         {{0, ""}, {0, "\xd9\x85\xdb\x8c" + zwnj + "\xd8\xb4\xd9\x88\xd8\xaf" + zwj}}},
    };
    for (const Case& c : cases) EXPECT_EQ(lay_out(style_named(c.style), c.width, c.input), c.want) << c.what;
}

// Valid UTF-8 in gives valid UTF-8 on every line, in every style and width,
// and no line holds more letters than the width; nothing is lost.
TEST_F(Layout, UTF8TextStaysValidOnEveryLine) {
    const std::string words = "Gr\xc3\xbc\xc3\x9f""e aus K\xc3\xb6ln, \xe2\x80\x9cz\xc3\xa4hlt\xe2\x80\x9d: "
                              "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82\xd1\x81\xd1\x82\xd0\xb2\xd0\xb8\xd0\xb5 "
                              "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e\xe3\x81\xae\xe6\x96\x87\xe7\xab\xa0 "
                              "\xf0\x9f\x98\x80\xf0\x9f\x98\x81\xf0\x9f\x98\x82 and   ascii  words "
                              "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";
    for (const char* name : {"Normal", "Example", "BlockQuote", "Glossary", "List", "Heading1", "Address"}) {
        for (int width : {10, 11, 17, 33, 79}) {
            std::string joined;
            for (const Line& line : lay_out(style_named(name), width, words)) {
                int letters = utf8_letters(line.characters);
                EXPECT_GE(letters, 0) << name << " " << width << ": " << line.characters;
                EXPECT_LE(letters, width) << name << " " << width << ": " << line.characters;
                joined += line.characters;
            }
            // Blanks aside, and the capitals of Heading1.
            auto letters_of = [](std::string s) {
                s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
                for (char& c : s)
                    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
                return s;
            };
            EXPECT_EQ(letters_of(joined), letters_of(words)) << name << " " << width;
        }
    }
}

TEST_F(Layout, DoubledFontFollowsEachCharacterWithABlank) {
    TextStyle* doubled = TextStyle_newNamed("Doubled");
    doubled->font = FONT_DOUBLED | FONT_CAPITALS;
    doubled->alignment = ALIGN_LEFT;
    EXPECT_EQ(lay_out(doubled, 79, "ab c"), (std::vector<Line>{{0, "A B   C"}}));
    TextStyle_free(doubled);
}

TEST_F(Layout, AlignedLinesOfAnIndentedStyleStayWithinTheWidth) {
    TextStyle* style = TextStyle_newNamed("Indented");
    style->first_indent = style->left_indent = 10;
    style->right_indent = 2;
    style->word_wrap = YES;
    for (int16_t alignment : {ALIGN_RIGHT, ALIGN_CENTRE}) {
        style->alignment = alignment;
        for (int width : {20, 40, 79}) {
            for (const std::string& input : {std::string("abc"), std::string("abcdef ghijkl")}) {
                for (const Line& line : lay_out(style, width, input)) {
                    EXPECT_LE(line.indent + static_cast<int>(line.characters.size()), width)
                        << alignment << " " << width << " " << input;
                    EXPECT_GE(line.indent, 10) << alignment << " " << width;
                }
            }
        }
    }
    // Right-aligned, the line ends at the right indent.
    style->alignment = ALIGN_RIGHT;
    EXPECT_EQ(lay_out(style, 40, "abc"), (std::vector<Line>{{35, "abc"}}));
    TextStyle_free(style);
}

TEST_F(Layout, BlankLinesBetweenParagraphsAndStyles) {
    HText* text = make_text();
    // The first style with space before 1 puts one empty line in front.
    HText_setStyle(text, style_named("Normal"));
    EXPECT_EQ(text->line_count, 1);
    // A change when one empty line precedes and n is 1 adds none.
    HText_setStyle(text, style_named("List"));
    EXPECT_EQ(text->line_count, 1);
    append(text, "one");
    HText_appendParagraph(text);  // finishes the line and adds one
    EXPECT_EQ(text->line_count, 3);
    HText_appendParagraph(text);  // already there
    EXPECT_EQ(text->line_count, 3);
    // Both spaces 0 still finish an open line with characters.
    HText_setStyle(text, style_named("Dir"));
    append(text, "two");
    HText_setStyle(text, style_named("Menu"));
    EXPECT_EQ(text->line_count, 4);
    // A NULL style changes nothing.
    HText_setStyle(text, nullptr);
    EXPECT_EQ(text->style, style_named("Menu"));
    append(text, "three");
    HText_endAppend(text);
    EXPECT_EQ(finished_lines(text),
              (std::vector<Line>{{0, ""}, {6, "one"}, {6, ""}, {0, "two"}, {1, "three"}}));
}

TEST_F(Layout, StyleChangesAreTraced) {
    HText* text = make_text();
    HTTraceFlag = 0x100;  // no text-object bit
    {
        CapturedOutput err(2);
        HText_setStyle(text, style_named("Normal"));
        EXPECT_EQ(err.finish(), "");
    }
    HTTraceFlag = 0x004;
    CapturedOutput err(2);
    HText_setStyle(text, style_named("List"));
    EXPECT_EQ(err.finish(), "HTML: Change to style List\n");
}

// A string that must stay on one line begins a new one when the open line
// lacks room for it; its trailing blank does not count.
TEST_F(Layout, AnUnbrokenStringStaysOnOneLine) {
    struct Case {
        std::string before;
        std::vector<Line> want;
    };
    const Case cases[] = {
        {std::string(7, 'x'), {{0, ""}, {0, std::string(7, 'x') + "/*"}, {0, "y"}}},
        {std::string(8, 'x'), {{0, ""}, {0, std::string(8, 'x') + "/*"}, {0, " y"}}},
        {std::string(9, 'x'), {{0, ""}, {0, std::string(9, 'x')}, {0, "/* y"}}},
        {std::string(10, 'x'), {{0, ""}, {0, std::string(10, 'x')}, {0, "/* y"}}},
        {"", {{0, ""}, {0, "/* y"}}},
    };
    HTScreenWidth = 10;
    for (const Case& c : cases) {
        HText* text = make_text();
        HText_setStyle(text, StyleSheet_find(DefaultStyleSheet, "Preformatted"));
        append(text, c.before);
        HText_appendUnbroken(text, "/* ");
        append(text, "y");
        HText_endAppend(text);
        EXPECT_EQ(finished_lines(text), c.want) << c.before.size();
    }
}

TEST_F(Layout, CharacterPositionsAndLineOfPosition) {
    HText* text = make_text();
    append(text, "abc\n\nde  \nfgh");
    // Finished lines count length + 1; trailing blanks are not counted.
    EXPECT_EQ(text->char_count, 4 + 1 + 3);
    EXPECT_EQ(text->line_count, 3);
    struct Case { int position; int line; };
    for (const Case& c : {Case{0, 0}, Case{3, 0}, Case{4, 1}, Case{5, 2}, Case{7, 2}, Case{8, 0}, Case{50, 0}})
        EXPECT_EQ(line_of_position(text, c.position), c.line) << c.position;
}

class Anchors : public TextTest {
protected:
    // A child anchor of the document, leading somewhere when href is given.
    HTChildAnchor* child(HText* text, const char* tag, const char* href) {
        return HTAnchor_findChildAndLink(text->anchor, tag, href, nullptr);
    }
};

TEST_F(Anchors, NumbersMarkersAndExtents) {
    static char start[] = "<%d>";
    start_reference = start;
    HText* text = make_text();
    HTChildAnchor* one = child(text, "one", "http://text.test/one");
    HTChildAnchor* none = child(text, "none", nullptr);
    HTChildAnchor* two = child(text, "two", "http://text.test/two");

    append(text, "ab ");
    HText_beginAnchor(text, one);
    append(text, "link");
    HText_endAnchor(text);
    append(text, "\n");
    HText_beginAnchor(text, none);
    append(text, "name");
    HText_endAnchor(text);
    HText_beginAnchor(text, two);
    append(text, "x");
    HText_endAnchor(text);
    HText_endAppend(text);

    EXPECT_EQ(finished_lines(text), (std::vector<Line>{{0, "ab <1>link[1]"}, {0, "name<2>x[2]"}}));
    EXPECT_EQ(HText_referenceCount(text), 2);
    EXPECT_EQ(HText_childByNumber(text, 1), one);
    EXPECT_EQ(HText_childByNumber(text, 2), two);
    EXPECT_EQ(HText_childByNumber(text, 0), none);  // numberless records are never found from 1 up
    EXPECT_EQ(HText_childByNumber(text, 3), nullptr);

    const HTextAnchor* a = text->first_anchor;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->number, 1);
    EXPECT_EQ(a->start, 3);
    EXPECT_EQ(a->extent, 10);  // markers included
    a = a->next;
    EXPECT_EQ(a->number, 0);
    EXPECT_EQ(a->start, 14);
    EXPECT_EQ(a->extent, 4);
    a = a->next;
    EXPECT_EQ(a->number, 2);
    EXPECT_EQ(a->start, 18);
    EXPECT_EQ(a->extent, 7);
    EXPECT_EQ(a, text->last_anchor);
    EXPECT_EQ(a->next, nullptr);
}

// Lookups by number in any order, on two texts in turn, find the right
// children (a long list is walked once when the numbers come in order).
TEST_F(Anchors, LookupsByNumberInAnyOrder) {
    HText* texts[2] = {make_text(), make_text()};
    std::vector<HTChildAnchor*> numbered[2];
    for (int t = 0; t < 2; ++t) {
        for (int i = 0; i < 60; ++i) {
            std::string name = "n";
            name += std::to_string(i);
            std::string href = "http://text.test/" + std::to_string(t) + "/" + name;
            bool leads = i % 3 != 1;  // every third anchor has no destination and no number
            HTChildAnchor* c = child(texts[t], name.c_str(), leads ? href.c_str() : nullptr);
            HText_beginAnchor(texts[t], c);
            append(texts[t], "x");
            HText_endAnchor(texts[t]);
            if (leads) numbered[t].push_back(c);
        }
        HText_endAppend(texts[t]);
    }
    std::vector<int> order;
    for (int n = 1; n <= 40; ++n) order.push_back(n);
    for (int n = 40; n >= 1; --n) order.push_back(n);
    for (int n : {7, 3, 40, 1, 39, 20, 20, 2}) order.push_back(n);
    for (int t = 0; t < 2; ++t)
        for (int n : order) EXPECT_EQ(HText_childByNumber(texts[t], n), numbered[t][n - 1]) << t << " " << n;
    for (int n : order)
        for (int t = 0; t < 2; ++t) EXPECT_EQ(HText_childByNumber(texts[t], n), numbered[t][n - 1]) << t << " " << n;
    EXPECT_EQ(HText_childByNumber(texts[0], 41), nullptr);
    EXPECT_EQ(HText_childByNumber(texts[0], 5), numbered[0][4]);
}

TEST_F(Anchors, HiddenMarkersStillNumber) {
    display_anchors = NO;
    HText* text = make_text();
    HText_endAnchor(text);  // no record yet: nothing happens
    HText_beginAnchor(text, child(text, "a", "http://text.test/a"));
    append(text, "a");
    HText_endAnchor(text);
    HText_endAppend(text);
    EXPECT_EQ(finished_lines(text), (std::vector<Line>{{0, "a"}}));
    EXPECT_EQ(HText_referenceCount(text), 1);
    EXPECT_EQ(text->first_anchor->extent, 1);
}

TEST_F(Anchors, MarkersAreBoundedAndTakeOneNumber) {
    struct Case { const char* format; std::string want; };
    const Case cases[] = {
        {"[%d]", "[1]"},
        {"(%03d)", "(001)"},
        {"100%%", "100%"},
        {"%099d", std::string(98, '0') + "1"},
        {"%099d and more", std::string(98, '0') + "1"},  // cut to 99 characters
        {"%s%d", ""},  // any other conversion: no marker
        {"%d-%d", ""},
        {"%100d", ""},
    };
    for (const Case& c : cases) {
        std::string format = c.format;
        end_reference = format.data();
        HText* text = make_text();
        HText_beginAnchor(text, child(text, "m", "http://text.test/m"));
        HText_endAnchor(text);
        HText_endAppend(text);
        std::vector<Line> lines = finished_lines(text);
        std::string got;
        for (const Line& line : lines) got += line.characters;
        EXPECT_EQ(got, c.want) << c.format;
    }
}

TEST_F(Layout, Images) {
    HText* text = make_text();
    HText_appendImage(text, nullptr, nullptr, nullptr, NO);
    HText_appendImage(text, nullptr, "", "top", YES);
    HText_appendImage(text, nullptr, "[logo]", nullptr, NO);
    HText_endAppend(text);
    EXPECT_EQ(finished_lines(text), (std::vector<Line>{{0, "[IMAGE][logo]"}}));
}

TEST_F(Layout, AtMostFiveTextsStayInMemory) {
    std::vector<HTParentAnchor*> anchors;
    std::vector<HText*> texts;
    auto add_text = [&] {
        texts.push_back(make_text());
        anchors.push_back(texts.back()->anchor);
        EXPECT_EQ(HTMainText, texts.back());
        EXPECT_EQ(HTMainAnchor, anchors.back());
    };
    // Five of this test's own fill the memory, whatever texts other tests
    // left there; each further text frees the oldest.
    for (int i = 0; i < 5; ++i) add_text();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(HTAnchor_document(anchors[i]), texts[i]) << i;
    HTTraceFlag = 0x001;
    CapturedOutput err(2);
    add_text();
    add_text();
    EXPECT_EQ(err.finish(), "GridText: Freeing off cached doc.\nGridText: Freeing off cached doc.\n");
    EXPECT_EQ(HTAnchor_document(anchors[0]), nullptr);
    EXPECT_EQ(HTAnchor_document(anchors[1]), nullptr);
    for (int i = 2; i < 7; ++i) EXPECT_EQ(HTAnchor_document(anchors[i]), texts[i]) << i;
}

// A text left while one of its letters is still arriving (its load was
// aborted inside the letter) gets nothing more: the next text's characters
// are its own, and nothing more goes into the stream of the one left,
// which its aborted load may have ended.
TEST_F(Layout, ATextLeftInsideALetterGetsNothingMore) {
    HTScreenWidth = 10;
    HText* left = make_text();
    append(left, "abcdefghij\xe3");
    HText* next = make_text();
    append(next, "x");
    HText_endAppend(next);
    EXPECT_EQ(written(left), "");
    EXPECT_EQ(finished_lines(left), std::vector<Line>{});
    EXPECT_EQ(written(next), "x\n");
}

TEST_F(Layout, FreeingTheCurrentTextClearsIt) {
    HText* text = make_text();
    HTParentAnchor* anchor = text->anchor;
    EXPECT_EQ(HTAnchor_document(anchor), text);
    HText_free(text);
    EXPECT_EQ(HTMainText, nullptr);
    EXPECT_EQ(HTMainAnchor, anchor);
    EXPECT_EQ(HTAnchor_document(anchor), nullptr);
}

}  // namespace
