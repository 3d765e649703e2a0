#include "base/rtl/btree.h"

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace {

struct Item {
    uint32_t key;
    uint32_t serial;  // tells equal keys apart
};

int CompareKeys(const void* a, const void* b, void*) {
    uint32_t x = static_cast<const Item*>(a)->key, y = static_cast<const Item*>(b)->key;
    return x < y ? -1 : x > y ? 1 : 0;
}

uint32_t KeyOf(const void* item) {
    return static_cast<const Item*>(item)->key;
}

// Checks every invariant of the subtree and appends its items in order;
// returns the depth of its leaves.
int CheckNode(const BTreeNode* node, bool isRoot, std::vector<Item>* out) {
    EXPECT_GE(node->count, isRoot ? 1u : BTREE_MIN_ITEMS);
    EXPECT_LE(node->count, BTREE_MAX_ITEMS);
    bool leaf = !node->child[0];
    int depth = -1;
    for (unsigned i = 0; i <= node->count; ++i) {
        if (leaf) {
            EXPECT_EQ(node->child[i], nullptr);
        } else {
            int d = CheckNode(node->child[i], false, out);
            if (depth >= 0) {
                EXPECT_EQ(d, depth) << "leaves at different depths";
            }
            depth = d;
        }
        if (i < node->count)
            out->push_back(*static_cast<const Item*>(node->item[i + 1]));
    }
    return leaf ? 1 : depth + 1;
}

// The items in order, after checking the tree's shape and order.
std::vector<Item> CheckTree(const CBTree& tree) {
    std::vector<Item> items;
    if (tree.Root())
        CheckNode(tree.Root(), true, &items);
    for (size_t i = 1; i < items.size(); ++i)
        EXPECT_LE(items[i - 1].key, items[i].key) << "out of order at " << i;
    return items;
}

// Item counts level by level: "1 / 8 8" is a root of one item over two
// nodes of eight.
std::string Shape(const CBTree& tree) {
    std::string s;
    std::vector<const BTreeNode*> level;
    if (tree.Root())
        level.push_back(tree.Root());
    while (!level.empty()) {
        std::vector<const BTreeNode*> next;
        if (!s.empty())
            s += " /";
        for (const BTreeNode* n : level) {
            if (!s.empty())
                s += ' ';
            s += std::to_string(n->count);
            if (n->child[0])
                for (unsigned i = 0; i <= n->count; ++i)
                    next.push_back(n->child[i]);
        }
        level.swap(next);
    }
    return s;
}

class RtlBTree : public ::testing::Test {
protected:
    void SetUp() override { tree.Init(CompareKeys, sizeof(Item)); }
    void Add(uint32_t key) {
        Item item{key, serial++};
        tree.Insert(&item);
    }
    bool Drop(uint32_t key) {
        Item item{key, 0};
        return tree.Remove(&item);
    }
    // Keys 1..n, ascending.
    void AddRange(uint32_t first, uint32_t last) {
        for (uint32_t k = first; k <= last; ++k)
            Add(k);
    }
    uint32_t Separator(unsigned i) const { return KeyOf(tree.Root()->item[i]); }

    CBTree tree;
    uint32_t serial = 1;
};

}  // namespace

TEST_F(RtlBTree, SplitAtSeventeenAndMergeBack) {
    AddRange(1, 16);
    EXPECT_EQ(Shape(tree), "16");
    Add(17);
    EXPECT_EQ(Shape(tree), "1 / 8 8");
    EXPECT_EQ(Separator(1), 9u);
    // Removing the root's only item leaves a right child of 7, which merges
    // with its left sibling of 8 into the new root.
    EXPECT_TRUE(Drop(9));
    EXPECT_EQ(Shape(tree), "16");
    EXPECT_EQ(CheckTree(tree).size(), 16u);
    Item nine{9, 0};
    EXPECT_EQ(tree.Find(&nine), nullptr);
}

