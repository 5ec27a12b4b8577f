// Unit tests of HTParse: scanning, resolving, simplifying, canonicalising,
// relating, escaping and unescaping addresses.
#include "HTParse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "HTTCP.h"

namespace {

// Host names without a dot get the local domain, so every test here runs on
// a known local host name instead of the machine's.
class HTParseTest : public ::testing::Test {
protected:
    // Host names without a dot get the local domain added, so pinning the name here makes the
    // expected "alpha.corp.lan" results repeatable; tests that need a name without a domain set
    // their own after this runs.
    void SetUp() override { HTSetHostName("testhost.corp.lan"); }
    // Resetting the host name keeps a name set here or in a test body from reaching any test run
    // afterwards, including the fixture-less tests at the end.
    void TearDown() override { HTTCP_resetHostName(); }
};

// A present part is quoted and a missing one is written NULL, so a mismatch message tells an empty
// part ("\"\"") from an absent one, and a null pointer never reaches std::string.
std::string orNull(const char* s) { return s ? std::string("\"") + s + "\"" : "NULL"; }

// HTSimplify on a heap copy of `in`, returned as a std::string.
std::string simplified(const char* in) {
    // HTSimplify works on a writable buffer, so the literal is copied first. The returned pointer,
    // not the copy, is freed, because canonicalising a host can lengthen the string and so replace
    // the buffer.
    char* s = HTSimplify(strdup(in));
    // A null result is turned into the text NULL so it can be compared like any other string.
    std::string out = s ? s : "NULL";
    free(s);
    return out;
}

// Each case lists the five parts HTScanURL should find; nullptr means the part is expected to be
// absent, not empty.
TEST_F(HTParseTest, ScanURLFindsTheParts) {
    struct Case {
        const char* in;
        const char* access;
        const char* host;
        const char* absolute;
        const char* relative;
        const char* anchor;
    };
    // The cases cover a query or fragment ending the host part, an "URL:" prefix, scheme syntax
    // and the empty string.
    const Case cases[] = {
        {"http://h.dom/a/b#f", "http", "h.dom", "a/b", nullptr, "f"},
        // The host part ends at the query too: what follows '?' or '#' is
        // never user information or a port.
        {"http://x?@h.dom:81/a#f", "http", "x", "?@h.dom:81/a", nullptr, "f"},
        {"http://x#@h.dom/p", "http", "x", nullptr, nullptr, "@h.dom/p"},
        {"//h:81?", nullptr, "h:81", "?", nullptr, nullptr},
        {"URL:http://h.dom/x", "http", "h.dom", "x", nullptr, nullptr},
        {"url:ftp:rel", "ftp", nullptr, nullptr, "rel", nullptr},
        {"//host", nullptr, "host", nullptr, nullptr, nullptr},
        {"/p/q", nullptr, nullptr, "p/q", nullptr, nullptr},
        {"news:a@b", "news", nullptr, nullptr, "a@b", nullptr},
        {"a#b#c", nullptr, nullptr, nullptr, "a", "b"},
        {"x/y:z", nullptr, nullptr, nullptr, "x/y:z", nullptr},
        // A scheme is a letter, then letters, digits, '+', '-' and '.':
        // other text before a ':' is a relative reference.
        {"list?t=12:30", nullptr, nullptr, nullptr, "list?t=12:30", nullptr},
        {"index.php?title=Talk:Main", nullptr, nullptr, nullptr, "index.php?title=Talk:Main", nullptr},
        {"go?url=http://example.org/x", nullptr, nullptr, nullptr, "go?url=http://example.org/x", nullptr},
        {"1a:b", nullptr, nullptr, nullptr, "1a:b", nullptr},
        {"a b:c", nullptr, nullptr, nullptr, "a b:c", nullptr},
        {"h?:h", nullptr, nullptr, nullptr, "h?:h", nullptr},
        {"svn+ssh://h/p", "svn+ssh", "h", "p", nullptr, nullptr},
        // One letter is a scheme like any other: there are no drive letters.
        {"D:/dir/file", "D", nullptr, "dir/file", nullptr, nullptr},
        {"d:rel", "d", nullptr, nullptr, "rel", nullptr},
        {"#only", nullptr, nullptr, nullptr, nullptr, "only"},
        {"", nullptr, nullptr, nullptr, nullptr, nullptr},
    };
    // HTScanURL splits the copy in place and points the parts into it, so the copy must stay alive
    // until every part has been compared.
    for (const auto& c : cases) {
        char* copy = strdup(c.in);
        // parts is not initialised, so the checks rely on HTScanURL setting every field, null ones
        // included.
        HTURLParts parts;
        HTScanURL(copy, &parts);
        EXPECT_EQ(orNull(parts.access), orNull(c.access)) << c.in;
        EXPECT_EQ(orNull(parts.host), orNull(c.host)) << c.in;
        EXPECT_EQ(orNull(parts.absolute), orNull(c.absolute)) << c.in;
        EXPECT_EQ(orNull(parts.relative), orNull(c.relative)) << c.in;
        EXPECT_EQ(orNull(parts.anchor), orNull(c.anchor)) << c.in;
        // Freed only after the comparisons, since the part pointers lead into this buffer.
        free(copy);
    }
}

// Each case resolves a name against a related address and asks for the parts selected by the
// wanted flags.
TEST_F(HTParseTest, ResolvesNamesAgainstRelatedAddresses) {
    struct Case {
        const char* name;
        const char* related;
        // A bit set of PARSE_ flags choosing which parts HTParse writes out.
        int wanted;
        const char* want;
    };
    // abs selects scheme, host, path and punctuation but not the fragment, so results end before
    // any '#'. PARSE_ALL cases are the ones that keep the name's own fragment.
    const int abs = PARSE_ACCESS | PARSE_HOST | PARSE_PATH | PARSE_PUNCTUATION;
    // Pinning the combined value makes a change in the flag values fail here, before the table
    // cases give confusing mismatches.
    ASSERT_EQ(abs, 29);
    // Groups cover plain merging, climbing with "..", queries kept as written, fragments, and
    // single parts with and without punctuation.
    const Case cases[] = {
        {"b.html", "http://h.dom/dir/a.html", abs, "http://h.dom/dir/b.html"},
        {"b.html", "http://h.dom/dir/a.html?x=1", abs, "http://h.dom/dir/b.html"},
        {"b.html", "http://h.dom/dir/a?x=/p/q", abs, "http://h.dom/dir/b.html"},
        {"../c", "http://h.dom/d1/d2/a", abs, "http://h.dom/d1/c"},
        {"./e/../f", "http://h.dom/d/a", abs, "http://h.dom/d/f"},
        {"/abs", "http://h.dom/x/y", abs, "http://h.dom/abs"},
        {"//g.dom/x", "http://h.dom/a", abs, "http://g.dom/x"},
        {"ftp://g.dom/y", "http://h.dom/a", abs, "ftp://g.dom/y"},
        {"URL:http://g.dom/z", "", abs, "http://g.dom/z"},
        {"http://h.dom", "", abs, "http://h.dom/"},
        {"http://h.dom?q/r", "", abs, "http://h.dom/?q/r"},
        {"b", "http://h.dom?q/r", abs, "http://h.dom/b"},
        {"b", "a/c", abs, "a/b"},  // a base without a root is merged all the same
        {"b", "http://h.dom", abs, "http://h.dom/b"},  // a host without a path
        {"b?q", "http://h.dom", PARSE_ALL, "http://h.dom/b?q"},
        {"", "a/c", abs, "a/c"},
        {"D:/dir/f", "", abs, "D:/dir/f"},
        // the relative name is simplified, and so is the host it lands on
        {"b.html", "http://Alpha/d/a", abs, "http://alpha.corp.lan/d/b.html"},
        // a query in the relative name is left as it is
        {"b?q=../x//y", "http://h.dom/d/a", abs, "http://h.dom/d/b?q=../x//y"},
        // ".." never leads above the root of the path it resolves into
        {"../../../c", "http://h.dom/d1/d2/a", abs, "http://h.dom/c"},
        {"../x/../../y", "http://h.dom/d/a", abs, "http://h.dom/y"},
        {"/../x", "http://h.dom/d/a", abs, "http://h.dom/x"},
        {"/./../../x/..", "http://h.dom/d/a", abs, "http://h.dom/"},
        {"/a//../../x", "http://h.dom/d/a", abs, "http://h.dom/x"},
        {"/a//b/../x", "http://h.dom/d/a", abs, "http://h.dom/a//x"},  // an empty segment is a segment
        {"./../x?a/../b", "http://h.dom/d", abs, "http://h.dom/x?a/../b"},
        // a path that ends in a dot segment names a directory
        {"..", "http://h.dom/d1/d2/a", abs, "http://h.dom/d1/"},
        {".", "http://h.dom/d/a", abs, "http://h.dom/d/"},
        {"/d/e/..", "http://h.dom/a", abs, "http://h.dom/d/"},
        {"/..", "http://h.dom/d/a", abs, "http://h.dom/"},
        {"http://g.dom/../../z?q=/../w", "http://h.dom/a", abs, "http://g.dom/z?q=/../w"},
        {"../../b", "http://h.dom/a", PARSE_PATH, "/b"},
        {"/../x", "http://h.dom/d/a", PARSE_PATH, "x"},
        {"../b", "a/c", abs, "b"},  // and gains no root
        {"../../x", "a/c", abs, "x"},
        // fragments: the name's own, never the related address's
        {"#sec", "http://h.dom/a", PARSE_ALL, "http://h.dom/a#sec"},
        {"b.html", "http://h.dom/a.html#x", PARSE_ALL, "http://h.dom/b.html"},
        {"", "http://h.dom/a.html#x", PARSE_ALL, "http://h.dom/a.html"},
        {"?q", "http://h.dom/a.html#x", PARSE_ALL, "http://h.dom/a.html?q"},
        {"c#y", "http://h.dom/a.html#x", PARSE_ALL, "http://h.dom/c#y"},
        {"//g.dom/p", "http://h.dom/a#x", PARSE_ALL, "http://g.dom/p"},
        {"ftp:r", "http://h.dom/a#x", PARSE_ALL, "ftp:r"},
        {"", "http://h.dom/dir/a#f", abs, "http://h.dom/dir/a"},
        // single parts, with and without punctuation
        {"", "http://h.dom/dir/a#f", PARSE_PATH, "/dir/a"},
        {"x/y", "", PARSE_PATH, "x/y"},
        {"/x/y", "", PARSE_PATH, "x/y"},
        {"/x/y", "", PARSE_PATH | PARSE_PUNCTUATION, "/x/y"},
        {"/../x/y", "", PARSE_PATH | PARSE_PUNCTUATION, "/../x/y"},  // parts are taken as they are
        {"http://h.dom/a#f", "", PARSE_ACCESS, "http"},
        {"http://h.dom/a#f", "", PARSE_ACCESS | PARSE_PUNCTUATION, "http:"},
        {"http://h.dom/a#f", "", PARSE_HOST, "h.dom"},
        {"http://h.dom/a#f", "", PARSE_HOST | PARSE_PUNCTUATION, "//h.dom"},
        {"http://h.dom/a#f", "", PARSE_ANCHOR, "f"},
        {"http://h.dom/a#f", "", PARSE_ANCHOR | PARSE_PUNCTUATION, "#f"},
    };
    // HTParse returns a new heap string that the caller owns and must free.
    for (const auto& c : cases) {
        char* got = HTParse(c.name, c.related, c.wanted);
        // The message names both inputs and the flags, since many cases share a name such as "b".
        EXPECT_STREQ(got, c.want) << '"' << c.name << "\" against \"" << c.related << "\" with "
                                  << c.wanted;
        free(got);
    }
}

// The examples of RFC 3986, section 5.4, resolved against its base. The
// local host has no domain here, so the host "a" stays as it is.
TEST_F(HTParseTest, ResolvesTheExamplesOfRfc3986) {
    // Overrides the fixture's name so the dotless host "a" gets no domain; TearDown still resets
    // it.
    HTSetHostName("localhost");
    struct Case {
        const char* reference;
        const char* want;
    };
    const Case cases[] = {
        // normal examples
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g/"},  // an empty path is written "/"
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        // abnormal examples
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http://a/b/c/g"},  // the reading kept for older addresses
    };
    for (const auto& c : cases) {
        // PARSE_ALL is used so fragments and queries appear in the result, as in the published
        // expectations.
        char* got = HTParse(c.reference, "http://a/b/c/d;p?q", PARSE_ALL);
        EXPECT_STREQ(got, c.want) << '"' << c.reference << '"';
        free(got);
    }
}

// Links as pages write them: a ':' in a query or a path is no scheme, a
// query alone stays on its page, and an address carried in a path keeps
// its slashes.
TEST_F(HTParseTest, ResolvesLinksAsPagesWriteThem) {
    // No local domain, so short hosts such as "a" are compared as written.
    HTSetHostName("localhost");
    struct Case {
        const char* reference;
        const char* base;
        const char* want;
    };
    // Covers queries holding ':' or a whole address, query-only references that keep the base
    // path, and bases with an opaque or empty path.
    const Case cases[] = {
        {"index.php?title=Talk:Main", "http://h.dom/wiki/index.php?title=Main", "http://h.dom/wiki/index.php?title=Talk:Main"},
        {"go?url=http://example.org/x", "http://h.dom/a/b", "http://h.dom/a/go?url=http://example.org/x"},
        {"list?t=12:30", "http://h.dom/a/b", "http://h.dom/a/list?t=12:30"},
        {"?page=2", "http://h.dom/b/c/d", "http://h.dom/b/c/d?page=2"},
        {"?page=2", "http://h.dom/b/c/d?page=1#top", "http://h.dom/b/c/d?page=2"},
        {"?page=2", "http://h.dom/b/c/", "http://h.dom/b/c/?page=2"},
        {"?page=2", "http://h.dom", "http://h.dom/?page=2"},
        {"?page=2", "http://h.dom/b/./c/../d", "http://h.dom/b/./c/../d?page=2"},  // the path as it stands
        {"g", "http://h.dom/b/c#frag", "http://h.dom/b/g"},
        {"a//b", "http://h.dom/d/x", "http://h.dom/d/a//b"},
        {"go/http://example.org//x", "http://h.dom/d/x", "http://h.dom/d/go/http://example.org//x"},
        {"/p//q/../r", "http://h.dom/d/x", "http://h.dom/p//r"},
        {"../g", "http://a", "http://a/g"},
        {"./g", "http://a", "http://a/g"},
        {"g", "http://a?q", "http://a/g"},
        {"//g/../x", "http://a/b", "http://g/x"},
        {"//a", "http://a/b/c", "http://a/"},  // a host of its own brings its own path
        {"HTTP:g", "http://a/b/c", "HTTP://a/b/g"},  // the same scheme in other letters
        {"h?:h", "p:", "p:h?:h"},
        {"a?b:c", "/x/y", "/x/a?b:c"},
        {"../g", "p:", "p:g"},
        {"", "p:", "p:/"},  // an empty path is written "/"
        {"?q", "p:", "p:/?q"},
        {"g", "news:comp.os", "news:g"},
        {"g", "file:", "file:g"},
        {"/x/y.html", "file:", "file:/x/y.html"},
    };
    for (const auto& c : cases) {
        char* got = HTParse(c.reference, c.base, PARSE_ALL);
        // Both the reference and the base appear in the message, because several references are
        // repeated against different bases.
        EXPECT_STREQ(got, c.want) << '"' << c.reference << "\" against \"" << c.base << '"';
        free(got);
    }
    // What a caller that asks for one part gets of a query-only reference.
    struct Part {
        int wanted;
        const char* want;
    };
    // The path request carries the query and keeps its leading '/' even without PARSE_PUNCTUATION.
    // The anchor is empty because the base's "#f" is never inherited.
    const Part parts[] = {
        {PARSE_PATH | PARSE_PUNCTUATION, "/b/c/d?page=2"},
        {PARSE_PATH, "/b/c/d?page=2"},
        {PARSE_HOST, "h.dom"},
        {PARSE_ACCESS | PARSE_HOST | PARSE_PUNCTUATION, "http://h.dom"},
        {PARSE_ANCHOR, ""},
    };
    for (const auto& p : parts) {
        // The base has a fragment, so the PARSE_ANCHOR row shows it is not carried over.
        char* got = HTParse("?page=2", "http://h.dom/b/c/d#f", p.wanted);
        EXPECT_STREQ(got, p.want) << p.wanted;
        free(got);
    }
}

// HTSimplify alone: here ".." that would climb above the root, and a leading "./", stay in the
// text, unlike in HTParse resolution. For news addresses only the text before an '@' is
// lowercased.
TEST_F(HTParseTest, SimplifiesPaths) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"http://Host.Dom.:80/a/./b//c/../d", "http://host.dom/a/b/d"},
        {"/a/..", "/a/.."},
        {"/a/../b", "/b"},
        {"/x/../../y", "/../y"},
        {"/a/b/../../c", "/c"},
        {"/a/b/..", "/a"},
        {"/../../a/b", "/../../a/b"},
        {"a/../b", "b"},
        {"../a/../b", "../b"},
        {"/a/./b/.", "/a/b"},
        {"/./a", "/./a"},
        {"/a///b", "/a/b"},
        {"file:/a/./b", "file:/a/b"},
        {"http://h.dom//a/./b", "http://h.dom//a/b"},
        {"news:Alt.Test.Group", "news:alt.test.group"},
        {"news:AbC@Host", "news:abc@Host"},
        {"news:@Host", "news:@Host"},
        // the scheme in any case: a message id is never taken for a path
        {"NEWS:Alt.Test.Group", "NEWS:alt.test.group"},
        {"News:a/../b@Host", "News:a/../b@Host"},
        // nothing from the first '?' on is touched
        {"http://h.dom/a/./b?x=/./y//z/../w", "http://h.dom/a/b?x=/./y//z/../w"},
        {"http://h.dom/a/b/..?q", "http://h.dom/a?q"},
        {"http://h.dom/a/.?q", "http://h.dom/a?q"},
        {"http://h.dom/p?u=http://Other/X", "http://h.dom/p?u=http://Other/X"},
        {"http://H.Dom?Q=A/./B", "http://h.dom?Q=A/./B"},
        {"/a?/../b", "/a?/../b"},
    };
    // Each case runs on its own heap copy through simplified().
    for (const auto& c : cases) EXPECT_EQ(simplified(c.in), c.want) << c.in;
    // A null argument gives null back and nothing is written.
    EXPECT_EQ(HTSimplify(nullptr), nullptr);
}

