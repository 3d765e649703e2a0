// Debug views on the recording device: collision volumes cut from their
// plane sets, the cylinders, the light pole and the sound sources.
#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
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
