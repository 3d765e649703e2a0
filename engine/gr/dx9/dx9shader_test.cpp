// Shader state objects and stage passes on the software device's trace:
// default tables, block application, the reset and overlay states, vertex
// shader binding with its register table and material constants, release
// and validation; the words of stage passes, their retries and fog colours.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/gr/dx9/dx9shader.h"
#include "engine/gr/dx9/dx9test.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;
using Words = std::vector<uint32_t>;

// Arguments follow the field order of DdiStageDef. In a texture stage texArray picks a coordinate
// set from 0 up, or a generated source when it is -1 to -3, and texTransform -1 means no
// transform. Both reserved words must be -1: the failure test below puts 0 in one and expects a
// refusal.
DdiStageDef Def(uint32_t args, uint32_t colorOp, uint32_t alphaOp, uint32_t texFlags = 0,
                int32_t texture = 0, int32_t texArray = 0, int32_t texTransform = -1) {
    return DdiStageDef{args, colorOp, alphaOp, texFlags, texture, texArray, texTransform, {-1, -1}};
}
// The output stage closes a definition list and carries the frame blend mode in the field where a
// texture stage has its colour operation. Its texture, coordinate and transform fields are -1,
// which appear in the pass words as 0xFFFFFFFF.
DdiStageDef Output(uint32_t blend, uint32_t texFlags = 0) {
    return Def(0, blend, 0, texFlags, -1, -1, -1);
}
// A texture stage that selects the texture's colour and alpha.
const DdiStageDef kTextured = Def(0x3, 0, 0);

// Runs the stage builder on a definition list whose last entry is the output stage. The words come
// back whether or not the build succeeded, so a test that expects a refusal has to pass `built`.
Words Build(std::vector<DdiStageDef> defs, uint32_t materialFlags = 0, uint32_t pass = 0,
            uint32_t devCaps = 0, uint32_t compat = 0, bool anisotropic = false,
            bool* built = nullptr) {
    Words words;
    bool ok = Dx9ShaderStageBuildPass(pass, uint32_t(defs.size()), defs.data(), materialFlags,
                                      devCaps, compat, false, anisotropic, &words);
    if (built)
        *built = ok;
    return words;
}

// The render-state block at the end of a pass's words.
Words RenderBlock(const Words& w) {
    // Starting at the end makes the result empty when no position matches, so a comparison with an
    // expected block fails instead of reading out of range.
    size_t at = w.size();
    for (size_t start = 0; start + 1 < w.size(); ++start) {
        // A block is two mask words followed by one value for each set bit, so its start is the
        // first position whose two popcounts reach exactly the end. For the tail 0x00400000,
        // 0x00800000, 1, 3 that is 2 masks + 2 values = 4 words.
        size_t bits = size_t(__builtin_popcount(w[start]) + __builtin_popcount(w[start + 1]));
        if (start + 2 + bits == w.size()) {
            at = start;
            break;
        }
    }
    return Words(w.begin() + long(at), w.end());
}

// Fixes the layout that the other tests index into. With one texture stage and the output stage,
// words 0 to 2 are the header, 3 to 8 hold three pairs, the stage blocks begin at word 9 and the
// render block fills words 17 to 20.
TEST(Dx9ShaderStage, OneTextureStageWordForWord) {
    Words w = Build({kTextured, Output(0)});
    const Words want = {
        0, 0, 0,                         // blend mode, pass flags, vertex flag
        0, 0xFFFFFFFF,                   // coordinate codes: set 0; none
        0, 0xFFFFFFFF,                   // textures
        0xFFFFFFFF, 0xFFFFFFFF,          // transforms
        0x2, 2,                          // stage 0: COLOROP SELECTARG1
        0xE0, 2, 2, 1,                   // MAG, MIN LINEAR, MIP POINT
        0, 0,                            // the output stage: defaults
        0x00400000, 0x00800000, 1, 3,    // CULLMODE NONE, STENCILPASS REPLACE
    };
    EXPECT_EQ(w, want);
}

