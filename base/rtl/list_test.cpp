/*
 * Checks the intrusive list of list.h, and the ownerless-terminator ring link beside it, by
 * linking plain test objects and comparing the resulting order with a literal or a model. Nodes
 * carry their own links, so the tests keep them in storage that outlives the lists and stays put.
 * Most results are read in both directions, because a wrong backward link would not show in a
 * forward walk. Misuse tests expect an assertion and then check that the lists are unchanged. The
 * last list test replays random operations on std::list and compares after every step.
 */
#include "base/rtl/list.h"

#include <list>
#include <memory>
#include <random>
#include <vector>

#include "testing/testing.h"

namespace {

// Two links, so a node can sit in two lists; a virtual function, so the
// layout is not standard and the offsets come from member pointers.
struct Node {
    virtual ~Node() = default;
    int id = 0;
    CListLink m_link;
    uint64_t pad = 0;
    CListLink m_other;
};

using NodeList = CListDecl<Node, &Node::m_link>;
using OtherList = CListDecl<Node, &Node::m_other>;

// Follows the list from head to tail through its iterator; IdsBackwards covers the other
// direction.
std::vector<int> Ids(const CList<Node>& list) {
    std::vector<int> ids;
    for (Node* n : list)
        ids.push_back(n->id);
    return ids;
}

// The list read backwards must be the list read forwards.
std::vector<int> IdsBackwards(const CList<Node>& list) {
    std::vector<int> ids;
    // Each id goes in front of those already collected, so a walk visiting 2, 1, 0 yields 0, 1, 2
    // and compares directly with Ids.
    for (Node* n = list.Tail(); n; n = list.Prev(n))
        ids.insert(ids.begin(), n->id);
    return ids;
}

// Owns the nodes of a test, numbered by index. The vector is sized once and must not grow
// afterwards: links hold node addresses. Declare it before the lists, so that the lists are
// destroyed first.
struct ListNodes {
    explicit ListNodes(int count) : nodes(count) {
        for (int i = 0; i < count; ++i)
            nodes[i].id = i;
    }
    // Returns a pointer, which is what the list calls take, so n[i] can be passed to them
    // directly.
    Node* operator[](int i) { return &nodes[i]; }
    std::vector<Node> nodes;
};

}  // namespace

TEST(RtlList, EmptyList) {
    NodeList list;
    EXPECT_EQ(list.Head(), nullptr);
    EXPECT_EQ(list.Tail(), nullptr);
    EXPECT_TRUE(list.IsEmpty());
    list.UnlinkAll();
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_EQ(Ids(list), std::vector<int>{});
}

TEST(RtlList, LinkAtEitherEndAndNextToNodes) {
    ListNodes n(5);
    NodeList list;
    list.InsertTail(n[0]);
    list.InsertTail(n[1]);
    // A null neighbour stands for the terminator, which sits before the head and after the tail:
    // AFTER it is the front, BEFORE it the back. The order goes from 0 1 to 2 0 1, then to 2 0 1
    // 3.
    list.Link(n[2], LIST_LINK_AFTER, nullptr);   // the head
    list.Link(n[3], LIST_LINK_BEFORE, nullptr);  // the tail
    EXPECT_EQ(Ids(list), (std::vector<int>{2, 0, 1, 3}));
    list.Link(n[4], LIST_LINK_AFTER, n[0]);
    // Before this call the order is 2 0 4 1 3. Node 2 leaves the front and lands between 1 and 3,
    // with no separate unlink.
    list.Link(n[2], LIST_LINK_BEFORE, n[3]);  // moves within the list
    EXPECT_EQ(Ids(list), (std::vector<int>{0, 4, 1, 2, 3}));
    EXPECT_EQ(IdsBackwards(list), Ids(list));
    EXPECT_EQ(list.Head(), n[0]);
    EXPECT_EQ(list.Tail(), n[3]);
    EXPECT_EQ(list.Next(n[3]), nullptr);
    EXPECT_EQ(list.Prev(n[0]), nullptr);
}

