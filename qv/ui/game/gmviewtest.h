// The game view's world as its tests stand it up: a flat map 5000 units
// square (one path square, level ground at z = 0) with the agent views
// started, characters of players on it, and the game view over it with the
// first character controlled, as the game server's order goes. Included by
// the view's test files inside an interface fixture (UiFixture).
#pragma once

#include "engine/agent/agenttest.h"
#include "engine/frame/framepriv.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/path/pathtest.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsggen.h"
#include "qv/char/charobj.h"
#include "qv/const/constkey.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionctx.h"
#include "qv/ui/game/agenttext/agenttextint.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamtest.h"
#include "qv/ui/game/gmcontext.h"
#include "testing/testing.h"

// The map and the agent views, on the interface's context (made here).
inline void GmViewTestLoadWorld() {
    GmContextCreate();  // the interface's context, as the UI's start makes it
    AgentTextTestReset();
    GmCamTestReset();
    AgentTestReset();
    AgentRegisterDef(QV_AGENTDEF_CHAR, CharCliCharCreate);
    AgentSetWorldBounds(0, 0, 5000, 5000);
    MissionCliSetMapKind(2);
    MapTestReset();
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    CMap* map = MapCurrentGet();
    PathDestroy(map->path);
    pathtest::Chunk chunk;
    chunk.maps = {pathtest::Square(0, 0, 5000, 5000)};
    map->path = pathtest::Load(pathtest::Write(chunk));
    ASSERT_TRUE(map->path);
    // Level ground at z = 0 under the walk.
    CTerrain* terrain = map->terrain;
    ASSERT_TRUE(terrain);
    for (uint32_t j = 0; j <= terrain->dims.y; ++j)
        for (uint32_t i = 0; i <= terrain->dims.x; ++i)
            terrain->mapMgr.m_heights.At(i, j) = 0;
    TrnMapComputeAllHeightRanges(&terrain->mapMgr);
    // The agent views start with the map, as the game's entry starts them.
    AvInit();
    CharCliOnMsg243(1);
}

// A frame's update, render and scene draw, as the render event sends them.
inline void GmViewTestDraw(float seconds) {
    FrameMsgUpdate update{seconds, seconds, nullptr};
    FrameBroadcastInternal(FRAME_MSG_UPDATE, &update, nullptr);
    FrameMsgRender render{seconds};
    FrameBroadcastInternal(FRAME_MSG_RENDER, &render, nullptr);
    FrameRender(seconds);
}

// A character of the player where the test puts it, facing +y.
inline void GmViewTestAddCharacter(uint32_t agent, uint32_t player, float x, float y) {
    AgentCreateParams p = AgtParams(agent, x, y);
    p.direction = {0, 1};
    p.defValue = CHAR_CLASS_PLAYER_BASE + player;
    p.teamToken = 1;
    CAgent::Create(WORLD_SYNC, p);
    CAgent::Create(WORLD_ASYNC, p);
    AgentNotifyDispatch();
}

// The view over the world, player 1's character (the agent, at x, y) its
// own: the spawn camera looks along +y at it, the keys are the game's,
// and once the view is made the character and the controlled agent are
// named. Returns the view.
inline uint32_t GmViewTestCreateView(uint32_t agent, float x, float y) {
    // The mission's player is the one whose agent walks.
    MissionCliCtx().playerId = 1;
    CharCliPlayerRecordAt(1).agent = agent;
    FrameSetKeyRemapTable(FRAME_KEYS, ConstKeyGetDefaults());
    const float eye[3] = {x, y - 400, -100}, target[3] = {x, y, 0};
    GmViewSetCamera(eye, target);
    const uint32_t view = FrameCreate(0, 0x80, 0, GmViewProc, nullptr);
    FrameSetPosition(view, {0, 0}, FrameGetScreenSize());
    FrameLayoutPass();
    // As the game server's order goes: the agents are reported ready (the
    // game screen makes the view then), then the player's character and
    // the controlled agent are named.
    AgentNotify n{};
    n.code = NOTIFY_SERVER_VALUE;
    n.targetAgent = agent;
    n.targetDef = QV_AGENTDEF_CHAR;
    n.targetObject = CharCliCharFind(agent);
    n.value = 1;
    CharCliCharNotify(&n);
    EXPECT_EQ(AvGetControlledAgent(), agent);
    EXPECT_EQ(GmCamGetAgent(), agent) << "the camera follows the controlled agent";
    return view;
}

inline void GmViewTestUnloadWorld(uint32_t view) {
    if (view)
        FrameDestroy(view);
    AvDestroyAll();
    AgentDestroyAll(1);
    AgentTestReset();
    CharCliResetRecords();
    ManagerTestReset();
    MissionCliSetMapKind(2);
    MissionCliCtx().playerId = 0;
    MapTestReset();
    GmCamTestReset();
    uint32_t identity[FRAME_KEYS];
    for (uint32_t i = 0; i < FRAME_KEYS; ++i)
        identity[i] = i;
    FrameSetKeyRemapTable(FRAME_KEYS, identity);
    GmContextDestroy();
}