// Looks at the render block alone. The first mask covers states 0 to 31 and the second 32 to 63,
// with values in ascending state order, so bit 23 of the second mask is state 55, STENCILPASS.
TEST(Dx9ShaderStage, FrameBlendsAndAlphaReferences) {
    struct Case {
        const char* what;
        uint32_t blend;
        uint32_t stageFlags;
        uint32_t materialFlags;
        // Expected masks and values. In the first row bits 15, 22, 24, 25 and 27 take 1, 1, 0x7f,
        // 4 and 1: alpha test on, no culling, reference 0x7f, LESSEQUAL and blending on; the last
        // 3 is STENCILPASS REPLACE.
        Words rs;
        // Placed last with a default so that rows without output flags can leave it out; the
        // wireframe row alone sets it, to get STENCILFUNC EQUAL.
        uint32_t outputFlags = 0;
    };
    const uint32_t flag = 0x40000;
    // A state that would equal its default is left out of the block: the counter-clockwise row has
    // no bit 22, because CULLMODE already defaults to 3. The clockwise row does name it, with 2.
    const Case cases[] = {
        {"mode 2 inverted", 2, 0, 0,
         {1u << 15 | 1u << 22 | 1u << 24 | 1u << 25 | 1u << 27, 1u << 23, 1, 1, 0x7f, 4, 1, 3}},
        {"mode 7 with the flag", 7, flag, 0,
         {1u << 15 | 1u << 19 | 1u << 20 | 1u << 22 | 1u << 24 | 1u << 25 | 1u << 27, 1u << 23,
          1, 5, 6, 1, 0xc0, 7, 1, 3}},
        {"mode 1", 1, 0, 0,
         {1u << 15 | 1u << 22 | 1u << 24 | 1u << 25 | 1u << 27, 1u << 23, 1, 1, 0x80, 7, 1, 3}},
        {"mode 8 inverted", 8, 0, 0,
         {1u << 15 | 1u << 19 | 1u << 20 | 1u << 22 | 1u << 24 | 1u << 25 | 1u << 27, 1u << 23,
          1, 6, 5, 1, 254, 4, 1, 3}},
        {"mode 5 reference 0", 5, flag, 0,
         {1u << 15 | 1u << 20 | 1u << 22 | 1u << 25 | 1u << 27, 1u << 23, 1, 5, 1, 7, 1, 3}},
        {"mode 3, counter-clockwise cull, stencil increments", 3, 0, 0x800004,
         {1u << 20 | 1u << 27, 1u << 23, 2, 1, 4}},
        {"clockwise, stencil equal, wireframe", 0, 0, 0x2000008,
         {1u << 8 | 1u << 22, 1u << 24, 2, 2, 3}, 0x400000},
    };
    for (const Case& c : cases) {
        DdiStageDef stage = kTextured;
        stage.texFlags = c.stageFlags;
        Words w = Build({stage, Output(c.blend, c.outputFlags)}, c.materialFlags);
        EXPECT_EQ(RenderBlock(w), c.rs) << c.what;
    }
}

// The stage sets several options at once, so the expected blocks also prove the order of values
// within a block. It reads texture 3 with coordinate set 1 and transform 2, which turn up in words
// 5, 3 and 7.
TEST(Dx9ShaderStage, StageStatesAndSamplers) {
    // Modulate of texture and diffuse colour, complemented argument 2;
    // alpha kept; clamped, biased down, with a perturbation transform.
    DdiStageDef stage = Def(0x1 | 0x400 | 0x1000, 13, 16, 0x80 | 0x100 | 0x8000 | 0x800000, 3,
                            1, 2);
    Words w = Build({stage, Output(0)}, 0, 0, 0);
    ASSERT_GE(w.size(), 9u);
    EXPECT_EQ(w[1], uint32_t(DX9_PASS_TEX_TRANSFORMS | DX9_PASS_PERTURB));
    EXPECT_EQ(w[3], 1u + 0x8000);  // set 1 through a 2-D transform
    EXPECT_EQ(w[5], 3u);
    EXPECT_EQ(w[7], 2u + 0x100);
    // COLOROP is missing from the mask because the modulate asked for is already stage 0's default
    // of 4. Bits 3 and 4 give COLORARG2 and ALPHAOP, so this block takes words 9 to 11 and the
    // sampler block starts at 12.
    const Words tss = {1u << 3 | 1u << 4, 0x10 | 0, 3};  // COLORARG2 complement diffuse, ALPHAOP
    EXPECT_EQ(Words(w.begin() + 9, w.begin() + 12), tss);
    // 0x1E6 has bits 1, 2, 5, 6, 7 and 8, hence six values after the mask. The last is a float
    // stored as its bits: 0xBF000000 is -0.5, the downward mip bias.
    const Words sampler = {0x1E6, 3, 3, 2, 2, 1, 0xBF000000};  // U, V clamp; MAG, MIN; MIP; bias
    EXPECT_EQ(Words(w.begin() + 12, w.begin() + 19), sampler);

    // Anisotropy asked for without devCaps 0x2: linear; with 0x2 and 0x8:
    // anisotropic at 16, and the mip levels blend.
    Words plain = Build({kTextured, Output(0)}, 0, 0, 0, 0, true);
    // The stage block of a plain textured stage is two words, 9 and 10, so the sampler block
    // begins at 11 here and not at 12.
    EXPECT_EQ(Words(plain.begin() + 11, plain.begin() + 15), (Words{0xE0, 2, 2, 2}));
    Words aniso = Build({kTextured, Output(0)}, 0, 0, 0x2 | 0x8, 0, true);
    // Bit 10, MAXANISOTROPY, joins the mask and turns 0xE0 into 0x4E0. MIN becomes 3, anisotropic,
    // while MAG stays at 2, linear.
    EXPECT_EQ(Words(aniso.begin() + 11, aniso.begin() + 16), (Words{0x4E0, 2, 3, 2, 16}));
}

