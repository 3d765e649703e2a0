// The manager's frame: the render pass culls by the map's visible cells and
// brackets the characters, the caller keeps its own references to what was
// drawn, area queries count as sight until the next render, picking weighs
// exact and geometry hits, and the controlled agent and name masks reach
// the views they concern.
#include "qv/agentview/avmanager.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/gr/grddi.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "qv/agentview/avtest.h"
#include "qv/char/charcli.h"
#include "qv/char/charmsggen.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionteam.h"
#include "testing/testing.h"

namespace {

// A view that draws its model, remembers how it was asked to, can pass for
// a view hit only through its geometry, and can leave the transforms and
// the render target changed as a character's shadow does.
class AvDrawView : public AvTestView {
public:
    using AvTestView::AvTestView;
    bool Render(bool culled, float elapsed, CArray<HGrModel>* list) override {
        ++renders;
        lastCulled = culled;
        if (messUp) {
            GrTransformTranslate(GR_TRANSFORM_VIEW, {5, 6, 7});
            GrTransformTranslate(GR_TRANSFORM_PROJECTION, {1, 2, 3});
        }
        if (!m_model || culled)
            return false;
        ModelRender(m_model, elapsed, list, 0);
        m_state |= AV_STATE_DRAWN;
        return true;
    }
    bool PickTest(const CVector3& origin, const CVector3& direction, float* distance) override {
        return !geometryOnly && CAvAgent::PickTest(origin, direction, distance);
    }
    bool Filter(uint32_t mask, float* penalty) override {
        *penalty = filterPenalty;
        return (mask & GetType()) != 0;
    }
    unsigned renders = 0;
    bool lastCulled = false;
    bool messUp = false;
    bool geometryOnly = false;
    float filterPenalty = 0;
};

constexpr float kEyeZ = -205;  // through a standing model's cylinder, 4 above its foot

class AvManager : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        LoadMap();
        MapRect rect;
        MapGetRect(&rect);
        AgentSetWorldBounds(rect.x0, rect.y0, rect.x1, rect.y1);
        AvInit();
        Look({-2400, 0, kEyeZ}, {0, 0, kEyeZ});
    }
    void TearDown() override {
        CloseList(&m_list);
        AvDestroyAll();
        UnloadMap();
        AvViews::TearDown();
    }
    // The camera of the views and the transforms the pick ray comes from.
    static void Look(const CVector3& eye, const CVector3& target) {
        AvSetCamera(eye, target);
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.0f, 8000, 1, GR_PERSPECTIVE_VERTICAL);
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, {0, 0, -1});
    }
    AvDrawView* Add(uint32_t id, float x, float y = 0, uint32_t type = AV_TYPE_CHAR) {
        MakeAgent(id, x, y);
        auto* view = new AvDrawView(id, type);
        HModel model = MakeModel();  // each its own: a model stands in one place
        view->SetModel(model);
        HandleClose(model);
        ManagerAddAgent(view);
        return view;
    }
    void Frame() {
        CloseList(&m_list);
        ManagerUpdateAgents(0.016f);
        ManagerRenderAgents(0.016f, &m_list);
    }
    static void CloseList(CArray<HGrModel>* list) {
        for (HGrModel model : *list)
            HandleClose(model);
        list->Clear();
    }
    // The agent under the middle of the screen.
    static uint32_t PickMiddle(uint32_t mask = AV_TYPE_CHAR | AV_TYPE_GADGET) {
        CAvAgent* view = ManagerPickAgent(mask, 0, 0);
        return view ? view->GetAgentId() : 0;
    }

    CArray<HGrModel> m_list;
};

TEST_F(AvManager, ViewsOutsideTheSeenCellsRenderCulled) {
    // The map is 8 cells of 768 across; the camera's cell is the first and
    // it sees 7 cells (5000 units) on.
    AvDrawView* near = Add(2, -1000);
    AvDrawView* far = Add(3, 2400);
    Frame();
    EXPECT_EQ(near->renders, 1u);
    EXPECT_FALSE(near->lastCulled);
    EXPECT_EQ(far->renders, 1u);
    EXPECT_TRUE(far->lastCulled);
    EXPECT_EQ(near->m_drawCount, m_list.Count());
    EXPECT_EQ(far->m_drawCount, 0u);
    // Views are filed where they move to, and only there.
    Async(2)->SetPosition({2400, 0, 0, 0});
    Async(3)->SetPosition({-500, 0, 0, 0});
    Frame();
    EXPECT_TRUE(near->lastCulled);
    EXPECT_FALSE(far->lastCulled);
}

