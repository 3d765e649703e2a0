#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <random>

#include "platform/d3d9/render.h"
#include "platform/d3d9/rendertest.h"

namespace {

using namespace d3dtest;

constexpr DWORD kOne = 0x01010101;  // 1/255 in every channel: a touch counter

class D3dRender : public D3dRenderFixture {
protected:
    void SetUp() override {
        D3dRenderFixture::SetUp();
        Open();
    }
    void Additive() {
        Rs(D3DRS_ALPHABLENDENABLE, 1);
        Rs(D3DRS_SRCBLEND, 2);
        Rs(D3DRS_DESTBLEND, 2);
    }
    // Pixels whose red channel is n, as a count.
    unsigned CountRed(unsigned n) {
        unsigned c = 0;
        for (uint32_t p : Pixels())
            c += (p >> 16 & 0xFF) == n;
        return c;
    }
    std::vector<RhwV> Quad(float x0, float y0, float x1, float y1, DWORD c, float z = 0.5f) {
        return {{x0, y0, z, 1, c}, {x1, y0, z, 1, c}, {x1, y1, z, 1, c},
                {x0, y0, z, 1, c}, {x1, y1, z, 1, c}, {x0, y1, z, 1, c}};
    }
};

TEST_F(D3dRender, DocumentedCoverageCases) {
    Additive();
    struct Case {
        std::vector<RhwV> v;
        bool (*inside)(int x, int y);
    };
    auto inRect = [](int x, int y) { return x >= 0 && x < 5 && y >= 0 && y < 5; };
    const Case cases[] = {
        {Quad(0, 0, 5, 5, kOne), inRect},
        {{{0, 0, 0, 1, kOne}, {5, 0, 0, 1, kOne}, {5, 5, 0, 1, kOne}},
         [](int x, int y) { return y >= 0 && x < 5 && y <= x; }},  // 15 pixels
        {{{0, 5, 0, 1, kOne}, {0, 0, 0, 1, kOne}, {5, 5, 0, 1, kOne}},
         [](int x, int y) { return x >= 0 && y < 5 && y > x; }},  // 10 pixels
        // The rectangle as four triangles about its centre and about another point.
        {{{0, 0, 0, 1, kOne}, {5, 0, 0, 1, kOne}, {2.5f, 2.5f, 0, 1, kOne},
          {5, 0, 0, 1, kOne}, {5, 5, 0, 1, kOne}, {2.5f, 2.5f, 0, 1, kOne},
          {5, 5, 0, 1, kOne}, {0, 5, 0, 1, kOne}, {2.5f, 2.5f, 0, 1, kOne},
          {0, 5, 0, 1, kOne}, {0, 0, 0, 1, kOne}, {2.5f, 2.5f, 0, 1, kOne}},
         inRect},
        {{{0, 0, 0, 1, kOne}, {5, 0, 0, 1, kOne}, {1, 4, 0, 1, kOne},
          {5, 0, 0, 1, kOne}, {5, 5, 0, 1, kOne}, {1, 4, 0, 1, kOne},
          {5, 5, 0, 1, kOne}, {0, 5, 0, 1, kOne}, {1, 4, 0, 1, kOne},
          {0, 5, 0, 1, kOne}, {0, 0, 0, 1, kOne}, {1, 4, 0, 1, kOne}},
         inRect},
    };
    unsigned expectCount[] = {25, 15, 10, 25, 25};
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        Clear(0);
        DrawRhw(D3DPT_TRIANGLELIST, cases[i].v);
        std::vector<uint32_t> px = Pixels();
        unsigned n = 0;
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                unsigned c = px[size_t(y) * 64 + x] >> 16 & 0xFF;
                ASSERT_EQ(c, cases[i].inside(x, y) ? 1u : 0u) << x << "," << y;
                n += c;
            }
        }
        EXPECT_EQ(n, expectCount[i]);
    }
}

// A jittered grid over more than the viewport, triangles in random winding:
// every pixel is covered exactly once, on the screen path and through the
// vertex shader with random depths of w (perspective).
TEST_F(D3dRender, RandomMeshesTouchEachPixelOnce) {
    Additive();
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> jitter(-0.2f, 0.2f), wd(0.5f, 4.0f);
    const int n = 9;
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        Clear(0);
        std::vector<ClipV4> cv;
        std::vector<RhwV> rv;
        for (int j = 0; j <= n; ++j) {
            for (int i = 0; i <= n; ++i) {
                float sx = -6 + 76.0f * float(i) / n, sy = -6 + 60.0f * float(j) / n;
                if (i > 0 && i < n)
                    sx += jitter(rng) * 8;
                if (j > 0 && j < n)
                    sy += jitter(rng) * 6;
                // Snapped, so both paths see the same positions.
                sx = std::round(sx * 256) / 256, sy = std::round(sy * 256) / 256;
                float w = wd(rng);
                cv.push_back({(sx / 32 - 1) * w, (1 - sy / 24) * w, 0.5f * w, w, kOne});
                rv.push_back({sx, sy, 0.5f, 1 / w, kOne});
            }
        }
        std::vector<uint16_t> idx;
        for (int j = 0; j < n; ++j) {
            for (int i = 0; i < n; ++i) {
                uint16_t a = uint16_t(j * (n + 1) + i), b = uint16_t(a + 1),
                         c = uint16_t(a + n + 1), d = uint16_t(c + 1);
                bool flip = rng() & 1, diag = rng() & 1;
                std::vector<uint16_t> t = diag ? std::vector<uint16_t>{a, b, d, a, d, c}
                                               : std::vector<uint16_t>{a, b, c, b, d, c};
                if (flip)
                    std::swap(t[1], t[2]), std::swap(t[4], t[5]);
                idx.insert(idx.end(), t.begin(), t.end());
            }
        }
        if (pass == 0) {
            std::vector<RhwV> list;
            for (uint16_t k : idx)
                list.push_back(rv[k]);
            DrawRhw(D3DPT_TRIANGLELIST, list);
        } else {
            DrawClip(D3DPT_TRIANGLELIST, cv, idx);
        }
        EXPECT_EQ(CountRed(1), 64u * 48u) << CountRed(0) << " " << CountRed(2);
    }
}

// Triangles crossing the near plane are clipped; the pieces of neighbours
// still meet without a pixel drawn twice.
TEST_F(D3dRender, NearPlaneClippingLeavesNoOverlap) {
    Additive();
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f), zd(-0.6f, 1.0f);
    const int n = 6;
    std::vector<ClipV4> v;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            float w = 1;
            v.push_back({-1.2f + 2.4f * float(i) / n, -1.2f + 2.4f * float(j) / n, zd(rng), w, kOne});
        }
    }
    std::vector<uint16_t> idx;
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            uint16_t a = uint16_t(j * (n + 1) + i), b = uint16_t(a + 1), c = uint16_t(a + n + 1),
                     d = uint16_t(c + 1);
            idx.insert(idx.end(), {a, b, d, a, d, c});
        }
    }
    DrawClip(D3DPT_TRIANGLELIST, v, idx);
    EXPECT_EQ(CountRed(2), 0u);
    EXPECT_GT(CountRed(1), 100u);
    EXPECT_GT(CountRed(0), 100u);  // the parts in front of the near plane are gone
}

