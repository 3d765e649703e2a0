// Props on a 24576-unit map: placed as the chunk import will place them,
// listed and drawn through the recording driver, with the visibility bits
// set whole or cleared by hand.
#include "engine/map/props/props.h"

#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/map/mapvis.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "testing/testing.h"

namespace mappropstest {

// The side of 24576 units is 16 cells of 1536, so dividing a position used below by 1536 gives its
// cell.
const MapRect RECT = {0, 0, 24576, 24576};

// The prop stands upright, faces +y and has scale 1. Up is (0, 0, -1), so heights are negative: an
// eye at z = -500 is above props placed at z = 0.
PropPlacement At(float x, float y, const char16_t* file = u"tree.mdl", uint32_t flags = 0, float radius = 0) {
    return PropPlacement{file, {x, y, 0}, {0, 1, 0}, {0, 0, -1.0f}, 1.0f, radius, flags, nullptr};
}

class MapProps : public GrCore {
protected:
    // The detail level is set before PropsCreate, because the view distance is worked out from it
    // by the time that call returns.
    void SetUp() override {
        GrCore::SetUp();
        ModelTestReset();
        m_log = LogQueueOpen(0);
        PropsSetDetailLevel(1);
        MapVisSetAll();
        m_props = PropsCreate(RECT);
    }
    // The props are destroyed before the count, so a model instance still alive here fails the
    // test that left it behind. The detail level and visibility bits live outside m_props and some
    // tests change them, so both are put back for the next test.
    void TearDown() override {
        PropsDestroy(m_props);
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelTestReset();
        LogQueueClose(m_log);
        PropsSetDetailLevel(1);
        MapVisSetAll();
        GrCore::TearDown();
    }
    // One frame: update from an eye looking north, then the main view.
    void Frame(const CVector3& eye, uint32_t frameId, float farLimit = 1e9f) {
        // The target is 1000 units north at z = 0, so an eye at z = -500 looks slightly down. The
        // update has to come before the render, as it fills the view list.
        PropsUpdate(m_props, eye, {eye.x, eye.y + 1000, 0}, farLimit);
        CArray<HGrModel> models;
        PropsRender(m_props, 0, 0.1f, frameId, &models, nullptr);
    }
    // A result of 1 means the prop was listed without repeats; 2 or more would mean it entered
    // again through another cell it covers.
    unsigned Count(const CArray<IProps::Prop*>& list, unsigned index) {
        unsigned n = 0;
        for (const IProps::Prop* p : list)
            n += p->index == index;
        return n;
    }

    CProps* m_props = nullptr;
    LogQueueNode* m_log = nullptr;
};

// Two callbacks that do nothing: the test only compares addresses to see which one an entry kept.
void OnBlit(HGrTexture, uint32_t, int) {}
void OnBlitOther(HGrTexture, uint32_t, int) {}

}  // namespace mappropstest

using namespace mappropstest;

TEST_F(MapProps, KeysFindTheirPropsAndMarkThemKeptOffImpostors) {
    const unsigned a = PropsAddProp(m_props, At(1000, 1000));
    const unsigned b = PropsAddProp(m_props, At(2000, 1000, u"rock.mdl", PROP_FLAG_KEEP_IMPOSTOR));
    PropsAddKey(m_props, 0xABCD, a);
    PropsAddKey(m_props, 77, b);
    EXPECT_EQ(PropFindIndex(m_props, 0xABCD), int(a));
    EXPECT_EQ(PropFindIndex(m_props, 77), int(b));
    EXPECT_EQ(PropFindIndex(m_props, 78), -1);
    // Neither 78 nor 0 was added, and -1 cannot be mistaken for a prop because valid indices start
    // at 0.
    EXPECT_EQ(PropFindIndex(m_props, 0), -1);
    EXPECT_TRUE(m_props->propArray[a]->flags & PROP_FLAG_KEYED);
    // Prop b has a key as well and is found by it, but PROP_FLAG_KEEP_IMPOSTOR keeps the keyed
    // mark off it.
    EXPECT_FALSE(m_props->propArray[b]->flags & PROP_FLAG_KEYED);
    CArray<PropSightPlacement> sight;
    PropsGetSightPlacements(m_props, &sight);
    ASSERT_EQ(sight.Count(), 2u);
    EXPECT_EQ(sight[0].key, 0xABCDu);
    EXPECT_EQ(sight[1].propIndex, b);
    EXPECT_EQ(std::u16string(sight[1].fileName), u"rock.mdl");
}

