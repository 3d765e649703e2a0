// The agent-view API's frame and queries: the agents' clock steps by whole
// milliseconds (none for a frame of 0, at most the limit after a stall),
// the queries assert without a view, and the controlled agent is announced.
#include "qv/agentview/av.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharaction.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avfootprint.h"
#include "qv/agentview/avtrigger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "qv/char/charcli.h"
#include "qv/mission/missioncli.h"

#include "qv/agentview/avtest.h"
#include "testing/testing.h"

namespace {

// The clock of the predicted world, which the frame advances.
uint32_t AvApiAgentClock() {
    return AgentCtx()->world[WORLD_ASYNC].timerQueue.GetTime();
}

std::vector<uint32_t> g_controlledHeard;
std::vector<AvMsgMarkerFocus> g_markerHeard;
std::vector<std::string> g_avSteps;

int AvApiRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_AGENT_CONTROLLED)
        g_controlledHeard.push_back(*static_cast<uint32_t*>(msg));
    if (hdr->msgId == UI_MSG_MARKER_FOCUS)
        g_markerHeard.push_back(*static_cast<AvMsgMarkerFocus*>(msg));
    return FrameDefProc(hdr, msg, out);
}

class AvApi : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        uint32_t frame = FrameCreate(0, 0, 0, AvApiRecorder, nullptr);
        FrameRegisterMsg(frame, UI_MSG_AGENT_CONTROLLED);
        FrameRegisterMsg(frame, UI_MSG_MARKER_FOCUS);
        g_controlledHeard.clear();
        g_markerHeard.clear();
        g_avSteps.clear();
        CharCliResetRecords();
    }
    void TearDown() override {
        CharCliResetRecords();
        MissionCliSetMapKind(2);
        AvViews::TearDown();
    }
};

TEST_F(AvApi, TheAgentsClockStepsByWholeMilliseconds) {
    // The agents' predicted clock stands still a few seconds after the
    // server's last time message, so the long stall is read on the
    // triggers' clock, which takes every frame whole.
    struct Case {
        float elapsed;
        uint32_t advance;
        size_t logLines;
        bool agentClock;
    };
    const Case cases[] = {
        {0, 0, 0, true},
        {1.0f / 60, 17, 0, true},
        {5000.0f, AV_UPDATE_MAX_MS, 1, false},  // a stall of 83 minutes
    };
    for (const Case& c : cases) {
        LogQueueNode* log = LogQueueOpen(0);
        const uint32_t before = AvApiAgentClock();
        const double triggersBefore = AvTriggerGetClock();
        AvUpdate(c.elapsed);
        if (c.agentClock) {
            EXPECT_EQ(AvApiAgentClock() - before, c.advance) << c.elapsed;
        }
        EXPECT_NEAR(AvTriggerGetClock() - triggersBefore, c.advance / 1000.0, 1e-3) << c.elapsed;
        EXPECT_EQ(TestLogRead(log).size(), c.logLines) << c.elapsed;
        LogQueueClose(log);
    }
}

TEST_F(AvApi, QueriesNeedAViewAndControlIsAnnounced) {
    AvTestView* view = AddView(4, AV_TYPE_GADGET, 300, 200);
    CVector3 position;
    AvGetPosition(&position, 4);
    EXPECT_EQ(position.x, 300);
    EXPECT_ASSERT(AvGetPosition(&position, 5), "ptr");
    EXPECT_ASSERT(AvGetHeight(5), "ptr");
    EXPECT_EQ(AvGetType(4), uint32_t(AV_TYPE_GADGET));
    EXPECT_EQ(AvGetType(5), 0u);
    EXPECT_TRUE(AvAgentIsValid(4));
    EXPECT_TRUE(AvTestFlags(4, AV_TYPE_GADGET));
    EXPECT_FALSE(AvTestFlags(4, AV_TYPE_CHAR));

    AvSetControlledAgent(4);
    EXPECT_EQ(AvGetControlledAgent(), 4u);
    ManagerRemoveAgent(view);
    EXPECT_EQ(AvGetControlledAgent(), 0u);  // no view, no controlled agent
    EXPECT_EQ(g_controlledHeard, std::vector<uint32_t>{4});

    LogQueueNode* log = LogQueueOpen(0);
    AvSaveLog(u"AvError.log");
    auto lines = TestLogRead(log);
    LogQueueClose(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].second, u"AgentView log saved to disk");
}