// Word 1 holds the pass flags, word 2 the vertex flag and word 3 the first stage's coordinate
// code, so each check isolates one input by changing one definition or flag.
TEST(Dx9ShaderStage, PassFlagsAndVertexFlag) {
    // Later passes keep LESSEQUAL unless a textured stage carries 0x80000.
    EXPECT_EQ(Build({kTextured, Output(0)}, 0x40000000, 1)[1], uint32_t(DX9_PASS_LESSEQUAL));
    EXPECT_EQ(Build({kTextured, Output(0)}, 0x40000000, 0)[1], 0u);
    DdiStageDef carried = kTextured;
    carried.texFlags = 0x80000;
    EXPECT_EQ(Build({carried, Output(0)}, 0x40000000, 1)[1], 0u);
    EXPECT_EQ(Build({kTextured, Output(0)}, 0x20)[1], uint32_t(DX9_PASS_NO_COLOR));
    EXPECT_EQ(Build({kTextured, Output(0)}, 0x40)[1], uint32_t(DX9_PASS_ALPHA_ONLY));
    // The vertex colour in an argument or in the output stage's flags.
    EXPECT_EQ(Build({Def(0x10 | 0x2, 0, 0), Output(0)})[2], 1u);
    EXPECT_EQ(Build({kTextured, Output(0, 0x20)})[2], 1u);
    EXPECT_EQ(Build({kTextured, Output(0)})[2], 0u);
    // Generated coordinates: reflected eye, normal, position, projected.
    EXPECT_EQ(Build({Def(0x3, 0, 0, 0, 0, -3), Output(0)})[3], 0x2028u + 0x200);
    EXPECT_EQ(Build({Def(0x3, 0, 0, 0x1000000, 0, -2, 1), Output(0)})[3], 0x2bu + 0x10000);
    // Stage flag 0x1000 adds 0x100, the projection bit, to the code. It needs 0x1000000 beside it:
    // alone, it is one of the refused cases in the next test.
    EXPECT_EQ(Build({Def(0x3, 0, 0, 0x1001000, 0, -1, 1), Output(0)})[3], 0x2cu + 0x100 + 0x10000);
}

// Each row spoils one thing in an otherwise plain list of a texture stage and an output stage, so
// a row that builds points straight at the check that let it through.
TEST(Dx9ShaderStage, DataThatStagesCannotFollowFailsTheStage) {
    struct Case {
        const char* what;
        std::vector<DdiStageDef> defs;
    };
    DdiStageDef trailing = Output(0);
    trailing.reserved[1] = 0;
    const Case cases[] = {
        {"coordinate set 8", {Def(0x3, 0, 0, 0, 0, 8), Output(0)}},
        {"coordinate source -4", {Def(0x3, 0, 0, 0, 0, -4), Output(0)}},
        {"colour operation 24", {Def(0x3, 24, 0), Output(0)}},
        {"alpha operation 99", {Def(0x3, 0, 99), Output(0)}},
        {"an operation the stages lack", {Def(0x3, 4, 0), Output(0)}},
        {"blend mode 24", {kTextured, Output(24)}},
        {"trailing words", {kTextured, trailing}},
        {"stage 0 reading the current colour", {Def(0x2, 0, 0), Output(0)}},
        {"projected without three dimensions", {Def(0x3, 0, 0, 0x1000, 0, -1), Output(0)}},
    };
    for (const Case& c : cases) {
        // Set to the opposite of the expected answer, so the check cannot pass on a value that
        // Build never wrote.
        bool built = true;
        Build(c.defs, 0, 0, 0, 0, false, &built);
        EXPECT_FALSE(built) << c.what;
    }
    bool built = false;
    // The same definitions are built twice and compat flag 0x400 alone turns success into refusal.
    // The retry test further down relies on this pair of operations.
    Build({Def(0x3, 23, 16), Output(0)}, 0, 0, 0, 0, false, &built);
    EXPECT_TRUE(built);
    Build({Def(0x3, 23, 16), Output(0)}, 0, 0, 0, 0x400, false, &built);
    EXPECT_FALSE(built);
}

