#include <gtest/gtest.h>

#include <string>

#include "HTConfig.h"
#include "HTWild.h"
#include "TestUtil.h"

namespace {

// Runs with the default settings (RuleCaseSense on) and puts them back.
class Wild : public testing::Test {
protected:
    void SetUp() override { config_defaults(); }
    void TearDown() override { config_defaults(); }
};

// The substitution of target (NULL: none) into string, "-null-" for no match.
std::string Substitute(const char* tmplate, const char* target, const char* string) {
    HTPattern* pattern = HTPattern_new(tmplate);
    HTPattern* to = HTPattern_new(target);
    std::string got = take(HTPattern_substitute(pattern, to, string));
    HTPattern_free(pattern);
    HTPattern_free(to);
    return got;
}

// The elements of a template as text: "*" before each element a wildcard
// precedes, its text in brackets.
std::string Elements(const char* tmplate) {
    HTPattern* pattern = HTPattern_new(tmplate);
    std::string out;
    for (HTPattern* e = pattern; e; e = e->next)
        out += std::string(e->starBefore ? "*" : "") + "[" + e->text + "]";
    const bool parsed = pattern != nullptr;
    HTPattern_free(pattern);
    return parsed ? out : "-null-";
}

}  // namespace

TEST_F(Wild, ParsesTemplatesIntoElements) {
    struct Case { const char* tmplate; const char* want; };
    const Case cases[] = {
        {nullptr, "-null-"},
        {"", "-null-"},
        {"*", "*[]"},
        {"/a/*", "[/a/]*[]"},
        {"*.html", "*[.html]"},
        {"a**b", "[a]*[b]"},          // two stars act as one
        {"a\\*b", "[a*b]"},           // an escaped star is literal
        {"a\\\\b*", "[a\\b]*[]"},     // a doubled backslash is one literal backslash
        {"ab\\", "[ab\n]"},           // a final backslash stands for a newline
        {"/x/*/y/*", "[/x/]*[/y/]*[]"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Elements(c.tmplate), c.want) << (c.tmplate ? c.tmplate : "NULL");
}

TEST_F(Wild, MatchesAndSubstitutes) {
    struct Case { const char* tmplate; const char* target; const char* string; const char* want; };
    const Case cases[] = {
        {"*", nullptr, "/any/thing", "/any/thing"},
        {"*", nullptr, "/~joe/x", "-null-"},             // a user directory needs "/~" spelt out
        {"*", nullptr, "file:/~joe/x", "-null-"},
        {"/~*", "[*]", "/~joe/x", "[joe/x]"},
        {"/*", nullptr, "/~joe/x", "-null-"},
        {"/a/*", nullptr, "/a//~x", "-null-"},           // the rest at the wildcard is a user directory
        {"*/*", "[*][*]", "/a/b/c", "[][a/b/c]"},        // the first wildcard stops at the first slash
        {"*aba", nullptr, "ababa", "-null-"},            // overlapping occurrences are not tried
        {"*aba", "<*>", "xxaba", "<xx>"},
        {"a**b", "<*>", "axyb", "<xy>"},
        {"a\\*b", nullptr, "a*b", "a*b"},
        {"a\\*b", nullptr, "axb", "-null-"},
        {"ab\\", nullptr, "ab\n", "ab\n"},
        {"ab\\", nullptr, "ab", "-null-"},
        {"/a/*.html", "/b/*", "/a/x.html", "/b/x"},
        {"/a/*.html", "/b/*/*", "/a/x.html", "/b/x/"},   // the closing piece adds nothing
        {"/a/*", "/b/*/*", "/a/x", "/b/x/"},             // a wildcard without a piece adds nothing
        {"/a/*.html", nullptr, "/a/x.htm", "-null-"},
        {"/a/*.html", nullptr, "/a/x.html.bak", "-null-"},
        {"/a/*/b*.gif", "/i/*-*", "/a/x/y/bz.gif", "/i/x/y-z"},
        {"/exact", "/other", "/exact", "/other"},
        {"/exact", nullptr, "/exactly", "-null-"},
        {"/Docs/*", nullptr, "/docs/x", "-null-"},       // case counts while RuleCaseSense is on
        {"", nullptr, "", "-null-"},                     // the empty template matches nothing
        {"*", nullptr, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Substitute(c.tmplate, c.target, c.string), c.want)
            << c.tmplate << " -> " << (c.target ? c.target : "NULL") << " on " << c.string;
}

TEST_F(Wild, IgnoresCaseWhenRuleCaseSenseIsOff) {
    HTDaemonSettings.RuleCaseSense = NO;
    EXPECT_EQ(Substitute("/Docs/*", "/new/*", "/docs/X"), "/new/X");  // the piece keeps its case
    EXPECT_EQ(Substitute("*.HTML", "*", "/a/b.html"), "/a/b");
    EXPECT_EQ(Substitute("/Docs/*", nullptr, "/other/x"), "-null-");
}

TEST_F(Wild, MatchDecodesEscapesWithoutChangingTheString) {
    HTPattern* pattern = HTPattern_new("/a b*");
    char string[] = "/a%20bc";
    EXPECT_TRUE(HTPattern_match(pattern, string));
    EXPECT_STREQ(string, "/a%20bc");
    EXPECT_FALSE(HTPattern_match(pattern, "/a%21bc"));
    EXPECT_FALSE(HTPattern_match(pattern, nullptr));
    EXPECT_FALSE(HTPattern_match(nullptr, "/a b"));
    HTPattern_free(pattern);
}

TEST_F(Wild, FindsWhereTheFirstWildcardStarts) {
    struct Case { const char* tmplate; const char* string; int offset; };  // -1: NULL
    const Case cases[] = {
        {"*.gif", "x.gif", 0},
        {"/a/*", "/a/bc", 3},
        {"/a/*/c", "/a/b/c", 3},
        {"/exact", "/exact", -1},   // no wildcard
        {"/a/*", "/a", -1},         // too short to match
    };
    for (const auto& c : cases) {
        HTPattern* pattern = HTPattern_new(c.tmplate);
        const char* at = HTPattern_wildStart(pattern, c.string);
        EXPECT_EQ(at ? static_cast<int>(at - c.string) : -1, c.offset) << c.tmplate;
        HTPattern_free(pattern);
    }
    EXPECT_EQ(HTPattern_wildStart(nullptr, "x"), nullptr);
}
