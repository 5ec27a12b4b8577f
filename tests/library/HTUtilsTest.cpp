#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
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

// A trace may stand between a failed call and the report of its errno: it
// leaves errno as it was, even when writing the trace fails.
TEST(HTUtils, TraceLeavesErrnoAsItWas) {
    int saved_flag = HTTraceFlag;
    HTTraceFlag = HT_TRACE_ALL;
    fflush(stderr);
    int saved_stderr = dup(2);
    int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(saved_stderr, 0);
    ASSERT_GE(full, 0);
    dup2(full, 2);  // every write to it fails with ENOSPC
    for (int error : {ENOENT, ECONNRESET, 0}) {
        errno = error;
        HTTrace(HT_TRACE_ALL, "Label....... a trace that cannot be written\n");
        const int after = errno;
        EXPECT_EQ(after, error);
    }
    dup2(saved_stderr, 2);
    close(saved_stderr);
    close(full);
    clearerr(stderr);
    HTTraceFlag = saved_flag;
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
        {HT_VISIBLE_QUOTES, "say \"hi\" \\ \r", "say \\\"hi\\\" \\\\ \\x0D"},
        // UTF-8 text stays readable; the C1 controls (0x9B is CSI, as a
        // byte or as U+009B) and what is no well-formed UTF-8 do not.
        {HT_VISIBLE_UTF8, "caf\xc3\xa9 \xc2\xa0\xe2\x80\x9c\xf0\x9f\x98\x80\x7f",
         "caf\xc3\xa9 \xc2\xa0\xe2\x80\x9c\xf0\x9f\x98\x80\\x7F"},
        {HT_VISIBLE_UTF8, "\xc2\x9b" "2J\xc2\x85\x9b" "2J", "\\xC2\\x9B" "2J\\xC2\\x85\\x9B" "2J"},
        {HT_VISIBLE_UTF8, "\xe9t\xc0\xaf\xe0\x80\xaf\xed\xa0\x80", "\\xE9t\\xC0\\xAF\\xE0\\x80\\xAF\\xED\\xA0\\x80"},
        {HT_VISIBLE_UTF8, "\xf4\x90\x80\x80|\xf8\x88\x80\x80\x80|\xe2\x80",
         "\\xF4\\x90\\x80\\x80|\\xF8\\x88\\x80\\x80\\x80|\\xE2\\x80"},
        // The bidirectional controls (U+202A-U+202E, U+2066-U+2069) could
        // turn the line around, the line and paragraph separators (U+2028,
        // U+2029) end it for some readers; their neighbours pass.
        {HT_VISIBLE_UTF8, "a\xe2\x80\xae" "b\xe2\x80\xaa\xe2\x81\xa6\xe2\x81\xa9" "c\xe2\x80\xa8\xe2\x80\xa9" "d"
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xb0",
         "a\\xE2\\x80\\xAE" "b\\xE2\\x80\\xAA\\xE2\\x81\\xA6\\xE2\\x81\\xA9" "c\\xE2\\x80\\xA8\\xE2\\x80\\xA9" "d"
         "\xe2\x80\xa7\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xb0"},
        // So are the other format letters: the Arabic letter mark, the
        // left-to-right and right-to-left marks, a zero-width space, the
        // byte-order mark, a tag letter.
        {HT_VISIBLE_UTF8, "a\xd8\x9c" "b\xe2\x80\x8e\xe2\x80\x8f\xe2\x80\x8b" "c\xef\xbb\xbf\xf3\xa0\x80\xa1" "d",
         "a\\xD8\\x9C" "b\\xE2\\x80\\x8E\\xE2\\x80\\x8F\\xE2\\x80\\x8B" "c\\xEF\\xBB\\xBF\\xF3\\xA0\\x80\\xA1" "d"},
        {HT_VISIBLE_LOWER_HEX | HT_VISIBLE_UTF8 | HT_VISIBLE_QUOTES, "\"\xe9\n\\\xc3\xa9",
         "\\\"\\xe9\\x0a\\\\\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(HTVisible(c.in, c.style), c.out) << c.style << " " << c.out;
    EXPECT_EQ(HTVisible(nullptr, HT_VISIBLE_QUOTES), "");
}
