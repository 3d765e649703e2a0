#include <algorithm>
#include <cmath>
#include <array>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlpose.h"
#include "engine/model/mdlfixture.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

namespace {

constexpr uint32_t kMdlCombineSig = 0x51A7E001, kMdlCombineVis = 0x51A7E002;
constexpr uint32_t kMdlCombineSkelId = 0x3100;

// One vertex of a geoset with position, group, normal and one texture set.
std::string MdlCombineVertex(float x, float y, float z, unsigned group, float u = 0, float v = 0,
                             const char* normal = "[0.0, 0.0, -1.0]") {
    return R"({"p": [)" + std::to_string(x) + ", " + std::to_string(y) + ", " + std::to_string(z) +
           R"(], "g": )" + std::to_string(group) + R"(, "n": )" + normal + R"(, "uv": [[)" + std::to_string(u) +
           ", " + std::to_string(v) + "]]}";
}

// A part of one geoset on the given transforms (one per group).
std::string MdlCombinePart(const std::string& vertices, const std::string& indices, const std::string& transforms,
                           const std::string& extra = "", unsigned layerFlags = 0,
                           const std::string& texture = "\"skin.dds\"", const std::string& seams = "[]",
                           uint32_t sig = kMdlCombineSig, uint32_t vis = kMdlCombineVis) {
    std::string groups = "[";
    for (size_t i = 0, n = std::count(transforms.begin(), transforms.end(), ',') + 1; i < n; ++i)
        groups += (i ? ", 1" : "1");
    groups += "]";
    return R"({"geometry": {"flags": 9, "modelSig": )" + std::to_string(sig) + R"(, "visSig": )" +
           std::to_string(vis) + R"(, "classFlags": 64, "layered": [{"layers": [{"op": 1, "path": 0, "flags": )" +
           std::to_string(layerFlags) + R"(}]}], "geosets": [{"material": 0, "vertexFlags": 23, "indices": )" +
           indices + R"(, "vertices": [)" + vertices + R"(], "groups": )" + groups + R"(, "transforms": )" +
           transforms + R"(, "seams": )" + seams + "}]" + extra + R"(}, "texturePaths": [)" + texture + "]}";
}

const char* const kMdlCombineTriangle = "[[0, 1, 2]]";

class MdlCombine : public MdlFixture {
protected:
    void TearDown() override {
        for (HModel model : m_models)
            HandleClose(model);
        MdlFixture::TearDown();
    }
    // A composited skeleton of the given bones (pivot 0, flags) and
    // attachment points, and an instance on it combined from the parts.
    ModelInstance* Combine(const std::vector<std::string>& parts, uint32_t* output = nullptr,
                           const std::string& bones = R"([{"pivot": [0.0, 0.0, 0.0], "flags": 0},
                               {"pivot": [0.0, 0.0, 0.0], "flags": 0}, {"pivot": [0.0, 0.0, 0.0], "flags": 1}])",
                           unsigned finalPop = 2, const std::string& attach = "[]", uint32_t flags = 0,
                           const HGrTexture* blits = nullptr, const std::string& skelExtra = "") {
        const std::string skel = R"({"skeleton": {"flags": 1, "modelSig": )" + std::to_string(kMdlCombineSig) +
                                 R"(, "visSig": )" + std::to_string(kMdlCombineVis) +
                                 R"(, "sequences": [{"id": 1, "end": 100000}], "scale": 1.0, "bones": )" + bones +
                                 R"(, "boneWord": )" + std::to_string(finalPop) + R"(, "attach": )" + attach + skelExtra + "}}";
        const std::u16string name = MdlTestPutArchive(kMdlCombineSkelId + m_next++, MdlTestGenerate(skel));
        std::vector<uint32_t> ids;
        for (const std::string& part : parts) {
            ids.push_back(kMdlCombineSkelId + m_next++);
            MdlTestPutArchive(ids.back(), MdlTestGenerate(part));
        }
        HModel model = ModelCreateSkeletal(name.c_str(), {0, 0, 0}, flags, blits);
        m_models.push_back(model);
        ModelSetGeometryByFileId(model, unsigned(ids.size()), ids.data(), output);
        return ModelFromHandle(model);
    }
    // The position of output vertex v of geoset g.
    static std::array<float, 3> Position(const ModelGeoset& g, unsigned v) {
        CByteReader r(g.vertices + size_t(v) * g.stride, 12);
        return {r.F32(), r.F32(), r.F32()};
    }
    static uint32_t Word(const uint8_t* p, unsigned i) { return ByteLoadLe32(p + 4 * i); }

    std::vector<HModel> m_models;
    unsigned m_next = 0;
};

}  // namespace

