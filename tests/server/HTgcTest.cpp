/*
 * Checks the cache collector's scoring arithmetic and its directory lock. The first tests pin
 * value_bucket, bucket_threshold, byte_factor and file_value case by case, each with worked
 * numbers. The last test forks a child whose cif_append_record must block while the parent holds
 * the directory lock. It confirms that through /proc/locks and checks that the record appears only
 * after the lock is released.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "HTCacheInfo.h"
#include "HTConfig.h"
#include "HTgc.h"
#include "ServerTestUtil.h"

namespace {

// Below 0.1 a bucket is 0.001 wide (0.0999 lands in 99); from 0.1 it is 0.01 wide, so 0.5 is 100 +
// 40 = 140. Negative values fall into bucket 0 and values past 1.09 into 199.
TEST(HTgc, SortsValuesIntoTwoHundredBuckets) {
    struct Case { double value; int bucket; };
    const Case cases[] = {
        {-0.5, 0}, {0, 0}, {0.0009, 0}, {0.001, 1}, {0.0999, 99}, {0.1, 100},
        {0.109, 100}, {0.11, 101}, {0.5, 140}, {1.0, 190}, {1.09, 199}, {7.0, 199},
    };
    for (const auto& c : cases) EXPECT_EQ(value_bucket(c.value), c.bucket) << c.value;
}

// Buckets are taken from 0 upward until their counts reach the asked number. For 101 the 100 in
// bucket 0 fall short, so empty buckets are skipped up to bucket 50, whose upper edge is 0.051.
TEST(HTgc, ThresholdIsTheUpperEdgeOfTheLastBucketTaken) {
    long h[200] = {};
    h[0] = 100;   // worthless copies
    h[50] = 300;  // values 0.050..0.051
    h[120] = 600; // values 0.30..0.31
    EXPECT_DOUBLE_EQ(bucket_threshold(0, h), 0.001);    // bucket 0 is always taken
    EXPECT_DOUBLE_EQ(bucket_threshold(100, h), 0.001);
    EXPECT_DOUBLE_EQ(bucket_threshold(101, h), 0.051);
    EXPECT_DOUBLE_EQ(bucket_threshold(400, h), 0.051);
    EXPECT_DOUBLE_EQ(bucket_threshold(401, h), 0.31);
    EXPECT_DOUBLE_EQ(bucket_threshold(5000, h), 1.1);    // all 200 taken
    EXPECT_DOUBLE_EQ(bucket_threshold(10, nullptr), 0.0);
}

// Between 100K and 4000K the factor falls linearly: 2050K gives (4000 - 2050) / 3900 = 0.5. The
// extra 1023 bytes over 100K do not lower it.
TEST(HTgc, SizeFactorFallsBetweenTheTwoLimits) {
    struct Case { long bytes; double factor; };
    const Case cases[] = {
        {50 * 1024, 1.0}, {100 * 1024 + 1023, 1.0}, {2050 * 1024, 0.5}, {3025 * 1024, 0.25},
        {4000 * 1024, 0.0}, {9000 * 1024, 0.0},
    };
    for (const auto& c : cases) EXPECT_DOUBLE_EQ(byte_factor(c.bytes), c.factor) << c.bytes;
}

// With maxUnused, expires and loadDelay zero, the age factor is multiplied by the fixed defaults
// the first expectation spells out.
TEST(HTgc, ValueIsTheProductOfItsFactors) {
    const time_t now = 2000000000;
    GcNode node = {};
    node.size = 1024;
    node.created = now - HTDaemonSettings.CacheClean / 2;  // age 0.5
    EXPECT_DOUBLE_EQ(file_value(&node, now), 0.5 * 0.05 * 0.001 * 0.05);  // the other defaults
    node.maxUnused = 1000;
    // 250 of 1000 allowed unused seconds gone leaves 1 - 250/1000 = 0.75.
    node.lastAccess = now - 250;  // access 0.75
    node.expires = now + 100;
    // 100 seconds left of a 400-second lifetime (created to expires) gives 0.25.
    node.created = now - 300;     // expiry 0.25, age almost 1
    node.loadDelay = 5;           // delay 0.25
    double age = 1.0 - 300.0 / HTDaemonSettings.CacheClean;
    EXPECT_DOUBLE_EQ(file_value(&node, now), age * 0.75 * 0.25 * 0.25);
    // 5000 unused seconds against 1000 allowed would give 1 - 5 = -4, which is clamped to 0 and
    // zeroes the whole product.
    node.lastAccess = now - 5000;  // a negative factor counts as 0
    EXPECT_DOUBLE_EQ(file_value(&node, now), 0.0);
}

TEST(HTgc, AnAppendWaitsWhileTheCollectorHoldsTheDirectory) {
    TempDir dir("vexa-gc-lock");
    int held = cif_lock_directory(dir.path().c_str());
    ASSERT_GE(held, 0);
    struct stat st;
    ASSERT_EQ(fstat(held, &st), 0);
    pid_t child = fork();
    if (child == 0) {
        close(held);  // the lock belongs to the parent's descriptor alone
        _exit(cif_append_record(dir.join("page").c_str(), 1, 2, 3, 4, 5) ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    bool waiting = false;
    // Polls for up to 400 × 25 ms, about ten seconds, until /proc/locks shows the child blocked on
    // the directory's inode.
    for (int i = 0; i < 400 && !waiting; ++i) {
        waiting = waits_for_lock(child, st.st_ino);
        if (!waiting) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    EXPECT_TRUE(waiting);
    struct stat info;
    // Confirms the append has not gone around the lock.
    EXPECT_NE(stat(dir.join(".cache_info").c_str(), &info), 0);  // nothing written yet
    // The child closed its copy, so this last descriptor's close releases the lock and lets the
    // blocked append proceed.
    close(held);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The record holds the page's name without its directory, then the five numbers, separated by
    // tabs.
    EXPECT_EQ(read_file(dir.join(".cache_info")), "page\t1\t2\t3\t4\t5\n");
}

}  // namespace
