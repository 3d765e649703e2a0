// The OpenGL device against the software device: each scene is drawn on a
// device of each kind (EGL without a surface, Mesa's llvmpipe here) and the
// two frames compared.
//
// Tolerance: colours within 2 per channel (GL interpolates and filters in
// its own floating point, the software device in its own), but for
// kTexelEdgePixels per scene where a point-sampled coordinate lands within
// rounding of a texel's edge and the two devices read neighbouring texels
// (or an alpha test at its reference settles apart); coverage equal
// but for a few pixels on edges (kEdgePixels per scene): both devices
// snap to 1/256 pixel and follow the top-left rule, but the vertices GL
// makes when it clips, and its line rule at a segment's ends, may settle a
// pixel whose centre lies within a snap step of an edge apart. A shift of
// half a pixel, a flipped winding or a wrong depth range moves whole rows,
// columns or primitives and fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <epoxy/gl.h>
#include <sys/wait.h>

#include "platform/d3d9/gl.h"
#include "platform/d3d9/internal.h"
#include "platform/d3d9/rendertest.h"
#include "testing/testing.h"

namespace {

// Mesa's rasteriser runs LLVM's optimiser over every shader it compiles,
// which costs these tests (and the other tests of the OpenGL device in this
// executable) far more than drawing their small frames: they compare what
// is drawn, not how fast, so the compiler skips it here. Set before main,
// ahead of the first context; a setting of the caller's wins.
[[maybe_unused]] const bool s_quickShaderCompiles = setenv("GALLIVM_PERF", "nopt", 0) == 0;

using namespace d3dtest;

constexpr unsigned kGlW = 64, kGlH = 48;
// Values of the states the scenes set that the declarations leave out.
constexpr DWORD kCmpEqual = 3, kCmpGreaterEqual = 7, kCmpAlways = 8;
constexpr DWORD kTopModulate2x = 5, kTopAdd = 7;
constexpr DWORD kTaDiffuse = 0, kTaTfactor = 3, kTaComplement = 0x10;
constexpr unsigned kEdgePixels = 4;
constexpr int kTolerance = 2;
constexpr unsigned kTexelEdgePixels = 2;

class D3dGlCompare : public D3dRenderFixture {
protected:
    void SetUp() override {
        D3dRenderFixture::SetUp();
        std::string why;
        m_gl = win::D3dGlProfile(&why);
        if (!m_gl)
            GTEST_SKIP() << "no OpenGL 3.3 core context: " << why;
    }
    // Opens a fresh device of the kind, on a fresh Direct3D object.
    void OpenOn(bool gl, unsigned w, unsigned h) {
        if (m_device)
            m_device->Release();
        m_device = nullptr;
        if (m_pass)
            m_pass->Release();
        if (m_decl)
            m_decl->Release();
        m_pass = nullptr;
        m_decl = nullptr;
        if (m_d3d)
            m_d3d->Release();
        m_d3d = nullptr;
        if (m_module)
            FreeLibrary(m_module);
        m_module = nullptr;
        win::D3dTestSetAdapters({gl ? *m_gl : *win::D3dProfileFind("sm2")});
        Open(w, h);
    }
    // The scene's frame on each device.
    void Both(const std::function<void()>& scene, std::vector<uint32_t>* soft,
              std::vector<uint32_t>* gl, unsigned w = kGlW, unsigned h = kGlH) {
        OpenOn(false, w, h);
        scene();
        *soft = Pixels();
        EXPECT_EQ(win::D3dTestSkippedDraws(m_device), 0u);
        OpenOn(true, w, h);
        scene();
        *gl = Pixels();
        EXPECT_EQ(win::D3dTestSkippedDraws(m_device), 0u);
    }
    struct Diff {
        unsigned coverage = 0;  // pixels one device drew and the other did not
        int worst = 0;          // largest channel difference where both drew
        unsigned beyond = 0;    // pixels both drew whose colours differ by more than kTolerance
    };
    // Drawn pixels are those that differ from the clear colour `bg`.
    static Diff Compare(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                        uint32_t bg, bool alpha = false) {
        Diff d;
        uint32_t mask = alpha ? 0xFFFFFFFFu : 0xFFFFFFu;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            uint32_t pa = a[i] & mask, pb = b[i] & mask;
            if ((pa == (bg & mask)) != (pb == (bg & mask))) {
                ++d.coverage;
                continue;
            }
            int worst = 0;
            for (int ch = 0; ch < (alpha ? 4 : 3); ++ch)
                worst = std::max(worst, std::abs(int(pa >> (8 * ch) & 0xFF) -
                                                 int(pb >> (8 * ch) & 0xFF)));
            d.beyond += worst > kTolerance;
            d.worst = std::max(d.worst, worst);
        }
        return d;
    }
    void ExpectAlike(const std::function<void()>& scene, uint32_t bg = 0,
                     unsigned edges = kEdgePixels) {
        std::vector<uint32_t> soft, gl;
        Both(scene, &soft, &gl);
        Diff d = Compare(soft, gl, bg);
        EXPECT_LE(d.coverage, edges);
        EXPECT_LE(d.beyond, kTexelEdgePixels) << "worst channel difference " << d.worst;
        // The scene must draw something, or it shows nothing.
        EXPECT_NE(std::count(soft.begin(), soft.end(), soft[0]), std::ptrdiff_t(soft.size()));
    }

