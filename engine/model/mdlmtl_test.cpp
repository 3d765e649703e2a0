#include <cstdint>
#include <cstring>
#include <string>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlmtl.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

namespace {

const char* const kMdlMtlGeoset =
    R"({"material": 0, "indices": [[0, 1, 2]], "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]},
        {"p": [0.0, 1.0, 0.0]}]})";

// A model of the given layered materials (JSON list) and one geoset on the
// first.
std::string MdlMtlModel(const std::string& layered, const std::string& extraGeometry = "") {
    return R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}], "scale": 0.0},
        "texturePaths": ["bark.tex"],
        "geometry": {"variant": 1, "layered": )" +
           layered + extraGeometry + R"(, "geosets": [)" + kMdlMtlGeoset + "]}}";
}

class MdlMtl : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        m_log = LogQueueOpen(0);
    }
    void TearDown() override {
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelSetKeepFiles(0);
        ModelTestReset();
        ModelEffectsLoad(0, nullptr);
        LogQueueClose(m_log);
        m_archive.Close();
        GrCore::TearDown();
    }
    std::u16string Put(uint32_t fileId, const std::string& desc) {
        return MdlTestPutArchive(fileId, MdlTestGenerate(desc));
    }
    static HModel Create(const std::u16string& name, const HGrTexture* blit = nullptr) {
        return ModelCreate(name.c_str(), {0, 0, 0}, 0, blit);
    }
    static ModelInstance* M(HModel model) { return ModelFromHandle(model); }

    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};

}  // namespace

// Instances asking for the same key, blit textures and flags share the main
// set and the fade set; an unreferenced set is found again for 999,999
// ticks and rebuilt after 1,000,000; a clock turned negative frees all.
TEST_F(MdlMtl, MdlMtlSetsAreSharedAndKeptForTheGracePeriod) {
    ModelSetKeepFiles(1);
    const std::u16string name = Put(0x3001, MdlMtlModel(R"([{"layers": [{"op": 1}]}])"));
    HModel a = Create(name), b = Create(name);
    ASSERT_TRUE(ModelIsBuilt(a));
    ModelGeometryFile* geom = M(a)->m_geom;
    ModelMtlSet* main = M(a)->m_iOpaqueMtls;
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(M(b)->m_iOpaqueMtls, main);
    EXPECT_EQ(main->refCount, 2);
    EXPECT_EQ(main->key, 0u);
    EXPECT_EQ(main->setFlags, 0x2u);  // instance flag 0x20 clear, no plain render
    ASSERT_NE(M(a)->m_iFadeMtls, nullptr);
    EXPECT_EQ(M(b)->m_iFadeMtls, M(a)->m_iFadeMtls);
    EXPECT_EQ(M(a)->m_iFadeMtls->key, MODEL_MTL_KEY_FADE);
    EXPECT_EQ(M(a)->m_iFadeMtls->flags, uint32_t(MODEL_MTL_SET_FADE));
    EXPECT_EQ(M(a)->m_flags & MODEL_MTL_SET_FADE, 0u);  // the fade set's bits stay off the instance
    EXPECT_EQ(geom->m_lMtls.Count(), 2u);
    EXPECT_EQ(GrTestModelMaterial(M(a)->m_grModel).textures,
              GrTestMaterialInfo(main->mtls[0]).textures);

    HandleClose(a);
    EXPECT_EQ(main->refCount, 1);
    EXPECT_EQ(ModelMtlSetUnusedCount(), 0u);
    HandleClose(b);
    EXPECT_EQ(ModelMtlSetUnusedCount(), 2u);

    // Found again just inside the grace period.
    ModelMtlSetPurge(999999);
    EXPECT_EQ(ModelMtlSetUnusedCount(), 2u);
    HModel c = Create(name);
    EXPECT_EQ(M(c)->m_geom, geom);
    EXPECT_EQ(M(c)->m_iOpaqueMtls, main);
    EXPECT_EQ(main->refCount, 1);
    EXPECT_EQ(ModelMtlSetUnusedCount(), 0u);
    EXPECT_EQ(geom->m_lMtls.Count(), 2u);
    HandleClose(c);

    // Freed at 1,000,000 ticks after the last release, in release order.
    ModelMtlSetPurge(999999);
    EXPECT_EQ(ModelMtlSetUnusedCount(), 2u);
    ModelMtlSetPurge(1);
    EXPECT_EQ(ModelMtlSetUnusedCount(), 0u);
    EXPECT_EQ(geom->m_lMtls.Count(), 0u);
    HModel d = Create(name);
    EXPECT_EQ(geom->m_lMtls.Count(), 2u);
    EXPECT_EQ(M(d)->m_iOpaqueMtls->refCount, 1);
    HandleClose(d);

    // A clock that turns negative frees every unreferenced set at once and
    // starts again at 0.
    ModelMtlSetPurge(10);
    EXPECT_EQ(ModelMtlSetUnusedCount(), 2u);
    ModelMtlSetPurge(INT32_MIN);
    EXPECT_EQ(ModelMtlSetUnusedCount(), 0u);
    HModel e = Create(name);
    HandleClose(e);
    ModelMtlSetPurge(MODEL_MTL_GRACE_TICKS - 1);  // from 0: still kept
    EXPECT_EQ(ModelMtlSetUnusedCount(), 2u);
}

