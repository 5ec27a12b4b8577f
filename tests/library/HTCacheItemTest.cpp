// Tests of the cache-item list: removal from every list with the file, and
// the limit that makes room for one more copy.
#include "HTFWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TestUtil.h"

namespace {

bool file_exists(const std::string& name) {
    struct stat st;
    return stat(name.c_str(), &st) == 0;
}

// A fresh anchor, a temporary directory for the copies, and an empty global
// list; everything is cleared again afterwards.
class HTCacheItemTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        HTCacheItem_clearAll();
        anchor_ = HTParentAnchor_new();
    }

    void TearDown() override {
        HTCacheItem_clearAll();
        HTAnchor_delete(anchor_);
    }

    // Adds an item to both lists as the cache writer does; with a file name,
    // the file is created.
    HTCacheItem* add_item(time_t delay, const char* file = nullptr) {
        HTCacheItem* item = static_cast<HTCacheItem*>(calloc(1, sizeof(HTCacheItem)));
        item->anchor = anchor_;
        item->format = HTAtom_for("text/html");
        item->load_time = 1000;
        item->load_delay = delay;
        if (file) {
            std::string path = dir_.join(file);
            write_file(path, "");
            item->file_name = strdup(path.c_str());
        }
        if (!anchor_->cacheItems) anchor_->cacheItems = HTList_new();
        HTList_addObject(anchor_->cacheItems, item);
        if (!HTCacheItems) HTCacheItems = HTList_new();
        HTList_addObject(HTCacheItems, item);
        return item;
    }

    TempDir dir_{"cacheitemtest."};
    HTParentAnchor* anchor_ = nullptr;
};

}  // namespace

TEST_F(HTCacheItemTest, RemoveTakesItemOutOfBothListsAndRemovesItsFile) {
    HTCacheItem* keep = add_item(1, "keep.html");
    HTCacheItem* gone = add_item(2, "gone.html");
    std::string gone_file = gone->file_name;

    HTCacheItem_remove(HTCacheItems, gone);
    EXPECT_FALSE(file_exists(gone_file));
    EXPECT_TRUE(file_exists(keep->file_name));
    EXPECT_EQ(HTList_indexOf(HTCacheItems, gone), -1);
    EXPECT_EQ(HTList_indexOf(anchor_->cacheItems, gone), -1);
    EXPECT_EQ(HTList_count(HTCacheItems), 1);
    EXPECT_EQ(HTList_count(anchor_->cacheItems), 1);
}

TEST_F(HTCacheItemTest, RemoveAllAndClearAllEmptyTheListsAndRemoveFiles) {
    add_item(1, "a.html");
    add_item(2, "b.html");
    HTCacheItem_removeAll(anchor_->cacheItems);
    EXPECT_TRUE(HTList_isEmpty(anchor_->cacheItems));
    EXPECT_TRUE(HTList_isEmpty(HTCacheItems));
    EXPECT_FALSE(file_exists(dir_.join("a.html")));
    EXPECT_FALSE(file_exists(dir_.join("b.html")));

    add_item(3, "c.html");
    add_item(4, nullptr);  // an item without a file name is removed all the same
    HTCacheItem_clearAll();
    EXPECT_TRUE(HTList_isEmpty(HTCacheItems));
    EXPECT_TRUE(HTList_isEmpty(anchor_->cacheItems));
    EXPECT_FALSE(file_exists(dir_.join("c.html")));
}

TEST_F(HTCacheItemTest, LimitRemovesTheSmallestDelayOnlyWhenFull) {
    ASSERT_EQ(HTCacheLimit, 100);
    // In list order (newest first) the delays are 0, 5, 3 and then larger ones.
    for (int i = 0; i < 97; i++) add_item(10 + i);
    add_item(3);
    add_item(5);
    HTCacheItem* smallest = add_item(0, "smallest.html");
    ASSERT_EQ(HTList_count(HTCacheItems), 100);

    HTCacheItem_limit(HTCacheItems);
    EXPECT_EQ(HTList_count(HTCacheItems), 99);
    EXPECT_EQ(HTList_indexOf(HTCacheItems, smallest), -1);
    EXPECT_FALSE(file_exists(dir_.join("smallest.html")));

    // Below the limit nothing is removed.
    HTCacheItem_limit(HTCacheItems);
    EXPECT_EQ(HTList_count(HTCacheItems), 99);
}

TEST_F(HTCacheItemTest, LimitPrefersTheNewestAmongEqualDelays) {
    for (int i = 0; i < 98; i++) add_item(10);
    HTCacheItem* older = add_item(1);
    HTCacheItem* newer = add_item(1);
    HTCacheItem_limit(HTCacheItems);
    EXPECT_EQ(HTList_indexOf(HTCacheItems, newer), -1);
    EXPECT_GE(HTList_indexOf(HTCacheItems, older), 0);
}

TEST_F(HTCacheItemTest, DeletingTheAnchorRemovesItsItems) {
    HTParentAnchor* doc = HTParentAnchor_new();
    HTCacheItem* item = add_item(1, "doc.html");
    // Move the item over to the anchor that will be deleted.
    HTList_removeObject(anchor_->cacheItems, item);
    item->anchor = doc;
    doc->cacheItems = HTList_new();
    HTList_addObject(doc->cacheItems, item);

    EXPECT_TRUE(HTAnchor_delete(doc));
    EXPECT_TRUE(HTList_isEmpty(HTCacheItems));
    EXPECT_FALSE(file_exists(dir_.join("doc.html")));
}

TEST_F(HTCacheItemTest, LimitNeverTakesTheItemOfAnOpenCacheWriter) {
    // Two copies written at once with room for one: the first is still open
    // when the second asks for room, so neither may be removed under its
    // writer.
    HTRequest* request = HTRequest_new();
    request->anchor = anchor_;
    HTAnchor_setPhysical(anchor_, "http://h.dom/dir/page.html");
    char* saved_dir = HTCacheDir;
    HTCacheDir = strdup(dir_.path().c_str());
    int saved_limit = HTCacheLimit;
    HTCacheLimit = 1;

    HTStream* first = CacheWriter(request, nullptr, HTAtom_for("text/html"), nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    HTStream* second = CacheWriter(request, nullptr, HTAtom_for("text/html"), nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(HTList_count(HTCacheItems), 2);
    first->put_string("one");
    second->put_string("two");
    first->free();
    second->free();

    // Both copies are complete; once closed, an item may be taken again.
    ASSERT_EQ(HTList_count(HTCacheItems), 2);
    HTList* cur = HTCacheItems;
    std::string contents;
    while (auto* item = static_cast<HTCacheItem*>(HTList_nextObject(&cur))) contents += read_file(item->file_name);
    EXPECT_EQ(contents, "twoone");
    HTCacheItem_limit(HTCacheItems);
    EXPECT_EQ(HTList_count(HTCacheItems), 1);

    HTCacheLimit = saved_limit;
    free(HTCacheDir);
    HTCacheDir = saved_dir;
    request->anchor = nullptr;
    HTRequest_delete(request);
}
