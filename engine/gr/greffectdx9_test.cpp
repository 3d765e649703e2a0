// The effects drawn for real: clouds, lightning and streaks as submodels
// of models, through the graphics core, the Direct3D 9 back end's callbacks
// 10 to 13 and the software device, read back as pixels.
#include <cstdio>
#include <cstdlib>

#include "base/rtl/random.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grcloud.h"
#include "engine/gr/grlightning.h"
#include "engine/gr/grstreak.h"
#include "engine/gr/grtest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr unsigned W = 64, H = 48;
constexpr uint32_t BACKGROUND = 0xFF000000;

class Dx9Effect : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        RandomStdSeed(1);
        OpenCoreDevice(W, H);
        if (HasFatalFailure())
            return;
        // The unit square fills the frame, seen from z = -1 looking up z.
        const float square[4] = {0, 0, 1, 1};
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformTranslate(GR_TRANSFORM_VIEW, {0, 0, 1});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 2);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        m_material = GrMaterialCreateSolidColorFlags(0xFFFFFFFF, 0, 0);
    }
    void TearDown() override {
        for (HHandle handle : m_handles)
            HandleClose(handle);
        if (m_material)
            HandleClose(m_material);
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // A model with the effect as its one submodel, placed at the identity.
    HGrModel Model(HHandle effect) {
        m_handles.push_back(effect);
        HGrModel model = GrModelCreate(1, &effect, &m_material, nullptr, nullptr);
        m_handles.push_back(model);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        GrModelSetTransform(model, 0);
        GrModelCaptureTransforms(model);
        return model;
    }
    // Draws the models on black and reads the frame (row 0 the top).
    std::vector<uint32_t> Frame(const std::vector<HGrModel>& models) {
        GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, BACKGROUND);
        GrDeviceDrawModels(m_device, unsigned(models.size()), models.data(), 0);
        std::vector<uint32_t> pixels(W * H, 1);
        EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {W, H}, pixels.data()), 1);
        if (const char* path = std::getenv("QV_EFFECT_SHOT")) {
            // For a person to look at: a plain PPM of the frame.
            if (FILE* f = std::fopen(path, "wb")) {
                std::fprintf(f, "P6 %u %u 255\n", W, H);
                for (uint32_t p : pixels) {
                    const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
                    std::fwrite(rgb, 1, 3, f);
                }
                std::fclose(f);
            }
        }
        return pixels;
    }
    // Pixels of the frame that are not the background.
    static unsigned Lit(const std::vector<uint32_t>& pixels, unsigned x0, unsigned y0,
                        unsigned x1, unsigned y1) {
        unsigned lit = 0;
        for (unsigned y = y0; y < y1; ++y)
            for (unsigned x = x0; x < x1; ++x)
                lit += pixels[y * W + x] != BACKGROUND;
        return lit;
    }

    HGrMaterial m_material = nullptr;
    std::vector<HHandle> m_handles;
};

}  // namespace

TEST_F(Dx9Effect, ACloudLightningAndAStreakDrawWhereTheyAre) {
    // A cloud of one green quad at (0.25, 0.5), a quarter of the square
    // wide.
    HGrCloud cloud = GrCloudCreate(0, 0.25f, {0, 0, 0}, {0, 0, 0}, 0, 10, 10, 0, nullptr,
                                   GR_CLOUD_QUAD_GEOMETRY);
    const float time0[] = {0};
    const uint32_t green[] = {0xFF20C040};
    GrCloudSetColorRamp(cloud, 1, time0, green);
    GrCloudAddEmitter(cloud, GR_CLOUD_SHAPE_SPHERE, 100, 0, 0, {0, 0, 0}, 0, 0, 0, 0, 0, 0, 1, 1);
    GrTransformTranslate(GR_TRANSFORM_WORLD, {0.25f, 0.5f, 0});
    GrCloudSetEmitterTransform(cloud, 0);
    const uint32_t emit = 1;
    ASSERT_TRUE(GrCloudUpdate(cloud, 0.01f, 1, &emit));

    // A red bolt across the top, from (0.1, 0.85) to (0.9, 0.85).
    HGrLightning lightning = GrLightningCreate(0, 10, 10, 0, 4, 0, 1, 0.03f, 0.02f, 0);
    const uint32_t red[] = {0xFFE02010};
    GrLightningSetColorRamp(lightning, 1, time0, red);
    GrLightningAddSource(lightning, 2, 0.01f, 0, 0, {0.1f, 0.85f, 0}, ~0u);
    GrLightningAddTarget(lightning, 2, 0, 0, {0.9f, 0.85f, 0});
    GrLightningUpdate(lightning, 0.02f, ~0u, ~0u);
    GrLightningUpdate(lightning, 0.001f, 0, 0);  // the new bolt enters the bounds
    ASSERT_FALSE(IGrLightningFromHandle(lightning)->m_bolts.empty());

    // A blue trail from x = 0.6 to 0.9 between y = 0.2 and 0.4.
    HGrStreak streak = GrStreakCreate(0);
    GrStreakAddEmitter(streak, 10, 0.05f, 1, GR_STREAK_OPAQUE);
    GrStreakSetEmitterColor(streak, 0, 0xFF3050F0);
    for (int i = 0; i <= 6; ++i)
        GrStreakUpdateEmitter(streak, 0, 0.05f, {0.6f + 0.05f * float(i), 0.4f, 0}, {0, 0, 0},
                              {0.6f + 0.05f * float(i), 0.2f, 0}, {0, 0, 0});
    GrStreakUpdateBounds(streak);

    // The plain material draws every effect in its own colour (white);
    // what counts here is where the back end put the vertices it asked
    // for. Rows count from the top: y = 0.5 is row 24, y = 0.85 row 7,
    // y = 0.3 row 33.
    std::vector<uint32_t> pixels = Frame({Model(cloud), Model(lightning), Model(streak)});
    EXPECT_EQ(Lit(pixels, 8, 18, 24, 30), 16u * 12);  // the cloud's quad, all of it
    EXPECT_EQ(Lit(pixels, 0, 12, 7, 36), 0u);          // nothing beside it
    EXPECT_EQ(Lit(pixels, 25, 12, 36, 36), 0u);
    EXPECT_GE(Lit(pixels, 7, 5, 58, 10), 51u);  // the bolt, across the top
    EXPECT_EQ(Lit(pixels, 0, 0, W, 4), 0u);     // and no thicker than the ribbon
    EXPECT_GE(Lit(pixels, 39, 30, 58, 38), 18u * 7);  // the trail
    EXPECT_EQ(Lit(pixels, 0, 40, W, H), 0u);          // the bottom stays black
    // Everything lit lies in one of the three places.
    EXPECT_EQ(Lit(pixels, 0, 0, W, H), Lit(pixels, 7, 5, 58, 10) + Lit(pixels, 7, 17, 26, 32) +
                                           Lit(pixels, 36, 26, 60, 40));
}

}  // namespace dx9test
