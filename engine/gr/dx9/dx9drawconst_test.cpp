// Draw constants and transforms: the matrix routines and the folded clip
// plane against an independent numpy computation, the shadowed setters,
// bone palettes and the camera on the device's trace.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/gr/dx9/dx9drawtest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using Mat = std::vector<float>;

Mat RandomMatrix(std::mt19937& rng, float scale) {
    std::uniform_real_distribution<float> d(-scale, scale);
    Mat m(16);
    for (float& v : m)
        v = d(rng);
    return m;
}

// Runs the numpy reference over the requests; one vector of numbers per
// request.
std::vector<std::vector<double>> Reference(const std::string& requests) {
    std::vector<std::vector<double>> lines;
    std::istringstream text(TestRunReference("tools/dx9draw_ref.py", requests));
    for (std::string line; std::getline(text, line);) {
        std::istringstream words(line);
        std::vector<double> values;
        for (double v; words >> v;)
            values.push_back(v);
        lines.push_back(values);
    }
    return lines;
}

void Put(std::ostringstream& s, const float* v, size_t n) {
    s.precision(9);
    for (size_t i = 0; i < n; ++i)
        s << ' ' << v[i];
}

void ExpectNear(const float* got, const std::vector<double>& want, double tolerance,
                const std::string& what) {
    ASSERT_EQ(want.size(), 16u) << what;
    for (size_t i = 0; i < 16; ++i)
        EXPECT_NEAR(got[i], want[i], tolerance * (1 + std::fabs(want[i]))) << what << " [" << i << "]";
}

TEST(Dx9DrawMatrix, InversesAndProductsMatchNumpyAndAReflectionKeepsItsInverse) {
    std::mt19937 rng(7);
    std::vector<Mat> matrices;
    for (int i = 0; i < 6; ++i)
        matrices.push_back(RandomMatrix(rng, 2));
    // A reflection (determinant -1), a large orthographic projection
    // (determinant 1e-12), and a singular matrix.
    matrices.push_back({1, 0, 0, 0, 0, -1, 0, 0, 0, 0, 1, 0, 3, 4, 5, 1});
    matrices.push_back({1e-4f, 0, 0, 0, 0, 1e-4f, 0, 0, 0, 0, 1e-4f, 0, 0, 0, 0.5f, 1});
    matrices.push_back({1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 0, 0, 0, 0, 1, 0});
    std::ostringstream requests;
    for (const Mat& m : matrices) {
        requests << "inv";
        Put(requests, m.data(), 16);
        requests << "\n";
    }
    for (size_t i = 0; i + 1 < 6; ++i) {
        requests << "mul";
        Put(requests, matrices[i].data(), 16);
        Put(requests, matrices[i + 1].data(), 16);
        requests << "\n";
    }
    std::vector<std::vector<double>> want = Reference(requests.str());
    ASSERT_EQ(want.size(), matrices.size() + 5);
    for (size_t i = 0; i < matrices.size(); ++i) {
        Mat m = matrices[i];
        Dx9MatrixInverse(m.data());
        ExpectNear(m.data(), want[i], 1e-4, "inverse " + std::to_string(i));
    }
    for (size_t i = 0; i + 1 < 6; ++i) {
        float out[16];
        Dx9MatrixMultiply(out, matrices[i].data(), matrices[i + 1].data());
        ExpectNear(out, want[matrices.size() + i], 1e-5, "product " + std::to_string(i));
    }
    // Transpose and scale.
    Mat t = matrices[0];
    Dx9MatrixTranspose(t.data());
    EXPECT_EQ(t[1], matrices[0][4]);
    EXPECT_EQ(t[14], matrices[0][11]);
    float v[4] = {1, 2, 3, 4}, s[4];
    Dx9Vec4Scale(s, v, 0.5f);
    EXPECT_EQ(s[3], 2.0f);
}

