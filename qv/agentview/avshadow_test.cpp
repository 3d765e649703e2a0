// Shadows: who gets the rendered textures by quality and nearness, the big
// casters that stay blobs, the fade by distance and in transitions, the
// colour from the map's light, the sun's clamp, and the sort.
#include "qv/agentview/avshadow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/grtransform.h"
#include "engine/map/mapenv.h"
#include "engine/map/mapint.h"
#include "engine/map/mapoverlay.h"
#include "engine/map/mapstate.h"
#include "engine/map/mapwater.h"
#include "engine/map/mapwatertest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avtest.h"
#include "testing/testing.h"

namespace {

// A caster of cylinders 0 and 1 {radius, top, bottom}, drawn as one
// triangle 40 wide and 60 high.
std::string AvShadowModelDesc(float radius, float height) {
    char desc[1024];
    std::snprintf(desc, sizeof desc, R"({
        "skeleton": {"cylinders": [[0, %.1f, %.1f, 0.0], [1, %.1f, %.1f, 0.0]],
                     "sequences": [{"id": 1, "start": 0, "end": 1000}], "boneWord": 1,
                     "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 0}]},
        "geometry": {"geosets": [{"material": 0, "indices": [[0, 1, 2]], "vertexFlags": 7, "groups": [1],
            "transforms": [0], "vertices": [{"p": [-20.0, 0.0, 0.0], "g": 0}, {"p": [20.0, 0.0, 0.0], "g": 0},
                                            {"p": [0.0, 0.0, -60.0], "g": 0}]}]}})",
                  double(radius), double(height), double(radius), double(height));
    return desc;
}

class AvShadowTest : public AvViews {
protected:
    void SetUp() override {
        AvViews::SetUp();
        ASSERT_TRUE(m_archive.Open());
        // The map loads before the device has a mode, so it builds only
        // what the tests look at.
        LoadMap();
        GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
        SetCaps(AV_SHADOW_CAPS_RENDER_TARGET);
        m_small = MdlTestPutArchive(0x5301, MdlTestGenerate(AvShadowModelDesc(20, 60)));
        m_big = MdlTestPutArchive(0x5302, MdlTestGenerate(AvShadowModelDesc(150, 60)));
    }
    void TearDown() override {
        for (HShadow s : m_shadows)
            HandleCloseSafe(s);
        for (HModel m : m_modelList)
            HandleClose(m);
        AvShadowTestReset();
        UnloadMap();
        // The model files' drawing goes with them.
        ModelTestReset();
        m_archive.Close();
        AvViews::TearDown();
    }
    void SetCaps(uint32_t caps) { GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps); }
    HModel Model(const std::u16string& name, const CVector3& at) {
        HModel m = ModelCreate(name.c_str(), at, 0, nullptr);
        m_modelList.push_back(m);
        return m;
    }
    // A caster at (x, 0) with its shadow.
    HShadow Caster(float x, bool priority = false, bool big = false) {
        const CVector3 at = {x, 0, -200};
        HShadow s = AvShadowCreate(Model(big ? m_big : m_small, at), at, priority);
        m_shadows.push_back(s);
        m_at.push_back(at);
        return s;
    }
    // Every caster draws once (near the camera, no distance fade).
    void DrawAll(float elapsed) {
        for (size_t i = 0; i < m_shadows.size(); ++i)
            if (m_shadows[i])
                AvShadowDraw(m_shadows[i], m_modelList[i], m_at[i], 0, elapsed, 1, 10);
    }
    static AvShadowInfo Info(HShadow s) {
        AvShadowInfo info;
        AvShadowGetInfo(s, &info);
        return info;
    }
    std::vector<int> Groups() const {
        std::vector<int> out;
        for (HShadow s : m_shadows)
            out.push_back(Info(s).group);
        return out;
    }
    MdlTestArchive m_archive;
    std::u16string m_small, m_big;
    std::vector<HModel> m_modelList;
    std::vector<HShadow> m_shadows;
    std::vector<CVector3> m_at;
};

