// The vertex-shader interpreter against tools/vs11_ref.py, an independent
// interpreter in numpy single precision: a table of vs_1_1 and vs_2_0
// programs covering every arithmetic instruction, swizzles, source
// modifiers, masks, a0 (and in vs_2_0 each of its components) in and out of
// the constant file, and zero and negative inputs. vs_2_0's flow control
// against values worked out by hand, and what compiling refuses.
#include <array>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>
#include <cstring>
#include <sstream>

#include <random>

#include "platform/d3d9/gl.h"
#include "platform/d3d9/rendertest.h"
#include "platform/d3d9/shader.h"
#include "platform/d3d9/vshader.h"
#include "testing/testing.h"

// Its own namespace: the pixel shader tests use the same short names.
namespace vshtest {

namespace {

using namespace d3dtest;
using win::d3d::VsCompile;
using win::d3d::VsFlowConsts;
using win::d3d::VsIo;
using win::d3d::VsRun;

using A = VsAsm;
DWORD D(unsigned type, unsigned num, unsigned mask = 0xF) {
    return A::Dst(type, num, mask);
}
DWORD S(unsigned type, unsigned num, unsigned swz = 0xE4, bool neg = false, bool rel = false) {
    return A::Src(type, num, swz, neg, rel);
}
constexpr unsigned X = 0x00, Y = 0x55, Z = 0xAA, W = 0xFF;  // replicate swizzles
// vs_2_0's relative address token: a0's component `swz` names.
DWORD RelA0(unsigned swz) {
    return A::Src(R_ADDR, 0, swz);
}
const DWORD kAL = A::Src(R_LOOP, 0);
DWORD Int(unsigned i) {
    return A::Src(R_CONSTINT, i);
}
DWORD Bool(unsigned b, bool negate = false) {
    return A::Src(R_CONSTBOOL, b) | (negate ? 0xDu << 24 : 0u);
}
DWORD Label(unsigned l) {
    return A::Src(R_LABEL, l);
}
constexpr DWORD kAbs = 0xBu << 24, kAbsNeg = 0xCu << 24;  // vs_2_0 source modifiers

struct Program {
    const char* name;
    int ulps;  // 0: one rounding per result, equal bits
    std::vector<DWORD> tokens;
};

uint32_t VshaderBits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

std::vector<Program> VshaderPrograms() {
    std::vector<Program> out;
    auto base = [] {
        // vs_1_1 reads one input register per instruction: copies in r0-r2.
        A a;
        a.Dcl(0, 0, 0).Dcl(3, 0, 1).Dcl(5, 0, 2);
        for (unsigned k = 0; k < 3; ++k)
            a.Op(1, {D(R_TEMP, k), S(R_INPUT, k)});
        return a;
    };
    {
        A a = base();
        a.Op(1, {D(R_TEXCRD, 0), S(R_TEMP, 0, 0x1B, true)});  // -v0.wzyx
        a.Op(2, {D(R_TEXCRD, 1), S(R_TEMP, 0), S(R_TEMP, 1, 0xE4, true)});
        a.Op(5, {D(R_TEXCRD, 2, 0x5), S(R_TEMP, 0), S(R_TEMP, 1, W)});
        a.Op(4, {D(R_TEXCRD, 3), S(R_TEMP, 0), S(R_CONST, 2), S(R_TEMP, 1)});
        a.Op(3, {D(R_TEXCRD, 4), S(R_TEMP, 0, 0x50), S(R_TEMP, 1)});
        a.Op(8, {D(R_TEXCRD, 5), S(R_TEMP, 0), S(R_TEMP, 1)});
        a.Op(9, {D(R_TEXCRD, 6), S(R_TEMP, 0), S(R_CONST, 1)});
        a.Op(10, {D(R_TEXCRD, 7, 0x3), S(R_TEMP, 0), S(R_TEMP, 1)});
        a.Op(11, {D(R_TEXCRD, 7, 0xC), S(R_TEMP, 0), S(R_TEMP, 1)});
        a.Op(12, {D(R_RASTOUT, 0, 0x3), S(R_TEMP, 0), S(R_TEMP, 1)});
        a.Op(13, {D(R_RASTOUT, 0, 0xC), S(R_TEMP, 0), S(R_TEMP, 1)});
        a.Op(1, {D(R_ATTROUT, 0), S(R_TEMP, 0)});  // clamped
        a.Op(1, {D(R_RASTOUT, 1, 0x1), S(R_TEMP, 1, Y, true)});
        out.push_back({"arithmetic", 0, a.End()});
    }
    {
        A a = base();
        for (unsigned k = 0; k < 4; ++k) {
            unsigned swz[4] = {X, Y, Z, W};
            a.Op(6, {D(R_TEXCRD, k, 1u << k), S(R_TEMP, 0, swz[k])});
            a.Op(7, {D(R_TEXCRD, 4 + k, 1u << k), S(R_TEMP, 0, swz[k])});
        }
        a.Op(6, {D(R_TEXCRD, 0, 0xE), S(R_TEMP, 1)});  // no replicate: .w
        a.Op(19, {D(R_RASTOUT, 0), S(R_TEMP, 1)});
        a.Op(17, {D(R_ATTROUT, 1), S(R_TEMP, 0), S(R_TEMP, 1)});
        out.push_back({"reciprocals, frc, dst", 0, a.End()});
    }
    {
        A a = base();
        a.Op(14, {D(R_TEXCRD, 0), S(R_TEMP, 0, X)});
        a.Op(15, {D(R_TEXCRD, 1), S(R_TEMP, 0, Y)});
        a.Op(78, {D(R_TEXCRD, 2), S(R_TEMP, 1, Z)});
        a.Op(79, {D(R_TEXCRD, 3), S(R_TEMP, 1, W)});
        a.Op(16, {D(R_TEXCRD, 4), S(R_TEMP, 2)});
        a.Op(16, {D(R_TEXCRD, 5), S(R_TEMP, 0)});
        a.Op(15, {D(R_TEXCRD, 6), S(R_CONST, 0, X)});  // log 0
        out.push_back({"exp, log, expp, logp, lit", 2, a.End()});
    }
    {
        A a = base();
        a.Op(20, {D(R_TEXCRD, 0), S(R_TEMP, 0), S(R_CONST, 4)});
        a.Op(21, {D(R_TEXCRD, 1), S(R_TEMP, 1), S(R_CONST, 8)});
        a.Op(22, {D(R_TEXCRD, 2), S(R_TEMP, 2), S(R_CONST, 12)});
        a.Op(23, {D(R_TEXCRD, 3), S(R_TEMP, 0, 0x1B), S(R_CONST, 4)});
        a.Op(24, {D(R_TEXCRD, 4), S(R_TEMP, 1), S(R_CONST, 20)});
        a.Op(20, {D(R_TEXCRD, 5), S(R_TEMP, 2), S(R_TEMP, 0)});  // rows from temporaries
        a.Op(20, {D(R_RASTOUT, 0), S(R_TEMP, 0), S(R_CONST, 92)});  // rows 92..95: the last
        out.push_back({"matrices", 0, a.End()});
    }
    {
        // a0 from v2: rounded to nearest; c[a0.x + n] inside, below and
        // beyond the file, and a def that overrides the device's constant.
        A a = base();
        a.Def(10, 7.5f, -2.25f, 0.0f, 3.0f);
        a.Op(1, {D(R_ADDR, 0, 0x1), S(R_TEMP, 2, X)});
        a.Op(1, {D(R_TEXCRD, 0), S(R_CONST, 10, 0xE4, false, true)});
        a.Op(1, {D(R_TEXCRD, 1), S(R_CONST, 0, 0xE4, true, true)});
        a.Op(2, {D(R_TEXCRD, 2), S(R_TEMP, 0), S(R_CONST, 90, 0xE4, false, true)});
        a.Op(1, {D(R_TEXCRD, 3), S(R_CONST, 10)});
        a.Op(1, {D(R_ADDR, 0, 0x1), S(R_TEMP, 2, Y)});
        a.Op(20, {D(R_TEXCRD, 4), S(R_TEMP, 0), S(R_CONST, 4, 0xE4, false, true)});
        a.Op(1, {D(R_ADDR, 0, 0x1), S(R_TEMP, 2, Z)});
        a.Op(1, {D(R_TEXCRD, 5), S(R_CONST, 0, 0xE4, false, true)});
        a.Op(1, {D(R_ATTROUT, 1), S(R_TEMP, 1)});  // clamped both ways
        out.push_back({"address register", 0, a.End()});
    }
    {
        A a = base();  // writes nothing: the defaults
        out.push_back({"defaults", 0, a.End()});
    }
    auto base20 = [] {
        A a = A::V20();
        a.Dcl(0, 0, 0).Dcl(3, 0, 1).Dcl(5, 0, 2);
        return a;
    };
    {
        // sgn's two temporaries are scratch: reading them changes nothing.
        A a = base20();
        a.Op(18, {D(R_TEXCRD, 0), S(R_INPUT, 2), S(R_INPUT, 0), S(R_INPUT, 1)});
        a.Op(33, {D(R_TEXCRD, 1), S(R_INPUT, 0), S(R_INPUT, 1)});  // w keeps its 1
        a.Op(34, {D(R_TEXCRD, 2), S(R_INPUT, 1), S(R_TEMP, 0), S(R_TEMP, 1)});
        a.Op(35, {D(R_TEXCRD, 3), S(R_INPUT, 0, 0x1B, true)});
        a.Op(36, {D(R_TEXCRD, 4), S(R_INPUT, 1)});
        a.Op(36, {D(R_TEXCRD, 5), S(R_INPUT, 2, 0x24)});  // .xyzx
        a.Op(1, {D(R_TEXCRD, 6), S(R_INPUT, 0) | kAbs});
        a.Op(2, {D(R_TEXCRD, 7), S(R_INPUT, 1) | kAbsNeg, S(R_CONST, 5)});
        a.Op(4, {D(R_RASTOUT, 0), S(R_INPUT, 0), S(R_INPUT, 1, 0x4E), S(R_INPUT, 2)});
        out.push_back({"vs_2_0 lrp, crs, sgn, abs, nrm, modifiers", 0, a.End()});
    }
    {
        A a = base20();
        a.Op(32, {D(R_TEXCRD, 0), S(R_INPUT, 0, X), S(R_INPUT, 1, Y)});
        a.Op(32, {D(R_TEXCRD, 1, 0x3), S(R_INPUT, 1, Z), S(R_CONST, 2, W)});  // |base|
        a.Op(32, {D(R_TEXCRD, 2), S(R_INPUT, 2, W), S(R_CONST, 0, X)});      // x^0
        a.Op(37, {D(R_TEXCRD, 3, 0x3), S(R_INPUT, 2, Z), S(R_CONST, 3), S(R_CONST, 4)});
        a.Op(37, {D(R_TEXCRD, 4), S(R_INPUT, 0, X), S(R_CONST, 3), S(R_CONST, 4)});  // z, w kept
        a.Op(37, {D(R_TEXCRD, 5, 0x2), S(R_INPUT, 1, W), S(R_CONST, 3), S(R_CONST, 4)});
        out.push_back({"vs_2_0 pow, sincos", 1, a.End()});
    }
    {
        // mova rounds every component to nearest; each of a0's components
        // indexes, in and out of the file.
        A a = base20();
        a.Def(10, 7.5f, -2.25f, 0.0f, 3.0f);
        a.Op(46, {D(R_ADDR, 0), S(R_INPUT, 2)});
        a.Op(1, {D(R_TEXCRD, 0), S(R_CONST, 10, 0xE4, false, true), RelA0(X)});
        a.Op(1, {D(R_TEXCRD, 1), S(R_CONST, 9, 0xE4, true, true), RelA0(Y)});
        a.Op(1, {D(R_TEXCRD, 2), S(R_CONST, 0, 0x1B, false, true), RelA0(Z)});
        a.Op(1, {D(R_TEXCRD, 3), S(R_CONST, 4, 0xE4, false, true), RelA0(W)});
        a.Op(20, {D(R_TEXCRD, 4), S(R_INPUT, 0), S(R_CONST, 4, 0xE4, false, true), RelA0(Y)});
        a.Op(1, {D(R_TEXCRD, 5), S(R_ADDR, 0)});
        a.Op(46, {D(R_ADDR, 0, 0x2), S(R_INPUT, 1, X)});  // a0.y alone
        a.Op(1, {D(R_TEXCRD, 6), S(R_ADDR, 0)});
        out.push_back({"vs_2_0 mova and a0 as a vector", 0, a.End()});
    }
    return out;
}

struct Inputs {
    float v0[4], v1[4], v2[4];
};

const Inputs kVshaderInputs[] = {
    {{1.5f, -2.0f, 0.25f, 4.0f}, {-0.5f, 3.0f, 2.0f, -1.0f}, {0.5f, 0.7f, 0.3f, 8.0f}},
    {{0.0f, -0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -3.5f, 0.0f}, {-0.5f, 2.49f, -1.5f, 0.0f}},
    {{-7.25f, 0.1f, 1e10f, -1.0f}, {1.0f, -1e-3f, 96.0f, 2.0f}, {1.5f, -0.51f, 95.5f, 130.0f}},
};

std::vector<float> VshaderConstants() {
    std::vector<float> c(96 * 4);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = float(int(i * 37 % 29) - 14) / 8.0f;
    c[0] = 0;  // log of c0.x is log 0
    return c;
}

// The OpenGL device runs a translation of the same program (GLSL, on the
// card): its outputs for the vertices `in` (v set), all drawn by one call,
// against VsRun's `want`. Within `tol` relative (of the larger magnitude,
// at least 1); exp, log, pow, sin and cos are the driver's own, a few ulps
// apart. Gives the vertices that disagree, and adds those compared to
// `compared`; zero when no OpenGL context can be made (the tests that need
// one skip).
unsigned CardDisagrees(const win::d3d::VsProgram& prog, const std::vector<float>& consts,
                       const VsFlowConsts* flow, const std::vector<VsIo>& in,
                       const std::vector<VsIo>& want, float tol, const std::string& what,
                       bool nanLoose = false, bool report = true, unsigned* compared = nullptr) {
    if (!win::d3d::GlProbe().ok)
        return 0;
    std::vector<VsIo> got = in;
    std::string why;
    if (!win::d3d::GlRunVertexShader(prog, consts.data(), unsigned(consts.size() / 4), flow,
                                     got.data(), got.size(), &why)) {
        ADD_FAILURE() << what << ": " << why;
        return unsigned(in.size());
    }
    unsigned apart = 0;
    for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
        std::vector<std::pair<float, float>> outs;
        for (int k = 0; k < 4; ++k)
            outs.push_back({got[i].pos[k], want[i].pos[k]});
        outs.push_back({got[i].fog, want[i].fog});
        for (int d = 0; d < 2; ++d)
            for (int k = 0; k < 4; ++k)
                outs.push_back({got[i].d[d][k], want[i].d[d][k]});
        for (int t = 0; t < 8; ++t)
            for (int k = 0; k < 4; ++k)
                outs.push_back({got[i].t[t][k], want[i].t[t][k]});
        if (nanLoose && std::any_of(outs.begin(), outs.end(), [](const std::pair<float, float>& o) {
                return std::isnan(o.first) || std::isnan(o.second);
            }))
            continue;
        if (compared)
            ++*compared;
        unsigned bad = 0;
        for (size_t k = 0; k < outs.size(); ++k) {
            float g = outs[k].first, w = outs[k].second;
            if ((std::isnan(g) && std::isnan(w)) || g == w)
                continue;
            float scale = std::max({1.0f, std::fabs(g), std::fabs(w)});
            if (std::isfinite(g) && std::isfinite(w) && std::fabs(g - w) <= tol * scale)
                continue;
            if (++bad <= 3 && report)
                ADD_FAILURE() << what << ", vertex " << i << ": output " << k
                              << " (0-3 oPos, 4 oFog, 5-12 oD, 13- oT): " << g << " on the card, "
                              << w << " interpreted";
        }
        apart += bad != 0;
    }
    return apart;
}

TEST(D3dVshader, AgreesWithTheNumpyReference) {
    std::vector<Program> programs = VshaderPrograms();
    std::vector<float> consts = VshaderConstants();
    std::ostringstream in;
    std::vector<std::vector<uint32_t>> mine;
    std::vector<int> ulps;
    for (const Program& p : programs) {
        // Every program is one the device accepts.
        win::D3dShaderInfo info{};
        ASSERT_TRUE(win::D3dShaderValidate(p.tokens.data(), p.tokens.size(), 96, &info)) << p.name;
        auto prog = VsCompile(p.tokens.data(), p.tokens.size());
        ASSERT_TRUE(prog) << p.name;
        for (const Inputs& inputs : kVshaderInputs) {
            in << "case\ntokens";
            for (DWORD t : p.tokens)
                in << ' ' << std::hex << t;
            in << "\nconsts " << std::hex << consts.size() / 4;
            for (float f : consts)
                in << ' ' << std::hex << VshaderBits(f);
            in << "\nv";
            VsIo io{};
            for (auto& r : io.v)
                r[0] = r[1] = r[2] = 0, r[3] = 1;
            std::memcpy(io.v[0], inputs.v0, 16);
            std::memcpy(io.v[1], inputs.v1, 16);
            std::memcpy(io.v[2], inputs.v2, 16);
            for (auto& r : io.v)
                for (float f : r)
                    in << ' ' << std::hex << VshaderBits(f);
            in << '\n';
            VsRun(*prog, consts.data(), consts.size() / 4, io);
            std::vector<uint32_t> o;
            for (float f : io.pos)
                o.push_back(VshaderBits(f));
            o.push_back(VshaderBits(io.fog));
            for (auto& d : io.d)
                for (float f : d)
                    o.push_back(VshaderBits(f));
            for (auto& t : io.t)
                for (float f : t)
                    o.push_back(VshaderBits(f));
            mine.push_back(o);
            ulps.push_back(p.ulps);
        }
    }
    std::istringstream ref(TestRunReference("tools/vs11_ref.py", in.str()));
    for (size_t c = 0; c < mine.size(); ++c) {
        SCOPED_TRACE(testing::Message() << programs[c / std::size(kVshaderInputs)].name << ", inputs "
                                        << c % std::size(kVshaderInputs));
        std::string line;
        ASSERT_TRUE(std::getline(ref, line));
        std::istringstream words(line);
        for (size_t k = 0; k < mine[c].size(); ++k) {
            uint32_t want = 0;
            ASSERT_TRUE(words >> std::hex >> want);
            uint32_t got = mine[c][k];
            float gf, wf;
            std::memcpy(&gf, &got, 4);
            std::memcpy(&wf, &want, 4);
            if (std::isnan(gf) && std::isnan(wf))
                continue;
            int64_t diff = std::llabs(int64_t(got) - int64_t(want));
            if (ulps[c] == 0 || (got ^ want) >> 31)
                EXPECT_EQ(got, want) << "output word " << k << ": " << gf << " vs " << wf;
            else
                EXPECT_LE(diff, ulps[c]) << "output word " << k << ": " << gf << " vs " << wf;
        }
    }
}

TEST(D3dVshader, RefusesWhatItDoesNotRun) {
    // A source modifier beyond negate, and a version the interpreter lacks.
    A a;
    a.Op(1, {D(R_TEXCRD, 0), S(R_INPUT, 0) | 0x0B000000u});
    std::vector<DWORD> t = a.End();
    EXPECT_FALSE(VsCompile(t.data(), t.size()));
    std::vector<DWORD> v3 = {0xFFFE0300u, 0x0000FFFFu};
    EXPECT_FALSE(VsCompile(v3.data(), v3.size()));
    // A stream that ends inside an instruction.
    std::vector<DWORD> cut = {0xFFFE0101u, 2u, D(R_TEXCRD, 0)};
    EXPECT_FALSE(VsCompile(cut.data(), cut.size()));
}

}  // namespace