// Canonicalisation lowercases the host, adds the local domain to a dotless name, and drops a port
// only when it equals the scheme's default.
TEST_F(HTParseTest, CanonicalisesHosts) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"http://alpha/x", "http://alpha.corp.lan/x"},
        {"http://alpha:8080/x", "http://alpha.corp.lan:8080/x"},
        {"http://Alpha:80/x", "http://alpha.corp.lan/x"},
        {"http://alpha", "http://alpha.corp.lan"},
        {"HTTP://H.Dom:80", "HTTP://h.dom"},
        {"http://h.dom:80/", "http://h.dom/"},
        {"ftp://h.dom:21/", "ftp://h.dom/"},
        {"gopher://h.dom:70/", "gopher://h.dom/"},
        // only the scheme's own default port goes
        {"http://h.dom:21/", "http://h.dom:21/"},
        {"ftp://h.dom:80/", "ftp://h.dom:80/"},
        {"gopher://h.dom:80/", "gopher://h.dom:80/"},
        {"news://h.dom:80/", "news://h.dom:80/"},
        {"http://h.dom:800/", "http://h.dom:800/"},
        {"http://h.dom:8/", "http://h.dom:8/"},
        // The host part as the one parse reads it: the port a number, every
        // trailing dot gone, a numeric address as a dotted quad.
        {"http://h.dom:080/", "http://h.dom/"},
        {"http://h.dom:08080/", "http://h.dom:8080/"},
        {"http://h.dom.:8080/", "http://h.dom:8080/"},
        {"http://h.dom..:8080/", "http://h.dom:8080/"},
        {"http://127.1/x", "http://127.0.0.1/x"},
        {"http://[0::1]:80/x", "http://[::1]/x"},
        {"http://h.dom:80:8080/x", "http://h.dom:80:8080/x"},  // no host that fits: left alone
        {"http://User:PW@Alpha:80/x", "http://User:PW@alpha.corp.lan/x"},
        {"http://10.0.0.1:80/", "http://10.0.0.1/"},
        // no host name: left alone
        {"file:///x", "file:///x"},
        {"http://:80/x", "http://:80/x"},
        {"http://u@/x", "http://u@/x"},
    };
    // Each case runs through HTSimplify, which performs the host canonicalisation checked here.
    for (const auto& c : cases) EXPECT_EQ(simplified(c.in), c.want) << c.in;
}

