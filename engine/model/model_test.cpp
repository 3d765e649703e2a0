#include "engine/model/model.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grreftest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"

namespace {

// One sequence and one triangle: a built instance with the default
// cylinders (radius 36, height 72: size 72 for the detail level).
const char* const kMdlInstModel = R"({
 "skeleton": {"sequences": [{"id": 1, "end": 100000}], "scale": 0.0},
 "geometry": {"classFlags": 576, "layered": [{"layers": [{"op": 1}]}],
              "geosets": [{"indices": [[0, 1, 2]],
                           "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]},
                                        {"p": [0.0, 1.0, 0.0]}]}]},
 "texturePaths": ["bark.tex"]})";

// The same triangle, standing still (its one sequence has no length) and
// with one attachment point keyed 7: clean after its first render.
const char* const kMdlInstStill = R"({
 "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 0}],
              "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 768}], "boneWord": 1,
              "attach": [[7, 1.0, 0.0, 0.0, 0, 0]]},
 "geometry": {"layered": [{"layers": [{"op": 1}]}],
              "geosets": [{"indices": [[0, 1, 2]],
                           "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]},
                                        {"p": [0.0, 1.0, 0.0]}]}]},
 "texturePaths": ["bark.tex"]})";

class MdlInst : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        m_log = LogQueueOpen(0);
        m_name = MdlTestPutArchive(0x1001, MdlTestGenerate(kMdlInstModel));
    }
    void TearDown() override {
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelTestReset();
        LogQueueClose(m_log);
        m_archive.Close();
        GrCore::TearDown();
    }
    HModel Create(uint32_t flags = 0) { return ModelCreate(m_name.c_str(), {0, 0, 0}, flags, nullptr); }
    // A still instance at the origin, rendered once: clean.
    HModel CreateStill() {
        if (m_stillName.empty())
            m_stillName = MdlTestPutArchive(0x1003, MdlTestGenerate(kMdlInstStill));
        HModel model = ModelCreate(m_stillName.c_str(), {0, 0, 0}, MODEL_FLAG_NO_FADE, nullptr);
        Render(model);
        EXPECT_FALSE(ModelFromHandle(model)->m_flags & MODEL_FLAGS_RENDER_STEP);
        return model;
    }
    // What one render appends, to a list with room (where a clean
    // instance is appended inline) or, growing, to an empty one.
    std::vector<HGrModel> Render(HModel model, uint32_t renderFlags = 0, bool room = true) {
        CArray<HGrModel> list;
        if (room)
            list.Reserve(4);
        ModelRender(model, 0, &list, renderFlags);
        return std::vector<HGrModel>(list.begin(), list.end());
    }

    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
    std::u16string m_name;
    std::u16string m_stillName;
};

}  // namespace

TEST_F(MdlInst, MdlInstCreationSharesTheFileRecords) {
    HModel a = Create();
    HModel b = Create();
    ModelInstance* ia = ModelFromHandle(a);
    ModelInstance* ib = ModelFromHandle(b);
    EXPECT_EQ(ia->m_geom, ib->m_geom);
    EXPECT_EQ(ia->m_geom->m_instanceCount, 2);
    EXPECT_EQ(ia->m_flags, MODEL_FLAG_DIRTY | MODEL_FLAG_ORIENTED | MODEL_FLAG_BUILT);
    EXPECT_EQ(ia->m_values[3][2], 0.5f);
    EXPECT_EQ(ia->m_current.sequence, &ia->m_skel->m_sequences[0]);
    EXPECT_TRUE(std::isinf(ia->m_impostorDistance));
    EXPECT_TRUE(ModelIsBuilt(a));
    EXPECT_EQ(ModelGetFileFlags(a), 576u);
    EXPECT_EQ(ModelGetFileScale(a), 1.0f);  // stored as 0
    char16_t name[8];
    ModelGetFileName(a, 8, name);
    EXPECT_EQ(std::u16string(name), m_name);
    EXPECT_EQ(ModelGetInstanceCount(), 2u);
    HandleClose(a);
    HandleClose(b);
    // Without keep-files the last instance takes the unused files with it.
    EXPECT_EQ(ModelFileGetRegisteredCount(), 0u);

    ModelSetKeepFiles(1);
    HandleClose(Create());
    EXPECT_EQ(ModelFileGetUnusedCount(), 2u);
    ModelShutdown();
    EXPECT_EQ(ModelFileGetRegisteredCount(), 0u);

    // A missing file is an unbuilt instance with the placeholder.
    char16_t missing[4];
    FileMakeArchivePathId(0x1002, missing);
    HModel c = ModelCreate(missing, {0, 0, 0}, 0, nullptr);
    EXPECT_FALSE(ModelIsBuilt(c));
    EXPECT_EQ(Render(c).size(), 1u);
    HandleClose(c);
}

