/*
 * Tests the sealed-deck draws on the compiled rows, whose lists the fixture replaces with
 * synthetic ones. The pools are checked for size, order and origin, against a draw worked out by
 * hand, and against the membership test. The last test needs no lists and covers the counts and
 * the map ranges. Since the synthetic ids are unique across all lists, the list that holds an id
 * tells which part of the draw it came from.
 */
#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "base/rtl/random.h"
#include "qv/const/constdeck.h"
#include "qv/const/constskill.h"
#include "testing/testing.h"

namespace {

// The compiled rows with synthetic lists of the game's lengths: unique
// skill ids that meet neither a guaranteed skill nor the common ones.
class ConstDeck : public ::testing::Test {
protected:
    ConstDeck() {
        // The lengths add up to 1,209. With the nine guaranteed skills of the rows and the two
        // common ones that makes 1,220, the value of CONST_SEALED_DECK_POOL_MAX, which the bounds
        // test reaches by drawing everything.
        const std::map<uint32_t, std::vector<uint32_t>> lengths = {  // pool, A, B, elite
            {7, {69, 9, 5, 24}},  {5, {101, 0, 0, 32}}, {4, {100, 5, 0, 34}}, {6, {107, 0, 0, 35}},
            {3, {104, 0, 0, 35}}, {1, {102, 0, 0, 36}}, {2, {102, 0, 0, 35}}, {10, {67, 0, 0, 15}},
            {8, {65, 19, 0, 25}}, {9, {68, 0, 0, 15}},
        };
        std::set<uint32_t> taken = {0, 2};
        for (const ConstSealedDeck& row : ConstSealedDeckGetTable())
            taken.insert(row.guaranteed, row.guaranteed + 2);
        // One counter runs through all rows and lists and skips the taken ids, so no id is given
        // out twice.
        uint32_t next = 3;
        for (const ConstSealedDeck& row : ConstSealedDeckGetTable()) {
            // The copy keeps the compiled profession, guaranteed skills, seed indices and counts;
            // only the lists are replaced below.
            m_rows.push_back(row);
            for (unsigned list = 0; list < 4; ++list) {
                std::vector<uint32_t>& skills = m_lists[row.profession][list];
                for (uint32_t i = 0; i < lengths.at(row.profession)[list]; ++i) {
                    while (taken.count(next))
                        ++next;
                    skills.push_back(next++);
                }
            }
        }
        // The views hold raw pointers into m_lists, so they are made in a second pass, after the
        // vectors have stopped growing and can no longer move their storage.
        for (ConstSealedDeck& row : m_rows) {
            auto view = [&](unsigned list) {
                const std::vector<uint32_t>& skills = m_lists[row.profession][list];
                return ConstSealedDeckList{skills.data(), uint32_t(skills.size())};
            };
            row.pool = view(0);
            row.listA = view(1);
            row.listB = view(2);
            row.elite = view(3);
        }
    }

    // Gives the output room for the longest pool, then cuts the vector to the number of skills
    // written.
    std::vector<uint32_t> Pool(uint32_t seed, uint32_t size, uint32_t profession, bool noElite = false) {
        std::vector<uint32_t> skills(CONST_SEALED_DECK_POOL_MAX);
        skills.resize(ConstSealedDeckBuildPool(m_rows, skills.data(), CONST_SEALED_DECK_POOL_MAX, seed, size,
                                               profession, noElite));
        return skills;
    }
    bool In(uint32_t profession, unsigned list, uint32_t skill) {
        const std::vector<uint32_t>& skills = m_lists[profession][list];
        return std::find(skills.begin(), skills.end(), skill) != skills.end();
    }
    // Guaranteed skills are in none of the lists, so this is false for them.
    bool Primary(uint32_t profession, uint32_t skill) {
        return In(profession, 0, skill) || In(profession, 1, skill) || In(profession, 2, skill);
    }
    static bool Unique(const std::vector<uint32_t>& skills) {
        return std::set<uint32_t>(skills.begin(), skills.end()).size() == skills.size();
    }

