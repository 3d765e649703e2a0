#include "qv/agentview/avselect.h"

#include <cmath>
#include <vector>

#include "base/rtl/log.h"
#include "engine/map/mapoverlay.h"
#include "engine/model/mdltest.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avghost.h"
#include "qv/agentview/avtest.h"
#include "qv/agentview/avtrigger.h"
#include "qv/char/charcli.h"
#include "qv/mission/missioncli.h"
#include "testing/testing.h"

namespace {

std::vector<AvMsgSelection> g_selections;

int SelectionRecorder(const FrameMsgHdr* hdr, void* msg, void* out) {
    if (hdr->msgId == UI_MSG_SELECTION_CHANGED)
        g_selections.push_back(*static_cast<AvMsgSelection*>(msg));
    return FrameDefProc(hdr, msg, out);
}

class AvSelection : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        CharCliResetRecords();
        LoadMap();
        MissionCliSetMapKind(1);
        AvMapInit();
        ManagerInit();
        AvSelectInit();
        m_selectionFrame = FrameCreate(0, 0, 0, SelectionRecorder, nullptr);
        FrameRegisterMsg(m_selectionFrame, UI_MSG_SELECTION_CHANGED);
        g_selections.clear();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        LogQueueClose(m_log);
        ManagerTestReset();
        AvSelectTestReset();
        CharCliResetRecords();
        g_selections.clear();
        AvViews::TearDown();
        UnloadMap();
    }
    // A view standing at (x, y) of the map.
    static AvTestView* Stand(uint32_t id, float x, float y, uint32_t type = AV_TYPE_CHAR) {
        AvTestView* view = AddView(id, type, x, y);
        view->m_position = {x, y, 0};
        return view;
    }
    // A character view of the given allegiance.
    static CAvChar* Character(uint32_t id, uint8_t allegiance) {
        MakeAgent(id, 100, 100);
        auto* view = new CAvChar(id, AV_TYPE_CHAR, 0x20000001, allegiance, 0);
        ManagerAddAgent(view);
        return view;
    }
    static bool Has(uint32_t id, uint32_t bits) { return (ManagerFindAgent(id)->GetState() & bits) != 0; }
    static HHandle Ring(uint32_t id) { return ManagerFindAgent(id)->m_markOverlay; }

    uint32_t m_selectionFrame = 0;
    LogQueueNode* m_log = nullptr;
};

}  // namespace

TEST_F(AvSelection, TargetsCarryRingsAndTheSecondaryRingFollowsTheRule) {
    Stand(1, 0, 0);
    Stand(2, 50, 0);
    Stand(3, 0, 50, AV_TYPE_GADGET);
    Character(4, 3);

    AvSelectAgent(1);
    EXPECT_EQ(AvGetTarget(), 1u);
    EXPECT_TRUE(Has(1, AV_STATE_SELECTED));
    ASSERT_NE(Ring(1), nullptr);
    MapOverlayTestInfo ring;
    MapOverlayTestGetInfo(Ring(1), &ring);
    EXPECT_EQ(ring.color, 0xFFFF0000u);  // the view's selected style
    ASSERT_EQ(g_selections.size(), 1u);
    const AvMsgSelection& msg = g_selections[0];
    EXPECT_EQ(std::vector<uint32_t>({msg.displayed, msg.displayedChanged, msg.automatic, msg.automaticChanged,
                                     msg.manual, msg.manualChanged}),
              std::vector<uint32_t>({1, 1, 0, 0, 1, 1}));

    // The automatic target gets a ring of its own next to a manual one,
    // except next to itself, without a manual one, or next to a character
    // of allegiance 3.
    const struct {
        uint32_t manual, automatic;
        bool secondary;
    } cases[] = {{1, 2, true}, {0, 2, false}, {2, 2, false}, {4, 2, false}, {3, 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.manual);
        AvSelectSet(c.manual, c.automatic);
        EXPECT_EQ(Has(2, AV_STATE_SECONDARY), c.secondary);
        EXPECT_EQ(AvGetTarget(), c.manual ? c.manual : c.automatic);
    }
    AvSelectSet(0, 0);
    EXPECT_FALSE(Has(2, AV_STATE_SECONDARY | AV_STATE_SELECTED));
    EXPECT_EQ(Ring(2), nullptr);
}

