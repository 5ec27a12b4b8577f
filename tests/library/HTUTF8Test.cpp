// UTF-8 letters: the columns of the letters at the edges of the wide
// ranges, and how many letters fit in a number of columns.
#include "HTUTF8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string letter(unsigned long code) {
    char bytes[4];
    return std::string(bytes, static_cast<size_t>(HTUTF8_encode(code, bytes)));
}

TEST(HTUTF8, WideLettersTakeTwoColumnsToTheEdgesOfTheirRanges) {
    struct Case {
        unsigned long code;
        int columns;
    };
    const Case cases[] = {
        {0x10FF, 1},  {0x1100, 2},  {0x115F, 2},  {0x1160, 1},  {0x303E, 2},  {0x303F, 1},
        {0xFF60, 2},  {0xFF61, 1},  {0x1F64F, 2}, {0x1F650, 1}, {0x3FFFD, 2}, {0x40000, 1},
    };
    for (const Case& c : cases) {
        const std::string bytes = letter(c.code);
        EXPECT_EQ(HTUTF8_columns(bytes.data(), HTUTF8_letterLength(bytes.data(), bytes.size())), c.columns)
            << std::hex << c.code;
        EXPECT_EQ(HTUTF8_width(bytes.data(), bytes.size()), c.columns) << std::hex << c.code;
    }
}

// A wide letter that would take the last column and one more is left out.
TEST(HTUTF8, FitTakesWholeLettersWithinTheColumns) {
    const std::string wide = letter(0x65E5);  // 日
    const std::string text = "ab" + wide + "c";
    struct Case {
        std::string text;
        int columns;
        size_t bytes;
    };
    const Case cases[] = {
        {text, 2, 2},
        {text, 3, 2},  // one column left: the wide letter does not fit
        {text, 4, 5},
        {text, 5, 6},
        {text, 9, 6},
        {wide, 1, 0},
        {wide, 0, 0},
        {"\xc3\xa9\xe9x", 2, 3},  // a UTF-8 letter and a Latin-1 byte, a column each
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTUTF8_fit(c.text.data(), c.text.size(), c.columns), c.bytes) << c.text << " in " << c.columns;
}

}  // namespace
