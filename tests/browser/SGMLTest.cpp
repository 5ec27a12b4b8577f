// The SGML tokeniser: newlines next to tags, literal elements, entity and
// character references, unknown elements and attributes, implicit closing,
// the end of input, and its traces.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "HTCharset.h"
#include "HTMLDTD.h"
#include "SGML.h"
#include "TextTestUtil.h"

namespace {

// Writes what reaches it into a log: text as it is, "[A HREF=x NAME]" for a
// start tag with its present attributes (a value only when there is one; a
// value left from an earlier tag in brackets),
// "[/A]" for an end tag, "{amp}" for an entity, "(free)" or "(abort N)".
class StructureLog final : public HTStructuredStream {
public:
    explicit StructureLog(std::string* log) : log_(log) {}
    const char* name() const override { return "StructureLog"; }
    void free() override {
        *log_ += "(free)";
        delete this;
    }
    void abort(int error) override {
        *log_ += "(abort " + std::to_string(error) + ")";
        delete this;
    }
    void put_character(char c) override { *log_ += c; }
    void put_string(const char* s) override { *log_ += "(put_string " + std::string(s) + ")"; }
    void write(const char* b, int n) override { *log_ += "(write " + std::string(b, n) + ")"; }
    void start_element(int element, const BOOL* present, const char** value) override {
        const SGMLTag& tag = HTMLDtd.tags[element];
        HT_NO_RESTRICT_WARNING(*log_ += "[" + std::string(tag.name);)
        for (int i = 0; i < tag.number_of_attributes; ++i) {
            std::string attribute = tag.attributes[i].name;
            HT_NO_RESTRICT_WARNING(if (value[i]) attribute += "=" + std::string(value[i]);)
            if (present[i])
                *log_ += " " + attribute;
            else if (value[i])
                *log_ += " (" + attribute + ")";  // left from an earlier tag
        }
        *log_ += "]";
    }
    void end_element(int element) override { *log_ += "[/" + std::string(HTMLDtd.tags[element].name) + "]"; }
    void put_entity(int entity) override {
        HT_NO_RESTRICT_WARNING(*log_ += "{" + std::string(HTMLDtd.entity_names[entity]) + "}";)
    }

private:
    std::string* log_;
};

// The log of a whole document given in one write, ended by free.
std::string parse(const std::string& input, const char* content_type = nullptr) {
    std::string log;
    HTStream* parser = SGML_begin(&HTMLDtd, new StructureLog(&log), content_type ? HTAtom_for(content_type) : nullptr);
    parser->write(input.data(), static_cast<int>(input.size()));
    parser->free();
    return log;
}

struct Case {
    const char* input;
    const char* want;  // without the final "(free)"
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) EXPECT_EQ(parse(c.input), std::string(c.want) + "(free)") << c.input;
}

TEST(SGML, NewlinesNextToTags) {
    expect_cases({
        // Before an end tag it is white space between words: it follows the
        // end, so that the end of a block drops it and a link's marker stays
        // by its word.
        {"<B>a\n</B>", "[B]a[/B]\n"},
        {"<A HREF=u>one\n</A>two", "[A HREF=u]one[/A]\ntwo"},
        {"<EM>a\n</EM>\nb", "[EM]a[/EM]\n\nb"},
        {"<EM>a\n</EM foo>b", "[EM]a[/EM]\nb"},
        {"a\n</FOO>b", "a\nb"},                // an unknown end tag
        {"a\n</B>b", "a\nb"},                  // an end tag of nothing open
        {"<B>a\n</>b", "[B]a[/B]\nb"},
        {"a\n<B>x", "a\n[B]x"},                // sent before a start tag
        {"<B>\n\n\nx", "[B]x"},                // all dropped after a non-empty start tag
        {"<BR>\nx", "[BR]\nx"},                // an empty element's newline is text
        {"<P>\nx", "[P]\nx"},
        {"a\n\n\nb", "a\n\n\nb"},              // a run sends all but the last at once
        {"<B>a\n\n</B>", "[B]a\n[/B]\n"},
        {"a\n&amp;", "a\n{amp}"},
        {"a\n", "a"},                          // a held newline at the end is lost
        // While PRE, XMP or LISTING is open, a newline before an end tag is
        // text too: a shell session keeps its lines. Only the newline before
        // such an element's own end tag is dropped, which ends the line.
        {"<PRE><B><CODE># pvcreate /dev/sdb2\n</CODE></B><CODE>  Physical volume created.\n</CODE></PRE>",
         "[PRE][B][CODE]# pvcreate /dev/sdb2\n[/CODE][/B][CODE]  Physical volume created.\n[/CODE][/PRE]"},
        {"<PRE>a\n</SPAN>b\n</>", "[PRE]a\nb[/PRE]"},  // an unknown end tag; the innermost's
        {"<PRE>a\n\n</PRE>", "[PRE]a\n[/PRE]"},
        {"<B><PRE>a\n</PRE>b\n</B>", "[B][PRE]a[/PRE]b[/B]\n"},  // not once PRE has ended
        {"<PRE>\n<B>\nx", "[PRE][B]x"},      // after a start tag as before
    });
}

