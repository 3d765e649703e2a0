#include <cstring>

#include "platform/d3d9/d3dfixture.h"
#include "platform/d3d9/internal.h"
#include "platform/winsys/surface.h"

namespace {

using namespace d3dtest;

class D3dDevice : public D3dFixture {
protected:
    void SetUp() override {
        D3dFixture::SetUp();
        ASSERT_EQ(Create(), D3D_OK);
    }

    uint32_t WindowPixel(int x, int y) {
        WinSurface s{};
        EXPECT_TRUE(WinSurfaceGet(m_window, &s));
        return s.pixels[y * s.pitch + x];
    }
};

float AsFloat(DWORD bits) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

TEST_F(D3dDevice, StartsWithDirect3DDefaults) {
    struct Rs {
        DWORD state;
        DWORD value;
    };
    const Rs states[] = {
        {D3DRS_ZENABLE, 1},          {D3DRS_FILLMODE, 3},        {D3DRS_ZWRITEENABLE, 1},
        {D3DRS_SRCBLEND, 2},         {D3DRS_DESTBLEND, 1},       {D3DRS_CULLMODE, 3},
        {D3DRS_ZFUNC, 4},            {D3DRS_ALPHAFUNC, 8},       {D3DRS_DITHERENABLE, 0},
        {D3DRS_STENCILFUNC, 8},      {D3DRS_STENCILMASK, ~0u},   {D3DRS_TEXTUREFACTOR, ~0u},
        {D3DRS_LIGHTING, 1},         {D3DRS_LOCALVIEWER, 1},     {D3DRS_NORMALIZENORMALS, 0},
        {D3DRS_MULTISAMPLEANTIALIAS, 1}, {D3DRS_COLORWRITEENABLE, 0xF}, {D3DRS_DEPTHBIAS, 0},
    };
    DWORD v = 0;
    for (const Rs& s : states) {
        ASSERT_EQ(m_device->GetRenderState(s.state, &v), D3D_OK);
        EXPECT_EQ(v, s.value) << "render state " << s.state;
    }
    m_device->GetRenderState(37 /* FOGEND */, &v);
    EXPECT_EQ(AsFloat(v), 1.0f);
    m_device->GetTextureStageState(0, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, D3DTOP_MODULATE);
    m_device->GetTextureStageState(1, D3DTSS_COLOROP, &v);
    EXPECT_EQ(v, D3DTOP_DISABLE);
    m_device->GetTextureStageState(3, D3DTSS_TEXCOORDINDEX, &v);
    EXPECT_EQ(v, 3u);
    m_device->GetSamplerState(D3DVERTEXTEXTURESAMPLER0, D3DSAMP_ADDRESSU, &v);
    EXPECT_EQ(v, 1u);
    m_device->GetSamplerState(15, D3DSAMP_MAXANISOTROPY, &v);
    EXPECT_EQ(v, 1u);
    D3DMATRIX m{};
    m_device->GetTransform(D3DTS_WORLD + 255, &m);
    EXPECT_EQ(m.m[3][3], 1.0f);
    EXPECT_EQ(m.m[0][1], 0.0f);
    D3DVIEWPORT9 vp{};
    m_device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 64u);
    EXPECT_EQ(vp.MaxZ, 1.0f);
    // Out of range numbers are refused, not stored somewhere else.
    EXPECT_EQ(m_device->SetRenderState(256, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetTextureStageState(8, 1, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetTextureStageState(0, D3DTSS_COUNT, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetSamplerState(16, 1, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetSamplerState(0, D3DSAMP_COUNT, 1), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetTransform(4, &m), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetTransform(512, &m), D3DERR_INVALIDCALL);
}

// Reset is refused while a DEFAULT-pool resource is held; afterwards every
// state is back at its default and MANAGED contents are intact.
TEST_F(D3dDevice, ResetRulesOfDirect3D9) {
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(m_device->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0,
                                           D3DPOOL_DEFAULT, &vb, nullptr),
              D3D_OK);
    IDirect3DTexture9* managed = nullptr;
    ASSERT_EQ(m_device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &managed,
                                      nullptr),
              D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(managed->LockRect(0, &lr, nullptr, 0), D3D_OK);
    static_cast<uint32_t*>(lr.pBits)[5] = 0x12345678;
    managed->UnlockRect(0);

    // State the reset must forget.
    const float consts[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    m_device->SetRenderState(D3DRS_NORMALIZENORMALS, 1);
    m_device->SetTexture(0, managed);
    m_device->SetStreamSource(0, vb, 0, 16);
    m_device->SetVertexShaderConstantF(53, consts, 2);
    m_device->SetFVF(D3DFVF_XYZ);
    D3DMATERIAL9 mat{};
    mat.Power = 3;
    m_device->SetMaterial(&mat);

    D3DPRESENT_PARAMETERS pp = Windowed();
    EXPECT_EQ(m_device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(D3dTestDefaultResources(m_device), 1u);
    vb->Release();  // still bound to stream 0, which the reset unbinds
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(m_device->Reset(&pp), D3DERR_INVALIDCALL);  // the back buffer is held too
    back->Release();
    ASSERT_EQ(m_device->Reset(&pp), D3D_OK);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3D_OK);
    EXPECT_EQ(D3dTestDefaultResources(m_device), 0u);

    DWORD v = 1;
    m_device->GetRenderState(D3DRS_NORMALIZENORMALS, &v);
    EXPECT_EQ(v, 0u);
    IDirect3DBaseTexture9* bound = managed;
    m_device->GetTexture(0, &bound);
    EXPECT_EQ(bound, nullptr);
    IDirect3DVertexBuffer9* stream = vb;
    UINT offset = 1, stride = 1;
    m_device->GetStreamSource(0, &stream, &offset, &stride);
    EXPECT_EQ(stream, nullptr);
    EXPECT_EQ(stride, 0u);
    float back8[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    m_device->GetVertexShaderConstantF(53, back8, 2);
    EXPECT_EQ(back8[0], 0.0f);
    EXPECT_EQ(back8[7], 0.0f);
    m_device->GetFVF(&v);
    EXPECT_EQ(v, 0u);
    m_device->GetMaterial(&mat);
    EXPECT_EQ(mat.Power, 0.0f);

    ASSERT_EQ(managed->LockRect(0, &lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[5], 0x12345678u);
    managed->UnlockRect(0);
    managed->Release();
}

TEST_F(D3dDevice, LostDeviceWaitsForResetAndResetFaultsLeaveItUnreset) {
    D3dFaultAdd({"Present", D3DERR_DEVICELOST, 1, {}});
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    D3DPRESENT_PARAMETERS pp = Windowed();
    ASSERT_EQ(m_device->Reset(&pp), D3D_OK);
    EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    // Lost for good until the display comes back.
    D3dTestLoseDevice(m_device);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICELOST);
    EXPECT_EQ(m_device->Reset(&pp), D3DERR_DEVICELOST);
    D3dTestRegain(m_device);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);

    // A failing reset (the back end then retries without stencil).
    D3dFaultAdd({"Reset", D3DERR_INVALIDCALL, 1, {{6, D3DFMT_D24S8}}});
    EXPECT_EQ(m_device->Reset(&pp), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    D3DPRESENT_PARAMETERS d16 = Windowed(D3DFMT_D16);
    EXPECT_EQ(m_device->Reset(&d16), D3D_OK);
    EXPECT_EQ(D3dTraceLast("Reset").args[6], D3DFMT_D16);
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(m_device->GetDepthStencilSurface(&depth), D3D_OK);
    D3DSURFACE_DESC desc{};
    depth->GetDesc(&desc);
    EXPECT_EQ(desc.Format, D3DFMT_D16);
    depth->Release();
}

// A cleared back buffer reaches the window's surface pixel for pixel; a
// clear without rectangles covers the viewport only.
TEST_F(D3dDevice, PresentsTheClearedBackBufferIntoTheWindow) {
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                              0xFF102030, 1.0f, 0),
              D3D_OK);
    D3DVIEWPORT9 vp{10, 5, 20, 8, 0, 1};
    ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFA0B0C0, 1.0f, 0), D3D_OK);
    D3DRECT rects[2] = {{0, 0, 12, 6}, {25, 10, 64, 48}};  // clipped to the viewport
    ASSERT_EQ(m_device->Clear(2, rects, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);

    struct Px {
        int x, y;
        uint32_t want;
    };
    const Px pixels[] = {
        {0, 0, 0x102030},   {9, 5, 0x102030},   {10, 5, 0x00FF00},  {11, 5, 0x00FF00},
        {12, 5, 0xA0B0C0},  {11, 6, 0xA0B0C0},  {29, 12, 0x00FF00}, {25, 10, 0x00FF00},
        {24, 12, 0xA0B0C0}, {30, 12, 0x102030}, {29, 13, 0x102030}, {63, 47, 0x102030},
    };
    for (const Px& p : pixels)
        EXPECT_EQ(WindowPixel(p.x, p.y), p.want) << p.x << "," << p.y;

    // What a clear refuses.
    EXPECT_EQ(m_device->Clear(1, nullptr, D3DCLEAR_TARGET, 0, 1, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.5f, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->Clear(0, nullptr, 0x8, 0, 1, 0), D3DERR_INVALIDCALL);
    m_device->SetDepthStencilSurface(nullptr);
    EXPECT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1, 0), D3DERR_INVALIDCALL);
    D3DVIEWPORT9 outside{60, 0, 8, 8, 0, 1};
    EXPECT_EQ(m_device->SetViewport(&outside), D3DERR_INVALIDCALL);
}

// Clear rectangles off the depth buffer, or partly on it: only what lies on
// it changes, whichever of depth and stencil the clear writes.
TEST_F(D3dDevice, DepthClearsTouchOnlyTheirRectangleOnTheTarget) {
    struct Case {
        const char* name;
        D3DRECT rect;
        D3DRECT on;  // what of it lies on the 64 x 48 target
    };
    const Case cases[] = {
        {"above", {40, -19, 50, -17}, {}},
        {"below", {10, 300, 20, 320}, {}},
        {"far below", {10, 5000000, 20, 5000004}, {}},
        {"left", {-30, 5, -10, 10}, {}},
        {"empty", {20, 20, 20, 30}, {}},
        {"over the corner", {60, 40, 100, 100}, {60, 40, 64, 48}},
        {"across", {-5, 10, 70, 12}, {0, 10, 64, 12}},
    };
    const DWORD flagSets[] = {D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, D3DCLEAR_ZBUFFER,
                              D3DCLEAR_STENCIL};
    for (DWORD flags : flagSets) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", flags " + std::to_string(flags));
            ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, 0, 1.0f, 0),
                      D3D_OK);
            const std::vector<uint8_t> before = D3dTestDepthBytes(m_device);
            ASSERT_EQ(before.size(), 64u * 48 * 4);
            ASSERT_EQ(m_device->Clear(1, &c.rect, flags, 0, 0.25f, 5), D3D_OK);
            const std::vector<uint8_t> after = D3dTestDepthBytes(m_device);
            ASSERT_EQ(after.size(), before.size());
            for (LONG y = 0; y < 48; ++y) {
                for (LONG x = 0; x < 64; ++x) {
                    const bool on = x >= c.on.x1 && x < c.on.x2 && y >= c.on.y1 && y < c.on.y2;
                    const size_t at = size_t(y * 64 + x) * 4;
                    EXPECT_EQ(std::memcmp(&before[at], &after[at], 4) != 0, on) << x << "," << y;
                }
            }
        }
    }
}

