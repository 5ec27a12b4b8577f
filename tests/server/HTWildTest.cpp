#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

// Every piece a match gives, each in brackets, through a target of many
// wildcards ("-null-" for no match); a piece of NULL text shows as "[]".
std::string MatchedPieces(const char* tmplate, const char* string) {
    return Substitute(tmplate, "[*][*][*][*][*][*][*][*][*][*]", string);
}

// The search the matcher must answer like, written as plainly as it is
// described: each element after a wildcard tries the occurrences of its text
// from the left, skipping those that overlap the one just tried, and a user
// directory is only matched by text that spells it. It backtracks without
// memory, so it serves for short strings only.
bool UserDir(const std::string& s) {
    std::string scheme = s.substr(0, 5);
    for (char& c : scheme) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (scheme != "file:") return s.rfind("/~", 0) == 0;
    // file: [ "//" authority ] path; the authority runs to a '/', '?' or '#'.
    size_t path = 5;
    if (s.compare(5, 2, "//") == 0) {
        path = s.find_first_of("/?#", 7);
        if (path == std::string::npos) return false;
    }
    return s.compare(path, 2, "/~") == 0;
}

bool Oracle(const HTPattern* e, const std::string& s, std::vector<std::string>* pieces) {
    if (!e) return s.empty();
    bool user_dir = UserDir(s);
    std::string text = e->text;
    if (!e->starBefore) {
        if (s.compare(0, text.size(), text) != 0) return false;
        if (user_dir && !UserDir(text)) return false;
        return Oracle(e->next, s.substr(text.size()), pieces);
    }
    if (text.empty()) {
        if (user_dir) return false;
        pieces->push_back(s);
        return true;
    }
    if (user_dir && !UserDir(text)) return false;
    for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + text.size())) {
        std::vector<std::string> rest;
        if (Oracle(e->next, s.substr(at + text.size()), &rest)) {
            pieces->push_back(s.substr(0, at));
            pieces->insert(pieces->end(), rest.begin(), rest.end());
            return true;
        }
    }
    return false;
}

// The oracle's answer in the form of MatchedPieces().
std::string OraclePieces(const char* tmplate, const std::string& s) {
    HTPattern* pattern = HTPattern_new(tmplate);
    std::vector<std::string> pieces;
    bool matched = pattern && Oracle(pattern, s, &pieces);
    HTPattern_free(pattern);
    if (!matched) return "-null-";
    std::string out;
    HT_NO_RESTRICT_WARNING(
        for (size_t i = 0; i < 10; i++) out += "[" + (i < pieces.size() ? pieces[i] : std::string()) + "]";)
    return out;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; i++) out += text;
    return out;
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
        {"*", nullptr, "FILE:/~joe/x", "-null-"},        // the scheme in any case
        {"*", nullptr, "file://host/~joe/x", "-null-"},  // the path after a host, as the address parse reads it
        {"*", nullptr, "file:///~joe/x", "-null-"},
        {"file:*", nullptr, "file://host/~joe/x", "-null-"},
        {"file://host/~*", "[*]", "file://host/~joe/x", "[joe/x]"},
        {"*", nullptr, "file://host/a/~joe", "file://host/a/~joe"},
        {"*", nullptr, "file:x/~joe", "file:x/~joe"},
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