TEST_F(RtlBTree, SplitPlacesTheNewItemOnEitherSide) {
    // Into the lower half: keys 2, 4, .. 32 then 3.
    for (uint32_t k = 2; k <= 32; k += 2)
        Add(k);
    Add(3);
    EXPECT_EQ(Shape(tree), "1 / 8 8");
    EXPECT_EQ(Separator(1), 16u);
    auto items = CheckTree(tree);
    EXPECT_EQ(items[1].key, 3u);
    // A new last item of a full left leaf becomes the separator itself.
    tree.Destroy();
    for (uint32_t k = 2; k <= 32; k += 2)
        Add(k);
    Add(17);
    EXPECT_EQ(Separator(1), 17u);
    EXPECT_EQ(Shape(tree), "1 / 8 8");
}

TEST_F(RtlBTree, UnderfullChildBorrowsOrMerges) {
    struct Case {
        const char* name;
        std::vector<uint32_t> add;  // after keys 10..170 step 10
        uint32_t drop;
        const char* shape;
        uint32_t separator;
    } cases[] = {
        // Left child falls to 7, right has 9: one item comes over.
        {"borrow from right", {175}, 10, "1 / 8 8", 100},
        // Right child falls to 7, left has 9: one item comes over.
        {"borrow from left", {5}, 170, "1 / 8 8", 80},
        // Left child of 7 and right of 8: merge into one root.
        {"merge leftmost", {}, 10, "16", 0},
        {"merge rightmost", {}, 170, "16", 0},
    };
    for (const Case& c : cases) {
        tree.Destroy();
        for (uint32_t k = 10; k <= 170; k += 10)
            Add(k);
        for (uint32_t k : c.add)
            Add(k);
        EXPECT_TRUE(Drop(c.drop)) << c.name;
        EXPECT_EQ(Shape(tree), c.shape) << c.name;
        if (c.separator) {
            EXPECT_EQ(Separator(1), c.separator) << c.name;
        }
        EXPECT_EQ(CheckTree(tree).size(), 17u + c.add.size() - 1) << c.name;
    }
}

TEST_F(RtlBTree, MissingKeysAndEmptyTrees) {
    EXPECT_FALSE(Drop(5));  // empty tree
    EXPECT_EQ(tree.Root(), nullptr);
    AddRange(1, 40);
    std::string before = Shape(tree);
    EXPECT_FALSE(Drop(0));
    EXPECT_FALSE(Drop(41));
    EXPECT_EQ(Shape(tree), before);
    EXPECT_EQ(CheckTree(tree).size(), 40u);
    for (uint32_t k = 1; k <= 40; ++k)
        ASSERT_TRUE(Drop(k));
    EXPECT_TRUE(tree.IsEmpty());
    EXPECT_FALSE(Drop(1));
    Add(3);  // an emptied tree takes items again
    EXPECT_EQ(Shape(tree), "1");
}

TEST_F(RtlBTree, IteratorBlocksChangesUntilReleased) {
    CBTreeIterator it;
    EXPECT_EQ(it.Last(&tree), nullptr);  // empty: detached again
    EXPECT_FALSE(it.IsAttached());
    Add(1);  // nothing holds the tree

    AddRange(2, 50);
    Item* last = static_cast<Item*>(it.Last(&tree));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->key, 50u);
    EXPECT_ASSERT(Add(51), "!m_iterators");
    EXPECT_ASSERT(Drop(3), "!m_iterators");
    EXPECT_ASSERT(tree.Destroy(), "!m_iterators");
    it.Release();
    it.Release();  // a second release is harmless
    EXPECT_TRUE(Drop(50));
    Add(51);

    // Attaching to another tree lets go of the first.
    CBTree other;
    other.Init(CompareKeys, sizeof(Item));
    Item seven{7, 0};
    other.Insert(&seven);
    EXPECT_EQ(KeyOf(it.Last(&tree)), 51u);
    EXPECT_EQ(KeyOf(it.Last(&other)), 7u);
    Add(52);
    EXPECT_ASSERT(other.Insert(&seven), "!m_iterators");
    it.Release();
}

TEST_F(RtlBTree, EqualItemsKeepInsertionOrder) {
    // Many equal keys force splits through runs of equals.
    std::mt19937 rng(3);
    std::vector<Item> all;
    for (int i = 0; i < 600; ++i) {
        Item item{uint32_t(rng() % 7), uint32_t(i)};
        tree.Insert(&item);
        all.push_back(item);
    }
    std::vector<Item> items = CheckTree(tree);
    ASSERT_EQ(items.size(), all.size());
    for (size_t i = 1; i < items.size(); ++i) {
        if (items[i].key == items[i - 1].key) {
            ASSERT_LT(items[i - 1].serial, items[i].serial) << "equal items out of insertion order";
        }
    }
}

