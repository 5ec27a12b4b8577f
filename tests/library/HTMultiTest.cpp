// Tests of negotiation over a temporary directory: welcome pages (built-in
// and configured names), the variants of a name and the choice among them
// for what a request accepts, with ties, unreadable variants and names that
// do not exist.
#include "HTMulti.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTAccess.h"
#include "HTFWriter.h"
#include "HTFile.h"
#include "HTFormat.h"
#include "TestHooks.h"
#include "TestUtil.h"

namespace {

// Names split into parts, for multi_match.
struct Parts {
    // HTSplitFilename fills p with the parts and returns their count; the const_cast only adapts
    // the name to its char* parameter.
    explicit Parts(const char* name) { n = HTSplitFilename(const_cast<char*>(name), p); }
    ~Parts() {
        // Every one of the 16 slots is passed to free, including slots HTSplitFilename left null;
        // free accepts null.
        for (char* s : p) free(s);
    }
    // Copying is deleted because two copies would free the same part strings twice.
    Parts(const Parts&) = delete;
    Parts& operator=(const Parts&) = delete;
    // Zero-initialised, so every unused slot is null when the destructor frees it.
    char* p[16] = {};
    int n = 0;
};

// A directory of documents, a few suffix bindings, no welcome names, and a
// request whose accepted types, languages and encodings a test sets.
class HTMultiTest : public ::testing::Test {
protected:
    // The hook, suffix and welcome tables are cleared first so that nothing bound by an earlier
    // test leaks in. Each test then sees exactly the .html, .txt, .en, .fr and .gz bindings below.
    // The language list is created here because accept_language appends to it.
    void SetUp() override {
        ResetTestHooks();
        HTFile_resetSuffixes();
        HTMulti_resetWelcomes();
        ASSERT_TRUE(tmp_.made());
        dir_ = tmp_.path();
        HTAddType(".html", "text/html", "8bit", 1.0f);
        HTAddType(".txt", "text/plain", "7bit", 1.0f);
        HTAddLanguage(".en", "en", 1.0f);
        HTAddLanguage(".fr", "fr", 1.0f);
        HTAddEncoding(".gz", "x-gzip", 1.0f);
        request_ = HTRequest_new();
        request_->languages = HTList_new();
    }
    // The language list is freed and its pointer cleared before the request is deleted, and the
    // global tables are reset again for the next test.
    void TearDown() override {
        free_accepts(request_->languages);
        request_->languages = nullptr;
        HTRequest_delete(request_);
        HTFile_resetSuffixes();
        HTMulti_resetWelcomes();
    }

    // Each node is released with free before the list itself is deleted.
    static void free_accepts(HTList* list) {
        HTList* cur = list;
        while (void* node = HTList_nextObject(&cur)) free(node);
        HTList_delete(list);
    }

    // A file holding its own name.
    void touch(const std::string& name) { write_file(dir_ + "/" + name, name); }

    void accept_type(const char* type, float quality) {
        HTSetConversion(request_->conversions, type, "*/*", HTPassThrough, quality, 0, 0);
    }
    void accept_language(const char* language, float quality) {
        HTAcceptLanguage(request_->languages, language, quality);
    }
    // Both lists are replaced with empty ones, so each case in a loop starts with nothing
    // accepted.
    void reset_accepts() {
        HTPresentation_deleteAll(request_->conversions);
        request_->conversions = HTList_new();
        free_accepts(request_->languages);
        request_->languages = HTList_new();
    }

    // The chosen file's name within the directory, "-null-" for none.
    std::string chosen(const std::string& name) {
        // st is filled by HTMulti_resolve, but only the returned name is used here. A null stat
        // pointer would make resolve return nothing, as MissingArgumentsChooseNothing shows.
        struct stat st;
        std::string got = take(HTMulti_resolve(request_, (dir_ + "/" + name).c_str(), &st));
        // The directory prefix and its slash are stripped when present. With dir_ "/tmp/x",
        // "/tmp/x/doc.html" becomes "doc.html", while "-null-" does not start with the prefix and
        // is returned as it is.
        return got.rfind(dir_ + "/", 0) == 0 ? got.substr(dir_.size() + 1) : got;
    }