// An instance that renders clean while unbuilt is appended inline under
// the eye in use; once new geometry builds it, its next render takes the
// detail level that eye gives it.
TEST_F(MdlCombine, MdlCombineBuildTakesTheLevelAfterUnbuiltRenders) {
    const std::string tri =
        MdlCombineVertex(0, 0, 0, 0) + ", " + MdlCombineVertex(1, 0, 0, 0) + ", " + MdlCombineVertex(0, 1, 0, 0);
    ModelInstance* m = Combine({MdlCombinePart(tri, kMdlCombineTriangle, "[1]")});
    ASSERT_TRUE(m->m_flags & MODEL_FLAG_BUILT);
    HModel model = m_models.back();
    const uint32_t part = kMdlCombineSkelId + m_next - 1, missing = kMdlCombineSkelId + m_next++;
    ModelSetGeometryByFileId(model, 1, &missing, nullptr);
    ASSERT_FALSE(m->m_flags & MODEL_FLAG_BUILT);
    ModelSetPositionOnly(model, {5000, 0, 0});
    ModelViewSetCamera({0, 0, 0}, {1, 0, 0});
    CArray<HGrModel> list;
    list.Reserve(4);
    for (int render = 0; render < 2; ++render)
        ModelRender(model, 0, &list, 0);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(m->m_hot.levelEye, g_modelEye);
    ModelSetGeometryByFileId(model, 1, &part, nullptr);
    ASSERT_TRUE(m->m_flags & MODEL_FLAG_BUILT);
    ModelRender(model, 0, &list, 0);
    EXPECT_EQ(m->m_renderState & MODEL_RENDER_STATE_LEVELS, 4u);
}

// Parts whose materials are equal (texture names equal but for case) share
// one combo set, one geoset and one texture path; any compared layer flag
// that differs keeps them apart. Accepted parts report their class flags.
TEST_F(MdlCombine, MdlCombineEqualMaterialsShareOneGeoset) {
    struct Case {
        unsigned secondFlags;
        unsigned geosets;
    };
    for (const Case c : {Case{0, 1}, Case{0x80, 2}}) {
        const std::string tri = MdlCombineVertex(0, 0, 0, 0) + ", " + MdlCombineVertex(1, 0, 0, 0) + ", " +
                                MdlCombineVertex(0, 1, 0, 0);
        uint32_t output[2] = {7, 7};
        ModelInstance* m = Combine({MdlCombinePart(tri, kMdlCombineTriangle, "[1]"),
                                    MdlCombinePart(tri, kMdlCombineTriangle, "[2]", "", c.secondFlags, "\"SKIN.dds\"")},
                                   output);
        const ModelGeometryFile* geom = m->m_geom;
        EXPECT_TRUE(m->m_flags & MODEL_FLAG_BUILT);
        ASSERT_EQ(geom->m_geoCount, c.geosets) << c.secondFlags;
        EXPECT_EQ(geom->m_layeredMtls.mtlCount, c.geosets);
        EXPECT_EQ(geom->m_texturePaths.Count(), 1u);
        EXPECT_EQ(output[0], 64u);
        EXPECT_EQ(output[1], 64u);
        unsigned vertices = 0;
        for (unsigned i = 0; i < geom->m_geoCount; ++i) {
            vertices += geom->m_geosets[i].head.vertexCount;
            EXPECT_EQ(geom->m_geosets[i].head.material, i);
        }
        EXPECT_EQ(vertices, 6u);
    }
}