TEST_F(AvManager, AnAreaQueryCountsAsSightUntilTheNextRender) {
    Add(3, 2400);  // in a cell the camera does not see, 4800 along the ray
    Frame();
    EXPECT_EQ(PickMiddle(), 0u);

    CArray<uint32_t> ids;
    ManagerQueryAgents(2300, -100, 2500, 100, AV_TYPE_CHAR, &ids);
    ASSERT_EQ(ids.Count(), 1u);
    EXPECT_EQ(ids[0], 3u);
    EXPECT_EQ(PickMiddle(), 3u);

    Frame();
    EXPECT_EQ(PickMiddle(), 0u);

    // Rectangles off the map or inverted find nothing; a second query finds
    // each view once however many cells it covers.
    ids.Clear();
    ManagerQueryAgents(9000, 9000, 9100, 9100, AV_TYPE_CHAR, &ids);
    ManagerQueryAgents(2500, 100, 2300, -100, AV_TYPE_CHAR, &ids);
    EXPECT_EQ(ids.Count(), 0u);
    Add(4, 2304);  // on the edge of two cells
    ManagerQueryAgents(-3000, -3000, 3000, 3000, AV_TYPE_CHAR, &ids);
    EXPECT_EQ(ids.Count(), 2u);
}

TEST_F(AvManager, TheCharacterBracketRestoresTransformsAndTheRenderTarget) {
    AvDrawView* view = Add(2, -1000);
    view->messUp = true;
    const GrMatrix viewBefore = GrTransformGetCurrent(GR_TRANSFORM_VIEW);
    const GrMatrix projectionBefore = GrTransformGetCurrent(GR_TRANSFORM_PROJECTION);
    GrFakeClearRecord();
    Frame();
    EXPECT_EQ(0, std::memcmp(&GrTransformGetCurrent(GR_TRANSFORM_VIEW), &viewBefore, sizeof(GrMatrix)));
    EXPECT_EQ(0, std::memcmp(&GrTransformGetCurrent(GR_TRANSFORM_PROJECTION), &projectionBefore,
                             sizeof(GrMatrix)));
    GrTestFlush(m_device);
    auto targets = GrFakeCommands(GrTestDeviceId(m_device), DDI_CMD_RENDER_TARGET);
    ASSERT_EQ(targets.size(), 1u);
    DdiCmdRenderTarget cmd;
    std::memcpy(&cmd, targets[0].bytes.data(), sizeof(cmd));
    EXPECT_EQ(cmd.textureId, DDI_INVALID_ID);
    EXPECT_EQ(cmd.useDepthBuffer, 1u);

    // Without character views there is no bracket.
    ManagerRemoveAgent(view);
    Add(3, -1000, 0, AV_TYPE_GADGET);
    GrFakeClearRecord();
    Frame();
    GrTestFlush(m_device);
    EXPECT_TRUE(GrFakeCommands(GrTestDeviceId(m_device), DDI_CMD_RENDER_TARGET).empty());
}

TEST_F(AvManager, TheCallersEntriesOutliveTheManagersOwn) {
    AvDrawView* character = Add(2, -1000);
    Add(5, -500, 0, AV_TYPE_GADGET);
    Frame();
    ASSERT_EQ(m_list.Count(), 2u);
    ASSERT_EQ(ManagerGetDrawList().Count(), 2u);
    EXPECT_NE(m_list[0], ManagerGetDrawList()[0]);  // a reference of its own
    const HGrModel gadgetOwn = ManagerGetDrawList()[1];
    CArray<HGrModel> kept;
    for (HGrModel model : m_list)
        kept.Add(model);
    m_list.Clear();
    unsigned before, after, chunks;
    HandleGetCounts(&before, &chunks);
    ManagerRenderAgents(0.016f, &m_list);
    HandleGetCounts(&after, &chunks);
    // Two handed over; what the views drew again keeps the manager's own.
    EXPECT_EQ(after, before + 2);
    EXPECT_EQ(ManagerGetDrawList()[1], gadgetOwn);

    // The character leaves with its model: the next pass closes the
    // manager's entry of it, the gadget's keeps its reference though it
    // moved up, and what the caller holds stays open.
    ManagerRemoveAgent(character);
    CloseList(&m_list);
    HandleGetCounts(&before, &chunks);
    ManagerRenderAgents(0.016f, &m_list);
    HandleGetCounts(&after, &chunks);
    EXPECT_EQ(after, before);  // one handed over, one closed
    ASSERT_EQ(ManagerGetDrawList().Count(), 1u);
    EXPECT_EQ(ManagerGetDrawList()[0], gadgetOwn);
    for (HGrModel model : kept)
        EXPECT_NO_THROW(GrTestModelTag(model));  // still open
    CloseList(&kept);
}