TEST_F(D3dRender, PerspectiveColoursMatchTheirClosedForm) {
    // Screen positions and 1/w of three vertices, and their colours.
    const double sx[3] = {3.25, 60.5, 20.75}, sy[3] = {2.5, 10.25, 45.5}, w[3] = {1, 3, 7};
    const DWORD col[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    std::vector<ClipV4> v;
    for (int k = 0; k < 3; ++k)
        v.push_back({float((sx[k] / 32 - 1) * w[k]), float((1 - sy[k] / 24) * w[k]), 0.5f,
                     float(w[k]), col[k]});
    DrawClip(D3DPT_TRIANGLELIST, v, {0, 1, 2});
    std::vector<uint32_t> px = Pixels();
    double area = (sx[1] - sx[0]) * (sy[2] - sy[0]) - (sx[2] - sx[0]) * (sy[1] - sy[0]);
    unsigned checked = 0;
    for (int y = 0; y < 48; ++y) {
        for (int x = 0; x < 64; ++x) {
            double l[3];
            for (int k = 0; k < 3; ++k) {
                int a = (k + 1) % 3, b = (k + 2) % 3;
                l[k] = ((sx[b] - sx[a]) * (y - sy[a]) - (x - sx[a]) * (sy[b] - sy[a])) / area;
            }
            if (l[0] <= 0 || l[1] <= 0 || l[2] <= 0)
                continue;
            double den = l[0] / w[0] + l[1] / w[1] + l[2] / w[2];
            uint32_t p = px[size_t(y) * 64 + x];
            for (int ch = 0; ch < 3; ++ch) {
                double want = 255 * (l[2 - ch] / w[2 - ch]) / den;  // red is vertex 0
                EXPECT_NEAR(double(p >> (8 * ch) & 0xFF), want, 0.51) << x << "," << y;
            }
            ++checked;
        }
    }
    EXPECT_GT(checked, 500u);
}

TEST_F(D3dRender, DepthAndAlphaFunctions) {
    // Functions NEVER .. ALWAYS against equal, smaller and larger values.
    struct Row {
        DWORD func;
        bool less, equal, greater;  // new < old, new == old, new > old
    };
    const Row rows[] = {{1, 0, 0, 0}, {2, 1, 0, 0}, {3, 0, 1, 0}, {4, 1, 1, 0},
                        {5, 0, 0, 1}, {6, 1, 0, 1}, {7, 0, 1, 1}, {8, 1, 1, 1}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.func);
        // Depth: the buffer holds 0.5; quads at 0.25, 0.5, 0.75.
        Clear(0, 0.5f);
        Rs(D3DRS_ZFUNC, r.func);
        Rs(D3DRS_ALPHATESTENABLE, 0);
        DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, 0xFFFFFFFF, 0.25f));
        DrawRhw(D3DPT_TRIANGLELIST, Quad(4, 0, 8, 4, 0xFFFFFFFF, 0.5f));
        DrawRhw(D3DPT_TRIANGLELIST, Quad(8, 0, 12, 4, 0xFFFFFFFF, 0.75f));
        std::vector<uint32_t> px = Pixels();
        EXPECT_EQ(px[1] != 0xFF000000, r.less);
        EXPECT_EQ(px[5] != 0xFF000000, r.equal);
        EXPECT_EQ(px[9] != 0xFF000000, r.greater);
        // Alpha: reference 128 against 127, 128 and 129.
        Rs(D3DRS_ZFUNC, 8);
        Rs(D3DRS_ALPHATESTENABLE, 1);
        Rs(D3DRS_ALPHAFUNC, r.func);
        Rs(D3DRS_ALPHAREF, 128);
        Clear(0);
        DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, 0x7FFFFFFF));
        DrawRhw(D3DPT_TRIANGLELIST, Quad(4, 0, 8, 4, 0x80FFFFFF));
        DrawRhw(D3DPT_TRIANGLELIST, Quad(8, 0, 12, 4, 0x81FFFFFF));
        px = Pixels();
        EXPECT_EQ(px[1] != 0xFF000000, r.less);
        EXPECT_EQ(px[5] != 0xFF000000, r.equal);
        EXPECT_EQ(px[9] != 0xFF000000, r.greater);
        Rs(D3DRS_ALPHATESTENABLE, 0);
    }
}

TEST_F(D3dRender, DepthWritesAndBias) {
    Clear(0, 1.0f);
    DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 8, 8, 0xFF0000FF, 0.5f));
    // Without writes the first quad leaves the buffer at 1: a farther one passes.
    Rs(D3DRS_ZWRITEENABLE, 0);
    DrawRhw(D3DPT_TRIANGLELIST, Quad(8, 0, 16, 8, 0xFF0000FF, 0.5f));
    Rs(D3DRS_ZWRITEENABLE, 1);
    DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 16, 8, 0xFF00FF00, 0.6f));
    std::vector<uint32_t> px = Pixels();
    EXPECT_EQ(px[2 * 64 + 2], 0xFF0000FFu);
    EXPECT_EQ(px[2 * 64 + 10], 0xFF00FF00u);
    // A bias moves a coplanar quad in front (LESS) or behind.
    RsF(D3DRS_DEPTHBIAS, -1.0f / 65536);
    Rs(D3DRS_ZFUNC, 2);
    DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 8, 8, 0xFFFF0000, 0.5f));
    RsF(D3DRS_DEPTHBIAS, 1.0f / 65536);
    DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 8, 8, 0xFFFFFFFF, 0.5f));
    EXPECT_EQ(Pixels()[2 * 64 + 2], 0xFFFF0000u);
}

// Every depth format tests and writes depth; a slope-scaled bias moves a
// sloped quad by its steepest depth step per pixel.
TEST_F(D3dRender, DepthFormatsAndSlopeBias) {
    for (D3DFORMAT f : {D3DFMT_D16, D3DFMT_D24X8, D3DFMT_D24S8}) {
        SCOPED_TRACE(f);
        IDirect3DSurface9* ds = nullptr;
        ASSERT_EQ(m_device->CreateDepthStencilSurface(64, 48, f, 0, 0, 0, &ds, nullptr), D3D_OK);
        ASSERT_EQ(m_device->SetDepthStencilSurface(ds), D3D_OK);
        ASSERT_EQ(m_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1, 0),
                  D3D_OK);
        Rs(D3DRS_ZFUNC, 2);
        DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 8, 8, 0xFF0000FF, 0.5f));
        DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 16, 8, 0xFF00FF00, 0.5f));  // equal: not less
        DrawRhw(D3DPT_TRIANGLELIST, Quad(4, 0, 16, 8, 0xFFFF0000, 0.25f));
        std::vector<uint32_t> px = Pixels();
        EXPECT_EQ(px[2 * 64 + 2], 0xFF0000FFu);
        EXPECT_EQ(px[2 * 64 + 10], 0xFFFF0000u);
        EXPECT_EQ(px[2 * 64 + 6], 0xFFFF0000u);
        ds->Release();
    }
    // Depth rising by 1/64 per pixel to the right.
    Clear(0, 1);
    Rs(D3DRS_ZFUNC, 2);
    const std::vector<RhwV> sloped = {{0, 0, 0.25f, 1, 0xFF0000FF}, {32, 0, 0.75f, 1, 0xFF0000FF},
                                      {32, 8, 0.75f, 1, 0xFF0000FF}, {0, 0, 0.25f, 1, 0xFF0000FF},
                                      {32, 8, 0.75f, 1, 0xFF0000FF}, {0, 8, 0.25f, 1, 0xFF0000FF}};
    DrawRhw(D3DPT_TRIANGLELIST, sloped);
    std::vector<RhwV> green = sloped;
    for (RhwV& v : green)
        v.color = 0xFF00FF00;
    DrawRhw(D3DPT_TRIANGLELIST, green);  // the same depths: LESS fails
    EXPECT_EQ(Pixels()[2 * 64 + 10], 0xFF0000FFu);
    RsF(175 /* SLOPESCALEDEPTHBIAS */, -0.5f);  // half a step nearer
    DrawRhw(D3DPT_TRIANGLELIST, green);
    EXPECT_EQ(Pixels()[2 * 64 + 10], 0xFF00FF00u);
}

// Depth sloped down the screen, on a triangle that starts well below row 0:
// each pixel's depth is the plane's at that pixel, as with a pixel shader,
// so that a flat quad at 0.5 lies in front from the row where the slope
// passes it (half way).
TEST_F(D3dRender, DepthSlopedDownTheScreenIsThePlanesAtEachRow) {
    Clear(0, 1);
    Rs(D3DRS_ZFUNC, 2);
    const std::vector<RhwV> sloped = {{0, 16, 0.25f, 1, 0xFFFF0000}, {32, 16, 0.25f, 1, 0xFFFF0000},
                                      {32, 40, 0.75f, 1, 0xFFFF0000}, {0, 16, 0.25f, 1, 0xFFFF0000},
                                      {32, 40, 0.75f, 1, 0xFFFF0000}, {0, 40, 0.75f, 1, 0xFFFF0000}};
    DrawRhw(D3DPT_TRIANGLELIST, sloped);
    DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 16, 32, 40, 0xFF00FF00, 0.5f));
    std::vector<uint32_t> px = Pixels();
    for (unsigned y : {17u, 20u, 26u})
        EXPECT_EQ(px[y * 64 + 10], 0xFFFF0000u) << "row " << y;
    for (unsigned y : {31u, 36u, 39u})
        EXPECT_EQ(px[y * 64 + 10], 0xFF00FF00u) << "row " << y;
}

