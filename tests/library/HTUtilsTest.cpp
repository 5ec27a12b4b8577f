#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "HTUtils.h"

TEST(HTUtilsDeathTest, OutOfMemoryEndsTheProgramWithTheModuleAndLabel) {
    EXPECT_EXIT(HTOutOfMemory("HTList", "HTList_new"), testing::ExitedWithCode(1),
                "^HTList HTList_new: out of memory.\nProgram aborted.\n$");
    EXPECT_EXIT(HTMalloc(static_cast<size_t>(-1) / 2, "HTChunk", "HTChunkPutc"),
                testing::ExitedWithCode(1), "HTChunk HTChunkPutc: out of memory");
}

TEST(HTUtils, TracesOnlyWhenTheMaskSharesABit) {
    int saved = HTTraceFlag;
    struct Case { int mask; int bits; bool shown; };
    const Case cases[] = {
        {0, HT_TRACE_ALL, false},
        {1, HT_TRACE_ALL, true},
        {HT_TRACE_URL, HT_TRACE_ANCHOR, false},
        {0x100, HT_TRACE_URL, true},
        {HT_TRACE_PROT, HT_TRACE_PROT, true},
    };
    for (const auto& c : cases) {
        HTTraceFlag = c.mask;
        testing::internal::CaptureStderr();
        HTTrace(c.bits, "Label....... %d\n", 42);
        std::string out = testing::internal::GetCapturedStderr();
        EXPECT_EQ(out, c.shown ? "Label....... 42\n" : "") << c.mask << " " << c.bits;
    }
    HTTraceFlag = saved;
}

TEST(HTVisible, ShowsOutsideBytesAsHexEscapes) {
    struct Case { const char* in; const char* out; };
    const Case cases[] = {{"plain text ~", "plain text ~"},
                          {"line\r\n", "line\\x0D\\x0A"},
                          {"\x1b[2J", "\\x1B[2J"},
                          {"caf\xc3\xa9", "caf\\xC3\\xA9"},
                          {"", ""}};
    for (const auto& c : cases) EXPECT_EQ(HTVisible(c.in), c.out) << c.out;
    EXPECT_EQ(HTVisible(nullptr), "");
}

TEST(HTVisible, StylesForLogLines) {
    struct Case { unsigned style; const char* in; const char* out; };
    const Case cases[] = {
        {HT_VISIBLE_LOWER_HEX, "a\x1b[2J\xff\"\\", "a\\x1b[2J\\xff\"\\"},
        {HT_VISIBLE_KEEP_HIGH, "caf\xc3\xa9\x7f\x9b", "caf\xc3\xa9\\x7F\x9b"},
        {HT_VISIBLE_QUOTES, "say \"hi\" \\ \r", "say \\\"hi\\\" \\\\ \\x0D"},
        {HT_VISIBLE_LOWER_HEX | HT_VISIBLE_KEEP_HIGH | HT_VISIBLE_QUOTES, "\"\xe9\n\\",
         "\\\"\xe9\\x0a\\\\"},
    };
    for (const auto& c : cases) EXPECT_EQ(HTVisible(c.in, c.style), c.out) << c.style << " " << c.out;
    EXPECT_EQ(HTVisible(nullptr, HT_VISIBLE_QUOTES), "");
}
