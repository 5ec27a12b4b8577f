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

TEST(HTUTF8, LettersTakeTheirColumnsToTheEdgesOfTheirRanges) {
    struct Case {
        unsigned long code;
        int columns;
    };
    const Case cases[] = {
        {0x10FF, 1},  {0x1100, 2},  {0x115F, 2},  {0x1160, 1},  {0x303E, 2},  {0x303F, 1},
        {0xFF60, 2},  {0xFF61, 1},  {0x1F64F, 2}, {0x1F650, 1}, {0x3FFFD, 2}, {0x40000, 1},
        // The zero-width joiners take none.
        {0x200C, 0},  {0x200D, 0},
    };
    for (const Case& c : cases) {
        const std::string bytes = letter(c.code);
        EXPECT_EQ(HTUTF8_columns(bytes.data(), HTUTF8_letterLength(bytes.data(), bytes.size())), c.columns)
            << std::hex << c.code;
        EXPECT_EQ(HTUTF8_width(bytes.data(), bytes.size()), c.columns) << std::hex << c.code;
    }
}

// The C1 controls, the line and paragraph separators and every format
// letter (category Cf) are never shown as they are, to the edges of their
// ranges; the letters beside them are.
TEST(HTUTF8, ControlsSeparatorsAndFormatLettersAreNotShown) {
    struct Case {
        unsigned long code;
        bool shown;
    };
    const Case cases[] = {
        {0x7F, false},     {0x80, false},     {0x9F, false},     {0xA0, true},      {0xAC, true},
        {0xAD, false},     {0xAE, true},      {0x5FF, true},     {0x600, false},    {0x605, false},
        {0x606, true},     {0x61B, true},     {0x61C, false},    {0x61D, true},     {0x6DD, false},
        {0x70F, false},    {0x890, false},    {0x891, false},    {0x892, true},     {0x8E2, false},
        {0x180E, false},   {0x200A, true},    {0x200B, false},   {0x200E, false},   {0x200F, false},
        {0x2010, true},    {0x2027, true},    {0x2028, false},   {0x2029, false},   {0x202E, false},
        {0x202F, true},    {0x205F, true},    {0x2060, false},   {0x2064, false},   {0x2065, true},
        {0x2066, false},   {0x2069, false},   {0x206A, false},   {0x206F, false},   {0x2070, true},
        {0xFEFE, true},    {0xFEFF, false},   {0xFF00, true},    {0xFFF8, true},    {0xFFF9, false},
        {0xFFFB, false},   {0xFFFC, true},    {0x110BD, false},  {0x110CD, false},  {0x1342F, true},
        {0x13430, false},  {0x1343F, false},  {0x1BCA0, false},  {0x1BCA3, false},  {0x1D172, true},
        {0x1D173, false},  {0x1D17A, false},  {0x1D17B, true},   {0xDFFFF, true},   {0xE0000, false},
        {0xE0001, false},  {0xE0020, false},  {0xE007F, false},  {0xE0080, true},   {0x10FFFD, true},
    };
    for (const Case& c : cases) {
        const std::string bytes = letter(c.code);
        const int want = c.shown ? static_cast<int>(bytes.size()) : 0;
        EXPECT_EQ(HTUTF8_visibleLength(bytes.data(), bytes.size()), want) << std::hex << c.code;
    }
}

// What a terminal may simply leave out: the format letters that show
// nothing and turn nothing around. Controls, separators and bidirectional
// controls are no such letters (they are shown as '?'), nor is a letter
// that shows.
TEST(HTUTF8, FormatLettersThatShowNothingMayBeLeftOut) {
    struct Case {
        unsigned long code;
        bool silent;
    };
    const Case cases[] = {
        {0xAD, true},    {0x200B, true},  {0x200C, true},  {0x200D, true},   {0x200E, true},
        {0x200F, true},  {0x061C, true},  {0x2060, true},  {0xFEFF, true},   {0xE0041, true},
        {0x85, false},   {0x2028, false}, {0x202A, false}, {0x202E, false},  {0x2066, false},
        {0x2069, false}, {0xE9, false},   {0x6CC, false},  {0x202F, false},  {0x4E2D, false},
    };
    for (const Case& c : cases) {
        const std::string bytes = letter(c.code);
        const int want = c.silent ? static_cast<int>(bytes.size()) : 0;
        EXPECT_EQ(HTUTF8_silentLength(bytes.data(), bytes.size()), want) << std::hex << c.code;
    }
    EXPECT_EQ(HTUTF8_silentLength("\xe2\x80", 2), 0) << "a letter cut short";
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