    // SetUp asserts that the directory was made before any test uses dir_.
    TempDir tmp_{"htmultitest."};
    std::string dir_;
    HTRequest* request_ = nullptr;
};

// A check that refuses the files whose last names it holds.
std::vector<std::string> refused;
// The last path component, after the final '/', is compared with the global refused list, which
// each case of CandidatesTheCheckRefusesArePassedOver sets. The function returns NO for a listed
// name and YES for any other.
BOOL refuse_listed(HTRequest*, const char* file) {
    std::string name = strrchr(file, '/') + 1;
    return std::find(refused.begin(), refused.end(), name) == refused.end() ? YES : NO;
}

}  // namespace

// A candidate matches when its base equals the required base, with case, and every suffix of the
// required name appears among its own suffixes in any position. For example, doc.en.html against
// doc.html.en matches, doc.html.en against doc.html lacks en and fails, and docs.html fails on the
// base.
TEST_F(HTMultiTest, VariantsShareTheBaseAndHoldEveryRequestedSuffix) {
    struct Case { const char* required; const char* actual; BOOL match; };
    const Case cases[] = {
        {"doc", "doc.html", YES},
        {"doc", "doc.html.en", YES},
        {"doc.html", "doc.html.gz", YES},     // extra suffixes are allowed
        {"doc.en", "doc.html.en", YES},       // requested suffixes in any place
        {"doc.en.html", "doc.html.en", YES},  // and in any order
        {"doc.html", "doc.txt", NO},
        {"doc.html.en", "doc.html", NO},
        {"doc", "docs.html", NO},             // the base must be equal
        {"doc", "Doc.html", NO},
        {"doc.HTML", "doc.html", NO},         // compared with case
    };
    // Both names are split the same way, and a failing check prints the pair.
    for (const auto& c : cases) {
        Parts r(c.required), a(c.actual);
        EXPECT_EQ(multi_match(r.p, r.n, a.p, a.n), c.match) << c.required << " / " << c.actual;
    }
    // A null required list with a count of zero never matches.
    Parts a("doc.html");
    EXPECT_EQ(multi_match(nullptr, 0, a.p, a.n), NO);
}

// Only names with base doc whose suffixes yield a content type are listed. doc.xyz has an unbound
// suffix and doc.gz has only an encoding; bare doc, docs.html, other.html and the hidden file do
// not share the base.
TEST_F(HTMultiTest, ListsTheVariantsWithATypeInNameOrder) {
    for (const char* name : {"doc.txt", "doc.html.gz", "doc.html.en", "doc.gz", "doc.xyz", "doc", "docs.html",
                             "other.html", ".kiv_browsable"})
        touch(name);
    // The name passed ends in .MULTI, yet the variants listed are those of doc.
    HTList* variants = dir_matches((dir_ + "/doc.MULTI").c_str());
    ASSERT_NE(variants, nullptr);
    std::vector<std::string> got;
    HTList* cur = variants;
    // Each descriptor is recorded as name, type, encoding and language, with atom_name giving
    // "-none-" for an absent atom, and is then freed. The list is deleted only afterwards.
    while (auto* d = static_cast<HTContentDesc*>(HTList_nextObject(&cur))) {
        got.push_back(std::string(d->filename).substr(dir_.size() + 1) + " " + atom_name(d->content_type) + " " +
                      atom_name(d->content_encoding) + " " + atom_name(d->content_language));
        HTContentDesc_free(d);
    }
    HTList_delete(variants);
    // Newest first: the name that sorts last leads.
    const std::vector<std::string> want = {"doc.txt text/plain 7bit -none-", "doc.html.gz text/html x-gzip -none-",
                                           "doc.html.en text/html 8bit en"};
    // The order is the reverse of name order: doc.txt, then doc.html.gz, then doc.html.en.
    EXPECT_EQ(got, want);

    // A null path, a path without a directory part, and a directory that does not exist all give
    // no list.
    EXPECT_EQ(dir_matches(nullptr), nullptr);
    EXPECT_EQ(dir_matches("doc.multi"), nullptr);  // no directory part
    EXPECT_EQ(dir_matches((dir_ + "/missing/doc.multi").c_str()), nullptr);
}

