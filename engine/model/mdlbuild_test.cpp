#include <algorithm>
#include <array>
#include <cstdio>
#include <string>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/gr/grcloth.h"
#include "engine/gr/grcloud.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grlightning.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grstreak.h"
#include "engine/gr/grtex.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlfixture.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "engine/sound/sndtest.h"

namespace {

const char* const kMdlBuildTriangle =
    R"([{"p": [0.0, 0.0, 0.0]}, {"p": [1.0, 0.0, 0.0]}, {"p": [0.0, 1.0, 0.0]}, {"p": [1.0, 1.0, 0.0]}])";

// A model of two layered materials and the given sequences and geosets.
std::string MdlBuildModel(const std::string& sequences, const std::string& geosets) {
    return R"({"skeleton": {"sequences": )" + sequences +
           R"(, "scale": 0.0}, "geometry": {"classFlags": 576,
             "layered": [{"layers": [{"op": 1}]}, {"layers": [{"op": 1}]}], "geosets": )" +
           geosets + R"(}, "texturePaths": ["bark.tex"]})";
}

std::string MdlBuildGeoset(const std::string& indices, unsigned material = 0) {
    return R"({"material": )" + std::to_string(material) + R"(, "indices": )" + indices +
           R"(, "vertices": )" + kMdlBuildTriangle + "}";
}

const char* const kMdlBuildOneSequence = R"([{"id": 1, "end": 100000}])";

class MdlBuild : public MdlFixture {
protected:
    HModel Create(uint32_t fileId, const std::string& desc) {
        const std::u16string name = MdlTestPutArchive(fileId, MdlTestGenerate(desc));
        return ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
    }
    static GrModelObject* Gr(HModel model) { return IGrModelLookup(ModelFromHandle(model)->m_grModel); }
};

}  // namespace

// What cannot be built draws the white ring: no sequence, whatever the
// geometry holds, or a geoset whose material is past the materials (one
// line for the file, however many instances use it).
TEST_F(MdlBuild, MdlBuildUnbuildableInstancesDrawTheRing) {
    HGrGeoset ring = GrBuildRingGeoset({0, 0}, 36.0f, std::array<float, 2>{0, -72.0f}.data(), 4);
    const unsigned ringVertices = GrGeosetGetVerticesInUse(IGrGeosetFromHandle(ring));
    HandleClose(ring);
    struct Case {
        uint32_t fileId;
        unsigned material;
        bool sequences;
        unsigned badLines;
    };
    // Files always hold a sequence: the first case takes it away after the
    // load (as an emptied composited skeleton has none).
    const Case cases[] = {{0x2001, 0, false, 0}, {0x2002, 2, true, 1}};
    for (const Case& c : cases) {
        const std::u16string name = MdlTestPutArchive(
            c.fileId, MdlTestGenerate(MdlBuildModel(kMdlBuildOneSequence,
                                                    "[" + MdlBuildGeoset("[[0, 1, 2]]", c.material) + "]")));
        ModelSkeletonFile* skel = nullptr;
        ModelLoadFile(name.c_str(), nullptr, &skel, nullptr);
        ASSERT_TRUE(skel && skel->IsValid());
        if (!c.sequences)
            skel->m_seqCount = 0;
        TestLogRead(m_log);
        HModel a = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
        HModel b = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
        EXPECT_NE(ModelFromHandle(a)->m_geom->PartCount(), 0u);
        for (HModel model : {a, b}) {
            EXPECT_FALSE(ModelIsBuilt(model)) << c.fileId;
            GrModelObject* gr = Gr(model);
            ASSERT_EQ(gr->m_submodel.size(), 1u);
            EXPECT_EQ(GrGeosetGetVerticesInUse(gr->m_submodel[0].m_geoset), ringVertices);
            EXPECT_EQ(gr->m_tag, 0u);
        }
        unsigned lines = 0;
        for (const auto& line : TestLogRead(m_log))
            lines += line.first == 2 && line.second.find(u"bad geoset material") != std::u16string::npos;
        EXPECT_EQ(lines, c.badLines) << c.fileId;
        EXPECT_EQ(ModelFromHandle(a)->m_geom->m_geosetLevels.Count(), 0u);
        skel->m_seqCount = 1;  // before the last instance frees the record
        HandleClose(a);
        HandleClose(b);
    }
}

// Levels 1, 2 and 4 of each geoset: a level whose index count equals the
// one before is the same geoset; the table is made once per file.
TEST_F(MdlBuild, MdlBuildGeosetLevelsShareEqualCounts) {
    const std::string geosets = "[" + MdlBuildGeoset("[[0, 1, 2]]") + ", " +
                                MdlBuildGeoset("[[0, 1, 2, 1, 3, 2], [0, 1, 2], [0, 1, 2]]", 1) +
                                ", " + MdlBuildGeoset("[[0, 1, 2, 1, 3, 2], [0, 1, 2, 1, 3, 2], [1, 3, 2]]") +
                                "]";
    HModel a = Create(0x2003, MdlBuildModel(kMdlBuildOneSequence, geosets));
    HModel b = ModelCreate(ModelFromHandle(a)->m_geom->Name(), {0, 0, 0}, 0, nullptr);
    ASSERT_TRUE(ModelIsBuilt(a));
    const ModelGeometryFile* geom = ModelFromHandle(a)->m_geom;
    ASSERT_EQ(geom->m_geosetLevels.Count(), 9u);
    struct Case {
        unsigned counts[3];
        bool same12, same24;
    };
    const Case cases[] = {{{3, 3, 3}, true, true}, {{6, 3, 3}, false, true}, {{6, 6, 3}, true, false}};
    for (unsigned i = 0; i < 3; ++i) {
        GrGeosetObject* level[3];
        for (unsigned k = 0; k < 3; ++k) {
            level[k] = IGrGeosetFromHandle(geom->m_geosetLevels[k * 3 + i]);
            EXPECT_EQ(GrGeosetGetIndexCount(level[k]), cases[i].counts[k]) << i << k;
        }
        EXPECT_EQ(level[0] == level[1], cases[i].same12) << i;
        EXPECT_EQ(level[1] == level[2], cases[i].same24) << i;
        // Both instances draw the full-detail geosets of the one table.
        for (HModel model : {a, b})
            EXPECT_EQ(Gr(model)->m_submodel[i].m_geoset, level[0]) << i;
    }
    HandleClose(a);
    HandleClose(b);
}

