// A reference scene (textured, blended, fogged) presented to a window of a
// private X server: the server shows exactly the back buffer's pixels, and
// the picture stays beside the build (artifacts/d3d9-reference.png) for
// people to look at.
#include <cmath>
#include <thread>

#include "platform/d3d9/gl.h"
#include "platform/d3d9/rendertest.h"
#include "platform/winsys/surface.h"
#include "platform/winsys/x11.h"
#include "platform/winsys/xvfbtest.h"

namespace {

using namespace d3dtest;

constexpr int kPresentW = 320, kPresentH = 240;

class D3dXvfb : public D3dRenderFixture {
protected:
    void SetUp() override {
        D3dRenderFixture::SetUp();
        std::string error;
        ASSERT_TRUE(m_display.Open(&error, 640, 480)) << error;
        // A window made after the display opened is shown on it.
        m_window = Make(40, 30, kPresentW, kPresentH, WS_POPUP | WS_VISIBLE);
        ASSERT_TRUE(m_window);
        Drain(true);
        Open(kPresentW, kPresentH);
    }
    void TearDown() override {
        if (m_device) {
            m_device->Release();
            m_device = nullptr;
        }
        m_display.Close();
        D3dRenderFixture::TearDown();
    }
    wintest::XvfbDisplay m_display;
};

struct V {
    float x, y, z, rhw;
    DWORD diffuse, specular;  // specular alpha: the fog factor
    float u, v;
};

TEST_F(D3dXvfb, ReferenceSceneReachesTheScreen) {
    // The sky: a vertical gradient.
    Rs(D3DRS_ZENABLE, 0);
    const DWORD top = 0xFF2040A0, horizon = 0xFFB0C8E8;
    DrawRhw(D3DPT_TRIANGLESTRIP, {{-0.5f, -0.5f, 0, 1, top}, {kPresentW - 0.5f, -0.5f, 0, 1, top},
                                  {-0.5f, 137, 0, 1, horizon}, {kPresentW - 0.5f, 137, 0, 1, horizon}});
    // A checkered floor in perspective, trilinear, fogged towards the horizon.
    IDirect3DTexture9* floor = MakeTexture(64, 64, 7);
    for (UINT l = 0; l < 7; ++l) {
        UINT n = 64 >> l;
        std::vector<uint32_t> px(size_t(n) * n);
        for (UINT y = 0; y < n; ++y)
            for (UINT x = 0; x < n; ++x) {
                bool dark = ((x * 8 / n) + (y * 8 / n)) & 1;
                px[y * n + x] = l >= 3 ? 0xFF8C7850 : dark ? 0xFF503C28 : 0xFFD2C8A0;
            }
        Fill(floor, l, px, n);
    }
    m_device->SetTexture(0, floor);
    Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    Samp(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Samp(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    Rs(D3DRS_FOGENABLE, 1);
    Rs(D3DRS_FOGCOLOR, horizon);
    m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 0x100);
    // The floor's corners seen in perspective from its world size: screen
    // x = 160 + X / w, y = 130 + 110 / w (the horizon at 130); coordinates
    // from the world position, so both triangles lie in one plane.
    auto corner = [](float X, float w, DWORD fog) {
        return V{160 + X / w - 0.5f, 130 + 110 / w - 0.5f, 0.5f, 1 / w, 0xFFFFFFFF, fog,
                 X / 100, 2 * w};
    };
    const V ground[4] = {corner(-3600, 1, 0xFF000000), corner(3600, 1, 0xFF000000),
                         corner(-3600, 16, 0), corner(3600, 16, 0)};
    ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, ground, sizeof(V)), D3D_OK);
    Rs(D3DRS_FOGENABLE, 0);
    // A translucent round pane: a texture with soft alpha, blended over.
    IDirect3DTexture9* pane = MakeTexture(32, 32, 1);
    std::vector<uint32_t> px(32 * 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            float d = std::hypot(float(x) - 15.5f, float(y) - 15.5f) / 16;
            uint32_t a = d >= 1 ? 0 : uint32_t(200 * (1 - d * d));
            px[size_t(y) * 32 + size_t(x)] = a << 24 | uint32_t(255 - 4 * y) << 16 | 0x60 << 8 |
                                             uint32_t(8 * x);
        }
    Fill(pane, 0, px, 32);
    m_device->SetTexture(0, pane);
    Rs(D3DRS_ALPHABLENDENABLE, 1);
    Rs(D3DRS_SRCBLEND, 5);
    Rs(D3DRS_DESTBLEND, 6);
    Tss(0, D3DTSS_ALPHAOP, 4);  // MODULATE: the texture's alpha by the diffuse alpha
    Tss(0, D3DTSS_ALPHAARG2, 0);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(90, 30, 230, 170, 0, 0, 1, 1, 0xE0FFFFFF));
    Rs(D3DRS_ALPHABLENDENABLE, 0);
    m_device->SetTexture(0, nullptr);
    floor->Release();
    pane->Release();
    std::vector<uint32_t> mine = Pixels();
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    XSync(m_display.Peer(), False);
    ASSERT_TRUE(WinX11Sync());

    std::vector<uint32_t> shown =
        wintest::XGrab(m_display.Peer(), WinX11WindowOf(m_window), 0, 0, kPresentW, kPresentH);
    ASSERT_EQ(shown.size(), mine.size());
    size_t differ = 0;
    for (size_t i = 0; i < mine.size(); ++i)
        differ += (mine[i] & 0xFFFFFF) != shown[i];
    EXPECT_EQ(differ, 0u);
    // Not one flat colour: the sky, the floor's checks and the pane are there.
    EXPECT_NE(mine[size_t(5) * kPresentW + 5], mine[size_t(230) * kPresentW + 5]);
    EXPECT_NE(mine[size_t(100) * kPresentW + 160], mine[size_t(100) * kPresentW + 20]);
    EXPECT_TRUE(wintest::SaveWindowShot(m_display.Peer(), m_window, kPresentW, kPresentH, 8,
                                        "d3d9-reference.png"));
}