// HTCanon takes the address of the buffer pointer, because it may replace the buffer, plus a
// pointer to the host's first character.
TEST_F(HTParseTest, CanonReturnsWhereThePathNowStarts) {
    char* s = strdup("http://Alpha:80/p/q");
    char* path = HTCanon(&s, s + 7);
    EXPECT_STREQ(s, "http://alpha.corp.lan/p/q");
    EXPECT_STREQ(path, "/p/q");
    // The path pointer must point into the new buffer right after the rewritten host, not into the
    // freed original.
    EXPECT_EQ(path, s + strlen("http://alpha.corp.lan"));
    free(s);

    s = strdup("http://H.Dom.:80/p");  // shortened in place
    path = HTCanon(&s, s + 7);
    EXPECT_STREQ(s, "http://h.dom/p");
    EXPECT_EQ(path, s + strlen("http://h.dom"));
    free(s);

    s = strdup("http://alpha");
    path = HTCanon(&s, s + 7);
    EXPECT_STREQ(s, "http://alpha.corp.lan");
    // With no path, the returned pointer is the string's terminator.
    EXPECT_EQ(*path, '\0');
    free(s);
}

// "localhost" has no dot, so no domain is appended to other names, though they are still
// lowercased.
TEST_F(HTParseTest, HostWithoutDotStaysWhenTheLocalNameHasNoDomain) {
    HTSetHostName("localhost");
    EXPECT_EQ(simplified("http://localhost:8080/"), "http://localhost:8080/");
    EXPECT_EQ(simplified("http://Alpha/x"), "http://alpha/x");
}