TEST_F(RtlBTree, FindWithAnotherComparisonAndUserValue) {
    for (uint32_t k = 0; k < 500; ++k)
        Add(k * 3);
    // A comparison that takes a bare key and counts its calls through user.
    auto byKey = [](const void* key, const void* item, void* user) -> int {
        ++*static_cast<int*>(user);
        uint32_t x = *static_cast<const uint32_t*>(key), y = KeyOf(item);
        return x < y ? -1 : x > y ? 1 : 0;
    };
    int calls = 0;
    uint32_t key = 300;
    Item* found = static_cast<Item*>(tree.Find(&key, byKey, &calls));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, 300u);
    EXPECT_EQ(found->serial, 101u);
    EXPECT_GT(calls, 0);
    key = 301;
    EXPECT_EQ(tree.Find(&key, byKey, &calls), nullptr);
}

// Random inserts and removes against a multiset model, with the shape, the
// order, the lookups and the backward walk checked along the way.
TEST_F(RtlBTree, RandomOperationsAgainstModel) {
    std::mt19937 rng(20240611);
    std::multiset<uint32_t> model;
    std::map<uint32_t, uint32_t> keyOfSerial;  // live serials
    for (int round = 0; round < 4; ++round) {
        uint32_t range = round % 2 ? 64 : 5000;  // few keys: many duplicates
        for (int step = 0; step < 6000; ++step) {
            uint32_t key = rng() % range;
            // Grow in the first half of a round, shrink in the second.
            bool insert = rng() % 100 < (step < 3000 ? 70 : 30);
            if (insert) {
                keyOfSerial[serial] = key;
                Add(key);
                model.insert(key);
            } else {
                bool present = model.count(key) > 0;
                Item probe{key, 0};
                const Item* victim = static_cast<const Item*>(tree.Find(&probe));
                ASSERT_EQ(victim != nullptr, present);
                bool removed = tree.Remove(&probe);
                ASSERT_EQ(removed, present) << key;
                if (present)
                    model.erase(model.find(key));
            }
            if (step % 500 == 0 || step == 5999) {
                std::vector<Item> items = CheckTree(tree);
                ASSERT_EQ(items.size(), model.size());
                std::set<uint32_t> serials;
                auto m = model.begin();
                for (const Item& item : items) {
                    ASSERT_EQ(item.key, *m++);
                    ASSERT_TRUE(serials.insert(item.serial).second) << "item twice";
                    ASSERT_EQ(keyOfSerial.at(item.serial), item.key) << "item corrupted";
                }
                // The backward walk visits the same items in reverse.
                CBTreeIterator it;
                size_t n = items.size();
                for (void* p = it.Last(&tree); p; p = it.Prev()) {
                    ASSERT_GT(n, 0u);
                    --n;
                    ASSERT_EQ(static_cast<Item*>(p)->serial, items[n].serial);
                }
                EXPECT_EQ(n, 0u);
                EXPECT_FALSE(it.IsAttached());
            }
        }
    }
    // Drain: every remaining key comes out, the tree ends empty.
    while (!model.empty()) {
        ASSERT_TRUE(Drop(*model.begin()));
        model.erase(model.begin());
    }
    EXPECT_TRUE(tree.IsEmpty());
}

TEST_F(RtlBTree, DeepTreeAndItemsStayPut) {
    // Items keep their address while nodes split and merge around them.
    AddRange(1, 20000);
    Item probe{12345, 0};
    const void* at = tree.Find(&probe);
    ASSERT_NE(at, nullptr);
    for (uint32_t k = 1; k <= 20000; k += 2) {
        if (k != 12345) {
            ASSERT_TRUE(Drop(k));
        }
    }
    EXPECT_EQ(tree.Find(&probe), at);
    EXPECT_EQ(CheckTree(tree).size(), 10001u);
    int depth = 0;
    for (const BTreeNode* n = tree.Root(); n; n = n->child[0])
        ++depth;
    EXPECT_GE(depth, 3);
}