TEST_F(HTMultiTest, ChoosesTheBestVariantForWhatTheRequestAccepts) {
    for (const char* name : {"doc.html", "doc.txt", "doc.html.en", "doc.html.fr"}) touch(name);
    struct Accept { const char* what; float quality; };
    struct Case {
        std::vector<Accept> types;
        std::vector<Accept> languages;
        const char* want;
    };
    const Case cases[] = {
        {{{"text/html", 1.0f}, {"text/plain", 0.5f}}, {{"en", 1.0f}}, "doc.html.en"},
        {{{"text/html", 1.0f}, {"text/plain", 0.5f}}, {{"fr", 1.0f}, {"en", 0.5f}}, "doc.html.fr"},
        {{{"text/html", 1.0f}, {"text/plain", 0.5f}}, {{"en_GB", 1.0f}}, "doc.html.en"},
        // No language accepted: doc.html, doc.html.en and doc.html.fr tie;
        // the name that sorts last wins.
        {{{"text/html", 1.0f}, {"text/plain", 0.5f}}, {}, "doc.html.fr"},
        {{{"text/html", 0.2f}, {"text/plain", 1.0f}}, {}, "doc.txt"},
        {{{"text/*", 1.0f}}, {{"en", 1.0f}}, "doc.html.en"},
        {{{"text/plain", 1.0f}}, {{"en", 1.0f}}, "doc.txt"},
        {{{"image/*", 1.0f}}, {}, "-null-"},
        {{}, {{"en", 1.0f}}, "-null-"},  // nothing accepted, nothing chosen
    };
    // Each case is resolved twice: once through doc.multi and once through doc, a name that does
    // not exist. Both paths must negotiate to the same file.
    for (const auto& c : cases) {
        reset_accepts();
        for (const Accept& t : c.types) accept_type(t.what, t.quality);
        for (const Accept& l : c.languages) accept_language(l.what, l.quality);
        EXPECT_EQ(chosen("doc.multi"), c.want) << c.want;
        EXPECT_EQ(chosen("doc"), c.want) << c.want << " (no file named doc)";
    }
}

TEST_F(HTMultiTest, TiesGoToTheNameThatSortsLastWhateverTheDirectoryOrder) {
    // doc.a.html to doc.z.html all describe as text/html (the walk stops at
    // the unbound inner suffix), made in a scrambled order.
    std::vector<std::string> names;
    // Since 7 and 26 share no factor, i*7 mod 26 visits every letter exactly once in a scrambled
    // order. For example, i=0,1,2,3,4 give a, h, o, v, c.
    for (int i = 0; i < 26; ++i) names.push_back(std::string("doc.") + static_cast<char>('a' + (i * 7) % 26) + ".html");
    for (const std::string& name : names) touch(name);
    accept_type("text/html", 1.0f);
    // Both doc.multi and doc.html (which does not exist) tie among all 26 variants and pick
    // doc.z.html.
    EXPECT_EQ(chosen("doc.multi"), "doc.z.html");
    EXPECT_EQ(chosen("doc.html"), "doc.z.html");

    // Listing through doc returns all 26 names in descending name order regardless of creation
    // order. Sorting with reverse iterators builds that expected order.
    HTList* variants = dir_matches((dir_ + "/doc").c_str());
    std::vector<std::string> got;
    HTList* cur = variants;
    while (auto* d = static_cast<HTContentDesc*>(HTList_nextObject(&cur))) {
        got.push_back(std::string(d->filename).substr(dir_.size() + 1));
        HTContentDesc_free(d);
    }
    HTList_delete(variants);
    std::sort(names.rbegin(), names.rend());
    EXPECT_EQ(got, names);
}

