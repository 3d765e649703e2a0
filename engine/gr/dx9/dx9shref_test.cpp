// Generated shaders run in the device's vs_1_1 interpreter on random
// vertices and constants, against tools/dx9shader_ref.py, which computes
// the lighting, haze and texture-coordinate formulas in numpy; and skinned
// shaders against the bone each group byte names.
#include <array>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <sstream>

#include "engine/gr/dx9/dx9shader.h"
#include "platform/d3d9/vshader.h"
#include "testing/testing.h"

namespace {

using win::d3d::VsCompile;
using win::d3d::VsIo;
using win::d3d::VsRun;

// Each case goes through the same steps: the generator emits shader tokens and a constant list,
// VsCompile turns the tokens into a program, Fill puts random values in the listed registers, and
// VsRun shades eight vertices. Inputs and outputs are written as text, and the Python script
// judges all cases together after the loop. One seeded Rng feeds every case in turn, so adding,
// removing or reordering draws changes the numbers of all that follow. The bone test stands apart
// and checks its results in place.
constexpr uint32_t kShrefHazeOff = DX9_HAZE_NONE << DX9_VS_HAZE_SHIFT;
// Position (0x2) and normal (0x10) in Direct3D's vertex format bits; cases that need coordinate
// sets or no normal spell out their own value.
constexpr uint32_t kXyzNormal = 0x12;
// Size of the constant file handed to VsRun, in registers of four floats.
constexpr unsigned kRegisters = 256;

// A linear congruential generator modulo 2^32, so a seed gives the same sequence on every run.
// Only the upper 24 bits are used, which a float holds exactly: a state of 0x80000000 gives
// 0x800000 / 2^24 = 0.5, and Next(-1, 1) returns 0.
struct Rng {
    uint32_t state;
    float Next(float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * float(state >> 8) / float(1u << 24);
    }
};

using ShrefMat = std::array<std::array<double, 4>, 4>;
// The plain product a x b in double precision. Vectors are columns here, so Mul(view, world)
// applies the world matrix first.
ShrefMat Mul(const ShrefMat& a, const ShrefMat& b) {
    ShrefMat r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[i][j] += a[i][k] * b[k][j];
    return r;
}
// A random affine matrix with its translation in the last column. The 1.5 on the diagonal keeps
// those entries between 0.5 and 2.5 while the others stay within -1 to 1. The offset is added to
// the z translation alone.
ShrefMat Affine(Rng& rng, float offset) {
    ShrefMat m{};
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            m[i][j] = rng.Next(-1, 1) + (i == j ? 1.5 : 0);
        m[i][3] = rng.Next(-2, 2);
    }
    m[2][3] += offset;
    m[3][3] = 1;
    return m;
}

// The whole constant file, zeroed at the start: components that Fill leaves alone reach the shader
// as 0.
struct Consts {
    std::vector<float> c = std::vector<float>(kRegisters * 4, 0.0f);
    float* Reg(uint32_t r) { return &c[size_t(r) * 4]; }
};

// One generator input. The name is also data: it labels the case in the script's input, and the
// test looks for a word in it to choose an extra check.
struct Case {
    const char* name;
    uint32_t bits;
    uint32_t fvf;
    std::vector<uint32_t> texGen;
    // Fixes constants and the first vertex (v0, v2, v7, v8) after the
    // random fill; gets the register of a named constant.
    std::function<void(const std::function<float*(uint32_t)>&, float (*)[4])> tweak;
};

