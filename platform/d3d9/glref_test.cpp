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

// Mesa keeps a little memory for the process's life.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libOSMesa.so\n";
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
                    if (d > 1 && *worst <= 1)
                        ADD_FAILURE() << "colour at " << x << "," << y << ": " << std::hex << a
                                      << " vs " << b;
                    *worst = std::max(*worst, d);
                }
            }
        }
    }
    std::vector<std::pair<int, int>> m_ignore;  // pixels the conventions may settle apart
};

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

}  // namespace