// Quality 2 has one texture: the priority shadow takes it at once; without
// one the nearest gets it through a transition (the far one fades out, the
// swap, the fade in). A caster whose radius reaches 150 is a blob for good.
TEST_F(AvShadowTest, TheNearestOrThePriorityShadowTakesTheOneTexture) {
    AvShadowSetPref(2);
    AvShadowInit();
    EXPECT_EQ(AvShadowGetTextureCount(), 1u);

    HShadow far = Caster(500);
    EXPECT_EQ(Info(far).group, 0);  // the free texture goes to the first
    HShadow big = Caster(5, false, true);
    HShadow near = Caster(100);
    EXPECT_EQ(Groups(), (std::vector<int>{0, -1, -1}));
    EXPECT_GT(Info(far).radius, 0);  // fitted from its drawing
    EXPECT_NE(Info(big).overlay, nullptr);

    AvShadowRegroup(0);  // sorted from the origin: near before far
    EXPECT_EQ(AvShadowGetTransitionCount(), 2u);
    EXPECT_TRUE(Info(far).inTransition);
    EXPECT_EQ(Info(far).pendingGroup, -1);
    EXPECT_EQ(Info(near).pendingGroup, 0);
    EXPECT_FALSE(Info(big).inTransition);
    AvShadowUpdate();  // nothing faded yet
    EXPECT_EQ(Groups(), (std::vector<int>{0, -1, -1}));
    DrawAll(0.3f);  // past the quarter second
    AvShadowUpdate();
    EXPECT_EQ(Groups(), (std::vector<int>{-1, -1, 0}));
    EXPECT_EQ(Info(near).rate, -AV_SHADOW_TRANSITION_RATE);
    EXPECT_EQ(Info(near).fade, 0);
    DrawAll(0.3f);
    EXPECT_EQ(Info(near).fade, 1);
    EXPECT_EQ(Info(near).rate, 0);

    // A priority caster far away takes the texture at once.
    HShadow mine = Caster(2000, true);
    EXPECT_EQ(Info(mine).group, 0);
    EXPECT_EQ(Info(near).group, -1);
    EXPECT_EQ(AvShadowGetTransitionCount(), 0u);
    // Closing a textured shadow gives its texture back.
    HandleClose(mine);
    m_shadows[3] = nullptr;
    EXPECT_EQ(Info(Caster(3000)).group, 0);
}

// The transition waits on its first shadow: while only the others are
// drawn, nothing swaps.
TEST_F(AvShadowTest, ATransitionWaitsUntilItsFirstShadowIsDrawn) {
    AvShadowSetPref(2);
    AvShadowInit();
    HShadow far = Caster(500);
    HShadow near = Caster(100);
    AvShadowRegroup(0);
    ASSERT_EQ(AvShadowGetTransitionCount(), 2u);
    // The first of the transition array is the one that takes the texture.
    AvShadowDraw(far, m_modelList[0], m_at[0], 0, 1.0f, 1, 10);
    AvShadowUpdate();
    EXPECT_EQ(Info(near).group, -1);
    EXPECT_TRUE(Info(near).inTransition);
    EXPECT_EQ(Info(near).fade, 1);
    AvShadowDraw(near, m_modelList[1], m_at[1], 0, 1.0f, 1, 10);
    AvShadowUpdate();
    EXPECT_EQ(Info(near).group, 0);
    EXPECT_EQ(Info(far).group, -1);
    EXPECT_TRUE(Info(far).dirty);  // its blob is rebuilt when next drawn
    DrawAll(0.01f);
    EXPECT_FALSE(Info(far).dirty);
}

// From quality 4 to 0 every shadow is a blob at once, without a fade;
// back to 4 the groups come again and a regroup hands them out.
TEST_F(AvShadowTest, DroppingTheQualityMakesEveryShadowABlobAtOnce) {
    AvShadowSetPref(4);
    AvShadowInit();
    EXPECT_EQ(AvShadowGetTextureCount(), 32u);
    for (float x : {100.0f, 200.0f, 300.0f})
        Caster(x);
    EXPECT_EQ(Groups(), (std::vector<int>{0, 0, 0}));
    AvShadowSetPref(0);
    EXPECT_EQ(AvShadowGetTextureCount(), 0u);
    EXPECT_EQ(Groups(), (std::vector<int>{-1, -1, -1}));
    for (HShadow s : m_shadows) {
        EXPECT_EQ(Info(s).rate, 0);
        EXPECT_EQ(Info(s).fade, 1);
        EXPECT_TRUE(Info(s).dirty);
    }
    AvShadowSetPref(3);
    EXPECT_EQ(AvShadowGetTextureCount(), 9u);
    AvShadowRegroup(0);
    DrawAll(0.3f);
    AvShadowUpdate();
    EXPECT_EQ(Groups(), (std::vector<int>{0, 0, 0}));
}