// The viewport maps clip depth 0..1 onto MinZ..MaxZ.
TEST_F(D3dRender, ViewportDepthRange) {
    D3DVIEWPORT9 vp{0, 0, 64, 48, 0.25f, 0.75f};
    ASSERT_EQ(m_device->SetViewport(&vp), D3D_OK);
    Clear(0, 0.3f);
    Rs(D3DRS_ZFUNC, 2);
    auto quad = [&](float x0, float z, DWORD c) {
        float x1 = x0 + 0.25f;
        DrawClip(D3DPT_TRIANGLELIST,
                 {{x0, 1, z, 1, c}, {x1, 1, z, 1, c}, {x1, 0.5f, z, 1, c}, {x0, 0.5f, z, 1, c}},
                 {0, 1, 2, 0, 2, 3});
    };
    quad(-1, 0.0f, 0xFFFFFFFF);    // 0.25: in front of 0.3
    quad(-0.5f, 0.2f, 0xFFFFFFFF);  // 0.35: behind
    std::vector<uint32_t> px = Pixels();
    EXPECT_EQ(px[2 * 64 + 2], 0xFFFFFFFFu);
    EXPECT_EQ(px[2 * 64 + 18], 0xFF000000u);
}

TEST_F(D3dRender, StencilOperationsAtBothEnds) {
    struct Row {
        DWORD op;
        uint8_t from0, from255;  // the stencil after the op, from 0 and from 255
    };
    const Row rows[] = {{1, 0, 255},  {2, 0, 0},    {3, 0x5A, 0x5A}, {4, 1, 255},
                        {5, 0, 254},  {6, 255, 0},  {7, 1, 0},       {8, 255, 254}};
    // Which path runs the op: the stencil test fails, the depth test fails, both pass.
    const DWORD paths[3] = {53, 54, 55};
    for (const Row& r : rows) {
        for (int path = 0; path < 3; ++path) {
            for (int start = 0; start < 2; ++start) {
                SCOPED_TRACE(testing::Message() << "op " << r.op << " path " << path << " from "
                                                << start * 255);
                uint8_t want = start ? r.from255 : r.from0;
                Clear(0, 0.5f, start ? 255 : 0);
                Rs(D3DRS_STENCILENABLE, 1);
                Rs(53, 1), Rs(54, 1), Rs(55, 1);
                Rs(paths[path], r.op);
                Rs(D3DRS_STENCILFUNC, path == 0 ? 1 : 8);
                Rs(D3DRS_ZFUNC, path == 1 ? 1 : 8);
                Rs(D3DRS_STENCILREF, 0x5A);
                DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, 0xFF0000FF));
                // Read the stencil back: only an equal value lets a pixel through.
                Rs(53, 1), Rs(54, 1), Rs(55, 1);
                Rs(D3DRS_ZFUNC, 8);
                Rs(D3DRS_STENCILFUNC, 3);
                Rs(D3DRS_STENCILREF, want);
                DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, 0xFFFFFFFF));
                EXPECT_EQ(Pixels()[64 + 1], 0xFFFFFFFFu);
                Rs(D3DRS_STENCILENABLE, 0);
            }
        }
    }
    // Masks: the compare masks both sides; the write mask keeps the other bits.
    Clear(0, 1, 0xF0);
    Rs(D3DRS_STENCILENABLE, 1);
    Rs(D3DRS_STENCILFUNC, 3);
    Rs(D3DRS_STENCILMASK, 0xF0);
    Rs(D3DRS_STENCILREF, 0xFF);  // 0xF0 under the mask: equal
    Rs(55, 3);                   // REPLACE ...
    Rs(59, 0x0F);                // ... only the low bits: 0xFF
    DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, 0xFF0000FF));
    Rs(D3DRS_STENCILMASK, 0xFF);
    Rs(55, 1);
    Rs(59, 0xFF);
    Rs(D3DRS_STENCILREF, 0xFF);
    DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, 0xFFFFFFFF));
    EXPECT_EQ(Pixels()[64 + 1], 0xFFFFFFFFu);
}

TEST_F(D3dRender, BlendFactorsAndOperations) {
    // Destination (r, g, b, a) = (0.2, 0.6, 1.0, 0.4) in an A8R8G8B8 target;
    // source (0.8, 0.4, 0.0, 0.25).
    IDirect3DSurface9* rt = nullptr;
    ASSERT_EQ(m_device->CreateRenderTarget(64, 48, D3DFMT_A8R8G8B8, 0, 0, 1, &rt, nullptr),
              D3D_OK);
    m_device->SetRenderTarget(0, rt);
    const double s[4] = {204 / 255.0, 102 / 255.0, 0, 64 / 255.0};
    const double d[4] = {51 / 255.0, 153 / 255.0, 1, 102 / 255.0};
    auto factor = [&](DWORD f, int k) -> double {
        switch (f) {
        case 1: return 0;
        case 2: return 1;
        case 3: return s[k];
        case 4: return 1 - s[k];
        case 5: return s[3];
        case 6: return 1 - s[3];
        case 7: return d[3];
        case 8: return 1 - d[3];
        case 9: return d[k];
        case 10: return 1 - d[k];
        case 11: return k == 3 ? 1 : std::min(s[3], 1 - d[3]);
        default: return -1;
        }
    };
    Rs(D3DRS_ALPHABLENDENABLE, 1);
    for (DWORD op = 1; op <= 5; ++op) {
        for (DWORD sf = 1; sf <= 13; ++sf) {
            for (DWORD df : {1u, 2u, 4u, 6u, 7u, 9u}) {
                SCOPED_TRACE(testing::Message() << "op " << op << " src " << sf << " dst " << df);
                Clear(0x663399FF);
                Rs(D3DRS_SRCBLEND, sf);
                Rs(D3DRS_DESTBLEND, df);
                Rs(171, op);
                DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 2, 2, 0x40CC6600));
                uint32_t got = SurfacePixels((rt->AddRef(), rt))[0];
                for (int k = 0; k < 4; ++k) {
                    DWORD fs = sf, fd = df;
                    if (sf == 12)
                        fs = 5, fd = 6;
                    if (sf == 13)
                        fs = 6, fd = 5;
                    double a = s[k] * factor(fs, k), b = d[k] * factor(fd, k), r;
                    switch (op) {
                    case 2: r = a - b; break;
                    case 3: r = b - a; break;
                    case 4: r = std::min(s[k], d[k]); break;
                    case 5: r = std::max(s[k], d[k]); break;
                    default: r = a + b; break;
                    }
                    r = std::clamp(r, 0.0, 1.0) * 255;
                    int shift = k == 3 ? 24 : 16 - 8 * k;
                    EXPECT_NEAR(double(got >> shift & 0xFF), r, 0.5001) << "channel " << k;
                }
            }
        }
    }
    // The colour write mask keeps the channels it leaves out.
    Rs(D3DRS_ALPHABLENDENABLE, 0);
    Clear(0x11223344);
    Rs(D3DRS_COLORWRITEENABLE, 0x1 | 0x8);  // red and alpha
    DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 2, 2, 0xAABBCCDD));
    EXPECT_EQ(SurfacePixels((rt->AddRef(), rt))[0], 0xAABB3344u);
    rt->Release();
}

TEST_F(D3dRender, EveryTargetFormatRoundsToNearest) {
    const D3DCOLOR c = 0x80C04010;
    for (D3DFORMAT f : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_R32F}) {
        SCOPED_TRACE(f);
        IDirect3DSurface9* rt = nullptr;
        ASSERT_EQ(m_device->CreateRenderTarget(64, 48, f, 0, 0, 1, &rt, nullptr), D3D_OK);
        m_device->SetRenderTarget(0, rt);
        Clear(0);
        DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 3, 3, c));
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(rt->LockRect(&lr, nullptr, D3DLOCK_READONLY), D3D_OK);
        const uint8_t* p = static_cast<const uint8_t*>(lr.pBits) + lr.Pitch;
        if (f == D3DFMT_R32F) {
            float red;
            std::memcpy(&red, p, 4);
            EXPECT_FLOAT_EQ(red, 192.0f / 255);
        } else {
            uint8_t want[4] = {}, bpp = f == D3DFMT_R5G6B5 ? 2 : 4;
            ASSERT_TRUE(D3dColorStore(f, c, want));
            EXPECT_EQ(std::memcmp(p + bpp, want, bpp), 0);
        }
        rt->UnlockRect();
        rt->Release();
    }
}

