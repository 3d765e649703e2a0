// The character data tables (chardata.h).
#include "qv/char/chardata.h"

#include <cmath>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// One bit field of the packed 32-bit appearance word: the getter shifts right by shift and keeps
// width bits, the setter masks first and then shifts left. The eight entries of the table cover
// bits 0 to 31 exactly once, so words built for different slots can be joined with OR; a changed
// shift or width has to keep that.
struct CharAppearanceSlot {
    uint32_t slot;
    uint32_t shift;
    uint32_t width;
};

// Slot 3 is the primary profession; slot 6 picks a character's gendered
// texts.
constexpr CharAppearanceSlot s_appearanceSlot[CHAR_APPEARANCE_SLOTS] = {
    {0, 15, 5}, {1, 10, 5}, {2, 24, 6}, {3, 20, 4}, {4, 30, 2}, {5, 1, 4}, {6, 0, 1}, {7, 5, 5},
};

const CharAppearanceSlot& CharAppearanceSlotOf(uint32_t slot) {
    ASSERT_TEXT(slot < std::size(s_appearanceSlot), "slot < arrsize(s_appearanceSlot)");
    const CharAppearanceSlot& data = s_appearanceSlot[slot];
    // Rows are found by index, so each must stand at the position its slot member names; a
    // reordered table stops here.
    ASSERT_TEXT(data.slot == slot, "data.slot == slot");
    return data;
}

// Up to 21 points the steps grow with the count; beyond, each point costs
// 15000. Computed in 64 bits: the counts that experience near 2^32 reaches
// overflow 32.
uint64_t CharSkillRequirement(uint64_t n) {
    constexpr uint64_t CHAR_SKILL_QUADRATIC_LAST = 21;
    if (n <= CHAR_SKILL_QUADRATIC_LAST)
        return (300 * n + 1700) * n;
    // The quadratic gives the same 182600 at 22, so the requirements keep rising across the
    // change: 168000 at 21, 182600 at 22, 197600 at 23.
    return 15000 * n - 147400;
}

uint32_t CharSaturate(uint64_t value) {
    return value > 0xFFFFFFFFu ? 0xFFFFFFFFu : uint32_t(value);
}

}  // namespace

uint32_t CharDataAppearanceGetSlot(uint32_t slot, uint32_t word) {
    const CharAppearanceSlot& data = CharAppearanceSlotOf(slot);
    return (word >> data.shift) & ((1u << data.width) - 1);
}

uint32_t CharDataAppearanceSetSlot(uint32_t slot, uint32_t value) {
    const CharAppearanceSlot& data = CharAppearanceSlotOf(slot);
    return (value & ((1u << data.width) - 1)) << data.shift;
}

uint32_t CharCliAppearanceGetSlot(uint32_t slot, uint32_t word) {
    return CharDataAppearanceGetSlot(slot, word);
}

uint32_t CharCliAppearanceSetSlot(uint32_t slot, uint32_t value) {
    return CharDataAppearanceSetSlot(slot, value);
}

uint32_t CharDataExperienceGetSkillRequirement(uint32_t n) {
    return CharSaturate(CharSkillRequirement(n));
}

void CharDataExperienceGetSkillRange(uint32_t experience, uint32_t* low, uint32_t* high) {
    ASSERT(low && high);
    const uint64_t e = experience;
    uint64_t skills;
    // 182600 is the requirement of 22 points, so from there the linear formula is inverted by
    // integer division: (182600 + 147400) / 15000 = 22.
    if (e > 182599) {
        skills = (e + 147400) / 15000;
    } else {
        // The inverse of the quadratic steps, then one step of correction
        // for the rounding.
        const double root = std::sqrt(1200.0 * double(e) + 2890000.0) - 1700.0;
        // For 182599 the root rounds up to 13200 and gives 22, whose requirement is 182600, so the
        // check below steps back to 21.
        skills = uint64_t(std::llround(root)) / 600;
        if (e < CharSkillRequirement(skills))
            --skills;
        else if (e >= CharSkillRequirement(skills + 1))
            ++skills;
    }
    ASSERT_TEXT(e >= CharSkillRequirement(skills), "experience >= CharDataExperienceGetSkillRequirement(skills)");
    ASSERT_TEXT(e < CharSkillRequirement(skills + 1),
                "experience < CharDataExperienceGetSkillRequirement(skills + 1)");
    *low = CharSaturate(CharSkillRequirement(skills));
    *high = CharSaturate(CharSkillRequirement(skills + 1));
}

void CharCliExperienceGetSkillRange(uint32_t experience, uint32_t* low, uint32_t* high) {
    CharDataExperienceGetSkillRange(experience, low, high);
}
