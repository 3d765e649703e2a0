// A frame of the back end presented into the game window of a private X
// server: the window shows the cleared back buffer, and the picture stays
// beside the build (artifacts/dx9-present.png) for people to look at.
#include <thread>

#include "engine/gr/dx9/dx9test.h"
#include "platform/winsys/x11.h"
#include "platform/winsys/xvfbtest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

constexpr int kW = 320, kH = 240;

class Dx9Xvfb : public Dx9Fixture {
protected:
    void SetUp() override {
        Dx9Fixture::SetUp();
        std::string error;
        ASSERT_TRUE(m_display.Open(&error, 640, 480)) << error;
    }
    void TearDown() override {
        Dx9TestReset();
        m_display.Close();
        Dx9Fixture::TearDown();
    }
    wintest::XvfbDisplay m_display;
};

TEST_F(Dx9Xvfb, APresentedFrameReachesTheScreen) {
    ASSERT_EQ(Buffer().Create().Run(), DDI_OK);
    // The window's first size was the work area's; the core's settings then
    // choose its place.
    FakeDevice& d = Device(0);
    d.Set(GR_MODE_WINDOWED, GR_METRIC_WINDOW_X, 60);
    d.Set(GR_MODE_WINDOWED, GR_METRIC_WINDOW_Y, 80);
    d.Set(GR_MODE_WINDOWED, GR_METRIC_WIDTH, kW);
    d.Set(GR_MODE_WINDOWED, GR_METRIC_HEIGHT, kH);
    DdiCmdSettings settings{};
    settings.dirty = DDI_DIRTY_ALL;
    ASSERT_EQ(Buffer().Add(DDI_CMD_SETTINGS, settings).Run(), 0u);
    Dx9Context* context = Dx9ContextGet(0);
    ASSERT_TRUE(context->device);
    ASSERT_TRUE(IsWindowVisible(context->devWindow));
    ASSERT_TRUE(WinX11Sync());

    // A frame: the back buffer cleared to one colour, a band of another.
    ASSERT_EQ(Dx9BeginScene(context), DX9_OK);
    ASSERT_EQ(context->device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3070C0, 1, 0), D3D_OK);
    D3DRECT band{0, 100, kW, 140};
    ASSERT_EQ(context->device->Clear(1, &band, D3DCLEAR_TARGET, 0xFFE0A020, 1, 0), D3D_OK);
    DdiCmdPresent present{};
    ASSERT_EQ(Buffer().Add(DDI_CMD_PRESENT, present).Run(), 0u);
    EXPECT_FALSE(context->inScene);
    XSync(m_display.Peer(), False);
    ASSERT_TRUE(WinX11Sync());

    std::vector<uint32_t> shown = wintest::XGrab(
        m_display.Peer(), WinX11WindowOf(context->devWindow), 0, 0, kW, kH);
    ASSERT_EQ(shown.size(), size_t(kW) * kH);
    EXPECT_EQ(shown[size_t(10) * kW + 10], 0x3070C0u);
    EXPECT_EQ(shown[size_t(120) * kW + 160], 0xE0A020u);
    EXPECT_EQ(shown[size_t(kH - 1) * kW + kW - 1], 0x3070C0u);
    EXPECT_EQ(context->backBufferDesc.Width, UINT(kW));
    EXPECT_EQ(context->backBufferDesc.Height, UINT(kH));
    EXPECT_TRUE(wintest::SaveWindowShot(m_display.Peer(), context->devWindow, kW, kH, 8,
                                        "dx9-present.png"));
    EXPECT_EQ(Buffer().Destroy().Run(), DDI_OK);
}

}  // namespace
}  // namespace dx9test
