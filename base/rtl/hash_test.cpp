#include "base/rtl/hash.h"

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace {

// Ids as their own hashes, so a test chooses the slot of every node. A
// virtual table and a field put the link away from the node's start.
struct DirectNode : CHashKeyDirect {
    explicit DirectNode(uint32_t id) : CHashKeyDirect(id) {}
    virtual ~DirectNode() = default;
    int order = 0;
    CHashLink m_link;
};
using DirectTable = CHashTableDecl<DirectNode, &DirectNode::m_link>;

struct IdNode : THashKeyVal<uint32_t> {
    explicit IdNode(uint32_t id) : THashKeyVal(id) {}
    int order = 0;
    CHashLink m_link;
};
using IdTable = CHashTableDecl<IdNode, &IdNode::m_link>;

struct Pair {
    uint32_t a, b;
    bool operator==(const Pair&) const = default;
};
struct PairNode : THashKeyVal<Pair> {
    explicit PairNode(Pair key) : THashKeyVal(key) {}
    CHashLink m_link;
};

template <class Table>
std::vector<int> Orders(const Table& table) {
    std::vector<int> orders;
    for (auto* node : table)
        orders.push_back(node->order);
    return orders;
}

// Nodes made and kept in order of creation; node i has order i.
template <class Node>
struct Nodes {
    Node* Make(uint32_t key) {
        nodes.push_back(std::make_unique<Node>(key));
        nodes.back()->order = int(nodes.size() - 1);
        return nodes.back().get();
    }
    std::vector<std::unique_ptr<Node>> nodes;
};

std::vector<int> Range(int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i)
        v.push_back(i);
    return v;
}

}  // namespace

TEST(RtlHash, ByteHash) {
    EXPECT_EQ(HashComputeBytes(nullptr, 0), 0x325D1EAEu);
    EXPECT_EQ(HashGetByteTable()[0], 0x2EB3C21Du);
    EXPECT_EQ(HashGetByteTable()[7], 0xA162D466u);
    const uint8_t bytes[8] = {0x78, 0x56, 0x34, 0x12, 0xF0, 0xDE, 0xBC, 0x9A};
    EXPECT_EQ(HashComputeDword(0x12345678), HashComputeBytes(bytes, 4))
        << "a word hashes as its bytes, least significant first";
    EXPECT_EQ(HashBytes8(bytes), HashComputeBytes(bytes, 8));
    EXPECT_NE(HashComputeDword(1), HashComputeDword(0x100));
    EXPECT_NE(HashComputeBytes(bytes, 3), HashComputeBytes(bytes, 4));
}

TEST(RtlHash, GrowthFollowsTheChainThatReceivesTheNode) {
    DirectTable table;
    Nodes<DirectNode> n;
    EXPECT_EQ(table.SlotCount(), 8u);
    for (uint32_t id : {0u, 8u, 16u, 24u})
        table.Add(n.Make(id));
    table.Add(n.Make(3));  // a slot of its own
    EXPECT_EQ(table.SlotCount(), 8u);
    // The fifth node of slot 0 doubles the table before it is linked; in 16
    // slots it then lands in slot 0 with 0 and 16.
    table.Add(n.Make(32));
    EXPECT_EQ(table.SlotCount(), 16u);
    // A chain of one does not grow the table, whatever the total.
    table.Add(n.Make(35));
    EXPECT_EQ(table.SlotCount(), 16u);
    for (auto& node : n.nodes)
        EXPECT_EQ(table.Find(CHashKeyDirect(node->GetValue())), node.get());
    EXPECT_EQ(table.Find(CHashKeyDirect(48)), nullptr);
    EXPECT_EQ(Orders(table), Range(7)) << "iteration is insertion order after a doubling";
}