// Each frame ModelRender reads an instance's dense record through its
// handle: a duplicated handle finds the same record, a record given back
// serves the next instance, and what a render appends is always its own
// instance's.
TEST_F(MdlInst, MdlInstRenderFindsEachInstancesOwnRecord) {
    HModel a = Create(MODEL_FLAG_NO_FADE), b = Create(MODEL_FLAG_NO_FADE);
    ASSERT_EQ(Render(a), Render(a));  // the first render cleans it
    const std::vector<HGrModel> ofB = Render(b);
    ASSERT_EQ(ofB.size(), 1u);
    EXPECT_EQ(ofB[0], ModelFromHandle(b)->m_grModel);
    HModel dup = HandleDuplicate(b);
    EXPECT_EQ(Render(dup), ofB);
    HandleClose(a);
    HModel c = Create(MODEL_FLAG_NO_FADE);  // takes a's record
    const std::vector<HGrModel> ofC = Render(c);
    ASSERT_EQ(ofC.size(), 1u);
    EXPECT_EQ(ofC[0], ModelFromHandle(c)->m_grModel);
    EXPECT_NE(ofC[0], ofB[0]);
    // A change made through one handle is what the next render of the
    // other reads, and it stays with its instance.
    ModelSetOpacity(dup, 0);
    Render(dup);
    EXPECT_TRUE(Render(b).empty());
    EXPECT_EQ(Render(c), ofC);
    EXPECT_ASSERT(Render(nullptr), "iModel");
    HandleClose(dup);
    HandleClose(b);
    HandleClose(c);
}

// A clean instance is appended inline when the list has room and out of
// line when it must grow; both append the same, after what the list holds,
// for an unbuilt instance (under a new eye too), a built one, one drawn at
// opacity 0 and one with an effect model.
TEST_F(MdlInst, MdlInstCleanRenderAppendsAlikeWithAndWithoutRoom) {
    char16_t missing[4];
    FileMakeArchivePathId(0x1002, missing);
    HModel unbuilt = ModelCreate(missing, {0, 0, 0}, 0, nullptr);
    HModel still = CreateStill(), hidden = CreateStill(), effect = CreateStill();
    ModelSetOpacity(hidden, 0);
    ModelInstance* withEffect = ModelFromHandle(effect);
    withEffect->m_grEffectModel = HandleDuplicate(ModelFromHandle(still)->m_grModel);
    struct Case {
        const char* what;
        HModel model;
        std::vector<HGrModel> appended;
    };
    const Case cases[] = {
        {"unbuilt", unbuilt, {ModelFromHandle(unbuilt)->m_grModel}},
        {"built", still, {ModelFromHandle(still)->m_grModel}},
        {"opacity 0", hidden, {}},
        {"effect model", effect, {withEffect->m_grModel, withEffect->m_grEffectModel}},
    };
    for (const Case& c : cases) {
        Render(c.model);
        for (int eye = 0; eye < 2; ++eye) {
            ModelViewSetCamera({float(eye), 0, 0}, {1, 0, 0});
            for (int render = 0; render < 2; ++render) {
                EXPECT_EQ(Render(c.model, 0, false), c.appended) << c.what << " eye " << eye;
                EXPECT_EQ(Render(c.model, 0, true), c.appended) << c.what << " eye " << eye;
            }
            CArray<HGrModel> list;
            list.Reserve(4);
            list.Add(nullptr);
            ModelRender(c.model, 0, &list, 0);
            EXPECT_EQ(std::vector<HGrModel>(list.begin() + 1, list.end()), c.appended) << c.what;
            EXPECT_FALSE(ModelFromHandle(c.model)->m_flags & MODEL_FLAGS_RENDER_STEP) << c.what;
        }
    }
    HandleClose(withEffect->m_grEffectModel);
    withEffect->m_grEffectModel = nullptr;
    for (HModel model : {unbuilt, still, hidden, effect})
        HandleClose(model);
}

