// The renderer against OSMesa drawing the same scenes: identical coverage,
// colours within 1. Scenes avoid what the two conventions may settle apart
// (a pixel centre exactly on an edge, a line passing exactly between two
// pixels or through the diamonds' corners, depths closer than the buffers
// resolve): GL leaves such cases to the implementation. They also stay
// inside the viewport: GL clips at its edge, and the vertices it makes
// there leave the 1/256 grid; our clipping has tests of its own.
#include <algorithm>
#include <random>
#include <utility>

#include "platform/d3d9/glref.h"
#include "platform/d3d9/rendertest.h"

// Mesa keeps a little memory for the process's life (OSMesa here, its EGL
// driver for the OpenGL device's tests).
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libOSMesa.so\nleak:libEGL_mesa.so\nleak:libgallium\nleak:swrast_dri.so\n"
           "leak:libglapi.so\n";
}

namespace {

using namespace d3dtest;

constexpr int kW = 96, kH = 72;

class D3dGlRef : public D3dRenderFixture {
protected:
    void SetUp() override {
        D3dRenderFixture::SetUp();
        Open(kW, kH);
    }
    ClipV4 Clip(const SceneV& v) const {
        return {(v.sx / (kW / 2.0f) - 1) * v.w, (1 - v.sy / (kH / 2.0f)) * v.w, v.z * v.w, v.w,
                v.color};
    }
    void DrawBoth(GlRef& gl, DWORD prim, GLenum mode, const std::vector<SceneV>& v) {
        std::vector<ClipV4> c;
        std::vector<uint16_t> idx;
        for (const SceneV& s : v) {
            idx.push_back(uint16_t(c.size()));
            c.push_back(Clip(s));
        }
        DrawClip(prim, c, idx);
        gl.Draw(mode, v);
    }
    void Compare(GlRef& gl, unsigned* coverageDiffs, int* worst) {
        gl.Finish();
        std::vector<uint32_t> mine = Pixels();
        *coverageDiffs = 0;
        *worst = 0;
        for (int y = 0; y < kH; ++y) {
            for (int x = 0; x < kW; ++x) {
                if (std::find(m_ignore.begin(), m_ignore.end(), std::pair<int, int>(x, y)) !=
                    m_ignore.end())
                    continue;
                uint32_t a = mine[size_t(y) * kW + x] & 0xFFFFFF, b = gl.Pixel(x, y) & 0xFFFFFF;
                if ((a == 0) != (b == 0)) {
                    ++*coverageDiffs;
                    ADD_FAILURE() << "coverage at " << x << "," << y << ": " << std::hex << a
                                  << " vs " << b;
                    continue;
                }
                for (int ch = 0; ch < 3; ++ch) {
                    int d = std::abs(int(a >> (8 * ch) & 0xFF) - int(b >> (8 * ch) & 0xFF));
                    if (d > m_tol && *worst <= m_tol)
                        ADD_FAILURE() << "colour at " << x << "," << y << ": " << std::hex << a
                                      << " vs " << b;
                    *worst = std::max(*worst, d);
                }
            }
        }
    }
    std::vector<std::pair<int, int>> m_ignore;  // pixels the conventions may settle apart
    int m_tol = 1;  // per channel

    // Textured triangles (a list) on both: ours from screen vertices with
    // 1/w, GL's from clip space; four coordinates, GL's q always 1.
    void DrawTexBoth(GlRef& gl, const std::vector<SceneV>& v) {
        struct V {
            float x, y, z, rhw;
            DWORD c;
            float t[4];
        };
        std::vector<V> ours;
        for (const SceneV& s : v)
            ours.push_back({s.sx, s.sy, s.z, 1 / s.w, s.color, {s.tex[0], s.tex[1], s.tex[2], 1}});
        m_device->SetVertexShader(nullptr);
        m_device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | 0x100 | 0x20000 /* TEXCOORDSIZE4(0) */);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, UINT(ours.size() / 3), ours.data(),
                                            sizeof(V)),
                  D3D_OK);
        gl.Draw(GL_TRIANGLES, v);
    }
    // A quad as two triangles: corners clockwise from the top left, each
    // (x, y, w, s, t, r).
    static std::vector<SceneV> Quad(const float c[4][6], uint32_t color = 0xFFFFFFFF) {
        SceneV q[4];
        for (int k = 0; k < 4; ++k)
            q[k] = {c[k][0], c[k][1], 0.5f, c[k][2], color, {c[k][3], c[k][4], c[k][5], 1}};
        return {q[0], q[1], q[2], q[0], q[2], q[3]};
    }
    void CompareTextured(GlRef& gl) {
        unsigned coverage;
        int worst;
        Compare(gl, &coverage, &worst);
        EXPECT_EQ(coverage, 0u);
        EXPECT_LE(worst, m_tol);
    }
};