// A seam vertex shared by two parts takes the position and normal of its
// first occurrence; an occurrence whose texture coordinates lie within
// 1/256 of an earlier one's is that vertex; the seam vertex goes to the
// group of both parts' transforms.
TEST_F(MdlCombine, MdlCombineSeamsWeldToTheFirstOccurrence) {
    struct Case {
        float u;
        unsigned vertices;
    };
    for (const Case c : {Case{0.5f + 1.0f / 512, 5}, Case{0.5f + 1.0f / 64, 6}}) {
        const std::string head = MdlCombineVertex(0, 0, -10, 0, 0.5f, 0.5f) + ", " +
                                 MdlCombineVertex(1, 0, -20, 0) + ", " + MdlCombineVertex(0, 1, -20, 0);
        const std::string body = MdlCombineVertex(1, 1, -9, 0, c.u, 0.5f, "[1.0, 0.0, 0.0]") + ", " +
                                 MdlCombineVertex(1, 0, 0, 0) + ", " + MdlCombineVertex(0, 1, 0, 0);
        ModelInstance* m = Combine({MdlCombinePart(head, kMdlCombineTriangle, "[1]", "", 0, "\"skin.dds\"", "[[0, 7, 8]]"),
                                    MdlCombinePart(body, kMdlCombineTriangle, "[2]", "", 0, "\"skin.dds\"", "[[0, 7, 8]]")});
        const ModelGeometryFile* geom = m->m_geom;
        ASSERT_EQ(geom->m_geoCount, 1u);
        const ModelGeoset& g = geom->m_geosets[0];
        EXPECT_EQ(g.head.vertexCount, c.vertices);
        EXPECT_EQ(g.head.seamCount, 0u);
        unsigned welded = 0;
        for (unsigned v = 0; v < g.head.vertexCount; ++v) {
            const auto p = Position(g, v);
            EXPECT_FALSE(p[0] == 1 && p[1] == 1) << v;  // no trace of the second occurrence
            if (p == std::array<float, 3>{0, 0, -10}) {
                ++welded;
                CByteReader n(g.vertices + size_t(v) * g.stride + 16, 12);
                EXPECT_EQ(n.F32(), 0.0f);
                EXPECT_EQ(n.F32(), 0.0f);
                EXPECT_EQ(n.F32(), -1.0f);
            }
        }
        EXPECT_EQ(welded, c.vertices - 4);
        // Groups {1}, {2} and the seam's {1, 2}: transforms renumbered to
        // geometry indices 0 and 1 (the root carries none).
        ASSERT_EQ(g.head.groupCount, 3u);
        std::vector<uint32_t> transforms;
        for (unsigned i = 0; i < g.head.transformCount; ++i)
            transforms.push_back(Word(g.transformIndices, i));
        EXPECT_EQ(transforms, (std::vector<uint32_t>{0, 1, 0, 1}));
        // Both triangles index the welded vertex.
        std::vector<unsigned> uses(g.head.vertexCount);
        for (unsigned i = 0; i < g.head.indexCount[0]; ++i)
            ++uses[ByteLoadLe16(g.indices[0] + 2 * i)];
        unsigned shared = 0;
        for (unsigned u : uses)
            shared += u == 2;
        EXPECT_EQ(shared, c.vertices == 5 ? 1u : 0u);
    }
}

// Level 1 falls back to the full list and level 2 to level 1, geoset by
// geoset, through each geoset's own vertex mapping.
TEST_F(MdlCombine, MdlCombineLevelsFallBackPerGeoset) {
    const std::string quad = MdlCombineVertex(0, 0, 0, 0) + ", " + MdlCombineVertex(1, 0, 0, 0) + ", " +
                             MdlCombineVertex(1, 1, 0, 0) + ", " + MdlCombineVertex(0, 1, 0, 0);
    const std::string tri = MdlCombineVertex(0, 0, 1, 0) + ", " + MdlCombineVertex(1, 0, 1, 0) + ", " +
                            MdlCombineVertex(0, 1, 1, 0);
    ModelInstance* m = Combine({MdlCombinePart(quad, "[[0, 1, 2, 0, 2, 3], [0, 1, 2]]", "[1]"),
                                MdlCombinePart(tri, kMdlCombineTriangle, "[2]")});
    ASSERT_EQ(m->m_geom->m_geoCount, 1u);
    const ModelGeoset& g = m->m_geom->m_geosets[0];
    EXPECT_EQ(g.head.indexCount[0], 9u);
    EXPECT_EQ(g.head.indexCount[1], 6u);
    EXPECT_EQ(g.head.indexCount[2], 6u);
    EXPECT_EQ(g.indices[2], g.indices[1]);
    std::vector<std::array<float, 3>> level1;
    for (unsigned i = 0; i < 6; ++i)
        level1.push_back(Position(g, ByteLoadLe16(g.indices[1] + 2 * i)));
    const std::vector<std::array<float, 3>> want = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    EXPECT_EQ(level1, want);
}

