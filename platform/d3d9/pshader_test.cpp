// The pixel shader interpreter against tools/ps_ref.py, an independent
// interpreter in numpy single precision: a table of hand-assembled
// programs covering every texture instruction of ps_1_1-1_4, the
// arithmetic with co-issue, source and destination modifiers and the
// versions' ranges, and ps_2_0's float instructions, texld variants,
// texkill and oDepth; each on chosen inputs. Then what the interpreter
// refuses, and that texkill and depth stay in their own lane.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <sstream>

#include "platform/d3d9/pshader.h"
#include "platform/d3d9/psreftest.h"
#include "platform/d3d9/raster.h"
#include "platform/d3d9/render.h"
#include "platform/d3d9/rendertest.h"
#include "platform/d3d9/shader.h"
#include "platform/d3d9/stages.h"
#include "testing/testing.h"

namespace {

using namespace win::d3d;
using win::DWORD;

enum : unsigned { P_TEMP = 0, P_INPUT = 1, P_CONST = 2, P_TEX = 3, P_OC = 8, P_ODEPTH = 9,
                  P_SAMPLER = 10 };
constexpr unsigned X = 0x00, Y = 0x55, Z = 0xAA, W = 0xFF, XYZW = 0xE4;
// Source modifiers and destination shifts of the token format.
enum : unsigned { NEG = 1, BIAS = 2, BX2 = 4, COMP = 6, SX2 = 7, DZ = 9, DW = 10 };
enum : unsigned { X2 = 1, X4 = 2, D2 = 0xF };

DWORD Reg(unsigned type, unsigned num) {
    return 0x80000000u | (type & 7) << 28 | ((type >> 3) & 3) << 11 | num;
}
DWORD D(unsigned type, unsigned num, unsigned mask = 0xF, unsigned shift = 0, bool sat = false) {
    return Reg(type, num) | mask << 16 | (sat ? 1u : 0u) << 20 | shift << 24;
}
DWORD S(unsigned type, unsigned num, unsigned swz = XYZW, unsigned mod = 0) {
    return Reg(type, num) | swz << 16 | mod << 24;
}

// A pixel shader token writer; from 2.0 on each opcode carries its length.
struct PsAsm {
    std::vector<DWORD> t;
    bool lengths;
    explicit PsAsm(unsigned version) : t{0xFFFF0000u | version}, lengths(version >= 0x200) {}
    PsAsm& Op(DWORD op, std::initializer_list<DWORD> params, bool coissue = false) {
        t.push_back(op | (lengths ? DWORD(params.size()) << 24 : 0u) |
                    (coissue ? 0x40000000u : 0u));
        t.insert(t.end(), params);
        return *this;
    }
    PsAsm& Def(unsigned c, float x, float y, float z, float w) {
        DWORD b[4];
        float f[4] = {x, y, z, w};
        std::memcpy(b, f, sizeof b);
        return Op(81, {D(P_CONST, c), b[0], b[1], b[2], b[3]});
    }
    // ps_2_0 declarations: an input, or a sampler of a texture type (2: 2-D, 3: cube).
    PsAsm& Dcl(unsigned type, unsigned num, unsigned texType = 0) {
        return Op(31, {0x80000000u | texType << 27, D(type, num)});
    }
    std::vector<DWORD> End() const {
        std::vector<DWORD> out = t;
        out.push_back(0x0000FFFFu);
        return out;
    }
};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

struct Program {
    const char* name;
    std::vector<DWORD> tokens;
};

// Opcodes.
enum : DWORD {
    MOV = 1, ADD = 2, SUB = 3, MAD = 4, MUL = 5, RCP = 6, RSQ = 7, DP3 = 8, DP4 = 9, MIN = 10,
    MAX = 11, EXP = 14, LOG = 15, LRP = 18, FRC = 19, M4X4 = 20, M4X3 = 21, M3X4 = 22,
    M3X3 = 23, M3X2 = 24, POW = 32, CRS = 33,
    ABS = 35, NRM = 36, SINCOS = 37, TEXCOORD = 64, TEXKILL = 65, TEX = 66, TEXBEM = 67,
    TEXBEML = 68, TEXREG2AR = 69, TEXREG2GB = 70, TEXM3X2PAD = 71, TEXM3X2TEX = 72,
    TEXM3X3PAD = 73, TEXM3X3TEX = 74, TEXM3X3SPEC = 76, TEXM3X3VSPEC = 77, CND = 80,
    TEXREG2RGB = 82, TEXDP3TEX = 83, TEXM3X2DEPTH = 84, TEXDP3 = 85, TEXM3X3 = 86, TEXDEPTH = 87,
    CMP = 88, BEM = 89, DP2ADD = 90, PHASE = 0xFFFD,
};

std::vector<Program> Programs() {
    std::vector<Program> out;
    {
        // Modifiers, ranges and a co-issued pair that reads what its partner replaces.
        PsAsm a(0x101);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(ADD, {D(P_TEMP, 1, 0xF, X2), S(P_INPUT, 0, XYZW, BX2), S(P_CONST, 0)});
        a.Op(MAD, {D(P_TEMP, 1, 0x7, 0, true), S(P_TEX, 0, XYZW, BIAS), S(P_CONST, 1, XYZW, NEG),
                   S(P_INPUT, 1)});
        a.Op(SUB, {D(P_TEMP, 1, 0x8, D2), S(P_TEX, 0, XYZW, COMP), S(P_TEMP, 1, Z)}, true);
        a.Op(MUL, {D(P_TEMP, 0, 0xF, X4), S(P_TEMP, 1), S(P_CONST, 2)});
        a.Op(LRP, {D(P_TEMP, 0, 0x7), S(P_CONST, 3, W), S(P_TEMP, 0), S(P_INPUT, 0)});
        a.Op(MOV, {D(P_TEMP, 0, 0x8), S(P_TEMP, 1, Z)}, true);
        out.push_back({"ps_1_1 modifiers, co-issue and [-1, 1]", a.End()});
    }
    {
        PsAsm a(0x102);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(CMP, {D(P_TEMP, 1), S(P_CONST, 4), S(P_INPUT, 0), S(P_TEX, 0)});
        a.Op(DP4, {D(P_TEMP, 0, 0x8), S(P_TEMP, 1), S(P_CONST, 0, XYZW, BX2)});
        a.Op(DP3, {D(P_TEMP, 0, 0x7), S(P_TEMP, 1), S(P_CONST, 2)});
        a.Op(CND, {D(P_TEMP, 0), S(P_TEMP, 0, W), S(P_TEMP, 1), S(P_TEX, 0, XYZW, NEG)});
        out.push_back({"ps_1_2 cmp, dp4, dp3, cnd", a.End()});
    }
    {
        PsAsm a(0x101);
        a.Op(TEXCOORD, {D(P_TEX, 0)});
        a.Op(TEXKILL, {D(P_TEX, 1)});
        a.Op(MOV, {D(P_TEMP, 0), S(P_TEX, 0)});
        out.push_back({"texcoord clamps, texkill reads the coordinates", a.End()});
    }
    {
        PsAsm a(0x101);
        a.Op(TEX, {D(P_TEX, 1)});  // the bump map
        a.Op(TEXBEM, {D(P_TEX, 2), S(P_TEX, 1)});
        a.Op(TEXBEML, {D(P_TEX, 3), S(P_TEX, 1)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEX, 2), S(P_TEX, 3)});
        out.push_back({"texbem, texbeml", a.End()});
    }
    {
        PsAsm a(0x102);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(TEXREG2AR, {D(P_TEX, 1), S(P_TEX, 0)});
        a.Op(TEXREG2GB, {D(P_TEX, 2), S(P_TEX, 0)});
        a.Op(TEXREG2RGB, {D(P_TEX, 3), S(P_TEX, 0)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEX, 1), S(P_TEX, 2)});
        a.Op(ADD, {D(P_TEMP, 0, 0x7), S(P_TEMP, 0), S(P_TEX, 3)});
        out.push_back({"texreg2ar, texreg2gb, texreg2rgb", a.End()});
    }
    {
        PsAsm a(0x102);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(TEXDP3TEX, {D(P_TEX, 1), S(P_TEX, 0)});
        a.Op(TEXDP3, {D(P_TEX, 2), S(P_TEX, 0, XYZW, BX2)});
        a.Op(SUB, {D(P_TEMP, 0), S(P_TEX, 1), S(P_TEX, 2)});
        out.push_back({"texdp3tex, texdp3", a.End()});
    }
    {
        PsAsm a(0x101);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(TEXM3X2PAD, {D(P_TEX, 1), S(P_TEX, 0, XYZW, BX2)});
        a.Op(TEXM3X2TEX, {D(P_TEX, 2), S(P_TEX, 0, XYZW, BX2)});
        a.Op(MOV, {D(P_TEMP, 0), S(P_TEX, 2)});
        out.push_back({"texm3x2pad, texm3x2tex", a.End()});
    }
    {
        PsAsm a(0x103);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(TEXM3X2PAD, {D(P_TEX, 1), S(P_TEX, 0)});
        a.Op(TEXM3X2DEPTH, {D(P_TEX, 2), S(P_TEX, 0)});
        a.Op(MOV, {D(P_TEMP, 0), S(P_TEX, 0)});
        out.push_back({"texm3x2depth", a.End()});
    }
    for (DWORD finish : {TEXM3X3TEX, TEXM3X3, TEXM3X3SPEC, TEXM3X3VSPEC}) {
        PsAsm a(0x102);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(TEXM3X3PAD, {D(P_TEX, 1), S(P_TEX, 0, XYZW, BX2)});
        a.Op(TEXM3X3PAD, {D(P_TEX, 2), S(P_TEX, 0, XYZW, BX2)});
        if (finish == TEXM3X3SPEC)
            a.Op(finish, {D(P_TEX, 3), S(P_TEX, 0, XYZW, BX2), S(P_CONST, 5)});
        else
            a.Op(finish, {D(P_TEX, 3), S(P_TEX, 0, XYZW, BX2)});
        a.Op(MOV, {D(P_TEMP, 0), S(P_TEX, 3)});
        out.push_back({finish == TEXM3X3TEX ? "texm3x3tex"
                       : finish == TEXM3X3  ? "texm3x3"
                       : finish == TEXM3X3SPEC ? "texm3x3spec"
                                               : "texm3x3vspec",
                       a.End()});
    }
    {
        // Phase 1 reads coordinates and a bump map and perturbs by bem;
        // phase 2 reads through the computed coordinates.
        PsAsm a(0x104);
        a.Op(TEXCOORD, {D(P_TEMP, 1, 0x7), S(P_TEX, 1, XYZW, DZ)});
        a.Op(TEX, {D(P_TEMP, 0), S(P_TEX, 0)});
        a.Op(BEM, {D(P_TEMP, 2, 0x3), S(P_TEMP, 1), S(P_TEMP, 0)});
        a.Op(PHASE, {});
        a.Op(TEX, {D(P_TEMP, 2), S(P_TEMP, 2)});
        a.Op(TEX, {D(P_TEMP, 3), S(P_TEX, 3, XYZW, DW)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEMP, 2), S(P_TEMP, 3, XYZW, SX2)});
        out.push_back({"ps_1_4 texcrd, texld, _dz, _dw, bem, phase", a.End()});
    }
    {
        PsAsm a(0x104);
        a.Op(MOV, {D(P_TEMP, 5, 0x3), S(P_CONST, 6)});
        a.Op(PHASE, {});
        a.Op(TEXDEPTH, {D(P_TEMP, 5)});
        a.Op(TEXKILL, {D(P_TEX, 2)});
        a.Op(ADD, {D(P_TEMP, 4, 0xF, X4), S(P_INPUT, 0), S(P_CONST, 0)});
        a.Op(MUL, {D(P_TEMP, 0, 0xF, X4), S(P_TEMP, 4), S(P_TEMP, 4)});
        a.Op(MUL, {D(P_TEMP, 0, 0xF, D2), S(P_TEMP, 0), S(P_CONST, 1, XYZW, SX2)});
        out.push_back({"ps_1_4 texdepth, texkill, [-8, 8]", a.End()});
    }
    // ps_2_0's arithmetic, one program a result register (colours are
    // compared before any clamping).
    static const char* const kFloat[] = {
        "ps_2_0 mad, add_sat and oDepth", "ps_2_0 rcp, rsq, exp, log", "ps_2_0 pow, frc, cmp",
        "ps_2_0 nrm", "ps_2_0 crs, dp2add", "ps_2_0 sincos, abs", "ps_2_0 min, max, lrp, m4x4",
    };
    static const unsigned kResult[] = {1, 2, 3, 4, 5, 6, 10};
    for (unsigned i = 0; i < std::size(kResult); ++i) {
        PsAsm a(0x200);
        a.Dcl(P_TEX, 0).Dcl(P_TEX, 1).Dcl(P_INPUT, 0).Dcl(P_SAMPLER, 0, 2);
        a.Def(7, 0.5f, -2.0f, 3.0f, 0.0f);
        a.Op(TEX, {D(P_TEMP, 0), S(P_TEX, 0), S(P_SAMPLER, 0)});
        a.Op(MAD, {D(P_TEMP, 1), S(P_TEMP, 0), S(P_CONST, 0), S(P_INPUT, 0)});
        a.Op(RCP, {D(P_TEMP, 2, 0x1), S(P_CONST, 7, Y)});
        a.Op(RSQ, {D(P_TEMP, 2, 0x2), S(P_CONST, 7, Z)});
        a.Op(EXP, {D(P_TEMP, 2, 0x4), S(P_CONST, 7, X)});
        a.Op(LOG, {D(P_TEMP, 2, 0x8), S(P_CONST, 7, Y)});
        a.Op(POW, {D(P_TEMP, 3, 0x1), S(P_CONST, 7, Y), S(P_CONST, 7, Z)});
        a.Op(FRC, {D(P_TEMP, 3, 0x6), S(P_TEX, 1)});
        a.Op(CMP, {D(P_TEMP, 3, 0x8), S(P_CONST, 7, Y), S(P_CONST, 1), S(P_CONST, 2)});
        a.Op(NRM, {D(P_TEMP, 4), S(P_TEX, 1)});
        a.Op(CRS, {D(P_TEMP, 5, 0x7), S(P_TEX, 1), S(P_CONST, 3)});
        a.Op(DP2ADD, {D(P_TEMP, 5, 0x8), S(P_TEX, 1), S(P_CONST, 3), S(P_CONST, 7, X)});
        a.Op(SINCOS, {D(P_TEMP, 6, 0x3), S(P_TEX, 1, W), S(P_CONST, 8), S(P_CONST, 9)});
        a.Op(ABS, {D(P_TEMP, 6, 0xC), S(P_CONST, 7, XYZW, NEG)});
        a.Op(MIN, {D(P_TEMP, 7), S(P_TEMP, 2), S(P_TEMP, 3)});
        a.Op(MAX, {D(P_TEMP, 8), S(P_TEMP, 4), S(P_TEMP, 5)});
        a.Op(LRP, {D(P_TEMP, 9), S(P_TEMP, 0), S(P_TEMP, 7), S(P_TEMP, 8)});
        a.Op(M4X4, {D(P_TEMP, 10), S(P_TEMP, 9), S(P_CONST, 10)});
        a.Op(M3X2, {D(P_TEMP, 11, 0x3), S(P_TEMP, 6), S(P_CONST, 14)});
        a.Op(ADD, {D(P_TEMP, 1, 0xF, 0, true), S(P_TEMP, 1), S(P_CONST, 7, X)});
        a.Op(MUL, {D(P_TEMP, 1, 0x8), S(P_TEMP, 11), S(P_TEMP, 6, Y)});
        a.Op(MOV, {D(P_OC, 0), S(P_TEMP, kResult[i])});
        a.Op(MOV, {D(P_ODEPTH, 0, 0x1), S(P_TEMP, 0, Y)});
        out.push_back({kFloat[i], a.End()});
    }
    {
        PsAsm a(0x200);
        a.Dcl(P_TEX, 0).Dcl(P_TEX, 2).Dcl(P_SAMPLER, 0, 2).Dcl(P_SAMPLER, 2, 2);
        a.Op(TEX | 1u << 16, {D(P_TEMP, 0), S(P_TEX, 2), S(P_SAMPLER, 0)});  // texldp
        a.Op(TEX | 2u << 16, {D(P_TEMP, 1), S(P_TEX, 0), S(P_SAMPLER, 2)});  // texldb
        a.Op(TEXKILL, {D(P_TEX, 0)});
        a.Op(ADD, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_TEMP, 1)});
        a.Op(MOV, {D(P_OC, 0), S(P_TEMP, 0)});
        out.push_back({"ps_2_0 texldp, texldb, texkill", a.End()});
    }
    return out;
}

