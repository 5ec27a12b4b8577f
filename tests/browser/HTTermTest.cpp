/*
 * Checks that HTTerm_safe turns every control byte except newline and tab, and DEL, into '?', and
 * that the write and printf wrappers pass their text through it.
 */
#include <gtest/gtest.h>

#include <string>

#include "HTTerm.h"
#include "TextTestUtil.h"

namespace {

TEST(HTTerm, ControlBytesOtherThanNewlineAndTabShowAsQuestionMarks) {
    for (int c = 1; c < 256; ++c) {
        char want = (c < 0x20 && c != '\n' && c != '\t') || c == 0x7F ? '?' : static_cast<char>(c);
        EXPECT_EQ(HTTerm_safe(static_cast<char>(c)), want) << c;
    }
}

TEST(HTTerm, WritesAndFormattedWritesAreMadeSafe) {
    CapturedOutput out;
    HTTerm_write(stdout, "a\x1b[2J\tb\n");
    HTTerm_printf(stdout, "KIV: %s (%d)\n", "x\x07y\x9b", 42);
    HTTerm_write(stdout, nullptr);
    // Byte 0x9B lies above 0x7F, so it passes unchanged, while 0x07 becomes '?'.
    EXPECT_EQ(out.finish(), "a?[2J\tb\nKIV: x?y\x9b (42)\n");
}

}  // namespace
