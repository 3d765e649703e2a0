/*
 * Tests the heap from outside, through its elements' links. Small cases fix the order of each link
 * type, the places of equal keys, removal from the end, the top and the middle, the assertions,
 * and what happens when an element or a queue is destroyed. A random run then compares the queue
 * with a plain list after each step. HeapValid checks the structure and Drain gives the order in
 * which elements come out.
 */
#include "base/rtl/priq.h"

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "testing/testing.h"

namespace {

// The link is not at offset 0: the element has a virtual table and a field
// before it.
template <class P>
struct Elem {
    virtual ~Elem() = default;
    int id = 0;
    P m_priority;
};

template <class P>
using Queue = CPriQueueDecl<Elem<P>, P, &Elem<P>::m_priority>;

using TimeElem = Elem<CPriorityTime>;
using TimeQueue = Queue<CPriorityTime>;

// The heap property and every element's link.
template <class P>
::testing::AssertionResult HeapValid(const Queue<P>& queue) {
    // At index 0 only the link is checked, as the root has no parent. The order test is strict, so
    // an element equal to its parent passes.
    for (unsigned i = 0; i < queue.Count(); ++i) {
        const P& link = queue.At(i)->m_priority;
        if (link.Queue() != &queue || link.Index() != i)
            return ::testing::AssertionFailure() << "link of index " << i << " is stale";
        if (i && P::IsBefore(link, queue.At((i - 1) / 2)->m_priority))
            return ::testing::AssertionFailure() << "index " << i << " comes before its parent";
    }
    return ::testing::AssertionSuccess();
}

// Empties the queue from the top. The elements stay alive and end up unlinked, so they can be
// queued again.
template <class P>
std::vector<int> Drain(Queue<P>& queue) {
    std::vector<int> ids;
    while (queue.Root()) {
        ids.push_back(queue.Root()->id);
        queue.PriqRemoveAt(0);
    }
    return ids;
}

}  // namespace

TEST(RtlPriq, EachOrderPutsTheRightElementOnTop) {
    {
        // 32 apart across the sign boundary: the first is earlier.
        TimeQueue queue;
        // Declared after the queue, so they are destroyed first and unlink themselves from a queue
        // that still exists.
        TimeElem late, early;
        late.id = 1, late.m_priority.m_time = 0x80000010;
        early.id = 2, early.m_priority.m_time = 0x7FFFFFF0;
        queue.PriqInsert(&late);
        queue.PriqInsert(&early);
        EXPECT_EQ(queue.Root(), &early);
        // Across the clock's wrap at 2^32 as well.
        TimeElem wrapped;
        wrapped.id = 3, wrapped.m_priority.m_time = 0xFFFFFFF0;
        // A key may change only outside the queue, so both elements leave before early gets its
        // new time.
        late.m_priority.Unlink();
        early.m_priority.Unlink();
        // 5 lies 21 ms after 0xFFFFFFF0 on the wrapping clock: 0xFFFFFFF0 - 5 read as signed is
        // -21, so wrapped comes out first although its number is larger.
        early.m_priority.m_time = 5;
        queue.PriqInsert(&early);
        queue.PriqInsert(&wrapped);
        EXPECT_EQ(Drain(queue), (std::vector<int>{3, 2}));
    }
    {
        Queue<CPriorityMax> queue;
        Elem<CPriorityMax> one, top;
        one.id = 1, one.m_priority.m_key = 1;
        // The largest unsigned value would be -1 if the keys were compared as signed, and would
        // then lose to 1.
        top.id = 2, top.m_priority.m_key = 0xFFFFFFFF;
        queue.PriqInsert(&one);
        queue.PriqInsert(&top);
        EXPECT_EQ(queue.Root(), &top);
    }
    {
        Queue<CPriorityFloat> queue;
        Elem<CPriorityFloat> a, b, c;
        a.id = 1, a.m_priority.m_key = 0.5f;
        b.id = 2, b.m_priority.m_key = -2.0f;
        c.id = 3, c.m_priority.m_key = 1e9f;
        queue.PriqInsert(&a);
        queue.PriqInsert(&b);
        queue.PriqInsert(&c);
        EXPECT_EQ(Drain(queue), (std::vector<int>{2, 1, 3}));
    }
    {
        // Equal times come out by their second keys.
        Queue<CPriorityTime2> queue;
        Elem<CPriorityTime2> e[3];
        // In order of second key, 2, 5, 9, the ids are 1, 2, 0.
        uint32_t key2[3] = {9, 2, 5};
        for (int i = 0; i < 3; ++i) {
            e[i].id = i;
            e[i].m_priority.m_time = 100;
            e[i].m_priority.m_key2 = key2[i];
            queue.PriqInsert(&e[i]);
        }
        EXPECT_EQ(Drain(queue), (std::vector<int>{1, 2, 0}));
    }
}

