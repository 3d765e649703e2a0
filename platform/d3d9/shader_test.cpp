/*
 * Builds shader token streams by hand and checks which of them the validator and the device
 * accept. A small builder starts from a version token, chains instructions onto it and hands out a
 * copy closed by the end token, so one legal shader can be copied and spoiled in a single place
 * per case. The validator tests set streams that just fit a limit against streams that go one past
 * it. The device tests then pass such streams to shader creation under different caps, and put the
 * vertex and pixel entry points through one shared list of calls.
 */
#include "platform/d3d9/shader.h"

#include <functional>
#include <vector>

#include "platform/d3d9/d3dfixture.h"

// Its own namespace: the shader tests of this folder use the same short names.
namespace shadertest {

namespace {

using namespace win;

// Register types are numbered per shader kind, so one value can mean two things: ADDR (3) is a0 in
// a vertex shader but the texture coordinate register t in a pixel shader, and TEXOUT (6) is oT in
// vs_1_1 but the general output o in vs_3_0.
enum : uint32_t { TEMP = 0, INPUT = 1, CONST = 2, ADDR = 3, RASTOUT = 4, ATTROUT = 5, TEXOUT = 6,
                  COLOROUT = 8, SAMPLER = 10 };
// TEX keeps its opcode while its parameters change with the version: the destination alone in
// ps_1_1 to ps_1_3, destination and coordinate in ps_1_4, and a sampler as third from ps_2_0 on.
// The tests below pass one, two or three accordingly.
enum : uint32_t { NOP = 0, MOV = 1, ADD = 2, MAD = 4, EXP = 14, M4X4 = 20, DCL = 31, MOVA = 46,
                  TEX = 66, END = 0xFFFF };

// Splits the type over two bit fields and sets bit 31, which marks a parameter token. COLOROUT (8)
// has no low bits and gives 0x80000800; SAMPLER (10) is 8 + 2 and gives 0xA0000800. The number is
// not masked, so flags or-ed into it pass through, which the relative matrix case relies on.
uint32_t ShaderReg(uint32_t type, uint32_t num) {
    return 0x80000000u | (type & 7) << 28 | (type & 0x18) << 8 | num;
}
// 0xF0000 sets the four write mask bits, so x, y, z and w are all written.
uint32_t Dst(uint32_t type, uint32_t num) {
    return ShaderReg(type, num) | 0xF0000;
}
// 0xE40000 is the swizzle .xyzw: 0xE4 is 11 10 01 00 in binary, two bits per component with x
// lowest, so each component reads itself.
uint32_t Src(uint32_t type, uint32_t num) {
    return ShaderReg(type, num) | 0xE40000;
}

// A shader under construction: the version, then instructions; from 2.0
// on each opcode token carries its length.
struct Sh {
    // Holds no end token while the shader is being built, so instructions can still be appended;
    // the malformed stream test also uses it directly as a stream without an end.
    std::vector<uint32_t> t;
    // The braces make a vector with one element, the version token; parentheses would make a
    // vector of that many zeros.
    explicit Sh(uint32_t version) : t{version} {}
    // Compares only major << 8 | minor, so it serves both shader kinds: 0xFFFE0101 gives 0x101 and
    // is unsized, 0xFFFF0200 gives 0x200 and is sized.
    bool Sized() const { return (t[0] & 0xFFFF) >= 0x200; }
    // Appends the opcode token and its parameters as given, without checking them, so illegal
    // instructions can be built too. A mov with two parameters becomes 0x02000001 in vs_2_0 and
    // plain 0x00000001 in vs_1_1. A comment token brings its own length in `op`, which is why
    // comments are added only to vs_1_1 streams here.
    Sh& Op(uint32_t op, std::initializer_list<uint32_t> params) {
        t.push_back(op | (Sized() ? uint32_t(params.size()) << 24 : 0));
        t.insert(t.end(), params);
        return *this;
    }
    // The first parameter is the usage token: with only the marker bit set it means position,
    // index 0. A declared input takes no instruction slot.
    Sh& DclInput(uint32_t num) { return Op(DCL, {0x80000000u, Dst(INPUT, num)}); }
    Sh& Mov(uint32_t dt, uint32_t dn, uint32_t st, uint32_t sn) {
        return Op(MOV, {Dst(dt, dn), Src(st, sn)});
    }
    // Names only the first row, c0; the instruction reads c0 to c3 and takes four slots in vs_1_1.
    Sh& M4x4(uint32_t dn) { return Op(M4X4, {Dst(TEMP, dn), Src(INPUT, 0), Src(CONST, 0)}); }
    // Works on a copy, so the builder stays open and can be extended or ended again afterwards.
    std::vector<uint32_t> End() const {
        std::vector<uint32_t> out = t;
        out.push_back(END);
        return out;
    }
};

constexpr uint32_t VS11 = 0xFFFE0101;

// The default of 96 constants makes c95 the last legal one. The stream's details are dropped;
// tests that need slots or temporaries call the validator themselves.
bool Valid(const std::vector<uint32_t>& t, unsigned consts = 96, const char** why = nullptr) {
    D3dShaderInfo info{};
    return D3dShaderValidate(t.data(), t.size(), consts, &info, why);
}

// The largest vs_1_1 shader: 128 slots, r11, oD1, oT7 and the last constant.
Sh LargestVs11() {
    // 31 matrix instructions of 4 slots are 124, and the four moves below bring the total to
    // exactly 128. The declaration adds none, so a single nop more is refused.
    Sh s(VS11);
    s.DclInput(0);
    // The remainder walks the destination through r0 to r11 and round again, so the whole
    // temporary file is used without reaching r12.
    for (int i = 0; i < 31; ++i)
        s.M4x4(i % 12);
    s.Mov(TEMP, 11, CONST, 95).Mov(ATTROUT, 1, TEMP, 11).Mov(TEXOUT, 7, TEMP, 11);
    s.Mov(RASTOUT, 0, INPUT, 0);
    return s;
}

TEST(D3dShader, Vs11LimitsAreEnforcedOneByOne) {
    D3dShaderInfo info{};
    std::vector<uint32_t> largest = LargestVs11().End();
    const char* why = nullptr;
    ASSERT_TRUE(D3dShaderValidate(largest.data(), largest.size(), 96, &info, &why)) << why;
    // The three figures follow from the builder: 31 x 4 + 4 slots, r11 plus one temporaries, and a
    // token count that includes the end token.
    EXPECT_EQ(info.slots, 128u);
    EXPECT_EQ(info.temps, 12u);
    EXPECT_EQ(info.tokens, largest.size());

    struct Case {
        const char* what;
        Sh shader;
    };
    // A legal shader that most refused cases copy before adding one bad instruction, so that the
    // refusal can come only from that instruction.
    Sh base(VS11);
    base.DclInput(0).Mov(RASTOUT, 0, INPUT, 0);
    const Case refused[] = {
        {"129 slots", Sh(LargestVs11()).Op(NOP, {})},
        {"13 exp (10 slots each)", [] {
             // 13 x 10 is 130 slots, although the stream has only 13 instructions: slots are
             // counted by cost. The accepted list holds the matching case that just fits.
             Sh s(VS11);
             for (int i = 0; i < 13; ++i)
                 s.Op(EXP, {Dst(TEMP, 0), Src(CONST, 0)});
             return s;
         }()},
        {"r12", Sh(base).Mov(TEMP, 12, INPUT, 0)},
        {"oD2", Sh(base).Mov(ATTROUT, 2, INPUT, 0)},
        {"oT8", Sh(base).Mov(TEXOUT, 8, INPUT, 0)},
        {"oPts is the last rasteriser output", Sh(base).Mov(RASTOUT, 3, INPUT, 0)},
        {"c96 of 96", Sh(base).Mov(TEMP, 0, CONST, 96)},
        {"v16", Sh(base).Mov(TEMP, 0, INPUT, 16)},
        {"writing a constant", Sh(base).Mov(CONST, 0, INPUT, 0)},
        {"reading an output", Sh(base).Mov(TEMP, 0, ATTROUT, 0)},
        {"two constants in one instruction",
         Sh(base).Op(MAD, {Dst(TEMP, 0), Src(INPUT, 0), Src(CONST, 1), Src(CONST, 2)})},
        {"two inputs in one instruction",
         Sh(base).Op(ADD, {Dst(TEMP, 0), Src(INPUT, 0), Src(INPUT, 1)})},
        {"mova is vs_2_0", Sh(base).Op(MOVA, {Dst(ADDR, 0), Src(CONST, 0)})},
        {"texture instruction", Sh(base).Op(TEX, {Dst(TEMP, 0)})},
        {"declaring an output", Sh(VS11).Op(DCL, {0x80000000u, Dst(ATTROUT, 0)})},
    };
    for (const Case& c : refused)
        EXPECT_FALSE(Valid(c.shader.End())) << c.what;

    const Case accepted[] = {
        {"12 exp and 8 mov fill 128 slots", [] {
             // 12 x 10 + 8 x 1 is exactly 128. Nothing here writes oPos, so the case also shows
             // that a vertex shader without a position output passes the check.
             Sh s(VS11);
             for (int i = 0; i < 12; ++i)
                 s.Op(EXP, {Dst(TEMP, 0), Src(CONST, 0)});
             for (int i = 0; i < 8; ++i)
                 s.Mov(TEMP, 1, TEMP, 0);
             return s;
         }()},
        {"one constant read twice",
         Sh(base).Op(MAD, {Dst(TEMP, 0), Src(INPUT, 0), Src(CONST, 1), Src(CONST, 1)})},
        {"relative constant beyond the static file",
         Sh(base).Mov(ADDR, 0, CONST, 0).Op(MOV, {Dst(TEMP, 0), Src(CONST, 200) | 0x2000})},
        {"comments are skipped", Sh(base).Op(0x0002FFFE, {0x12345678, 0x9ABCDEF0})},
    };
    // In the relative case, bit 13 (0x2000) makes the operand c[a0.x + 200]; the base may lie past
    // the 96 constants because the final index depends on a0. In the comment case, 0x0002FFFE
    // announces two tokens of data, which are stepped over and not taken for opcodes.
    for (const Case& c : accepted)
        EXPECT_TRUE(Valid(c.shader.End(), 96, &why)) << c.what << ": " << why;
    // The constant file comes from the device.
    EXPECT_TRUE(Valid(Sh(base).Mov(TEMP, 0, CONST, 255).End(), 256));
    // The same c255 that passes with 256 constants is refused with 96, so the bound is the
    // argument and not a fixed number.
    EXPECT_FALSE(Valid(Sh(base).Mov(TEMP, 0, CONST, 255).End(), 96));
}

// A matrix reads its rows from the registers after its second source's:
// each row is held to the file as a read of that register is, and rows of
// temporaries count among those the program uses.
TEST(D3dShader, MatrixRowsStayInTheirRegisterFile) {
    // The second digit of the name is the number of rows, and so of registers read: m3x4 reads
    // four, m4x3 and m3x3 three, m3x2 two.
    enum : uint32_t { M4X3 = 21, M3X4 = 22, M3X3 = 23, M3X2 = 24, VS20 = 0xFFFE0200,
                      PS20 = 0xFFFF0200 };
    auto matrix = [](uint32_t version, uint32_t op, uint32_t dt, uint32_t at, uint32_t an,
                     uint32_t rt, uint32_t rn) {
        // Writes register 0 of type `dt`, reads the vector from `at``an` and takes the first
        // matrix row from `rt``rn`; the later rows appear nowhere in the tokens.
        return Sh(version).Op(op, {Dst(dt, 0), Src(at, an), Src(rt, rn)}).End();
    };
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        bool valid;
        unsigned temps;
    };
    // The last row is the first register plus the rows minus one. For m4x3 from c30 that is c32,
    // one past the 32 constants of ps_2_0, although c30 itself is legal. Temporaries count by the
    // last row read: r1 to r3 gives 4 even though only r0 is written. Rows of one matrix do not
    // break the vs_1_1 rule against two different constants or inputs, as c92 to c95 and v12 to
    // v15 show.
    const Case cases[] = {
        {"ps_2_0 t4-t7", matrix(PS20, M3X4, TEMP, CONST, 0, ADDR, 4), true, 1},
        {"ps_2_0 t5-t8", matrix(PS20, M3X4, TEMP, CONST, 0, ADDR, 5), false, 0},
        {"ps_2_0 t6-t7", matrix(PS20, M3X2, TEMP, CONST, 0, ADDR, 6), true, 1},
        {"ps_2_0 c28-c31", matrix(PS20, M4X4, TEMP, ADDR, 0, CONST, 28), true, 1},
        {"ps_2_0 c30-c32", matrix(PS20, M4X3, TEMP, ADDR, 0, CONST, 30), false, 0},
        {"ps_2_0 v0-v1", matrix(PS20, M3X2, TEMP, CONST, 0, INPUT, 0), true, 1},
        {"ps_2_0 v1-v2", matrix(PS20, M3X2, TEMP, CONST, 0, INPUT, 1), false, 0},
        {"ps_2_0 r1-r3 read unwritten", matrix(PS20, M3X3, TEMP, CONST, 0, TEMP, 1), true, 4},
        {"ps_2_0 r9-r11", matrix(PS20, M3X3, TEMP, CONST, 0, TEMP, 9), true, 12},
        {"ps_2_0 r10-r12", matrix(PS20, M3X3, TEMP, CONST, 0, TEMP, 10), false, 0},
        {"vs_1_1 c92-c95 of 96", matrix(VS11, M4X4, RASTOUT, INPUT, 0, CONST, 92), true, 0},
        {"vs_1_1 c93-c96 of 96", matrix(VS11, M4X4, RASTOUT, INPUT, 0, CONST, 93), false, 0},
        {"vs_1_1 v12-v15", matrix(VS11, M4X4, TEMP, CONST, 0, INPUT, 12), true, 1},
        {"vs_1_1 v14-v16", matrix(VS11, M4X3, TEMP, CONST, 0, INPUT, 14), false, 0},
        {"vs_1_1 r8-r11", matrix(VS11, M4X4, TEMP, INPUT, 0, TEMP, 8), true, 12},
        {"vs_2_0 r9-r12", matrix(VS20, M4X4, TEMP, INPUT, 0, TEMP, 9), false, 0},
        // The index is known only when it runs.
        {"vs_1_1 c[a0.x + 94]",
         matrix(VS11, M4X4, RASTOUT, INPUT, 0, CONST, 94 | 0x2000), true, 0},
    };
    for (const Case& c : cases) {
        D3dShaderInfo info{};
        const char* why = "";
        EXPECT_EQ(D3dShaderValidate(c.tokens.data(), c.tokens.size(), 96, &info, &why), c.valid)
            << c.what << ": " << why;
        // The count is compared only for accepted streams; the 0 in refused rows is a filler.
        if (c.valid)
            EXPECT_EQ(info.temps, c.temps) << c.what;
    }
}

// Token streams come from downloaded files: nothing is read past them.
TEST(D3dShader, MalformedStreamsAreRefused) {
    // Stays legal and is shown to pass first, so the streams cut from it are refused for the cut
    // alone.
    Sh ok(VS11);
    ok.DclInput(0).Mov(RASTOUT, 0, INPUT, 0);
    std::vector<uint32_t> good = ok.End();
    ASSERT_TRUE(Valid(good));
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
        size_t count;  // 0: all of them
    };
    std::vector<uint32_t> noEnd = ok.t;
    // 0x7FFFFFFE is the comment opcode with the largest length, 32767 tokens, while only the end
    // token follows it.
    std::vector<uint32_t> longComment = Sh(VS11).Op(0x7FFFFFFE, {}).End();
    std::vector<uint32_t> bareParam =
        Sh(VS11).Op(MOV, {Dst(TEMP, 0) & 0x7FFFFFFF, Src(INPUT, 0)}).End();
    std::vector<uint32_t> sized = Sh(0xFFFE0200).Op(MOV, {Dst(TEMP, 0), Src(INPUT, 0)}).End();
    // Index 1 is the mov's opcode token. Its length of 2 becomes 15 while three tokens remain
    // after it, so trusting the length would read past the stream.
    sized[1] |= 0x0F000000;  // claims 15 parameters
    const Case cases[] = {
        {"no end token", noEnd, 0},
        {"cut before the end", good, good.size() - 1},
        {"cut inside an instruction", good, 4},
        {"comment longer than the stream", longComment, 0},
        {"parameter without its marker bit", bareParam, 0},
        {"instruction length past the end", sized, 0},
        {"vs_1_0", Sh(0xFFFE0100).End(), 0},
        {"vs_4_0", Sh(0xFFFE0400).End(), 0},
        {"ps_1_0", Sh(0xFFFF0100).End(), 0},
        {"no version", {0x00000101, END}, 0},
        {"empty", {}, 0},
    };
    for (const Case& c : cases) {
        // An empty stream also has count 0, and its size is 0 as well, so it is passed on as no
        // tokens at all.
        size_t n = c.count ? c.count : c.tokens.size();
        EXPECT_FALSE(D3dShaderValidate(c.tokens.data(), n, 96, nullptr)) << c.what;
    }
}