TEST_F(D3dRender, FullScreenBackBufferFormats) {
    const D3DCOLOR c = 0x80C04010;
    for (D3DFORMAT f : {D3DFMT_X1R5G5B5, D3DFMT_R5G6B5}) {
        SCOPED_TRACE(f);
        m_device->Release();
        m_device = nullptr;
        D3DPRESENT_PARAMETERS pp = Windowed();
        pp.Windowed = 0;
        pp.BackBufferWidth = 640;
        pp.BackBufferHeight = 480;
        pp.BackBufferFormat = f;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        ASSERT_EQ(CreateWith(pp), D3D_OK);
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
        Clear(0);
        DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 3, 3, c));
        std::vector<uint8_t> bytes = Bytes();
        uint8_t want[2] = {};
        ASSERT_TRUE(D3dColorStore(f, c, want));
        EXPECT_EQ(bytes[2], want[0]);
        EXPECT_EQ(bytes[3], want[1]);
    }
}

TEST_F(D3dRender, FogFlatShadingCullingAndWireFrames) {
    // Vertex fog from the specular alpha: f * C + (1 - f) * FOGCOLOR.
    struct V {
        float x, y, z, rhw;
        DWORD diffuse, specular;
    };
    const V fogged[] = {{0, 0, 0, 1, 0xFFFF0000, 0x40000000}, {8, 0, 0, 1, 0xFFFF0000, 0x40000000},
                        {0, 8, 0, 1, 0xFFFF0000, 0x40000000}};
    Rs(D3DRS_FOGENABLE, 1);
    Rs(D3DRS_FOGCOLOR, 0x000000FF);
    m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR);
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, fogged, sizeof(V));
    Rs(D3DRS_FOGENABLE, 0);
    double f = 64 / 255.0;
    uint32_t p = Pixels()[64 + 1];
    EXPECT_NEAR(double(p >> 16 & 0xFF), 255 * f, 0.51);
    EXPECT_NEAR(double(p & 0xFF), 255 * (1 - f), 0.51);

    // Table fog (linear from 0 to 1 over depth): a quad at depth 0.25 keeps 3/4.
    Clear(0);
    Rs(D3DRS_FOGENABLE, 1);
    Rs(D3DRS_FOGTABLEMODE, 3);
    RsF(36, 0.0f);
    RsF(37, 1.0f);
    DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 4, 4, 0xFFFF0000, 0.25f));
    Rs(D3DRS_FOGTABLEMODE, 0);
    Rs(D3DRS_FOGENABLE, 0);
    p = Pixels()[64 + 1];
    EXPECT_NEAR(double(p >> 16 & 0xFF), 255 * 0.75, 0.51);
    EXPECT_NEAR(double(p & 0xFF), 255 * 0.25, 0.51);

    // Flat shading takes the first vertex's colour.
    Clear(0);
    Rs(D3DRS_SHADEMODE, 1);
    DrawRhw(D3DPT_TRIANGLELIST, {{0, 0, 0, 1, 0xFF102030}, {20, 0, 0, 1, 0xFFFFFFFF},
                                 {0, 20, 0, 1, 0xFF000000}});
    Rs(D3DRS_SHADEMODE, 2);
    EXPECT_EQ(Pixels()[5 * 64 + 5], 0xFF102030u);

    // Culling: clockwise on the screen is the front.
    const std::vector<RhwV> cw = {{0, 0, 0, 1, ~0u}, {4, 0, 0, 1, ~0u}, {0, 4, 0, 1, ~0u}};
    const std::vector<RhwV> ccw = {{0, 0, 0, 1, ~0u}, {0, 4, 0, 1, ~0u}, {4, 0, 0, 1, ~0u}};
    struct Cull {
        DWORD mode;
        bool cwDrawn, ccwDrawn;
    };
    for (Cull c : {Cull{1, true, true}, Cull{2, false, true}, Cull{3, true, false}}) {
        Rs(D3DRS_CULLMODE, c.mode);
        Clear(0);
        DrawRhw(D3DPT_TRIANGLELIST, cw);
        EXPECT_EQ(Pixels()[64 + 1] == ~0u, c.cwDrawn) << c.mode;
        Clear(0);
        DrawRhw(D3DPT_TRIANGLELIST, ccw);
        EXPECT_EQ(Pixels()[64 + 1] == ~0u, c.ccwDrawn) << c.mode;
    }
    Rs(D3DRS_CULLMODE, 1);

    // Wire frame: the edges only.
    Clear(0);
    Rs(D3DRS_FILLMODE, 2);
    DrawRhw(D3DPT_TRIANGLELIST, {{2, 2, 0, 1, ~0u}, {20, 2, 0, 1, ~0u}, {2, 20, 0, 1, ~0u}});
    Rs(D3DRS_FILLMODE, 3);
    std::vector<uint32_t> px = Pixels();
    EXPECT_EQ(px[2 * 64 + 10], ~0u);
    EXPECT_EQ(px[10 * 64 + 2], ~0u);
    EXPECT_EQ(px[6 * 64 + 6], 0xFF000000u);
}

TEST_F(D3dRender, LinesStripsAndFans) {
    Additive();
    // A line from centre to centre: its start pixel, not its end while
    // LASTPIXEL is FALSE; a diagonal lights one pixel per column.
    Rs(16, 0);
    DrawRhw(D3DPT_LINELIST, {{2, 3, 0, 1, kOne}, {9, 3, 0, 1, kOne}});
    DrawRhw(D3DPT_LINELIST, {{20, 20, 0, 1, kOne}, {10, 10, 0, 1, kOne}});
    std::vector<uint32_t> px = Pixels();
    auto red = [&](int x, int y) { return px[size_t(y) * 64 + x] >> 16 & 0xFF; };
    for (int x = 2; x < 9; ++x)
        EXPECT_EQ(red(x, 3), 1u) << x;
    EXPECT_EQ(red(9, 3), 0u);
    for (int i = 11; i <= 20; ++i)
        EXPECT_EQ(red(i, i), 1u) << i;
    EXPECT_EQ(red(10, 10), 0u);
    EXPECT_EQ(CountRed(1), 17u);
    // With LASTPIXEL the end is lit; a strip lights its joints once.
    Clear(0);
    Rs(16, 1);
    DrawRhw(D3DPT_LINESTRIP, {{2, 3, 0, 1, kOne}, {9, 3, 0, 1, kOne}, {9, 12, 0, 1, kOne}});
    px = Pixels();
    EXPECT_EQ(red(9, 3), 1u);
    EXPECT_EQ(red(9, 12), 1u);
    EXPECT_EQ(CountRed(1), 17u);
    EXPECT_EQ(CountRed(2), 0u);
    // A strip and a fan cover their rectangles once each.
    Clear(0);
    DrawRhw(D3DPT_TRIANGLESTRIP, {{0, 0, 0, 1, kOne}, {10, 0, 0, 1, kOne}, {0, 10, 0, 1, kOne},
                                  {10, 10, 0, 1, kOne}, {0, 20, 0, 1, kOne}, {10, 20, 0, 1, kOne}});
    DrawRhw(D3DPT_TRIANGLEFAN, {{30, 10, 0, 1, kOne}, {20, 0, 0, 1, kOne}, {40, 0, 0, 1, kOne},
                                {40, 20, 0, 1, kOne}, {20, 20, 0, 1, kOne}, {20, 0, 0, 1, kOne}});
    EXPECT_EQ(CountRed(1), 200u + 400u);
    EXPECT_EQ(CountRed(2), 0u);
}

