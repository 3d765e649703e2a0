// Debug views on the recording device: collision volumes cut from their
// plane sets, the outlines of the collision chains, normal lines and skin
// colours that follow the bones, the cylinders, the light pole and the
// sound sources.
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/grcombine.h"
#include "engine/gr/grcoretest.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grmodel.h"
#include "engine/gr/grtest.h"
#include "engine/model/mdldebug.h"
#include "engine/model/mdlfile.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdlfixture.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"

namespace {

const char* const kMdlDebugModel = R"({"texturePaths": ["a.dds"], "soundPaths": ["step.wav"],
    "skeleton": {"cylinders": [[0, 40.0, 80.0, 0.0], [1, 20.0, -30.0, 0.0]],
                 "sequences": [{"id": 1, "end": 100000}],
                 "sounds": {"effects": [{"seq": 0, "path": 0, "value": 0.0, "offset": [10, -20, -30]},
                                        {"seq": 0, "path": 0, "value": 300.0, "offset": [0, 0, 0]}]}},
    "geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [{"material": 0, "indices": [[0, 1, 2]],
        "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [10.0, 0.0, 0.0]}, {"p": [0.0, 0.0, -10.0]}]}]}})";

// The crate's solid: |x|, |y| <= 40, -80 <= z <= 0 (z points down).
const std::vector<ModelPlane> kCube = {{{1, 0, 0}, -40}, {{-1, 0, 0}, -40}, {{0, 1, 0}, -40},
                                       {{0, -1, 0}, -40}, {{0, 0, 1}, 0},    {{0, 0, -1}, -80}};

class MdlDebug : public MdlFixture {
protected:
    void TearDown() override {
        if (m_model)
            HandleClose(m_model);
        ModelSetKeepFiles(0);
        MdlFixture::TearDown();
    }
    ModelInstance* Make(uint32_t fileId, const std::string& planes = "") {
        const std::u16string name = MdlTestPutArchive(fileId, MdlTestGenerate(kMdlDebugModel));
        if (!planes.empty())
            MdlTestPutArchive(fileId, MdlTestGenerate(R"({"form": "aux", "aux": {"planes": )" + planes + "}}"),
                              MDL_STREAM_AUX);
        m_model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_BUILD_SOUNDS | MODEL_FLAG_NO_FADE, nullptr);
        EXPECT_TRUE(ModelIsBuilt(m_model));
        return ModelFromHandle(m_model);
    }
    HModel m_model = nullptr;
};

unsigned Submodels(HGrModel model) {
    return unsigned(IGrModelLookup(model)->m_submodel.size());
}

// A geoset's vertices: each its floats (group and colour words as their
// bits' float), vertexSize / 4 of them.
std::vector<std::vector<float>> Vertices(HGrGeoset geoset) {
    const GrGeosetData* data = IGrGeosetFromHandle(geoset)->m_data;
    std::vector<std::vector<float>> out;
    for (unsigned v = 0; v < data->m_vertexCount; ++v) {
        const float* f = reinterpret_cast<const float*>(data->m_vertices + size_t(v) * data->m_vertexSize);
        out.emplace_back(f, f + data->m_vertexSize / 4);
    }
    return out;
}

std::vector<uint16_t> Indices(HGrGeoset geoset) {
    const GrGeosetData* data = IGrGeosetFromHandle(geoset)->m_data;
    return std::vector<uint16_t>(data->m_indices, data->m_indices + data->m_indexCount);
}

uint32_t Word(float f) {
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

std::string PlaneJson(const std::vector<ModelPlane>& planes, float scale = 1) {
    std::string out = "[";
    for (const ModelPlane& p : planes)
        out += (out.size() > 1 ? ", [" : "[") + std::to_string(p.normal[0] * scale) + ", " +
               std::to_string(p.normal[1] * scale) + ", " + std::to_string(p.normal[2] * scale) + ", " +
               std::to_string(p.d * scale) + "]";
    return out + "]";
}

}  // namespace

