// Tests of the server's built-in suffix table, as the library's file module
// sees it once the server's HTSuffixInit has filled it.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HTFile.h"
#include "HTHostHooks.h"
#include "HTList.h"
#include "HTString.h"
#include "TestUtil.h"

namespace {

// The table installed afresh for each test, case sense off.
class HTSuffixTable : public ::testing::Test {
protected:
    void SetUp() override {
        saved_case_ = HTSuffixCaseSense;
        HTSuffixCaseSense = NO;
        HTFile_resetSuffixes();
        HTSuffixInit();
    }
    void TearDown() override {
        HTFile_resetSuffixes();
        HTSuffixCaseSense = saved_case_;
    }
    BOOL saved_case_ = NO;
};

// Type, encoding and quality of a file name ("none" for the quality when no
// suffix of it is bound).
std::string describe(const char* filename) {
    HTAtom* encoding = nullptr;
    HTAtom* type = HTFileFormat(filename, &encoding, nullptr);
    char* parts[16] = {};
    int n = HTSplitFilename(const_cast<char*>(filename), parts);
    HTContentDesc* d = HTContentDescription(parts, n);
    for (int i = 0; i < n; ++i) free(parts[i]);
    char quality[16] = "none";
    if (d) snprintf(quality, sizeof quality, "%.2f", d->quality);
    free(d);
    return std::string(atom_name(type)) + " " + atom_name(encoding) + " " + quality;
}

}  // namespace

TEST_F(HTSuffixTable, RegistersEveryTypeAndEncodingEntry) {
    // 110 type entries and 2 encodings in the list; "*.*" and "*" are the
    // fixed records beside it.
    EXPECT_EQ(HTList_count(HTSuffixes), 112);
    for (const char* special : {"*", "*.*"}) {
        const HTSuffix* s = HTSuffix_find(special);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(atom_name(s->rep), "kiv/unknown") << special;
        EXPECT_STREQ(atom_name(s->encoding), "binary") << special;
        EXPECT_FLOAT_EQ(s->quality, 0.2f) << special;
    }
    const HTSuffix* z = HTSuffix_find(".Z");
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(z->rep, nullptr);
    EXPECT_STREQ(atom_name(z->encoding), "x-compress");
    EXPECT_FLOAT_EQ(z->quality, 1.0f);
}

TEST_F(HTSuffixTable, TypesEncodingsAndQualitiesOfFileNames) {
    struct Case { const char* name; const char* want; };
    const Case cases[] = {
        {"page.html", "text/html 8bit 1.00"},
        {"page.htmls", "text/html 8bit 1.00"},
        {"report.PS", "application/postscript 8bit 0.80"},
        {"figure.ai", "application/postscript 8bit 0.50"},
        {"notes.txt", "text/plain 7bit 0.50"},
        {"prog.C", "text/plain 7bit 0.50"},
        {"doc.html.gz", "text/html x-gzip 1.00"},
        {"paper.ps.Z", "application/postscript x-compress 0.80"},
        {"msg.mime", "kiv/mime binary 1.00"},
        {"photo.JPEG", "image/jpeg binary 1.00"},
        {"part.STEP", "application/STEP 8bit 1.00"},
        {"setup.etx", "text/x-setext 7bit 0.90"},
        {"data.tar", "multipart/x-tar binary 1.00"},
        {"clip.movie", "video/x-sgi-movie binary 1.00"},
        // No suffix, or one in no entry: guessed from the content later.
        {"README", "kiv/unknown binary none"},
        {"core.xyz", "kiv/unknown binary none"},
    };
    for (const auto& c : cases) EXPECT_EQ(describe(c.name), c.want) << c.name;
}

TEST_F(HTSuffixTable, LaterEntriesOfATypeNameItsSuffix) {
    // The newest binding of a type gives the suffix of saved copies.
    EXPECT_STREQ(HTFileSuffix(HTAtom_for("application/postscript")), ".ps");
    EXPECT_STREQ(HTFileSuffix(HTAtom_for("text/plain")), ".txt");
    EXPECT_STREQ(HTFileSuffix(HTAtom_for("image/jpeg")), ".jpeg");
    EXPECT_STREQ(HTFileSuffix(HTAtom_for("text/html")), ".htmls");
    EXPECT_STREQ(HTFileSuffix(HTAtom_for("kiv/unknown")), "");
}