// One submodel per geoset in order, each coloured opacity and value 3;
// the tag names the skeleton's file.
TEST_F(MdlBuild, MdlBuildComponentsColoursAndTag) {
    const std::string geosets =
        "[" + MdlBuildGeoset("[[0, 1, 2]]") + ", " + MdlBuildGeoset("[[1, 3, 2]]", 1) + "]";
    HModel model = Create(0x2004, MdlBuildModel(kMdlBuildOneSequence, geosets));
    ModelInstance* m = ModelFromHandle(model);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_BUILT);
    EXPECT_FALSE(m->m_flags & MODEL_FLAG_DYNAMIC);
    EXPECT_EQ(m->m_renderState & MODEL_RENDER_STATE_LEVELS, 1u);
    GrModelObject* gr = Gr(model);
    ASSERT_EQ(gr->m_submodel.size(), 2u);
    for (unsigned i = 0; i < 2; ++i) {
        EXPECT_EQ(gr->m_submodel[i].m_geoset, IGrGeosetFromHandle(m->m_geom->m_geosetLevels[i]));
        EXPECT_EQ(gr->m_submodel[i].color, 0xFF66667Fu) << i;
    }
    EXPECT_EQ(gr->m_tag, 0xF0002004u);
    HandleClose(model);
}

// The reserved texture transforms follow the texture animations: the
// identity first, then the projection of [-1, 1] onto [0, 1] with v down.
TEST_F(MdlBuild, MdlBuildReservedTextureSlots) {
    const std::u16string name = MdlTestPutArchive(
        0x2005, MdlTestGenerate(MdlBuildModel(kMdlBuildOneSequence, "[" + MdlBuildGeoset("[[0, 1, 2]]") + "]")));
    struct Case {
        uint32_t reserve;
        unsigned identitySlot, projectionSlot;  // 0: none
    };
    const Case cases[] = {
        {MODEL_GEOMETRY_FLAG_RESERVE_TEX_IDENTITY_TRANSFORM |
             MODEL_GEOMETRY_FLAG_RESERVE_TEX_PROJECTION_TRANSFORM,
         5, 6},
        {MODEL_GEOMETRY_FLAG_RESERVE_TEX_PROJECTION_TRANSFORM, 0, 5},
        {MODEL_GEOMETRY_FLAG_RESERVE_TEX_IDENTITY_TRANSFORM, 5, 0},
    };
    for (const Case& c : cases) {
        ModelGeometryFile* geom = nullptr;
        ModelSkeletonFile* skel = nullptr;
        ModelLoadFile(name.c_str(), &geom, &skel, nullptr);
        ASSERT_TRUE(geom && skel);
        // Only the counts and flags matter to the slots.
        geom->m_geometryFlags = c.reserve;
        skel->m_texAnimCount = 5;
        HModel model = ModelCreate(name.c_str(), {0, 0, 0}, 0, nullptr);
        unsigned count = 0;
        const GrMatrix* transforms = nullptr;
        IGrModelGetTextureTransforms(Gr(model), &count, &transforms);
        EXPECT_EQ(count, std::max(c.identitySlot, c.projectionSlot) + 1) << c.reserve;
        if (c.identitySlot) {
            const float (*r)[4] = transforms[c.identitySlot].m;
            EXPECT_EQ(r[0][0], 1.0f);
            EXPECT_EQ(r[1][1], 1.0f);
            EXPECT_EQ(r[0][3], 0.0f);
        }
        if (c.projectionSlot) {
            const float (*r)[4] = transforms[c.projectionSlot].m;
            EXPECT_EQ(r[0][0], 0.5f) << c.reserve;
            EXPECT_EQ(r[1][1], -0.5f) << c.reserve;
            EXPECT_EQ(r[0][3], 0.5f) << c.reserve;
            EXPECT_EQ(r[1][3], 0.5f) << c.reserve;
        }
        skel->m_texAnimCount = 0;
        HandleClose(model);
        ModelTestReset();
    }
}

