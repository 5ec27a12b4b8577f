// HTBTree: an ordered container of untyped objects: a binary search tree kept
// roughly balanced by single rotations, walked in order with HTBTree_next.
// The tree never owns its objects.
#pragma once
#include "HTUtils.h"

// Negative when new_object goes before old_object (already in the tree); an
// object equal to one present goes after it.
typedef int HTComparer(const void* new_object, const void* old_object);

struct HTBTreeNode {
    void* object;
    HTBTreeNode* up;     // NULL for the top
    HTBTreeNode* left;
    int left_depth;      // 0 without a left child, else 1 + its larger depth
    HTBTreeNode* right;
    int right_depth;
};

struct HTBTree {
    HTComparer* compare;
    HTBTreeNode* top;  // NULL for an empty tree
};

HTBTree* HTBTree_new(HTComparer* compare);
// Inserts the object (equal objects keep their order of insertion).
void HTBTree_add(HTBTree* tree, void* object);
// The in-order successor of node; the first node for NULL; NULL after the last.
HTBTreeNode* HTBTree_next(HTBTree* tree, HTBTreeNode* node);
// Frees the nodes and the tree; the objects are untouched.
void HTBTree_free(HTBTree* tree);