// Transforms: used ones keep a geometry index; an unused parent of a used
// one and an unused one with an attachment point keep a transform index
// and carry the no-matrix flag; others go. The hierarchy is written again
// as pops against the kept transforms.
TEST_F(MdlCombine, MdlCombineCompactsTheTransforms) {
    // 0 root; 1 child of 0 (used); 2 child of 1 (a point); 3 child of 0;
    // 4 child of 3 (used); 5 child of 3 (unused, dropped).
    const std::string bones = R"([{"pivot": [0.0, 0.0, 0.0], "flags": 0}, {"pivot": [1.0, 0.0, 0.0], "flags": 0},
        {"pivot": [2.0, 0.0, 0.0], "flags": 256}, {"pivot": [3.0, 0.0, 0.0], "flags": 1073741826},
        {"pivot": [4.0, 0.0, 0.0], "flags": 0}, {"pivot": [5.0, 0.0, 0.0], "flags": 1}])";
    const std::string tri = MdlCombineVertex(0, 0, 0, 0) + ", " + MdlCombineVertex(1, 0, 0, 1) + ", " +
                            MdlCombineVertex(0, 1, 0, 1);
    ModelInstance* m = Combine({MdlCombinePart(tri, kMdlCombineTriangle, "[1, 4]")}, nullptr, bones, 3,
                               "[[4660, 0.0, 0.0, 0.0, 0, 0]]");
    const ModelSkeletonFile* skel = m->m_skel;
    ASSERT_EQ(skel->m_boneTracks.Count(), 5u);
    const uint32_t want[5] = {MODEL_BONE_NO_MATRIX, 0, MODEL_BONE_NO_MATRIX | (1u << MODEL_BONE_ATTACH_SHIFT),
                              0x40000000u | MODEL_BONE_NO_MATRIX | 2, 0};
    for (unsigned b = 0; b < 5; ++b) {
        EXPECT_EQ(skel->m_boneTracks[b].flags, want[b]) << b;
        EXPECT_EQ(skel->m_boneTracks[b].pivot[0], float(b)) << b;
    }
    EXPECT_EQ(skel->m_boneWord & 0xFF, 3u);
    EXPECT_EQ(skel->m_attachPointCount, 1u);
    const ModelGeoset& g = m->m_geom->m_geosets[0];
    ASSERT_EQ(g.head.transformCount, 2u);
    EXPECT_EQ(Word(g.transformIndices, 0), 0u);
    EXPECT_EQ(Word(g.transformIndices, 1), 1u);
    EXPECT_EQ(m->m_geom->m_transformCount, 2u);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_BUILT);
}