// Texels with every channel at least 16 (black means "not drawn").
std::vector<uint32_t> Noise(std::mt19937& rng, size_t n) {
    std::vector<uint32_t> v(n);
    for (uint32_t& p : v)
        p = 0xFF000000u | (16 + rng() % 240) << 16 | (16 + rng() % 240) << 8 | (16 + rng() % 240);
    return v;
}

// Whether some pixel centre lies exactly on an edge of the triangle
// (positions on the 1/256 grid, as both renderers snap them).
bool CentreOnEdge(const SceneV* t) {
    for (int k = 0; k < 3; ++k) {
        int64_t ax = llround(t[k].sx * 256), ay = llround(t[k].sy * 256);
        int64_t bx = llround(t[(k + 1) % 3].sx * 256), by = llround(t[(k + 1) % 3].sy * 256);
        int64_t x0 = std::min(ax, bx) / 256 - 1, x1 = std::max(ax, bx) / 256 + 1;
        int64_t y0 = std::min(ay, by) / 256 - 1, y1 = std::max(ay, by) / 256 + 1;
        for (int64_t y = y0; y <= y1; ++y)
            for (int64_t x = x0; x <= x1; ++x)
                if ((bx - ax) * (y * 256 - ay) - (x * 256 - ax) * (by - ay) == 0)
                    return true;
    }
    return false;
}

float Grid(float v) {
    return std::round(v * 256) / 256;
}

uint32_t Colour(std::mt19937& rng) {
    // Every channel at least 16: black means "not drawn" in the comparison.
    return 0xFF000000u | (16 + rng() % 240) << 16 | (16 + rng() % 240) << 8 | (16 + rng() % 240);
}

TEST_F(D3dGlRef, PerspectiveTrianglesInPaintersOrder) {
    GlRef gl(kW, kH);
    ASSERT_TRUE(gl.Ok());
    gl.Clear();
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> px(0, kW - 1), py(0, kH - 1), w(0.5f, 3.0f);
    for (int i = 0; i < 80; ++i) {
        SceneV t[3];
        do {
            for (SceneV& v : t)
                v = {Grid(px(rng)), Grid(py(rng)), 0.5f, w(rng), Colour(rng)};
        } while (CentreOnEdge(t));
        DrawBoth(gl, D3DPT_TRIANGLELIST, GL_TRIANGLES, {t[0], t[1], t[2]});
    }
    unsigned coverage;
    int worst;
    Compare(gl, &coverage, &worst);
    EXPECT_EQ(coverage, 0u);
    EXPECT_LE(worst, 1);
}

TEST_F(D3dGlRef, DepthTestedLayers) {
    GlRef gl(kW, kH);
    ASSERT_TRUE(gl.Ok());
    gl.Clear();
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    Rs(D3DRS_ZFUNC, 2);
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> px(0, kW - 1), py(0, kH - 1), w(1, 2);
    for (int i = 0; i < 40; ++i) {
        float z = 0.02f + 0.95f * float((i * 17) % 40) / 40;  // each its own, well apart
        SceneV t[3];
        do {
            for (SceneV& v : t)
                v = {Grid(px(rng)), Grid(py(rng)), z, w(rng), Colour(rng)};
        } while (CentreOnEdge(t));
        DrawBoth(gl, D3DPT_TRIANGLELIST, GL_TRIANGLES, {t[0], t[1], t[2]});
    }
    unsigned coverage;
    int worst;
    Compare(gl, &coverage, &worst);
    EXPECT_EQ(coverage, 0u);
    EXPECT_LE(worst, 1);
}