// The cube's six planes cut six squares: twelve triangles whose corners are
// the cube's eight, each face's normal its plane's; two half-spaces that
// share nothing give no polygon.
TEST(MdlDebugVolumes, MdlDebugCubeVolumeIsItsSixFaces) {
    CArray<ModelDebugVertex> triangles;
    ModelDebugVolumeTriangles(kCube.data(), unsigned(kCube.size()), &triangles);
    ASSERT_EQ(triangles.Count(), 36u);
    // The squares start 100000 wide in single precision: corners land
    // within a few thousandths.
    std::set<std::tuple<float, float, float>> corners;
    for (const ModelDebugVertex& v : triangles) {
        for (float c : {v.x, v.y})
            EXPECT_NEAR(std::fabs(c), 40, 0.02);
        EXPECT_TRUE(std::fabs(v.z) < 0.02 || std::fabs(v.z + 80) < 0.02) << v.z;
        corners.insert({std::round(v.x), std::round(v.y), std::round(v.z)});
    }
    EXPECT_EQ(corners.size(), 8u);
    for (unsigned f = 0; f < 6; ++f)
        for (unsigned k = 0; k < 6; ++k) {
            const ModelDebugVertex& v = triangles[f * 6 + k];
            EXPECT_EQ(v.nx, kCube[f].normal[0]);
            EXPECT_EQ(v.nz, kCube[f].normal[2]);
        }
    const std::vector<ModelPlane> apart = {{{1, 0, 0}, 10}, {{-1, 0, 0}, 10}};  // x <= -10 and x >= 10
    triangles.SetCount(0);
    ModelDebugVolumeTriangles(apart.data(), unsigned(apart.size()), &triangles);
    EXPECT_EQ(triangles.Count(), 0u);
}

// View 1 reads the plane sets of the auxiliary stream: a set stored with
// normals of twice unit length makes the same solid, a set with a zero
// normal is left out with one line; the volumes are made once per file.
TEST_F(MdlDebug, MdlDebugCollisionVolumesFromTheFile) {
    std::vector<ModelPlane> zero = kCube;
    zero[2] = {{0, 0, 0}, -40};
    ModelInstance* m = Make(0x7701, "[{\"tag\": 0, \"planes\": " + PlaneJson(kCube, 2) + "}, {\"tag\": 1, \"planes\": " +
                                        PlaneJson(zero) + "}]");
    EXPECT_EQ(ModelSetDebugView(m_model, 1), 1u);
    ASSERT_NE(m->m_grEffectModel, nullptr);
    EXPECT_EQ(m->m_geom->m_debugVolumeCount, 1);
    EXPECT_EQ(m->m_geom->m_debugVolumeColors[0], 0x60CF6060u);  // tag 0 is flags 12: translucent rose
    EXPECT_EQ(Submodels(m->m_grEffectModel), 1u);
    EXPECT_EQ(GrTestModelIndices(m->m_grEffectModel).size(), 36u);
    unsigned lines = 0;
    for (const auto& [severity, text] : TestLogRead(m_log))
        lines += severity == 2 && text.find(u"collision plane without a direction") != std::u16string::npos;
    EXPECT_EQ(lines, 1u);
    EXPECT_EQ(ModelSetDebugView(m_model, 1), 1u);
    EXPECT_TRUE(TestLogRead(m_log).empty());
}

// Volume colours by flags; the cylinder heights of a record {radius, a, b}.
TEST(MdlDebugVolumes, MdlDebugCylinderRanges) {
    const float cases[][5] = {
        // radius, a, b -> low, high
        {10, -30, 5, -0.0f, 30},  // a < 0: from 0 up to -a
        {10, 80, 20, -80, -20},   // a >= 0 and b > 0: between -a and -b
        {10, 80, -5, -80, 0},     // otherwise: from -a to 0
    };
    for (const auto& c : cases) {
        float range[2];
        ModelDebugCylinderRange({c[0], c[1], c[2]}, range);
        EXPECT_FLOAT_EQ(range[0], c[3]) << c[1] << " " << c[2];
        EXPECT_FLOAT_EQ(range[1], c[4]) << c[1] << " " << c[2];
    }
}