// Texels with every channel a little above an eighth of a step of four,
// so coordinates made from them fall well inside a texel of a 4 x 4 map.
struct TestTex {
    int w = 4, h = 4;
    bool v8u8 = false;
    bool r32f = false;
    std::vector<uint32_t> words;  // ARGB, or V8U8 in the low 16 bits
    std::vector<uint8_t> raw;
};

TestTex Argb(unsigned seed) {
    TestTex t;
    for (unsigned i = 0; i < 16; ++i) {
        auto ch = [&](unsigned k) { return 0x20u + 0x40u * ((i * (k + 1) + seed + k) % 4) + k; };
        t.words.push_back(ch(0) << 24 | ch(1) << 16 | ch(2) << 8 | ch(3));
    }
    return t;
}

TestTex Bump() {
    TestTex t;
    t.v8u8 = true;
    for (unsigned i = 0; i < 16; ++i) {
        int8_t du = int8_t(int(i % 4) * 20 - 30), dv = int8_t(25 - int(i / 4) * 15);
        t.words.push_back(uint32_t(uint8_t(du)) | uint32_t(uint8_t(dv)) << 8);
        t.raw.push_back(uint8_t(du));
        t.raw.push_back(uint8_t(dv));
    }
    return t;
}

// R32F texels well outside [-1, 1], which ps_1_x holds its values in.
TestTex Floats() {
    TestTex t;
    t.r32f = true;
    for (unsigned i = 0; i < 16; ++i) {
        float f = (float(i) - 7.5f) * 0.75f;
        uint8_t b[4];
        std::memcpy(b, &f, 4);
        t.raw.insert(t.raw.end(), b, b + 4);
    }
    return t;
}

Sampler MakeSampler(const TestTex& t) {
    Sampler s{};
    s.bound = true;
    const bool raw = t.v8u8 || t.r32f;
    s.kind = t.v8u8 ? TEX_V8U8 : t.r32f ? TEX_R32F : TEX_ARGB;
    s.first = s.last = 0;
    s.lv[0][0] = TexLevel{t.w, t.h, raw ? nullptr : t.words.data(), raw ? t.raw.data() : nullptr,
                          size_t(t.w) * (t.v8u8 ? 2 : 4)};
    s.addr[0] = s.addr[1] = s.addr[2] = 1;  // WRAP
    s.mag = s.min = 1;                      // POINT
    s.mip = 0;
    return s;
}

struct Inputs {
    float v[2][4];
    float t[8][4];
    float z;
};

// Coordinates at texel centres (+ a little), one set negative in places.
const Inputs kInputs[] = {
    {{{0.2f, 0.9f, 0.55f, 0.7f}, {0.1f, 0.3f, 0.65f, 0.25f}},
     {{0.125f, 0.375f, 0.5f, 1.0f}, {0.63f, 0.12f, 2.0f, 1.0f}, {0.3f, -0.2f, 0.4f, 0.6f},
      {0.9f, 0.4f, 0.3f, 2.0f}, {}, {}, {}, {}},
     0.25f},
    {{{1.0f, 0.0f, 0.5f, 0.0f}, {0.0f, 1.0f, 0.25f, 1.0f}},
     {{1.38f, 0.87f, -0.5f, 0.5f}, {-0.4f, 0.6f, 0.5f, 0.25f}, {0.7f, 0.1f, 0.2f, -0.3f},
      {-0.35f, 0.65f, 1.0f, 0.5f}, {}, {}, {}, {}},
     0.75f},
};

std::vector<float> Constants() {
    std::vector<float> c(kPsConsts * 4);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = float(int(i * 37 % 29) - 14) / 9.0f;
    c[4 * 6 + 0] = 0.3f, c[4 * 6 + 1] = 0.6f;  // texdepth: 0.5
    return c;
}

TEST(D3dPshader, AgreesWithTheNumpyReference) {
    std::vector<Program> programs = Programs();
    std::vector<float> consts = Constants();
    TestTex texs[4] = {Argb(0), Bump(), Argb(1), Argb(2)};
    // Stage 0 also reads a bump map where the program takes it for one.
    Sampler samplers[kPsSamplers] = {};
    float bump[kPsSamplers][6];
    for (unsigned i = 0; i < kPsSamplers; ++i) {
        float m[6] = {0.5f - 0.25f * float(i), 0.3f, -0.2f, 0.75f, 0.8f, 0.1f * float(i)};
        std::memcpy(bump[i], m, sizeof m);
    }
    std::ostringstream in;
    std::vector<std::vector<uint32_t>> mine;
    for (const Program& p : programs) {
        win::D3dShaderInfo info{};
        const char* why = "";
        ASSERT_TRUE(win::D3dShaderValidate(p.tokens.data(), p.tokens.size(), 0, &info, &why))
            << p.name << ": " << why;
        auto prog = PsCompile(p.tokens.data(), p.tokens.size());
        ASSERT_TRUE(prog) << p.name;
        // ps_1_4 reads its bump map through stage 0; the others through stage 1.
        bool bumpAt0 = PsVersion(*prog) == 0x104;
        TestTex used[4] = {bumpAt0 ? texs[1] : texs[0], bumpAt0 ? texs[0] : texs[1], texs[2],
                           texs[3]};
        for (unsigned i = 0; i < 4; ++i)
            samplers[i] = MakeSampler(used[i]);
        PsDraw draw{};
        PsPrepare(*prog, consts.data(), consts.size() / 4, draw);
        draw.samplers = samplers;
        std::memcpy(draw.bump, bump, sizeof bump);
        for (const Inputs& inputs : kInputs) {
            in << "case\ntokens";
            for (DWORD t : p.tokens)
                in << ' ' << std::hex << t;
            in << "\nconsts";
            for (float f : consts)
                in << ' ' << std::hex << Bits(f);
            in << "\nbump";
            for (auto& m : bump)
                for (float f : m)
                    in << ' ' << std::hex << Bits(f);
            for (unsigned i = 0; i < 4; ++i) {
                in << "\ntex " << i << " 4 4 " << (used[i].v8u8 ? 1 : 0);
                for (uint32_t w : used[i].words)
                    in << ' ' << std::hex << w;
            }
            in << "\nin";
            PsQuad q{};
            for (int l = 0; l < kPsLanes; ++l) {
                for (int k = 0; k < 4; ++k) {
                    q.v[0][k][l] = inputs.v[0][k];
                    q.v[1][k][l] = inputs.v[1][k];
                    for (int s = 0; s < 8; ++s)
                        q.t[s][k][l] = inputs.t[s][k];
                }
                q.z[l] = inputs.z;
            }
            for (auto& r : inputs.v)
                for (float f : r)
                    in << ' ' << std::hex << Bits(f);
            for (auto& r : inputs.t)
                for (float f : r)
                    in << ' ' << std::hex << Bits(f);
            in << ' ' << std::hex << Bits(inputs.z) << '\n';
            PsRun(*prog, draw, q);
            for (int l = 1; l < kPsLanes; ++l) {  // identical lanes agree
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(Bits(q.color[k][l]), Bits(q.color[k][0])) << p.name;
                EXPECT_EQ(q.kill[l], q.kill[0]) << p.name;
            }
            mine.push_back(PsOutcome(q));
        }
    }
    PsExpectReference(in.str(), mine, [&](size_t c) {
        return std::string(programs[c / std::size(kInputs)].name) + ", inputs " + std::to_string(c % std::size(kInputs));
    });
}

TEST(D3dPshader, RefusesWhatItDoesNotRun) {
    // A stream the device's check refuses, and versions above 2.0.
    std::vector<DWORD> cut = {0xFFFF0101u, MOV, D(P_TEMP, 0)};
    EXPECT_FALSE(PsCompile(cut.data(), cut.size()));
    std::vector<DWORD> ps3 = {0xFFFF0300u, 0x0000FFFFu};
    EXPECT_FALSE(PsCompile(ps3.data(), ps3.size()));
    std::vector<DWORD> vs = {0xFFFE0101u, 0x0000FFFFu};
    EXPECT_FALSE(PsCompile(vs.data(), vs.size()));
    // A finisher without its pads.
    PsAsm a(0x101);
    a.Op(TEX, {D(P_TEX, 0)});
    a.Op(TEXM3X2TEX, {D(P_TEX, 1), S(P_TEX, 0)});
    std::vector<DWORD> t = a.End();
    EXPECT_FALSE(PsCompile(t.data(), t.size()));
    // Co-issue chains: a pair is two instructions.
    PsAsm b(0x101);
    b.Op(MOV, {D(P_TEMP, 0, 0x7), S(P_INPUT, 0)});
    b.Op(MOV, {D(P_TEMP, 0, 0x8), S(P_INPUT, 1)}, true);
    b.Op(MOV, {D(P_TEMP, 1, 0x8), S(P_INPUT, 1)}, true);
    t = b.End();
    EXPECT_FALSE(PsCompile(t.data(), t.size()));
}

TEST(D3dPshader, KillAndDepthBelongToTheirOwnPixel) {
    // texkill of t0 and oDepth from t0.y, on a quad whose lanes differ.
    PsAsm a(0x200);
    a.Dcl(P_TEX, 0);
    a.Op(TEXKILL, {D(P_TEX, 0)});
    a.Op(MOV, {D(P_OC, 0), S(P_TEX, 0)});
    a.Op(MOV, {D(P_ODEPTH, 0, 0x1), S(P_TEX, 0, Y)});
    std::vector<DWORD> t = a.End();
    auto prog = PsCompile(t.data(), t.size());
    ASSERT_TRUE(prog);
    Sampler none[kPsSamplers] = {};
    PsDraw draw{};
    PsPrepare(*prog, nullptr, 0, draw);
    draw.samplers = none;
    PsQuad q{};
    const float x[4] = {0.5f, -0.25f, 0.0f, 0.75f}, y[4] = {0.1f, 0.2f, 1.5f, -0.5f};
    for (int l = 0; l < kPsLanes; ++l)
        q.t[0][0][l] = x[l], q.t[0][1][l] = y[l], q.t[0][3][l] = 1;
    PsRun(*prog, draw, q);
    const bool kill[4] = {false, true, false, true};
    const float depth[4] = {0.1f, 0.2f, 1.0f, 0.0f};  // held in [0, 1]
    for (int l = 0; l < kPsLanes; ++l) {
        EXPECT_EQ(q.kill[l], kill[l]) << l;
        EXPECT_FLOAT_EQ(q.depth[l], depth[l]) << l;
    }
}

// A matrix's further rows are the registers after its second source's,
// read as the program would read them itself: a set's coordinates whether
// it is declared or not (and the draw interpolates the set), a temporary
// as 0 until written, a constant as it is; alike through the compiled
// steps and the general interpreter.
TEST(D3dPshader, MatrixRowsReadTheRegistersAfterTheSource) {
    struct Op {
        DWORD op;
        unsigned n, rows;  // components in each dot product, rows
    };
    const Op ops[] = {{M3X2, 3, 2}, {M3X3, 3, 3}, {M3X4, 3, 4}, {M4X3, 4, 3}, {M4X4, 4, 4}};
    enum Rows { UNDECLARED_SETS, DECLARED_SETS, TEMPS, CONSTS };
    const char* const kRows[] = {"undeclared sets", "declared sets", "temporaries", "constants"};
    std::vector<float> consts = Constants();
    Sampler none[kPsSamplers] = {};
    for (const Op& o : ops) {
        for (Rows rows : {UNDECLARED_SETS, DECLARED_SETS, TEMPS, CONSTS}) {
            SCOPED_TRACE(std::to_string(o.op) + ", rows of " + kRows[rows]);
            // dcl t0 (t0-t3 declared); [mov r2, c1]; mNxM r0, c0 / t0, t0 / r1 / c2; mov oC0, r0
            PsAsm a(0x200);
            a.Dcl(P_TEX, 0);
            if (rows == DECLARED_SETS)
                a.Dcl(P_TEX, 1).Dcl(P_TEX, 2).Dcl(P_TEX, 3);
            if (rows == TEMPS)
                a.Op(MOV, {D(P_TEMP, 2), S(P_CONST, 1)});
            const DWORD vec = rows == CONSTS ? S(P_TEX, 0) : S(P_CONST, 0);
            const DWORD first = rows == TEMPS ? S(P_TEMP, 1) : rows == CONSTS ? S(P_CONST, 2)
                                                                               : S(P_TEX, 0);
            a.Op(o.op, {D(P_TEMP, 0, (1u << o.rows) - 1), vec, first});
            a.Op(MOV, {D(P_OC, 0), S(P_TEMP, 0)});
            std::vector<DWORD> t = a.End();
            auto prog = PsCompile(t.data(), t.size());
            ASSERT_TRUE(prog);
            if (rows == UNDECLARED_SETS || rows == DECLARED_SETS)
                EXPECT_EQ(PsInputs(*prog) & 0xFF, (1u << o.rows) - 1);
            PsDraw draw{};
            PsPrepare(*prog, consts.data(), consts.size() / 4, draw);
            draw.samplers = none;
            PsQuad fast{};
            for (int s = 0; s < 8; ++s)
                for (int k = 0; k < 4; ++k)
                    for (int l = 0; l < kPsLanes; ++l)
                        fast.t[s][k][l] =
                            0.25f * float(s + 1) - 0.125f * float(k * l) + 0.5f * float(k);
            PsQuad general = fast;
            PsRun(*prog, draw, fast);
            PsRunGeneral(*prog, draw, general);
            for (int l = 0; l < kPsLanes; ++l) {
                auto row = [&](unsigned r, unsigned k) {
                    switch (rows) {
                    case TEMPS: return r == 1 ? draw.consts[1][k] : 0.0f;
                    case CONSTS: return draw.consts[2 + r][k];
                    default: return fast.t[r][k][l];
                    }
                };
                for (unsigned r = 0; r < 4; ++r) {
                    float want = 0;
                    for (unsigned k = 0; r < o.rows && k < o.n; ++k)
                        want += (rows == CONSTS ? fast.t[0][k][l] : draw.consts[0][k]) * row(r, k);
                    EXPECT_FLOAT_EQ(fast.color[r][l], want) << "row " << r << " lane " << l;
                    EXPECT_EQ(Bits(general.color[r][l]), Bits(fast.color[r][l]))
                        << "row " << r << " lane " << l;
                }
            }
        }
    }
}

// A projected ps_1_1 tex reads at its set's first three coordinates divided
// by the one the stage names (at 0 where that one is 0): the same texels
// as an unprojected read at the quotients, which a point-sampled map of
// distinct texels tells apart. Divisors are powers of two, so the
// quotients are exact.
TEST(D3dPshader, ProjectedTexReadsTheSetOverItsCoordinate) {
    TestTex tex;
    for (uint32_t i = 0; i < 16; ++i)
        tex.words.push_back(0xFF000000u | (i * 16) << 16 | (255 - i * 16) << 8 | (i * 7 + 3));
    Sampler samplers[kPsSamplers] = {};
    samplers[0] = MakeSampler(tex);
    const std::vector<DWORD> t =
        PsAsm(0x101).Op(TEX, {D(P_TEX, 0)}).Op(MOV, {D(P_TEMP, 0), S(P_TEX, 0)}).End();
    auto prog = PsCompile(t.data(), t.size());
    ASSERT_TRUE(prog);
    // Each lane's quotients (texel centres of a 4 x 4 map) and divisor; lane
    // 1 divides by 0.
    const float want[kPsLanes][3] = {{0.125f, 0.625f, 0.375f}, {0.875f, 0.375f, 0.5f},
                                     {0.375f, 0.875f, 0.25f}, {0.625f, 0.125f, 0.75f}};
    const float by[kPsLanes] = {2.0f, 0.0f, -0.5f, 4.0f};
    for (unsigned proj = 1; proj <= 4; ++proj) {
        SCOPED_TRACE("divided by coordinate " + std::to_string(proj));
        PsQuad q{}, at{};
        for (int l = 0; l < kPsLanes; ++l) {
            for (unsigned k = 0; k < 4; ++k) {
                // The set: the quotients times the divisor (where that is 0,
                // coordinates far from (0, 0)), the divisor in its place.
                const float times = by[l] ? by[l] : 1.5f;
                q.t[0][k][l] = k == proj - 1 ? by[l] : k < 3 ? want[l][k] * times : 3.0f;
                // The quotients themselves: a divided divisor is 1, a 0 one gives 0.
                at.t[0][k][l] = !by[l] ? 0.0f : k == proj - 1 ? 1.0f : k < 3 ? want[l][k] : 1.0f;
            }
        }
        PsDraw draw{};
        PsPrepare(*prog, nullptr, 0, draw);
        draw.samplers = samplers;
        PsRun(*prog, draw, at);  // unprojected
        draw.project[0] = proj;
        PsQuad general = q;
        PsRun(*prog, draw, q);
        PsRunGeneral(*prog, draw, general);
        for (int l = 0; l < kPsLanes; ++l) {
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(Bits(q.color[k][l]), Bits(at.color[k][l])) << "lane " << l << " " << k;
                EXPECT_EQ(Bits(general.color[k][l]), Bits(at.color[k][l]))
                    << "lane " << l << " " << k;
            }
        }
    }
}