TEST_F(AvManager, PickingWeighsNearLimitTiesAndGeometry) {
    // The ray starts on the near plane (8000 / 1024 in front of the eye) and
    // meets a cylinder of radius 36 that far before the view's centre.
    const float start = -2400 + 8000.0f / 1024 + MODEL_PLACEHOLDER_RADIUS;
    struct Case {
        const char* name;
        float x[2];  // the views' distances along the ray; 0: none
        bool geometryOnly[2];
        float penalty[2];
        float controlledX;  // a controlled view (never picked) this far out; 0: none
        unsigned expect;    // 0 none, 1 the first, 2 the second
    };
    const Case cases[] = {
        {"a hit at 400 lies inside the near limit", {400, 0}, {false, false}, {0, 0}, 0, 0},
        {"a hit at 600 lies beyond it", {600, 0}, {false, false}, {0, 0}, 0, 1},
        {"at one distance the later view wins", {700, 700}, {false, false}, {0, 0}, 0, 2},
        {"a penalty pushes a view behind another", {700, 900}, {false, false}, {2, 0}, 0, 2},
        {"an exact hit beats a nearer geometry hit", {600, 900}, {true, false}, {0, 0}, 0, 2},
        {"a controlled view 336 out sets the limit to 302", {400, 0}, {false, false}, {0, 0}, 300, 1},
        // A controlled view right at the ray's start lowers the limit to 8.
        {"a geometry hit beyond 20 wins alone", {60, 0}, {true, false}, {0, 0}, -43.8f, 1},
        {"a geometry hit within the near limit is ignored too", {400, 0}, {true, false}, {0, 0}, 0, 0},
    };
    uint32_t id = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AvDrawView* views[2] = {};
        uint32_t ids[2] = {};
        for (unsigned i = 0; i < 2; ++i)
            if (c.x[i]) {
                ids[i] = ++id;
                views[i] = Add(ids[i], start + c.x[i]);
                views[i]->geometryOnly = c.geometryOnly[i];
                views[i]->filterPenalty = c.penalty[i];
            }
        AvDrawView* controlled = nullptr;
        if (c.controlledX) {
            controlled = Add(++id, start + c.controlledX, 0, AV_TYPE_ITEM);
            ManagerSetControlledAgent(id);
        }
        Frame();
        EXPECT_EQ(PickMiddle(), c.expect ? ids[c.expect - 1] : 0u);
        ManagerSetControlledAgent(0);
        for (AvDrawView* view : views)
            if (view)
                ManagerRemoveAgent(view);
        if (controlled)
            ManagerRemoveAgent(controlled);
    }
}

TEST_F(AvManager, HoverMarksFollowTheRayOnlyWhileViewsShow) {
    AvDrawView* on = Add(2, 0);
    AvDrawView* beside = Add(3, 0, 400);
    Frame();
    PickMiddle();
    EXPECT_TRUE(on->GetState() & AV_STATE_PICK_CANDIDATE);
    EXPECT_FALSE(beside->GetState() & AV_STATE_PICK_CANDIDATE);
    // A mask that rejects the view takes the mark away.
    ManagerPickAgent(AV_TYPE_ITEM, 0, 0);
    EXPECT_FALSE(on->GetState() & AV_STATE_PICK_CANDIDATE);

    AvAgentsHide();
    PickMiddle();
    EXPECT_FALSE(on->GetState() & AV_STATE_PICK_CANDIDATE);
    AvAgentsShow();
    PickMiddle();
    EXPECT_TRUE(on->GetState() & AV_STATE_PICK_CANDIDATE);
    // A removed candidate leaves the list.
    ManagerRemoveAgent(on);
    EXPECT_EQ(PickMiddle(), 0u);
}

TEST_F(AvManager, ControlAndNameMasksTouchOnlyWhatChanges) {
    AvDrawView* own = Add(2, -1000);
    AvDrawView* other = Add(3, -900, 0, AV_TYPE_GADGET);
    uint32_t summary[8] = {};
    CharCliOnMsg89(7, 2, summary, u"Own");
    MissionCliCtx().playerId = 7;
    ManagerSetControlledAgent(2);
    EXPECT_FALSE(ManagerTestFlags(MANAGER_FLAG_NOT_OWN_AGENT));
    EXPECT_FALSE(ManagerIsObserving());
    ManagerSetControlledAgent(3);
    EXPECT_TRUE(ManagerTestFlags(MANAGER_FLAG_NOT_OWN_AGENT));
    EXPECT_EQ(ManagerGetControlledAgent(), 3u);

    ManagerSetNameMask(AV_TYPE_GADGET);
    EXPECT_TRUE(other->GetState() & AV_STATE_NAME_MASK);
    EXPECT_FALSE(own->GetState() & AV_STATE_NAME_MASK);
    // The same mask again touches no view, even one set apart by hand.
    other->SetState(AV_STATE_NAME_MASK, false);
    ManagerSetNameMask(AV_TYPE_GADGET);
    EXPECT_FALSE(other->GetState() & AV_STATE_NAME_MASK);
    ManagerSetNearNameMask(AV_TYPE_CHAR);
    EXPECT_TRUE(own->GetState() & AV_STATE_NEAR_NAME_MASK);
    ManagerSetNearNameMask(0);
    EXPECT_FALSE(own->GetState() & AV_STATE_NEAR_NAME_MASK);

    // A marker the character client does not hold moves nothing.
    ManagerFocusMarker(44);
    EXPECT_EQ(ManagerGetControlledAgent(), 3u);
    EXPECT_EQ(ManagerGetMarkerId(), 0u);
    MissionCliCtx().playerId = 0;
    CharCliResetRecords();
}

}  // namespace