// Views 7 and 8 draw the cylinders, 10 a box and a ring per sound source;
// 9 draws nothing without lights and 11 is no view; a rebuild keeps the
// view and makes its overlay again.
TEST_F(MdlDebug, MdlDebugViewsOfTheSkeleton) {
    ModelInstance* m = Make(0x7702);
    struct Case {
        unsigned view, built, submodels;
        uint32_t tagBits;
    };
    const Case cases[] = {{7, 1, 1, 0xD0000000}, {8, 1, 1, 0xD0000000}, {10, 1, 4, 0xD0000000},
                          {9, 0, 0, 0},          {11, 0, 0, 0},         {0, 0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ModelSetDebugView(m_model, c.view), c.built) << c.view;
        EXPECT_EQ(m->m_grEffectModel != nullptr, c.built != 0) << c.view;
        if (!m->m_grEffectModel)
            continue;
        EXPECT_EQ(Submodels(m->m_grEffectModel), c.submodels) << c.view;
        EXPECT_EQ(GrTestModelTag(m->m_grEffectModel) & 0xF0000000u, c.tagBits) << c.view;
    }
    ModelSetDebugView(m_model, 10);
    HGrModel before = m->m_grEffectModel;
    EXPECT_EQ(ModelRebuildDebugView(m), 1u);
    EXPECT_EQ(ModelGetDebugView(m_model), 10u);
    ASSERT_NE(m->m_grEffectModel, nullptr);
    EXPECT_EQ(Submodels(m->m_grEffectModel), 4u);
    (void)before;
    // The overlay is drawn with the instance.
    CArray<HGrModel> list;
    ModelRender(m_model, 0, &list, 0);
    EXPECT_EQ(list.Count(), 2u);
    EXPECT_EQ(list[1], m->m_grEffectModel);
}

namespace {

// Two chains and a lone point: A-B-C unlinked (two segments, C ends the
// chain), D-E linked (one), P a point; and one collision layer.
const char* const kMdlOutlineModel = R"({"texturePaths": ["a.dds"],
    "skeleton": {"sequences": [{"id": 1, "end": 100000}]},
    "geometry": {"layered": [{"layers": [{"op": 1}]}],
        "collision": [{"indices": [0, 1, 2], "vertices": [[0, 0, 0], [10, 0, 0], [0, 10, 0]]}],
        "geosets": [{"material": 0, "indices": [[0, 1, 2]],
        "vertices": [{"p": [0.0, 0.0, 0.0]}, {"p": [10.0, 0.0, 0.0]}, {"p": [0.0, 0.0, -10.0]}]}]}})";

// Its auxiliary stream.
const char* const kMdlOutlineAux = R"({"form": "aux",
    "aux": {"collision": [[0, 0, 0, 0, 0.0, 0.0, 0.0], [0, 0, 0, 0, 100.0, 0.0, 0.0], [0, 2, 0, 0, 100.0, 100.0, -20.0],
                          [0, 0, 3, 0, 0.0, 0.0, -10.0], [0, 2, 0, 0, 0.0, 50.0, -10.0],
                          [0, 1, 0, 0, 7.0, 8.0, -9.0]],
            "planes": [{"tag": 0, "planes": [[1, 0, 0, -40], [-1, 0, 0, -40], [0, 1, 0, -40], [0, -1, 0, -40],
                                             [0, 0, 1, 0], [0, 0, -1, -80]]}]}})";

using Corners = std::vector<std::vector<float>>;

Corners Positions(HGrGeoset geoset) {
    Corners out;
    for (const std::vector<float>& v : Vertices(geoset))
        out.push_back({v[0], v[1], v[2]});
    return out;
}

}  // namespace