// Gives each test a created device with its settings applied and a context to call into. The
// helpers read the device trace, so what a test sees depends on when the trace was last cleared.
class Dx9ShaderTest : public Dx9Fixture {
protected:
    void SetUp() override {
        // The order matters: the base fixture first, then the adapter profile, then the device
        // that is created from it, then the settings command. The context is fetched last because
        // it belongs to the created device.
        Dx9Fixture::SetUp();
        UseProfiles({Profile("sm2")});
        ASSERT_EQ(Buffer().Create().Run(), DDI_OK);
        DdiCmdSettings s{};
        s.dirty = DDI_DIRTY_ALL;
        ASSERT_EQ(Buffer().Add(DDI_CMD_SETTINGS, s).Run(), DDI_OK);
        m_context = Dx9ContextGet(0);
        ASSERT_TRUE(m_context && m_context->device);
        // Creation and settings leave calls of their own in both logs. Without clearing them the
        // exact call counts in the tests would be off.
        D3dTraceClear();
        g_calls.clear();
    }
    static int64_t RenderState(DWORD state) {
        // -1 stands for a state that was not sent. The 64-bit type keeps it apart from a real
        // 0xffffffff, which comes back as 4294967295. Later calls overwrite earlier ones, so the
        // result is the last value sent.
        int64_t value = -1;
        for (const D3dCall& c : Calls("SetRenderState"))
            if (c.args[0] == state)
                value = int64_t(c.args[1]);
        return value;
    }
    static std::vector<D3dCall> Calls(const char* method) {
        std::vector<D3dCall> out;
        for (D3dCall& c : D3dTrace())
            if (c.method == method)
                out.push_back(c);
        return out;
    }
    // State and value pairs in the order sent, so that tests can check the order as well as the
    // set of states.
    static std::vector<std::pair<uint64_t, uint64_t>> RenderStates() {
        std::vector<std::pair<uint64_t, uint64_t>> out;
        for (const D3dCall& c : Calls("SetRenderState"))
            out.emplace_back(c.args[0], c.args[1]);
        return out;
    }
    // The count goes to the function separately from the data, which lets a test hand over a block
    // whose length disagrees with its masks.
    void Apply(const Words& block) {
        Dx9ShaderApplyRenderStates(m_context, uint32_t(block.size()), block.data());
    }
    static uint32_t Command(uint32_t type, uint32_t id) {
        // Validation has its own structure; whatever other type is passed goes out with a release
        // structure for a material, so the helper fits just these two commands.
        if (type == DDI_CMD_VALIDATE_MATERIAL) {
            DdiCmdValidateMaterial v{};
            v.materialDataId = id;
            return Buffer().Add(type, v).Run();
        }
        DdiCmdReleaseId r{};
        r.kind = DDI_MATERIAL_DATA;
        r.id = id;
        return Buffer().Add(type, r).Run();
    }
    Dx9Context* m_context = nullptr;
};

// The default of TEXCOORDINDEX is the stage's own number, and COLOROP differs between stage 0 and
// the later ones. A state without a default and an index past the table raise different asserts.
TEST_F(Dx9ShaderTest, DefaultTables) {
    EXPECT_EQ(Dx9ShaderStageStateDefault(3, D3DTSS_TEXCOORDINDEX), 3u);
    EXPECT_EQ(Dx9ShaderStageStateDefault(0, D3DTSS_TEXCOORDINDEX), 0u);
    EXPECT_EQ(Dx9ShaderStageStateDefault(2, D3DTSS_COLOROP), 1u);  // DISABLE
    EXPECT_EQ(Dx9ShaderStageStateDefault(0, D3DTSS_COLOROP), 4u);  // MODULATE
    EXPECT_EQ(Dx9ShaderRenderStateDefault(22), 3u);
    EXPECT_EQ(Dx9ShaderSamplerStateDefault(10), 1u);
    EXPECT_ASSERT(Dx9ShaderRenderStateDefault(7), "result != NODEF");
    EXPECT_ASSERT(Dx9ShaderRenderStateDefault(64), "index < SHADER_RS_COUNT");
    EXPECT_ASSERT(Dx9ShaderStageStateDefault(0, 12), "result != NODEF");
    EXPECT_ASSERT(Dx9ShaderSamplerStateDefault(32), "index < SHADER_SAMPLER_STATE_COUNT");
}