TEST_F(AvSelection, UnknownIdsAreIgnoredAndHiddenViewsStoreNothing) {
    Stand(1, 0, 0);
    Stand(2, 10, 0);
    // Server ids without a view: logged, nothing changes.
    AvSelectSet(77, 0);
    AvSetHighlighted(78);
    EXPECT_EQ(AvGetTarget(), 0u);
    EXPECT_EQ(AvGetHighlighted(), 0u);
    EXPECT_TRUE(g_selections.empty());

    AvSelectAgent(1);
    AvSetHighlighted(2);
    EXPECT_NE(Ring(2), nullptr);
    AvAgentsHide();
    EXPECT_EQ(AvGetManualTarget(), 0u);  // parked
    EXPECT_EQ(AvGetHighlighted(), 0u);
    AvSelectSet(2, 0);
    EXPECT_EQ(AvGetManualTarget(), 0u);
    AvAgentsShow();
    EXPECT_EQ(AvGetManualTarget(), 1u);  // back on a game map
    EXPECT_EQ(AvGetHighlighted(), 2u);

    // On an outpost the parked selection does not come back.
    MissionCliSetMapKind(0);
    AvMapInit();
    AvAgentsHide();
    AvAgentsShow();
    EXPECT_EQ(AvGetManualTarget(), 0u);
}

TEST_F(AvSelection, AManualTargetCharacterComesBackSelectedOnlyOnAGameMap) {
    for (uint32_t kind : {1u, 0u}) {
        SCOPED_TRACE(kind);
        MissionCliSetMapKind(kind);
        AvMapInit();
        const uint32_t id = 5 + kind;
        Stand(id, 0, 0);
        AvSelectAgent(id);
        ManagerRemoveAgent(ManagerFindAgent(id));
        EXPECT_EQ(AvGetManualTarget(), 0u);
        EXPECT_EQ(AvSelectTestGetPending(), id);
        ManagerAddAgent(new AvTestView(id));  // the same agent's view again
        AvSelectOnCreate(id);
        EXPECT_EQ(AvGetManualTarget(), kind == 1 ? id : 0u);
        AvSelectAgent(0);
        ManagerRemoveAgent(ManagerFindAgent(id));
    }
}

TEST_F(AvSelection, TheBestScoreHoldsTheAutomaticTargetForAMoment) {
    ManagerSetFocusPoint({0, 0, 0});
    AvSetCamera({-100, 0, -100}, {0, 0, 0});  // looking along +x
    // Beyond 168 units only the far and facing terms count: straight ahead
    // the score is (12499.997 - d) / 12499.997 / 1.2.
    Stand(1, 1000, 0);
    AvSetAutoTargetBest(true);
    EXPECT_EQ(AvGetAutoTarget(), 1u);
    EXPECT_FLOAT_EQ(AvSelectTestGetTimer(), 0.2f);
    // A candidate a little nearer (a score under 10 % better) loses right
    // after the change, and wins once 0.2 s passed.
    Stand(2, 900, 0);
    AvSelectAuto();
    EXPECT_EQ(AvGetAutoTarget(), 1u);
    AvSelectUpdate(0.2f);
    EXPECT_EQ(AvGetAutoTarget(), 2u);

    // 1250 units still take part; one more does not.
    AvSetAutoTargetBest(false);
    EXPECT_EQ(AvGetAutoTarget(), 0u);
    ManagerRemoveAgent(ManagerFindAgent(1));
    ManagerRemoveAgent(ManagerFindAgent(2));
    AvTestView* far = Stand(3, 1250, 0);
    EXPECT_EQ(AvSelectBestScore(), 3u);
    far->m_position.x = 1251;
    EXPECT_EQ(AvSelectBestScore(), 0u);
    // Behind the camera's look and beyond 168 units the score is 0: never
    // chosen.
    far->m_position.x = -500;
    EXPECT_EQ(AvSelectBestScore(), 0u);
}

TEST_F(AvSelection, TheNearestAutomaticTargetLiesWithin200Units) {
    ManagerSetFocusPoint({0, 0, 0});
    Stand(1, 150, 0);
    Stand(2, 0, 150);
    AvSetAutoTargetNearest(true);
    EXPECT_EQ(AvGetAutoTarget(), 1u);  // the first of a tie
    ManagerFindAgent(1)->m_position.x = 201;
    ManagerFindAgent(2)->m_position.y = 201;
    AvSelectAuto();
    EXPECT_EQ(AvGetAutoTarget(), 0u);
}

