// A material whose precompiled pixel shader does what a stage pass does
// draws the pixels of that stage pass, within one step of 255, through the
// back end and the software device: texture times the vertex colour,
// opaque, alpha-tested, additive and alpha-blended, the shader's blending
// and alpha test from its pass's render-state block, the stages' from
// their output stage's frame blend mode.
#include <cstring>

#include "engine/gr/dx9/dx9drawtest.h"
#include "engine/gr/dx9/dx9shbinarytest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr uint32_t kShequivClear = 0xFF204060;
constexpr uint32_t kShequivW = 64, kShequivH = 48;

std::vector<uint32_t> g_pixels;

void ShequivKeep(void*, uint32_t, uint32_t, uint32_t, const void* source, uint32_t format, uint32_t w,
          uint32_t h, uint32_t pitch) {
    g_pixels.clear();
    if (!source || format != GR_FORMAT_ARGB8888 || w != kShequivW || h != kShequivH)
        return;
    for (uint32_t y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(source) +
                                                      size_t(y) * pitch);
        g_pixels.insert(g_pixels.end(), row, row + w);
    }
}

// Clears, draws geoset 60 with a material, reads the frame back.
std::vector<uint32_t> Frame(uint32_t material) {
    Batch batch;
    batch.Material(material, 0).TextureSet(11).Draw(60, 0, 0, 0, 0xFFFFFFFF);
    Buffer b;
    b.Clear(kShequivClear).Append(batch.Bytes()).ReadFrame(ShequivKeep);
    g_pixels.clear();
    EXPECT_EQ(b.Run(), 0u);
    return g_pixels;
}

class Dx9ShaderEquivalence : public Dx9Res {};

