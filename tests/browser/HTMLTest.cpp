// The HTML renderer behind the SGML parser: whitespace, pending styles, the
// element actions, anchors, images and titles, literal text, the nesting
// limit, C output, HTML_new's choice of stream, and HTLoadError.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GridText.h"
#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTAtom.h"
#include "HTFormat.h"
#include "HTML.h"
#include "HTMLDTD.h"
#include "HTMLGen.h"
#include "SGML.h"
#include "RenderTestUtil.h"

namespace {

using Render = RenderTest;

using Lines = std::vector<std::string>;

TEST_F(Render, WhitespaceOfOrdinaryText) {
    struct Case {
        const char* html;
        Lines want;
    };
    const Case cases[] = {
        {" \n\nHello", {"   Hello"}},          // dropped at the start, Normal indents by 3
        {"a\nb", {"   a b"}},
        {"a\n\nb", {"   a b"}},                // the second newline is dropped
        {"a \nb", {"   a  b"}},               // blanks are not collapsed
        // The end of an element inside a line keeps the word going: the line
        // end after it separates the words.
        {"<B>x</B>\ny", {"   x y"}},
        {"one <EM>two</EM>\nthree", {"   one two three"}},
        {"the doc/FAQ\n<I><CODE>x</CODE></I>\nsubdirectory", {"   the doc/FAQ x subdirectory"}},
        {"<B>x</B>y", {"   xy"}},            // and adds no blank of its own
        {"<A HREF=u>x</A>\ny", {"   x[1] y"}},
        // A line end before the end of such an element separates words too.
        {"<A HREF=u>one\n</A>two", {"   one[1] two"}},
        {"one <EM>two\n</EM>three", {"   one two three"}},
        {"one\n</EM>two", {"   one two"}},
        {"<UL><LI>x\n</UL>y", {"      x", "   y"}},
        {"<UL><LI>x</UL>\ny", {"      x", "   y"}},  // a block's end begins a new word
        // Blanks after a P are text: P applies the style, nothing is pending.
        {"<H2>\n  Title\n</H2>\n<P>\n text", {"Title", "    text"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.html), c.want) << c.html;
}

// Text is literal while a literal element is open, also inside the
// elements of its lines; after the element, text is prose again.
TEST_F(Render, LiteralElementsKeepTheirText) {
    struct Case {
        const char* html;
        Lines want;
    };
    const Case cases[] = {
        {"<PRE>a  b\nc</PRE>", {"a  b", "c"}},
        {"<PRE><CODE>one\n two</CODE></PRE>", {"one", " two"}},
        {"<PRE>x<B>a\nb</B>y</PRE>", {"xa", "by"}},
        {"<PRE><TT>t\n t</TT><I><B>i  \ni</B></I>\n<FOO>s\ns</FOO></PRE>", {"t", " ti", "i", "s", "s"}},
        {"<PRE><A HREF=u>a\nb</A>\n<A NAME=n>c\n d</A></PRE>after\nit", {"a", "b[1]", "c", " d", "   after it"}},
        {"<PRE><PRE>a\nb</PRE>c\nd</PRE>e\nf", {"a", "bc", "d", "   e f"}},
        {"<XMP><B>&amp;</B>\tz</XMP>", {"<B>&amp;</B>    z"}},
        {"<LISTING>a\n b</LISTING>", {"a", " b"}},
        // A shell session: each line before an end tag stays a line.
        {"<PRE><B><CODE># pvcreate /dev/sdb2\n</CODE></B><CODE>  Physical volume created.\n</CODE></PRE>",
         {"# pvcreate /dev/sdb2", "  Physical volume created."}},
        {"<PRE>anova(m1, m2, &hellip;)&nbsp;&amp;</PRE>", {"anova(m1, m2, \xe2\x80\xa6) &"}},
        // An end tag of an element that is not open ends nothing, under an
        // explicit BODY too (a manual page's mis-nested <b><a>...</b></a>).
        {"<BODY><PRE>a  b\n<B>x</B></B>\nc</PRE>", {"a  b", "x", "c"}},
        {"<BODY><PRE><B><A HREF=u>virtual</B></A>(8)\n  two</PRE>", {"virtual[1](8)", "  two"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.html), c.want) << c.html;
    // A line that its reference marker pushes past the width is cut at its
    // last blank, not inside a word.
    HTScreenWidth = 20;
    EXPECT_EQ(lines_of("<PRE>the incoming <A HREF=u>queue</A>\n</PRE>"), (Lines{"the incoming", "queue[1]"}));
    HTScreenWidth = 79;
    // In C output too the lines stay lines of code.
    EXPECT_EQ(render("<PRE><CODE>int a;\nint b;</CODE></PRE>", "text/x-c").data,
              "/*  */\nint a;\nint b;/*\n\n    */\n");
}

// The HTML that -reformat writes reads back as the page does: where it
// ends a line (at a blank, one before an end tag too) words stay apart, and
// it ends no line where the page has no blank.
TEST_F(Render, ReformattedHTMLReadsBackAsThePage) {
    for (int n = 0; n < 90; ++n) {
        const std::string page = "<EM>" + std::string(n, 'x') + " Blocks: </EM>topmost, <A HREF=u>one\n</A>two " +
                                 "<B>" + std::string(40, 'w') + "</B>" + std::string(40, 'v') + " <CODE>a</CODE>b";
        StreamRecord record;
        HTStream* s = SGML_begin(&HTMLDtd, HTMLGenerator(new RecordingStream(&record)));
        s->write(page.data(), static_cast<int>(page.size()));
        s->free();
        EXPECT_EQ(lines_of(record.data), lines_of(page)) << record.data;
    }
}

TEST_F(Render, BreaksRulesAndParagraphs) {
    EXPECT_EQ(dump("a<BR>b<HR>c<P>d"),
              "   a\n"
              "   b\n"
              "   ___________________________________\n"
              "   c\n"
              "   \n"
              "   d\n");
    EXPECT_EQ(lines_of("<HR>")[0], "   " + std::string(35, '_'));
}

TEST_F(Render, ListsGetParagraphsOrTabStops) {
    EXPECT_EQ(lines_of("<UL><LI>one<LI>two</UL>after"), (Lines{"      one", "      two", "   after"}));
    EXPECT_EQ(lines_of("<OL><LI>a<UL><LI>b</UL><LI>c</OL>"), (Lines{"      a", "      b", "      c"}));
    EXPECT_EQ(lines_of("<MENU><LI>m</MENU>"), (Lines{" m"}));
    // Columns 24 and 48 of one line; a third item begins the next line.
    EXPECT_EQ(lines_of("<DIR><LI>a<LI>b<LI>c</DIR>"),
              (Lines{std::string(24, ' ') + "a" + std::string(23, ' ') + "b", "c"}));
}

TEST_F(Render, GlossaryTermsAndDefinitions) {
    // The DT right after DL opens no extra paragraph; DD tabs to column 25 on
    // the term's line, or begins the next line when the term reaches it.
    EXPECT_EQ(dump("<DL><DT>term<DD>text<DT>a term that is long enough<DD>more</DL>"),
              "  term                   text\n"
              "                         \n"
              "  a term that is long enough\n"
              "                         more\n"
              "                         \n"
              "   \n");
}

TEST_F(Render, StylesOfHeadingsAndBlocks) {
    EXPECT_EQ(lines_of("<H1>Big</H1><H3>small</H3><ADDRESS>me</ADDRESS><BLOCKQUOTE>q</BLOCKQUOTE>"),
              (Lines{std::string(38, ' ') + "BIG", "  SMALL", std::string(77, ' ') + "me", "       q"}));
}

TEST_F(Render, EntitiesTakeThePathOfTheElementOnTop) {
    EXPECT_EQ(lines_of("&eacute;&AElig;&yuml; &amp;&lt;&gt;&quot;"), (Lines{"   \xC3\xA9\xC3\x86\xC3\xBF &<>\""}));
    render("<TITLE>A &amp; B &eacute;</TITLE>");
    EXPECT_STREQ(HTAnchor_title(last_anchor_), "A & B \xC3\xA9");
}

// An entity or a character reference never shows another letter: a UTF-8
// page (its content type or a META element says so, or its bytes are valid
// UTF-8 so far, ASCII too, whether or not it names ASCII) gets the letter's
// UTF-8 bytes; a Latin-1 page its Latin-1 byte, or one '?' for a letter it
// cannot hold. A number that names no letter is one '?'. The same in prose,
// in literal text, in the title and in C output.
TEST_F(Render, ReferencesAreWrittenInThePagesCharset) {
    struct Page {
        const char* what;
        const char* content_type;
        const char* head;
        bool utf8;
    };
    const Page pages[] = {
        {"ASCII, no charset named", "text/html", "", true},
        {"UTF-8 letters", "text/html", "\xc3\xa0", true},
        {"UTF-8 named by the content type", "text/html; charset=UTF-8", "", true},
        {"UTF-8 named by META", "text/html",
         "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=utf-8\">", true},
        {"UTF-8 named by META's charset", "text/html", "<meta charset='utf8'/>", true},
        {"Latin-1 named, UTF-8 letters", "text/html; charset=iso-8859-1", "\xc3\xa0", true},
        {"a Latin-1 letter", "text/html", "\xe0", false},
        {"Latin-1 named by the content type", "text/html;charset=ISO-8859-1", "", false},
        {"Latin-1 named by META", "text/html",
         "<meta http-equiv=Content-Type content=\"text/html; charset=iso-8859-1\">", false},
        {"the content type before META", "text/html; charset=iso-8859-1", "<meta charset=utf-8>", false},
        {"ASCII named by the content type", "text/html; charset=US-ASCII", "", true},
        {"ASCII named by META", "text/html", "<meta charset=\"ascii\">", true},
        {"ASCII named, then META", "text/html; charset=us-ascii", "<meta charset=iso-8859-1>", true},
        {"ASCII named, a Latin-1 letter", "text/html; charset=us-ascii", "\xe0", false},
    };
    struct Reference {
        const char* html;
        std::string utf8;
        std::string latin1;
    };
    const Reference references[] = {
        {"&eacute;", "\xc3\xa9", "\xe9"},
        {"&AElig;&yuml;", "\xc3\x86\xc3\xbf", "\xc6\xff"},
        {"&amp;&lt;&gt;&quot;", "&<>\"", "&<>\""},
        {"&#65;&#233;&#160;", "A\xc3\xa9\xc2\xa0", "A\xe9\xa0"},
        {"&#8230;", "\xe2\x80\xa6", "?"},
        {"&#8364;", "\xe2\x82\xac", "?"},
        {"&#321;", "\xc5\x81", "?"},
        {"&#128512;", "\xf0\x9f\x98\x80", "?"},
        {"&#1114111;", "\xf4\x8f\xbf\xbf", "?"},
        {"&#0;", "?", "?"},
        {"&#55357;", "?", "?"},
        {"&#1114112;", "?", "?"},
        {"&#4294967361;", "?", "?"},
        // The entities of HTML 4.01, and hexadecimal references.
        {"&copy;&reg;&para;&raquo;", "\xc2\xa9\xc2\xae\xc2\xb6\xc2\xbb", "\xa9\xae\xb6\xbb"},
        {"&ndash;&mdash;&hellip;&lsquo;&rsquo;", "\xe2\x80\x93\xe2\x80\x94\xe2\x80\xa6\xe2\x80\x98\xe2\x80\x99",
         "?????"},
        {"&euro;&trade;&alpha;&Omega;&rarr;", "\xe2\x82\xac\xe2\x84\xa2\xce\xb1\xce\xa9\xe2\x86\x92", "?????"},
        {"&#x2192;&#X41;&#xe9;", "\xe2\x86\x92" "A\xc3\xa9", "?A\xe9"},
        {"&#xD800;&#x110000;", "??", "??"},
        {"&#150;&#153;&#129;", "\xe2\x80\x93\xe2\x84\xa2?", "???"},
    };
    for (const Page& p : pages) {
        for (const Reference& r : references) {
            const std::string html = std::string(p.head) + "<TITLE>t" + r.html + "</TITLE>[" + r.html + "]<PRE>{" +
                                     r.html + "}</PRE>";
            const std::string& want = p.utf8 ? r.utf8 : r.latin1;
            for (const char* format : {"text/plain", "text/x-c"}) {
                const std::string out = render(html, format, nullptr, p.content_type).data;
                const std::string where = std::string(p.what) + ", " + r.html + ", " + format + ": " + out;
                EXPECT_NE(out.find("[" + want + "]"), std::string::npos) << where;
                EXPECT_NE(out.find("{" + want + "}"), std::string::npos) << where;
                EXPECT_STREQ(HTAnchor_title(last_anchor_), ("t" + want).c_str()) << p.what << ", " << r.html;
            }
        }
    }
}

// A reference that ends without ';' gives the byte that ended it back to
// the text: the letter after it keeps both its bytes.
TEST_F(Render, AReferenceEndedByALetterKeepsTheLetter) {
    EXPECT_EQ(lines_of("caf&eacute\xc3\xa9 &#233\xc3\xa9 &hellip\xc3\xa9 &#x2026\xc3\xa9"),
              (Lines{"   caf\xc3\xa9\xc3\xa9 \xc3\xa9\xc3\xa9 \xe2\x80\xa6\xc3\xa9 \xe2\x80\xa6\xc3\xa9"}));
}

// &nbsp; is a blank that never breaks a line: the words on both sides of
// it go to the next line together. It is written as a plain blank.
TEST_F(Render, ANonBreakingBlankKeepsItsWordsTogether) {
    HTScreenWidth = 20;
    EXPECT_EQ(lines_of("aaaa bbbb cccc dd ee"), (Lines{"   aaaa bbbb cccc dd", "   ee"}));
    EXPECT_EQ(lines_of("aaaa bbbb cccc dd&nbsp;ee"), (Lines{"   aaaa bbbb cccc", "   dd ee"}));
    EXPECT_EQ(lines_of("aaaa bbbb cccc&nbsp;dd&nbsp;ee"), (Lines{"   aaaa bbbb", "   cccc dd ee"}));
    EXPECT_EQ(lines_of("aaaa bbbb ccc&nbsp;&nbsp;ddd e"), (Lines{"   aaaa bbbb", "   ccc  ddd e"}));
    // Words so joined that cannot fit on a line are broken at one of their
    // blanks, not inside a word.
    EXPECT_EQ(lines_of("x aaa&nbsp;bbb&nbsp;ccc&nbsp;ddd&nbsp;eee&nbsp;fff"),
              (Lines{"   x", "   aaa bbb ccc ddd", "   eee fff"}));
    // So on the narrowest lines: as many of the words as fit.
    HTScreenWidth = 12;
    EXPECT_EQ(lines_of("aaaa&nbsp;bbbb&nbsp;cccc&nbsp;dddd&nbsp;eeee"),
              (Lines{"   aaaa bbbb", "   cccc dddd", "   eeee"}));
    HTScreenWidth = 10;
    EXPECT_EQ(lines_of("see Version&nbsp;1.2&nbsp;of it"), (Lines{"   see", "   Version", "   1.2 of", "   it"}));
    HTScreenWidth = 79;
    // Trailing blanks of a line are cut, as plain blanks are.
    EXPECT_EQ(dump("Up: <A HREF=u>(dir)</A> &nbsp;\n<P>x"), "   Up: (dir)[1]\n   \n   x\n");
    EXPECT_EQ(lines_of("<PRE>a&nbsp;b</PRE>"), (Lines{"a b"}));
    render("<TITLE>a&nbsp;b</TITLE>");
    EXPECT_STREQ(HTAnchor_title(last_anchor_), "a b");
    EXPECT_EQ(render("a&nbsp;b", "text/x-c").data, "/*    a b */\n");
}

// Cells of a row are one blank apart, each row on a line of its own;
// nothing else of a table is laid out. The white space of the source
// between rows and cells adds nothing.
TEST_F(Render, TableCellsAndRows) {
    struct Case {
        const char* html;
        Lines want;
    };
    const Case cases[] = {
        {"<TABLE><TR><TD>Prev</TD><TD>Up</TD></TR><TR><TD>a</TD><TD>b</TD></TR></TABLE>after",
         {"   Prev Up", "   a b", "   after"}},
        // Blanks before a cell's end are the cell's own.
        {"<table>\n  <tr>\n    <td>Prev</td>\n    <td>Up</td>\n  </tr>\n</table>\n<p>after",
         {"   Prev     Up", "   after"}},
        {"text<TABLE><CAPTION>Distributions</CAPTION><TR><TH>name<TH>R name<TR><TD>binomial<TD>binom<TD>size, "
         "prob<TR><TD>Cauchy<TD>cauchy<TD>location</TABLE>more",
         {"   text", "   Distributions", "   name R name", "   binomial binom size, prob", "   Cauchy cauchy location",
          "   more"}},
        {"<TD><B>Prev</B></TD><TD>Up", {"   Prev Up"}},
        {"<TD>a<TD><TD>b<TD> c", {"   a b c"}},
        {"<TABLE><TR><TD>a<TABLE><TR><TD>b<TD>c</TABLE><TD>d</TABLE>", {"   a", "   b c", "   d"}},
        {"<H2>Head</H2><TABLE><TR><TD>x</TABLE>", {"Head", "   x"}},
        // The end of a table ends its block wherever it stands: the text
        // after it begins a line, in the style around the table.
        {"<UL><LI>a<TABLE><TR><TD>b</TABLE>c</UL>", {"      a", "      b", "      c"}},
        {"<P>a<TABLE><TR><TD>b</TABLE>\nc <B>d</B>", {"   a", "   b", "   c d"}},
        {"<BLOCKQUOTE>q<TABLE><TR><TD>b</TABLE>c</BLOCKQUOTE>", {"       q", "       b", "       c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(lines_of(c.html), c.want) << c.html;
    // Cells without their end tags never nest: a long row is no deep document.
    std::string row = "<TABLE><TR>";
    for (int i = 0; i < 30; ++i) row += "<TD>" + std::to_string(i);
    CapturedOutput err(2);
    Lines lines = lines_of(row + "</TABLE>");
    EXPECT_EQ(err.finish(), "");
    EXPECT_EQ(lines, (Lines{"   0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28",
                            "   29"}));
}

// The block elements of today's HTML, which the DTD lacks, end the line
// where they begin and where they end, as a table's row does: no blank line,
// white space after them dropped. Unknown inline elements are passed over.
TEST_F(Render, TodaysBlockElementsEndALine) {
    struct Case {
        const char* html;
        const char* want;
    };
    const Case cases[] = {
        {"one<div>two</div>three", "   one\n   two\n   three\n"},
        {"one<DIV CLASS=x>two</DIV>three", "   one\n   two\n   three\n"},
        {"<div><div>\n  <div>a</div>\n</div></div>\n<section>b</section>", "   a\n   b\n"},
        {"a<article>b</article>c<aside>d</aside>e<nav>f</nav>g<header>h</header>i<footer>j</footer>k",
         "   a\n   b\n   c\n   d\n   e\n   f\n   g\n   h\n   i\n   j\n   k\n"},
        {"a<main>b</main>c<figure>d<figcaption>e</figcaption></figure>f", "   a\n   b\n   c\n   d\n   e\n   f\n"},
        {"<details><summary>More</summary>hidden words</details>after", "   More\n   hidden words\n   after\n"},
        {"one\n</div>two", "   one\n   two\n"},
        {"one<div/>two", "   one\n   two\n"},
        {"<ul><li><div>x</div><div>y</div></ul>z", "      x\n      y\n      \n   z\n"},  // as with a BR
        {"<pre>a<div>b</div>c</pre>", "a\nb\nc\n\n   \n"},  // as after any PRE
        {"<h2>Head<div>er</div></h2>text", "Head\ner\n\n   text\n"},
        {"<p>a<span>b</span>c <custom>d</custom>e<sectionx>f</sectionx>", "   abc def\n"},
        {"<a href=x><div>link</div></a>after", "   link[1]\n   after\n"},
        {"<table><tr><td><div>a</div><td>b</table>", "   a\n   b\n   \n"},  // as after any table
    };
    for (const Case& c : cases) EXPECT_EQ(dump(c.html), c.want) << c.html;
    dump("<title>A<div>B</div></title>x");
    EXPECT_STREQ(HTAnchor_title(last_anchor_), "A B");
}

TEST_F(Render, CommentsAndEmptyDocuments) {
    EXPECT_EQ(lines_of("<COMMENT>hidden &amp; gone</COMMENT>seen"), (Lines{"   seen"}));
    // Still a text in Normal, ended: its open line is empty.
    EXPECT_EQ(dump("<HTML><HEAD></HEAD></HTML>"), "");
    ASSERT_NE(text(), nullptr);
    EXPECT_STREQ(text()->style->name, "Normal");
    EXPECT_EQ(text()->last_line->length, 0);
}

TEST_F(Render, TitlesGoToTheAnchorNotTheText) {
    // An empty first title leaves the document untitled.
    render("<TITLE></TITLE>x");
    EXPECT_EQ(HTAnchor_title(last_anchor_), nullptr);
    EXPECT_EQ(lines_of("<TITLE>The title</TITLE>body"), (Lines{"   body"}));
    EXPECT_STREQ(HTAnchor_title(last_anchor_), "The title");
    // A second TITLE of the document appends to the first.
    render("<TITLE>One</TITLE><TITLE>, two</TITLE>");
    EXPECT_STREQ(HTAnchor_title(last_anchor_), "One, two");
}

// A title is one line, as pretty-printed pages and other systems' line
// ends would otherwise break the title line.
TEST_F(Render, ATitleIsOneLine) {
    struct Case {
        const char* html;
        const char* want;
    };
    const Case cases[] = {
        {"<TITLE>\n    A\n    pretty\n\ttitle  \n</TITLE>", "A pretty title"},
        {"<TITLE>Two\r\n  lines</TITLE>", "Two lines"},
        {"<TITLE>  One </TITLE><TITLE>\n two\n</TITLE>", "One two"},
        {"<TITLE>One</TITLE><TITLE>two</TITLE>", "Onetwo"},
        {"<TITLE>a &amp;\f\v b</TITLE>", "a & b"},
    };
    for (const Case& c : cases) {
        render(c.html);
        EXPECT_STREQ(HTAnchor_title(last_anchor_), c.want) << c.html;
    }
    render("<TITLE> \n\t </TITLE>x");
    EXPECT_EQ(HTAnchor_title(last_anchor_), nullptr);
    render("<A HREF=\"http://text.test/pretty.html\" TITLE=\"\n  From the\n  link \">t</A>");
    EXPECT_STREQ(HTAnchor_title(HTAnchor_parent(HTAnchor_findAddress("http://text.test/pretty.html"))),
                 "From the link");
    // The title line of a dump.
    EXPECT_EQ(dump("<TITLE>\n  A\n  title\n</TITLE>x"), std::string(72, ' ') + "A title\n   x\n");
}

// A dump writes the document's control bytes, raw or as references, as '?'
// as the screen does; tabs, line ends and bytes from 0x80 up stay.
TEST_F(Render, ControlBytesOfTheDocumentShowAsQuestionMarks) {
    EXPECT_EQ(lines_of("a\x1b[31mb&#27;c&#1;d&#127;e\x7f\x01" "f caf\xc3\xa9"), (Lines{"   a?[31mb?c?d?e??f caf\xc3\xa9"}));
    EXPECT_EQ(lines_of("<PRE>a\x1b\tb&#8;c&#13;d</PRE>"), (Lines{"a?      b?c?d"}));
}

// The C1 controls drive a terminal as the C0 ones do: a byte 0x80-0x9F,
// raw or as a reference, shows as '?' unless it is part of a UTF-8 letter,
// and so does the UTF-8 letter of a C1 control. A NUL does not end a title.
TEST_F(Render, C1ControlsShowAsQuestionMarksAndANulDoesNotEndTheTitle) {
    EXPECT_EQ(dump(std::string("<TITLE>T\x9b" "2Ji") + '\0' + "tle\x85</TITLE>" +
                   "a\x9b" "31mb&#155;c&#133;d \xc2\x9b \xc2\x85 \xe2\x80\x9cq\xe2\x80\x9d \xc3\x9b \x80\x9f"
                   "<PRE>\x90x&#144;</PRE>"),
              std::string(69, ' ') + "T?2Ji?tle?\n"
              "   a?31mb?c?d ? ? \xe2\x80\x9cq\xe2\x80\x9d \xc3\x9b ??\n"
              "   \n"
              "?x?\n"
              "\n"
              "   \n");
    EXPECT_STREQ(HTAnchor_title(last_anchor_), "T\x9b" "2Ji?tle\x85");
}

TEST_F(Render, ADocumentRenderedAgainDoesNotDoubleItsTitle) {
    HTParentAnchor* doc = new_anchor();
    for (int i = 0; i < 3; ++i) {
        if (HText* old = static_cast<HText*>(HTAnchor_document(doc))) HText_free(old);
        render("<TITLE>Once</TITLE>x", "text/plain", doc);
        EXPECT_STREQ(HTAnchor_title(doc), "Once") << "rendering " << i + 1;
    }
}

TEST_F(Render, ALinksTitleAttributeGivesWayToTheDocumentsOwnTitle) {
    // A target of its own each time: the anchor keeps the title it was given.
    static int runs = 0;
    const std::string address = "http://text.test/target" + std::to_string(++runs) + ".html";
    render("<A HREF=\"" + address + "\" TITLE=\"From the link\">t</A>");
    HTParentAnchor* target = HTAnchor_parent(HTAnchor_findAddress(address.c_str()));
    EXPECT_STREQ(HTAnchor_title(target), "From the link");
    render("<TITLE>Real</TITLE>", "text/plain", target);
    EXPECT_STREQ(HTAnchor_title(target), "Real");
}

TEST_F(Render, AnchorsBecomeChildAnchors) {
    EXPECT_EQ(lines_of("<A HREF=\"x.html\" NAME=\"n\" REL=\"next\" TITLE=\"T\">one</A> "
                       "<A NAME=m TITLE=U>two</A> <A HREF=\"\">three</A> <A HREF=\"x.html#f\">four</A>"),
              (Lines{"   one[1] two three[2] four[3]"}));
    HTParentAnchor* doc = last_anchor_;
    HTChildAnchor* one = HText_childByNumber(text(), 1);
    ASSERT_NE(one, nullptr);
    EXPECT_STREQ(one->tag, "n");
    HTAnchor* dest = HTAnchor_followMainLink(one);
    ASSERT_NE(dest, nullptr);
    char* address = HTAnchor_address(dest);
    EXPECT_STREQ(address, "http://text.test/x.html");
    free(address);
    EXPECT_EQ(one->mainLink.type, HTAtom_for("next"));
    EXPECT_STREQ(HTAnchor_title(HTAnchor_parent(dest)), "T");
    // A TITLE attribute without a destination changes no title.
    EXPECT_EQ(HTAnchor_title(doc), nullptr);
    // An empty HREF is a reference to the page itself.
    HTChildAnchor* three = HText_childByNumber(text(), 2);
    ASSERT_NE(three, nullptr);
    EXPECT_EQ(HTAnchor_followMainLink(three), static_cast<HTAnchor*>(doc));
    HTChildAnchor* four = HText_childByNumber(text(), 3);
    ASSERT_NE(four, nullptr);
    address = HTAnchor_address(HTAnchor_followMainLink(four));
    EXPECT_STREQ(address, "http://text.test/x.html#f");
    free(address);
    EXPECT_EQ(HText_referenceCount(text()), 3);
    EXPECT_EQ(HTList_count(doc->children), 4);
}

// Where a document's links and images lead, in document order.
std::vector<std::string> destinations(HTParentAnchor* doc) {
    std::vector<std::string> out;
    for (int i = HTList_count(doc->children) - 1; i >= 0; --i) {
        auto* child = static_cast<HTChildAnchor*>(HTList_objectAt(doc->children, i));
        if (HTAnchor* dest = HTAnchor_followMainLink(child)) {
            char* address = HTAnchor_address(dest);
            out.push_back(address);
            free(address);
        }
    }
    return out;
}

// A link leads where a browser takes it: the references in its HREF read,
// the white space around it dropped, resolved against the first BASE that
// names an address (itself resolved against the document's address); the
// letters beyond ASCII in UTF-8, also from a page in another charset.
TEST_F(Render, LinksLeadWhereTheirAddressesSay) {
    struct Case {
        const char* html;
        std::vector<std::string> want;
        const char* content_type = nullptr;
    };
    const Case cases[] = {
        {"<A HREF=\"next.html?a=1&amp;b=2\">n</A> <A HREF='q?x=1&amp;y=2&#38;z=3'>q</A> <A HREF=\"p?a=1&copy=2\">p</A>",
         {"http://text.test/dir/next.html?a=1&b=2", "http://text.test/dir/q?x=1&y=2&z=3",
          "http://text.test/dir/p?a=1&copy=2"}},
        {"<A HREF=\" \n\tnext.html \r\n\">n</A><IMG SRC=\"\n pic.gif\t\">", {"http://text.test/dir/next.html",
                                                                            "http://text.test/dir/pic.gif"}},
        {"<HEAD><BASE HREF=\"http://other.test/d/x.html\"></HEAD><A HREF=a.html>a</A><IMG SRC=/i.gif>",
         {"http://other.test/d/a.html", "http://other.test/i.gif"}},
        {"<A HREF=a.html>a</A><BASE HREF=\" ../up/ \"><A HREF=b.html>b</A><A HREF=#f>f</A>",
         {"http://text.test/dir/a.html", "http://text.test/up/b.html", "http://text.test/up/#f"}},
        {"<BASE HREF=\"http://one.test/\"><BASE HREF=\"http://two.test/\"><A HREF=c>c</A>",
         {"http://one.test/c"}},
        {"<BASE><BASE HREF=\"  \"><BASE HREF=\"http://three.test/#top\"><A HREF=c>c</A>", {"http://three.test/c"}},
        // TAB, CR and LF are taken out of the whole address, written or as
        // references; a number that names no letter is U+FFFD.
        {"<A HREF=\"ne&#9;xt&#13;&#10;.html?a=\n1\tb\r&#13;c\">n</A><IMG SRC=\"p\ti&#10;c.gif\">",
         {"http://text.test/dir/next.html?a=1bc", "http://text.test/dir/pic.gif"}},
        {"<BASE HREF=\"http://other.test/\td&#10;ir/\"><A HREF=a.html>a</A>", {"http://other.test/dir/a.html"}},
        {"<A HREF=\"x.html?a=1&#0;b\">x</A><A HREF=\"/&#xD800;.html\">y</A>",
         {"http://text.test/dir/x.html?a=1\xef\xbf\xbd" "b", "http://text.test/\xef\xbf\xbd.html"}},
        {"<A HREF=\"caf\xc3\xa9.html\">c</A>", {"http://text.test/dir/caf\xc3\xa9.html"}},
        {"<A HREF=\"caf\xe9.html\">c</A>", {"http://text.test/dir/caf\xc3\xa9.html"}},
        {"<A HREF=\"caf\xe9.html\">c</A>", {"http://text.test/dir/caf\xc3\xa9.html"},
         "text/html; charset=iso-8859-1"},
        {"<A HREF=\"\xb5.html\">c</A>", {"http://text.test/dir/\xc4\xbe.html"}, "text/html; charset=iso-8859-2"},
    };
    static int serial = 0;  // a document of its own for each case, also when the test runs again
    for (const Case& c : cases) {
        const std::string address = "http://text.test/dir/page" + std::to_string(++serial) + ".html";
        render(c.html, "text/plain", HTAnchor_parent(HTAnchor_findAddress(address.c_str())),
               c.content_type ? c.content_type : "text/html");
        EXPECT_EQ(destinations(last_anchor_), c.want) << c.html;
    }
}

// The alternative text of an image has its references read, in the page's
// charset as text has them.
TEST_F(Render, AnImagesAlternativeTextHasItsReferencesRead) {
    const char* html = "<IMG SRC=a.gif ALT=\"caf&eacute; &amp; cr&egrave;me &hellip;\">";
    EXPECT_EQ(lines_of(html), (Lines{"   caf\xc3\xa9 & cr\xc3\xa8me \xe2\x80\xa6"}));
    render(html, "text/plain", nullptr, "text/html; charset=iso-8859-1");
    EXPECT_EQ(visible_lines(), (Lines{"   caf\xe9 & cr\xe8me ?"}));
}

TEST_F(Render, AnExistingTitleIsNotReplacedByALinksTitle) {
    HTParentAnchor* target = HTAnchor_parent(HTAnchor_findAddress("http://text.test/titled.html"));
    HTAnchor_setTitle(target, "Own");
    render("<A HREF=\"titled.html\" TITLE=\"Other\">t</A>", "text/plain",
           HTAnchor_parent(HTAnchor_findAddress("http://text.test/page.html")));
    EXPECT_STREQ(HTAnchor_title(target), "Own");
}

TEST_F(Render, ImagesAreChildAnchorsWithTheirAlternativeText) {
    EXPECT_EQ(lines_of("<IMG SRC=\"a.gif\" ALT=\"A picture\"> <IMG SRC=b.gif ISMAP> <IMG>"),
              (Lines{"   A picture [IMAGE] [IMAGE]"}));
    HTParentAnchor* doc = last_anchor_;
    EXPECT_EQ(HTList_count(doc->children), 3);
    int linked = 0;
    for (int i = 0; i < HTList_count(doc->children); ++i) {
        auto* child = static_cast<HTChildAnchor*>(HTList_objectAt(doc->children, i));
        if (HTAnchor* dest = HTAnchor_followMainLink(child)) {
            char* address = HTAnchor_address(dest);
            EXPECT_TRUE(std::string(address) == "http://text.test/a.gif" ||
                        std::string(address) == "http://text.test/b.gif")
                << address;
            free(address);
            ++linked;
        }
    }
    EXPECT_EQ(linked, 2);
    EXPECT_EQ(HText_referenceCount(text()), 0);  // images are not numbered
}

TEST_F(Render, IsindexMarksTheDocumentSearchable) {
    render("<ISINDEX>x");
    EXPECT_TRUE(HTAnchor_isIndex(last_anchor_));
    render("x");
    EXPECT_FALSE(HTAnchor_isIndex(last_anchor_));
}

TEST_F(Render, TheNestingLimitIsTwentyAndItsEndTagsPopNothing) {
    // PRE and eighteen B fill the stack; I finds it full and is not pushed.
    // Its end must not pop a B, so that PRE is on top again after the B ends
    // and the text after them is literal.
    std::string html = "<PRE>";
    for (int i = 0; i < 18; ++i) html += "<B>";
    html += "<I>i</I>";
    for (int i = 0; i < 18; ++i) html += "</B>";
    html += "a  b\nc</PRE>\nd";
    CapturedOutput err(2);
    Lines lines = lines_of(html);
    EXPECT_EQ(err.finish(), "HTML: ****** Maximum nesting of 20 exceeded!\n");
    EXPECT_EQ(lines, (Lines{"ia  b", "c", "   d"}));
}

// However deep a document nests, it says so once; the next document says
// it again.
TEST_F(Render, DeepNestingIsReportedOncePerDocument) {
    std::string deep;
    for (int i = 0; i < 10000; ++i) deep += "<UL><LI>x";
    CapturedOutput err(2);
    render(deep);
    render("<B>" + deep);
    EXPECT_EQ(err.finish(), "HTML: ****** Maximum nesting of 20 exceeded!\n"
                            "HTML: ****** Maximum nesting of 20 exceeded!\n");
}

TEST_F(Render, EndTagsNeverPopTheDocumentsEntry) {
    // A gateway may end what it never started: the text goes on in Normal.
    StreamRecord record;
    HTStructuredStream* r = new_renderer(record);
    for (int i = 0; i < 5; ++i) r->end_element(HTML_PRE);
    r->put_string("a\nb");
    r->free();
    EXPECT_EQ(visible_lines(), (Lines{"   a b"}));
}

TEST_F(Render, WriteHandsOverExactlyItsBytes) {
    StreamRecord record;
    HTStructuredStream* r = new_renderer(record);
    r->write("abcdef", 0);
    r->write("abcdef", 3);
    r->put_character('\n');
    r->put_string("z");
    r->put_entity(HTML_ELEMENTS + 1000);  // not an entity: nothing
    r->free();
    EXPECT_EQ(record.data, "   abc z\n");
    EXPECT_EQ(record.frees, 1);
}

TEST_F(Render, AbortEndsTheTargetAndLeavesTheTextUnended) {
    StreamRecord record;
    HTStream* s = open(record);
    s->put_string("<TITLE>cut");
    s->put_string("</TITLE>partial");
    s->abort(-3);
    EXPECT_EQ(record.aborts, 1);
    EXPECT_EQ(record.abort_value, -3);
    EXPECT_EQ(record.frees, 0);
    ASSERT_NE(text(), nullptr);
    EXPECT_EQ(std::string(text()->last_line->characters, text()->last_line->length), "partial");
}

TEST_F(Render, COutputCommentsTheTextAndLeavesLiteralsAsCode) {
    EXPECT_EQ(render("<P>x<PRE>y</PRE>z", "text/x-c").data,
              "/*    x\n"
              "   \n"  // an empty line keeps the indent of its style
              " */\n"
              "y/*\n"
              "\n"
              "   z */\n");
}

// A literal element inside another is code already: one comment end before
// the outer one and one comment start after it.
TEST_F(Render, COutputOfNestedLiteralElements) {
    EXPECT_EQ(render("<P>x<PRE>a<XMP>b</XMP>c</PRE>z", "text/x-c").data,
              "/*    x\n"
              "   \n"
              " */\n"
              "a\n"
              "\n"
              "bc/*\n"
              "\n"
              "   z */\n");
    EXPECT_EQ(render("<PRE>a<PRE>b</PRE>c</PRE>d", "text/x-c").data, "/*  */\nabc/*\n\n   d */\n");
}

// "/*" after code never stands split over two lines, however full the
// code's last line is.
TEST_F(Render, COutputKeepsACommentStartOnOneLine) {
    struct Case {
        int length;  // of the code's line; the screen is 79 columns wide
        std::string want;
    };
    const std::string q77(77, 'q');
    const Case cases[] = {
        {76, q77.substr(1) + "/*\n"},
        {77, q77 + "/*\n\n"},  // the blank after it begins a line of its own
        {78, q77 + "q\n/*\n"},
        {79, q77 + "qq\n/*\n"},
        {80, q77 + "qq\nq/*\n"},
    };
    for (const Case& c : cases) {
        const std::string out = render("<PRE>" + std::string(c.length, 'q') + "</PRE>z", "text/x-c").data;
        EXPECT_EQ(out, "/*  */\n" + c.want + "\n   z */\n") << c.length;
    }
}

TEST_F(Render, COutputClosesItsCommentWhereverTheDocumentEnds) {
    // Ending inside COMMENT or TITLE still closes the comment; ending inside
    // a literal element leaves the code without a stray comment end.
    EXPECT_EQ(render("a<COMMENT>b", "text/x-c").data, "/*    a */\n");
    EXPECT_EQ(render("a<TITLE>b", "text/x-c").data, "/*    a */\n");
    EXPECT_EQ(render("a<PLAINTEXT>int x;", "text/x-c").data, "/*    a\n   \n */\nint x;\n");
}

TEST_F(Render, COutputWritesACommentEndOfTheTextAsStarBlankSlash) {
    const std::string out = render("<TITLE>t*/i*</TITLE><TITLE>/j</TITLE>a */ b*<B>/c</B> &#42;/ k*<A NAME=q>/l "
                                   "<IMG ALT=\"*/alt*/\"> *<IMG ALT=\"/x\"><PRE>p */ q</PRE>r*/",
                                   "text/x-c")
                                .data;
    EXPECT_NE(out.find("t* /i* /j"), std::string::npos) << out;
    EXPECT_NE(out.find("a * / b* /c * / k* /l * /alt* / * /x"), std::string::npos) << out;
    EXPECT_NE(out.find("p */ q/*"), std::string::npos) << out;  // code is left alone
    EXPECT_NE(out.find("r* / */"), std::string::npos) << out;
    // Left: the end before PRE, the one in the code, and the last.
    size_t ends = 0;
    for (size_t at = out.find("*/"); at != std::string::npos; at = out.find("*/", at + 1)) ++ends;
    EXPECT_EQ(ends, 3u) << out;
}

TEST_F(Render, HTMLNewGivesTheGeneratorForOtherFormats) {
    HTRequest* request = HTRequest_new();
    StreamRecord record;
    request->output_format = HTAtom_for("text/html");
    request->output_stream = new RecordingStream(&record);
    HTStructuredStream* s =
        HTML_new(request, nullptr, HTAtom_for("text/html"), request->output_format, request->output_stream);
    ASSERT_NE(s, nullptr);
    HTStartAnchor(s, nullptr, "a.html");
    s->put_string("x & y");
    s->end_element(HTML_A);
    s->free();
    HTRequest_delete(request);
    EXPECT_EQ(record.data, "<A HREF=\"a.html\">x &amp; y</A>\n");
    EXPECT_EQ(record.frees, 1);
}

TEST(RenderDeathTest, HTMLNewEndsTheProgramWhenNoConversionReachesTheFormat) {
    EXPECT_EXIT(
        {
            HTRequest* request = HTRequest_new();
            request->output_format = HTAtom_for("application/x-nowhere");
            HTML_new(request, nullptr, HTAtom_for("text/html"), request->output_format, nullptr);
        },
        ::testing::ExitedWithCode(157), "\\*\\* Internal error: can't parse HTML to application/x-nowhere\n");
}

TEST(HTLoadError, AbortsAndClearsTheOutputStream) {
    HTRequest* request = HTRequest_new();
    StreamRecord record;
    request->output_stream = new RecordingStream(&record);
    CapturedOutput err(2);
    EXPECT_EQ(HTLoadError(request, 5, "Could not load"), -5);
    std::string said = err.finish();
    EXPECT_NE(said.find("Could not load"), std::string::npos) << said;
    EXPECT_EQ(record.aborts, 1);
    EXPECT_EQ(record.frees, 0);
    EXPECT_EQ(request->output_stream, nullptr);
    // A second report finds no stream to abort again.
    CapturedOutput again(2);
    EXPECT_EQ(HTLoadError(request, 7, "again"), -7);
    again.finish();
    EXPECT_EQ(record.aborts, 1);
    HTRequest_delete(request);
    CapturedOutput none(2);
    EXPECT_EQ(HTLoadError(nullptr, 3, "no request"), -3);
}

}  // namespace