    // DrawClip's pass with c0 added to the colour: `mov oPos, v0; add oD0,
    // v1, c0`.
    void TintedPass() {
        VsAsm a;
        a.Dcl(0, 0, 0).Dcl(10, 0, 1);
        a.Op(1, {VsAsm::Dst(R_RASTOUT, 0), VsAsm::Src(R_INPUT, 0)});
        a.Op(2, {VsAsm::Dst(R_ATTROUT, 0), VsAsm::Src(R_INPUT, 1), VsAsm::Src(R_CONST, 0)});
        std::vector<DWORD> tokens = a.End();
        ASSERT_EQ(m_device->CreateVertexShader(tokens.data(), &m_pass), D3D_OK);
        const D3DVERTEXELEMENT9 els[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, 0, 0},
                                         {0, 16, D3DDECLTYPE_D3DCOLOR, 0, 10, 0},
                                         D3DDECL_END};
        ASSERT_EQ(m_device->CreateVertexDeclaration(els, &m_decl), D3D_OK);
    }

    // One translated vertex stage drawn with two fragment stages and the
    // fixed vertex stage between: the constants a pairing gave the vertex
    // stage are the ones the next pairing finds, whether the card links
    // each pair into one program or runs the stages as programs of their
    // own (the constants then belong to the vertex stage's program, which
    // every pairing shares).
    void VertexStageAcrossFragmentStages() {
        IDirect3DDevice9* d = m_device;
        TintedPass();
        auto tri = [](float x, float y) {
            return std::vector<ClipV4>{{x, y, 0.5f, 1.0f, 0xFF400000},
                                       {x + 0.5f, y + 0.8f, 0.5f, 1.0f, 0xFF004000},
                                       {x + 0.8f, y, 0.5f, 1.0f, 0xFF000040}};
        };
        const float dim[4] = {0.25f, 0.25f, 0.25f, 0}, bright[4] = {0.5f, 0.75f, 0.125f, 0};
        Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        Tss(0, D3DTSS_COLORARG1, kTaDiffuse);
        ASSERT_EQ(d->SetVertexShaderConstantF(0, dim, 1), D3D_OK);
        DrawClip(D3DPT_TRIANGLELIST, tri(-0.9f, -0.9f), {0, 1, 2});
        // Another fragment stage: the colour plus the texture factor.
        Tss(0, D3DTSS_COLOROP, kTopAdd);
        Tss(0, D3DTSS_COLORARG1, kTaTfactor);
        Tss(0, D3DTSS_COLORARG2, kTaDiffuse);
        Rs(D3DRS_TEXTUREFACTOR, 0x00201008);
        ASSERT_EQ(d->SetVertexShaderConstantF(0, bright, 1), D3D_OK);
        DrawClip(D3DPT_TRIANGLELIST, tri(0.05f, -0.9f), {0, 1, 2});
        // The fixed vertex stage, then the first pairing again with the
        // constant it had.
        DrawRhw(D3DPT_TRIANGLELIST, {{2.2f, 30.3f, 0.5f, 1, 0xFF80A0C0},
                                     {20.6f, 44.1f, 0.5f, 1, 0xFF80A0C0},
                                     {12.3f, 46.7f, 0.5f, 1, 0xFF80A0C0}});
        Tss(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        Tss(0, D3DTSS_COLORARG1, kTaDiffuse);
        ASSERT_EQ(d->SetVertexShaderConstantF(0, dim, 1), D3D_OK);
        DrawClip(D3DPT_TRIANGLELIST, tri(0.05f, 0.05f), {0, 1, 2});
    }

    const win::D3dProfile* m_gl = nullptr;
};

// --- geometry: screen and clip-space vertices, culling, clipping, depth ---

TEST_F(D3dGlCompare, ScreenTrianglesShadeAndCullAlike) {
    ExpectAlike([&] {
        Rs(D3DRS_CULLMODE, 3);  // counter-clockwise ones go
        DrawRhw(D3DPT_TRIANGLELIST,
                {{3.2f, 2.7f, 0.5f, 1, 0xFFFF0000}, {40.6f, 5.3f, 0.5f, 1, 0xFF00FF00},
                 {12.4f, 37.1f, 0.5f, 1, 0xFF0000FF},
                 // counter-clockwise on the screen: culled on both
                 {45.3f, 3.3f, 0.5f, 1, 0xFFFFFFFF}, {50.2f, 30.6f, 0.5f, 1, 0xFFFFFFFF},
                 {60.7f, 4.1f, 0.5f, 1, 0xFFFFFFFF}});
        Rs(D3DRS_CULLMODE, 2);  // now clockwise ones go
        DrawRhw(D3DPT_TRIANGLESTRIP, {{30.3f, 40.2f, 0.5f, 1, 0xFF808000},
                                      {35.7f, 20.4f, 0.5f, 1, 0xFF008080},
                                      {62.1f, 46.3f, 0.5f, 1, 0xFF800080},
                                      {60.2f, 24.8f, 0.5f, 1, 0xFF404040}});
    });
}

TEST_F(D3dGlCompare, ClipSpaceTrianglesThroughAVertexShaderLandAlike) {
    ExpectAlike([&] {
        // Perspective (w differs), one triangle crossing the near plane
        // and one beyond the viewport's side.
        DrawClip(D3DPT_TRIANGLELIST,
                 {{-0.83f, -0.71f, 0.2f, 1.0f, 0xFFFF8000}, {0.41f, 0.93f, 0.4f, 1.3f, 0xFF00FF80},
                  {0.77f, -0.52f, 0.7f, 2.1f, 0xFF8000FF},
                  {-0.9f, 0.2f, -0.5f, 1.0f, 0xFFFFFFFF}, {-0.2f, 0.8f, 0.5f, 1.0f, 0xFF00FFFF},
                  {0.1f, 0.1f, 0.6f, 1.0f, 0xFFFF00FF},
                  {0.6f, 0.6f, 0.3f, 1.0f, 0xFF20A020}, {1.7f, 0.9f, 0.3f, 1.0f, 0xFF20A020},
                  {0.9f, -0.3f, 0.3f, 1.0f, 0xFFA02020}},
                 {0, 1, 2, 3, 4, 5, 6, 7, 8});
    });
}

// A program that reads only c0 keeps only that register: constants set
// past it, and changed between draws, go nowhere on the card (the
// locations after the kept ones belong to other uniforms).
TEST_F(D3dGlCompare, ConstantsPastThoseAProgramReadsStayOffTheCard) {
    const unsigned errors = win::d3d::GlDrawErrors();
    ExpectAlike([&] {
        TintedPass();
        std::vector<float> consts(12 * 4, 0.25f);
        ASSERT_EQ(m_device->SetVertexShaderConstantF(0, consts.data(), 12), D3D_OK);
        const std::vector<ClipV4> tri = {{-0.8f, -0.7f, 0.5f, 1.0f, 0xFF400000},
                                         {0.0f, 0.8f, 0.5f, 1.0f, 0xFF004000},
                                         {0.7f, -0.6f, 0.5f, 1.0f, 0xFF000040}};
        DrawClip(D3DPT_TRIANGLELIST, tri, {0, 1, 2});
        const float high[4] = {1, 1, 1, 1};
        ASSERT_EQ(m_device->SetVertexShaderConstantF(9, high, 1), D3D_OK);
        DrawClip(D3DPT_TRIANGLELIST, tri, {0, 1, 2});
        const float low[4] = {0.5f, 0, 0, 0};
        ASSERT_EQ(m_device->SetVertexShaderConstantF(0, low, 1), D3D_OK);
        DrawClip(D3DPT_TRIANGLELIST, {{-0.9f, 0.9f, 0.4f, 1.0f, 0xFF000000},
                                      {-0.5f, 0.9f, 0.4f, 1.0f, 0xFF000000},
                                      {-0.9f, 0.5f, 0.4f, 1.0f, 0xFF000000}},
                 {0, 1, 2});
    });
    EXPECT_EQ(win::d3d::GlDrawErrors(), errors);
}