TEST_F(Dx9ShaderTest, BlocksSendOnlyWhatChanges) {
    // Bits 19, 20 and 27 are SRCBLEND, DESTBLEND and ALPHABLENDENABLE, with values 5, 6 and 1.
    // Applying the block twice shows that the second time finds the cache equal and sends nothing.
    const Words blend = {1u << 19 | 1u << 20 | 1u << 27, 0, 5, 6, 1};
    Apply(blend);
    EXPECT_EQ(RenderStates().size(), 3u);
    D3dTraceClear();
    Apply(blend);
    EXPECT_TRUE(RenderStates().empty());
    // Back to the defaults: each state the last block named, in order.
    Apply({0, 0});
    EXPECT_EQ(RenderStates(), (std::vector<std::pair<uint64_t, uint64_t>>{{19, 2}, {20, 1}, {27, 0}}));
    D3dTraceClear();
    Apply({0, 0});
    EXPECT_TRUE(RenderStates().empty());
    // A block may name a state at its default: sent once, then kept.
    Apply({1u << 27, 0, 0});
    EXPECT_EQ(RenderStates(), (std::vector<std::pair<uint64_t, uint64_t>>{{27, 0}}));
    // The trace was not cleared since the call before, so a size still at 1 means that this repeat
    // added nothing.
    Apply({1u << 27, 0, 0});
    EXPECT_EQ(RenderStates().size(), 1u);
    // The mask announces one value but the block ends after the masks, so its length is 2 where 3
    // is needed.
    EXPECT_ASSERT(Apply({1, 0}), "count == 2 + bits");
    EXPECT_ASSERT(Apply({0}), "count >= 2");

    // One stage's states, and a sampler block that names a state the
    // stage had not set.
    D3dTraceClear();
    // 0x3e names states 1 to 5, so five values follow. Applied twice, it sends five calls, not
    // ten.
    const Words stage = {0x3e, 4, 2, 0, 4, 2};
    Dx9ShaderApplyStageStates(m_context, 1, uint32_t(stage.size()), stage.data());
    Dx9ShaderApplyStageStates(m_context, 1, uint32_t(stage.size()), stage.data());
    EXPECT_EQ(Calls("SetTextureStageState").size(), 5u);
    const Words none = {0};
    Dx9ShaderApplyStageStates(m_context, 1, 1, none.data());
    // The count is cumulative: five from setting the block and five from the empty mask putting
    // the defaults back. The last one returns state 5 of stage 1 to 2.
    EXPECT_EQ(Calls("SetTextureStageState").size(), 10u);
    EXPECT_EQ(Calls("SetTextureStageState").back().args, (std::vector<uint64_t>{1, 5, 2}));
    EXPECT_ASSERT(Dx9ShaderApplySamplerStates(m_context, 7, 1, none.data()),
                  "stage < SHADER_MAX_STAGES");
}

// The cache starts at the default, so 22 is sent for the change to 1 and for the change back to 3,
// and the repeats are dropped. State 7 has no default but is still remembered once set.
TEST_F(Dx9ShaderTest, OneRenderStateThroughTheCache) {
    Dx9ShaderSetRenderState(m_context, 22, 1);
    Dx9ShaderSetRenderState(m_context, 22, 1);
    Dx9ShaderSetRenderState(m_context, 22, 3);  // the default again
    Dx9ShaderSetRenderState(m_context, 22, 3);
    // A state without a default is sent once.
    Dx9ShaderSetRenderState(m_context, 7, 1);
    Dx9ShaderSetRenderState(m_context, 7, 1);
    EXPECT_EQ(RenderStates(), (std::vector<std::pair<uint64_t, uint64_t>>{{22, 1}, {22, 3}, {7, 1}}));
}

TEST_F(Dx9ShaderTest, TheResetSendsEveryDefaultAndTheShadows) {
    Dx9ShaderState* s = Dx9ShaderStateOf(m_context);
    Apply({1u << 27, 0, 1});
    // Written into the shadow alone, past the device. Reading 7 back from the device later
    // therefore proves that the reset uploaded the shadow.
    s->vsConstShadow[52][3] = 7.0f;
    D3dTraceClear();
    Dx9ShaderResetState(m_context);
    EXPECT_EQ(RenderStates().size(), 11u);
    EXPECT_EQ(Calls("SetSamplerState").size(), 8u * 7);
    unsigned texCoordIndex = 0;
    for (const D3dCall& c : Calls("SetTextureStageState"))
        texCoordIndex += c.args[1] == D3DTSS_TEXCOORDINDEX;
    EXPECT_EQ(texCoordIndex, 1u);
    // 89 calls, one of which is the TEXCOORDINDEX counted above.
    EXPECT_EQ(Calls("SetTextureStageState").size(), 12u + 7 * 11);
    D3dCall vs = D3dTraceLast("SetVertexShaderConstantF");
    EXPECT_EQ(vs.args[0], 0u);
    // The upload starts at register 0 and takes 53 registers, so register 52, changed above, is
    // the last one in it.
    EXPECT_EQ(vs.args[2], 53u);
    float back[4] = {};
    m_context->device->GetVertexShaderConstantF(52, back, 1);
    EXPECT_EQ(back[3], 7.0f);
    EXPECT_EQ(D3dTraceLast("SetPixelShaderConstantF").args[2], 8u);
    // The mask went with the reset: the old block's state is not put back.
    D3dTraceClear();
    // State 27 was on before the reset. If the reset had kept the old block's mask, this empty
    // block would send its default once more.
    Apply({0, 0});
    EXPECT_TRUE(RenderStates().empty());
}

// The overlay blends by source alpha: SRCBLEND 5, DESTBLEND 6, blending on. It goes through the
// same cache, so a second call in a row leaves the trace empty.
TEST_F(Dx9ShaderTest, TheOverlayState) {
    Dx9ShaderSetOverlayState(m_context);
    EXPECT_EQ(RenderStates(), (std::vector<std::pair<uint64_t, uint64_t>>{{19, 5}, {20, 6}, {27, 1}}));
    EXPECT_EQ(Calls("SetSamplerState").size(), 2u);
    // States a block names are sent when the cache held them at their
    // defaults, even where the value is the default.
    EXPECT_EQ(Calls("SetTextureStageState").size(), 5u);
    D3dTraceClear();
    Dx9ShaderSetOverlayState(m_context);
    EXPECT_TRUE(D3dTrace().empty());
}