TEST(RtlHash, GrowthStopsAtTheSlotLimit) {
    DirectTable table;
    Nodes<DirectNode> n;
    table.SetSlotCount(512);
    for (uint32_t i = 0; i < 4; ++i)
        table.Add(n.Make(i * 512));
    table.Add(n.Make(4 * 512));
    EXPECT_EQ(table.SlotCount(), 1024u);
    for (uint32_t i = 5; i < 40; ++i)
        table.Add(n.Make(i * 1024));
    EXPECT_EQ(table.SlotCount(), 1024u) << "long chains at the limit";
    for (auto& node : n.nodes)
        EXPECT_EQ(table.Find(CHashKeyDirect(node->GetValue())), node.get());
    EXPECT_EQ(Orders(table), Range(40));
    // Beyond the limit only on request.
    table.SetSlotCount(4096);
    EXPECT_EQ(table.SlotCount(), 4096u);
    for (auto& node : n.nodes)
        EXPECT_EQ(table.Find(CHashKeyDirect(node->GetValue())), node.get());
    table.SetSlotCount(2);
    for (auto& node : n.nodes)
        EXPECT_EQ(table.Find(CHashKeyDirect(node->GetValue())), node.get());
    EXPECT_EQ(Orders(table), Range(40));
}

// FitSlots takes a table past the limit for a count of nodes, about four a
// chain, and never shrinks it; lookups and order survive.
TEST(RtlHash, FitSlotsKeepsChainsShortPastTheLimit) {
    IdTable table;
    Nodes<IdNode> n;
    struct Step {
        unsigned count;
        unsigned slots;  // afterwards
    };
    unsigned added = 0;
    for (Step step : {Step{8192, 2048}, Step{8195, 2048}, Step{40000, 16384}, Step{10, 16384}}) {
        for (; added < step.count; ++added)
            table.Add(n.Make(added * 7919));
        table.FitSlots(step.count);
        EXPECT_EQ(table.SlotCount(), step.slots) << step.count;
    }
    for (auto& node : n.nodes)
        ASSERT_EQ(table.Find(THashKeyVal<uint32_t>(node->GetValue())), node.get());
    EXPECT_EQ(Orders(table), Range(int(n.nodes.size())));
    table.Destroy();
}

TEST(RtlHash, SlotCounts) {
    DirectTable table;
    EXPECT_ASSERT(table.SetSlotCount(12), "!(count & (count - 1))");
    EXPECT_ASSERT(table.SetSlotCount(1), "count >= 2");
    EXPECT_ASSERT(table.SetSlotCount(0), "count >= 2");
    EXPECT_EQ(table.SlotCount(), 8u);

    struct Case {
        unsigned asked, slots;
    } cases[] = {{12, 16}, {3, 8}, {0, 8}, {8, 8}, {9, 16}, {65536, 65536}};
    for (const Case& c : cases) {
        CHashTableDecl<DirectNode, &DirectNode::m_link> sized(c.asked);
        EXPECT_EQ(sized.SlotCount(), c.slots) << c.asked;
    }
    // The slot-count form is for a table not yet set up.
    EXPECT_ASSERT(table.Init(MemberOffset(&DirectNode::m_link), 64), "!m_slotListArray.Count()");
}