// The set flags follow the instance flag word and the plain-render depth,
// and a different request builds a set of its own.
TEST_F(MdlMtl, MdlMtlSetFlagsFromTheFlagWord) {
    struct Case {
        uint32_t flagWord;
        int plain;
        uint32_t setFlags;
    };
    const Case cases[] = {
        {0, 0, 0x2},       {0x20, 0, 0},       {0, 1, 0},      {0x40, 0, 0x1002},
        {0x80, 0, 0x102},  {0x100, 0, 0x802},  {0x1E0, 0, 0x1900},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < c.plain; ++i)
            ModelSetPlainRender(1);
        EXPECT_EQ(ModelMtlSetFlags(c.flagWord), c.setFlags) << c.flagWord;
        for (int i = 0; i < c.plain; ++i)
            ModelSetPlainRender(0);
    }
    EXPECT_EQ(ModelGetPlainRender(), 0);
}

// A layer's texture: the missing texture for a path index at the texture
// count even with a blit texture in its slot; the blit texture; the base
// texture (white where the file could not load it). In texture mode a
// material gains 0x2000.
TEST_F(MdlMtl, MdlMtlLayerTexturesAndTextureMode) {
    const std::u16string name = Put(0x3002, MdlMtlModel(
        R"([{"layers": [{"op": 1, "path": 1, "slot": 1, "flags": 25}]}, {"layers": [{"op": 1, "path": 0, "slot": 1}]},
            {"layers": [{"op": 1, "path": 0, "slot": 0, "flags": 10}]}])"));
    HGrTexture own = GrTextureCreateSolidColor(0xFF123456);
    HGrTexture blit[MODEL_NUM_TEX_BLITIDS] = {own};
    HModel a = Create(name, blit);
    EXPECT_TRUE(ModelIsBuilt(a));
    if (!ModelIsBuilt(a))
        return HandleClose(a), HandleClose(own);
    const ModelMtlSet* set = M(a)->m_iOpaqueMtls;
    ASSERT_EQ(set->mtls.Count(), 3u);
    const std::u16string missing = GrTestTextureName(ModelMtlSharedTexture(MODEL_MTL_TEX_MISSING));
    EXPECT_EQ(GrTestMaterialInfo(set->mtls[0]).textures, std::vector<std::u16string>{missing});
    EXPECT_EQ(GrTestMaterialInfo(set->mtls[1]).textures,
              std::vector<std::u16string>{GrTestTextureName(M(a)->m_blitTextures[0])});
    // The file's base texture (the loader's placeholder, as bark.tex is
    // missing).
    ASSERT_NE(M(a)->m_geom->m_baseTexs[0], nullptr);
    EXPECT_EQ(GrTestMaterialInfo(set->mtls[2]).textures,
              std::vector<std::u16string>{GrTestTextureName(M(a)->m_geom->m_baseTexs[0])});
    EXPECT_EQ(GrTestMaterialInfo(set->mtls[2]).flags & 0x2000, 0u);
    HandleClose(a);

    ModelSetTextureMode(1);
    HModel b = Create(name, blit);
    EXPECT_NE(GrTestMaterialInfo(M(b)->m_iOpaqueMtls->mtls[2]).flags & 0x2000, 0u);
    HandleClose(b);
    HandleClose(own);
}

