// Tests of the tee: both streams receive every call, the first always before
// the second, and a file writer as second stream stores the same data.
#include "HTTee.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "HTFWriter.h"
#include "TestStreams.h"

TEST(HTTee, EveryCallGoesToTheFirstStreamThenTheSecond) {
    StreamRecord s1, s2;
    StreamLog log;  // both streams' calls, in order
    HTStream* t = HTTee(new RecordingStream(&s1, &log, "s1"), new RecordingStream(&s2, &log, "s2"));
    EXPECT_STREQ(t->name(), "Tee");
    t->put_character('c');
    t->put_string("str");
    t->write("a\0b", 3);
    t->free();
    const std::vector<std::string> want = {
        "s1:char c",   "s2:char c",  "s1:string str",
        "s2:string str",
        "s1:write " + std::string("a\0b", 3), "s2:write " + std::string("a\0b", 3),
        "s1:free",     "s2:free",
    };
    EXPECT_EQ(describe_calls(log), want);

    log.clear();
    t = HTTee(new RecordingStream(&s1, &log, "s1"), new RecordingStream(&s2, &log, "s2"));
    t->abort(-3);
    EXPECT_EQ(describe_calls(log), (std::vector<std::string>{"s1:abort -3", "s2:abort -3"}));
}

TEST(HTTee, FileWriterAsSecondStreamGetsTheSameData) {
    FILE* fp = tmpfile();
    ASSERT_NE(fp, nullptr);
    StreamRecord s1;
    StreamLog log;
    HTStream* t = HTTee(new RecordingStream(&s1, &log, "s1"), HTFWriter_new(fp, YES));
    std::string sent;
    for (int i = 0; i < 300; i++) {
        std::string piece = "line " + std::to_string(i) + "\n";
        t->write(piece.data(), static_cast<int>(piece.size()));
        sent += piece;
    }
    t->put_string("end");
    t->put_character('\0');
    sent += std::string("end") + '\0';
    t->free();

    EXPECT_TRUE(s1.data == sent);
    EXPECT_EQ(describe_calls(log).back(), "s1:free");

    std::string stored;
    rewind(fp);
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, fp)) > 0) stored.append(block, n);
    fclose(fp);
    EXPECT_TRUE(stored == sent);
}

// A branch that could not be built (a cache writer that found no file to
// write, say) leaves the other stream to carry the data alone.
TEST(HTTee, AMissingStreamLeavesTheOtherAlone) {
    StreamRecord s1, s2;
    HTStream* only_first = new RecordingStream(&s1);
    HTStream* t = HTTee(only_first, nullptr);
    EXPECT_EQ(t, only_first);
    t->put_string("one");
    t->free();
    HTStream* only_second = new RecordingStream(&s2);
    t = HTTee(nullptr, only_second);
    EXPECT_EQ(t, only_second);
    t->write("two", 3);
    t->abort(-2);
    EXPECT_EQ(s1.data, "one");
    EXPECT_EQ(s1.frees, 1);
    EXPECT_EQ(s2.data, "two");
    EXPECT_EQ(s2.aborts, 1);
    EXPECT_EQ(HTTee(nullptr, nullptr), nullptr);
}