// A left-handed look-at for row vectors.
Mat LookAt(const float* eye, const float* target) {
    float f[3], s[3], u[3];
    float len = 0;
    for (int i = 0; i < 3; ++i) {
        f[i] = target[i] - eye[i];
        len += f[i] * f[i];
    }
    for (float& x : f)
        x /= std::sqrt(len);
    const float up[3] = {0, 1, 0};
    s[0] = up[1] * f[2] - up[2] * f[1];
    s[1] = up[2] * f[0] - up[0] * f[2];
    s[2] = up[0] * f[1] - up[1] * f[0];
    len = std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]);
    for (float& x : s)
        x /= len;
    u[0] = f[1] * s[2] - f[2] * s[1];
    u[1] = f[2] * s[0] - f[0] * s[2];
    u[2] = f[0] * s[1] - f[1] * s[0];
    Mat m = {s[0], u[0], f[0], 0, s[1], u[1], f[1], 0, s[2], u[2], f[2], 0, 0, 0, 0, 1};
    for (int c = 0; c < 3; ++c)
        m[12 + c] = -(eye[0] * m[c] + eye[1] * m[4 + c] + eye[2] * m[8 + c]);
    return m;
}

TEST(Dx9DrawMatrix, TheFoldedPlaneIsClipSpaceDepthAlsoUnderAReflectedView) {
    const float eye[3] = {2, 3, -6}, target[3] = {0, 0, 0};
    const float nearZ = 0.5f, farZ = 200;
    // A perspective projection with depth 0 at near and 1 at far.
    Mat proj = {1.2f, 0, 0, 0, 0, 1.6f, 0, 0, 0, 0, farZ / (farZ - nearZ), 1,
                0, 0, -nearZ * farZ / (farZ - nearZ), 0};
    Mat reflected = LookAt(eye, target);
    for (int r = 0; r < 4; ++r)
        reflected[4 * r + 1] = -reflected[4 * r + 1];  // mirror y: determinant -1
    const float plane[4] = {0.3f, 0.9f, -0.3f, 0.7f};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> d(-5, 5);
    std::vector<float> points(3 * 8);
    for (float& p : points)
        p = d(rng);
    std::ostringstream requests;
    std::vector<Mat> views = {LookAt(eye, target), reflected};
    for (const Mat& view : views) {
        requests << "clip";
        Put(requests, view.data(), 16);
        Put(requests, proj.data(), 16);
        Put(requests, plane, 4);
        Put(requests, points.data(), points.size());
        requests << "\n";
    }
    std::vector<std::vector<double>> want = Reference(requests.str());
    ASSERT_EQ(want.size(), 2u);
    for (size_t k = 0; k < views.size(); ++k) {
        Mat folded = proj;
        Dx9DrawFoldClipPlane(folded.data(), views[k].data(), plane);
        float vp[16];
        Dx9MatrixMultiply(vp, views[k].data(), folded.data());
        ASSERT_EQ(want[k].size(), 16u);
        for (size_t i = 0; i < 8; ++i) {
            const float* p = &points[3 * i];
            float z = p[0] * vp[2] + p[1] * vp[6] + p[2] * vp[10] + vp[14];
            float w = p[0] * vp[3] + p[1] * vp[7] + p[2] * vp[11] + vp[15];
            EXPECT_NEAR(z, want[k][2 * i], 1e-4 * (1 + std::fabs(want[k][2 * i])))
                << "view " << k << " point " << i;
            EXPECT_NEAR(w, want[k][2 * i + 1], 1e-4 * (1 + std::fabs(want[k][2 * i + 1])));
        }
    }
}

class Dx9DrawConst : public Dx9DrawFixture {
protected:
    // The SetVertexShaderConstantF calls at a register, as (count) each.
    static std::vector<uint64_t> ConstantCalls(uint32_t reg) {
        std::vector<uint64_t> counts;
        for (const D3dCall& c : D3dTrace())
            if (c.method == "SetVertexShaderConstantF" && c.args.size() >= 3 && c.args[0] == reg)
                counts.push_back(c.args[2]);
        return counts;
    }
};