TEST_F(D3dGlCompare, AVertexStageKeepsItsConstantsAcrossFragmentStages) {
    ExpectAlike([&] { VertexStageAcrossFragmentStages(); });
}

// A device made after another is gone may draw on the context that one
// left (a context costs the driver more to make than the rest of a
// device): it starts from the default states all the same.
TEST_F(D3dGlCompare, ADeviceAfterAnotherStartsFromTheDefaultStates) {
    OpenOn(true, kGlW, kGlH);
    Rs(D3DRS_ALPHABLENDENABLE, 1);
    Rs(D3DRS_SRCBLEND, 2);
    Rs(D3DRS_DESTBLEND, 2);
    Rs(D3DRS_COLORWRITEENABLE, 1);
    Rs(D3DRS_CULLMODE, 2);
    Rs(D3DRS_FILLMODE, 2);
    Tss(0, D3DTSS_COLOROP, kTopAdd);
    Tss(0, D3DTSS_COLORARG1, kTaTfactor);
    Tss(0, D3DTSS_COLORARG2, kTaDiffuse);
    Rs(D3DRS_TEXTUREFACTOR, 0x00FF0000);
    DrawRhw(D3DPT_TRIANGLELIST, {{3.2f, 2.7f, 0.5f, 1, 0xFF00FF00},
                                 {12.4f, 37.1f, 0.5f, 1, 0xFF00FF00},
                                 {40.6f, 5.3f, 0.5f, 1, 0xFF00FF00}});
    (void)Pixels();
    ExpectAlike([&] {
        DrawRhw(D3DPT_TRIANGLELIST, {{3.2f, 2.7f, 0.5f, 1, 0xFF2060A0},
                                     {40.6f, 5.3f, 0.5f, 1, 0xFF40C020},
                                     {12.4f, 37.1f, 0.5f, 1, 0xFFA02040}});
    });
}

// A driver that cannot link the stages apart gets each pair linked into
// one program: the scene draws alike that way too. Mesa offers such a
// driver when told to give OpenGL 3.3 without the extension, which it
// reads once a process: the test runs again in a process of its own.
TEST_F(D3dGlCompare, LinkedPairsDrawAsSeparateStagesDo) {
    if (!std::getenv("QV_TEST_GL_NO_SEPARATE_STAGES")) {
        std::string output;
        const int status = TestRunSelf({"--gtest_filter=D3dGlCompare.LinkedPairsDrawAsSeparateStagesDo"}, &output,
                                       {"QV_TEST_GL_NO_SEPARATE_STAGES=1", "MESA_GL_VERSION_OVERRIDE=3.3",
                                        "MESA_EXTENSION_OVERRIDE=-GL_ARB_separate_shader_objects"});
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    ExpectAlike([&] { VertexStageAcrossFragmentStages(); });
    // The context the device drew with (current on this thread).
    EXPECT_LT(epoxy_gl_version(), 41);
    EXPECT_FALSE(epoxy_has_gl_extension("GL_ARB_separate_shader_objects"));
}

TEST_F(D3dGlCompare, ViewportDepthRangeAndTestAgree) {
    // Depth cleared to 0.3: a triangle at clip depth 0.1 passes only where
    // depth runs 0..1 as in Direct3D (GL's -1..1 would place it at 0.55).
    ExpectAlike([&] {
        Clear(0xFF000000, 0.3f);
        DrawClip(D3DPT_TRIANGLELIST,
                 {{-0.9f, -0.9f, 0.1f, 1, 0xFFFF0000}, {0.0f, 0.9f, 0.1f, 1, 0xFFFF0000},
                  {0.9f, -0.8f, 0.1f, 1, 0xFFFF0000}},
                 {0, 1, 2});
        // A viewport over the right half with depth 0.5..1: the same depth
        // lands at 0.55 there and fails against 0.3 ...
        D3DVIEWPORT9 vp{32, 0, 32, 48, 0.5f, 1.0f};
        ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
        DrawClip(D3DPT_TRIANGLELIST,
                 {{-0.9f, -0.9f, 0.1f, 1, 0xFF00FF00}, {0.0f, 0.9f, 0.1f, 1, 0xFF00FF00},
                  {0.9f, -0.8f, 0.1f, 1, 0xFF00FF00}},
                 {0, 1, 2});
        // ... unless the test passes greater values.
        Rs(D3DRS_ZFUNC, kCmpGreaterEqual);
        DrawClip(D3DPT_TRIANGLELIST,
                 {{-0.5f, -0.5f, 0.1f, 1, 0xFF0000FF}, {0.0f, 0.5f, 0.1f, 1, 0xFF0000FF},
                  {0.5f, -0.5f, 0.1f, 1, 0xFF0000FF}},
                 {0, 1, 2});
    });
}

TEST_F(D3dGlCompare, PixelCentresSitOnIntegers) {
    // A rectangle from -0.5 to 9.5 covers pixels 0-9 exactly: a device a
    // half pixel off covers 1-10 or 0-10 and fails on a whole column.
    std::vector<uint32_t> soft, gl;
    Both(
        [&] {
            DrawRhw(D3DPT_TRIANGLELIST,
                    {{-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF}, {9.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF},
                     {9.5f, 7.5f, 0.5f, 1, 0xFFFFFFFF}, {-0.5f, -0.5f, 0.5f, 1, 0xFFFFFFFF},
                     {9.5f, 7.5f, 0.5f, 1, 0xFFFFFFFF}, {-0.5f, 7.5f, 0.5f, 1, 0xFFFFFFFF}});
            DrawClip(D3DPT_TRIANGLELIST,
                     // clip x -0.5 .. 0 covers screen 16 .. 32 - 0.5 of 64: pixels 16-31
                     {{-0.5f, 0.5f, 0.5f, 1, 0xFF00FF00}, {0.0f, 0.5f, 0.5f, 1, 0xFF00FF00},
                      {0.0f, -0.5f, 0.5f, 1, 0xFF00FF00}, {-0.5f, -0.5f, 0.5f, 1, 0xFF00FF00}},
                     {0, 1, 2, 0, 2, 3});
        },
        &soft, &gl);
    Diff d = Compare(soft, gl, 0);
    EXPECT_EQ(d.coverage, 0u);
    for (unsigned y = 0; y < kGlH; ++y)
        for (unsigned x = 0; x < kGlW; ++x) {
            bool white = x < 10 && y < 8;
            bool green = x >= 16 && x < 32 && y >= 12 && y < 36;
            uint32_t want = white ? 0xFFFFFF : green ? 0x00FF00 : 0;
            ASSERT_EQ(gl[y * kGlW + x] & 0xFFFFFF, want) << x << "," << y;
        }
}

TEST_F(D3dGlCompare, LinesAndWireFramesAgree) {
    // Diamond-exit lines on both, their last pixels with LASTPIXEL (on by
    // default) and without.
    ExpectAlike([&] {
        DrawRhw(D3DPT_LINESTRIP, {{3.3f, 44.2f, 0.5f, 1, 0xFF00FF00}, {20.2f, 30.3f, 0.5f, 1, 0xFF0000FF},
                                  {40.3f, 44.4f, 0.5f, 1, 0xFFFF00FF}});
        DrawRhw(D3DPT_LINELIST, {{40.2f, 2.2f, 0.5f, 1, 0xFFFFFF00}, {60.3f, 12.3f, 0.5f, 1, 0xFFFFFF00}});
        Rs(16 /* LASTPIXEL */, 0);
        DrawRhw(D3DPT_LINELIST, {{2.3f, 3.6f, 0.5f, 1, 0xFFFF0000}, {50.2f, 20.3f, 0.5f, 1, 0xFF00FF00},
                                 {5.2f, 40.3f, 0.5f, 1, 0xFFFFFFFF}, {30.4f, 8.2f, 0.5f, 1, 0xFFFFFFFF}});
        Rs(D3DRS_FILLMODE, 2);
        DrawRhw(D3DPT_TRIANGLELIST, {{35.3f, 25.2f, 0.5f, 1, 0xFF00FFFF},
                                     {60.2f, 30.4f, 0.5f, 1, 0xFF00FFFF},
                                     {40.3f, 45.2f, 0.5f, 1, 0xFF00FFFF}});
    }, 0, 8);
}

TEST_F(D3dGlCompare, ClearsOfRectanglesAndTheViewportAgree) {
    ExpectAlike([&] {
        Clear(0xFF102030, 0.25f, 7);
        D3DRECT r[2] = {{3, 4, 20, 30}, {15, 25, 70, 60}};  // the second beyond the target
        ASSERT_EQ(m_device->Clear(2, r, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFFC08040, 0.75f, 0),
                  D3D_OK);
        D3DVIEWPORT9 vp{40, 2, 20, 10, 0, 1};
        ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1, 0), D3D_OK);
        // What the clears left in depth and stencil decides where these land.
        D3DVIEWPORT9 all{0, 0, kGlW, kGlH, 0, 1};
        ASSERT_EQ(m_device->SetViewport(&all), D3D_OK);
        Rs(D3DRS_STENCILENABLE, 1);
        Rs(D3DRS_STENCILFUNC, kCmpEqual);
        Rs(D3DRS_STENCILREF, 7);
        DrawRhw(D3DPT_TRIANGLELIST, {{0.3f, 0.2f, 0.5f, 1, 0xFFFFFFFF},
                                     {63.6f, 0.3f, 0.5f, 1, 0xFFFFFFFF},
                                     {0.2f, 47.6f, 0.5f, 1, 0xFFFFFFFF}});
    }, 0x102030);
}