// The modules start and end with the map in one order; the end leaves no
// view, no engine agent and no map context.
TEST_F(AvApi, TheViewsStartAndEndWithTheMapInTheirOrder) {
    AvSetLifeObserver([](const char* step) { g_avSteps.push_back(step); });
    LoadMap();
    MissionCliSetMapKind(1);
    AvInit();
    EXPECT_EQ(g_avSteps,
              (std::vector<std::string>{"ManagerInit", "AvMapInit", "AvDecalInit", "AvFootprintInit", "AvShadowInit", "AvCharInit",
                                        "AvSelectInit", "AvSoundInit", "AvMusicInit", "AvTriggerResetClock"}));
    ASSERT_NE(AvCharGetWorldView(), nullptr);
    EXPECT_EQ(AvCharGetWorldView()->GetAgentId(), 0u);
    EXPECT_EQ(ManagerFindAgent(0), nullptr);  // the world view is in no table
    // The character module made the markers' shared art, once.
    EXPECT_ASSERT(AvCharInit(), "!s_material");
    EXPECT_EQ(AvMapIsGameMap(), 1u);
    EXPECT_EQ(AvMapMissionWord4(), 0u);  // no mission: no record
    AddView(4);
    ASSERT_TRUE(AvAgentIsValid(4));
    CArray<uint32_t> ids;
    AvCollectAgents(0xFFFFFFFF, &ids);
    ASSERT_EQ(ids.Count(), 1u);
    EXPECT_EQ(ids[0], 4u);

    g_avSteps.clear();
    AvDestroyAll();
    EXPECT_EQ(g_avSteps, (std::vector<std::string>{"AgentDestroyAll", "s_actionPoints", "AvGhostShutdown", "AvStreakDestroyAll",
                                                   "AvProjShutdown", "AvMusicDestroy", "AvSoundDestroy", "AvTriggerShutdown", "ManagerTeardown", "AvGadgetShutdown",
                                                   "AvSelectDestroy", "AvFlagShutdown", "AvCharShutdown", "AvMannequinShutdown",
                                                   "AvCharAnimShutdown", "AvShadowDestroy", "AvFootprintShutdown", "AvDecalDestroyAll",
                                                   "AvMapDestroy", "AvCharPoolsDestroy"}));
    EXPECT_EQ(AvCharGetWorldView(), nullptr);
    EXPECT_ASSERT(AvCharShutdown(), "s_material");  // and let it go
    EXPECT_EQ(ManagerGetTableCount(), 0u);
    EXPECT_FALSE(AgentExists(4));
    EXPECT_EQ(AvMapIsGameMap(), 2u);
    EXPECT_EQ(ManagerGetPartition(), nullptr);
    UnloadMap();
}

TEST_F(AvApi, FocusOnAMarkerIsAnnouncedAndAnUnknownMarkerChangesNothing) {
    CharCliSetMarker({7, 10, 20, 3, 9});
    AvFocusMarker(7);
    EXPECT_EQ(AvGetMarkerId(), 7u);
    ASSERT_EQ(g_markerHeard.size(), 1u);
    const AvMsgMarkerFocus& m = g_markerHeard[0];
    EXPECT_EQ(m.markerId, 7u);
    EXPECT_EQ(m.x, 10);
    EXPECT_EQ(m.y, 20);
    EXPECT_EQ(m.plane, 3u);
    EXPECT_EQ(m.word, 9u);

    LogQueueNode* log = LogQueueOpen(0);
    AvFocusMarker(8);  // the server named a marker the client does not hold
    EXPECT_EQ(TestLogRead(log).size(), 1u);
    LogQueueClose(log);
    EXPECT_EQ(AvGetMarkerId(), 7u);
    EXPECT_EQ(g_markerHeard.size(), 1u);
}

// The character view answers the windows' profession read from what it
// shows (the record only without a view), and the cinematic player's
// equipment refresh empties both hands or gives back what the character
// client says they hold.
TEST_F(AvApi, ProfessionsAndTheEquipmentRefreshGoThroughTheCharacterView) {
    MakeAgent(4, 100, 100);
    AvCreateChar(4, 0x20000001);
    CAvChar* view = AvCharFind(4);
    ASSERT_NE(view, nullptr);
    AvCharSetProfessions(4, 3, 5);
    AvCharStoreProfessions(4, 1, 2);  // the record alone changes
    AvCharStoreProfessions(6, 7, 8);  // an agent without a view
    uint8_t primary = 0, secondary = 0;
    AvCharGetAppearanceBytes(4, &primary, &secondary);
    EXPECT_EQ(primary, 3);
    EXPECT_EQ(secondary, 5);
    AvCharGetAppearanceBytes(6, &primary, &secondary);
    EXPECT_EQ(primary, 7);
    EXPECT_EQ(secondary, 8);

    auto queued = [view] {
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (const IAgentView::ActionChar* a = view->m_actionQueue.Head(); a; a = view->m_actionQueue.Next(a))
            out.push_back({a->code, a->p[0]});
        return out;
    };
    const auto before = queued();
    AvCharRefreshEquipment(4, false);  // the character client holds nothing
    EXPECT_EQ(queued(), before);
    AvCharRefreshEquipment(4, true);
    auto after = queued();
    after.erase(after.begin(), after.begin() + std::ptrdiff_t(before.size()));
    EXPECT_EQ(after, (std::vector<std::pair<uint32_t, uint32_t>>{{AV_ACTION_UNEQUIP, 0}, {AV_ACTION_UNEQUIP, 1}}));
    AvCharRefreshEquipment(6, true);  // no view: nothing
    ManagerRemoveAgent(view);
}