TEST(D3dShader, EveryRecognisedVersionHasALegalShader) {
    struct Case {
        const char* what;
        std::vector<uint32_t> tokens;
    };
    auto ps1 = [](uint32_t v) {
        return Sh(v).Op(TEX, {Dst(ADDR, 0)}).Mov(TEMP, 0, ADDR, 0).End();
    };
    auto ps2 = [](uint32_t v) {
        return Sh(v)
            .Op(DCL, {0x80000000u, Dst(ADDR, 0)})
            .Op(DCL, {0x90000000u, Dst(SAMPLER, 0)})
            .Op(TEX, {Dst(TEMP, 0), Src(ADDR, 0), Src(SAMPLER, 0)})
            .Mov(COLOROUT, 0, TEMP, 0)
            .End();
    };
    auto vs2 = [](uint32_t v) {
        return Sh(v)
            .DclInput(0)
            .Op(MOVA, {Dst(ADDR, 0), Src(INPUT, 0)})
            .Mov(RASTOUT, 0, INPUT, 0)
            .End();
    };
    // The shaders touch the edge of a version where it has its own: o11 is the last output of
    // vs_3_0, and r5 and t5 are the last temporary and coordinate of ps_1_4. In the declarations,
    // 0x90000000 marks a 2-D sampler and 0x80000005 a texture coordinate input.
    const Case cases[] = {
        {"vs_2_0", vs2(0xFFFE0200)},
        {"vs_2_x", vs2(0xFFFE0201)},
        {"vs_3_0", Sh(0xFFFE0300).DclInput(0).Mov(TEXOUT, 11, INPUT, 0).End()},
        {"ps_1_1", ps1(0xFFFF0101)},
        {"ps_1_2", ps1(0xFFFF0102)},
        {"ps_1_3", ps1(0xFFFF0103)},
        {"ps_1_4", Sh(0xFFFF0104).Op(TEX, {Dst(TEMP, 5), Src(ADDR, 5)}).End()},
        {"ps_2_0", ps2(0xFFFF0200)},
        {"ps_3_0", Sh(0xFFFF0300)
                       .Op(DCL, {0x80000005u, Dst(INPUT, 0)})
                       .Op(DCL, {0x90000000u, Dst(SAMPLER, 0)})
                       .Op(TEX, {Dst(TEMP, 0), Src(INPUT, 0), Src(SAMPLER, 0)})
                       .Mov(COLOROUT, 0, TEMP, 0)
                       .End()},
    };
    const char* why = nullptr;
    for (const Case& c : cases)
        EXPECT_TRUE(Valid(c.tokens, 256, &why)) << c.what << ": " << why;

    // And what a pixel version forbids.
    auto arith = [](uint32_t v, int n) {
        // Repeats mov r0, r1, whose registers exist in every pixel version, so only the number of
        // arithmetic instructions can decide: 8 fit ps_1_1 and 64 fit ps_2_0.
        Sh s(v);
        for (int i = 0; i < n; ++i)
            s.Mov(TEMP, 0, TEMP, 1);
        return s.End();
    };
    EXPECT_TRUE(Valid(arith(0xFFFF0101, 8)));
    EXPECT_FALSE(Valid(arith(0xFFFF0101, 9)));
    EXPECT_TRUE(Valid(arith(0xFFFF0200, 64)));
    EXPECT_FALSE(Valid(arith(0xFFFF0200, 65)));
    EXPECT_FALSE(Valid(Sh(0xFFFF0101).Mov(TEMP, 2, TEMP, 0).End()));   // r2 in ps_1_1
    EXPECT_FALSE(Valid(Sh(0xFFFF0104).Mov(ADDR, 0, TEMP, 0).End()));   // t is read-only in 1.4
    EXPECT_FALSE(Valid(Sh(0xFFFF0200).Mov(TEMP, 0, COLOROUT, 0).End()));  // oC0 is write-only
    // Pixel shaders have declarations only from 2.0 on; the same instruction is legal in the
    // ps_2_0 shader above.
    EXPECT_FALSE(Valid(Sh(0xFFFF0101).Op(DCL, {0x80000000u, Dst(ADDR, 0)}).End()));
}