// A page saved on another system: CR LF and a lone CR are newlines, with
// the same rules next to tags and the same lines in literal elements.
TEST(SGML, LineEndsOfOtherSystemsAreNewlines) {
    expect_cases({
        {"a\r\nb", "a\nb"},
        {"a\rb", "a\nb"},
        {"a\r\n\r\nb", "a\n\nb"},
        {"a\r\rb", "a\n\nb"},
        {"a\n\rb", "a\n\nb"},                  // LF then CR: two line ends
        {"<B>a\r\n</B>", "[B]a[/B]\n"},         // after an end tag
        {"<B>\r\n\r\nx", "[B]x"},              // and after a start tag
        {"a\r\n<B>x", "a\n[B]x"},
        {"<PRE>\r\nl1\r\n\r\nl2\r\n</PRE>", "[PRE]l1\n\nl2[/PRE]"},
        {"<XMP>a\r\nb\rc\r\n</XMP>", "[XMP]a\nb\nc[/XMP]"},
        {"<A\r\nHREF=x\r\n>y", "[A HREF=x]y"},
        {"&amp\r\nx", "{amp}\nx"},             // the pair ends the name as one byte
        {"a&#13;b", "a\rb"},                    // a reference is the byte, no line end
    });
    // A CR LF split between two writes is one line end.
    std::string log;
    HTStream* parser = SGML_begin(&HTMLDtd, new StructureLog(&log));
    parser->put_string("a\r");
    parser->put_string("\nb");
    parser->free();
    EXPECT_EQ(log, "a\nb(free)");
}

TEST(SGML, EntityAndCharacterReferences) {
    expect_cases({
        {"a & b", "a & b"},                    // empty name: '&', nothing and the blank
        {"&amp;", "{amp}"},
        // Only ';' ends a reference and is dropped; any other byte that ends
        // one is text again, read as if no reference had been before it.
        {"&amp x", "{amp} x"},
        {"&lt<B>", "{lt}[B]"},
        {"&amp&lt;", "{amp}{lt}"},
        {"&eacute\xc3\xa9", "{eacute}\xc3\xa9"},  // a UTF-8 letter keeps both its bytes
        {"&AMP;", "&AMP;"},                    // case matters
        // The entities of HTML 4.01 beyond the Latin-1 letters.
        {"&nbsp;&copy;&reg;&para;&ndash;&mdash;&hellip;&lsquo;&rsquo;&ldquo;&rdquo;&euro;&trade;",
         "{nbsp}{copy}{reg}{para}{ndash}{mdash}{hellip}{lsquo}{rsquo}{ldquo}{rdquo}{euro}{trade}"},
        {"&alpha;&Omega;&thetasym;&rarr;&hArr;&zwnj;", "{alpha}{Omega}{thetasym}{rarr}{hArr}{zwnj}"},
        // An unknown name is text as it was written, its ';' too; any
        // other byte that ends it is read as after a known one.
        {"&foo;x", "&foo;x"},
        {"a &foo<B>bold</B>", "a &foo[B]bold[/B]"},
        {"&foo&amp;", "&foo{amp}"},
        {"&foo&bar;", "&foo&bar;"},
        {"&foo\nx", "&foo\nx"},
        {"<B>&foo\n</B>", "[B]&foo[/B]\n"},     // a newline before an end tag follows it
        {"&eacute;&yuml;&AElig;", "{eacute}{yuml}{AElig}"},
        {"&#65;", "A"},
        {"&#65x;B", "Ax;B"},                   // the digits are the reference, 'x' is text
        {"&#65 x", "A x"},
        {"&#65<B>x", "A[B]x"},
        {"&#65&#66;", "AB"},
        {"&#233\xc3\xa9", "\xc3\xa9\xc3\xa9"},
        {"&#x41;&#X41;&#x2192;", "AA\xe2\x86\x92"},  // hexadecimal
        {"&#x41g;", "Ag;"},
        // No digits: no reference; the bytes are text.
        {"&#;x", "&#;x"},
        {"&#x;", "&#x;"},
        {"&#xg;", "&#xg;"},
        {"&#<B>x", "&#[B]x"},
    });
}

