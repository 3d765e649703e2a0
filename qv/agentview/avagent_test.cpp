// Agent views over real engine agents: the view table, turning, the ground,
// fading, nameplates and marks, hiding, picking and floating texts. A small
// view class stands for the character, gadget and item views, and a frame
// registered for the views' messages records what the interface hears.
#include "qv/agentview/avagent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/modeltest.h"
#include "qv/agentview/avtest.h"
#include "qv/char/charcli.h"
#include "testing/testing.h"

namespace {

constexpr float kPi = 3.14159265358979f;

// The count is the highest filed id plus one, so ids 5 and 9 give 10, with the slots between them
// empty.
TEST_F(AvViews, TableGrowsByIdAndShrinksPastTrailingEmptySlots) {
    AvTestView* five = AddView(5);
    AvTestView* nine = AddView(9, AV_TYPE_GADGET);
    EXPECT_EQ(ManagerGetTableCount(), 10u);
    EXPECT_EQ(ManagerFindAgent(5), five);
    // Lookups go by type as well as id: slot 9 holds a gadget, so the character and item lookups
    // return null for it.
    EXPECT_EQ(AvFindChar(9), nullptr);
    EXPECT_EQ(ManagerFindGadget(9), nine);
    EXPECT_EQ(ManagerFindItem(9), nullptr);
    // These ids cover an empty slot inside the table (7), the first index past its end (10), one
    // more beyond that, and two huge values that must be refused without growing the table.
    for (uint32_t id : {uint32_t(-1), 7u, 10u, 11u, 0x7FFFFFFFu})
        EXPECT_EQ(ManagerFindAgent(id), nullptr) << id;
    CArray<CAvAgent*> chars, others;
    ManagerGetLists(&chars, &others);
    ASSERT_EQ(chars.Count(), 1u);
    ASSERT_EQ(others.Count(), 1u);
    EXPECT_EQ(chars[0], five);
    EXPECT_EQ(others[0], nine);

    // Removing the last view shrinks the table past every empty slot above 5.
    ManagerRemoveAgent(nine);
    // Slots 6 to 8 were already empty, so the end drops from 10 to 5 + 1 = 6 in a single removal.
    EXPECT_EQ(ManagerGetTableCount(), 6u);
}

// Slot 9 is still in use, so emptying slot 5 below it leaves the count at 10. Only empty slots at
// the end are cut off.
TEST_F(AvViews, RemovingAViewBelowTheTopKeepsTheCount) {
    AvTestView* five = AddView(5);
    AddView(9);
    ManagerRemoveAgent(five);
    EXPECT_EQ(ManagerGetTableCount(), 10u);
    EXPECT_EQ(ManagerFindAgent(5), nullptr);
    // One view per agent id.
    auto* again = new AvTestView(9);
    EXPECT_ASSERT(ManagerAddAgent(again), "!s_agentTable[agentId]");
    // The refused view did not enter the table, so the test still owns it and frees it here.
    delete again;
}

// The views here live on the stack and are not added to the table: position and facing are read
// from the engine agent during construction.
TEST_F(AvViews, ConstructionFollowsTheAgent) {
    MakeAgent(3, 250, 400, {0, 0});
    AvTestView view(3);
    EXPECT_EQ(view.GetPosition().x, 250);
    EXPECT_EQ(view.GetPosition().y, 400);
    // A facing of (0, 0) becomes (1, 0) at angle 0.
    EXPECT_EQ(view.GetFacing().x, 1);
    EXPECT_EQ(view.GetFacing().y, 0);
    EXPECT_EQ(view.GetFacingAngle(), 0);
    // Height z grows downwards in this engine, so straight up is -1.
    EXPECT_EQ(view.GetUp().z, -1);
    EXPECT_EQ(view.GetOpacityLimit(), 255);

    // Agent id 0 stops early: no position, facing or cylinders.
    AvTestView none(0);
    EXPECT_EQ(none.GetState(), 0u);
    EXPECT_EQ(none.GetCylinder(1).radius, 0);
    EXPECT_EQ(none.m_tag.owner[0], -1);
}

// One call turns by rate times elapsed, stopped at the target. The rate follows the remaining
// angle, 20 rad/s at 180 degrees and so 10 rad/s at 90, with a floor of 5 rad/s. For 10 degrees
// the proportional rate would be about 1.1, so the floor applies and 0.01 s gives 0.05 rad.
TEST_F(AvViews, TurningSnapsUnderOneDegreeAndNeverOvershoots) {
    // Half a degree is 0.0087 rad, more than the 0.005 rad that 5 rad/s covers in 0.001 s, so the
    // first case can pass only by snapping. The last target, -180.1 degrees, wraps to +179.9,
    // which is why that view turns left.
    struct Case {
        const char* name;
        float targetDegrees;
        float elapsed;
        float expectedAngle;  // after one Turn
        uint32_t bit;
    } cases[] = {
        {"half a degree snaps", 0.5f, 0.001f, 0.5f * kPi / 180, AV_STATE_TURN_LEFT},
        {"90 degrees start at 10 rad/s", 90, 0.01f, 0.1f, AV_STATE_TURN_LEFT},
        {"-90 degrees likewise", -90, 0.01f, -0.1f, AV_STATE_TURN_RIGHT},
        {"10 degrees no slower than 5 rad/s", 10, 0.01f, 0.05f, AV_STATE_TURN_LEFT},
        {"a long frame stops at the target", 90, 1.0f, kPi / 2, AV_STATE_TURN_LEFT},
        {"nearly behind: almost 20 rad/s", 179.9f - 360, 0.01f, 0.01f * 179.9f / 180 * 20, AV_STATE_TURN_LEFT},
    };
    // Each case uses a fresh agent id, so no facing is carried over from the case before.
    uint32_t id = 1;
    for (const Case& c : cases) {
        MakeAgent(id, 100, 100);
        AvTestView view(id);
        float a = c.targetDegrees * kPi / 180;
        // This changes the engine agent alone; the view's own facing catches up through Turn.
        Async(id)->SetFacing({std::cos(a), std::sin(a)}, 1);
        EXPECT_TRUE(view.Turn(c.elapsed)) << c.name;
        EXPECT_NEAR(view.GetFacingAngle(), c.expectedAngle, 1e-4f) << c.name;
        // Masking with both bits also proves that the opposite bit is clear.
        EXPECT_EQ(view.GetState() & (AV_STATE_TURN_LEFT | AV_STATE_TURN_RIGHT), c.bit) << c.name;
        ++id;
    }
    // Facing the target again clears both turn bits.
    MakeAgent(id, 100, 100);
    AvTestView view(id);
    Async(id)->SetFacing({0, 1}, 1);
    // Turn still returns true, with its turn bit set, on the call that reaches the target, as the
    // half-degree case shows. The bits clear on the next call, which returns false and ends this
    // loop.
    while (view.Turn(0.05f)) {
    }
    EXPECT_EQ(view.GetFacing().y, 1.0f);
    EXPECT_EQ(view.GetState() & (AV_STATE_TURN_LEFT | AV_STATE_TURN_RIGHT), 0u);
}

// Wrapping takes off or adds a full turn: pi + 0.5 becomes pi + 0.5 - 2 pi = -pi + 0.5. An angle
// already in range comes back unchanged, hence the exact comparison for 1.
TEST_F(AvViews, WrapAngleAndRayCircle) {
    EXPECT_NEAR(AvWrapAngle(kPi + 0.5f), -kPi + 0.5f, 1e-5f);
    EXPECT_NEAR(AvWrapAngle(-kPi - 0.5f), kPi - 0.5f, 1e-5f);
    EXPECT_EQ(AvWrapAngle(1.0f), 1.0f);
    float t0, t1;
    // The circle's centre lies 10 along the ray and its radius is 2, so the ray enters at 8 and
    // leaves at 12.
    ASSERT_TRUE(AvRayHitsCylinder({0, 0}, {1, 0}, {10, 0}, 2, &t0, &t1));
    EXPECT_FLOAT_EQ(t0, 8);
    EXPECT_FLOAT_EQ(t1, 12);
    // A centre 3 to the side of the ray is out of reach of a radius of 2.
    EXPECT_FALSE(AvRayHitsCylinder({0, 0}, {1, 0}, {10, 3}, 2, &t0, &t1));
}

// The steps share one view and their order matters, because each depends on the point, plane and
// result remembered from the steps before. Query counts are running totals: a step that repeats
// the previous number was answered from the cache.
TEST_F(AvViews, GroundIsQueriedOnlyWhenThePointOrPlaneChanges) {
    MakeAgent(4, 100, 100);
    AvTestView view(4);
    struct Step {
        const char* name;
        AgentPoint point;
        bool answers;
        unsigned queries;  // total after the step
        float z;
        bool noGround;
    } steps[] = {
        {"first point", {100, 100, 0, 0}, true, 1, -201, false},
        {"same point", {100, 100, 0, 0}, true, 1, -201, false},
        {"new x", {101, 100, 0, 0}, true, 2, -201, false},
        {"new plane fails", {101, 100, 2, 0}, false, 3, -201, true},
        {"plane not 0 without ground asks again", {101, 100, 2, 0}, false, 4, -201, true},
        {"and finds it", {101, 100, 2, 0}, true, 5, -201, false},
        {"then stays", {101, 100, 2, 0}, true, 5, -201, false},
        {"ground plane failure", {50, 50, 0, 0}, false, 6, -201, true},
        {"the cache keeps the last success: asked again", {50, 50, 0, 0}, true, 7, -201, false},
        {"then stays", {50, 50, 0, 0}, true, 7, -201, false},
    };
    for (const Step& s : steps) {
        g_avGround.answers = s.answers;
        CVector3 normal;
        // The height is -201 in every step, failures included, so a failed query shows only in the
        // AV_STATE_NO_GROUND bit and the query count.
        EXPECT_EQ(view.QueryGround(s.point, &normal), s.z) << s.name;
        EXPECT_EQ(g_avGround.queries, s.queries) << s.name;
        EXPECT_EQ((view.GetState() & AV_STATE_NO_GROUND) != 0, s.noGround) << s.name;
    }
}

TEST_F(AvViews, GroundAlignStandsTheModelOnTheSlope) {
    // With z growing downwards, an upward normal has a negative z. The vector has unit length:
    // 0.36 + 0.64 = 1.
    g_avGround.normal = {0.6f, 0, -0.8f};  // rising towards +x
    AvTestView* view = AddView(4);
    HModel model = MakeModel();
    view->SetModel(model);
    // The view holds the model for itself after SetModel, so the test closes its own handle at
    // once. The other tests do the same.
    HandleClose(model);
    // Without ground alignment (or a leaning model) the view stands upright.
    EXPECT_EQ(view->GetUp().z, -1);
    EXPECT_EQ(view->GetForward().x, 1);
    view->SetGroundAlign(true);
    EXPECT_EQ(view->GetUp().x, 0.6f);
    EXPECT_EQ(view->GetUp().z, -0.8f);
    // Forward stays at right angles to up, tipped along the facing.
    EXPECT_NEAR(view->GetForward().x, 0.8f, 0.01f);
    EXPECT_NEAR(view->GetForward().y, 0, 1e-6f);
    // With (0.8, 0, 0.6) the product with up is 0.8 * 0.6 + 0.6 * -0.8 = 0, which is the right
    // angle. The tolerance leaves room for approximate arithmetic.
    EXPECT_NEAR(view->GetForward().z, 0.6f, 0.01f);
    // Switching alignment off restores the upright vector in the same call, with no update in
    // between.
    view->SetGroundAlign(false);
    EXPECT_EQ(view->GetUp().z, -1);
}

// The opacity is the limit inside the fade start, 0 past the end, and a linear share between. The
// cinematic flag replaces the limit with 255 unless keep-alpha is set: at the half-way point that
// gives 127 instead of 100.
TEST_F(AvViews, FadeWithDistanceAndCinematics) {
    MakeAgent(2, 0, 0);
    AvTestView view(2);
    HModel model = MakeModel();
    view.SetModel(model);
    HandleClose(model);
    // The camera distance is the table-driven square root (about 8 bits), so
    // inside the fade window the opacity is good to a few steps.
    struct Case {
        const char* name;
        float distance;
        uint8_t limit;
        bool cinematic;
        bool keepAlpha;
        int opacity;
        int tolerance;
    } cases[] = {
        {"inside the fade start", 4000, 200, false, false, 200, 0},
        {"half way through the fade", 4875, 200, false, false, 100, 8},
        {"beyond the fade", 5001, 200, false, false, 0, 0},
        {"cinematic fades from 255", 4875, 200, true, false, 127, 10},
        {"cinematic keeps the limit with keep-alpha", 4875, 200, true, true, 100, 8},
        {"cinematic inside the fade start", 4000, 200, true, false, 255, 0},
        {"far beyond", 6000, 255, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        // The camera takes the view's own height, so the distance is purely horizontal and equals
        // the case's number, the agent being at x 0.
        AvSetCamera({c.distance, 0, view.GetPosition().z}, {0, 0, 0});
        view.SetOpacityLimit(c.limit);
        view.SetKeepAlpha(c.keepAlpha);
        // The flag belongs to the manager, not to the view, so every case sets or clears it. The
        // last case is not cinematic and leaves it clear.
        if (c.cinematic)
            ManagerSetFlags(MANAGER_FLAG_CINEMATIC);
        else
            ManagerClearFlags(MANAGER_FLAG_CINEMATIC);
        view.UpdateFade();
        EXPECT_NEAR(view.GetOpacity(), c.opacity, c.tolerance) << c.name;
    }
}

TEST_F(AvViews, NearNameMaskShowsTheAmbientNameplate) {
    AvTestView* view = AddView(6, AV_TYPE_CHAR, 100, 100);
    ManagerSetNearNameMask(AV_TYPE_CHAR);
    // The mask reaches an existing view at once, but no plate is sent yet: the ambient plate needs
    // the near bit as well.
    EXPECT_TRUE(view->GetState() & AV_STATE_NEAR_NAME_MASK);
    EXPECT_TRUE(g_avHeard.empty());
    // The focus point comes within 1500: the view is near and its name shows
    // in its ambient colour.
    ManagerSetFocusPoint({100, 1601, 0});
    view->Update(0.01f);
    EXPECT_TRUE(g_avHeard.empty());
    ManagerSetFocusPoint({100, 1599, 0});
    view->Update(0.01f);
    ASSERT_EQ(g_avHeard.size(), 1u);
    EXPECT_EQ(g_avHeard[0].msgId, UI_MSG_AGENT_NAME);
    EXPECT_EQ(g_avHeard[0].agent, 6u);
    EXPECT_EQ(g_avHeard[0].plate.color, 0x22u);
    EXPECT_EQ(g_avHeard[0].plate.style, -6);
    EXPECT_EQ(g_avHeard[0].plate.flag, 0u);
    // Highlighted: the same plate changes to style -4 with its own colour and
    // the highlight record's title, colour and last word.
    view->SetHighlighted(true);
    // A plate that is already shown is changed by an update message instead of being announced a
    // second time.
    ASSERT_EQ(g_avHeard.size(), 2u);
    EXPECT_EQ(g_avHeard[1].msgId, UI_MSG_AGENT_NAME_UPDATE);
    EXPECT_EQ(g_avHeard[1].plate.style, -4);
    EXPECT_EQ(g_avHeard[1].plate.color, 0x11u);
    EXPECT_EQ(g_avHeard[1].plate.highlighted, 0x100u);
    EXPECT_EQ(std::u16string(g_avHeard[1].plate.highlightText), u"Title");
    EXPECT_EQ(g_avHeard[1].plate.highlightColor, 3u);
    EXPECT_EQ(g_avHeard[1].plate.highlightLast, 5u);
    view->SetHighlighted(false);
    // Far again: the plate goes.
    ManagerSetFocusPoint({5000, 5000, 0});
    view->Update(0.01f);
    // One more message comes between the update and the clear once the highlight is off, so the
    // clear has index 3.
    ASSERT_EQ(g_avHeard.size(), 4u);
    EXPECT_EQ(g_avHeard[3].msgId, UI_MSG_AGENT_NAME_CLEAR);
    EXPECT_EQ(g_avHeard[3].agent, 6u);
    // An item reserved for somebody else shows no ambient plate.
    EXPECT_FALSE(AvNameplateClass(AV_STATE_NEAR | AV_STATE_NEAR_NAME_MASK | AV_STATE_NOT_MINE).shown);
    // Hidden wins over selected: a state that would show a plate gives none while the views are
    // hidden.
    EXPECT_FALSE(AvNameplateClass(AV_STATE_SELECTED | AV_STATE_HIDDEN).shown);
}

// A view has at most one mark, taken from its highlighted and selected bits. Selected wins while
// both are set, and the highlight mark returns when only the selection is dropped.
TEST_F(AvViews, SelectingAHighlightedViewSwapsItsMarks) {
    AvTestView* view = AddView(7);
    view->SetHighlighted(true);
    ASSERT_NE(view->GetMark(), nullptr);
    EXPECT_FALSE(view->GetMark()->selected);
    EXPECT_EQ(view->GetMark()->style.color, 0xFF00FF00u);
    view->SetSelected(true);
    ASSERT_NE(view->GetMark(), nullptr);
    EXPECT_TRUE(view->GetMark()->selected);
    EXPECT_EQ(view->GetMark()->style.art, 1u);
    // The mark follows the view.
    Async(7)->SetPosition({150, 120, 0, 0});
    // The mark's coordinates are copied from the view during Update, so they are read after one.
    view->Update(0.01f);
    EXPECT_EQ(view->GetMark()->x, 150);
    EXPECT_EQ(view->GetMark()->y, 120);
    // Un-highlighting a selected view keeps the selected mark.
    view->SetHighlighted(false);
    ASSERT_NE(view->GetMark(), nullptr);
    EXPECT_TRUE(view->GetMark()->selected);
    view->SetHighlighted(true);
    view->SetSelected(false);
    ASSERT_NE(view->GetMark(), nullptr);
    EXPECT_FALSE(view->GetMark()->selected);
    // With neither bit left the mark is removed, not just restyled.
    view->SetHighlighted(false);
    EXPECT_EQ(view->GetMark(), nullptr);
    // No mark is made while the views are hidden.
    AvAgentsHide();
    view->SetSelected(true);
    EXPECT_EQ(view->GetMark(), nullptr);
    // This balances the hide above, since the hide count is shared by all views.
    AvAgentsShow();
}

// Hides and shows are counted, and the count may go below 0. After two hides and two shows it is
// 0; the extra show makes it -1, so the next hide only brings it back to 0 and the views stay
// visible. It takes one more hide to reach 1.
TEST_F(AvViews, HideAndShowNest) {
    AvTestView* view = AddView(2);
    struct Step {
        const char* name;
        void (*call)();
        bool hidden;
    } steps[] = {
        {"hide", &AvAgentsHide, true},   {"hide again", &AvAgentsHide, true},
        {"one show", &AvAgentsShow, true}, {"second show", &AvAgentsShow, false},
        {"show first", &AvAgentsShow, false}, {"then hide", &AvAgentsHide, false},
        {"hide from 0", &AvAgentsHide, true}, {"show", &AvAgentsShow, false},
    };
    for (const Step& s : steps) {
        s.call();
        // The global answer and the bit of a view that already exists must agree after every call,
        // with no update between.
        EXPECT_EQ(AvAgentsHidden(), s.hidden) << s.name;
        EXPECT_EQ((view->GetState() & AV_STATE_HIDDEN) != 0, s.hidden) << s.name;
    }
}

// Without a test query the views stand on the current map's ground, and
// find none (z 0) while no map is loaded.
TEST_F(AvViews, GroundComesFromTheCurrentMap) {
    MapTestSetAltitudeQuery(nullptr);
    EXPECT_EQ(AvQueryGroundZ({100, 200, 0, 0}, 10), 0.0f);
    LoadMap();
    CVector3 normal;
    float expected = 0;
    // The expected height comes from the map itself with the same arguments, so the test does not
    // depend on the shape of the loaded terrain.
    ASSERT_TRUE(MapQueryAltitude({100, 200, 0}, 10, &expected, &normal));
    EXPECT_EQ(AvQueryGroundZ({100, 200, 0, 0}, 10), expected);
    UnloadMap();
}

// The hide count outlives AvInit and AvDestroyAll, and a view picks up its hidden bit when it is
// added.
TEST_F(AvViews, AHideBeforeTheMapHidesItsViews) {
    AvAgentsHide();
    LoadMap();
    AvInit();
    AvTestView* view = AddView(3);
    EXPECT_TRUE(view->GetState() & AV_STATE_HIDDEN);
    // A map change keeps the views hidden.
    AvDestroyAll();
    AvInit();
    view = AddView(4);
    EXPECT_TRUE(view->GetState() & AV_STATE_HIDDEN);
    // One show is enough although the views were set up twice, because there was a single hide.
    AvAgentsShow();
    EXPECT_FALSE(view->GetState() & AV_STATE_HIDDEN);
    EXPECT_FALSE(AvAgentsHidden());
    AvDestroyAll();
    UnloadMap();
}

TEST_F(AvViews, InitFilesViewsInAPartitionOverTheMap) {
    LoadMap();
    AvInit();
    IPartition* partition = ManagerGetPartition();
    ASSERT_NE(partition, nullptr);
    EXPECT_EQ(partition->m_dims[0], 8u);  // 6144 / 768
    // 5000 / 768 is about 6.5, rounded up to 7 cells.
    EXPECT_EQ(ManagerGetQueryRange(), 7u);  // ceil(5000 / 768)
    EXPECT_EQ(partition->m_level, MANAGER_PARTITION_LEVEL);  // 8 tiles a cell, 2 a visibility bit
    // A view is filed as a circle of its cylinder-1 radius: none before it
    // has a model, then the cells around its position (x 1000: column
    // (1000 + 3072) / 768 = 5).
    AvTestView* view = AddView(5, AV_TYPE_CHAR, 1000, 1000);
    EXPECT_EQ(view->m_tag.rect[2], 0);
    HModel model = MakeModel();
    view->SetModel(model);
    HandleClose(model);
    ManagerUpdateAgents(0.01f);
    EXPECT_EQ(view->m_tag.rect[0], 5);
    // This edge is exclusive. The circle spans x 4072 plus or minus its radius, measured from the
    // map's edge, which fits within column 5 (3840 to 4608), so the end is 6. It was 0 before, an
    // empty rectangle.
    EXPECT_EQ(view->m_tag.rect[2], 6);
    AvDestroyAll();
    // Destroying the views also drops the partition and empties the table, so a later map starts
    // again with AvInit.
    EXPECT_EQ(ManagerGetPartition(), nullptr);
    EXPECT_EQ(ManagerGetTableCount(), 0u);
    UnloadMap();
}

TEST_F(AvViews, ModelsAreReleasedLateAndScaledWithTheView) {
    AvTestView* view = AddView(8);
    HModel model = MakeModel();
    view->SetModel(model);
    HandleClose(model);
    // This model comes without a file, so its size is the placeholder's.
    EXPECT_EQ(view->GetCylinder(1).radius, MODEL_PLACEHOLDER_RADIUS);
    view->SetScale(2, true);
    // A new scale is applied to the cylinders of the model already held; it does not wait for the
    // next SetModel.
    EXPECT_EQ(view->GetCylinder(1).radius, 2 * MODEL_PLACEHOLDER_RADIUS);
    view->SetScale(0, false);  // 0 means 1
    EXPECT_EQ(view->GetCylinder(1).height, MODEL_PLACEHOLDER_HEIGHT);
    // The count is taken just before the release, so it still includes this view's model.
    unsigned withModel = ModelGetInstanceCount();
    view->ReleaseModel();
    EXPECT_EQ(ModelGetInstanceCount(), withModel);  // not while a frame may draw it
    // The released instance is freed by the manager's next update.
    ManagerUpdateAgents(0.01f);
    EXPECT_EQ(ModelGetInstanceCount(), withModel - 1);
    // The view gave up its model in the first release, so a second one is a caller's error and
    // asserts.
    EXPECT_ASSERT(view->ReleaseModel(), "m_model");
}

// A view takes its size from its model file's cylinders (height = top -
// bottom) times its scale, and a highlighted view's model shows the
// highlight effect, except on the controlled agent.
TEST_F(AvViews, AModelGivesItsCylindersAndShowsTheHighlight) {
    MdlTestArchive archive;
    ASSERT_TRUE(archive.Open());
    GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
    const std::u16string name = MdlTestPutArchive(0x5401, MdlTestGenerate(R"({
        "skeleton": {"cylinders": [[0, 9.0, 30.0, 0.0], [1, 15.0, 50.0, -10.0], [2, 4.0, 8.0, 2.0]],
                     "sequences": [{"id": 1, "start": 0, "end": 1000}], "boneWord": 1,
                     "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 0}]},
        "texturePaths": ["bark.tex"],
        "geometry": {"variant": 1, "layered": [{"layers": [{"op": 0}]}],
                     "geosets": [{"material": 0, "indices": [[0, 1, 2]], "vertexFlags": 7, "groups": [1],
            "transforms": [0], "vertices": [{"p": [-20.0, 0.0, 0.0], "g": 0}, {"p": [20.0, 0.0, 0.0], "g": 0},
                                            {"p": [0.0, 0.0, -60.0], "g": 0}]}]}})"));
    // The file is loaded before any model is created, so both models are built at once; the built
    // flag checked below confirms it.
    ASSERT_TRUE(TestAwait([&] { return ModelPreload(name.c_str()) != 0; }));
    AvTestView* views[2] = {AddView(3), AddView(4)};
    bool built = true;
    for (AvTestView* view : views) {
        // The scale is set before the model here, the reverse of the test above: SetModel must
        // apply a scale that is already in place.
        view->SetScale(2, false);
        HModel model = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
        built = built && ModelIsBuilt(model);
        view->SetModel(model);
        HandleClose(model);
    }
    EXPECT_TRUE(built);
    // Each size is doubled by the scale. For cylinder 1 the radius is 15 * 2 = 30 and the height
    // (50 - -10) * 2 = 120; for cylinder 2 they are 4 * 2 = 8 and (8 - 2) * 2 = 12.
    const AvCylinder expected[3] = {{18, 60}, {30, 120}, {8, 12}};
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(views[0]->GetCylinder(i).radius, expected[i].radius) << i;
        EXPECT_EQ(views[0]->GetCylinder(i).height, expected[i].height) << i;
    }
    // The height given for an agent is that of cylinder 1.
    EXPECT_EQ(AvGetHeight(3), 120);

    auto effect = [](AvTestView* view) { return ModelFromHandle(view->GetModel())->m_effects[0]; };
    // Agent 4 is made the controlled one before the highlight, so views[1] is the exception
    // checked below.
    ManagerSetControlledAgent(4);
    for (AvTestView* view : views)
        view->SetHighlighted(true);
    EXPECT_EQ(effect(views[0]), AV_EFFECT_HIGHLIGHT);
    EXPECT_EQ(effect(views[1]), 0) << "the controlled agent's model does not glow";
    views[0]->SetHighlighted(false);
    EXPECT_EQ(effect(views[0]), 0);
    for (AvTestView* view : views)
        ManagerRemoveAgent(view);
    // Removed views leave their models for a deferred release. They are freed here, before the
    // preloaded file and the archive behind them go.
    ManagerFreeDeferred();
    ModelPreloadClear();
    // The model file's drawing goes with it.
    ModelTestReset();
    archive.Close();
}

// The ray must cross cylinder 1 between its base at the view's z and its top at z - h, as smaller
// z is higher. The cases at z - h - 1 and z + 1 miss by one unit at either end.
TEST_F(AvViews, PickTestsAgainstCylinderOne) {
    AvTestView* view = AddView(9, AV_TYPE_CHAR, 1000, 0);
    HModel model = MakeModel();
    view->SetModel(model);
    HandleClose(model);
    ManagerUpdateAgents(0.01f);
    float z = view->GetPosition().z;  // -201: the model stands on the ground
    ASSERT_EQ(z, -201);
    float h = view->GetCylinder(1).height;
    struct Case {
        const char* name;
        CVector3 origin, direction;
        float distance;
        bool hit;
        float result;
    } cases[] = {
        {"level through the middle", {0, 0, z - h / 2}, {1, 0, 0}, 5000, true, 1000 - MODEL_PLACEHOLDER_RADIUS},
        {"beside it", {0, 100, z - h / 2}, {1, 0, 0}, 5000, false, 5000},
        {"above it", {0, 0, z - h - 1}, {1, 0, 0}, 5000, false, 5000},
        {"below the ground", {0, 0, z + 1}, {1, 0, 0}, 5000, false, 5000},
        {"nearer hit already found", {0, 0, z - h / 2}, {1, 0, 0}, 900, false, 900},
    };
    for (const Case& c : cases) {
        float d = c.distance;
        // The distance goes both in and out: it carries the nearest hit so far and is replaced
        // only by a nearer one. With 900 already found, the hit near 1000 is refused and 900
        // stays.
        EXPECT_EQ(view->PickTest(c.origin, c.direction, &d), c.hit) << c.name;
        EXPECT_NEAR(d, c.result, 1e-3f) << c.name;
    }
    // A ray 30 to the side hits and one 40 to the side misses, so the bare radius lies between
    // them. The last argument widens it by 0.025 per unit of distance, 25 at 1000, and the ray at
    // 40 then hits.
    EXPECT_TRUE(view->HitCylinder({0, 30, z - h / 2}, {1, 0, 0}, 5000, 0));
    EXPECT_FALSE(view->HitCylinder({0, 40, z - h / 2}, {1, 0, 0}, 5000, 0));
    EXPECT_TRUE(view->HitCylinder({0, 40, z - h / 2}, {1, 0, 0}, 5000, 0.025f));  // widened by 25
    EXPECT_FALSE(view->HitCylinder({0, 0, z - h / 2}, {1, 0, 0}, 500, 0));        // too short
    // A vertical ray has no horizontal length to divide by, so it is ruled out by an assert.
    EXPECT_ASSERT(view->HitCylinder({0, 0, 0}, {0, 0, 1}, 5000, 0), "denom");
}

TEST_F(AvViews, FloatingTextsStaySilentWhenTheyCannotBeSeen) {
    AvTestView* view = AddView(5, AV_TYPE_CHAR, 0, 0);
    AvSetCamera({1000, 0, 0}, {0, 0, 0});
    view->PostNumber(42, 1, 2);
    view->PostDamage(-7, 3, 4);
    ManagerSetSkillTextPref(true);
    view->PostSkillText(1);
    // From a camera 1000 away, all three posts are heard.
    ASSERT_EQ(g_avHeard.size(), 3u);
    EXPECT_EQ(g_avHeard[0].number.value, 42);
    EXPECT_EQ(g_avHeard[1].msgId, UI_MSG_AGENT_FLOAT_MODEL_TEXT);
    EXPECT_EQ(g_avHeard[2].msgId, UI_MSG_AGENT_FLOAT_NUMBER);
    EXPECT_EQ(g_avHeard[2].number.a, 7u);
    EXPECT_EQ(g_avHeard[2].number.b, 2u);
    EXPECT_ASSERT(view->PostText(nullptr, 0, 0), "text");

    struct Case {
        const char* name;
        float cameraX;
        uint8_t limit;
        bool hidden;
    } silent[] = {
        {"beyond 5000", 6000, 255, false},
        {"opacity limit below 2", 100, 1, false},
        {"views hidden", 100, 255, true},
    };
    // The three messages heard above must go, or every silent case would fail its emptiness check.
    g_avHeard.clear();
    for (const Case& c : silent) {
        AvSetCamera({c.cameraX, 0, 0}, {0, 0, 0});
        view->SetOpacityLimit(c.limit);
        if (c.hidden)
            AvAgentsHide();
        view->PostText(u"x", 0, 0);
        view->PostNumber(1, 0, 0);
        if (c.hidden)
            AvAgentsShow();
        EXPECT_TRUE(g_avHeard.empty()) << c.name;
        // The limit is restored after each case, as the hide is above, so every case has a single
        // cause for its silence.
        view->SetOpacityLimit(255);
    }
}

TEST_F(AvViews, RemovingAViewClearsItsShownNameplate) {
    AvTestView* view = AddView(3);
    view->SetSelected(true);
    // Messages from the selection are dropped, so the one counted below comes from the removal.
    g_avHeard.clear();
    ManagerRemoveAgent(view);
    ASSERT_EQ(g_avHeard.size(), 1u);
    EXPECT_EQ(g_avHeard[0].msgId, UI_MSG_AGENT_NAME_CLEAR);
}

TEST_F(AvViews, AttachPointsComeFromADrawnModelElseTheMiddleOfTheCylinder) {
    AvTestView* view = AddView(6, AV_TYPE_CHAR, 300, 400);
    HModel model = MakeModel();
    view->SetModel(model);
    HandleClose(model);
    CVector3 hand = {1, 2, 3};
    ModelTestSetAttachPoints(view->GetModel(), 77, 1, &hand, &hand);
    CVector3 point;
    // The model has key 77, but it has not been drawn, so the point is the middle of the cylinder:
    // half a height above the ground at -201.
    view->GetAttachPoint(77, &point);
    EXPECT_EQ(point.x, 300);
    EXPECT_EQ(point.z, -201 - MODEL_PLACEHOLDER_HEIGHT / 2);
    // No frame is rendered in this test, so the drawn bit is set by hand.
    view->m_state |= AV_STATE_DRAWN;
    view->GetAttachPoint(77, &point);
    EXPECT_EQ(point.x, 1);
    view->GetAttachPoint(78, &point);  // a key the model lacks
    // Without the key, even a drawn model falls back to the view's own position, y 400.
    EXPECT_EQ(point.y, 400);
}

TEST_F(AvViews, CollectAndFocusAMarker) {
    AddView(3, AV_TYPE_ITEM);
    AddView(5);
    AddView(8, AV_TYPE_GADGET);
    CArray<uint32_t> ids;
    ManagerCollectAgents(AV_TYPE_CHAR | AV_TYPE_ITEM, &ids);
    // The gadget is filtered out by the type mask, and the ids come in ascending order.
    ASSERT_EQ(ids.Count(), 2u);
    EXPECT_EQ(ids[0], 3u);
    EXPECT_EQ(ids[1], 5u);

    ManagerSetControlledAgent(5);
    CharCliSetMarker({12, 700, 800, 0, 0});
    ManagerFocusMarker(12);
    EXPECT_EQ(ManagerGetMarkerId(), 12u);
    // Focusing a marker gives up the controlled agent. The reverse holds below, where taking
    // control of agent 5 clears the marker id.
    EXPECT_EQ(ManagerGetControlledAgent(), 0u);
    EXPECT_EQ(ManagerGetFocusPoint().x, 700);
    EXPECT_EQ(ManagerGetFocusPoint().z, -200);  // the marker's ground
    EXPECT_TRUE(ManagerIsObserving());
    // A marker the client does not hold (the server names it) moves nothing.
    ManagerFocusMarker(13);
    EXPECT_EQ(ManagerGetMarkerId(), 12u);
    ManagerSetControlledAgent(5);
    EXPECT_EQ(ManagerGetMarkerId(), 0u);
    CharCliResetRecords();
}

TEST_F(AvViews, AlertCountAndControlledAgent) {
    ManagerAlertAdd();
    EXPECT_TRUE(ManagerAlertActive());
    ManagerAlertRelease();
    EXPECT_FALSE(ManagerAlertActive());
    // The count is back at 0, so a release without a matching add asserts.
    EXPECT_ASSERT(ManagerAlertRelease(), "s_refCountAlert");

    AddView(2);
    ManagerSetControlledAgent(2);
    EXPECT_EQ(ManagerGetControlledAgent(), 2u);
    EXPECT_TRUE(ManagerIsObserving());  // not the player's own agent (none is known)
    ManagerSetControlledAgent(11);
    // Asking for an agent without a view does not keep the earlier one: control of 2 is lost.
    EXPECT_EQ(ManagerGetControlledAgent(), 0u);  // no view for 11
}

}  // namespace