// Without the device's render-target bit no group is made, whatever the
// quality.
TEST_F(AvShadowTest, WithoutRenderTargetsEveryShadowIsABlob) {
    SetCaps(0);
    AvShadowSetPref(4);
    AvShadowInit();
    EXPECT_EQ(AvShadowGetTextureCount(), 0u);
    EXPECT_EQ(Info(Caster(10, true)).group, -1);
}

// The fade by camera distance (0.5 at 1250 of 1500) and the fade out,
// which holds at nothing until it is started again with 0 seconds; the
// colour follows the map's light.
TEST_F(AvShadowTest, TheColourFadesWithDistanceAndTheFadeOutHolds) {
    CEnvironment* env = MapCurrentGet()->environment;
    ASSERT_NE(env, nullptr);
    EnvLightGroup& light = env->applied.light;
    light.secondaryBgr[0] = 10;   // the shadow's colour
    light.secondaryBgr[1] = 100;
    light.secondaryBgr[2] = 200;
    light.secondaryIntensity = 0.1f;  // added darkness
    light.sunBgr[0] = 0;
    light.sunBgr[1] = 128;
    light.sunBgr[2] = 255;
    light.sunIntensity = 1.0f;
    AvShadowInit();
    HShadow s = Caster(0);
    const HMapOverlay overlay = Info(s).overlay;
    ASSERT_NE(overlay, nullptr);
    const double lum = 0.71516 * 128 + 0.212671 * 255;
    const double t = std::min(1 - lum / 255 + 0.1, 0.75);
    auto expected = [&](double f) {
        uint32_t c = 0xFF000000u;
        const int bgr[3] = {10, 100, 200};
        for (int i = 0; i < 3; ++i)
            c |= uint32_t(std::lround(f * (255 - t * bgr[i]))) << (8 * i);
        return c;
    };
    MapOverlayTestInfo info;
    const struct {
        float distance;
        double f;
    } cases[] = {{500, 1.0}, {1000, 1.0}, {1250, 0.5}, {1499, 1.0 / 500}};
    for (const auto& c : cases) {
        EXPECT_FALSE(AvShadowDraw(s, m_modelList[0], m_at[0], 0, 0.1f, 1, c.distance));
        MapOverlayTestGetInfo(overlay, &info);
        EXPECT_EQ(info.color, expected(c.f)) << c.distance;
    }
    AvShadowFadeOut(s, 2.0f);
    AvShadowDraw(s, m_modelList[0], m_at[0], 0, 1.0f, 1, 10);
    MapOverlayTestGetInfo(overlay, &info);
    EXPECT_EQ(info.color, expected(0.5));
    AvShadowDraw(s, m_modelList[0], m_at[0], 0, 1.5f, 1, 10);
    EXPECT_EQ(Info(s).fade, 0);
    EXPECT_EQ(Info(s).rate, 0);
    // Faded out, it stays out (a dying character's shadow does not come back).
    AvShadowDraw(s, m_modelList[0], m_at[0], 0, 1.0f, 1, 10);
    MapOverlayTestGetInfo(overlay, &info);
    EXPECT_EQ(info.color, expected(0));
    AvShadowFadeOut(s, 0);
    AvShadowDraw(s, m_modelList[0], m_at[0], 0, 0.1f, 1, 10);
    MapOverlayTestGetInfo(overlay, &info);
    EXPECT_EQ(info.color, expected(1));
}

// The sun's elevation is kept within 40..85 degrees; a value that is no
// number is taken as 40.
TEST_F(AvShadowTest, TheSunElevationIsClamped) {
    CEnvironment* env = MapCurrentGet()->environment;
    ASSERT_NE(env, nullptr);
    const float degree = 3.14159265f / 180;
    const struct {
        float angle, expected;
    } cases[] = {{30 * degree, AV_SHADOW_SUN_MIN}, {60 * degree, 60 * degree}, {89 * degree, AV_SHADOW_SUN_MAX},
                 {NAN, AV_SHADOW_SUN_MIN}};
    for (const auto& c : cases) {
        env->global.settings.light.sunAngle = c.angle;
        AvShadowInit();
        EXPECT_FLOAT_EQ(AvShadowGetSunElevation(), c.expected) << c.angle;
        AvShadowDestroy();
    }
}

