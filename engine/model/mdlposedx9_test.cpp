// A posed model drawn for real: a triangle skinned by one bone whose
// translation track moves it across the frame, through the model system,
// the graphics core, the Direct3D 9 back end and the software device, and
// read back as pixels.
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

constexpr unsigned W = 64, H = 64;
constexpr uint32_t BACKGROUND = 0xFF000000;

class MdlPoseDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(W, H);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        // The unit square fills the frame, seen from z = -1 looking up z.
        const float square[4] = {0, 0, 1, 1};
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformTranslate(GR_TRANSFORM_VIEW, {0, 0, 1});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 2);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        m_material = GrMaterialCreateSolidColorFlags(0xFFFFFFFF, 0, 0);
    }
    void TearDown() override {
        if (m_model)
            HandleClose(m_model);
        ModelSetKeepFiles(0);
        ModelTestReset();
        m_archive.Close();
        if (m_material)
            HandleClose(m_material);
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // Renders the model dt ticks on, draws what it appended on black and
    // reads the frame (row 0 the top).
    std::vector<uint32_t> Frame(int32_t dt) {
        CArray<HGrModel> list;
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        ModelRender(m_model, float((dt + 0.5) * 0.00001), &list, 0);
        EXPECT_EQ(list.Count(), 1u);
        GrModelCaptureTransformsList(list.Count(), list.Ptr());
        GrDeviceClear(m_device, GR_CLEAR_COLOR | GR_CLEAR_DEPTH, BACKGROUND);
        GrDeviceDrawModels(m_device, list.Count(), list.Ptr(), 0);
        std::vector<uint32_t> pixels(W * H, 1);
        EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {W, H}, pixels.data()), 1);
        GrDeviceEndFrame(m_device);
        return pixels;
    }
    static unsigned Lit(const std::vector<uint32_t>& pixels, unsigned x0, unsigned x1) {
        unsigned lit = 0;
        for (unsigned y = 0; y < H; ++y)
            for (unsigned x = x0; x < x1; ++x)
                lit += pixels[y * W + x] != BACKGROUND;
        return lit;
    }

    HGrMaterial m_material = nullptr;
    HModel m_model = nullptr;
    MdlTestArchive m_archive;
};

}  // namespace

// The bone's track moves the triangle half the frame to the right over the
// sequence: drawn at its start the triangle lies in the left quarter, a
// quarter of the way on in the second, and the pixels move with it.
TEST_F(MdlPoseDraw, MdlPoseDrawsWhereTheBonePutsIt) {
    const std::u16string name = MdlTestPutArchive(0x7101, MdlTestGenerate(R"({"texturePaths": ["a.dds"],
        "skeleton": {"sequences": [{"id": 1, "start": 0, "end": 1000}], "boneWord": 1,
                     "bones": [{"pivot": [0.0, 0.0, 0.0], "flags": 0,
                                "trans": [[0, 0.0, 0.0, 0.0], [1000, 0.5, 0.0, 0.0]]}]},
        "geometry": {"geosets": [{"material": 0, "indices": [[0, 1, 2, 2, 1, 0]], "vertexFlags": 7,
                                  "vertices": [{"p": [0.02, 0.25, 0.0]}, {"p": [0.23, 0.25, 0.0]},
                                               {"p": [0.02, 0.75, 0.0]}]}],
                     "layered": [{"layers": [{"op": 1}]}]}})"));
    m_model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_FADE, nullptr);
    ASSERT_TRUE(ModelIsBuilt(m_model));
    ModelSetPositionOnly(m_model, {0, 0, 0});
    // A plain white material, so the picture shows the pose alone.
    GrModelSetSubmodelMaterial(ModelFromHandle(m_model)->m_grModel, 0, m_material);

    const std::vector<uint32_t> before = Frame(0);
    EXPECT_GT(Lit(before, 0, W / 4), 100u);
    EXPECT_EQ(Lit(before, W / 4, W), 0u);
    const std::vector<uint32_t> after = Frame(500);  // 0.25 to the right
    EXPECT_EQ(Lit(after, 0, W / 4), 0u);
    EXPECT_EQ(Lit(after, W / 4, W / 2), Lit(before, 0, W / 4));
    EXPECT_EQ(Lit(after, W / 2, W), 0u);
}

}  // namespace dx9test
