#include "qv/mission/missionteam.h"

#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "qv/mission/missioncli.h"

namespace {

struct MissionTeamStore {
    uint32_t teamCount = 0;
    std::vector<MissionTeamParty> parties;  // in the order entered
};

MissionTeamStore s_teamStore;

void MissionAssertGameMap() {
    ASSERT_TEXT(MissionCliGetMap() == 1, "MissionCliGetMap() == MISSION_MAP_GAME");
}

const MissionTeamParty* MissionFindTeamParty(uint32_t party) {
    for (const MissionTeamParty& p : s_teamStore.parties)
        if (p.party == party)
            return &p;
    return nullptr;
}

}  // namespace

uint32_t MissionCliGetTeamCount() {
    MissionAssertGameMap();
    return s_teamStore.teamCount;
}
uint32_t MissionCliGetTeamParty(uint32_t token, uint32_t skip) {
    MissionAssertGameMap();
    for (const MissionTeamParty& p : s_teamStore.parties)
        if (p.token == token && !skip--)
            return p.party;
    return 0;
}
bool MissionCliHasTeamParty(uint32_t party) {
    MissionAssertGameMap();
    return MissionFindTeamParty(party) != nullptr;
}
uint32_t MissionCliGetTeamPartyColor(uint32_t party) {
    MissionAssertGameMap();
    const MissionTeamParty* p = MissionFindTeamParty(party);
    return p ? p->colorId : 0;
}
const GuildEmblem* MissionCliGetTeamPartyEmblem(uint32_t party) {
    MissionAssertGameMap();
    const MissionTeamParty* p = MissionFindTeamParty(party);
    return p ? p->emblem : nullptr;
}
void MissionCliSetTeamCount(uint32_t count) {
    s_teamStore.teamCount = count;
}
void MissionCliAddTeamParty(const MissionTeamParty& party) {
    s_teamStore.parties.push_back(party);
}
void MissionCliResetTeams() {
    s_teamStore = MissionTeamStore();
}