TEST_F(D3dRender, FetchReadsEachElementTypeByUsage) {
    // oD0 = v1 * c0 (c0 = 1/255 for UBYTE4, else 1), positions from FLOAT2
    // (z filled with 0, w with 1).
    VsAsm a;
    a.Dcl(0, 0, 0).Dcl(10, 0, 1);
    a.Op(1, {VsAsm::Dst(R_RASTOUT, 0), VsAsm::Src(R_INPUT, 0)});
    a.Op(5, {VsAsm::Dst(R_ATTROUT, 0), VsAsm::Src(R_INPUT, 1), VsAsm::Src(R_CONST, 0)});
    std::vector<DWORD> tokens = a.End();
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(m_device->CreateVertexShader(tokens.data(), &vs), D3D_OK);
    m_device->SetVertexShader(vs);
    struct Case {
        BYTE type;
        uint8_t bytes[16];
        float scale;
        D3DCOLOR want;
    };
    float half = 0.5f;
    uint8_t halfBytes[4];
    std::memcpy(halfBytes, &half, 4);
    const Case cases[] = {
        {D3DDECLTYPE_D3DCOLOR, {0x10, 0x20, 0x30, 0x40}, 1, 0x40302010},
        {D3DDECLTYPE_UBYTE4, {0x10, 0x20, 0x30, 0x40}, 1.0f / 255, 0x40102030},
        {D3DDECLTYPE_FLOAT1, {halfBytes[0], halfBytes[1], halfBytes[2], halfBytes[3]}, 1,
         0xFF800000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.type));
        const D3DVERTEXELEMENT9 els[] = {{0, 0, D3DDECLTYPE_FLOAT2, 0, 0, 0},
                                         {0, 8, c.type, 0, 10, 0}, D3DDECL_END};
        IDirect3DVertexDeclaration9* decl = nullptr;
        ASSERT_EQ(m_device->CreateVertexDeclaration(els, &decl), D3D_OK);
        m_device->SetVertexDeclaration(decl);
        float consts[4] = {c.scale, c.scale, c.scale, c.scale};
        m_device->SetVertexShaderConstantF(0, consts, 1);
        struct V {
            float x, y;
            uint8_t e[16];
        } v[3];
        const float pos[3][2] = {{-1, 1}, {1, 1}, {-1, -1}};
        for (int k = 0; k < 3; ++k) {
            v[k].x = pos[k][0], v[k].y = pos[k][1];
            std::memcpy(v[k].e, c.bytes, 16);
        }
        Clear(0);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(V)), D3D_OK);
        // X8R8G8B8 shows no alpha: compare colour bits.
        EXPECT_EQ(Pixels()[64 + 1] & 0xFFFFFF, c.want & 0xFFFFFF);
        decl->Release();
    }
    vs->Release();
}

// Indices count from the base vertex; only the vertices they name are read.
TEST_F(D3dRender, IndexedDrawsReadVerticesFromTheBase) {
    std::vector<ClipV4> v(400, ClipV4{0, 0, 0, 0, 0xFFFF0000});  // w 0: never drawn
    const int base = 37;
    v[base + 200] = {-1, 1, 0.5f, 1, 0xFF00FF00};
    v[base + 201] = {0, 1, 0.5f, 1, 0xFF00FF00};
    v[base + 250] = {-1, 0, 0.5f, 1, 0xFF00FF00};
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(m_device->CreateVertexBuffer(UINT(v.size() * sizeof(ClipV4)), 0, 0, D3DPOOL_MANAGED,
                                           &vb, nullptr),
              D3D_OK);
    ASSERT_EQ(m_device->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &ib, nullptr),
              D3D_OK);
    void* p = nullptr;
    vb->Lock(0, 0, &p, 0);
    std::memcpy(p, v.data(), v.size() * sizeof(ClipV4));
    vb->Unlock();
    const uint16_t idx[6] = {9, 9, 9, 200, 201, 250};
    ib->Lock(0, 0, &p, 0);
    std::memcpy(p, idx, sizeof idx);
    ib->Unlock();
    DrawClip(D3DPT_TRIANGLELIST, {{0, 0, 0, 1, 0}}, {0, 0, 0});  // makes the shader
    m_device->SetStreamSource(0, vb, 0, sizeof(ClipV4));
    m_device->SetIndices(ib);
    ASSERT_EQ(m_device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, base, 9, 300, 3, 1), D3D_OK);
    m_device->SetStreamSource(0, nullptr, 0, 0);
    m_device->SetIndices(nullptr);
    vb->Release();
    ib->Release();
    std::vector<uint32_t> px = Pixels();
    EXPECT_EQ(px[2 * 64 + 2], 0xFF00FF00u);
    EXPECT_EQ(px[30 * 64 + 50], 0xFF000000u);
}

TEST_F(D3dRender, DrawsItDoesNotCoverAreCountedAndLeavePixelsAlone) {
    std::vector<RhwV> pts = {{1, 1, 0, 1, ~0u}, {2, 2, 0, 1, ~0u}};
    DrawRhw(D3DPT_POINTLIST, pts, 2);
    // Untransformed vertices without a vertex shader: refused, not drawn
    // (nor counted), whether an FVF or a declaration describes them.
    struct V {
        float x, y, z;
    } tri[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    m_device->SetFVF(D3DFVF_XYZ);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)),
              D3DERR_INVALIDCALL);
    const D3DVERTEXELEMENT9 els[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                     D3DDECL_END};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(m_device->CreateVertexDeclaration(els, &decl), D3D_OK);
    m_device->SetVertexDeclaration(decl);
    EXPECT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(V)),
              D3DERR_INVALIDCALL);
    m_device->SetVertexDeclaration(nullptr);
    decl->Release();
    // A pixel shader the interpreter does not run: a texm3x2tex without its pad.
    const DWORD ps[] = {0xFFFF0101, 66, 0xB00F0000, 72, 0xB00F0001, 0xB0E40000, 0x0000FFFF};
    IDirect3DPixelShader9* p = nullptr;
    ASSERT_EQ(m_device->CreatePixelShader(ps, &p), D3D_OK);
    m_device->SetPixelShader(p);
    DrawRhw(D3DPT_TRIANGLELIST, Quad(0, 0, 8, 8, ~0u));
    m_device->SetPixelShader(nullptr);
    p->Release();
    EXPECT_EQ(D3dTestSkippedDraws(m_device), 2u);
    for (uint32_t px : Pixels())
        ASSERT_EQ(px, 0xFF000000u);
}

TEST_F(D3dRender, PositionsOutsideTheFixedPointRangeAreClippedFirst) {
    Additive();
    // Huge, NaN and w <= 0 positions: the first quad is clipped to the
    // viewport and covers it once; the others draw nothing.
    const float big = 1e30f, nan = std::nanf("");
    DrawClip(D3DPT_TRIANGLELIST,
             {{-big, big, 0.5f, 1, kOne}, {big, big, 0.5f, 1, kOne}, {big, -big, 0.5f, 1, kOne},
              {-big, -big, 0.5f, 1, kOne}},
             {0, 1, 2, 0, 2, 3});
    DrawClip(D3DPT_TRIANGLELIST,
             {{nan, 0, 0.5f, 1, kOne}, {1, 1, 0.5f, 1, kOne}, {1, -1, 0.5f, 1, kOne},
              {-1, 1, 0.5f, -1, kOne}, {1, 1, 0.5f, -1, kOne}, {1, -1, 0.5f, 0, kOne}},
             {0, 1, 2, 3, 4, 5});
    DrawRhw(D3DPT_TRIANGLELIST, {{-big, -big, 0, 1, kOne}, {big, 0, 0, 1, kOne},
                                 {0, big, 0, 1, kOne}, {1, 1, 0, -1, kOne}, {9, 1, 0, -1, kOne},
                                 {1, 9, 0, -1, kOne}});
    EXPECT_EQ(CountRed(1), 0u);
    EXPECT_EQ(CountRed(2), 64u * 48u);
}

// The bytes the tile threads drew are those one thread drew; returns how
// many of them are not zero.
size_t ExpectOneThreadBytes(const std::vector<uint8_t>& one, const std::vector<uint8_t>& four) {
    EXPECT_EQ(one.size(), four.size());
    size_t differ = 0, at = 0, drawn = 0;
    for (size_t i = 0; i < one.size() && i < four.size(); ++i) {
        drawn += one[i] != 0;
        if (one[i] != four[i] && !differ++)
            at = i;
    }
    EXPECT_EQ(differ, 0u) << "the first at byte " << at;
    return drawn;
}

// Vertices of n random triangles over a w x h target and 20 pixels beyond
// its edges, colours random (with the bits of `set`).
std::vector<RhwV> RandomTriangles(std::mt19937& rng, float w, float h, int n, uint32_t set = 0) {
    std::uniform_real_distribution<float> x(-20, w + 20), y(-20, h + 20), z(0, 1);
    std::vector<RhwV> v;
    for (int i = 0; i < 3 * n; ++i)
        v.push_back({x(rng), y(rng), z(rng), 1, uint32_t(rng()) | set});
    return v;
}