// Parts that cannot join are left out with their line and output word 0;
// the rest combine. When none joins, the instance draws the placeholder.
TEST_F(MdlCombine, MdlCombineLeavesOutPartsThatCannotJoin) {
    const std::string tri = MdlCombineVertex(0, 0, 0, 0) + ", " + MdlCombineVertex(1, 0, 0, 0) + ", " +
                            MdlCombineVertex(0, 1, 0, 0);
    const std::string good = MdlCombinePart(tri, kMdlCombineTriangle, "[1]");
    const std::string otherSkeleton =
        MdlCombinePart(tri, kMdlCombineTriangle, "[1]", "", 0, "\"skin.dds\"", "[]", kMdlCombineSig + 1);
    const std::string otherVis =
        MdlCombinePart(tri, kMdlCombineTriangle, "[1]", "", 0, "\"skin.dds\"", "[]", kMdlCombineSig, 5);
    const std::string light = MdlCombinePart(tri, kMdlCombineTriangle, "[1]", R"(, "lights": [[0, 0, 0, 0, 0, 0, 0]])");
    const std::string pastBones = MdlCombinePart(tri, kMdlCombineTriangle, "[9]");
    const std::string badSeam = MdlCombinePart(tri, kMdlCombineTriangle, "[1]", "", 0, "\"skin.dds\"", "[[1, 1, 1], [0, 2, 2]]");
    // A cloth whose one group leaves a transform reference over, and a
    // visibility track that lists a light.
    const std::string clothOver = MdlCombinePart(
        tri, kMdlCombineTriangle, "[1]",
        R"(, "cloths": [{"vertices": [[0.0, 0.0, 0.0, 0.0, 0.0], [1.0, 0.0, 0.0, 1.0, 0.0], [0.0, 1.0, 0.0, 0.0, 1.0]],
                         "indices": [0, 1, 2], "groups": [1], "transRefs": [1, 2], "vertexRefs": [1]}])");
    const std::string visLight = MdlCombinePart(tri, kMdlCombineTriangle, "[1]", R"(, "section100": [[[1, 0]]])");
    uint32_t output[8] = {7, 7, 7, 7, 7, 7, 7, 7};
    TestLogRead(m_log);
    ModelInstance* m = Combine({otherSkeleton, good, otherVis, light, pastBones, badSeam, clothOver, visLight}, output,
                               R"([{"pivot": [0.0, 0.0, 0.0], "flags": 0}, {"pivot": [0.0, 0.0, 0.0], "flags": 0},
                                   {"pivot": [0.0, 0.0, 0.0], "flags": 1}])",
                               2, "[]", 0, nullptr, R"(, "vis": [{"times": [0]}])");
    EXPECT_EQ(std::vector<uint32_t>(output, output + 8), (std::vector<uint32_t>{0, 64, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(m->m_geom->m_geoCount, 1u);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_BUILT);
    const auto lines = TestLogRead(m_log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Unmatched skeletons for '0x"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"Unmatched visability for '0x"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"left out (lights"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"left out (transform 9)"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"left out (seam record 1)"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"left out (cloth 0)"));
    EXPECT_TRUE(TestLogHas(lines, 2, u"unsupported visobject"));

    uint32_t none[1] = {7};
    ModelInstance* empty = Combine({otherSkeleton}, none);
    EXPECT_EQ(none[0], 0u);
    EXPECT_EQ(empty->m_geom->m_geoCount, 0u);
    EXPECT_FALSE(empty->m_flags & MODEL_FLAG_BUILT);
}

// A composite built with creation flag 1 leaves out materials on blit
// slots it has no texture for; a slot's textures all take the path entered
// first for the slot, so parts that differ only there share one set.
TEST_F(MdlCombine, MdlCombineBlitSlotsTakeTheirFirstPath) {
    const std::string tri = MdlCombineVertex(0, 0, 0, 0) + ", " + MdlCombineVertex(1, 0, 0, 0) + ", " +
                            MdlCombineVertex(0, 1, 0, 0);
    auto slotPart = [&tri](const char* texture) {
        std::string part = MdlCombinePart(tri, kMdlCombineTriangle, "[1]", "", 0, texture);
        part.replace(part.find(R"("flags": 0}]}])"), 14, R"("flags": 0, "slot": 3}]}], "variant": 1)");
        return part;
    };
    const std::string plain = MdlCombinePart(tri, kMdlCombineTriangle, "[2]", "", 0, "\"plain.dds\"");
    const std::string bones = R"([{"pivot": [0.0, 0.0, 0.0], "flags": 0},
        {"pivot": [0.0, 0.0, 0.0], "flags": 0}, {"pivot": [0.0, 0.0, 0.0], "flags": 1}])";
    struct Case {
        bool withTexture;
        unsigned geosets, vertices;
    };
    for (const Case c : {Case{false, 1, 3}, Case{true, 2, 9}}) {
        HGrTexture blits[MODEL_NUM_TEX_BLITIDS] = {};
        if (c.withTexture)
            blits[2] = ModelTexCreateWhite(0);
        uint32_t output[3] = {};
        ModelInstance* m = Combine({slotPart("\"a.dds\""), slotPart("\"B.dds\""), plain}, output, bones, 2, "[]",
                                   MODEL_FLAG_COMPOSITED, blits);
        HandleCloseSafe(blits[2]);
        const ModelGeometryFile* geom = m->m_geom;
        ASSERT_EQ(geom->m_geoCount, c.geosets) << c.withTexture;
        unsigned vertices = 0;
        for (unsigned i = 0; i < geom->m_geoCount; ++i)
            vertices += geom->m_geosets[i].head.vertexCount;
        EXPECT_EQ(vertices, c.vertices) << c.withTexture;
        // The parts still join (the objects on the missing slot do not).
        EXPECT_EQ(std::vector<uint32_t>(output, output + 3), (std::vector<uint32_t>{64, 64, 64}));
        if (c.withTexture) {
            const auto& L = geom->m_layeredMtls;
            ASSERT_EQ(L.mtlCount, 2u);
            // The slot set's layer names the first slot path, "a.dds".
            const uint32_t path = L.shaders.texPathIndex[L.mtls[0].firstLayer] & 0x7F;
            ASSERT_LT(path, geom->m_texturePaths.Count());
            EXPECT_EQ(std::u16string(geom->m_texturePaths.Name(path)), u"a.dds");
        }
    }
}

// Clouds and cloths join the sets of their materials: a cloud on the
// head's material shares its set and a cloth on a material of its own
// gets a set without a geoset. Their transforms are in the geometry
// numbering; the cloud's emitter joins the skeleton's point on its bone as
// a point of its own, so that bone keeps its transform without a matrix.
TEST_F(MdlCombine, MdlCombineCloudsAndClothsJoinTheirSets) {
    // 0 root; 1 child of 0 (the head); 2 child of 1 (a point, the
    // emitter's); 3 child of 1 (the cloth).
    const std::string bones = R"([{"pivot": [0.0, 0.0, 0.0], "flags": 0}, {"pivot": [0.0, 0.0, 0.0], "flags": 0},
        {"pivot": [0.0, 0.0, 0.0], "flags": 256}, {"pivot": [0.0, 0.0, 0.0], "flags": 1}])";
    const std::string tri = MdlCombineVertex(0, 0, 0, 0) + ", " + MdlCombineVertex(1, 0, 0, 0) + ", " +
                            MdlCombineVertex(0, 1, 0, 0);
    const std::string head = MdlCombinePart(
        tri, kMdlCombineTriangle, "[1]",
        R"(, "clouds": {"clouds": [{"transform": 1, "material": 0, "emitters": 1, "keys": 1}],
                        "emitters": [{"point": 0, "period": 0.5}],
                        "keys": [{"record": [0.0, 0.0, -1.0, 5.0], "value": 0.25, "kind": 2}]})");
    const std::string cape = R"({"geometry": {"modelSig": )" + std::to_string(kMdlCombineSig) + R"(, "visSig": )" +
                             std::to_string(kMdlCombineVis) + R"(, "classFlags": 64,
        "layered": [{"layers": [{"op": 1, "path": 0}]}],
        "cloths": [{"vertices": [[0.0, 0.0, 0.0, 0.0, 0.0], [1.0, 0.0, 0.0, 1.0, 0.0], [0.0, 1.0, 0.0, 0.0, 1.0]],
                    "indices": [0, 1, 2], "lockCount": 1, "groups": [1], "transRefs": [3], "vertexRefs": [3]}]},
        "texturePaths": ["cape.dds"]})";
    uint32_t output[2] = {};
    ModelInstance* m = Combine({head, cape}, output, bones, 2, "[[4660, 1.0, 2.0, 3.0, 2, 0]]");
    EXPECT_EQ(output[0], 64u);
    EXPECT_EQ(output[1], 64u);
    const ModelGeometryFile* geom = m->m_geom;
    ASSERT_EQ(geom->m_geoCount, 1u);
    ASSERT_EQ(geom->m_sClouds.count, 1u);
    ASSERT_EQ(geom->m_cloths.Count(), 1u);
    EXPECT_EQ(geom->m_layeredMtls.mtlCount, 2u);
    EXPECT_EQ(geom->m_geosets[0].head.material, 0u);
    // Transforms 1 and 3 draw (geometry 0 and 1); 0 and 2 keep no matrix.
    const ModelSkeletonFile* skel = m->m_skel;
    ASSERT_EQ(skel->m_boneTracks.Count(), 4u);
    const uint32_t want[4] = {MODEL_BONE_NO_MATRIX, 0, MODEL_BONE_NO_MATRIX | (2u << MODEL_BONE_ATTACH_SHIFT), 1};
    for (unsigned b = 0; b < 4; ++b)
        EXPECT_EQ(skel->m_boneTracks[b].flags, want[b]) << b;
    EXPECT_EQ(geom->m_transformCount, 2u);
    const uint8_t* cloud = geom->m_sClouds.clouds;
    EXPECT_EQ(Word(cloud, MDL_CLOUD_TRANSFORM), 0u);
    EXPECT_EQ(Word(cloud, MDL_CLOUD_MATERIAL), 0u);
    ASSERT_EQ(geom->m_sClouds.keyCount, 1u);
    CByteReader key(geom->m_sClouds.keys + 12, 4);
    EXPECT_EQ(key.F32(), 5.0f);
    EXPECT_EQ(geom->m_sClouds.keyKinds[0], 2u);
    // The skeleton's point first, then the emitter's copy of it, keyless.
    ASSERT_EQ(skel->m_attachPointCount, 2u);
    EXPECT_EQ(Word(skel->m_attachPoints, 0), 4660u);
    EXPECT_EQ(Word(skel->m_attachPoints + MDL_ATTACH_POINT_BYTES, 0), 0u);
    CByteReader position(skel->m_attachPoints + MDL_ATTACH_POINT_BYTES + 4, 12);
    EXPECT_EQ(position.F32(), 1.0f);
    ASSERT_EQ(geom->m_sClouds.emitterCount, 1u);
    EXPECT_EQ(Word(geom->m_sClouds.emitters.Ptr(), MDL_EMITTER_ATTACH_POINT), 1u);
    EXPECT_EQ(geom->m_sClouds.emitterCloud[0], 0u);
    const ModelCloth& cloth = geom->m_cloths[0];
    EXPECT_EQ(cloth.head.material, 1u);
    EXPECT_EQ(Word(cloth.record, 2), 1u);
    EXPECT_EQ(Word(cloth.transforms, 0), 1u);
    EXPECT_EQ(Word(cloth.vertexRefs, 0), 1u);
    // The instance builds them and places the emitter on its bone.
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_BUILT);
    EXPECT_EQ(m->m_clouds.Count(), 1u);
    EXPECT_EQ(m->m_iCloths.Count(), 1u);
    TestLogRead(m_log);
    CArray<HGrModel> list;
    ModelRender(m_models.back(), 0.01f, &list, 0);
    EXPECT_FALSE(TestLogHas(TestLogRead(m_log), 2, u"emitters sit on bones"));
    ASSERT_EQ(m->m_actionPoints.Count(), 2u);
    EXPECT_TRUE(std::isfinite(m->m_actionPoints[1].position.x));
}

