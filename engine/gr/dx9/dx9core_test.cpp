// The back end behind the real graphics core: a device made, probed and
// closed through the core's own calls and callback table.
#include "engine/gr/dx9/dx9tex.h"
#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

class Dx9Core : public Dx9Fixture {
protected:
    void SetUp() override {
        Dx9Fixture::SetUp();
        GrDeviceTestReset();
        GrPerfTestReset();
        GrIdTestReset();
        Dx9Startup();
    }
    void TearDown() override {
        GrDdiSetEntry(GR_INTERFACE_DX9, nullptr);
        GrDeviceTestReset();
        GrPerfTestReset();
        GrIdTestReset();
        Dx9Fixture::TearDown();
    }
};

TEST_F(Dx9Core, TheCoreMakesProbesAndClosesADevice) {
    char16_t description[32];
    uint32_t caps = 0, memory = 0;
    ASSERT_TRUE(GrDeviceEnumAdapter(GR_INTERFACE_DX9, 0, 32, description, &caps, &memory));
    EXPECT_EQ(std::u16string(description), u"Software device");
    EXPECT_EQ(memory, 256u << 20);
    uint32_t width, height, bits, rate;
    ASSERT_TRUE(GrDeviceEnumMode(GR_INTERFACE_DX9, 0, 2, &width, &height, &bits, &rate));
    EXPECT_EQ(width, 1024u);
    EXPECT_EQ(bits, 24u);

    HGrDevice device = GrDeviceCreate(GR_INTERFACE_DX9, 0, nullptr);
    ASSERT_TRUE(device);
    Dx9Context* context = Dx9ContextGet(GrTestDeviceId(device));
    ASSERT_TRUE(context);
    HWND window = context->devWindow;
    ASSERT_TRUE(IsWindow(window));
    char16_t title[32];
    GetWindowTextW(window, title, 32);
    EXPECT_EQ(std::u16string(title), u"Untitled");  // the core's title when none is set
    EXPECT_EQ(Dx9BindGetRefCount(), 1u);

    HandleClose(device);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_EQ(Dx9TestContextSlots(), 0u);
    EXPECT_EQ(Dx9BindGetRefCount(), 0u);
    EXPECT_EQ(Dx9TestThreadId(), 0u);
}

// The screenshot path: a frame cleared through the core reads back into
// the caller's ARGB bits through the back end's read-back.
TEST_F(Dx9Core, AFrameClearedThroughTheCoreReadsBackAsItsColour) {
    HGrDevice device = GrDeviceCreate(GR_INTERFACE_DX9, 0, nullptr);
    ASSERT_TRUE(device);
    GrDeviceSetMode(device, GR_MODE_WINDOWED);
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, 64);
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, 48);
    ASSERT_TRUE(GrDeviceValidate(device));
    GrDeviceClear(device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF2050A0);
    std::vector<uint32_t> pixels(80 * 50, 1);
    ASSERT_EQ(GrDeviceReadFrame(device, GR_FORMAT_ARGB8888, {80, 50}, pixels.data()), 1);
    EXPECT_EQ(pixels[0], 0xFF2050A0u);
    EXPECT_EQ(pixels[47 * 80 + 63], 0xFF2050A0u);
    EXPECT_EQ(pixels[47 * 80 + 64], 1u);  // only the frame's own pixels are written
    EXPECT_EQ(pixels[48 * 80], 1u);
    GrDeviceEndFrame(device);
    HandleClose(device);
}

// Textures of the core reach the device through its conversion services,
// and a render-target texture of the core is drawn into and read back.
TEST_F(Dx9Core, TheCoresTexturesAndTargetsLiveOnTheDevice) {
    HGrDevice device = GrDeviceCreate(GR_INTERFACE_DX9, 0, nullptr);
    ASSERT_TRUE(device);
    GrDeviceSetMode(device, GR_MODE_WINDOWED);
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, 64);
    GrDeviceSetModeMetric(device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, 48);
    ASSERT_TRUE(GrDeviceValidate(device));
    Dx9Context* context = Dx9ContextGet(GrTestDeviceId(device));
    ASSERT_TRUE(context && context->device);

    std::vector<uint32_t> texels(16, 0xFF10A040);
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
    HGrTexture solid = GrTextureCreate(level, GR_FORMAT_ARGB8888, {4, 4}, 1, GR_TEXTURE_NO_MIPS);
    GrDevicePreloadTextures(device, 1, &solid);
    uint32_t id = GrTestTextureId(solid);
    ASSERT_LT(id, context->texArray.size());
    DxTexture* t = context->texArray[id];
    ASSERT_TRUE(t && t->m_texture);
    EXPECT_EQ(t->m_width, 4u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(t->Tex2d()->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    uint32_t texel;
    std::memcpy(&texel, static_cast<uint8_t*>(locked.pBits) + locked.Pitch * 3 + 12, 4);
    t->Tex2d()->UnlockRect(0);
    EXPECT_EQ(texel, 0xFF10A040u);
    // Gone in the core, gone on the device at the next flush.
    HandleClose(solid);
    GrTestFlush(device);
    EXPECT_FALSE(context->texArray[id]);

    HGrTexture target = GrTextureCreateRenderTarget({32, 16}, 1);
    GrDeviceSetRenderTarget(device, target, 1);
    GrDeviceClear(device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, 0xFF804000);
    std::vector<uint32_t> pixels(32 * 16, 1);
    ASSERT_EQ(GrDeviceReadFrame(device, GR_FORMAT_ARGB8888, {32, 16}, pixels.data()), 1);
    EXPECT_EQ(pixels[0], 0xFF804000u);
    EXPECT_EQ(pixels[32 * 16 - 1], 0xFF804000u);
    EXPECT_EQ(context->devRenderTarget, GrTestTextureId(target));
    GrDeviceSetRenderTarget(device, nullptr, 1);
    GrDeviceFlush(device);
    EXPECT_EQ(context->devRenderTarget, DDI_INVALID_ID);
    GrDeviceEndFrame(device);
    HandleClose(target);
    HandleClose(device);
}

}  // namespace
}  // namespace dx9test