// A 16-bit desktop: the windowed back buffer takes its format, and reads
// back through a surface of that format.
// A discarding swap chain: after a present the back buffer is black, so a
// frame that draws only part of the screen (a screen gone, the next one
// smaller) does not keep showing the earlier frame's pixels.
TEST_F(D3dDevice, APresentDiscardsTheFrameItShowed) {
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(WindowPixel(40, 30), 0x808080u);
    D3DRECT corner = {0, 0, 8, 8};
    ASSERT_EQ(m_device->Clear(1, &corner, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(WindowPixel(3, 3), 0x00FF00u);
    EXPECT_EQ(WindowPixel(40, 30), 0u);
    // What the back buffer reads back between frames is that black too.
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(64, 48, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->GetRenderTargetData(back, copy), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[0] & 0xFFFFFF, 0u);
    copy->UnlockRect();
    copy->Release();
    back->Release();
}

TEST_F(D3dDevice, SixteenBitDesktopConvertsOnPresentAndReadBack) {
    m_device->Release();
    m_device = nullptr;
    D3dProfile p = *D3dProfileFind("sm1");
    p.desktop.Format = D3DFMT_R5G6B5;
    D3dTestSetAdapters({p});
    m_d3d->Release();
    m_d3d = nullptr;
    FreeLibrary(m_module);
    m_module = nullptr;
    D3DPRESENT_PARAMETERS pp = Windowed(D3DFMT_D16);
    ASSERT_EQ(CreateWith(pp), D3D_OK);
    EXPECT_EQ(pp.BackBufferFormat, D3DFMT_R5G6B5);
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(WindowPixel(3, 3), 0x102031u);  // 5-6-5 bits, widened by rounding
    // The present discarded that frame: the read-back reads a new one.
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);

    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* copy = nullptr;
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(64, 48, D3DFMT_R5G6B5, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->GetRenderTargetData(back, copy), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(lr.Pitch, 128);
    EXPECT_EQ(static_cast<uint16_t*>(lr.pBits)[0], (2 << 11) | (8 << 5) | 6);
    copy->UnlockRect();
    copy->Release();
    IDirect3DSurface9* wide = nullptr;
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(64, 48, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &wide, nullptr),
              D3D_OK);
    EXPECT_EQ(m_device->GetRenderTargetData(back, wide), D3DERR_INVALIDCALL);  // formats differ
    wide->Release();
    back->Release();
}

TEST_F(D3dDevice, FullScreenPresentAppliesTheGammaRamp) {
    m_device->Release();
    m_device = nullptr;
    DestroyWindow(m_window);
    m_window = Make(0, 0, 640, 480, WS_POPUP | WS_VISIBLE);
    D3DPRESENT_PARAMETERS pp = Windowed();
    pp.Windowed = 0;
    pp.BackBufferWidth = 640;
    pp.BackBufferHeight = 480;
    pp.BackBufferFormat = D3DFMT_X8R8G8B8;
    pp.hDeviceWindow = m_window;
    ASSERT_EQ(CreateWith(pp), D3D_OK);
    D3DGAMMARAMP ramp{};
    m_device->GetGammaRamp(0, &ramp);
    EXPECT_EQ(ramp.red[255], 0xFFFF);  // identity to begin with
    for (int i = 0; i < 256; ++i)
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = WORD((255 - i) * 257);
    m_device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1, 0);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(WindowPixel(320, 240), 0xEFDFCFu);
}