TEST(RtlPriq, EqualKeysKeepTheirHeapPlaces) {
    TimeQueue queue;
    TimeElem e[3];
    for (int i = 0; i < 3; ++i) {
        e[i].id = i;
        e[i].m_priority.m_time = 7;
        EXPECT_EQ(queue.PriqInsert(&e[i]), unsigned(i)) << "an equal element stays below";
    }
    // The moved last element sinks below its equals: the child rises.
    queue.PriqRemoveAt(0);
    EXPECT_EQ(queue.At(0), &e[1]);
    EXPECT_EQ(queue.At(1), &e[2]);
}

TEST(RtlPriq, RemovalAnywhereKeepsTheHeap) {
    TimeQueue queue;
    // Sized once and never grown, because the queue holds the addresses of these elements.
    std::vector<TimeElem> e(15);
    for (int i = 0; i < 15; ++i) {
        e[i].id = i;
        // 7 and 15 share no factor, so the fifteen times are 0 to 14, each once and out of order:
        // 0, 7, 14, 6, 13 and so on.
        e[i].m_priority.m_time = uint32_t((i * 7) % 15);
        queue.PriqInsert(&e[i]);
    }
    ASSERT_TRUE(HeapValid(queue));
    TimeElem* last = queue.At(queue.Count() - 1);
    // Removing the last index takes the early return: nothing is moved, but the link must still be
    // cleared.
    queue.PriqRemoveAt(queue.Count() - 1);
    EXPECT_FALSE(last->m_priority.IsLinked());
    EXPECT_EQ(last->m_priority.Index(), 0u);
    EXPECT_TRUE(HeapValid(queue));
    queue.PriqRemoveAt(0);
    EXPECT_TRUE(HeapValid(queue));
    // A middle element.
    queue.PriqRemoveAt(5);
    EXPECT_TRUE(HeapValid(queue));
    EXPECT_EQ(queue.Count(), 12u);
    // Three of fifteen are gone, so the valid indices are 0 to 11 and 12 is the first one out of
    // range.
    EXPECT_ASSERT(queue.PriqRemoveAt(12), "index < this->m_count");
    queue.PriqClear();
    EXPECT_EQ(queue.Count(), 0u);
    // On an empty queue the count is asserted before the index, so the message differs from the
    // one above.
    EXPECT_ASSERT(queue.PriqRemoveAt(0), "this->m_count");
    for (TimeElem& elem : e)
        EXPECT_FALSE(elem.m_priority.IsLinked());
}

TEST(RtlPriq, MisuseAsserts) {
    TimeQueue queue;
    TimeElem elem;
    queue.PriqInsert(&elem);
    EXPECT_ASSERT(queue.PriqInsert(&elem), "!priority->IsLinked()");
    EXPECT_ASSERT(queue.SetLinkOffset(0), "m_linkOffset == LINK_OFFSET_UNINIT");
    CPriQueue<TimeElem, CPriorityTime> unset;
    // elem is still in the first queue, yet the offset assertion is the one expected: InsertNode
    // has to find the link before it can ask whether it is linked.
    EXPECT_ASSERT(unset.PriqInsert(&elem), "m_linkOffset != LINK_OFFSET_UNINIT");
}

TEST(RtlPriq, ElementsAndQueuesLeaveEachOtherWhenDestroyed) {
    TimeQueue queue;
    auto a = std::make_unique<TimeElem>();
    auto b = std::make_unique<TimeElem>();
    a->m_priority.m_time = 1;
    b->m_priority.m_time = 2;
    queue.PriqInsert(a.get());
    queue.PriqInsert(b.get());
    // Destroying the element runs its link's destructor, which removes it from index 0; b, the
    // last element, takes its place.
    a.reset();
    EXPECT_EQ(queue.Count(), 1u);
    EXPECT_EQ(queue.Root(), b.get());
    EXPECT_TRUE(HeapValid(queue));
    TimeElem loose;  // never queued: its destruction touches no queue
    {
        TimeQueue shortLived;
        // The queue ends with this block while loose lives on, so the queue's destructor has to
        // clear the link.
        shortLived.PriqInsert(&loose);
    }
    EXPECT_FALSE(loose.m_priority.IsLinked());
    // A copy of a queued element is not queued.
    TimeElem copy = *b;
    EXPECT_FALSE(copy.m_priority.IsLinked());
    EXPECT_EQ(queue.Count(), 1u);
}

