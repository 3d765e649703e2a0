// Precompiled shaders: the check of DX9S chunks built by the test builder,
// the technique choice, sampler rewriting, passes applied on the device's
// trace with their constants, and the stage fallback for chunks that fail.
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "base/rtl/log.h"
#include "engine/gr/dx9/dx9drawtest.h"
#include "engine/gr/dx9/dx9shbinarytest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using dx9s::Chunk;

// Starts from the builder's simple chunk so that its shaders and sampler records stay usable, then
// replaces the technique list with one technique per pair, in the order given. That order matters:
// the choice returns an index into it.
Chunk Techniques(std::vector<std::pair<std::string, uint16_t>> classes) {
    Chunk c = dx9s::Simple();
    c.techniques.clear();
    for (auto& [name, ps] : classes) {
        dx9s::Technique t;
        t.name = name;
        t.psVersion = ps;
        // Sampler index 0 must exist in the chunk, and the simple chunk's first record serves for
        // it; an index past the records would fail the check.
        t.passes[0].samplers = {0};
        c.techniques.push_back(t);
    }
    return c;
}

// Quality 3 asks for a name starting with h, 2 for m and 1 for l; techniques needing a higher
// shader version than the adapter's are passed over. If the wanted letter never turns up, the last
// supported technique wins: with h and m at quality 1 that is index 1. With h on 0x200 and l on
// 0x101 under an adapter at 0x104, index 0 is passed over and index 1 remains, although quality 3
// asked for h.
TEST(Dx9ShaderBinaryChoice, QualityAndVersionsPickTheTechnique) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, uint16_t>> techniques;
        uint32_t quality, ps;
        // Index into the technique list, or 0xFFFFFFFF when none is chosen.
        uint32_t want;
    };
    const Case cases[] = {
        {"h m l, quality 3", {{"h", 0x101}, {"m", 0x101}, {"l", 0x101}}, 3, 0x200, 0},
        {"h m l, quality 2", {{"h", 0x101}, {"m", 0x101}, {"l", 0x101}}, 2, 0x200, 1},
        {"h m l, quality 1", {{"h", 0x101}, {"m", 0x101}, {"l", 0x101}}, 1, 0x200, 2},
        {"h m, quality 1: the last supported", {{"h", 0x101}, {"m", 0x101}}, 1, 0x200, 1},
        {"h on 2.0, l on 1.1, adapter 1.4", {{"high", 0x200}, {"low", 0x101}}, 3, 0x104, 1},
        {"quality 0: none", {{"h", 0x101}}, 0, 0x200, 0xFFFFFFFF},
        {"nothing supported", {{"h", 0x300}}, 3, 0x200, 0xFFFFFFFF},
        {"another letter is taken at once", {{"x", 0x101}, {"h", 0x101}}, 3, 0x200, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = Techniques(c.techniques).Build();
        // The choice follows offsets without checking them again, so a chunk that fails here must
        // end the test before the next call.
        ASSERT_TRUE(Dx9ShaderBinaryValidateData(bytes.data(), bytes.size()));
        EXPECT_EQ(Dx9ShaderBinaryChooseTechnique(bytes.data(), c.quality, c.ps, 0x200, 9), c.want);
    }
}

// Sets the word at a byte position of a built chunk.
void Poke(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    // Copies rather than casting the pointer, so the position needs no alignment; at + 4 must not
    // pass the end of the vector, which is not grown.
    std::memcpy(bytes.data() + at, &value, 4);
}
uint32_t Peek(const std::vector<uint8_t>& bytes, size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
}
// The position the self-relative offset at `at` leads to.
size_t Target(const std::vector<uint8_t>& bytes, size_t at) {
    // The offset is signed and counts from its own position, not from the start of the chunk. A
    // word of -40 at byte 28 leads to 28 - 40 = -12, which lies before the chunk; one of the cases
    // below pokes just that.
    return size_t(int64_t(at) + int32_t(Peek(bytes, at)));
}

