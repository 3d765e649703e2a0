#include "engine/map/mapoverlay.h"

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/array.h"
#include "engine/agent/agent.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/terrain/terrain.h"
#include "testing/testing.h"

namespace mapoverlaytest {

class MapOverlay : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestReset();
        GrFakeInstall();
        m_device = GrDeviceCreate();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));  // the flat default map over (-3072, 3072)
        // The terrain's active window over the whole map before any camera
        // (its chunks without records): the overlays take the cells.
        MapCurrentGet()->terrain->update.m_window = {0, 0, 2, 2};
        m_texture = GrTextureCreateSolidColor(0xffffffff);
    }
    void TearDown() override {
        for (HMapOverlay o : m_overlays)
            HandleClose(o);
        HandleClose(m_texture);
        MapTestReset();
        HandleClose(m_device);
        GrFakeUninstall();
    }
    HMapOverlay Circle(float radius, unsigned layers = 1, const uint32_t* flags = nullptr) {
        const HGrTexture textures[2] = {m_texture, m_texture};
        m_overlays.push_back(MapOverlayCreateCircle(radius, layers, textures, flags));
        return m_overlays.back();
    }
    HMapOverlay Rect(const MapRect& rect, const uint32_t* flags = nullptr) {
        m_overlays.push_back(MapOverlayCreateRect(rect, 1, &m_texture, flags));
        return m_overlays.back();
    }
    // One frame of the overlays: the models they draw.
    std::vector<HHandle> Render(float elapsed = 0) {
        CArray<HHandle> models;
        MapOverlaysRender(MapCurrentGet(), elapsed, &models);
        return std::vector<HHandle>(models.Ptr(), models.Ptr() + models.Count());
    }
    // The render lists handles of its own on the overlays' models.
    static bool Same(HHandle listed, HHandle model) { return listed->object == model->object; }
    static MapOverlayTestInfo Info(HMapOverlay o) {
        MapOverlayTestInfo info;
        MapOverlayTestGetInfo(o, &info);
        return info;
    }

    HGrDevice m_device = nullptr;
    HGrTexture m_texture = nullptr;
    std::vector<HMapOverlay> m_overlays;
};

void Place(HMapOverlay o, float x, float y, uint32_t plane = 0, CVector2 direction = {0, 1.0f}) {
    MapOverlaySetPosition(o, AgentPoint{x, y, plane, 0}, direction);
}

}  // namespace mapoverlaytest

using namespace mapoverlaytest;

TEST_F(MapOverlay, ShapesAreWidenedOrClampedOnlyAtCreation) {
    // A rectangle thinner than a unit becomes one unit wide; its texture
    // spans it, upside down in y.
    HMapOverlay thin = Rect({10, 20, 10.25f, 24});
    MapOverlayTestInfo info = Info(thin);
    EXPECT_EQ(info.rect[2], 11.0f);
    EXPECT_EQ(info.rect[3], 24.0f);
    EXPECT_FLOAT_EQ(info.radius, 0.5f * std::sqrt(1.0f + 16.0f));
    EXPECT_FLOAT_EQ(info.texScale[0], 1.0f);
    EXPECT_FLOAT_EQ(info.texScale[1], -0.25f);
    EXPECT_FALSE(info.flags & MAP_OVERLAY_CIRCLE);
    EXPECT_ASSERT(Rect({5, 5, 5, 9}), "!MathRectIsEmpty(rect)");

    HMapOverlay ring = Circle(0.2f);
    info = Info(ring);
    EXPECT_EQ(info.radius, 1.0f);
    EXPECT_EQ(info.rect[0], -1.0f);
    EXPECT_EQ(info.texScale[0], 0.5f);
    EXPECT_EQ(info.color, 0xffffffffu);
    EXPECT_TRUE(info.listed);
    MapOverlaySetRadius(ring, 0.2f);
    info = Info(ring);
    EXPECT_FLOAT_EQ(info.radius, 0.2f);
    EXPECT_FLOAT_EQ(info.texScale[1], 2.5f);
    // A rectangle set later turns a circle into a rectangle.
    MapOverlaySetRect(ring, {-2, -1, 2, 1});
    info = Info(ring);
    EXPECT_FALSE(info.flags & MAP_OVERLAY_CIRCLE);
    EXPECT_FLOAT_EQ(info.texScale[0], 0.25f);
    EXPECT_TRUE(info.flags & MAP_OVERLAY_OUT_OF_DATE);
}