// The sort orders keys as std::sort does, ties and runs included.
TEST(AvShadowSort, SortsLikeTheStandardSort) {
    std::mt19937 random(7);
    for (unsigned n : {0u, 1u, 2u, 3u, 17u, 200u, 5000u}) {
        for (unsigned spread : {3u, 1000u}) {
            std::vector<float> keys(n);
            for (float& k : keys)
                k = float(random() % spread);
            std::vector<float> expected = keys;
            std::sort(expected.begin(), expected.end());
            AvShadowSortKeys(keys.data(), n);
            EXPECT_EQ(keys, expected) << n << " " << spread;
        }
    }
    std::vector<float> sorted(1000), reversed(1000);
    for (unsigned i = 0; i < 1000; ++i)
        sorted[i] = reversed[999 - i] = float(i);
    AvShadowSortKeys(reversed.data(), 1000);
    EXPECT_EQ(reversed, sorted);
}

}  // namespace

namespace {

// The character view makes its shadow on the first frame it is drawn near
// the camera, draws it, and lets it go when culled or out of reach.
TEST_F(AvShadowTest, TheCharacterViewHoldsItsShadowWhileItIsWanted) {
    AvShadowInit();
    const CVector3 at = {100, 100, -200};
    HModel model = Model(m_small, at);
    MakeAgent(7, 100, 100);
    auto* view = new CAvChar(7, AV_TYPE_CHAR, 0, 1, 0);
    ManagerAddAgent(view);
    view->SetModel(model);
    CArray<HGrModel> list;
    auto frame = [&](bool culled) {
        list.Clear();
        view->Render(culled, 0.05f, &list);
    };
    AvSetCamera({100, 400, -500}, at);
    frame(false);  // nothing drawn before: no shadow yet
    EXPECT_EQ(view->m_shadow, nullptr);
    frame(false);
    ASSERT_NE(view->m_shadow, nullptr);
    EXPECT_NE(Info(view->m_shadow).overlay, nullptr);
    frame(true);
    EXPECT_EQ(view->m_shadow, nullptr);
    frame(false);
    frame(false);
    EXPECT_NE(view->m_shadow, nullptr);
    AvSetCamera({100, 2000, -500}, at);  // past 1500
    frame(false);
    EXPECT_EQ(view->m_shadow, nullptr);
    list.Free();
    ManagerRemoveAgent(view);
}

}  // namespace

// The quality comes from the stored preferences: one past the table is
// logged and changes nothing.
TEST_F(AvShadowTest, AQualityPastTheTableIsLoggedAndIgnored) {
    AvShadowSetPref(2);
    LogQueueNode* log = LogQueueOpen(0);
    AvShadowSetPref(5);
    AvShadowSetPref(-1);
    EXPECT_EQ(AvShadowGetPref(), 2);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"quality 5 is not one of 0 to 4"));
    LogQueueClose(log);
}

// A rendered shadow drawn for real: the caster rendered from the sun into
// the shadow's texture through the graphics core, the Direct3D 9 back end
// and the software device, read back.
namespace dx9test {
namespace {

// A box 40 across and 60 high standing on its position.
const char* const kAvShadowBox = R"({
    "skeleton": {"cylinders": [[0, 30.0, 60.0, 0.0], [1, 30.0, 60.0, 0.0]],
                 "sequences": [{"id": 1, "start": 0, "end": 1000}]},
    "geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [
      {"material": 0, "indices": [[0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                                   1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0]],
       "vertices": [{"p": [-20.0, -20.0, 0.0]}, {"p": [20.0, -20.0, 0.0]}, {"p": [20.0, 20.0, 0.0]},
                    {"p": [-20.0, 20.0, 0.0]}, {"p": [-20.0, -20.0, -60.0]}, {"p": [20.0, -20.0, -60.0]},
                    {"p": [20.0, 20.0, -60.0]}, {"p": [-20.0, 20.0, -60.0]}]}]}})";