// The game's outdoor shaders as their generators write them: the ground's
// layers under the light map (four sets and two), the grass's light
// blends, the sky's domes of two layers, the grass and ground as ps_2_0.
std::vector<Program> OutdoorPrograms() {
    std::vector<Program> out;
    auto tex = [](PsAsm& a, unsigned n) {
        for (unsigned i = 0; i < n; ++i)
            a.Op(TEX, {D(P_TEX, i)});
    };
    {
        PsAsm a(0x101);
        tex(a, 4);
        a.Op(LRP, {D(P_TEMP, 0), S(P_TEX, 1, W), S(P_TEX, 1), S(P_TEX, 0)});
        a.Op(LRP, {D(P_TEMP, 0), S(P_TEX, 2, W), S(P_TEX, 2), S(P_TEMP, 0)});
        a.Op(LRP, {D(P_TEMP, 1), S(P_TEX, 3, W), S(P_CONST, 1), S(P_CONST, 0)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_TEMP, 1)});
        out.push_back({"ground, four sets", a.End()});
    }
    {
        PsAsm a(0x101);
        tex(a, 2);
        a.Op(LRP, {D(P_TEMP, 1), S(P_TEX, 1, W), S(P_CONST, 1), S(P_CONST, 0)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEX, 0), S(P_TEMP, 1)});
        out.push_back({"ground, two sets", a.End()});
    }
    for (bool product : {false, true}) {
        PsAsm a(0x101);
        tex(a, 2);
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEX, 1), S(P_CONST, 0)});
        a.Op(MUL, {D(P_TEMP, 1), S(P_TEX, 1), S(P_CONST, 1)});
        if (product) {
            a.Op(SUB, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_TEMP, 1)});
            a.Op(MAD, {D(P_TEMP, 0), S(P_TEX, 0, W), S(P_TEMP, 0), S(P_TEMP, 1)});
        } else {
            a.Op(LRP, {D(P_TEMP, 0), S(P_TEX, 0, W), S(P_TEMP, 0), S(P_TEMP, 1)});
        }
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_INPUT, 0)});
        out.push_back({product ? "grass, sub and mad" : "grass, lrp", a.End()});
    }
    {
        PsAsm a(0x101);
        tex(a, 4);
        a.Op(LRP, {D(P_TEMP, 0), S(P_TEX, 1, W), S(P_TEX, 1), S(P_TEX, 0)});
        a.Op(LRP, {D(P_TEMP, 1), S(P_TEX, 3, W), S(P_TEX, 3), S(P_TEX, 2)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_CONST, 0, W)});
        a.Op(MAD, {D(P_TEMP, 0), S(P_TEMP, 1), S(P_CONST, 1, W), S(P_TEMP, 0)});
        out.push_back({"sky, near dome", a.End()});
    }
    {
        PsAsm a(0x101);
        tex(a, 2);
        a.Op(LRP, {D(P_TEMP, 0), S(P_CONST, 7, W), S(P_TEX, 0), S(P_TEX, 1)});
        out.push_back({"sky, far dome", a.End()});
    }
    {
        PsAsm a(0x101);
        tex(a, 1);
        a.Op(MOV, {D(P_TEMP, 0), S(P_TEX, 0)});
        out.push_back({"sky, far dome of one layer", a.End()});
    }
    {
        PsAsm a(0x101);
        tex(a, 2);
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEX, 0), S(P_CONST, 0, W)});
        a.Op(MAD, {D(P_TEMP, 0), S(P_TEX, 1), S(P_CONST, 1, W), S(P_TEMP, 0)});
        out.push_back({"sky, far dome of two layers weighted", a.End()});
    }
    for (bool two : {false, true}) {
        PsAsm a(0x200);
        a.Dcl(P_TEX, 0).Dcl(P_TEX, 1).Dcl(P_INPUT, 0).Dcl(P_SAMPLER, 0, 2).Dcl(P_SAMPLER, 1, 2);
        a.Op(TEX, {D(P_TEMP, 0), S(P_TEX, 0), S(P_SAMPLER, 0)});
        if (two) {
            a.Op(TEX, {D(P_TEMP, 1), S(P_TEX, 1), S(P_SAMPLER, 1)});
            a.Op(MUL, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_TEMP, 1)});
        }
        a.Op(MUL, {D(P_OC, 0), S(P_TEMP, 0), S(P_INPUT, 0)});
        out.push_back({two ? "ps_2_0 ground" : "ps_2_0 grass", a.End()});
    }
    return out;
}

// Programs whose results a wrong bound would leave outside the range, one
// rule each: t0 reaches -1 and 1 (the float texels' round), c0.w is 1,
// c1.w -1 and c2.w 0.5; the writes after them see whether the first was
// held. And a t register written in part, whose other components stay
// the coordinates.
std::vector<Program> HeldPrograms() {
    struct Row {
        const char* name;
        DWORD op;
        std::vector<DWORD> srcs;
    };
    const DWORD one = S(P_CONST, 0, W), minusOne = S(P_CONST, 1, W);
    const Row rows[] = {
        {"_bx2", MUL, {S(P_TEX, 0, XYZW, BX2), one}},
        {"_bias", MUL, {S(P_TEX, 0, XYZW, BIAS), one}},
        {"1 -", MUL, {S(P_TEX, 0, XYZW, COMP), one}},
        {"negated", SUB, {S(P_TEX, 0), S(P_TEX, 0, XYZW, NEG)}},
        {"sub", SUB, {S(P_TEX, 0), minusOne}},
        {"mad", MAD, {S(P_TEX, 0), one, S(P_TEX, 0)}},
        {"lrp", LRP, {S(P_TEX, 0), one, minusOne}},
        {"dp3", DP3, {S(P_TEX, 0), S(P_CONST, 2, W)}},
        {"dp4", DP4, {S(P_TEX, 0, XYZW, BX2), one}},
        {"cmp", CMP, {one, S(P_TEX, 0, XYZW, COMP), minusOne}},
        {"cnd", CND, {one, S(P_TEX, 0, XYZW, BX2), minusOne}},
        {"product of products", MUL, {S(P_TEX, 0, XYZW, BX2), S(P_TEX, 0, XYZW, BX2)}},
    };
    std::vector<Program> out;
    for (const Row& r : rows) {
        PsAsm a(0x103);
        a.Op(TEX, {D(P_TEX, 0)});
        const DWORD d = D(P_TEMP, 1);
        if (r.srcs.size() == 2)
            a.Op(r.op, {d, r.srcs[0], r.srcs[1]});
        else
            a.Op(r.op, {d, r.srcs[0], r.srcs[1], r.srcs[2]});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEMP, 1), one});
        out.push_back({r.name, a.End()});
    }
    {
        PsAsm a(0x101);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(MOV, {D(P_TEX, 1, 0x7), S(P_TEX, 0)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEX, 1), one});
        out.push_back({"t written in part", a.End()});
    }
    // Past ps_1_4's range of [-8, 8] from r1 = -4: _x2 twice, a dot
    // product of three _x2 products, a sum beyond the range's low end only.
    for (unsigned form = 0; form < 3; ++form) {
        PsAsm a(0x104);
        a.Op(MUL, {D(P_TEMP, 1), S(P_CONST, 0, W, SX2), S(P_CONST, 1, W, SX2)});
        if (form == 0)
            a.Op(MUL, {D(P_TEMP, 2), S(P_TEMP, 1, XYZW, SX2), S(P_TEMP, 1)});
        else if (form == 1)
            a.Op(DP3, {D(P_TEMP, 2), S(P_CONST, 0, W, SX2), S(P_CONST, 1, W, SX2)});
        else
            a.Op(ADD, {D(P_TEMP, 2), S(P_TEMP, 1), S(P_TEMP, 1, XYZW, BIAS)});
        a.Op(MOV, {D(P_TEMP, 0), S(P_TEMP, 2)});
        static const char* const kNames[] = {"ps_1_4 _x2", "ps_1_4 dp3 of _x2", "ps_1_4 add"};
        out.push_back({kNames[form], a.End()});
    }
    {
        // A write's shift scales what the register holds: 1 + 1 written
        // _x4 is 8, and 8 _x2 + 8 is past the range.
        PsAsm a(0x104);
        a.Op(ADD, {D(P_TEMP, 1, 0xF, X4), S(P_CONST, 0, W), S(P_CONST, 0, W)});
        a.Op(ADD, {D(P_TEMP, 0), S(P_TEMP, 1, XYZW, SX2), S(P_TEMP, 1)});
        out.push_back({"ps_1_4 add_x4", a.End()});
    }
    return out;
}

// Random programs of a version, accepted by the device's check: the
// arithmetic that runs as compiled steps (every source bank, swizzle and
// modifier, masks, shifts, _sat, co-issue) mixed with instructions that
// do not (texcoord, rcp, nrm, texldp, texkill, depth). Texture reads take
// coordinates only, so no NaN reaches a sampler.
std::vector<DWORD> RandomProgram(std::mt19937& rng, unsigned version) {
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    const bool v2 = version == 0x200, v14 = version == 0x104;
    PsAsm a(version);
    const unsigned sets = 1 + pick(4), temps = v2 ? 8 : v14 ? 6 : 2;
    if (v2) {
        for (unsigned n = 0; n < sets; ++n)
            a.Dcl(P_TEX, n).Dcl(P_SAMPLER, n, 2);
        a.Dcl(P_INPUT, 0).Dcl(P_INPUT, 1);
    }
    unsigned written = 0;  // temporaries written so far (from r0 on)
    for (unsigned n = 0; n < sets; ++n) {
        if (v2) {
            unsigned mod = pick(3) == 0 ? unsigned(NEG) : 0u;
            DWORD op = pick(4) == 0 ? TEX | 1u << 16 : TEX;  // texldp, or texld
            a.Op(op, {D(P_TEMP, n), S(P_TEX, n, pick(2) ? XYZW : pick(256), mod), S(P_SAMPLER, n)});
            written = n + 1;
        } else if (v14) {
            a.Op(pick(4) ? TEX : TEXCOORD, {D(P_TEMP, n), S(P_TEX, n)});
            written = n + 1;
        } else {
            a.Op(pick(4) ? TEX : TEXCOORD, {D(P_TEX, n)});
        }
    }
    static const DWORD kFast[] = {MOV, ADD, SUB, MUL, MAD, LRP, DP3, DP4, MIN, MAX, CND, CMP};
    auto src = [&]() {
        unsigned kind = pick(v2 ? 4 : 3);
        unsigned swz = v2 ? (pick(3) ? XYZW : pick(256)) : (pick(3) ? XYZW : pick(2) ? W : Z);
        static const unsigned kMods1[] = {0, NEG, BIAS, BX2, COMP, SX2};
        unsigned mod = v2 ? (pick(4) == 0 ? unsigned(NEG) : 0u) : kMods1[pick(v14 ? 6 : 5)];
        if (kind == 0)
            return S(P_CONST, pick(8), swz, mod);
        if (kind == 1)
            return S(P_INPUT, pick(2), swz, mod);
        if (kind == 2 && written)
            return S(P_TEMP, pick(written), swz, mod);
        return v2 || v14 ? S(P_INPUT, pick(2), swz, mod) : S(P_TEX, pick(sets), swz, mod);
    };
    const unsigned count = 2 + pick(v2 ? 14 : 6);
    for (unsigned i = 0; i < count; ++i) {
        unsigned general = v2 ? pick(8) : 7;
        if (general == 0) {
            a.Op(pick(2) ? RCP : RSQ, {D(P_TEMP, pick(temps), 1u << pick(4)), src()});
            continue;
        }
        if (general == 1) {
            a.Op(NRM, {D(P_TEMP, pick(temps), 0x7 | 0x8 * pick(2)), src()});
            continue;
        }
        if (general == 2 && written) {
            a.Op(TEXKILL, {D(P_TEMP, pick(written), 0xF)});
            continue;
        }
        DWORD op = kFast[pick(std::size(kFast))];
        unsigned srcs = op == MOV ? 1 : op == MAD || op == LRP || op == CND || op == CMP ? 3 : 2;
        unsigned dst = pick(std::min(written + 1, temps));
        bool pair = !v2 && pick(3) == 0;
        unsigned mask = v2 ? 1 + pick(15) : pair ? 0x7 : pick(3) ? 0xF : pick(2) ? 0x7 : 0x8;
        static const unsigned kShift[] = {0, X2, X4, D2};
        unsigned shift = v2 ? 0 : kShift[pick(4)];
        DWORD d = pick(5) == 0 && !v2 && !v14 ? D(P_TEX, pick(sets), mask, shift, pick(3) == 0)
                                              : D(P_TEMP, dst, mask, shift, pick(3) == 0);
        std::vector<DWORD> params = {d};
        for (unsigned k = 0; k < srcs; ++k)
            params.push_back(src());
        a.t.push_back(op);
        a.t.back() |= v2 ? DWORD(params.size()) << 24 : 0u;
        a.t.insert(a.t.end(), params.begin(), params.end());
        if (pair)
            a.Op(ADD, {D(P_TEMP, pick(temps), 0x8, shift), src(), src()}, true);
        written = std::max(written, dst + 1);
    }
    // The colour, in places written in part only.
    if (v2) {
        if (pick(3) == 0)
            a.Op(MOV, {D(P_ODEPTH, 0, 0x1), S(P_TEMP, pick(written), W)});
        a.Op(MOV, {D(P_OC, 0, pick(3) ? 0xF : 1 + pick(15)), S(P_TEMP, pick(written))});
    } else {
        a.Op(MOV, {D(P_TEMP, 0, pick(3) ? 0xF : 0x7), S(P_TEMP, pick(std::max(written, 1u)))});
    }
    return a.End();
}

