// The vs_1_1 interpreter against tools/vs11_ref.py, an independent
// interpreter in numpy single precision: a table of programs covering every
// instruction, swizzles, negation, masks, a0 in and out of the constant
// file, and zero and negative inputs.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/d3d9/rendertest.h"
#include "platform/d3d9/shader.h"
#include "platform/d3d9/vshader.h"
#include "testing/testing.h"

namespace {

using namespace d3dtest;
using win::d3d::VsCompile;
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

struct Program {
    const char* name;
    int ulps;  // 0: one rounding per result, equal bits
    std::vector<DWORD> tokens;
};

uint32_t Bits(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

std::vector<Program> Programs() {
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
    return out;
}

struct Inputs {
    float v0[4], v1[4], v2[4];
};

const Inputs kInputs[] = {
    {{1.5f, -2.0f, 0.25f, 4.0f}, {-0.5f, 3.0f, 2.0f, -1.0f}, {0.5f, 0.7f, 0.3f, 8.0f}},
    {{0.0f, -0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, -3.5f, 0.0f}, {-0.5f, 2.49f, -1.5f, 0.0f}},
    {{-7.25f, 0.1f, 1e10f, -1.0f}, {1.0f, -1e-3f, 96.0f, 2.0f}, {1.5f, -0.51f, 95.5f, 130.0f}},
};

std::vector<float> Constants() {
    std::vector<float> c(96 * 4);
    for (size_t i = 0; i < c.size(); ++i)
        c[i] = float(int(i * 37 % 29) - 14) / 8.0f;
    c[0] = 0;  // log of c0.x is log 0
    return c;
}

TEST(D3dVshader, AgreesWithTheNumpyReference) {
    TestTempDir dir;
    std::vector<Program> programs = Programs();
    std::vector<float> consts = Constants();
    std::ostringstream in;
    std::vector<std::vector<uint32_t>> mine;
    std::vector<int> ulps;
    for (const Program& p : programs) {
        // Every program is one the device accepts.
        win::D3dShaderInfo info{};
        ASSERT_TRUE(win::D3dShaderValidate(p.tokens.data(), p.tokens.size(), 96, &info)) << p.name;
        auto prog = VsCompile(p.tokens.data(), p.tokens.size());
        ASSERT_TRUE(prog) << p.name;
        for (const Inputs& inputs : kInputs) {
            in << "case\ntokens";
            for (DWORD t : p.tokens)
                in << ' ' << std::hex << t;
            in << "\nconsts " << std::hex << consts.size() / 4;
            for (float f : consts)
                in << ' ' << std::hex << Bits(f);
            in << "\nv";
            VsIo io{};
            for (auto& r : io.v)
                r[0] = r[1] = r[2] = 0, r[3] = 1;
            std::memcpy(io.v[0], inputs.v0, 16);
            std::memcpy(io.v[1], inputs.v1, 16);
            std::memcpy(io.v[2], inputs.v2, 16);
            for (auto& r : io.v)
                for (float f : r)
                    in << ' ' << std::hex << Bits(f);
            in << '\n';
            VsRun(*prog, consts.data(), consts.size() / 4, io);
            std::vector<uint32_t> o;
            for (float f : io.pos)
                o.push_back(Bits(f));
            o.push_back(Bits(io.fog));
            for (auto& d : io.d)
                for (float f : d)
                    o.push_back(Bits(f));
            for (auto& t : io.t)
                for (float f : t)
                    o.push_back(Bits(f));
            mine.push_back(o);
            ulps.push_back(p.ulps);
        }
    }
    std::string inFile = dir.File("cases.txt"), outFile = dir.File("out.txt");
    TestWriteFile(inFile, in.str());
    std::string cmd = "/usr/bin/python3 " + TestDataPath("tools/vs11_ref.py") + " " + inFile +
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
    // A source modifier beyond negate, and a version other than 1.1.
    A a;
    a.Op(1, {D(R_TEXCRD, 0), S(R_INPUT, 0) | 0x0B000000u});
    std::vector<DWORD> t = a.End();
    EXPECT_FALSE(VsCompile(t.data(), t.size()));
    std::vector<DWORD> v2 = {0xFFFE0200u, 0x0000FFFFu};
    EXPECT_FALSE(VsCompile(v2.data(), v2.size()));
    // A stream that ends inside an instruction.
    std::vector<DWORD> cut = {0xFFFE0101u, 2u, D(R_TEXCRD, 0)};
    EXPECT_FALSE(VsCompile(cut.data(), cut.size()));
}

}  // namespace