TEST_F(Dx9ShaderTest, PassesApplyTheirBlocksAndFogColours) {
    // The last field of a FakePass marks the end of the material's passes; it comes back through
    // `last`.
    g_passes[4] = {FakePass{{kTextured, Output(13)}, 0, true}};
    g_passes[5] = {FakePass{{kTextured, Output(7)}, 0, true}};
    m_context->hazeEnabled = 1;
    m_context->hazeColor = 0x00123456;
    Dx9PassOutputs out{};
    uint32_t last = 0;
    ASSERT_EQ(Dx9ShaderApplyPass(m_context, 4, 0, &out, &last), 1u);
    EXPECT_EQ(last, 1u);
    EXPECT_EQ(out.samplerCount, 1u);
    EXPECT_EQ(out.textures[0], 0u);
    EXPECT_EQ(out.texCoordCodes[0], 0u);
    // State 34 is the fog colour. Blend mode 13 gets white whatever the haze colour is, while mode
    // 7 below gets hazeColor itself. RenderState returns the last value sent, so no clearing is
    // needed between the two.
    EXPECT_EQ(RenderState(34), 0xffffffffu);
    ASSERT_EQ(Dx9ShaderApplyPass(m_context, 5, 0, &out, &last), 1u);
    EXPECT_EQ(RenderState(34), 0x00123456u);
    D3dTraceClear();
    // The same pass again sends nothing; a pass that does not exist is 0.
    ASSERT_EQ(Dx9ShaderApplyPass(m_context, 5, 0, &out, &last), 1u);
    EXPECT_TRUE(D3dTrace().empty());
    EXPECT_EQ(Dx9ShaderApplyPass(m_context, 5, 1, &out, &last), 0u);
    EXPECT_EQ(SlotCount(18), 2u);  // each program marked as held by the device
}

// Two materials share one definition list, and the compat flag is set between their first uses. A
// second id is needed because the object for the first was already built under the old flags.
TEST_F(Dx9ShaderTest, AFailedStageIsRetriedWithFewer) {
    const std::vector<DdiStageDef> defs = {kTextured, Def(0x1, 23, 16), Output(0)};
    g_passes[6] = {FakePass{defs, 0, true}};
    g_passes[7] = {FakePass{defs, 0, true}};
    uint32_t vs, flags, count;
    const uint32_t* codes;
    Dx9ShaderGet(m_context, 6)->GetVertexInfo(0, &vs, &flags, &count, &codes);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(vs, DX9_SHADER_GENERATED);
    m_context->adapter.compatFlags |= 0x400;
    Dx9ShaderGet(m_context, 7)->GetVertexInfo(0, &vs, &flags, &count, &codes);
    // With 0x400 set the operations of the second stage are refused, so the build is repeated
    // without it and one texture stage, with one coordinate code, remains.
    EXPECT_EQ(count, 1u);
}

TEST_F(Dx9ShaderTest, TheFilterSettingMakesStagesAnisotropic) {
    // Metric 12 of the current mode, on an adapter with 8x anisotropy.
    FakeDevice& d = Device(0);
    d.Set(d.mode, GR_METRIC_TEXTURE_FILTER, 1);
    // The old bits are cleared first so that just the 4x and 8x capabilities count. The larger one
    // wins, which gives the 8 in the expected sampler state 10.
    m_context->adapter.devCaps =
        (m_context->adapter.devCaps & ~0xEu) | DX9_CAPS_ANISO4 | DX9_CAPS_ANISO8;
    g_passes[13] = {FakePass{{kTextured, Output(0)}, 0, true}};
    Dx9PassOutputs out{};
    uint32_t last = 0;
    ASSERT_EQ(Dx9ShaderApplyPass(m_context, 13, 0, &out, &last), 1u);
    std::vector<std::vector<uint64_t>> sampler;
    for (const D3dCall& c : Calls("SetSamplerState"))
        sampler.push_back(c.args);
    EXPECT_EQ(sampler, (std::vector<std::vector<uint64_t>>{
                           {0, 5, 2}, {0, 6, 3}, {0, 7, 2}, {0, 10, 8}}));
}