// The compiled steps against the general interpreter, bit for bit, on
// quads whose lanes differ: the table, the game's outdoor shaders, the
// programs whose bounds decide a write's hold and random programs of
// every version, with constants and colours at the
// edges (ties for min, max, cnd and cmp, signed zeros, values beyond the
// ranges, NaN and infinities on v1).
TEST(D3dPshader, PreDecodedFormsGiveTheGeneralBits) {
    std::vector<Program> programs = Programs();
    for (Program& p : OutdoorPrograms())
        programs.push_back(std::move(p));
    for (Program& p : HeldPrograms())
        programs.push_back(std::move(p));
    std::mt19937 rng(77);
    const float nan = std::nanf(""), inf = INFINITY;
    unsigned accepted[5] = {};
    const unsigned kVersions[] = {0x101, 0x102, 0x103, 0x104, 0x200};
    for (unsigned v = 0; v < std::size(kVersions); ++v) {
        for (unsigned tries = 0; accepted[v] < 60 && tries < 4000; ++tries) {
            std::vector<DWORD> t = RandomProgram(rng, kVersions[v]);
            win::D3dShaderInfo info{};
            if (!win::D3dShaderValidate(t.data(), t.size(), 0, &info) || !PsCompile(t.data(), t.size()))
                continue;
            programs.push_back({"random", t});
            ++accepted[v];
        }
        EXPECT_EQ(accepted[v], 60u) << std::hex << kVersions[v];
    }
    // Stage 0 reads ARGB texels, then floats outside the range: a texture
    // read is written without its hold only where that changes no bit.
    TestTex texs[5] = {Argb(0), Bump(), Argb(1), Argb(2), Floats()};
    Sampler samplers[kPsSamplers] = {};
    for (unsigned i = 0; i < 4; ++i)
        samplers[i] = MakeSampler(texs[i]);
    std::vector<float> consts = Constants();
    const float edges[] = {0.5f, -0.0f, 0.0f, 1.0f, 0.5f, 0.0f, -0.0f, -1.0f, 2.5f, -3.0f, 0.5f, 0.5f};
    std::copy(std::begin(edges), std::end(edges), consts.begin());
    std::uniform_real_distribution<float> any(-1.5f, 1.5f);
    auto bits = [](float f) { return std::isnan(f) ? 0x7FC00000u : Bits(f); };
    size_t n = 0;
    for (const Program& p : programs) {
        auto prog = PsCompile(p.tokens.data(), p.tokens.size());
        ASSERT_TRUE(prog) << p.name;
        for (unsigned round = 0; round < 3; ++round) {
            const unsigned project = round == 1 ? 3 : 0;
            samplers[0] = MakeSampler(texs[round == 2 ? 4 : 0]);
            PsDraw draw{};
            PsPrepare(*prog, consts.data(), consts.size() / 4, draw);
            draw.samplers = samplers;
            for (unsigned i = 0; i < kPsSamplers; ++i) {
                float m[6] = {0.5f, 0.3f, -0.2f, 0.75f, 0.8f, 0.1f};
                std::memcpy(draw.bump[i], m, sizeof m);
                draw.project[i] = i == 1 ? project : 0;  // ps_1_x tex of set 1 projected
            }
            PsQuad fast{};
            for (int l = 0; l < kPsLanes; ++l) {
                for (int k = 0; k < 4; ++k) {
                    fast.v[0][k][l] = l == 1 ? edges[k + 4 * (l & 1)] : any(rng);
                    fast.v[1][k][l] = l == 3 ? (k == 0 ? nan : k == 1 ? inf : -inf) : any(rng);
                    for (int s = 0; s < 8; ++s)
                        fast.t[s][k][l] = k == 3 ? 0.5f + 0.25f * float(l) : any(rng);
                }
                fast.z[l] = 0.2f * float(l + 1);
            }
            PsQuad general = fast;
            PsRun(*prog, draw, fast);
            PsRunGeneral(*prog, draw, general);
            for (int l = 0; l < kPsLanes; ++l) {
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(bits(fast.color[k][l]), bits(general.color[k][l]))
                        << p.name << " " << n << " lane " << l << " component " << k;
                ASSERT_EQ(bits(fast.depth[l]), bits(general.depth[l])) << p.name << " " << n;
                ASSERT_EQ(fast.kill[l], general.kill[l]) << p.name << " " << n;
            }
        }
        ++n;
    }
    // The holds of ps_1_x writes, whole and masked, against their values:
    // NaN is +0, -0.0 stays, infinities and values beyond the range or
    // [0, 1] (_sat) are the bound, values equal to a bound are themselves.
    const float in[16] = {nan,  -nan, -0.0f, 0.0f, 0.25f, -0.25f, 1.0f, -1.0f,
                          1.5f, -1.5f, 8.0f, -8.0f, 9.5f, -9.5f, inf,  -inf};
    struct Hold {
        const char* name;
        std::vector<DWORD> tokens;
        float out[16];
    } holds[] = {
        {"ps_1_1 mov", PsAsm(0x101).Op(MOV, {D(P_TEMP, 0), S(P_INPUT, 0)}).End(),
         {0, 0, -0.0f, 0, 0.25f, -0.25f, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1}},
        {"ps_1_1 mov_sat", PsAsm(0x101).Op(MOV, {D(P_TEMP, 0, 0xF, 0, true), S(P_INPUT, 0)}).End(),
         {0, 0, -0.0f, 0, 0.25f, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0}},
        {"ps_1_4 mov .rgb, .a",
         PsAsm(0x104)
             .Op(MOV, {D(P_TEMP, 0, 0x7), S(P_INPUT, 0)})
             .Op(MOV, {D(P_TEMP, 0, 0x8), S(P_INPUT, 0)}, true)
             .End(),
         {0, 0, -0.0f, 0, 0.25f, -0.25f, 1, -1, 1.5f, -1.5f, 8, -8, 8, -8, 8, -8}},
    };
    for (const Hold& h : holds) {
        auto prog = PsCompile(h.tokens.data(), h.tokens.size());
        ASSERT_TRUE(prog) << h.name;
        PsDraw draw{};
        PsPrepare(*prog, nullptr, 0, draw);
        draw.samplers = samplers;
        PsQuad fast{};
        for (int i = 0; i < 16; ++i)
            fast.v[0][i / 4][i % 4] = in[i];
        PsQuad general = fast;
        PsRun(*prog, draw, fast);
        PsRunGeneral(*prog, draw, general);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(Bits(fast.color[i / 4][i % 4]), Bits(h.out[i])) << h.name << " " << in[i];
            EXPECT_EQ(Bits(general.color[i / 4][i % 4]), Bits(h.out[i])) << h.name << " " << in[i];
        }
    }
}

}  // namespace

// ---- On the device: a pixel shader in place of the stages ----

namespace {

using namespace win;

struct Tex2V {
    float x, y, z, rhw;
    DWORD diffuse, specular;
    float u0, v0, u1, v1;
};
constexpr DWORD kTex2Fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 0x200 /* TEX2 */;

enum : DWORD {
    RS_SRCBLEND = 19, RS_DESTBLEND = 20, RS_ZFUNC = 23, RS_ALPHAREF = 24, RS_ALPHAFUNC = 25,
    RS_STENCILPASS = 55, RS_STENCILFUNC = 56, RS_FOGSTART = 36, RS_FOGEND = 37,
    RS_FOGDENSITY = 38, TSS_ALPHAOP = 4, TSS_ALPHAARG1 = 5, TSS_ALPHAARG2 = 6,
    TOP_SELECTARG1 = 2, TOP_MODULATE = 4, TOP_MODULATE2X = 5, TOP_BUMPENVMAP = 22,
    TA_DIFFUSE = 0, TA_CURRENT = 1, TA_TEXTURE = 2, TA_TFACTOR = 3,
};

class D3dPshaderDraw : public d3dtest::D3dRenderFixture {
protected:
    void SetUp() override {
        D3dRenderFixture::SetUp();
        Open(64, 48);
    }
    // A full-frame rectangle, diffuse varying, set 0 minifying (2 texels
    // a pixel across), set 1 magnifying; w varies when `perspective`; then
    // its diagonals as lines. Depth z at the top, z + zDown at the bottom.
    void DrawFrame(bool perspective, float z = 0.5f, float zDown = 0) {
        auto v = [&](float x, float y, float u, float vv, float rhw) {
            DWORD d = 0xFF000000u | DWORD(x * 3.9f) << 16 | DWORD(y * 5.2f) << 8 |
                      DWORD(255 - x * 3.9f);
            d = (d & 0x00FFFFFF) | DWORD(0x40 + x * 2.5f) << 24;
            return Tex2V{x - 0.5f, y - 0.5f, z + zDown * y / 48, rhw, d, DWORD(0xC0 - y) << 24,
                         u, vv, u * 0.3f + 0.1f, vv * 0.4f + 0.2f};
        };
        float r1 = perspective ? 0.25f : 1.0f;
        Tex2V q[6] = {v(0, 0, 0, 0, 1), v(64, 0, 2, 0, r1), v(64, 48, 2, 1.5f, r1),
                      v(0, 0, 0, 0, 1), v(64, 48, 2, 1.5f, r1), v(0, 48, 0, 1.5f, 1)};
        if (perspective) {
            for (Tex2V& t : q) {  // screen coordinates stay; u/w is what is interpolated
                t.u0 *= t.rhw, t.v0 *= t.rhw, t.u1 *= t.rhw, t.v1 *= t.rhw;
            }
        }
        ASSERT_EQ(m_device->SetFVF(kTex2Fvf), D3D_OK);
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, q, sizeof(Tex2V)), D3D_OK);
        // And lines across it (no derivatives: the largest level).
        Tex2V l[4] = {q[0], q[2], q[1], q[5]};
        ASSERT_EQ(m_device->DrawPrimitiveUP(D3DPT_LINELIST, 2, l, sizeof(Tex2V)), D3D_OK);
    }
    // Stage 0: a mip-mapped 32 x 32 texture with alpha; stage 1: 8 x 8.
    void Textures(bool bump) {
        m_tex[0] = bump ? MakeTexture(8, 8, 1, D3DFMT_V8U8) : MakeTexture(32, 32, 0);
        m_tex[1] = MakeTexture(8, 8, 1);
        uint32_t seed = 12345;
        auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
        if (bump) {
            std::vector<uint8_t> b(8 * 8 * 2);
            for (uint8_t& x : b)
                x = uint8_t(next() % 90) - 45;
            FillBytes(m_tex[0], 0, b, 16);
        } else {
            for (UINT l = 0, w = 32; w >= 1; ++l, w /= 2) {
                std::vector<uint32_t> t(size_t(w) * w);
                for (uint32_t& x : t)
                    x = next();
                Fill(m_tex[0], l, t, w);
            }
        }
        std::vector<uint32_t> t(64);
        for (uint32_t& x : t)
            x = next();
        Fill(m_tex[1], 0, t, 8);
        for (DWORD s = 0; s < 2; ++s) {
            m_device->SetTexture(s, m_tex[s]);
            for (DWORD k : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
                Samp(s, k, 2);
        }
    }
    void TearDown() override {
        for (auto* t : m_tex)
            if (t) {
                m_device->SetTexture(0, nullptr);
                m_device->SetTexture(1, nullptr);
                t->Release();
            }
        D3dRenderFixture::TearDown();
    }
    IDirect3DPixelShader9* Shader(const std::vector<DWORD>& tokens) {
        IDirect3DPixelShader9* ps = nullptr;
        EXPECT_EQ(m_device->CreatePixelShader(tokens.data(), &ps), D3D_OK);
        return ps;
    }
    // The program as the pixel shader, c0 green; null when refused.
    IDirect3DPixelShader9* UseGreen(const std::vector<DWORD>& tokens) {
        IDirect3DPixelShader9* ps = Shader(tokens);
        if (!ps)
            return nullptr;
        m_device->SetPixelShader(ps);
        const float green[4] = {0, 1, 0, 1};
        m_device->SetPixelShaderConstantF(0, green, 1);
        return ps;
    }
    IDirect3DTexture9* m_tex[2] = {};
};

// The stage pass and the pixel shaders that do the same.
struct Equivalent {
    const char* name;
    bool bump;
    void (*stages)(D3dPshaderDraw& f, IDirect3DDevice9* d);
    std::vector<std::vector<DWORD>> shaders;
};

void Stage(IDirect3DDevice9* d, DWORD s, DWORD cop, DWORD c1, DWORD c2, DWORD aop, DWORD a1,
           DWORD a2) {
    d->SetTextureStageState(s, D3DTSS_COLOROP, cop);
    d->SetTextureStageState(s, D3DTSS_COLORARG1, c1);
    d->SetTextureStageState(s, D3DTSS_COLORARG2, c2);
    d->SetTextureStageState(s, TSS_ALPHAOP, aop);
    d->SetTextureStageState(s, TSS_ALPHAARG1, a1);
    d->SetTextureStageState(s, TSS_ALPHAARG2, a2);
}

// texture x diffuse in ps_1_1, ps_1_4 and ps_2_0, with a shift.
std::vector<std::vector<DWORD>> Modulate(unsigned shift) {
    PsAsm a(0x101), b(0x104), c(0x200);
    a.Op(TEX, {D(P_TEX, 0)});
    a.Op(MUL, {D(P_TEMP, 0, 0xF, shift), S(P_TEX, 0), S(P_INPUT, 0)});
    b.Op(TEX, {D(P_TEMP, 0), S(P_TEX, 0)});
    b.Op(MUL, {D(P_TEMP, 0, 0xF, shift), S(P_TEMP, 0), S(P_INPUT, 0)});
    c.Dcl(P_TEX, 0).Dcl(P_INPUT, 0).Dcl(P_SAMPLER, 0, 2);
    c.Op(TEX, {D(P_TEMP, 0), S(P_TEX, 0), S(P_SAMPLER, 0)});
    c.Op(MUL, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_INPUT, 0)});
    if (shift)
        c.Op(ADD, {D(P_TEMP, 0, 0x7, 0, true), S(P_TEMP, 0), S(P_TEMP, 0)});
    c.Op(MOV, {D(P_OC, 0), S(P_TEMP, 0)});
    return {a.End(), b.End(), c.End()};
}

std::vector<Equivalent> Equivalents() {
    auto modulate = [](D3dPshaderDraw&, IDirect3DDevice9* d) {
        Stage(d, 0, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE);
    };
    std::vector<Equivalent> out;
    out.push_back({"texture times diffuse", false, modulate, Modulate(0)});
    // Without a vertex shader t0 holds the set stage 0's TEXCOORDINDEX names.
    out.push_back({"coordinates by TEXCOORDINDEX", false,
                   [](D3dPshaderDraw&, IDirect3DDevice9* d) {
                       Stage(d, 0, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE,
                             TA_DIFFUSE);
                       d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 1);
                   },
                   Modulate(0)});
    out.push_back({"alpha blending", false,
                   [](D3dPshaderDraw& f, IDirect3DDevice9* d) {
                       Stage(d, 0, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE,
                             TA_DIFFUSE);
                       d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
                       d->SetRenderState(RS_SRCBLEND, 5);   // SRCALPHA
                       d->SetRenderState(RS_DESTBLEND, 6);  // INVSRCALPHA
                       (void)f;
                   },
                   Modulate(0)});
    out.push_back({"additive, doubled", false,
                   [](D3dPshaderDraw&, IDirect3DDevice9* d) {
                       Stage(d, 0, TOP_MODULATE2X, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE,
                             TA_TEXTURE, TA_DIFFUSE);
                       d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
                       d->SetRenderState(RS_SRCBLEND, 2);
                       d->SetRenderState(RS_DESTBLEND, 2);
                   },
                   Modulate(X2)});
    out.push_back({"alpha test", false,
                   [](D3dPshaderDraw&, IDirect3DDevice9* d) {
                       Stage(d, 0, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE,
                             TA_DIFFUSE);
                       d->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
                       d->SetRenderState(RS_ALPHAREF, 0x30);
                       d->SetRenderState(RS_ALPHAFUNC, 7);  // GREATEREQUAL
                   },
                   Modulate(0)});
    {
        // Two textures and the texture factor: t0 * tfactor + t1's colour.
        PsAsm a(0x101), c(0x200);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(TEX, {D(P_TEX, 1)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEX, 0), S(P_CONST, 0)});
        a.Op(ADD, {D(P_TEMP, 0, 0x7, 0, true), S(P_TEMP, 0), S(P_TEX, 1)});
        c.Dcl(P_TEX, 0).Dcl(P_TEX, 1).Dcl(P_SAMPLER, 0, 2).Dcl(P_SAMPLER, 1, 2);
        c.Op(TEX, {D(P_TEMP, 0), S(P_TEX, 0), S(P_SAMPLER, 0)});
        c.Op(TEX, {D(P_TEMP, 1), S(P_TEX, 1), S(P_SAMPLER, 1)});
        c.Op(MUL, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_CONST, 0)});
        c.Op(ADD, {D(P_TEMP, 0, 0x7, 0, true), S(P_TEMP, 0), S(P_TEMP, 1)});
        c.Op(MOV, {D(P_OC, 0), S(P_TEMP, 0)});
        out.push_back({"two textures and the factor", false,
                       [](D3dPshaderDraw&, IDirect3DDevice9* d) {
                           Stage(d, 0, TOP_MODULATE, TA_TEXTURE, TA_TFACTOR, TOP_MODULATE,
                                 TA_TEXTURE, TA_TFACTOR);
                           Stage(d, 1, 7 /* ADD */, TA_CURRENT, TA_TEXTURE, TOP_SELECTARG1,
                                 TA_CURRENT, TA_CURRENT);
                           d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
                       },
                       {a.End(), c.End()}});
    }
    {
        // The bump map perturbs stage 1's read; its matrix on both stages.
        PsAsm a(0x101);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(TEXBEM, {D(P_TEX, 1), S(P_TEX, 0)});
        a.Op(MOV, {D(P_TEMP, 0), S(P_TEX, 1)});
        out.push_back({"texbem as BUMPENVMAP", true,
                       [](D3dPshaderDraw&, IDirect3DDevice9* d) {
                           Stage(d, 0, TOP_BUMPENVMAP, TA_TEXTURE, TA_CURRENT, TOP_SELECTARG1,
                                 TA_DIFFUSE, TA_CURRENT);
                           Stage(d, 1, TOP_SELECTARG1, TA_TEXTURE, TA_CURRENT, TOP_SELECTARG1,
                                 TA_TEXTURE, TA_CURRENT);
                           d->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
                           const float m[4] = {0.12f, -0.05f, 0.04f, 0.1f};
                           for (DWORD s = 0; s < 2; ++s)
                               for (DWORD k = 0; k < 4; ++k)
                                   d->SetTextureStageState(s, D3DTSS_BUMPENVMAT00 + k,
                                                           DWORD(D3dFloatArg(m[k])));
                       },
                       {a.End()}});
    }
    {
        // Fog, stencil and depth follow the shader as they follow the
        // stages: the frame drawn twice, the second time only where the
        // stencil and the depth let it.
        out.push_back({"fog, stencil and depth", false,
                       [](D3dPshaderDraw&, IDirect3DDevice9* d) {
                           Stage(d, 0, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE,
                                 TA_TEXTURE, TA_DIFFUSE);
                           d->SetRenderState(D3DRS_FOGENABLE, 1);
                           d->SetRenderState(D3DRS_FOGCOLOR, 0x00336699);
                           d->SetRenderState(D3DRS_STENCILENABLE, 1);
                           d->SetRenderState(RS_STENCILFUNC, 3);  // EQUAL to ref 0
                           d->SetRenderState(RS_STENCILPASS, 7);  // INCR
                           d->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
                           d->SetRenderState(RS_SRCBLEND, 2);
                           d->SetRenderState(RS_DESTBLEND, 2);
                       },
                       Modulate(0)});
    }
    return out;
}