namespace {

std::vector<float> FlowConstants() {
    // c[k] = (k, 1, 0, 0): a sum of reads tells which registers and how often.
    std::vector<float> c(96 * 4, 0.0f);
    for (unsigned k = 0; k < 96; ++k)
        c[k * 4] = float(k), c[k * 4 + 1] = 1;
    return c;
}

// Runs a program on zero inputs with the flow constants; gives the outputs.
VsIo RunFlow(const std::vector<DWORD>& tokens, const VsFlowConsts& flow) {
    VsIo io{};
    win::D3dShaderInfo info{};
    const char* why = "";
    EXPECT_TRUE(win::D3dShaderValidate(tokens.data(), tokens.size(), 96, &info, &why)) << why;
    auto prog = VsCompile(tokens.data(), tokens.size());
    EXPECT_TRUE(prog);
    if (!prog)
        return io;
    std::vector<float> c = FlowConstants();
    VsIo in = io;
    VsRun(*prog, c.data(), 96, io, &flow);
    CardDisagrees(*prog, c, &flow, {in}, {io}, 0, "on the card");
    return io;
}

VsFlowConsts Flow(std::initializer_list<std::array<int32_t, 4>> ints,
                  std::initializer_list<int32_t> bools = {}) {
    VsFlowConsts f{};
    unsigned k = 0;
    for (const auto& i : ints)
        std::memcpy(f.i[k++], i.data(), sizeof f.i[0]);
    k = 0;
    for (int32_t b : bools)
        f.b[k++] = b;
    return f;
}

// r<dst> += c[aL + n]
void AddAL(A& a, unsigned dst, unsigned n) {
    a.Op(2, {D(R_TEMP, dst), S(R_TEMP, dst), S(R_CONST, n, 0xE4, false, true), kAL});
}
void AddC(A& a, unsigned dst, unsigned n) {
    a.Op(2, {D(R_TEMP, dst), S(R_TEMP, dst), S(R_CONST, n)});
}
void Out(A& a, unsigned r) {
    a.Op(1, {D(R_TEXCRD, 0), S(R_TEMP, r)});
}

TEST(D3dVshader, FlowControlRunsLoopsCallsAndBranchesByItsConstants) {
    auto loop = [](std::optional<std::array<int, 4>> defi) {
        A a = A::V20();
        if (defi)
            a.Defi(0, (*defi)[0], (*defi)[1], (*defi)[2], (*defi)[3]);
        a.Op(27, {kAL, Int(0)});
        AddAL(a, 0, 0);
        a.Op(29, {});
        Out(a, 0);
        return a.End();
    };
    auto repInLoop = [] {
        A a = A::V20();
        a.Op(27, {kAL, Int(0)}).Op(38, {Int(1)});
        AddAL(a, 0, 0);
        a.Op(39, {}).Op(29, {});
        Out(a, 0);
        return a.End();
    };
    auto nested = [] {
        // The inner loop's aL ends with it: the outer reads its own again.
        A a = A::V20();
        a.Op(27, {kAL, Int(0)}).Op(27, {kAL, Int(1)});
        AddAL(a, 0, 0);
        a.Op(29, {});
        AddAL(a, 1, 0);
        a.Op(29, {});
        Out(a, 1);
        return a.End();
    };
    auto calls = [] {
        A a = A::V20();
        a.Op(25, {Label(0)}).Op(26, {Label(1), Bool(0)}).Op(26, {Label(1), Bool(1, true)});
        Out(a, 0);
        a.Op(28, {});
        a.Op(30, {Label(0)});
        AddC(a, 0, 1);
        a.Op(28, {});
        a.Op(30, {Label(1)});
        AddC(a, 0, 10);
        a.Op(28, {});
        return a.End();
    };
    auto callInLoop = [] {
        A a = A::V20();
        a.Op(27, {kAL, Int(0)}).Op(25, {Label(3)}).Op(29, {});
        Out(a, 0);
        a.Op(28, {}).Op(30, {Label(3)});
        AddAL(a, 0, 0);
        a.Op(28, {});
        return a.End();
    };
    auto branches = [](bool defb) {
        A a = A::V20();
        if (defb)
            a.Defb(1, false);
        a.Op(40, {Bool(0)});
        AddC(a, 0, 1);
        a.Op(42, {});
        AddC(a, 0, 10);
        a.Op(43, {}).Op(40, {Bool(1, true)});
        AddC(a, 0, 20);
        a.Op(43, {});
        Out(a, 0);
        return a.End();
    };
    struct Case {
        const char* name;
        std::vector<DWORD> tokens;
        VsFlowConsts flow;
        float want[2];  // oT0.xy: the sum of the registers read, and how many
    } cases[] = {
        {"loop from defi: count 3, aL 2, 7, 12", loop(std::array{3, 2, 5, 0}), {}, {21, 3}},
        {"loop from the device's i0", loop({}), Flow({{4, 1, 1, 0}}), {10, 4}},
        {"defi wins over the device's i0", loop(std::array{2, 5, 0, 0}), Flow({{4, 1, 1, 0}}),
         {10, 2}},
        {"a count of 300 stops at 255", loop({}), Flow({{300, 5, 0, 0}}), {1275, 255}},
        {"a count of 0 skips the body", loop({}), Flow({{0, 5, 0, 0}}), {0, 0}},
        {"a negative count skips the body", loop({}), Flow({{-1, 5, 0, 0}}), {0, 0}},
        {"rep inside a loop", repInLoop(), Flow({{3, 1, 1, 0}, {4, 0, 0, 0}}), {24, 12}},
        {"nested loops restore aL", nested(), Flow({{2, 10, 10, 0}, {2, 1, 1, 0}}), {30, 2}},
        {"call, callnz true, callnz !false", calls(), Flow({}, {1, 0}), {21, 3}},
        {"call, callnz false, callnz !true", calls(), Flow({}, {0, 1}), {1, 1}},
        {"a subroutine reads the caller's aL", callInLoop(), Flow({{3, 1, 1, 0}}), {6, 3}},
        {"if true, if !true", branches(false), Flow({}, {1, 1}), {1, 1}},
        {"else, if !false", branches(false), Flow({}, {0, 0}), {30, 2}},
        {"defb wins over the device's b1", branches(true), Flow({}, {1, 1}), {21, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VsIo io = RunFlow(c.tokens, c.flow);
        EXPECT_EQ(io.t[0][0], c.want[0]);
        EXPECT_EQ(io.t[0][1], c.want[1]);
    }
}

TEST(D3dVshader, AVertexStopsAtItsInstructionBudget) {
    // Three loops of 255 in each other would run 16.5 million additions;
    // the vertex stops after 65535 instructions and never reaches the
    // write after the loops.
    A a = A::V20();
    a.Defi(0, 255, 0, 0, 0);
    for (int k = 0; k < 3; ++k)
        a.Op(27, {kAL, Int(0)});
    AddC(a, 0, 1);
    Out(a, 0);
    for (int k = 0; k < 3; ++k)
        a.Op(29, {});
    a.Op(1, {D(R_TEXCRD, 1), S(R_CONST, 2)});
    VsIo io = RunFlow(a.End(), {});
    // Each innermost pass runs add, mov and endloop.
    EXPECT_GT(io.t[0][1], 65535.0f / 3 - 300);
    EXPECT_LE(io.t[0][1], 65535.0f / 3);
    EXPECT_EQ(io.t[1][0], 0.0f);
    EXPECT_EQ(io.t[1][3], 1.0f);
}

TEST(D3dVshader, MovaRoundsToNearest) {
    // a0 from v0 = (2.4, 2.6, -2.6, -2.5), each component read back as the
    // constant it indexes: c[a0.? + 10].x = a0.? + 10.
    A a = A::V20();
    a.Dcl(0, 0, 0);
    a.Op(46, {D(R_ADDR, 0), S(R_INPUT, 0)});
    const unsigned comps[4] = {X, Y, Z, W};
    for (unsigned k = 0; k < 4; ++k)
        a.Op(1, {D(R_TEXCRD, 0, 1u << k), S(R_CONST, 10, X, false, true), RelA0(comps[k])});
    std::vector<DWORD> tokens = a.End();
    auto prog = VsCompile(tokens.data(), tokens.size());
    ASSERT_TRUE(prog);
    VsIo io{};
    const float v0[4] = {2.4f, 2.6f, -2.6f, -2.5f};
    std::memcpy(io.v[0], v0, sizeof v0);
    std::vector<float> c = FlowConstants();
    VsRun(*prog, c.data(), 96, io);
    EXPECT_EQ(io.t[0][0], 12.0f);
    EXPECT_EQ(io.t[0][1], 13.0f);
    EXPECT_EQ(io.t[0][2], 7.0f);
    EXPECT_EQ(io.t[0][3], 8.0f);  // half rounds up
}

TEST(D3dVshader, RefusesFlowItCannotRunSafely) {
    auto calls = [](unsigned depth) {
        // main calls l0, l0 calls l1 ... l(depth - 1) returns.
        A a = A::V20();
        a.Op(25, {Label(0)}).Op(28, {});
        for (unsigned l = 0; l < depth; ++l) {
            a.Op(30, {Label(l)});
            if (l + 1 < depth)
                a.Op(25, {Label(l + 1)});
            a.Op(28, {});
        }
        return a.End();
    };
    auto loops = [](unsigned depth) {
        A a = A::V20();
        for (unsigned k = 0; k < depth; ++k)
            a.Op(38, {Int(0)});
        AddC(a, 0, 1);
        for (unsigned k = 0; k < depth; ++k)
            a.Op(39, {});
        return a.End();
    };
    auto make = [](std::function<void(A&)> body) {
        A a = A::V20();
        body(a);
        return a.End();
    };
    struct Case {
        const char* name;
        std::vector<DWORD> tokens;
        bool runs;
    } cases[] = {
        {"calls 4 deep", calls(4), true},
        {"calls 5 deep", calls(5), false},
        {"loops 4 deep", loops(4), true},
        {"loops 5 deep", loops(5), false},
        {"a loop without its end", make([](A& a) { a.Op(27, {kAL, Int(0)}); }), false},
        {"an endloop without a loop", make([](A& a) { a.Op(29, {}); }), false},
        {"a rep ended by endloop", make([](A& a) { a.Op(38, {Int(0)}).Op(29, {}); }), false},
        {"an else without an if", make([](A& a) { a.Op(42, {}).Op(43, {}); }), false},
        {"two elses", make([](A& a) { a.Op(40, {Bool(0)}).Op(42, {}).Op(42, {}).Op(43, {}); }),
         false},
        {"a ret inside a loop",
         make([](A& a) { a.Op(38, {Int(0)}).Op(28, {}).Op(39, {}); }), false},
        {"code after a ret without a label",
         make([](A& a) { a.Op(28, {}); AddC(a, 0, 1); }), false},
        {"a label before the main program has ended",
         make([](A& a) { a.Op(30, {Label(0)}).Op(28, {}); }), false},
        {"a call to a missing label", make([](A& a) { a.Op(25, {Label(3)}).Op(28, {}); }), false},
        {"a subroutine that calls itself",
         make([](A& a) {
             a.Op(25, {Label(0)}).Op(28, {}).Op(30, {Label(0)}).Op(25, {Label(0)}).Op(28, {});
         }),
         false},
        {"a rep counted by a boolean", make([](A& a) { a.Op(38, {Bool(0)}).Op(39, {}); }), false},
        {"an if on an integer", make([](A& a) { a.Op(40, {Int(0)}).Op(43, {}); }), false},
        {"an integer as an arithmetic source",
         make([](A& a) { a.Op(1, {D(R_TEMP, 0), Int(0)}); }), false},
        {"a relative read without its address token",
         make([](A& a) { a.Op(1, {D(R_TEMP, 0), S(R_CONST, 0, 0xE4, false, true)}); }), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bool(VsCompile(c.tokens.data(), c.tokens.size())), c.runs);
    }
    // vs_1_1 has no flow control.
    A v11;
    v11.Op(38, {Int(0)}).Op(39, {});
    std::vector<DWORD> t = v11.End();
    EXPECT_FALSE(VsCompile(t.data(), t.size()));
}

}  // namespace

namespace {

using D3dVshaderDevice = D3dRenderFixture;

// The device's integer and boolean constants reach the draw: a rep counted
// by i0 adds red, an if on b0 adds green. They are bounded to 16 registers
// each and go back to 0 with the rest of the state at Reset. On the
// software device and on the OpenGL device (where one can start): the
// constants set before the shader is bound, changed between draws, and
// after Reset the float ones too.
TEST_F(D3dVshaderDevice, IntegerAndBooleanConstantsDriveTheDrawAndResetToZero) {
    const win::D3dProfile* glProfile = win::D3dGlProfile();
    for (bool gl : {false, true}) {
        if (gl && !glProfile)
            break;  // no OpenGL 3.3 core context here
        SCOPED_TRACE(gl ? "OpenGL device" : "software device");
        if (gl) {
            m_pass->Release();
            m_decl->Release();
            m_device->Release();
            m_d3d->Release();
            FreeLibrary(m_module);
            m_pass = nullptr, m_decl = nullptr, m_device = nullptr, m_d3d = nullptr;
            m_module = nullptr;
            win::D3dTestSetAdapters({*glProfile});
        }
        Open(16, 16);
        A a = A::V20();
        a.Dcl(0, 0, 0).Dcl(10, 0, 1);
        a.Op(1, {D(R_RASTOUT, 0), S(R_INPUT, 0)});
        a.Op(38, {Int(0)});
        AddC(a, 0, 1);
        a.Op(39, {}).Op(40, {Bool(0)});
        AddC(a, 0, 2);
        a.Op(43, {});
        a.Op(2, {D(R_ATTROUT, 0), S(R_TEMP, 0), S(R_CONST, 3)});
        std::vector<DWORD> tokens = a.End();
        ASSERT_EQ(m_device->CreateVertexShader(tokens.data(), &m_pass), D3D_OK);
        const D3DVERTEXELEMENT9 els[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, 0, 0},
                                         {0, 16, D3DDECLTYPE_D3DCOLOR, 0, 10, 0},
                                         D3DDECL_END};
        ASSERT_EQ(m_device->CreateVertexDeclaration(els, &m_decl), D3D_OK);
        const float c[12] = {0.25f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1};
        ASSERT_EQ(m_device->SetVertexShaderConstantF(1, c, 3), D3D_OK);
        const int i0[4] = {2, 0, 0, 0};
        const BOOL b0 = 1;
        ASSERT_EQ(m_device->SetVertexShaderConstantI(0, i0, 1), D3D_OK);
        ASSERT_EQ(m_device->SetVertexShaderConstantB(0, &b0, 1), D3D_OK);
        auto draw = [&] {
            DrawClip(D3DPT_TRIANGLELIST,
                     {{-1, -1, 0.5f, 1, 0}, {-1, 1, 0.5f, 1, 0}, {1, 1, 0.5f, 1, 0},
                      {1, -1, 0.5f, 1, 0}},
                     {0, 1, 2, 0, 2, 3});
            return Pixels()[8 * 16 + 8] & 0xFFFFFF;
        };
        EXPECT_EQ(draw(), 0x80FF00u);
        const int i1[4] = {0, 0, 0, 0};
        const BOOL no = 0;
        ASSERT_EQ(m_device->SetVertexShaderConstantI(0, i1, 1), D3D_OK);
        ASSERT_EQ(m_device->SetVertexShaderConstantB(0, &no, 1), D3D_OK);
        EXPECT_EQ(draw(), 0x000000u);

        // Bounds, and the read-back.
        int ints[8] = {};
        BOOL bools[2] = {};
        EXPECT_EQ(m_device->SetVertexShaderConstantI(15, ints, 2), D3DERR_INVALIDCALL);
        EXPECT_EQ(m_device->SetVertexShaderConstantB(16, bools, 1), D3DERR_INVALIDCALL);
        EXPECT_EQ(m_device->SetVertexShaderConstantI(0, nullptr, 1), D3DERR_INVALIDCALL);
        ASSERT_EQ(m_device->SetVertexShaderConstantI(15, i0, 1), D3D_OK);
        ASSERT_EQ(m_device->SetVertexShaderConstantB(15, &b0, 1), D3D_OK);
        ASSERT_EQ(m_device->GetVertexShaderConstantI(15, ints, 1), D3D_OK);
        ASSERT_EQ(m_device->GetVertexShaderConstantB(14, bools, 2), D3D_OK);
        EXPECT_EQ(ints[0], 2);
        EXPECT_EQ(bools[1], 1);

        ASSERT_EQ(m_device->EndScene(), D3D_OK);
        D3DPRESENT_PARAMETERS pp = Windowed();
        pp.BackBufferWidth = pp.BackBufferHeight = 16;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        ASSERT_EQ(m_device->Reset(&pp), D3D_OK);
        ASSERT_EQ(m_device->GetVertexShaderConstantI(15, ints, 1), D3D_OK);
        ASSERT_EQ(m_device->GetVertexShaderConstantB(15, bools, 1), D3D_OK);
        EXPECT_EQ(ints[0], 0);
        EXPECT_EQ(bools[0], 0);
        // The draw after Reset: every constant 0 (c3 too), whatever the card
        // was last given; then c3 set again reaches it.
        ASSERT_EQ(m_device->BeginScene(), D3D_OK);
        Rs(D3DRS_CULLMODE, 1);  // the states are back to their defaults too
        Clear(0xFF808080);
        EXPECT_EQ(draw(), 0x000000u);
        const float blue[4] = {0, 0, 1, 1};
        ASSERT_EQ(m_device->SetVertexShaderConstantF(3, blue, 1), D3D_OK);
        EXPECT_EQ(draw(), 0x0000FFu);
        ASSERT_EQ(m_device->EndScene(), D3D_OK);
    }
}

// A stream the validator lets by but the interpreter will not run is
// refused when the shader is made, so a material falls back to its stages
// rather than drawing nothing.
TEST_F(D3dVshaderDevice, AStreamTheInterpreterRefusesIsRefusedAtCreation) {
    Open(16, 16);
    A recursion = A::V20();
    recursion.Op(25, {Label(0)}).Op(28, {}).Op(30, {Label(0)}).Op(25, {Label(0)}).Op(28, {});
    A absIn11;
    absIn11.Op(1, {D(R_TEXCRD, 0), S(R_INPUT, 0) | kAbs});
    for (const std::vector<DWORD>& t : {recursion.End(), absIn11.End()}) {
        win::D3dShaderInfo info{};
        ASSERT_TRUE(win::D3dShaderValidate(t.data(), t.size(), 256, &info));
        IDirect3DVertexShader9* vs = nullptr;
        EXPECT_EQ(m_device->CreateVertexShader(t.data(), &vs, t.size()), D3DERR_INVALIDCALL);
        EXPECT_EQ(vs, nullptr);
    }
}

}  // namespace

}  // namespace vshtest

