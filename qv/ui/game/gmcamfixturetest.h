// The game camera's test fixture: the controlled character and a second
// agent on level ground, the camera following the first.
#pragma once

#include <cmath>
#include <numbers>

#include "engine/agent/agenttest.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avmanager.h"
#include "qv/char/charcli.h"
#include "qv/char/charcliint.h"
#include "qv/char/charmsg.h"
#include "qv/char/charobj.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamctl.h"
#include "qv/ui/game/gmcamint.h"
#include "qv/ui/game/gmcamtest.h"
#include "qv/ui/uitest.h"

namespace gmcamtest {

constexpr uint32_t GCT_AGENT = 7;
constexpr uint32_t GCT_OTHER = 8;
constexpr float GCT_X = 2000, GCT_Y = 2500;
// The ground lies 500 units below the floor the look point keeps to, so
// no terrain test moves the eye.
constexpr float GCT_GROUND = 500;

// Derived fixtures run this SetUp before their own and this TearDown after it, so map, agents,
// character views and camera exist for the whole test body.
class GmCamFixture : public UiFixture {
protected:
    void SetUp() override {
        UiFixture::SetUp();
        AgentTestReset();
        AgentRegisterDef(QV_AGENTDEF_CHAR, CharCliCharCreate);
        AgentSetWorldBounds(0, 0, 5000, 5000);
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        CTerrain* terrain = MapCurrentGet()->terrain;
        ASSERT_TRUE(terrain);
        // Both bounds are inclusive: dims of n by m cover (n + 1) * (m + 1) heights, so the far
        // edges are level too.
        for (uint32_t j = 0; j <= terrain->dims.y; ++j)
            for (uint32_t i = 0; i <= terrain->dims.x; ++i)
                terrain->mapMgr.m_heights.At(i, j) = GCT_GROUND;
        // The loop writes the heights directly, so the ranges derived from them must be computed
        // again afterwards.
        TrnMapComputeAllHeightRanges(&terrain->mapMgr);
        AvInit();
        CharCliOnMsg243(1);
        Make(GCT_AGENT, GCT_X, GCT_Y);
        Make(GCT_OTHER, GCT_X + 300, GCT_Y);
        // Control is given by a hand-filled notification passed straight to the character's
        // handler; the check below stops the setup if agent 7 did not become the controlled one.
        AgentNotify n{};
        n.code = NOTIFY_SERVER_VALUE;
        n.targetAgent = GCT_AGENT;
        n.targetDef = QV_AGENTDEF_CHAR;
        n.targetObject = CharCliCharFind(GCT_AGENT);
        n.value = 1;
        CharCliCharNotify(&n);
        ASSERT_EQ(AvGetControlledAgent(), GCT_AGENT);
        GmCamTestReset();
        GmCamSetAgent(GCT_AGENT);
    }
    // Undone roughly in reverse: the camera goes first, while the agent it follows still exists,
    // and the base fixture last.
    void TearDown() override {
        GmCamTestReset();
        MissionCliTestSetMission(0);
        AvDestroyAll();
        AgentDestroyAll(1);
        AgentTestReset();
        CharCliResetRecords();
        ManagerTestReset();
        MapTestReset();
        UiFixture::TearDown();
    }
    // The agent is created in both worlds from the same parameters, and the queued notifications
    // are dispatched before returning, so callers can use it at once.
    static void Make(uint32_t id, float x, float y, uint32_t team = 1) {
        AgentCreateParams p = AgtParams(id, x, y);
        p.defValue = CHAR_CLASS_PLAYER_BASE + 1;
        p.teamToken = team;
        CAgent::Create(WORLD_SYNC, p);
        CAgent::Create(WORLD_ASYNC, p);
        AgentNotifyDispatch();
    }
    struct View {
        // Marker values: if an update makes no view, they stay and a test can tell. Eye and target
        // differ, so even then Distance() is about 3.46, not 0.
        float eye[3] = {-7, -7, -7}, target[3] = {-9, -9, -9}, fov = -1;
        float Distance() const {
            return std::hypot(eye[0] - target[0], eye[1] - target[1], eye[2] - target[2]);
        }
    };
    // Each call starts from a new View, so nothing carries over from the previous frame.
    static View Update(float elapsed) {
        View v;
        GmCamUpdate(elapsed, v.eye, v.target, &v.fov);
        return v;
    }
    // A reference to the live state: what a test writes here, the next Update sees.
    static CGmCamState& State() { return gmcam::Camera().state; }
    // The agent must have a view, as the result is used unchecked.
    static uint8_t Opacity(uint32_t agent) { return ManagerFindAgent(agent)->GetOpacityLimit(); }
    static bool Hidden() { return CharCliCharFind(GCT_AGENT)->m_flags & CHAR_FLAG_HIDDEN_BY_CAMERA; }
};

}  // namespace gmcamtest