// llvmpipe lights the end instead of the start of some lines, against
// GL's own diamond-exit rule; the ends are left out, the rest must agree.
TEST_F(D3dGlRef, LinesBetweenPixelCentres) {
    GlRef gl(kW, kH);
    ASSERT_TRUE(gl.Ok());
    gl.Clear();
    Rs(16, 0);  // GL draws no end pixel
    std::mt19937 rng(4);
    for (int i = 0; i < 40; ++i) {
        SceneV a, b;
        for (;;) {
            a = {float(rng() % kW), float(rng() % kH), 0.5f, 1, Colour(rng)};
            b = {float(rng() % kW), float(rng() % kH), 0.5f, 1, Colour(rng)};
            int dx = int(b.sx - a.sx), dy = int(b.sy - a.sy);
            int major = std::max(std::abs(dx), std::abs(dy)), minor = std::min(std::abs(dx), std::abs(dy));
            if (major == 0 || major == minor)
                continue;  // a diagonal runs through the diamonds' corners
            // No column where the line passes exactly between two pixels.
            bool tie = false;
            for (int k = 1; k < major; ++k)
                tie |= (2 * k * minor) % (2 * major) == major;
            if (!tie)
                break;
        }
        m_ignore.push_back({int(a.sx), int(a.sy)});
        m_ignore.push_back({int(b.sx), int(b.sy)});
        DrawBoth(gl, D3DPT_LINELIST, GL_LINES, {a, b});
    }
    unsigned coverage;
    int worst;
    Compare(gl, &coverage, &worst);
    EXPECT_EQ(coverage, 0u);
    EXPECT_LE(worst, 1);
}

// Bilinear magnification of a perspective quad whose coordinates run past
// the texture, under each address mode and its GL counterpart.
TEST_F(D3dGlRef, TexturedPerspectiveQuadsUnderEachAddressMode) {
    m_tol = 2;
    std::mt19937 rng(31);
    std::vector<uint32_t> texels = Noise(rng, 64);
    IDirect3DTexture9* t = MakeTexture(8, 8, 1);
    Fill(t, 0, texels, 8);
    m_device->SetTexture(0, t);
    Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    Samp(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    Samp(0, 4 /* BORDERCOLOR */, 0xFF40C080);
    GlRef gl(kW, kH);
    ASSERT_TRUE(gl.Ok());
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    GlRef::TexLevel(GL_TEXTURE_2D, 0, 8, 8, texels);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    const float border[4] = {0x40 / 255.0f, 0xC0 / 255.0f, 0x80 / 255.0f, 1};
    glTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    struct Mode {
        DWORD d3d;
        GLint gl;
    };
    // Corners: a trapezoid, far (w 3) at the top; coordinates -1.3 .. 2.2.
    const float c[4][6] = {{20.3f, 4.4f, 3, -1.3f, -1.3f, 0}, {75.6f, 6.2f, 3, 2.2f, -1.3f, 0},
                           {92.1f, 68.7f, 1, 2.2f, 2.2f, 0}, {3.2f, 66.3f, 1, -1.3f, 2.2f, 0}};
    for (Mode m : {Mode{1, GL_REPEAT}, Mode{2, GL_MIRRORED_REPEAT}, Mode{3, GL_CLAMP_TO_EDGE},
                   Mode{4, GL_CLAMP_TO_BORDER}}) {
        SCOPED_TRACE(m.d3d);
        Samp(0, D3DSAMP_ADDRESSU, m.d3d);
        Samp(0, D3DSAMP_ADDRESSV, m.d3d);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, m.gl);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, m.gl);
        Clear(0);
        gl.Clear();
        DrawTexBoth(gl, Quad(c, 0xFFE0F0C0));
        CompareTextured(gl);
    }
    glDeleteTextures(1, &name);
    m_device->SetTexture(0, nullptr);
    t->Release();
}

