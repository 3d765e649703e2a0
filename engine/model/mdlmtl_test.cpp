#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/rtl/bytes.h"
#include "engine/gr/dx9/dx9test.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grmat.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grmatfile.h"
#include "engine/gr/grpriv.h"
#include "platform/d3d9/shader.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlmtl.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

// The back end's check of a shader chunk (engine/gr/dx9/dx9shbinary.h, whose
// chunk names clash with the core's material-file header).
bool Dx9ShaderBinaryValidateData(const void* data, size_t bytes);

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

    // The capability word the device reports (metric 19).
    void Caps(uint32_t caps) {
        GrDeviceSetMode(m_device, 2);
        GrDeviceValidate(m_device);
        GrFakeCallbacks(m_id)->deviceSetModeMetric(m_id, 2, GR_METRIC_CAPS, caps, 0);
        ASSERT_EQ(GrDeviceGetMetric(nullptr, GR_METRIC_CAPS), caps);
    }

    MdlTestArchive m_archive;
    LogQueueNode* m_log = nullptr;
};

// The stage records of a pass material, pass by pass.
std::vector<std::vector<GrStageRecord>> MdlMtlPasses(HGrMaterial material) {
    CIGrMaterialData* data = GrMaterialLookup(material)->m_shader;
    std::vector<std::vector<GrStageRecord>> passes;
    uint32_t counts[8] = {};
    for (unsigned pass = 0; pass < 8; ++pass) {
        counts[pass] = 8;
        const GrStageRecord* stages = nullptr;
        int last = 1;
        if (!data->GetPassStages(pass, counts, &stages, &last))
            break;
        passes.emplace_back(stages, stages + counts[pass]);
        if (last)
            break;
    }
    return passes;
}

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
    // The file and its unreferenced set outlive the instance; setting the
    // mode it already has frees nothing, a change frees the set, so the
    // next instance builds its materials under the new mode.
    ModelSetKeepFiles(1);
    HandleClose(a);
    const unsigned kept = ModelMtlSetUnusedCount();  // the main set and the fade set
    ASSERT_GT(kept, 0u);
    ModelSetTextureMode(0);
    EXPECT_EQ(ModelMtlSetUnusedCount(), kept);
    ModelSetTextureMode(1);
    EXPECT_EQ(ModelMtlSetUnusedCount(), 0u);
    HModel b = Create(name, blit);
    EXPECT_NE(GrTestMaterialInfo(M(b)->m_iOpaqueMtls->mtls[2]).flags & 0x2000, 0u);
    HandleClose(b);
    ModelSetTextureMode(0);
    HModel c = Create(name, blit);
    EXPECT_EQ(GrTestMaterialInfo(M(c)->m_iOpaqueMtls->mtls[2]).flags & 0x2000, 0u);
    HandleClose(c);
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