TEST(RtlList, UnlinkNeedsNoList) {
    ListNodes n(3);
    NodeList list;
    for (int i = 0; i < 3; ++i)
        list.InsertTail(n[i]);
    // The link alone is enough to join its neighbours 0 and 2; no list object is involved.
    n[1]->m_link.Unlink();
    EXPECT_FALSE(n[1]->m_link.IsLinked());
    n[1]->m_link.Unlink();  // already unlinked: nothing changes
    list.Unlink(n[1]);
    EXPECT_EQ(Ids(list), (std::vector<int>{0, 2}));
    {
        Node temporary;
        temporary.id = 9;
        list.Link(&temporary, LIST_LINK_AFTER, n[0]);
        EXPECT_EQ(Ids(list), (std::vector<int>{0, 9, 2}));
    }  // destroying an object takes it out of its lists
    EXPECT_EQ(Ids(list), (std::vector<int>{0, 2}));
    EXPECT_EQ(IdsBackwards(list), (std::vector<int>{0, 2}));
    // A copied object is in no list.
    Node copy(*n[0]);
    EXPECT_FALSE(copy.m_link.IsLinked());
    EXPECT_TRUE(n[0]->m_link.IsLinked());
}

TEST(RtlList, LinkTakesTheNodeFromItsOldList) {
    ListNodes n(3);
    NodeList a, b;
    for (int i = 0; i < 3; ++i)
        a.InsertTail(n[i]);
    // Linking into b has to close the gap in a as well, or a would still lead to node 1 from 0 or
    // from 2.
    b.InsertTail(n[1]);
    EXPECT_EQ(Ids(a), (std::vector<int>{0, 2}));
    EXPECT_EQ(Ids(b), (std::vector<int>{1}));
    EXPECT_EQ(IdsBackwards(a), (std::vector<int>{0, 2}));
}

