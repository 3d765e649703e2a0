// The skill lists' context: for the controlled character (user 0) and for
// each hero (users 1 to 38, hero index + 1), which groups of the skill
// lists are expanded. A group's state is keyed by the list's pref type,
// its sort method and the group's key; only states that differ, or once
// differed, from the group's default are stored. A change is broadcast as
// GM_MSG_SKILL_LIST_GROUP_STATE so every open list follows it. Built by the
// client's start-up list, cleared with the game context, destroyed at
// exit. Game thread only.
#pragma once

#include <cstdint>

namespace SkillListContext {
inline constexpr unsigned SKILL_LIST_USERS = 39;
}
inline constexpr uint32_t GM_CTL_SKILL_LIST_PREF_TYPES = 5;
inline constexpr uint32_t SKILL_LIST_SORT_METHODS = 8;
// Lists of this pref type always show their groups expanded.
inline constexpr uint32_t GM_CTL_SKILL_LIST_PREF_EXPANDED = 5;

// UI message: {agent, pref type, sort method, group key, new state}.
inline constexpr uint32_t GM_MSG_SKILL_LIST_GROUP_STATE = 0x100001B3;
struct GmSkillListGroupStateMsg {
    uint32_t agent;
    uint32_t prefType;
    uint32_t sortMethod;
    uint32_t groupKey;
    uint32_t state;
};

void SkillListContextStartup();
// Removes every stored state of every user and forgets their ranks.
void SkillListContextClear();
// Attribute groups (pref type 1, sort method 0, keyed by the attribute)
// follow the ranks: a group opens when the user's rank in its attribute
// becomes non-zero and closes when it goes back to zero. The update reads
// one attribute of an agent (agents without a user or without attributes,
// and attributes past them, are ignored); the refresh reads all of them for
// the controlled character.
void SkillListContextUpdateAgent(uint32_t agent, uint32_t attribute);
void SkillListContextRefreshUser(uint32_t agent);
void SkillListContextRefreshAll();
// A party member (its agent and the player it belongs to) joined: the
// player's own one is refreshed once it is a user with attributes.
void SkillListContextUpdatePartyMember(uint32_t agent, uint32_t player);
// 1 expanded, 0 collapsed; agent 0 and pref type 5 are always expanded.
uint32_t SkillListContextGetGroupState(uint32_t agent, uint32_t prefType, uint32_t sortMethod,
                                       uint32_t groupKey);
void SkillListContextToggleGroupState(uint32_t agent, uint32_t prefType, uint32_t sortMethod,
                                      uint32_t groupKey);
// Stores a state (nothing for a default state that was never stored) and
// broadcasts it when it changed.
void SkillListContextSetGroupState(uint32_t agent, uint32_t prefType, uint32_t sortMethod,
                                   uint32_t groupKey, uint32_t state);
// The user entry of an agent: 0 the controlled character, hero index + 1
// for an activated hero; SKILL_LIST_USERS for any other agent.
unsigned SkillListContextGetUser(uint32_t agent);
// The stored states (tests and diagnostics).
unsigned SkillListContextGetRecordCount();