// The cinematic player's deformers reach the character's model: played once
// or held still by the variant, and taken off again; without a view or a
// model nothing happens.
TEST_F(AvApi, TheCinematicsDeformersPlayOnTheCharactersModel) {
    MdlTestArchive archive;
    ASSERT_TRUE(archive.Open());
    const std::u16string name = MdlTestPutArchive(0x5402, MdlTestGenerate(R"({"skeleton": {
        "sequences": [{"id": 5, "start": 1000, "end": 5000}],
        "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 0}, {"pivot": [0.0, 0.0, 0.0], "flags": 1},
                  {"pivot": [0.0, 0.0, 0.0], "flags": 1}], "boneWord": 1,
        "deformers": [{"h1": 5, "h2": 0, "refs": [3, 1]}]}})"));
    ASSERT_TRUE(TestAwait([&] { return ModelPreload(name.c_str()) != 0; }));
    MakeAgent(4, 100, 100);
    AvCreateChar(4, 0x20000001);
    CAvChar* view = AvCharFind(4);
    ASSERT_NE(view, nullptr);
    HModel model = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
    view->SetModel(model);
    const ModelInstance* m = ModelFromHandle(model);
    for (uint32_t variant : {0u, 1u}) {
        AvCharApplyDeformers(4, 5, variant);
        ASSERT_EQ(m->m_deformers.Count(), 2u) << variant;
        EXPECT_EQ(m->m_deformers[0].slot.playFlags, variant ? 0xCu : 0x4u);
    }
    AvCharApplyDeformers(6, 5, 0);  // no view
    AvCharRemoveDeformers(4, 5);
    EXPECT_EQ(m->m_deformers.Count(), 0u);
    AvCharApplyDeformers(4, 5, 0);
    view->StopModelSequence(7);  // another sequence's: nothing
    EXPECT_EQ(m->m_deformers.Count(), 2u);
    view->StopModelSequence(5);
    EXPECT_EQ(m->m_deformers.Count(), 0u);
    HandleClose(model);
    ManagerRemoveAgent(view);
    ManagerFreeDeferred();
    ModelPreloadClear();
    archive.Close();
}

// The frame's list: the views' range is the caller's to close once drawn;
// everything else in it is lent (the footprint squares, ghosts,
// projectiles and streaks stay their modules'), so a game view that closes
// the range leaks nothing frame after frame.
TEST_F(AvApi, OnlyTheViewsRangeOfTheFramesListIsTheCallers) {
    LoadMap();
    AvFootprintInit();
    AvFootprintAdd({48, 48}, 0, {48, 48, 0}, {0, 1}, 1, 0);
    AvSetCamera({0, 0, -500}, {100, 100, 0});
    const unsigned models = GrTestObjectCounts().models;
    CArray<HGrModel> list;
    for (int frame = 0; frame < 3; ++frame) {
        unsigned first = 0, count = 0;
        AvRender(0.01f, &list, &first, &count);
        EXPECT_EQ(first, 1u) << "the footprint square comes first";
        for (unsigned i = first; i < first + count; ++i)
            HandleClose(list[i]);
        list.Clear();
    }
    AvFootprintShutdown();
    EXPECT_EQ(GrTestObjectCounts().models, models - 1) << "the square's model went with its module";
    UnloadMap();
}

TEST_F(AvApi, ACinematicHidesTheViewsAndRestoresTheShadowQualityOfBefore) {
    AvTestView* view = AddView(4);
    AvSetShadowPref(AV_PREF_SHADOW_QUALITY, 3);
    AvCinematicBegin();
    EXPECT_TRUE(AvIsCinematic());
    EXPECT_TRUE(AvAgentsHidden());
    EXPECT_TRUE(view->GetState() & AV_STATE_HIDDEN);
    EXPECT_EQ(AvGetShadowPref(AV_PREF_SHADOW_QUALITY), 1);
    AvSetShadowPref(AV_PREF_SHADOW_QUALITY, 2);  // changed during the cinematic
    AvCinematicEnd();
    EXPECT_FALSE(AvIsCinematic());
    EXPECT_FALSE(AvAgentsHidden());
    EXPECT_FALSE(view->GetState() & AV_STATE_HIDDEN);
    EXPECT_EQ(AvGetShadowPref(AV_PREF_SHADOW_QUALITY), 3);
    EXPECT_ASSERT(AvGetShadowPref(1), "No valid case for switch variable 'pref'");
}

}  // namespace