// On the software device and on the OpenGL device (where one starts).
class AvShadowRender : public GrDx9Fixture, public testing::WithParamInterface<const char*> {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        if (std::string(GetParam()) == "gl") {
            std::string why;
            const win::D3dProfile* gl = win::D3dGlProfile(&why);
            if (!gl)
                GTEST_SKIP() << "no OpenGL 3.3 core context: " << why;
            UseProfiles({*gl});
        }
        // Larger than the shadow's target, as the game's frames are: the
        // device would lend the target the frame's depth buffer.
        OpenCoreDevice(FRAME_SIDE, FRAME_SIDE);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    }
    void TearDown() override {
        HandleCloseSafe(m_shadow);
        HandleCloseSafe(m_model);
        AvShadowTestReset();
        MapTestReset();
        ModelTestReset();
        m_archive.Close();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // The box with its textured shadow at the origin.
    void CreateCaster() {
        AvShadowSetPref(2);
        AvShadowInit();
        m_model = ModelCreate(MdlTestPutArchive(0x5303, MdlTestGenerate(kAvShadowBox)).c_str(), m_at, 0, nullptr);
        m_shadow = AvShadowCreate(m_model, m_at, true);
    }
    static constexpr unsigned FRAME_SIDE = 320;
    const CVector3 m_at = {0, 0, 0};
    MdlTestArchive m_archive;
    HModel m_model = nullptr;
    HShadow m_shadow = nullptr;
};

}  // namespace

// The texture holds the caster's silhouette, white on black: the ground
// overlay darkens by it, so anything but black outside the silhouette
// darkens the whole rectangle.
TEST_P(AvShadowRender, TheTextureHoldsTheSilhouetteOnBlack) {
    ASSERT_TRUE(GrDeviceGetMetric(m_device, GR_METRIC_CAPS) & AV_SHADOW_CAPS_RENDER_TARGET);
    CreateCaster();
    EXPECT_TRUE(AvShadowDraw(m_shadow, m_model, m_at, 0, 0, 1, 10));
    AvShadowInfo info;
    AvShadowGetInfo(m_shadow, &info);
    ASSERT_EQ(info.group, 0);
    constexpr unsigned side = 128;
    std::vector<uint32_t> texels(side * side, 0x12345678);
    GrDeviceSetRenderTarget(m_device, info.texture, 0);
    ASSERT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {side, side}, texels.data()), 1);
    GrDeviceSetRenderTarget(m_device, nullptr, 1);
    auto lit = [&](unsigned x, unsigned y) { return (texels[y * side + x] & 0xFFFFFF) != 0; };
    // The middle is the caster; a ring along the edges, outside the
    // viewport it is drawn into, is black, and most of the texture too.
    EXPECT_TRUE(lit(side / 2, side / 2));
    unsigned edge = 0, all = 0;
    for (unsigned y = 0; y < side; ++y)
        for (unsigned x = 0; x < side; ++x) {
            all += lit(x, y);
            if (x < 1 || y < 1 || x + 1 >= side || y + 1 >= side)
                edge += lit(x, y);
        }
    EXPECT_EQ(edge, 0u);
    EXPECT_GT(all, 0u);
    EXPECT_LT(all, side * side / 2);
}

// A shadow rendered in the middle of a frame leaves the frame's depths
// alone: a far square drawn after it stays behind the near one drawn
// before, also under the target's corner of the screen.
TEST_P(AvShadowRender, TheFrameKeepsItsDepthsAcrossAShadow) {
    CreateCaster();
    // Identity transforms are a perspective to the core: a square of
    // half-side z at depth z covers the whole frame.
    auto square = [](float z, uint32_t colour) {
        HGrMaterial material = GrMaterialCreateSolidColor(colour);
        const float rect[4] = {-z, -z, z, z};
        HGrModel model = GrBuildRectModel(rect, z, 1, material);
        HandleClose(material);
        for (unsigned t : {GR_TRANSFORM_WORLD, GR_TRANSFORM_VIEW, GR_TRANSFORM_PROJECTION}) {
            GrTransformPush(t);
            GrTransformIdentity(t);
        }
        GrModelSetTransform(model, 0);
        GrModelCaptureTransforms(model);
        for (unsigned t : {GR_TRANSFORM_WORLD, GR_TRANSFORM_VIEW, GR_TRANSFORM_PROJECTION})
            GrTransformPop(t, 1);
        return model;
    };
    constexpr uint32_t NEAR_COLOUR = 0xFFFF0000, FAR_COLOUR = 0xFF00FF00;
    HGrModel nearSquare = square(0.25f, NEAR_COLOUR), farSquare = square(0.5f, FAR_COLOUR);
    GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
    GrDeviceDrawModels(m_device, 1, &nearSquare, 0);
    EXPECT_TRUE(AvShadowDraw(m_shadow, m_model, m_at, 0, 0, 1, 10));
    GrDeviceDrawModels(m_device, 1, &farSquare, 0);
    std::vector<uint32_t> pixels(FRAME_SIDE * FRAME_SIDE, 0);
    ASSERT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {FRAME_SIDE, FRAME_SIDE}, pixels.data()), 1);
    GrDeviceEndFrame(m_device);
    HandleClose(nearSquare);
    HandleClose(farSquare);
    const auto nearCount = std::count_if(pixels.begin(), pixels.end(),
                                         [&](uint32_t p) { return (p | 0xFF000000) == NEAR_COLOUR; });
    EXPECT_EQ(size_t(nearCount), pixels.size());
}