TEST(RtlList, TwoLinksInOneObject) {
    ListNodes n(3);
    NodeList first;
    OtherList second;
    for (int i = 0; i < 3; ++i) {
        first.InsertTail(n[i]);
        // Inserting at the head reverses the order (0, then 1 0, then 2 1 0), so following the
        // wrong link of a node would give a visibly different result.
        second.InsertHead(n[i]);
    }
    EXPECT_EQ(Ids(second), (std::vector<int>{2, 1, 0}));
    n[1]->m_link.Unlink();
    EXPECT_EQ(Ids(first), (std::vector<int>{0, 2}));
    EXPECT_EQ(Ids(second), (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(IdsBackwards(second), (std::vector<int>{2, 1, 0}));
    second.UnlinkAll();
    EXPECT_EQ(Ids(first), (std::vector<int>{0, 2}));
    EXPECT_FALSE(n[0]->m_other.IsLinked());
    n[0]->m_other.Unlink();  // left unlinked by UnlinkAll: still a no-op
    EXPECT_EQ(Ids(first), (std::vector<int>{0, 2}));
}

TEST(RtlList, TerminatorEncoding) {
    struct Raw {
        uint64_t a, b;
        CListLink link;  // at offset 16
    } r[2];
    CList<Raw> list(offsetof(Raw, link));
    ASSERT_EQ(list.LinkOffset(), 16u);
    list.InsertTail(&r[0]);
    list.InsertTail(&r[1]);
    // The terminator is a bare link. Treated as if it sat at offset 16 of an object, that object
    // would start at t - 16; adding 1 marks it as no real node, hence t - 15. The low bit is free
    // for this because aligned objects have even addresses.
    unsigned_ptr t = (unsigned_ptr)list.Terminator();
    EXPECT_EQ(r[1].link.NextNode(), t - 15);  // the tail leads to the terminator value
    EXPECT_EQ(list.Terminator()->PrevLink(), &r[1].link);
    // The two directions store different things: next holds the address of the object, prev the
    // address of a link. Here next is 16 bytes below r[1].link.
    EXPECT_EQ(r[0].link.NextNode(), (unsigned_ptr)&r[1]);
    EXPECT_EQ(r[0].link.PrevLink(), list.Terminator());
    list.UnlinkAll();
    // Unlinked by the list: self-linked, carrying the object's address + 1.
    EXPECT_EQ(r[0].link.PrevLink(), &r[0].link);
    EXPECT_EQ(r[0].link.NextNode(), (unsigned_ptr)&r[0] + 1);
    // An emptied list leads from the terminator back to itself, with the same marked value that
    // the tail held before.
    EXPECT_EQ(list.Terminator()->NextNode(), t - 15);
    // A new link carries its own address + 1.
    CListLink fresh;
    EXPECT_EQ(fresh.NextNode(), (unsigned_ptr)&fresh + 1);
    // Subtracting the carried object address from the link's own address gives the offset: 16 for
    // r[0].link above, 0 for a link that has not been told its object.
    EXPECT_EQ(fresh.CalcLinkOffset(), 0u);
}

TEST(RtlList, MisuseAsserts) {
    ListNodes n(3);
    // Unlike NodeList, a plain CList does not know where the link lies until it is given an
    // offset.
    CList<Node> unset;
    EXPECT_EQ(unset.LinkOffset(), LINK_OFFSET_UNINIT);
    EXPECT_ASSERT(unset.InsertTail(n[0]), "m_linkOffset != LINK_OFFSET_UNINIT");
    NodeList list;
    list.InsertTail(n[0]);
    EXPECT_ASSERT(list.Link(n[0], LIST_LINK_AFTER, n[0]), "node != existingNode");
    EXPECT_ASSERT(list.Link(n[1], 3, nullptr),
                  "(linkType == LIST_LINK_AFTER) || (linkType == LIST_LINK_BEFORE)");
    // Next to a node that is in no list: refused before the rings are broken.
    EXPECT_ASSERT(list.Link(n[1], LIST_LINK_AFTER, n[2]), "linkOffset == CalcLinkOffset()");
    // Node 2 was never linked, so its link still yields offset 0, while m_link lies further inside
    // Node. That mismatch is what gives the unlinked neighbour away.
    EXPECT_ASSERT(list.Link(n[1], LIST_LINK_BEFORE, n[2]), "linkOffset == CalcLinkOffset()");
    EXPECT_ASSERT(list.Next(nullptr), "node");
    // The offset is how a list finds the link inside each node, so it may change only while the
    // list is empty.
    EXPECT_ASSERT(list.SetLinkOffset(8), "!Head()");
    EXPECT_EQ(Ids(list), (std::vector<int>{0}));
    EXPECT_FALSE(n[1]->m_link.IsLinked());
}

class RtlListSplice : public testing::Test {
protected:
    // source: 0 1 2 3 4, dest: 10 11
    void SetUp() override {
        for (int i = 0; i < 5; ++i)
            source.InsertTail(n[i]);
        dest.InsertTail(n[10]);
        dest.InsertTail(n[11]);
    }
    // A splice rewrites links in both rings, so both lists are read in both directions.
    void Check(std::vector<int> wantSource, std::vector<int> wantDest) {
        EXPECT_EQ(Ids(source), wantSource);
        EXPECT_EQ(IdsBackwards(source), wantSource);
        EXPECT_EQ(Ids(dest), wantDest);
        EXPECT_EQ(IdsBackwards(dest), wantDest);
    }
    // Nodes 5 to 9 stay unused, so the ids tell which list a node started in. Members are
    // destroyed in reverse order, so the lists go before the nodes.
    ListNodes n{12};
    NodeList source, dest;
};

TEST_F(RtlListSplice, Ranges) {
    struct Case {
        // The bounds after and before are exclusive: {0, 4} moves 1 2 3. A null after starts at
        // the head, a null before runs through the tail. type and existing choose the place as
        // they do for Link.
        int after, before, type, existing;  // -1: null
        std::vector<int> wantSource, wantDest;
    } cases[] = {
        {-1, -1, LIST_LINK_BEFORE, -1, {}, {10, 11, 0, 1, 2, 3, 4}},
        {-1, -1, LIST_LINK_AFTER, -1, {}, {0, 1, 2, 3, 4, 10, 11}},
        {0, 4, LIST_LINK_AFTER, 10, {0, 4}, {10, 1, 2, 3, 11}},
        {1, -1, LIST_LINK_BEFORE, 10, {0, 1}, {2, 3, 4, 10, 11}},
        {-1, 1, LIST_LINK_BEFORE, 11, {1, 2, 3, 4}, {10, 0, 11}},
        {3, 4, LIST_LINK_BEFORE, -1, {0, 1, 2, 3, 4}, {10, 11}},   // nothing between
        {4, -1, LIST_LINK_BEFORE, -1, {0, 1, 2, 3, 4}, {10, 11}},  // after the tail
    };
    for (const Case& c : cases) {
        // In the first round SetUp has already linked these nodes; moving each to the tail in turn
        // gives the same order again. Later rounds refill emptied lists.
        for (int i = 0; i < 5; ++i)
            source.InsertTail(n[i]);
        dest.InsertTail(n[10]);
        dest.InsertTail(n[11]);
        auto at = [&](int i) { return i < 0 ? nullptr : n[i]; };
        dest.Splice(&source, at(c.after), at(c.before), c.type, at(c.existing));
        Check(c.wantSource, c.wantDest);
        source.UnlinkAll();
        dest.UnlinkAll();
    }
}

TEST_F(RtlListSplice, IntoAnEmptyListAndBack) {
    NodeList empty;
    // Takes 1 and 2, leaving 0 3 4; the second splice puts them back after 0.
    empty.Splice(&source, n[0], n[3], LIST_LINK_AFTER, nullptr);
    EXPECT_EQ(Ids(empty), (std::vector<int>{1, 2}));
    source.Splice(&empty, nullptr, nullptr, LIST_LINK_AFTER, n[0]);
    Check({0, 1, 2, 3, 4}, {10, 11});
    EXPECT_TRUE(empty.IsEmpty());
}

TEST_F(RtlListSplice, MisuseAsserts) {
    EXPECT_ASSERT(dest.Splice(&dest, nullptr, nullptr, LIST_LINK_AFTER, nullptr),
                  "sourceTerminator != &m_terminator");
    OtherList other;
    EXPECT_ASSERT(dest.Splice(&other, nullptr, nullptr, LIST_LINK_AFTER, nullptr),
                  "m_linkOffset == list->m_linkOffset");
    EXPECT_ASSERT(dest.Splice(&source, n[1], n[3], 0, nullptr),
                  "No valid case for switch variable 'linkType'");
    // Ranges running through the source's terminator.
    EXPECT_ASSERT(dest.Splice(&source, n[4], n[1], LIST_LINK_AFTER, nullptr), "firstNode");
    // This range has a first node, 3, but going on from it meets the end of the list before it
    // meets 0. After node 4, in the case above, there is not even a first node.
    EXPECT_ASSERT(dest.Splice(&source, n[2], n[0], LIST_LINK_AFTER, nullptr), "lastNextNode");
    Check({0, 1, 2, 3, 4}, {10, 11});
}

TEST(RtlList, IterationMayUnlinkTheCurrentNode) {
    ListNodes n(6);
    NodeList list;
    for (int i = 0; i < 6; ++i)
        list.InsertTail(n[i]);
    // The loop must know the next node before its body runs, since an unlinked node no longer
    // leads on. The log's throttle check depends on this when it frees expired entries while
    // iterating.
    for (Node* node : list) {
        if (node->id % 2)
            list.Unlink(node);
    }
    EXPECT_EQ(Ids(list), (std::vector<int>{0, 2, 4}));
    for (Node* node : list)
        node->m_link.Unlink();
    EXPECT_TRUE(list.IsEmpty());
}

TEST(RtlList, ArraysOfListsRebuildWhenStorageMoves) {
    const unsigned linkOffset = ListLinkOffsetOf<Node, &Node::m_link>();
    const unsigned otherOffset = ListLinkOffsetOf<Node, &Node::m_other>();
    ListNodes n(2);
    CArray<NodeList> slots;
    // One list with room for one, so that growing to four has to move the storage.
    slots.SetAlloc(1, 1);
    slots[0].InsertTail(n[0]);
    slots[0].InsertTail(n[1]);
    slots.SetCount(4);  // storage moves: fresh lists, the nodes left unlinked
    for (NodeList& slot : slots) {
        EXPECT_TRUE(slot.IsEmpty());
        EXPECT_EQ(slot.LinkOffset(), linkOffset);
    }
    // The ring runs through the terminator inside the list object. When that object moves, nodes
    // left linked would point into the old storage.
    EXPECT_FALSE(n[0]->m_link.IsLinked());
    EXPECT_FALSE(n[1]->m_link.IsLinked());
    slots[3].InsertTail(n[1]);  // the owner relinks
    slots[3].InsertTail(n[0]);
    EXPECT_EQ(Ids(slots[3]), (std::vector<int>{1, 0}));

    CArray<CList<Node>> plain;
    plain.SetCount(1);
    // Uses m_other because node 0 is already in slots[3] through m_link; the last check shows that
    // membership undisturbed.
    plain[0].SetLinkOffset(otherOffset);
    plain[0].InsertTail(n[0]);
    plain.SetAlloc(8, 2);
    // A rebuilt list keeps the offset set at run time although it loses its nodes; the added
    // element starts without one.
    EXPECT_EQ(plain[0].LinkOffset(), otherOffset);
    EXPECT_EQ(plain[1].LinkOffset(), LINK_OFFSET_UNINIT);
    EXPECT_FALSE(n[0]->m_other.IsLinked());
    EXPECT_EQ(Ids(slots[3]), (std::vector<int>{1, 0}));
}

TEST(RtlList, MatchesAStdListUnderRandomOperations) {
    constexpr int kNodes = 40;
    ListNodes n(kNodes);
    NodeList lists[2];
    std::list<int> model[2];
    std::vector<int> where(kNodes, -1);  // which list holds the node
    // A fixed seed makes every run take the same steps, so a reported step number can be
    // reproduced.
    std::mt19937 rng(5);
    // Updates the model only. The real list needs no counterpart, as Link and Unlink take the node
    // out of whichever list holds it.
    auto erase = [&](int id) {
        if (where[id] >= 0)
            model[where[id]].remove(id);
        where[id] = -1;
    };
    for (int step = 0; step < 20000; ++step) {
        int id = rng() % kNodes;
        int l = rng() % 2;
        switch (rng() % 5) {
        case 0:
        case 1: {
            int type = rng() % 2 ? LIST_LINK_AFTER : LIST_LINK_BEFORE;
            int other = rng() % kNodes;
            Node* existing = nullptr;
            // The neighbour must be in the target list and differ from the node itself, since Link
            // asserts otherwise. Failing that, null selects an end.
            if (other != id && where[other] == l)
                existing = n[other];
            lists[l].Link(n[id], type, existing);
            erase(id);
            auto& m = model[l];
            if (!existing)
                type == LIST_LINK_AFTER ? m.push_front(id) : m.push_back(id);
            else {
                // std::list inserts in front of an iterator, so AFTER needs the position one
                // further on.
                auto it = std::find(m.begin(), m.end(), other);
                m.insert(type == LIST_LINK_AFTER ? std::next(it) : it, id);
            }
            where[id] = l;
            break;
        }
        case 2:
            n[id]->m_link.Unlink();
            erase(id);
            break;
        case 3: {
            // Splice a range of the other list, given by its positions.
            int from = 1 - l;
            auto& src = model[from];
            int size = int(src.size());
            // Positions are exclusive bounds. With size 5, a is -1 to 4; a = 1 gives b from 2 to
            // 5, where 2 is an empty range and 5 becomes null, through the tail. size - a is at
            // least 1, so the modulo is never by zero, even for an empty source.
            int a = int(rng() % (size + 1)) - 1;  // -1: null
            int b = a + 1 + int(rng() % (size - a));
            auto nodeAt = [&](int pos) -> Node* {
                if (pos < 0 || pos >= size)
                    return nullptr;
                return n[*std::next(src.begin(), pos)];
            };
            int type = rng() % 2 ? LIST_LINK_AFTER : LIST_LINK_BEFORE;
            // Testing for an empty model first also keeps the last modulo from dividing by zero.
            Node* existing = model[l].empty() || rng() % 3 == 0
                ? nullptr
                : n[*std::next(model[l].begin(), rng() % model[l].size())];
            // Has to come before the model changes, because nodeAt looks the positions up in src.
            lists[l].Splice(&lists[from], nodeAt(a), nodeAt(b), type, existing);
            auto first = std::next(src.begin(), a + 1);
            auto last = std::next(src.begin(), b);
            // The range passes through a temporary list so that where can be updated for exactly
            // the moved ids.
            std::list<int> moved;
            moved.splice(moved.end(), src, first, last);
            for (int m : moved)
                where[m] = l;
            auto& m = model[l];
            auto pos = !existing ? (type == LIST_LINK_AFTER ? m.begin() : m.end())
                                 : std::find(m.begin(), m.end(), existing->id);
            if (existing && type == LIST_LINK_AFTER)
                ++pos;
            m.splice(pos, moved);
            break;
        }
        case 4:
            // Clears a list about once in 100 steps; more often, the lists would seldom grow long
            // enough for interesting splices.
            if (rng() % 20 == 0) {
                lists[l].UnlinkAll();
                for (int m : model[l])
                    where[m] = -1;
                model[l].clear();
            }
            break;
        }
        for (int i = 0; i < 2; ++i) {
            std::vector<int> want(model[i].begin(), model[i].end());
            ASSERT_EQ(Ids(lists[i]), want) << step;
            ASSERT_EQ(IdsBackwards(lists[i]), want) << step;
        }
    }
}

TEST(RtlRingLink, OwnersAndUnlinking) {
    int ownerA = 0, ownerB = 0;
    CRingLink<int> a, b, c;
    EXPECT_FALSE(a.IsLinked());
    // A ring has no terminator: a link on its own is its own neighbour, never null.
    EXPECT_EQ(a.Next(), &a);
    a.SetOwner(&ownerA);
    // Link places the caller right after its argument, so these two calls build the ring a b c.
    b.Link(&a);
    c.Link(&b);
    EXPECT_EQ(c.Owner(), &ownerA);  // joining takes the ring's owner
    EXPECT_EQ(a.Next(), &b);
    EXPECT_EQ(c.Next(), &a);
    EXPECT_EQ(a.Prev(), &c);
    // Setting the owner through one link changes it for the whole ring.
    c.SetOwner(&ownerB);
    EXPECT_EQ(a.Owner(), &ownerB);
    EXPECT_EQ(b.Owner(), &ownerB);
    {
        CRingLink<int> d;
        d.Link(&a);
        EXPECT_EQ(a.Next(), &d);
    }  // destroyed: gone from the ring
    EXPECT_EQ(a.Next(), &b);
    b.Unlink();
    EXPECT_EQ(b.Owner(), nullptr);
    EXPECT_EQ(a.Next(), &c);
    EXPECT_EQ(c.Next(), &a);
    // Puts b back between a and c, so that UnlinkAll, called on one link, has a full ring to take
    // apart.
    b.Link(&a);
    a.UnlinkAll();
    for (CRingLink<int>* link : {&a, &b, &c}) {
        EXPECT_FALSE(link->IsLinked());
        EXPECT_EQ(link->Owner(), nullptr);
        EXPECT_EQ(link->Prev(), link);
    }
}