// The first build binds the materials, constants and texture transforms of
// the geometry to the skeleton's animations by key; a transform on a slot
// the file does not reserve leaves its instances unbuilt instead.
TEST_F(MdlBuild, MdlBuildBindsMaterialsAndSlotsByKey) {
    const std::string keysI = R"([[0, 1], [100, 2]])", keysF = R"([[0, 1.0], [100, 2.0]])";
    const std::string keysB = R"([[0, 1], [100, 2]])", keys4 = R"([[0, 1.0, 1.0, 1.0, 1.0], [100, 2.0, 2.0, 2.0, 2.0]])";
    auto list = [](std::initializer_list<int> keys, const std::string& run) {
        std::string out = "[";
        for (int key : keys)
            out += std::string(out.size() > 1 ? ", " : "") + R"({"key": )" + std::to_string(key) +
                   R"(, "keys": )" + run + "}";
        return out + "]";
    };
    const std::string skeleton =
        R"({"sequences": [{"id": 1, "end": 100000}], "scale": 0.0,
            "texAnims": [{"word": 11}, {"word": 22}, {"word": 33}], "colorAnims": )" +
        list({42, 43, 7}, keysI) + R"(, "const1000": )" + list({1, 2, 3, 7}, keys4) +
        R"(, "const800": )" + list({7}, keysF) + R"(, "const2000": )" + list({9, 7}, keysB) + "}";
    auto model = [&](bool projectedLayer) {
        return R"({"skeleton": )" + skeleton + R"(, "texturePaths": ["a.tex", "b.tex"], "materialFiles": ["glow.kmat"],
          "geometry": {"layered": [{"key": 43, "layers": [{"op": 1, "hash": 22})" +
               std::string(projectedLayer ? R"(, {"op": 1, "array": -1}, {"op": 1, "array": -1, "flags": 64, "hash": 33})"
                                          : "") +
               R"(]}],
            "binary": [{"key": 42, "consts": [
                {"flags": 0, "key": 7, "name": "a"}, {"flags": 4, "key": 7, "name": "b"},
                {"flags": 2, "key": 7, "name": "c"}, {"flags": 6, "key": 7, "name": "d"},
                {"flags": 0, "key": 8, "name": "e"}],
              "transforms": [{"flags": 0, "hash": 33}, {"flags": 0, "hash": 0},
                             {"flags": 1, "hash": 0}, {"flags": 0, "hash": 99}]}],
            "geosets": [)" + MdlBuildGeoset("[[0, 1, 2]]") + "]}}";
    };
    HModel built = Create(0x2006, model(true));
    if (!ModelIsBuilt(built)) {
        ADD_FAILURE() << "unbuilt";
        for (const auto& line : TestLogRead(m_log))
            ADD_FAILURE() << std::string(line.second.begin(), line.second.end());
        HandleClose(built);
        return;
    }
    const ModelGeometryFile* geom = ModelFromHandle(built)->m_geom;
    EXPECT_EQ(geom->m_layeredMtls.mtls[0].animBinding, 2u);
    EXPECT_EQ(geom->m_binaryMtls.mtls[0].animBinding, 1u);
    const auto& layers = geom->m_layeredMtls.shaders;
    EXPECT_EQ(layers.texTransform[0], 1u);
    // Identity slot 3 (reserved by the hash-0 transform), projection 4.
    EXPECT_EQ(layers.texTransform[1], 4u);
    EXPECT_TRUE(layers.texFlags[1] & 0x800);
    // A layer projected through an animation marks that animation alone.
    EXPECT_EQ(layers.texTransform[2], 2u);
    const ModelSkeletonFile* skel = ModelFromHandle(built)->m_skel;
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(ByteLoadLe32(skel->m_texAnimHeads + i * MDL_TEX_ANIM_HEAD_BYTES + 12) &
                      MODEL_TEX_ANIM_FLAG_PROJECTION_REMAP,
                  i == 2 ? MODEL_TEX_ANIM_FLAG_PROJECTION_REMAP : 0u)
            << i;
    const uint32_t constBindings[] = {4, 3, 1, 2, 0};
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(geom->m_binaryMtls.consts[i].listBinding, constBindings[i]) << i;
    const uint32_t slots[] = {2, 3, 4, 0};
    for (unsigned i = 0; i < 4; ++i)
        EXPECT_EQ(geom->m_binaryMtls.transforms[i].slot, slots[i]) << i;
    EXPECT_EQ(geom->m_baseTexs.Count(), 2u);
    HandleClose(built);

    TestLogRead(m_log);
    HModel ring = Create(0x2007, model(false));
    EXPECT_FALSE(ModelIsBuilt(ring));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"unreserved projection slot"));
    HandleClose(ring);
}

// Each light record makes one global light: type 0 omni, 1 directional,
// others omni; the range only with a far distance.
TEST_F(MdlBuild, MdlBuildLights) {
    HModel model = Create(0x2008, MdlBuildModel(kMdlBuildOneSequence, "[" + MdlBuildGeoset("[[0, 1, 2]]") + R"(],
        "lights": [[16711680, 1.0, 10.0, 200.0, 0, 0, 0], [1, 0.5, 5.0, 0.0, 0, 0, 0],
                   [7, 1.0, 0.0, 50.0, 0, 0, 0]])"));
    const ModelInstance* m = ModelFromHandle(model);
    ASSERT_EQ(m->m_lights.Count(), 3u);
    struct Case {
        unsigned type;
        float nearDistance, farDistance;
    };
    const Case cases[] = {{1, 10.0f, 200.0f}, {0, -1, -1}, {1, 0.0f, 50.0f}};
    const GrTestLight unranged = GrTestLightInfo(m->m_lights[1]);
    for (unsigned i = 0; i < 3; ++i) {
        const GrTestLight info = GrTestLightInfo(m->m_lights[i]);
        EXPECT_EQ(info.type, cases[i].type) << i;
        if (cases[i].farDistance >= 0) {
            EXPECT_EQ(info.nearDistance, cases[i].nearDistance) << i;
            EXPECT_EQ(info.farDistance, cases[i].farDistance) << i;
            EXPECT_NE(info.farDistance, unranged.farDistance) << i;
        }
    }
    // Colour bytes 1 to 3 of the record: only the middle one is set.
    const GrTestLight first = GrTestLightInfo(m->m_lights[0]);
    EXPECT_EQ(first.color[0], 0.0f);
    EXPECT_GT(first.color[1], 0.0f);
    EXPECT_EQ(first.color[2], 0.0f);
    HandleClose(model);

    // Each light-bearing bone takes the next light: two such bones and one
    // light leave the instance unbuilt; one bone per light builds.
    auto lit = [](unsigned lights) {
        std::string list;
        for (unsigned i = 0; i < lights; ++i)
            list += std::string(i ? ", " : "") + "[0, 1.0, 0.0, 0.0, 0, 0, 0]";
        return R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}], "scale": 0.0,
            "bones": [{"pivot": [0, 0, 0], "flags": 67108864}, {"pivot": [0, 0, 1], "flags": 67108865}]},
          "texturePaths": ["bark.tex"], "geometry": {"layered": [{"layers": [{"op": 1}]}],
            "geosets": [)" + MdlBuildGeoset("[[0, 1, 2]]") + R"(], "lights": [)" + list + "]}}";
    };
    HModel enough = Create(0x2014, lit(2));
    EXPECT_TRUE(ModelIsBuilt(enough));
    HandleClose(enough);
    TestLogRead(m_log);
    HModel short1 = Create(0x2015, lit(1));
    EXPECT_FALSE(ModelIsBuilt(short1));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"light-bearing bones"));
    HandleClose(short1);
}

