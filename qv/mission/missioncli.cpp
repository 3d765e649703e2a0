#include "qv/mission/missioncli.h"

#include <cstring>

#include "base/rtl/time.h"
#include "qv/const/constmission.h"

namespace {

SocketAddr s_server;         // game thread only
int64_t s_serverTimeOffset;  // server file time minus ours at its last stamp

// The game types by type flag and mission type; the first matching row wins.
struct GameKindRow {
    uint32_t typeFlag;
    uint32_t gameType;
    uint32_t missionTypes[5];
    unsigned count;
};
constexpr GameKindRow GAME_KINDS[] = {
    {0, 5, {1, 0, 6, 7, 15}, 5}, {0, 15, {19}, 1},  {0, 0, {13}, 1},
    {0, 3, {5, 8, 9, 10, 11}, 5}, {0, 2, {4}, 1},   {0, 7, {12}, 1},
    {1, 16, {20}, 1},             {1, 6, {16, 1, 0, 6, 7}, 5}, {1, 4, {5, 8, 9, 11}, 4},
    {1, 1, {2, 14, 18}, 3},       {1, 10, {3}, 1},  {1, 8, {12}, 1},
};

}  // namespace

uint32_t MissionCliGameKindOfType(uint32_t missionType, uint32_t typeFlag) {
    for (const GameKindRow& row : GAME_KINDS) {
        if (row.typeFlag != typeFlag)
            continue;
        for (unsigned i = 0; i < row.count; ++i)
            if (row.missionTypes[i] == missionType)
                return row.gameType;
    }
    return MISSION_GAME_TYPES;
}

uint32_t MissionCliGetGameKind(uint32_t missionId, uint32_t typeFlag) {
    return MissionCliGameKindOfType(ConstMissionGetClientData(missionId)->type, typeFlag);
}

uint64_t MissionCliGetServerTime() {
    return TimeGetFileTime() + uint64_t(s_serverTimeOffset);
}

void MissionCliSetServerFileTime(uint64_t serverFileTime) {
    s_serverTimeOffset = int64_t(serverFileTime - TimeGetFileTime());
}

void MissionCliGetServerAddress(SocketAddr* addr) {
    *addr = s_server;
}

void MissionCliSetServerAddress(const SocketAddr* addr) {
    if (addr)
        s_server = *addr;
    else
        std::memset(&s_server, 0, sizeof s_server), s_serverTimeOffset = 0;
}