using D3dShaderDevice = d3dtest::D3dFixture;

// The device checks versions against its caps; the software vertex
// pipeline runs every vertex shader version.
TEST_F(D3dShaderDevice, CreationChecksVersionsAgainstTheCaps) {
    // Selects an adapter limited to shader model 1 before the device is made, so the vs_3_0 and
    // ps_2_0 streams, though well formed, are refused by the caps.
    UseProfile("sm1");
    ASSERT_EQ(Create(), D3D_OK);
    std::vector<uint32_t> vs30 = Sh(0xFFFE0300).DclInput(0).Mov(TEXOUT, 0, INPUT, 0).End();
    std::vector<uint32_t> ps20 = Sh(0xFFFF0200).Mov(COLOROUT, 0, TEMP, 0).End();
    std::vector<uint32_t> ps14 = Sh(0xFFFF0104).Mov(TEMP, 0, TEMP, 1).End();
    IDirect3DVertexShader9* vs = nullptr;
    IDirect3DPixelShader9* ps = nullptr;
    EXPECT_EQ(m_device->CreateVertexShader(vs30.data(), &vs), D3DERR_INVALIDCALL);
    EXPECT_EQ(m_device->CreatePixelShader(ps20.data(), &ps), D3DERR_INVALIDCALL);
    ASSERT_EQ(m_device->CreatePixelShader(ps14.data(), &ps), D3D_OK);
    // With no buffer given, GetFunction reports only the size, in bytes: five tokens here, end
    // token included, make 20.
    UINT bytes = 0;
    ps->GetFunction(nullptr, &bytes);
    EXPECT_EQ(bytes, ps14.size() * 4);
    ps->Release();
    // A length smaller than the stream is a stream without an end.
    EXPECT_EQ(m_device->CreatePixelShader(ps14.data(), &ps, ps14.size() - 1), D3DERR_INVALIDCALL);
    // The largest vs_1_1 shader needs the 96 constants this adapter has.
    std::vector<uint32_t> largest = LargestVs11().End();
    ASSERT_EQ(m_device->CreateVertexShader(largest.data(), &vs, largest.size()), D3D_OK);
    vs->Release();

    // The hardware device is let go before Create fills m_device again. The second device has the
    // same profile but software vertex processing, so the vs_3_0 stream refused above is now
    // accepted.
    m_device->Release();
    m_device = nullptr;
    ASSERT_EQ(Create(D3DCREATE_SOFTWARE_VERTEXPROCESSING), D3D_OK);
    ASSERT_EQ(m_device->CreateVertexShader(vs30.data(), &vs), D3D_OK);
    vs->Release();
    D3DCAPS9 caps{};
    m_device->GetDeviceCaps(&caps);
    std::vector<float> c(size_t(caps.MaxVertexShaderConst) * 4, 1.0f);
    EXPECT_EQ(m_device->SetVertexShaderConstantF(0, c.data(), caps.MaxVertexShaderConst), D3D_OK);
    // The same count from register 1 ends one register past the file, so the whole call is
    // refused.
    EXPECT_EQ(m_device->SetVertexShaderConstantF(1, c.data(), caps.MaxVertexShaderConst),
              D3DERR_INVALIDCALL);
    // Under this profile the pixel constants are c0 to c7, so 7 is the last register and 8 the
    // first refused.
    EXPECT_EQ(m_device->SetPixelShaderConstantF(7, c.data(), 1), D3D_OK);
    EXPECT_EQ(m_device->SetPixelShaderConstantF(8, c.data(), 1), D3DERR_INVALIDCALL);
}