// Only the trailing run of sound effects bound to no sequence starts at
// build, with flags 0x811 at its offset through the placement; creation
// flag 0x4 starts none.
TEST_F(MdlBuild, MdlBuildStartsTheTrailingUnboundSounds) {
    SndTestReset();
    // The sounds "bound" and "hum" are files 0x7101 and 0x7102 of the archive.
    std::u16string bound(4, u'\0'), hum(4, u'\0');
    FileMakeArchivePathId(0x7101, bound.data());
    FileMakeArchivePathId(0x7102, hum.data());
    bound.resize(std::char_traits<char16_t>::length(bound.c_str()));
    hum.resize(std::char_traits<char16_t>::length(hum.c_str()));
    auto json = [](const std::u16string& path) {
        std::string out = "\"";
        for (const char16_t c : path) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(c));
            out += hex;
        }
        return out + "\"";
    };
    SndTestPutSound(bound.c_str());
    SndTestPutSound(hum.c_str());
    const std::string desc = R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}], "scale": 0.0,
        "sounds": {"effects": [{"seq": 0, "path": 0}, {"seq": 65536, "path": 1, "value": 0.5, "offset": [1, 2, 3]},
                               {"seq": 65536, "path": 0, "value": 0.25, "offset": [-4, 0, 0]}]}},
      "soundPaths": [)" + json(bound) + ", " + json(hum) + R"(], "texturePaths": ["bark.tex"],
      "geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [)" +
                             MdlBuildGeoset("[[0, 1, 2]]") + "]}}";
    const std::u16string name = MdlTestPutArchive(0x2009, MdlTestGenerate(desc));
    HModel model = ModelCreate(name.c_str(), {100, 200, 300}, 0, nullptr);
    ModelInstance* m = ModelFromHandle(model);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_SOUNDS);
    ASSERT_EQ(m->m_buildSounds.Count(), 2u);
    EXPECT_EQ(SndGetState().plays, 2u);
    // The default placement (facing +y, up -z) only moves the offset to
    // the position.
    struct Case {
        const char16_t* name;
        float value;
        float offset[3], position[3];
    };
    const Case cases[] = {{hum.c_str(), 0.5f, {1, 2, 3}, {101, 202, 303}},
                          {bound.c_str(), 0.25f, {-4, 0, 0}, {96, 200, 300}}};
    for (unsigned i = 0; i < 2; ++i) {
        const Case& c = cases[i];
        const SndNullSound* sound = SndTestGetSound(m->m_buildSounds[i].sound);
        ASSERT_NE(sound, nullptr);
        EXPECT_EQ(std::u16string(sound->name), c.name);
        EXPECT_EQ(sound->flags, 0x811u);
        EXPECT_EQ(sound->value, c.value);
        for (unsigned k = 0; k < 3; ++k) {
            EXPECT_EQ((&m->m_buildSounds[i].offset.x)[k], c.offset[k]) << i << k;
            EXPECT_FLOAT_EQ(sound->position[k], c.position[k]) << i << k;
        }
    }
    // Sound variables reach every sound, kept sorted; the same value twice
    // reaches none the second time.
    ModelSetSoundVar(model, 7, 3);
    ModelSetSoundVar(model, 7, 3);
    ModelSetSoundVar(model, 5, -2);
    ModelSetSoundVar(model, 7, 4);
    ASSERT_EQ(m->m_soundVars.Count(), 2u);
    EXPECT_EQ(m->m_soundVars[0].id, 5u);
    EXPECT_EQ(m->m_soundVars[1].value, 4);
    for (const ModelBuildSound& built : m->m_buildSounds) {
        const SndNullSound* sound = SndTestGetSound(built.sound);
        ASSERT_EQ(sound->varCount, 3u);
        const uint32_t ids[] = {7, 5, 7};
        const float values[] = {3, -2, 4};
        for (unsigned k = 0; k < 3; ++k) {
            EXPECT_EQ(sound->varIds[k], ids[k]) << k;
            EXPECT_EQ(sound->varValues[k], values[k]) << k;
        }
    }
    HandleClose(model);

    model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_BUILD_SOUNDS, nullptr);
    EXPECT_EQ(ModelFromHandle(model)->m_buildSounds.Count(), 0u);
    EXPECT_FALSE(ModelFromHandle(model)->m_flags & MODEL_FLAG_SOUNDS);
    EXPECT_EQ(SndGetState().plays, 2u);
    HandleClose(model);
    SndTestReset();
}