TEST_F(AvSelection, TheCycleVisitsInRisingScoreThenStartsAgain) {
    // The controlled agent at the origin facing +x; it is not of the mask.
    AvTestView* self = Stand(10, 0, 0, AV_TYPE_GADGET);
    self->m_facing = {1, 0};
    ManagerSetControlledAgent(10);
    Stand(1, 300, 0);   // 300
    Stand(2, 100, 0);   // 100
    Stand(3, 0, 200);   // 200 + 5 (a quarter turn)
    Stand(4, 4600, 0);  // above 4500: never offered
    std::vector<uint32_t> visits;
    for (unsigned i = 0; i < 4; ++i)
        visits.push_back(AvTargetNext(AV_TYPE_CHAR));
    EXPECT_EQ(visits, (std::vector<uint32_t>{2, 3, 1, 2}));
    EXPECT_EQ(AvGetManualTarget(), 2u);
    EXPECT_EQ(AvTargetPrevious(AV_TYPE_CHAR), 1u);
    // A new mask starts again from the lowest score.
    EXPECT_EQ(AvTargetNext(AV_TYPE_CHAR | 0x100), 2u);
    EXPECT_EQ(AvTargetNearest(AV_TYPE_CHAR), 2u);
    // A visited view that goes hands the turn on.
    ManagerRemoveAgent(ManagerFindAgent(2));
    EXPECT_EQ(ManagerCycleGetCurrent(), nullptr);
    EXPECT_EQ(AvTargetNext(AV_TYPE_CHAR), 3u);
    // Without a controlled view there is no cycle.
    ManagerSetControlledAgent(0);
    EXPECT_EQ(AvTargetNext(AV_TYPE_CHAR), 0u);
    EXPECT_EQ(AvGetManualTarget(), 0u);
}

TEST_F(AvSelection, TargetRightWrapsToTheLeftmostOnScreen) {
    AvTestView* self = Stand(10, 0, 0, AV_TYPE_GADGET);
    self->m_facing = {1, 0};
    ManagerSetControlledAgent(10);
    // A camera behind the agent looking along +x: world -y is screen right.
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, {-500, 0, -200}, {0, 0, 0}, {0, 0, -1.0f});
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.2f, 10000, 1.0f, GR_PERSPECTIVE_HORIZONTAL);
    Stand(1, 400, 100);
    Stand(2, 400, 10);
    Stand(3, 400, -100);
    const uint32_t first = AvTargetRight(AV_TYPE_CHAR);
    const uint32_t second = AvTargetRight(AV_TYPE_CHAR);
    const uint32_t third = AvTargetRight(AV_TYPE_CHAR);
    const uint32_t wrapped = AvTargetRight(AV_TYPE_CHAR);
    // The first right of the screen's centre; from the rightmost on to the
    // leftmost, then rightwards again.
    EXPECT_EQ(std::vector<uint32_t>({first, second, third, wrapped}), std::vector<uint32_t>({3, 1, 2, 3}));
    EXPECT_EQ(AvTargetLeft(AV_TYPE_CHAR), 2u);
}

// The target cursor: one at a time on the ground at the point, none while
// the views are hidden, forgotten when its sequence has played.
TEST_F(AvSelection, TheTargetCursorReplacesItselfAndGoesAfterItsSequence) {
    MdlTestArchive archive;
    ASSERT_TRUE(archive.Open());
    // Sequence 0 of 0.5 s.
    MdlTestPutArchive(AV_SELECT_CURSOR_MODEL,
                      MdlTestGenerate(R"({"skeleton": {"sequences": [{"id": 0, "end": 50000}]}})"));
    char16_t path[16];
    FileMakeArchivePathId(AV_SELECT_CURSOR_MODEL, path);
    ASSERT_TRUE(TestAwait([&] { return ModelPreload(path) != 0; }));
    AvSetTargetCursor(30, 40, 0);
    AvGhost* first = AvGetTargetCursor();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(AvGhostCountLive(), 1u);
    EXPECT_FLOAT_EQ(first->position.x, 30);
    EXPECT_FLOAT_EQ(first->position.y, 40);
    AvSetTargetCursor(60, 40, 0);
    ASSERT_NE(AvGetTargetCursor(), nullptr);
    EXPECT_FLOAT_EQ(AvGetTargetCursor()->position.x, 60);
    EXPECT_EQ(AvGhostCountLive(), 1u) << "the new cursor replaces the old";

    AvTriggerUpdate(0.6f);
    EXPECT_EQ(AvGetTargetCursor(), nullptr) << "its sequence has played";

    ManagerHideAgents();
    AvSetTargetCursor(30, 40, 0);
    EXPECT_EQ(AvGetTargetCursor(), nullptr);
    ManagerShowAgents();
    AvGhostShutdown();
    ModelPreloadClear();
    archive.Close();
}