TEST(RtlHash, LookupsCompareHashThenKeyAndFindTheFirstMatch) {
    // Ids whose direct hashes share a slot but differ, and equal ids.
    DirectTable direct;
    Nodes<DirectNode> n;
    DirectNode* a = n.Make(5);
    DirectNode* b = n.Make(13);
    DirectNode* c = n.Make(5);
    for (DirectNode* node : {a, b, c})
        direct.Add(node);
    EXPECT_EQ(direct.Find(CHashKeyDirect(13)), b);
    EXPECT_EQ(direct.Find(CHashKeyDirect(5)), a) << "the first of equal keys";
    direct.Unlink(a);
    EXPECT_EQ(direct.Find(CHashKeyDirect(5)), c);

    // A node added under a hash that is not its key's is not found: the
    // stored hash is compared first.
    DirectNode* odd = n.Make(21);
    direct.Add(odd, 22);
    EXPECT_EQ(direct.Find(CHashKeyDirect(21)), nullptr);

    IdTable ids;
    Nodes<IdNode> m;
    for (uint32_t id = 1; id <= 100; ++id)
        ids.Add(m.Make(id * 7919));
    for (auto& node : m.nodes)
        EXPECT_EQ(ids.Find(THashKeyVal<uint32_t>(node->GetValue())), node.get());
    EXPECT_EQ(ids.Find(THashKeyVal<uint32_t>(3)), nullptr);
    EXPECT_EQ(m.nodes[0]->m_link.Hash(), HashComputeDword(7919));

    CHashTableDecl<PairNode, &PairNode::m_link> pairs;
    PairNode p1({1, 2}), p2({2, 1});
    pairs.Add(&p1);
    pairs.Add(&p2);
    EXPECT_EQ(p1.m_link.Hash(), HashBytes8(&p1.GetValue()));
    EXPECT_EQ(pairs.Find(THashKeyVal<Pair>({2, 1})), &p2);
    EXPECT_EQ(pairs.Find(THashKeyVal<Pair>({1, 1})), nullptr);
}

TEST(RtlHash, EqualKeysKeepInsertionOrderThroughResizes) {
    DirectTable table;
    Nodes<DirectNode> n;
    // Three equal ids among others in one chain; the table doubles twice.
    for (uint32_t i = 0; i < 12; ++i)
        table.Add(n.Make(i % 3 == 0 ? 64 : i * 8));
    EXPECT_GE(table.SlotCount(), 32u);
    EXPECT_EQ(table.Find(CHashKeyDirect(64)), n.nodes[0].get());
    // Reordering the full list changes which equal node a rebuilt chain
    // meets first.
    table.Reorder(n.nodes[3].get(), LIST_LINK_AFTER, nullptr);
    EXPECT_EQ(table.Find(CHashKeyDirect(64)), n.nodes[0].get()) << "slots are not affected";
    table.SetSlotCount(256);
    EXPECT_EQ(table.Find(CHashKeyDirect(64)), n.nodes[3].get());
}

TEST(RtlHash, ReorderRemoveAndDestroy) {
    IdTable table;
    Nodes<IdNode> n;
    for (uint32_t i = 0; i < 5; ++i)
        table.Add(n.Make(i));
    table.Reorder(n.nodes[4].get(), LIST_LINK_AFTER, nullptr);
    table.Reorder(n.nodes[0].get(), LIST_LINK_BEFORE, nullptr);
    table.Reorder(n.nodes[1].get(), LIST_LINK_AFTER, n.nodes[3].get());
    EXPECT_EQ(Orders(table), (std::vector<int>{4, 2, 3, 1, 0}));
    n.nodes[2].reset();  // a node that goes leaves the table
    EXPECT_EQ(Orders(table), (std::vector<int>{4, 3, 1, 0}));
    EXPECT_EQ(table.Find(THashKeyVal<uint32_t>(2)), nullptr);
    IdNode loose(9);
    EXPECT_ASSERT(table.Reorder(&loose, LIST_LINK_AFTER, nullptr), "link.m_linkToFull.IsLinked()");

    // Adding a node again moves it to the end under its new hash.
    table.Add(n.nodes[4].get(), 77);
    EXPECT_EQ(Orders(table), (std::vector<int>{3, 1, 0, 4}));
    EXPECT_EQ(table.Find(THashKeyVal<uint32_t>(4)), nullptr);

    table.Destroy();
    EXPECT_EQ(table.Head(), nullptr);
    for (auto& node : n.nodes) {
        if (node) {
            EXPECT_FALSE(node->m_link.IsLinked());
        }
    }
    // Usable again once initialised.
    table.Init(MemberOffset(&IdNode::m_link), 32);
    EXPECT_EQ(table.SlotCount(), 32u);
    table.Add(n.nodes[0].get());
    EXPECT_EQ(table.Find(THashKeyVal<uint32_t>(0)), n.nodes[0].get());
}

