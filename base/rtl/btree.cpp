#include "base/rtl/btree.h"

#include <cstring>

#include "base/os/win32/exe/memory.h"

namespace {

// An item on its way up from a split below: the item and the node that
// holds the items after it.
struct Pending {
    void* item;
    BTreeNode* right;
};

BTreeNode* NodeNew() {
    return static_cast<BTreeNode*>(MEMALLOC(sizeof(BTreeNode), MEM_FLAG_ZERO));
}

bool NodeIsLeaf(const BTreeNode* node) {
    return !node->child[0];
}

// The position of key in node: 0 when it sorts before item[1], else the last
// i whose item[i] does not sort after key. *found when item[i] equals key.
// The subtree to descend is child[position].
unsigned NodeSearch(const BTreeNode* node, const void* key, BTreeCompare compare, void* user,
                    bool* found) {
    int c = compare(key, node->item[1], user);
    if (c < 0) {
        *found = false;
        return 0;
    }
    unsigned i = node->count;
    for (; i > 1; --i) {
        int ci = compare(key, node->item[i], user);
        if (ci >= 0) {
            c = ci;
            break;
        }
    }
    *found = c == 0;  // c is the comparison with item[i]
    return i;
}

// Stores item at pos, with the items after it in right, in a node that has
// room.
void NodeShiftIn(BTreeNode* node, unsigned pos, void* item, BTreeNode* right) {
    ASSERT(node->count < BTREE_MAX_ITEMS);
    for (unsigned i = node->count; i >= pos; --i) {
        node->item[i + 1] = node->item[i];
        node->child[i + 1] = node->child[i];
    }
    node->item[pos] = item;
    node->child[pos] = right;
    ++node->count;
}

// Drops item[pos] and child[pos] from node.
void NodeShiftOut(BTreeNode* node, unsigned pos) {
    for (unsigned i = pos; i < node->count; ++i) {
        node->item[i] = node->item[i + 1];
        node->child[i] = node->child[i + 1];
    }
    node->child[node->count] = nullptr;
    --node->count;
}

// Puts `in` after position p of node. A full node splits: both halves keep 8
// items and the middle one goes up in *up with the new right half.
bool NodeInsert(BTreeNode* node, unsigned p, const Pending& in, Pending* up) {
    if (node->count < BTREE_MAX_ITEMS) {
        NodeShiftIn(node, p + 1, in.item, in.right);
        return false;
    }
    // Split so that, with the new item, the old node holds 9 before its last
    // moves up and the new node holds 8.
    unsigned m = p > 8 ? 9 : 8;
    BTreeNode* right = NodeNew();
    right->count = BTREE_MAX_ITEMS - m;
    for (unsigned i = 1; i <= right->count; ++i) {
        right->item[i] = node->item[m + i];
        right->child[i] = node->child[m + i];
        node->child[m + i] = nullptr;
    }
    node->count = m;
    if (p > 8)
        NodeShiftIn(right, p - m + 1, in.item, in.right);
    else
        NodeShiftIn(node, p + 1, in.item, in.right);
    up->item = node->item[node->count];
    right->child[0] = node->child[node->count];
    node->child[node->count] = nullptr;
    --node->count;
    up->right = right;
    return true;
}

bool InsertInto(BTreeNode* node, void* block, BTreeCompare compare, Pending* up) {
    if (!node) {
        *up = {block, nullptr};
        return true;
    }
    bool found;
    unsigned p = NodeSearch(node, block, compare, nullptr, &found);
    Pending sub;
    if (!InsertInto(node->child[p], block, compare, &sub))
        return false;
    return NodeInsert(node, p, sub, up);
}

// Merges child[j - 1], item[j] and child[j] of node into child[j - 1].
void NodeMerge(BTreeNode* node, unsigned j) {
    BTreeNode* left = node->child[j - 1];
    BTreeNode* right = node->child[j];
    ASSERT(left->count + 1 + right->count <= BTREE_MAX_ITEMS);
    unsigned n = left->count + 1;
    left->item[n] = node->item[j];
    left->child[n] = right->child[0];
    for (unsigned i = 1; i <= right->count; ++i) {
        left->item[n + i] = right->item[i];
        left->child[n + i] = right->child[i];
    }
    left->count = n + right->count;
    MemFree(right);
    NodeShiftOut(node, j);
}

// child[k] gets the separator item[k + 1]; the right sibling's first item
// becomes the separator.
void NodeBorrowRight(BTreeNode* node, unsigned k) {
    BTreeNode* c = node->child[k];
    BTreeNode* right = node->child[k + 1];
    ++c->count;
    c->item[c->count] = node->item[k + 1];
    c->child[c->count] = right->child[0];
    node->item[k + 1] = right->item[1];
    right->child[0] = right->child[1];
    NodeShiftOut(right, 1);
}

// child[k] gets the separator item[k] in front; the left sibling's last item
// becomes the separator.
void NodeBorrowLeft(BTreeNode* node, unsigned k) {
    BTreeNode* c = node->child[k];
    BTreeNode* left = node->child[k - 1];
    for (unsigned i = c->count; i >= 1; --i) {
        c->item[i + 1] = c->item[i];
        c->child[i + 1] = c->child[i];
    }
    c->child[1] = c->child[0];
    c->item[1] = node->item[k];
    c->child[0] = left->child[left->count];
    ++c->count;
    node->item[k] = left->item[left->count];
    left->child[left->count] = nullptr;
    --left->count;
}

// child[k] of node has fallen below the minimum.
void NodeRebalance(BTreeNode* node, unsigned k) {
    if (k > 0 && (k == node->count || node->child[k - 1]->count > BTREE_MIN_ITEMS)) {
        if (node->child[k - 1]->count > BTREE_MIN_ITEMS)
            NodeBorrowLeft(node, k);
        else
            NodeMerge(node, k);
    } else if (node->child[k + 1]->count > BTREE_MIN_ITEMS) {
        NodeBorrowRight(node, k);
    } else {
        NodeMerge(node, k > 0 ? k : 1);
    }
}

// Removes one item equal to key below node; returns its block or null.
void* RemoveFrom(BTreeNode* node, const void* key, BTreeCompare compare) {
    if (!node)
        return nullptr;
    bool found;
    unsigned p = NodeSearch(node, key, compare, nullptr, &found);
    if (found && NodeIsLeaf(node)) {
        void* block = node->item[p];
        for (unsigned i = p; i < node->count; ++i)
            node->item[i] = node->item[i + 1];
        --node->count;
        return block;
    }
    if (found) {
        // Trade places with the successor, the first item of the leftmost
        // leaf of child[p]: the key is then the least item there and is
        // removed from a leaf.
        BTreeNode* leaf = node->child[p];
        while (!NodeIsLeaf(leaf))
            leaf = leaf->child[0];
        void* t = node->item[p];
        node->item[p] = leaf->item[1];
        leaf->item[1] = t;
    }
    BTreeNode* child = node->child[p];
    void* block = RemoveFrom(child, key, compare);
    if (block && child && child->count < BTREE_MIN_ITEMS)
        NodeRebalance(node, p);
    return block;
}

void NodeFreeAll(BTreeNode* node) {
    if (!node)
        return;
    if (!NodeIsLeaf(node)) {
        for (unsigned i = 0; i <= node->count; ++i)
            NodeFreeAll(node->child[i]);
    }
    MemFree(node);
}

}  // namespace