TEST_F(D3dDevice, ScenesDialogModeAndRenderTargets) {
    EXPECT_EQ(m_device->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->BeginScene(), D3D_OK);
    EXPECT_EQ(m_device->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->EndScene(), D3D_OK);
    D3dFaultAdd({"BeginScene", D3DERR_INVALIDCALL, 1, {}});
    EXPECT_EQ(m_device->BeginScene(), D3DERR_INVALIDCALL);

    // Dialog boxes need a lockable back buffer.
    EXPECT_EQ(m_device->SetDialogBoxMode(1), D3DERR_INVALIDCALL);
    D3DPRESENT_PARAMETERS pp = Windowed();
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    ASSERT_EQ(m_device->Reset(&pp), D3D_OK);
    EXPECT_EQ(m_device->SetDialogBoxMode(1), D3D_OK);
    EXPECT_TRUE(D3dTestDialogBoxMode(m_device));

    IDirect3DTexture9* rt = nullptr;
    ASSERT_EQ(m_device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                      D3DPOOL_DEFAULT, &rt, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(rt->GetSurfaceLevel(0, &level), D3D_OK);
    D3dFaultAdd({"SetRenderTarget", D3DERR_DRIVERINTERNALERROR, 1, {}});
    EXPECT_EQ(m_device->SetRenderTarget(0, level), D3DERR_DRIVERINTERNALERROR);
    ASSERT_EQ(m_device->SetRenderTarget(0, level), D3D_OK);
    D3DVIEWPORT9 vp{};
    m_device->GetViewport(&vp);
    EXPECT_EQ(vp.Width, 16u);  // a new target resets the viewport to it
    EXPECT_EQ(m_device->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->SetRenderTarget(1, level), D3DERR_INVALIDCALL);
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0x80FF0000, 1, 0);

    // Read back through a system-memory copy.
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &copy, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->GetRenderTargetData(level, copy), D3D_OK);
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(copy->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[17], 0x80FF0000u);
    copy->UnlockRect();
    D3dFaultAdd({"GetRenderTargetData", D3DERR_DEVICELOST, 1, {}});
    EXPECT_EQ(m_device->GetRenderTargetData(level, copy), D3DERR_DEVICELOST);

    // StretchRect from the texture target to the back buffer.
    IDirect3DSurface9* back = nullptr;
    m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    RECT to{0, 0, 32, 32};
    ASSERT_EQ(m_device->StretchRect(level, nullptr, back, &to, D3DTEXF_POINT), D3D_OK);
    RECT bad{0, 0, 65, 32};
    EXPECT_EQ(m_device->StretchRect(level, nullptr, back, &bad, D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->StretchRect(copy, nullptr, back, nullptr, D3DTEXF_NONE),
              D3DERR_INVALIDCALL);  // system memory is no source
    ASSERT_EQ(back->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[31 * 64 + 31], 0xFFFF0000u);  // X8: alpha full
    EXPECT_EQ(static_cast<uint32_t*>(lr.pBits)[32 * 64 + 32], 0u);
    back->UnlockRect();
    back->Release();
    copy->Release();
    m_device->SetRenderTarget(0, nullptr);
    level->Release();
    rt->Release();
}