// Effects: the four bytes stay sorted, largest first; an add past four
// larger ids or of one present changes nothing; a key the effects table
// lacks gives the error material; an effect's layers are appended and its
// colour bit joins the flag word, and leaves it with a set without it.
TEST_F(MdlMtl, MdlMtlEffectBytesAndEffectLayers) {
    // The second material loads with texture op 3 and takes no effects.
    const std::u16string name =
        Put(0x3003, MdlMtlModel(R"([{"layers": [{"op": 0}]}, {"layers": [{"op": 1}]}])"));
    HModel a = Create(name);
    ASSERT_TRUE(ModelIsBuilt(a));
    ModelInstance* m = M(a);
    struct Step {
        bool add;
        unsigned id;
        uint8_t before[4], after[4];
    };
    const Step steps[] = {
        {true, 7, {9, 4, 0, 0}, {9, 7, 4, 0}},    {true, 1, {9, 7, 4, 2}, {9, 7, 4, 2}},
        {true, 5, {9, 7, 4, 2}, {9, 7, 5, 4}},    {true, 7, {9, 7, 4, 0}, {9, 7, 4, 0}},
        {false, 7, {9, 7, 4, 0}, {9, 4, 0, 0}},   {false, 3, {9, 4, 0, 0}, {9, 4, 0, 0}},
        {true, 200, {0, 0, 0, 0}, {200, 0, 0, 0}},
    };
    for (const Step& s : steps) {
        std::memcpy(m->m_effects, s.before, 4);
        if (s.add)
            ModelEffectAdd(a, s.id);
        else
            ModelEffectRemove(a, s.id);
        EXPECT_EQ(std::memcmp(m->m_effects, s.after, 4), 0) << s.add << " " << s.id;
    }
    // No effects table: every key but 0 gives the error material.
    std::memset(m->m_effects, 0, 4);
    ModelEffectAdd(a, 9);
    EXPECT_EQ(m->m_iOpaqueMtls->key, 9u);
    const unsigned errorFlags = GrTestMaterialInfo(ModelMtlSharedMaterial(MODEL_MTL_ERROR)).flags;
    EXPECT_EQ(GrTestMaterialInfo(m->m_iOpaqueMtls->mtls[0]).flags, errorFlags);
    EXPECT_NE(GrTestMaterialInfo(m->m_iOpaqueMtls->mtls[1]).flags, errorFlags);
    ModelEffectRemove(a, 9);
    HandleClose(a);

    // Effect 7 adds two layers (a texture and none) and asks for the colour.
    MdlTestPutArchive(206255, MdlTestGenerate(R"({"form": "kmet", "kmet": {"effects": [
        {"key": 7, "flags": 1, "layers": [{"texOp": 12, "texType": 0, "texIndex": 0, "texFlags": 0, "texArray": -1}]}],
        "colors": [4278190335]}})"), 0);
    ModelEffectsLoad(206255, nullptr);
    ASSERT_NE(ModelEffectsGetTable(MODEL_EFFECTS_ARCHIVE_TABLE)->header, nullptr);
    HModel b = Create(name);
    m = M(b);
    ModelEffectAdd(b, 7);
    EXPECT_EQ(GrTestMaterialInfo(m->m_iOpaqueMtls->mtls[0]).textures.size(), 2u);
    EXPECT_EQ(GrTestMaterialInfo(m->m_iOpaqueMtls->mtls[1]).textures.size(), 1u);
    EXPECT_NE(m->m_flags & MODEL_MTL_SET_COLOR, 0u);
    EXPECT_NE(m->m_iOpaqueMtls->flags & MODEL_MTL_SET_COLOR, 0u);
    ModelEffectRemove(b, 7);
    EXPECT_EQ(m->m_flags & MODEL_MTL_SET_COLOR, 0u);
    ModelEffectAdd(b, 7);  // found in the cache
    EXPECT_NE(m->m_flags & MODEL_MTL_SET_COLOR, 0u);
    ModelEffectRemove(b, 7);
    EXPECT_EQ(m->m_flags & MODEL_MTL_SET_COLOR, 0u);
    HandleClose(b);
}