// A character reference is the letter it names: its UTF-8 bytes in a UTF-8
// page, its byte in a Latin-1 page, one '?' where the page's charset has no
// such letter or the number names none. A NUL is never sent: it would end
// strings further down.
TEST(SGML, CharacterReferencesAreLettersOfThePagesCharset) {
    struct Page {
        const char* what;
        const char* content_type;
        const char* head;  // sends nothing but its letters
        bool utf8;
    };
    const Page pages[] = {
        {"no charset named, ASCII so far", nullptr, "", true},
        {"UTF-8 letters so far", nullptr, "\xc3\xa9\xe2\x82\xac", true},
        {"a Latin-1 letter so far", nullptr, "\xe9", false},
        {"a UTF-8 letter cut short", nullptr, "\xe2\x82!", false},
        {"UTF-8 named by the content type", "text/html; charset=\"UTF-8\"", "\xe9", true},
        {"UTF-8 named by META", nullptr, "<META http-equiv=content-type content='text/html;charset=utf-8'>\xe9", true},
        {"another charset named by META", nullptr, "<meta name=charset charset=KOI8-R>", false},
        {"another charset named, then UTF-8 letters", "text/html; charset=windows-1252", "\xc3\xa9", true},
    };
    struct Reference {
        const char* html;
        std::string utf8;
        std::string other;
    };
    const Reference references[] = {
        {"&#65;", "A", "A"},
        {"&#233;", "\xc3\xa9", "\xe9"},
        {"&#255;", "\xc3\xbf", "\xff"},
        {"&#256;", "\xc4\x80", "?"},
        {"&#8230;", "\xe2\x80\xa6", "?"},
        {"&#65279;", "\xef\xbb\xbf", "?"},
        {"&#128512;", "\xf0\x9f\x98\x80", "?"},
        {"&#1114111;", "\xf4\x8f\xbf\xbf", "?"},
        {"&#0;", "?", "?"},
        {"&#000;", "?", "?"},
        {"&#55296;", "?", "?"},   // surrogates
        {"&#57343;", "?", "?"},
        {"&#1114112;", "?", "?"},  // beyond U+10FFFF
        // Hexadecimal, the same letters and the same '?'.
        {"&#x41;", "A", "A"},
        {"&#XE9;", "\xc3\xa9", "\xe9"},
        {"&#x2192;", "\xe2\x86\x92", "?"},
        {"&#x1F600;", "\xf0\x9f\x98\x80", "?"},
        {"&#x0;", "?", "?"},
        {"&#xD800;", "?", "?"},
        {"&#x110000;", "?", "?"},
        {"&#x10000000000000041;", "?", "?"},
        // 128 to 159 name the letters of Windows-1252; its five holes none.
        {"&#128;", "\xe2\x82\xac", "?"},
        {"&#150;", "\xe2\x80\x93", "?"},
        {"&#153;", "\xe2\x84\xa2", "?"},
        {"&#x92;", "\xe2\x80\x99", "?"},
        {"&#159;", "\xc5\xb8", "?"},
        {"&#129;", "?", "?"},
        {"&#x9D;", "?", "?"},
        // Digits beyond any integer never wrap round to a letter (2^32 + 65,
        // 2^64 + 65, 10^20 + 65).
        {"&#4294967361;", "?", "?"},
        {"&#18446744073709551681;", "?", "?"},
        {"&#123456789012345678901234567890;", "?", "?"},
    };
    for (const Page& p : pages) {
        for (const Reference& r : references) {
            std::string head = p.head;
            std::string letters = head.substr(head.rfind('>') == std::string::npos ? 0 : head.rfind('>') + 1);
            EXPECT_EQ(parse(head + r.html + "|", p.content_type), letters + (p.utf8 ? r.utf8 : r.other) + "|(free)")
                << p.what << ": " << r.html;
        }
    }
}