// Fills every constant the shader names, with matrices that agree with
// each other (world view = view x world, and so on).
void Fill(const std::vector<uint32_t>& list, Rng& rng, Consts* consts) {
    // The view's z translation falls between 4 and 8 because of the offset of 6, while the world's
    // stays between -2 and 2.
    ShrefMat world = Affine(rng, 0), view = Affine(rng, 6), proj{};
    for (auto& row : proj)
        for (double& x : row)
            x = rng.Next(-1, 1);
    // The products are formed in double and narrowed to float once, when stored, so that every
    // matrix the shader may name comes from the same three factors.
    const ShrefMat worldView = Mul(view, world), viewProj = Mul(proj, view);
    const ShrefMat wvp = Mul(proj, worldView);
    for (size_t k = 0; k + 1 < list.size(); k += 2) {
        // The list holds pairs: a constant's id, then its first register in the low half and its
        // register count in the high half. For example 4 | 3 << 16 means registers 4, 5 and 6.
        uint32_t id = list[k], reg = list[k + 1] & 0xFFFF, count = list[k + 1] >> 16;
        const ShrefMat* m = id == DX9_CONST_WORLD           ? &world
                       : id == DX9_CONST_VIEW          ? &view
                       : id == DX9_CONST_WORLD_VIEW    ? &worldView
                       : id == DX9_CONST_VIEW_PROJ     ? &viewProj
                       : id == DX9_CONST_WORLD_VIEW_PROJ ? &wvp
                                                       : nullptr;
        // A matrix goes in row by row, so a constant of three registers receives the first three
        // rows and its last row (0, 0, 0, 1) is left out.
        for (uint32_t r = 0; r < count; ++r) {
            float* v = consts->Reg(reg + r);
            if (m) {
                for (int j = 0; j < 4; ++j)
                    v[j] = float((*m)[r][j]);
            } else if (id >= DX9_CONST_LIGHT_DIR_DIR0 && id < DX9_CONST_LIGHT_DIR_DIR0 + 8) {
                // Directions are scaled to unit length; w stays 0.
                float d[3] = {rng.Next(-1, 1), rng.Next(-1, 1), rng.Next(-1, 1)};
                float len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                for (int j = 0; j < 3; ++j)
                    v[j] = d[j] / len;
            } else if (id >= DX9_CONST_LIGHT_PT_POS0 && id < DX9_CONST_LIGHT_PT_POS0 + 8) {
                for (int j = 0; j < 3; ++j)
                    v[j] = rng.Next(-4, 4);
                v[3] = rng.Next(0.5f, 3);  // the factor after the division
            } else if (id >= DX9_CONST_LIGHT_PT_DIFFUSE0 && id < DX9_CONST_LIGHT_PT_DIFFUSE0 + 8) {
                for (int j = 0; j < 3; ++j)
                    v[j] = rng.Next(-0.3f, 0.9f);
                v[3] = rng.Next(2, 9);  // the range
            } else if (id == DX9_CONST_HAZE_PARAMS) {
                // Only z and w are drawn; x and y keep the zero they started with.
                v[2] = rng.Next(0.01f, 0.1f);
                v[3] = rng.Next(0.8f, 1.5f);
            } else if (id == DX9_CONST_HAZE_HEIGHT) {
                v[1] = rng.Next(0.02f, 0.25f);
                v[2] = rng.Next(0.05f, 0.3f);
                v[3] = rng.Next(0.2f, 1.2f);
            } else if (id == DX9_CONST_CAMERA_POSITION) {
                for (int j = 0; j < 3; ++j)
                    v[j] = rng.Next(-6, 6);
            } else {
                for (int j = 0; j < 4; ++j)
                    v[j] = rng.Next(-0.5f, 0.9f);
            }
        }
    }
}

std::vector<Case> Cases() {
    // The low three bits of the shader bits count directional lights and the bits from 3 on count
    // point lights, so lit | 2 | 1 << 3 asks for two of the first and one of the second.
    const uint32_t lit = kShrefHazeOff | DX9_VS_DIFFUSE;
    return {
        {"two directional lights", lit | 2, kXyzNormal, {}, nullptr},
        {"dual lighting alone", kShrefHazeOff | DX9_VS_DUAL_LIGHTING | 2, kXyzNormal, {}, nullptr},
        {"diffuse and dual with three", lit | DX9_VS_DUAL_LIGHTING | 3, kXyzNormal, {}, nullptr},
        {"dual with one light", lit | DX9_VS_DUAL_LIGHTING | 1, kXyzNormal, {}, nullptr},
        {"eye angle", lit | DX9_VS_EYE_ANGLE | 2 | 1 << 3, kXyzNormal, {}, nullptr},
        {"wrapping", lit | DX9_VS_WRAPPED | 3, kXyzNormal, {}, nullptr},
        {"halving, both accumulators", lit | DX9_VS_DUAL_LIGHTING | DX9_VS_HALVED | 2 | 2 << 3,
         kXyzNormal, {}, nullptr},
        {"halving", lit | DX9_VS_HALVED | 2 | 1 << 3, kXyzNormal, {}, nullptr},
        {"a point light exactly at its range", lit | 1 << 3, kXyzNormal, {},
         [](const std::function<float*(uint32_t)>& reg, float (*v)[4]) {
             // The world matrix is the identity and the light 4 away, its
             // range 4: slt is strict, so it adds nothing.
             float* world = reg(DX9_CONST_WORLD);
             for (int r = 0; r < 3; ++r)
                 for (int j = 0; j < 4; ++j)
                     world[4 * r + j] = r == j ? 1.0f : 0.0f;
             // The vertex sits at (1, 2, 3) and the light at (1, 2, 7), with the normal (0, 0, 1)
             // pointing straight at it. The angle therefore does not remove the light's share, and
             // only the range comparison can.
             float* p = reg(DX9_CONST_LIGHT_PT_POS0);
             p[0] = 1, p[1] = 2, p[2] = 7, p[3] = 2;
             reg(DX9_CONST_LIGHT_PT_DIFFUSE0)[3] = 4;
             v[0][0] = 1, v[0][1] = 2, v[0][2] = 3;
             v[1][0] = 0, v[1][1] = 0, v[1][2] = 1;
         }},
        {"distance haze", DX9_HAZE_DISTANCE << DX9_VS_HAZE_SHIFT, 0x2, {}, nullptr},
        // Three draws of constants, so that each of the three terms wins
        // somewhere.
        {"height haze with its floor", DX9_HAZE_HEIGHT << DX9_VS_HAZE_SHIFT, 0x2, {}, nullptr},
        {"height haze, second constants", DX9_HAZE_HEIGHT << DX9_VS_HAZE_SHIFT, 0x2, {}, nullptr},
        {"height haze, third constants", DX9_HAZE_HEIGHT << DX9_VS_HAZE_SHIFT, 0x2, {}, nullptr},
        {"reflected eye vector", kShrefHazeOff, kXyzNormal, {8 | 3 << 4 | 0x2000 | 0x200}, nullptr},
        {"sphere map", kShrefHazeOff, kXyzNormal, {8 | 2 << 4 | 0x400}, nullptr},
        {"reflected sphere map", kShrefHazeOff, kXyzNormal, {8 | 2 << 4 | 0x2000 | 0x400}, nullptr},
        {"texture matrices", kShrefHazeOff, 0x202,
         {0 | 0x8000, 1 | 0x10000 | 0x200, 0 | 0x8000 | 0x100, 1 | 0x10000}, nullptr},
        {"normals and positions", kShrefHazeOff, kXyzNormal | 0x100,
         {11 | 2 << 4 | 0x200, 11 | 3 << 4 | 0x200, 12 | 2 << 4 | 0x200, 12 | 3 << 4 | 0x100},
         nullptr},
        {"colours from coordinates", kShrefHazeOff, kXyzNormal | 0x100,
         {12 | 3 << 4 | 0x20000 | 0x40000, 0 | 0x20000, 0}, nullptr},
    };
}