namespace vshtest {
namespace {

// The table above, each program on each input, through the translation
// the OpenGL device runs (the inputs of a program drawn together).
TEST(D3dVshader, TheCardRunsTheTableAsTheInterpreterDoes) {
    if (!win::d3d::GlProbe().ok)
        GTEST_SKIP() << "no OpenGL 3.3 core context: " << win::d3d::GlProbe().why;
    std::vector<float> consts = VshaderConstants();
    for (const Program& p : VshaderPrograms()) {
        auto prog = VsCompile(p.tokens.data(), p.tokens.size());
        ASSERT_TRUE(prog) << p.name;
        std::vector<VsIo> in, want;
        for (const Inputs& inputs : kVshaderInputs) {
            VsIo io{};
            for (auto& r : io.v)
                r[0] = r[1] = r[2] = 0, r[3] = 1;
            std::memcpy(io.v[0], inputs.v0, 16);
            std::memcpy(io.v[1], inputs.v1, 16);
            std::memcpy(io.v[2], inputs.v2, 16);
            in.push_back(io);
            VsRun(*prog, consts.data(), consts.size() / 4, io);
            want.push_back(io);
        }
        CardDisagrees(*prog, consts, nullptr, in, want, p.ulps ? 2e-5f : 1e-6f, p.name);
    }
}

// Random valid vs_1_1 programs (every arithmetic instruction, swizzles,
// negation, masks, a0 and relative reads) on the card and in the
// interpreter, alike within 1e-5 relative. A program ends by writing every
// temporary it wrote to an output, so what each instruction left is
// compared, and runs on several random vertices drawn together: a link on
// the card costs far more than a vertex. Where a NaN meets min or max the
// driver may answer the other operand (its fmin and fmax), where the
// interpreter's comparison answers the NaN, and what follows differs: a
// vertex with a NaN among its outputs on either side is not compared.
TEST(D3dVshader, RandomProgramsRunAlikeOnTheCard) {
    if (!win::d3d::GlProbe().ok)
        GTEST_SKIP() << "no OpenGL 3.3 core context: " << win::d3d::GlProbe().why;
    std::mt19937 rng(1234);
    auto pick = [&](unsigned n) { return unsigned(rng() % n); };
    std::vector<float> consts(96 * 4);
    for (float& f : consts)
        f = float(int(pick(64)) - 32) / 8.0f;
    static const DWORD kOps[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                 19, 20, 21, 22, 23, 24, 78, 79};
    // The vector outputs, the unclamped ones first.
    static const std::pair<unsigned, unsigned> kOuts[] = {
        {R_RASTOUT, 0}, {R_TEXCRD, 0}, {R_TEXCRD, 1}, {R_TEXCRD, 2}, {R_TEXCRD, 3}, {R_TEXCRD, 4},
        {R_TEXCRD, 5},  {R_TEXCRD, 6}, {R_TEXCRD, 7}, {R_ATTROUT, 0}, {R_ATTROUT, 1}};
    constexpr unsigned kVertices = 6;
    unsigned programs = 0, compared = 0, bad = 0;
    for (int n = 0; n < 64; ++n) {
        A a;
        a.Dcl(0, 0, 0).Dcl(3, 0, 1).Dcl(5, 0, 2).Dcl(10, 0, 3);
        unsigned written = 1;  // r0 holds v0 first: every read register is written
        a.Op(1, {D(R_TEMP, 0), S(R_INPUT, 0)});
        bool a0 = false;
        unsigned count = 8 + pick(24);
        for (unsigned i = 0; i < count; ++i) {
            DWORD op = kOps[pick(std::size(kOps))];
            // One source may be an input or a constant (possibly relative),
            // the rest temporaries written before.
            auto temp = [&] {
                unsigned swz = pick(4) ? 0xE4 : pick(256);
                return S(R_TEMP, pick(written), swz, pick(4) == 0);
            };
            auto other = [&] {
                unsigned kind = pick(4);
                unsigned swz = pick(3) ? 0xE4 : pick(256);
                if (kind == 0)
                    return S(R_INPUT, pick(4), swz, pick(4) == 0);
                if (kind == 1 && a0)
                    return S(R_CONST, pick(100), swz, false, true);
                if (kind == 1)
                    return S(R_CONST, pick(96), swz, pick(4) == 0);
                return temp();
            };
            unsigned dst = pick(std::min(written + 1, 12u));
            unsigned mask = 1 + pick(15);
            bool matrix = op >= 20 && op <= 24;
            if (op == 1 && pick(6) == 0) {
                a.Op(1, {D(R_ADDR, 0, 0x1), temp()});
                a0 = true;
                continue;
            }
            if (matrix)
                a.Op(op, {D(R_TEMP, dst, mask), temp(), S(R_CONST, pick(90))});
            else if (op == 4)
                a.Op(op, {D(R_TEMP, dst, mask), temp(), other(), temp()});
            else if (op == 1 || op == 6 || op == 7 || op == 14 || op == 15 || op == 16 ||
                     op == 19 || op == 78 || op == 79)
                a.Op(op, {D(R_TEMP, dst, mask), other()});
            else
                a.Op(op, {D(R_TEMP, dst, mask), temp(), other()});
            written = std::max(written, dst + 1);
        }
        // Every temporary written reaches an output (the twelfth through
        // oFog), each time onto other outputs.
        const unsigned first = pick(written);
        for (unsigned k = 0; k < written && k < std::size(kOuts); ++k)
            a.Op(1, {D(kOuts[k].first, kOuts[k].second), S(R_TEMP, (first + k) % written)});
        a.Op(1, {D(R_RASTOUT, 1, 0x1), S(R_TEMP, (first + 11) % written, pick(4) * 0x55)});
        std::vector<DWORD> tokens = a.End();
        win::D3dShaderInfo info{};
        if (!win::D3dShaderValidate(tokens.data(), tokens.size(), 96, &info))
            continue;
        auto prog = VsCompile(tokens.data(), tokens.size());
        ASSERT_TRUE(prog);
        ++programs;
        std::vector<VsIo> in(kVertices), want;
        for (VsIo& io : in) {
            for (auto& r : io.v)
                for (float& f : r)
                    f = float(int(pick(80)) - 40) / 16.0f;
            want.push_back(io);
            VsRun(*prog, consts.data(), 96, want.back());
        }
        // A vertex whose comparison (slt, sge) or step (frc, expp) meets a
        // value right at its edge may step the other way on the card, which
        // computes with fused multiply-adds: at most 1 in 20 may disagree.
        bad += CardDisagrees(*prog, consts, nullptr, in, want, 1e-5f, "random program", true, false,
                             &compared);
    }
    EXPECT_GT(programs, 50u);
    EXPECT_GT(compared, 250u) << "vertices without a NaN among their outputs";
    EXPECT_LE(bad * 20, compared) << bad << " vertices of random programs disagree with the interpreter";
}

}  // namespace
}  // namespace vshtest
