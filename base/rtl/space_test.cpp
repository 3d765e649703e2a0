#include "base/rtl/space.h"

#include <cstring>
#include <map>
#include <random>
#include <thread>
#include <vector>

#include "testing/testing.h"

namespace {

// Every test starts from an empty pool and leaves nothing in use.
class RtlSpace : public ::testing::Test {
protected:
    void SetUp() override {
        SpacePurge();
        Counts(&m_base, nullptr);
        EXPECT_EQ(m_base, 0u) << "a buffer is still in use";
    }
    void TearDown() override { SpacePurge(); }
    static void Counts(unsigned* buffers, unsigned* free) { SpaceGetCounts(buffers, free); }
    unsigned Buffers() {
        unsigned n;
        Counts(&n, nullptr);
        return n;
    }
    unsigned FreeBuffers() {
        unsigned n;
        Counts(nullptr, &n);
        return n;
    }

    unsigned m_base = 0;
};

}  // namespace

TEST_F(RtlSpace, LargestFreeBufferServesSmallerRequests) {
    void* big = SpaceAlloc(10 * 1024, false);
    SpaceFree(big);
    void* small = SpaceAlloc(2 * 1024, false);
    EXPECT_EQ(small, big);  // it may be much larger than asked
    EXPECT_EQ(Buffers(), 1u);
    SpaceFree(small);
}

TEST_F(RtlSpace, TooSmallBufferGrowsOthersStay) {
    void* four = SpaceAlloc(4096, false);
    void* eight = SpaceAlloc(8192, false);
    SpaceFree(four);
    SpaceFree(eight);
    // The 8 KB buffer is the largest free one: it grows to 16 KB, in place or
    // moved, and no new buffer is made.
    char* sixteen = static_cast<char*>(SpaceAlloc(16384, false));
    std::memset(sixteen, 1, 16384);  // the whole request is usable
    EXPECT_EQ(Buffers(), 2u);
    EXPECT_EQ(FreeBuffers(), 1u);
    EXPECT_EQ(SpaceAlloc(100, false), four);
    SpaceFree(four);
    SpaceFree(sixteen);
    // Buffers never shrink: the grown one now serves 16 KB at once.
    EXPECT_EQ(SpaceAlloc(16384, false), sixteen);
    SpaceFree(sixteen);
}

TEST_F(RtlSpace, LargeRequestsAreNeverKept) {
    void* kept = SpaceAlloc(SPACE_KEEP_MAX, false);
    SpaceFree(kept);
    void* large = SpaceAlloc(SPACE_KEEP_MAX + 1, false);
    EXPECT_NE(large, kept);
    EXPECT_EQ(Buffers(), 2u);
    EXPECT_EQ(FreeBuffers(), 1u);  // the kept one stays free
    SpaceFree(large);
    EXPECT_EQ(Buffers(), 1u);  // freed at once
    EXPECT_EQ(SpaceAlloc(SPACE_KEEP_MAX, false), kept);
    SpaceFree(kept);
}

TEST_F(RtlSpace, ZeroFillClearsOnlyTheRequestedBytes) {
    unsigned char* p = static_cast<unsigned char*>(SpaceAlloc(1000, false));
    std::memset(p, 0xAB, 1000);
    SpaceFree(p);
    unsigned char* q = static_cast<unsigned char*>(SpaceAlloc(100, true));
    ASSERT_EQ(q, p);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(q[i], 0) << i;
    EXPECT_EQ(q[100], 0xAB);
    EXPECT_EQ(q[999], 0xAB);
    SpaceFree(q);
}

TEST_F(RtlSpace, Misuse) {
    EXPECT_ASSERT(SpaceAlloc(0, false), "bytes > 0");
    int local;
    EXPECT_ASSERT(SpaceFree(&local), "space");
    void* p = SpaceAlloc(64, false);
    SpaceFree(p);
    EXPECT_ASSERT(SpaceFree(p), "space");  // released twice
    EXPECT_EQ(FreeBuffers(), 1u);
    // The pool still works after refusing: the lock was let go.
    std::thread([] { SpaceFree(SpaceAlloc(8, false)); }).join();
}

// Random requests and releases against a model of the buffers in use: no
// buffer is handed out twice, each holds its request (the sanitizer checks
// the writes) and keeps its contents, and the pool accounts for every
// buffer.
TEST_F(RtlSpace, RandomOperationsAgainstModel) {
    std::mt19937 rng(5);
    std::map<unsigned char*, std::pair<size_t, unsigned char>> inUse;  // size, fill
    std::vector<unsigned char*> order;
    for (int step = 0; step < 4000; ++step) {
        if (order.empty() || rng() % 100 < 52) {
            size_t bytes = rng() % 50 == 0 ? SPACE_KEEP_MAX + 1 + rng() % 1000 : 1 + rng() % 20000;
            bool zero = rng() % 2;
            auto* p = static_cast<unsigned char*>(SpaceAlloc(bytes, zero));
            ASSERT_FALSE(inUse.count(p)) << "buffer handed out twice";
            if (zero) {
                for (size_t i = 0; i < bytes; i += 97)
                    ASSERT_EQ(p[i], 0);
                ASSERT_EQ(p[bytes - 1], 0);
            }
            unsigned char fill = (unsigned char)rng();
            std::memset(p, fill, bytes);
            inUse[p] = {bytes, fill};
            order.push_back(p);
        } else {
            size_t i = rng() % order.size();
            unsigned char* p = order[i];
            order[i] = order.back();
            order.pop_back();
            auto [bytes, fill] = inUse[p];
            ASSERT_EQ(p[0], fill);
            ASSERT_EQ(p[bytes - 1], fill);
            inUse.erase(p);
            SpaceFree(p);
        }
        unsigned buffers, free;
        Counts(&buffers, &free);
        ASSERT_EQ(buffers - free, inUse.size());
    }
    for (unsigned char* p : order)
        SpaceFree(p);
    unsigned buffers, free;
    Counts(&buffers, &free);
    EXPECT_EQ(buffers, free);
}

TEST_F(RtlSpace, ThreadsShareThePool) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::mt19937 rng(t);
            for (int i = 0; i < 2000; ++i) {
                size_t bytes = 1 + rng() % 4096;
                auto* p = static_cast<unsigned char*>(SpaceAlloc(bytes, true));
                unsigned char mark = (unsigned char)(t + 1);
                std::memset(p, mark, bytes);
                std::this_thread::yield();
                // Nobody else wrote into it meanwhile.
                for (size_t k = 0; k < bytes; k += 61)
                    ASSERT_EQ(p[k], mark);
                SpaceFree(p);
            }
        });
    }
    for (auto& t : threads)
        t.join();
    unsigned buffers, free;
    Counts(&buffers, &free);
    EXPECT_EQ(buffers, free);
    EXPECT_LE(buffers, 4u);  // at most one buffer per thread at a time
}
