/*
 * Tests the HTML-to-LaTeX generator, fed directly through Gen's structured-stream calls and
 * through HTMLToTeX with the SGML parser in front. Most tests compare the text between PREAMBLE
 * and CLOSING with exact strings. They cover blank collapsing, escaping, entities, line cutting,
 * verbatim blocks and dropped end tags. The LaTeX fixture writes documents into a temporary
 * directory and runs latex on them. structure_fault checks nesting without latex over 600 random
 * pages from PageMaker, and a quarter of those pages are then compiled as one document.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTMLDTD.h"
#include "HTProcess.h"
#include "HTTeXGen.h"
#include "TestStreams.h"
#include "TestUtil.h"
#include "TextTestUtil.h"

namespace {

// The generator writes the preamble as soon as it is made and the closing when it is freed or
// aborted; body() strips both.
const std::string PREAMBLE = "\\documentstyle[11pt]{report}\n\\begin{document}\n";
const std::string CLOSING = "\n\\end{document}\n";

// A generator into a recording stream, with short ways to drive it.
class Gen {
public:
    // The generator is created on a recording stream that also logs each call, so tests can check
    // both the text and the write calls (see EachCutLineLeavesInOneWrite).
    Gen() : g_(HTTeXGen_new(new RecordingStream(&record_, &log_))) {}
    Gen(const Gen&) = delete;
    Gen& operator=(const Gen&) = delete;
    // A Gen that was never freed or aborted frees its generator here, which closes the document.
    ~Gen() {
        if (g_) g_->free();
    }

    Gen& start(int element) {
        // Each element starts with no attributes: every present flag is false and every value is
        // null.
        BOOL present[HTML_MAX_ATTRIBUTES] = {};
        const char* value[HTML_MAX_ATTRIBUTES] = {};
        g_->start_element(element, present, value);
        return *this;
    }
    Gen& end(int element) {
        g_->end_element(element);
        return *this;
    }
    Gen& text(const std::string& s) {
        g_->write(s.data(), static_cast<int>(s.size()));
        return *this;
    }
    Gen& entity(int number) {
        g_->put_entity(number);
        return *this;
    }
    // Ends the document; the whole output.
    const std::string& free() {
        // g_ is cleared so the destructor does not free the generator again; the returned
        // reference lives as long as the Gen.
        g_->free();
        g_ = nullptr;
        return record_.data;
    }
    void abort() {
        // Abort also consumes the generator, so g_ is cleared the same way.
        g_->abort(-1);
        g_ = nullptr;
    }
    // The document's part between preamble and closing, after free.
    std::string body() {
        std::string all = free();
        // Output that does not start with PREAMBLE and end with CLOSING is returned whole behind a
        // marker, so a failing comparison shows everything.
        if (all.compare(0, PREAMBLE.size(), PREAMBLE) != 0 || all.size() < PREAMBLE.size() + CLOSING.size() ||
            all.compare(all.size() - CLOSING.size(), CLOSING.size(), CLOSING) != 0)
            return "-not a whole document-: " + all;
        return all.substr(PREAMBLE.size(), all.size() - PREAMBLE.size() - CLOSING.size());
    }

    const StreamRecord& record() const { return record_; }
    const StreamLog& log() const { return log_; }

private:
    StreamRecord record_;
    StreamLog log_;
    HTStructuredStream* g_;
};

// The entity number of a name of the DTD.
int entity_number(const char* name) {
    // A linear search over the DTD's names; an unknown name fails the test and gives -1, which the
    // generator ignores (see the end of EntityTable).
    for (int i = 0; i < HTMLDtd.number_of_entities; ++i)
        if (strcmp(HTMLDtd.entity_names[i], name) == 0) return i;
    ADD_FAILURE() << "no entity " << name;
    return -1;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

TEST(HTTeXGen, WritesThePreambleAtOnceAndIsNamedHTMLToTeX) {
    StreamRecord record;
    HTStructuredStream* g = HTTeXGen_new(new RecordingStream(&record));
    ASSERT_NE(g, nullptr);
    EXPECT_STREQ(g->name(), "HTMLToTeX");
    EXPECT_EQ(record.data, PREAMBLE);
    g->free();
    // The generator cannot be made without an output stream.
    EXPECT_EQ(HTTeXGen_new(nullptr), nullptr);
}

TEST(HTTeXGen, DropsEverythingBeforeTheFirstElement) {
    Gen g;
    // Text and entities that arrive before any element start are dropped, leaving only preamble
    // and closing.
    g.text("lost text\n").entity(entity_number("amp")).entity(entity_number("eacute"));
    EXPECT_EQ(g.free(), PREAMBLE + CLOSING);

    Gen h;
    h.text("lost ").start(HTML_BODY).text("kept").end(HTML_BODY);
    EXPECT_EQ(h.body(), "kept");
}

TEST(HTTeXGen, CollapsesBlanksAndEscapesTeXsCharacters) {
    struct Case {
        const char* what;
        std::string text;
        std::string want;
    };
    // Runs of blanks, tabs, newlines and CRs become one blank, and a newline at the very start
    // becomes one blank too. TeX's specials get a backslash, while the characters with no
    // text-mode escape are set in math mode. Latin-1 bytes pass unchanged, and every other control
    // byte, NUL included, becomes '?'.
    const Case cases[] = {
        {"two blanks", "a  b", "a b"},
        {"a tab", "a\tb", "a b"},
        {"blank and tab", "a \t b", "a b"},
        {"newline", "a\nb", "a b"},
        {"newline after a blank", "a \nb", "a b"},
        {"newline at the start", "\nb", " b"},
        {"specials with a backslash", "50% & $5_x {y} #1", "50\\% \\& \\$5\\_x \\{y\\} \\#1"},
        {"backslash", "a\\b", "a$\\backslash$b"},
        {"circumflex", "x^2", "x$\\hat{ }$2"},
        {"tilde", "~home", "$\\tilde{ }$home"},
        {"bar and angle brackets", "a|b <c>", "a$|$b $<$c$>$"},
        {"a bracket outside a term", "a]b[c", "a]b[c"},
        {"Latin-1 bytes unchanged", "caf\xe9 \xff", "caf\xe9 \xff"},
        {"a carriage return separates words", "one\r\ntwo\rthree", "one two three"},
        {"other control bytes show as '?'", std::string("a\x01\x0c\x1b\x07\x7f") + '\0' + "b", "a??????b"},
    };
    for (const Case& c : cases) {
        Gen g;
        g.start(HTML_BODY).text(c.text);
        EXPECT_EQ(g.body(), c.want) << c.what;
    }
}

TEST(HTTeXGen, MapsEntitiesRawExceptTheThreeTeXEscapes) {
    struct Case {
        std::vector<const char*> entities;
        std::string after;
        std::string want;
    };
    // A control word such as \aa or \AA ends in a blank so the letters after it stay apart: Aring
    // followed by "ngstr" gives "\AA ngstr". The dotless \i carries the accent on a small i.
    const Case cases[] = {
        {{"amp"}, "", "\\&"},
        {{"lt", "gt"}, "", "$<$$>$"},
        {{"eacute"}, "", "\\'{e}"},
        {{"aring"}, "", "\\aa "},
        {{"Aring"}, "ngstr", "\\AA ngstr"},
        {{"iacute", "Iacute"}, "", "\\'{\\i}\\'{I}"},
        {{"quot"}, "", "\""},
        // A blank after the blank of a control word collapses into it.
        {{"szlig"}, " x", "\\ss x"},
    };
    for (const Case& c : cases) {
        Gen g;
        g.start(HTML_BODY);
        for (const char* name : c.entities) g.entity(entity_number(name));
        g.text(c.after);
        EXPECT_EQ(g.body(), c.want) << c.entities.front();
    }
}

// The TeX text of the entities: the Latin-1 letters as before, the other
// entities of HTML 4.01 as text commands or math; every one is plain ASCII,
// so that no letter reaches LaTeX raw.
TEST(HTTeXGen, EntityTable) {
    struct Case {
        const char* name;
        const char* want;
    };
    const Case cases[] = {
        {"AElig", "\\AE "}, {"Aacute", "\\'{A}"}, {"Acirc", "\\^{A}"}, {"Agrave", "\\`{A}"}, {"Aring", "\\AA "},
        {"Atilde", "\\~{A}"}, {"Auml", "\\\"{A}"}, {"Ccedil", "\\c{C}"},
        {"ETH", "{\\leavevmode\\rlap{\\kern.06em\\raise.07em\\hbox{-}}D}"},
        {"Eacute", "\\'{E}"}, {"Ecirc", "\\^{E}"}, {"Egrave", "\\`{E}"}, {"Euml", "\\\"{E}"}, {"Iacute", "\\'{I}"},
        {"Icirc", "\\^{I}"}, {"Igrave", "\\`{I}"}, {"Iuml", "\\\"{I}"}, {"Ntilde", "\\~{N}"}, {"Oacute", "\\'{O}"},
        {"Ocirc", "\\^{O}"}, {"Ograve", "\\`{O}"}, {"Oslash", "\\O "}, {"Otilde", "\\~{O}"}, {"Ouml", "\\\"{O}"},
        {"THORN", "{\\leavevmode\\rlap{I}\\kern.1em\\raise.15em\\hbox{\\small p}}"},
        {"Uacute", "\\'{U}"}, {"Ucirc", "\\^{U}"}, {"Ugrave", "\\`{U}"}, {"Uuml", "\\\"{U}"}, {"Yacute", "\\'{Y}"},
        {"aacute", "\\'{a}"}, {"acirc", "\\^{a}"}, {"aelig", "\\ae "}, {"agrave", "\\`{a}"}, {"amp", "\\&"},
        {"aring", "\\aa "}, {"atilde", "\\~{a}"}, {"auml", "\\\"{a}"}, {"ccedil", "\\c{c}"}, {"eacute", "\\'{e}"},
        {"ecirc", "\\^{e}"}, {"egrave", "\\`{e}"}, {"eth", "{\\leavevmode\\rlap{\\kern.24em\\raise.33em\\hbox{-}}d}"},
        {"euml", "\\\"{e}"}, {"gt", "$>$"}, {"iacute", "\\'{\\i}"}, {"icirc", "\\^{\\i}"}, {"igrave", "\\`{\\i}"},
        {"iuml", "\\\"{\\i}"}, {"lt", "$<$"}, {"ntilde", "\\~{n}"}, {"oacute", "\\'{o}"}, {"ocirc", "\\^{o}"},
        {"ograve", "\\`{o}"}, {"oslash", "\\o "}, {"otilde", "\\~{o}"}, {"ouml", "\\\"{o}"}, {"quot", "\""},
        {"szlig", "\\ss "}, {"thorn", "{\\leavevmode\\rlap{b}p}"}, {"uacute", "\\'{u}"}, {"ucirc", "\\^{u}"},
        {"ugrave", "\\`{u}"}, {"uuml", "\\\"{u}"}, {"yacute", "\\'{y}"}, {"yuml", "\\\"{y}"},
        // Beyond the letters of old.
        {"nbsp", "~"}, {"copy", "\\copyright "}, {"reg", "\\textregistered "}, {"para", "\\P "},
        {"shy", "\\-"}, {"times", "$\\times$"}, {"ndash", "--"}, {"mdash", "---"}, {"hellip", "\\ldots "},
        {"lsquo", "`"}, {"rsquo", "'"}, {"ldquo", "``"}, {"rdquo", "''"}, {"euro", "\\texteuro "},
        {"trade", "\\texttrademark "}, {"alpha", "$\\alpha$"}, {"Omega", "$\\Omega$"}, {"Alpha", "A"},
        {"rarr", "$\\rightarrow$"}, {"hArr", "$\\Leftrightarrow$"}, {"OElig", "\\OE "}, {"scaron", "\\v{s}"},
        {"zwnj", "{}"},
    };
    for (const Case& c : cases) {
        Gen g;
        g.start(HTML_BODY).entity(entity_number(c.name));
        EXPECT_EQ(g.body(), c.want) << c.name;
    }
    // Every entity in the DTD's table must give some text, and only printable ASCII.
    for (int i = 0; i < HTMLDtd.number_of_entities; ++i) {
        Gen g;
        g.start(HTML_BODY).entity(i);
        const std::string tex = g.body();
        EXPECT_FALSE(tex.empty()) << HTMLDtd.entity_names[i];
        for (char c : tex) EXPECT_TRUE(c >= ' ' && c < 0x7F) << HTMLDtd.entity_names[i] << ": " << tex;
    }
    Gen g;
    // Both -1 and number_of_entities are just outside the table, and both leave no trace.
    g.start(HTML_BODY).entity(-1).entity(HTMLDtd.number_of_entities).text("x");
    EXPECT_EQ(g.body(), "x") << "numbers outside the table are ignored";
}

TEST(HTTeXGen, DropsNewlinesInHeadingsTitlesAndTerms) {
    Gen h1;
    // Inside H1 a newline is dropped, not made a blank: "Two\nlines" becomes "Twolines". After the
    // heading ends, newlines are blanks again.
    h1.start(HTML_BODY).start(HTML_H1).text("Two\nlines").end(HTML_H1).text("a\nb");
    EXPECT_EQ(h1.body(), "\n\\chapter{Twolines}\na b");

    Gen title;
    title.start(HTML_TITLE).text("The\ntitle").end(HTML_TITLE);
    // A title writes \title with an empty \author and then \maketitle.
    EXPECT_EQ(title.body(), "\n\\title{Thetitle}\n\\author{}\n\\maketitle\n");

    // A citation is text: its newline is a blank.
    Gen cite;
    cite.start(HTML_BODY).start(HTML_CITE).text("Knu\nth {84}").end(HTML_CITE).text("\nx");
    EXPECT_EQ(cite.body(), "{\\em Knu th \\{84\\}} x");

    // A term drops newlines up to its definition, and again in the next
    // term up to the end of the list, which ends the term's label.
    Gen dl;
    // The second term is never followed by a DD; the list's end closes its label as "[two]" before
    // \end{description}.
    dl.start(HTML_DL).start(HTML_DT).text("te\nrm").start(HTML_DD).text("de\nf").start(HTML_DT).text("t\nwo")
        .end(HTML_DL).text("\nx");
    EXPECT_EQ(dl.body(), "\n\\begin{description}\n\\item[term]de f\n\\item[two]\n\\end{description}\n x");
}

TEST(HTTeXGen, ABracketInATermIsBracedSoTheLabelHoldsIt) {
    Gen g;
    // Each ']' inside a term's label is braced as "{]}" so it cannot end the optional argument,
    // while '[' is left alone. In the definition and after the list, ']' is plain text.
    g.start(HTML_DL).start(HTML_DT).text("a]b [c]").start(HTML_DD).text("d]e").start(HTML_DT).text("x]")
        .end(HTML_DL).text("y]");
    EXPECT_EQ(g.body(), "\n\\begin{description}\n\\item[a{]}b [c{]}]d]e\n\\item[x{]}]\n\\end{description}\ny]");
}

TEST(HTTeXGen, AnImageIsMarkedWithEscapedUnderscores) {
    Gen g;
    // An image becomes a marker word whose underscores are escaped like any other text.
    g.start(HTML_BODY).text("see ").start(HTML_IMG).text(" here");
    EXPECT_EQ(g.body(), "see \\_FIGUR\\_ here");
}

TEST(HTTeXGen, CutsLinesAtBlanks) {
    Gen g;
    g.start(HTML_BODY).text(repeat("abcde ", 16));
    // Sixteen copies of "abcde " are 96 characters. Twelve copies make 72, and a thirteenth would
    // reach 78, past 77, so the cut comes after the twelfth blank.
    EXPECT_EQ(g.body(), repeat("abcde ", 12) + "\n" + repeat("abcde ", 4));

    // A long paragraph: every line ends in a blank and a newline and holds
    // at most 77 characters before it; no word is lost or split.
    std::string words;
    // Word lengths cycle from 1 to 9 letters, so the blanks fall at many different columns.
    for (int i = 0; i < 300; ++i) words += std::string(1 + i % 9, static_cast<char>('a' + i % 26)) + " ";
    Gen p;
    p.start(HTML_BODY).text(words);
    std::string out = p.body();
    std::string joined;
    size_t from = 0, nl;
    int lines = 0;
    while ((nl = out.find('\n', from)) != std::string::npos) {
        std::string line = out.substr(from, nl - from);
        EXPECT_LE(line.size(), 77u) << line;
        EXPECT_EQ(line.back(), ' ') << line;
        joined += line;
        from = nl + 1;
        ++lines;
    }
    joined += out.substr(from);
    EXPECT_GT(lines, 10);
    EXPECT_EQ(joined, words);
}

TEST(HTTeXGen, CutsLinesBeforeBreakCharacters) {
    Gen commas;
    commas.start(HTML_BODY).text(repeat("abcdefgh,", 12));
    // "abcdefgh," is 9 characters. Seven copies and "abcdefgh" make 71, and the next comma, the
    // eighth, would be the last break within 77. So the line is cut before it, and the comma leads
    // the next line.
    EXPECT_EQ(commas.body(), repeat("abcdefgh,", 7) + "abcdefgh\n," + repeat("abcdefgh,", 4));

    // Each of ; : [ ] ( ) leads the next line in the same way.
    for (char c : std::string(";:[]()")) {
        std::string piece = "abcdefgh" + std::string(1, c);
        Gen g;
        g.start(HTML_BODY).text(repeat(piece, 12));
        std::string want = repeat(piece, 7) + "abcdefgh\n" + std::string(1, c) + repeat(piece, 4);
        EXPECT_EQ(g.body(), want) << c;
    }
}

TEST(HTTeXGen, AWordWithoutBreakPointsRunsOn) {
    const std::string word(100, 'w');
    Gen alone;
    alone.start(HTML_BODY).text(word);
    // A word with no blank or break character is never split, however long.
    EXPECT_EQ(alone.body(), word);

    // After a blank the line is cut there, and the word runs on past 77.
    Gen after;
    after.start(HTML_BODY).text("hello " + word + " end");
    // Here the cut falls at the blank after "hello", and the 100-character word then runs on past
    // 77 on its own line.
    EXPECT_EQ(after.body(), "hello \n" + word + " end");
}

TEST(HTTeXGen, EachCutLineLeavesInOneWrite) {
    Gen g;
    // 30 copies leave as two cut lines of twelve copies and the remaining six. writes_in reads the
    // write calls from the log, one per line.
    g.start(HTML_BODY).text(repeat("abcde ", 30));
    g.free();
    std::vector<std::string> writes = writes_in(g.log());
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0], repeat("abcde ", 12) + "\n");
    EXPECT_EQ(writes[1], repeat("abcde ", 12) + "\n");
    EXPECT_EQ(writes[2], repeat("abcde ", 6));
}

TEST(HTTeXGen, CopiesPreformattedTextVerbatim) {
    Gen g;
    g.start(HTML_BODY).start(HTML_PRE).text("if (a < b) {\n  x = \"$_\\~\";\n}\n").end(HTML_PRE).text("a  b");
    // Preformatted text is copied byte for byte, with no escaping. A blank goes before
    // \end{verbatim}, and after the block blanks collapse again.
    EXPECT_EQ(g.body(), "\n\\begin{verbatim}if (a < b) {\n  x = \"$_\\~\";\n}\n \\end{verbatim}\na b");

    // A line that reaches 77 characters is ended by an added newline.
    Gen longline;
    longline.start(HTML_PRE).text(std::string(100, 'v') + "\nw").end(HTML_PRE);
    // The 16 characters of "\begin{verbatim}" count toward the line, so 61 v's bring it to 77 and
    // a newline is added. The remaining 39 follow on the next line.
    EXPECT_EQ(longline.body(),
              "\n\\begin{verbatim}" + std::string(61, 'v') + "\n" + std::string(39, 'v') + "\nw \\end{verbatim}\n");
}

// LaTeX ends a verbatim block at the first "\end{verbatim}" it meets: text
// that spells it is broken over two lines, so the block holds it all.
TEST(HTTeXGen, PreformattedTextThatSpellsTheBlocksEndKeepsTheBlockOpen) {
    Gen g;
    g.start(HTML_PRE).text("a \\end{verbatim} $x$ #\n\\end{verbatim}\\end{verbatim*}").end(HTML_PRE).text("b");
    // Each "\end{verbatim}" in the text gets a newline before its closing brace, so LaTeX never
    // sees the whole word. "\end{verbatim*}" passes unchanged.
    EXPECT_EQ(g.body(), "\n\\begin{verbatim}a \\end{verbatim\n} $x$ #\n\\end{verbatim\n}\\end{verbatim*} "
                        "\\end{verbatim}\nb");
}

// Verbatim text shows what it holds as it is: an entity there is the
// character it stands for, not a TeX command.
TEST(HTTeXGen, EntitiesInPreformattedTextAreTheirCharacters) {
    Gen g;
    g.start(HTML_PRE).entity(entity_number("lt")).entity(entity_number("eacute")).entity(entity_number("gt"))
        .text(" ").entity(entity_number("amp")).entity(entity_number("quot")).entity(entity_number("Aring"))
        .end(HTML_PRE).entity(entity_number("eacute"));
    // Inside PRE, lt, gt, amp and quot are their ASCII characters and the letters are bytes, not
    // commands. The eacute after the block is an accent command again.
    EXPECT_EQ(g.body(), "\n\\begin{verbatim}<\xe9> &\"\xc5 \\end{verbatim}\n\\'{e}");
}

// A verbatim line that reaches 77 characters inside a UTF-8 letter is ended
// after the letter.
TEST(HTTeXGen, AVerbatimLineIsNeverEndedInsideAUTF8Letter) {
    for (const std::string letter : {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80"}) {
        Gen g;
        // 60 v's plus the 16 characters of the opening come to 76, and the letter's first byte
        // reaches 77. The newline waits until the letter's last byte, for letters of 2, 3 and 4
        // bytes alike.
        g.start(HTML_PRE).text(std::string(60, 'v') + letter + "w").end(HTML_PRE);
        EXPECT_EQ(g.body(), "\n\\begin{verbatim}" + std::string(60, 'v') + letter + "\nw \\end{verbatim}\n")
            << letter.size();
    }
}

TEST(HTTeXGen, IgnoresMarkupInsidePreformattedTextWithTraces) {
    Restored<int> trace(HTTraceFlag);
    // A trace mask with all these bits set, so the verbatim traces reach standard error.
    HTTraceFlag = 0xfff;
    CapturedOutput err(2);
    Gen g;
    g.start(HTML_PRE).start(HTML_B).text("x").end(HTML_B).start(HTML_PRE).end(HTML_PRE);
    std::string body = g.body();
    std::string traces = err.finish();
    EXPECT_EQ(body, "\n\\begin{verbatim}x \\end{verbatim}\n");
    // Starting B, ending B and starting the inner PRE each trace once. The inner PRE's end closes
    // the verbatim block.
    EXPECT_EQ(traces,
              "LaTeX....... No Markup in verbatim mode\n"
              "LaTeX....... No markup in verbatim mode\n"
              "LaTeX....... No Markup in verbatim mode\n");

    // With tracing off, the same markup writes nothing to standard error.
    HTTraceFlag = 0;
    CapturedOutput quiet(2);
    Gen h;
    h.start(HTML_PRE).start(HTML_B).end(HTML_B).end(HTML_PRE);
    h.free();
    EXPECT_EQ(quiet.finish(), "");
}

// Its markup would close what another element opened.
TEST(HTTeXGen, EndsWithoutAStartAreDropped) {
    Gen g;
    g.start(HTML_BODY).start(HTML_I).text("x").end(HTML_B).end(HTML_UL).end(HTML_P).end(-3).end(HTML_ELEMENTS)
        .end(HTML_I);
    EXPECT_EQ(g.body(), "{\\it x}");
}

TEST(HTTeXGen, FreeAndAbortBothCloseTheDocumentAndFreeTheTarget) {
    for (bool abort : {false, true}) {
        Gen g;
        g.start(HTML_BODY).text("last words");
        if (abort)
            g.abort();
        else
            g.free();
        // Both ways write the closing after the pending text, free the target exactly once and
        // never abort it.
        EXPECT_EQ(g.record().data, PREAMBLE + "last words" + CLOSING) << abort;
        EXPECT_EQ(g.record().frees, 1) << abort;
        EXPECT_EQ(g.record().aborts, 0) << abort;
    }
}

TEST(HTTeXGen, TheConverterPutsTheParserInFrontAndFreesTheStreamAtTheEnd) {
    StreamRecord record;
    HTStream* out = new RecordingStream(&record);
    HTRequest* request = HTRequest_new();
    // The converter returns the SGML parser, with the generator, and so the preamble, already in
    // place behind it.
    HTStream* parser = HTMLToTeX(request, nullptr, nullptr, nullptr, out);
    ASSERT_NE(parser, nullptr);
    EXPECT_STREQ(parser->name(), "SGMLParser");
    EXPECT_EQ(record.data, PREAMBLE);
    parser->put_string("<P>text");
    parser->free();
    // A P element starts with a blank line, "\n\n", before its text.
    EXPECT_EQ(record.data, PREAMBLE + "\n\ntext" + CLOSING);
    EXPECT_EQ(record.frees, 1);
    HTRequest_delete(request);

    // Without an output stream there is nothing to write into.
    HTRequest* bare = HTRequest_new();
    // With no output stream, no parser is made and an error is put on the request's error stack.
    EXPECT_EQ(HTMLToTeX(bare, nullptr, nullptr, nullptr, nullptr), nullptr);
    EXPECT_NE(bare->error_stack, nullptr);
    HTRequest_delete(bare);
    // A null request gives a null result as well.
    EXPECT_EQ(HTMLToTeX(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Whole documents through LaTeX

// A page that uses every element with markup, every entity, TeX's special
// characters, PRE, a DL and an image.
void every_element(Gen& g) {
    // A title holding TeX's specials, a newline and an entity, so the title's escaping and newline
    // dropping are compiled.
    g.start(HTML_HTML).start(HTML_HEAD).start(HTML_TITLE).text("A page \\ with 50% & \n more")
        .entity(entity_number("ETH")).end(HTML_TITLE).end(HTML_HEAD);
    g.start(HTML_BODY);
    g.start(HTML_H1).text("First chapter: ").entity(entity_number("THORN")).text(" & ")
        .entity(entity_number("eth")).end(HTML_H1);
    g.start(HTML_P).text("Specials: 50% & $5_x {y} #1 a\\b x^2 ~home a|b <tag> [a] (b);\n"
                         "and a long line of words that goes on and on, past the width of one line, "
                         "so that it is cut at a blank or before a comma.\n");
    g.start(HTML_P).text("Phrases: ").start(HTML_B).text("bold").end(HTML_B).text(" ")
        .start(HTML_I).text("italic").end(HTML_I).text(" ").start(HTML_EM).text("em").end(HTML_EM).text(" ")
        .start(HTML_STRONG).text("strong").end(HTML_STRONG).text(" ").start(HTML_CODE).text("code").end(HTML_CODE)
        .text(" ").start(HTML_KBD).text("kbd").end(HTML_KBD).text(" ").start(HTML_CITE).text("Knuth84")
        .end(HTML_CITE).text(" ").start(HTML_ADDRESS).text("address").end(HTML_ADDRESS).text(" ")
        .start(HTML_BLOCKQUOTE).text("blockquote").end(HTML_BLOCKQUOTE).text(" ").start(HTML_XMP)
        .text("xmp <b>").end(HTML_XMP).text(" ").start(HTML_A).text("a link").end(HTML_A).text(" and ")
        .start(HTML_TT).text("tt").end(HTML_TT).text(".");
    g.start(HTML_P).text("An image ").start(HTML_IMG).text(" in the text.").start(HTML_BR).start(HTML_HR);
    g.start(HTML_FOOTNOTE).text("A footnote.").end(HTML_FOOTNOTE);
    g.start(HTML_COMMENT).text("a comment for the log").end(HTML_COMMENT);
    g.start(HTML_H2).text("Section ").entity(entity_number("Ccedil")).end(HTML_H2);
    g.start(HTML_ABSTRACT).text("An abstract.").end(HTML_ABSTRACT);
    g.start(HTML_QUOTE).text("A quotation.").end(HTML_QUOTE);
    g.start(HTML_H3).text("Subsection").end(HTML_H3);
    g.start(HTML_UL).start(HTML_LI).text("one").start(HTML_LI).text("two ").start(HTML_OL).start(HTML_LI)
        .text("nested").end(HTML_OL).end(HTML_UL);
    g.start(HTML_H4).text("Subsubsection").end(HTML_H4);
    g.start(HTML_DL).start(HTML_DT).text("Term [with] brackets\nover lines").start(HTML_DD).text("Its definition.")
        .start(HTML_DT).text("Second").start(HTML_DD).text("Another [one].").end(HTML_DL);
    g.start(HTML_H5).text("Paragraph").end(HTML_H5).text("Text.");
    g.start(HTML_H6).text("Subparagraph").end(HTML_H6).text("Text.");
    g.start(HTML_H7).text("Seventh").end(HTML_H7);
    // A 90-character line inside PRE forces an added newline, and the B inside it is ignored
    // markup.
    g.start(HTML_PRE).text("int main() {\n    return a < b && c[i] > $x_y; // 100% \\ {}\n}\n"
                           + std::string(90, '=') + "\n").start(HTML_B).end(HTML_B).end(HTML_PRE);
    g.start(HTML_P).text("Entities:");
    // Every entity of the DTD, each after a blank.
    for (int i = 0; i < HTMLDtd.number_of_entities; ++i) g.text(" ").entity(i);
    g.text(".");
    g.start(HTML_TABLE).start(HTML_TR).start(HTML_TD).text("cell").end(HTML_TD).end(HTML_TR).end(HTML_TABLE);
    g.end(HTML_BODY).end(HTML_HTML);
}

// Runs latex on `main` in the directory; an empty result means it compiled,
// else why not. Skips when latex is not installed.
std::string run_latex(const TempDir& dir, const std::string& main, bool* missing) {
    *missing = false;
    // -output-directory keeps the dvi and log inside the temporary directory. nonstopmode with
    // -halt-on-error makes latex stop at its first error instead of prompting.
    std::string output_dir = "-output-directory=" + dir.path();
    std::string file = dir.join(main);
    std::vector<char*> argv = {const_cast<char*>("latex"), const_cast<char*>("-interaction=nonstopmode"),
                               const_cast<char*>("-halt-on-error"), output_dir.data(), file.data(), nullptr};
    // latex reads an empty standard input, and both of its outputs go to latex.out for the failure
    // message.
    int in = open("/dev/null", O_RDONLY);
    int out = open(dir.join("latex.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    HTProcessSpec spec = HTProcessSpec_init(nullptr, argv.data());
    spec.stdin_fd = in;
    spec.stdout_fd = out;
    spec.stderr_fd = out;
    pid_t pid = HTProcess_start(&spec);
    // errno is saved before the closes below can change it.
    int start_errno = errno;
    close(in);
    close(out);
    if (pid < 0) {
        *missing = start_errno == ENOENT;
        return std::string("latex could not be started: ") + strerror(start_errno);
    }
    int status = 0;
    if (HTProcess_wait(pid, &status) != 0) return "no status from latex";
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    std::string log = read_file(dir.join("latex.out"));
    // Only the last 3000 characters of latex's output are kept, where the error usually is.
    return "latex failed:\n" + (log.size() > 3000 ? log.substr(log.size() - 3000) : log);
}

class TeXGenLaTeX : public ::testing::Test {
protected:
    // Writes the generated document as out.tex (and the main file when it is
    // another) and compiles the main file.
    void compile(const std::string& tex, const std::string& main_text = "") {
        // A new temporary directory per compile, so files from one compile never meet the next.
        TempDir dir("texgen");
        ASSERT_TRUE(dir.made());
        write_file(dir.join("out.tex"), tex);
        std::string main = "out.tex";
        if (!main_text.empty()) {
            main = "main.tex";
            write_file(dir.join(main), main_text);
        }
        bool missing = false;
        std::string result = run_latex(dir, main, &missing);
        if (missing) VEXA_PEER_MISSING("latex");
        EXPECT_EQ(result, "");
        // The .dvi named after the main file (out.tex gives out.dvi) must have been written as
        // well.
        EXPECT_NE(read_file(dir.join(main.substr(0, main.size() - 4) + ".dvi")), "-missing-");
    }
};

TEST_F(TeXGenLaTeX, APageWithEveryMappedElementCompiles) {
    Gen g;
    every_element(g);
    std::string tex = g.free();
    // The whole generated document must also match the stored golden file, byte for byte.
    EXPECT_EQ(tex, golden("tex-every-element.tex"));
    compile(tex);
}

TEST_F(TeXGenLaTeX, TheIcelandicLettersCompileWithTheFixedPreamble) {
    for (const char* name : {"ETH", "eth", "THORN", "thorn"}) {
        Gen g;
        // Each letter is used in a section title and in prose, so both places are compiled.
        g.start(HTML_BODY).start(HTML_H2).entity(entity_number(name)).text("x").end(HTML_H2)
            .text("a").entity(entity_number(name)).text("b");
        compile(g.free());
    }
}

TEST_F(TeXGenLaTeX, APageWithLatin1BytesCompilesWithTheLatin1InputEncoding) {
    Gen g;
    g.start(HTML_BODY).start(HTML_H1).text("Caf\xe9 \xc6sop").end(HTML_H1)
        .text("na\xefve Stra\xdf" "e se\xf1or M\xfcnchen \xc5ngstr\xf6m \xd8re \xe7" "a\r\nva ")
        .start(HTML_PRE).text("pr\xe9 \xe0 la\n").end(HTML_PRE);
    // The generator passes Latin-1 bytes through raw, so main.tex loads the latin1 input encoding
    // before it reads out.tex.
    compile(g.free(), "\\RequirePackage[latin1]{inputenc}\\input{out.tex}\n");
}

// A page through the converter, the SGML parser in front of the generator:
// the LaTeX between preamble and closing.
std::string tex_of(const std::string& html, const char* content_type = nullptr) {
    StreamRecord record;
    HTRequest* request = HTRequest_new();
    HTStream* parser = HTMLToTeX(request, nullptr, content_type ? HTAtom_for(content_type) : nullptr, nullptr,
                                 new RecordingStream(&record));
    // The request is deleted before any writing; the parser is still used after that.
    HTRequest_delete(request);
    parser->write(html.data(), static_cast<int>(html.size()));
    parser->free();
    const std::string& all = record.data;
    // Too short to hold both preamble and closing: the marker and the raw output are returned.
    if (all.size() < PREAMBLE.size() + CLOSING.size()) return "-not a whole document-: " + all;
    return all.substr(PREAMBLE.size(), all.size() - PREAMBLE.size() - CLOSING.size());
}

// The shapes lists, headings and blocks take in real pages. Each gives
// LaTeX that compiles: every item in a list, every label closed, lists no
// deeper than LaTeX takes, no paragraph, list or verbatim text inside an
// argument, whatever is left open closed at the end.
TEST_F(TeXGenLaTeX, ListsAndBlocksOfEveryShapeCompile) {
    struct Case {
        const char* what;
        std::string html;
        std::string want;  // a piece of the LaTeX, or empty
    };
    // Seven levels deep, past the four itemize or enumerate levels and the six list levels in all
    // that structure_fault allows.
    const std::string deep_ul = repeat("<UL><LI>u", 7) + repeat("</UL>", 7);
    const std::string deep_ol = repeat("<OL><LI>o", 7) + repeat("</OL>", 7);
    // Five rounds of DL, BLOCKQUOTE and QUOTE nest up to fifteen list-like environments.
    const std::string deep_mixed = repeat("<DL><DT>t<DD><BLOCKQUOTE><QUOTE>q", 5) + repeat("</QUOTE></BLOCKQUOTE></DL>", 5);
    const std::string faq =
        "<H1>FAQ</H1><OL>\n"
        "<LI><H2>General</H2>\n"
        "  <OL>\n"
        "  <LI><A NAME=\"what\"></A><H3>What is it?</H3>\n"
        "     <P>A compiler, for:\n"
        "     <UL><LI>one system<LI>another</UL>\n"
        "  <LI><A NAME=\"which\"></A><H3>Which versions?</H3>\n"
        "     <P>See <A HREF=\"v.html\">the list</A>.\n"
        "  </OL>\n"
        "<LI><H2>Installing</H2>\n"
        "  <OL><LI><A NAME=\"how\"></A><H3>How?</H3><P>Like this.</OL>\n"
        "</OL>\n";
    // Each want is searched for in that case's LaTeX. An empty want is found everywhere, so those
    // cases are checked only by compiling.
    const Case cases[] = {
        {"a term without definition before the next term", "<DL><DT>a<DT>b<DD>c</DL>",
         "\\item[a]\n\\item[b]c"},
        {"a term without definition before the list's end", "<DL><DT>a</DL>x", "\\item[a]\n\\end{description}"},
        {"an empty list", "<DL></DL><UL>\n</UL><OL></OL>",
         "\\begin{description}\n\\item[]\n\\end{description}"},
        {"a definition without its term", "<DL><DD>def<DD>more</DL>", "\\item[]def\n\nmore"},
        {"items of MENU and DIR", "<MENU><LI>a<LI>b</MENU><DIR><LI>c</DIR>", "\\begin{itemize}\n\\item a\n\\item b"},
        {"lists never closed", "<UL><LI>a<OL><LI>b<DL><DT>c", "\\item[c]\n\\end{description}"},
        {"a paragraph inside a heading", "<H1>Title<P>more</H1>x", "\\chapter{Titlemore}"},
        {"a list inside a heading", "<H2>x<UL><LI>y</UL></H2>", "\\section{xy}"},
        {"preformatted text inside a heading", "<H3>a<PRE>b\nc</PRE></H3>", "\\subsection{abc}"},
        {"a citation is text", "<P>See <CITE>Knuth {84} & co</CITE>.", "{\\em Knuth \\{84\\} \\& co}"},
        {"text before the first item", "<UL>text<LI>a</UL><DL>more<DT>t<DD>d</DL>", "\\begin{itemize}\n\\item[]text"},
        {"a list directly inside a list", "<UL><UL><LI>x</UL></UL>", ""},
        {"a heading inside a list before its items", "<UL><H3>h</H3><LI>x</UL>", ""},
        {"items outside every list", "<LI>a<DT>b<DD>c", ""},
        {"a block ends a term's label, closing its markup", "<DL><DT><B>term<P>para</B>x</DL>",
         "\\item[{\\bf term}]\n\npara"},
        {"a heading in a term", "<DL><DT><H3>x</H3><DD>y</DL>", "\\item[]\\leavevmode\n\\subsection{x}"},
        {"a bracket in a term's markup", "<DL><DT><B>a]b</B><DD>c</DL>", "\\item[{\\bf a{]}b}]c"},
        {"a footnote holding a paragraph and preformatted text", "x<FOOTNOTE>a<P>b<PRE>c</PRE></FOOTNOTE>", ""},
        {"itemize lists deeper than LaTeX nests", deep_ul, ""},
        {"enumerate lists deeper than LaTeX nests", deep_ol, ""},
        {"lists and quotations deeper than LaTeX nests", deep_mixed, ""},
        {"markup left open at the end", "<B>bold <I>italic <PRE>code", "code \\end{verbatim}\n}}"},
        {"items directly inside an abstract are paragraphs", "<ABSTRACT><LI>a<DT>b<DD>c</ABSTRACT>",
         "\\begin{abstract}\n\n\na\n\nb\n\nc\n\\end{abstract}"},
        {"an abstract inside an item", "<UL><LI>x<ABSTRACT><LI>y<DL><DT>t<DD>d</DL></ABSTRACT><LI>z</UL>", ""},
        {"the lists of a FAQ: nested OL items holding headings, an anchor and a UL", faq,
         "\\item \\leavevmode\n\\subsection{What is it?}"},
        {"a heading right after an item, at every level",
         "<UL><LI><H1>a</H1><LI><H5>b</H5><UL><LI>c</UL><LI><H6>d</H6></UL><DL><DT>t<DD><H5>e</H5></DL>"
         "<QUOTE><H5>f</H5><UL><LI>g</UL></QUOTE><OL><H4>h</H4></OL>",
         ""},
        {"an item's text that begins with a bracket", "<UL><LI>[x] y<LI> [z]<LI><B>[w]</B></UL>",
         "\\item {[}x] y\n\\item {[}z]\n\\item {\\bf [w]}"},
        {"preformatted text that spells the end of its block", "<UL><LI><PRE>a \\end{verbatim} $x$ #\n}</PRE></UL>",
         "a \\end{verbatim\n} $x$ #"},
        {"entities in preformatted text", "<PRE>&lt;&eacute;&gt; &amp;&#160;</PRE>", "<\xc3\xa9> &\xc2\xa0"},
        {"entities of HTML 4.01 in preformatted text", "<PRE>a&nbsp;&hellip;&rarr;</PRE>", "a \xe2\x80\xa6\xe2\x86\x92"},
        {"a table: the caption and each row a paragraph, cells a blank apart",
         "<TABLE><CAPTION>c</CAPTION><TR><TD>a<TD>b<TR><TH>x</TABLE>y", "c\n\n\n\n a b\n\n x\n\ny"},
        {"a table inside a heading, a term and a list", "<H2>t<TABLE><TR><TD>a<TD>b</TABLE></H2>"
         "<DL><DT>x<TABLE><TR><TD>y</TABLE><DD>z</DL><UL><TABLE><TR><TD>q</TABLE></UL>", "\\section{t a b}"},
    };
    std::string all;
    for (const Case& c : cases) {
        std::string tex = tex_of(c.html);
        EXPECT_NE(tex.find(c.want), std::string::npos) << c.what << ":\n" << tex;
        all += "\n\n% " + std::string(c.what) + "\n" + tex;
    }
    // Every case's LaTeX, each behind a comment naming it, is compiled as one document.
    compile(PREAMBLE + all + CLOSING);
}

// References in LaTeX: an entity in prose is an accent command in every
// page; in verbatim text, and a character reference anywhere, the letter
// itself in the page's charset (UTF-8 bytes, or a Latin-1 byte, or '?' for
// a letter Latin-1 has not). A UTF-8 page gives valid UTF-8, and both compile.
TEST_F(TeXGenLaTeX, ReferencesAreWrittenInThePagesCharsetAndCompile) {
    const std::string html =
        "<P>caf&eacute; &#233; &#8230;&#8364; &#0;<PRE>&eacute;&#8230;</PRE>&hellip;&euro; &#x2192;&#150;";
    struct Case {
        const char* content_type;
        std::string want;
    };
    const std::string in_utf8 =
        "caf\\'{e} \xc3\xa9 \xe2\x80\xa6\xe2\x82\xac ?\n\\begin{verbatim}\xc3\xa9\xe2\x80\xa6 \\end{verbatim}\n"
        "\\ldots \\texteuro \xe2\x86\x92\xe2\x80\x93";
    // A page with no charset gives the same output as one marked UTF-8. In the Latin-1 page every
    // character Latin-1 lacks becomes '?'.
    const Case cases[] = {
        {"text/html; charset=utf-8", in_utf8},
        {"text/html", in_utf8},
        {"text/html; charset=iso-8859-1",
         "caf\\'{e} \xe9 ?? ?\n\\begin{verbatim}\xe9? \\end{verbatim}\n\\ldots \\texteuro ??"},
    };
    std::string all;
    for (const Case& c : cases) {
        const std::string tex = tex_of(html, c.content_type);
        EXPECT_NE(tex.find(c.want), std::string::npos) << c.content_type << ":\n" << tex;
        all += tex;
    }
    compile(PREAMBLE + all + CLOSING);
}

TEST_F(TeXGenLaTeX, ControlBytesInTheTextCompile) {
    Gen g;
    g.start(HTML_BODY).text("carriage\r\nreturns\rand\x0c" "feed\x7f" "del\x01 end");
    std::string tex = g.free();
    EXPECT_NE(tex.find("carriage returns and?feed?del? end"), std::string::npos) << tex;
    compile(tex);
}


// ---------------------------------------------------------------------------
// Generated pages

// What LaTeX would find wrong in the structure of a generated document: a
// group or environment closed out of order or left open, an item outside a
// list, a term's label left open, a paragraph, environment or item inside a
// command's argument, lists nested deeper than LaTeX takes. Verbatim text
// ends where LaTeX ends it, at the first "\end{verbatim}". Empty when sound.
std::string structure_fault(const std::string& tex) {
    // Only ASCII letters make up a control word's name, as in TeX.
    auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // One entry per thing left open, innermost last; at is its offset, for the error message.
    struct Open {
        std::string what;  // an environment's name, "{" for a group, "\cmd{" for an argument, "[" for a label
        size_t at;
    };
    std::vector<Open> open;
    auto where = [&](size_t at) {
        size_t from = at < 60 ? 0 : at - 60;
        return " at " + std::to_string(at) + ": ..." + tex.substr(from, at - from) + "<HERE>" + tex.substr(at, 30);
    };
    // True when a label or a command's argument is open. With long_ok, a footnote's argument does
    // not count, so it may hold a paragraph.
    auto in_argument = [&](bool long_ok) {
        for (const Open& o : open)
            if (o.what == "[" || (o.what.size() > 1 && o.what[0] == '\\' && !(long_ok && o.what == "\\footnote{")))
                return true;
        return false;
    };
    // The innermost entry that is not a plain group; it may be a label or an argument as well as
    // an environment.
    auto innermost_environment = [&]() -> std::string {
        for (auto it = open.rbegin(); it != open.rend(); ++it)
            if (it->what != "{") return it->what;
        return "";
    };
    // With no name, counts every list-like environment open, quote included; with a name, only
    // that one.
    auto lists = [&](const char* only) {
        int n = 0;
        for (const Open& o : open)
            if ((!only && (o.what == "itemize" || o.what == "enumerate" || o.what == "description" ||
                           o.what == "quote")) ||
                (only && o.what == only))
                ++n;
        return n;
    };
    const std::string verbatim_end = "\\end{verbatim}";
    size_t i = 0;
    while (i < tex.size()) {
        char c = tex[i];
        if (c == '\n') {
            // A blank line is a paragraph: no command argument but a
            // footnote's takes one.
            size_t j = i + 1;
            while (j < tex.size() && tex[j] == ' ') ++j;
            // A newline followed by blanks and another newline counts as a blank line.
            if (j < tex.size() && tex[j] == '\n' && in_argument(true)) return "a paragraph in an argument" + where(i);
            ++i;
        } else if (c == '{') {
            open.push_back({"{", i++});
        } else if (c == '}') {
            // A brace may close a group or a command's argument, never an environment or a label.
            if (open.empty() || (open.back().what != "{" && open.back().what[0] != '\\'))
                return "a brace closing " + (open.empty() ? std::string("nothing") : open.back().what) + where(i);
            open.pop_back();
            ++i;
        } else if (c == ']' && !open.empty() && open.back().what == "[") {
            open.pop_back();
            ++i;
        } else if (c != '\\') {
            ++i;
        } else if (i + 1 < tex.size() && !is_letter(tex[i + 1])) {
            // Two characters are skipped, so "\{", "\}", "\]" and "\\" never count as braces or
            // brackets.
            i += 2;  // an escaped character, or an accent before its group
        } else {
            size_t j = i + 1;
            while (j < tex.size() && is_letter(tex[j])) ++j;
            const std::string name = tex.substr(i + 1, j - i - 1);
            if (name == "begin" || name == "end") {
                size_t close = tex.find('}', j);
                if (j >= tex.size() || tex[j] != '{' || close == std::string::npos)
                    return "\\" + name + " without its name" + where(i);
                const std::string env = tex.substr(j + 1, close - j - 1);
                if (name == "begin") {
                    if (in_argument(false)) return "an environment in an argument" + where(i);
                    if (env == "verbatim") {
                        // Like LaTeX, the first "\end{verbatim}" after the opening ends the block,
                        // whatever comes between.
                        size_t end = tex.find(verbatim_end, close);
                        if (end == std::string::npos) return "verbatim text never ends" + where(i);
                        i = end + verbatim_end.size();
                        continue;
                    }
                    open.push_back({env, i});
                    // More than six list levels in all, or more than four of itemize or enumerate,
                    // is too deep.
                    if (lists(nullptr) > 6 || lists("itemize") > 4 || lists("enumerate") > 4)
                        return "lists nested too deep" + where(i);
                } else {
                    if (open.empty() || open.back().what != env)
                        return "\\end{" + env + "} closing " + (open.empty() ? std::string("nothing") : open.back().what) +
                               where(i);
                    open.pop_back();
                }
                i = close + 1;
            } else if (name == "item") {
                const std::string env = innermost_environment();
                if (env != "itemize" && env != "enumerate" && env != "description" && env != "quote")
                    return "an item in " + (env.empty() ? std::string("nothing") : env) + where(i);
                if (in_argument(false)) return "an item in an argument" + where(i);
                // Like LaTeX, look past blanks for the label.
                i = j;
                while (i < tex.size() && (tex[i] == ' ' || tex[i] == '\n')) ++i;
                if (i < tex.size() && tex[i] == '[') open.push_back({"[", i++});
            } else if (name == "chapter" || name == "section" || name == "subsection" || name == "subsubsection" ||
                       name == "paragraph" || name == "subparagraph" || name == "title" || name == "footnote" ||
                       name == "typeout" || name == "author") {
                if (j >= tex.size() || tex[j] != '{') return "\\" + name + " without its argument" + where(i);
                open.push_back({"\\" + name + "{", i});
                i = j + 1;
            } else {
                // Any other command is skipped by name alone; braces after it count as groups.
                i = j;
            }
        }
    }
    if (!open.empty()) return "left open: " + open.back().what + where(open.back().at);
    return "";
}

// A random page: elements of the DTD, lists and blocks above all, nested
// deep or not closed, around text with TeX's specials, words of LaTeX
// ("\end{verbatim}" among them), entities and Latin-1 bytes.
class PageMaker {
public:
    explicit PageMaker(uint32_t seed) : rng_(seed) {}

    std::string page() {
        std::string out;
        // One to five top-level nodes.
        int n = pick(1, 5);
        for (int k = 0; k < n; ++k) out += node(0);
        return out;
    }

private:
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    template <typename T>
    const T& one_of(const std::vector<T>& v) {
        return v[static_cast<size_t>(pick(0, static_cast<int>(v.size()) - 1))];
    }

    std::string text() {
        // The pieces mix TeX's specials, entities, Latin-1 bytes and LaTeX commands written as
        // text, so the generator's escaping is what keeps the output sound.
        static const std::vector<std::string> pieces = {
            "word", "more words", " ", "\n", "\n\n", "\t", "{", "}", "$", "#", "%", "_", "^", "~", "|", "<", ">",
            "\\", "[", "]", "(", ")", ",", "&amp;", "&lt;", "&gt;", "&quot;", "&eacute;", "&Aring;", "&szlig;",
            "&thorn;", "&ETH;", "&nbsp;", "\xe9t\xe9", "\\end{verbatim}", "\\end{verbatim}x", "\\item",
            "\\begin{itemize}", "\\end{document}", "\\\\", "\\par", "a line long enough to be cut, with a comma",
        };
        std::string out;
        int n = pick(0, 3);
        for (int k = 0; k < n; ++k) out += one_of(pieces);
        return out;
    }

    std::string node(int depth) {
        static const std::vector<std::string> structural = {
            "UL", "OL", "DL", "MENU", "DIR", "LI", "LI", "LI", "DT", "DD", "DT", "DD", "P", "H1", "H2", "H3",
            "H4", "H5", "H6", "H7", "PRE", "PRE", "ABSTRACT", "QUOTE", "BLOCKQUOTE", "ADDRESS", "FOOTNOTE",
            "COMMENT", "TITLE", "XMP", "LISTING", "A", "A NAME=n", "A HREF=x.html", "IMG", "BR", "HR",
        };
        // Past depth 14, or one time in four, a node is plain text, which ends the recursion.
        if (depth > 14 || pick(0, 3) == 0) return text();
        std::string tag;
        // One time in five the tag is any element of the DTD; otherwise it is one of the
        // structural ones above.
        if (pick(0, 4) == 0)
            tag = HTMLDtd.tags[pick(0, HTMLDtd.number_of_tags - 1)].name;
        else
            tag = one_of(structural);
        // The end tag uses the element's name without its attributes, as in "A NAME=n".
        const std::string name = tag.substr(0, tag.find(' '));
        std::string out = "<" + tag + ">" + text();
        int children = pick(0, 3);
        for (int k = 0; k < children; ++k) out += node(depth + 1);
        // One element in five is left without its end tag.
        if (pick(0, 4) != 0) out += "</" + name + ">";  // some are never closed
        return out + text();
    }

    std::mt19937 rng_;
};

TEST_F(TeXGenLaTeX, GeneratedPagesGiveSoundLaTeXAndASampleCompiles) {
    std::string sample;
    for (uint32_t seed = 1; seed <= 600; ++seed) {
        PageMaker maker(seed);
        const std::string html = maker.page();
        const std::string tex = tex_of(html);
        // Each page is wrapped in preamble and closing so every open element must be closed by the
        // end.
        const std::string fault = structure_fault(PREAMBLE + tex + CLOSING);
        // The seed, the HTML and the LaTeX are all printed on a fault, so the failing page can be
        // made again.
        ASSERT_EQ(fault, "") << "seed " << seed << "\nHTML:\n" << html << "\nLaTeX:\n" << tex;
        // Every fourth page, 150 in all, goes into the one document that is compiled at the end.
        if (seed % 4 == 0) sample += "\n\n% page of seed " + std::to_string(seed) + "\n" + tex;
    }
    compile(PREAMBLE + sample + CLOSING);
}
}  // namespace
