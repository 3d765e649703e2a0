#include "base/rtl/blockpool.h"

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "testing/testing.h"

namespace {

// The chunk sizes a pool of blockBytes takes over `chunks` chunks.
std::vector<unsigned> ChunkSizes(size_t blockBytes, unsigned chunks) {
    CBlockPool pool;
    std::vector<unsigned> sizes;
    std::vector<void*> held;
    while (sizes.size() < chunks) {
        unsigned before = pool.ChunkCount();
        held.push_back(pool.Alloc(blockBytes, "test"));
        if (pool.ChunkCount() != before)
            sizes.push_back(pool.BlocksPerChunk());
    }
    return sizes;
}

}  // namespace

TEST(RtlBlockPool, ChunkGrowth) {
    // 20-byte blocks: 12 at first, doubling, capped at 32768 / 20.
    EXPECT_EQ(ChunkSizes(20, 10),
              (std::vector<unsigned>{12, 24, 48, 96, 192, 384, 768, 1536, 1638, 1638}));
    // 260-byte blocks: one at first, capped at 512 blocks.
    EXPECT_EQ(ChunkSizes(260, 12),
              (std::vector<unsigned>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 512, 512}));
    // The pointer-sized minimum: 32 blocks fill 256 bytes.
    EXPECT_EQ(ChunkSizes(8, 3), (std::vector<unsigned>{32, 64, 128}));
    EXPECT_EQ(BlockPoolChunkBlocks(100000, 0), 1u);  // a block beyond 256 bytes: at least one
}

TEST(RtlBlockPool, HighestAddressFirstAndFreedBlockComesBack) {
    CBlockPool pool;
    unsigned char* first = static_cast<unsigned char*>(pool.Alloc(20, "test"));
    unsigned char* second = static_cast<unsigned char*>(pool.Alloc(20, "test"));
    EXPECT_EQ(first - second, 20);  // walking down the first chunk
    EXPECT_EQ(pool.FreeCount(), 10u);
    pool.Free(first);
    EXPECT_EQ(pool.Alloc(20, "test"), first);
    pool.Free(second);
    pool.Free(first);
    EXPECT_EQ(pool.Alloc(20, "test"), first);  // last freed, first reused
    EXPECT_EQ(pool.Alloc(20, "test"), second);
}

TEST(RtlBlockPool, DestroyStartsOverWithTheSmallestChunk) {
    CBlockPool pool;
    for (int i = 0; i < 100; ++i)
        pool.Alloc(20, "test");
    EXPECT_EQ(pool.ChunkCount(), 4u);  // 12 + 24 + 48 + 96
    pool.Destroy();
    EXPECT_EQ(pool.ChunkCount(), 0u);
    EXPECT_EQ(pool.FreeCount(), 0u);
    pool.Alloc(20, "test");
    EXPECT_EQ(pool.BlocksPerChunk(), 12u);
    EXPECT_ASSERT(pool.Alloc(4, "test"), "blockBytes >= sizeof(void*)");
}

// Random allocations and frees against a model of the live blocks: no block
// is handed out twice, every live block keeps its contents, and the pool
// accounts for every block of its chunks.
TEST(RtlBlockPool, RandomOperationsAgainstModel) {
    for (size_t blockBytes : {size_t(8), size_t(20), size_t(44), size_t(300)}) {
        CBlockPool pool;
        std::mt19937 rng{unsigned(blockBytes)};
        std::map<unsigned char*, unsigned char> live;  // block -> fill byte
        std::vector<unsigned char*> order;
        unsigned capacity = 0;
        unsigned chunks = 0;
        for (int step = 0; step < 20000; ++step) {
            bool alloc = live.empty() || rng() % 100 < 55;
            if (alloc) {
                auto* b = static_cast<unsigned char*>(pool.Alloc(blockBytes, "test"));
                if (pool.ChunkCount() != chunks) {
                    chunks = pool.ChunkCount();
                    capacity += pool.BlocksPerChunk();
                }
                ASSERT_FALSE(live.count(b)) << "block handed out twice";
                unsigned char fill = (unsigned char)rng();
                std::memset(b, fill, blockBytes);
                live[b] = fill;
                order.push_back(b);
            } else {
                size_t i = rng() % order.size();
                unsigned char* b = order[i];
                order[i] = order.back();
                order.pop_back();
                for (size_t k = 0; k < blockBytes; ++k)
                    ASSERT_EQ(b[k], live[b]) << "block overwritten";
                live.erase(b);
                pool.Free(b);
            }
        }
        for (auto& [b, fill] : live)
            for (size_t k = 0; k < blockBytes; ++k)
                ASSERT_EQ(b[k], fill);
        EXPECT_EQ(pool.FreeCount() + live.size(), capacity);
        // Blocks within one chunk never overlap: neighbours in address order
        // are at least a block apart.
        unsigned char* prev = nullptr;
        for (auto& entry : live) {
            if (prev) {
                ASSERT_GE(entry.first - prev, std::ptrdiff_t(blockBytes));
            }
            prev = entry.first;
        }
    }
}

namespace {
struct Outer {
    struct TimerNode {
        int a = 7;
        std::string* destroyed = nullptr;
        explicit TimerNode(int v) : a(v) {}
        ~TimerNode() {
            if (destroyed)
                *destroyed += "x";
        }
    };
};
struct Tiny {
    char c;
};
}  // namespace

TEST(RtlBlockPool, TypedPoolConstructsDestroysAndTagsByTypeName) {
    CTypedPool<Outer::TimerNode> pool;
    std::string log;
    Outer::TimerNode* n = pool.New(42);
    EXPECT_EQ(n->a, 42);
    n->destroyed = &log;
    pool.Delete(n);
    EXPECT_EQ(log, "x");
    EXPECT_EQ(pool.New(1), n);  // the block is recycled
    pool.Delete(nullptr);

    // The tag names the nested type with its enclosing class.
    std::string tag = CTypedPool<Outer::TimerNode>::Tag();
    EXPECT_NE(tag.find("Outer"), std::string::npos) << tag;
    EXPECT_NE(tag.find("TimerNode"), std::string::npos) << tag;
    EXPECT_NE(tag, CTypedPool<Tiny>::Tag());

    // Elements smaller than the free link still get pointer-sized blocks.
    CTypedPool<Tiny> tiny;
    Tiny* a = tiny.New();
    Tiny* b = tiny.New();
    EXPECT_EQ(reinterpret_cast<char*>(a) - reinterpret_cast<char*>(b), std::ptrdiff_t(sizeof(void*)));
}
