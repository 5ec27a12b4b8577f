/*
 * Tests the growable byte buffer: allocation in whole steps of its growby value with one byte
 * always kept spare, terminating and clearing, reserving room rounded up to the step, steps below
 * one, and exit with status 1 when a size would pass INT_MAX.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "HTChunk.h"

TEST(HTChunk, GrowsByItsStepKeepingOneSpareByte) {
    HTChunk* ch = HTChunkCreate(128);
    EXPECT_EQ(ch->data, nullptr);
    // Nothing is allocated at creation; the first put allocates a whole step of 128 bytes at once.
    HTChunkPutc(ch, 'x');
    EXPECT_EQ(ch->allocated, 128);
    for (int i = 1; i < 127; ++i) HTChunkPutc(ch, 'x');
    EXPECT_EQ(ch->size, 127);
    EXPECT_EQ(ch->allocated, 128);  // position 127 is the spare byte
    // With 127 bytes held, the 128th would use the last free byte, so the buffer grows by one
    // step: 128 + 128 = 256.
    HTChunkPutc(ch, 'y');
    EXPECT_EQ(ch->allocated, 256);
    EXPECT_EQ(ch->data[127], 'y');
    EXPECT_EQ(ch->data[128], '\0');  // grown bytes are zero
    HTChunkFree(ch);
}

TEST(HTChunk, PutsTerminateAndClear) {
    HTChunk* ch = HTChunkCreate(4);
    HTChunkPuts(ch, "hello");
    EXPECT_EQ(ch->size, 5);
    HTChunkTerminate(ch);
    EXPECT_EQ(ch->size, 6);  // the terminator counts
    EXPECT_STREQ(ch->data, "hello");
    HTChunkClear(ch);
    EXPECT_EQ(ch->data, nullptr);
    EXPECT_EQ(ch->size, 0);
    EXPECT_EQ(ch->allocated, 0);
    EXPECT_EQ(ch->growby, 4);
    HTChunkPuts(ch, "again");
    HTChunkTerminate(ch);
    EXPECT_STREQ(ch->data, "again");
    HTChunkFree(ch);
}

TEST(HTChunk, EnsureRoundsUpToTheStep) {
    HTChunk* ch = HTChunkCreate(128);
    HTChunkPutc(ch, 'a');
    ASSERT_EQ(ch->allocated, 128);
    // 300 is rounded up in steps of 128: 128 → 384, with the byte already held kept in place.
    HTChunkEnsure(ch, 300);
    EXPECT_EQ(ch->allocated, 384);
    EXPECT_EQ(ch->data[0], 'a');
    HTChunkEnsure(ch, 200);  // already enough: nothing changes
    EXPECT_EQ(ch->allocated, 384);
    HTChunkEnsure(ch, 384);
    EXPECT_EQ(ch->allocated, 384);
    HTChunkFree(ch);
}

TEST(HTChunk, AStepBelowOneGrowsByOne) {
    for (int step : {0, -5}) {
        HTChunk* ch = HTChunkCreate(step);
        HTChunkPuts(ch, "abc");
        HTChunkTerminate(ch);
        EXPECT_STREQ(ch->data, "abc");
        HTChunkEnsure(ch, 10);
        EXPECT_GE(ch->allocated, 10);
        HTChunkFree(ch);
    }
}

TEST(HTChunkDeathTest, ASizeThatWouldOverflowIsOutOfMemory) {
    HTChunk* ch = HTChunkCreate(1 << 20);
    EXPECT_EXIT(HTChunkEnsure(ch, INT_MAX - 5), testing::ExitedWithCode(1),
                "HTChunk HTChunkEnsure: out of memory.\nProgram aborted.");
    // EXPECT_EXIT runs its statement in a child process, so here data is still null. The fields
    // are set so that one more byte would need more than INT_MAX, and then reset before
    // HTChunkFree so the chunk is empty again.
    ch->allocated = INT_MAX - 10;  // pretend it is that large already
    ch->size = INT_MAX - 11;
    EXPECT_EXIT(HTChunkPutc(ch, 'x'), testing::ExitedWithCode(1), "HTChunk HTChunkPutc: out of memory");
    ch->allocated = 0;
    ch->size = 0;
    HTChunkFree(ch);
}
