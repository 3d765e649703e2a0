// A ground overlay drawn for real: the default map's flat ground seen from
// straight above through the graphics core, the Direct3D 9 back end and
// the software device, with a texture red on its left half and blue on its
// right, so the frame shows where the layer's texture landed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/agent/agent.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/mapint.h"
#include "engine/map/mapoverlay.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/mapstate.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr unsigned SIDE = 200;        // pixels over 400 units: 2 units a pixel
constexpr float VIEW_HALF = 200.0f;
constexpr uint32_t RED = 0xFFFF0000, BLUE = 0xFF0000FF, BACKGROUND = 0xFF000000;

class MapOverlayDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(SIDE, SIDE);
        if (HasFatalFailure())
            return;
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        // The terrain's active window over the whole map before any camera
        // (its chunks without records): the overlays take the cells.
        MapCurrentGet()->terrain->update.m_window = {0, 0, 2, 2};
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{0, 0, -20000}, CVector3{0, 0, 0}, CVector3{0, 1, 0});
        const float square[4] = {-VIEW_HALF, -VIEW_HALF, VIEW_HALF, VIEW_HALF};
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 40000);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        std::vector<uint32_t> texels(16);
        for (unsigned i = 0; i < 16; ++i)
            texels[i] = (i % 4) < 2 ? RED : BLUE;
        uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
        m_texture = GrTextureCreate(level, GR_FORMAT_ARGB8888, {4, 4}, 1, GR_TEXTURE_NO_MIPS);
    }
    void TearDown() override {
        HandleCloseSafe(m_overlay);
        HandleCloseSafe(m_texture);
        MapTestReset();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // The overlays' models on black, read back (row 0 the top: world +y).
    // With QV_OVERLAY_SHOT set to a folder the frame is written there as
    // overlayN.ppm for a person to look at.
    std::vector<uint32_t> Frame() {
        CArray<HHandle> models;
        MapOverlaysRender(MapCurrentGet(), 0, &models);
        return DrawAndRead(models, SIDE, BACKGROUND, "QV_OVERLAY_SHOT", "overlay" + std::to_string(m_shots++));
    }
    // The pixel over world (x, y).
    static uint32_t At(const std::vector<uint32_t>& frame, float x, float y) {
        const unsigned column = unsigned((x + VIEW_HALF) / (2 * VIEW_HALF) * SIDE);
        const unsigned row = unsigned((VIEW_HALF - y) / (2 * VIEW_HALF) * SIDE);
        return frame[row * SIDE + column] | 0xFF000000;
    }

    HGrTexture m_texture = nullptr;
    HMapOverlay m_overlay = nullptr;
    unsigned m_shots = 0;
};

}  // namespace

TEST_F(MapOverlayDraw, TheTextureLiesOnTheGroundTurnedWithTheOverlay) {
    m_overlay = MapOverlayCreateCircle(100, 1, &m_texture, nullptr);
    MapOverlaySetPosition(m_overlay, AgentPoint{0, 0, 0, 0}, CVector2{0, 1.0f});
    std::vector<uint32_t> frame = Frame();
    // Unturned: the texture's left half to the west, its right half east,
    // over the whole cells under the circle (the texture's edges stretch
    // beyond it) and nothing past them; both triangles of every cell.
    unsigned drawn = 0;
    for (uint32_t pixel : frame)
        drawn += (pixel | 0xFF000000) != BACKGROUND;
    EXPECT_EQ(drawn, 192u * 192u);
    EXPECT_EQ(At(frame, -50, 20), RED);
    EXPECT_EQ(At(frame, 50, 20), BLUE);
    EXPECT_EQ(At(frame, -50, -60), RED);
    EXPECT_EQ(At(frame, -195, 0), BACKGROUND);
    // A quarter turn: the texture's u runs along y.
    MapOverlaySetPosition(m_overlay, AgentPoint{0, 0, 0, 0}, CVector2{1.0f, 0});
    frame = Frame();
    EXPECT_EQ(At(frame, 20, -50), RED);
    EXPECT_EQ(At(frame, 20, 50), BLUE);
    // Moved east by 96: the split follows the overlay's centre.
    MapOverlaySetPosition(m_overlay, AgentPoint{96, 0, 0, 0}, CVector2{0, 1.0f});
    frame = Frame();
    EXPECT_EQ(At(frame, 60, 20), RED);
    EXPECT_EQ(At(frame, 130, 20), BLUE);
}

// A character's shadow: the layer's texture modulated by the overlay's
// colour darkens the ground by its complement (the shadows' layer flags),
// a soft disc that is white in the middle and nothing at its rim, on grey.
TEST_F(MapOverlayDraw, AShadowDarkensTheGroundUnderItsMiddleOnly) {
    constexpr uint32_t GREY = 0xFF808080, SHADOW = 0xFF696940;
    std::vector<uint32_t> texels(64);
    for (unsigned i = 0; i < 64; ++i) {
        const int x = int(i % 8) * 2 - 7, y = int(i / 8) * 2 - 7;
        texels[i] = x * x + y * y < 20 ? 0xFFFFFFFF : 0;
    }
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
    HGrTexture blob = GrTextureCreate(level, GR_FORMAT_ARGB8888, {8, 8}, 1, GR_TEXTURE_NO_MIPS);
    const uint32_t flags = MAP_OVERLAY_LAYER_ALT_STAGE | MAP_OVERLAY_LAYER_MATERIAL;
    m_overlay = MapOverlayCreateCircle(100, 1, &blob, &flags);
    HandleClose(blob);
    MapOverlaySetPosition(m_overlay, AgentPoint{0, 0, 0, 0}, CVector2{0, 1.0f});
    MapOverlaySetColor(m_overlay, SHADOW);
    CArray<HHandle> models;
    MapOverlaysRender(MapCurrentGet(), 0, &models);
    ASSERT_EQ(models.Count(), 1u);
    const std::vector<uint32_t> frame = DrawAndRead(models, SIDE, GREY, "QV_OVERLAY_SHOT", "shadow");
    // The middle: the grey times the complement of the colour, per channel.
    const uint32_t middle = At(frame, 0, 0);
    for (unsigned shift : {0u, 8u, 16u}) {
        const unsigned want = 0x80 * (255 - ((SHADOW >> shift) & 0xff)) / 255;
        EXPECT_NEAR(int((middle >> shift) & 0xff), int(want), 3) << std::hex << middle << " channel " << shift;
    }
    // Where the disc is transparent, and past the overlay: the ground as it was.
    EXPECT_EQ(At(frame, 90, 90), GREY);
    EXPECT_EQ(At(frame, -180, 0), GREY);
}

}  // namespace dx9test