// Random inserts, removals at any index, destructions, key changes and
// clears against a plain list of the queued elements: after every step the
// heap holds exactly the queued elements in heap order, and draining gives
// them in key order.
template <class P>
void CheckAgainstModel(uint32_t seed, uint32_t (*makeKey)(std::mt19937&)) {
    // A fixed seed makes a failing step repeatable.
    std::mt19937 rng(seed);
    Queue<P> queue;
    std::vector<std::unique_ptr<Elem<P>>> elems;
    std::vector<Elem<P>*> model;  // the queued elements, any order
    // Call this only for an element outside the queue. The link type's members choose the branch:
    // the time types get m_time, the others m_key converted to its own type.
    auto randomKey = [&](Elem<P>* e) {
        uint32_t key = makeKey(rng);
        if constexpr (requires { e->m_priority.m_time; }) {
            e->m_priority.m_time = key;
            if constexpr (requires { e->m_priority.m_key2; })
                e->m_priority.m_key2 = rng() % 4;
        } else {
            e->m_priority.m_key = decltype(e->m_priority.m_key)(key);
        }
    };
    // e must be in the model, since erasing the end iterator is undefined.
    auto forget = [&](Elem<P>* e) { model.erase(std::find(model.begin(), model.end(), e)); };
    for (int step = 0; step < 4000; ++step) {
        unsigned op = rng() % 100;
        // An empty model forces an insertion, so the other branches have an element to choose and
        // rng() % Count() never divides by zero. Of 100 draws, 45 insert, 15 remove the root, 15
        // remove at any index, 10 destroy, 14 change a key and 1 clears.
        if (op < 45 || model.empty()) {
            auto e = std::make_unique<Elem<P>>();
            e->id = step;
            randomKey(e.get());
            queue.PriqInsert(e.get());
            model.push_back(e.get());
            elems.push_back(std::move(e));
        } else if (op < 60) {
            Elem<P>* root = queue.Root();
            for (Elem<P>* other : model)
                ASSERT_FALSE(P::IsBefore(other->m_priority, root->m_priority));
            queue.PriqRemoveAt(0);
            forget(root);
        } else if (op < 75) {
            unsigned index = rng() % queue.Count();
            Elem<P>* e = queue.At(index);
            queue.PriqRemoveAt(index);
            forget(e);
        } else if (op < 85) {
            // Destroying a queued element takes it out.
            Elem<P>* e = model[rng() % model.size()];
            // The model drops the pointer before the element is destroyed, so it never holds a
            // dangling one.
            forget(e);
            auto owner = std::find_if(elems.begin(), elems.end(),
                                      [&](const auto& p) { return p.get() == e; });
            elems.erase(owner);
        } else if (op < 99) {
            Elem<P>* e = model[rng() % model.size()];
            e->m_priority.Unlink();
            randomKey(e);
            queue.PriqInsert(e);
        } else {
            queue.PriqClear();
            model.clear();
        }
        ASSERT_EQ(queue.Count(), model.size());
        ASSERT_TRUE(HeapValid(queue)) << "step " << step;
        // With equal counts and distinct model entries, every model element linked to this queue
        // means that both hold the same set.
        for (Elem<P>* e : model)
            ASSERT_EQ(e->m_priority.Queue(), &queue);
    }
    std::vector<Elem<P>*> drained;
    while (Elem<P>* root = queue.Root()) {
        drained.push_back(root);
        queue.PriqRemoveAt(0);
    }
    ASSERT_EQ(drained.size(), model.size());
    for (size_t i = 1; i < drained.size(); ++i)
        ASSERT_FALSE(P::IsBefore(drained[i]->m_priority, drained[i - 1]->m_priority));
}

TEST(RtlPriq, MatchesAModelUnderRandomOperations) {
    // Times near the wrap, so the signed difference is exercised; keys
    // drawn from small ranges, so equal keys are common.
    auto wrapTime = [](std::mt19937& rng) { return uint32_t(0xFFFFFF00u + rng() % 512); };
    auto small = [](std::mt19937& rng) { return uint32_t(rng() % 50); };
    auto wide = [](std::mt19937& rng) { return uint32_t(rng()); };
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        // A fatal failure only leaves the helper function, so this macro is needed to stop the
        // test as well.
        ASSERT_NO_FATAL_FAILURE(CheckAgainstModel<CPriorityTime>(seed, wrapTime));
        ASSERT_NO_FATAL_FAILURE(CheckAgainstModel<CPriorityTime2>(seed, wrapTime));
        ASSERT_NO_FATAL_FAILURE(CheckAgainstModel<CPriorityFloat>(seed, small));
        ASSERT_NO_FATAL_FAILURE(CheckAgainstModel<CPriorityMax>(seed, wide));
        ASSERT_NO_FATAL_FAILURE(CheckAgainstModel<CPriorityMax>(seed, small));
    }
}