TEST_F(MapOverlay, GroundIsRebuiltOnlyWhenTheOverlayOrTheCameraMoves) {
    HMapOverlay a = Circle(100), b = Circle(50), hidden = Circle(50), clear = Circle(50);
    for (HMapOverlay o : {a, b, hidden, clear})
        Place(o, 100, 200);
    MapOverlayHide(hidden);
    MapOverlaySetAlpha(clear, 0);
    std::vector<HHandle> drawn = Render();
    ASSERT_EQ(drawn.size(), 2u);
    EXPECT_TRUE(Same(drawn[0], Info(a).model));
    EXPECT_TRUE(Same(drawn[1], Info(b).model));
    EXPECT_EQ(Info(a).rebuilds, 1u);
    for (HMapOverlay o : {hidden, clear}) {
        EXPECT_EQ(Info(o).rebuilds, 0u);
        EXPECT_EQ(Info(o).model, nullptr);
    }
    // The same place again: nothing to rebuild; another place: that one.
    Place(a, 100, 200);
    Render();
    EXPECT_EQ(Info(a).rebuilds, 1u);
    Place(a, 300, 200);
    Render();
    EXPECT_EQ(Info(a).rebuilds, 2u);
    EXPECT_EQ(Info(b).rebuilds, 1u);
    // A camera move reaches every visible overlay once.
    CVector3 dir;
    MapUpdate(0, CVector3{0, -500, -500}, CVector3{0, 0, 0}, CVector3{0, 0, -1.0f}, &dir);
    Render();
    Render();
    EXPECT_EQ(Info(a).rebuilds, 3u);
    EXPECT_EQ(Info(b).rebuilds, 2u);
    EXPECT_EQ(Info(hidden).rebuilds, 0u);
    // Shown again, it catches up.
    MapOverlayShow(hidden);
    EXPECT_EQ(Render().size(), 3u);
    EXPECT_EQ(Info(hidden).rebuilds, 1u);
}

TEST_F(MapOverlay, TheGroundCopyFollowsTheShapeAndIsKeptWhenUnchanged) {
    // On the flat default map a circle of 100 at a cell corner takes the
    // cells its bounding square overlaps: 4 x 4 cells of two triangles.
    HMapOverlay ring = Circle(100);
    Place(ring, 0, 0);
    Render();
    MapOverlayTestInfo info = Info(ring);
    ASSERT_NE(info.geoset, nullptr);
    EXPECT_EQ(GrGeosetGetVerticesInUse(IGrGeosetFromHandle(info.geoset)), 4u * 4u * 6u);
    const HHandle model = info.model;
    // The camera moved, the ground did not: the same model stays.
    MapOverlaysCameraMoved(&MapCurrentGet()->overlays);
    Render();
    EXPECT_EQ(Info(ring).rebuilds, 2u);
    EXPECT_EQ(Info(ring).model, model);

    // A 192 x 1 rectangle turned by 90 degrees at (48, 48) stands along y
    // from -48 to 144 inside one column: three cells.
    HMapOverlay bar = Rect({-96, -0.5f, 96, 0.5f});
    Place(bar, 48, 48, 0, {1.0f, 0.0f});
    Render();
    EXPECT_EQ(GrGeosetGetVerticesInUse(IGrGeosetFromHandle(Info(bar).geoset)), 3u * 6u);
    // Off the map there is no ground: no model, nothing drawn.
    Place(bar, 9000, 9000);
    EXPECT_EQ(Render().size(), 1u);
    EXPECT_EQ(Info(bar).model, nullptr);
}

TEST_F(MapOverlay, APropPlaneWithoutAModelKeepsTheOldGround) {
    HMapOverlay ring = Circle(40);
    Place(ring, 10, 10);
    Render();
    const HHandle model = Info(ring).model;
    ASSERT_NE(model, nullptr);
    Place(ring, 10, 10, 7);  // the default map has no prop behind plane 7
    EXPECT_EQ(Render().size(), 1u);
    EXPECT_EQ(Info(ring).model, model);
}