// What is known of the charset comes from all that was read, however the
// page arrives: a UTF-8 letter split between two writes, or sent byte by
// byte, is one letter, which makes a page that names Latin-1 UTF-8 too.
TEST(SGML, ThePagesCharsetIsReadAcrossWrites) {
    using Feed = void (*)(HTStream*, const std::string&);
    const std::pair<const char*, Feed> feeds[] = {
        {"two writes",
         [](HTStream* parser, const std::string& page) {
             parser->write(page.data(), 1);
             parser->write(page.data() + 1, static_cast<int>(page.size()) - 1);
         }},
        {"byte by byte",
         [](HTStream* parser, const std::string& page) {
             for (char c : page) parser->put_character(c);
         }},
    };
    const std::string page = "\xc3\xa9&#8230;|";
    for (const char* content_type : {static_cast<const char*>(nullptr), "text/html; charset=iso-8859-1"}) {
        for (const auto& [how, feed] : feeds) {
            std::string log;
            HTStream* parser = SGML_begin(&HTMLDtd, new StructureLog(&log),
                                          content_type ? HTAtom_for(content_type) : nullptr);
            feed(parser, page);
            parser->free();
            EXPECT_EQ(log, "\xc3\xa9\xe2\x80\xa6|(free)") << how << ", " << (content_type ? content_type : "none");
        }
    }
}

// While the terminal's charset is set, a page is decoded before markup is
// looked for in it: a '<' inside an ISO-2022-JP run is a letter's byte, and
// references in a page of any charset are UTF-8. What arrived before an
// abort is parsed all the same.
TEST(SGML, DecodedPagesAreUTF8BeforeTheirMarkupIsRead) {
    struct Terminal {
        Terminal() { HTCharset_setTerminal("UTF-8"); }
        ~Terminal() { HTCharset_setTerminal(nullptr); }
    } terminal;
    struct Page {
        const char* what;
        const char* content_type;
        std::string page;
        std::string log;
    };
    const Page pages[] = {
        {"ISO-2022-JP", "text/html; charset=iso-2022-jp", "\x1b$B2q<R$N<T\x1b(B<B>x</B>&#233;",
         "\xe4\xbc\x9a\xe7\xa4\xbe\xe3\x81\xae\xe8\x80\x85[B]x[/B]\xc3\xa9"},
        {"Latin-1 by its content type", "text/html; charset=iso-8859-1", "\xe9&#233;&#8230;",
         "\xc3\xa9\xc3\xa9\xe2\x80\xa6"},
        {"Latin-1 by META", nullptr, "<meta charset=iso-8859-1>\xe9&#8230;", "\xc3\xa9\xe2\x80\xa6"},
        {"Latin-1 by its bytes", nullptr, "\xe9&#8230;", "\xc3\xa9\xe2\x80\xa6"},
    };
    for (const Page& p : pages) {
        EXPECT_EQ(parse(p.page, p.content_type), p.log + "(free)") << p.what;
        std::string log;
        HTStream* parser =
            SGML_begin(&HTMLDtd, new StructureLog(&log), p.content_type ? HTAtom_for(p.content_type) : nullptr);
        parser->write(p.page.data(), static_cast<int>(p.page.size()));
        const HTPageCharset* charset = SGML_charset(parser);
        ASSERT_NE(charset, nullptr);
        EXPECT_TRUE(charset->utf8()) << p.what;
        parser->abort(-3);
        EXPECT_EQ(log, p.log + "(abort -3)") << p.what;
    }
}