// The parts' visibility tracks list the combined geosets, clouds and
// cloths under the new numbering, after the skeleton's points; an object
// in a track does not share a set with one outside it.
TEST_F(MdlCombine, MdlCombineVisibilityTracksFollowTheCombinedNumbering) {
    const std::string tri = MdlCombineVertex(0, 0, 0, 0) + ", " + MdlCombineVertex(1, 0, 0, 0) + ", " +
                            MdlCombineVertex(0, 1, 0, 0);
    const std::string bones = R"([{"pivot": [0.0, 0.0, 0.0], "flags": 0}, {"pivot": [0.0, 0.0, 0.0], "flags": 256},
        {"pivot": [0.0, 0.0, 0.0], "flags": 1}])";
    const std::string hidden = MdlCombinePart(tri, kMdlCombineTriangle, "[1]", R"(, "section100": [[[0, 0]], []])");
    const std::string shown = MdlCombinePart(
        tri, kMdlCombineTriangle, "[2]",
        R"(, "section100": [[], [[2, 0]]], "clouds": {"clouds": [{"transform": 2, "material": 0, "emitters": 1}],
                                                        "emitters": [{"point": 0}]})");
    ModelInstance* m = Combine({hidden, shown}, nullptr, bones, 2, "[[4660, 0.0, 0.0, 0.0, 1, 2]]", 0, nullptr,
                               R"(, "vis": [{"times": [100, 300], "initial": 1}, {"times": [0]}])");
    const ModelGeometryFile* geom = m->m_geom;
    ASSERT_EQ(geom->m_geoCount, 2u);
    ASSERT_EQ(geom->m_section100.Count(), 2u);
    auto objects = [geom](unsigned track) {
        const uint8_t* list = geom->m_section100[track];
        std::vector<std::pair<uint32_t, uint32_t>> out;
        for (uint32_t i = 0; i < ByteLoadLe32(list); ++i)
            out.emplace_back(Word(list, 1 + 2 * i), Word(list, 2 + 2 * i));
        return out;
    };
    using Objects = std::vector<std::pair<uint32_t, uint32_t>>;
    EXPECT_EQ(objects(0), (Objects{{0, 0}}));
    EXPECT_EQ(objects(1), (Objects{{3, 0}, {2, 0}}));
    // The cloud's set (track 2) is apart from the shown geoset's (none).
    EXPECT_EQ(geom->m_layeredMtls.mtlCount, 3u);
    EXPECT_EQ(Word(geom->m_sClouds.clouds, MDL_CLOUD_MATERIAL), 2u);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_BUILT);
}