// --- textures and the stages ---

struct StageCase {
    const char* name;
    std::function<void(D3dGlCompare*)> setup;
};

class D3dGlStages : public D3dGlCompare {
public:
    using D3dGlCompare::Samp;
    using D3dGlCompare::Tss;
    using D3dGlCompare::Rs;
    // A 16 x 16 texture of colour and alpha ramps with mip levels of
    // their own colours.
    IDirect3DTexture9* Checker(D3DFORMAT f = D3DFMT_A8R8G8B8) {
        IDirect3DTexture9* t = MakeTexture(16, 16, 3, f);
        for (UINT l = 0; l < 3; ++l) {
            UINT s = 16 >> l;
            std::vector<uint32_t> px(s * s);
            for (UINT y = 0; y < s; ++y)
                for (UINT x = 0; x < s; ++x)
                    px[y * s + x] = l == 0 ? (((x ^ y) & 1) ? 0xFFE0C040u : 0x40204080u) +
                                                 (x * 8 << 16) + y * 8
                                            : 0xFF000000u | (l == 1 ? 0xFF00u : 0xFFu);
            if (f == D3DFMT_A8R8G8B8) {
                Fill(t, l, px, s);
            } else {
                std::vector<uint8_t> b(s * s * 2);
                for (size_t i = 0; i < px.size(); ++i) {
                    uint32_t c = px[i];
                    uint16_t v = uint16_t((c >> 28) << 12 | (c >> 20 & 0xF) << 8 |
                                          (c >> 12 & 0xF) << 4 | (c >> 4 & 0xF));
                    b[2 * i] = uint8_t(v), b[2 * i + 1] = uint8_t(v >> 8);
                }
                FillBytes(t, l, b, s * 2);
            }
        }
        return t;
    }
    void DrawTextured(const StageCase& c) {
        IDirect3DTexture9* t = Checker();
        m_device->SetTexture(0, t);
        c.setup(this);
        // A magnified quad, a minified one and a rotated perspective one.
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(1.3f, 1.2f, 30.6f, 22.7f, 0.1f, 0.05f, 0.9f, 0.8f,
                                            0xFFC08040));
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(34.2f, 2.3f, 41.7f, 9.6f, 0, 0, 2, 2, 0xFFFFFFFF));
        DWORD mip = 0;
        m_device->GetSamplerState(0, D3DSAMP_MIPFILTER, &mip);
        if (mip) {
            // Perspective decides levels by derivatives each device takes
            // its own way (GL's across a 2 x 2 quad): only affine scenes.
            m_device->SetTexture(0, nullptr);
            t->Release();
            return;
        }
        std::vector<TexV> v = {{36.3f, 26.1f, 0.5f, 1.0f, 0xFF40FF40, 0, 0},
                               {62.2f, 30.3f, 0.5f, 0.5f, 0xFFFF4040, 1.5f, 0},
                               {44.6f, 46.2f, 0.5f, 0.25f, 0xFF4040FF, 0, 1.5f}};
        DrawTex(D3DPT_TRIANGLELIST, v);
        m_device->SetTexture(0, nullptr);
        t->Release();
    }
};