// Covers the ways in which a material has no usable program, then the life of a shader slot:
// filled on validation, emptied on release and filled again on the next use.
TEST_F(Dx9ShaderTest, ValidationAndRelease) {
    g_passes[8] = {FakePass{{kTextured, Output(0)}, 0, true}};
    // Fails even at two definitions: no passes, draws skipped.
    g_passes[9] = {FakePass{{Def(0x3, 24, 0), Output(0)}, 0, true}};
    // Passes without an end.
    g_passes[10] = std::vector<FakePass>(9, FakePass{{kTextured, Output(0)}, 0, false});
    EXPECT_EQ(Command(DDI_CMD_VALIDATE_MATERIAL, 8), DDI_OK);
    EXPECT_EQ(Command(DDI_CMD_VALIDATE_MATERIAL, 9), DDI_NOT_SUPPORTED);
    EXPECT_EQ(Command(DDI_CMD_VALIDATE_MATERIAL, 10), DDI_NOT_SUPPORTED);
    // No program at all: the core answers no pass 0.
    EXPECT_EQ(Command(DDI_CMD_VALIDATE_MATERIAL, 11), DDI_NOT_SUPPORTED);
    Dx9PassOutputs out{};
    uint32_t last = 0;
    EXPECT_EQ(Dx9ShaderApplyPass(m_context, 9, 0, &out, &last), 0u);

    Dx9ShaderState* s = Dx9ShaderStateOf(m_context);
    ASSERT_TRUE(s->shaderArray[8]);
    // Release empties the slot in the array. The two releases further down find no object and
    // still answer DDI_OK.
    EXPECT_EQ(Command(DDI_CMD_RELEASE_ID, 8), DDI_OK);
    EXPECT_FALSE(s->shaderArray[8]);
    // Never drawn, or beyond the array: nothing.
    EXPECT_EQ(Command(DDI_CMD_RELEASE_ID, 12), DDI_OK);
    EXPECT_EQ(Command(DDI_CMD_RELEASE_ID, 1000), DDI_OK);
    // Built again on the next use.
    EXPECT_EQ(Command(DDI_CMD_VALIDATE_MATERIAL, 8), DDI_OK);
    EXPECT_TRUE(s->shaderArray[8]);
}

// A shader object whose passes use a precompiled vertex shader, for the
// material constants that only such shaders read.
class ProgramShader : public IDx9::DxShader {
public:
    ProgramShader(Dx9Context* context, uint32_t id, uint32_t vsId)
        : DxShader(context, id), m_vsId(vsId) {}
    uint32_t ApplyPass(uint32_t, Dx9PassOutputs*) override { return 1; }
    uint32_t PassCount() const override { return 1; }
    void GetVertexInfo(uint32_t, uint32_t* vsId, uint32_t* flags, uint32_t* count,
                       const uint32_t** codes) const override {
        *vsId = m_vsId;
        *flags = 0;
        *count = 0;
        *codes = nullptr;
    }
    bool IsValid() const override { return true; }
    uint32_t m_vsId;
};

// Builds a shader record as it appears inside a chunk: seven header words, the tokens, the
// constant entries, a table of name offsets and the names. Offsets count from the position of
// their own word.
std::vector<uint8_t> ProgramRecord() {
    // m4x4 oPos, v0, c0 reading four named constants.
    const std::vector<uint32_t> tokens = {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000,
                                          0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000,
                                          0x0000FFFF};
    const char* names[] = {"grWorldViewProj", "gA", "gB", "gC"};
    // The high half is the number of registers and the low half the first one: 0x40000 is four
    // registers from c0, 0x1000A one register at c10.
    const uint32_t entries[] = {0x40000, 0x1000A, 0x1000B, 0x1000C};
    // With nine tokens the entries start at byte 28 + 36 = 64 and the name table at 80. The offset
    // words sit at bytes 12, 20 and 24, so they hold 16, 64 - 20 = 44 and 80 - 24 = 56.
    std::vector<uint32_t> words = {0, 0, uint32_t(tokens.size()), 16, 4,
                                   uint32_t(28 + 4 * tokens.size() - 20),
                                   uint32_t(28 + 4 * tokens.size() + 16 - 24)};
    words.insert(words.end(), tokens.begin(), tokens.end());
    words.insert(words.end(), std::begin(entries), std::end(entries));
    // Fixed before the loop because the loop appends to words. The four offsets take 16 bytes, so
    // the names begin at 96.
    size_t offsetsAt = words.size() * 4, namesAt = offsetsAt + 16;
    std::string text;
    for (unsigned k = 0; k < 4; ++k) {
        // The first offset is 96 - 80 = 16. The first name takes 16 bytes with its terminator, so
        // the second offset is 96 + 16 - 84 = 28.
        words.push_back(uint32_t(namesAt + text.size() - (offsetsAt + 4 * k)));
        text += names[k];
        text += '\0';
    }
    std::vector<uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    // The size word leaves out the first two words: the record is 121 bytes long and stores 113.
    uint32_t size = uint32_t(bytes.size() - 8);
    std::memcpy(bytes.data() + 4, &size, 4);
    return bytes;
}