// Streak systems follow the geosets as submodels; each emitter joins its
// system with words 17 to 19 and the low three bits of word 0, and its
// colour animation is found by the key in word 20.
TEST_F(MdlBuild, MdlBuildStreaksFollowTheGeosets) {
    auto emitter = [](unsigned flags, unsigned system, float life, unsigned key) {
        std::string out = "[" + std::to_string(flags) + ", " + std::to_string(system);
        for (unsigned k = 2; k < 17; ++k)
            out += ", 0";
        return out + ", " + std::to_string(life) + ", 0.5, 2.0, " + std::to_string(key) + "]";
    };
    const std::string desc =
        R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}], "scale": 0.0,
            "attach": [[4660, 1.0, 2.0, 3.0, 0, 0]],
            "colorAnims": [{"key": 42, "keys": [[0, 1], [100, 2]]}, {"key": 43, "keys": [[0, 1], [100, 2]]}]},
          "texturePaths": ["bark.tex"],
          "geometry": {"layered": [{"layers": [{"op": 1}]}, {"layers": [{"op": 1}]}],
            "geosets": [)" + MdlBuildGeoset("[[0, 1, 2]]") + R"(],
            "streaks": {"systems": [[0, 1, -1, 0], [0, 0, 0, 0]],
                        "records": [)" + emitter(0xF, 1, 1.5f, 43) + ", " + emitter(2, 0, 3.0f, 0) +
        ", " + emitter(1, 1, 0.25f, 77) + "]}}}";
    HModel model = Create(0x200A, desc);
    ModelInstance* m = ModelFromHandle(model);
    ASSERT_TRUE(ModelIsBuilt(model));
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_DYNAMIC);
    GrModelObject* gr = Gr(model);
    ASSERT_EQ(gr->m_submodel.size(), 3u);
    ASSERT_EQ(m->m_streaks.Count(), 2u);
    EXPECT_NE(gr->m_submodel[0].m_geoset, nullptr);
    struct Case {
        unsigned system, index;  // the emitter's place in its system
        float lifeTime;
        uint32_t flags, colorAnim;
    };
    const Case cases[] = {{1, 0, 1.5f, 7, 2}, {0, 0, 3.0f, 2, 0}, {1, 1, 0.25f, 1, 0}};
    for (unsigned s = 0; s < 2; ++s)
        EXPECT_EQ(gr->m_submodel[1 + s].m_dynamic, IGrStreakFromHandle(m->m_streaks[s])) << s;
    EXPECT_EQ(IGrStreakFromHandle(m->m_streaks[0])->m_emitters.size(), 1u);
    EXPECT_EQ(IGrStreakFromHandle(m->m_streaks[1])->m_emitters.size(), 2u);
    ASSERT_EQ(m->m_streakEmitters.Count(), 21u);
    for (unsigned i = 0; i < 3; ++i) {
        const Case& c = cases[i];
        const GrStreakEmitter& e = IGrStreakFromHandle(m->m_streaks[c.system])->m_emitters[c.index];
        EXPECT_EQ(e.lifeTime, c.lifeTime) << i;
        EXPECT_EQ(e.flags, c.flags) << i;
        EXPECT_EQ(m->m_streakEmitters[7 * i], c.colorAnim) << i;
    }
    HandleClose(model);
}

// Lightning systems come between the geosets and the streaks: created with
// the record's words, sources at (-100, 0, 0) and targets at (100, 0, 0)
// with kinds above 2 as 0, coloured by their material's animation; a
// source past the skeleton's attachment points leaves the instance
// unbuilt.
TEST_F(MdlBuild, MdlBuildLightningSystems) {
    auto model = [](unsigned sourcePoint) {
        return R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}], "scale": 0.0,
            "attach": [[4660, 1.0, 2.0, 3.0, 0, 0]],
            "colorAnims": [{"key": 42, "keys": [[0, 255], [50000, 65280]]}]},
          "texturePaths": ["bark.tex"], "materialFiles": ["glow.kmat"],
          "geometry": {"layered": [{"layers": [{"op": 1}]}], "binary": [{"key": 42}],
            "geosets": [)" + MdlBuildGeoset("[[0, 1, 2]]") + R"(],
            "lightnings": [{"words": [4, 1, 0.5, 1.5, 2.0, 6, 0.25, 8.0, 3.0, 0.125, 2, 1],
                            "sources": [[)" + std::to_string(sourcePoint) + R"(, 1, 0.75, 2.0, 4.0, 3],
                                        [0, 9, 0.5, 1.0, 1.0, 1]],
                            "targets": [[0, 2, 5.0, 6.0]]}]}})";
    };
    HModel model1 = Create(0x200B, model(0));
    ModelInstance* m = ModelFromHandle(model1);
    ASSERT_TRUE(ModelIsBuilt(model1));
    ASSERT_EQ(m->m_lightnings.Count(), 1u);
    GrModelObject* gr = Gr(model1);
    ASSERT_EQ(gr->m_submodel.size(), 2u);
    auto* lightning = static_cast<CIGrLightning*>(gr->m_submodel[1].m_dynamic);
    ASSERT_NE(lightning, nullptr);
    const GrLightningParams& p = lightning->m_params;
    EXPECT_EQ(p.lifetimeMin, 0.5f);
    EXPECT_EQ(p.lifetimeMax, 1.5f);
    EXPECT_EQ(p.frequency, 2.0f);
    EXPECT_EQ(p.numSegments, 6u);
    EXPECT_EQ(p.jitter, 0.125f);
    EXPECT_EQ(p.flags, 1u);
    ASSERT_EQ(lightning->m_sources.size(), 2u);
    ASSERT_EQ(lightning->m_targets.size(), 1u);
    struct Case {
        const GrLightningEnd* end;
        uint32_t shape;
        float x;
    };
    const Case cases[] = {{&lightning->m_sources[0], 1, -100.0f},
                          {&lightning->m_sources[1], 0, -100.0f},
                          {&lightning->m_targets[0], 2, 100.0f}};
    for (const Case& c : cases) {
        EXPECT_EQ(c.end->shape, c.shape);
        EXPECT_EQ(c.end->position.x, c.x);
    }
    EXPECT_EQ(lightning->m_sources[0].period, 0.75f);
    EXPECT_EQ(lightning->m_sources[0].targetMask, 3u);
    // The binary material is colour-animated by the key's animation.
    EXPECT_GT(lightning->m_colorTable.size(), 1u);
    HandleClose(model1);

    TestLogRead(m_log);
    HModel model2 = Create(0x200C, model(1));
    EXPECT_FALSE(ModelIsBuilt(model2));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"lightning source point"));
    HandleClose(model2);
}

