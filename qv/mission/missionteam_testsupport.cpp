// Teams for tests (missionteam.h), entered through the mission client's own
// handlers as the game server's messages would. Test support: the tests
// link it, the program does not.
#include "base/rtl/bytes.h"
#include "qv/guild/guildcli.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionmsggen.h"
#include "qv/mission/missionteam.h"
#include "qv/mission/missiontest.h"

bool MissionCliTestAddTeamParty(uint32_t party, uint32_t token, uint32_t colorId, const GuildEmblem* emblem) {
    const size_t before = MissionCliCtx().teams.order.size();
    const uint32_t flags = emblem ? MISSION_TEAM_FLAG_GUILD | MISSION_TEAM_FLAG_EMBLEM : 0;
    MissionTestRec team(434);
    team.U(party).U(token).U(flags).U(colorId).U(0).S(u"", 20);
    MissionCliOnMsg434(team.Data(), nullptr);
    if (emblem) {
        MissionTestRec guild(435);
        guild.U(party);
        for (unsigned i = 0; i < 7; ++i)
            guild.U(ByteLoadLe32(emblem->bytes + 4 * i));
        guild.U(0).U(0).S(u"", 32).S(u"", 6);
        MissionCliOnMsg435(guild.Data(), nullptr);
    }
    return MissionCliCtx().teams.order.size() == before + 1;
}

void MissionCliTestResetTeams() {
    MissionCliCtx().teams = MissionTeamTable{};
}