TEST_F(MdlInst, MdlInstScaleAndPlacementChecks) {
    HModel model = Create();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_ASSERT(ModelSetScale(model, 0), "scale>0");
    EXPECT_ASSERT(ModelSetScale(model, -1), "scale>0");
    EXPECT_ASSERT(ModelSetScale(model, nan), "scale>0");
    EXPECT_ASSERT(ModelSetScale(model, 10000), "scale<10000.0f");
    ModelSetScale(model, 9999.9f);
    EXPECT_EQ(ModelGetScale(model), 9999.9f);

    // Squared lengths within 0.01 of 1 pass; both vectors fall back together.
    struct Case {
        float forwardSquared;
        bool kept;
    };
    const Case cases[] = {{1.009f, true}, {0.991f, true}, {1.011f, false}, {0.989f, false}};
    ModelInstance* m = ModelFromHandle(model);
    for (const Case& c : cases) {
        const CVector3 forward{std::sqrt(c.forwardSquared), 0, 0};
        ModelSetPosition(model, {1, 2, 3}, forward, {0, 1, 0});
        EXPECT_EQ(m->m_forward.x, c.kept ? forward.x : 0.0f) << c.forwardSquared;
        EXPECT_EQ(m->m_up.y, c.kept ? 1.0f : 0.0f) << c.forwardSquared;
        EXPECT_EQ(m->m_up.z, c.kept ? 0.0f : -1.0f) << c.forwardSquared;
        EXPECT_EQ(TestLogHas(TestLogRead(m_log), 2, u"ModelSetPosition: Invalid forward"), !c.kept);
    }
    // The forward-only form logs and keeps what it was given.
    ModelSetPositionForward(model, {0, 0, 0}, {2, 0, 0});
    EXPECT_EQ(m->m_forward.x, 2.0f);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"ModelSetPosition: Invalid forward("));
    ModelSetPositionOnly(model, {5, 6, 7});
    EXPECT_EQ(m->m_flags & MODEL_FLAG_ORIENTED, 0u);
    HandleClose(model);
}

TEST_F(MdlInst, MdlInstWorldTransformRows) {
    // forward (0, 1, 0), up (0, 0, -1): c = forward x up = (-1, 0, 0); the
    // rows (-c.x, c.y, -c.z, p.x), (-f.x, f.y, -f.z, p.y), (-u.x, u.y, -u.z, p.z).
    struct Case {
        CVector3 forward, up;
        float scale;
        float rows[3][4];
    };
    const float r = std::sqrt(0.5f);
    const Case cases[] = {
        {{0, 1, 0}, {0, 0, -1}, 1.0f, {{1, 0, 0, 10}, {0, 1, 0, 20}, {0, 0, 1, 30}}},
        {{r, r, 0}, {0, 0, -1}, 1.0f, {{r, r, 0, 10}, {-r, r, 0, 20}, {0, 0, 1, 30}}},
        {{0, 1, 0}, {0, 0, -1}, 2.0f, {{2, 0, 0, 10}, {0, 2, 0, 20}, {0, 0, 2, 30}}},
    };
    HModel model = Create();
    for (const Case& c : cases) {
        ModelSetPosition(model, {10, 20, 30}, c.forward, c.up);
        ModelSetScale(model, c.scale);
        Render(model);
        const GrMatrix& world = GrTransformGetCurrent(GR_TRANSFORM_WORLD);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(world.m[i][j], c.rows[i][j], 1e-6) << i << j << " scale " << c.scale;
    }
    HandleClose(model);
}