std::vector<StageCase> Cases() {
    auto tfactor = [](D3dGlCompare* f, DWORD v) {
        static_cast<D3dGlStages*>(f)->Rs(D3DRS_TEXTUREFACTOR, v);
    };
    auto tss = [](D3dGlCompare* f, DWORD st, DWORD type, DWORD v) {
        static_cast<D3dGlStages*>(f)->Tss(st, type, v);
    };
    auto samp = [](D3dGlCompare* f, DWORD type, DWORD v) {
        static_cast<D3dGlStages*>(f)->Samp(0, type, v);
    };
    return {
        {"ModulatePoint", [](D3dGlCompare*) {}},
        {"LinearMipPoint",
         [=](D3dGlCompare* f) {
             samp(f, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
             samp(f, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
             samp(f, D3DSAMP_MIPFILTER, D3DTEXF_POINT);
         }},
        {"ClampAndMirror",
         [=](D3dGlCompare* f) {
             samp(f, D3DSAMP_ADDRESSU, 3);
             samp(f, D3DSAMP_ADDRESSV, 2);
         }},
        {"Modulate2xTfactor",
         [=](D3dGlCompare* f) {
             tfactor(f, 0x80406080);
             tss(f, 0, D3DTSS_COLOROP, kTopModulate2x);
             tss(f, 0, D3DTSS_COLORARG2, kTaTfactor);
             tss(f, 0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
             tss(f, 0, D3DTSS_ALPHAARG2, kTaTfactor);
         }},
        {"AddComplementAlphaReplicate",
         [=](D3dGlCompare* f) {
             tss(f, 0, D3DTSS_COLOROP, kTopAdd);
             tss(f, 0, D3DTSS_COLORARG1, D3DTA_TEXTURE | kTaComplement);
             tss(f, 0, D3DTSS_COLORARG2, kTaDiffuse | 0x20 /* ALPHAREPLICATE */);
         }},
        {"BlendTextureAlphaThenCurrentAlpha",
         [=](D3dGlCompare* f) {
             tfactor(f, 0x60FF2010);
             tss(f, 0, D3DTSS_COLOROP, 13 /* BLENDTEXTUREALPHA */);
             tss(f, 0, D3DTSS_COLORARG2, kTaTfactor);
             tss(f, 1, D3DTSS_COLOROP, 16 /* BLENDCURRENTALPHA */);
             tss(f, 1, D3DTSS_COLORARG1, D3DTA_CURRENT);
             tss(f, 1, D3DTSS_COLORARG2, kTaDiffuse);
             tss(f, 1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
             tss(f, 1, D3DTSS_ALPHAARG1, kTaTfactor);
         }},
        {"AddSmoothModulateAlphaAddColor",
         [=](D3dGlCompare* f) {
             tss(f, 0, D3DTSS_COLOROP, 11 /* ADDSMOOTH */);
             tss(f, 1, D3DTSS_COLOROP, 18 /* MODULATEALPHA_ADDCOLOR */);
             tss(f, 1, D3DTSS_COLORARG1, D3DTA_CURRENT);
             tss(f, 1, D3DTSS_COLORARG2, kTaDiffuse);
         }},
        {"AlphaBlendTestAndFog",
         [=](D3dGlCompare* f) {
             auto* s = static_cast<D3dGlStages*>(f);
             s->Rs(D3DRS_ALPHABLENDENABLE, 1);
             s->Rs(D3DRS_SRCBLEND, 5);
             s->Rs(D3DRS_DESTBLEND, 6);
             s->Rs(D3DRS_ALPHATESTENABLE, 1);
             s->Rs(D3DRS_ALPHAREF, 0x50);
             s->Rs(D3DRS_ALPHAFUNC, kCmpGreaterEqual);
             s->Rs(D3DRS_FOGENABLE, 1);
             s->Rs(D3DRS_FOGCOLOR, 0x00336699);
         }},
    };
}

TEST_F(D3dGlStages, EveryStageCaseDrawsAlike) {
    for (const StageCase& c : Cases()) {
        SCOPED_TRACE(c.name);
        ExpectAlike([&] { DrawTextured(c); }, 0, kEdgePixels * 2);
    }
}

TEST_F(D3dGlStages, ATextureDrawnIntoIsSampledAlike) {
    ExpectAlike([&] {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(m_device->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                          D3DPOOL_DEFAULT, &t, nullptr),
                  D3D_OK);
        IDirect3DSurface9* level = nullptr;
        ASSERT_EQ(t->GetSurfaceLevel(0, &level), D3D_OK);
        IDirect3DSurface9* bb = BackBuffer();
        ASSERT_EQ(m_device->SetRenderTarget(0, level), D3D_OK);
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF3050A0, 1, 0), D3D_OK);
        DrawRhw(D3DPT_TRIANGLELIST, {{1.3f, 1.2f, 0.5f, 1, 0xFFFF0000},
                                     {14.6f, 3.3f, 0.5f, 1, 0xFF00FF00},
                                     {4.2f, 14.6f, 0.5f, 1, 0xFFFFFF00}});
        ASSERT_EQ(m_device->SetRenderTarget(0, bb), D3D_OK);
        m_device->SetTexture(0, t);
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(1.5f, 1.5f, 49.5f, 41.5f, 0, 0, 1, 1));
        m_device->SetTexture(0, nullptr);
        level->Release();
        bb->Release();
        t->Release();
    });
}

