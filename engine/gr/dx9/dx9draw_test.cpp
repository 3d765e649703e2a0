// Draw batches on the software device's trace: the order of draws by
// vertex format and sequence, passes over runs, depth rules, lights, fog,
// counters and the results of a lost or failing device.
#include "engine/gr/dx9/dx9drawtest.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

using namespace win;

class Dx9Draw : public Dx9DrawFixture {};

// Five layouts, told apart by the fields they carry.
const uint32_t kF1 = GR_FVF_POSITION;
const uint32_t kF2 = GR_FVF_POSITION | GR_FVF_NORMAL;
const uint32_t kF3 = GR_FVF_POSITION | GR_FVF_DIFFUSE;
const uint32_t kF4 = GR_FVF_POSITION | GR_FVF_TEXCOORDS(1);
const uint32_t kF5 = GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORDS(1);

TEST_F(Dx9Draw, DrawsOfOneSequenceFollowTheirFormatsBucketsAndSequencesKeepTheirOrder) {
    // F1 F4 F2 F5 F3 F1 F4: three buckets in order of appearance, the
    // fourth takes F5 and F3 as they came.
    const uint32_t formats[] = {kF1, kF4, kF2, kF5, kF3, kF1, kF4};
    Batch b;
    b.Material(1, 0).TextureSet(10);
    for (uint32_t i = 0; i < 7; ++i) {
        TaggedGeoset(20 + i, formats[i], float(i + 1));
        b.Draw(20 + i);
    }
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(DrawnTags(), (std::vector<int>{1, 6, 2, 7, 3, 4, 5}));

    // Sequences 1, 1, 2, 1: the last draw shares the first draw's format
    // but not its run.
    Batch s;
    s.Material(1, 0).TextureSet(10).Draw(20, 1).Draw(22, 1).Draw(25, 2).Draw(26, 1);
    ASSERT_EQ(s.Run(), 0u);
    std::vector<int> tags = DrawnTags();
    ASSERT_EQ(tags.size(), 11u);
    EXPECT_EQ(std::vector<int>(tags.begin() + 7, tags.end()), (std::vector<int>{1, 3, 6, 7}));
    EXPECT_EQ(g_counters[GR_COUNTER_DRAW_CALLS], 11u);
}