// The kind of shader a Get entry point hands out (declared only).
template <class S>
S* ShaderOf(HRESULT (IDirect3DDevice9::*)(S**));

// Vertex and pixel shaders, their slots and constants, and the index
// buffer's slot answer alike: the wrong kind of stream, a missing argument,
// an object of another device and a register range past the end are
// refused; a slot hands out what it holds with a reference.
TEST_F(D3dShaderDevice, BothKindsAnswerEveryCallAlike) {
    ASSERT_EQ(Create(), D3D_OK);
    D3DPRESENT_PARAMETERS pp = Windowed();
    IDirect3DDevice9* other = nullptr;
    ASSERT_EQ(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                  &pp, &other),
              D3D_OK);
    const std::vector<uint32_t> vs = Sh(0xFFFE0101).DclInput(0).Mov(TEXOUT, 0, INPUT, 0).End();
    const std::vector<uint32_t> ps = Sh(0xFFFF0200).Mov(COLOROUT, 0, TEMP, 0).End();
    D3DCAPS9 caps{};
    m_device->GetDeviceCaps(&caps);
    struct Kind {
        const char* name;
        // Takes the device as an argument, unlike `set` and `get`, because the test also creates a
        // shader on the other device. The shader types differ between the kinds and are hidden
        // behind IUnknown9; the constant calls have the same signature in both, so plain member
        // pointers do.
        std::function<HRESULT(IDirect3DDevice9*, const std::vector<uint32_t>*, IUnknown9**)> create;
        std::function<HRESULT(IUnknown9*)> set;
        std::function<HRESULT(IUnknown9**)> get;
        HRESULT (IDirect3DDevice9::*setConsts)(UINT, const float*, UINT);
        HRESULT (IDirect3DDevice9::*getConsts)(UINT, float*, UINT);
        const std::vector<uint32_t>* own;
        const std::vector<uint32_t>* wrong;
        UINT regs;
    };
    IDirect3DDevice9* d = m_device;
    // One kind's calls through the device's entry points of that kind.
    auto kind = [d](const char* name, auto create, auto set, auto get, auto setConsts,
                    auto getConsts, const std::vector<uint32_t>* own,
                    const std::vector<uint32_t>* wrong, UINT regs) {
        using S = std::remove_pointer_t<decltype(ShaderOf(get))>;
        // The shader type S is deduced from the Get entry point through ShaderOf, which needs no
        // body because decltype never calls it. The lambdas cast between S and IUnknown9 so that
        // both kinds fit one table.
        return Kind{name,
                    [create](IDirect3DDevice9* dev, const std::vector<uint32_t>* t, IUnknown9** u) {
                        // Starts as a non-null dummy, never dereferenced, so that a null seen by
                        // the caller after a refusal proves that the device cleared the output
                        // itself.
                        S* s = reinterpret_cast<S*>(1);
                        HRESULT r = (dev->*create)(t ? t->data() : nullptr, u ? &s : nullptr, 0);
                        if (u)
                            *u = s;
                        return r;
                    },
                    [d, set](IUnknown9* s) { return (d->*set)(static_cast<S*>(s)); },
                    [d, get](IUnknown9** u) {
                        S* s = nullptr;
                        HRESULT r = (d->*get)(u ? &s : nullptr);
                        if (u)
                            *u = s;
                        return r;
                    },
                    setConsts, getConsts, own, wrong, regs};
    };
    const Kind kinds[] = {
        kind("vertex", &IDirect3DDevice9::CreateVertexShader, &IDirect3DDevice9::SetVertexShader,
             &IDirect3DDevice9::GetVertexShader, &IDirect3DDevice9::SetVertexShaderConstantF,
             &IDirect3DDevice9::GetVertexShaderConstantF, &vs, &ps, caps.MaxVertexShaderConst),
        kind("pixel", &IDirect3DDevice9::CreatePixelShader, &IDirect3DDevice9::SetPixelShader,
             &IDirect3DDevice9::GetPixelShader, &IDirect3DDevice9::SetPixelShaderConstantF,
             &IDirect3DDevice9::GetPixelShaderConstantF, &ps, &vs, 32),
    };
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        IUnknown9* shader = nullptr;
        EXPECT_EQ(k.create(d, k.wrong, &shader), D3DERR_INVALIDCALL);
        EXPECT_EQ(shader, nullptr);
        EXPECT_EQ(k.create(d, nullptr, &shader), D3DERR_INVALIDCALL);
        EXPECT_EQ(shader, nullptr);
        EXPECT_EQ(k.create(d, k.own, nullptr), D3DERR_INVALIDCALL);
        IUnknown9* foreign = nullptr;
        // The stream is legal and the shader is created; only its owner is wrong, so the refusal
        // below comes from binding it to `d`.
        ASSERT_EQ(k.create(other, k.own, &foreign), D3D_OK);
        EXPECT_EQ(k.set(foreign), D3DERR_INVALIDCALL);
        foreign->Release();

        ASSERT_EQ(k.create(d, k.own, &shader), D3D_OK);
        ASSERT_EQ(k.set(shader), D3D_OK);
        IUnknown9* got = nullptr;
        ASSERT_EQ(k.get(&got), D3D_OK);
        EXPECT_EQ(got, shader);
        EXPECT_EQ(got->Release(), 1u);  // Get's reference: the slot binds without one
        EXPECT_EQ(k.get(nullptr), D3DERR_INVALIDCALL);
        // Once the slot is empty, the reference from creation is the only one left, which is why
        // the Release below must return 0.
        ASSERT_EQ(k.set(nullptr), D3D_OK);
        ASSERT_EQ(k.get(&got), D3D_OK);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(shader->Release(), 0u);

        // Eight floats are two registers of four, matching the count of 2 in the calls below.
        const float four[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        float back[8] = {};
        // With 32 pixel registers this covers 30 and 31, the last two. Starting at 31 would need
        // register 32, so the same count is refused there.
        EXPECT_EQ((d->*k.setConsts)(k.regs - 2, four, 2), D3D_OK);
        EXPECT_EQ((d->*k.getConsts)(k.regs - 2, back, 2), D3D_OK);
        EXPECT_EQ(std::vector<float>(back, back + 8), std::vector<float>(four, four + 8));
        EXPECT_EQ((d->*k.setConsts)(k.regs - 1, four, 2), D3DERR_INVALIDCALL);
        EXPECT_EQ((d->*k.getConsts)(k.regs - 1, back, 2), D3DERR_INVALIDCALL);
        // A start beyond the end is refused even when nothing is to be copied; a start exactly at
        // the end with count 0, checked last, is an empty range and accepted.
        EXPECT_EQ((d->*k.setConsts)(k.regs + 1, four, 0), D3DERR_INVALIDCALL);
        // In 32 bits 1 + 0xFFFFFFFF wraps to 0, so a check that merely adds start and count would
        // let this through; the range test must not overflow.
        EXPECT_EQ((d->*k.getConsts)(1, back, 0xFFFFFFFFu), D3DERR_INVALIDCALL);
        EXPECT_EQ((d->*k.setConsts)(0, nullptr, 1), D3DERR_INVALIDCALL);
        EXPECT_EQ((d->*k.getConsts)(0, nullptr, 1), D3DERR_INVALIDCALL);
        EXPECT_EQ((d->*k.setConsts)(k.regs, four, 0), D3D_OK);
    }

    // The index buffer's slot, alike.
    IDirect3DIndexBuffer9* indices = nullptr;
    IDirect3DIndexBuffer9* foreignIndices = nullptr;
    ASSERT_EQ(d->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &indices, nullptr), D3D_OK);
    ASSERT_EQ(other->CreateIndexBuffer(12, 0, D3DFMT_INDEX16, D3DPOOL_MANAGED, &foreignIndices,
                                       nullptr),
              D3D_OK);
    // The buffer is valid but belongs to the other device, the same rule as for shaders.
    EXPECT_EQ(d->SetIndices(foreignIndices), D3DERR_INVALIDCALL);
    ASSERT_EQ(d->SetIndices(indices), D3D_OK);
    IDirect3DIndexBuffer9* got = nullptr;
    ASSERT_EQ(d->GetIndices(&got), D3D_OK);
    EXPECT_EQ(got, indices);
    // Gives back the reference GetIndices added, leaving only the one from creation for the
    // Release further down.
    got->Release();
    EXPECT_EQ(d->GetIndices(nullptr), D3DERR_INVALIDCALL);
    // Unbinds the buffer before its last reference goes, so the slot is not left pointing at it.
    ASSERT_EQ(d->SetIndices(nullptr), D3D_OK);
    indices->Release();
    foreignIndices->Release();
    other->Release();
}

}  // namespace

}  // namespace shadertest