    std::vector<ConstSealedDeck> m_rows;
    std::map<uint32_t, std::vector<uint32_t>[4]> m_lists;
};

TEST_F(ConstDeck, PoolsByProfessionAndSize) {
    // The drawn number leaves out the guaranteed skills but includes the picks from A and B.
    struct Case {
        uint32_t profession, size;
        bool noElite;
        std::vector<uint32_t> guaranteed;
        unsigned drawn, elites;
    };
    // Away from size 20 the numbers follow from the quarter rule. Profession 7 at size 10 has 10 /
    // 4 = 2 elites and 8 primary skills, one of them guaranteed, which leaves 7 drawn.
    const Case cases[] = {
        {5, 20, false, {40}, 19, 5},
        {5, 20, true, {40}, 19, 0},
        {1, 16, false, {1}, 11, 4},
        {3, 20, false, {}, 16, 4},  // no guaranteed skill: 3422 is skipped
        {2, 20, false, {446, 3068}, 17, 4},
        {7, 10, false, {814}, 7, 2},
        {1, 0, false, {1}, 0, 0},   // nothing left to draw
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.profession << " size " << c.size);
        for (uint32_t seed : {1u, 77u, 0xDEADBEEFu}) {
            std::vector<uint32_t> pool = Pool(seed, c.size, c.profession, c.noElite);
            // Fatal, because the loops below index the pool by these counts and would run past a
            // shorter one.
            ASSERT_EQ(pool.size(), c.guaranteed.size() + c.drawn + c.elites);
            EXPECT_TRUE(Unique(pool));
            EXPECT_EQ(std::vector<uint32_t>(pool.begin(), pool.begin() + ptrdiff_t(c.guaranteed.size())),
                      c.guaranteed);
            for (unsigned i = 0; i < c.drawn; ++i)
                EXPECT_TRUE(Primary(c.profession, pool[c.guaranteed.size() + i])) << i;
            for (unsigned i = 0; i < c.elites; ++i)
                EXPECT_TRUE(In(c.profession, 3, pool[c.guaranteed.size() + c.drawn + i])) << i;
            EXPECT_EQ(Pool(seed, c.size, c.profession, c.noElite), pool);  // the same seed, the same pool
        }
    }
    // Lists A and B each give their pick first.
    std::vector<uint32_t> pool = Pool(5, 20, 7);
    // Profession 7 has one guaranteed skill, at pool[0], so A's pick stands at 1 and B's at 2.
    EXPECT_TRUE(In(7, 1, pool[1]));
    EXPECT_TRUE(In(7, 2, pool[2]));
    EXPECT_NE(Pool(5, 20, 5), Pool(6, 20, 5));
    // Seed 0 gives nothing; profession 0 only the common skills; a
    // profession without a row draws nothing.
    EXPECT_TRUE(Pool(0, 20, 5).empty());
    // Seed 0 returns before the common skills are added, so even the pool for all professions is
    // empty.
    EXPECT_TRUE(Pool(0, 20, 11).empty());
    EXPECT_EQ(Pool(9, 20, 0), (std::vector<uint32_t>{0, 2}));
    // 12 matches no row and is not the value for all professions either, so the common skills are
    // left out too.
    EXPECT_TRUE(Pool(9, 20, 12).empty());
}

TEST_F(ConstDeck, EveryProfessionInTheTablesOrderThenTheCommonSkills) {
    for (uint32_t seed : {3u, 123456u}) {
        std::vector<uint32_t> all = Pool(seed, 20, 11);
        std::vector<uint32_t> expected;
        for (const ConstSealedDeck& row : m_rows) {
            std::vector<uint32_t> one = Pool(seed, 20, row.profession);
            EXPECT_EQ(one.size(), row.countsAt20[0] + row.countsAt20[1]) << row.profession;
            // Joining the single pools must give the pool for all, since each row takes its seeds
            // by index from the same twenty values and no draw affects another.
            expected.insert(expected.end(), one.begin(), one.end());
        }
        expected.push_back(0);
        expected.push_back(2);
        EXPECT_EQ(all, expected);
        // The tabled counts of the ten rows add up to 218, and the two common skills complete the
        // 220.
        EXPECT_EQ(all.size(), 220u);
    }
}

