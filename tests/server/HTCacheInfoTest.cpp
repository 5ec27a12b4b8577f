/*
 * Tests the .cache_info record file kept in each cache directory. cif_name gives its path;
 * cif_append_record and cif_write_record add tab-separated lines of a name and five numbers;
 * cif_find_record and cif_read_record read them back. A file's record is stored in its own
 * directory under its last path segment, and the last line for a name wins. The tests also cover
 * lines that are not records, negative values written as zero, paths with no directory, and
 * removal of the file.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "HTCacheInfo.h"
#include "ServerTestUtil.h"

namespace {

// Every field starts at -1, so a test can tell which places cif_find_record wrote.
struct Record {
    long loadDelay = -1, lastCheck = -1, expires = -1, maxUnused = -1, lastModified = -1;
};

// Wraps cif_find_record so that a test passes one Record instead of five pointers. found receives
// the call's result.
Record find(const std::string& path, BOOL* found) {
    Record r;
    *found = cif_find_record(path.c_str(), &r.loadDelay, &r.lastCheck, &r.expires, &r.maxUnused, &r.lastModified);
    return r;
}

// A trailing slash on the directory gives the same name with no doubled slash. Null input gives
// null.
TEST(HTCacheInfo, NamesTheRecordFileOfADirectory) {
    HTOwnedString plain(cif_name("/c/http/h"));
    HTOwnedString slash(cif_name("/c/http/h/"));
    EXPECT_STREQ(plain.get(), "/c/http/h/.cache_info");
    EXPECT_STREQ(slash.get(), "/c/http/h/.cache_info");
    EXPECT_EQ(cif_name(nullptr), nullptr);
}

// Records for two names interleave. Finding page.html returns the values of its second line, 4
// 1100 2100 0 0, and not those of its first.
TEST(HTCacheInfo, AppendsOneLinePerRecordAndTheLastOfANameWins) {
    TempDir dir("vexa-cif");
    const std::string file = dir.join("page.html");
    ASSERT_TRUE(cif_append_record(file.c_str(), 3, 1000, 2000, 86400, 900));
    ASSERT_TRUE(cif_append_record(dir.join("other").c_str(), 1, 2, 3, 4, 5));
    ASSERT_TRUE(cif_append_record(file.c_str(), 4, 1100, 2100, 0, 0));
    EXPECT_EQ(read_file(dir.join(".cache_info")),
              "page.html\t3\t1000\t2000\t86400\t900\n"
              "other\t1\t2\t3\t4\t5\n"
              "page.html\t4\t1100\t2100\t0\t0\n");
    BOOL found = NO;
    Record r = find(file, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.loadDelay, 4);
    EXPECT_EQ(r.lastCheck, 1100);
    EXPECT_EQ(r.expires, 2100);
    EXPECT_EQ(r.maxUnused, 0);
    EXPECT_EQ(r.lastModified, 0);
}

TEST(HTCacheInfo, SkipsLinesThatAreNotRecords) {
    TempDir dir("vexa-cif");
    write_file(dir.join(".cache_info"),
               "a\t1\t2\t3\t4\n"        // five fields
               "a\t1\tx\t3\t4\t5\n"     // text in a number's place
               "\n"
               // Numbers are digits only, each within a long, and nothing follows.
               "a\t-1\t20\t30\t40\t50\n"
               "a\t+1\t20\t30\t40\t50\n"
               "a\t1\t20\t30\t40\t50x\n"
               "a\t1\t2\t3\t4\t5\t6\n"
               "a\t99999999999999999999\t2\t3\t4\t5\n"
               // A line past 255 characters is no record, nor is its rest.
               + std::string(255, 'n') + "tail\t1\t2\t3\t4\t5\n" +
               "b 7 8 9 10 11\n"        // any white space separates
               "c\t1\t20\t30\t40\t9223372036854775807\n");
    // cif_open takes the directory, not a file inside it.
    FILE* fp = cif_open(dir.path().c_str(), "r");
    ASSERT_NE(fp, nullptr);
    char* name = nullptr;
    long v[5];
    // Every line before "b" is malformed, including the overlong one, whose "tail" remainder must
    // not be read as a new line. So the first record read is b, whose fields were separated by
    // blanks.
    ASSERT_TRUE(cif_read_record(fp, &name, &v[0], &v[1], &v[2], &v[3], &v[4]));
    EXPECT_STREQ(name, "b");
    EXPECT_EQ(v[4], 11);
    ASSERT_TRUE(cif_read_record(fp, &name, &v[0], &v[1], &v[2], &v[3], &v[4]));
    EXPECT_STREQ(name, "c");
    EXPECT_EQ(v[0], 1);
    EXPECT_EQ(v[1], 20);
    // The largest long is accepted, while the twenty-digit value above it overflowed and its line
    // was skipped.
    EXPECT_EQ(v[4], 9223372036854775807L);
    // At end of file the reader reports failure and resets its outputs: the name to null and the
    // numbers to zero.
    EXPECT_FALSE(cif_read_record(fp, &name, &v[0], &v[1], &v[2], &v[3], &v[4]));
    EXPECT_EQ(name, nullptr);
    EXPECT_EQ(v[0], 0);
    fclose(fp);
}

// With no matching record, the five out-places keep whatever the caller put there, here -1. That
// holds both when the directory has no record file and when only a differently cased name has a
// record.
TEST(HTCacheInfo, FindingLeavesThePlacesAloneWithoutARecord) {
    TempDir dir("vexa-cif");
    BOOL found = YES;
    Record r = find(dir.join("missing"), &found);  // no record file at all
    EXPECT_FALSE(found);
    EXPECT_EQ(r.lastCheck, -1);
    ASSERT_TRUE(cif_append_record(dir.join("x").c_str(), 1, 2, 3, 4, 5));
    r = find(dir.join("X"), &found);  // names compare with case
    EXPECT_FALSE(found);
    EXPECT_EQ(r.expires, -1);
}

// A bare name has no directory to hold a record file, and a directory that does not exist cannot
// get one, so both appends fail.
TEST(HTCacheInfo, APathWithoutASlashHasNoRecordFile) {
    BOOL found = YES;
    find("page.html", &found);
    EXPECT_FALSE(found);
    EXPECT_FALSE(cif_append_record("page.html", 1, 2, 3, 4, 5));
    EXPECT_FALSE(cif_append_record("/nonexistent-dir-vexa/x", 1, 2, 3, 4, 5));
}

TEST(HTCacheInfo, OpensTheRecordFileOfTheDirectoryHoldingAFile) {
    TempDir dir("vexa-cif");
    ASSERT_TRUE(dir.made());
    ASSERT_EQ(mkdir(dir.join("sub").c_str(), 0755), 0);
    // The record file is opened in the directory holding the file, here sub. The file itself need
    // not exist.
    FILE* fp = cif_open_for_file(dir.join("sub/page.html").c_str(), "a");
    ASSERT_NE(fp, nullptr);
    cif_write_record(fp, "page.html", 1, 2, 3, 4, 5);
    fclose(fp);
    EXPECT_EQ(read_file(dir.join("sub/.cache_info")), "page.html\t1\t2\t3\t4\t5\n");
    EXPECT_EQ(read_file(dir.join(".cache_info")), "-missing-");  // not the parent's

    fp = cif_open_for_file(dir.join("sub/other").c_str(), "r");  // any file of the directory
    ASSERT_NE(fp, nullptr);
    char* name = nullptr;
    long v[5];
    ASSERT_TRUE(cif_read_record(fp, &name, &v[0], &v[1], &v[2], &v[3], &v[4]));
    EXPECT_STREQ(name, "page.html");
    fclose(fp);

    EXPECT_EQ(cif_open_for_file("page.html", "r"), nullptr);  // no directory in the path
    EXPECT_EQ(cif_open_for_file(nullptr, "r"), nullptr);
    EXPECT_EQ(cif_open_for_file(dir.join("missing/page.html").c_str(), "a"), nullptr);
    // Reading needs the record file to exist already, whereas append mode creates it, as the first
    // call did for sub.
    EXPECT_EQ(cif_open_for_file(dir.join("page.html").c_str(), "r"), nullptr);  // no record file yet
}

TEST(HTCacheInfo, WritesAndRemovesForTheCollector) {
    TempDir dir("vexa-cif");
    FILE* fp = cif_open(dir.path().c_str(), "w");
    ASSERT_NE(fp, nullptr);
    cif_write_record(fp, "kept", 1, 2, 3, 4, 5);
    // A null name or a null stream writes nothing, so the file ends up holding only "kept" and
    // "late".
    cif_write_record(fp, nullptr, 1, 2, 3, 4, 5);
    cif_write_record(nullptr, "x", 1, 2, 3, 4, 5);
    // Numbers are read back as digits only: a negative one (a clock that
    // went back) is written as unknown.
    cif_write_record(fp, "late", -3, 2, -1, 4, 5);
    fclose(fp);
    EXPECT_EQ(read_file(dir.join(".cache_info")), "kept\t1\t2\t3\t4\t5\nlate\t0\t2\t0\t4\t5\n");
    // cif_append_record follows the same rule: the -1 load delay reads back as 0.
    ASSERT_TRUE(cif_append_record(dir.join("page").c_str(), -1, 7, 8, 9, 10));
    BOOL found = NO;
    Record r = find(dir.join("page"), &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(r.loadDelay, 0);
    EXPECT_EQ(r.lastCheck, 7);
    // cif_remove deletes the directory's record file, after which read_file reports it missing.
    cif_remove(dir.path().c_str());
    EXPECT_EQ(read_file(dir.join(".cache_info")), "-missing-");
}

}  // namespace