TEST_F(MdlInst, MdlInstWorldRowsMatchNumpy) {
    // Placements off the axes, a forward just inside the length check, a
    // scale of exactly 1 and large and small ones, and a position-only
    // placement (numpy's identity orientation); tools/mdlrows_ref.py builds
    // the matrix from the rows and the scale independently.
    struct Case {
        CVector3 position, forward, up;
        float scale;
        bool positionOnly;
    };
    const float a = 0.6f, b = 0.8f, k = std::sqrt(1.0f / 3.0f);
    const Case cases[] = {
        {{10, 20, 30}, {a, b, 0}, {0, 0, -1}, 1.0f, false},
        {{-5.5f, 0, 1e4f}, {0, a, -b}, {0, b, a}, 0.25f, false},
        {{1, 2, 3}, {k, k, k}, {std::sqrt(0.5f), -std::sqrt(0.5f), 0}, 3.5f, false},
        {{0, 0, 0}, {std::sqrt(1.008f), 0, 0}, {0, 0, 1}, 9999.9f, false},
        {{7, -8, 9}, {0, 1, 0}, {0, 0, -1}, 1.5f, true},
    };
    HModel model = Create();
    std::vector<std::string> requests;
    std::vector<GrMatrix> got;
    for (const Case& c : cases) {
        if (c.positionOnly) {
            ModelSetPositionOnly(model, c.position);
        } else {
            ModelSetPosition(model, c.position, c.forward, c.up);
        }
        ModelSetScale(model, c.scale);
        Render(model);
        got.push_back(GrTransformGetCurrent(GR_TRANSFORM_WORLD));
        const float words[10] = {c.position.x, c.position.y, c.position.z, c.forward.x, c.forward.y,
                                 c.forward.z, c.up.x,        c.up.y,        c.up.z,        c.scale};
        requests.push_back("place" + GrRefWords(words, 10));
    }
    HandleClose(model);
    const auto want = GrReference(requests, "tools/mdlrows_ref.py");
    for (size_t n = 0; n < got.size(); ++n)
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j)
                EXPECT_NEAR(got[n].m[i][j], want[n][size_t(i * 4 + j)],
                            1e-5 * std::max(1.0, std::fabs(want[n][size_t(i * 4 + j)])))
                    << "case " << n << " row " << i << " column " << j;
}

TEST_F(MdlInst, MdlInstDetailLevelFollowsTheView) {
    HModel model = Create();
    ModelInstance* m = ModelFromHandle(model);
    struct Case {
        float distance;  // along x; the size is 72, so m = distance squared
        int highDetail;
        unsigned level;
    };
    const Case cases[] = {
        {499.99f, 0, 1}, {500.0f, 0, 2}, {1249.99f, 0, 2}, {1250.0f, 0, 4},
        {0.0f, 0, 1}, {5000.0f, 1, 1}, {5000.0f, 0, 4},
    };
    for (const Case& c : cases) {
        ModelViewSetCamera({0, 0, 0}, {1, 0, 0});
        ModelSetPositionOnly(model, {c.distance, 0, 0});
        if (c.highDetail)
            ModelForceHighDetail(1);
        Render(model);
        EXPECT_EQ(m->m_renderState & MODEL_RENDER_STATE_LEVELS, c.level) << c.distance;
        if (c.highDetail)
            ModelForceHighDetail(0);
    }
    HandleClose(model);
    // Creation flag 0x10 keeps the finest level at any distance.
    model = Create(MODEL_FLAG_HIGH_DETAIL);
    ModelSetPositionOnly(model, {5000, 0, 0});
    Render(model);
    EXPECT_EQ(ModelFromHandle(model)->m_renderState & MODEL_RENDER_STATE_LEVELS, 1u);
    HandleClose(model);
}

