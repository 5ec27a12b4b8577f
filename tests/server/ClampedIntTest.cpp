#include <gtest/gtest.h>

#include <climits>

#include "timeutil.h"

TEST(ClampedInt32, ReadsTheLeadingNumberAndClampsItToThirtyTwoBits) {
    struct Case { const char* text; int want; };
    const Case cases[] = {
        {"10", 10},
        {" \t 10", 10},                     // blanks and tabs before it skipped
        {"-1", -1},
        {"+7", 7},
        {"12abc", 12},                      // digits up to the first other character
        {"20,30", 20},
        {"abc", 0},                         // no digits
        {"", 0},
        {"-", 0},
        {"+", 0},
        {"- 5", 0},                         // the sign must touch the digits
        {"\n5", 0},                         // only blanks and tabs are skipped
        {"2147483647", INT_MAX},
        {"-2147483648", INT_MIN},
        {"2147483648", INT_MAX},
        {"-2147483649", INT_MIN},
        {"99999999999999999999999999", INT_MAX},
        {"-99999999999999999999999999", INT_MIN},
        {"000000000000000000000000042", 42},
    };
    for (const auto& c : cases) EXPECT_EQ(clamped_int32(c.text), c.want) << '"' << c.text << '"';
    EXPECT_EQ(clamped_int32(nullptr), 0);
}
