/*
 * Checks the growable array against worked capacity figures, hand-traced sequences and a
 * std::vector that undergoes the same changes. The first tests call the growth function directly
 * and then watch its results through Add. Later ones cover resizing, self-referencing arguments,
 * copies and moves, searching, and elements that own something. The last runs long random
 * sequences and compares the two containers after each step. The tests share no array, so they do
 * not depend on one another's order.
 */
#include "base/rtl/array.h"

#include <random>
#include <vector>

#include "testing/testing.h"

// Rows give the request, the old capacity and chunk, then the expected capacity and chunk. For 170
// from 100 with chunk 64, the request is under 200 but past 164, so (170 + 63) / 64 * 64 gives
// 192. In the last row rounding 0xF0000001 up to the chunk gives 0x100000000, one past 32 bits,
// which is clamped to 0xFFFFFFFF.
TEST(RtlArray, GrowthTable) {
    struct Case {
        unsigned n, alloc, chunk, want, chunkAfter;
    } cases[] = {
        {5, 0, 64, 5, 64},           // empty: exactly n
        {6, 5, 64, 10, 64},          // below the chunk: double
        {3, 5, 64, 10, 64},          //   (never below twice the old size)
        {150, 100, 64, 164, 64},     // one chunk more
        {170, 100, 64, 192, 64},     // past one chunk: n rounded up to the chunk
        {200, 100, 64, 200, 64},     // at twice the size: exactly n
        {1030, 1024, 64, 1152, 128}, // sixteen chunks reached: the chunk doubles
        {1000, 960, 64, 1024, 64},   //   not yet at sixteen chunks
        {20, 10, 0, 20, 0},          // no chunk: never divides by it
        {15, 10, 0, 15, 0},
        // Near the top of the range nothing wraps to a small capacity.
        {0xFFFFFFF0u, 0x90000000u, 0x10000000u, 0xFFFFFFFFu, 0x10000000u},
        {0xF0000001u, 0x80000000u, 0x20000000u, 0xFFFFFFFFu, 0x20000000u},
    };
    for (const Case& c : cases) {
        // A copy is needed because the call may write a doubled chunk back through the pointer,
        // and the row is const.
        unsigned chunk = c.chunk;
        EXPECT_EQ(ArrayCalcGrowth(c.n, c.alloc, &chunk), c.want) << c.n << " " << c.alloc;
        EXPECT_EQ(chunk, c.chunkAfter) << c.n << " " << c.alloc;
    }
}

TEST(RtlArray, GrowthFollowsTheRuleAndKeepsElements) {
    CArray<uint32_t> a;
    std::vector<unsigned> allocs;
    for (uint32_t i = 0; i < 2000; ++i) {
        a.Add(i);
        // Records a capacity only when it changes, so the list holds one entry per growth instead
        // of 2000.
        if (allocs.empty() || allocs.back() != a.Alloc())
            allocs.push_back(a.Alloc());
    }
    // 1, 2, 4 ... doubling below the chunk, then one chunk at a time, the
    // chunk doubling at 1024 elements.
    std::vector<unsigned> want = {1, 2, 4, 8, 16, 32, 64, 128, 192, 256, 320, 384, 448, 512,
                                  576, 640, 704, 768, 832, 896, 960, 1024, 1152, 1280, 1408,
                                  1536, 1664, 1792, 1920, 2048};
    EXPECT_EQ(allocs, want);
    // Adding element 1025 finds 16 * 64 reached and doubles the chunk. The next doubling would
    // need a growth at 16 * 128 = 2048 elements, which 2000 never reach.
    EXPECT_EQ(a.Chunk(), 128u);
    for (uint32_t i = 0; i < 2000; ++i)
        ASSERT_EQ(a[i], i);
}

TEST(RtlArray, SetAllocIsExactAndClampsTheCount) {
    CArray<int> a(16);
    a.SetAlloc(10, 10);
    for (int i = 0; i < 10; ++i)
        a[i] = i * 7;
    a.SetAlloc(4, 4);
    EXPECT_EQ(a.Alloc(), 4u);
    ASSERT_EQ(a.Count(), 4u);
    EXPECT_EQ(a[3], 21);
    // The count drops to 2 before the storage is resized, so only two elements are carried over
    // and the old a[2] is out of range despite the capacity of 100.
    a.SetAlloc(100, 2);  // moving keeps the elements below the count
    EXPECT_EQ(a.Alloc(), 100u);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(a[1], 7);
    // The second argument is the condition as array.h spells it, so rewording an assertion there
    // means changing it here too.
    EXPECT_ASSERT(a[2], "index < m_count");
    a.SetAlloc(0, 0);
    EXPECT_EQ(a.Ptr(), nullptr);
    EXPECT_EQ(a.Alloc(), 0u);
    EXPECT_EQ(a.Chunk(), 16u);
    EXPECT_ASSERT(a.SetAlloc(3, 4), "count <= alloc");
}