// HTRelative gives the shortest form of the first address that still resolves the same way against
// the second.
TEST_F(HTParseTest, ExpressesAddressesRelativeToOthers) {
    struct Case {
        const char* a;
        const char* related;
        const char* want;
    };
    // A different host keeps a "//" reference, a different scheme keeps the whole address, and the
    // base's fragment plays no part.
    const Case cases[] = {
        {"http://h.dom/d/x.html", "http://h.dom/d/e/y.html", "../x.html"},
        {"http://h.dom/d/x.html", "http://h.dom/d/y.html", "x.html"},
        {"http://h.dom/d/x.html", "http://h.dom/d/e/f/y.html#a/b", "../../x.html"},
        {"http://h.dom/d/x.html", "http://g.dom/y", "//h.dom/d/x.html"},
        {"http://h.dom/d/x.html", "ftp://h.dom/y", "http://h.dom/d/x.html"},
        {"http://h.dom/d/x.html", "http://h.dom/d/x.html", "x.html"},
        {"a/b", "a/c", "a/b"},
    };
    for (const auto& c : cases) {
        // The result is a new heap string owned by the caller.
        char* got = HTRelative(c.a, c.related);
        EXPECT_STREQ(got, c.want) << c.a << " to " << c.related;
        free(got);
    }
}

