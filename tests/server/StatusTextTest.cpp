/*
 * Checks that HTStatusText gives the reason phrase of each code in its table and one fallback text
 * for every other code.
 */
#include <gtest/gtest.h>

#include "statustext.h"

TEST(HTStatusText, GivesTheReasonPhraseOfEachKnownCode) {
    struct Case { int code; const char* text; };
    const Case cases[] = {
        {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Partial information"},
        {204, "No response"}, {301, "Moved"}, {302, "Found"}, {303, "Method"},
        {304, "Not modified"}, {400, "Bad request"}, {401, "Unauthorized"},
        {402, "Payment required"}, {403, "Forbidden"}, {404, "Not found"},
        {500, "Internal error"}, {501, "Not implemented"}, {502, "Bad gateway"},
        {504, "Gateway time-out"},
    };
    for (const auto& c : cases) EXPECT_STREQ(HTStatusText(c.code), c.text) << c.code;
}

TEST(HTStatusText, AnswersOtherCodesWithTheFallback) {
    // Neighbours of known codes such as 205, 305, 405 and 503 are included, to show that only
    // exact codes are matched, never a class or range.
    for (int code : {0, -1, 100, 205, 299, 305, 405, 503, 999})
        EXPECT_STREQ(HTStatusText(code), "Oops, dunno...") << code;
}
