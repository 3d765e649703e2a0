// Balanced tree: CBTree keeps fixed-size items in the order of a caller's
// comparison, as a B-tree of nodes holding up to BTREE_MAX_ITEMS pointers.
//
// Items are copied once, on Insert, into blocks of the tree's own pool
// (tagged "BTreeSpare"); nodes hold pointers to the blocks, so splits,
// merges and borrows move only pointers and an item stays at one address for
// as long as it is in the tree.
//
// Nodes: count, child[0..16] and item[1..16] (items are numbered from 1).
// child[i] holds the items between item[i] and item[i + 1], child[0] those
// before item[1]; leaves have no children. Invariants: every node but the
// root holds 8 to 16 items, all leaves are at one depth, and an in-order walk
// is non-decreasing. Equal items may coexist: Insert places a new item after
// the equal ones met on its way down, and Remove takes any one equal item.
//
// Comparisons take (a, b, user) and return negative, 0 or positive as a sorts
// before, equal to or after b. The tree's own comparison gets a null user.
// Find may use another comparison as long as it agrees with the tree's order
// (looking up by a key that is only part of an item, say).
//
// Iterators: an attached iterator holds a path of {node, index} from the root
// and would be broken by any change, so a tree refuses Insert, Remove and
// Destroy (assertion "!m_iterators") while one is attached. The walk is
// backwards from the greatest item (Last, then Prev).
#pragma once

#include <cstddef>

#include "base/rtl/blockpool.h"

using BTreeCompare = int (*)(const void* a, const void* b, void* user);

inline constexpr unsigned BTREE_MAX_ITEMS = 16;
inline constexpr unsigned BTREE_MIN_ITEMS = 8;
inline constexpr unsigned BTREE_MAX_DEPTH = 16;

struct BTreeNode {
    unsigned count;                        // items in use, 1..16
    BTreeNode* child[BTREE_MAX_ITEMS + 1];  // all null in a leaf
    void* item[BTREE_MAX_ITEMS + 1];        // item[0] is unused
};

class CBTree {
public:
    CBTree() = default;
    CBTree(const CBTree&) = delete;
    CBTree& operator=(const CBTree&) = delete;
    ~CBTree() { Destroy(); }

    void Init(BTreeCompare compare, size_t itemBytes);
    // Copies itemBytes of item into the tree.
    void Insert(const void* item);
    // Removes one item equal to key; false when there is none.
    bool Remove(const void* key);
    // An item equal to key by compare (the tree's own when null), or null.
    void* Find(const void* key, BTreeCompare compare = nullptr, void* user = nullptr) const;
    // Drops every item and node and the pool; the tree is empty afterwards.
    void Destroy();

    bool IsEmpty() const { return !m_root; }
    const BTreeNode* Root() const { return m_root; }

private:
    friend class CBTreeIterator;

    BTreeNode* m_root = nullptr;       // null when empty
    BTreeCompare m_compare = nullptr;  // the tree's order
    CBlockPool m_pool;                 // item blocks
    size_t m_blockBytes = 0;           // itemBytes rounded up for the pool
    size_t m_itemBytes = 0;            // bytes copied per item
    unsigned m_iterators = 0;          // iterators attached to this tree
};

class CBTreeIterator {
public:
    CBTreeIterator() = default;
    CBTreeIterator(const CBTreeIterator&) = delete;
    CBTreeIterator& operator=(const CBTreeIterator&) = delete;
    ~CBTreeIterator() { Release(); }

    void Release();
    // Attaches to tree and returns its greatest item; null, detached, when
    // the tree is empty.
    void* Last(CBTree* tree);
    // The item before the last one returned; null, detached, after the first.
    void* Prev();

    bool IsAttached() const { return m_tree != nullptr; }

private:
    struct Step {
        BTreeNode* node;
        unsigned index;
    };

    void* Leave();

    bool m_forward = true;     // false for the backward walk
    CBTree* m_tree = nullptr;  // null when detached
    unsigned m_top = 0;        // entries on the path stack
    Step m_stack[BTREE_MAX_DEPTH];
};