TEST_F(Wild, GivesEachWildcardTheTextTheSearchOrderGivesIt) {
    struct Case { const char* tmplate; const char* string; const char* want; };
    const Case cases[] = {
        // Earlier wildcards cover as little as they can, the last the rest.
        {"/*/*/*", "/a/b/c/d", "[a][b][c/d][][][][][][][]"},
        {"*/*/*.gif", "x/y/z/w.gif", "[x][y][z/w][][][][][][][]"},
        // The first occurrence that lets the rest match wins, after going back.
        {"*a*b", "aaab", "[][aa][][][][][][][][]"},
        {"*ab*ab", "abxabyab", "[][xaby][][][][][][][][]"},
        {"*/*.gif", "a/b.gif/c.gif", "[a][b.gif/c][][][][][][][][]"},
        {"*aa*b", "aaab", "[][a][][][][][][][][]"},
        // Overlapping occurrences are never tried, even where they would match.
        {"*aa*aa", "aaaaa", "-null-"},
        {"*aa*aa", "aaaaaa", "[][aa][][][][][][][][]"},
        // A user directory where a wildcard begins is refused; the search
        // goes back and finds where it is not one.
        {"/*/*", "/a/~b", "[a][~b][][][][][][][][]"},
        {"/*/*", "/a//~b", "[a/][~b][][][][][][][][]"},
        {"/*x*/*", "/ax/~b/c", "-null-"},
        {"/~*/*/*", "/~u/a/b", "[u][a][b][][][][][][][]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MatchedPieces(c.tmplate, c.string), c.want) << c.tmplate << " on " << c.string;
        EXPECT_EQ(OraclePieces(c.tmplate, c.string), c.want) << "oracle: " << c.tmplate << " on " << c.string;
    }
}

TEST_F(Wild, AnswersLikeTheSearchOnManySmallCases) {
    // Templates and strings over a few letters that make occurrences overlap,
    // wildcards meet and user directories appear, in both case rules.
    std::mt19937 random(20260517);
    const std::string template_letters = "ab/~*";
    const std::string string_letters = "aAb/~";
    auto word = [&](const std::string& letters, int max) {
        std::string out;
        int n = static_cast<int>(random() % static_cast<unsigned>(max + 1));
        for (int i = 0; i < n; i++) out += letters[random() % letters.size()];
        return out;
    };
    for (BOOL sense : {YES, NO}) {
        HTDaemonSettings.RuleCaseSense = sense;
        for (int i = 0; i < 20000; i++) {
            std::string tmplate = word(template_letters, 7);
            std::string string = word(string_letters, 10);
            std::string want = sense ? OraclePieces(tmplate.c_str(), string) : "";
            if (!sense) {
                // Without case, the oracle sees both in lower case; the pieces
                // keep the string's own letters, so only the outcome is compared.
                std::string lower = string;
                for (char& ch : lower) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
                want = OraclePieces(tmplate.c_str(), lower) == "-null-" ? "-null-" : "match";
            }
            std::string got = MatchedPieces(tmplate.c_str(), string.c_str());
            if (!sense && got != "-null-") got = "match";
            ASSERT_EQ(got, want) << "template \"" << tmplate << "\" on \"" << string << "\" case " << sense;
        }
    }
}

TEST_F(Wild, MatchesManyWildcardsAgainstLongStrings) {
    // Going back over every occurrence of every text would never end here.
    const std::string segments = Repeat("/a", 4000);
    struct Case { const char* tmplate; const char* target; std::string string; std::string want; };
    const Case cases[] = {
        {"/*/*/*/*.gif", "/images/*-*-*-*.gif", segments, "-null-"},
        {"/*/*/*/*.gif", "/images/*-*-*-*.gif", segments + ".gif",
         "/images/a-a-a-" + Repeat("a/", 3996) + "a.gif"},
        {"*a*a*a*a*b", "*|*|*|*|*", Repeat("a", 6000), "-null-"},
        {"*a*a*a*a*b", "*|*|*|*|*", Repeat("a", 6000) + "b", "||||" + Repeat("a", 5996)},
        {"*ab*ab*ab*ab*ab*c", "*", Repeat("ab", 3000) + "x", "-null-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Substitute(c.tmplate, c.target, c.string.c_str()), c.want) << c.tmplate;
    HTPattern* pattern = HTPattern_new("/*/*/*/*.gif");
    EXPECT_FALSE(HTPattern_match(pattern, segments.c_str()));
    HTPattern_free(pattern);
}