TEST_F(Dx9ShaderEquivalence, ShadersDrawThePixelsOfTheirStagePass) {
    using namespace dx9s;
    Dx9Context* context = Live("sm2", kShequivW, kShequivH);
    context->shaderQuality = 3;
    ScriptCameraAndModel();
    // An 8 x 8 texture of varied texels, alpha too.
    FakeTexture t = MakeTexture(8, 8, 1, GR_FORMAT_ARGB8888, 0xFFFFFFFF);
    std::vector<uint8_t>& image = TextureImage(t, 0, 0);
    for (uint32_t i = 0; i < 64; ++i) {
        uint32_t c = 0x20000000u * (i % 8) + 0x1F000000u + (i * 0x2F1B37u & 0xFFFFFF);
        std::memcpy(image.data() + 4 * i, &c, 4);
    }
    g_core.textures[100] = t;
    g_core.textureSets[11] = {100};
    std::vector<Vertex> quad = {{-0.8f, 0.8f, 0.5f, {0, 0, -1}, 0xFFFF8040, 0, 0},
                                {0.8f, 0.8f, 0.5f, {0, 0, -1}, 0xC040FF80, 1, 0},
                                {-0.8f, -0.8f, 0.5f, {0, 0, -1}, 0x808040FF, 0, 1},
                                {0.8f, -0.8f, 0.5f, {0, 0, -1}, 0xFFFFFFFF, 1, 1}};
    ScriptGeoset(60, GR_FVF_POSITION | GR_FVF_DIFFUSE | GR_FVF_TEXCOORDS(1), quad,
                 {0, 1, 2, 2, 1, 3});
    // vs_1_1: oPos = v0 x grWorldViewProj, oD0 = the colour, oT0 = set 0;
    // ps_1_1: the colour texture x diffuse, the alpha the texture's (as the
    // stage's default alpha operation), a co-issued pair.
    std::vector<uint32_t> vs = {0xFFFE0101,
                                OP_DCL, 0x80000000, Dst(REG_INPUT, 0),
                                OP_DCL, 0x8000000A, Dst(REG_INPUT, 1),
                                OP_DCL, 0x80000005, Dst(REG_INPUT, 2),
                                OP_M4X4, Dst(REG_RASTOUT, 0), Src(REG_INPUT, 0), Src(REG_CONST, 0),
                                OP_MOV, Dst(REG_ATTROUT, 0), Src(REG_INPUT, 1),
                                OP_MOV, Dst(REG_TEXCRDOUT, 0), Src(REG_INPUT, 2),
                                OP_END};
    std::vector<uint32_t> ps = {0xFFFF0101,
                                66, Dst(3, 0),
                                5, Dst(REG_TEMP, 0, 0x7), Src(3, 0), Src(REG_INPUT, 0),
                                OP_MOV | 0x40000000u, Dst(REG_TEMP, 0, 0x8), Src(3, 0),
                                OP_END};
    // Frame blend modes of the output stage and the render-state blocks
    // that ask the same: states 15 ALPHATESTENABLE, 19 SRCBLEND, 20
    // DESTBLEND, 24 ALPHAREF, 25 ALPHAFUNC, 27 ALPHABLENDENABLE, values in
    // the order of their bits.
    struct Case {
        uint32_t mode;
        std::vector<uint32_t> block;  // empty: none
    };
    constexpr uint32_t kTest = 1u << 15, kSrc = 1u << 19, kDst = 1u << 20, kRef = 1u << 24,
                       kFunc = 1u << 25, kBlend = 1u << 27;
    const Case cases[] = {
        {0, {}},                                                          // opaque
        {1, {kTest | kSrc | kDst | kRef | kFunc | kBlend, 0, 1, 2, 1, 0x80, 7, 1}},  // alpha test
        {3, {kSrc | kDst | kBlend, 0, 2, 2, 1}},                         // additive
        {7, {kTest | kSrc | kDst | kRef | kFunc | kBlend, 0, 1, 5, 6, 1, 7, 1}},  // alpha blend
    };
    for (uint32_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << "frame blend mode " << c.mode);
        // The stage pass: texture 0 times the vertex colour, then the mode.
        uint32_t stages = 40 + k, shader = 50 + k;
        Pass(stages, {kModulateStage, StageDef(0, c.mode, 0, -1, -1)});
        std::vector<uint32_t> want = Frame(stages);
        ASSERT_EQ(want.size(), size_t(kShequivW) * kShequivH);

        Chunk chunk;
        chunk.shaders = {Shader{ps, {}}, Shader{vs, {{"grWorldViewProj", 0, 4}}}};
        chunk.samplers = {Sampler{0, {0xE0, 2, 2, 1}}};  // MAG, MIN LINEAR, MIP POINT: the stages'
        chunk.techniques = {Technique{}};
        chunk.techniques[0].passes[0].samplers = {0};
        if (!c.block.empty())
            chunk.techniques[0].passes[0].renderStates = c.block;
        g_core.binaries[shader] = FakeBinary{chunk.Build(), 0, {}};
        Pass(shader, {kModulateStage, StageDef(0, c.mode, 0, -1, -1)});  // its fallback
        D3dTraceClear();
        std::vector<uint32_t> got = Frame(shader);
        ASSERT_EQ(got.size(), want.size());
        bool withShader = false;  // made once, then shared by the materials
        for (const D3dCall& call : D3dTrace())
            withShader |= call.method == "SetPixelShader" && call.args.at(0) != 0;
        EXPECT_TRUE(withShader);
        EXPECT_EQ(D3dTestSkippedDraws(context->device), 0u);
        int worst = 0;
        size_t at = 0, covered = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            covered += (want[i] & 0xFFFFFF) != (kShequivClear & 0xFFFFFF);
            for (int s = 0; s < 24; s += 8) {
                int d = std::abs(int(got[i] >> s & 0xFF) - int(want[i] >> s & 0xFF));
                if (d > worst)
                    worst = d, at = i;
            }
        }
        EXPECT_GT(covered, size_t(kShequivW) * kShequivH / 4);
        EXPECT_LE(worst, 1) << "at " << at % kShequivW << ", " << at / kShequivW << ": " << std::hex << got[at]
                            << " vs " << want[at];
    }
}

}  // namespace
}  // namespace dx9test