TEST(RtlArray, GrowReserveAndSetCount) {
    CArray<char> a;
    // An empty array takes exactly the requested 10 instead of a rounded figure.
    a.Grow(10, 3);
    EXPECT_EQ(a.Alloc(), 10u);
    EXPECT_EQ(a.Count(), 3u);
    a.Grow(5, 5);  // room enough: only the count changes
    EXPECT_EQ(a.Alloc(), 10u);
    EXPECT_EQ(a.Count(), 5u);
    // The capacity request of 5 is already met, so nothing grows and the count of 11 is checked
    // against 10. The assertion comes before the count changes.
    EXPECT_ASSERT(a.Grow(5, 11), "count <= this->m_alloc");
    a.Reserve(3);  // clamps the count, keeps the storage
    EXPECT_EQ(a.Count(), 3u);
    EXPECT_EQ(a.Alloc(), 10u);
    // 12 is below the chunk, so the capacity becomes the larger of 12 and twice 10.
    a.Reserve(12);
    EXPECT_EQ(a.Alloc(), 20u);
    EXPECT_EQ(a.Count(), 3u);
    a.SetCount(21);
    EXPECT_EQ(a.Alloc(), 40u);
    EXPECT_EQ(a.Count(), 21u);
}

TEST(RtlArray, TextArrayKeepsOneTerminator) {
    // How text buffers use an array: the count includes the terminator.
    CArray<char16_t> text;
    const char16_t hello[] = u"hello";
    text.Reserve(6);
    text.SetCount(6);
    std::memcpy(text.Ptr(), hello, sizeof hello);
    EXPECT_EQ(text.Top(), u'\0');
    // Without this step the appended text would follow the old terminator, and reading the result
    // as a string would stop at "hello".
    text.SetCount(text.Count() - 1);  // drop the terminator, append, terminate
    text.Append(u" you", 4);
    text.Add(u'\0');
    EXPECT_EQ(std::u16string(text.Ptr()), u"hello you");
    EXPECT_EQ(text.Bytes(), 10 * sizeof(char16_t));
    CArray<char16_t> empty;
    EXPECT_ASSERT(empty.Top(), "m_count");
}

// The array goes from 1 2 4 to 0 1 2 3 4 5, and removing index 1 takes out the value 1. The
// failing calls assert before they touch the count, which is why it is still 5 at the end.
TEST(RtlArray, InsertAndRemoveAt) {
    CArray<int> a;
    for (int i : {1, 2, 4})
        a.Add(i);
    EXPECT_EQ(*a.Insert(2, 3), 3);
    EXPECT_EQ(*a.Insert(0, 0), 0);
    EXPECT_EQ(*a.Insert(5, 5), 5);  // at the count: appends
    a.RemoveAt(1);
    EXPECT_EQ(std::vector<int>(a.begin(), a.end()), (std::vector<int>{0, 2, 3, 4, 5}));
    EXPECT_ASSERT(a.Insert(6, 9), "index <= this->m_count");
    EXPECT_ASSERT(a.RemoveAt(5), "index < this->m_count");
    EXPECT_ASSERT(a[unsigned(-1)], "index < m_count");
    EXPECT_EQ(a.Count(), 5u);
}

TEST(RtlArray, OwnElementsCanBeAddedWhileStorageMoves) {
    CArray<uint64_t> a;
    a.Add(11);
    a.Add(22);
    ASSERT_EQ(a.Alloc(), 2u);
    a.Add(a[0]);  // grows: the source moves with the storage
    // Three elements fit in the capacity of 4, so only the shift matters here: the source at index
    // 2 is read from index 3 after the move.
    a.Insert(0, a[2]);
    // Source and destination are the same array, and 8 elements exceed the capacity of 4, so the
    // source pointer must be worked out again after growing.
    a.Append(a.Ptr(), a.Count());
    EXPECT_EQ(std::vector<uint64_t>(a.begin(), a.end()),
              (std::vector<uint64_t>{11, 11, 22, 11, 11, 11, 22, 11}));
    a.Insert(3, a[2]);  // grows; the source lies below the insert point
    a.Insert(0, a[3]);  // the source moves up with the rest before it is read
    EXPECT_EQ(std::vector<uint64_t>(a.begin(), a.end()),
              (std::vector<uint64_t>{22, 11, 11, 22, 22, 11, 11, 11, 22, 11}));
}

