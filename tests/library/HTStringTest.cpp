#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "HTString.h"

// The same symbol as strcasestr, declared without the C library's promise
// that the arguments are never NULL, so a test may pass NULL.
extern "C" char* strcasestr_unchecked(const char* s1, const char* s2) __asm__("strcasestr");

TEST(HTString, CaseInsensitiveComparison) {
    struct Case { const char* s1; const char* s2; int want; };
    const Case cases[] = {
        {"abc", "ABC", 0},
        {"ab", "abc", -1},
        {"abd", "ABC", 'd' - 'c'},
        {"abc", "ab", 1},
        {"", "", 0},
        {"a", "B", 'a' - 'b'},
        // bytes are signed: 0xE9 orders before 'a'
        {"\xE9", "a", static_cast<signed char>('\xE9') - 'a'},
        {"[", "a", '[' - 'a'},  // only A-Z fold
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTStrCaseComp(c.s1, c.s2), c.want) << c.s1 << " vs " << c.s2;
}

TEST(HTString, CaseInsensitiveComparisonOverNBytes) {
    struct Case { const char* s1; const char* s2; int n; int want; };
    const Case cases[] = {
        {"Content-Type", "content-", 8, 0},
        {"ab", "abc", 5, -'c'},
        {"abc", "ab", 5, 'c'},
        {"ab", "ab", 5, 0},
        {"abc", "XYZ", 0, 0},
        {"abX", "ABy", 3, 'x' - 'y'},
        {"\xE9x", "\xC9x", 2, static_cast<signed char>('\xE9') - static_cast<signed char>('\xC9')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTStrNCaseComp(c.s1, c.s2, c.n), c.want) << c.s1 << " vs " << c.s2 << " over " << c.n;
}

TEST(HTString, CaseInsensitiveSearch) {
    const char* text = "Content-Type: Text/HTML";
    EXPECT_EQ(strcasestr(text, "text/html"), text + 14);
    EXPECT_EQ(strcasestr(text, "content"), text);
    EXPECT_EQ(strcasestr(text, "html!"), nullptr);
    EXPECT_EQ(strcasestr(text, ""), text);
    // The project's definition answers NULL arguments instead of crashing.
    EXPECT_EQ(strcasestr_unchecked(text, nullptr), text);
    EXPECT_EQ(strcasestr_unchecked(nullptr, "x"), nullptr);
}

TEST(HTString, TheLibrarySearchIsTheOneLinked) {
    // Only the library's definition writes a trace line.
    int saved = HTTraceFlag;
    HTTraceFlag = 1;
    testing::internal::CaptureStderr();
    const char* found = strcasestr("abcABC", "cab");
    const char* missing = strcasestr("abc", "zz");
    std::string out = testing::internal::GetCapturedStderr();
    HTTraceFlag = saved;
    EXPECT_STREQ(found, "cABC");
    EXPECT_EQ(missing, nullptr);
    EXPECT_NE(out.find("Debug....... "), std::string::npos) << out;
    EXPECT_NE(out.find("\"cABC\""), std::string::npos) << out;
    EXPECT_NE(out.find("No match"), std::string::npos) << out;
}

TEST(HTString, OwnedCopyAndAppend) {
    char* s = nullptr;
    HTSACat(&s, "");
    EXPECT_EQ(s, nullptr);
    HTSACat(&s, "a");
    EXPECT_STREQ(s, "a");
    HTSACopy(&s, "hello");
    EXPECT_STREQ(s, "hello");
    HTSACat(&s, ", world");
    EXPECT_STREQ(s, "hello, world");
    char* before = s;
    EXPECT_EQ(HTSACat(&s, nullptr), before);
    HTSACopy(&s, nullptr);
    EXPECT_EQ(s, nullptr);
}

TEST(HTString, CopyAndAppendFromInsideTheTarget) {
    char* s = nullptr;
    HTSACopy(&s, "abcdef");
    HTSACopy(&s, s + 2);  // a source inside the string it replaces
    EXPECT_STREQ(s, "cdef");
    HTSACat(&s, s);  // appending a string to itself
    EXPECT_STREQ(s, "cdefcdef");
    HTSACat(&s, s + 6);
    EXPECT_STREQ(s, "cdefcdefef");
    std::string want = s;
    for (int i = 0; i < 6; ++i) {  // large enough for the block to move
        HTSACat(&s, s);
        want += want;
    }
    EXPECT_EQ(std::string(s), want);
    free(s);
}

TEST(HTString, NextFieldSplitsBlanksAndQuotes) {
    char line[] = "  one \"two \\\" 2\" three";
    char* cursor = line;
    EXPECT_STREQ(HTNextField(&cursor), "one");
    EXPECT_STREQ(HTNextField(&cursor), "two \\\" 2");  // escape kept as is
    EXPECT_STREQ(HTNextField(&cursor), "three");
    EXPECT_EQ(HTNextField(&cursor), nullptr);
    EXPECT_EQ(*cursor, '\0');
}

TEST(HTString, NextFieldEdgeCases) {
    struct Case { const char* line; std::vector<std::string> fields; };
    const Case cases[] = {
        {"", {}},
        {" \t\r\n", {}},
        {"\"unterminated quote", {"unterminated quote"}},
        {"a \"", {"a", ""}},  // a quote at the very end gives an empty field
        {"a\tb\x01" "c", {"a", "b", "c"}},
        {"\xE9t\xE9 x", {"\xE9t\xE9", "x"}},  // high bytes belong to fields
        {"\"a\\\\\" b", {"a\\\\", "b"}},
    };
    for (const auto& c : cases) {
        std::string copy = c.line;
        std::vector<char> buf(copy.begin(), copy.end());
        buf.push_back('\0');
        char* cursor = buf.data();
        std::vector<std::string> got;
        while (char* f = HTNextField(&cursor)) got.emplace_back(f);
        EXPECT_EQ(got, c.fields) << c.line;
        EXPECT_EQ(*cursor, '\0');
    }
}

TEST(HTString, TokensAreHeaderFieldNames) {
    struct Case { std::string text; bool want; };
    const Case cases[] = {
        {"Content-Type", true}, {"X-A", true}, {"!#$%&'*+-.^_`|~09azAZ", true}, {"a", true},
        {"", false},          {"X A", false}, {"X-A ", false}, {"X:A", false},  {"X(A)", false},
        {"X/A", false},       {"X\tA", false}, {"X\x7f", false}, {"X\xc3\xa9", false},
        {std::string("X\0A", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HTIsToken(c.text.data(), c.text.size()), c.want) << "\"" << c.text << "\"";
    EXPECT_TRUE(HTIsToken("Name: value", 4));  // the bytes counted, not the string
    EXPECT_FALSE(HTIsToken(nullptr, 3));
}

// The one reader of numbers from outside: digits only, in range, no overflow.
TEST(HTString, DecimalNumbersAreDigitsOnlyInTheirRange) {
    struct Case { std::string text; long long lo, hi; bool ok; long long value; };
    const Case cases[] = {
        {"0", 0, 10, true, 0},
        {"007", 0, 10, true, 7},
        {"10", 0, 10, true, 10},
        {"11", 0, 10, false, 0},
        {"2147483647", 0, 2147483647LL, true, 2147483647LL},
        {"2147483648", 0, 2147483647LL, false, 0},
        {"9223372036854775807", 0, LLONG_MAX, true, LLONG_MAX},
        {"9223372036854775808", 0, LLONG_MAX, false, 0},
        {"4294967496", 0, 999, false, 0},
        {"5", 6, 9, false, 0},
        {"", 0, 10, false, 0},
        {"+3", 0, 10, false, 0},
        {"-3", -10, 10, false, 0},
        {" 3", 0, 10, false, 0},
        {"3 ", 0, 10, false, 0},
        {"3abc", 0, 10, false, 0},
        {"0x1", 0, 10, false, 0},
        {"1 2", 0, 100, false, 0},
    };
    for (const auto& c : cases) {
        long long value = -1;
        EXPECT_EQ(static_cast<bool>(HTReadDecimalIn(c.text.c_str(), c.lo, c.hi, &value)), c.ok) << "\"" << c.text << "\"";
        EXPECT_EQ(value, c.ok ? c.value : -1) << "\"" << c.text << "\"";
    }
    long long value = -1;
    EXPECT_TRUE(HTReadDecimalSpan("200 OK", 3, 100, 599, &value));  // the bytes counted, not the string
    EXPECT_EQ(value, 200);
    EXPECT_FALSE(HTReadDecimalSpan("200", 0, 0, 10, &value));
    EXPECT_FALSE(HTReadDecimalIn(nullptr, 0, 10, &value));
    // A length from a peer: blanks around it are the field's, not the number's.
    EXPECT_TRUE(HTReadDecimal(" \t42 ", &value));
    EXPECT_EQ(value, 42);
    EXPECT_FALSE(HTReadDecimal("4 2", &value));
    EXPECT_FALSE(HTReadDecimal("+42", &value));
}

// The one reader of a fraction a person wrote: digits and one point, in range.
TEST(HTString, FractionsAreDigitsAndAPointInTheirRange) {
    struct Case { const char* text; double hi; bool ok; double value; };
    const Case cases[] = {
        {"0.5", 1, true, 0.5},
        {"0", 1, true, 0},
        {"1", 1, true, 1},
        {"1.000", 1, true, 1},
        {".25", 1, true, 0.25},
        {"2.", 100, true, 2},
        {"007.50", 100, true, 7.5},
        {"1.001", 1, false, 0},
        {"100.5", 100, false, 0},
        {"inf", 100, false, 0},
        {"INF", 100, false, 0},
        {"nan", 100, false, 0},
        {"infinity", 100, false, 0},
        {"-2", 100, false, 0},
        {"-0", 100, false, 0},
        {"+0.5", 1, false, 0},
        {"0.5abc", 1, false, 0},
        {"1e-1", 1, false, 0},
        {"0x1p-1", 1, false, 0},
        {"0,5", 1, false, 0},
        {" 0.5", 1, false, 0},
        {"0.5 ", 1, false, 0},
        {"1.2.3", 100, false, 0},
        {".", 1, false, 0},
        {"", 1, false, 0},
        {"1000000000000000000000000000000000000000000000000", 100, false, 0},
    };
    for (const auto& c : cases) {
        double value = -1;
        EXPECT_EQ(static_cast<bool>(HTReadFractionIn(c.text, 0, c.hi, &value)), c.ok) << "\"" << c.text << "\"";
        EXPECT_EQ(value, c.ok ? c.value : -1) << "\"" << c.text << "\"";
    }
    double value = -1;
    EXPECT_FALSE(HTReadFractionIn(nullptr, 0, 1, &value));
    EXPECT_FALSE(HTReadFractionIn("0.5", 0.75, 1, &value));
    EXPECT_EQ(value, -1);
}