void CBTree::Init(BTreeCompare compare, size_t itemBytes) {
    ASSERT(!m_root);
    ASSERT(compare);
    ASSERT(itemBytes);
    m_compare = compare;
    m_itemBytes = itemBytes;
    // Blocks start 8-aligned in their chunks; rounding keeps every item so.
    m_blockBytes = (itemBytes + sizeof(void*) - 1) / sizeof(void*) * sizeof(void*);
    m_pool.Init();
}

void CBTree::Insert(const void* item) {
    ASSERT(!m_iterators);
    ASSERT(m_compare);
    void* block = m_pool.Alloc(m_blockBytes, "BTreeSpare");
    std::memcpy(block, item, m_itemBytes);
    Pending up;
    if (InsertInto(m_root, block, m_compare, &up)) {
        BTreeNode* root = NodeNew();
        root->count = 1;
        root->item[1] = up.item;
        root->child[0] = m_root;
        root->child[1] = up.right;
        m_root = root;
    }
}

bool CBTree::Remove(const void* key) {
    ASSERT(!m_iterators);
    void* block = RemoveFrom(m_root, key, m_compare);
    if (!block)
        return false;
    if (!m_root->count) {
        BTreeNode* old = m_root;
        m_root = old->child[0];
        MemFree(old);
    }
    m_pool.Free(block);
    return true;
}

void* CBTree::Find(const void* key, BTreeCompare compare, void* user) const {
    if (!compare)
        compare = m_compare;
    for (const BTreeNode* node = m_root; node;) {
        bool found;
        unsigned p = NodeSearch(node, key, compare, user, &found);
        if (found)
            return node->item[p];
        node = node->child[p];
    }
    return nullptr;
}

void CBTree::Destroy() {
    ASSERT(!m_iterators);
    NodeFreeAll(m_root);
    m_root = nullptr;
    m_pool.Destroy();
}

void CBTreeIterator::Release() {
    if (m_tree) {
        ASSERT(m_tree->m_iterators);
        --m_tree->m_iterators;
        m_tree = nullptr;
    }
    m_top = 0;
}

void* CBTreeIterator::Leave() {
    Release();
    return nullptr;
}

void* CBTreeIterator::Last(CBTree* tree) {
    ASSERT(tree);
    Release();
    m_tree = tree;
    ++tree->m_iterators;
    m_forward = false;
    // Down the rightmost edge; each entry's index is one past its items,
    // meaning the walk has entered child[count].
    for (BTreeNode* node = tree->m_root; node; node = node->child[node->count]) {
        ASSERT(m_top < BTREE_MAX_DEPTH);
        m_stack[m_top++] = {node, node->count + 1};
    }
    return Prev();
}

void* CBTreeIterator::Prev() {
    ASSERT(!m_forward);
    if (!m_top)
        return Leave();
    Step* s = &m_stack[m_top - 1];
    if (!NodeIsLeaf(s->node)) {
        // item[index] was returned last; before it come the items of
        // child[index - 1], the greatest first.
        for (BTreeNode* node = s->node->child[s->index - 1]; node;
             node = node->child[node->count]) {
            ASSERT(m_top < BTREE_MAX_DEPTH);
            m_stack[m_top++] = {node, node->count + 1};
        }
        s = &m_stack[m_top - 1];
    }
    // A leaf walks down its items; an exhausted node hands back to its
    // parent, whose item before the child just finished comes next.
    for (;;) {
        if (--s->index >= 1)
            return s->node->item[s->index];
        if (--m_top == 0)
            return Leave();
        s = &m_stack[m_top - 1];
    }
}
