// Frames the device draws, keeps or spares: a frame equal to the one shown
// is not drawn again, anything it reads that changed draws it again, and
// without a display frames are drawn only when their pixels are read; in
// every case what is read equals a full redraw of the frame.
#include <cmath>
#include <functional>

#include "platform/d3d9/rendertest.h"
#include "platform/winsys/backend.h"
#include "platform/winsys/surface.h"

namespace {

using namespace d3dtest;

constexpr unsigned kW = 48, kH = 32;

// What a frame is made of; each case of the tests changes one thing.
struct Look {
    uint32_t texel = 0xFF40C080;  // texel (0, 0) of the sampled texture
    float red = 0.75f;            // the vertex shader's constant colour
    DWORD colorOp = 4;            // stage 0: MODULATE
};

// The objects a frame draws with, made on one device.
struct Rig {
    IDirect3DTexture9* texture = nullptr;
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;
    void Release() {
        if (texture)
            texture->Release();
        if (vs)
            vs->Release();
        if (decl)
            decl->Release();
        *this = Rig{};
    }
};

int g_presented;
void CountPresent(HWND, const RECT*, const WinSurface*) {
    ++g_presented;
}
const WinBackend kShown{nullptr, nullptr, nullptr, CountPresent, nullptr, nullptr,
                        nullptr, nullptr, nullptr};

class D3dFrames : public D3dRenderFixture {
protected:
    void TearDown() override {
        WinSetBackend(nullptr);
        m_rig.Release();
        D3dRenderFixture::TearDown();
    }

    Rig MakeRig(IDirect3DDevice9* d) {
        Rig r;
        EXPECT_EQ(d->CreateTexture(2, 2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &r.texture,
                                   nullptr),
                  D3D_OK);
        VsAsm a;
        a.Dcl(0, 0, 0);
        a.Op(1, {VsAsm::Dst(R_RASTOUT, 0), VsAsm::Src(R_INPUT, 0)});
        a.Op(1, {VsAsm::Dst(R_ATTROUT, 0), VsAsm::Src(R_CONST, 0)});
        std::vector<DWORD> tokens = a.End();
        EXPECT_EQ(d->CreateVertexShader(tokens.data(), &r.vs), D3D_OK);
        const D3DVERTEXELEMENT9 els[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, 0, 0}, D3DDECL_END};
        EXPECT_EQ(d->CreateVertexDeclaration(els, &r.decl), D3D_OK);
        return r;
    }
    static void SetTexel(const Rig& r, uint32_t texel) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(r.texture->LockRect(0, &lr, nullptr, 0), D3D_OK);
        const uint32_t px[4] = {texel, 0xFFFFFFFF, 0xFF202020, 0xFF8080FF};
        for (int y = 0; y < 2; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, px + y * 2, 8);
        ASSERT_EQ(r.texture->UnlockRect(0), D3D_OK);
    }
    // One frame as the game draws it: everything set, nothing assumed.
    static void Draw(IDirect3DDevice9* d, const Rig& r, const Look& look) {
        ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                           0xFF102030, 1, 0),
                  D3D_OK);
        d->SetRenderState(D3DRS_CULLMODE, 1);
        d->SetRenderState(D3DRS_ZENABLE, 0);
        // A quad in the constant's colour through the vertex shader.
        const float c0[4] = {look.red, 0.25f, 0.5f, 1};
        d->SetVertexShaderConstantF(0, c0, 1);
        d->SetVertexShader(r.vs);
        d->SetVertexDeclaration(r.decl);
        const float quad[4][4] = {{-1, 1, 0.5f, 1}, {0, 1, 0.5f, 1}, {-1, -1, 0.5f, 1},
                                  {0, -1, 0.5f, 1}};
        ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, 16), D3D_OK);
        // A textured quad, point-sampled, through stage 0.
        d->SetTexture(0, r.texture);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        d->SetTextureStageState(0, D3DTSS_COLOROP, look.colorOp);
        d->SetTextureStageState(0, D3DTSS_COLORARG1, 2);  // texture
        d->SetTextureStageState(0, D3DTSS_COLORARG2, 0);  // diffuse
        d->SetVertexShader(nullptr);
        d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | 0x100);
        std::vector<TexV> v = TexQuad(kW / 2 - 0.5f, -0.5f, kW - 0.5f, kH - 0.5f, 0, 0, 1, 1,
                                      0xFFC0A080);
        ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v.data(), sizeof(TexV)), D3D_OK);
        d->SetTexture(0, nullptr);
    }
    // The frame drawn once on a fresh device: the pixels a full redraw makes.
    std::vector<uint32_t> Reference(const Look& look) {
        D3DPRESENT_PARAMETERS pp = Windowed();
        pp.BackBufferWidth = kW;
        pp.BackBufferHeight = kH;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        IDirect3DDevice9* d = nullptr;
        EXPECT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window,
                                      D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d),
                  D3D_OK);
        if (!d)
            return {};
        Rig r = MakeRig(d);
        SetTexel(r, look.texel);
        d->BeginScene();
        Draw(d, r, look);
        d->EndScene();
        IDirect3DSurface9* bb = nullptr;
        d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &bb);
        std::vector<uint32_t> px = SurfacePixels(bb);  // releases bb
        for (uint32_t& p : px)
            p &= 0xFFFFFF;
        r.Release();
        d->Release();
        return px;
    }
    void Start() {
        m_window = Make(0, 0, kW, kH, WS_POPUP | WS_VISIBLE);  // shown 1:1
        Open(kW, kH);
        m_rig = MakeRig(m_device);
        SetTexel(m_rig, Look{}.texel);
    }
    void Frame(const Look& look) {
        Draw(m_device, m_rig, look);
        ASSERT_EQ(m_device->EndScene(), D3D_OK);
        ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    }
    std::vector<uint32_t> Window() {
        WinSurface s{};
        EXPECT_TRUE(WinSurfaceGet(m_window, &s));
        std::vector<uint32_t> out;
        for (int y = 0; y < std::min(s.height, int(kH)); ++y)
            out.insert(out.end(), s.pixels + size_t(y) * size_t(s.pitch),
                       s.pixels + size_t(y) * size_t(s.pitch) + std::min(s.width, int(kW)));
        return out;
    }
    uint64_t Drawn() {
        uint64_t drawn = 0, spared = 0;
        D3dTestFrames(m_device, &drawn, &spared);
        return drawn;
    }
    uint64_t Spared() {
        uint64_t drawn = 0, spared = 0;
        D3dTestFrames(m_device, &drawn, &spared);
        return spared;
    }
    Rig m_rig;
};