TEST(RtlArray, CopiesAreExactAndFreeResets) {
    CArray<int> a(32);
    for (int i = 0; i < 40; ++i)
        a.Add(i);
    CArray<int> b(a);
    // Forty single adds leave the source with capacity 64; the copy allocates for the count alone.
    EXPECT_EQ(b.Alloc(), 40u);
    EXPECT_EQ(b.Chunk(), 32u);
    EXPECT_NE(b.Ptr(), a.Ptr());
    EXPECT_EQ(std::vector<int>(b.begin(), b.end()), std::vector<int>(a.begin(), a.end()));
    CArray<int> c;
    c.Add(5);
    c = a;
    EXPECT_EQ(c.Alloc(), 40u);
    EXPECT_EQ(c[39], 39);
    const CArray<int>& same = c;
    c = same;  // self-assignment keeps the elements
    EXPECT_EQ(c[39], 39);
    CArray<int> d(std::move(c));
    EXPECT_EQ(d.Count(), 40u);
    EXPECT_EQ(c.Count(), 0u);
    EXPECT_EQ(c.Ptr(), nullptr);
    d.Free();
    EXPECT_EQ(d.Ptr(), nullptr);
    EXPECT_EQ(d.Count(), 0u);
    EXPECT_EQ(d.Alloc(), 0u);
    CArray<int> empty;
    CArray<int> e(empty);
    // Copying an empty array returns before allocating, which keeps the pointer null while the
    // capacity is 0.
    EXPECT_EQ(e.Ptr(), nullptr);
}

TEST(RtlArray, FindSortedByFirstWord) {
    struct Rec {
        uint32_t key;
        uint32_t value;
    };
    // The search reads the first four bytes of an element as its key, so the key must stay the
    // first member and the records must be added in ascending order.
    CArray<Rec> a;
    for (uint32_t k : {2u, 5u, 9u, 0x80000000u})
        a.Add({k, k * 10});
    unsigned index = 99;
    Rec* r = a.FindSorted(9, &index);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->value, 90u);
    EXPECT_EQ(index, 2u);
    struct Miss {
        // The index is where the key would have to be inserted to keep the order. For 3 the search
        // rejects 9, then 5, then 2, and ends at 1. A signed comparison would take 0x80000000 for
        // a negative number and misplace 0x7FFFFFFF.
        uint32_t key, index;
    } misses[] = {{0, 0}, {3, 1}, {6, 2}, {10, 3}, {0x7FFFFFFF, 3}, {0xFFFFFFFF, 4}};
    for (const Miss& m : misses) {
        EXPECT_EQ(a.FindSorted(m.key, &index), nullptr) << m.key;
        EXPECT_EQ(index, m.index) << m.key;  // compared unsigned
    }
    CArray<Rec> empty;
    EXPECT_EQ(empty.FindSorted(1, &index), nullptr);
    EXPECT_EQ(index, 0u);
}

// Counts live objects so a leak or a double destruction shows.
struct Tracked {
    static inline int s_live = 0;
    int value = -1;
    Tracked() { ++s_live; }
    Tracked(int v) : value(v) { ++s_live; }
    // Declaring this suppresses the implicit move constructor, so adding a temporary copies it and
    // the count balances once the temporary is destroyed. Byte copies made when storage moves run
    // no constructor and leave the count alone.
    Tracked(const Tracked& o) : value(o.value) { ++s_live; }
    ~Tracked() { --s_live; }
};

TEST(RtlArray, ElementsWithDestructorsAreConstructedAndDestroyed) {
    {
        CArray<Tracked> a;
        a.SetCount(3);
        EXPECT_EQ(Tracked::s_live, 3);
        EXPECT_EQ(a[2].value, -1);
        a.Add(Tracked(7));
        a.Insert(0, Tracked(8));
        EXPECT_EQ(Tracked::s_live, 5);
        // The removed element is destroyed once and the later ones slide down bytewise. The stale
        // last slot must not be destroyed as well, or the count would fall to 3.
        a.RemoveAt(1);
        EXPECT_EQ(Tracked::s_live, 4);
        EXPECT_EQ(a[0].value, 8);
        EXPECT_EQ(a[3].value, 7);
        a.SetCount(1);
        EXPECT_EQ(Tracked::s_live, 1);
        CArray<Tracked> b(a);
        EXPECT_EQ(Tracked::s_live, 2);
    }
    EXPECT_EQ(Tracked::s_live, 0);
}

