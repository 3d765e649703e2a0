// An impostor's picture drawn for real: a crate rendered into its sheet
// through the model system, the graphics core, the Direct3D 9 back end and
// the software device, read back and laid over the crate drawn directly
// from the same camera.
#include <vector>

#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/gr/grtransform.h"
#include "engine/model/mdlimpostor.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr unsigned kImpSide = MODEL_IMPOSTOR_SHEET_SIZE;  // the window: one sheet, texel for pixel
constexpr uint32_t kImpBackground = 0xFF0000FF;  // blue: neither the crate nor an empty texel

// The crate: a box of 80, 57 across its corners, as two geosets so that it
// may have an impostor.
const char* const kCrate = R"({"texturePaths": ["crate.dds"],
    "skeleton": {"flags": 2, "cylinders": [[0, 57.0, 80.0, 0.0]], "impostorDistance": 3000.0,
                 "sequences": [{"id": 1, "end": 100000}]},
    "geometry": {"layered": [{"layers": [{"op": 1}]}], "geosets": [
      {"material": 0, "indices": [[0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1]],
       "vertices": [{"p": [-40.0, -40.0, 0.0]}, {"p": [40.0, -40.0, 0.0]}, {"p": [40.0, 40.0, 0.0]},
                    {"p": [-40.0, 40.0, 0.0]}, {"p": [-40.0, -40.0, -80.0]}, {"p": [40.0, -40.0, -80.0]},
                    {"p": [40.0, 40.0, -80.0]}, {"p": [-40.0, 40.0, -80.0]}]},
      {"material": 0, "indices": [[1, 5, 6, 1, 6, 2, 2, 6, 7, 2, 7, 3, 3, 7, 4, 3, 4, 0]],
       "vertices": [{"p": [-40.0, -40.0, 0.0]}, {"p": [40.0, -40.0, 0.0]}, {"p": [40.0, 40.0, 0.0]},
                    {"p": [-40.0, 40.0, 0.0]}, {"p": [-40.0, -40.0, -80.0]}, {"p": [40.0, -40.0, -80.0]},
                    {"p": [40.0, 40.0, -80.0]}, {"p": [-40.0, 40.0, -80.0]}]}]}})";

class MdlImpostorDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(kImpSide, kImpSide);
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_archive.Open());
        ModelTestReset();
        ModelImpostorStartup();
    }
    void TearDown() override {
        if (m_model)
            HandleClose(m_model);
        ModelImpostorShutdown();
        ModelSetKeepFiles(0);
        ModelTestReset();
        m_archive.Close();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    HModel m_model = nullptr;
    MdlTestArchive m_archive;
};

// The covered pixels of a frame inside rect (texel units), as a mask.
std::vector<bool> Covered(const std::vector<uint32_t>& pixels, const unsigned rect[4], uint32_t empty) {
    std::vector<bool> mask(size_t(kImpSide) * kImpSide, false);
    for (unsigned y = rect[1]; y < rect[3]; ++y)
        for (unsigned x = rect[0]; x < rect[2]; ++x)
            mask[y * kImpSide + x] = (pixels[y * kImpSide + x] & 0xFFFFFF) != (empty & 0xFFFFFF);
    return mask;
}

// Pixels of a that no pixel of b within one pixel covers.
unsigned Outside(const std::vector<bool>& a, const std::vector<bool>& b) {
    unsigned count = 0;
    for (unsigned y = 1; y + 1 < kImpSide; ++y)
        for (unsigned x = 1; x + 1 < kImpSide; ++x) {
            if (!a[y * kImpSide + x])
                continue;
            bool near = false;
            for (int dy = -1; dy <= 1 && !near; ++dy)
                for (int dx = -1; dx <= 1 && !near; ++dx)
                    near = b[(y + dy) * kImpSide + x + dx];
            count += !near;
        }
    return count;
}

}  // namespace

TEST_F(MdlImpostorDraw, MdlImpostorPictureCoversTheCrate) {
    ASSERT_TRUE(ModelImpostorAvailable());
    const std::u16string name = MdlTestPutArchive(0x6601, MdlTestGenerate(kCrate));
    m_model = ModelCreate(name.c_str(), {0, 0, 0}, MODEL_FLAG_NO_FADE, nullptr);
    ModelSetPosition(m_model, {0, 0, 0}, {0, 1, 0}, {0, 0, -1});
    const uint32_t id = ModelFromHandle(m_model)->m_impostorId;
    ASSERT_NE(id, 0u);

    // Seen from far off the -x side: angle 4 is rendered.
    const unsigned angle = ModelImpostorAngleIndex(1, 0);
    ModelViewSetCamera({-5000, 0, -100}, {1, 0, 0});
    CArray<HGrModel> list;
    ModelRender(m_model, 0, &list, 0);
    ASSERT_EQ(list.Count(), 1u);
    EXPECT_EQ(list[0], ModelImpostorGetModel(id));
    ModelImpostorTestSet set{};
    ASSERT_TRUE(ModelImpostorTestGetSet(id, &set));
    ASSERT_EQ(set.angles[angle].status, uint32_t(IMP_STATUS_ALLOCATED));
    EXPECT_EQ(set.angles[angle].width, 64u);
    // The rectangle in window rows: the viewport counts from the bottom.
    const float* r = set.angles[angle].rect;
    const unsigned rect[4] = {unsigned(r[0] * kImpSide), unsigned((1 - r[3]) * kImpSide), unsigned(r[2] * kImpSide),
                              unsigned((1 - r[1]) * kImpSide)};

    // The sheet laid texel for pixel over the window, blended by its alpha:
    // what the picture left empty shows the background.
    HGrTexture sheet = ModelImpostorTestPicture(id, angle);
    ASSERT_NE(sheet, nullptr);
    const unsigned op = 7;
    const uint32_t flags = 0;
    HGrMaterial material = GrMaterialCreate(1, &sheet, &op, &flags, nullptr, nullptr, 0, 0);
    const float square[4] = {0, 0, 1, 1};
    HGrModel quad = GrBuildRectModel(square, 0.5f, 1, material);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 2);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(quad, 0);
    CArray<HGrModel> shown;
    shown.Add(quad);
    const std::vector<uint32_t> picture = DrawAndRead(shown, kImpSide, kImpBackground, "QV_TEST_SHOTS", "impostor-sheet");
    HandleClose(quad);
    HandleClose(material);
    HandleClose(sheet);

    // The crate itself through the picture's camera, into the same
    // rectangle of the window.
    ModelDisableImpostors(1);
    CArray<HGrModel> direct;
    ModelRender(m_model, 0, &direct, 0);
    ModelDisableImpostors(0);
    ASSERT_EQ(direct.Count(), 1u);
    GrTransformIdentity(GR_TRANSFORM_PROJECTION);
    GrTransformFrustum(GR_TRANSFORM_PROJECTION, set.frame, set.depth);
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, set.eyes[angle], {0, 0, -76}, {0, 0, -1});
    GrDeviceSetViewport(m_device, r);
    const std::vector<uint32_t> model = DrawAndRead(direct, kImpSide, kImpBackground, "QV_TEST_SHOTS", "impostor-direct");

    const std::vector<bool> a = Covered(picture, rect, kImpBackground), b = Covered(model, rect, kImpBackground);
    unsigned covered = 0;
    for (bool c : b)
        covered += c;
    EXPECT_GT(covered, 64u * 64u / 4);  // the crate fills much of its picture
    EXPECT_EQ(Outside(b, a), 0u);
    EXPECT_EQ(Outside(a, b), 0u);
}

}  // namespace dx9test
