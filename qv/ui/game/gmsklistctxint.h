// The skill lists' context inside: tests name the users of their agents
// through this hook instead of a whole character client.
#pragma once

#include <cstdint>

// Null: the character client's controlled agent and heroes.
extern unsigned (*g_skillListUserProc)(uint32_t agent);
void SkillListContextTestSetUserProc(unsigned (*proc)(uint32_t agent));