TEST(RtlArray, ArraysOfArrays) {
    CArray<CArray<int>> outer;
    outer.SetCount(2);
    EXPECT_EQ(outer[1].Chunk(), 64u);  // new inner arrays start empty
    EXPECT_EQ(outer[1].Count(), 0u);
    for (int i = 0; i < 5; ++i)
        outer[0].Add(i);
    ASSERT_EQ(outer[0].Alloc(), 8u);
    outer[0].SetChunk(16);
    outer.Add(outer[0]);  // storage moves: inner arrays are copied exactly
    EXPECT_EQ(outer[0].Alloc(), 5u);
    EXPECT_EQ(outer[0].Chunk(), 16u);
    EXPECT_EQ(outer[2].Count(), 5u);
    EXPECT_EQ(outer[2][4], 4);
    // The capacity is now 4, so this insert shifts the inner arrays bytewise, and each block keeps
    // a single owner because the vacated slot is overwritten without being destroyed.
    outer.Insert(1, outer[2]);
    outer.RemoveAt(0);
    EXPECT_EQ(outer[0][4], 4);
    EXPECT_EQ(outer[1].Count(), 0u);
    outer.SetCount(1);  // dropped inner arrays free their storage (leak check)
    CArray<CArray<int>> copy(outer);
    EXPECT_NE(copy[0].Ptr(), outer[0].Ptr());
}

TEST(RtlArray, MatchesAVectorUnderRandomOperations) {
    // The fixed seed repeats the same sequence on each run, so a failing step can be reproduced.
    std::mt19937 rng(1234);
    for (unsigned chunk : {16u, 64u, 256u}) {
        CArray<uint32_t> a(chunk);
        std::vector<uint32_t> v;
        for (int step = 0; step < 20000; ++step) {
            uint32_t x = rng();
            switch (rng() % 10) {
            case 0:
            case 1:
            case 2:
                a.Add(x);
                v.push_back(x);
                break;
            case 3: {
                unsigned i = v.empty() ? 0 : x % (v.size() + 1);
                a.Insert(i, x);
                v.insert(v.begin() + i, x);
                break;
            }
            case 4:
                if (!v.empty()) {
                    unsigned i = x % v.size();
                    a.RemoveAt(i);
                    v.erase(v.begin() + i);
                }
                break;
            case 5: {
                unsigned n = x % (v.size() + 40);
                unsigned old = a.Count();
                a.SetCount(n);
                // New plain elements are uninitialised, so both sides get the same values before
                // the comparison. When the count shrinks, neither loop runs.
                for (unsigned i = old; i < n; ++i)
                    a[i] = i;
                v.resize(n);
                for (unsigned i = old; i < n; ++i)
                    v[i] = i;
                break;
            }
            case 6: {
                unsigned n = x % (v.size() + 10);
                a.Reserve(n);
                if (v.size() > n)
                    v.resize(n);
                ASSERT_GE(a.Alloc(), n);
                break;
            }
            case 7: {
                unsigned alloc = v.size() + x % 8;
                // SetAlloc asserts that the count fits the capacity. With 9 elements and x = 32,
                // the capacity is 9 and the raw count 32 % 11 = 10, so it is cut to 9.
                unsigned count = std::min<unsigned>(alloc, x % (v.size() + 2));
                a.SetAlloc(alloc, count);
                ASSERT_EQ(a.Alloc(), alloc);
                for (unsigned i = v.size(); i < count; ++i)
                    a[i] = 0;
                v.resize(count);
                break;
            }
            case 8:
                if (!v.empty()) {
                    unsigned from = x % v.size();
                    unsigned n = std::min<unsigned>(5, v.size() - from);
                    a.Append(a.Ptr() + from, n);
                    // A vector may not insert a range taken from itself, so the expected side goes
                    // through a separate copy while the array appends from its own storage
                    // directly.
                    std::vector<uint32_t> part(v.begin() + from, v.begin() + from + n);
                    v.insert(v.end(), part.begin(), part.end());
                }
                break;
            case 9:
                // Freed in about one step in 500, so the array has time to fill between resets.
                // The chunk, possibly doubled by then, survives the reset.
                if (x % 50 == 0) {
                    a.Free();
                    v.clear();
                }
                break;
            }
            ASSERT_EQ(a.Count(), v.size());
            ASSERT_LE(a.Count(), a.Alloc());
            ASSERT_EQ(a.Ptr() == nullptr, a.Alloc() == 0);
            if (!v.empty()) {
                ASSERT_EQ(std::memcmp(a.Ptr(), v.data(), v.size() * 4), 0) << step;
            }
        }
    }
}