// Characters the mask does not keep become "%" and two uppercase hex digits; each wider mask keeps
// more, such as '+' or '/'.
TEST_F(HTParseTest, EscapesWhatTheMaskDoesNotKeep) {
    struct Case {
        const char* in;
        // One of the ESCAPE_KEEP_ masks, compared against each input byte.
        unsigned char mask;
        const char* want;
    };
    const Case cases[] = {
        {"a b/c+d", ESCAPE_KEEP_ALPHAS, "a%20b%2Fc%2Bd"},
        {"a b/c+d", ESCAPE_KEEP_PLUS, "a%20b%2Fc+d"},
        {"a b/c+d", ESCAPE_KEEP_PATH, "a%20b/c+d"},
        {"Az09*-.@_", ESCAPE_KEEP_ALPHAS, "Az09*-.@_"},
        {"\xE9", ESCAPE_KEEP_ALPHAS, "%E9"},
        {"\xE9", ESCAPE_KEEP_PATH, "%E9"},
        {"~%?#\x7F\x01\xFF", ESCAPE_KEEP_PATH, "%7E%25%3F%23%7F%01%FF"},
        {"", ESCAPE_KEEP_PATH, ""},
    };
    // The mask is printed as a number, since an unsigned char would stream as a raw character.
    for (const auto& c : cases) {
        char* got = HTEscape(c.in, c.mask);
        EXPECT_STREQ(got, c.want) << c.in << " with mask " << int(c.mask);
        free(got);
    }
}

