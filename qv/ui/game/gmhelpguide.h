// The help guide's context: the maps and skills the player met most
// recently, newest first, which the guide offers as links. It is made,
// emptied and freed with the in-game interface's context. Game thread only.
#pragma once

#include <cstdint>

inline constexpr unsigned GM_HELP_GUIDE_RECENT_MAPS = 5;
inline constexpr unsigned GM_HELP_GUIDE_RECENT_SKILLS = 18;
// Broadcast (no payload) after a recent list changed.
inline constexpr uint32_t UI_MSG_HELP_GUIDE_RECENT_MAPS = 0x10000194;
inline constexpr uint32_t UI_MSG_HELP_GUIDE_RECENT_SKILLS = 0x10000195;

struct GmHelpGuideMap {
    uint32_t mission;  // below MISSIONS
    uint32_t mapKind;  // 0 outpost, 1 game map
};

void GmHelpGuideContextCreate();
// Frees nothing when there is no context.
void GmHelpGuideContextDestroy();
// Empties both lists.
void GmHelpGuideContextReset();

// A map or skill the player meets: nothing when it heads its list already;
// moved to the head when listed; else added at the head, the oldest
// dropped from a full list. A mission, map kind or skill that names
// nothing (they come from the servers' records) is logged and ignored.
void GmHelpGuideShowMission(uint32_t missionId, uint32_t mapKind);
void GmHelpGuideShowSkill(uint32_t skillId);

// The lists, newest first.
unsigned GmHelpGuideGetMapCount();
GmHelpGuideMap GmHelpGuideGetMap(unsigned index);
unsigned GmHelpGuideGetSkillCount();
uint32_t GmHelpGuideGetSkill(unsigned index);