TEST_F(MapOverlay, AlphaPulsesMustAgreeAndScalePulsesStayInRange) {
    const uint32_t flags[2] = {MAP_OVERLAY_LAYER_ALPHA_PULSE, MAP_OVERLAY_LAYER_ALPHA_PULSE};
    HMapOverlay o = Circle(10, 2, flags);
    const MapOverlayParam same[2] = {{0, MAP_OVERLAY_ALPHA_FREQUENCY, 2.0f}, {1, MAP_OVERLAY_ALPHA_FREQUENCY, 2.0f}};
    MapOverlaySetParam(o, 2, same);
    const MapOverlayParam apart = {1, MAP_OVERLAY_ALPHA_FREQUENCY, 3.0f};
    EXPECT_ASSERT(MapOverlaySetParam(o, 1, &apart), "validated");

    const uint32_t scale = MAP_OVERLAY_LAYER_SCALE_PULSE;
    HMapOverlay p = Circle(10, 1, &scale);
    const struct {
        MapOverlayParam entry;
        const char* failure;
    } cases[] = {
        {{0, MAP_OVERLAY_SCALE_AMPLITUDE, 1.0f}, nullptr},
        {{0, MAP_OVERLAY_SCALE_AMPLITUDE, 1.5f}, "validated"},
        {{0, MAP_OVERLAY_SCALE_AMPLITUDE, 0.0f}, "validated"},
        {{0, MAP_OVERLAY_SCALE_FREQUENCY, -1.0f}, "validated"},
        {{1, MAP_OVERLAY_SCALE_FREQUENCY, 1.0f}, "ptr->layerIndex < m_layerArray.Count()"},
        {{0, MAP_OVERLAY_PARAMS, 1.0f}, "ptr->param < MAP_OVERLAY_PARAMS"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.value);
        const MapOverlayParam restore[2] = {{0, MAP_OVERLAY_SCALE_AMPLITUDE, 0.1f},
                                            {0, MAP_OVERLAY_SCALE_FREQUENCY, 2.0f}};
        MapOverlaySetParam(p, 2, restore);
        if (c.failure)
            EXPECT_ASSERT(MapOverlaySetParam(p, 1, &c.entry), c.failure);
        else
            MapOverlaySetParam(p, 1, &c.entry);
    }
    EXPECT_ASSERT(MapOverlaySetScale(p, 1.5f), "scale <= 1.0f");
}

TEST_F(MapOverlay, TheAlphaPulseDimsTheModelsColour) {
    // With the alternative stage flags and the op bit, as the rings and
    // shadows of the agent views ask.
    const uint32_t flags = MAP_OVERLAY_LAYER_ALPHA_PULSE | MAP_OVERLAY_LAYER_ALT_STAGE | MAP_OVERLAY_LAYER_MATERIAL;
    HMapOverlay o = Circle(10, 1, &flags);
    Place(o, 0, 0);
    MapOverlaySetColor(o, 0xc8102030);
    // Amplitude 0.5, frequency 0.5: at t = 0.5 s the sine is 1, so the
    // alpha is 200 x (1 - 0.5).
    Render(0.5f);
    const MapOverlayTestInfo info = Info(o);
    ASSERT_NE(info.model, nullptr);
    EXPECT_EQ(GrTestModelColor(info.model), 0x64102030u);
    EXPECT_EQ(info.color, 0xc8102030u);
}

namespace mapoverlaytest {

std::string Numbers(const float* v, unsigned n) {
    std::ostringstream out;
    out.precision(9);
    for (unsigned i = 0; i < n; ++i)
        out << v[i] << ' ';
    return out.str();
}

std::vector<double> Parse(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> out;
    for (double d; in >> d;)
        out.push_back(d);
    return out;
}

}  // namespace mapoverlaytest

TEST_F(MapOverlay, LayerTextureTransformsMatchTheReference) {
    // A camera looking down at a slant, so the view is neither identity
    // nor axis-aligned.
    CVector3 dir;
    MapUpdate(0, CVector3{-300, -700, -900}, CVector3{50, 20, 0}, CVector3{0, 0, -1.0f}, &dir);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{-300, -700, -900}, CVector3{50, 20, 0}, CVector3{0, 0, -1.0f});
    const GrMatrix view = GrTransformGetCurrent(GR_TRANSFORM_VIEW);

    // A rotating, pulsing circle of radius 40 at 1.3 s, and a 4 x 1
    // rectangle turned by 30 degrees at half scale.
    const uint32_t spin = MAP_OVERLAY_LAYER_ROTATE | MAP_OVERLAY_LAYER_SCALE_PULSE;
    HMapOverlay ring = Circle(40, 1, &spin);
    Place(ring, 30, -20);
    HMapOverlay bar = Rect({-1, -0.5f, 3, 0.5f});
    Place(bar, -50, 60, 0, {0.5f, 0.8660254f});
    MapOverlaySetScale(bar, 0.5f);
    ASSERT_EQ(Render(1.3f).size(), 2u);

    const float t = 1.3f;
    const float k = 2.0f / (2.0f - (std::sin((0.0f + t) * 6.2831853f * 2.0f) + 1.0f) * 0.1f);
    const float ringScale = 0.5f / 40 * k;
    const float ringRow[10] = {30, -20, std::sin(t * 0.7853982f), std::cos(t * 0.7853982f), -40, -40, 40, 40,
                               ringScale, ringScale};
    const float barRow[10] = {-50, 60, 0.5f, 0.8660254f, -1, -0.5f, 3, 0.5f, 2.0f / 4, -2.0f / 1};
    std::string request;
    for (const float* row : {ringRow, barRow})
        request += Numbers(&view.m[0][0], 12) + Numbers(row, 10) + "\n";
    std::istringstream answer(TestRunReference("tools/mapoverlay_ref.py", request));
    for (HMapOverlay o : {ring, bar}) {
        std::string line;
        ASSERT_TRUE(std::getline(answer, line));
        const std::vector<double> expected = Parse(line);
        ASSERT_EQ(expected.size(), 12u);
        const GrMatrix m = GrTestModelTextureTransforms(Info(o).model).at(0);
        for (unsigned i = 0; i < 12; ++i)
            EXPECT_NEAR(m.m[i / 4][i % 4], expected[i], 1e-4 * (1 + std::fabs(expected[i]))) << i;
    }
}

