// The constant names and the vertex-shader generator, token by token: the
// expected streams are written by hand from the published vs_1_1 layout
// (opcode tokens, then a destination with its write mask and sources with
// swizzle, negate and register type).
#include <algorithm>
#include <cstring>
#include <map>

#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9shader.h"
#include "platform/d3d9/shader.h"
#include "testing/testing.h"

namespace {

using Tokens = std::vector<uint32_t>;

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

Tokens Generate(uint32_t bits, uint32_t fvf, std::vector<uint32_t> texGen = {},
                uint32_t maxBones = 0, Tokens* constList = nullptr, bool* fits = nullptr) {
    Tokens tokens, list;
    bool ok = Dx9ShaderGenRun(&tokens, &list, bits, fvf, uint32_t(texGen.size()), texGen.data(),
                              maxBones);
    if (constList)
        *constList = list;
    if (fits)
        *fits = ok;
    return tokens;
}

size_t Count(const Tokens& tokens, uint32_t opcode) {
    // Opcode tokens are those without bit 31 that follow a complete
    // instruction; the streams here hold no comments, so counting the
    // instructions by walking their lengths is exact.
    static const std::map<uint32_t, unsigned> kParams = {
        {1, 2}, {2, 3}, {4, 4}, {5, 3}, {6, 2}, {7, 2}, {8, 3}, {9, 3}, {10, 3}, {11, 3},
        {12, 3}, {20, 3}, {21, 3}, {23, 3}, {31, 2}, {81, 5}};
    size_t n = 0;
    for (size_t i = 1; i < tokens.size() && tokens[i] != 0xFFFF;) {
        uint32_t op = tokens[i];
        n += op == opcode;
        auto found = kParams.find(op);
        if (found == kParams.end())
            return size_t(-1);
        i += 1 + found->second;
    }
    return n;
}

constexpr uint32_t kHazeOff = 0x80;
constexpr uint32_t kXyz = 0x2, kNormal = 0x10, kSkinned = 0x8006, kFrame = 0x40000;

TEST(Dx9ShaderConstants, NamesAndIds) {
    struct Row {
        const char* name;
        uint32_t id;
    };
    const Row rows[] = {
        {"grBones", 53},           {"grProjection", 0},      {"grWorldViewProj", 5},
        {"grLightDirDiffuse7", 14}, {"grTexTrans0", 39},      {"grHazeParams", 52},
        {"grbones", 54},           {"GRBONES", 54},          {"gr", 54},
        {"", 54},                  {"projection", 54},       {"grWorldViewProjX", 54},
        {"grA", 54},               {"grZ", 54},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Dx9ShaderConstantLookup(row.name), row.id) << row.name;
    // Every name finds its own id.
    for (uint32_t id = 0; id < DX9_CONST_BUILTINS; ++id)
        EXPECT_EQ(Dx9ShaderConstantLookup(Dx9ShaderConstantName(id)), id);
}

TEST(Dx9ShaderGen, PositionOnly) {
    Tokens list;
    Tokens got = Generate(kHazeOff, kXyz, {}, 0, &list);
    const Tokens want = {
        0xFFFE0101,                                      // vs_1_1
        0x0000001F, 0x80000000, 0x900F0000,              // dcl_position v0
        0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000,  // m4x4 oPos, v0, c0
        0x0000FFFF,
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(list, (Tokens{5, 0x00040000}));  // grWorldViewProj in c0-c3
    win::D3dShaderInfo info{};
    EXPECT_TRUE(win::D3dShaderValidate(got.data(), got.size(), 96, &info));
}

TEST(Dx9ShaderGen, TheDiffuseFlagDefinesItsLiteralAfterTheVersion) {
    Tokens got = Generate(kHazeOff | DX9_VS_DIFFUSE, kXyz);
    const Tokens want = {
        0xFFFE0101,
        0x00000051, 0xA00F0004, 0x3F800000, 0, 0, 0,     // def c4, 1, 0, 0, 0
        0x0000001F, 0x80000000, 0x900F0000,              // dcl_position v0
        0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000,  // m4x4 oPos, v0, c0
        0x00000001, 0xD00F0000, 0xA0000004,              // mov oD0, c4.xxxx
        0x0000FFFF,
    };
    EXPECT_EQ(got, want);
}

TEST(Dx9ShaderGen, ASkinnedFormatAddressesItsBones) {
    Tokens list;
    bool fits = false;
    Tokens got = Generate(kHazeOff, kSkinned, {}, 67, &list, &fits);
    const Tokens want = {
        0xFFFE0101,
        0x00000051, 0xA00F0004, Bits(765.01f), 0x3F800000, 0, 0,  // def c4, 765.01, 1, 0, 0
        0x0000001F, 0x80000000, 0x900F0000,                      // dcl_position v0
        0x0000001F, 0x80000002, 0x900F0001,                      // dcl_blendindices v1
        0x00000005, 0x80010000, 0x90AA0001, 0xA0000004,          // mul r0.x, v1.zzzz, c4.xxxx
        0x00000001, 0xB0010000, 0x80000000,                      // mov a0.x, r0.xxxx
        0x00000015, 0x80070000, 0x90E40000, 0xA0E42035,          // m4x3 r0.xyz, v0, c[a0.x+53]
        0x00000001, 0x80080000, 0xA0550004,                      // mov r0.w, c4.yyyy
        0x00000014, 0xC00F0000, 0x80E40000, 0xA0E40000,          // m4x4 oPos, r0, c0
        0x0000FFFF,
    };
    EXPECT_TRUE(fits);
    EXPECT_EQ(got, want);
    // grBones at 53 with three registers a bone, grViewProj in c0-c3; no
    // grWorld.
    EXPECT_EQ(list, (Tokens{53, 53 | 201u << 16, 2, 0x00040000}));
    win::D3dShaderInfo info{};
    EXPECT_TRUE(win::D3dShaderValidate(got.data(), got.size(), 256, &info));
}

TEST(Dx9ShaderGen, ADerivedValueAskedTwiceIsComputedOnce) {
    // The world normal for two coordinate sets.
    Tokens list;
    Tokens got = Generate(kHazeOff, kXyz | kNormal, {0x3B, 0x3B}, 0, &list);
    const Tokens want = {
        0xFFFE0101,
        0x0000001F, 0x80000000, 0x900F0000,              // dcl_position v0
        0x0000001F, 0x80000003, 0x900F0002,              // dcl_normal v2
        0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000,  // m4x4 oPos, v0, c0
        0x00000017, 0x80070000, 0x90E40002, 0xA0E40004,  // m3x3 r0.xyz, v2, c4
        0x00000008, 0x80080000, 0x80E40000, 0x80E40000,  // dp3 r0.w, r0, r0
        0x00000007, 0x80080000, 0x80FF0000,              // rsq r0.w, r0.wwww
        0x00000005, 0x80070000, 0x80E40000, 0x80FF0000,  // mul r0.xyz, r0, r0.wwww
        0x00000001, 0xE0030000, 0x80E40000,              // mov oT0.xy, r0
        0x00000001, 0xE0030001, 0x80E40000,              // mov oT1.xy, r0
        0x0000FFFF,
    };
    EXPECT_EQ(got, want);
    EXPECT_EQ(list, (Tokens{5, 0x00040000, 3, 0x00030004}));
}

TEST(Dx9ShaderGen, FiveLiteralsTakeTwoDefs) {
    // A packed tangent frame (2, -1) lit with wrapping and halving (0, 0.5,
    // 1): the named constants take c0-c9.
    const uint32_t bits = kHazeOff | DX9_VS_DIFFUSE | DX9_VS_WRAPPED | DX9_VS_HALVED | 1;
    Tokens got = Generate(bits, kXyz | kFrame);
    ASSERT_GE(got.size(), 13u);
    const Tokens defs = {
        0xFFFE0101,
        0x00000051, 0xA00F000A, Bits(2.0f), Bits(-1.0f), Bits(0.0f), Bits(0.5f),
        0x00000051, 0xA00F000B, Bits(1.0f), 0, 0, 0,
    };
    EXPECT_EQ(Tokens(got.begin(), got.begin() + 13), defs);
    // The frame's expansion reads both of the first register's literals:
    // mad r0.xyz, v3, c10.xxxx, c10.yyyy.
    const Tokens frame = {0x00000004, 0x80070000, 0x90E40003, 0xA000000A, 0xA055000A};
    EXPECT_NE(std::search(got.begin(), got.end(), frame.begin(), frame.end()), got.end());
    win::D3dShaderInfo info{};
    EXPECT_TRUE(win::D3dShaderValidate(got.data(), got.size(), 96, &info));
}

TEST(Dx9ShaderGen, TextureWordsForMissingSetsAndUnusedEntries) {
    // Word 0 on a format with one set reads it; without sets it writes
    // zeros; an unused entry writes zeros and the next word goes on.
    Tokens one = Generate(kHazeOff, kXyz | 0x100, {0});
    const Tokens mov = {0x00000001, 0xE0030000, 0x90E40007};  // mov oT0.xy, v7
    EXPECT_NE(std::search(one.begin(), one.end(), mov.begin(), mov.end()), one.end());
    Tokens none = Generate(kHazeOff, kXyz, {0});
    const Tokens zero = {0x00000001, 0xE0030000, 0xA0000004};  // mov oT0.xy, c4.xxxx (0.0)
    EXPECT_NE(std::search(none.begin(), none.end(), zero.begin(), zero.end()), none.end());
    Tokens two = Generate(kHazeOff, kXyz | 0x200, {DX9_TEXGEN_UNUSED, 1});
    const Tokens both = {0x00000001, 0xE0030000, 0xA0000004,   // mov oT0.xy, 0.0
                         0x00000001, 0xE0030001, 0x90E40008};  // mov oT1.xy, v8
    EXPECT_NE(std::search(two.begin(), two.end(), both.begin(), both.end()), two.end());
}

TEST(Dx9ShaderGen, TextureMatricesAndColourOutputs) {
    // Bits 16 and 9: three rows and .xyz; bit 15: two rows and .xy.
    Tokens rows3 = Generate(kHazeOff, kXyz | 0x100, {DX9_TEXGEN_MATRIX_3D | DX9_TEXGEN_THREE});
    EXPECT_EQ(Count(rows3, 9), 3u);
    EXPECT_NE(std::find(rows3.begin(), rows3.end(), 0xE0070000u), rows3.end());  // oT0.xyz
    Tokens rows2 = Generate(kHazeOff, kXyz | 0x100, {DX9_TEXGEN_MATRIX_2D | DX9_TEXGEN_THREE});
    EXPECT_EQ(Count(rows2, 9), 2u);
    EXPECT_NE(std::find(rows2.begin(), rows2.end(), 0xE0030000u), rows2.end());  // oT0.xy
    // A colour word goes to oD0; the texture word after it still starts at
    // oT0.
    Tokens color = Generate(kHazeOff, kXyz | 0x100, {DX9_TEXGEN_COLOR, 0});
    EXPECT_NE(std::find(color.begin(), color.end(), 0xD00F0000u), color.end());
    EXPECT_NE(std::find(color.begin(), color.end(), 0xE0030000u), color.end());
}

TEST(Dx9ShaderGen, ASphereMappedReflectionComputesItsVectorsOnce) {
    // Kind 8 in view space, reflected and sphere-mapped.
    const uint32_t word = 8 | 2 << 4 | DX9_TEXGEN_REFLECT | DX9_TEXGEN_SPHERE;
    Tokens got = Generate(kHazeOff, kXyz | kNormal, {word});
    EXPECT_EQ(Count(got, 21), 1u);  // m4x3: the view position
    EXPECT_EQ(Count(got, 23), 1u);  // m3x3: the view normal
    EXPECT_EQ(Count(got, 7), 2u);   // rsq: the eye vector and the normal
    win::D3dShaderInfo info{};
    EXPECT_TRUE(win::D3dShaderValidate(got.data(), got.size(), 96, &info));
}

TEST(Dx9ShaderGen, UnhandledWordsWriteZerosAndLog) {
    LogQueueNode* reader = LogQueueOpen(0);
    // Eye vector in object space; kinds 14 and 15 come from files too.
    for (uint32_t word : {8u, 14u, 15u | 3u << 4}) {
        Tokens got = Generate(kHazeOff, kXyz | kNormal, {word});
        const Tokens zero = {0x00000001, 0xE0030000, 0xA0000004};
        EXPECT_NE(std::search(got.begin(), got.end(), zero.begin(), zero.end()), got.end())
            << word;
    }
    auto lines = TestLogRead(reader);
    LogQueueClose(reader);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Unhandled vector / space combination 8, 0."));
    EXPECT_TRUE(TestLogHas(lines, 2, u"Unhandled vector / space combination 14, 0."));
    EXPECT_TRUE(TestLogHas(lines, 2, u"Unhandled vector / space combination 15, 3."));
}

TEST(Dx9ShaderGen, ConstantsThatWouldReachTheBonesAreRefused) {
    // Skinned, lit by seven lights of each kind with height haze and five
    // transformed coordinate sets: the named constants fill c0-c52 and the
    // literals would start at the bones. One point light fewer fits.
    const uint32_t lit = DX9_HAZE_HEIGHT << DX9_VS_HAZE_SHIFT | DX9_VS_DIFFUSE | 7;
    const std::vector<uint32_t> sets = {0x8000, 0x8001, 0x8002, 0x8003, 0x8004};
    bool fits = true;
    Generate(lit | 7 << 3, kSkinned | kNormal | 0x500, sets, 67, nullptr, &fits);
    EXPECT_FALSE(fits);
    Generate(lit | 6 << 3, kSkinned | kNormal | 0x500, sets, 67, nullptr, &fits);
    EXPECT_TRUE(fits);
    // Seven transformed sets and every light: the named constants alone go
    // past register 52, which is refused rather than fatal.
    std::vector<uint32_t> seven(7, 0x8000);
    Generate(lit | 7 << 3, kXyz | kNormal | 0x100, seven, 0, nullptr, &fits);
    EXPECT_FALSE(fits);
}

}  // namespace
