#include <vector>

#include "qv/const/constskill.h"
#include "testing/testing.h"

namespace {

TEST(ConstSkill, ScaleValueByRank) {
    struct Case {
        int rank, low, high, expected;
    };
    const Case cases[] = {
        {0, 10, 3, 10},     {15, 10, 3, 3},     {8, 10, 3, 6},  // -3.733 rounds to -4
        {1, 0, 8, 1},       {7, 0, 1, 0},       {8, 0, 1, 1},   // 0.467 and 0.533
        {12, 5, 20, 17},    {16, 5, 20, 21},    // beyond rank 15 the line goes on
        {15, 5, -10, 0},    {0, -3, 7, 0},      // a negative sum is 0
        {15, -3, 7, 7},     {3, -3, 7, 0},      // -3 + 2 = -1
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConstSkillScaleValue(c.rank, c.low, c.high), c.expected)
            << c.rank << " " << c.low << " " << c.high;
}

// A synthetic table: the rules read only flags and titles.
class ConstSkillBar : public ::testing::Test {
protected:
    ConstSkillBar() : m_table(40, ConstSkill{}) {
        for (uint32_t i = 0; i < m_table.size(); ++i) {
            m_table[i].id = i;
            m_table[i].title = 48;
        }
    }
    uint32_t Conflicts(uint32_t skill, unsigned hotkey, std::vector<uint32_t> bar) {
        return ConstSkillGetBarConflicts(m_table, skill, hotkey, bar.data());
    }
    std::vector<ConstSkill> m_table;
};

TEST_F(ConstSkillBar, RepeatsElitesPairsAndTitles) {
    // The skill elsewhere on the bar leaves unless it may stand twice; so
    // does a copy in the target slot itself.
    EXPECT_EQ(Conflicts(5, 0, {1, 2, 3, 5, 4, 6, 7, 8}), 1u << 3);
    EXPECT_EQ(Conflicts(5, 3, {1, 2, 3, 5, 4, 6, 7, 8}), 1u << 3);
    m_table[5].flags = SKILLFLAG_BAR_REPEAT;
    EXPECT_EQ(Conflicts(5, 0, {1, 2, 3, 5, 4, 6, 7, 8}), 0u);

    // Two elites: the other elite slot is marked, the target slot is not.
    m_table[10].flags = m_table[11].flags = m_table[12].flags = SKILLFLAG_ELITE;
    EXPECT_EQ(Conflicts(10, 2, {1, 2, 3, 4, 11, 6, 7, 8}), 1u << 4);
    EXPECT_EQ(Conflicts(10, 4, {1, 2, 3, 4, 11, 6, 7, 8}), 0u);
    EXPECT_EQ(Conflicts(10, 0, {12, 2, 3, 4, 11, 6, 7, 8}), 1u << 4);

    // Three other pair skills at slots 7, 5 and 2: counted from slot 7 down,
    // only the third is marked.
    for (uint32_t s : {20, 21, 22, 23, 24})
        m_table[s].flags = SKILLFLAG_BAR_PAIR;
    EXPECT_EQ(Conflicts(20, 0, {1, 2, 23, 4, 6, 22, 7, 21}), 1u << 2);
    // The target slot does not count.
    EXPECT_EQ(Conflicts(20, 5, {1, 2, 23, 4, 6, 22, 7, 21}), 0u);
    EXPECT_EQ(Conflicts(20, 6, {24, 2, 23, 4, 6, 22, 7, 21}), (1u << 2) | 1u);
    // A skill without the flag conflicts with none of them.
    EXPECT_EQ(Conflicts(30, 0, {1, 2, 23, 4, 6, 22, 7, 21}), 0u);

    // Titles 5 and 6 exclude each other, in the target slot too; equal titles do not.
    m_table[30].title = 5;
    m_table[31].title = 6;
    m_table[32].title = 6;
    m_table[33].title = 5;
    EXPECT_EQ(Conflicts(30, 1, {31, 2, 3, 32, 33, 6, 7, 8}), (1u << 0) | (1u << 3));
    EXPECT_EQ(Conflicts(31, 0, {30, 2, 3, 32, 33, 6, 7, 8}), (1u << 0) | (1u << 4));
}

TEST_F(ConstSkillBar, SkillsOutsideTheTableAssert) {
    EXPECT_ASSERT(Conflicts(40, 0, {1, 2, 3, 4, 5, 6, 7, 8}), "skill < arrsize(s_skill)");
    EXPECT_ASSERT(Conflicts(1, 0, {1, 2, 3, 4, 5, 6, 7, 40}), "hotkeySkills[hotkey] < arrsize(s_skill)");
    const uint32_t bar[CONST_SKILL_BAR_SLOTS] = {0, 1, 2, 3, 4, 5, 6, CONST_SKILLS};
    EXPECT_ASSERT(ConstSkillGetBarConflicts(0, 0, bar), "hotkeySkills[hotkey] < arrsize(s_skill)");
}

TEST(ConstSkill, CompiledTables) {
    std::span<const ConstSkill> skills = ConstSkillGetTable();
    ASSERT_EQ(skills.size(), CONST_SKILLS);
    for (uint32_t i = 0; i < CONST_SKILLS; ++i) {
        const ConstSkill* skill = ConstSkillGet(i);
        ASSERT_EQ(skill, &skills[i]);
        ASSERT_EQ(skill->id, i);
        // What the lookups rely on, whatever data fill the table: every
        // reference names an entry or says "none", and the small fields
        // stay in their ranges.
        ASSERT_LE(skill->counterpart, CONST_SKILLS) << i;
        for (uint32_t effect : skill->effects)
            ASSERT_LE(effect, CONST_EFFECTS) << i;
        ASSERT_LT(skill->energyIndex, CONST_SKILL_ENERGIES) << i;
        ASSERT_LE(skill->profession, 10u) << i;
        ASSERT_LT(skill->type, 30u) << i;
        ASSERT_LE(skill->typeState, 3u) << i;
        ASSERT_LE(skill->chapter, 5u) << i;
    }
    const int32_t energy[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15, 25, 40, 60, 90, 135, 200, -1};
    for (uint32_t i = 0; i < CONST_SKILL_ENERGIES; ++i)
        EXPECT_EQ(*ConstSkillGetEnergy(i), energy[i]) << i;
    for (uint32_t i = 0; i < CONST_EFFECTS; ++i)
        ASSERT_EQ(ConstEffectGet(i)->id, i);
    EXPECT_EQ(ConstAuraGet(43)->id, 43u);
    EXPECT_EQ(ConstGlowGet(0)->color, 0x005E94u);
    EXPECT_EQ(ConstGlowGet(6)->color, 0xE987A7u);
    EXPECT_EQ(ConstGlowGet(10)->color, 0x606000u);
    EXPECT_EQ(ConstNpcBangGet(7)->id, 7u);
    EXPECT_EQ(ConstStreakGet(0)->flags, 0u);
    EXPECT_EQ(ConstStreakGet(11)->flags, 0x80u);

    for (uint32_t type = 0; type < 30; ++type)
        EXPECT_EQ(ConstSkillTypeIsSpecial(type), type == 3 || type == 15 || type == 16 || type == 20) << type;
}

TEST(ConstSkill, BoundsAssertAndIdsFromOutsideAreChecked) {
    EXPECT_ASSERT(ConstSkillGet(CONST_SKILLS), "index < arrsize(s_skill)");
    EXPECT_ASSERT(ConstSkillGetEnergy(CONST_SKILL_ENERGIES), "index < arrsize(s_energyTable)");
    EXPECT_ASSERT(ConstEffectGet(CONST_EFFECTS), "index < arrsize(s_effect)");
    EXPECT_ASSERT(ConstAuraGet(CONST_AURAS), "index < arrsize(s_aura)");
    EXPECT_ASSERT(ConstGlowGet(CONST_GLOWS), "index < arrsize(s_glow)");
    EXPECT_ASSERT(ConstNpcBangGet(CONST_NPC_BANGS), "index < arrsize(s_npcBang)");
    EXPECT_ASSERT(ConstStreakGet(CONST_STREAK_CLASSES), "index < arrsize(s_streakClass)");
    EXPECT_TRUE(ConstSkillIsValid(CONST_SKILLS - 1));
    EXPECT_FALSE(ConstSkillIsValid(CONST_SKILLS));
    EXPECT_FALSE(ConstSkillIsValid(0xFFFFFFFF));
    EXPECT_TRUE(ConstEffectIsValid(CONST_EFFECTS - 1));
    EXPECT_FALSE(ConstEffectIsValid(CONST_EFFECTS));
}

}  // namespace