TEST_F(Dx9Draw, ATwoPassMaterialDrawsItsRunTwiceWithEqualDepthAndABiasOnTheSecondPass) {
    Pass(2, {kColorStage, kOutputStage}, 2);
    for (uint32_t i = 0; i < 3; ++i)
        TaggedGeoset(30 + i, kF1, float(i + 1));
    const uint32_t bias = 0x40000000;
    Batch b;
    b.Material(2, bias).TextureSet(10).Draw(30).Draw(31).Draw(32);
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(DrawnTags(), (std::vector<int>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(StateValues(D3DRS_ZFUNC), (std::vector<uint64_t>{3}));  // EQUAL from pass 1
    EXPECT_EQ(StateValues(D3DRS_DEPTHBIAS), (std::vector<uint64_t>{D3dFloatArg(-1.0f / 65535)}));
    // Counters: six calls, one binding for pass 0, two in all.
    EXPECT_EQ(g_counters[GR_COUNTER_DRAW_CALLS], 6u);
    EXPECT_EQ(g_counters[GR_COUNTER_MATERIALS], 1u);
    EXPECT_EQ(g_counters[GR_COUNTER_MATERIAL_PASSES], 2u);

    // Draw flag 0x40 keeps LESSEQUAL on the later pass; the cached
    // EQUAL goes back to LESSEQUAL once, and the bias stays.
    D3dTraceClear();
    Batch k;
    k.Material(2, bias).TextureSet(10).Draw(30, 0, 0x40);
    ASSERT_EQ(k.Run(), 0u);
    EXPECT_EQ(StateValues(D3DRS_ZFUNC), (std::vector<uint64_t>{4}));
    EXPECT_EQ(StateValues(D3DRS_DEPTHBIAS),
              (std::vector<uint64_t>{D3dFloatArg(0.0f), D3dFloatArg(-1.0f / 65535)}));
}

TEST_F(Dx9Draw, DepthRulesFromMaterialPassAndDrawFlags) {
    TaggedGeoset(40, kF1, 1);
    struct Case {
        const char* what;
        uint32_t materialFlags, drawFlags;
        bool depthDisabled;
        uint32_t func, write, enable;
    };
    const Case cases[] = {
        {"plain", 0, 0, false, 4, 1, 1},
        {"depth test off", 0x80, 0, false, 4, 1, 0},
        {"depth write off", 0x100, 0, false, 4, 0, 1},
        {"write rule 0x800000", 0x800000, 0, false, 4, 0, 1},
        {"sorted without its rule bit", 0x4000000, 0, false, 4, 0, 1},
        {"sorted with its rule bit", 0x4400000, 0, false, 4, 1, 1},
        {"sorted with its rule bit, drawn sorted", 0x4400000, 0x20000, false, 4, 0, 1},
        {"draw flag EQUAL", 0, 0x4, false, 3, 1, 1},
        {"target without depth", 0, 0, true, 8, 0, 1},
        {"target without depth, draw flag EQUAL", 0, 0x4, true, 3, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_context->depthDisabled = c.depthDisabled;
        Batch b;
        b.Material(1, c.materialFlags).TextureSet(10).Draw(40, 0, c.drawFlags);
        ASSERT_EQ(b.Run(), 0u);
        EXPECT_EQ(m_context->selected.depthFunc, c.func);
        EXPECT_EQ(m_context->selected.depthWrite, c.write);
        EXPECT_EQ(m_context->selected.depthEnable, c.enable);
    }
    // Only changes reach the device: the same draw again sends no depth
    // state.
    D3dTraceClear();
    Batch again;
    again.Material(1, 0).TextureSet(10).Draw(40, 0, 0x4);
    ASSERT_EQ(again.Run(), 0u);
    EXPECT_TRUE(StateValues(D3DRS_ZFUNC).empty());
    EXPECT_TRUE(StateValues(D3DRS_ZWRITEENABLE).empty());
}

// Nine directional lights in slots 0-8 and a point light in slot 9.
void NineLights(Dx9Context* context) {
    for (uint32_t slot = 0; slot < 10; ++slot) {
        DdiCmdLight l{};
        l.slot = slot;
        l.lightType = slot == 9 ? GR_LIGHT_OMNI : GR_LIGHT_DIRECTIONAL;
        l.color[0] = l.color[1] = l.color[2] = 0.5f;  // b, g, r
        l.color2[2] = 0.01f * float(slot + 1);        // ambient red
        l.position[0] = float(slot);
        l.position[2] = 1;
        l.farDistance = 8;
        ASSERT_EQ(Dx9LightSet(context, &l), 0u);
    }
}

TEST_F(Dx9Draw, LightsComeFromTheHighestSlotsAndTheAmbientSumCountsEveryLight) {
    NineLights(m_context);
    TaggedGeoset(50, kF2, 1);  // normals, no diffuse colour
    const uint32_t lit = 0x80000, mask = 0x3FF;
    Batch b;
    b.Material(1, lit).TextureSet(10).Draw(50, 0, 0, mask);
    ASSERT_EQ(b.Run(), 0u);
    const Dx9Selected& sel = m_context->selected;
    ASSERT_EQ(sel.dirCount, 8u);
    for (uint32_t i = 0; i < 8; ++i)
        EXPECT_EQ(sel.dirSlots[i], int32_t(8 - i));
    ASSERT_EQ(sel.pointCount, 1u);
    EXPECT_EQ(sel.pointSlots[0], 9);
    EXPECT_FLOAT_EQ(sel.ambient[0], 0.55f);  // 0.01 + ... + 0.10
    // The constants of one light of each kind. The point light: position
    // and 1 / rangeScale, diffuse and range.
    Batch two;
    two.Material(1, lit).TextureSet(10).Draw(50, 0, 0, 0x300);
    ASSERT_EQ(two.Run(), 0u);
    const float* pos = VsConst(DX9_CONST_LIGHT_PT_POS0);
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos[0], 9.0f);
    EXPECT_FLOAT_EQ(pos[3], 0.25f);
    EXPECT_EQ(VsConst(DX9_CONST_LIGHT_PT_DIFFUSE0)[3], 8.0f);
    EXPECT_EQ(VsConst(DX9_CONST_LIGHT_DIR_DIR0)[0], 8.0f);
    EXPECT_FLOAT_EQ(VsConst(DX9_CONST_LIGHT_AMBIENT)[0], 0.19f);

    // Draw flag 0x1000: no directional light, the ambient sum unchanged.
    Batch n;
    n.Material(1, lit).TextureSet(10).Draw(50, 0, 0x1000, mask);
    ASSERT_EQ(n.Run(), 0u);
    EXPECT_EQ(sel.dirCount, 0u);
    EXPECT_FLOAT_EQ(sel.ambient[0], 0.55f);
    // The generated shader has no directional light to read them.
    EXPECT_EQ(sel.registers[DX9_CONST_LIGHT_DIR_DIR0], -1);
    EXPECT_NE(sel.registers[DX9_CONST_LIGHT_PT_POS0], -1);

    // Vertices with their own colour gather no lights and send none.
    TaggedGeoset(51, kF3, 2);
    D3dTraceClear();
    Batch c;
    c.Material(1, lit).TextureSet(10).Draw(51, 0, 0, mask);
    ASSERT_EQ(c.Run(), 0u);
    EXPECT_EQ(sel.dirCount + sel.pointCount, 0u);
    EXPECT_EQ(m_context->selected.registers[DX9_CONST_LIGHT_AMBIENT], -1);
}

TEST_F(Dx9Draw, FogFollowsTheDrawFlagsFromAResetCacheOfFogOn) {
    TaggedGeoset(60, kF1, 1);
    m_context->hazeEnabled = 1;
    // The cache after a reset is 0: fog on; a first draw with fog sends
    // nothing, the first without fog sends 0.
    Batch on;
    on.Material(1, 0).TextureSet(10).Draw(60);
    ASSERT_EQ(on.Run(), 0u);
    EXPECT_TRUE(StateValues(D3DRS_FOGENABLE).empty());
    Batch off;
    off.Material(1, 0).TextureSet(10).Draw(60, 0, 0x100);
    ASSERT_EQ(off.Run(), 0u);
    EXPECT_EQ(StateValues(D3DRS_FOGENABLE), (std::vector<uint64_t>{0}));
    // Haze off is fog off for every draw: nothing more to send.
    m_context->hazeEnabled = 0;
    ASSERT_EQ(on.Run(), 0u);
    EXPECT_EQ(StateValues(D3DRS_FOGENABLE), (std::vector<uint64_t>{0}));
    // A device reset forgets the cache.
    m_context->hazeEnabled = 1;
    ASSERT_EQ(Settings(DDI_DIRTY_ALL), 0u);
    EXPECT_EQ(m_context->selected.fogFlags, 0u);
}

TEST_F(Dx9Draw, ColourWritesAndTheTextureFactorFollowPassAndMaterialFlags) {
    TaggedGeoset(70, kF1, 1);
    // The factor: the draw's colour with 0x20000, zero with 0x40000.
    Batch b;
    b.Material(1, 0x20000).TextureSet(10).Draw(70, 0, 0, 0, 0x80FF0000);
    b.Material(1, 0x40000).Draw(70);
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(StateValues(D3DRS_TEXTUREFACTOR), (std::vector<uint64_t>{0x80FF0000, 0}));
    // Colour writes: what the stage pass says (all of them here), sent
    // once: the cache starts with none known.
    EXPECT_EQ(StateValues(D3DRS_COLORWRITEENABLE), (std::vector<uint64_t>{15}));
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(StateValues(D3DRS_COLORWRITEENABLE), (std::vector<uint64_t>{15}));
}

TEST_F(Dx9Draw, ABatchAnswersLostAndDriverFailuresAndLeavesTheDeviceUnbound) {
    TaggedGeoset(80, kF1, 1);
    TaggedGeoset(81, kF1, 2);
    // A draw call the driver fails: the loop ends after it, a reset is
    // asked for, and the entry reports it as done.
    D3dFaultAdd(D3dFault{"DrawIndexedPrimitive", D3DERR_DRIVERINTERNALERROR, 1, {}});
    Batch b;
    b.Material(1, 0).TextureSet(10).Draw(80).Draw(81);
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(D3dTraceCount("DrawIndexedPrimitive"), 1u);
    EXPECT_TRUE(m_context->needReset);
    EXPECT_EQ(g_counters[GR_COUNTER_DRAW_CALLS], 1u);
    D3dCall stream = D3dTraceLast("SetStreamSource");
    ASSERT_EQ(stream.args.size(), 4u);
    EXPECT_EQ(stream.args[1], 0u);
    EXPECT_EQ(m_context->drawInBatch, 0u);
    EXPECT_FALSE(m_context->selected.shader);
    EXPECT_EQ(m_context->selected.frustum, 0xFFFFFFFFu);
    // While the reset is pending and the scene open, batches are skipped.
    D3dTraceClear();
    ASSERT_EQ(b.Run(), 0u);
    EXPECT_EQ(D3dTraceCount("DrawIndexedPrimitive"), 0u);
    ASSERT_EQ(Present(), 0u);
    EXPECT_FALSE(m_context->needReset);

    // A material without passes draws none of its draws.
    g_passes.erase(9);
    Batch none;
    none.Material(9, 0).TextureSet(10).Draw(80).Material(1, 0).Draw(81);
    D3dTraceClear();
    ASSERT_EQ(none.Run(), 0u);
    EXPECT_EQ(DrawnTags().back(), 2);
    EXPECT_EQ(D3dTraceCount("DrawIndexedPrimitive"), 1u);
}

TEST_F(Dx9Draw, ABatchIsConsumedByItsOwnLengthAndOnlyAsTheAmbientChanges) {
    TaggedGeoset(90, kF1, 1);
    Batch b;
    b.Material(1, 0).TextureSet(10).Draw(90).Ambient(0xFF102030);
    const std::vector<uint8_t>& bytes = b.Bytes();
    uint32_t caps = 0;
    Buffer buffer;
    buffer.Append(bytes).Probe(0, &caps).Append(bytes);
    ASSERT_EQ(buffer.Run(), 0u);
    EXPECT_NE(caps, 0u);
    EXPECT_EQ(D3dTraceCount("DrawIndexedPrimitive"), 2u);
    EXPECT_EQ(StateValues(D3DRS_AMBIENT), (std::vector<uint64_t>{0xFF102030}));
    // A batch of no draws answers 0 and draws nothing.
    Batch empty;
    EXPECT_EQ(empty.Run(), 0u);
}

}  // namespace
}  // namespace dx9test
