// Tests of HTAAUtil: scheme names, templates, argument lists and base64
// (checked against the coreutils base64 program both ways).
#include "HTAAUtil.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "TestUtil.h"

namespace {

std::vector<std::pair<std::string, std::string>> pairs_of(HTAssocList* list) {
    std::vector<std::pair<std::string, std::string>> pairs;
    HTList* cur = list;
    while (auto* assoc = static_cast<HTAssoc*>(HTList_nextObject(&cur)))
        pairs.insert(pairs.begin(), {assoc->name ? assoc->name : "-null-",
                                     assoc->value ? assoc->value : "-null-"});
    return pairs;  // oldest (first parsed) first
}

std::string encode(const std::string& bytes) {
    std::vector<char> out(4 * ((bytes.size() + 2) / 3) + 1, '#');
    int n = HTBase64Encode(bytes.data(), static_cast<int>(bytes.size()), out.data());
    EXPECT_EQ(static_cast<size_t>(n), out.size() - 1) << "length of the encoding";
    EXPECT_EQ(out.back(), '\0') << "terminating NUL";
    return std::string(out.data(), n);
}

std::string decode(const char* text, int room = 64) {
    std::vector<char> out(room > 0 ? room : 1);
    int n = HTBase64Decode(text, out.data(), room);
    return std::string(out.data(), n);
}

// Runs a shell command with `input` on its standard input and returns what it
// wrote to standard output.
std::string run_filter(const std::string& command, const std::string& input) {
    char path[] = "/tmp/htaautil-XXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    if (fd < 0) return "";
    EXPECT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    close(fd);
    std::string full = command + " < " + path;
    FILE* pipe = popen(full.c_str(), "r");
    std::string output;
    if (pipe) {
        char buffer[256];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        EXPECT_EQ(pclose(pipe), 0) << full;
    }
    unlink(path);
    return output;
}

}  // namespace

TEST(HTAAUtil, SchemeNamesAndNumbers) {
    struct Case { const char* name; HTAAScheme want; };
    const Case cases[] = {
        {"basic", HTAA_BASIC},       {"BASICS", HTAA_BASIC},       {"Basic", HTAA_BASIC},
        {"none", HTAA_NONE},         {"Pubkey", HTAA_PUBKEY},      {"kerberosv4", HTAA_KERBEROS_V4},
        {"KerberosV5", HTAA_KERBEROS_V5},                          {"Kerberos", HTAA_UNKNOWN},
        {"Digest", HTAA_UNKNOWN},    {"", HTAA_UNKNOWN},           {nullptr, HTAA_UNKNOWN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTAAScheme_fromName(c.name), c.want) << (c.name ? c.name : "NULL");

    const char* names[] = {"UNKNOWN", "None", "Basic", "Pubkey", "KerberosV4", "KerberosV5"};
    for (int i = 0; i < HTAA_MAX_SCHEMES; ++i)
        EXPECT_STREQ(HTAAScheme_name(static_cast<HTAAScheme>(i)), names[i]);
    EXPECT_STREQ(HTAAScheme_name(static_cast<HTAAScheme>(7)), "THIS-IS-A-BUG");
    EXPECT_STREQ(HTAAScheme_name(static_cast<HTAAScheme>(-1)), "THIS-IS-A-BUG");
}

TEST(HTAAUtil, TemplateMatch) {
    struct Case { const char* tmplate; const char* name; BOOL exact; BOOL ignoring_case; };
    const Case cases[] = {
        {"/a/*", "/a/b/c", YES, YES},
        {"/a/*", "/b/c", NO, NO},
        {"/a/*", "/a/", YES, YES},
        {"/a/*", "/a", NO, NO},
        {"*.gif", ".gif", YES, YES},
        {"*.gif", "x.GIF", NO, YES},
        {"*abc", "bc", NO, NO},
        {"/A/*.GIF", "/a/b.gif", NO, YES},
        {"/a/b", "/a/b", YES, YES},
        {"/a/b", "/a/bc", NO, NO},
        {"/a/bc", "/a/b", NO, NO},
        {"", "", YES, YES},
        // Only the first '*' is a wildcard; later ones are literal.
        {"a*b*", "axbyb*", YES, YES},
        {"a*b*", "axbyb", NO, NO},
        // A '*' in the name does not carry the walk past the template's '*'.
        {"/a/*b*", "/a/*b/secret", NO, NO},
        {"/a/*b*", "/a/*b/xb*", YES, YES},
        {"/a/*.html", "/a/*.html", YES, YES},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HTAA_templateMatch(c.tmplate, c.name), c.exact) << c.tmplate << " ~ " << c.name;
        EXPECT_EQ(HTAA_templateCaseMatch(c.tmplate, c.name), c.ignoring_case)
            << c.tmplate << " ~ " << c.name << " ignoring case";
    }
    EXPECT_EQ(HTAA_templateMatch(nullptr, "/a"), NO);
    EXPECT_EQ(HTAA_templateMatch("/a/*", nullptr), NO);
    EXPECT_EQ(HTAA_templateCaseMatch(nullptr, nullptr), NO);
}

TEST(HTAAUtil, NullTemplateIsTraced) {
    int saved = HTTraceFlag;
    HTTraceFlag = 1;
    testing::internal::CaptureStderr();
    HTAA_templateMatch("/a/*", nullptr);
    HTAA_templateMatch(nullptr, "/a");
    std::string err = testing::internal::GetCapturedStderr();
    HTTraceFlag = saved;
    EXPECT_NE(err.find("HTAA_templateMatch: invalid param: filename is NULL!!\n"), std::string::npos);
    EXPECT_NE(err.find("HTAA_templateMatch: invalid param: template is NULL!!\n"), std::string::npos);
}