// Injected failures answer through the call and are in the trace; the
// next call works.
TEST_F(D3dDevice, CreationFaultsAreSeenInTheTrace) {
    struct Case {
        const char* method;
        HRESULT result;
    };
    const Case cases[] = {
        {"CreateVertexBuffer", E_OUTOFMEMORY},
        {"CreateVertexBuffer", D3DERR_DRIVERINTERNALERROR},
        {"CreateIndexBuffer", D3DERR_OUTOFVIDEOMEMORY},
        {"CreateTexture", D3DERR_OUTOFVIDEOMEMORY},
        {"CreateDepthStencilSurface", D3DERR_OUTOFVIDEOMEMORY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        D3dTraceClear();
        D3dFaultAdd({c.method, c.result, 1, {}});
        for (HRESULT want : {c.result, D3D_OK}) {
            IUnknown9* made = nullptr;
            HRESULT hr;
            std::string m = c.method;
            if (m == "CreateVertexBuffer") {
                IDirect3DVertexBuffer9* b = nullptr;
                hr = m_device->CreateVertexBuffer(32, D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT, &b,
                                                  nullptr);
                made = b;
            } else if (m == "CreateIndexBuffer") {
                IDirect3DIndexBuffer9* b = nullptr;
                hr = m_device->CreateIndexBuffer(32, D3DUSAGE_DYNAMIC, D3DFMT_INDEX16,
                                                 D3DPOOL_DEFAULT, &b, nullptr);
                made = b;
            } else if (m == "CreateTexture") {
                IDirect3DTexture9* t = nullptr;
                hr = m_device->CreateTexture(8, 8, 0, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT, &t, nullptr);
                made = t;
            } else {
                IDirect3DSurface9* s = nullptr;
                hr = m_device->CreateDepthStencilSurface(8, 8, D3DFMT_D16, 0, 0, 1, &s, nullptr);
                made = s;
            }
            EXPECT_EQ(hr, want);
            EXPECT_EQ(made != nullptr, want == D3D_OK);
            if (made)
                made->Release();
        }
        std::vector<D3dCall> trace = D3dTrace();
        ASSERT_EQ(trace.size(), 3u);
        EXPECT_EQ(trace[0].method, c.method);
        EXPECT_EQ(trace[0].result, c.result);
        EXPECT_EQ(trace[1].method, c.method);
        EXPECT_EQ(trace[1].result, D3D_OK);
        EXPECT_EQ(trace[2].method, "Release");
        EXPECT_EQ(trace[2].result, 0);  // the count left
    }
}

// Only the caller's calls are traced: what the device does on its own
// objects while serving one (the reference a getter adds) is not.
TEST_F(D3dDevice, TraceHoldsTheCallersCallsOnly) {
    D3dTraceClear();
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(m_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    EXPECT_EQ(back->AddRef(), 2u);
    EXPECT_EQ(back->Release(), 1u);
    EXPECT_EQ(D3dTraceMethods(), "GetBackBuffer AddRef Release");
    EXPECT_EQ(D3dTraceLast("GetBackBuffer").args, (std::vector<uint64_t>{0, 0, 0}));
    // The device goes first; the caller's back buffer stays usable to release.
    m_device->Release();
    m_device = nullptr;
    EXPECT_EQ(back->Release(), 0u);
}

TEST_F(D3dDevice, AvailableMemoryShrinksWithDefaultResources) {
    UINT before = m_device->GetAvailableTextureMem();
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(m_device->CreateTexture(1024, 1024, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &t,
                                      nullptr),
              D3D_OK);
    EXPECT_EQ(m_device->GetAvailableTextureMem(), before - (4u << 20));
    t->Release();
    EXPECT_EQ(m_device->GetAvailableTextureMem(), before);
}

// Presents that wait for the display's refresh: at most one a period,
// never a wait for a present that comes late, and no drift from a frame
// that comes early.
TEST(D3dPacer, PresentsAtMostOneARefresh) {
    struct Step {
        int64_t now, period, wait;
    };
    const Step steps[] = {
        {1000, 100, 0},   // the first goes at once; the next may go at 1100
        {1040, 100, 60},  // early: waits for 1100; the next at 1200
        {1100, 100, 100}, // came while the last waited: waits for 1200
        {1500, 100, 0},   // late: at once, and the next a period after it
        {1550, 100, 50},
        {1620, 0, 0},     // no refresh to wait for (at once)
        {1621, 100, 0},   // and the pacing starts again
        {1650, 100, 71},
    };
    d3d::PresentPacer pacer;
    for (const Step& s : steps)
        EXPECT_EQ(pacer.Wait(s.now, s.period), s.wait) << "at " << s.now;
}

// A present waits for its interval's refreshes at the display's rate (a
// rate out of reason taken as the nearest sensible one); without a display
// every present keeps the slow beat of a window nobody sees, an immediate
// one too.
TEST(D3dPacer, PeriodsFollowTheIntervalAndTheRateAndSlowWithoutADisplay) {
    struct Case {
        UINT interval, rate;
        bool shown;
        int64_t period;
    };
    const Case cases[] = {
        {D3DPRESENT_INTERVAL_DEFAULT, 60, true, 16666666},
        {D3DPRESENT_INTERVAL_ONE, 75, true, 13333333},
        {2, 60, true, 33333333},  // two refreshes
        {4, 60, true, 50000000},  // three
        {8, 60, true, 66666666},  // four
        {D3DPRESENT_INTERVAL_ONE, 0, true, 16666666},    // unknown: 60 Hz
        {D3DPRESENT_INTERVAL_ONE, 1, true, 41666666},    // at least 24 Hz
        {D3DPRESENT_INTERVAL_ONE, 1000, true, 2000000},  // at most 500 Hz
        {D3DPRESENT_INTERVAL_IMMEDIATE, 60, true, 0},
        {D3DPRESENT_INTERVAL_ONE, 60, false, 200000000},
        {D3DPRESENT_INTERVAL_IMMEDIATE, 60, false, 200000000},
        {8, 24, false, 200000000},
        {8, 24, true, 166666666},
    };
    for (const Case& c : cases)
        EXPECT_EQ(d3d::PresentPeriod(c.interval, c.rate, c.shown), c.period)
            << c.interval << " at " << c.rate << (c.shown ? " shown" : " hidden");
}

// Where nothing else waits for the display, a present that missed its
// refresh waits for the next one on the same beat, as the display would
// show it: a frame that takes 1.5 periods to draw is shown every second
// refresh, and the drawing thread waits between.
TEST(D3dPacer, LatePresentsWaitForTheNextRefreshWhereNothingElseWaits) {
    struct Step {
        int64_t now, period, wait;
    };
    const Step steps[] = {
        {1000, 100, 0},    // the first goes at once: the beat is 1000 + k * 100
        {1040, 100, 60},   // early: waits for 1100, the next at 1200
        {1350, 100, 50},   // missed 1200 and 1300: waits for 1400, the next at 1500
        {1500, 100, 0},    // on the beat: at once
        {1750, 100, 50},   // a frame of 1.5 periods: shown at 1800...
        {2050, 100, 50},   // ...and 2100: every second refresh
        {2100, 0, 0},      // no refresh to wait for (at once)
        {2130, 100, 0},    // and a new beat starts
        {2231, 100, 99},   // just past the beat: waits for the next one
    };
    d3d::PresentPacer pacer;
    for (const Step& s : steps)
        EXPECT_EQ(pacer.Wait(s.now, s.period, true), s.wait) << "at " << s.now;
}

}  // namespace