TEST(Dx9ShaderGenRef, GeneratedShadersMatchTheClosedForms) {
    TestTempDir dir;
    std::ostringstream in;
    // Nine significant digits are enough for a float to survive the trip through text unchanged.
    in.precision(9);
    Rng rng{12345};
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> tokens, list;
        ASSERT_TRUE(Dx9ShaderGenRun(&tokens, &list, c.bits, c.fvf, uint32_t(c.texGen.size()),
                                    c.texGen.data(), 0));
        auto program = VsCompile(tokens.data(), tokens.size());
        ASSERT_TRUE(program);
        std::string name = c.name;
        // The script's input is separated by blanks, so the name has to become a single word.
        for (char& ch : name)
            ch = ch == ' ' || ch == ',' ? '_' : ch;
        in << "case " << name << ' ' << c.bits << ' ' << c.fvf << ' ' << c.texGen.size();
        for (uint32_t w : c.texGen)
            in << ' ' << w;
        in << '\n';
        Consts consts;
        Fill(list, rng, &consts);
        float first[4][4] = {};
        // The generator decides where a constant lands, so a tweak has to look up its register in
        // this shader's list and not assume one.
        auto reg = [&](uint32_t id) {
            for (size_t k = 0; k + 1 < list.size(); k += 2)
                if (list[k] == id)
                    return consts.Reg(list[k + 1] & 0xFFFF);
            ADD_FAILURE() << "constant " << id << " not in the shader";
            return consts.Reg(kRegisters - 1);
        };
        bool tweaked = false;
        for (int vertex = 0; vertex < 8; ++vertex) {
            // The four rows are position, normal and two coordinate sets, bound below to inputs
            // v0, v2, v7 and v8.
            float v[4][4] = {};
            for (int j = 0; j < 3; ++j) {
                v[0][j] = rng.Next(-2, 2);
                v[1][j] = rng.Next(-1, 1);
            }
            // The position's w must be 1 for the matrices' translations to count.
            v[0][3] = 1;
            v[1][3] = 1;
            for (int s = 2; s < 4; ++s) {
                v[s][0] = rng.Next(0, 1);
                v[s][1] = rng.Next(-1, 1);
                v[s][3] = 1;
            }
            // The tweak comes after the random draws, which are made in any case, so it does not
            // shift the numbers of later vertices. It must also come before the constants are
            // written out, because it may change them.
            if (vertex == 0 && c.tweak) {
                std::memcpy(first, v, sizeof v);
                c.tweak(reg, first);
                std::memcpy(v, first, sizeof v);
                tweaked = true;
            }
            // Constants are written once per case, with the first vertex, as they hold for all
            // eight.
            if (vertex == 0) {
                for (size_t k = 0; k + 1 < list.size(); k += 2) {
                    uint32_t r = list[k + 1] & 0xFFFF, count = list[k + 1] >> 16;
                    in << "const " << Dx9ShaderConstantName(list[k]) << ' ' << count;
                    for (uint32_t q = 0; q < 4 * count; ++q)
                        in << ' ' << consts.c[size_t(r) * 4 + q];
                    in << '\n';
                }
            }
            // Inputs that are not set below, and all outputs, start at zero.
            VsIo io{};
            std::memcpy(io.v[0], v[0], 16);
            std::memcpy(io.v[2], v[1], 16);
            std::memcpy(io.v[7], v[2], 16);
            std::memcpy(io.v[8], v[3], 16);
            VsRun(*program, consts.c.data(), kRegisters, io);
            in << "vertex";
            for (auto& row : v)
                for (float x : row)
                    in << ' ' << x;
            in << "\nout";
            for (float x : io.pos)
                in << ' ' << x;
            in << ' ' << io.fog;
            for (auto& d : io.d)
                for (float x : d)
                    in << ' ' << x;
            for (auto& t : io.t)
                for (float x : t)
                    in << ' ' << x;
            in << '\n';
            // This check is picked by the word "range" in the case name, so renaming that case
            // would silently drop it. It applies to the first vertex only, the one the tweak
            // placed at the limit.
            if (vertex == 0 && std::string(c.name).find("range") != std::string::npos) {
                // Nothing but the ambient colour reaches the vertex.
                const float* ambient = reg(DX9_CONST_LIGHT_AMBIENT);
                // The colour output is held to 0..1, so the ambient colour is clamped the same way
                // before comparing.
                for (int j = 0; j < 3; ++j)
                    EXPECT_FLOAT_EQ(io.d[0][j], std::fmin(std::fmax(ambient[j], 0.0f), 1.0f));
            }
        }
        EXPECT_EQ(tweaked, bool(c.tweak));
    }
    std::string file = dir.File("cases.txt");
    TestWriteFile(file, in.str());
    // Both output streams go to the report, so a failed run shows the script's own message in the
    // test log.
    std::string cmd = "/usr/bin/python3 " + TestDataPath("tools/dx9shader_ref.py") + " " + file +
                      " > " + dir.File("report.txt") + " 2>&1";
    int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << TestReadFile(dir.File("report.txt"));
}

