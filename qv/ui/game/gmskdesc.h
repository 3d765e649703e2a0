// Skill descriptions as the skill windows show them. Until the skill
// windows build their descriptions, a description is the skill's name.
// Game thread only.
#pragma once

#include <cstdint>

// Description flags: which parts the text takes.
inline constexpr uint32_t GM_SKILL_DESC_SHORT = 12;
inline constexpr uint32_t GM_SKILL_DESC_FULL = 15;

// A coded text in the text buffer; the skill is the program's own
// (asserted by the skill table).
const char16_t* GmSkillGetDescription(uint32_t skill, uint32_t reserved, uint32_t flags, uint32_t argument);
// The description in the form the concise-text preference chooses.
const char16_t* GmSkillGetDefaultDescription(uint32_t skill);
