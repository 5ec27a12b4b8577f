// Tests of the library's rule list: translation by map, pass and fail rules
// with one wildcard, rules file lines, reading a rules file, and the refusal
// that a fail rule makes of a load.
#include <gtest/gtest.h>

#include <string>

#include "HTAccess.h"
#include "HTAnchor.h"
#include "HTError.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "HTRules.h"
#include "TestUtil.h"

namespace {

// Each test starts and ends with an empty rule list, so rules added in one test never reach
// another; tests that touch the suffix table or the global conversions reset or remove those
// entries themselves.
class HTRulesTest : public ::testing::Test {
protected:
    void SetUp() override { HTClearRules(); }
    void TearDown() override { HTClearRules(); }
};

// Turns HTTranslate's result into a std::string through take; tests that expect a refusal compare
// HTTranslate's result with nullptr directly instead of going through this helper.
std::string translate(const char* address) { return take(HTTranslate(address)); }

TEST_F(HTRulesTest, EmptyListPassesEveryAddress) {
    // The empty address also comes back unchanged, and a null address gives a null result rather
    // than a string.
    for (const char* address : {"/a/x", "http://h.dom/p", ""}) EXPECT_EQ(translate(address), address);
    EXPECT_EQ(HTTranslate(nullptr), nullptr);
}

TEST_F(HTRulesTest, TranslatesThroughTheRules) {
    // Each case's rules are added in the listed order, and that order decides which rule sees the
    // address first.
    struct Rule { int op; const char* pattern; const char* equiv; };
    struct Case { std::vector<Rule> rules; const char* address; const char* want; };
    const Case cases[] = {
        // a map goes on to later rules; a pass with an equivalent returns it
        {{{HT_RULE_MAP, "/a/*", "/b/*"}, {HT_RULE_PASS, "/b/*", nullptr}}, "/a/x", "/b/x"},
        {{{HT_RULE_PASS, "/b/*", nullptr}}, "/a/x", "/a/x"},  // nothing matches, nothing refuses
        {{{HT_RULE_PASS, "/a/*", "/c/*"}, {HT_RULE_FAIL, "/c/*", nullptr}}, "/a/y", "/c/y"},
        // the wildcard covers the bytes between the beginning and the end
        {{{HT_RULE_MAP, "/a/*.html", "/b/*.txt"}}, "/a/x.html", "/b/x.txt"},
        {{{HT_RULE_MAP, "/a/*.html", "/b/*.txt"}}, "/a/x.htm", "/a/x.htm"},
        {{{HT_RULE_MAP, "/a/*.html", "/b/*.txt"}}, "/a/.html", "/b/.txt"},
        // a second star is ordinary text
        {{{HT_RULE_MAP, "/a/*/*", "/m"}}, "/a/x/y", "/a/x/y"},
        {{{HT_RULE_MAP, "/a/*/*", "/m/*"}}, "/a/x/*", "/m/x"},
        // without a star: exactly the pattern
        {{{HT_RULE_MAP, "/old", "/new"}}, "/old", "/new"},
        {{{HT_RULE_MAP, "/old", "/new"}}, "/older", "/older"},
        {{{HT_RULE_MAP, "/old", "/new"}}, "/ol", "/ol"},
        // an equivalent without a star replaces the whole address
        {{{HT_RULE_MAP, "/x/*", "/fixed"}}, "/x/anything", "/fixed"},
        // case matters
        {{{HT_RULE_MAP, "/A/*", "/b/*"}}, "/a/x", "/a/x"},
    };
    for (const auto& c : cases) {
        // The fixture clears only around the whole test, so without this each case would also run
        // through the rules of every earlier case.
        HTClearRules();
        for (const Rule& r : c.rules) HTAddRule(r.op, r.pattern, r.equiv);
        // Naming the address in the failure message tells which case broke.
        EXPECT_EQ(translate(c.address), c.want) << c.address;
    }
}

TEST_F(HTRulesTest, FailRefusesWhatItsWildcardCoversAndNothingShorter) {
    // The pattern's fixed part is "/secret/"; any address beginning with it is refused, whatever
    // follows.
    HTAddRule(HT_RULE_FAIL, "/secret/*", nullptr);
    for (const char* refused : {"/secret/x", "/secret/", "/secret/a/b",
                                // a '*' in the address is no wildcard: the
                                // walk stops at the pattern's star
                                "/secret/*x", "/secret/*"})
        EXPECT_EQ(HTTranslate(refused), nullptr) << refused;
    // "/secret" and "/secre" are shorter than the text before the star, and "/Secret/x" differs in
    // case, so none of them matches.
    for (const char* passed : {"/secret", "/secre", "/public/x", "/Secret/x"})
        EXPECT_EQ(translate(passed), passed) << passed;
    // a rule of any other operation refuses as well
    HTClearRules();
    // 7 is none of the named operations; the test expects such a rule to refuse a matching address
    // as a fail rule does.
    HTAddRule(7, "/odd/*", nullptr);
    EXPECT_EQ(HTTranslate("/odd/x"), nullptr);
}

TEST_F(HTRulesTest, ClearEmptiesTheList) {
    // A pattern that is only a star matches every address, so "/x" is refused until the list is
    // cleared.
    HTAddRule(HT_RULE_FAIL, "*", nullptr);
    EXPECT_EQ(HTTranslate("/x"), nullptr);
    // The clear reports 0, and afterwards the same address passes unchanged, as with an empty
    // list.
    EXPECT_EQ(HTClearRules(), 0);
    EXPECT_EQ(translate("/x"), "/x");
}

TEST_F(HTRulesTest, RuleLines) {
    // keyword, pattern and a comment: a pass rule without an equivalent
    EXPECT_EQ(HTParseRuleLine("pass /p/* # not an equivalent"), 0);
    EXPECT_EQ(translate("/p/x"), "/p/x");
    EXPECT_EQ(HTParseRuleLine("Map /m/* /p/*"), 0);  // keywords ignore case
    EXPECT_EQ(translate("/m/y"), "/p/y");
    EXPECT_EQ(HTParseRuleLine("fail \"/q/*\""), 0);  // quoted field
    EXPECT_EQ(HTTranslate("/q/z"), nullptr);

    // a keyword alone writes the insufficient-operands line and adds nothing
    testing::internal::CaptureStderr();
    // A fail keyword with no pattern is rejected with -2 and nothing is added.
    EXPECT_EQ(HTParseRuleLine("fail"), -2);
    EXPECT_EQ(HTParseRuleLine("map # /r/*"), -2);
    std::string err = testing::internal::GetCapturedStderr();
    // The message names the keyword as written, so the fail line can be told apart from the map
    // line.
    EXPECT_NE(err.find("HTRule: Insufficient operands: fail\n"), std::string::npos) << err;
    EXPECT_EQ(translate("/r/x"), "/r/x");

    // empty, comment-only and unknown lines change nothing
    for (const char* line : {"", "   ", "# fail /p/*", "refuse /p/*"}) EXPECT_EQ(HTParseRuleLine(line), 0) << line;
    EXPECT_EQ(translate("/p/x"), "/p/x");
}

TEST_F(HTRulesTest, SuffixAndPresentationLines) {
    // Starting from the reset table means a suffix found below comes from these lines alone.
    HTFile_resetSuffixes();
    // The fields are suffix, type, encoding and quality.
    EXPECT_EQ(HTParseRuleLine("AddType .foo text/x-foo 8bit 0.25"), 0);
    // With no encoding or quality given, the assertions below expect "binary" and 1.0.
    EXPECT_EQ(HTParseRuleLine("suffix .bar text/x-bar"), 0);
    EXPECT_EQ(HTParseRuleLine("addencoding .gz x-gzip 0.5"), 0);
    EXPECT_EQ(HTParseRuleLine("addlanguage .fr fr"), 0);
    const HTSuffix* foo = HTSuffix_find(".foo");
    ASSERT_NE(foo, nullptr);
    EXPECT_STREQ(atom_name(foo->rep), "text/x-foo");
    EXPECT_STREQ(atom_name(foo->encoding), "8bit");
    EXPECT_FLOAT_EQ(foo->quality, 0.25f);
    const HTSuffix* bar = HTSuffix_find(".bar");
    ASSERT_NE(bar, nullptr);
    EXPECT_STREQ(atom_name(bar->encoding), "binary");
    EXPECT_FLOAT_EQ(bar->quality, 1.0f);
    const HTSuffix* gz = HTSuffix_find(".gz");
    ASSERT_NE(gz, nullptr);
    EXPECT_STREQ(atom_name(gz->encoding), "x-gzip");
    EXPECT_FLOAT_EQ(gz->quality, 0.5f);
    const HTSuffix* fr = HTSuffix_find(".fr");
    ASSERT_NE(fr, nullptr);
    EXPECT_STREQ(atom_name(fr->language), "fr");
    HTFile_resetSuffixes();

    // A presentation with one number sets the quality only.
    EXPECT_EQ(HTParseRuleLine("presentation image/x-test1 \"xv %s\" 0.3"), 0);
    // Five fields: type, command, quality, seconds and seconds per byte.
    EXPECT_EQ(HTParseRuleLine("presentation image/x-test2 viewer 0.4 2 0.5"), 0);
    // With no numbers the quality defaults to 1 and both times to 0.
    EXPECT_EQ(HTParseRuleLine("presentation image/x-test3 viewer"), 0);
    struct Want { const char* type; const char* command; float q, secs, per_byte; };
    const Want wants[] = {{"image/x-test1", "xv %s", 0.3f, 0.0f, 0.0f},
                          {"image/x-test2", "viewer", 0.4f, 2.0f, 0.5f},
                          {"image/x-test3", "viewer", 1.0f, 0.0f, 0.0f}};
    // The loop keeps the last matching entry in the global list; that entry is then unlinked and
    // its command and the entry itself are freed, so no test presentation stays behind.
    for (const Want& w : wants) {
        HTPresentation* found = nullptr;
        HTList* cur = HTGlobalConversions;
        while (auto* p = static_cast<HTPresentation*>(HTList_nextObject(&cur)))
            if (p->rep == HTAtom_for(w.type)) found = p;
        ASSERT_NE(found, nullptr) << w.type;
        EXPECT_STREQ(found->command, w.command);
        EXPECT_FLOAT_EQ(found->quality, w.q);
        EXPECT_FLOAT_EQ(found->secs, w.secs);
        EXPECT_FLOAT_EQ(found->secs_per_byte, w.per_byte);
        HTList_removeObject(HTGlobalConversions, found);
        free(found->command);
        free(found);
    }
}

TEST_F(HTRulesTest, NumbersThatAreNoFractionInRangeAreToldAndNotTaken) {
    HTFile_resetSuffixes();
    struct Case { const char* line; const char* suffix; float quality; };
    // Infinity, NaN, negatives, trailing text and values above 1 are each refused and leave the
    // default quality of 1.0; ".5" is a valid fraction and is taken as 0.5.
    const Case cases[] = {
        {"AddType .a text/x-a 8bit inf", ".a", 1.0f},
        {"AddType .b text/x-b 8bit nan", ".b", 1.0f},
        {"AddType .c text/x-c 8bit -2", ".c", 1.0f},
        {"AddType .d text/x-d 8bit 0.5abc", ".d", 1.0f},
        {"AddEncoding .e x-e 1e9", ".e", 1.0f},
        {"AddLanguage .f fr 1.5", ".f", 1.0f},
        {"AddType .g text/x-g 8bit .5", ".g", 0.5f},
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(HTParseRuleLine(c.line), 0) << c.line;
        std::string err = testing::internal::GetCapturedStderr();
        const HTSuffix* found = HTSuffix_find(c.suffix);
        ASSERT_NE(found, nullptr) << c.line;
        EXPECT_FLOAT_EQ(found->quality, c.quality) << c.line;
        // The warning is expected exactly when the quality stayed at 1.0, which works because no
        // valid case in the table uses 1.0.
        EXPECT_EQ(err.find("Invalid number, a fraction from 0 to 1: ") != std::string::npos, c.quality == 1.0f)
            << c.line << ": " << err;
    }
    HTFile_resetSuffixes();

    // A presentation's times likewise; the file and line are named.
    TempDir dir("vexa-rules-");
    ASSERT_TRUE(dir.made());
    const std::string rules = dir.join("rules");
    write_file(rules, "# times\npresentation image/x-t1 viewer 0.5 inf 0.25\n");
    testing::internal::CaptureStderr();
    EXPECT_EQ(HTLoadRules(rules.c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(rules + " line 2: Invalid number, a fraction from 0 to 86400: inf"), std::string::npos) << err;
    HTPresentation* found = nullptr;
    HTList* cur = HTGlobalConversions;
    while (auto* p = static_cast<HTPresentation*>(HTList_nextObject(&cur)))
        if (p->rep == HTAtom_for("image/x-t1")) found = p;
    ASSERT_NE(found, nullptr);
    EXPECT_FLOAT_EQ(found->quality, 0.5f);
    EXPECT_FLOAT_EQ(found->secs, 0.0f);
    EXPECT_FLOAT_EQ(found->secs_per_byte, 0.25f);
    HTList_removeObject(HTGlobalConversions, found);
    free(found->command);
    free(found);
}

TEST_F(HTRulesTest, RulesFileIsReadInWholeLines) {
    HTFile_resetSuffixes();
    testing::internal::CaptureStderr();
    // The load still returns 0 although the file holds an invalid map line; that line is only
    // reported.
    EXPECT_EQ(HTLoadRules(fixture_path("rules.conf").c_str()), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Insufficient operands: map"), std::string::npos) << err;
    // The long comment's tail "fail /public/*" is no rule.
    EXPECT_EQ(translate("/old/page"), "/public/page");
    EXPECT_EQ(translate("/public/x"), "/public/x");
    EXPECT_EQ(HTTranslate("/private/x"), nullptr);
    const HTSuffix* wsrc = HTSuffix_find(".wsrc");
    ASSERT_NE(wsrc, nullptr);
    EXPECT_STREQ(atom_name(wsrc->rep), "application/x-wais-source");
    EXPECT_FLOAT_EQ(wsrc->quality, 0.5f);
    HTFile_resetSuffixes();

    // A file that cannot be opened and a null path both give -1.
    EXPECT_EQ(HTLoadRules("/nonexistent/rules.conf"), -1);
    EXPECT_EQ(HTLoadRules(nullptr), -1);
}

// A protocol that counts its loads.
int test_loads = 0;
// Counting calls lets the test prove that a refused address never reaches the protocol's loader.
int counting_load(HTRequest*) {
    ++test_loads;
    return HT_LOADED;
}
// The protocol's name matches the scheme of the addresses used below.
HTProtocol rules_protocol = {"rulesp", counting_load, nullptr};

TEST_F(HTRulesTest, RefusedAddressIsForbiddenAndNeverLoaded) {
    HTRegisterProtocol(&rules_protocol);
    HTParseRuleLine("fail rulesp://h.dom/secret/*");
    HTParseRuleLine("map rulesp://h.dom/old/* rulesp://h.dom/new/*");
    HTRequest* request = HTRequest_new();

    // The address carries an escaped "~" as %7E, and the error entry is expected to hold it
    // unescaped.
    request->anchor = HTAnchor_parent(HTAnchor_findAddress("rulesp://h.dom/secret/%7Ex"));
    test_loads = 0;
    // Resolving alone reports HT_FORBIDDEN; a full load then returns HT_ERROR and pushes a fatal
    // Forbidden error naming HTLoad.
    EXPECT_EQ(HTResolvePhysical(request), HT_FORBIDDEN);
    EXPECT_EQ(HTLoad(request, NO), HT_ERROR);
    EXPECT_EQ(test_loads, 0);
    ASSERT_NE(request->error_stack, nullptr);
    auto* top = static_cast<HTErrorInfo*>(HTList_objectAt(request->error_stack, 0));
    EXPECT_EQ(top->element, HTErr_Forbidden);
    EXPECT_EQ(top->severity, HTSev_Fatal);
    EXPECT_STREQ(top->par, "rulesp://h.dom/secret/~x");  // unescaped
    EXPECT_STREQ(top->where, "HTLoad");
    // The anchor is deleted before the same request is given a new one.
    HTAnchor_delete(request->anchor);

    // A mapped address is loaded under its translation.
    request->anchor = HTAnchor_parent(HTAnchor_findAddress("rulesp://h.dom/old/page"));
    // The map rule rewrites old to new, the load succeeds under the translated address, and that
    // address is stored as the anchor's physical address.
    EXPECT_EQ(HTLoad(request, NO), HT_LOADED);
    EXPECT_EQ(test_loads, 1);
    EXPECT_STREQ(HTAnchor_physical(request->anchor), "rulesp://h.dom/new/page");
    HTAnchor_delete(request->anchor);

    HTRequest_delete(request);
    // Unregistering keeps this protocol from being found by later tests.
    HTUnregisterProtocol(&rules_protocol);
}

}  // namespace