// View 2 stands walls on the chains' segments (200 high unlinked, 25 high
// linked, the lone point in neither) beside the file's collision layer;
// view 3 adds the volumes in their own colours after the white view-2
// parts; view 4 lays the chains flat (half-widths 10 and 5) and the point
// as a 40-unit square.
TEST_F(MdlDebug, MdlDebugOutlinesOfTheCollisionChains) {
    const std::u16string name = MdlTestPutArchive(0x7703, MdlTestGenerate(kMdlOutlineModel));
    MdlTestPutArchive(0x7703, MdlTestGenerate(kMdlOutlineAux), MDL_STREAM_AUX);
    m_model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_BUILD_SOUNDS | MODEL_FLAG_NO_FADE, nullptr);
    ASSERT_TRUE(ModelIsBuilt(m_model));
    ModelInstance* m = ModelFromHandle(m_model);
    const ModelGeometryFile* geom = m->m_geom;

    EXPECT_EQ(ModelSetDebugView(m_model, 2), 1u);
    ASSERT_NE(m->m_grEffectModel, nullptr);
    EXPECT_EQ(Submodels(m->m_grEffectModel), 3u);
    ASSERT_TRUE(geom->m_debugOutlines[0] && geom->m_debugOutlines[1]);
    EXPECT_EQ(Positions(geom->m_debugOutlines[0]),
              (Corners{{0, 0, -100}, {100, 0, -100}, {100, 0, 100}, {0, 0, 100},
                       {100, 0, -100}, {100, 100, -120}, {100, 100, 80}, {100, 0, 100}}));
    EXPECT_EQ(Indices(geom->m_debugOutlines[0]), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7}));
    EXPECT_EQ(Positions(geom->m_debugOutlines[1]),
              (Corners{{0, 0, -35}, {0, 50, -35}, {0, 50, -10}, {0, 0, -10}}));

    EXPECT_EQ(ModelSetDebugView(m_model, 3), 1u);
    const std::vector<GrSubmodel>& parts = IGrModelLookup(m->m_grEffectModel)->m_submodel;
    ASSERT_EQ(parts.size(), 4u);
    for (unsigned i = 0; i < 3; ++i)
        EXPECT_EQ(parts[i].color, 0xFFFFFFFFu) << i;
    EXPECT_EQ(parts[3].color, 0x60CF6060u);  // tag 0 is flags 12: translucent rose

    EXPECT_EQ(ModelSetDebugView(m_model, 4), 1u);
    EXPECT_EQ(Submodels(m->m_grEffectModel), 3u);
    EXPECT_EQ(Positions(geom->m_debugFlatOutlines[0]),
              (Corners{{0, 10, 0}, {100, 10, 0}, {100, -10, 0}, {0, -10, 0},
                       {90, 0, 0}, {90, 100, -20}, {110, 100, -20}, {110, 0, 0}}));
    EXPECT_EQ(Positions(geom->m_debugFlatOutlines[1]),
              (Corners{{-5, 0, -10}, {-5, 50, -10}, {5, 50, -10}, {5, 0, -10}}));
    EXPECT_EQ(Positions(geom->m_debugFlatOutlines[2]),
              (Corners{{-13, -12, -9}, {27, -12, -9}, {27, 28, -9}, {-13, 28, -9}}));
}

// Four vertices in groups of one to four bones: view 6 colours them white,
// red, green and blue; view 5 draws from each vertex a 4-unit line along
// its normal and its tangent as degenerate triangles, in the vertex's own
// group. Both set the flag that lets the bones move the overlay; view 1
// clears it.
TEST_F(MdlDebug, MdlDebugNormalsAndSkinColours) {
    const std::u16string name = MdlTestPutArchive(0x7704, MdlTestGenerate(R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "end": 100000}]},
        "geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [{"material": 0, "vertexFlags": 4103,
            "indices": [[0, 1, 2, 1, 3, 2]], "groups": [1, 2, 3, 4], "transforms": [0, 0, 1, 0, 1, 2, 0, 1, 2, 3],
            "vertices": [{"p": [0.0, 0.0, 0.0], "g": 0, "n": [0.0, 0.0, -1.0], "t": [1.0, 0.0, 0.0]},
                         {"p": [10.0, 0.0, 0.0], "g": 1, "n": [0.0, 1.0, 0.0], "t": [1.0, 0.0, 0.0]},
                         {"p": [0.0, 10.0, 0.0], "g": 2, "n": [1.0, 0.0, 0.0], "t": [0.0, 0.0, 1.0]},
                         {"p": [10.0, 10.0, 0.0], "g": 3, "n": [0.0, 0.0, 1.0], "t": [0.0, 1.0, 0.0]}]}]}})"));
    m_model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_BUILD_SOUNDS | MODEL_FLAG_NO_FADE, nullptr);
    ASSERT_TRUE(ModelIsBuilt(m_model));
    ModelInstance* m = ModelFromHandle(m_model);

    EXPECT_EQ(ModelSetDebugView(m_model, 6), 1u);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_DEBUG_FOLLOWS);
    ASSERT_EQ(m->m_geom->m_debugSkins.Count(), 1u);
    HGrGeoset skin = m->m_geom->m_debugSkins[0];
    EXPECT_EQ(IGrGeosetFromHandle(skin)->m_data->m_fvf, 0xBu);
    const uint32_t colours[] = {0xFFFFFFFF, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    const std::vector<std::vector<float>> skinned = Vertices(skin);
    ASSERT_EQ(skinned.size(), 4u);
    for (unsigned v = 0; v < 4; ++v) {
        EXPECT_EQ(Word(skinned[v][3]), v);
        EXPECT_EQ(Word(skinned[v][4]), colours[v]) << v;
    }
    EXPECT_EQ(Indices(skin), (std::vector<uint16_t>{0, 1, 2, 1, 3, 2}));

    EXPECT_EQ(ModelSetDebugView(m_model, 5), 1u);
    EXPECT_TRUE(m->m_flags & MODEL_FLAG_DEBUG_FOLLOWS);
    HGrGeoset lines = m->m_geom->m_debugNormals[0];
    const std::vector<std::vector<float>> ends = Vertices(lines);
    ASSERT_EQ(ends.size(), 16u);  // four vertices, two directions, two ends
    const std::vector<std::vector<float>> expected = {
        {0, 0, 0, 0}, {0, 0, -4, 0}, {0, 0, 0, 0}, {4, 0, 0, 0},
        {10, 0, 0, 1}, {10, 4, 0, 1}, {10, 0, 0, 1}, {14, 0, 0, 1}};
    for (unsigned k = 0; k < expected.size(); ++k) {
        EXPECT_EQ((std::vector<float>{ends[k][0], ends[k][1], ends[k][2]}),
                  (std::vector<float>{expected[k][0], expected[k][1], expected[k][2]})) << k;
        EXPECT_EQ(Word(ends[k][3]), uint32_t(expected[k][3])) << k;
    }
    const std::vector<uint16_t> indices = Indices(lines);
    ASSERT_EQ(indices.size(), 24u);
    EXPECT_EQ((std::vector<uint16_t>(indices.begin(), indices.begin() + 6)), (std::vector<uint16_t>{0, 1, 1, 2, 3, 3}));

    EXPECT_EQ(ModelSetDebugView(m_model, 1), 0u);  // no plane sets
    EXPECT_FALSE(m->m_flags & MODEL_FLAG_DEBUG_FOLLOWS);
}