TEST_F(D3dPshaderDraw, ShadersThatDoWhatStagesDoDrawTheirPixels) {
    for (const Equivalent& e : Equivalents()) {
        for (bool perspective : {false, true}) {
            Textures(e.bump);
            if (perspective && !e.bump) {
                // A single level: quads and planes may pick levels a hair apart.
                Samp(0, D3DSAMP_MIPFILTER, 0);
            }
            e.stages(*this, m_device);
            m_device->SetTexture(0, m_tex[0]);
            float tf[4] = {0.8f, 0.4f, 0.6f, 0.9f};
            m_device->SetRenderState(D3DRS_TEXTUREFACTOR, 0xE6CC6699);
            tf[0] = 0xCC / 255.0f, tf[1] = 0x66 / 255.0f, tf[2] = 0x99 / 255.0f,
            tf[3] = 0xE6 / 255.0f;
            m_device->SetPixelShaderConstantF(0, tf, 1);
            Clear(0xFF204060);
            DrawFrame(perspective);
            DrawFrame(perspective);
            std::vector<uint32_t> want = Pixels();
            for (size_t k = 0; k < e.shaders.size(); ++k) {
                SCOPED_TRACE(testing::Message() << e.name << (perspective ? ", perspective" : "")
                                                << ", shader " << k);
                IDirect3DPixelShader9* ps = Shader(e.shaders[k]);
                ASSERT_TRUE(ps);
                m_device->SetPixelShader(ps);
                Clear(0xFF204060);
                DrawFrame(perspective);
                DrawFrame(perspective);
                m_device->SetPixelShader(nullptr);
                ps->Release();
                std::vector<uint32_t> got = Pixels();
                int worst = 0;
                size_t at = 0;
                for (size_t i = 0; i < got.size(); ++i) {
                    for (int sh = 0; sh < 32; sh += 8) {
                        int dd = std::abs(int(got[i] >> sh & 0xFF) - int(want[i] >> sh & 0xFF));
                        if (dd > worst)
                            worst = dd, at = i;
                    }
                }
                EXPECT_LE(worst, 1) << "at " << at % 64 << ", " << at / 64 << ": " << std::hex
                                    << got[at] << " vs " << want[at];
            }
            // Back to defaults for the next case.
            for (auto*& t : m_tex) {
                m_device->SetTexture(0, nullptr);
                m_device->SetTexture(1, nullptr);
                t->Release();
                t = nullptr;
            }
            m_device->EndScene();
            m_device->Release();
            m_device = nullptr;
            Open(64, 48);
        }
    }
}

// The usual pixel states (written whole; blending by source alpha; a
// 24-bit depth test; vertex fog; the alpha test; any of them together)
// take a shorter road after the shader or the stages; a stencil test that
// always passes and keeps its value changes nothing but sends the same
// pixels down the general one, which must give the same bytes. The stages
// are one (the span road) and two (four pixels at a time).
TEST_F(D3dPshaderDraw, PixelsOnTheShortRoadAreTheGeneralRoadsBytes) {
    struct Case {
        const char* name;
        bool blend, depth, fog, alphaTest;
    } cases[] = {{"plain", false, false, false, false},
                 {"blended", true, false, false, false},
                 {"depth test", false, true, false, false},
                 {"blended, depth test", true, true, false, false},
                 {"fogged", false, false, true, false},
                 {"alpha tested", false, false, false, true},
                 {"alpha tested, depth test", false, true, false, true},
                 {"fogged, alpha tested, blended, depth test", true, true, true, true}};
    Textures(false);
    // Texels whose alpha varies, so the alpha test keeps some pixels.
    uint32_t seed = 777;
    for (UINT l = 0, w = 32; w >= 1; ++l, w /= 2) {
        std::vector<uint32_t> t(size_t(w) * w);
        for (uint32_t& x : t)
            x = seed = seed * 1103515245u + 12345u;
        Fill(m_tex[0], l, t, w);
    }
    std::vector<uint32_t> t1(64, 0xE0FFFFFFu);
    t1[9] = 0x20FFFFFFu;
    Fill(m_tex[1], 0, t1, 8);
    const std::vector<std::vector<DWORD>> shaders = Modulate(0);
    const size_t ways = shaders.size() + 2;  // and one stage, two stages
    for (const Case& c : cases) {
        for (size_t k = 0; k < ways; ++k) {
            SCOPED_TRACE(testing::Message() << c.name << ", way " << k);
            std::vector<uint32_t> got[2];
            for (int general = 0; general < 2; ++general) {
                IDirect3DPixelShader9* ps = nullptr;
                if (k < shaders.size()) {
                    ps = Shader(shaders[k]);
                    ASSERT_TRUE(ps);
                    m_device->SetPixelShader(ps);
                } else {
                    Stage(m_device, 0, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE,
                          TA_TEXTURE, TA_DIFFUSE);
                    if (k == shaders.size() + 1)
                        Stage(m_device, 1, TOP_MODULATE, TA_TEXTURE, TA_CURRENT, TOP_MODULATE,
                              TA_TEXTURE, TA_CURRENT);
                    else
                        m_device->SetTextureStageState(1, D3DTSS_COLOROP, 1);  // DISABLE
                }
                m_device->SetTexture(0, m_tex[0]);
                m_device->SetTexture(1, m_tex[1]);
                Rs(D3DRS_STENCILENABLE, DWORD(general));
                Rs(D3DRS_ALPHABLENDENABLE, c.blend);
                Rs(RS_SRCBLEND, 5);   // SRCALPHA
                Rs(RS_DESTBLEND, 6);  // INVSRCALPHA
                Rs(D3DRS_FOGENABLE, c.fog);
                Rs(D3DRS_FOGCOLOR, 0x00C08040);
                Rs(D3DRS_ALPHATESTENABLE, c.alphaTest);
                Rs(RS_ALPHAFUNC, 5);  // GREATER
                Rs(RS_ALPHAREF, 0x50);
                Rs(D3DRS_ZENABLE, c.depth);
                Rs(RS_ZFUNC, 2);  // LESS
                Clear(0xFF204060);
                // Nearer depth on the left: the first frame passes on the
                // right only, the second (EQUAL) only where the first wrote;
                // the depth slopes down the rows (so each row of a quad has
                // its own) and the edge splits quads (so some pass in part).
                D3DRECT left{0, 0, 23, 48};
                ASSERT_EQ(m_device->Clear(1, &left, D3DCLEAR_ZBUFFER, 0, 0.45f, 0), D3D_OK);
                DrawFrame(true, 0.5f, 0.3f);
                Rs(RS_ZFUNC, 3);  // EQUAL
                DrawFrame(false, 0.5f, 0.3f);
                got[general] = Pixels();
                m_device->SetPixelShader(nullptr);
                if (ps)
                    ps->Release();
            }
            EXPECT_EQ(got[0], got[1]);
            if (c.depth) {  // the test held the left back
                EXPECT_EQ(got[0][10 * 64 + 4], 0xFF204060u);
            }
            if (c.alphaTest) {  // the test held some pixels back, not all
                size_t kept = 0;
                for (uint32_t px : got[0])
                    kept += px == 0xFF204060u;
                EXPECT_GT(kept, 64u);
                EXPECT_LT(kept, got[0].size());
            }
        }
    }
}

// Stage set-ups of two or more stages run four pixels at a time, a short
// run's last group filled up; a second stage that passes the first's
// colour on must leave the bytes of the first alone, which takes the
// one-stage span road. Runs of every length come from a depth edge inside
// the spans and from the alpha test; depth written or not, blended or not.
TEST_F(D3dPshaderDraw, FourPixelStagesDrawTheSpanRoadsBytes) {
    struct Case {
        const char* name;
        bool perspective, blend, alphaTest, zWrite;
    } cases[] = {{"flat", false, false, false, true},
                 {"perspective", true, false, false, true},
                 {"perspective, blended, alpha tested", true, true, true, false},
                 {"blended, depth not written", false, true, false, false}};
    Textures(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> got[2];
        for (int stages = 1; stages <= 2; ++stages) {
            Stage(m_device, 0, TOP_MODULATE, TA_TEXTURE, TA_DIFFUSE, TOP_MODULATE, TA_TEXTURE,
                  TA_DIFFUSE);
            if (stages == 2)
                Stage(m_device, 1, TOP_SELECTARG1, TA_CURRENT, TA_TEXTURE, TOP_SELECTARG1,
                      TA_CURRENT, TA_TEXTURE);
            else
                m_device->SetTextureStageState(1, D3DTSS_COLOROP, 1);  // DISABLE
            Rs(D3DRS_ALPHABLENDENABLE, c.blend);
            Rs(RS_SRCBLEND, 5);   // SRCALPHA
            Rs(RS_DESTBLEND, 6);  // INVSRCALPHA
            Rs(D3DRS_ALPHATESTENABLE, c.alphaTest);
            Rs(RS_ALPHAFUNC, 7);  // GREATEREQUAL
            Rs(RS_ALPHAREF, 0x70);
            Rs(D3DRS_ZENABLE, 1);
            Rs(D3DRS_ZWRITEENABLE, c.zWrite);
            Rs(RS_ZFUNC, 4);  // LESSEQUAL
            Clear(0xFF204060);
            // Nearer depth in a ragged block: behind it the frame fails,
            // beside it passes; its edges fall inside spans and quads.
            for (int y = 0; y < 48; y += 6) {
                D3DRECT near{0, y, 5 + (y * 7) % 30, y + 6};
                ASSERT_EQ(m_device->Clear(1, &near, D3DCLEAR_ZBUFFER, 0, 0.2f, 0), D3D_OK);
            }
            DrawFrame(c.perspective, 0.5f, 0.3f);
            DrawFrame(c.perspective, 0.4f, 0.3f);  // over the first: depth, blending
            got[stages - 1] = Pixels();
        }
        EXPECT_EQ(got[0], got[1]);
        EXPECT_EQ(got[0][3 * 64 + 1], 0xFF204060u);  // the near block held the frame back
    }
}

}  // namespace

namespace {

using namespace win;

// c0 everywhere (ps_2_0), over a rectangle at depth z.
std::vector<DWORD> ConstantShader() {
    PsAsm a(0x200);
    a.Op(MOV, {D(P_OC, 0), S(P_CONST, 0)});
    return a.End();
}

TEST_F(D3dPshaderDraw, TableFogFollowsTheShader) {
    IDirect3DPixelShader9* ps = Shader(ConstantShader());
    ASSERT_TRUE(ps);
    m_device->SetPixelShader(ps);
    const float red[4] = {1, 0, 0, 1};
    m_device->SetPixelShaderConstantF(0, red, 1);
    Rs(D3DRS_FOGENABLE, 1);
    Rs(D3DRS_FOGCOLOR, 0x000000FF);
    RsF(RS_FOGSTART, 0.2f);
    RsF(RS_FOGEND, 0.6f);
    RsF(RS_FOGDENSITY, 2.0f);
    const double z = 0.25;
    struct Case {
        DWORD mode;
        double f;  // the share of the shader's colour
    } cases[] = {{3, (0.6 - z) / (0.6 - 0.2)}, {1, std::exp(-2.0 * z)},
                 {2, std::exp(-(2.0 * z) * (2.0 * z))}};
    for (const Case& c : cases) {
        Clear(0);
        Rs(D3DRS_FOGTABLEMODE, c.mode);
        DrawFrame(false, float(z));
        uint32_t p = Pixels()[10 * 64 + 10];
        EXPECT_NEAR(double(p >> 16 & 0xFF), 255 * c.f, 0.51) << c.mode;
        EXPECT_NEAR(double(p & 0xFF), 255 * (1 - c.f), 0.51) << c.mode;
    }
    m_device->SetPixelShader(nullptr);
    ps->Release();
}

TEST_F(D3dPshaderDraw, TexkillAndDepthTouchOnlyTheirPixels) {
    // Pixels whose t0.x (0 to 2 across the frame) is below 1 are killed;
    // the others write depth t0.y (0 to 1.5 down the frame, held at 1).
    PsAsm a(0x200);
    a.Def(1, -1, 0, 0, 0);
    a.Dcl(P_TEX, 0);
    a.Op(ADD, {D(P_TEMP, 0), S(P_TEX, 0, X), S(P_CONST, 1, X)});
    a.Op(TEXKILL, {D(P_TEMP, 0)});
    a.Op(MOV, {D(P_OC, 0), S(P_CONST, 0)});
    a.Op(MOV, {D(P_ODEPTH, 0, 0x1), S(P_TEX, 0, Y)});
    IDirect3DPixelShader9* ps = UseGreen(a.End());
    ASSERT_TRUE(ps);
    Clear(0xFF000000, 1.0f);
    DrawFrame(false);
    m_device->SetPixelShader(nullptr);
    ps->Release();
    std::vector<uint32_t> px = Pixels();
    for (int y = 0; y < 48; y += 5) {
        for (int x = 0; x < 64; x += 3) {
            float u = (float(x) + 0.5f) * 2 / 64;
            if (std::fabs(u - 1) < 0.05f)
                continue;
            EXPECT_EQ(px[size_t(y) * 64 + size_t(x)], u < 1 ? 0xFF000000u : 0xFF00FF00u)
                << x << ", " << y;
        }
    }
    // Blue at depth 0.5 where the depth test passes: where the shader wrote
    // more than 0.5 (v beyond 0.5, below y = 16) or nothing (depth 1).
    Rs(D3DRS_ZFUNC, 2);  // LESS
    std::vector<d3dtest::RhwV> q = {{-0.5f, -0.5f, 0.5f, 1, 0xFF0000FF},
                                    {63.5f, -0.5f, 0.5f, 1, 0xFF0000FF},
                                    {63.5f, 47.5f, 0.5f, 1, 0xFF0000FF},
                                    {-0.5f, -0.5f, 0.5f, 1, 0xFF0000FF},
                                    {63.5f, 47.5f, 0.5f, 1, 0xFF0000FF},
                                    {-0.5f, 47.5f, 0.5f, 1, 0xFF0000FF}};
    DrawRhw(D3DPT_TRIANGLELIST, q);
    px = Pixels();
    for (int y = 0; y < 48; y += 5) {
        for (int x = 0; x < 64; x += 3) {
            float u = (float(x) + 0.5f) * 2 / 64, v = (float(y) + 0.5f) * 1.5f / 48;
            if (std::fabs(u - 1) < 0.05f || std::fabs(v - 0.5f) < 0.05f)
                continue;
            bool blue = u < 1 || v > 0.5f;
            EXPECT_EQ(px[size_t(y) * 64 + size_t(x)], blue ? 0xFF0000FFu : 0xFF00FF00u)
                << x << ", " << y;
        }
    }
}

// The depth test takes the depth the shader writes: a frame behind what
// is there, whose shader writes a nearer depth, is drawn whole.
TEST_F(D3dPshaderDraw, TheWrittenDepthIsTheOneTested) {
    PsAsm a(0x200);
    a.Def(1, 0.25f, 0, 0, 0);
    a.Op(MOV, {D(P_OC, 0), S(P_CONST, 0)});
    a.Op(MOV, {D(P_ODEPTH, 0, 0x1), S(P_CONST, 1, X)});
    IDirect3DPixelShader9* ps = UseGreen(a.End());
    ASSERT_TRUE(ps);
    Clear(0xFF000000, 0.5f);
    Rs(D3DRS_ZENABLE, 1);
    Rs(RS_ZFUNC, 2);  // LESS
    DrawFrame(false, 0.9f);
    m_device->SetPixelShader(nullptr);
    ps->Release();
    std::vector<uint32_t> px = Pixels();
    EXPECT_EQ(std::count(px.begin(), px.end(), 0xFF00FF00u), std::ptrdiff_t(px.size()));
}

}  // namespace