// The skeleton keeps only the texture animations the combined materials
// name, in a copy of its own: the file's record keeps them all, and the
// layer binds to the kept one.
TEST_F(MdlCombine, MdlCombineKeepsOnlyTheNamedTextureAnimations) {
    const std::string tri = MdlCombineVertex(0, 0, 0, 0) + ", " + MdlCombineVertex(1, 0, 0, 0) + ", " +
                            MdlCombineVertex(0, 1, 0, 0);
    std::string part = MdlCombinePart(tri, kMdlCombineTriangle, "[1]");
    part.replace(part.find(R"("flags": 0}]}])"), 14, R"("flags": 0, "hash": 22}]}])");
    const std::string anims = R"(, "texAnims": [{"word": 11},
        {"word": 22, "base": [0.5, 0.0, 0.0], "trans": [[0, 0.0, 0.0, 0.0], [1000, 1.0, 0.0, 0.0]]},
        {"word": 33}])";
    ModelInstance* m = Combine({part}, nullptr, R"([{"pivot": [0.0, 0.0, 0.0], "flags": 0},
                               {"pivot": [0.0, 0.0, 0.0], "flags": 0}, {"pivot": [0.0, 0.0, 0.0], "flags": 1}])",
                               2, "[]", 0, nullptr, anims);
    const ModelSkeletonFile* skel = m->m_skel;
    ASSERT_EQ(skel->m_texAnimCount, 1u);
    ASSERT_EQ(skel->m_texAnimKeys.Count(), 1u);
    EXPECT_EQ(Word(skel->m_texAnimHeads, 4), 22u);
    CByteReader base(skel->m_texAnimHeads, 4);
    EXPECT_EQ(base.F32(), 0.5f);
    EXPECT_EQ(ByteLoadLe16(skel->m_texAnimKeys[0]), 2u);  // its two translation keys
    ASSERT_TRUE(skel->m_parent);
    EXPECT_EQ(skel->m_parent->m_texAnimCount, 3u);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_BUILT);
    EXPECT_EQ(m->m_geom->m_layeredMtls.shaders.texTransform[0], 0u);
}