// A clean instance keeps the level it took while neither it nor the
// view's eye moved; every change of either, and of the high-detail switch,
// is seen at the next render, and a second render of it (clean again)
// keeps what the first decided. A scene that pushes, sets and pops its
// camera each frame finds the level of the eye it sets.
TEST_F(MdlInst, MdlInstCleanInstanceKeepsItsLevelUntilSomethingMoves) {
    HModel model = CreateStill();
    ModelInstance* m = ModelFromHandle(model);
    const HGrModel own = m->m_grModel;
    struct Step {
        const char* what;
        void (*change)(HModel model);
        uint32_t renderFlags;
        unsigned level;
    };
    // The instance stands at the origin, size 72: 500 away is level 2,
    // 5000 away level 4.
    const auto pushNear = [](HModel) {
        ModelViewPush();
        ModelViewSetCamera({500, 0, 0}, {1, 0, 0});
    };
    const Step steps[] = {
        {"eye at the instance", [](HModel) { ModelViewSetCamera({0, 0, 0}, {1, 0, 0}); }, 0, 1},
        {"eye far", [](HModel) { ModelViewSetCamera({5000, 0, 0}, {1, 0, 0}); }, 0, 4},
        {"pushed view near", pushNear,
         0, 2},
        {"popped back to far", [](HModel) { ModelViewPop(); }, 0, 4},
        {"next frame near again", pushNear,
         0, 2},
        {"and popped", [](HModel) { ModelViewPop(); }, 0, 4},
        {"high detail on", [](HModel) { ModelForceHighDetail(1); }, 0, 1},
        {"high detail off", [](HModel) { ModelForceHighDetail(0); }, 0, 4},
        {"moved to the eye", [](HModel h) { ModelSetPositionOnly(h, {5000, 0, 0}); }, 0, 1},
        {"moved away", [](HModel h) { ModelSetPosition(h, {0, 0, 0}, {0, 1, 0}, {0, 0, -1}); }, 0, 4},
        {"moved back", [](HModel h) { ModelSetPositionForward(h, {4999, 0, 0}, {0, 1, 0}); }, 0, 1},
        {"eye far, level kept", [](HModel) { ModelViewSetCamera({0, 0, 0}, {1, 0, 0}); },
         MODEL_RENDER_KEEP_DETAIL, 1},
        {"then taken", [](HModel) {}, 0, 4},
    };
    for (const Step& step : steps) {
        step.change(model);
        for (int render = 0; render < 2; ++render) {
            EXPECT_EQ(Render(model, step.renderFlags), std::vector<HGrModel>{own}) << step.what;
            EXPECT_EQ(m->m_renderState & MODEL_RENDER_STATE_LEVELS, step.level) << step.what << " render " << render;
            EXPECT_FALSE(m->m_flags & MODEL_FLAGS_RENDER_STEP) << step.what;
        }
    }
    // A hide request reaches a clean instance, and drawing without it
    // shows the geosets again.
    Render(model, MODEL_RENDER_HIDE_GEOSETS);
    EXPECT_TRUE(m->m_renderState & MODEL_RENDER_STATE_GEOSETS_HIDDEN);
    Render(model);
    EXPECT_FALSE(m->m_renderState & MODEL_RENDER_STATE_GEOSETS_HIDDEN);
    HandleClose(model);
}

// A clean parent collects the children linked to it at every render, and
// only its own models again once they are gone.
TEST_F(MdlInst, MdlInstCleanParentCollectsItsChildren) {
    HModel parent = CreateStill(), child = CreateStill();
    const HGrModel own = ModelFromHandle(parent)->m_grModel, ofChild = ModelFromHandle(child)->m_grModel;
    Render(parent);
    ModelLink(parent, 7, child, 0);
    for (int render = 0; render < 3; ++render)
        EXPECT_EQ(Render(parent), (std::vector<HGrModel>{own, ofChild})) << render;
    ModelUnlink(parent, 7, child);
    for (int render = 0; render < 3; ++render)
        EXPECT_EQ(Render(parent), std::vector<HGrModel>{own}) << render;
    HandleClose(child);
    HandleClose(parent);
}