// The components come in the order geosets, clouds, cloths: the cloud with
// the record's words (the default transform for -1, its scale ramp, its
// keys as obstacles, its flipbook, the colour ramp of its animated
// material), its emitters with their kinds mapped (the file's 3 and 4
// swap, unknown kinds are spheres) and their settings in order; the cloth
// with its vertex groups, its coarse mesh, both meshes' springs and its
// colliders.
TEST_F(MdlBuild, MdlBuildCloudsAndCloths) {
    auto model = [](const std::string& skelExtra, const std::string& emitterPoint) {
        return R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}], "scale": 0.0,
            "attach": [[4660, 1.0, 2.0, 3.0, 0, 0]],
            "colorAnims": [{"key": 42, "keys": [[0, 255], [50000, 65280]]}])" + skelExtra + R"(},
          "texturePaths": ["bark.tex"], "materialFiles": ["glow.kmat"],
          "geometry": {"layered": [{"layers": [{"op": 1}]}], "binary": [{"key": 42}],
            "geosets": [)" + MdlBuildGeoset("[[0, 1, 2]]") + R"(],
            "clouds": {"clouds": [{"flags": 2, "material": 1, "scaleKey": 77, "scale": 3.0, "drag": 0.5,
                                   "force": [1.0, 2.0, 3.0], "acceleration": [0.0, 0.0, -9.0],
                                   "lifetime": [1.0, 3.0], "cellsX": 4, "cellsY": 2, "flipStart": 1,
                                   "flipCount": 6, "fps": 12.0, "emitters": 3, "keys": 2}],
                       "emitters": [{"kind": 2, "period": 0.25, "size": [1.0, 2.0], "point": )" +
               emitterPoint + R"(, "velocity": [0.0, 0.0, 5.0], "mass": [2.0, 4.0]},
                                    {"kind": 4, "period": 0.5}, {"kind": 9, "period": 0.75}],
                       "keys": [{"record": [0.0, 0.0, 1.0, 2.0], "value": 0.5, "kind": 1},
                                {"record": [1.0, 0.0, 0.0, 0.0], "value": 0.25, "kind": 3}]},
            "cloths": [{"vertices": [[0.0, 0.0, 0.0, 0.0, 0.0], [1.0, 0.0, 0.0, 1.0, 0.0],
                                     [0.0, 1.0, 0.0, 0.0, 1.0], [1.0, 1.0, 0.0, 1.0, 1.0]],
                        "indices": [0, 1, 2, 1, 3, 2], "lockCount": 1, "flags": 0,
                        "edges0": [[0, 1, 1.0], [1, 3, 1.0], [2, 3, 1.0]], "edges1": [[0, 1, 1.0]],
                        "coarseVertexCount": 3, "coarseIndices": [0, 1, 2],
                        "bary": [[0.0, 0.5, 0.5, 0, 1, 2]],
                        "springs": [[2, 0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0, 4.0]]}]}})";
    };
    const std::string scaleAnim = R"(, "cloudScaleAnims": [{"key": 77, "keys": [[0, 1.0], [100000, 2.0]]}])";
    HModel model1 = Create(0x2010, model(scaleAnim, "0"));
    ModelInstance* m = ModelFromHandle(model1);
    ASSERT_TRUE(ModelIsBuilt(model1));
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"missing cloud scale anim"));
    GrModelObject* gr = Gr(model1);
    ASSERT_EQ(gr->m_submodel.size(), 3u);
    ASSERT_EQ(m->m_clouds.Count(), 1u);
    ASSERT_EQ(m->m_iCloths.Count(), 1u);
    EXPECT_EQ(m->m_clouds[0].flags, 1u);
    auto* cloud = static_cast<CIGrCloud*>(gr->m_submodel[1].m_dynamic);
    EXPECT_EQ(cloud, IGrCloudFromHandle(m->m_clouds[0].cloud));
    EXPECT_EQ(gr->m_submodel[2].m_dynamic, IGrClothFromHandle(m->m_iCloths[0]));
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(cloud->m_transformIndices[0], m->m_geom->m_transformCount);
    EXPECT_EQ(cloud->m_force.z, 3.0f);
    EXPECT_EQ(cloud->m_acceleration.z, -9.0f);
    EXPECT_EQ(cloud->m_drag, 0.5f);
    EXPECT_EQ(cloud->m_particleLifetime.min, 1.0f);
    EXPECT_EQ(cloud->m_particleLifetime.range, 2.0f);
    EXPECT_EQ(cloud->m_flags, 2u | GR_CLOUD_QUAD_GEOMETRY);  // the flipbook draws quads
    EXPECT_EQ(cloud->m_scale, 2.0f);                         // the ramp's largest key
    EXPECT_FALSE(cloud->m_scaleTable.empty());
    EXPECT_GT(cloud->m_colorTable.size(), 1u);
    ASSERT_NE(cloud->m_flipbook, nullptr);
    EXPECT_EQ(cloud->m_flipbook->cellX, 4u);
    EXPECT_EQ(cloud->m_flipbook->count, 6u);
    EXPECT_EQ(cloud->m_flipbook->fps, 12.0f);
    ASSERT_EQ(cloud->m_obstacles.size(), 2u);
    EXPECT_EQ(cloud->m_obstacles[0].plane.d, 2.0f);
    EXPECT_EQ(cloud->m_obstacles[0].type, uint32_t(GR_CLOUD_OBSTACLE_SLIDE));
    EXPECT_EQ(cloud->m_obstacles[1].type, uint32_t(GR_CLOUD_OBSTACLE_KILL));
    EXPECT_EQ(cloud->m_obstacles[1].damping, 0.25f);
    struct EmitterCase {
        uint32_t shape;
        float period;
    };
    const EmitterCase emitters[] = {{GR_CLOUD_SHAPE_MODEL, 0.25f}, {GR_CLOUD_SHAPE_RECT, 0.5f},
                                    {GR_CLOUD_SHAPE_SPHERE, 0.75f}};
    ASSERT_EQ(cloud->m_emitters.size(), 3u);
    for (unsigned e = 0; e < 3; ++e) {
        EXPECT_EQ(cloud->m_emitters[e].shape, emitters[e].shape) << e;
        EXPECT_EQ(cloud->m_emitters[e].period, emitters[e].period) << e;
    }
    const GrCloudEmitter& first = cloud->m_emitters[0];
    EXPECT_EQ(first.size.min, 1.0f);
    EXPECT_EQ(first.size.range, 1.0f);
    EXPECT_EQ(first.velocity.z, 5.0f);
    EXPECT_EQ(first.particleMass.min, 2.0f);
    EXPECT_EQ(first.particleMass.range, 2.0f);

    const CIGrCloth* cloth = IGrClothFromHandle(m->m_iCloths[0]);
    EXPECT_EQ(cloth->m_numLodLevels, 2u);
    EXPECT_EQ(cloth->m_numLockedVerts, 1u);
    EXPECT_EQ(cloth->m_flags & GR_CLOTH_NORMALIZE, GR_CLOTH_NORMALIZE);
    EXPECT_EQ(cloth->m_flags & (GR_CLOTH_DOUBLE_SIDED | GR_CLOTH_SOFT_LOCK), 0u);
    ASSERT_EQ(cloth->m_colliders.Count(), 1u);
    EXPECT_EQ(cloth->m_colliders[0].type, uint32_t(GR_CLOTH_COLLIDER_SPHERE));
    EXPECT_EQ(cloth->m_colliders[0].radius, 4.0f);
    EXPECT_EQ(cloth->m_refinement.Count(), 1u);

    // The surface emitter binds to a parent's geosets and lets go again.
    ModelLinkCloudEmitters(m, m, true);
    EXPECT_NE(cloud->m_emitters[0].model, nullptr);
    EXPECT_EQ(cloud->m_emitters[0].submodels.size(), 1u);
    EXPECT_EQ(cloud->m_emitters[1].model, nullptr);
    ModelLinkCloudEmitters(m, m, false);
    EXPECT_EQ(cloud->m_emitters[0].model, nullptr);
    HandleClose(model1);

    // Without its scale animation the cloud keeps its scale (logged); an
    // emitter past the attachment points leaves the instance unbuilt.
    HModel model2 = Create(0x2011, model("", "0"));
    EXPECT_TRUE(ModelIsBuilt(model2));
    EXPECT_EQ(IGrCloudFromHandle(ModelFromHandle(model2)->m_clouds[0].cloud)->m_scale, 3.0f);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"0x002011: missing cloud scale anim"));
    HandleClose(model2);
    HModel model3 = Create(0x2012, model(scaleAnim, "1"));
    EXPECT_FALSE(ModelIsBuilt(model3));
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 2, u"emitter point"));
    HandleClose(model3);
}

