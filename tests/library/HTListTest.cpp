/*
 * Checks the HTList C API as a stack of object pointers. objectAt, indexOf and nextObject count
 * from the object added last. removeLastObject takes the newest entry and removeFirstObject the
 * oldest. A pointer added twice is stored twice. A null list reads as empty, while adding to no
 * list ends the process.
 */
#include <gtest/gtest.h>

#include "HTList.h"

namespace {
// The tests use only the addresses of these three ints, as distinct objects to store and compare.
int a, b, c;
}

TEST(HTList, PositionsCountFromTheNewestObject) {
    HTList* list = HTList_new();
    HTList_addObject(list, &a);
    HTList_addObject(list, &b);
    HTList_addObject(list, &c);
    EXPECT_EQ(HTList_count(list), 3);
    EXPECT_EQ(HTList_objectAt(list, 0), &c);
    EXPECT_EQ(HTList_objectAt(list, 2), &a);
    // Index 3 is one past the oldest entry and -1 is negative, and both give null.
    EXPECT_EQ(HTList_objectAt(list, 3), nullptr);
    EXPECT_EQ(HTList_objectAt(list, -1), nullptr);
    EXPECT_EQ(HTList_indexOf(list, &b), 1);

    // nextObject moves the cursor through its pointer argument, so a copy is walked and list keeps
    // its head for the removals below.
    HTList* cur = list;
    EXPECT_EQ(HTList_nextObject(&cur), &c);
    EXPECT_EQ(HTList_nextObject(&cur), &b);
    EXPECT_EQ(HTList_nextObject(&cur), &a);
    EXPECT_EQ(HTList_nextObject(&cur), nullptr);

    EXPECT_EQ(HTList_removeLastObject(list), &c);   // newest
    EXPECT_EQ(HTList_removeFirstObject(list), &a);  // oldest
    EXPECT_EQ(HTList_count(list), 1);
    EXPECT_EQ(HTList_removeFirstObject(list), &b);
    EXPECT_EQ(HTList_removeFirstObject(list), nullptr);
    EXPECT_EQ(HTList_removeLastObject(list), nullptr);
    HTList_delete(list);
}

TEST(HTList, TheSamePointerTwiceIsStoredTwiceAndRemovedNewestFirst) {
    HTList* list = HTList_new();
    HTList_addObject(list, &a);
    HTList_addObject(list, &b);
    HTList_addObject(list, &a);
    EXPECT_EQ(HTList_indexOf(list, &a), 0);
    // Of the two &a entries, the one added last goes, so indexOf then finds the older copy at
    // position 1.
    EXPECT_TRUE(HTList_removeObject(list, &a));
    EXPECT_EQ(HTList_count(list), 2);
    EXPECT_EQ(HTList_indexOf(list, &a), 1);  // the older copy stays
    EXPECT_FALSE(HTList_removeObject(list, &c));
    HTList_delete(list);
}

TEST(HTList, NullListIsEmpty) {
    EXPECT_EQ(HTList_count(nullptr), 0);
    EXPECT_EQ(HTList_indexOf(nullptr, &a), -1);
    EXPECT_EQ(HTList_objectAt(nullptr, 0), nullptr);
    EXPECT_FALSE(HTList_removeObject(nullptr, &a));
    EXPECT_EQ(HTList_removeLastObject(nullptr), nullptr);
    EXPECT_EQ(HTList_removeFirstObject(nullptr), nullptr);
    HTList* cur = nullptr;
    EXPECT_EQ(HTList_nextObject(&cur), nullptr);
    HTList_delete(nullptr);
}

TEST(HTListDeathTest, AddingToNoListIsAProgrammingError) {
    // The empty pattern matches any message, so only the death of the process is checked.
    EXPECT_DEATH(HTList_addObject(nullptr, &a), "");
}