TEST_F(D3dFrames, OnADisplayAFrameIsDrawnAgainExactlyWhenSomethingItReadsChanged) {
    WinSetBackend(&kShown);
    Start();
    // The first frame also holds the opening clear; the second starts from
    // the state the first left, as every later one does.
    Frame(Look{});
    Frame(Look{});
    uint64_t drawn = Drawn();
    ASSERT_EQ(Window(), Reference(Look{}));
    struct Case {
        const char* what;
        Look look;
        bool texelWritten;  // the texture is locked and written, the same texel or not
        bool drawnAgain;
    };
    Look texel, constant, state;
    texel.texel = constant.texel = state.texel = 0xFF40C081;
    constant.red = 0.5f;
    state.colorOp = 2;  // SELECTARG1: the texture alone
    // A changed constant or state is also where the next frame starts from:
    // that one is drawn too, the one after it is not.
    const Case cases[] = {
        {"the same frame", Look{}, false, false},
        {"once more the same", Look{}, false, false},
        {"one texel changed", texel, true, true},
        {"the same after it", texel, false, false},
        {"the same texel written again", texel, true, true},
        {"one constant changed", constant, false, true},
        {"the same from the changed constant", constant, false, true},
        {"the same again", constant, false, false},
        {"one state changed", state, false, true},
        {"the same from the changed state", state, false, true},
        {"the same once more", state, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.texelWritten)
            SetTexel(m_rig, c.look.texel);
        int presented = g_presented;
        uint64_t spared = Spared();
        Frame(c.look);
        EXPECT_EQ(Drawn(), drawn + (c.drawnAgain ? 1 : 0));
        EXPECT_EQ(Spared(), spared + (c.drawnAgain ? 0 : 1));
        EXPECT_EQ(g_presented, presented + (c.drawnAgain ? 1 : 0));
        drawn = Drawn();
        EXPECT_EQ(Window(), Reference(c.look));
    }
    // Reading the back buffer within a frame draws that frame: it is not
    // spared, and shows as a full redraw.
    Draw(m_device, m_rig, state);
    std::vector<uint32_t> bb = Pixels();
    for (uint32_t& p : bb)
        p &= 0xFFFFFF;
    EXPECT_EQ(bb, Reference(state));
    ASSERT_EQ(m_device->EndScene(), D3D_OK);
    ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_EQ(Drawn(), drawn + 2);  // once for the read, once for the rest at the present
    EXPECT_EQ(Window(), Reference(state));
}