TEST(Dx9ShaderGenRef, EveryGroupByteReadsItsOwnBone) {
    // 256 constants hold 67 bones from register 53. Bone b moves x by b;
    // the view-projection is the identity, so oPos.x = x + b for every
    // group byte, under the interpreter's round-to-nearest a0.
    const uint32_t maxBones = 67;
    std::vector<uint32_t> tokens, list;
    // The format 0x8006 is a position with one blend value that is read as a colour; that value
    // carries the group byte.
    ASSERT_TRUE(Dx9ShaderGenRun(&tokens, &list, kShrefHazeOff, 0x8006, 0, nullptr, maxBones));
    auto program = VsCompile(tokens.data(), tokens.size());
    ASSERT_TRUE(program);
    Consts consts;
    for (uint32_t b = 0; b < maxBones; ++b) {
        float* m = consts.Reg(SHADER_MAX_VS_CONST + 3 * b);
        // Three rows of an identity matrix with b as the x translation, so the x that comes out
        // names the bone that was read.
        const float rows[12] = {1, 0, 0, float(b), 0, 1, 0, 0, 0, 0, 1, 0};
        std::memcpy(m, rows, sizeof rows);
    }
    // The next line takes the register from the second pair of the list. Stopping here when that
    // pair is another constant keeps the identity from going into the wrong registers.
    ASSERT_EQ(list[2], uint32_t(DX9_CONST_VIEW_PROJ));
    float* vp = consts.Reg(list[3] & 0xFFFF);
    // The diagonal is enough, since Consts starts at zero.
    for (int r = 0; r < 4; ++r)
        vp[4 * r + r] = 1;
    for (uint32_t b = 0; b < maxBones; ++b) {
        VsIo io{};
        io.v[0][0] = 0.25f, io.v[0][1] = 1, io.v[0][2] = 2, io.v[0][3] = 1;
        // For b = 66 the input is 66 / 255 and the expected x is 66.25; a neighbouring bone would
        // miss that by a whole unit.
        io.v[1][2] = float(b) / 255.0f;  // the group byte as a colour reads it
        VsRun(*program, consts.c.data(), kRegisters, io);
        EXPECT_FLOAT_EQ(io.pos[0], 0.25f + float(b)) << "group " << b;
    }
}

}  // namespace