// New geometry for a composited instance: the skeleton is refreshed from
// its parent (the current sequence follows), attachment points that keep
// their key keep their children, the output is filled and, until files
// combine, the instance draws the placeholder in render group 1. A
// skeleton that is neither composited nor empty takes no new geometry.
TEST_F(MdlBuild, MdlBuildSetGeometryRebuildsAComposite) {
    auto model = [](unsigned skelFlags) {
        return R"({"skeleton": {"flags": )" + std::to_string(skelFlags) +
               R"(, "sequences": [{"id": 1, "end": 100000}, {"id": 2, "end": 100000}], "scale": 0.0,
            "attach": [[4660, 1.0, 2.0, 3.0, 0, 0], [0, 0.0, 0.0, 0.0, 0, 0]]},
          "texturePaths": ["bark.tex"],
          "geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [)" +
               MdlBuildGeoset("[[0, 1, 2]]") + "]}}";
    };
    const std::u16string composite = MdlTestPutArchive(0x2020, MdlTestGenerate(model(MDL_SKEL_FLAG_COMPOSITED)));
    MdlTestPutArchive(0x2021, MdlTestGenerate(model(0)));
    HModel modelHandle = ModelCreateSkeletal(composite.c_str(), {0, 0, 0}, 0, nullptr);
    ModelInstance* m = ModelFromHandle(modelHandle);
    m->m_current.sequence = &m->m_skel->m_sequences[1];
    m->m_actionPoints[0].children = new CArray<ModelInstance*>;
    m->m_actionPoints[0].visible = 0;
    m->m_actionPoints[1].children = new CArray<ModelInstance*>;  // key 0: not carried
    const uint32_t ids[2] = {0x2021, 0x2022};            // the second is missing
    uint32_t output[2] = {7, 7};
    ModelSetGeometryByFileId(modelHandle, 2, ids, output);
    EXPECT_FALSE(ModelIsBuilt(modelHandle));
    EXPECT_EQ(Gr(modelHandle)->m_renderGroup, 1u);
    EXPECT_EQ(output[0], 0u);
    EXPECT_EQ(output[1], 0u);
    EXPECT_EQ(m->m_current.sequence, &m->m_skel->m_sequences[1]);
    ASSERT_EQ(m->m_actionPoints.Count(), 2u);
    EXPECT_NE(m->m_actionPoints[0].children, nullptr);
    EXPECT_EQ(m->m_actionPoints[0].visible, 1);
    EXPECT_EQ(m->m_actionPoints[1].children, nullptr);
    EXPECT_NE(m->m_skel->m_parent, nullptr);
    EXPECT_EQ(m->m_renderState & MODEL_RENDER_STATE_LEVELS, 1u);
    HandleClose(modelHandle);
    EXPECT_EQ(ModelFileGetRegisteredCount(), 0u);

    const std::u16string plain = MdlTestPutArchive(0x2023, MdlTestGenerate(model(0)));
    HModel built = ModelCreate(plain.c_str(), {0, 0, 0}, 0, nullptr);
    const char16_t* names[1] = {plain.c_str()};
    EXPECT_ASSERT(ModelSetGeometry(built, 1, names, nullptr),
                  "(m_skel->m_skeletonFlags & MODEL_SKELETON_FLAG_COMPOSITED) || !m_skel->IsValid()");

    // An instance on a shared file record (here one whose skeleton lost its
    // sequences) takes a private geometry: the file's stays whole for the
    // others.
    ModelSkeletonFile* skel = ModelFromHandle(built)->m_skel;
    skel->m_seqCount = 0;
    HModel other = ModelCreate(plain.c_str(), {0, 0, 0}, 0, nullptr);
    ModelSetGeometry(other, 1, names, nullptr);
    EXPECT_NE(ModelFromHandle(other)->m_geom, ModelFromHandle(built)->m_geom);
    EXPECT_EQ(ModelFromHandle(built)->m_geom->m_geoCount, 1u);
    EXPECT_EQ(ModelFromHandle(other)->m_geom->m_geoCount, 0u);
    skel->m_seqCount = 2;  // before the last instance frees the record
    HandleClose(other);
    HandleClose(built);
}

