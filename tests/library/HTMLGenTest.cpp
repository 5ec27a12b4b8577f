/*
 * Tests the HTML generator, which turns structured-stream calls into HTML text and writes it to a
 * `RecordingStream` target. The tests cover line filling, preferred breaks after punctuation,
 * unbroken long words, preformatted text, text and attribute escaping, where breaks may fall
 * around tags, whole pages, the plain-text converters, abort and out-of-range numbers. The last
 * test checks the result with an outside HTML parser. Output is read from the `StreamRecord` only
 * after `free`, which writes the final line end. `start` builds the present/value arrays that
 * `start_element` takes.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "HTFormat.h"
#include "HTMLDTD.h"
#include "HTMLGen.h"
#include "TestStreams.h"
#include "TestUtil.h"

namespace {

// `getline` drops each '\n', and a trailing line end adds no empty last line.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Text through a fresh generator, which is then freed.
std::string generate_text(const std::string& text) {
    StreamRecord rec;
    // The generator owns the recording target; the record outlives both and is read after `free`.
    HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&rec));
    gen->write(text.data(), int(text.size()));
    gen->free();
    return rec.data;
}

// Filling by words: a word joins the line while the line stays within width.
std::string fill(const std::vector<std::string>& words, size_t width) {
    // Model of the generator's filling. With width 10 and words "abc", "defgh", "ij": "abc defgh"
    // is 9 long, and 9+1+2=12 exceeds 10, so the result is "abc defgh\nij\n".
    std::string out, line;
    for (const std::string& w : words) {
        // The first word on a line always joins, even when it is longer than the width.
        if (!line.empty() && line.size() + 1 + w.size() > width) {
            out += line + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + w;
    }
    return out + line + "\n";
}

std::string join(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

void start(HTStructuredStream* gen, int element,
           std::vector<std::pair<int, const char*>> attrs = {}) {
    // Zero-initialised, so unlisted attributes are absent with null values; each index given must
    // be below `HTML_MAX_ATTRIBUTES`.
    BOOL present[HTML_MAX_ATTRIBUTES] = {};
    const char* value[HTML_MAX_ATTRIBUTES] = {};
    for (auto [i, v] : attrs) {
        // A null value still marks the attribute present, which gives a bare name such as COMPACT.
        present[i] = YES;
        value[i] = v;
    }
    gen->start_element(element, present, value);
}

// The entity number of eacute.
int eacute() {
    for (int i = 0; i < HTMLDtd.number_of_entities; ++i)
        if (strcmp(HTMLDtd.entity_names[i], "eacute") == 0) return i;
    return -1;
}

}  // namespace

TEST(HTMLGen, FillsLinesBreakingAtTheLastBlank) {
    // Words cycle through these lengths and each is one repeated letter; words are added until the
    // joined text reaches 400 characters.
    const int lengths[] = {3, 7, 1, 12, 5, 9, 2, 6, 4, 11};
    std::vector<std::string> words;
    for (int i = 0; join(words).size() < 400; ++i)
        words.push_back(std::string(size_t(lengths[i % 10]), char('a' + i % 26)));
    const std::string out = generate_text(join(words));
    // The generator must match the word-filling model at width 78.
    EXPECT_EQ(out, fill(words, 78));
    for (const std::string& line : lines_of(out)) EXPECT_LE(line.size(), 79u) << line;
}

TEST(HTMLGen, PrefersToBreakAfterPunctuation) {
    const std::string tail =
        " bravo charlie delta echo foxtrot golf hotel india juliet kilo lima mike november";
    struct Case { std::string text; const char* first_line; };
    const Case cases[] = {
        {"Alpha," + tail, "Alpha,"},
        {"One, two." + tail, "One, two."},
        {"a; b," + tail, "a;"},
        {"a: b;" + tail, "a:"},
        {"Version 1.2 and a,b" + tail,  // no blank after the marks: plain blanks only
         "Version 1.2 and a,b bravo charlie delta echo foxtrot golf hotel india juliet"},
    };
    for (const Case& c : cases) {
        const std::string out = generate_text(c.text);
        const std::vector<std::string> lines = lines_of(out);
        ASSERT_GE(lines.size(), 2u) << c.text;
        EXPECT_EQ(lines[0], c.first_line);
        // Only the blank at each break was replaced.
        std::string rejoined = out;
        // Turning each line end back into a blank must give the input plus one blank for the final
        // line end, so breaks only replaced blanks.
        for (char& ch : rejoined)
            if (ch == '\n') ch = ' ';
        EXPECT_EQ(rejoined, c.text + " ");
    }
}

TEST(HTMLGen, AWordLongerThanALineGoesOutUnbroken) {
    StreamRecord rec;
    StreamLog log;
    HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&rec, &log));
    const std::string word(100, 'x');
    gen->put_string((word + " tail").c_str());
    const std::vector<std::string> writes = writes_in(log);
    ASSERT_FALSE(writes.empty());
    // The target receives a 100-character word first as a 79-character piece, without a line end
    // inside the word.
    EXPECT_EQ(writes[0], std::string(79, 'x'));  // no line end added
    gen->free();
    EXPECT_EQ(rec.data, word + "\ntail\n");
}

TEST(HTMLGen, PreformattedTextKeepsItsLines) {
    StreamRecord rec;
    StreamLog log;
    HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&rec, &log));
    std::string long_line;
    while (long_line.size() < 120) long_line += "abcd ";
    const std::string text = "  two  blanks\n" + long_line + "\nend";
    gen->put_string("before");
    start(gen, HTML_PRE);
    gen->put_string(text.c_str());
    gen->end_element(HTML_PRE);
    gen->free();
    // Doubled blanks and the long line pass through unchanged; `<PRE>` is followed by a line end
    // and `</PRE>` preceded by one.
    EXPECT_EQ(rec.data, "before<PRE>\n" + text + "\n</PRE>\n");
    const std::vector<std::string> writes = writes_in(log);
    ASSERT_GT(writes.size(), 2u);
    // The third write the target sees is the first 79-character piece of the long line.
    EXPECT_EQ(writes[2], long_line.substr(0, 79));  // pieces of 79, no line end
}

TEST(HTMLGen, EscapesTextButNotGreaterThanOrQuotes) {
    struct Case { std::string in, out; };
    const Case cases[] = {
        {"a & b < c > d", "a &amp; b &lt; c > d\n"},
        {"\"q\" 'r'", "\"q\" 'r'\n"},
        {"caf\xe9", "caf\xe9\n"},  // eight-bit bytes stay as they are by default
        {std::string("nul\0byte", 8), std::string("nul\0byte\n", 9)},
    };
    for (const Case& c : cases) EXPECT_EQ(generate_text(c.in), c.out) << c.in;

    StreamRecord rec;
    HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&rec));
    gen->put_character('&');
    gen->put_character('<');
    // A null string writes nothing.
    gen->put_string(nullptr);
    gen->free();
    EXPECT_EQ(rec.data, "&amp;&lt;\n");
}

TEST(HTMLGen, WritesAttributesInOrderWithEscapedValues) {
    struct Case {
        int element;
        std::vector<std::pair<int, const char*>> attrs;
        std::string out;
    };
    const Case cases[] = {
        {HTML_DL, {{HTML_DL_COMPACT, nullptr}}, "<DL COMPACT>\n"},
        {HTML_IMG, {{HTML_IMG_SRC, "a.gif"}, {HTML_IMG_ALT, ""}}, "<IMG ALT=\"\" SRC=\"a.gif\">\n"},
        {HTML_A, {{HTML_A_HREF, "x?a=\"1\"&b=<2>"}},
         "<A HREF=\"x?a=&quot;1&quot;&amp;b=&lt;2>\">\n"},
        {HTML_A, {{HTML_A_NAME, "n"}, {HTML_A_TITLE, "it's"}}, "<A NAME=\"n\" TITLE=\"it's\">\n"},
    };
    for (const Case& c : cases) {
        StreamRecord rec;
        HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&rec));
        start(gen, c.element, c.attrs);
        gen->free();
        EXPECT_EQ(rec.data, c.out);
    }
}

TEST(HTMLGen, ALongTagBreaksBeforeAnAttribute) {
    StreamRecord rec;
    HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&rec));
    // The 60 characters plus `<A` take 62 columns, and the blank plus `HREF="…">` adds 46 more,
    // past the width. So the line end takes the place of the blank before HREF.
    const std::string text(60, 'x');
    const std::string href = "http://host.dom/some/longer/path.html";
    gen->put_string(text.c_str());
    start(gen, HTML_A, {{HTML_A_HREF, href.c_str()}});
    gen->put_string("here");
    gen->end_element(HTML_A);
    gen->free();
    EXPECT_EQ(rec.data, text + "<A\nHREF=\"" + href + "\">here</A>\n");
}

// A line end before an end tag would be a blank between words to a reader:
// lines are not broken there, after a start tag they may be.
TEST(HTMLGen, NeverBreaksALineBeforeAnEndTag) {
    StreamRecord rec;
    HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&rec));
    const std::string word(40, 'w'), after(40, 'v');
    start(gen, HTML_B);
    gen->put_string(word.c_str());
    gen->end_element(HTML_B);
    gen->put_string(after.c_str());
    gen->free();
    // `<B>` may be followed by a line end, but the second line then runs 84 characters: no break
    // is allowed before `</B>`, and there is no blank after it.
    EXPECT_EQ(rec.data, "<B>\n" + word + "</B>" + after + "\n");
}

TEST(HTMLGen, SmallPageFromElementsAndEntities) {
    StreamRecord rec;
    HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&rec));
    start(gen, HTML_HTML);
    start(gen, HTML_HEAD);
    start(gen, HTML_TITLE);
    gen->put_string("Index of /pub");
    gen->end_element(HTML_TITLE);
    gen->end_element(HTML_HEAD);
    start(gen, HTML_BODY);
    start(gen, HTML_H1);
    gen->put_string("Index of /pub");
    gen->end_element(HTML_H1);
    start(gen, HTML_DL);
    start(gen, HTML_DT);
    HTPutImage(gen, "/icons/dir.xbm", "[DIR]", nullptr);
    HTStartAnchor(gen, nullptr, "docs/");
    gen->put_string("docs");
    gen->end_element(HTML_A);
    start(gen, HTML_DD);
    gen->put_string("Caf");
    // The entity is written as a reference, `&eacute;`.
    gen->put_entity(eacute());
    gen->put_string(" notes & <drafts>");
    gen->end_element(HTML_DL);
    gen->end_element(HTML_BODY);
    gen->end_element(HTML_HTML);
    gen->free();
    // Broken after the latest start tag when a line fills; the ';' of a
    // reference counts as punctuation for the blank after it.
    EXPECT_EQ(rec.data,
              "<HTML><HEAD><TITLE>Index of /pub</TITLE></HEAD><BODY><H1>\n"
              "Index of /pub</H1><DL>\n"
              "<DT><IMG ALT=\"[DIR]\" SRC=\"/icons/dir.xbm\"><A HREF=\"docs/\">\n"
              "docs</A><DD>Caf&eacute; notes &amp; &lt;drafts></DL></BODY></HTML>\n");
    // Freeing the generator frees its target exactly once.
    EXPECT_EQ(rec.frees, 1);
}

TEST(HTMLGen, PlainTextBecomesAPreformattedPage) {
    struct Case { HTConverter* converter; std::string in, out; };
    const Case cases[] = {
        {PlainToHTML, "a<b\n", "<HTML><BODY><PRE>\na&lt;b\n\n</PRE></BODY></HTML>\n"},
        {PlainToHTML, "caf\xe9", "<HTML><BODY><PRE>\ncaf\xe9\n</PRE></BODY></HTML>\n"},
        {PlainToHTMLEscaped, "caf\xe9 \xff\x80",
         "<HTML><BODY><PRE>\ncaf&#233; &#255;&#128;\n</PRE></BODY></HTML>\n"},
    };
    for (const Case& c : cases) {
        StreamRecord rec;
        // Only the last argument, the target, is used here; the other four are null.
        HTStream* s = c.converter(nullptr, nullptr, nullptr, nullptr, new RecordingStream(&rec));
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s->name(), "plaintexttoHTML");
        s->write(c.in.data(), int(c.in.size()));
        s->free();
        EXPECT_EQ(rec.data, c.out);
        EXPECT_EQ(rec.frees, 1);
        EXPECT_EQ(rec.aborts, 0);
    }
    // With no target, no stream is made.
    EXPECT_EQ(PlainToHTML(nullptr, nullptr, nullptr, nullptr, nullptr), nullptr);
}

TEST(HTMLGen, AbortAbortsTheTargetWithoutEndingThePage) {
    {
        StreamRecord rec;
        HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&rec));
        EXPECT_STREQ(gen->name(), "text/html");
        gen->put_string("cut short");
        // The value is passed through to the target's abort, and no closing tags or free follow.
        gen->abort(-29998);
        EXPECT_EQ(rec.aborts, 1);
        EXPECT_EQ(rec.abort_value, -29998);
        EXPECT_EQ(rec.frees, 0);
    }
    {
        StreamRecord rec;
        HTStream* s = PlainToHTML(nullptr, nullptr, nullptr, nullptr, new RecordingStream(&rec));
        s->put_string("partial\n");
        s->abort(-1);
        EXPECT_EQ(rec.aborts, 1);
        EXPECT_EQ(rec.frees, 0);
        EXPECT_EQ(rec.data.find("</PRE>"), std::string::npos) << rec.data;
        EXPECT_EQ(rec.data.find("</HTML>"), std::string::npos) << rec.data;
    }
}

TEST(HTMLGen, BadNumbersAreIgnored) {
    EXPECT_EQ(HTMLGenerator(nullptr), nullptr);
    StreamRecord rec;
    HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&rec));
    gen->start_element(-1, nullptr, nullptr);
    gen->start_element(HTML_ELEMENTS, nullptr, nullptr);
    gen->end_element(200);
    gen->put_entity(-1);
    gen->put_entity(HTMLDtd.number_of_entities);
    gen->put_entity(HTMLDtd.number_of_entities - 1);
    gen->free();
    // Out-of-range element and entity numbers write nothing; only the in-range entity appears.
    EXPECT_EQ(rec.data, "&zwnj;\n");  // the last entity
}

// A page with everything a listing or an error page uses must be accepted by
// an independent HTML parser.
TEST(HTMLGen, GeneratedPagesPassXmllint) {
    VEXA_NEED_PEER("/usr/bin/xmllint");

    // The page mixes escaped titles, punctuated text, odd file names in attributes, entities, a
    // rule and a long preformatted line.
    StreamRecord page;
    HTStructuredStream* gen = HTMLGenerator(new RecordingStream(&page));
    start(gen, HTML_HTML);
    start(gen, HTML_HEAD);
    start(gen, HTML_TITLE);
    gen->put_string("Index of /pub/a&b <new>");
    gen->end_element(HTML_TITLE);
    gen->end_element(HTML_HEAD);
    start(gen, HTML_BODY);
    start(gen, HTML_H1);
    gen->put_string("Index of /pub/a&b <new>");
    gen->end_element(HTML_H1);
    start(gen, HTML_P);
    for (int i = 0; i < 12; ++i)
        gen->put_string("Words, clauses; lists: sentences. And \"quoted\" text > here ");
    start(gen, HTML_DL, {{HTML_DL_COMPACT, nullptr}});
    const char* names[] = {"plain.txt", "we\"ird & <odd>.html",
                           "a-much-longer-name-that-fills-the-line.tar.gz"};
    for (const char* n : names) {
        start(gen, HTML_DT);
        HTPutImage(gen, "/icons/text.xbm", "[TXT]", "bottom");
        HTStartAnchor(gen, nullptr, n);
        gen->put_string(n);
        gen->end_element(HTML_A);
        start(gen, HTML_DD);
        gen->put_string("described as Caf");
        gen->put_entity(eacute());
        gen->put_string(", 1 of 3");
    }
    gen->end_element(HTML_DL);
    start(gen, HTML_HR);
    start(gen, HTML_PRE);
    gen->put_string(("a < b && c\n" + std::string(150, '-') + "\n").c_str());
    gen->end_element(HTML_PRE);
    start(gen, HTML_ADDRESS);
    gen->put_string("vexad");
    gen->end_element(HTML_ADDRESS);
    gen->end_element(HTML_BODY);
    gen->end_element(HTML_HTML);
    gen->free();

    StreamRecord plain;
    // Eight-bit letters in plain text become numeric references here, so the page checked is plain
    // ASCII.
    HTStream* s = PlainToHTMLEscaped(nullptr, nullptr, nullptr, nullptr, new RecordingStream(&plain));
    s->put_string("caf\xe9 \xfc\xdf <tag> & more\n");
    s->free();

    for (const std::string& html : {page.data, plain.data}) {
        char path[] = "/tmp/htmlgen-XXXXXX";
        // `mkstemp` fills in the X's in place and opens the file; the file is unlinked once
        // `xmllint` has read it.
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, html.data(), html.size()), ssize_t(html.size()));
        close(fd);
        const std::string command =
            std::string("/usr/bin/xmllint --html --noout ") + path + " 2>&1";
        FILE* p = popen(command.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string report;
        char buf[512];
        // Reads until end of file, so the whole report is collected before `pclose`.
        for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) report.append(buf, n);
        const int status = pclose(p);
        unlink(path);
        // `pclose` returns a wait status; the test needs a normal exit with status 0 and also an
        // empty report.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << report;
        EXPECT_EQ(report, "") << html;
    }
}