TEST_F(MapProps, PropsOfOneFileShareTheirModelDataAndBuildModelsOnFirstSight) {
    PropsAddProp(m_props, At(1000, 1000, u"Tree.mdl"));
    PropsAddProp(m_props, At(5000, 1000, u"TREE.MDL"));
    PropsAddProp(m_props, At(20000, 20000, u"rock.mdl"));
    // The names differ only in case, so sharing here proves that the lookup by file name ignores
    // case.
    EXPECT_EQ(m_props->propArray[0]->modelData, m_props->propArray[1]->modelData);
    EXPECT_NE(m_props->propArray[0]->modelData, m_props->propArray[2]->modelData);
    EXPECT_EQ(PropGetFileName(m_props, 0), nullptr);  // no model yet
    EXPECT_EQ(PropGetModel(m_props, 0), nullptr);
    // Both trees are near the eye; the rock lies beyond the view distance.
    Frame({3000, 1000, -500}, 1, 15000.0f);
    // The trees are 2000 units from the eye in plan. The rock is 17000 east and 19000 north of it,
    // about 25500 away and so past the limit of 15000.
    EXPECT_EQ(m_props->viewList.Count(), 2u);
    EXPECT_NE(m_props->propArray[0]->model, nullptr);
    EXPECT_NE(m_props->propArray[1]->model, nullptr);
    EXPECT_EQ(m_props->propArray[2]->model, nullptr);
    EXPECT_TRUE(m_props->propArray[0]->modelData->flags & PROP_DATA_CYLINDER_READ);
    // Prop 1 was added as TREE.MDL but reports the spelling of prop 0, since the name comes from
    // the data they share.
    EXPECT_EQ(std::u16string(PropGetFileName(m_props, 1)), u"Tree.mdl");
    // Built without a cylinder, the trees keep their placed circles: the
    // next frame still lists them.
    Frame({3000, 1000, -500}, 2, 15000.0f);
    EXPECT_EQ(m_props->viewList.Count(), 2u);
    // A model with a cylinder files its prop by the cylinder's reach.
    IProps::Prop* rock = m_props->propArray[2];
    // The cylinder is written by hand, with the flag that marks it as read, before the rock is
    // first seen. The next frame's eye is about 1400 units away, so the rock's model is built then
    // and the prop is filed again with radius 10.
    rock->modelData->radius = 10;
    rock->modelData->flags |= PROP_DATA_CYLINDER_READ;
    Frame({19000, 19000, -500}, 3, 15000.0f);
    ASSERT_NE(rock->model, nullptr);
    unsigned cells = 0;
    // Unused tag slots are null, so the non-null ones count the cells the prop is filed in.
    for (IPartition::Tag* tag : rock->tags.tags)
        cells += tag != nullptr;
    // With cells of 1536 units, edge 13 lies at 19968, only 32 short of 20000. A reach of 200
    // passes it, while a reach of 10 stays inside the cell.
    EXPECT_EQ(cells, 1u);  // 200 around (20000, 20000) crosses cell edges; 10 does not
    HModel model = PropGetModel(m_props, 0);
    ASSERT_NE(model, nullptr);
    // The handle from PropGetModel belongs to the caller, who has to close it.
    HandleClose(model);
    EXPECT_ASSERT(PropGetFileName(m_props, 3), "propIndex < props->propArray.Count()");
}

TEST_F(MapProps, APropOverSeveralCellsIsListedOncePerListAndFrame) {
    // A radius of 4000 around 6144 reaches from 2144 to 10144 on both axes, so the hall crosses
    // several cell edges each way.
    const unsigned big = PropsAddProp(m_props, At(6144, 6144, u"hall.mdl", 0, 4000));
    const unsigned always = PropsAddProp(m_props, At(20000, 3000, u"tower.mdl", PROP_FLAG_ALWAYS_VISIBLE));
    unsigned cells = 0;
    for (IPartition::Tag* tag : m_props->propArray[big]->tags.tags)
        cells += tag != nullptr;
    EXPECT_GT(cells, 4u);
    // Two frames are needed. A "already listed" mark that was not renewed would drop the hall in
    // frame 2, and one shared between the lists would drop it from the second list within a frame.
    for (uint32_t frame = 1; frame <= 2; ++frame) {
        PropsUpdate(m_props, {6000, 6000, -500}, {6000, 7000, 0}, 1e9f);
        EXPECT_EQ(Count(m_props->viewList, big), 1u);
        EXPECT_EQ(Count(m_props->reflectionList, big), 1u);
        EXPECT_EQ(Count(m_props->viewList, always), 1u);
        EXPECT_EQ(Count(m_props->reflectionList, always), 1u);
    }
    // With the view bits cleared only the reflection lists the hall; the
    // always-visible tower stays in both.
    const uint32_t *bits, *end;
    // The range points into the live visibility state, hence the const_cast: zeroing it hides the
    // cells from the view at once. TearDown sets the bits again.
    bits = MapVisGetLevelBits(0, 3, &end);
    std::fill(const_cast<uint32_t*>(bits), const_cast<uint32_t*>(end), 0u);
    PropsUpdate(m_props, {6000, 6000, -500}, {6000, 7000, 0}, 1e9f);
    EXPECT_EQ(Count(m_props->viewList, big), 0u);
    EXPECT_EQ(Count(m_props->reflectionList, big), 1u);
    EXPECT_EQ(Count(m_props->viewList, always), 1u);
}