// A META element's attributes are looked at for the charset as far as the
// first 512 bytes of them go; the rest is skipped to the '>', and a name
// that runs into the cut, which may be longer, names nothing.
TEST(SGML, AMetaLongerThanItsKeptBytes) {
    // A META whose kept bytes (those after "<meta ") end `kept` bytes into
    // `named`.
    auto cut_in = [](const std::string& named, size_t kept) {
        const std::string lead = "content=\"";
        return "<meta " + lead + std::string(512 - lead.size() - kept, 'x') + named + "\">";
    };
    struct Case {
        const char* what;
        std::string meta;
        bool utf8;
    };
    const std::string padding(600, 'x');
    const Case cases[] = {
        {"named before the cut", "<meta charset=utf-8 content=\"" + padding + "\">", true},
        {"named after the cut", "<meta content=\"" + padding + "\" charset=iso-8859-1>", true},
        {"cut inside the name", cut_in("charset=utf-8", strlen("charset=utf-")), true},
        {"cut inside another name", cut_in("charset=iso-8859-1", strlen("charset=iso-8")), true},
        {"cut at the end of a name", cut_in("charset=latin1", strlen("charset=latin1")), true},
        {"a whole name before the cut", cut_in("charset=latin1", strlen("charset=latin1\"")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parse(c.meta + "&#8230;|"), std::string(c.utf8 ? "\xe2\x80\xa6" : "?") + "|(free)") << c.what;
}

TEST(SGML, TagsAndAttributes) {
    expect_cases({
        {"<A HREF=x.html NAME=n>", "[A HREF=x.html NAME=n]"},
        {"<a href=x.html\nname='n'>", "[A HREF=x.html NAME=n]"},   // any case, blanks of any kind
        {"<A HREF>", "[A HREF]"},                                   // present, no value
        {"<A HREF=>x", "[A HREF]x"},                                // '=' with no value
        {"<A HREF = \"a b>c\" >", "[A HREF=a b>c]"},                // quotes keep blanks and '>'
        {"<A HREF='it\"s\nhere'>", "[A HREF=it\"s\nhere]"},
        {"<A FOO=1>", "[A]"},                                       // unknown attribute and its value
        {"<A FOO=1 HREF=u>", "[A HREF=u]"},
        {"<A HREF=a HREF=b>", "[A HREF=b]"},                        // the last value holds
        {"<A HREF=a HREF>", "[A HREF]"},                            // a new name drops the old value
        {"<A HREF NAME=n>", "[A HREF NAME=n]"},
        {"<A =x>", "[A]"},                                          // '=' begins an (unknown) name
        {"<IMG SRC=p.gif ISMAP ALT='a picture'>", "[IMG ALT=a picture ISMAP SRC=p.gif]"},
        {"<A HREF=x>", "[A HREF=x]"},
    });
}

// References in a value are read as in text, so that a link's query has
// its '&': a name without ';' that '=' follows stays as written, as does
// every '&' that begins no reference. The letters are the page's, as in
// text: '?' for one a Latin-1 page cannot hold.
TEST(SGML, ReferencesInAttributeValuesAreRead) {
    struct ValueCase {
        const char* input;
        const char* want;
        const char* content_type;
    };
    const ValueCase cases[] = {
        {"<A HREF=\"next.html?a=1&amp;b=2\">", "[A HREF=next.html?a=1&b=2]", nullptr},
        {"<A HREF='q?x=1&amp;y=2&#38;z=3'>", "[A HREF=q?x=1&y=2&z=3]", nullptr},
        {"<A HREF=q?x=1&#x26;y=2&#38z=3>", "[A HREF=q?x=1&y=2&z=3]", nullptr},
        {"<A HREF=\"?a=1&copy=2&lang=en\">", "[A HREF=?a=1&copy=2&lang=en]", nullptr},
        {"<A HREF=\"?a=1&copy;=2&copy2&copy\">", "[A HREF=?a=1\xc2\xa9=2&copy2\xc2\xa9]", nullptr},
        {"<A HREF=\"a&b&foo;&#;&#x;&#xg&\">", "[A HREF=a&b&foo;&#;&#x;&#xg&]", nullptr},
        {"<A TITLE=\"&amp;amp; &lt;b&gt; &quot;q&quot; &#65&#0;\">",
         "[A TITLE=&amp; <b> \"q\" A\xef\xbf\xbd]", nullptr},
        // A number that names no letter is U+FFFD, never a '?' that would
        // begin a query; the holes of Windows-1252 are their own numbers.
        {"<A HREF=\"x.html?a=1&#0;b\">", "[A HREF=x.html?a=1\xef\xbf\xbd" "b]", nullptr},
        {"<A HREF=\"/p&#55296;&#xDFFF;&#1114112;&#x110000;&#99999999999999999999;q\">",
         "[A HREF=/p\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbdq]", nullptr},
        {"<A HREF=\"/&#129;&#x9D;&#150;\">", "[A HREF=/\xc2\x81\xc2\x9d\xe2\x80\x93]", nullptr},
        {"<A HREF=\"a&#13;&#10;b&#9;c\">", "[A HREF=a\r\nb\tc]", nullptr},
        {"<IMG ALT=\"caf&eacute; &amp; cr&egrave;me &hellip;\">",
         "[IMG ALT=caf\xc3\xa9 & cr\xc3\xa8me \xe2\x80\xa6]", nullptr},
        {"<IMG ALT=\"caf&eacute; &amp; cr&egrave;me &hellip;&#8230;\">", "[IMG ALT=caf\xe9 & cr\xe8me ??]",
         "text/html; charset=iso-8859-1"},
        {"<XMP><A HREF=\"&amp;\"></XMP>", "[XMP]<A HREF=\"&amp;\">[/XMP]", nullptr},
    };
    for (const ValueCase& c : cases) EXPECT_EQ(parse(c.input, c.content_type), std::string(c.want) + "(free)") << c.input;
}

TEST(SGML, AValueFromAnEarlierTagStaysBehindPresentNo) {
    // The value array is the parser's: it keeps the old value, present says NO.
    EXPECT_EQ(parse("<A HREF=first></A><A NAME=n></A>"), "[A HREF=first][/A][A (HREF=first) NAME=n][/A](free)");
}

TEST(SGML, UnknownElementsAndMarkupDeclarations) {
    expect_cases({
        {"<!-- note -->x", "x"},
        {"<!DOCTYPE HTML PUBLIC \"-//x//y\">x", "x"},
        // A comment ends at the first "-->", whatever markup it holds.
        {"<!-- a > b -->x", "x"},
        {"a<!-- x <B>y</B> -->b", "ab"},
        {"<!--<P>-- -> --->x", "x"},
        {"a<!---->b<!-->c<!--->d", "abcd"},           // empty comments, also as browsers end them early
        {"a<!-- never ended <B>x</B>", "a"},
        {"a\n<!-- x > y -->\nb", "a\n\nb"},
        {"<!-x>y", "y"},                              // no comment: up to the first '>'
        {"<XMP><!-- x --></XMP>", "[XMP]<!-- x -->[/XMP]"},
        {"if a < b then c > d", "if a  d"},          // an element with an empty name
        {"<>x", "x"},
        {"<FOO a=1>x</FOO>y", "xy"},                 // unknown start and end tags
        // Today's blocks, which the DTD lacks, keep their words apart: a
        // target that lays out no lines gets a line end where each begins
        // and ends.
        {"one<div class=x>two</DIV>three<section/>four", "one\ntwo\nthree\nfour"},
        {"a<nav>b</nav>c<span>d</span>e", "a\nb\ncde"},
        {"<FOO a='>'>x", "'>x"},                     // skipped to the first '>', quotes or not
        {"<B2>x", "x"},
    });
}

// A program or a style sheet is no text of the page: the content of SCRIPT
// and STYLE (unknown to the DTD, like their tags) is skipped up to their own
// end tag, whatever it holds; other unknown elements keep their text.
TEST(SGML, ScriptAndStyleContentIsSkipped) {
    expect_cases({
        {"a<SCRIPT>if (x < y) document.write('<P>no');</SCRIPT>b", "ab"},
        {"a<script type=\"text/javascript\">var s = \"</p><b>\";</script>b", "ab"},
        {"a<Style media='x>y'>p { color: red }</STYLE>b", "ab"},
        {"a<STYLE>&amp; &#65; <!-- x --></STYLE>b", "ab"},
        {"<script>x</scriptx>still</script\n>b", "b"},          // only its own end tag ends it
        {"<script>x</script >b</script>c", "bc"},               // a blank may follow the name
        {"<script>x</script foo='>'>b", "'>b"},                // then the rest of the tag is skipped
        {"<script>a<</script>b", "b"},
        {"<B><script>x</script></B>", "[B][/B]"},
        {"<noscript>shown</noscript><FOO>too</FOO>", "showntoo"},
        {"a<script>never ended", "a"},
        {"<XMP><script>x</script></XMP>", "[XMP]<script>x</script>[/XMP]"},
    });
}

TEST(SGML, EndTagsCloseImplicitly) {
    expect_cases({
        {"<HTML><BODY><UL></BODY>x", "[HTML][BODY][UL][/UL][/BODY]x"},
        // An end tag of an element that is not open closes nothing.
        {"<HTML><BODY><UL></B>", "[HTML][BODY][UL]"},
        {"<HTML></B>", "[HTML]"},
        {"<HTML><BODY><PRE>a\n</B>b\n</PRE>", "[HTML][BODY][PRE]a\nb[/PRE]"},
        {"<BODY><PRE><B><A HREF=x>m</B></A>(8)\nl2</PRE>", "[BODY][PRE][B][A HREF=x]m[/A][/B](8)\nl2[/PRE]"},
        {"<UL><LI>a</OL>b</UL>", "[UL][LI]ab[/UL]"},
        {"<UL><LI>a<UL><LI>b</UL>c</UL>", "[UL][LI]a[UL][LI]b[/UL]c[/UL]"},
        {"<B><I>x</B>y", "[B][I]x[/I][/B]y"},
        {"<B></>x", "[B][/B]x"},                     // empty name: the innermost
        {"<B></ B>x", "[B][/B]x"},                   // the blank ends the name, "B>" is skipped
        {"</>x</ B>y", "xy"},                        // nothing open: ignored
        {"</B>x", "x"},                              // extra end tag
        {"<BR></BR><P>x</P>", "[BR][P]x"},           // end tags of empty elements only traced
        {"<B></B foo>x", "[B][/B]x"},
        {"<B/I>x", "x"},                             // "<B/" begins an end tag named BI
        // Rows and cells mark places, as P and LI do: HTML leaves their end
        // tags out, and a cell never opens inside the one before.
        {"<TABLE><TR><TD>a</TD><TD>b</TD></TR><TR><TH>c<TD>d</TABLE>x",
         "[TABLE][TR][TD]a[TD]b[TR][TH]c[TD]d[/TABLE]x"},
    });
}

TEST(SGML, LiteralElements) {
    expect_cases({
        {"<XMP><B>&amp;</B></xmp>x", "[XMP]<B>&amp;</B>[/XMP]x"},
        {"<XMP>a</XMP >b</XMP>", "[XMP]a</XMP >b[/XMP]"},   // the blank does not fit
        {"<XMP><></x></XM</XMP>", "[XMP]<></x></XM</XMP>"},  // the second '<' does not fit
        {"<XMP>a\n<b\nc\n</XMP>", "[XMP]a\n<b\nc[/XMP]"},  // a newline before '<' is text
        {"<LISTING>a\n</LISTIN>\n</LISTING>", "[LISTING]a\n</LISTIN>[/LISTING]"},  // not before its own end tag
        {"<LISTING>&#65;</LISTING>", "[LISTING]&#65;[/LISTING]"},
        {"<PLAINTEXT><<", "[PLAINTEXT]<<"},
        {"<XMP>\nx", "[XMP]x"},
        {"<PRE>&lt;b&gt;</PRE>", "[PRE]{lt}b{gt}[/PRE]"},   // PRE is not literal
    });
}

TEST(SGML, EndOfInputDropsWhatIsUnfinished) {
    expect_cases({
        {"<B>a", "[B]a"},          // still open: no end_element
        {"x&amp", "x"},
        {"x&#65", "x"},
        {"x<B HREF='y", "x"},
        {"<XMP>a</XM", "[XMP]a"},
        {"a\n", "a"},
    });
}

TEST(SGML, NulBytesOfAWritePassAsText) {
    EXPECT_EQ(parse(std::string("a\0b", 3)), std::string("a\0b(free)", 9));
}

TEST(SGML, FeedingByteByByteEqualsOneWrite) {
    const std::string doc =
        "<HTML><TITLE>T &amp; U</TITLE>\n<BODY>\n<A HREF='x y' NAME=n>link</A>\n&#65;&eacute;\n"
        "<XMP>\n<B>lit</B>\n</XMP>\n<UL><LI>one\n<LI>two</UL></BODY>\n";
    std::string log;
    HTStream* parser = SGML_begin(&HTMLDtd, new StructureLog(&log));
    for (char c : doc) parser->put_character(c);
    parser->free();
    EXPECT_EQ(log, parse(doc));
    std::string by_string;
    parser = SGML_begin(&HTMLDtd, new StructureLog(&by_string));
    parser->put_string(doc.c_str());
    parser->free();
    EXPECT_EQ(by_string, log);
}

TEST(SGML, AbortPassesTheValueOnWithoutEndTags) {
    std::string log;
    HTStream* parser = SGML_begin(&HTMLDtd, new StructureLog(&log));
    parser->put_string("<B><I>x");
    parser->abort(-7);
    EXPECT_EQ(log, "[B][I]x(abort -7)");
}

class SGMLTrace : public ::testing::Test {
protected:
    std::string traced(const std::string& input, int mask) {
        Restored<int> trace(HTTraceFlag);
        HTTraceFlag = mask;
        CapturedOutput err(2);
        parse(input);
        return err.finish();
    }
};

TEST_F(SGMLTrace, ImplicitClosingAndLeftovers) {
    EXPECT_EQ(traced("<HTML><BODY><UL></BODY></B><P></P>", 0x01),
              "SGML: Start <HTML>\n"
              "SGML: Start <BODY>\n"
              "SGML: Start <UL>\n"
              "SGML: End   </BODY>\n"
              "SGML: Found </BODY> when expecting </UL>. </UL> assumed.\n"
              "SGML: End   </B>\n"
              "SGML: Extra end tag </B> found and ignored.\n"
              "SGML: Start <P>\n"
              "SGML: End   </P>\n"
              "SGML: Illegal end tag </P> found.\n"
              "SGML: Non-matched tag found: <HTML>\n");
}

TEST_F(SGMLTrace, UnknownNamesAndOddTags) {
    EXPECT_EQ(traced("</B><FOO><A BAR=1 =x HREF=>&nope;</QQ><B/x></A/x>", 0x08),
              "SGML: End   </B>\n"
              "SGML: Extra end tag </B> found and ignored.\n"
              "SGML: *** Unknown element FOO\n"
              "SGML: Unknown attribute BAR for tag A\n"
              "SGML: Attribute value 1 ignored\n"
              "SGML: Unknown attribute =x for tag A\n"
              "SGML: found = but no value\n"
              "SGML: Start <A>\n"
              "SGML: Unknown entity nope\n"
              "Unknown end tag </QQ>\n"
              "SGML:  `<B/' found!\n"
              "Unknown end tag </Bx>\n"
              "SGML: End   </A>\n"
              "SGML:  `</A/' found!\n");
}

TEST_F(SGMLTrace, OnlyTheParserBitsTraceAndControlBytesAreShownSafely) {
    EXPECT_EQ(traced("</B><A X='\x1b[31m'>", 0x10), "");
    EXPECT_EQ(traced("<A X='\x1b[31m'>", 0x04),
              "SGML: Unknown attribute X for tag A\n"
              "SGML: Attribute value ?[31m ignored\n"
              "SGML: Start <A>\n"
              "SGML: Non-matched tag found: <A>\n");
}

}  // namespace