TEST_F(ConstDeck, TheDrawOrder) {
    // One row by hand: A's pick, then the rest of A before the pool.
    const uint32_t pool[] = {10, 11, 12};
    const uint32_t listA[] = {20, 21};
    const uint32_t elite[] = {30, 31, 32};
    // B is left empty and must use no random number. The size passed below is 20, so the counts 3
    // and 2 are taken from the row.
    ConstSealedDeck row{.profession = 4, .guaranteed = {CONST_SKILLS, CONST_SKILLS}, .seeds = {3, 19},
                        .countsAt20 = {3, 2}, .pool = {pool, 3}, .listA = {listA, 2}, .elite = {elite, 3}};
    const uint32_t seed = 99;
    // Repeats the draw with the same generator but separate code, so a change in the order of the
    // generator's calls shows up here.
    CRandomMinStd seeds(seed);
    uint32_t s[20];
    for (uint32_t& value : s)
        value = seeds.Next();
    std::vector<uint32_t> expected;
    // The row's first seed index is 3, counted from 0, so the primary draw starts from the fourth
    // value.
    CRandomMinStd primary(s[3]);
    uint32_t a = primary.Next() % 2;
    expected.push_back(listA[a]);
    // The entry of A that was not picked comes before the pool's, as in Draw; another order would
    // map the same random numbers to other skills.
    std::vector<uint32_t> candidates = {listA[1 - a], 10, 11, 12};
    // Two picks remain: the primary count is 3, no skill is guaranteed, and A has given one.
    for (int i = 0; i < 2; ++i) {
        size_t pick = primary.Next() % candidates.size();
        expected.push_back(candidates[pick]);
        candidates.erase(candidates.begin() + ptrdiff_t(pick));
    }
    CRandomMinStd elites(s[19]);
    std::vector<uint32_t> rest(elite, elite + 3);
    for (int i = 0; i < 2; ++i) {
        size_t pick = elites.Next() % rest.size();
        expected.push_back(rest[pick]);
        rest.erase(rest.begin() + ptrdiff_t(pick));
    }
    uint32_t out[8];
    unsigned count = ConstSealedDeckBuildPool({&row, 1}, out, 8, seed, 20, 4, false);
    EXPECT_EQ(std::vector<uint32_t>(out, out + count), expected);
}

TEST_F(ConstDeck, OutputIsBounded) {
    std::vector<uint32_t> all = Pool(8, 20, 11);
    // All four capacities lie below the 220 skills of the full pool, so each of them cuts it
    // short.
    for (unsigned capacity : {0u, 1u, 5u, 207u}) {
        // One element more than the capacity, filled with a marker that shows any write past the
        // end.
        std::vector<uint32_t> out(capacity + 1, 0xABCD);
        unsigned count = ConstSealedDeckBuildPool(m_rows, out.data(), capacity, 8, 20, 11, false);
        ASSERT_EQ(count, capacity);
        EXPECT_TRUE(std::equal(out.begin(), out.begin() + capacity, all.begin()));
        EXPECT_EQ(out[capacity], 0xABCDu);
    }
    // The worst case: every list drawn whole, a size no deck reaches.
    EXPECT_EQ(Pool(8, 4000, 11).size(), CONST_SEALED_DECK_POOL_MAX);
}

TEST_F(ConstDeck, PoolHasSkillAgreesWithThePool) {
    // Every skill of every row on 24 seeds spread over the first thousand
    // (about 2,600 questions a seed, some 62,000 in all). Each seed asks
    // about every skill of every row with and without the elite flag, so
    // one seed already meets every branch of the answer; more seeds only
    // change which skills the draw takes, and two dozen draws of 20 for
    // each of the ten rows vary that well enough.
    for (uint32_t seed = 1; seed <= 1000; seed += 43) {
        // Multiplying by an odd number modulo 2^32 is one-to-one, so seeds from 1 up do not become
        // 0, which would take the special case that holds every skill.
        uint32_t mixed = seed * 2654435761u;
        for (const ConstSealedDeck& row : m_rows) {
            uint32_t p = row.profession;
            for (bool eliteFlag : {false, true}) {
                // Without the flag the pool is built without elites. With it the pool holds
                // primary skills as well, which the expected value has to filter out.
                std::vector<uint32_t> pool = Pool(mixed, 20, p, !eliteFlag);
                std::set<uint32_t> inPool(pool.begin(), pool.end());
                // Every skill of the profession's lists, its guaranteed
                // ones, the common ones and another profession's.
                std::vector<uint32_t> skills = {0, 2, row.guaranteed[0], row.guaranteed[1],
                                                m_lists[p == 9 ? 10 : 9][0][0]};
                for (unsigned list = 0; list < 4; ++list)
                    skills.insert(skills.end(), m_lists[p][list].begin(), m_lists[p][list].end());
                for (uint32_t skill : skills) {
                    // A skill must be in the pool and on the side the flag asks about. Guaranteed
                    // skills are in no elite list, so they count only without the flag.
                    bool expected = inPool.count(skill) && (eliteFlag ? In(p, 3, skill) : !In(p, 3, skill));
                    ASSERT_EQ(ConstSealedDeckPoolHasSkill(m_rows, skill, mixed, p, eliteFlag), expected)
                        << "seed " << mixed << " profession " << p << " skill " << skill << " elite " << eliteFlag;
                }
            }
        }
    }
}