TEST_F(MapProps, TheViewDistanceCapsAtItsLimitAndAFarLimitNarrowsTheCells) {
    struct Case {
        unsigned detail;
        float far;
        float distance;
        uint32_t radius;  // cells of 1536 units
    };
    // The distance is the level times 21504, with the level raised to at least 1 and the result
    // held to 36864. The radius is the smaller of that distance and the far limit, in cells: 21504
    // / 1536 = 14, and 3000 / 1536 = 1.95 gives 2. The far limit leaves viewDistance itself alone.
    const Case cases[] = {
        {1, 1e9f, 21504.0f, 14},
        {2, 1e9f, 36864.0f, 24},  // 43008 capped
        {3, 1e9f, 36864.0f, 24},
        {0, 1e9f, 21504.0f, 14},  // at least 1
        {2, 3000.0f, 36864.0f, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail);
        PropsSetDetailLevel(c.detail);
        // A fresh set is made for each case, since m_props was created at level 1 before the loop
        // changed it.
        CProps* props = PropsCreate(RECT);
        EXPECT_EQ(props->viewDistance, c.distance);
        PropsUpdate(props, {100, 100, -10}, {100, 200, 0}, c.far);
        EXPECT_EQ(props->visibleRadius, c.radius);
        // An eye on its target keeps the last direction and skips the fade's
        // occlusion test.
        const CVector3 dir = props->cameraDir;
        // Eye and target coincide, so their difference has length 0 and gives no direction to
        // normalise.
        PropsUpdate(props, {50, 50, -10}, {50, 50, -10}, c.far);
        EXPECT_EQ(props->cameraDir.x, dir.x);
        EXPECT_EQ(props->cameraDir.y, dir.y);
        EXPECT_EQ(props->cameraDistance, 0.0f);
        PropsDestroy(props);
    }
}

TEST_F(MapProps, EqualColourAdjustmentsShareAnEntryAndAContextKeepsItsFirstCallback) {
    for (int i = 0; i < 3; ++i)
        PropsAddProp(m_props, At(1000.0f * float(i + 1), 1000));
    const float grey[5] = {0, 1, 0, 0.5f, 1};
    // The same values in a separate array, so a match has to come from comparing contents and not
    // pointers.
    const float same[5] = {0, 1, 0, 0.5f, 1};
    const float other[5] = {0.1f, 1, 0, 0.5f, 1};
    PropSetColorAdjust(m_props, 0, grey);
    PropSetColorAdjust(m_props, 1, same);
    PropSetColorAdjust(m_props, 2, other);
    EXPECT_EQ(m_props->propArray[0]->colorAdjust, 1u);
    EXPECT_EQ(m_props->propArray[1]->colorAdjust, 1u);
    EXPECT_EQ(m_props->propArray[2]->colorAdjust, 2u);
    // Two different adjustments make three entries, because entry 0 stands for no adjustment and
    // real ones start at 1.
    EXPECT_EQ(m_props->colorAdjusts.Count(), 3u);

    PropSetBlitCallback(m_props, 0, 42, OnBlit);
    // Context 42 already has an entry, so prop 1 shares it and OnBlitOther is dropped.
    PropSetBlitCallback(m_props, 1, 42, OnBlitOther);
    // Context 0 adds no entry: the prop gets index 0, and the count stays at 2.
    PropSetBlitCallback(m_props, 2, 0, OnBlitOther);
    EXPECT_EQ(m_props->propArray[0]->blitCallback, 1u);
    EXPECT_EQ(m_props->propArray[1]->blitCallback, 1u);
    EXPECT_EQ(m_props->propArray[2]->blitCallback, 0u);
    ASSERT_EQ(m_props->blitCallbacks.Count(), 2u);
    EXPECT_EQ(m_props->blitCallbacks[1].callback, &OnBlit);
    // Built models take their content without complaint.
    Frame({2000, 1000, -500}, 1);
    EXPECT_NE(m_props->propArray[0]->model, nullptr);
}

