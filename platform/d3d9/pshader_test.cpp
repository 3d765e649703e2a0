// The pixel shader interpreter against tools/ps_ref.py, an independent
// interpreter in numpy single precision: a table of hand-assembled
// programs covering every texture instruction of ps_1_1-1_4, the
// arithmetic with co-issue, source and destination modifiers and the
// versions' ranges, and ps_2_0's float instructions, texld variants,
// texkill and oDepth; each on chosen inputs. Then what the interpreter
// refuses, and that texkill and depth stay in their own lane.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/d3d9/pshader.h"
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
    MAX = 11, EXP = 14, LOG = 15, LRP = 18, FRC = 19, M4X4 = 20, M3X2 = 24, POW = 32, CRS = 33,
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

Sampler MakeSampler(const TestTex& t) {
    Sampler s{};
    s.bound = true;
    s.kind = t.v8u8 ? TEX_V8U8 : TEX_ARGB;
    s.first = s.last = 0;
    s.lv[0][0] = TexLevel{t.w, t.h, t.v8u8 ? nullptr : t.words.data(),
                          t.v8u8 ? t.raw.data() : nullptr, size_t(t.w) * (t.v8u8 ? 2 : 4)};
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
    TestTempDir dir;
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
            std::vector<uint32_t> o;
            for (int l = 1; l < kPsLanes; ++l) {  // identical lanes agree
                for (int k = 0; k < 4; ++k)
                    EXPECT_EQ(Bits(q.color[k][l]), Bits(q.color[k][0])) << p.name;
                EXPECT_EQ(q.kill[l], q.kill[0]) << p.name;
            }
            for (int k = 0; k < 4; ++k)
                o.push_back(Bits(q.color[k][0]));
            o.push_back(Bits(q.depth[0]));
            o.push_back(q.kill[0] ? 1 : 0);
            mine.push_back(o);
        }
    }
    std::string inFile = dir.File("cases.txt"), outFile = dir.File("out.txt");
    TestWriteFile(inFile, in.str());
    std::string cmd = "/usr/bin/python3 " + TestDataPath("tools/ps_ref.py") + " " + inFile +
                      " " + outFile;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    std::istringstream ref(TestReadFile(outFile));
    for (size_t c = 0; c < mine.size(); ++c) {
        SCOPED_TRACE(testing::Message() << programs[c / std::size(kInputs)].name << ", inputs "
                                        << c % std::size(kInputs));
        std::string line;
        ASSERT_TRUE(std::getline(ref, line));
        std::istringstream words(line);
        for (size_t k = 0; k < mine[c].size(); ++k) {
            uint32_t want = 0;
            ASSERT_TRUE(words >> std::hex >> want);
            if (k == 5) {
                EXPECT_EQ(mine[c][k], want) << "kill";
                continue;
            }
            float got, wf;
            std::memcpy(&got, &mine[c][k], 4);
            std::memcpy(&wf, &want, 4);
            if (std::isnan(got) && std::isnan(wf))
                continue;
            EXPECT_NEAR(got, wf, 2e-6f * std::max(1.0f, std::fabs(wf)))
                << (k < 4 ? "colour " : "depth ") << k;
        }
    }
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

}  // namespace