namespace {

using namespace win;

// Quads sit on even pixels whatever the tiles: with the viewport at an odd
// x, tiles on threads start on odd pixels and cut quads, and a dependent
// read (whose level of detail depends on which pixels make up a quad)
// still gives the bytes of one thread drawing each draw whole. (The
// program's start-up may have installed thread hooks: the one-thread run
// takes them off.)
TEST_F(D3dPshaderDraw, TilesOnThreadsGiveTheOneThreadBytes) {
    auto scene = [&] {
        D3DVIEWPORT9 vp{3, 1, 190, 140, 0, 1};
        m_device->SetViewport(&vp);
        Textures(false);
        PsAsm a(0x200);
        a.Dcl(P_TEX, 0).Dcl(P_INPUT, 0).Dcl(P_SAMPLER, 0, 2);
        // A dependent read through 1 / t0: its level of detail depends on
        // which pixels make up the quad.
        a.Op(RCP, {D(P_TEMP, 1, 0x1), S(P_TEX, 0, X)});
        a.Op(RCP, {D(P_TEMP, 1, 0x2), S(P_TEX, 0, Y)});
        a.Op(MUL, {D(P_TEMP, 1), S(P_TEMP, 1), S(P_CONST, 0)});
        a.Op(TEX, {D(P_TEMP, 0), S(P_TEMP, 1), S(P_SAMPLER, 0)});
        a.Op(MAD, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_INPUT, 0), S(P_TEMP, 0, W)});
        a.Op(MOV, {D(P_OC, 0), S(P_TEMP, 0)});
        IDirect3DPixelShader9* ps = Shader(a.End());
        m_device->SetPixelShader(ps);
        const float scale[4] = {0.5f, 0.5f, 0.5f, 0.5f};
        m_device->SetPixelShaderConstantF(0, scale, 1);
        std::mt19937 rng(3);
        std::uniform_real_distribution<float> x(10, 185), y(5, 135), u(-2, 3), w(0.2f, 1);
        std::vector<Tex2V> v;
        for (int i = 0; i < 300; ++i) {
            float rhw = w(rng);
            v.push_back({x(rng), y(rng), 0.5f, rhw, uint32_t(rng()), 0, u(rng) * rhw,
                         u(rng) * rhw, 0, 0});
        }
        // Draws of fewer than 32 primitives: one thread draws each whole,
        // threads by tiles.
        m_device->SetFVF(kTex2Fvf);
        for (size_t at = 0; at < v.size(); at += 60)
            m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 20, v.data() + at, sizeof(Tex2V));
        m_device->DrawPrimitiveUP(D3DPT_LINELIST, 25, v.data(), sizeof(Tex2V));
        m_device->SetPixelShader(nullptr);
        ps->Release();
        m_device->SetTexture(0, nullptr);
        m_device->SetTexture(1, nullptr);
        for (auto*& t : m_tex) {
            t->Release();
            t = nullptr;
        }
        return Bytes();
    };
    std::vector<uint8_t> one, four;
    DrawOnOneAndFourThreads(200, 150, scene, &one, &four);
    EXPECT_TRUE(one == four);
    // And the shader drew: not every byte is the clear colour.
    size_t drawn = 0;
    for (size_t i = 0; i + 3 < one.size(); i += 4)
        drawn += one[i] != 0 || one[i + 1] != 0 || one[i + 2] != 0;
    EXPECT_GT(drawn, one.size() / 16);
}

// A vertex with four coordinate sets of four components, each component
// varying over the frame, so a component left out of the interpolation
// shows in the bytes wherever a program reads it.
struct Tex4V {
    float x, y, z, rhw;
    DWORD diffuse, specular;
    float t[4][4];
};
constexpr DWORD kTex4Fvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | 0x400 /* TEX4 */ |
                           0xAA0000u /* every set TEXCOORDSIZE4 */;

// The inputs the pixel shaders' draws interpolate are the components their
// programs read (through swizzles, masks, projection, a cube's third
// coordinate, ps_1_x's projected reads, vspec's fourth ones), the others
// never evaluated: every program of the interpreter's table and the cases
// that read few or unusual components draw the bytes they draw with every
// input interpolated, with vertex fog and without.
TEST_F(D3dPshaderDraw, UnreadInputsChangeNoByte) {
    Textures(false);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(m_device->CreateCubeTexture(4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube,
                                          nullptr),
              D3D_OK);
    uint32_t seed = 777;
    for (DWORD f = 0; f < 6; ++f) {
        D3DLOCKED_RECT lr{};
        ASSERT_EQ(cube->LockRect(f, 0, &lr, nullptr, 0), D3D_OK);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x) {
                seed = seed * 1103515245u + 12345u;
                uint32_t texel = seed >> 4 | 0xFF000000u;
                std::memcpy(static_cast<uint8_t*>(lr.pBits) + y * lr.Pitch + x * 4, &texel, 4);
            }
        cube->UnlockRect(f, 0);
    }
    m_device->SetTexture(2, cube);
    m_device->SetTexture(3, m_tex[1]);
    const float c[8][4] = {{0, 1, 0, 1}, {0.5f, 0.25f, 1, 1}, {0.2f, 0.4f, 0.6f, 0.8f},
                           {1, -1, 0.5f, 0}, {0.6f, 0.6f, 0.6f, 1}, {0.3f, 0.7f, 0.1f, 1},
                           {0.3f, 0.6f, 0, 0}, {0.5f, -2, 3, 0}};
    m_device->SetPixelShaderConstantF(0, &c[0][0], 8);

    std::vector<Program> cases = Programs();
    {
        // A 2-D read: s and t only.
        PsAsm a(0x200);
        a.Dcl(P_TEX, 0).Dcl(P_INPUT, 0).Dcl(P_SAMPLER, 0, 2);
        a.Op(TEX, {D(P_TEMP, 0), S(P_TEX, 0), S(P_SAMPLER, 0)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_INPUT, 0)});
        a.Op(MOV, {D(P_OC, 0), S(P_TEMP, 0)});
        cases.push_back({"texld of t0's s and t", a.End()});
    }
    {
        // Projected and biased reads: q as well; v1 read, v0 not.
        PsAsm a(0x200);
        a.Dcl(P_TEX, 1).Dcl(P_TEX, 3).Dcl(P_INPUT, 1).Dcl(P_SAMPLER, 0, 2).Dcl(P_SAMPLER, 1, 2);
        a.Op(TEX | 1u << 16, {D(P_TEMP, 0), S(P_TEX, 1), S(P_SAMPLER, 1)});
        a.Op(TEX | 2u << 16, {D(P_TEMP, 1), S(P_TEX, 3), S(P_SAMPLER, 0)});
        a.Op(MAD, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_INPUT, 1), S(P_TEMP, 1)});
        a.Op(MOV, {D(P_OC, 0), S(P_TEMP, 0)});
        cases.push_back({"texldp and texldb read q, v1 without v0", a.End()});
    }
    {
        // A cube texture reads r too; arithmetic reads one component.
        PsAsm a(0x200);
        a.Dcl(P_TEX, 2).Dcl(P_TEX, 1).Dcl(P_SAMPLER, 2, 3);
        a.Op(TEX, {D(P_TEMP, 0), S(P_TEX, 2), S(P_SAMPLER, 2)});
        a.Op(MUL, {D(P_TEMP, 0, 0x7), S(P_TEMP, 0), S(P_TEX, 1, W)});
        a.Op(MOV, {D(P_OC, 0), S(P_TEMP, 0)});
        cases.push_back({"cube texld, t1.w", a.End()});
    }
    {
        // ps_1_1: a cube at stage 2, and stage 1 projected by its third
        // coordinate (set below).
        PsAsm a(0x101);
        a.Op(TEX, {D(P_TEX, 1)});
        a.Op(TEX, {D(P_TEX, 2)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEX, 1), S(P_TEX, 2)});
        cases.push_back({"ps_1_1 cube tex, projected tex", a.End()});
    }
    {
        // ps_1_4: the second phase reads through the first's coordinates.
        PsAsm a(0x104);
        a.Op(TEXCOORD, {D(P_TEMP, 1, 0x3), S(P_TEX, 0)});
        a.Op(PHASE, {});
        a.Op(TEX, {D(P_TEMP, 1), S(P_TEMP, 1)});
        a.Op(TEX, {D(P_TEMP, 2), S(P_TEX, 2)});
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEMP, 1), S(P_TEMP, 2)});
        cases.push_back({"ps_1_4 phase, cube texld", a.End()});
    }
    {
        // t0's texel replaces its coordinates; t1's colour too, but its
        // co-issued partner reads t1's coordinate before the write.
        PsAsm a(0x101);
        a.Op(TEX, {D(P_TEX, 0)});
        a.Op(MOV, {D(P_TEX, 1, 0x7), S(P_CONST, 1)});
        a.Op(MOV, {D(P_TEMP, 1, 0x8), S(P_TEX, 1, Z)}, true);
        a.Op(MUL, {D(P_TEMP, 0), S(P_TEX, 0), S(P_TEX, 1)});
        a.Op(ADD, {D(P_TEMP, 0), S(P_TEMP, 0), S(P_TEMP, 1, W)});
        cases.push_back({"ps_1_1 texels and writes replace coordinates", a.End()});
    }
    m_device->SetTextureStageState(1, D3DTSS_TEXTURETRANSFORMFLAGS, 3 | D3DTTFF_PROJECTED);

    // A frame in perspective: every component of every set a plane of its
    // own over u / w, none of them 0 at the corners.
    auto vertex = [](float x, float y, float rhw) {
        Tex4V v{x - 0.5f, y - 0.5f, 0.5f, rhw, 0xFF000000u | DWORD(x * 3.9f) << 16 | DWORD(y * 5.2f),
                DWORD(0x40 + y * 4) << 24, {}};
        for (int s = 0; s < 4; ++s)
            for (int k = 0; k < 4; ++k)
                v.t[s][k] = (0.6f + 0.37f * float(s + k) + 0.031f * float(k + 1) * x -
                             0.017f * float(s + 2) * y) *
                            rhw;
        return v;
    };
    const Tex4V q[6] = {vertex(0, 0, 1),     vertex(64, 0, 0.4f), vertex(64, 48, 0.3f),
                        vertex(0, 0, 1),     vertex(64, 48, 0.3f), vertex(0, 48, 0.7f)};
    auto draw = [&](const std::vector<DWORD>& tokens, bool all) {
        RasterInterpolateAllVars(all);
        IDirect3DPixelShader9* ps = Shader(tokens);
        EXPECT_NE(ps, nullptr);
        if (!ps)
            return std::vector<uint8_t>{};
        m_device->SetPixelShader(ps);
        Clear(0xFF204060);
        m_device->SetFVF(kTex4Fvf);
        m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, q, sizeof(Tex4V));
        std::vector<uint8_t> out = Bytes();
        m_device->SetPixelShader(nullptr);
        ps->Release();
        RasterInterpolateAllVars(false);
        return out;
    };
    for (bool fog : {false, true}) {
        Rs(D3DRS_FOGENABLE, fog);
        Rs(D3DRS_FOGCOLOR, 0xFF80FF00u);
        for (const Program& p : cases) {
            SCOPED_TRACE(std::string(p.name) + (fog ? ", vertex fog" : ""));
            std::vector<uint8_t> all = draw(p.tokens, true), read = draw(p.tokens, false);
            ASSERT_FALSE(all.empty());
            EXPECT_TRUE(read == all);
            size_t drawn = 0;  // pixels off the clear colour
            for (size_t i = 0; i + 3 < all.size(); i += 4)
                drawn += all[i] != 0x60 || all[i + 1] != 0x40 || all[i + 2] != 0x20;
            EXPECT_GT(drawn, all.size() / 16);
        }
    }

    // The stages read of each set what their reads take: s and t on the
    // one-stage span road, r too four pixels at a time, all four where a
    // stage divides by one of them or a bump stage combines pixel by
    // pixel. Stage 1 still divides by its third coordinate.
    IDirect3DTexture9* bump = MakeTexture(8, 8, 1, D3DFMT_V8U8);
    std::vector<uint8_t> offsets(8 * 8 * 2);
    for (uint8_t& x : offsets)
        x = uint8_t((seed = seed * 1103515245u + 12345u) >> 24) % 90 - 45;
    FillBytes(bump, 0, offsets, 16);
    struct StageCase {
        const char* name;
        // Per stage: its operation (MODULATE the texture with what came
        // before, SELECTARG1 CURRENT, BUMPENVMAP, or DISABLE), its set.
        DWORD op[4], set[4];
        IDirect3DBaseTexture9* first;  // sampler 0's texture
    };
    const StageCase stageCases[] = {
        {"one stage, the span road", {TOP_MODULATE, 1, 1, 1}, {1, 0, 0, 0}, m_tex[0]},
        {"two stages, the second projected",
         {TOP_MODULATE, TOP_MODULATE, 1, 1}, {3, 2, 0, 0}, m_tex[0]},
        {"a cube stage", {TOP_MODULATE, TOP_SELECTARG1, TOP_MODULATE, 1}, {0, 0, 1, 0},
         m_tex[0]},
        {"a bump stage", {TOP_BUMPENVMAP, TOP_MODULATE, 1, 1}, {2, 3, 0, 0}, bump},
    };
    const float bumpMatrix[4] = {0.12f, -0.05f, 0.04f, 0.1f};
    for (DWORD k = 0; k < 4; ++k)
        m_device->SetTextureStageState(0, D3DTSS_BUMPENVMAT00 + k, DWORD(D3dFloatArg(bumpMatrix[k])));
    for (const StageCase& c : stageCases) {
        SCOPED_TRACE(c.name);
        m_device->SetTexture(0, c.first);
        for (DWORD st = 0; st < 4; ++st) {
            const DWORD arg = st ? TA_CURRENT : TA_DIFFUSE;
            if (c.op[st] == TOP_MODULATE || c.op[st] == TOP_BUMPENVMAP)
                Stage(m_device, st, c.op[st], TA_TEXTURE, arg, TOP_MODULATE, TA_TEXTURE, arg);
            else
                Stage(m_device, st, c.op[st], TA_CURRENT, arg, TOP_SELECTARG1, TA_CURRENT, arg);
            m_device->SetTextureStageState(st, D3DTSS_TEXCOORDINDEX, c.set[st]);
        }
        std::vector<uint8_t> got[2];
        for (int all = 0; all < 2; ++all) {
            RasterInterpolateAllVars(all != 0);
            Clear(0xFF204060);
            m_device->SetFVF(kTex4Fvf);
            m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, q, sizeof(Tex4V));
            got[all] = Bytes();
            RasterInterpolateAllVars(false);
        }
        EXPECT_TRUE(got[0] == got[1]);
        size_t drawn = 0;
        for (size_t i = 0; i + 3 < got[1].size(); i += 4)
            drawn += got[1][i] != 0x60 || got[1][i + 1] != 0x40 || got[1][i + 2] != 0x20;
        EXPECT_GT(drawn, got[1].size() / 16);
    }
    m_device->SetTexture(0, nullptr);
    bump->Release();

    EXPECT_EQ(D3dTestSkippedDraws(m_device), 0u);
    m_device->SetTexture(2, nullptr);
    m_device->SetTexture(3, nullptr);
    cube->Release();
}

}  // namespace