namespace {

// Nodes own their names; the key holds the address of the copy.
template <class Key>
struct NameNode : Key {
    explicit NameNode(const char16_t* name) : m_name(name) { this->SetString(m_name.c_str()); }
    std::u16string m_name;
    CHashLink m_link;
};

}  // namespace

TEST(RtlHash, NameKeys) {
    using INode = NameNode<CHashKeyStrI>;
    CHashTableDecl<INode, &INode::m_link> folded;
    INode prefs(u"Prefs"), file(u"File"), accent(u"\u00C9t\u00E9");
    for (INode* node : {&prefs, &file, &accent})
        folded.Add(node);
    EXPECT_EQ(folded.Find(CHashKeyStrI(u"PREFS")), &prefs);
    EXPECT_EQ(folded.Find(CHashKeyStrI(u"prefs")), &prefs);
    EXPECT_EQ(folded.Find(CHashKeyStrI(u"fILE")), &file);
    EXPECT_EQ(folded.Find(CHashKeyStrI(u"Pref")), nullptr);
    // Only ASCII case is ignored.
    EXPECT_EQ(folded.Find(CHashKeyStrI(u"\u00C9t\u00E9")), &accent);
    EXPECT_EQ(folded.Find(CHashKeyStrI(u"\u00E9t\u00E9")), nullptr);

    using SNode = NameNode<CHashKeyStr>;
    CHashTableDecl<SNode, &SNode::m_link> exact;
    SNode lower(u"root"), upper(u"Root");
    exact.Add(&lower);
    exact.Add(&upper);
    EXPECT_EQ(exact.Find(CHashKeyStr(u"Root")), &upper);
    EXPECT_EQ(exact.Find(CHashKeyStr(u"root")), &lower);
    EXPECT_EQ(exact.Find(CHashKeyStr(u"ROOT")), nullptr);
    EXPECT_EQ(exact.Find(CHashKeyStr(u"")), nullptr);
}

// Random adds, removals, re-adds and resizes against a model: iteration is
// the order of (last) insertion, and since every chain keeps that order,
// each key finds its earliest live node.
TEST(RtlHash, MatchesAModelUnderRandomOperations) {
    std::mt19937 rng(7);
    IdTable table;
    std::vector<std::unique_ptr<IdNode>> nodes;
    std::vector<IdNode*> order;  // the model: live nodes in insertion order
    for (int step = 0; step < 3000; ++step) {
        unsigned op = rng() % 100;
        if (op < 55 || order.empty()) {
            nodes.push_back(std::make_unique<IdNode>(rng() % 300));
            table.Add(nodes.back().get());
            order.push_back(nodes.back().get());
        } else if (op < 80) {
            size_t i = rng() % order.size();
            order[i]->m_link.Unlink();
            order.erase(order.begin() + i);
        } else if (op < 95) {
            size_t i = rng() % order.size();
            IdNode* node = order[i];
            table.Add(node);
            order.erase(order.begin() + i);
            order.push_back(node);
        } else {
            table.SetSlotCount(2u << (rng() % 11));
        }
        std::vector<IdNode*> walked;
        for (IdNode* node : table)
            walked.push_back(node);
        ASSERT_EQ(walked, order) << "step " << step;
        if (step % 50)
            continue;
        std::map<uint32_t, IdNode*> first;
        for (IdNode* node : order)
            first.emplace(node->GetValue(), node);
        for (uint32_t key = 0; key < 300; ++key) {
            auto it = first.find(key);
            ASSERT_EQ(table.Find(THashKeyVal<uint32_t>(key)),
                      it == first.end() ? nullptr : it->second)
                << "step " << step << " key " << key;
        }
    }
}