TEST_F(D3dGlStages, A4R4G4B4AndCubeTexturesSampleAlike) {
    ExpectAlike([&] {
        IDirect3DTexture9* t = Checker(D3DFMT_A4R4G4B4);
        m_device->SetTexture(0, t);
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(1.3f, 1.2f, 30.6f, 22.7f, 0.1f, 0.05f, 0.9f, 0.8f));
        m_device->SetTexture(0, nullptr);
        t->Release();
        // A cube of 4 x 4 faces, each face's texels their own colours,
        // swept over each face by direction.
        IDirect3DCubeTexture9* c = nullptr;
        ASSERT_EQ(m_device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &c,
                                              nullptr),
                  D3D_OK);
        for (DWORD f = 0; f < 6; ++f) {
            D3DLOCKED_RECT lr{};
            ASSERT_EQ(c->LockRect(f, 0, &lr, nullptr, 0), D3D_OK);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 4; ++x) {
                    uint32_t v = 0xFF000000u | (30 * f + 10) << 16 | (40 + 50 * x) << 8 |
                                 (30 + 60 * y);
                    std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &v, 4);
                }
            c->UnlockRect(f, 0);
        }
        m_device->SetTexture(0, c);
        ASSERT_EQ(m_device->SetFVF(D3DFVF_XYZRHW | 0x100 | 0x10000 /* TEXCOORDSIZE3(0) */),
                  D3D_OK);
        struct V {
            float x, y, z, rhw;
            float s, t, r;
        };
        // Major axis per face, the other two swept from -0.9 to 0.9.
        const float axes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
        for (int f = 0; f < 6; ++f) {
            float x0 = 34.5f + float(f % 3) * 9.7f, y0 = 26.3f + float(f / 3) * 10.6f;
            int major = f / 2, a = (major + 1) % 3, b = (major + 2) % 3;
            auto at = [&](float x, float y, float u, float v) {
                V p{x, y, 0.5f, 1, 0, 0, 0};
                float* c3 = &p.s;
                c3[major] = axes[f][major];
                c3[a] = u;
                c3[b] = v;
                return p;
            };
            const V v[6] = {at(x0, y0, -0.9f, -0.9f), at(x0 + 8.3f, y0, 0.9f, -0.9f),
                            at(x0 + 8.3f, y0 + 8.3f, 0.9f, 0.9f), at(x0, y0, -0.9f, -0.9f),
                            at(x0 + 8.3f, y0 + 8.3f, 0.9f, 0.9f), at(x0, y0 + 8.3f, -0.9f, 0.9f)};
            ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, v, sizeof(V)), D3D_OK);
        }
        m_device->SetTexture(0, nullptr);
        c->Release();
    });
}

TEST_F(D3dGlStages, StencilAndWriteMaskAgree) {
    ExpectAlike([&] {
        Clear(0xFF000000, 1.0f, 3);
        Rs(D3DRS_STENCILENABLE, 1);
        Rs(D3DRS_STENCILFUNC, kCmpEqual);
        Rs(D3DRS_STENCILREF, 3);
        Rs(D3DRS_STENCILPASS, 4 /* INCRSAT */);
        Rs(D3DRS_COLORWRITEENABLE, 0x3);  // red and green only
        // Two overlapping triangles counting up, then an equal-4 pass.
        DrawRhw(D3DPT_TRIANGLELIST, {{2.3f, 2.2f, 0.5f, 1, 0xFFFFFFFF},
                                     {50.6f, 4.3f, 0.5f, 1, 0xFFFFFFFF},
                                     {8.2f, 44.6f, 0.5f, 1, 0xFFFFFFFF}});
        DrawRhw(D3DPT_TRIANGLELIST, {{10.3f, 10.2f, 0.5f, 1, 0xFF0000FF},
                                     {20.6f, 40.3f, 0.5f, 1, 0xFF0000FF},
                                     {60.2f, 20.6f, 0.5f, 1, 0xFF0000FF}});
        Rs(D3DRS_STENCILREF, 4);
        Rs(D3DRS_COLORWRITEENABLE, 0xF);
        DrawRhw(D3DPT_TRIANGLELIST, {{0.3f, 0.2f, 0.5f, 1, 0xFF4080C0},
                                     {63.6f, 0.3f, 0.5f, 1, 0xFF4080C0},
                                     {0.2f, 47.6f, 0.5f, 1, 0xFF4080C0}});
    });
}

// Separate alpha blending: the alpha channel takes its own factors and
// operation while colours blend by source alpha, into a target with alpha.
// One triangle adds its alpha under ONE/ONE, one subtracts it from the
// target's (REVSUBTRACT), one takes the larger (MAX).
TEST_F(D3dGlCompare, SeparateAlphaBlendingBlendsTheAlphaApart) {
    std::vector<uint32_t> out[2];
    for (bool gl : {false, true}) {
        OpenOn(gl, kGlW, kGlH);
        IDirect3DSurface9* rt = nullptr;
        ASSERT_EQ(m_device->CreateRenderTarget(kGlW, kGlH, D3DFMT_A8R8G8B8, 0, 0, 1, &rt,
                                               nullptr),
                  D3D_OK);
        ASSERT_EQ(m_device->SetRenderTarget(0, rt), D3D_OK);
        Clear(0x80406020);
        Rs(D3DRS_ALPHABLENDENABLE, 1);
        Rs(D3DRS_SRCBLEND, 5 /* SRCALPHA */);
        Rs(D3DRS_DESTBLEND, 6 /* INVSRCALPHA */);
        Rs(206 /* SEPARATEALPHABLENDENABLE */, 1);
        Rs(207 /* SRCBLENDALPHA */, 2 /* ONE */);
        Rs(208 /* DESTBLENDALPHA */, 2 /* ONE */);
        for (DWORD op : {1u /* ADD */, 3u /* REVSUBTRACT */, 5u /* MAX */}) {
            Rs(209 /* BLENDOPALPHA */, op);
            float x = float(op - 1) * 10.0f;
            DrawRhw(D3DPT_TRIANGLELIST, {{x + 0.3f, 2.2f, 0.5f, 1, 0x40FF8000},
                                         {x + 18.6f, 2.3f, 0.5f, 1, 0x40FF8000},
                                         {x + 0.2f, 44.6f, 0.5f, 1, 0x40FF8000}});
        }
        out[gl] = SurfacePixels(rt);
        IDirect3DSurface9* bb = BackBuffer();
        m_device->SetRenderTarget(0, bb);
        bb->Release();
        rt->Release();
    }
    Diff d = Compare(out[0], out[1], 0x80406020, true);
    EXPECT_LE(d.coverage, kEdgePixels);
    EXPECT_LE(d.beyond, kTexelEdgePixels) << "worst channel difference " << d.worst;
    // Inside each triangle: its alpha, and red blended by source alpha
    // (0x40 / 255 of 0xFF over 0x40).
    struct Case {
        unsigned x, y;
        uint32_t alpha;
    };
    for (Case c : {Case{2, 30, 0xC0}, Case{22, 30, 0x40}, Case{45, 5, 0x80}}) {
        for (bool gl : {false, true}) {
            uint32_t px = out[gl][c.y * kGlW + c.x];
            EXPECT_EQ(px >> 24, c.alpha) << c.x << (gl ? " on OpenGL" : " in software");
            EXPECT_NEAR(int(px >> 16 & 0xFF), 0x70, 1) << c.x << (gl ? " on OpenGL" : "");
        }
    }
}