TEST_F(D3dFrames, WithoutADisplayFramesAreDrawnOnlyWhenTheirPixelsAreRead) {
    Start();
    Frame(Look{});
    Frame(Look{});
    // Nobody looked: the first was never drawn, the second waits.
    EXPECT_EQ(Drawn(), 0u);
    EXPECT_EQ(Spared(), 1u);
    EXPECT_EQ(Window(), Reference(Look{}));
    EXPECT_EQ(Drawn(), 1u);
    EXPECT_EQ(Window(), Reference(Look{}));
    EXPECT_EQ(Drawn(), 1u);
    // A texture written while a kept frame samples it: the frame is drawn
    // first, with the texel it was recorded with.
    Frame(Look{});
    Look texel;
    texel.texel = 0xFF0000FF;
    SetTexel(m_rig, texel.texel);
    EXPECT_EQ(Drawn(), 2u);
    EXPECT_EQ(Window(), Reference(Look{}));
    // A read-back within a frame draws what the frame drew so far; the
    // window still shows the frame presented last.
    Draw(m_device, m_rig, texel);
    std::vector<uint32_t> bb = Pixels();
    for (uint32_t& p : bb)
        p &= 0xFFFFFF;
    EXPECT_EQ(bb, Reference(texel));
    EXPECT_EQ(Drawn(), 3u);
    EXPECT_EQ(Window(), Reference(Look{}));
    EXPECT_EQ(D3dTestSkippedDraws(m_device), 0u);
}

// A caller that draws and never presents nor reads keeps a bounded log:
// past the limit what was recorded is drawn, and the frame goes on; state
// changes alone fold into the frame's start. What is read afterwards is
// what drawing everything at once would give.
TEST_F(D3dFrames, AFrameThatIsNeverPresentedKeepsItsLogBounded) {
    Start();
    constexpr size_t kLimit = 16 << 10;
    D3dTestSetFrameLogLimit(m_device, kLimit);
    size_t most = 0;
    for (int i = 0; i < 200; ++i) {
        Draw(m_device, m_rig, Look{});
        most = std::max(most, D3dTestFrameLogCost(m_device));
    }
    EXPECT_LE(most, kLimit + 4096);  // the limit and one draw's entry
    EXPECT_GT(Drawn(), 10u);
    std::vector<uint32_t> bb = Pixels();  // draws the rest
    for (uint32_t& p : bb)
        p &= 0xFFFFFF;
    EXPECT_EQ(bb, Reference(Look{}));
    uint64_t drawn = Drawn();
    // Only state changes: nothing is drawn for them, and the last value holds.
    Rs(D3DRS_COLORWRITEENABLE, 0);
    most = 0;
    for (int i = 0; i < 4000; ++i) {
        Rs(D3DRS_ALPHAREF, DWORD(i & 0xFF));
        Rs(D3DRS_COLORWRITEENABLE, DWORD(i % 16));
        most = std::max(most, D3dTestFrameLogCost(m_device));
    }
    EXPECT_LE(most, kLimit + 4096);
    EXPECT_EQ(Drawn(), drawn);
    Frame(Look{});  // the write mask ended at 15: the whole frame shows
    EXPECT_EQ(Window(), Reference(Look{}));
    EXPECT_EQ(D3dTestSkippedDraws(m_device), 0u);
}