TEST_F(MapOverlay, ATextureFrameThatIsNotFiniteDrawsNothing) {
    const uint32_t pulse = MAP_OVERLAY_LAYER_SCALE_PULSE;
    HMapOverlay zeroRadius = Circle(10), zeroScale = Circle(10), peak = Circle(10, 1, &pulse), fine = Circle(10);
    for (HMapOverlay o : {zeroRadius, zeroScale, peak, fine})
        Place(o, 0, 0);
    ASSERT_EQ(Render().size(), 4u);
    MapOverlaySetRadius(zeroRadius, 0);
    MapOverlaySetScale(zeroScale, 0);
    // Amplitude 1 at the sine's peak: (1 + 0) x 2 pi x 0.25 = pi / 2.
    const MapOverlayParam top[3] = {{0, MAP_OVERLAY_SCALE_AMPLITUDE, 1.0f},
                                    {0, MAP_OVERLAY_SCALE_PHASE, 1.0f},
                                    {0, MAP_OVERLAY_SCALE_FREQUENCY, 0.25f}};
    MapOverlaySetParam(peak, 3, top);
    MapCurrentGet()->overlays.time = 0;
    const std::vector<HHandle> drawn = Render();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_TRUE(Same(drawn[0], Info(fine).model));
    // What the back end would read of the skipped ones stays finite.
    for (HMapOverlay o : {zeroScale, peak}) {
        const HHandle model = Info(o).model;
        ASSERT_NE(model, nullptr);
        const GrMatrix m = GrTestModelTextureTransforms(model).at(0);
        for (const auto& row : m.m)
            for (float v : row)
                EXPECT_TRUE(std::isfinite(v));
    }
}

TEST_F(MapOverlay, AnOverlayOutlivingItsMapIsFreedOnceByItsLastHandle) {
    HMapOverlay ring = Circle(30);
    Place(ring, 0, 0);
    Render();
    ASSERT_NE(Info(ring).model, nullptr);
    HMapOverlay second = HandleDuplicate(ring);
    MapUnload();
    const MapOverlayTestInfo info = Info(ring);
    EXPECT_FALSE(info.listed);
    EXPECT_EQ(info.model, nullptr);
    EXPECT_EQ(info.geoset, nullptr);
    // Settings still land on the object; closing both handles frees it once.
    MapOverlaySetColor(ring, 0xff00ff00);
    MapOverlaySetLayerMaterial(ring, 0, m_texture);
    HandleClose(second);
    ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
    EXPECT_TRUE(Render().empty());
}

TEST_F(MapOverlay, AModelTheFrameListedOutlivesItsOverlayUntilTheNextRender) {
    // A shadow that goes between the map's listing and the draw closes its
    // overlay's last handle; the frame still draws what it listed.
    HMapOverlay ring = Circle(30);
    Place(ring, 0, 0);
    const std::vector<HHandle> drawn = Render();
    ASSERT_EQ(drawn.size(), 1u);
    const unsigned models = GrTestObjectCounts().models;
    m_overlays.clear();
    HandleClose(ring);
    GrModelCaptureTransformsList(1, drawn.data());
    EXPECT_EQ(GrTestModelColor(drawn[0]), 0xffffffffu);
    EXPECT_EQ(GrTestObjectCounts().models, models);
    // The next frame lets it go.
    EXPECT_TRUE(Render().empty());
    EXPECT_EQ(GrTestObjectCounts().models, models - 1);
}