// Each case damages one thing in a fresh chunk, so a refusal can be put down to that change. Valid
// neighbours sit beside several of the bad cases (seven samplers beside eight, a render-state
// block of the right length beside one too long) to show that the limit itself is right and not
// merely strict.
TEST(Dx9ShaderBinaryCheck, EveryExtentCountAndIndexIsChecked) {
    struct Case {
        const char* what;
        // Runs before the chunk is built, so the builder lays out the changed content with
        // matching offsets; null leaves the chunk as it is.
        void (*change)(Chunk&);
        // Runs on the built bytes, for damage to the layout itself. The header words used are the
        // byte count at 4, the sampler count at 8 and the offsets of the sampler, shader and
        // technique tables at 12, 20 and 28. The count 0x40000000 is a sharp one: times 4 bytes an
        // entry it is 2^32, which would wrap to 0 in 32-bit arithmetic.
        void (*poke)(std::vector<uint8_t>&);
        bool valid;
    };
    // A block is a mask followed by one value for each set bit: one mask word for samplers, two
    // for render states. So {0x60, 2} has two bits but one value, and {1u << 22, 0, 1, 5} has one
    // bit but two values. Bit 20 of the second render-state word is state 32 + 20 = 52. Shader 0
    // of the simple chunk is the pixel shader and 1 the vertex shader; index 2, the shader count,
    // is out of range for a pixel shader but means a generated one for a vertex shader.
    const Case cases[] = {
        {"the builder's chunk", nullptr, nullptr, true},
        {"eight samplers in a pass", [](Chunk& c) { c.techniques[0].passes[0].samplers.assign(8, 0); },
         nullptr, false},
        {"seven samplers", [](Chunk& c) { c.techniques[0].passes[0].samplers.assign(7, 0); },
         nullptr, true},
        {"a sampler index past the records",
         [](Chunk& c) { c.techniques[0].passes[0].samplers = {1}; }, nullptr, false},
        {"a sampler block one word short", [](Chunk& c) { c.samplers[0].block = {0x60, 2}; },
         nullptr, false},
        {"a sampler state without a default", [](Chunk& c) { c.samplers[0].block = {0x8, 0}; },
         nullptr, false},
        {"a render-state block one word long",
         [](Chunk& c) { c.techniques[0].passes[0].renderStates = {1u << 22, 0, 1, 5}; }, nullptr,
         false},
        {"a render state with its words",
         [](Chunk& c) { c.techniques[0].passes[0].renderStates = {1u << 22, 0, 1}; }, nullptr,
         true},
        {"a render state without a default (stencil)",
         [](Chunk& c) { c.techniques[0].passes[0].renderStates = {0, 1u << 20, 1}; }, nullptr,
         false},
        {"the pixel shader index past the table",
         [](Chunk& c) { c.techniques[0].passes[0].pixelShader = 2; }, nullptr, false},
        {"a vertex shader where the pixel shader goes",
         [](Chunk& c) { c.techniques[0].passes[0].pixelShader = 1; }, nullptr, false},
        {"a pixel shader where the vertex shader goes",
         [](Chunk& c) { c.techniques[0].passes[0].vertexShader = 0; }, nullptr, false},
        {"the generated vertex shader", [](Chunk& c) { c.techniques[0].passes[0].vertexShader = 2; },
         nullptr, true},
        {"eight coordinate sets",
         [](Chunk& c) {
             // Both lists grow to eight together, so the refusal comes from the number of sets and
             // not from lists of different lengths.
             c.techniques[0].passes[0].codes.assign(8, 0);
             c.techniques[0].passes[0].transforms.assign(8, 0xFFFFFFFF);
         },
         nullptr, false},
        {"a technique id", [](Chunk& c) { c.techniques[0].id = 0x1234; }, nullptr, false},
        {"a pass id", [](Chunk& c) { c.techniques[0].passes[0].id = 0; }, nullptr, false},
        {"a byte count past the bytes", nullptr,
         [](std::vector<uint8_t>& b) { Poke(b, 4, Peek(b, 4) + 4); }, false},
        {"the sampler table outside the chunk", nullptr,
         [](std::vector<uint8_t>& b) { Poke(b, 12, 0x7FFFFFF0); }, false},
        {"the technique table before the chunk", nullptr,
         [](std::vector<uint8_t>& b) { Poke(b, 28, uint32_t(-40)); }, false},
        {"a sampler count past the chunk", nullptr,
         [](std::vector<uint8_t>& b) { Poke(b, 8, 0x40000000); }, false},
        {"a shader's tokens past its end", nullptr,
         [](std::vector<uint8_t>& b) {
             // Two steps: the header word at 20 leads to the shader table, and the table's first
             // entry, again relative to itself, leads to the first shader record.
             size_t shader = Target(b, Target(b, 20));
             Poke(b, shader + 8, 0x10000);
         },
         false},
        {"a constant of no registers", nullptr,
         [](std::vector<uint8_t>& b) {
             size_t shader = Target(b, Target(b, 20));
             // The record's word at 20 is itself a self-relative offset, so the poke lands on the
             // first word it leads to, not in the record.
             Poke(b, Target(b, shader + 20), 3);
         },
         false},
        {"a name without its end", nullptr,
         [](std::vector<uint8_t>& b) {
             size_t technique = Target(b, Target(b, 28));
             // Aims the name at the chunk's last byte, counting from the offset's own position.
             // With 400 bytes and a technique at 100 the word becomes 399 - 108 = 291, and 108 +
             // 291 is 399 again.
             Poke(b, technique + 8, uint32_t(b.size() - 1 - (technique + 8)));
             // The name now starts inside the chunk but has no zero byte before the end, so
             // checking where it starts is not enough.
             b.back() = 'h';
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chunk chunk = dx9s::Simple();
        if (c.change)
            c.change(chunk);
        std::vector<uint8_t> bytes = chunk.Build();
        if (c.poke)
            c.poke(bytes);
        EXPECT_EQ(Dx9ShaderBinaryValidateData(bytes.data(), bytes.size()), c.valid);
    }
}

// The result is the count, the index where each block starts, then the blocks; with two samplers
// the first block starts at 1 + 2 = 3. Bits 5, 6, 7 and 10 of a mask are MAG, MIN, MIP and
// MAXANISOTROPY, so 0x60 becomes 0x60 | 0x80 | 0x400 = 0x4e0. Values follow in ascending bit
// order, which is why MIP's 2 lands between MIN's 3 and the level. A block with no MIN at all,
// such as {0x20, 2}, is switched too.
TEST(Dx9ShaderBinarySamplers, LinearSamplersBecomeAnisotropicUnlessTheyAskForPoints) {
    using W = std::vector<uint32_t>;
    // {MAG, MIN linear}: MIN anisotropic, MIP linear, MAXANISOTROPY 8 added.
    EXPECT_EQ(Dx9ShaderBinaryBuildSamplers({{0x60, 2, 2}}, 8), (W{1, 2, 0x4e0, 2, 3, 2, 8}));
    // MINFILTER point stays as it is; the sampler after it still switches.
    EXPECT_EQ(Dx9ShaderBinaryBuildSamplers({{0x40, 1}, {0x20, 2}}, 4),
              (W{2, 3, 5, 0x40, 1, 0x4e0, 2, 3, 2, 4}));
    // MIPFILTER none, or a higher anisotropy than the adapter's, stay too.
    EXPECT_EQ(Dx9ShaderBinaryBuildSamplers({{0x80, 0}, {0x400, 16}}, 8),
              (W{2, 3, 5, 0x80, 0, 0x400, 16}));
    // Without anisotropy the blocks are copied.
    EXPECT_EQ(Dx9ShaderBinaryBuildSamplers({{0x60, 2, 2}}, 0), (W{1, 2, 0x60, 2, 2}));
}

// The builder's chunks as the fuzz target's seeds: the files must be what
// the builder makes (QV_WRITE_SEEDS=1 writes them).
TEST(Dx9ShaderBinarySeeds, TheFuzzSeedsAreTheBuildersChunks) {
    std::vector<std::pair<std::string, Chunk>> seeds = {{"simple", dx9s::Simple()}};
    // No version here is above 0x200, the one the fuzz target passes, so the pixel shader versions
    // keep none of the three from being chosen.
    Chunk three = Techniques({{"h", 0x200}, {"m", 0x104}, {"l", 0x101}});
    seeds.emplace_back("three-techniques", three);
    Chunk two = dx9s::Simple();
    // The second pass starts as a copy of the first; std::vector allows pushing one of its own
    // elements even when it has to reallocate.
    two.techniques[0].passes.push_back(two.techniques[0].passes[0]);
    two.techniques[0].passes[1].vertexShader = 2;
    two.techniques[0].passes[1].renderStates = {1u << 22, 0, 1};
    // Codes and transforms run in parallel, one entry per coordinate set, so both lists must keep
    // the same length; 0xFFFFFFFF is a set without a transform.
    two.techniques[0].passes[1].codes = {0, 0x100};
    two.techniques[0].passes[1].transforms = {0, 0xFFFFFFFF};
    seeds.emplace_back("two-passes", two);
    // Only the presence of the variable counts, whatever its value.
    bool write = std::getenv("QV_WRITE_SEEDS") != nullptr;
    for (auto& [name, chunk] : seeds) {
        std::vector<uint8_t> bytes = chunk.Build();
        // A seed that fails the check would make the fuzz target return at once, never reaching
        // the technique choice or the sampler rebuild.
        EXPECT_TRUE(Dx9ShaderBinaryValidateData(bytes.data(), bytes.size())) << name;
        std::string path = TestDataPath("engine/gr/dx9/testdata/dx9shbinary_fuzz/" + name);
        if (write) {
            // The temporary stream closes at the end of the statement, so the read below sees the
            // whole file. Binary mode keeps newline bytes from being translated on Windows.
            std::ofstream(path, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        }
        std::string file = TestReadFile(path);
        // Compared after writing as well, so a write that failed shows up here.
        EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.end()), bytes) << name;
    }
}

// Draw fixture with the highest shader quality and a log queue of its own, so tests can tell a
// logged fallback to stage shaders from a silent one.
class Dx9ShaderBinary : public Dx9DrawFixture {
protected:
    void SetUp() override {
        // The base goes first because the next line already uses m_context.
        Dx9DrawFixture::SetUp();
        m_context->shaderQuality = 3;
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        // Closed before the base is torn down, the reverse of SetUp.
        LogQueueClose(m_log);
        Dx9DrawFixture::TearDown();
    }
    bool Logged(const char16_t* text) { return TestLogHas(TestLogRead(m_log), 2, text); }
    LogQueueNode* m_log = nullptr;
};

// In units of 100 ns this is 28800 s plus 5 s. The draw test expects grTime to be 5.0, so the
// 28800 s must drop out of the constant.
uint64_t FileTime() {
    return 288000000000ull + 50000000ull;
}

TEST_F(Dx9ShaderBinary, APrecompiledPassDrawsWithItsShadersAndConstants) {
    g_core.binaries[7] = FakeBinary{dx9s::Simple().Build(), 0, {}};
    g_core.textureSets[10] = {100};
    g_core.textures[100] = MakeTexture(4, 4, 1, GR_FORMAT_ARGB8888, 0xFFFFFFFF);
    Dx9TestSetFileTime(FileTime);
    DdiCmdLight light{};
    light.lightType = GR_LIGHT_DIRECTIONAL;
    light.color[0] = 1;
    light.position[2] = 1;
    light.farDistance = 10;
    ASSERT_EQ(Dx9LightSet(m_context, &light), 0u);
    TaggedGeoset(90, GR_FVF_POSITION | GR_FVF_NORMAL, 1);
    // Lit, but draw flag 0x1000 leaves the directional light out.
    Batch b;
    // The colour is ARGB: 0x80FF0000 gives red 255/255 = 1 and alpha 128/255 = 0.50196, the values
    // looked for in both constant shadows below.
    b.Material(7, 0x80000).TextureSet(10).Draw(90, 0, 0x1000, 1, 0x80FF0000);
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(D3dTraceCount("CreatePixelShader"), 1u);
    EXPECT_EQ(D3dTraceCount("CreateVertexShader"), 1u);
    EXPECT_EQ(D3dTraceCount("DrawIndexedPrimitive"), 1u);
    // The pass set its pixel shader; the batch's end took it off again.
    std::vector<uint64_t> pixelShaders;
    for (const D3dCall& call : D3dTrace())
        if (call.method == "SetPixelShader")
            pixelShaders.push_back(call.args.at(0));
    // Stops the test on any other count, as both entries are read next.
    ASSERT_EQ(pixelShaders.size(), 2u);
    EXPECT_NE(pixelShaders[0], 0u);
    EXPECT_EQ(pixelShaders[1], 0u);
    EXPECT_EQ(m_context->selected.samplerCount, 1u);
    // Pixel constants: grModelColor (1, 0, 0, 0.50196) at c0; the first
    // directional light's direction, zero, at c1; matGlow, given by
    // neither the draw nor the device, zeros at c2.
    const float(*ps)[4] = m_context->shaderState->psConstShadow;
    EXPECT_EQ(ps[0][0], 1.0f);
    EXPECT_EQ(ps[0][1], 0.0f);
    EXPECT_NEAR(ps[0][3], 0.50196f, 1e-5f);
    // Exact on purpose: the alpha is scaled by the reciprocal of 255, which can differ in the last
    // bit from dividing by 255.
    EXPECT_EQ(ps[0][3], 128.0f * (1.0f / 255.0f));
    for (int r = 1; r <= 2; ++r)
        EXPECT_EQ(ps[r][0] + ps[r][1] + ps[r][2] + ps[r][3], 0.0f) << r;
    // Vertex constants: grModelColor at c4 and grTime 5.0 at c5.
    const float(*vs)[4] = m_context->shaderState->vsConstShadow;
    EXPECT_EQ(vs[4][0], 1.0f);
    EXPECT_NEAR(vs[4][3], 0.50196f, 1e-5f);
    // The time fills all four components of its register.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(vs[5][i], 5.0f);
    // The ambient sum still counts the light left out.
    EXPECT_EQ(m_context->selected.dirCount, 0u);
}

// A constant is looked up by id in the draw's own list first and in the device's constants after
// that.
TEST_F(Dx9ShaderBinary, MaterialConstantsComeFromTheDrawBeforeTheDevice) {
    g_core.binaries[7] = FakeBinary{dx9s::Simple().Build(), 0, {}};
    g_core.textureSets[10] = {100};
    g_core.textures[100] = MakeTexture(4, 4, 1, GR_FORMAT_ARGB8888, 0xFFFFFFFF);
    g_constantIds["matGlow"] = 3;
    DdiConstant device{};
    const float one[4] = {1, 1, 1, 1};
    std::memcpy(device.words, one, 16);
    // The device's constants are indexed by id, so four entries are needed to reach id 3.
    g_constants.assign(4, DdiConstant{});
    g_constants[3] = device;
    TaggedGeoset(90, GR_FVF_POSITION, 1);
    // The entry for id 1 comes first so that taking the first entry instead of matching the id
    // would give 9 rather than 7.
    std::vector<Dx9MaterialConstant> mine = {{1, {9, 9, 9, 9}}, {3, {7, 7, 7, 7}}};
    Batch b;
    b.Material(7, 0).TextureSet(10).Draw(90, 0, 0, 0, 0, &mine);
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(m_context->shaderState->psConstShadow[2][0], 7.0f);
    // The same material without a list of its own: the device's 1.0 must replace the 7.0 the
    // earlier draw left in the register.
    Batch d;
    d.Material(7, 0).TextureSet(10).Draw(90);
    ASSERT_EQ(d.Run(), 0u);
    EXPECT_EQ(m_context->shaderState->psConstShadow[2][0], 1.0f);
}

TEST_F(Dx9ShaderBinary, BumpMatricesFromModelDataAreClampedAndTexTransformsTransposed) {
    Chunk c = dx9s::Simple();
    dx9s::Pass& p = c.techniques[0].passes[0];
    p.vertexShader = 2;  // generated: it reads grTexTrans0
    p.passFlags = 0x400 | 0x800;
    p.codes = {0x8000};  // set 0 through a 2-D matrix
    p.transforms = {0x100};
    g_core.binaries[7] = FakeBinary{c.Build(), 0, {0}};
    g_core.textureSets[10] = {100};
    g_core.textures[100] = MakeTexture(4, 4, 1, GR_FORMAT_ARGB8888, 0xFFFFFFFF);
    const float nan = std::nanf("");
    // One value above the range, one below, one inside and a NaN: they should reach the device as
    // 1, -1, 0.5 and 0.
    g_core.models[5].perturb = {2.0f, -3.0f, 0.5f, nan};
    // Each element holds its own index, so a row and a column can't be mistaken for each other.
    std::vector<float> tex(16, 0);
    for (int i = 0; i < 16; ++i)
        tex[size_t(i)] = float(i);
    g_core.models[5].tex = tex;
    TaggedGeoset(90, GR_FVF_POSITION | GR_FVF_TEXCOORDS(1), 1);
    Batch b;
    b.Material(7, 0).TextureSet(10).Draw(90);
    ASSERT_EQ(b.Run(), 0u);
    std::vector<uint64_t> bump;
    // Keeps the calls for stage 0 and the four consecutive bump matrix states; the floats travel
    // as their bit patterns in integer arguments, hence D3dFloatArg in the comparison.
    for (const D3dCall& call : D3dTrace())
        if (call.method == "SetTextureStageState" && call.args.at(0) == 0 &&
            call.args.at(1) >= D3DTSS_BUMPENVMAT00 && call.args.at(1) <= D3DTSS_BUMPENVMAT00 + 3)
            bump.push_back(call.args.at(2));
    EXPECT_EQ(bump, (std::vector<uint64_t>{D3dFloatArg(1), D3dFloatArg(-1), D3dFloatArg(0.5f),
                                            D3dFloatArg(0)}));
    // The texture matrix goes transposed: its first register is column 0.
    int32_t word = m_context->selected.registers[DX9_CONST_TEX_TRANS0];
    // A word of -1 means the selected shader has no register for the matrix, and its low half
    // would index far outside the shadow.
    ASSERT_NE(word, -1);
    const float* r = m_context->shaderState->vsConstShadow[uint32_t(word) & 0xFFFF];
    // Element (row, column) is 4 * row + column, so column 0 starts 0, 4, 8; untransposed, the
    // register would start 0, 1, 2.
    EXPECT_EQ(r[0], 0.0f);
    EXPECT_EQ(r[1], 4.0f);
    EXPECT_EQ(r[2], 8.0f);
}

TEST_F(Dx9ShaderBinary, AGeneratedVertexShaderRegistersOnlyThePixelShader) {
    Chunk c = dx9s::Simple();
    c.techniques[0].passes[0].vertexShader = 2;  // shaderCount
    c.techniques[0].passes[0].codes = {0, 0x100, 0};
    c.techniques[0].passes[0].transforms = {0x1, 0x102, 0xFFFFFFFF};
    g_core.binaries[7] = FakeBinary{c.Build(), 0, {11, 12}};
    IDx9::DxShader* shader = Dx9ShaderGet(m_context, 7);
    ASSERT_EQ(shader->PassCount(), 1u);
    uint32_t vsId = 0, flags = 0, count = 0;
    const uint32_t* codes = nullptr;
    shader->GetVertexInfo(0, &vsId, &flags, &count, &codes);
    EXPECT_EQ(vsId, DX9_SHADER_GENERATED);
    EXPECT_EQ(count, 3u);
    Dx9ShaderCache* cache = m_context->shaderState->shaderCache;
    // The count at 0 belongs to the pixel shader and the one at 1 to the vertex shader. The chunk
    // still carries a vertex shader, but the pass doesn't name it, so it must gain no reference.
    EXPECT_EQ(Dx9ShaderCacheTestRefCount(cache, 0), 1u);
    EXPECT_EQ(Dx9ShaderCacheTestRefCount(cache, 1), 0u);
    // Transform words: an index of the table keeps bit 0x100; one past
    // the table's two entries is none.
    Dx9PassOutputs out{};
    uint32_t last = 0;
    ASSERT_EQ(Dx9ShaderApplyPass(m_context, 7, 0, &out, &last), 1u);
    // The table is {11, 12}. Word 0x1 picks entry 1, which is 12; 0x102 asks for entry 2, past the
    // end, and loses its 0x100 bit along with the index; 0xFFFFFFFF stays none.
    EXPECT_EQ(std::vector<uint32_t>(out.texTransforms, out.texTransforms + 3),
              (std::vector<uint32_t>{12, 0xFFFFFFFF, 0xFFFFFFFF}));
    EXPECT_TRUE(last);
    // Releasing the program gives the reference back.
    Dx9ShaderRelease(m_context, 7);
    EXPECT_EQ(Dx9ShaderCacheTestRefCount(cache, 0), 0u);
}

TEST_F(Dx9ShaderBinary, BadDataOrARefusedVertexShaderFallsBackToStages) {
    // An invalid chunk: stage shaders, and the log names the program.
    Chunk bad = dx9s::Simple();
    // The simple chunk has a single sampler record, so index 5 fails the check before any shader
    // is created.
    bad.techniques[0].passes[0].samplers = {5};
    g_core.binaries[7] = FakeBinary{bad.Build(), 0, {}};
    // Supplies the stages the fallback is built from.
    Pass(7, {kColorStage, kOutputStage});
    IDx9::DxShader* shader = Dx9ShaderGet(m_context, 7);
    EXPECT_EQ(shader->PassCount(), 1u);
    uint32_t vsId = 0, flags = 0, count = 0;
    const uint32_t* codes = nullptr;
    shader->GetVertexInfo(0, &vsId, &flags, &count, &codes);
    // Tells the two paths apart: the simple chunk's pass names a vertex shader of its own, while
    // stage shaders use a generated one.
    EXPECT_EQ(vsId, DX9_SHADER_GENERATED);
    EXPECT_TRUE(Logged(u"Invalid shader data for 7."));

    // Tokens the device refuses (a colour output past oD1): dropped while
    // loading, nothing registered stays behind.
    Chunk refused = dx9s::Simple();
    // The token array is well formed, so the chunk passes the check and the failure comes later,
    // when the device is asked to create the shader.
    refused.shaders[1].tokens = {0xFFFE0101, dx9s::OP_MOV, dx9s::Dst(dx9s::REG_ATTROUT, 2),
                                 dx9s::Src(dx9s::REG_CONST, 0), dx9s::OP_END};
    g_core.binaries[8] = FakeBinary{refused.Build(), 0, {}};
    Pass(8, {kColorStage, kOutputStage});
    IDx9::DxShader* fallback = Dx9ShaderGet(m_context, 8);
    EXPECT_EQ(fallback->PassCount(), 1u);
    EXPECT_TRUE(Logged(u"Invalid shader data for 8."));
    Dx9ShaderCache* cache = m_context->shaderState->shaderCache;
    // Neither the refused vertex shader nor the pixel shader of the same pass may keep a reference
    // once the load is given up.
    EXPECT_EQ(Dx9ShaderCacheTestRefCount(cache, 0) + Dx9ShaderCacheTestRefCount(cache, 1), 0u);
    EXPECT_EQ(Dx9ShaderCacheTestVariants(cache), 0u);
    // No technique at quality 0: silently stages.
    m_context->shaderQuality = 0;
    g_core.binaries[9] = FakeBinary{dx9s::Simple().Build(), 0, {}};
    Pass(9, {kColorStage, kOutputStage});
    EXPECT_EQ(Dx9ShaderGet(m_context, 9)->PassCount(), 1u);
    EXPECT_FALSE(Logged(u"Invalid shader data for 9."));
}

}  // namespace
}  // namespace dx9test