// The stencil a frame keeps (depth cleared, stencil not) is read by a
// frame that tests it: that frame is drawn every time. One that leaves the
// stencil alone is spared, and so is one that tests neither depth nor
// stencil, whatever it left in the depth surface.
TEST_F(D3dFrames, AFrameThatReadsTheStencilItDidNotClearIsAlwaysDrawn) {
    WinSetBackend(&kShown);
    Start();
    auto frame = [&](bool stencil, DWORD clear) {
        ASSERT_EQ(m_device->Clear(0, nullptr, clear, 0xFF000000, 1, 0), D3D_OK);
        Rs(D3DRS_ZENABLE, 0);
        Rs(D3DRS_STENCILENABLE, stencil);
        Rs(D3DRS_STENCILFUNC, 8);  // ALWAYS
        Rs(D3DRS_STENCILPASS, 5);  // INCRSAT: each frame adds one
        DrawRhw(D3DPT_TRIANGLESTRIP, {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFF},
                                      {kW - 0.5f, -0.5f, 0, 1, 0xFFFFFFFF},
                                      {-0.5f, kH - 0.5f, 0, 1, 0xFFFFFFFF},
                                      {kW - 0.5f, kH - 0.5f, 0, 1, 0xFFFFFFFF}});
        ASSERT_EQ(m_device->EndScene(), D3D_OK);
        ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    };
    const struct {
        const char* what;
        bool stencil;
        DWORD clear;
        bool drawn;
    } cases[] = {
        {"stencil used, depth cleared", true, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, true},
        {"stencil left alone", false, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, false},
        {"neither depth nor stencil tested", false, D3DCLEAR_TARGET, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        frame(c.stencil, c.clear);
        frame(c.stencil, c.clear);
        uint64_t drawn = Drawn();
        frame(c.stencil, c.clear);
        frame(c.stencil, c.clear);
        EXPECT_EQ(Drawn(), drawn + (c.drawn ? 2 : 0));
    }
}

// A draw that the next one draws over entirely is not drawn; wherever any
// of its pixels could still show, it is.
TEST_F(D3dRenderFixture, ADrawTheNextOneCoversIsNotDrawn) {
    constexpr DWORD kLess = 2, kGreater = 5, kAlways = 8;
    struct Case {
        const char* name;
        std::function<void(IDirect3DDevice9*)> before;   // before the first draw
        std::function<void(IDirect3DDevice9*)> between;  // between the two
        bool narrower;         // the second covers the left half only
        uint32_t second;       // the second's texel
        bool skipped;
        uint32_t left, right;  // the colours seen
    };
    auto none = [](IDirect3DDevice9*) {};
    const Case cases[] = {
        {"the same quad, another texture", none, none, false, 0xFF0000FF, true, 0x0000FF, 0x0000FF},
        {"without a depth test", [](IDirect3DDevice9* d) { d->SetRenderState(D3DRS_ZENABLE, 0); }, none, false,
         0xFF0000FF, true, 0x0000FF, 0x0000FF},
        {"a stage state between", none,
         [](IDirect3DDevice9* d) { d->SetTextureStageState(0, D3DTSS_COLOROP, 3); /* SELECTARG2: diffuse */ }, false,
         0xFF0000FF, true, 0xFFFFFF, 0xFFFFFF},
        {"equal depths fail", [](IDirect3DDevice9* d) { d->SetRenderState(D3DRS_ZFUNC, kLess); }, none, false,
         0xFF0000FF, false, 0xFF0000, 0xFF0000},
        {"blended", [](IDirect3DDevice9* d) {
             d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
             d->SetRenderState(D3DRS_SRCBLEND, 2);
             d->SetRenderState(D3DRS_DESTBLEND, 2);
         }, none, false, 0xFF0000FF, false, 0xFF00FF, 0xFF00FF},
        {"alpha tested", [](IDirect3DDevice9* d) {
             d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
             d->SetRenderState(D3DRS_ALPHAFUNC, kGreater);
             d->SetRenderState(D3DRS_ALPHAREF, 0x80);
         }, none, false, 0x000000FF, false, 0xFF0000, 0xFF0000},
        {"a smaller second", none, none, true, 0xFF0000FF, false, 0x0000FF, 0xFF0000},
        {"the second writes no colour", none,
         [](IDirect3DDevice9* d) { d->SetRenderState(D3DRS_COLORWRITEENABLE, 0); }, false, 0xFF0000FF, false,
         0xFF0000, 0xFF0000},
        {"the second always passes", [](IDirect3DDevice9* d) { d->SetRenderState(D3DRS_ZFUNC, kAlways); }, none,
         false, 0xFF0000FF, true, 0x0000FF, 0x0000FF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (m_device)
            m_device->Release();
        m_device = nullptr;
        Open(32, 16);
        IDirect3DTexture9* red = MakeTexture(1, 1, 1);
        IDirect3DTexture9* second = MakeTexture(1, 1, 1);
        Fill(red, 0, {0xFFFF0000}, 1);
        Fill(second, 0, {c.second}, 1);
        Tss(0, D3DTSS_COLOROP, 2);  // SELECTARG1: the texture
        Tss(0, D3DTSS_COLORARG1, 2);
        Tss(0, D3DTSS_COLORARG2, 0);
        Tss(0, D3DTSS_ALPHAOP, 2);
        Tss(0, D3DTSS_ALPHAARG1, 2);
        c.before(m_device);
        m_device->SetTexture(0, red);
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 31.5f, 15.5f, 0, 0, 1, 1));
        m_device->SetTexture(0, second);
        c.between(m_device);
        DrawTex(D3DPT_TRIANGLELIST,
                TexQuad(-0.5f, -0.5f, c.narrower ? 15.5f : 31.5f, 15.5f, 0, 0, 1, 1));
        m_device->SetTexture(0, nullptr);
        red->Release();
        second->Release();
        std::vector<uint32_t> px = Pixels();
        EXPECT_EQ(D3dTestOverdrawn(m_device), c.skipped ? 1u : 0u);
        EXPECT_EQ(px[8 * 32 + 4] & 0xFFFFFF, c.left);
        EXPECT_EQ(px[8 * 32 + 28] & 0xFFFFFF, c.right);
    }
}

}  // namespace