// A system-memory surface to read the surface back into.
IDirect3DSurface9* SystemMemoryCopy(IDirect3DDevice9* device, IDirect3DSurface9* of) {
    D3DSURFACE_DESC d{};
    of->GetDesc(&d);
    IDirect3DSurface9* copy = nullptr;
    EXPECT_EQ(device->CreateOffscreenPlainSurface(d.Width, d.Height, d.Format, D3DPOOL_SYSTEMMEM,
                                                  &copy, nullptr),
              D3D_OK);
    return copy;
}

// Threads on tiles give the one-thread bytes.
TEST_F(D3dRender, TilesOnThreadsGiveTheOneThreadBytes) {
    auto scene = [&] {
        std::mt19937 rng(3);
        Rs(D3DRS_ALPHABLENDENABLE, 1);
        Rs(D3DRS_SRCBLEND, 5);
        Rs(D3DRS_DESTBLEND, 6);
        std::vector<RhwV> v = RandomTriangles(rng, 200, 150, 200);
        DrawRhw(D3DPT_TRIANGLELIST, v);
        Rs(16, 1);
        DrawRhw(D3DPT_LINELIST, std::vector<RhwV>(v.begin(), v.begin() + 100));
        return Bytes();
    };
    std::vector<uint8_t> one, four;
    DrawOnOneAndFourThreads(200, 150, scene, &one, &four);
    EXPECT_TRUE(one == four);
}

// A frame read back into system memory (a target large enough that the
// copy goes out in bands to the tile threads) holds the back buffer's bytes,
// those one thread draws.
TEST_F(D3dRender, ReadBackOnThreadsGivesTheOneThreadBytes) {
    auto scene = [&] {
        std::mt19937 rng(17);
        Rs(D3DRS_ZFUNC, 2);  // LESS
        DrawRhw(D3DPT_TRIANGLELIST, RandomTriangles(rng, 320, 240, 300));
        IDirect3DSurface9* back = BackBuffer();
        IDirect3DSurface9* copy = SystemMemoryCopy(m_device, back);
        EXPECT_EQ(m_device->GetRenderTargetData(back, copy), D3D_OK);
        std::vector<uint8_t> read = SurfaceBytes(copy);
        copy->Release();
        back->Release();
        EXPECT_TRUE(read == Bytes()) << "the copy differs from the back buffer";
        return read;
    };
    std::vector<uint8_t> one, four;
    DrawOnOneAndFourThreads(320, 240, scene, &one, &four);
    EXPECT_GT(ExpectOneThreadBytes(one, four), one.size() / 4);
}

// Clears and read-backs in the frames the tile threads draw: a clear the
// next draw's tiles make, one they do not cover (a smaller viewport), one
// no draw follows, a depth clear that keeps the stencil, a read-back copied
// by the frame's tiles, one of a draw through part of the target (after
// one through all of it, whose tiles made a copy that is old now), one
// after a full queue was drawn in the middle of the frame, and a second of
// the same frame. Each read-back holds the back buffer's bytes, and all are
// one thread's.
TEST_F(D3dRender, ClearsAndReadBacksOnThreadsGiveTheOneThreadBytes) {
    auto scene = [&] {
        std::mt19937 rng(23);
        auto triangles = [&](int n) { return RandomTriangles(rng, 320, 240, n); };
        IDirect3DSurface9* back = BackBuffer();
        IDirect3DSurface9* copy = SystemMemoryCopy(m_device, back);
        std::vector<uint8_t> out;
        auto readBack = [&](const char* step) {
            EXPECT_EQ(m_device->GetRenderTargetData(back, copy), D3D_OK);
            std::vector<uint8_t> read = SurfaceBytes(copy);
            EXPECT_TRUE(read == Bytes()) << "the copy differs from the back buffer after " << step;
            out.insert(out.end(), read.begin(), read.end());
        };
        auto clear = [&](DWORD flags, D3DCOLOR c, float depth, std::vector<D3DRECT> rects = {}) {
            EXPECT_EQ(m_device->Clear(DWORD(rects.size()), rects.empty() ? nullptr : rects.data(),
                                      flags, c, depth, 0x5A),
                      D3D_OK);
        };
        const DWORD all = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
        Rs(D3DRS_ZFUNC, 2);  // LESS
        Rs(D3DRS_ALPHABLENDENABLE, 1);
        Rs(D3DRS_SRCBLEND, 5);
        Rs(D3DRS_DESTBLEND, 6);
        clear(all, 0xFF306090, 0.7f);
        DrawRhw(D3DPT_TRIANGLELIST, triangles(300));
        readBack("a whole clear and a draw");
        clear(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF902030, 0.5f, {{10, 20, 200, 150}, {150, 100, 330, 250}});
        DrawRhw(D3DPT_TRIANGLELIST, triangles(300));
        clear(D3DCLEAR_ZBUFFER, 0, 0.9f);  // the stencil bits stay
        DrawRhw(D3DPT_TRIANGLELIST, triangles(300));
        readBack("rectangles and a depth clear between draws");
        clear(all, 0xFF20A040, 0.6f);
        D3DVIEWPORT9 part{40, 30, 240, 170, 0, 1}, whole{0, 0, 320, 240, 0, 1};
        EXPECT_EQ(m_device->SetViewport(&part), D3D_OK);
        DrawRhw(D3DPT_TRIANGLELIST, triangles(300));
        readBack("a draw through part of the target");
        EXPECT_EQ(m_device->SetViewport(&whole), D3D_OK);
        DrawRhw(D3DPT_TRIANGLELIST, triangles(300));
        EXPECT_EQ(m_device->SetViewport(&part), D3D_OK);
        DrawRhw(D3DPT_TRIANGLELIST, triangles(300));
        readBack("a draw through part of the target after one through all of it");
        EXPECT_EQ(m_device->SetViewport(&whole), D3D_OK);
        clear(D3DCLEAR_TARGET, 0xFF4080C0, 1);
        readBack("a clear alone");
        for (int i = 0; i < 140; ++i)  // more than wait in one queue
            DrawRhw(D3DPT_TRIANGLELIST, triangles(2));
        readBack("a queue drawn in the middle of the frame");
        readBack("nothing new");
        copy->Release();
        back->Release();
        return out;
    };
    std::vector<uint8_t> one, four;
    DrawOnOneAndFourThreads(320, 240, scene, &one, &four);
    EXPECT_GT(ExpectOneThreadBytes(one, four), one.size() / 4);
}

}  // namespace