// Complexity colours: white to green to yellow to red in steps of 51.
TEST(MdlMtlComplexity, MdlMtlComplexityColours) {
    const struct {
        unsigned n;
        uint32_t color;
    } cases[] = {{0, 0xFFFFFFFF}, {1, 0xFFCCFFCC}, {5, 0xFF00FF00}, {6, 0xFF33FF00},
                 {10, 0xFFFFFF00}, {11, 0xFFFFCC00}, {15, 0xFFFF0000}, {40, 0xFFFF0000}};
    for (const auto& c : cases)
        EXPECT_EQ(ModelComplexityColor(c.n), c.color) << c.n;
}

// Shader materials on a device without the shader path are explicit
// passes: two layers draw only the second layer's texture, three draw
// layers 1, 2 and 1 again, four and more layers 1, 2, 1, 3, 1.
TEST_F(MdlMtl, MdlMtlShaderMaterialsBecomeExplicitPasses) {
    const std::u16string name = Put(0x3004, MdlMtlModel(
        R"([{"shader": 1, "layers": [{"op": 0, "slot": 1}, {"op": 1, "slot": 2}]},
            {"shader": 1, "layers": [{"op": 0, "slot": 1}, {"op": 1, "slot": 2}, {"op": 4, "slot": 3}]},
            {"shader": 2, "layers": [{"op": 0, "slot": 1}, {"op": 1, "slot": 2}, {"op": 4, "slot": 3},
                                     {"op": 1, "slot": 4}, {"op": 1, "slot": 5}]}])"));
    HGrTexture blit[MODEL_NUM_TEX_BLITIDS] = {};
    for (unsigned i = 0; i < 5; ++i)
        blit[i] = GrTextureCreateSolidColor(0xFF000000 | (i + 1));
    HModel a = Create(name, blit);
    EXPECT_TRUE(ModelIsBuilt(a));
    if (ModelIsBuilt(a)) {
        const ModelMtlSet* set = M(a)->m_iOpaqueMtls;
        auto tex = [&](unsigned slot) { return GrTestTextureName(M(a)->m_blitTextures[slot]); };
        using Names = std::vector<std::u16string>;
        EXPECT_EQ(GrTestMaterialInfo(set->mtls[0]).textures, Names{tex(1)});
        EXPECT_EQ(GrTestMaterialInfo(set->mtls[1]).textures, (Names{tex(1), tex(2), tex(1)}));
        EXPECT_EQ(GrTestMaterialInfo(set->mtls[2]).textures, (Names{tex(1), tex(2), tex(1), tex(3), tex(1)}));
    }
    HandleClose(a);
    for (HGrTexture t : blit)
        HandleCloseSafe(t);
}

// The fade set blends a material that only blends its layers (sort order
// 11 for it); effect 2 alone draws a loading first layer white and puts a
// clear layer over any other, with flag 0x10.
TEST_F(MdlMtl, MdlMtlFadeAndKey2Materials) {
    const std::u16string name =
        Put(0x3005, MdlMtlModel(R"([{"layers": [{"op": 1, "slot": 1}]}, {"layers": [{"op": 0, "slot": 1}]}])"));
    HGrTexture own = GrTextureCreateSolidColor(0xFF102030);
    HGrTexture blit[MODEL_NUM_TEX_BLITIDS] = {own};
    HModel a = Create(name, blit);
    EXPECT_TRUE(ModelIsBuilt(a));
    if (ModelIsBuilt(a)) {
        const std::u16string mine = GrTestTextureName(M(a)->m_blitTextures[0]);
        const ModelMtlSet* fade = M(a)->m_iFadeMtls;
        EXPECT_EQ(GrTestMaterialInfo(fade->mtls[0]).sortOrder, 11);
        EXPECT_EQ(GrTestMaterialInfo(fade->mtls[0]).textures, std::vector<std::u16string>{mine});

        ModelEffectAdd(a, 2);
        const ModelMtlSet* key2 = M(a)->m_iOpaqueMtls;
        EXPECT_EQ(key2->key, 2u);
        const GrTestMaterial over = GrTestMaterialInfo(key2->mtls[0]);
        EXPECT_EQ(over.textures, (std::vector<std::u16string>{
                                     mine, GrTestTextureName(ModelMtlSharedTexture(MODEL_MTL_TEX_CLEAR))}));
        EXPECT_NE(over.flags & 0x10, 0u);
        EXPECT_EQ(GrTestMaterialInfo(key2->mtls[1]).textures,
                  std::vector<std::u16string>{GrTestTextureName(ModelMtlSharedTexture(MODEL_MTL_TEX_WHITE))});
    }
    HandleClose(a);
    HandleClose(own);
}

