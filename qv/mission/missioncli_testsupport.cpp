// The mission client's reset, map kind, current mission and connection switch for tests
// (missioncli.h) on its context (missionctx.h). Test support: the tests and
// fuzz targets link it, the program does not.
#include "base/rtl/prop.h"
#include "engine/event/event.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"

void MissionCliTestReset() {
    if (PropContextGet() && EventContextGetActive()) {
        MissionCliStop();
    } else {
        // The handler and the refresh timer went with the event context
        // that made them; what is left is the client's own.
        MissionCliSetServerAddress(nullptr);
        MissionCliDeleteReconnect();
    }
    MissionCliContextDestroy(&MissionCliCtx());
    PropSet(PROP_SLOT_MISSION, MissionCliContextCreate());
}

void MissionCliSetServerAddress(const SocketAddr* addr) {
    MissionCliContext& c = MissionCliCtx();
    if (addr) {
        c.connect.address = *addr;
    } else {
        c.connect.address = SocketAddr{};
        c.serverTimeOffset = 0;
    }
}

void MissionCliSetMapKind(uint32_t kind) {
    MissionCliCtx().map = kind;
}

void MissionCliTestSetMission(uint32_t mission) {
    MissionCliCtx().missionId = mission;
}

void MissionCliTestSetConnected(bool connected) {
    if (connected)
        MissionCliCtx().playerFlags |= MISSION_PLAYER_CONNECTED;
    else
        MissionCliCtx().playerFlags &= ~MISSION_PLAYER_CONNECTED;
}