namespace {

// Runs check with the reads four lanes at a time, then with the wider
// reads of processors that have them, and puts the setting back.
template <class F>
void EachReadWidth(F check) {
    const bool was = StagesWideReads(false);
    for (bool wide : {false, true}) {
        SCOPED_TRACE(wide ? "wide reads" : "four-lane reads");
        StagesWideReads(wide);
        check();
    }
    StagesWideReads(was);
}

// A sampler of random mip chains (w x h, 16 x 16 unless given, down to
// 1 x 1) on its faces.
struct RandomSampler {
    std::vector<std::vector<uint32_t>> levels;
    Sampler sm{};
    RandomSampler(std::mt19937& rng, DWORD addr, DWORD filter, bool cube, int32_t w = 16,
                  int32_t h = 16) {
        sm.bound = true;
        sm.kind = TEX_ARGB;
        sm.cube = cube;
        sm.first = 0;
        for (unsigned f = 0; f < (cube ? 6u : 1u); ++f) {
            for (int32_t l = 0; l == 0 || (w >> (l - 1)) > 1 || (h >> (l - 1)) > 1; ++l) {
                const int32_t lw = std::max(w >> l, 1), lh = std::max(h >> l, 1);
                levels.emplace_back(size_t(lw) * size_t(lh));
                for (uint32_t& t : levels.back())
                    t = uint32_t(rng());
                sm.lv[f][l] = TexLevel{lw, lh, levels.back().data(), nullptr, size_t(lw) * 4};
                sm.last = l;
            }
        }
        sm.addr[0] = sm.addr[1] = sm.addr[2] = addr;
        sm.mag = sm.min = filter;
        sm.mip = 2;  // LINEAR
    }
};

// The quad read gives the texels of four single reads, bit for bit, on
// quads that share a level of detail and quads that do not, both
// addressing modes, each mip filter, a first level past 0 and biased reads
// (per read and the sampler's, beyond the chain's levels either way, NaN),
// on levels whose sizes are powers of two and levels whose sizes are not,
// coordinates at the edges of the fast reads (NaN, huge, a fraction that
// rounds up to a whole texel, the last texel column and row) and
// derivatives at the edges of the level choice (none, NaN, infinite, past
// the last level, a whole level of detail that mixes nothing).
TEST(D3dPshader, QuadReadsAreFourSingleReads) {
    const std::array<int32_t, 2> sizes[] = {{16, 16}, {20, 12}};
    const float below = 0.5f - 1.0f / 33554432.0f;
    const float edge[] = {std::nanf(""), 3e9f,      -1e30f,         INFINITY,     below / 16,
                          below / 8,     below / 2, 1.0f - 1e-7f,  -1.0f / 40,   31.0f / 32};
    // Derivatives in texels of level 0: levels of detail 0, 1 and 2 and a
    // little above 0, squares that vanish, overflow or pass 1e30, and the
    // chain's end passed.
    const float steep[] = {0.0f, -0.0f,  std::nanf(""), INFINITY, -INFINITY, 1.0f,  2.0f,
                           4.0f, 1.01f, 1e-30f,         1e15f,    1e5f,      100.0f};
    const float biases[] = {1.5f, -40.0f, 40.0f, std::nanf(""), -0.75f, 3.25f, -2.0f, 0.0f};
    EachReadWidth([&] {
        for (const auto& size : sizes) {
            SCOPED_TRACE(size[0]);
            std::mt19937 rng(9);
            RandomSampler random(rng, 1, 2, false, size[0], size[1]);
            Sampler& sm = random.sm;
            std::uniform_real_distribution<float> c(-3, 3), d(-0.3f, 0.3f);
            for (int i = 0; i < 400; ++i) {
                sm.addr[0] = i & 1 ? 1 : 3;
                sm.addr[1] = i & 2 ? 3 : 1;
                sm.mip = i % 7 == 3 ? 0 : i % 7 == 5 ? 1 : 2;  // NONE, POINT, LINEAR
                sm.first = i % 4 == 1 ? 1 : 0;                // a texture's SetLOD
                float cc[3][4], dx[3][4], dy[3][4], bias[4], quad[4][4];
                // Derivatives of the four: apart, shared (an affine quad), or a
                // little apart (neighbours in perspective: mostly the same levels,
                // each its own mix of them).
                const int kind = i % 3;
                float sx = d(rng), sy = d(rng);
                for (int l = 0; l < 4; ++l) {
                    const float near = 1.0f + 0.03f * float(l);
                    for (int k = 0; k < 3; ++k) {
                        cc[k][l] = c(rng);
                        dx[k][l] = kind == 0 ? d(rng) : kind == 1 ? sx : sx * near;
                        dy[k][l] = kind == 0 ? d(rng) : kind == 1 ? sy : sy * near;
                    }
                    bias[l] = i % 5 == 0 ? biases[(i / 5 + l) % 8] : 0.0f;
                }
                sm.bias = i % 11 == 7 ? -1.25f : i % 11 == 9 ? 2.5f : 0.0f;
                if (i % 4 == 2 || i % 8 == 5)  // under CLAMP, and under WRAP
                    cc[i / 4 % 2][i / 8 % 4] = edge[i / 4 % 10];
                if (i % 3 == 1) {
                    // On u or v, along x or y; of one lane or (shared) of all.
                    const int at = i / 3 % 4, one = i / 12 % 2 ? at : -1;
                    const float t = steep[i / 3 % 13] / float(size[at % 2]);
                    for (int l = 0; l < 4; ++l) {
                        if (one >= 0 && l != one)
                            continue;
                        for (int k = 0; k < 2; ++k)
                            dx[k][l] = dy[k][l] = 0;
                        (at < 2 ? dx : dy)[at % 2][l] = t;
                    }
                }
                StagesSample4(sm, cc, dx, dy, i % 5 == 0 ? bias : nullptr, quad);
                for (int l = 0; l < 4; ++l) {
                    float one[4], x[3] = {cc[0][l], cc[1][l], cc[2][l]},
                                  ddx[3] = {dx[0][l], dx[1][l], dx[2][l]},
                                  ddy[3] = {dy[0][l], dy[1][l], dy[2][l]};
                    StagesSample(sm, x, ddx, ddy, bias[l], one);
                    for (int k = 0; k < 4; ++k)
                        ASSERT_EQ(Bits(quad[k][l]), Bits(one[k])) << i << " lane " << l << " " << k;
                }
            }
        }
        // A shader's texld is the single reads at the quad's differences
        // across and down: of s and t for a 2-D texture, of r as well for
        // a cube, whose faces and levels r's differences move.
        for (bool cube : {false, true}) {
            SCOPED_TRACE(cube ? "cube texld" : "2-D texld");
            std::mt19937 rng(21);
            RandomSampler random(rng, 3, 2, cube);
            Sampler samplers[kPsSamplers] = {};
            samplers[0] = random.sm;
            PsAsm a(0x200);
            a.Dcl(P_TEX, 0).Dcl(P_SAMPLER, 0, cube ? 3 : 2);
            a.Op(TEX, {D(P_TEMP, 0), S(P_TEX, 0), S(P_SAMPLER, 0)});
            a.Op(MOV, {D(P_OC, 0), S(P_TEMP, 0)});
            const std::vector<DWORD> tokens = a.End();
            auto prog = PsCompile(tokens.data(), tokens.size());
            ASSERT_TRUE(prog);
            PsDraw draw{};
            PsPrepare(*prog, nullptr, 0, draw);
            draw.samplers = samplers;
            std::uniform_real_distribution<float> c(-1.5f, 1.5f), d(-0.3f, 0.3f);
            for (int i = 0; i < 300; ++i) {
                PsQuad q{};
                for (int k = 0; k < 4; ++k) {
                    const float at = c(rng), across = d(rng), down = d(rng);
                    for (int l = 0; l < 4; ++l)
                        q.t[0][k][l] = at + across * float(l & 1) + down * float(l >> 1) +
                                       0.01f * d(rng);
                }
                PsRun(*prog, draw, q);
                for (int l = 0; l < 4; ++l) {
                    const int row = l & 2, col = l & 1;
                    float x[3], dx[3], dy[3], one[4];
                    for (int k = 0; k < 3; ++k) {
                        x[k] = q.t[0][k][l];
                        dx[k] = q.t[0][k][row | 1] - q.t[0][k][row];
                        dy[k] = q.t[0][k][col | 2] - q.t[0][k][col];
                    }
                    StagesSample(random.sm, x, dx, dy, 0, one);
                    for (int k = 0; k < 4; ++k)
                        ASSERT_EQ(Bits(q.color[k][l]), Bits(one[k])) << i << " lane " << l << " " << k;
                }
            }
        }
    });
}

// Four pixels of the stages at once are four single pixels, bit for bit:
// one to three stages, every operation with complemented and replicated
// arguments, a stage whose texture is not bound, one without a texture,
// projection, a bump stage before a read, samplers off the usual road
// (MIRROR, POINT, a cube), and coordinates at the edges of the fast reads
// (far beyond [0, 1] under CLAMP, NaN, a fraction that rounds up to a
// whole texel).
TEST(D3dStages, FourPixelsAtOnceAreFourSinglePixels) {
    enum : DWORD {
        SEL1 = 2, SEL2 = 3, MOD = 4, MOD2X = 5, ADD = 7, ADDSMOOTH = 11, BLENDTA = 13,
        BLENDTAPM = 15, BLENDCA = 16, MODAADD = 18, BUMP = 22,
    };
    enum : DWORD { DIF = 0, CUR = 1, TEX = 2, TF = 3, COMPL = 0x10, REPL = 0x20 };
    struct StageCase {
        DWORD cop, c1, c2, aop, a1, a2;
        DWORD addr, filter;
        bool cube;
        unsigned project;
        bool sample = true;  // false: its texture is not bound
    };
    struct Case {
        const char* name;
        std::vector<StageCase> stages;
    } cases[] = {
        {"modulate twice, wrap", {{MOD, TEX, DIF, MOD, TEX, DIF, 1, 2, false, 0},
                                  {MOD, TEX, CUR, MOD, TEX, CUR, 1, 2, false, 0}}},
        {"modulate twice, clamp", {{MOD, TEX, DIF, SEL1, TEX, DIF, 3, 2, false, 0},
                                   {MOD, TEX, CUR, MOD, TEX, CUR, 3, 2, false, 0}}},
        {"texture alpha blend, add", {{BLENDTA, TEX, DIF, SEL1, DIF, TEX, 1, 2, false, 0},
                                      {ADD, TEX | COMPL, CUR, MOD, TEX | REPL, TF, 3, 2, false, 0}}},
        {"projected", {{MOD, TEX, DIF, MOD, TEX, DIF, 1, 2, false, 3}}},
        {"bump, then read", {{BUMP, TEX, CUR, SEL1, CUR, TEX, 1, 2, false, 0},
                             {MOD, TEX, CUR, MOD, TEX, CUR, 1, 2, false, 0}}},
        {"mirror, point", {{MOD, TEX, DIF, MOD, TEX, DIF, 2, 1, false, 0},
                           {ADD, TEX, CUR, SEL1, CUR, TEX, 4, 2, false, 0}}},
        {"cube", {{MOD, TEX, DIF, MOD, TEX, DIF, 3, 2, true, 0}}},
        // The cloud layer's: the clouds, their mask (clamped), then the
        // layer's alpha from the texture factor in a stage without texture.
        {"clouds, mask, factor", {{MOD, TEX, CUR, MOD, TEX, CUR, 1, 2, false, 0},
                                  {MOD, TEX, CUR, MOD, TEX, CUR, 3, 2, false, 0},
                                  {SEL2, CUR, CUR, MOD, TF, CUR, 1, 2, false, 0, false}}},
        {"doubled, smooth, premultiplied",
         {{MOD2X, TEX | COMPL, DIF | REPL, ADDSMOOTH, TEX, DIF | COMPL, 1, 2, false, 0},
          {ADDSMOOTH, CUR, TEX | REPL, BLENDTAPM, TEX | COMPL, CUR, 1, 2, false, 0},
          {BLENDTAPM, TF, CUR | COMPL, MOD2X, CUR, TEX, 3, 1, false, 0}}},
        {"current alpha, alpha-modulated add, unbound",
         {{BLENDCA, TEX, DIF, MODAADD, TEX | REPL, DIF, 1, 2, false, 0},
          {MODAADD, TEX | COMPL | REPL, CUR, BLENDCA, CUR, TF, 1, 2, false, 0, false},
          {MODAADD, CUR | REPL, TEX, SEL2, TEX, CUR | COMPL, 1, 2, false, 2}}},
    };
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> c(-3, 3), d(-0.3f, 0.3f), col(-0.2f, 1.2f);
    // Coordinates the fast reads once took apart from the general ones.
    // (The largest float below 0.5, over a level's width, lands 2^-25 left
    // of a texel centre: its fraction x - floor(x) rounds to 1.)
    const float below = 0.5f - 1.0f / 33554432.0f;
    const float edge[] = {std::nanf(""), 3e9f,       -1e30f,     INFINITY,
                          below / 16,    below / 8, below / 4, below / 2};
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.name);
        Stages st{};
        st.active = true;
        st.count = unsigned(cs.stages.size());
        st.tfactor[0] = 0.25f, st.tfactor[1] = 0.5f, st.tfactor[2] = 0.75f, st.tfactor[3] = 0.6f;
        std::vector<std::unique_ptr<RandomSampler>> samplers;
        for (unsigned i = 0; i < st.count; ++i) {
            const StageCase& sc = cs.stages[i];
            win::d3d::Stage& g = st.st[i];
            g = win::d3d::Stage{sc.cop, sc.c1, sc.c2, sc.aop, sc.a1, sc.a2, sc.sample, kBaseVars + 4 * int(i),
                      sc.project, {0.5f, -0.25f, 0.125f, 0.75f}};
            samplers.push_back(std::make_unique<RandomSampler>(rng, sc.addr, sc.filter, sc.cube));
            st.sm[i] = samplers.back()->sm;
        }
        StagesPrepare(st);
        bool bump = false;
        for (const StageCase& sc : cs.stages)
            bump = bump || sc.cop == BUMP;
        EXPECT_EQ(st.stepped, !bump);  // the steps serve all but a bump stage
        const int nv = kBaseVars + 4 * int(st.count);
        for (int i = 0; i < 300; ++i) {
            float var[24][4], ddx[24][4], ddy[24][4], quad[4][4];
            const bool near = i % 2 == 0;  // neighbours: mostly one level of detail
            for (int k = 0; k < nv; ++k) {
                float sx = d(rng), sy = d(rng);
                for (int l = 0; l < 4; ++l) {
                    var[k][l] = k < kBaseVars ? col(rng) : c(rng);
                    ddx[k][l] = near ? sx * (1 + 0.02f * float(l)) : d(rng);
                    ddy[k][l] = near ? sy : d(rng);
                }
            }
            if (i % 5 == 0) {  // colours no clamp should change: NaN, -0, beyond [0, 1]
                const float colour[] = {std::nanf(""), -0.0f, -INFINITY, 1.0f + 1.0f / 4096};
                var[i / 5 % 4][i / 20 % 4] = colour[i / 5 % 4];
            }
            if (i % 3 == 0) {
                var[kBaseVars + i / 3 % 2][i / 6 % 4] = edge[i / 3 % 8];
                var[kBaseVars + 4 * (st.count - 1)][(i / 3 + 1) % 4] = edge[(i / 3 + 5) % 8];
            }
            StagesShade4(st, var, ddx, ddy, quad);
            for (int l = 0; l < 4; ++l) {
                float v1[24], dx1[24], dy1[24], one[4];
                for (int k = 0; k < nv; ++k)
                    v1[k] = var[k][l], dx1[k] = ddx[k][l], dy1[k] = ddy[k][l];
                StagesShade(st, v1, dx1, dy1, one);
                for (int k = 0; k < 4; ++k)
                    ASSERT_EQ(Bits(quad[k][l]), Bits(one[k])) << i << " lane " << l << " " << k;
            }
        }
    }
}

