// The mission client's answers about the teams of the current game map: the
// team count and each team's parties with their colours and emblems (the
// player's id is the record's, missioncli.h).
//
// The teams are not filled from the game server yet: this least form keeps
// the player id and the team parties its owner enters. The team reads
// assert that the current map is a game map (MissionCliGetMap() == 1), as
// the mission client does; callers test the map kind first. Game thread only.
#pragma once

#include <cstdint>

#include "qv/mission/missioncli.h"

struct GuildEmblem;

struct MissionTeamParty {
    uint32_t party;      // party id
    uint32_t token;      // the team's token
    uint32_t colorId;    // 0 none
    const GuildEmblem* emblem;  // null none
};

uint32_t MissionCliGetTeamCount();
// The party id of the (skip + 1)-th team party with that token, 0 none.
uint32_t MissionCliGetTeamParty(uint32_t token, uint32_t skip);
bool MissionCliHasTeamParty(uint32_t party);
uint32_t MissionCliGetTeamPartyColor(uint32_t party);  // 0 when no record
const GuildEmblem* MissionCliGetTeamPartyEmblem(uint32_t party);

void MissionCliSetTeamCount(uint32_t count);
void MissionCliAddTeamParty(const MissionTeamParty& party);
void MissionCliResetTeams();
