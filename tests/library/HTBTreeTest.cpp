/*
 * Exercises HTBTree, a balanced binary tree holding pointers to caller-owned objects ordered by a
 * comparison function. Each node links to its parent through up and records left_depth and
 * right_depth, the heights of its two subtrees, which check_subtree recomputes from the links and
 * compares. HTBTree_next given nullptr returns the first node and, given a node, its in-order
 * successor, so walk yields the objects in sorted order. Small tests pin exact shapes; larger ones
 * check stability and balance.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "HTBTree.h"

namespace {

struct Item {
    int key;
    int seq;  // order of insertion
};

// Negative, zero or positive as a's key is below, equal to or above b's; keys here stay within a
// few thousand, so the subtraction cannot overflow.
int by_key(const void* a, const void* b) {
    return static_cast<const Item*>(a)->key - static_cast<const Item*>(b)->key;
}

int key(const HTBTreeNode* n) { return static_cast<const Item*>(n->object)->key; }

std::vector<const Item*> walk(HTBTree* tree) {
    std::vector<const Item*> out;
    for (HTBTreeNode* n = HTBTree_next(tree, nullptr); n; n = HTBTree_next(tree, n))
        out.push_back(static_cast<const Item*>(n->object));
    return out;
}

// Checks links and recorded depths below n; returns the subtree's depth as
// its parent should record it.
int check_subtree(const HTBTreeNode* n, int* nodes) {
    if (!n) return 0;
    ++*nodes;
    if (n->left) {
        EXPECT_EQ(n->left->up, n);
    }
    if (n->right) {
        EXPECT_EQ(n->right->up, n);
    }
    EXPECT_EQ(n->left_depth, check_subtree(n->left, nodes));
    EXPECT_EQ(n->right_depth, check_subtree(n->right, nodes));
    // A leaf returns 1 + max(0, 0) = 1, so its parent must record 1 on that side, as the first
    // test expects of both children of the top.
    return 1 + std::max(n->left_depth, n->right_depth);
}

// Counts levels from the links alone, apart from the recorded depths, so wrong bookkeeping cannot
// satisfy the balance bound.
int height(const HTBTreeNode* n) { return n ? 1 + std::max(height(n->left), height(n->right)) : 0; }

std::vector<Item> items_with_keys(std::initializer_list<int> keys) {
    std::vector<Item> items;
    // seq is the index taken before the push, so items get 0, 1, 2 in order.
    for (int k : keys) items.push_back({k, int(items.size())});
    return items;
}

}  // namespace

// Added in ascending order, these would form a right-leaning chain; the tree must rotate so 2
// becomes the top with depth 1 on each side.
TEST(HTBTree, AscendingThreeRotateToABalancedTop) {
    std::vector<Item> items = items_with_keys({1, 2, 3});
    HTBTree* tree = HTBTree_new(by_key);
    for (Item& it : items) HTBTree_add(tree, &it);
    const HTBTreeNode* top = tree->top;
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(key(top), 2);
    EXPECT_EQ(top->up, nullptr);
    ASSERT_TRUE(top->left && top->right);
    EXPECT_EQ(key(top->left), 1);
    EXPECT_EQ(key(top->right), 3);
    EXPECT_EQ(top->left_depth, 1);
    EXPECT_EQ(top->right_depth, 1);
    int nodes = 0;
    check_subtree(top, &nodes);
    EXPECT_EQ(nodes, 3);
    HTBTree_free(tree);
}

// With 3, then 1 to its left, then 2 to the right of 1, the expected result is 1 on top, 3 as its
// right child and 2 as 3's left child: still three levels, right depth 2.
TEST(HTBTree, AZigZagOfThreeStaysAChainAfterOneRotation) {
    std::vector<Item> items = items_with_keys({3, 1, 2});
    HTBTree* tree = HTBTree_new(by_key);
    for (Item& it : items) HTBTree_add(tree, &it);
    const HTBTreeNode* top = tree->top;
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(key(top), 1);
    EXPECT_EQ(top->left, nullptr);
    ASSERT_NE(top->right, nullptr);
    EXPECT_EQ(key(top->right), 3);
    EXPECT_EQ(top->right->right, nullptr);
    ASSERT_NE(top->right->left, nullptr);
    EXPECT_EQ(key(top->right->left), 2);
    EXPECT_EQ(top->right_depth, 2);
    EXPECT_EQ(top->right->left_depth, 1);
    int nodes = 0;
    check_subtree(top, &nodes);

    std::vector<int> keys;
    for (const Item* it : walk(tree)) keys.push_back(it->key);
    EXPECT_EQ(keys, (std::vector<int>{1, 2, 3}));
    HTBTree_free(tree);
}

TEST(HTBTree, NextOnEmptyAndSingleNodeTrees) {
    HTBTree* tree = HTBTree_new(by_key);
    EXPECT_EQ(HTBTree_next(tree, nullptr), nullptr);
    Item only{7, 0};
    HTBTree_add(tree, &only);
    HTBTreeNode* first = HTBTree_next(tree, nullptr);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->object, &only);
    EXPECT_EQ(first, tree->top);
    EXPECT_EQ(first->left_depth, 0);
    EXPECT_EQ(first->right_depth, 0);
    EXPECT_EQ(HTBTree_next(tree, first), nullptr);
    HTBTree_free(tree);
}

// Keys 5, 5, 2, 5, 2 get seq 0 to 4; a stable order puts the 2s first as items 2 and 4, then the
// 5s as items 0, 1 and 3.
TEST(HTBTree, EqualObjectsComeOutInTheOrderAdded) {
    std::vector<Item> items = items_with_keys({5, 5, 2, 5, 2});
    HTBTree* tree = HTBTree_new(by_key);
    for (Item& it : items) HTBTree_add(tree, &it);
    std::vector<const Item*> got = walk(tree);
    std::vector<const Item*> want = {&items[2], &items[4], &items[0], &items[1], &items[3]};
    EXPECT_EQ(got, want);
    HTBTree_free(tree);
    // The tree never owned them.
    EXPECT_EQ(items[0].key, 5);
    EXPECT_EQ(items[4].seq, 4);
}

// Random keys with many duplicates, and sorted and reversed input: the walk
// must equal a stable sort, and every node's links and depths must stay right
// after each insertion.
TEST(HTBTree, InOrderWalkIsAStableSort) {
    std::mt19937 rng(12345);
    std::vector<std::vector<int>> inputs;
    for (int n : {10, 100, 2000}) {
        // Keys range over 0 to n/4, so with n = 100 only 26 values cover 100 items and duplicates
        // are certain.
        std::uniform_int_distribution<int> pick(0, n / 4);
        std::vector<int> keys(n);
        for (int& k : keys) k = pick(rng);
        inputs.push_back(keys);
    }
    std::vector<int> ascending(500), descending(500);
    for (int i = 0; i < 500; ++i) ascending[i] = i, descending[i] = 500 - i;
    inputs.push_back(ascending);
    inputs.push_back(descending);

    for (const std::vector<int>& keys : inputs) {
        std::vector<Item> items;
        for (int k : keys) items.push_back({k, int(items.size())});
        HTBTree* tree = HTBTree_new(by_key);
        for (size_t i = 0; i < items.size(); ++i) {
            HTBTree_add(tree, &items[i]);
            // A full check after every insertion costs time proportional to the tree's size, so
            // inputs above 100 items are checked only after the last one.
            if (items.size() <= 100 || i + 1 == items.size()) {
                int nodes = 0;
                check_subtree(tree->top, &nodes);
                ASSERT_EQ(nodes, int(i + 1));
                ASSERT_EQ(tree->top->up, nullptr);
            }
        }
        std::vector<const Item*> want;
        for (const Item& it : items) want.push_back(&it);
        std::stable_sort(want.begin(), want.end(),
                         [](const Item* a, const Item* b) { return a->key < b->key; });
        // The height bound below is twice the ceiling of log2(n + 1): for 2000 keys log2(2001) is
        // about 10.97, allowing 22 levels.
        EXPECT_EQ(walk(tree), want) << keys.size() << " keys";
        // Roughly balanced: sorted input must not grow a chain.
        EXPECT_LE(height(tree->top), 2 * int(std::ceil(std::log2(keys.size() + 1))));
        HTBTree_free(tree);
    }
}