// Material modes: the mip-level view builds its textures once per file;
// the complexity view gives every material the complexity material and
// colours the geosets by piece count (one piece: 0xFFCCFFCC); another mode
// does nothing.
TEST_F(MdlMtl, MdlMtlMaterialModes) {
    const std::u16string name = Put(0x3006, MdlMtlModel(R"([{"layers": [{"op": 1}]}])"));
    HModel a = Create(name);
    EXPECT_TRUE(ModelIsBuilt(a));
    if (ModelIsBuilt(a)) {
        ModelInstance* m = M(a);
        EXPECT_EQ(ModelSetMaterialMode(a, 1), 1);
        EXPECT_EQ(m->m_iOpaqueMtls->key, MODEL_MTL_KEY_MIPVIEW);
        ASSERT_EQ(m->m_geom->m_mipTexs.Count(), 1u);
        const GrTestMaterial mip = GrTestMaterialInfo(m->m_iOpaqueMtls->mtls[0]);
        EXPECT_EQ(mip.textures, std::vector<std::u16string>{GrTestTextureName(m->m_geom->m_mipTexs[0])});

        EXPECT_EQ(ModelSetMaterialMode(a, 2), 1);
        EXPECT_EQ(m->m_iOpaqueMtls->key, MODEL_MTL_KEY_COMPLEXITY);
        EXPECT_EQ(GrTestMaterialInfo(m->m_iOpaqueMtls->mtls[0]).textures,
                  GrTestMaterialInfo(ModelMtlSharedMaterial(MODEL_MTL_COMPLEXITY)).textures);
        EXPECT_EQ(IGrModelLookup(m->m_grModel)->m_submodel[0].color, 0xFFCCFFCCu);
        EXPECT_NE(m->m_flags & MODEL_MTL_SET_COLOR, 0u);

        const ModelMtlSet* before = m->m_iOpaqueMtls;
        EXPECT_EQ(ModelSetMaterialMode(a, 3), 0);
        EXPECT_EQ(m->m_iOpaqueMtls, before);
        EXPECT_EQ(ModelSetMaterialMode(a, 0), 1);
        EXPECT_EQ(m->m_iOpaqueMtls->key, 0u);
    }
    HandleClose(a);
}

// Value 0 colours the geosets (floats times 255, truncated) only while the
// instance asks for the colour; value 3 marks the colours changed.
TEST_F(MdlMtl, MdlMtlParamAppliesTheColour) {
    const std::u16string name = Put(0x3007, MdlMtlModel(R"([{"layers": [{"op": 1}]}])"));
    HModel a = Create(name);
    EXPECT_TRUE(ModelIsBuilt(a));
    if (ModelIsBuilt(a)) {
        ModelInstance* m = M(a);
        auto color = [m] { return IGrModelLookup(m->m_grModel)->m_submodel[0].color; };
        const float value[4] = {1.0f, 0.5f, 0.25f, 0.0f};
        uint32_t words[4];
        std::memcpy(words, value, sizeof(words));
        const uint32_t before = color();
        m->m_flags &= ~MODEL_MTL_SET_COLOR;
        ModelSetParam(a, 0, words);
        EXPECT_EQ(color(), before);
        EXPECT_EQ(m->m_values[0][1], 0.5f);  // stored all the same
        m->m_flags |= MODEL_MTL_SET_COLOR;
        ModelSetParam(a, 0, words);
        EXPECT_EQ(color(), 0xFFFF7F3Fu);
        m->m_flags &= ~MODEL_FLAG_COLORS_CHANGED;
        ModelSetParam(a, 3, words);
        EXPECT_NE(m->m_flags & MODEL_FLAG_COLORS_CHANGED, 0u);
    }
    HandleClose(a);
}