namespace {

// Many small depth-tested triangles, enough that a draw is set up in
// several runs on the tile threads, some crossing the viewport's edges:
// the bytes of one thread and of four agree.
TEST_F(D3dRender, ManySmallTrianglesSetUpOnThreadsGiveTheOneThreadBytes) {
    auto scene = [&] {
        std::mt19937 rng(9);
        std::uniform_real_distribution<float> at(-0.1f, 1.1f), d(-0.06f, 0.06f), z(0, 1);
        std::vector<ClipV4> v;
        std::vector<uint16_t> idx;
        for (int i = 0; i < 3000; ++i) {
            float cx = at(rng) * 2 - 1, cy = at(rng) * 2 - 1, w = 0.5f + z(rng);
            for (int k = 0; k < 3; ++k) {
                idx.push_back(uint16_t(v.size()));
                v.push_back({(cx + d(rng)) * w, (cy + d(rng)) * w, z(rng) * w, w,
                             uint32_t(rng()) | 0xFF000000u});
            }
        }
        Rs(D3DRS_ZFUNC, 2);  // LESS
        DrawClip(D3DPT_TRIANGLELIST, v, idx);
        Rs(D3DRS_ALPHATESTENABLE, 1);
        Rs(D3DRS_ALPHAREF, 0x80);
        Rs(D3DRS_ALPHAFUNC, 7);  // GREATEREQUAL: about half the pixels drawn
        Tss(0, D3DTSS_COLOROP, 2);
        Tss(0, D3DTSS_COLORARG1, 0);
        for (ClipV4& p : v)
            p.z *= 0.5f, p.color = uint32_t(rng());
        DrawClip(D3DPT_TRIANGLELIST, v, idx);
        return Bytes();
    };
    std::vector<uint8_t> one, four;
    DrawOnOneAndFourThreads(200, 150, scene, &one, &four);
    EXPECT_GT(ExpectOneThreadBytes(one, four), one.size() / 4);
}

// The tile threads draw a frame's draws together, tile by tile: a draw
// into a texture that later draws sample (one of them drawing into it
// too), viewports that change, a clear between draws and a draw too small
// to wait with the others keep their order, as one thread draws them.
TEST_F(D3dRender, DrawsTilesDrawTogetherKeepTheOneThreadOrder) {
    auto scene = [&] {
        std::mt19937 rng(13);
        auto triangles = [&](int n) { return RandomTriangles(rng, 200, 150, n, 0xFF000000u); };
        auto viewport = [&](DWORD x0, DWORD y0, DWORD w, DWORD h) {
            D3DVIEWPORT9 vp{x0, y0, w, h, 0, 1};
            EXPECT_EQ(m_device->SetViewport(&vp), D3D_OK);
        };
        Rs(D3DRS_ZFUNC, 2);  // LESS
        DrawRhw(D3DPT_TRIANGLELIST, triangles(200));
        IDirect3DTexture9* tex = nullptr;
        EXPECT_EQ(m_device->CreateTexture(128, 128, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8,
                                          D3DPOOL_DEFAULT, &tex, nullptr),
                  D3D_OK);
        IDirect3DSurface9 *back = BackBuffer(), *level = nullptr;
        EXPECT_EQ(tex->GetSurfaceLevel(0, &level), D3D_OK);
        EXPECT_EQ(m_device->SetRenderTarget(0, level), D3D_OK);
        Clear(0xFF204060);
        DrawRhw(D3DPT_TRIANGLELIST, triangles(100));
        // Into the texture while sampling it: the texels of the draws before.
        EXPECT_EQ(m_device->SetTexture(0, tex), D3D_OK);
        Rs(D3DRS_ZENABLE, 0);
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(10.5f, 20.5f, 120.5f, 100.5f, 0.1f, 0.2f, 0.9f, 0.7f,
                                            0xFF80FF80));
        EXPECT_EQ(m_device->SetRenderTarget(0, back), D3D_OK);
        DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, 150.5f, 110.5f, 0, 0, 1, 1, 0xFFFFC080));
        EXPECT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
        Rs(D3DRS_ZENABLE, 1);
        viewport(30, 20, 160, 120);
        const D3DRECT hole{60, 50, 110, 90};
        EXPECT_EQ(m_device->Clear(1, &hole, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF0000FF, 1, 0),
                  D3D_OK);
        DrawRhw(D3DPT_TRIANGLELIST, triangles(150));
        viewport(10, 10, 40, 40);  // too small to wait with the others
        DrawRhw(D3DPT_TRIANGLELIST, triangles(50));
        viewport(0, 0, 200, 150);
        DrawRhw(D3DPT_TRIANGLELIST, triangles(100));
        std::vector<uint8_t> bytes = Bytes();
        level->Release();
        back->Release();
        tex->Release();
        return bytes;
    };
    std::vector<uint8_t> one, four;
    DrawOnOneAndFourThreads(200, 150, scene, &one, &four);
    ExpectOneThreadBytes(one, four);
}

// Large levels are decoded for sampling in bands of rows on the tile
// threads, and a present's black for the next frame is made by its tiles:
// a 320 x 256 X8R8G8B8 target drawn and then sampled, a managed X8R8G8B8
// texture whose unused bytes are noise (they read as opaque), both through
// the texture's alpha into a blend, and a frame after a present that
// covers only part of the screen. With the level converter the program
// installs and without it, four threads give one thread's bytes.
bool OpaqueXrgb(D3DFORMAT format, UINT width, UINT height, size_t pitch, const uint8_t* bytes,
                uint32_t* out) {
    if (format != D3DFMT_X8R8G8B8)
        return false;
    for (UINT y = 0; y < height; ++y)
        for (UINT x = 0; x < width; ++x) {
            uint32_t w;
            std::memcpy(&w, bytes + y * pitch + x * 4, 4);
            out[size_t(y) * width + x] = w | 0xFF000000u;
        }
    return true;
}

TEST_F(D3dRender, LargeLevelsDecodedOnThreadsGiveTheOneThreadBytes) {
    auto scene = [&] {
        std::mt19937 rng(29);
        std::vector<uint8_t> out;
        IDirect3DSurface9* back = BackBuffer();
        IDirect3DTexture9* target = nullptr;
        EXPECT_EQ(m_device->CreateTexture(320, 256, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                          D3DPOOL_DEFAULT, &target, nullptr),
                  D3D_OK);
        IDirect3DSurface9* level = nullptr;
        EXPECT_EQ(target->GetSurfaceLevel(0, &level), D3D_OK);
        IDirect3DTexture9* noisy = MakeTexture(300, 250, 1, D3DFMT_X8R8G8B8);
        std::vector<uint8_t> texels(300 * 250 * 4);
        for (uint8_t& b : texels)
            b = uint8_t(rng());
        FillBytes(noisy, 0, texels, 300 * 4);
        Rs(D3DRS_ZENABLE, 0);
        Rs(D3DRS_ALPHABLENDENABLE, 1);
        Rs(D3DRS_SRCBLEND, 5);   // SRCALPHA
        Rs(D3DRS_DESTBLEND, 6);  // INVSRCALPHA
        Tss(0, D3DTSS_ALPHAOP, 2);    // SELECTARG1
        Tss(0, D3DTSS_ALPHAARG1, 2);  // TEXTURE
        Samp(0, D3DSAMP_MINFILTER, 2);
        Samp(0, D3DSAMP_MAGFILTER, 2);
        for (int frame = 0; frame < 2; ++frame) {
            EXPECT_EQ(m_device->SetRenderTarget(0, level), D3D_OK);
            Clear(0xFF102030u + uint32_t(frame));
            EXPECT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
            DrawRhw(D3DPT_TRIANGLELIST, RandomTriangles(rng, 320, 256, 60, 0xFF000000u));
            EXPECT_EQ(m_device->SetRenderTarget(0, back), D3D_OK);
            // The whole screen the first frame; a part of it the second,
            // after a present: the rest is black.
            const float edge = frame ? 200.5f : 320.5f;
            EXPECT_EQ(m_device->SetTexture(0, target), D3D_OK);
            DrawTex(D3DPT_TRIANGLELIST, TexQuad(-0.5f, -0.5f, edge, 160.5f, 0.05f, 0.1f, 0.95f, 0.9f,
                                                0xFFFFFFFF));
            EXPECT_EQ(m_device->SetTexture(0, noisy), D3D_OK);
            DrawTex(D3DPT_TRIANGLELIST, TexQuad(20.5f, 60.5f, edge - 20, 239.5f, 0, 0, 1, 1,
                                                0xFFC0FFC0));
            std::vector<uint8_t> bytes = Bytes();
            if (frame) {
                const size_t pitch = bytes.size() / 240;
                uint32_t outside;
                std::memcpy(&outside, &bytes[100 * pitch + 250 * 4], 4);
                EXPECT_EQ(outside & 0xFFFFFF, 0u) << "the present's black is gone";
            }
            out.insert(out.end(), bytes.begin(), bytes.end());
            EXPECT_EQ(m_device->EndScene(), D3D_OK);
            EXPECT_EQ(m_device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
            EXPECT_EQ(m_device->BeginScene(), D3D_OK);
        }
        EXPECT_EQ(m_device->SetTexture(0, nullptr), D3D_OK);
        noisy->Release();
        level->Release();
        target->Release();
        back->Release();
        return out;
    };
    for (bool converter : {false, true}) {
        SCOPED_TRACE(converter ? "with a level converter" : "without one");
        win::D3dSetLevelConverter(converter ? OpaqueXrgb : nullptr);
        std::vector<uint8_t> one, four;
        DrawOnOneAndFourThreads(320, 240, scene, &one, &four);
        EXPECT_GT(ExpectOneThreadBytes(one, four), one.size() / 2);
    }
    win::D3dSetLevelConverter(nullptr);
}

// Queued draws are set up when their tiles are drawn, beside each other:
// each keeps the states it was drawn with (vertex shader constants that
// move and colour it, culling, flat shading, wire frames), small ones and
// those set up in several runs (a long strip, whose vertices are shaded
// apart from its triangles) alike, as one thread draws them at once.
TEST_F(D3dRender, QueuedDrawsKeepTheStatesTheyWereDrawnWith) {
    IDirect3DVertexShader9* shader = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;
    auto scene = [&] {
        VsAsm a;
        a.Dcl(0, 0, 0).Dcl(10, 0, 1);
        a.Op(2, {VsAsm::Dst(R_RASTOUT, 0), VsAsm::Src(R_INPUT, 0), VsAsm::Src(R_CONST, 0)});  // add
        a.Op(5, {VsAsm::Dst(R_ATTROUT, 0), VsAsm::Src(R_INPUT, 1), VsAsm::Src(R_CONST, 1)});  // mul
        const std::vector<DWORD> tokens = a.End();
        EXPECT_EQ(m_device->CreateVertexShader(tokens.data(), &shader), D3D_OK);
        const D3DVERTEXELEMENT9 els[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, 0, 0},
                                         {0, 16, D3DDECLTYPE_D3DCOLOR, 0, 10, 0},
                                         D3DDECL_END};
        EXPECT_EQ(m_device->CreateVertexDeclaration(els, &decl), D3D_OK);
        m_device->SetVertexShader(shader);
        m_device->SetVertexDeclaration(decl);
        Rs(D3DRS_ZFUNC, 2);  // LESS
        std::mt19937 rng(31);
        std::uniform_real_distribution<float> at(-0.9f, 0.9f), d(-0.15f, 0.15f), z(0, 1);
        struct Step {
            float dx, dy, shade;
            DWORD cull, fill, shadeMode;
            int triangles;  // 0: the strip
        };
        const Step steps[] = {{0.1f, 0, 1, 1, 3, 2, 300},      {-0.2f, 0.1f, 0.5f, 2, 3, 1, 20},
                              {0, -0.2f, 0.8f, 3, 3, 2, 0},    {0.3f, 0.3f, 0.3f, 1, 2, 2, 12},
                              {-0.1f, 0, 0.9f, 1, 3, 1, 280}, {0.05f, 0.05f, 0.6f, 1, 3, 2, 8}};
        for (const Step& s : steps) {
            const float move[8] = {s.dx, s.dy, 0, 0, s.shade, 1 - s.shade, s.shade, 1};
            EXPECT_EQ(m_device->SetVertexShaderConstantF(0, move, 2), D3D_OK);
            Rs(D3DRS_CULLMODE, s.cull);
            Rs(D3DRS_FILLMODE, s.fill);
            Rs(D3DRS_SHADEMODE, s.shadeMode);
            std::vector<ClipV4> v;
            if (s.triangles) {
                for (int i = 0; i < 3 * s.triangles; ++i) {
                    const float cx = i % 3 ? v.back().x : at(rng), cy = i % 3 ? v.back().y : at(rng);
                    v.push_back({cx + d(rng), cy + d(rng), z(rng), 1, uint32_t(rng()) | 0xFF000000u});
                }
            } else {
                for (int i = 0; i < 400; ++i)  // a zig-zag band across the target
                    v.push_back({-1.0f + float(i / 2) * 0.01f, (i & 1) ? 0.3f : -0.2f, z(rng), 1,
                                 uint32_t(rng()) | 0xFF000000u});
            }
            const DWORD prim = s.triangles ? D3DPT_TRIANGLELIST : D3DPT_TRIANGLESTRIP;
            EXPECT_EQ(m_device->DrawPrimitiveUP(prim, Prims(prim, v.size()), v.data(), sizeof(ClipV4)),
                      D3D_OK);
        }
        std::vector<uint8_t> bytes = Bytes();
        m_device->SetVertexShader(nullptr);
        m_device->SetVertexDeclaration(nullptr);
        shader->Release();
        decl->Release();
        return bytes;
    };
    std::vector<uint8_t> one, four;
    DrawOnOneAndFourThreads(200, 150, scene, &one, &four);
    EXPECT_GT(ExpectOneThreadBytes(one, four), one.size() / 4);
}