TEST_F(MapProps, AnOccludingPropFadesAfterItsDelayAndComesBackAfterTheClearDelay) {
    PropsAddProp(m_props, At(1000, 1000));
    IProps::Prop* prop = m_props->propArray[0];
    // Steps of 0.1 s: occluded for 2.0 s, then clear for 1.0 s.
    std::vector<float> opacity, timer;
    for (int step = 0; step < 30; ++step) {
        // Each call advances the fade by one step, so index i in the vectors holds the state after
        // (i + 1) * 0.1 s.
        PropFadeStep(prop, step < 20, 0.1f);
        opacity.push_back(prop->opacity);
        timer.push_back(prop->fadeTimer);
        // The small slack allows for rounding: steps of 0.2 taken from 1.0 may land a hair below
        // the minimum.
        ASSERT_GE(prop->opacity, PROP_MIN_OPACITY - 1e-6f);
        ASSERT_LE(prop->opacity, 1.0f);
        ASSERT_GE(prop->fadeTimer, 0.0f);
        if (step >= 20 && prop->opacity < 1.0f) {
            ASSERT_LE(prop->fadeTimer, PROP_CLEAR_DELAY);
        }
    }
    EXPECT_EQ(opacity[13], 1.0f);                     // 1.4 s: still waiting
    // Opacity falls by 0.2 a step, through 0.8, 0.6 and 0.4 to 0.2 at index 18, where it stays
    // while the prop still occludes.
    EXPECT_NEAR(opacity[15], 0.8f, 1e-5f);            // timer out at 1.5 s, first fade step
    EXPECT_NEAR(opacity[18], 0.2f, 1e-5f);            // 0.4 s of fading
    EXPECT_NEAR(opacity[19], 0.2f, 1e-5f);            // held at 20 %
    EXPECT_NEAR(opacity[23], 0.2f, 1e-5f);            // waiting 0.5 s once clear
    // Index 24 is the fifth clear step, 0.5 s in. From there opacity rises by 0.4 a step, twice as
    // fast as it fell: 0.6, then 1.0.
    EXPECT_NEAR(timer[24], 0.5f, 1e-5f);
    EXPECT_NEAR(opacity[25], 0.6f, 1e-5f);
    EXPECT_EQ(opacity[26], 1.0f);                     // back within 0.2 s
    EXPECT_EQ(timer[26], PROP_FADE_DELAY);
}

TEST_F(MapProps, TheDebugModeCyclesThroughItsViewsByTheFlags) {
    PropsAddProp(m_props, At(1000, 1000));
    PropsAddProp(m_props, At(1200, 1000, u"tree.mdl", PROP_FLAG_NO_COLLISION));
    PropsAddProp(m_props, At(1400, 1000, u"tree.mdl", PROP_FLAG_NO_SIGHT));
    // The models have to exist before their debug views can be read, and they are built on first
    // sight.
    Frame({1200, 900, -500}, 1);
    // One row per mode, one column per prop: plain, no collision, no sight. Mode 0 gives 0 to the
    // prop without collision, mode 1 to the one without sight, and mode 2 marks only the prop with
    // neither flag. The later modes ignore the flags.
    const unsigned expected[7][3] = {
        {2, 0, 2}, {1, 1, 0}, {3, 0, 0}, {9, 9, 9}, {10, 10, 10}, {0, 0, 0}, {0, 0, 0},
    };
    for (unsigned mode = 0; mode < 7; ++mode) {
        PropsCycleVisMode(m_props);
        ASSERT_EQ(m_props->visMode, int(mode));
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(ModelGetDebugView(m_props->propArray[i]->model), expected[mode][i]) << mode << " " << i;
    }
    // A value outside the cycle has to reach the assert and not wrap quietly to a valid mode.
    m_props->visMode = 9;
    EXPECT_ASSERT(PropsCycleVisMode(m_props), "No valid case for switch variable 'props->visMode'");
    m_props->visMode = 6;
}

