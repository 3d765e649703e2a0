#include "base/rtl/fifo.h"

#include <deque>
#include <random>

#include "testing/testing.h"

// New ring blocks get room to grow in place while it lives.
struct SlackScope {
    explicit SlackScope(size_t bytes) { FifoSetAllocSlack(bytes); }
    ~SlackScope() { FifoSetAllocSlack(0); }
};

TEST(RtlFifo, RingGrowthRule) {
    struct Case {
        unsigned r, c, s, want, stepAfter;
    } cases[] = {
        {3, 4, 0, 4, 0},        // fits: unchanged
        {5, 0, 0, 5, 0},        // empty: exactly the request
        {5, 4, 0, 8, 0},        // small: doubles
        {9, 4, 0, 9, 0},        // at twice the capacity: exactly the request
        {64, 40, 0, 104, 64},   // reaching 64 takes up the step of 64
        {100, 60, 64, 124, 64}, // one step more
        {200, 120, 32, 224, 32},// more than a step: rounded up to the step
        {0xFFFFFFF0u, 0x90000000u, 0x10000000u, 0xFFFFFFFFu, 0x10000000u},  // no wrap
    };
    for (const Case& c : cases) {
        unsigned s = c.s;
        EXPECT_EQ(FifoCalcGrowth(c.r, c.c, &s), c.want) << c.r << " " << c.c;
        EXPECT_EQ(s, c.stepAfter) << c.r << " " << c.c;
    }
}

TEST(RtlFifo, PushPopAndDrop) {
    CFifo<int*> q;
    int items[8];
    EXPECT_ASSERT(q.Pop(), "m_count");
    for (int i = 0; i < 5; ++i)
        q.Push(&items[i]);
    EXPECT_EQ(q.Alloc(), 8u);  // 1, 2, 4, 8
    EXPECT_EQ(q.Pop(), &items[0]);
    q.SetAlloc(0, 2);  // drops the two oldest
    EXPECT_EQ(q.Count(), 2u);
    EXPECT_EQ(q.Pop(), &items[3]);
    EXPECT_EQ(q.Peek(), &items[4]);
    q.Push(q.Peek());  // an element of the queue itself
    EXPECT_EQ(q.Pop(), &items[4]);
    EXPECT_EQ(q.Pop(), &items[4]);
    EXPECT_EQ(q.Count(), 0u);
    EXPECT_ASSERT(q.SetAlloc(0, 9), "count <= m_alloc");
}

// A queue of capacity 4 whose elements wrap: storage holds 5 6 | 3 4, read
// at index 2, write at index 2 (full).
static void FillWrapped(CFifo<uint64_t>& q) {
    q.SetAlloc(4, 0);
    for (uint64_t i = 1; i <= 4; ++i)
        q.Push(i);
    ASSERT_EQ(q.Alloc(), 4u);
    ASSERT_EQ(q.Pop(), 1u);
    ASSERT_EQ(q.Pop(), 2u);
    q.Push(5);
    q.Push(6);
    ASSERT_EQ(q.Count(), 4u);
    ASSERT_EQ(q.Storage()[0], 5u);
}

TEST(RtlFifo, WrappedElementsStayInOrderWhenTheBlockMoves) {
    CFifo<uint64_t> q;
    FillWrapped(q);
    const uint64_t* before = q.Storage();
    q.SetAlloc(1000, q.Count());  // far beyond what the block can hold
    EXPECT_NE(q.Storage(), before);
    EXPECT_EQ(q.Storage()[0], 3u);  // copied to the start in queue order
    q.Push(7);
    for (uint64_t i = 3; i <= 7; ++i)
        EXPECT_EQ(q.Pop(), i);
}

TEST(RtlFifo, WrappedElementsStayInOrderWhenTheBlockGrowsInPlace) {
    SlackScope slack(4096);
    CFifo<uint64_t> q;
    FillWrapped(q);
    const uint64_t* before = q.Storage();
    q.Push(7);  // capacity 4 -> 8 where the block stands
    ASSERT_EQ(q.Storage(), before);
    EXPECT_EQ(q.Alloc(), 8u);
    // The part from the read position to the old end moved to the new end.
    EXPECT_EQ(q.Storage()[6], 3u);
    EXPECT_EQ(q.Storage()[7], 4u);
    EXPECT_EQ(q.Storage()[2], 7u);
    q.Push(8);
    for (uint64_t i = 3; i <= 8; ++i)
        EXPECT_EQ(q.Pop(), i);
    EXPECT_EQ(q.Count(), 0u);
}

TEST(RtlFifo, MatchesADequeUnderRandomOperations) {
    for (size_t slack : {size_t(0), size_t(1 << 16)}) {
        SlackScope scope(slack);
        std::mt19937 rng(99);
        CFifo<uint32_t> q;
        std::deque<uint32_t> model;
        for (int step = 0; step < 20000; ++step) {
            uint32_t x = rng();
            unsigned op = x % 16;
            if (op < 8 || ((step / 2000) % 2 == 0 && op < 12)) {
                q.Push(x);
                model.push_back(x);
            } else if (op < 14) {
                if (!model.empty()) {
                    ASSERT_EQ(q.Pop(), model.front());
                    model.pop_front();
                }
            } else if (op == 14) {
                unsigned keep = model.empty() ? 0 : x % (model.size() + 1);
                q.SetAlloc(q.Alloc() + (x >> 24) % 3, keep);
                model.erase(model.begin(), model.begin() + (model.size() - keep));
            } else if (x % 300 == 0) {
                q.Free();
                model.clear();
            }
            ASSERT_EQ(q.Count(), model.size());
            ASSERT_LE(q.Count(), q.Alloc());
            if (!model.empty()) {
                ASSERT_EQ(q.Peek(), model.front()) << step;
            }
        }
        while (!model.empty()) {
            ASSERT_EQ(q.Pop(), model.front());
            model.pop_front();
        }
    }
}
