// The mission client's teams of the current game map: on maps where parties
// play against each other the game server gives each party a team record
// (434) with its team token, colour, value and name, and then either the
// account of a one-player team (433) or the guild of a guild team (435:
// name, tag and emblem). The agent views, the gadget client, the character
// client and the mission windows ask here which team a token belongs to,
// and its colour, name and emblem.
//
// The records belong to the mission context and go with its reset. Off a
// game map (MissionCliGetMap() != MISSION_MAP_GAME) every read answers none:
// 0, false, null, no tokens. Game thread only.
#pragma once

#include <cstdint>

#include "qv/mission/missioncli.h"

struct GuildEmblem;
template <class T>
class CArray;

// Team record flags (the server's).
inline constexpr uint32_t MISSION_TEAM_FLAG_ACCOUNT = 1;  // one player's team: 433 describes it
inline constexpr uint32_t MISSION_TEAM_FLAG_GUILD = 2;    // a guild's team: 435 describes it
inline constexpr uint32_t MISSION_TEAM_FLAG_EMBLEM = 4;   // the guild has an emblem

// The value of a party without a team record.
inline constexpr uint32_t MISSION_TEAM_VALUE_NONE = 7;

uint32_t MissionCliGetTeamPartyCount();
// The parties an observer watches: the team parties of the watched map; 0
// for a player.
uint32_t MissionCliGetObservedPartyCount();
// Appends every team party's token, in the order the parties came.
void MissionCliListTeamTokens(CArray<uint32_t>* out);
// The party id of the (skip + 1)-th team party with that token, 0 none.
uint32_t MissionCliGetTeamParty(uint32_t token, uint32_t skip);
bool MissionCliValidateTeam(uint32_t token);  // some party plays for it
bool MissionCliHasTeamParty(uint32_t party);
// A coded text: the account's name (text 8), the guild's name and tag
// (2654), the record's own name (2656), or text 3 without a record.
const char16_t* MissionCliGetTeamPartyName(uint32_t party);
uint32_t MissionCliGetTeamPartyColor(uint32_t party);  // 0 when no record
const GuildEmblem* MissionCliGetTeamPartyEmblem(uint32_t party);  // null without one
// Value A (B) of the account or the guild the record's flag names, else 0.
uint32_t MissionCliGetTeamPartyInfoValue(uint32_t party);
uint32_t MissionCliGetTeamPartyInfoValueB(uint32_t party);
uint32_t MissionCliGetTeamPartyValue(uint32_t party);  // MISSION_TEAM_VALUE_NONE when no record

// For tests: a team party entered as the game server does it (434, with a
// guild team's 435 when an emblem is given). Returns whether it was taken.
bool MissionCliTestAddTeamParty(uint32_t party, uint32_t token, uint32_t colorId,
                                const GuildEmblem* emblem = nullptr);
// For tests: no team records.
void MissionCliTestResetTeams();
