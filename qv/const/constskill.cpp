/*
 * Serves the compiled skill, energy, effect, aura, glow, bang and streak tables by asserted index,
 * scales a value by rank, and finds which slots of a skill bar clash with a skill to be placed.
 * Skill lookups go through the span s_skills, while the others index their arrays directly. Skills
 * and effects also have validity tests, to be asked before the asserting getters when an id may be
 * out of range.
 */
#include "qv/const/constskill.h"

#include "qv/const/constskillint.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/math.h"

namespace {

#include "qv/const/tool/aura.inc"
#include "qv/const/tool/effect.inc"
#include "qv/const/tool/glow.inc"
#include "qv/const/tool/npcbang.inc"
#include "qv/const/tool/skill.inc"
#include "qv/const/tool/skillenergy.inc"
#include "qv/const/tool/streakclass.inc"

static_assert(std::size(s_skill) == CONST_SKILLS && std::size(s_energyTable) == CONST_SKILL_ENERGIES &&
              std::size(s_effect) == CONST_EFFECTS && std::size(s_aura) == CONST_AURAS &&
              std::size(s_glow) == CONST_GLOWS && std::size(s_npcBang) == CONST_NPC_BANGS &&
              std::size(s_streakClass) == CONST_STREAK_CLASSES);

constexpr uint8_t TITLE_PAIR_FIRST = 5;  // titles 5 and 6 exclude each other on the bar
constexpr uint8_t TITLE_PAIR_SECOND = 6;

}  // namespace

namespace constskill {

// The span is not const, so it can be pointed at another table; the skill getters,
// ConstSkillIsValid and the bar check without a table argument then follow together.
std::span<const ConstSkill> s_skills = s_skill;

}  // namespace constskill

using constskill::s_skills;

const ConstSkill* ConstSkillGet(uint32_t index) {
    ASSERT_TEXT(index < s_skills.size(), "index < arrsize(s_skill)");
    return &s_skills[index];
}

std::span<const ConstSkill> ConstSkillGetTable() {
    return s_skills;
}

const int32_t* ConstSkillGetEnergy(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_energyTable), "index < arrsize(s_energyTable)");
    return &s_energyTable[index];
}

// Runs in a straight line from low at rank 0 to high at rank 15 and on past it; results below 0
// become 0. With low 10, high 40 and rank 12: 30 * 12 = 360, 360 / 15 = 24, result 34.
int ConstSkillScaleValue(int rank, int low, int high) {
    // The product is formed in integers and only then divided in floats, so
    // a description shows the same number the server computes.
    float step = float((int64_t(high) - low) * rank) / 15.0f;
    int result = low + MathRoundToInt(step);
    if (result < 0)
        result = 0;
    ASSERT_TEXT(result >= 0, "(int)result >= 0");
    return result;
}

uint32_t ConstSkillGetBarConflicts(uint32_t skill, unsigned hotkey, const uint32_t* hotkeySkills) {
    return ConstSkillGetBarConflicts(s_skills, skill, hotkey, hotkeySkills);
}

// Returns a mask with bit i set when slot i clashes with placing skill at hotkey. The elite and
// pair rules need the flag on both skills and skip the slot being replaced; the repeat and title
// rules look at that slot too. Each entry of hotkeySkills must be an index into table.
uint32_t ConstSkillGetBarConflicts(std::span<const ConstSkill> table, uint32_t skill, unsigned hotkey,
                                   const uint32_t* hotkeySkills) {
    ASSERT_TEXT(skill < table.size(), "skill < arrsize(s_skill)");
    const ConstSkill& placed = table[skill];
    uint32_t mask = 0;
    unsigned pairs = 0;  // slots holding a SKILLFLAG_BAR_PAIR skill, from slot 7 down
    for (unsigned i = CONST_SKILL_BAR_SLOTS; i-- > 0;) {
        uint32_t other = hotkeySkills[i];
        ASSERT_TEXT(other < table.size(), "hotkeySkills[hotkey] < arrsize(s_skill)");
        // A slot with the same skill is settled by the repeat flag alone; it neither counts
        // towards the pairs nor meets the other rules.
        if (other == skill) {
            if (!(placed.flags & SKILLFLAG_BAR_REPEAT))
                mask |= 1u << i;
            continue;
        }
        const ConstSkill& held = table[other];
        uint32_t shared = placed.flags & held.flags;
        bool conflict = (shared & SKILLFLAG_ELITE) && i != hotkey;
        // ++pairs stands last so that it runs just for slots that count. The first two found are
        // allowed and later ones clash: pair skills in slots 6, 4 and 1 with hotkey 0 mark only
        // slot 1, mask 0x2.
        if ((shared & SKILLFLAG_BAR_PAIR) && i != hotkey && ++pairs >= 3)
            conflict = true;
        if ((placed.title == TITLE_PAIR_FIRST && held.title == TITLE_PAIR_SECOND) ||
            (placed.title == TITLE_PAIR_SECOND && held.title == TITLE_PAIR_FIRST))
            conflict = true;
        if (conflict)
            mask |= 1u << i;
    }
    return mask;
}

bool ConstSkillTypeIsSpecial(uint32_t type) {
    return type == 3 || type == 15 || type == 16 || type == 20;
}

const ConstEffect* ConstEffectGet(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_effect), "index < arrsize(s_effect)");
    return &s_effect[index];
}

std::span<const ConstEffect> ConstEffectGetTable() {
    return s_effect;
}

const ConstAura* ConstAuraGet(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_aura), "index < arrsize(s_aura)");
    return &s_aura[index];
}

const ConstGlow* ConstGlowGet(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_glow), "index < arrsize(s_glow)");
    return &s_glow[index];
}

const ConstNpcBang* ConstNpcBangGet(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_npcBang), "index < arrsize(s_npcBang)");
    return &s_npcBang[index];
}

const ConstStreakClass* ConstStreakGet(uint32_t index) {
    ASSERT_TEXT(index < std::size(s_streakClass), "index < arrsize(s_streakClass)");
    return &s_streakClass[index];
}

bool ConstSkillIsValid(uint32_t skill) {
    return skill < s_skills.size();
}

// Uses the bound that ConstEffectGet asserts, so an id accepted here is accepted there.
bool ConstEffectIsValid(uint32_t effect) {
    return effect < std::size(s_effect);
}
