// The composite walker drawn for real: its head, body and legs combined
// into one geometry on the composite skeleton, and the same three parts
// written as one geometry file, each posed by the skeleton's own sequence
// and drawn through the graphics core, the Direct3D 9 back end and the
// software device; the two pictures agree pixel for pixel.
#include <string>
#include <vector>

#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr unsigned kCombineSide = 96;
constexpr uint32_t kCombineClear = 0xFF000000;

std::string MdlCombineDataSet(const std::string& name, const char* form = "expanded") {
    return TestRunReference("tools/dataset/models.py", name + " " + form);
}

class MdlCombineDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(kCombineSide, kCombineSide);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        // From the front, 500 away, the figure's 72 units filling most of
        // the frame.
        const float square[4] = {-45, -45, 45, 45};
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, {0, -500, -36}, {0, 0, -36}, {0, 0, -1});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 1000);
    }
    void TearDown() override {
        for (HModel model : m_models)
            HandleClose(model);
        ModelSetKeepFiles(0);
        ModelTestReset();
        m_archive.Close();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    std::vector<uint32_t> Frame(HModel model, const char* name) {
        CArray<HGrModel> models;
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        ModelRender(model, 0.25f, &models, 0);
        CArray<HHandle> list;
        for (HGrModel m : models)
            list.Add(m);
        return DrawAndRead(list, kCombineSide, kCombineClear, "QV_MDL_SHOTS", name);
    }

    std::vector<HModel> m_models;
    MdlTestArchive m_archive;
};

}  // namespace

// With its cape, a part that is only a cloth, the combined walker still
// draws like the single file that holds the same cloth: the cloth's
// transforms follow the combined numbering.
TEST_F(MdlCombineDraw, MdlCombineWalkerDrawsLikeItsSingleFile) {
    // The data set's files: the animation file, the composite skeleton and
    // its head, body and legs (file ids of tools/dataset/layout.py); the
    // cape part is not in the data set.
    // The skeletons stored, so that opening them merges in the walk; the
    // skin, cloth and cape textures different pictures of testdata.
    MdlTestPutArchive(0x4000125, MdlCombineDataSet("walker_anims", "stored"), MDL_STREAM_STORED);
    const std::u16string skeleton =
        MdlTestPutArchive(0x4000130, MdlCombineDataSet("composite_skeleton", "stored"), MDL_STREAM_STORED);
    const uint32_t parts[] = {0x4000131, 0x4000132, 0x4000133, 0x7902};
    const char* const names[] = {"part_head", "part_body", "part_legs", "part_cape"};
    // The cape stored: its cloth expands here as the single file's does.
    for (unsigned i = 0; i < 3; ++i)
        MdlTestPutArchive(parts[i], MdlCombineDataSet(names[i]));
    MdlTestPutArchive(parts[3], MdlCombineDataSet(names[3], "stored"), MDL_STREAM_STORED);
    MdlTestPutArchive(0x4000144, TestReadFile(TestDataPath("engine/model/testdata/dxt1_64.dds")), 0);
    MdlTestPutArchive(0x4000145, TestReadFile(TestDataPath("engine/model/testdata/dxt1_256x64.dds")), 0);
    MdlTestPutArchive(0x4000146, TestReadFile(TestDataPath("engine/model/testdata/dxt5_64.dds")), 0);
    struct Case {
        unsigned parts;
        const char* reference;
        uint32_t referenceId;
        unsigned cloths;
    };
    for (const Case c : {Case{3, "composite_reference", 0x7901, 0}, Case{4, "composite_reference_caped", 0x7903, 1}}) {
        const std::u16string single =
            MdlTestPutArchive(c.referenceId, MdlCombineDataSet(c.reference, "stored"), MDL_STREAM_STORED);
        HModel combined = ModelCreateSkeletal(skeleton.c_str(), {0, 0, 0}, MODEL_FLAG_NO_FADE, nullptr);
        m_models.push_back(combined);
        ModelSetGeometryByFileId(combined, c.parts, parts, nullptr);
        ASSERT_TRUE(ModelIsBuilt(combined)) << c.parts;
        HModel reference = ModelCreate(single.c_str(), {0, 0, 0}, MODEL_FLAG_NO_FADE, nullptr);
        m_models.push_back(reference);
        ASSERT_TRUE(ModelIsBuilt(reference)) << c.parts;
        // One geoset per material: the head in skin, body and legs in
        // cloth; the cape's material has a set and no geoset.
        const ModelGeometryFile* geom = ModelFromHandle(combined)->m_geom;
        EXPECT_EQ(geom->m_geoCount, 2u);
        EXPECT_EQ(geom->m_cloths.Count(), c.cloths);
        EXPECT_EQ(ModelFromHandle(combined)->m_iCloths.Count(), c.cloths);

        for (HModel model : {combined, reference})
            ModelPlaySequence(model, 0x337c96c1, 0);  // the walk (tools/dataset/layout.py)
        const std::vector<uint32_t> a = Frame(combined, "combined");
        const std::vector<uint32_t> b = Frame(reference, "single");
        unsigned lit = 0, differing = 0;
        for (size_t i = 0; i < a.size(); ++i) {
            lit += a[i] != kCombineClear;
            differing += a[i] != b[i];
        }
        EXPECT_GT(lit, 500u) << c.parts;
        EXPECT_EQ(differing, 0u) << c.parts;
        for (HModel model : m_models)
            HandleClose(model);
        m_models.clear();
    }
}

}  // namespace dx9test