// HTEscapeRaw leaves existing "%" sequences and URL punctuation alone and escapes only spaces and
// control characters. High bytes are escaped only when eight_bit is YES.
TEST_F(HTParseTest, EscapesOnlyWhatCannotStandRaw) {
    struct Case {
        const char* in;
        // YES asks for bytes above 0x7F to be escaped too.
        BOOL eight_bit;
        const char* want;
    };
    const Case cases[] = {
        {"/h%23x%2F..%2Fy?q=%25&a+b~", YES, "/h%23x%2F..%2Fy?q=%25&a+b~"},
        {"/a b\r\n\t\x01\x7F", NO, "/a%20b%0D%0A%09%01%7F"},
        {"/\xE9t\xE9", NO, "/\xE9t\xE9"},
        {"/\xE9t\xE9", YES, "/%E9t%E9"},
        {"", YES, ""},
    };
    for (const auto& c : cases) {
        char* got = HTEscapeRaw(c.in, c.eight_bit);
        EXPECT_STREQ(got, c.want) << c.in;
        free(got);
    }
    // A null input gives a null result.
    EXPECT_EQ(HTEscapeRaw(nullptr, NO), nullptr);
}

// HTUnEscape decodes into the same buffer and returns that buffer, so the decoded text can never
// be longer than the input.
TEST_F(HTParseTest, UnescapesInPlace) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"a%2fb%41", "a/bA"},
        {"%e9%E9", "\xE9\xE9"},
        {"%zz", "S"},  // no character is refused: ('z' - 87) * 17 modulo 256
        {"plain", "plain"},
        // a lone '%' at the end stays; one character before the end gives
        // its value times 16; nothing is read past the terminator
        {"%", "%"},
        {"100%", "100%"},
        {"a%4", "a@"},
        {"%41%", "A%"},
        {"%41%4", "A@"},
    };
    // Each input is copied, since decoding writes into it.
    for (const auto& c : cases) {
        char* s = strdup(c.in);
        EXPECT_EQ(HTUnEscape(s), s) << c.in;
        EXPECT_STREQ(s, c.want) << c.in;
        free(s);
    }
    // A null argument returns an empty string, not null, so STREQ is used instead of a pointer
    // comparison.
    EXPECT_STREQ(HTUnEscape(nullptr), "");
}