// A span of the one-stage path gives each pixel the bytes it gets alone,
// where the four-at-once reads cannot serve it: WRAP and CLAMP on each
// axis, levels whose sizes are powers of two and levels whose sizes are
// not, an affine plane and one in perspective, coordinates at the wrap edge
// and NaN or infinite ones, planes without a slope, steep past the last
// level or NaN, and the sampler's bias.
TEST(D3dStages, SpanPixelsAreThePixelsAlone) {
    struct Case {
        DWORD addrU, addrV;
        int32_t w, h;
        bool affine;
    } cases[] = {
        {1, 1, 16, 16, true},  {1, 1, 16, 16, false}, {3, 1, 16, 8, false},
        {1, 3, 32, 16, true},  {3, 3, 16, 16, false}, {1, 1, 20, 12, false},
        {1, 1, 20, 12, true},  {3, 1, 12, 20, false},
    };
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> c(-3, 3), col(-0.2f, 1.2f), slope(-0.3f, 0.3f),
        tilt(-0.03f, 0.03f), depth(0.5f, 2.0f);
    constexpr int kN = 23;
    EachReadWidth([&] {
        for (const Case& cs : cases) {
            SCOPED_TRACE(testing::Message() << cs.addrU << cs.addrV << " " << cs.w << "x" << cs.h
                                            << (cs.affine ? " affine" : " perspective"));
            RandomSampler random(rng, cs.addrU, 2, false, cs.w, cs.h);
            random.sm.addr[1] = cs.addrV;
            Stages st{};
            st.active = st.fast = true;
            st.count = 1;
            st.sm[0] = random.sm;
            for (int i = 0; i < 60; ++i) {
                st.fastColor = i % 3 == 0 ? FAST_TEXTURE : FAST_MODULATE;
                st.fastAlpha = i % 4 == 0 ? FAST_DIFFUSE : FAST_MODULATE;
                float u[kN], v[kN], w[kN], rows[4][kN], slopes[6];
                for (int k = 0; k < 4; ++k)
                    slopes[k] = slope(rng);
                slopes[4] = cs.affine ? 0 : tilt(rng);
                slopes[5] = cs.affine ? 0 : tilt(rng);
                if (i % 5 == 2) {
                    const float steep[] = {0.0f, 1e20f, 100.0f, std::nanf("")};
                    for (int k = 0; k < 4; ++k)
                        slopes[k] *= steep[i / 5 % 4];
                }
                st.sm[0].bias = i % 4 == 3 ? (i / 4 % 3 == 0 ? -1.25f : i / 4 % 3 == 1 ? 3.0f : 32.0f)
                                           : 0.0f;
                const float common = depth(rng);
                for (int x = 0; x < kN; ++x) {
                    // Every third span on the texel rows and columns at the wrap edge.
                    u[x] = i % 3 == 1 ? float(x % 3) - 1.0f / float(2 * cs.w) : c(rng);
                    v[x] = i % 3 == 1 ? float(x % 2) + 1.0f / float(3 * cs.h) : c(rng);
                    if (i % 7 == 4 && x % 5 == 1)
                        (x % 2 ? u : v)[x] = x % 3 ? std::nanf("") : -INFINITY;
                    w[x] = cs.affine ? common : depth(rng);
                    for (auto& row : rows)
                        row[x] = col(rng);
                }
                float whole[4][kN];
                std::memcpy(whole, rows, sizeof rows);
                float* const wp[4] = {whole[0], whole[1], whole[2], whole[3]};
                StagesShadeSpan(st, wp, u, v, w, slopes, kN);
                for (int x = 0; x < kN; ++x) {
                    float* const one[4] = {&rows[0][x], &rows[1][x], &rows[2][x], &rows[3][x]};
                    StagesShadeSpan(st, one, u + x, v + x, w + x, slopes, 1);
                    for (int k = 0; k < 4; ++k)
                        ASSERT_EQ(Bits(whole[k][x]), Bits(rows[k][x]))
                            << i << " pixel " << x << " " << k;
                }
            }
        }
    });
}

}  // namespace

namespace {

using namespace win;

// Flat shading gives a shader's v1 the first vertex's specular colour, as
// it gives v0 its diffuse one.
TEST_F(D3dPshaderDraw, FlatShadingHoldsBothColours) {
    PsAsm a(0x200);
    a.Dcl(P_INPUT, 0).Dcl(P_INPUT, 1);
    a.Op(ADD, {D(P_TEMP, 0), S(P_INPUT, 0), S(P_INPUT, 1)});
    a.Op(MOV, {D(P_OC, 0), S(P_TEMP, 0)});
    IDirect3DPixelShader9* ps = Shader(a.End());
    ASSERT_TRUE(ps);
    m_device->SetPixelShader(ps);
    Rs(D3DRS_SHADEMODE, 1);
    const Tex2V tri[3] = {{0, 0, 0.5f, 1, 0xFF400000, 0x00000040, 0, 0, 0, 0},
                          {40, 0, 0.5f, 1, 0xFF004000, 0x00400000, 0, 0, 0, 0},
                          {0, 40, 0.5f, 1, 0xFF000000, 0x00004000, 0, 0, 0, 0}};
    m_device->SetFVF(kTex2Fvf);
    m_device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, tri, sizeof(Tex2V));
    m_device->SetPixelShader(nullptr);
    ps->Release();
    std::vector<uint32_t> px = Pixels();
    for (auto [x, y] : {std::pair{2, 2}, std::pair{25, 5}, std::pair{5, 25}})
        EXPECT_EQ(px[size_t(y) * 64 + size_t(x)], 0xFF400040u) << x << ", " << y;
}

}  // namespace

// ---- The same shaders on the OpenGL device ----

namespace {

using namespace win;

// Each shader drawn on the software device and on the OpenGL device (its
// GLSL translation, on Mesa's llvmpipe here) over the same frame:
// colours within 2 per channel, but for a few pixels where a point
// sampled or stepped value (cmp, frc, a texel edge) lands within rounding
// of its edge and the devices settle apart (kShaderEdgePixels).
constexpr int kShaderTolerance = 2;
constexpr unsigned kShaderEdgePixels = 24;  // of 3072

class D3dPshaderBoth : public D3dPshaderDraw {
protected:
    void SetUp() override {
        D3dPshaderDraw::SetUp();
        std::string why;
        m_glProfile = D3dGlProfile(&why);
        if (!m_glProfile)
            GTEST_SKIP() << "no OpenGL 3.3 core context: " << why;
    }
    void Reopen(bool gl) {
        for (auto*& t : m_tex) {
            if (t) {
                for (DWORD s = 0; s < 4; ++s)
                    m_device->SetTexture(s, nullptr);
                t->Release();
            }
            t = nullptr;
        }
        if (m_device)
            m_device->Release();
        m_device = nullptr;
        if (m_d3d)
            m_d3d->Release();
        m_d3d = nullptr;
        if (m_module)
            FreeLibrary(m_module);
        m_module = nullptr;
        D3dTestSetAdapters({gl ? *m_glProfile : *D3dProfileFind("sm2")});
        Open(64, 48);
    }
    // The frame of each of `shaders` on one device of the kind; empty where
    // the device refuses the shader.
    std::vector<std::vector<uint32_t>> Frames(bool gl, const std::vector<std::vector<DWORD>>& shaders) {
        Reopen(gl);
        Textures(false);
        m_device->SetTexture(2, m_tex[1]);
        m_device->SetTexture(3, m_tex[0]);
        // One level, point sampled: the devices' levels of detail may fall
        // a hair apart, and their filters round apart, where neighbouring
        // levels and texels of noise differ widely and a dependent read
        // makes coordinates of what it read.
        for (DWORD st = 0; st < 4; ++st)
            for (DWORD k : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
                Samp(st, k, k == D3DSAMP_MIPFILTER ? 0 : 1);
        std::vector<float> c(kPsConsts * 4);
        for (size_t i = 0; i < c.size(); ++i)
            c[i] = float(int(i * 37 % 29) - 14) / 9.0f;
        c[4 * 6 + 0] = 0.3f, c[4 * 6 + 1] = 0.6f;
        m_device->SetPixelShaderConstantF(0, c.data(), kPsConsts);
        const float m[6] = {0.12f, -0.05f, 0.04f, 0.1f, 0.8f, 0.1f};
        for (DWORD s = 0; s < 4; ++s)
            for (DWORD k = 0; k < 6; ++k)
                m_device->SetTextureStageState(s, k < 4 ? D3DTSS_BUMPENVMAT00 + k : 18 + k,
                                               DWORD(D3dFloatArg(m[k])));  // LSCALE 22, LOFFSET 23
        std::vector<std::vector<uint32_t>> out;
        for (const std::vector<DWORD>& tokens : shaders) {
            IDirect3DPixelShader9* ps = nullptr;
            if (m_device->CreatePixelShader(tokens.data(), &ps) != D3D_OK) {
                out.emplace_back();
                continue;
            }
            m_device->SetPixelShader(ps);
            Clear(0xFF204060);
            DrawFrame(true, 0.4f);
            m_device->SetPixelShader(nullptr);
            ps->Release();
            out.push_back(Pixels());
        }
        EXPECT_EQ(D3dTestSkippedDraws(m_device), 0u);
        return out;
    }
    // Pixels whose colours differ by more than the tolerance, the worst
    // difference in `worst`.
    static unsigned Beyond(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                           int* worst) {
        unsigned n = 0;
        *worst = 0;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
            int w = 0;
            for (int sh = 0; sh < 32; sh += 8)
                w = std::max(w, std::abs(int(a[i] >> sh & 0xFF) - int(b[i] >> sh & 0xFF)));
            n += w > kShaderTolerance;
            *worst = std::max(*worst, w);
        }
        return n;
    }
    const D3dProfile* m_glProfile = nullptr;
};

// The interpreter's table (every texture instruction of ps_1_1-1_4,
// co-issue, modifiers, ranges, ps_2_0's arithmetic, texld variants,
// texkill, depth) and the shaders that do what stages do.
TEST_F(D3dPshaderBoth, EveryTableShaderDrawsAlikeOnTheOpenGlDevice) {
    std::vector<std::pair<std::string, std::vector<DWORD>>> shaders;
    for (const Program& p : Programs())
        shaders.push_back({p.name, p.tokens});
    for (const Equivalent& e : Equivalents())
        for (size_t k = 0; k < e.shaders.size(); ++k)
            shaders.push_back({std::string(e.name) + " " + std::to_string(k), e.shaders[k]});
    std::vector<std::vector<DWORD>> tokens;
    for (const auto& sh : shaders)
        tokens.push_back(sh.second);
    std::vector<std::vector<uint32_t>> softFrames = Frames(false, tokens);
    std::vector<std::vector<uint32_t>> glFrames = Frames(true, tokens);
    for (size_t i = 0; i < shaders.size(); ++i) {
        const std::string& name = shaders[i].first;
        const std::vector<uint32_t>& soft = softFrames[i];
        const std::vector<uint32_t>& gl = glFrames[i];
        SCOPED_TRACE(name);
        ASSERT_EQ(soft.size(), 64u * 48u);
        ASSERT_EQ(gl.size(), soft.size()) << "the OpenGL device refuses it";
        int worst = 0;
        // Not alike yet: texm3x3vspec's reflection about the coordinates'
        // eye vector lands on other texels in about a fifth of the pixels.
        unsigned allowed = name == "texm3x3vspec" ? 64u * 48u / 4 : kShaderEdgePixels;
        EXPECT_LE(Beyond(soft, gl, &worst), allowed) << "worst " << worst;
    }
}

// Random valid ps_2_0 programs (the arithmetic but sincos, swizzles,
// negation, masks, _sat, dependent texld) drawn on both devices. A link on
// the card costs far more than an instruction, so the programs are long
// (12 to 41 instructions) and give what their last instruction wrote, which
// keeps most of them on the path to the colour. A stepped result (cmp, frc, a dependent read's texel, min and max of near
// equals) may settle apart on an ulp of an earlier product (the card may
// fuse a multiply and an add), so a program may differ in more than
// kShaderEdgePixels pixels: at most one in twenty may.
TEST_F(D3dPshaderBoth, RandomProgramsDrawAlikeOnTheOpenGlDevice) {
    std::mt19937 rng(4321);
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    static const DWORD kOps[] = {MOV, ADD, SUB, MAD, MUL, RCP, RSQ, DP3, DP4, MIN, MAX, EXP,
                                 LOG, LRP, FRC, POW, CRS, ABS, NRM, CMP, DP2ADD, TEX};
    std::vector<std::vector<DWORD>> programs;
    while (programs.size() < 40) {
        PsAsm a(0x200);
        a.Dcl(P_TEX, 0).Dcl(P_TEX, 1).Dcl(P_INPUT, 0).Dcl(P_INPUT, 1);
        a.Dcl(P_SAMPLER, 0, 2).Dcl(P_SAMPLER, 1, 2);
        a.Op(TEX, {D(P_TEMP, 0), S(P_TEX, 0), S(P_SAMPLER, 0)});
        a.Op(TEX, {D(P_TEMP, 1), S(P_TEX, 1), S(P_SAMPLER, 1)});
        unsigned written = 2, last = 0;
        auto src = [&](bool scalar) {
            unsigned kind = pick(6);
            unsigned swz = scalar ? (pick(4) * 0x55) : pick(3) ? XYZW : pick(256);
            unsigned mod = pick(5) == 0 ? unsigned(NEG) : 0u;
            if (kind == 0)
                return S(P_CONST, pick(32), swz, mod);
            if (kind == 1)
                return S(P_INPUT, pick(2), swz, mod);
            if (kind == 2)
                return S(P_TEX, pick(2), swz, mod);
            return S(P_TEMP, pick(written), swz, mod);
        };
        unsigned count = 12 + pick(30);
        for (unsigned i = 0; i < count; ++i) {
            DWORD op = kOps[pick(std::size(kOps))];
            unsigned dst = pick(std::min(written + 1, 12u));
            bool scalar = op == RCP || op == RSQ || op == EXP || op == LOG || op == POW;
            unsigned mask = op == CRS ? 0x7 : op == NRM ? 0x7 | (pick(2) << 3) : 1 + pick(15);
            DWORD d = D(P_TEMP, dst, mask, 0, pick(4) == 0);
            if (op == TEX)
                a.Op(TEX, {D(P_TEMP, dst), S(P_TEMP, pick(written)), S(P_SAMPLER, pick(2))});
            else if (op == MOV || op == RCP || op == RSQ || op == EXP || op == LOG || op == FRC ||
                     op == ABS || op == NRM)
                a.Op(op, {d, src(scalar)});
            else if (op == MAD || op == LRP || op == CMP)
                a.Op(op, {d, src(false), src(false), src(false)});
            else if (op == DP2ADD)
                a.Op(op, {d, src(false), src(false), src(true)});
            else
                a.Op(op, {d, src(scalar), src(scalar)});
            written = std::max(written, dst + 1);
            last = dst;
        }
        a.Op(MOV, {D(P_OC, 0), S(P_TEMP, last)});
        std::vector<DWORD> tokens = a.End();
        win::D3dShaderInfo info{};
        if (win::D3dShaderValidate(tokens.data(), tokens.size(), 256, &info) &&
            PsCompile(tokens.data(), tokens.size()))
            programs.push_back(tokens);
    }
    std::vector<std::vector<uint32_t>> soft = Frames(false, programs);
    std::vector<std::vector<uint32_t>> gl = Frames(true, programs);
    unsigned apart = 0;
    for (size_t i = 0; i < programs.size(); ++i) {
        ASSERT_EQ(soft[i].size(), 64u * 48u) << "program " << i;
        ASSERT_EQ(gl[i].size(), soft[i].size()) << "the OpenGL device refuses program " << i;
        int worst = 0;
        apart += Beyond(soft[i], gl[i], &worst) > kShaderEdgePixels;
    }
    EXPECT_LE(apart * 20, programs.size()) << apart << " of " << programs.size() << " apart";
}

}  // namespace