TEST_F(ConstDeck, PoolHasSkillSpecialCases) {
    for (bool eliteFlag : {false, true}) {
        EXPECT_TRUE(ConstSealedDeckPoolHasSkill(m_rows, 3000, 0, 5, eliteFlag));  // seed 0: any skill
        EXPECT_TRUE(ConstSealedDeckPoolHasSkill(m_rows, 0, 7, 0, eliteFlag));
        EXPECT_TRUE(ConstSealedDeckPoolHasSkill(m_rows, 2, 7, 0, eliteFlag));
        EXPECT_FALSE(ConstSealedDeckPoolHasSkill(m_rows, 1, 7, 0, eliteFlag));
        // 11 means all professions when a pool is built, but here it is looked up as a row and
        // none is found.
        EXPECT_FALSE(ConstSealedDeckPoolHasSkill(m_rows, 0, 7, 11, eliteFlag));  // no row for 11
        EXPECT_FALSE(ConstSealedDeckPoolHasSkill(m_rows, 0, 7, 12, eliteFlag));
    }
    // Guaranteed skills count without the elite flag only.
    EXPECT_TRUE(ConstSealedDeckPoolHasSkill(m_rows, 3068, 7, 2, false));
    // With the flag the guaranteed skills are not consulted, and 3068 is not in the elite list.
    EXPECT_FALSE(ConstSealedDeckPoolHasSkill(m_rows, 3068, 7, 2, true));
    // The compiled lists are empty until the game data come.
    EXPECT_TRUE(ConstSealedDeckPoolHasSkill(40, 7, 5, false));
    // Skill 40 is profession 5's guaranteed one and needs no draw; 41 would have to come from a
    // list.
    EXPECT_FALSE(ConstSealedDeckPoolHasSkill(41, 7, 5, false));
    uint32_t out[CONST_SEALED_DECK_POOL_MAX];
    // With empty lists the draws add nothing, which leaves the guaranteed skills in the table's
    // order and then the common ones.
    unsigned count = ConstSealedDeckBuildPool(out, CONST_SEALED_DECK_POOL_MAX, 7, 20, 11, false);
    EXPECT_EQ(std::vector<uint32_t>(out, out + count),
              (std::vector<uint32_t>{814, 40, 115, 180, 1, 446, 3068, 1506, 1584, 0, 2}));
}

TEST(ConstDeckCounts, CountsAndMaps) {
    struct Case {
        uint32_t size, profession, primary, elite;
    };
    // At size 20 the row's own counts apply and need not add up to 20: profession 5 has 20 and 5.
    // Size 3 gives 3 / 4 = 0 elites, so all three are primary.
    const Case cases[] = {
        {20, 7, 17, 3}, {20, 5, 20, 5}, {20, 3, 16, 4}, {20, 9, 17, 3},
        {16, 7, 12, 4}, {10, 5, 8, 2},  {3, 1, 3, 0},   {0, 1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ConstSealedDeckGetPrimaryCount(c.size, c.profession), c.primary) << c.size << " " << c.profession;
        EXPECT_EQ(ConstSealedDeckGetEliteCount(c.size, c.profession), c.elite) << c.size << " " << c.profession;
    }
    EXPECT_ASSERT(ConstSealedDeckGetPrimaryCount(20, 0), "profession != CHAR_PROFESSION_NONE");
    // The count getters want a single profession, so 11 asserts here although the pool builder
    // accepts it.
    EXPECT_ASSERT(ConstSealedDeckGetEliteCount(20, 11), "profession < CHAR_PROFESSIONS");

    // The sweep runs past both ends of each range, so a bound moved by one is noticed.
    for (uint32_t map = 700; map < 900; ++map) {
        EXPECT_EQ(ConstSealedDeckIsMap(map), map == 796 || (map >= 823 && map <= 836)) << map;
        EXPECT_EQ(ConstSealedDeckIsMapB(map), map >= 721 && map <= 725) << map;
    }
}

}  // namespace