// The OpenGL device on a window of the display draws into the window
// itself (GLX): the frame reaches the server without passing through the
// window's pixels, right way up; the window's pixels are made only when
// something reads them; a frame equal to the last one is not drawn again,
// but is shown again where the server lost it (a window uncovered).
TEST_F(D3dXvfb, OpenGLDevicePresentsStraightToTheWindow) {
    std::string why;
    const D3dProfile* gl = D3dGlProfile(&why);
    if (!gl)
        GTEST_SKIP() << "no OpenGL 3.3 core context: " << why;
    m_device->Release();
    m_device = nullptr;
    m_d3d->Release();
    m_d3d = nullptr;
    D3dTestSetAdapters({*gl});
    Open(kPresentW, kPresentH);
    // Top half red, bottom half blue: a present upside down shows.
    auto frame = [&] {
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
        Clear(0xFF0000FF);
        Rs(D3DRS_ZENABLE, 0);
        DrawRhw(D3DPT_TRIANGLESTRIP,
                {{-0.5f, -0.5f, 0, 1, 0xFFFF0000}, {kPresentW - 0.5f, -0.5f, 0, 1, 0xFFFF0000},
                 {-0.5f, kPresentH / 2 - 0.5f, 0, 1, 0xFFFF0000},
                 {kPresentW - 0.5f, kPresentH / 2 - 0.5f, 0, 1, 0xFFFF0000}});
        ASSERT_EQ(m_device->EndScene(), D3D_OK);
        ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    };
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    frame();
    ASSERT_TRUE(D3dTestPresentsDirect(m_device)) << "frames go through the window's pixels";
    auto shownOk = [&] {
        XSync(m_display.Peer(), False);
        std::vector<uint32_t> shown =
            wintest::XGrab(m_display.Peer(), WinX11WindowOf(m_window), 0, 0, kPresentW, kPresentH);
        if (shown.size() != size_t(kPresentW) * kPresentH)
            return std::string("no grab");
        for (int y : {0, kPresentH / 2 - 1, kPresentH / 2, kPresentH - 1}) {
            for (int x : {0, kPresentW - 1}) {
                uint32_t want = y < kPresentH / 2 ? 0xFF0000 : 0x0000FF;
                uint32_t got = shown[size_t(y) * kPresentW + size_t(x)];
                if (got != want)
                    return "pixel " + std::to_string(x) + "," + std::to_string(y) + " is " +
                           std::to_string(got);
            }
        }
        return std::string();
    };
    EXPECT_EQ(shownOk(), "");
    // The window's pixels, for a reader, are the frame's.
    WinSurface surface;
    ASSERT_TRUE(WinSurfaceGet(m_window, &surface));
    ASSERT_EQ(surface.width, kPresentW);
    EXPECT_EQ(surface.pixels[0] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(surface.pixels[size_t(kPresentH - 1) * size_t(surface.pitch)] & 0xFFFFFF, 0x0000FFu);

    // Another window covers it and goes: the server keeps no copy (the
    // window has no background), so the next present shows the frame again
    // though it draws nothing new.
    frame();
    uint64_t drawn = 0, spared = 0;
    D3dTestFrames(m_device, &drawn, &spared);
    Display* peer = m_display.Peer();
    XSetWindowAttributes a{};
    a.background_pixel = 0x00FF00;
    a.override_redirect = True;
    POINT origin{0, 0};
    ClientToScreen(m_window, &origin);
    ::Window cover = XCreateWindow(peer, DefaultRootWindow(peer), origin.x, origin.y, kPresentW,
                                   kPresentH, 0, CopyFromParent, InputOutput, CopyFromParent,
                                   CWBackPixel | CWOverrideRedirect, &a);
    XMapWindow(peer, cover);
    XSync(peer, False);
    XDestroyWindow(peer, cover);
    XSync(peer, False);
    ASSERT_TRUE(WinX11Sync());
    frame();
    uint64_t drawnAfter = 0, sparedAfter = 0;
    D3dTestFrames(m_device, &drawnAfter, &sparedAfter);
    EXPECT_EQ(drawnAfter, drawn);
    EXPECT_EQ(sparedAfter, spared + 1);
    EXPECT_EQ(shownOk(), "");

    // The swap chain discards: a frame that covers less shows none of the
    // last one, as on the software device.
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    D3DRECT corner = {0, 0, 8, 8};
    ASSERT_EQ(m_device->Clear(1, &corner, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    XSync(peer, False);
    std::vector<uint32_t> shown =
        wintest::XGrab(peer, WinX11WindowOf(m_window), 0, 0, kPresentW, kPresentH);
    ASSERT_EQ(shown.size(), size_t(kPresentW) * kPresentH);
    EXPECT_EQ(shown[3 * kPresentW + 3], 0x00FF00u);
    EXPECT_EQ(shown[size_t(200) * kPresentW + 100], 0u);
}

}  // namespace