// Six quads, each inside one face of a cube texture, bilinear.
TEST_F(D3dGlRef, CubeFaces) {
    m_tol = 2;
    std::mt19937 rng(32);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr),
              D3D_OK);
    GlRef gl(kW, kH);
    ASSERT_TRUE(gl.Ok());
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_CUBE_MAP, name);
    for (DWORD f = 0; f < 6; ++f) {
        std::vector<uint32_t> texels = Noise(rng, 16);
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(cube->LockRect(f, 0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch, &texels[size_t(y) * 4], 16);
        cube->UnlockRect(f, 0);
        GlRef::TexLevel(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f, 0, 4, 4, texels);
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_CUBE_MAP);
    m_device->SetTexture(0, cube);
    Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    Samp(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    gl.Clear();
    // Face f's quad: the major axis +-1, the other two from -0.8 to 0.8.
    for (int f = 0; f < 6; ++f) {
        float x0 = 2.3f + 15.5f * float(f), y0 = 10.2f;
        int major = f / 2;
        float sign = f % 2 ? -1.0f : 1.0f;
        float c[4][6];
        const float a[4] = {-0.8f, 0.8f, 0.8f, -0.8f}, b[4] = {-0.8f, -0.8f, 0.8f, 0.8f};
        const float px[4] = {x0, x0 + 13.1f, x0 + 13.1f, x0}, py[4] = {y0, y0, y0 + 40.7f, y0 + 40.7f};
        for (int k = 0; k < 4; ++k) {
            float d[3];
            d[major] = sign;
            d[(major + 1) % 3] = a[k];
            d[(major + 2) % 3] = b[k];
            c[k][0] = px[k], c[k][1] = py[k], c[k][2] = 1;
            c[k][3] = d[0], c[k][4] = d[1], c[k][5] = d[2];
        }
        DrawTexBoth(gl, Quad(c));
    }
    CompareTextured(gl);
    glDeleteTextures(1, &name);
    m_device->SetTexture(0, nullptr);
    cube->Release();
}

// A 64 x 64 chain whose levels have tints of their own, minified at levels
// of detail far from where the filters' choices change (the formulas differ
// by implementation: llvmpipe's log2 is a coarse one, which moves the mix
// between levels by up to 0.09, so neighbouring tints differ by 12: a
// wrong level or no mix still shows).
TEST_F(D3dGlRef, MinificationWithMipPointAndLinear) {
    m_tol = 2;
    std::mt19937 rng(33);
    IDirect3DTexture9* t = MakeTexture(64, 64, 7);
    GlRef gl(kW, kH);
    ASSERT_TRUE(gl.Ok());
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    for (UINT l = 0; l < 7; ++l) {
        UINT n = 64 >> l;
        std::vector<uint32_t> texels(size_t(n) * n);
        for (uint32_t& p : texels)  // a tint per level with a little noise
            p = 0xFF000000u | (40 + 12 * l + rng() % 4) << 16 | (200 - 12 * l + rng() % 4) << 8 |
                (60 + 8 * (l % 3) + rng() % 4);
        Fill(t, l, texels, n);
        GlRef::TexLevel(GL_TEXTURE_2D, int(l), int(n), int(n), texels);
    }
    m_device->SetTexture(0, t);
    Samp(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    Samp(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glEnable(GL_TEXTURE_2D);
    for (bool linear : {false, true}) {
        SCOPED_TRACE(linear);
        Samp(0, D3DSAMP_MIPFILTER, linear ? D3DTEXF_LINEAR : D3DTEXF_POINT);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        linear ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR_MIPMAP_NEAREST);
        Clear(0);
        gl.Clear();
        // Sides of 40, 20 and 11 pixels show 64 texels: levels of detail
        // 0.68, 1.68 and 2.54.
        float x = 2.3f;
        for (float side : {40.0f, 20.0f, 11.0f}) {
            const float c[4][6] = {{x, 3.1f, 1, 0, 0, 0}, {x + side, 3.1f, 1, 1, 0, 0},
                                   {x + side, 3.1f + side, 1, 1, 1, 0}, {x, 3.1f + side, 1, 0, 1, 0}};
            DrawTexBoth(gl, Quad(c));
            x += side + 3;
        }
        CompareTextured(gl);
    }
    glDeleteTextures(1, &name);
    m_device->SetTexture(0, nullptr);
    t->Release();
}

}  // namespace