TEST_F(MapProps, TheReflectionDrawsWhatTheViewDrewAndPicksNeedThisFramesModels) {
    PropsAddProp(m_props, At(1000, 1000));
    PropsAddProp(m_props, At(1100, 1000, u"glass.mdl", PROP_FLAG_POST_TARGET));
    PropsUpdate(m_props, {1000, 500, -500}, {1000, 1500, 0}, 1e9f);
    CArray<HGrModel> view, second, reflection;
    PropsRender(m_props, 0, 0.1f, 7, &view, &second);
    IProps::Prop* prop = m_props->propArray[0];
    IProps::Prop* glass = m_props->propArray[1];
    ASSERT_GT(prop->grCount, 0u);
    EXPECT_EQ(view.Count(), prop->grCount + glass->grCount);
    // Only the 0x40 prop's models go to the second list as well.
    ASSERT_EQ(second.Count(), glass->grCount);
    EXPECT_EQ(second[0], m_props->grModels[glass->grIndex]);
    // Two counters are at work: lastAnimatedFrame holds the frame id passed in, renderedFrame the
    // set's own frameCounter.
    EXPECT_EQ(prop->lastAnimatedFrame, 7u);
    EXPECT_EQ(prop->renderedFrame, m_props->frameCounter);
    PropsRender(m_props, 1, 0.1f, 7, &reflection, nullptr);
    EXPECT_EQ(reflection.Count(), prop->grCount + glass->grCount);
    // The precise pick looks at this frame's renderer models only.
    float dist = 1000;
    PropIntersectRenderModels(m_props, 0, {1000, 500, -10}, {0, 1, 0}, &dist);
    // Advancing the counter alone makes the prop's renderer models out of date, so the pick
    // returns 0 and leaves dist as it was.
    ++m_props->frameCounter;
    dist = 1000;
    EXPECT_EQ(PropIntersectRenderModels(m_props, 0, {1000, 500, -10}, {0, 1, 0}, &dist), 0);
    EXPECT_EQ(dist, 1000.0f);
    float altitude = 5;
    EXPECT_EQ(PropQueryAltitude(m_props, 0, 0, {1000, 1000, 0}, 10, &altitude), 0);
    // A query that returns 0 still writes its output: the 5 put in beforehand becomes 0.
    EXPECT_EQ(altitude, 0.0f);
}

TEST_F(MapProps, TheCylinderTestHitsBetweenItsHeightsAndGivesTheHorizontalDistance) {
    PropsAddProp(m_props, At(0, 0));
    PropPlacement big = At(3000, 0);
    big.scale = 2.0f;
    PropsAddProp(m_props, big);
    for (IProps::Prop* prop : m_props->propArray) {
        // Both props use tree.mdl and so share this data; the loop writes the same values twice.
        // Only the scale is each prop's own.
        prop->modelData->radius = 100;
        prop->modelData->top = 300;
        prop->modelData->bottom = 0;
    }
    struct Case {
        unsigned prop;
        CVector3 origin;
        float dist;
        int hit;
        float after;
    };
    // Rays run along +x, and dist is the reach going in and the hit distance coming out. In the
    // first case the side is at x = -100, 400 from the start at -500. In the last, twice the
    // radius puts the side at 2800, 300 from 2500. A miss leaves dist unchanged.
    const Case cases[] = {
        {0, {-500, 0, -150}, 1000, 1, 400},    // through the side
        {0, {-500, 0, -400}, 1000, 0, 1000},   // above the top
        {0, {-500, 0, 50}, 1000, 0, 1000},     // below the bottom
        {0, {-500, 200, -150}, 1000, 0, 1000}, // beside it
        {0, {-500, 0, -150}, 300, 0, 300},     // stops short
        {0, {-500, 0, -150}, 0.05f, 0, 0.05f}, // too short to test
        {1, {2500, 0, -500}, 1000, 1, 300},    // scaled: radius 200, top 600
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.origin.x << "," << c.origin.y << "," << c.origin.z << " " << c.dist);
        float dist = c.dist;
        EXPECT_EQ(PropIntersectCylinder(m_props, c.prop, c.origin, {1, 0, 0}, &dist), c.hit);
        // The tolerance is 0.4 percent of the expected distance, 1.6 units for 400.
        EXPECT_NEAR(dist, c.after, c.after * 0.004f);  // the fast square root
    }
    float dist = 10;
    EXPECT_ASSERT(PropIntersectCylinder(m_props, 2, {0, 0, 0}, {1, 0, 0}, &dist),
                  "propIndex < props->propArray.Count()");
}
