// Render-target textures drawn for real: a picture drawn into one target
// and copied through a full-target quad into another, read back from both
// through the graphics core, the Direct3D 9 back end and the software
// device.
#include <vector>

#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grtest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr uint32_t WHITE = 0xFFFFFFFF, BLACK = 0xFF000000;

class GrTargetDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(64, 64);
    }
    void TearDown() override {
        for (HHandle handle : m_handles)
            HandleCloseSafe(handle);
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    HHandle Keep(HHandle handle) {
        m_handles.push_back(handle);
        return handle;
    }
    // A rectangle model in clip space (identity transforms captured).
    HGrModel Rect(const float rect[4], float z, HGrMaterial material) {
        HGrModel model = GrBuildRectModel(rect, z, 1, material);
        Keep(model);
        for (unsigned t : {GR_TRANSFORM_WORLD, GR_TRANSFORM_VIEW, GR_TRANSFORM_PROJECTION})
            GrTransformIdentity(t);
        GrModelSetTransform(model, 0);
        GrModelCaptureTransforms(model);
        return model;
    }
    // The target's pixels (row 0 the top).
    std::vector<uint32_t> Read(HGrTexture target, unsigned side) {
        GrDeviceSetRenderTarget(m_device, target, 0);
        std::vector<uint32_t> pixels(size_t(side) * side, 0x12345678);
        EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {side, side}, pixels.data()), 1);
        GrDeviceSetRenderTarget(m_device, nullptr, 1);
        return pixels;
    }
    std::vector<HHandle> m_handles;
};

}  // namespace

TEST_F(GrTargetDraw, AQuadCopiesATargetIntoAnother) {
    HGrTexture source = Keep(GrTextureCreateRenderTarget({256, 256}, 0));
    HGrTexture copy = Keep(GrTextureCreateRenderTarget({128, 128}, 1));
    HGrTexture both[2] = {source, copy};
    GrDevicePreloadTextures(m_device, 2, both);
    // Identity transforms are a perspective with its near plane at 1/1024
    // to the core: at depth 1/1024 a square of half-side 1/1024 covers the
    // whole target. White over the left half of the source, on black.
    constexpr float d = 1.0f / 1024;
    HGrMaterial white = Keep(GrMaterialCreateSolidColor(WHITE));
    const float left[4] = {-d, -d, 0, d};
    HGrModel half = Rect(left, d, white);
    GrDeviceSetRenderTarget(m_device, source, 1);
    GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0);
    GrDeviceDrawModels(m_device, 1, &half, 0);
    GrDeviceFlush(m_device);
    // The copy: the source as the one layer of a quad over the whole target.
    const unsigned op = GR_TEXOP_LOAD;
    HGrMaterial material = Keep(GrMaterialCreate(1, &source, &op, nullptr, nullptr, nullptr, 0, 0));
    const float whole[4] = {-d, -d, d, d};
    HGrModel quad = Rect(whole, d, material);
    GrDeviceSetRenderTarget(m_device, copy, 0);
    GrDeviceDrawModels(m_device, 1, &quad, 0);
    GrDeviceFlush(m_device);
    const std::vector<uint32_t> src = Read(source, 256), dst = Read(copy, 128);
    EXPECT_EQ(src[128 * 256 + 64] | BLACK, WHITE);
    EXPECT_EQ(src[128 * 256 + 192] | BLACK, BLACK);
    // Every row of the copy: white up to the middle, black after. Pixel
    // centres fall on texel corners here, so the middle's two columns and
    // the first (which blends the source's first and wrapped last texel)
    // may be grey.
    unsigned wrong = 0;
    for (unsigned y = 0; y < 128; ++y)
        for (unsigned x = 1; x < 128; ++x)
            if (x != 63 && x != 64)
                wrong += (dst[y * 128 + x] | BLACK) != (x < 64 ? WHITE : BLACK);
    EXPECT_EQ(wrong, 0u);
}

}  // namespace dx9test