TEST(HTAAUtil, MakeTemplate) {
    struct Case { const char* path; const char* want; };
    const Case cases[] = {
        {"/a/b/c.html", "/a/b/*"}, {"a/b/", "a/b/*"}, {"/", "/*"},
        {"c.html", "*"},           {"", "*"},         {nullptr, "*"},
    };
    for (const auto& c : cases) {
        char* got = make_template(c.path);
        EXPECT_STREQ(got, c.want) << (c.path ? c.path : "NULL");
        free(got);
    }
}

TEST(HTAAUtil, ParsesArgumentLists) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    struct Case { const char* text; Pairs want; };
    const Case cases[] = {
        {"realm=\"Our Server\", domain=x, 42",
         {{"realm", "Our Server"}, {"domain", "x"}, {"3", "42"}}},
        {"realm=\"a, b\", x=y", {{"realm", "a, b"}, {"x", "y"}}},
        {"  name \t=  value  \t, other=1", {{"name", "value"}, {"other", "1"}}},
        {"realm=\"R\"  , 7", {{"realm", "R"}, {"2", "7"}}},
        {"first, second ,third", {{"1", "first"}, {"2", "second"}, {"3", "third"}}},
        {"realm=\"unterminated, still", {{"realm", "unterminated, still"}}},
        {"empty=, x=1", {{"empty", ""}, {"x", "1"}}},
        {"", {}},
        {"  \t ", {}},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        HTAssocList* list = HTAA_parseArgList(text.data());
        ASSERT_NE(list, nullptr) << c.text;
        EXPECT_EQ(pairs_of(list), c.want) << c.text;
        HTAssocList_delete(list);
    }
    HTAssocList* none = HTAA_parseArgList(nullptr);
    EXPECT_TRUE(HTList_isEmpty(none));
    HTAssocList_delete(none);
}

TEST(HTAAUtil, Base64KnownValues) {
    struct Case { const char* bytes; const char* text; };
    const Case cases[] = {
        {"", ""},           {"f", "Zg=="},          {"fo", "Zm8="},
        {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},   {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"user:pass", "dXNlcjpwYXNz"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.bytes), c.text) << c.bytes;
        EXPECT_EQ(decode(c.text), c.bytes) << c.text;
    }
    const std::string high("\xff\xfe\x80\x00\x7f", 5);
    EXPECT_EQ(encode(high), "//6AAH8=");
    EXPECT_EQ(decode("//6AAH8="), high);
}

TEST(HTAAUtil, Base64DecodeStopsAndSkips) {
    struct Case { const char* text; std::string want; };
    const Case cases[] = {
        {" \t Zm9v", "foo"},            // leading blanks and tabs skipped
        {"Zm9v YmFy", "foo"},           // stops at a blank inside
        {"Zm9v!YmFy", "foo"},           // stops at any other character
        {"Zg==Zm9v", "f"},              // '=' ends the text
        {"Zg", "f"},                    // a last group of two characters
        {"Zm8", "fo"},                  // a last group of three characters
        {"Zm9vY", "foo"},               // a lone last character gives nothing
        {"\xc3\xa9Zm9v", ""},           // bytes from 0x80 on are not base64
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(decode(c.text), c.want) << c.text;
    char out[4];
    EXPECT_EQ(HTBase64Decode(nullptr, out, 4), 0);
    EXPECT_EQ(HTBase64Decode("Zm9v", nullptr, 4), 0);
}

TEST(HTAAUtil, Base64DecodeKeepsWithinRoom) {
    const std::string want = "foobar";
    for (int room = -1; room <= 8; ++room) {
        char buffer[16];
        memset(buffer, '#', sizeof buffer);
        int n = HTBase64Decode("Zm9vYmFy", buffer + 4, room);
        int expect = room < 0 ? 0 : std::min(room, 6);
        EXPECT_EQ(n, expect) << "room " << room;
        EXPECT_EQ(std::string(buffer + 4, n), want.substr(0, n)) << "room " << room;
        for (int i = 0; i < 4; ++i) EXPECT_EQ(buffer[i], '#') << "room " << room;
        for (int i = 4 + std::max(room, 0); i < 16; ++i)
            EXPECT_EQ(buffer[i], '#') << "room " << room << ", byte " << i - 4 << " written";
    }
}

TEST(HTAAUtil, Base64AgreesWithCoreutils) {
    VEXA_NEED_PEER("/usr/bin/base64");
    std::mt19937 random(1994);
    std::vector<std::string> samples;
    for (int length = 0; length <= 10; ++length)
        for (int round = 0; round < 3; ++round) {
            std::string bytes(length, '\0');
            for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
            samples.push_back(bytes);
        }
    for (int length : {57, 100, 257}) {
        std::string bytes(length, '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xFF);
        samples.push_back(bytes);
    }
    for (const auto& bytes : samples) {
        std::string ours = encode(bytes);
        EXPECT_EQ(ours, run_filter("/usr/bin/base64 -w 0", bytes)) << "length " << bytes.size();
        EXPECT_EQ(run_filter("/usr/bin/base64 -d", ours), bytes) << ours;
        std::string theirs = run_filter("/usr/bin/base64 -w 0", bytes);
        EXPECT_EQ(decode(theirs.c_str(), static_cast<int>(bytes.size()) + 1), bytes) << theirs;
    }
}