// A turning stage as the pregame screens draw it, with nobody to look: each
// frame draws the scene from another angle into a texture, then full-screen
// passes (a quad through a vertex shader) into two smaller targets,
// which nothing clears, and the back buffer. A frame whose passes cover
// their targets whole leaves nothing of the frame before, so without a
// display no frame is drawn until the window is read; one pass that leaves
// a pixel of its target, blends, or faces away makes the frame before it
// count, and that one is drawn. Either way the window reads as drawing
// every frame in turn would leave it, on the software and the OpenGL
// device alike. A mirror pass before it all, into a small target over part
// of the back buffer's depth surface as the water's reflection draws, is
// the same: cleared where it draws, it leaves nothing of the frame before.
class D3dFramesTurning : public D3dFrames, public ::testing::WithParamInterface<bool> {
protected:
    // The small targets: a pass one column short ends exactly on the last
    // column's centres (2 / 16 is exact).
    static constexpr unsigned kQW = 16, kQH = kH / 4;
    enum Pass { COVERS, SHORT_ON_ODD_FRAMES, BLENDS, FACES_AWAY, SCREEN_QUAD };
    // The mirror pass: none; its target and depth cleared; depth only; both
    // cleared through a viewport short of where it then draws.
    enum Mirror { NO_MIRROR, MIRROR_CLEARED, MIRROR_DEPTH_ONLY, MIRROR_CLEARED_SHORT };
    struct Stage {
        IDirect3DTexture9* mirror = nullptr;  // small, drawn over the back buffer's depth
        IDirect3DTexture9* targets[3] = {};  // the scene, two small ones
        IDirect3DVertexShader9* turn = nullptr;  // m4x4 by c4-c7, colour c0
        IDirect3DVertexShader9* pass = nullptr;  // position and coordinates as given
        IDirect3DVertexDeclaration9* pos = nullptr;
        IDirect3DVertexDeclaration9* posTex = nullptr;
        IDirect3DVertexBuffer9* quad = nullptr;  // a pass's four corners
        IDirect3DIndexBuffer9* indices = nullptr;  // its two triangles
        void Release() {
            if (quad)
                quad->Release();
            if (indices)
                indices->Release();
            for (IDirect3DTexture9* t : targets)
                if (t)
                    t->Release();
            if (mirror)
                mirror->Release();
            if (turn)
                turn->Release();
            if (pass)
                pass->Release();
            if (pos)
                pos->Release();
            if (posTex)
                posTex->Release();
            *this = Stage{};
        }
    };
    void SetUp() override {
        D3dFrames::SetUp();
        if (GetParam()) {
            std::string why;
            const D3dProfile* gl = D3dGlProfile(&why);
            if (!gl)
                GTEST_SKIP() << "no OpenGL 3.3 core context: " << why;
            D3dTestSetAdapters({*gl});
        }
        m_window = Make(0, 0, kW, kH, WS_POPUP | WS_VISIBLE);  // shown 1:1
    }
    void TearDown() override {
        m_stage.Release();
        D3dFrames::TearDown();
    }
    static Stage MakeStage(IDirect3DDevice9* d) {
        Stage s;
        const UINT sizes[3][2] = {{kW, kH}, {kQW, kQH}, {kQW, kQH}};
        for (unsigned i = 0; i < 3; ++i)
            EXPECT_EQ(d->CreateTexture(sizes[i][0], sizes[i][1], 1, D3DUSAGE_RENDERTARGET,
                                       D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &s.targets[i], nullptr),
                      D3D_OK);
        EXPECT_EQ(d->CreateTexture(kQW, kQH, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                   &s.mirror, nullptr),
                  D3D_OK);
        VsAsm turn;
        turn.Dcl(0, 0, 0);
        turn.Op(20, {VsAsm::Dst(R_RASTOUT, 0), VsAsm::Src(R_INPUT, 0), VsAsm::Src(R_CONST, 4)});
        turn.Op(1, {VsAsm::Dst(R_ATTROUT, 0), VsAsm::Src(R_CONST, 0)});
        std::vector<DWORD> tokens = turn.End();
        EXPECT_EQ(d->CreateVertexShader(tokens.data(), &s.turn), D3D_OK);
        VsAsm pass;
        pass.Dcl(0, 0, 0);
        pass.Dcl(5, 0, 1);  // texture coordinates
        pass.Op(1, {VsAsm::Dst(R_RASTOUT, 0), VsAsm::Src(R_INPUT, 0)});
        pass.Op(1, {VsAsm::Dst(R_TEXCRD, 0), VsAsm::Src(R_INPUT, 1)});
        tokens = pass.End();
        EXPECT_EQ(d->CreateVertexShader(tokens.data(), &s.pass), D3D_OK);
        const D3DVERTEXELEMENT9 pos[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, 0, 0}, D3DDECL_END};
        const D3DVERTEXELEMENT9 posTex[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, 0, 0},
                                            {0, 16, D3DDECLTYPE_FLOAT2, 0, 5, 0}, D3DDECL_END};
        EXPECT_EQ(d->CreateVertexDeclaration(pos, &s.pos), D3D_OK);
        EXPECT_EQ(d->CreateVertexDeclaration(posTex, &s.posTex), D3D_OK);
        EXPECT_EQ(d->CreateVertexBuffer(4 * 6 * sizeof(float), 0, 0, D3DPOOL_MANAGED, &s.quad, nullptr),
                  D3D_OK);
        EXPECT_EQ(d->CreateIndexBuffer(6 * sizeof(uint16_t), 0, D3DFMT_INDEX16, D3DPOOL_MANAGED,
                                       &s.indices, nullptr),
                  D3D_OK);
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        void* at = nullptr;
        if (s.indices && s.indices->Lock(0, sizeof indices, &at, 0) == D3D_OK) {
            std::memcpy(at, indices, sizeof indices);
            s.indices->Unlock();
        }
        return s;
    }
    static void Target(IDirect3DDevice9* d, IDirect3DTexture9* t, IDirect3DSurface9* depth) {
        IDirect3DSurface9* s = nullptr;
        ASSERT_EQ(t->GetSurfaceLevel(0, &s), D3D_OK);
        d->SetRenderTarget(0, s);
        s->Release();
        d->SetDepthStencilSurface(depth);
    }
    // A full-screen pass from `source` into the bound target, drawn as
    // `how` says; frame k's short pass leaves the target's last column on
    // odd frames.
    static void FullScreen(IDirect3DDevice9* d, const Stage& s, IDirect3DTexture9* source, Pass how,
                           unsigned k, unsigned width) {
        d->SetTexture(0, source);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        d->SetTextureStageState(0, D3DTSS_COLOROP, 2);  // SELECTARG1: the texture
        d->SetTextureStageState(0, D3DTSS_COLORARG1, 2);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, how == BLENDS);
        d->SetRenderState(D3DRS_SRCBLEND, 2);   // ONE
        d->SetRenderState(D3DRS_DESTBLEND, 2);  // ONE
        d->SetRenderState(D3DRS_CULLMODE, how == FACES_AWAY ? 2 : 3);
        if (how == SCREEN_QUAD) {
            d->SetVertexShader(nullptr);
            d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | 0x100);
            std::vector<TexV> v = TexQuad(-0.5f, -0.5f, float(width) - 0.5f,
                                          float(width == kW ? kH : kQH) - 0.5f, 0, 0, 1, 1,
                                          0xFFFFFFFF);
            ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v.data(), sizeof(TexV)), D3D_OK);
        } else {
            d->SetVertexShader(s.pass);
            d->SetVertexDeclaration(s.posTex);
            // Clockwise on the screen: seen from the front under CULL_CCW.
            const float right = how == SHORT_ON_ODD_FRAMES && k % 2 ? 1 - 2.0f / float(width) : 1;
            const float quad[4][6] = {{-1, 1, 0.5f, 1, 0, 0}, {right, 1, 0.5f, 1, 1, 0},
                                      {-1, -1, 0.5f, 1, 0, 1}, {right, -1, 0.5f, 1, 1, 1}};
            void* at = nullptr;
            ASSERT_EQ(s.quad->Lock(0, sizeof quad, &at, 0), D3D_OK);
            std::memcpy(at, quad, sizeof quad);
            ASSERT_EQ(s.quad->Unlock(), D3D_OK);
            d->SetStreamSource(0, s.quad, 0, sizeof quad[0]);
            d->SetIndices(s.indices);
            ASSERT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3D_OK);
        }
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
        d->SetTexture(0, nullptr);
    }
    // The turning triangle at frame k's angle into the bound target.
    static void Triangle(IDirect3DDevice9* d, const Stage& s, unsigned k) {
        const float a = 0.3f * float(k), c = std::cos(a), sn = std::sin(a);
        const float turn[4][4] = {{c, -sn, 0, 0}, {sn, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        const float colour[4] = {0.9f, 0.6f, 0.2f, 1};
        d->SetVertexShaderConstantF(4, &turn[0][0], 4);
        d->SetVertexShaderConstantF(0, colour, 1);
        d->SetVertexShader(s.turn);
        d->SetVertexDeclaration(s.pos);
        d->SetRenderState(D3DRS_CULLMODE, 1);
        const float tri[3][4] = {{0, 0.8f, 0.5f, 1}, {0.7f, -0.6f, 0.5f, 1}, {-0.7f, -0.6f, 0.5f, 1}};
        ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof tri[0]), D3D_OK);
    }
    // Frame k: the camera at its k-th angle.
    static void StageFrame(IDirect3DDevice9* d, const Stage& s, Pass how, unsigned k, Mirror mirror) {
        IDirect3DSurface9* back = nullptr;
        IDirect3DSurface9* depth = nullptr;
        ASSERT_EQ(d->GetRenderTarget(0, &back), D3D_OK);
        ASSERT_EQ(d->GetDepthStencilSurface(&depth), D3D_OK);
        d->SetRenderState(D3DRS_ZENABLE, 1);
        if (mirror != NO_MIRROR) {
            Target(d, s.mirror, depth);  // the viewport: the target, a corner of the depth
            if (mirror == MIRROR_CLEARED_SHORT) {
                D3DVIEWPORT9 half{0, 0, kQW / 2, kQH, 0, 1};
                d->SetViewport(&half);
            }
            ASSERT_EQ(d->Clear(0, nullptr,
                               mirror == MIRROR_DEPTH_ONLY ? D3DCLEAR_ZBUFFER
                                                           : D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                               0xFF000000, 1, 0),
                      D3D_OK);
            D3DVIEWPORT9 whole{0, 0, kQW, kQH, 0, 1};
            d->SetViewport(&whole);
            Triangle(d, s, k + 1);
        }
        Target(d, s.targets[0], depth);
        ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                           0xFF203040, 1, 0),
                  D3D_OK);
        Triangle(d, s, k);
        d->SetRenderState(D3DRS_ZENABLE, 0);
        Target(d, s.targets[1], nullptr);
        FullScreen(d, s, s.targets[0], COVERS, k, kQW);
        Target(d, s.targets[2], nullptr);
        FullScreen(d, s, s.targets[1], how, k, kQW);
        Target(d, s.targets[1], nullptr);
        FullScreen(d, s, s.targets[2], COVERS, k, kQW);
        d->SetRenderTarget(0, back);
        d->SetDepthStencilSurface(depth);
        back->Release();
        depth->Release();
        ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL,
                           0xFF000000, 1, 0),
                  D3D_OK);
        FullScreen(d, s, s.targets[1], SCREEN_QUAD, k, kW);
    }
    void Turn(Pass how, unsigned k, Mirror mirror = NO_MIRROR) {
        StageFrame(m_device, m_stage, how, k, mirror);
        ASSERT_EQ(m_device->EndScene(), D3D_OK);
        ASSERT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    }
    // Frames 0 to `frames` - 1 from fresh targets, each read once presented:
    // every one drawn in turn.
    std::vector<uint32_t> EveryFrameDrawn(Pass how, unsigned frames, Mirror mirror = NO_MIRROR) {
        m_stage.Release();
        m_stage = MakeStage(m_device);
        std::vector<uint32_t> px;
        for (unsigned k = 0; k < frames; ++k) {
            Turn(how, k, mirror);
            px = Window();
        }
        return px;
    }
    // Six frames from fresh targets, presented with nobody to look: none
    // drawn before the window is read when `spared`, some otherwise; the
    // window reads as drawing every frame in turn leaves it.
    void ExpectReadAsDrawn(Pass how, Mirror mirror, bool spared) {
        constexpr unsigned kFrames = 6;
        std::vector<uint32_t> want = EveryFrameDrawn(how, kFrames, mirror);
        m_stage.Release();
        m_stage = MakeStage(m_device);
        const uint64_t drawn = Drawn();
        for (unsigned k = 0; k < kFrames; ++k)
            Turn(how, k, mirror);
        if (spared)
            EXPECT_EQ(Drawn(), drawn);
        else
            EXPECT_GT(Drawn(), drawn);
        EXPECT_EQ(Window(), want);
        EXPECT_EQ(D3dTestSkippedDraws(m_device), 0u);
    }
    Stage m_stage;
};