// doc.html.en would win on type and language, but it is a dangling link, so doc.html is chosen.
// Once doc.html is removed, doc.txt at 0.5 is the only readable variant.
TEST_F(HTMultiTest, AnUnreadableBestVariantIsPassedOver) {
    touch("doc.html");
    touch("doc.txt");
    // A link to nothing cannot be read, even by root.
    ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), (dir_ + "/doc.html.en").c_str()), 0);
    accept_type("text/html", 1.0f);
    accept_type("text/plain", 0.5f);
    accept_language("en", 1.0f);
    EXPECT_EQ(chosen("doc.multi"), "doc.html");
    unlink((dir_ + "/doc.html").c_str());
    EXPECT_EQ(chosen("doc.multi"), "doc.txt");
}

// doc.html.gz counts as a variant of doc.html because extra suffixes are allowed. Its descriptor
// keeps type text/html from .html and encoding x-gzip from .gz.
TEST_F(HTMultiTest, ALongerNameIsAVariantWithItsEncoding) {
    touch("doc.html.gz");
    accept_type("text/html", 1.0f);
    EXPECT_EQ(chosen("doc.html"), "doc.html.gz");
    EXPECT_EQ(chosen("doc.html.multi"), "doc.html.gz");
    HTList* variants = dir_matches((dir_ + "/doc.html").c_str());
    ASSERT_EQ(HTList_count(variants), 1);
    auto* d = static_cast<HTContentDesc*>(HTList_objectAt(variants, 0));
    EXPECT_STREQ(atom_name(d->content_encoding), "x-gzip");
    EXPECT_STREQ(atom_name(d->content_type), "text/html");
    HTContentDesc_free(d);
    HTList_delete(variants);
}

// The existing file doc is returned unchanged and st holds its regular-file status, even though
// the accepted doc.html also exists. Names with no file and no variants resolve to nothing, with
// or without .multi.
TEST_F(HTMultiTest, AnExistingNameIsServedAsItIs) {
    touch("doc");
    touch("doc.html");
    accept_type("text/html", 1.0f);
    // st is zero-initialised so that the S_ISREG check never reads indeterminate bytes.
    struct stat st{};
    std::string path = dir_ + "/doc";
    EXPECT_EQ(take(HTMulti_resolve(request_, path.c_str(), &st)), path);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(chosen("missing"), "-null-");
    EXPECT_EQ(chosen("missing.multi"), "-null-");
}

// In these cases Welcome.html or welcome.html outranks index.html, and README and home.html are
// not built-in welcome names. That is why the last case finds nothing.
TEST_F(HTMultiTest, BuiltInWelcomeNamesPreferWelcomeHtml) {
    struct Case { std::vector<const char*> files; const char* want; };
    const Case cases[] = {
        {{"index.html", "Welcome.html"}, "/Welcome.html"},
        {{"index.html", "welcome.html"}, "/welcome.html"},
        {{"index.html", "README"}, "/index.html"},
        {{"README", "home.html"}, "-null-"},
    };
    for (const auto& c : cases) {
        // &c - cases is the case index, so each case gets its own subdirectory d0 to d3.
        std::string sub = dir_ + "/d" + std::to_string(&c - cases);
        ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
        // touch takes a name relative to dir_, so the directory prefix is stripped from sub.
        for (const char* f : c.files) touch(sub.substr(dir_.size() + 1) + "/" + f);
        struct stat st{};
        std::string got = take(HTMulti_resolve(request_, (sub + "/").c_str(), &st));
        // The path keeps its '/', so a second one stands before the name.
        EXPECT_EQ(got, c.want == std::string("-null-") ? c.want : sub + "/" + c.want) << c.want;
        if (got != "-null-") {
            EXPECT_TRUE(S_ISREG(st.st_mode));
        }
    }
    // The ranks shown, Welcome.html at 3 and index.html at 1, order the choices above. home.html
    // ranks 0, which means it is not a welcome name.
    EXPECT_EQ(welcome_value("Welcome.html"), 3);
    EXPECT_EQ(welcome_value("index.html"), 1);
    EXPECT_EQ(welcome_value("home.html"), 0);
    // A directory that does not exist yields no welcome page.
    EXPECT_EQ(take(get_best_welcome((dir_ + "/missing/").c_str())), "-null-");
}