TEST_F(Dx9DrawConst, ShadowedSettersSendOnlyChangesAndBonesEveryTime) {
    const float view[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1};
    const int32_t viewWord = 4 | 4 << 16;
    Dx9SetVertexConstants(m_context, viewWord, view, 4);
    Dx9SetVertexConstants(m_context, viewWord, view, 4);
    EXPECT_EQ(ConstantCalls(4), (std::vector<uint64_t>{4}));
    // One register of the run differs: the run goes again, whole.
    float moved[16];
    std::memcpy(moved, view, sizeof moved);
    moved[13] = 9;
    Dx9SetVertexConstants(m_context, viewWord, moved, 4);
    EXPECT_EQ(ConstantCalls(4), (std::vector<uint64_t>{4, 4}));
    // Bones from register 53 are never shadowed.
    float bones[12] = {};
    Dx9SetVertexConstants(m_context, 53 | 3 << 16, bones, 3);
    Dx9SetVertexConstants(m_context, 53 | 3 << 16, bones, 3);
    EXPECT_EQ(ConstantCalls(53).size(), 2u);
    // A single register: compared bit for bit, so -0 after +0 is sent.
    const float zero[4] = {0, 0, 0, 0}, negative[4] = {-0.0f, 0, 0, 0};
    Dx9SetVertexConstant(m_context, 10, zero);
    EXPECT_TRUE(ConstantCalls(10).empty());  // the shadow starts at zero
    Dx9SetVertexConstant(m_context, 10, negative);
    EXPECT_EQ(ConstantCalls(10).size(), 1u);
    // Pixel constants compare as floats: -0 equals +0, NaN always differs.
    D3dTraceClear();
    Dx9SetPixelConstant(m_context, 2, negative);
    const float nan[4] = {std::nanf(""), 0, 0, 0};
    Dx9SetPixelConstant(m_context, 2, nan);
    Dx9SetPixelConstant(m_context, 2, nan);
    EXPECT_EQ(D3dTraceCount("SetPixelShaderConstantF"), 2u);
    // Registers a precompiled shader may name past the shadows, and runs
    // longer than the value, stay within bounds.
    D3dTraceClear();
    Dx9SetVertexConstants(m_context, 50 | 8 << 16, view, 4);
    EXPECT_EQ(ConstantCalls(50), (std::vector<uint64_t>{4}));
    Dx9SetPixelConstant(m_context, 9, zero);
    EXPECT_EQ(D3dTraceCount("SetPixelShaderConstantF"), 1u);
}

TEST_F(Dx9DrawConst, ASkinnedSubmodelOfTwentyGroupsSendsSixtyBoneRegistersOnEveryDraw) {
    ASSERT_GE(m_context->maxBones, 20u);
    Mat groups;
    for (uint32_t g = 0; g < 20; ++g) {
        const float m[12] = {1, 0, 0, float(g), 0, 1, 0, 0, 0, 0, 1, 0};
        groups.insert(groups.end(), m, m + 12);
    }
    g_core.models[5].groups = groups;
    std::vector<Vertex> vertices(3, Vertex{0, 0, 0.5f, {0, 0, -1}, 0x13, 0, 0});
    ScriptGeoset(40, GR_FVF_POSITION | GR_FVF_GROUP, vertices, {0, 1, 2});
    Batch b;
    b.Material(1, 0).TextureSet(10).Draw(40).Draw(40);
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(ConstantCalls(53), (std::vector<uint64_t>{60, 60}));
    // The camera is loaded once a batch; its matrices go once while they
    // stay the same.
    EXPECT_EQ(SlotCount(38), 1u);
    int32_t viewProj = m_context->selected.registers[DX9_CONST_VIEW_PROJ];
    ASSERT_NE(viewProj, -1);
    EXPECT_EQ(ConstantCalls(uint32_t(viewProj) & 0xFFFF), (std::vector<uint64_t>{4}));
}

// An ungrouped geoset of a model the core gives no group list: the core
// answers one group (a group count of 0 becomes 1), so the draw's world is
// that group's matrix and nothing asserts.
TEST_F(Dx9DrawConst, AnUngroupedGeosetDrawsWithItsModelsOneGroup) {
    g_core.models[5].groups.clear();
    std::vector<Vertex> vertices(3, Vertex{0, 0, 0.5f, {0, 0, -1}, 0xFFFFFFFF, 0, 0});
    ScriptGeoset(41, GR_FVF_POSITION | GR_FVF_DIFFUSE, vertices, {0, 1, 2});
    Batch b;
    b.Material(1, 0).TextureSet(10).Draw(41);
    ASSERT_EQ(b.Run(), 0u);
    const float* wvp = VsConst(DX9_CONST_WORLD_VIEW_PROJ);
    ASSERT_TRUE(wvp);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(wvp[k], k % 5 == 0 ? 1.0f : 0.0f) << k;
}

}  // namespace
}  // namespace dx9test