TEST_P(D3dFramesTurning, WithoutADisplayFramesOfFullScreenPassesAreDrawnOnlyWhenRead) {
    const struct {
        const char* what;
        Pass how;
        bool spared;  // no frame drawn before the read
    } cases[] = {
        {"passes that cover their targets", COVERS, true},
        {"a pass short of the last column on odd frames", SHORT_ON_ODD_FRAMES, false},
        {"a blending pass", BLENDS, false},
        {"a pass facing away", FACES_AWAY, false},
        {"a pass of screen vertices", SCREEN_QUAD, true},
    };
    Open(kW, kH);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectReadAsDrawn(c.how, NO_MIRROR, c.spared);
    }
}

TEST_P(D3dFramesTurning, WithoutADisplayAMirrorPassClearedWhereItDrawsSparesItsFrame) {
    const struct {
        const char* what;
        Mirror mirror;
        bool spared;
    } cases[] = {
        {"target and depth cleared", MIRROR_CLEARED, true},
        {"depth cleared, the target drawn over what was there", MIRROR_DEPTH_ONLY, false},
        {"cleared short of where it draws", MIRROR_CLEARED_SHORT, false},
    };
    Open(kW, kH);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExpectReadAsDrawn(COVERS, c.mirror, c.spared);
    }
}

INSTANTIATE_TEST_SUITE_P(Devices, D3dFramesTurning, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "OpenGL" : "Software"; });