// A character standing in water, its feet 100 below the surface, is
// covered by the plane drawn after it in the same list, the plane placed
// about the horizontal origin as the map's main pass places it, with and
// without the character's shadow rendered first in the frame: every
// pixel of the character changes once the plane is drawn.
TEST_P(AvShadowRender, WaterCoversACharacterStandingBelowItsSurface) {
    const CVector3 feet{5000, 5000, 100};  // z points down: 100 below the water at 0
    AvShadowSetPref(2);
    AvShadowInit();
    m_model = ModelCreate(MdlTestPutArchive(0x5303, MdlTestGenerate(kAvShadowBox)).c_str(), feet, 0, nullptr);
    m_shadow = AvShadowCreate(m_model, feet, true);
    CMapWater* water = MapWaterCreate();
    // The meadow's pond without waves: the plane stays at 0.
    int32_t needed;
    MapWaterUpdate(water, 0.1f, {}, {0, 0.5f, 0.85f}, 0xFFFFFFFF, MapWaterTestPond(0, 1, 0.5f, 0), &needed);
    ASSERT_TRUE(water->model);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    const CVector3 eye{5000, 4700, -250}, target{5000, 5000, 60}, up{0, 0, -1.0f};
    GrTransformLookAt(GR_TRANSFORM_VIEW, eye, target, up);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.0f, 10000.0f, 1.0f, GR_PERSPECTIVE_VERTICAL);
    auto frame = [&](bool wet, bool shadow) {
        CArray<HGrModel> list;
        if (shadow)
            EXPECT_TRUE(AvShadowDraw(m_shadow, m_model, feet, 0, 0, 1, 10));
        ModelRender(m_model, 0, &list, 0);
        GrModelCaptureTransformsList(list.Count(), list.Ptr());
        if (wet) {
            // The plane moves with the camera: it is drawn about the
            // horizontal origin, as the map's main pass draws it.
            GrTransformPush(GR_TRANSFORM_VIEW);
            GrTransformIdentity(GR_TRANSFORM_VIEW);
            GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{0, 0, eye.z},
                              CVector3{target.x - eye.x, target.y - eye.y, target.z}, up);
            GrModelCaptureTransforms(water->model);
            GrTransformPop(GR_TRANSFORM_VIEW, 1);
            list.Add(water->model);
        }
        GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF000000);
        GrDeviceDrawModels(m_device, list.Count(), list.Ptr(), 0);
        std::vector<uint32_t> pixels(FRAME_SIDE * FRAME_SIDE, 0);
        EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {FRAME_SIDE, FRAME_SIDE}, pixels.data()), 1);
        GrDeviceEndFrame(m_device);
        return pixels;
    };
    for (bool shadow : {false, true}) {
        const std::vector<uint32_t> dry = frame(false, shadow), wet = frame(true, shadow);
        unsigned body = 0, uncovered = 0;
        for (size_t i = 0; i < dry.size(); ++i)
            if ((dry[i] & 0xFFFFFF) != 0) {
                ++body;
                uncovered += dry[i] == wet[i];
            }
        EXPECT_GT(body, 100u) << shadow;
        EXPECT_EQ(uncovered, 0u) << "shadow " << shadow;
    }
    MapWaterDestroy(water);
}

INSTANTIATE_TEST_SUITE_P(AvShadowDevices, AvShadowRender, testing::Values("soft", "gl"));

}  // namespace dx9test