// The decoded length counts bytes after an embedded NUL that strlen would stop at. For
// "/index.html%00.txt", 11 bytes, then 1 for "%00", then 4 for ".txt", make 16.
TEST_F(HTParseTest, UnescapingTellsTheDecodedLengthNulBytesIncluded) {
    struct Case { const char* in; size_t length; };
    const Case cases[] = {
        {"a%2fb%41", 4}, {"%00x", 2}, {"/index.html%00.txt", 16}, {"a%g0", 2},  // 'g' counts 16: 256 is 0
        {"100%", 4},     {"", 0},
    };
    for (const auto& c : cases) {
        char* s = strdup(c.in);
        // Only the length is checked here; the decoded text is covered by the test above.
        EXPECT_EQ(HTUnEscapeLength(s), c.length) << c.in;
        free(s);
    }
    // A null argument counts as zero bytes.
    EXPECT_EQ(HTUnEscapeLength(nullptr), 0u);
}

// HTTruncateBadChars ends the string at its first bad byte and returns YES only if it cut. In
// these cases tab, space and high bytes such as 0xE9 keep their place, while CR, LF, DEL, 0x85,
// 0x9F and 0xFF end the string.
TEST_F(HTParseTest, TruncatesAtTheFirstBadByte) {
    struct Case {
        const char* in;
        // Whether a cut is expected; the first case, which has no bad byte, expects NO and
        // unchanged text.
        BOOL cut;
        const char* want;
    };
    // Literals are split after a hex escape so the next letter is not read as one more hex digit
    // of that escape.
    const Case cases[] = {
        {"caf\xE9\xA0\xFE ~\tx", NO, "caf\xE9\xA0\xFE ~\tx"},
        {"ab\x85"
         "cd",
         YES, "ab"},
        {"ab\x7F"
         "cd",
         YES, "ab"},
        {"ab\x9F", YES, "ab"},
        {"a\xFF", YES, "a"},
        {"a\rb", YES, "a"},
        {"\nx", YES, ""},
    };
    for (const auto& c : cases) {
        char* s = strdup(c.in);
        EXPECT_EQ(HTTruncateBadChars(s), c.cut) << c.in;
        EXPECT_STREQ(s, c.want) << c.in;
        free(s);
    }
    // A null argument is reported as not cut.
    EXPECT_EQ(HTTruncateBadChars(nullptr), NO);
}

