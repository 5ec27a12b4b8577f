// HTBTree: a binary search tree balanced by single rotations, driven by the
// subtree depths kept in every node.
#include "HTBTree.h"

#include <algorithm>
#include <cstdlib>

namespace {

constexpr int kMaxRotations = 7;  // per insertion

// The depth of a subtree as its parent records it.
int depth_of(const HTBTreeNode* n) { return n ? 1 + std::max(n->left_depth, n->right_depth) : 0; }

// After the subtree at n changed depth: corrects the depths recorded by its
// ancestors, up to the first one that does not change.
void update_ancestors(HTBTreeNode* n) {
    for (; n->up; n = n->up) {
        HTBTreeNode* parent = n->up;
        int& side = parent->left == n ? parent->left_depth : parent->right_depth;
        const int depth = depth_of(n);
        if (side == depth) break;
        side = depth;
    }
}

bool only_child_left(const HTBTreeNode* n) { return n->left && !n->right; }
bool only_child_right(const HTBTreeNode* n) { return n->right && !n->left; }

// Three nodes in a zig-zag: a single child with a single child on the other
// side, which is a leaf. Rotating cannot shorten it.
bool heads_zigzag(const HTBTreeNode* n) {
    if (only_child_left(n)) {
        const HTBTreeNode* c = n->left;
        return only_child_right(c) && !c->right->left && !c->right->right;
    }
    if (only_child_right(n)) {
        const HTBTreeNode* c = n->right;
        return only_child_left(c) && !c->left->left && !c->left->right;
    }
    return false;
}

// Rotates at n towards its lighter side: the child on the heavier side takes
// n's place and n becomes its child.
void rotate(HTBTreeNode* n) {
    const bool heavy_left = n->left_depth > n->right_depth;
    HTBTreeNode* child = heavy_left ? n->left : n->right;
    HTBTreeNode* moved = heavy_left ? child->right : child->left;
    HTBTreeNode* parent = n->up;

    child->up = parent;
    if (parent) (parent->left == n ? parent->left : parent->right) = child;
    n->up = child;
    if (moved) moved->up = n;
    if (heavy_left) {
        child->right = n;
        n->left = moved;
        n->left_depth = depth_of(moved);
        child->right_depth = depth_of(n);
    } else {
        child->left = n;
        n->right = moved;
        n->right_depth = depth_of(moved);
        child->left_depth = depth_of(n);
    }
    update_ancestors(child);
}

}  // namespace

HTBTree* HTBTree_new(HTComparer* compare) {
    HTBTree* tree = static_cast<HTBTree*>(HTMalloc(sizeof(HTBTree), "HTBTree.c", "HTBTree_new"));
    tree->compare = compare;
    tree->top = nullptr;
    return tree;
}

void HTBTree_add(HTBTree* tree, void* object) {
    if (!tree || !tree->compare) {
        HTTrace(HT_TRACE_ALL, "HTBTree..... Bad argument\n");
        return;
    }
    HTBTreeNode* node =
        static_cast<HTBTreeNode*>(HTCalloc(sizeof(HTBTreeNode), "HTBTree.c", "HTBTree_add"));
    node->object = object;
    if (!tree->top) {
        tree->top = node;
        return;
    }

    // Descend: before goes left, equal or after goes right.
    HTBTreeNode* at = tree->top;
    for (;;) {
        HTBTreeNode*& next = tree->compare(object, at->object) < 0 ? at->left : at->right;
        if (!next) {
            next = node;
            node->up = at;
            break;
        }
        at = next;
    }
    update_ancestors(node);

    // Walk up, rotating where the two sides differ by more than one level.
    HTBTreeNode* n = node->up;
    int rotations = 0;
    while (rotations < kMaxRotations) {
        if (abs(n->left_depth - n->right_depth) <= 1) {
            if (!n->up) break;
            n = n->up;
            continue;
        }
        ++rotations;
        if (heads_zigzag(n)) rotations = kMaxRotations;
        rotate(n);  // n is now one level lower; look at it again
    }
    while (n->up) n = n->up;
    tree->top = n;
}

HTBTreeNode* HTBTree_next(HTBTree* tree, HTBTreeNode* node) {
    if (!tree) return nullptr;
    if (!node) {
        node = tree->top;
        if (node)
            while (node->left) node = node->left;
        return node;
    }
    if (node->right) {
        node = node->right;
        while (node->left) node = node->left;
        return node;
    }
    while (node->up && node->up->right == node) node = node->up;
    return node->up;
}

void HTBTree_free(HTBTree* tree) {
    if (!tree) return;
    // Depth first without recursion: free leaves, cutting them from their parent.
    HTBTreeNode* n = tree->top;
    while (n) {
        if (n->left) {
            n = n->left;
        } else if (n->right) {
            n = n->right;
        } else {
            HTBTreeNode* parent = n->up;
            if (parent) (parent->left == n ? parent->left : parent->right) = nullptr;
            ::free(n);
            n = parent;
        }
    }
    ::free(tree);
}