// When the eye numbers run out they start again, and no level taken under
// an old number holds under the new one that repeats it. (Eyes no other
// test uses: the last few keep their numbers across tests.)
TEST_F(MdlInst, MdlInstEyeNumbersStartAgain) {
    ModelTestSetEyeCount(0);
    ModelViewSetCamera({0, 0, 1.25f}, {1, 0, 0});  // number 1
    HModel model = CreateStill();
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_EQ(m->m_renderState & MODEL_RENDER_STATE_LEVELS, 1u);
    ModelTestSetEyeCount(0xFFFFFFFDu);
    ModelViewSetCamera({0, 0, 6001.25f}, {1, 0, 0});  // the last number
    ModelViewSetCamera({0, 0, 5001.25f}, {1, 0, 0});  // number 1 again
    Render(model);
    EXPECT_EQ(m->m_renderState & MODEL_RENDER_STATE_LEVELS, 4u);
    HandleClose(model);
}

TEST_F(MdlInst, MdlInstFadesInWhenMaterialsArriveLate) {
    ModelAdvanceTime(1.0f);
    ModelTestSetMtlsReady(false);
    HModel model = Create();
    ModelInstance* m = ModelFromHandle(model);
    EXPECT_TRUE(Render(model).empty());  // not decided: nothing drawn
    EXPECT_TRUE(Render(model).empty());
    ModelTestSetMtlsReady(true);
    Render(model);  // ready: the fade starts at the clock, opacity 0
    EXPECT_EQ(m->m_currentOpacity, 0);
    ModelAdvanceTime(0.2f);
    EXPECT_EQ(Render(model).size(), 1u);
    EXPECT_EQ(m->m_currentOpacity, 127);  // trunc(255 x 0.5 x 255 / 255)
    ModelAdvanceTime(0.2f);
    Render(model);
    EXPECT_EQ(m->m_currentOpacity, 255);
    EXPECT_EQ(m->m_renderState & MODEL_RENDER_STATE_FADE_PENDING, 0u);
    // Its sequence runs, so every render poses it again.
    Render(model);
    EXPECT_NE(m->m_flags & MODEL_FLAG_DIRTY, 0u);
    HandleClose(model);

    // Creation flag 0x20 draws the target from the first render, even late.
    ModelTestSetMtlsReady(false);
    model = Create(MODEL_FLAG_NO_FADE);
    EXPECT_EQ(Render(model).size(), 1u);
    EXPECT_EQ(ModelFromHandle(model)->m_currentOpacity, 255);
    HandleClose(model);
}

TEST_F(MdlInst, MdlInstOpacityRebindsAtThe255Line) {
    HModel model = Create(MODEL_FLAG_NO_FADE);
    ModelInstance* m = ModelFromHandle(model);
    Render(model);
    struct Case {
        uint32_t opacity;
        unsigned rebinds;  // after the step
        uint32_t set;
    };
    const Case cases[] = {
        {254, 1, MODEL_REBIND_FADE}, {10, 1, MODEL_REBIND_FADE}, {10, 1, MODEL_REBIND_FADE},
        {0x1FF, 2, MODEL_REBIND_MAIN},  // only the low 8 bits count
    };
    for (const Case& c : cases) {
        ModelSetOpacity(model, c.opacity);
        Render(model);
        EXPECT_EQ(m->m_currentOpacity, int32_t(c.opacity & 0xFF));
        EXPECT_EQ(m->m_rebinds, c.rebinds) << c.opacity;
        EXPECT_EQ(m->m_lastRebind, c.set) << c.opacity;
    }
    // Setting the value it has changes nothing, not even the flags.
    m->m_flags &= ~(MODEL_FLAG_DIRTY | MODEL_FLAG_COLORS_CHANGED);
    ModelSetOpacity(model, 255);
    EXPECT_EQ(m->m_flags & MODEL_FLAG_DIRTY, 0u);
    // Opacity 0 draws nothing.
    ModelSetOpacity(model, 0);
    EXPECT_TRUE(Render(model).empty());
    HandleClose(model);
}