TEST_F(HTSuffixTable, TheLibraryFillsTheTableWhenItIsEmpty) {
    HTFile_resetSuffixes();
    EXPECT_STREQ(atom_name(HTFileFormat("a.pdf", nullptr, nullptr)), "application/pdf");
    EXPECT_EQ(HTList_count(HTSuffixes), 112);
}

TEST_F(HTSuffixTable, ConfiguredTypesOverrideSingleEntries) {
    HTAddType(".txt", "text/x-notes", "8bit", 1.0f);
    EXPECT_EQ(HTList_count(HTSuffixes), 112);
    EXPECT_EQ(describe("notes.txt"), "text/x-notes 8bit 1.00");
    EXPECT_EQ(describe("prog.c"), "text/plain 7bit 0.50");
}

namespace {

// The newest binding of a part as a walk of the whole list finds it.
const HTSuffix* walked_binding(const std::string& part) {
    HTList* cur = HTSuffixes;
    while (auto* s = static_cast<HTSuffix*>(HTList_nextObject(&cur)))
        if (HTSuffixCaseSense ? part == s->suffix : HTStrCaseComp(part.c_str(), s->suffix) == 0) return s;
    return nullptr;
}

// Type, encoding and language of a name as the walk over its parts makes them.
std::string walked(const char* filename) {
    char* parts[16] = {};
    int n = HTSplitFilename(const_cast<char*>(filename), parts);
    HTAtom* type = nullptr;
    HTAtom* encoding = nullptr;
    HTAtom* language = nullptr;
    bool described = n >= 2;
    for (int i = n - 1; i >= 1 && described; --i) {
        const HTSuffix* s = walked_binding(parts[i]);
        if (!s) {
            described = i != n - 1;
            break;
        }
        if (!type) type = s->rep;
        if (!encoding) encoding = s->encoding;
        if (!language) language = s->language;
    }
    for (int i = 0; i < n; ++i) free(parts[i]);
    if (!described) {
        const HTSuffix* fixed = HTSuffix_find(strchr(filename, '.') ? "*.*" : "*");
        if (!fixed->rep) fixed = HTSuffix_find("*");
        type = fixed->rep;
        encoding = fixed->encoding;
        language = fixed->language;
    }
    return std::string(atom_name(type ? type : HTAtom_for("application/octet-stream"))) + " " +
           atom_name(encoding ? encoding : HTAtom_for("binary")) + " " + atom_name(language);
}

std::string looked_up(const char* filename) {
    HTAtom* encoding = nullptr;
    HTAtom* language = nullptr;
    HTAtom* type = HTFileFormat(filename, &encoding, &language);
    return std::string(atom_name(type)) + " " + atom_name(encoding) + " " + atom_name(language);
}

}  // namespace

TEST_F(HTSuffixTable, TheLookUpTableAnswersAsAWalkOfTheList) {
    // Every bound suffix in several spellings, alone and after others, with
    // bindings added and changed between the look-ups, either case rule.
    HTAddLanguage(".en", "en", 1.0f);
    HTAddType(".Html", "text/x-mixed", nullptr, 1.0f);
    std::vector<std::string> suffixes;
    HTList* cur = HTSuffixes;
    while (auto* s = static_cast<HTSuffix*>(HTList_nextObject(&cur))) suffixes.push_back(s->suffix);
    for (const char* odd : {".xyz", ".", "_v2", ",old", ".HTML", ".hTmL", ".GZ"}) suffixes.push_back(odd);
    unsigned seed = 37;
    auto pick = [&]() -> const std::string& {
        seed = seed * 1103515245u + 12345u;
        return suffixes[(seed >> 8) % suffixes.size()];
    };
    for (BOOL case_sense : {NO, YES, NO}) {
        HTSuffixCaseSense = case_sense;
        for (int round = 0; round < 3; ++round) {
            for (const std::string& suffix : suffixes) {
                std::string upper = suffix;
                for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
                for (const std::string& name : {"doc" + suffix, "doc" + upper, "a" + pick() + suffix,
                                                 "b" + suffix + pick(), "/d.x/c" + pick() + pick() + pick()}) {
                    EXPECT_EQ(looked_up(name.c_str()), walked(name.c_str())) << name << " case " << case_sense;
                }
            }
            HTAddType((".r" + std::to_string(round)).c_str(), "text/x-new", nullptr, 1.0f);
            suffixes.push_back(".R" + std::to_string(round));
            HTAddEncoding(".gz", "x-changed", 0.7f);
        }
    }
}
