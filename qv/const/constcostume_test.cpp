/*
 * Checks the costume lookups against literal values from the compiled tables, then the search
 * rules against small tables built in the test. The first test also covers the numbers just
 * outside each range, which must assert.
 */
#include <vector>

#include "qv/const/constcostume.h"
#include "testing/testing.h"

namespace {

TEST(ConstCostume, SetsAndSingles) {
    EXPECT_EQ(ConstCostumeSetGetValue(1), 44u);
    EXPECT_EQ(ConstCostumeSetGetValue(21), 44u);
    EXPECT_EQ(ConstCostumeSetGetValue(22), 0u);
    const uint32_t set1[2][4] = {{2532, 2535, 2534, 2533}, {2544, 2547, 2546, 2545}};
    for (uint32_t profession = 0; profession < 2; ++profession)
        for (uint32_t slot = 0; slot < COSTUME_SET_SLOTS; ++slot)
            EXPECT_EQ(ConstCostumeSetGetItem(1, slot, profession), set1[profession][slot]);
    EXPECT_EQ(ConstCostumeSetGetItem(2, 3, 0), 2538u);
    // The last set, slot and profession together: this reads items[39], the end of the last
    // record.
    EXPECT_EQ(ConstCostumeSetGetItem(23, 3, 9), 0u);
    // Sets are found by their slot-3 item only.
    EXPECT_EQ(ConstCostumeSetFind(2533, 0), 1u);
    EXPECT_EQ(ConstCostumeSetFind(2545, 1), 1u);
    EXPECT_EQ(ConstCostumeSetFind(2538, 0), 2u);
    EXPECT_EQ(ConstCostumeSetFind(2533, 1), 0u);  // another profession's item
    EXPECT_EQ(ConstCostumeSetFind(2532, 0), 0u);  // slot 0

    const uint32_t values[][2] = {{1, 44}, {11, 41}, {48, 43}, {49, 42}, {59, 44}};
    for (const auto& v : values)
        EXPECT_EQ(ConstCostumeSingleGetValue(v[0]), v[1]) << v[0];
    // The ids do not simply rise with the profession: 2627 and 2639 at professions 6 and 7 come
    // before 2603 and 2615 at 8 and 9.
    const uint32_t costume1[] = {2531, 2543, 2555, 2567, 2579, 2591, 2627, 2639, 2603, 2615};
    for (uint32_t profession = 0; profession < COSTUME_PROFESSIONS; ++profession) {
        EXPECT_EQ(ConstCostumeSingleGetItem(1, profession), costume1[profession]);
        EXPECT_EQ(ConstCostumeSingleFind(costume1[profession], profession), 1u);
    }
    EXPECT_EQ(ConstCostumeSingleFind(2531, 1), 0u);

    // Both ends of the range fail the one comparison: 0 - 1 wraps to the largest uint32_t, and 24
    // - 1 is 23, equal to the count.
    EXPECT_ASSERT(ConstCostumeSetGetValue(0), "set - 1 < COSTUME_BODY_COUNT");
    EXPECT_ASSERT(ConstCostumeSetGetValue(24), "set - 1 < COSTUME_BODY_COUNT");
    EXPECT_ASSERT(ConstCostumeSetGetItem(1, 4, 0), "slot < 4");
    EXPECT_ASSERT(ConstCostumeSingleGetValue(0), "set - 1 < COSTUME_HAT_COUNT");
    EXPECT_ASSERT(ConstCostumeSingleGetItem(60, 0), "set - 1 < COSTUME_HAT_COUNT");
    EXPECT_ASSERT(ConstCostumeSingleGetItem(1, 10), "profession < COSTUME_PROFESSIONS");
}

// Synthetic tables: the first match wins, and an item standing only in
// slots 0-2 of a set finds no set.
TEST(ConstCostume, FindOverTablesOfItsOwn) {
    // The vector value-initialises its records, so the items not set below are 0.
    std::vector<ConstCostumeSet> sets(3);
    sets[0].items[0 * 4 + 0] = 500;  // profession 0, slot 0 only
    sets[0].items[0 * 4 + 2] = 501;
    sets[1].items[2 * 4 + 3] = 500;  // profession 2, slot 3
    sets[2].items[2 * 4 + 3] = 500;  // the same again: the first wins
    sets[2].items[0 * 4 + 3] = 501;
    EXPECT_EQ(ConstCostumeSetFind(sets, 500, 0), 0u);
    // The match sits at index 1 and comes back as number 2; the equal item at index 2 is not
    // reached.
    EXPECT_EQ(ConstCostumeSetFind(sets, 500, 2), 2u);
    EXPECT_EQ(ConstCostumeSetFind(sets, 501, 0), 3u);
    EXPECT_EQ(ConstCostumeSetFind(sets, 777, 2), 0u);
    EXPECT_EQ(ConstCostumeSetFind(std::span<const ConstCostumeSet>(), 500, 2), 0u);

    std::vector<ConstCostumeSingle> singles(4);
    singles[1].items[5] = 900;
    singles[3].items[5] = 900;
    singles[2].items[4] = 901;
    EXPECT_EQ(ConstCostumeSingleFind(singles, 900, 5), 2u);
    EXPECT_EQ(ConstCostumeSingleFind(singles, 901, 5), 0u);
    EXPECT_EQ(ConstCostumeSingleFind(singles, 901, 4), 3u);
    // The profession is checked before the scan; 10 would otherwise index items[43] of an array of
    // 40.
    EXPECT_ASSERT(ConstCostumeSetFind(sets, 500, 10), "profession < COSTUME_PROFESSIONS");
}

}  // namespace
