// The character data tables: the layout of a character's packed appearance
// word and the experience brackets of skill points. (The attribute point
// costs are the attributes' own, charcliint.h.)
#pragma once

#include <cstdint>

inline constexpr uint32_t CHAR_APPEARANCE_SLOTS = 8;
// The kinds (slots) of an appearance word.
enum : uint32_t {
    CHAR_APPEARANCE_FACE,
    CHAR_APPEARANCE_HAIR_COLOR,
    CHAR_APPEARANCE_HAIR_STYLE,
    CHAR_APPEARANCE_PROFESSION,
    CHAR_APPEARANCE_RACE,  // the campaign index
    CHAR_APPEARANCE_BODY,  // signed 4 bits, -8..7
    CHAR_APPEARANCE_SEX,
    CHAR_APPEARANCE_SKIN_COLOR,
};

// The slot's bits of an appearance word, and a word holding only a value
// in the slot (the value cut to the slot's width); slot < 8, asserted.
uint32_t CharDataAppearanceGetSlot(uint32_t slot, uint32_t word);
uint32_t CharDataAppearanceSetSlot(uint32_t slot, uint32_t value);
uint32_t CharCliAppearanceGetSlot(uint32_t slot, uint32_t word);
uint32_t CharCliAppearanceSetSlot(uint32_t slot, uint32_t value);

// The experience at which the character has earned its nth skill point;
// 0xFFFFFFFF for the brackets that begin beyond the 32-bit range.
uint32_t CharDataExperienceGetSkillRequirement(uint32_t n);
// The bracket [low, high) of skill-point requirements that holds the
// experience; a high bound beyond the 32-bit range reads 0xFFFFFFFF.
void CharDataExperienceGetSkillRange(uint32_t experience, uint32_t* low, uint32_t* high);
void CharCliExperienceGetSkillRange(uint32_t experience, uint32_t* low, uint32_t* high);