TEST_F(MdlInst, MdlInstPurgeRunsEveryMillionTicks) {
    struct Case {
        float seconds;
        bool purged;
    };
    const Case cases[] = {{0.1f, true}, {0.09f, false}};
    for (const Case& c : cases) {
        ModelTestSetPurgeAccumulator(990000);
        ModelAdvanceTime(c.seconds);
        EXPECT_EQ(ModelGetPurgeAccumulator(), c.purged ? 0 : 999000) << c.seconds;
    }
    // A long run does not wrap the clock (32 bits would after 5.96 hours).
    const int64_t start = ModelGetClock();
    for (int i = 0; i < 30; ++i)
        ModelAdvanceTime(3600.0f);
    EXPECT_EQ(ModelGetClock() - start, int64_t(30) * 3600 * 100000);
}

TEST_F(MdlInst, MdlInstModelViewStack) {
    for (int i = 0; i < 8; ++i)
        ModelViewPush();
    EXPECT_ASSERT(ModelViewPush(), "s_modelView.Count()<MODEL_VIEW_ABUSE");
    // The asserting push left its entry: ten pops take the stack to one.
    for (int i = 0; i < 9; ++i)
        ModelViewPop();
    EXPECT_ASSERT(ModelViewPop(), "s_modelView.Count()");

    float eye[3], facing[3][4], upright[3][4];
    ModelViewSetCamera({1, 2, 3}, {0, -1, 0});
    ModelViewGetTop(eye, facing, upright);
    // d = (0, 1, 0): s = (1, 0), q = (0, 1, 0).
    EXPECT_EQ(eye[2], 3.0f);
    const float wantFacing[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            EXPECT_NEAR(facing[i][j], wantFacing[i][j], 1e-6) << i << j;
    // Straight down keeps the bases.
    ModelViewSetCamera({4, 5, 6}, {0, 0, 1});
    float facing2[3][4];
    ModelViewGetTop(eye, facing2, upright);
    EXPECT_EQ(eye[0], 4.0f);
    EXPECT_EQ(std::memcmp(facing, facing2, sizeof facing), 0);
}

TEST_F(MdlInst, MdlInstSkeletalInstancesCopyTheSkeleton) {
    HModel model = ModelCreateSkeletal(m_name.c_str(), {0, 0, 0}, 0, nullptr);
    ModelInstance* m = ModelFromHandle(model);
    ModelSkeletonFile* loaded = m->m_skel->m_parent;
    ASSERT_NE(loaded, nullptr);
    EXPECT_NE(m->m_skel, loaded);  // a private copy on the loaded record
    EXPECT_EQ(loaded->m_instanceCount, 1);
    EXPECT_EQ(m->m_skel->m_seqCount, loaded->m_seqCount);
    EXPECT_EQ(m->m_skel->m_sequences[0].id, 1u);
    EXPECT_EQ(m->m_flags & MODEL_FLAG_NO_IMPOSTOR, MODEL_FLAG_NO_IMPOSTOR);
    // No geometry yet: the instance waits unbuilt for it.
    EXPECT_EQ(m->m_geom->PartCount(), 0u);
    EXPECT_FALSE(ModelIsBuilt(model));
    EXPECT_TRUE(ModelIsFileLoaded(MODEL_FILE_SKELETON, m_name.c_str()));
    HandleClose(model);
    // The copies go with the instance; the loaded record with the last one.
    EXPECT_EQ(ModelFileGetRegisteredCount(), 0u);
}