namespace {

// Textures load with the first build: a layer on a blit slot gives each
// instance its own handle on the file's one slot texture unless the
// instance brought a texture for that slot, and a layer on no slot loads
// its path as the file's base texture.
TEST_F(MdlBuild, MdlBuildLoadsBaseAndSlotTextures) {
    const std::string desc = R"({"skeleton": {"sequences": [{"id": 1, "end": 100000}], "scale": 0.0},
        "texturePaths": ["slot.dds", "base.dds"],
        "geometry": {"variant": 1, "layered": [{"layers": [{"op": 1, "path": 0, "slot": 3}]},
                                               {"layers": [{"op": 1, "path": 1, "slot": 0}]}],
                     "geosets": [)" + MdlBuildGeoset("[[0, 1, 2]]") + "]}}";
    HModel a = Create(0x2016, desc);
    HModel b = ModelCreate(ModelFromHandle(a)->m_geom->Name(), {0, 0, 0}, 0, nullptr);
    ASSERT_TRUE(ModelIsBuilt(a));
    const ModelGeometryFile* geom = ModelFromHandle(a)->m_geom;
    ASSERT_NE(geom->m_slotTexs[2], nullptr);
    ASSERT_EQ(geom->m_baseTexs.Count(), 2u);
    EXPECT_EQ(geom->m_baseTexs[0], nullptr);  // the slot's path is not a base texture
    EXPECT_NE(geom->m_baseTexs[1], nullptr);
    const HGrTexture ta = ModelFromHandle(a)->m_blitTextures[2], tb = ModelFromHandle(b)->m_blitTextures[2];
    ASSERT_NE(ta, nullptr);
    ASSERT_NE(tb, nullptr);
    EXPECT_NE(ta, tb);
    // Slot textures can be blitted into: each reference wraps the one data.
    EXPECT_EQ(IGrTextureLookup(ta)->m_data, IGrTextureLookup(geom->m_slotTexs[2])->m_data);
    EXPECT_EQ(IGrTextureLookup(tb)->m_data, IGrTextureLookup(geom->m_slotTexs[2])->m_data);
    for (unsigned s : {0u, 1u, 3u, 4u, 5u})
        EXPECT_EQ(ModelFromHandle(a)->m_blitTextures[s], nullptr) << s;

    // An instance with its own texture in slot 2 keeps it.
    HGrTexture own = ModelTexCreateWhite(0);
    HGrTexture blit[MODEL_NUM_TEX_BLITIDS] = {nullptr, nullptr, own};
    HModel c = ModelCreate(geom->Name(), {0, 0, 0}, 0, blit);
    EXPECT_EQ(IGrTextureLookup(ModelFromHandle(c)->m_blitTextures[2])->m_data, IGrTextureLookup(own)->m_data);
    HandleClose(own);
    for (HModel m : {a, b, c})
        HandleClose(m);
}

}  // namespace
