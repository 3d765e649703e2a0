// The data set's crate drawn for real over a patterned ground: through the
// model system, the graphics core, the Direct3D 9 back end and the software
// device, read back as pixels. An opaque material hides what lies below it.
#include <set>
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

constexpr unsigned kMtlSide = 64;
constexpr uint32_t kMtlClear = 0xFF102030;
constexpr uint32_t kCrateFileId = 0x7801;
constexpr uint32_t kCrateTextureId = 0x40101;  // tools/dataset/models.py CRATE_TEXTURE

class MdlMtlDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(kMtlSide, kMtlSide);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        // Looking along +z (down) from 1000 above the ground at z = 0, the
        // square from -100 to 100 filling the frame.
        const float square[4] = {-100, -100, 100, 100};
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, {0, 0, -1000}, {0, 0, 0}, {0, 1, 0});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 2000);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        // The ground: a checkerboard of four squares in two colours.
        const uint32_t colours[2] = {0xFFE0E0E0, 0xFF206020};
        for (unsigned k = 0; k < 4; ++k) {
            const float x = (k & 1) ? 0.0f : -100.0f, y = (k & 2) ? 0.0f : -100.0f;
            const float rect[4] = {x, y, x + 100, y + 100};
            HGrMaterial material = GrMaterialCreateSolidColorFlags(colours[(k ^ (k >> 1)) & 1], 0, 0);
            m_ground.Add(GrBuildRectModel(rect, 0, 1, material));
            GrModelSetTransform(m_ground[k], 0);
            HandleClose(material);
        }
    }
    void TearDown() override {
        if (m_model)
            HandleClose(m_model);
        for (HGrModel model : m_ground)
            HandleClose(model);
        ModelSetKeepFiles(0);
        ModelTestReset();
        m_archive.Close();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // The ground, then the crate over it, on one frame read back (row 0
    // the top).
    std::vector<uint32_t> Frame(bool ground, bool crate) {
        CArray<HGrModel> models;
        if (ground)
            for (HGrModel model : m_ground)
                models.Add(model);
        GrModelCaptureTransformsList(models.Count(), models.Ptr());
        GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, kMtlClear);
        GrDeviceDrawModels(m_device, models.Count(), models.Ptr(), 0);
        if (crate) {
            models.SetCount(0);
            GrTransformIdentity(GR_TRANSFORM_WORLD);
            ModelRender(m_model, 0.01f, &models, 0);
            GrModelCaptureTransformsList(models.Count(), models.Ptr());
            GrDeviceDrawModels(m_device, models.Count(), models.Ptr(), 0);
        }
        std::vector<uint32_t> pixels(size_t(kMtlSide) * kMtlSide, 1);
        EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {kMtlSide, kMtlSide}, pixels.data()), 1);
        GrDeviceEndFrame(m_device);
        return pixels;
    }

    HModel m_model = nullptr;
    CArray<HGrModel> m_ground;
    MdlTestArchive m_archive;
};

}  // namespace

// Every pixel the crate covers on an empty frame keeps its colour over the
// checkerboard, whichever square lies below; every other pixel shows the
// ground as it is drawn alone.
TEST_F(MdlMtlDraw, MdlMtlOpaqueCrateHidesThePatternedGround) {
    const std::u16string name =
        MdlTestPutArchive(kCrateFileId, TestRunReference("tools/dataset/models.py", "crate expanded"));
    // The crate's texture (its archive file): a red to blue gradient, so
    // that a colour added onto the ground would show (white would not).
    MdlTestPutArchive(kCrateTextureId, TestReadFile(TestDataPath("engine/model/testdata/dxt1_64.dds")), 0);
    m_model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_FADE | MODEL_FLAG_NO_BUILD_SOUNDS, nullptr);
    ASSERT_TRUE(ModelIsBuilt(m_model));
    const std::vector<uint32_t> alone = Frame(false, true);
    const std::vector<uint32_t> ground = Frame(true, false);
    const std::vector<uint32_t> both = Frame(true, true);
    unsigned covered = 0, differing = 0;
    std::set<uint32_t> below;  // the ground's colours under the crate
    for (size_t i = 0; i < both.size(); ++i) {
        if (alone[i] == kMtlClear) {
            differing += both[i] != ground[i];
            continue;
        }
        ++covered;
        below.insert(ground[i]);
        differing += both[i] != alone[i];
    }
    EXPECT_GT(covered, 400u);  // the box is 80 of 200 across: some 1000 pixels
    EXPECT_EQ(below.size(), 2u);
    EXPECT_EQ(differing, 0u);
}

}  // namespace dx9test