// Direct3D's two-sided stencil: counter-clockwise triangles take the CCW
// function and operations, on both devices.
TEST_F(D3dGlCompare, TwoSidedStencilTakesTheCounterClockwiseStates) {
    for (bool gl : {false, true}) {
        SCOPED_TRACE(gl ? "OpenGL" : "software");
        OpenOn(gl, kGlW, kGlH);
        Clear(0xFF000000, 1.0f, 3);
        Rs(D3DRS_STENCILENABLE, 1);
        Rs(D3DRS_STENCILFUNC, kCmpEqual);
        Rs(D3DRS_STENCILREF, 3);
        Rs(D3DRS_STENCILPASS, 4 /* INCRSAT */);
        Rs(185 /* TWOSIDEDSTENCILMODE */, 1);
        Rs(189 /* CCW_STENCILFUNC */, kCmpAlways);
        Rs(188 /* CCW_STENCILPASS */, 2 /* ZERO */);
        Rs(D3DRS_COLORWRITEENABLE, 0);
        // The left half clockwise (3 becomes 4), the right half counter-clockwise (0).
        DrawRhw(D3DPT_TRIANGLELIST, {{-0.5f, -0.5f, 0.5f, 1, 0}, {31.5f, -0.5f, 0.5f, 1, 0},
                                     {-0.5f, 47.5f, 0.5f, 1, 0}, {31.5f, -0.5f, 0.5f, 1, 0},
                                     {31.5f, 47.5f, 0.5f, 1, 0}, {-0.5f, 47.5f, 0.5f, 1, 0}});
        DrawRhw(D3DPT_TRIANGLELIST, {{32.5f, -0.5f, 0.5f, 1, 0}, {32.5f, 47.5f, 0.5f, 1, 0},
                                     {63.5f, -0.5f, 0.5f, 1, 0}});
        Rs(D3DRS_COLORWRITEENABLE, 0xF);
        Rs(185, 0);
        Rs(D3DRS_STENCILPASS, 1 /* KEEP */);
        struct Case {
            DWORD ref;
            uint32_t colour;
        };
        for (Case c : {Case{4, 0xFFFF0000}, Case{0, 0xFF00FF00}, Case{3, 0xFF0000FF}}) {
            Rs(D3DRS_STENCILREF, c.ref);
            DrawRhw(D3DPT_TRIANGLELIST,
                    {{-0.5f, -0.5f, 0.5f, 1, c.colour}, {63.5f, -0.5f, 0.5f, 1, c.colour},
                     {-0.5f, 47.5f, 0.5f, 1, c.colour}, {63.5f, -0.5f, 0.5f, 1, c.colour},
                     {63.5f, 47.5f, 0.5f, 1, c.colour}, {-0.5f, 47.5f, 0.5f, 1, c.colour}});
        }
        std::vector<uint32_t> px = Pixels();
        EXPECT_EQ(px[10 * kGlW + 10] & 0xFFFFFF, 0xFF0000u);  // clockwise: 4
        EXPECT_EQ(px[4 * kGlW + 50] & 0xFFFFFF, 0x00FF00u);   // counter-clockwise: 0
        EXPECT_EQ(px[40 * kGlW + 60] & 0xFFFFFF, 0x0000FFu);  // untouched: 3
    }
}

// The program's adapters: the OpenGL one first, the software one after
// it, or the one QV_D3D9 names.
TEST_F(D3dGlCompare, TheProgramListsTheOpenGlAdapterFirstUnlessToldOtherwise) {
    const char* old = std::getenv("QV_D3D9");
    std::string saved = old ? old : "";
    struct Case {
        const char* env;
        std::vector<bool> opengl;
    };
    for (const Case& c : {Case{nullptr, {true, false}}, Case{"gl", {true, false}},
                          Case{"soft", {false}}}) {
        if (c.env)
            setenv("QV_D3D9", c.env, 1);
        else
            unsetenv("QV_D3D9");
        std::vector<win::D3dProfile> list = win::d3d::ProgramAdapters();
        ASSERT_EQ(list.size(), c.opengl.size()) << (c.env ? c.env : "unset");
        for (size_t i = 0; i < list.size(); ++i)
            EXPECT_EQ(list[i].opengl, c.opengl[i]) << i;
    }
    if (old)
        setenv("QV_D3D9", saved.c_str(), 1);
    else
        unsetenv("QV_D3D9");
    // The identifier comes from the driver.
    OpenOn(true, kGlW, kGlH);
    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(m_d3d->GetAdapterIdentifier(0, 0, &id), D3D_OK);
    EXPECT_NE(std::string(id.Description).find(win::d3d::GlProbe().renderer), std::string::npos);
    EXPECT_FALSE(win::d3d::GlProbe().renderer.empty());
}

// DXT levels sample as they decode, whether they go to a card as blocks
// or are decoded on upload (a driver without S3TC, or one that rasterises
// on the processor, as here): a 12 x 4 DXT1 texture of a red block, a blue
// one and a block of DXT1's transparent black (index 3 where colour 0 <=
// colour 1).
// The image library decodes levels in the program; here DXT1 decodes by
// this small converter of the test's own.
bool TestDxt1Convert(D3DFORMAT format, UINT width, UINT height, size_t pitch,
                     const uint8_t* bytes, uint32_t* argb) {
    if (format != D3DFMT_DXT1)
        return false;
    auto expand = [](unsigned c) {
        uint32_t r = (c >> 11 & 31) * 255 / 31, g = (c >> 5 & 63) * 255 / 63, b = (c & 31) * 255 / 31;
        return 0xFF000000u | r << 16 | g << 8 | b;
    };
    for (UINT by = 0; by < (height + 3) / 4; ++by) {
        for (UINT bx = 0; bx < (width + 3) / 4; ++bx) {
            const uint8_t* b = bytes + by * pitch + bx * 8;
            unsigned c0 = b[0] | b[1] << 8, c1 = b[2] | b[3] << 8;
            // Solid blocks and the transparent index are all the test uses.
            uint32_t pal[4] = {expand(c0), expand(c1), expand(c0), c0 <= c1 ? 0u : expand(c1)};
            for (UINT y = 0; y < 4 && by * 4 + y < height; ++y)
                for (UINT x = 0; x < 4 && bx * 4 + x < width; ++x)
                    argb[(by * 4 + y) * width + bx * 4 + x] = pal[b[4 + y] >> (2 * x) & 3];
        }
    }
    return true;
}