// Configured names replace the built-in ones, so Welcome.html is ignored. Among configured names
// the one added first wins. HTAddWelcome(nullptr) adds nothing, which the count of 2 confirms.
TEST_F(HTMultiTest, ConfiguredWelcomeNamesPreferTheFirstConfigured) {
    HTAddWelcome("home.html");
    HTAddWelcome("index.html");
    HTAddWelcome(nullptr);
    touch("index.html");
    touch("home.html");
    touch("Welcome.html");  // not configured, so not a welcome page
    // The path keeps its trailing '/', hence the double slash before the name.
    EXPECT_EQ(take(get_best_welcome((dir_ + "/").c_str())), dir_ + "//home.html");
    unlink((dir_ + "/home.html").c_str());
    EXPECT_EQ(take(get_best_welcome((dir_ + "/").c_str())), dir_ + "//index.html");
    EXPECT_EQ(HTList_count(HTWelcomeNames), 2);
}

// The file cases show refusal moving the choice down the ranking: doc.html, then doc.txt, then
// nothing. In w, Welcome.html is a dangling link, so welcome.html leads, then index.html. An
// existing doc.html is returned even when refused.
TEST_F(HTMultiTest, CandidatesTheCheckRefusesArePassedOver) {
    for (const char* name : {"doc.html", "doc.txt"}) touch(name);
    ASSERT_EQ(mkdir((dir_ + "/w").c_str(), 0755), 0);
    for (const char* name : {"w/index.html", "w/welcome.html"}) touch(name);
    // A link to nothing: the best welcome name, but nobody can read it.
    ASSERT_EQ(symlink((dir_ + "/nowhere").c_str(), (dir_ + "/w/Welcome.html").c_str()), 0);
    accept_type("text/html", 1.0f);
    accept_type("text/plain", 0.5f);
    struct Case { std::vector<std::string> refused; const char* path; const char* want; };
    const Case cases[] = {
        {{}, "doc", "doc.html"},
        {{"doc.html"}, "doc", "doc.txt"},
        {{"doc.html"}, "doc.multi", "doc.txt"},
        {{"doc.html", "doc.txt"}, "doc", "-null-"},
        {{"doc.html"}, "doc.html", "doc.html"},  // a name that exists is no candidate
        {{}, "w/", "w//welcome.html"},
        {{"welcome.html"}, "w/", "w//index.html"},
        {{"welcome.html", "index.html"}, "w/", "-null-"},
    };
    for (const auto& c : cases) {
        // The global is set before each call because refuse_listed reads it. It is cleared after
        // the loop so that no later test sees these names.
        refused = c.refused;
        struct stat st{};
        // The check is passed as the last argument to HTMulti_resolveChecked.
        std::string got = take(HTMulti_resolveChecked(request_, (dir_ + "/" + c.path).c_str(), &st, refuse_listed));
        EXPECT_EQ(got.rfind(dir_ + "/", 0) == 0 ? got.substr(dir_.size() + 1) : got, c.want) << c.path;
    }
    refused.clear();
}

// A null request, a null or empty path, and a null stat pointer each yield null, as does
// get_best_variant given an empty name.
TEST_F(HTMultiTest, MissingArgumentsChooseNothing) {
    struct stat st;
    EXPECT_EQ(HTMulti_resolve(nullptr, "/x", &st), nullptr);
    EXPECT_EQ(HTMulti_resolve(request_, nullptr, &st), nullptr);
    EXPECT_EQ(HTMulti_resolve(request_, "", &st), nullptr);
    EXPECT_EQ(HTMulti_resolve(request_, "/x", nullptr), nullptr);
    EXPECT_EQ(get_best_variant(request_, ""), nullptr);
}
