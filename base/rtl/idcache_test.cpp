#include "base/rtl/idcache.h"

#include <random>
#include <set>
#include <vector>

#include "testing/testing.h"

TEST(RtlIdCache, SizingAndBatchGrowth) {
    CIdCache cache;
    cache.Init(4);
    EXPECT_EQ(cache.Slots(), 8u);
    uint32_t two[] = {3, 4};
    cache.AddIds(2, two);  // 2 ids: well below two thirds of 8
    uint32_t three[] = {5, 3, 6};
    cache.AddIds(3, three);  // (2 + 3) x 3 < 16: in place, 3 counted once
    EXPECT_EQ(cache.Slots(), 8u);
    EXPECT_EQ(cache.Count(), 4u);
    uint32_t two_more[] = {7, 8};
    cache.AddIds(2, two_more);  // (4 + 2) x 3 >= 16: rebuilt for 6 ids
    EXPECT_EQ(cache.Slots(), 16u);
    EXPECT_EQ(cache.Count(), 6u);
    for (uint32_t id : {3u, 4u, 5u, 6u, 7u, 8u})
        EXPECT_TRUE(cache.Contains(id)) << id;

    cache.Init(1000);  // holds ids: keeps its size
    EXPECT_EQ(cache.Slots(), 16u);
    cache.Clear();
    EXPECT_EQ(cache.Count(), 0u);
    EXPECT_FALSE(cache.Contains(3));
    EXPECT_EQ(cache.Slots(), 16u);  // clearing keeps the size
    cache.Init(1000);
    EXPECT_EQ(cache.Slots(), 2048u);
    cache.Init(0);
    EXPECT_EQ(cache.Slots(), 1u);
}

TEST(RtlIdCache, SharedHomeSlotsProbeAndWrap) {
    CIdCache cache;
    cache.Init(4);  // 8 slots, mask 7
    EXPECT_TRUE(cache.AddId(7));
    EXPECT_FALSE(cache.AddId(7));
    EXPECT_EQ(cache.Count(), 1u);
    EXPECT_TRUE(cache.AddId(15));  // home 7, wraps to slot 0
    EXPECT_TRUE(cache.AddId(23));  // home 7, slot 1
    EXPECT_TRUE(cache.Contains(15));
    EXPECT_TRUE(cache.Contains(23));
    EXPECT_FALSE(cache.Contains(8));   // home 0: passes 15 and 23, stops at slot 2
    EXPECT_FALSE(cache.Contains(31));  // home 7: probes to the empty slot 2
    EXPECT_FALSE(cache.Contains(0));
    EXPECT_EQ(cache.Slots(), 8u);
    EXPECT_ASSERT(cache.AddId(0), "id");
}

TEST(RtlIdCache, SingleAdditionsNeverFillTheTable) {
    CIdCache never;  // used without Init
    EXPECT_FALSE(never.Contains(5));
    CIdCache cache;
    cache.Init(2);  // 4 slots
    for (uint32_t id = 1; id <= 1000; ++id) {
        ASSERT_TRUE(cache.AddId(id * 64));  // every id in one home slot at first
        ASSERT_LT(uint64_t(cache.Count()) * 3, uint64_t(cache.Slots()) * 2 + 3);
    }
    EXPECT_TRUE(never.AddId(5));
    EXPECT_TRUE(never.Contains(5));
    for (uint32_t id = 1; id <= 1000; ++id)
        ASSERT_TRUE(cache.Contains(id * 64));
}

// Random batches, single additions, clears and lookups against std::set.
TEST(RtlIdCache, RandomOperationsAgainstModel) {
    std::mt19937 rng(77);
    CIdCache cache;
    cache.Init(16);
    std::set<uint32_t> model;
    for (int step = 0; step < 20000; ++step) {
        // Ids from a small range with high bits set now and then: many
        // collisions and repeats.
        auto randomId = [&] {
            uint32_t id = 1 + rng() % 3000;
            if (rng() % 4 == 0)
                id |= (rng() % 8) << 28;
            return id;
        };
        unsigned op = rng() % 100;
        if (op < 40) {
            uint32_t id = randomId();
            ASSERT_EQ(cache.AddId(id), model.insert(id).second);
        } else if (op < 45) {
            std::vector<uint32_t> batch(rng() % 200);
            for (uint32_t& id : batch) {
                id = randomId();
                model.insert(id);
            }
            cache.AddIds(unsigned(batch.size()), batch.data());
            ASSERT_LT(uint64_t(cache.Count()) * 3, uint64_t(cache.Slots()) * 2);
        } else if (op < 46) {
            cache.Clear();
            model.clear();
        } else {
            uint32_t id = randomId();
            ASSERT_EQ(cache.Contains(id), model.count(id) > 0) << id;
        }
        ASSERT_EQ(cache.Count(), model.size());
    }
    for (uint32_t id : model)
        ASSERT_TRUE(cache.Contains(id));
}