// A tile thread that has not started yet (a busy machine has not
// scheduled it) holds up no draw: the others and the caller do its share.
// Its start is held back until the frame is read, or for 5 s at most.
struct LateWorkerGate {
    std::mutex lock;
    std::condition_variable open;
    bool released = false;
    int started = 0;
};
LateWorkerGate s_lateGate;

TEST_F(D3dRender, AWorkerThatHasNotStartedHoldsUpNoDraw) {
    static const win::D3dThreadHooks hooks{
        [](void (*proc)(void*), void* arg, const char*) -> void* {
            bool late;
            {
                std::lock_guard<std::mutex> l(s_lateGate.lock);
                late = s_lateGate.started++ == 0;
            }
            return new std::thread([proc, arg, late] {
                if (late) {
                    std::unique_lock<std::mutex> l(s_lateGate.lock);
                    s_lateGate.open.wait_for(l, std::chrono::seconds(5),
                                             [] { return s_lateGate.released; });
                    s_lateGate.released = true;  // let in, or tired of waiting
                }
                proc(arg);
            });
        },
        [](void* t) {
            auto* thread = static_cast<std::thread*>(t);
            thread->join();
            delete thread;
        }};
    {
        std::lock_guard<std::mutex> l(s_lateGate.lock);
        s_lateGate.released = false;
        s_lateGate.started = 0;
    }
    bool readWhileHeld = false;
    bool threads = false;
    auto scene = [&] {
        std::mt19937 rng(5);
        std::uniform_real_distribution<float> x(-20, 220), y(-20, 170), d(-10, 10), z(0, 1);
        std::vector<RhwV> v;  // 3,000 small triangles: set up in several runs
        for (int i = 0; i < 3000; ++i) {
            float cx = x(rng), cy = y(rng), cz = z(rng);
            for (int k = 0; k < 3; ++k)
                v.push_back({cx + d(rng), cy + d(rng), cz, 1, uint32_t(rng())});
        }
        Rs(D3DRS_ZFUNC, 2);  // LESS
        DrawRhw(D3DPT_TRIANGLELIST, v);
        std::vector<uint8_t> bytes = Bytes();
        std::lock_guard<std::mutex> l(s_lateGate.lock);
        if (s_lateGate.started) {  // the tile threads' run
            threads = true;
            readWhileHeld = !s_lateGate.released;
            s_lateGate.released = true;
            s_lateGate.open.notify_all();
        }
        return bytes;
    };
    std::vector<uint8_t> one, four;
    DrawOnOneAndFourThreads(200, 150, scene, &one, &four, &hooks);
    EXPECT_TRUE(threads);
    EXPECT_TRUE(readWhileHeld) << "the draw waited for the worker that had not started";
    EXPECT_TRUE(one == four);
}

// A stage is run by what it computes: spellings of "the diffuse colour"
// draw what no stage draws, and one that is not (a grey factor) does not.
TEST_F(D3dRender, StageSpellingsOfTheDiffuseColourDrawIt) {
    struct Case {
        const char* name;
        DWORD cop, carg1, carg2, aop, aarg1, aarg2, tfactor;
        bool same;
    };
    const DWORD kSel1 = 2, kSel2 = 3, kMod = 4, kDiff = 0, kCur = 1, kTex = 2, kTf = 3;
    const Case cases[] = {
        {"select diffuse", kSel1, kDiff, kTex, kSel1, kDiff, kTex, 0, true},
        {"select current", kSel2, kTex, kCur, kSel2, kTex, kCur, 0, true},
        {"white factor", kMod, kTf, kDiff, kMod, kDiff, kTf, 0xFFFFFFFF, true},
        {"unbound texture", kMod, kTex, kDiff, kSel1, kTex, kDiff, 0, true},
        {"grey factor", kMod, kTf, kDiff, kMod, kDiff, kTf, 0xFF808080, false},
        {"diffuse squared", kMod, kDiff, kCur, kSel1, kDiff, kTex, 0, false},
    };
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> at(-4, 68), z(0, 1);
    std::vector<RhwV> v;
    for (int i = 0; i < 120; ++i)
        v.push_back({at(rng), at(rng), z(rng), 1, uint32_t(rng())});
    auto draw = [&] {
        Clear(0);
        Rs(D3DRS_ZFUNC, 2);
        DrawRhw(D3DPT_TRIANGLELIST, v);
        return Bytes();
    };
    Tss(0, D3DTSS_COLOROP, 1);  // DISABLE
    std::vector<uint8_t> plain = draw();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rs(D3DRS_TEXTUREFACTOR, c.tfactor);
        Tss(0, D3DTSS_COLOROP, c.cop);
        Tss(0, D3DTSS_COLORARG1, c.carg1);
        Tss(0, D3DTSS_COLORARG2, c.carg2);
        Tss(0, D3DTSS_ALPHAOP, c.aop);
        Tss(0, D3DTSS_ALPHAARG1, c.aarg1);
        Tss(0, D3DTSS_ALPHAARG2, c.aarg2);
        EXPECT_EQ(draw() == plain, c.same);
    }
}

}  // namespace