// The walker walking: views 5 and 6 put its normal lines and skin colours
// where the bones put the walker (every transform of the overlay equals the
// instance's, and they change over the walk); its cape and sparks keep
// their own parts.
TEST_F(MdlDebug, MdlDebugViewsFollowTheWalkingWalker) {
    const uint32_t walker = 164377, anims = 0x4000125;  // the data set's walker and its animation file
    // Stored forms: opening the walker expands it with its walk.
    MdlTestPutArchive(anims, TestRunReference("tools/dataset/models.py", "walker_anims stored"), MDL_STREAM_STORED);
    const std::u16string name = MdlTestPutArchive(
        walker, TestRunReference("tools/dataset/models.py", "walker stored"), MDL_STREAM_STORED);
    m_model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_BUILD_SOUNDS | MODEL_FLAG_NO_FADE, nullptr);
    ASSERT_TRUE(ModelIsBuilt(m_model));
    ModelInstance* m = ModelFromHandle(m_model);
    ModelPlaySequence(m_model, 0x337c96c1, 0);  // walk
    for (unsigned view : {5u, 6u}) {
        EXPECT_EQ(ModelSetDebugView(m_model, view), 1u);
        ASSERT_NE(m->m_grEffectModel, nullptr);
        EXPECT_EQ(Submodels(m->m_grEffectModel), m->m_geom->PartCount());
        std::vector<std::vector<float>> seen;
        for (float seconds : {0.1f, 0.35f}) {
            CArray<HGrModel> list;
            ModelRender(m_model, seconds, &list, 0);
            CArray<GrMatrix> own, overlay;
            IGrModelLookup(m->m_grModel)->m_combiner.SaveTransforms(&own);
            IGrModelLookup(m->m_grEffectModel)->m_combiner.SaveTransforms(&overlay);
            ASSERT_GT(own.Count(), 2u);
            ASSERT_EQ(overlay.Count(), own.Count());
            std::vector<float> all;
            for (unsigned i = 0; i < own.Count(); ++i) {
                EXPECT_EQ(std::memcmp(&own[i], &overlay[i], sizeof(GrMatrix)), 0) << view << " " << i;
                const float* f = reinterpret_cast<const float*>(&own[i]);
                all.insert(all.end(), f, f + sizeof(GrMatrix) / 4);
            }
            seen.push_back(all);
        }
        EXPECT_NE(seen[0], seen[1]) << view;
    }
}