// Tracing is switched on by setting the global flag, and it is restored before any expectation.
// That way a mismatch cannot leave tracing on for later tests.
TEST_F(HTParseTest, TracesTruncationAndBadArguments) {
    int saved = HTTraceFlag;
    // A flag value under which both the truncation and the bad-argument traces below are printed.
    HTTraceFlag = 0x100;
    // Split after "\x7F" so 'c' stays a separate character and is not read as another hex digit.
    char s[] = "ab\x7F"
               "c";
    ::testing::internal::CaptureStderr();
    // Truncation traces the whole bad string first, then what remains.
    HTTruncateBadChars(s);
    // A null argument to HTSimplify produces its own one-line trace.
    HTSimplify(nullptr);
    std::string err = ::testing::internal::GetCapturedStderr();
    HTTraceFlag = saved;
    EXPECT_EQ(err,
              "Illegal..... character in URL: \"ab\x7F"
              "c\"\n"
              "Truncated... \"ab\"\n"
              "HTSimplify.. Bad argument\n");

    HTTraceFlag = 0x0F0;  // other groups leave the URL traces off
    // The same bad byte, now with a flag value that must print nothing.
    char t[] = "x\x7F";
    ::testing::internal::CaptureStderr();
    HTTruncateBadChars(t);
    err = ::testing::internal::GetCapturedStderr();
    HTTraceFlag = saved;
    EXPECT_EQ(err, "");
}

// HTStripWhite returns a pointer into the same buffer, past leading white space, and ends the
// string before trailing white space. A trailing '\r' is kept, as the "a\r" case shows.
TEST_F(HTParseTest, StripsWhiteAtBothEnds) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"  a b \t\n", "a b"},
        {"\t\nx", "x"},
        {"a\r", "a\r"},
        {" \t\n ", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        char* s = strdup(c.in);
        char* got = HTStripWhite(s);
        EXPECT_STREQ(got, c.want) << '"' << c.in << '"';
        // The result must lie within the original buffer, terminator included, so the caller frees
        // s and not the result.
        EXPECT_TRUE(got >= s && got <= s + strlen(c.in));
        free(s);
    }
    // A null argument gives null back.
    EXPECT_EQ(HTStripWhite(nullptr), nullptr);
}

}  // namespace

// A plain test outside the fixture. Its hosts all contain a dot, so the local host name does not
// affect the results.
TEST(HTParse, OneTableOfDefaultPortsServesCanonicalisation) {
    struct Case { const char* scheme; int port; };
    // The lookup ignores case, and schemes without a default port, the empty one included, give 0.
    const Case cases[] = {{"http", 80}, {"HTTP", 80}, {"ftp", 21}, {"gopher", 70},
                          {"news", 0},  {"wais", 0},  {"", 0}};
    for (const auto& c : cases) EXPECT_EQ(HTDefaultPort(c.scheme), c.port) << c.scheme;
    EXPECT_EQ(HTDefaultPort(nullptr), 0);
    // The default port is dropped, any other kept; unknown schemes keep theirs.
    const char* const kept[] = {"gopher://h.dom:80/a", "http://h.dom:21/a", "news://h.dom:80/a"};
    for (const char* address : kept) EXPECT_EQ(simplified(address), address);
    for (const char* scheme : {"http", "ftp", "gopher"}) {
        // The address is built from the table's own port, so the check follows the table rather
        // than a number written twice.
        const std::string address = std::string(scheme) + "://h.dom:" + std::to_string(HTDefaultPort(scheme)) + "/a";
        EXPECT_EQ(simplified(address.c_str()), std::string(scheme) + "://h.dom/a");
    }
}

// HTSchemeLength returns the length of the scheme before the first ':', or 0 when the text before
// it is no scheme, or when there is no ':'.
TEST(HTParse, SchemeIsALetterThenLettersDigitsPlusMinusAndDots) {
    struct Case {
        const char* text;
        size_t length;
    };
    const Case cases[] = {
        {"http://h/", 4},      {"HTTP://h/", 4},         {"svn+ssh://h/", 7}, {"a.b-c:x", 5},
        {"news:comp.os", 4},   {"list?t=12:30", 0},      {"go?url=http://x", 0},
        {"index.php?title=Talk:Main", 0},                {"1http://h", 0},    {":x", 0},
        {"http", 0},           {"", 0},                  {"h t:x", 0},        {"a/b:c", 0},
    };
    // The whole text is passed as the byte count, so the ':' is always within reach.
    for (const auto& c : cases) EXPECT_EQ(HTSchemeLength(c.text, strlen(c.text)), c.length) << c.text;
    // With only three bytes given, the ':' lies beyond the limit, so no scheme is found.
    EXPECT_EQ(HTSchemeLength("http://h", 3), 0u) << "no ':' within the bytes given";
}