TEST_F(Dx9ShaderTest, BindingUploadsOnlyChangedConstants) {
    Dx9ShaderState* s = Dx9ShaderStateOf(m_context);
    auto record = ProgramRecord();
    uint32_t vsId = Dx9ShaderCacheAddShader(s->shaderCache, record.data(), record.size());
    ASSERT_NE(vsId, DX9_SHADER_ID_NONE);
    // The slot for id 20 must exist before the object is made, as the constructor is what puts the
    // object there; the delete at the end goes through the slot.
    s->shaderArray.resize(21, nullptr);
    new ProgramShader(m_context, 20, vsId);
    // Two entries leave gC without a value, so two uploads are expected and not three.
    g_constants.resize(2);
    const float b[4] = {5, 6, 7, 8};
    std::memcpy(g_constants[1].words, b, sizeof b);
    Dx9MaterialConstant a{0, {1, 2, 3, 4}};
    int32_t table[DX9_REGISTER_TABLE];
    Dx9ShaderBindVertexShader(m_context, 20, 0, 0, 0x2, 0, 0, &a, 1, table);
    EXPECT_EQ(table[DX9_CONST_WORLD_VIEW_PROJ], 0x40000);
    EXPECT_EQ(table[DX9_CONST_WORLD], -1);
    // gA from the material, gB from the device, gC from neither.
    auto uploads = Calls("SetVertexShaderConstantF");
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].args[0], 10u);
    EXPECT_EQ(uploads[1].args[0], 11u);
    EXPECT_EQ(s->vsConstShadow[11][2], 7.0f);
    EXPECT_EQ(Calls("SetVertexShader").size(), 1u);
    D3dTraceClear();
    Dx9ShaderBindVertexShader(m_context, 20, 0, 0, 0x2, 0, 0, &a, 1, table);
    EXPECT_TRUE(Calls("SetVertexShaderConstantF").empty());
    EXPECT_TRUE(Calls("SetVertexShader").empty());
    EXPECT_TRUE(Calls("SetFVF").empty());
    // A NaN never equals its shadow.
    a.value[0] = std::numeric_limits<float>::quiet_NaN();
    Dx9ShaderBindVertexShader(m_context, 20, 0, 0, 0x2, 0, 0, &a, 1, table);
    Dx9ShaderBindVertexShader(m_context, 20, 0, 0, 0x2, 0, 0, &a, 1, table);
    // Two binds, two uploads: each sends gA again because a NaN compares unequal even to itself.
    // gB has not changed and is not sent.
    EXPECT_EQ(Calls("SetVertexShaderConstantF").size(), 2u);
    delete s->shaderArray[20];
    // Balances the Dx9ShaderCacheAddShader above.
    Dx9ShaderCacheRelease(s->shaderCache, vsId);
}

// The low three bits hold the light count and the next three the last argument, both capped at 7,
// so 8 and 9 become 7 and 7. The haze kind starts at bit 6.
TEST_F(Dx9ShaderTest, TheVertexShaderKey) {
    m_context->hazeEnabled = 1;
    // Wrapped items add the wrapping flag; eight gathered lights are seven.
    EXPECT_EQ(Dx9ShaderVertexKey(m_context, 1, DX9_ITEM_WRAPPED, 8, 9),
              uint32_t(0x900 | DX9_HAZE_DISTANCE << 6 | 7 << 3 | 7));
    m_context->hazeHeightEnabled = 1;
    EXPECT_EQ(Dx9ShaderVertexKey(m_context, 0, 0, 2, 1), uint32_t(0x40 | 1 << 3 | 2));
    EXPECT_EQ(Dx9ShaderVertexKey(m_context, 0, DX9_ITEM_NO_HAZE, 0, 0), 0x80u);
    m_context->hazeEnabled = 0;
    // Height haze is still switched on here, but hazeEnabled decides first: the key equals that of
    // an item without haze.
    EXPECT_EQ(Dx9ShaderVertexKey(m_context, 0, 0, 0, 0), 0x80u);

    // A stage pass's shader: generated, bound with its layout.
    g_passes[3] = {FakePass{{Def(0x10 | 0x2, 0, 0), Output(0)}, 0, true}};
    Dx9PassOutputs out{};
    uint32_t last = 0;
    ASSERT_EQ(Dx9ShaderApplyPass(m_context, 3, 0, &out, &last), 1u);
    int32_t table[DX9_REGISTER_TABLE];
    // 0x112 is the vertex format for position, normal and one coordinate set. There are two lights
    // and no material constants, so the pointer is null and the count 0.
    Dx9ShaderBindVertexShader(m_context, 3, 0, 0, 0x112, 2, 0, nullptr, 0, table);
    EXPECT_EQ(table[DX9_CONST_WORLD_VIEW_PROJ], 0x40000);
    EXPECT_NE(table[DX9_CONST_LIGHT_DIR_DIR0 + 1], -1);  // the diffuse flag lights it
    EXPECT_EQ(D3dTraceLast("SetFVF").args[0], 0x112u);
    EXPECT_EQ(D3dTraceCount("SetVertexShader"), 1u);
}

}  // namespace
}  // namespace dx9test