TEST_F(D3dGlCompare, DxtBlocksAreSampledAsTheyDecode) {
    win::D3dSetLevelConverter(TestDxt1Convert);
    struct Uninstall {
        ~Uninstall() { win::D3dSetLevelConverter(nullptr); }
    } uninstall;
    OpenOn(true, kGlW, kGlH);
    IDirect3DTexture9* t = MakeTexture(12, 4, 1, D3DFMT_DXT1);
    const uint8_t blocks[24] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00,   // red
                                0x00, 0xF8, 0x1F, 0x00, 0x55, 0x55, 0x55, 0x55,   // blue
                                0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};  // transparent
    D3DLOCKED_RECT lr{};
    ASSERT_EQ(t->LockRect(0, &lr, nullptr, 0), D3D_OK);
    std::memcpy(lr.pBits, blocks, sizeof blocks);
    ASSERT_EQ(t->UnlockRect(0), D3D_OK);
    Clear(0xFF00FF00);
    Rs(D3DRS_ALPHATESTENABLE, 1);
    Rs(D3DRS_ALPHAFUNC, kCmpGreaterEqual);
    Rs(D3DRS_ALPHAREF, 0x80);
    m_device->SetTexture(0, t);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 11.5f, 3.5f, 0, 0, 1, 1));
    m_device->SetTexture(0, nullptr);
    t->Release();
    std::vector<uint32_t> px = Pixels();
    EXPECT_EQ(px[1 * kGlW + 1] & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(px[2 * kGlW + 6] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(px[2 * kGlW + 10] & 0xFFFFFF, 0x00FF00u);  // alpha 0 fails the test
}

// --- the device core holds for both ---

TEST_F(D3dGlCompare, ResetRecreatesTheDefaultPoolAndKeepsManagedTextures) {
    OpenOn(true, kGlW, kGlH);
    IDirect3DTexture9* managed = MakeTexture(4, 4, 1);
    Fill(managed, 0, std::vector<uint32_t>(16, 0xFF20C040), 4);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(m_device->CreateRenderTarget(8, 8, D3DFMT_A8R8G8B8, 0, 0, 1, &target, nullptr),
              D3D_OK);
    m_device->EndScene();
    D3DPRESENT_PARAMETERS pp = Windowed();
    pp.BackBufferWidth = 32;
    pp.BackBufferHeight = 24;
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    EXPECT_EQ(m_device->Reset(&pp), D3DERR_INVALIDCALL);  // the render target is held
    target->Release();
    ASSERT_EQ(m_device->Reset(&pp), D3D_OK);
    ASSERT_EQ(m_device->BeginScene(), D3D_OK);
    Clear(0);
    m_device->SetRenderState(D3DRS_CULLMODE, 1);
    m_device->SetTexture(0, managed);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 31.5f, 23.5f, 0, 0, 1, 1));
    std::vector<uint32_t> px = Pixels();
    ASSERT_EQ(px.size(), 32u * 24u);
    EXPECT_EQ(px[12 * 32 + 16] & 0xFFFFFF, 0x20C040u);
    m_device->SetTexture(0, nullptr);
    managed->Release();
}

// EGL binds a context to one thread: a texture whose last reference goes
// on another thread leaves its copy for the device's thread to delete.
TEST_F(D3dGlCompare, ATextureReleasedOnAnotherThreadGoesLater) {
    OpenOn(true, kGlW, kGlH);
    IDirect3DTexture9* t = MakeTexture(4, 4, 1);
    Fill(t, 0, std::vector<uint32_t>(16, 0xFF4080C0), 4);
    m_device->SetTexture(0, t);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 9.5f, 9.5f, 0, 0, 1, 1));
    m_device->SetTexture(0, nullptr);
    std::thread([t] { t->Release(); }).join();
    IDirect3DTexture9* u = MakeTexture(4, 4, 1);
    Fill(u, 0, std::vector<uint32_t>(16, 0xFF102030), 4);
    m_device->SetTexture(0, u);
    DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 9.5f, 9.5f, 0, 0, 1, 1));
    m_device->SetTexture(0, nullptr);
    u->Release();
    EXPECT_EQ(Pixels()[5 * kGlW + 5] & 0xFFFFFF, 0x102030u);
}

TEST_F(D3dGlCompare, CopiesAndLocksSeeWhatTheCardDrew) {
    OpenOn(true, kGlW, kGlH);
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* sys = nullptr;
    ASSERT_EQ(m_device->CreateRenderTarget(16, 16, D3DFMT_X8R8G8B8, 0, 0, 0, &target, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->CreateOffscreenPlainSurface(16, 16, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                    &sys, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->SetRenderTarget(0, target), D3D_OK);
    ASSERT_EQ(m_device->SetDepthStencilSurface(nullptr), D3D_OK);
    ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1, 0), D3D_OK);
    DrawRhw(D3DPT_TRIANGLELIST, {{-0.5f, -0.5f, 0.5f, 1, 0xFFFF8000},
                                 {15.5f, -0.5f, 0.5f, 1, 0xFFFF8000},
                                 {-0.5f, 15.5f, 0.5f, 1, 0xFFFF8000}});
    ASSERT_EQ(m_device->GetRenderTargetData(target, sys), D3D_OK);
    sys->AddRef();  // SurfacePixels releases the surface it reads
    std::vector<uint32_t> px = SurfacePixels(sys);
    EXPECT_EQ(px[2 * 16 + 2] & 0xFFFFFF, 0xFF8000u);
    EXPECT_EQ(px[15 * 16 + 15] & 0xFFFFFF, 0u);
    // A stretch into the back buffer after another draw on the card.
    IDirect3DSurface9* bb = BackBuffer();
    DrawRhw(D3DPT_TRIANGLELIST, {{15.5f, 15.5f, 0.5f, 1, 0xFF0000FF},
                                 {15.5f, 8.5f, 0.5f, 1, 0xFF0000FF},
                                 {8.5f, 15.5f, 0.5f, 1, 0xFF0000FF}});
    RECT dst{0, 0, 32, 32};
    ASSERT_EQ(m_device->StretchRect(target, nullptr, bb, &dst, D3DTEXF_NONE), D3D_OK);
    bb->Release();
    px = Pixels();
    EXPECT_EQ(px[4 * kGlW + 4] & 0xFFFFFF, 0xFF8000u);
    EXPECT_EQ(px[30 * kGlW + 30] & 0xFFFFFF, 0x0000FFu);
    EXPECT_EQ(px[40 * kGlW + 40] & 0xFFFFFF, 0u);
    target->Release();
    sys->Release();
}

}  // namespace