// The fade set's single pass: a first layer of op 0, 1, 2, 7 or 8 under at
// most three layers of op 13 or 14 is one pass of buffer op 7, each later
// layer a stage unless it carries all of 0x200022; a loading layer under an
// op-5 layer with 0x22 draws the second layer first; other layers get none.
TEST_F(MdlMtl, MdlMtlFadeStagesFollowTheLayers) {
    HGrTexture tex[5];
    for (unsigned i = 0; i < 5; ++i)
        tex[i] = GrTextureCreateSolidColor(0xFF000000 | (i + 1));
    struct Stage {
        uint32_t args;
        unsigned texture, colorOp, alphaOp;
    };
    struct Case {
        const char* what;
        std::vector<unsigned> ops;
        std::vector<uint32_t> flags;
        unsigned sort;
        int texMode;
        std::vector<Stage> stages;  // empty: no material
        int sortOrder;
    };
    const Case cases[] = {
        {"loading layer, one lit layer folded in", {0, 13, 13}, {0, 0, 0x200022}, 0, 0,
         {{0x621, 0, 13, 13}, {1, 1, 13, 16}}, 11},
        {"in the texture mode", {0, 13, 13}, {0, 0, 0x200022}, 0, 1, {{0x621, 0, 14, 13}, {1, 1, 13, 16}}, 11},
        {"blended first layer, nothing lit", {7, 14}, {0, 0}, 0, 0, {{0x203, 0, 0, 13}, {1, 1, 14, 16}}, 15},
        {"loading under op 5 with 0x22", {0, 5}, {0, 0x22}, 0, 0, {{0xC03, 1, 13, 0}, {9, 0, 19, 0}}, 11},
        {"the same with sort 11", {0, 5}, {0, 0x22}, 11, 0, {{0xC03, 1, 13, 0}, {9, 0, 19, 0}}, 15},
        {"op 5 without 0x22", {0, 5}, {0, 0x2}, 0, 0, {}, 0},
        {"first op 3", {3, 13}, {0, 0}, 0, 0, {}, 0},
        {"five layers", {0, 13, 13, 13, 13}, {0, 0, 0, 0, 0}, 0, 0, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ModelSetTextureMode(c.texMode);
        const unsigned n = unsigned(c.ops.size());
        std::vector<int> arrays(n), transforms(n, 0);
        for (unsigned i = 0; i < n; ++i)
            arrays[i] = int(i);
        HGrMaterial m = ModelMtlCreateFadeStages(n, tex, c.ops.data(), c.flags.data(), arrays.data(),
                                                 transforms.data(), 0x2, c.sort);
        if (c.stages.empty()) {
            EXPECT_EQ(m, nullptr);
            HandleCloseSafe(m);
            continue;
        }
        ASSERT_NE(m, nullptr);
        const GrTestMaterial info = GrTestMaterialInfo(m);
        EXPECT_EQ(info.sortOrder, c.sortOrder);
        const auto passes = MdlMtlPasses(m);
        ASSERT_EQ(passes.size(), 1u);
        // The stages, then the pass's record of its buffer op.
        ASSERT_EQ(passes[0].size(), c.stages.size() + 1);
        EXPECT_EQ(passes[0].back().texLayer, -1);
        EXPECT_EQ(passes[0].back().colorOp, 7u);
        ASSERT_EQ(info.textures.size(), c.stages.size());
        for (size_t i = 0; i < c.stages.size(); ++i) {
            const GrStageRecord& r = passes[0][i];
            EXPECT_EQ(r.args, c.stages[i].args) << i;
            EXPECT_EQ(r.colorOp, c.stages[i].colorOp) << i;
            EXPECT_EQ(r.alphaOp, c.stages[i].alphaOp) << i;
            EXPECT_EQ(info.textures[i], GrTestTextureName(tex[c.stages[i].texture])) << i;
            EXPECT_EQ(r.texArray, int(c.stages[i].texture)) << i;
        }
        HandleClose(m);
    }
    ModelSetTextureMode(0);
    for (HGrTexture t : tex)
        HandleClose(t);
}

// The stages' texture arrays come from the file's layers: stages whose
// arrays leave a gap below the largest, or name one past 31, give no pass
// material (logged), and the fade set is built another way.
TEST_F(MdlMtl, MdlMtlStagesWhoseArraysTheCoreRefusesGiveNoPasses) {
    HGrTexture tex[3];
    for (unsigned i = 0; i < 3; ++i)
        tex[i] = GrTextureCreateSolidColor(0xFF000000 | (i + 1));
    struct Case {
        const char* what;
        std::vector<unsigned> ops;
        std::vector<uint32_t> flags;
        std::vector<int> arrays;
        bool passes;  // ModelMtlCreatePasses, else the fade stages
        bool made;
    };
    const int transforms[3] = {};
    const Case cases[] = {
        {"fade: the middle layer folded in", {0, 13, 13}, {0, 0x200022, 0}, {0, 1, 2}, false, false},
        {"fade: the same arrays without the fold", {0, 13, 13}, {0, 0, 0}, {0, 1, 2}, false, true},
        {"fade: an array past 31", {7, 14}, {0, 0}, {0, 40}, false, false},
        {"fade: no array for the second layer", {7, 14}, {0, 0}, {0, -1}, false, true},
        {"passes: arrays with a gap", {0, 13}, {0, 0}, {0, 2}, true, false},
        {"passes: arrays from 0", {0, 13}, {0, 0}, {1, 0}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const unsigned n = unsigned(c.ops.size());
        HGrMaterial m = c.passes ? ModelMtlCreatePasses(n, tex, c.ops.data(), c.flags.data(), c.arrays.data(),
                                                        transforms, 0x2, 0, nullptr, false)
                                 : ModelMtlCreateFadeStages(n, tex, c.ops.data(), c.flags.data(), c.arrays.data(),
                                                            transforms, 0x2, 0);
        EXPECT_EQ(m != nullptr, c.made);
        EXPECT_EQ(TestLogHas(TestLogRead(m_log), 2, u"stage texture arrays"), !c.made);
        HandleCloseSafe(m);
    }
    for (HGrTexture t : tex)
        HandleClose(t);
}

// Shader materials by the device's capability word: without 0x8000 the
// explicit passes; with it the built-in images (two layers opaque at sort 2
// or blended, three layers with op 14 only in the texture mode, each in its
// texture-mode variant); with 0x200 as well two layers draw the glow
// program (frame blend by the same rule, flags 0x1800000) and three take
// the passes.
TEST_F(MdlMtl, MdlMtlShaderPathFollowsTheCapabilities) {
    // File op 7 is texture op 14; file sort 2 is sort order 2.
    const std::u16string name = Put(0x3008, MdlMtlModel(
        R"([{"shader": 1, "sort": 2, "layers": [{"op": 0}, {"op": 1}]},
            {"shader": 1, "layers": [{"op": 0}, {"op": 1}]},
            {"shader": 2, "sort": 2, "layers": [{"op": 0}, {"op": 1}, {"op": 7}]}])"));
    enum Kind { PASSES, TWO, TWO_BLEND, THREE, GLOW };
    struct Case {
        uint32_t caps;
        int texMode;
        Kind kinds[3];
    };
    const Case cases[] = {
        {0, 0, {PASSES, PASSES, PASSES}},
        {0, 1, {PASSES, PASSES, PASSES}},
        {0x8000, 0, {TWO, TWO_BLEND, PASSES}},
        {0x8000, 1, {TWO, TWO_BLEND, THREE}},
        {0x8200, 0, {GLOW, GLOW, PASSES}},
        {0x8200, 1, {GLOW, GLOW, PASSES}},
        {0x200, 0, {PASSES, PASSES, PASSES}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "caps 0x" << std::hex << c.caps << " texture mode " << c.texMode);
        Caps(c.caps);
        ModelSetTextureMode(c.texMode);
        HModel a = Create(name);
        ASSERT_TRUE(ModelIsBuilt(a));
        const ModelMtlSet* set = M(a)->m_iOpaqueMtls;
        for (unsigned i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            HGrMaterial m = set->mtls[i];
            const GrTestMaterial info = GrTestMaterialInfo(m);
            CIGrMaterialData* data = GrMaterialLookup(m)->m_shader;
            const Kind kind = c.kinds[i];
            EXPECT_EQ(data->IsBinary(), kind == TWO || kind == TWO_BLEND || kind == THREE);
            EXPECT_EQ((info.flags & 0x1800000) == 0x1800000, kind == GLOW);
            if (kind == PASSES) {
                EXPECT_EQ(info.textures.size(), i == 2 ? 3u : 1u);
            } else if (kind == GLOW) {
                EXPECT_EQ(info.textures.size(), 2u);
                const auto passes = MdlMtlPasses(m);
                ASSERT_FALSE(passes.empty());
            } else {
                // The image chosen: the same bytes, textures and flags make
                // the same shared data.
                const unsigned which =
                    kind == THREE ? mdlmtl::BUILTIN_THREE_TEXMODE
                    : kind == TWO ? (c.texMode ? mdlmtl::BUILTIN_TWO_TEXMODE : mdlmtl::BUILTIN_TWO)
                                  : (c.texMode ? mdlmtl::BUILTIN_TWO_BLEND_TEXMODE : mdlmtl::BUILTIN_TWO_BLEND);
                const ModelMtlBuiltinData image = ModelMtlBuiltin(which);
                const unsigned count = kind == THREE ? 3 : 2;
                std::vector<HGrTexture> textures(count, M(a)->m_geom->m_baseTexs[0]);
                HGrMaterial expected = GrMaterialCreateFromData(image.size, image.bytes, count, textures.data(), 0,
                                                                nullptr, info.flags);
                EXPECT_EQ(GrMaterialLookup(expected)->m_shader, data);
                HandleClose(expected);
            }
        }
        HandleClose(a);
        ModelMtlSetPurgeUnused();
    }
    ModelSetTextureMode(0);
}

// The built-in images are whole material files the back end's reader
// takes (their shader chunk checks out, their token streams pass the
// device's validator), and the glow program is a ps_1_1 stream.
TEST_F(MdlMtl, MdlMtlBuiltinImagesAreValidMaterialFiles) {
    for (unsigned i = 0; i < mdlmtl::BUILTIN_COUNT; ++i) {
        SCOPED_TRACE(i);
        const ModelMtlBuiltinData image = ModelMtlBuiltin(i);
        GrMaterialSummary summary;
        ASSERT_TRUE(IGrMaterialReadSummary(image.bytes, image.size, &summary));
        EXPECT_EQ(summary.textureCount, i == mdlmtl::BUILTIN_THREE_TEXMODE ? 3u : 2u);
        GrMaterialLayers layers;
        EXPECT_TRUE(IGrMaterialReadLayers(image.bytes, image.size, summary.texTransformRange, &layers));
        const uint8_t* chunk = IGrMaterialFindChunkIn(image.bytes, image.size, KMAT_CHUNK_SHADER);
        ASSERT_NE(chunk, nullptr);
        EXPECT_TRUE(Dx9ShaderBinaryValidateData(chunk, IGrMaterialChunkSize(chunk) + 8));
        for (const std::vector<uint32_t>& tokens : Dx9TestChunkShaders(chunk))
            EXPECT_TRUE(win::D3dShaderValidate(tokens.data(), tokens.size(), 96, nullptr));
    }
    // The program carries what its generator writes today.
    TestTempDir dir;
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/mdlmtlgen.py") + " " + dir.File("gen.inc");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(TestReadFile(dir.File("gen.inc")), TestReadFile(TestDataPath("engine/model/mdlbuiltin.inc")));

    ModelMtlSharedCreate();
    uint32_t bytes = 0;
    const void* code = nullptr;
    uint32_t constants = 0;
    const char* const* names = nullptr;
    DdiPixelProgramGetData(IGrMaterialProgramLookup(ModelMtlGlowProgram())->m_id, &bytes, &code, &constants,
                           &names);
    ASSERT_EQ(constants, 12u);
    EXPECT_STREQ(names[0], "grConstColor");
    EXPECT_STREQ(names[11], "grHalf");
    ASSERT_EQ(bytes % 4, 0u);
    std::vector<uint32_t> tokens(bytes / 4);
    std::memcpy(tokens.data(), code, bytes);
    win::D3dShaderInfo info{};
    EXPECT_TRUE(win::D3dShaderValidate(tokens.data(), tokens.size(), 96, &info));
    EXPECT_TRUE(info.pixel);
    EXPECT_EQ(info.version, 0xFFFF0101u);
}

// Binary materials under an effect key take the material file of their
// record in the disk table (found by their path relative to the art root),
// with the record's textures; the set animates the record's animated
// constants, asks for the colour by the effect's flag, and binds the
// record's constant values to the submodels. A key without an effect, a
// record without a material and a model outside the art root give the
// error material with their lines.
TEST_F(MdlMtl, MdlMtlBinaryMaterialsUnderEffectKeys) {
    TestTempDir dir;
    const char* savedRoot = std::getenv("ArtRoot");
    const std::string restoreRoot = savedRoot ? savedRoot : "";
    ASSERT_EQ(mkdir(dir.File("art").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(dir.File("art/fx").c_str(), 0700), 0);
    const ModelMtlBuiltinData image = ModelMtlBuiltin(mdlmtl::BUILTIN_TWO);
    TestWriteFile(dir.File("art/fx/tinted.kmat"), std::string(image.bytes, image.bytes + image.size));
    setenv("ArtRoot", (dir.File("art") + "/").c_str(), 1);
    TestWriteFile(dir.File("fx.kmet"), MdlTestGenerate(R"({"form": "kmet", "kmet": {
        "effects": [{"key": 3, "flags": 1}, {"key": 5}, {"key": 6}],
        "binaryNames": ["mtl/glow.kmat"],
        "binary": [[{"material": "fx/tinted.kmat", "textures": [[2, 1], [2, 0]],
                     "params": [[0, 3, 0], [1, 4, 2]]}],
                   [{}],
                   [{"material": "fx/bad.kmat", "textures": [[2, 7]]}]],
        "constantNames": ["Tint", "Pulse"], "constantValues": [[1.0, 0.5, 0.25, 1.0]]}})"));
    ModelEffectsLoad(0, TestWide(dir.File("fx.kmet")).c_str());
    ASSERT_NE(ModelEffectsGetTable(MODEL_EFFECTS_DISK_TABLE)->header, nullptr);
    const std::string model = MdlTestGenerate(
        R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}], "scale": 0.0},
            "texturePaths": ["a.dds", "b.dds"], "materialFiles": ["mtl/glow.kmat"],
            "geometry": {"layered": [],
              "binary": [{"kmat": 0, "textures": [{"path": 0}, {"path": 1}],
                          "consts": [{"key": 1, "name": "a"}, {"key": 2, "name": "b"}, {"key": 3, "name": "c"}]}],
              "geosets": [)" + std::string(kMdlMtlGeoset) + "]}}");
    TestWriteFile(dir.File("art/crate.mdl"), model);
    TestWriteFile(dir.File("crate.mdl"), model);
    HModel a = ModelCreate(TestWide(dir.File("art/crate.mdl")).c_str(), {0, 0, 0}, 0, nullptr);
    HModel outside = ModelCreate(TestWide(dir.File("crate.mdl")).c_str(), {0, 0, 0}, 0, nullptr);
    ASSERT_TRUE(ModelIsBuilt(a));
    ASSERT_TRUE(ModelIsBuilt(outside));
    ModelInstance* m = M(a);
    const CGrMaterial* error = GrMaterialLookup(ModelMtlSharedMaterial(MODEL_MTL_ERROR));
    EXPECT_EQ(m->m_iOpaqueMtls->key, 0u);
    EXPECT_NE(GrMaterialLookup(m->m_iOpaqueMtls->mtls[0]), error);
    EXPECT_EQ(m->m_iOpaqueMtls->effectRecords[0].record, nullptr);
    TestLogRead(m_log);

    ModelEffectAdd(a, 3);
    const ModelMtlSet* set = m->m_iOpaqueMtls;
    ASSERT_EQ(set->key, 3u);
    EXPECT_NE(GrMaterialLookup(set->mtls[0]), error);
    EXPECT_NE(set->effectRecords[0].record, nullptr);
    EXPECT_NE(IGrMaterialFileFind(TestWide(dir.File("art/fx/tinted.kmat")).c_str()), nullptr);
    // The record's textures are the material's second and first.
    const GrTestMaterial info = GrTestMaterialInfo(set->mtls[0]);
    ASSERT_EQ(info.textures.size(), 2u);
    EXPECT_EQ(info.textures[0], GrTestTextureName(m->m_geom->m_baseTexs[1]));
    EXPECT_EQ(info.textures[1], GrTestTextureName(m->m_geom->m_baseTexs[0]));
    // The animated constant 2 of the material's three; the colour; the value.
    ASSERT_EQ(set->animEnd[0] - set->animStart[0], 1u);
    EXPECT_EQ(set->anims[set->animStart[0]], 2u);
    EXPECT_NE(m->m_flags & MODEL_MTL_SET_COLOR, 0u);
    const auto& constants = IGrModelLookup(m->m_grModel)->m_submodel[0].constants;
    ASSERT_EQ(constants.size(), 1u);
    EXPECT_EQ(constants[0].id, GrMaterialConstantId("Tint"));
    EXPECT_EQ(constants[0].value[1], 0.5f);

    struct Case {
        uint8_t effect;
        int severity;
        const char16_t* line;
    };
    const Case cases[] = {
        {4, 2, u"no effect found for 0x4"},
        {5, 1, u"binary material 'mtl/glow.kmat' lacks effect entry for 0x5"},
        {6, 2, u"bad binary effect texture (7)"},
    };
    for (const Case& c : cases) {
        ModelEffectRemove(a, 3);
        ModelEffectRemove(a, 4);
        ModelEffectRemove(a, 5);
        ModelEffectRemove(a, 6);
        TestLogRead(m_log);
        ModelEffectAdd(a, c.effect);
        EXPECT_EQ(GrMaterialLookup(m->m_iOpaqueMtls->mtls[0]), error) << c.effect;
        EXPECT_TRUE(TestLogHas(TestLogRead(m_log), c.severity, c.line)) << c.effect;
    }
    ModelEffectAdd(outside, 3);
    EXPECT_EQ(GrMaterialLookup(M(outside)->m_iOpaqueMtls->mtls[0]), error);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 1, u"unable to create effect key for model"));
    // The mip-level view: the material's own file with the mip-level
    // textures of its two texture records, whatever effect is on.
    EXPECT_EQ(ModelSetMaterialMode(a, 1), 1);
    const ModelMtlSet* mip = m->m_iOpaqueMtls;
    ASSERT_EQ(mip->key, MODEL_MTL_KEY_MIPVIEW);
    ASSERT_EQ(m->m_geom->m_mipTexs.Count(), 2u);
    EXPECT_NE(GrMaterialLookup(mip->mtls[0]), error);
    EXPECT_EQ(GrTestMaterialInfo(mip->mtls[0]).textures,
              (std::vector<std::u16string>{GrTestTextureName(m->m_geom->m_mipTexs[0]),
                                           GrTestTextureName(m->m_geom->m_mipTexs[1])}));
    HandleClose(a);
    HandleClose(outside);
    ModelEffectsLoad(0, nullptr);
    if (savedRoot)
        setenv("ArtRoot", restoreRoot.c_str(), 1);
    else
        unsetenv("ArtRoot");
}
