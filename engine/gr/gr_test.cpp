/*
 * Runs the device, texture, material and model calls against a fake back end and checks what it
 * received. Every test gets a new device from the fixture and must close each handle it makes,
 * since teardown expects the object counts to be zero. A drawing test sets the camera, captures
 * the model's transforms, draws, and then reads the recorded draws or the frame. The tests cover
 * mode settings and their dirty mask, shared ownership of objects, and model colour and texture
 * transforms.
 */
#include "base/rtl/file.h"
#include "engine/gr/grtest.h"
#include "testing/testing.h"

namespace {

class GrFixture : public ::testing::Test {
protected:
    void SetUp() override {
        GrFakeInstall();
        m_device = GrDeviceCreate();
    }
    // Undoes SetUp in reverse: the device is closed while the fake back end is still installed.
    void TearDown() override {
        HandleClose(m_device);
        GrFakeUninstall();
        EXPECT_EQ(IGrDeviceGetCount(), 0u);
        GrTestCounts counts = GrTestObjectCounts();
        // The counts are unsigned, so a zero sum means that each kind is zero; a failure does not
        // tell which kind is left over.
        EXPECT_EQ(counts.textures + counts.materials + counts.geosets + counts.models +
                      counts.fonts,
                  0u);
    }
    // The square (0, 0) to (1, 1) at depth 0 fills the viewport.
    static void SeeUnitSquare() {
        const float square[4] = {0, 0, 1, 1};
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        // Moves depth 0 to 1, the middle of the projection's depth range of 2, so world z from -1
        // to 1 is visible.
        GrTransformTranslate(GR_TRANSFORM_VIEW, {0, 0, 1});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 2);
    }
    HGrDevice m_device = nullptr;
};

TEST_F(GrFixture, GrNewDeviceHoldsOnlyShaderQualityAndNoMode) {
    EXPECT_EQ(GrDeviceGetMode(m_device), GR_MODE_NONE);
    for (unsigned mode = 0; mode < GR_MODES; ++mode)
        for (unsigned metric = 0; metric < GR_METRICS; ++metric)
            EXPECT_EQ(GrDeviceGetModeMetric(m_device, mode, metric),
                      metric == GR_METRIC_SHADER_QUALITY ? 3u : 0u);
    EXPECT_EQ(GrDeviceGetMetric(nullptr, GR_METRIC_WIDTH), 0u);  // null: the default device
}

TEST_F(GrFixture, GrMetricsMarkOnlyTheCurrentModesSettingsDirty) {
    GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
    // A successful validation clears the mask, so the checks below see just the bits that their
    // own calls set.
    EXPECT_EQ(GrDeviceValidate(m_device), 1);
    EXPECT_EQ(GrTestDirtyMask(m_device), 0u);
    GrDeviceSetModeMetric(m_device, GR_MODE_FULLSCREEN, GR_METRIC_WIDTH, 640);
    EXPECT_EQ(GrTestDirtyMask(m_device), 0u);  // not the current mode
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_BORDERLESS, 1);
    // The one metric sets three bits: 0x80000 + 0x2000 + 0x400.
    EXPECT_EQ(GrTestDirtyMask(m_device), 0x82400u);
    GrDeviceSetMode(m_device, GR_MODE_WINDOWED);  // unchanged mode: mask unchanged
    EXPECT_EQ(GrTestDirtyMask(m_device), 0x82400u);
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, 800);
    // Each mode keeps its own value: the current mode reads 800 while fullscreen still holds its
    // 640.
    EXPECT_EQ(GrDeviceGetMetric(m_device, GR_METRIC_WIDTH), 800u);
    EXPECT_EQ(GrDeviceGetModeMetric(m_device, GR_MODE_FULLSCREEN, GR_METRIC_WIDTH), 640u);

    GrDeviceSetMode(m_device, GR_MODE_FULLSCREEN);
    GrTestSetUsable(m_device, 0);
    // Taken after the mode change, so the count below covers just the three validations that
    // follow.
    unsigned before = GrTestValidateCount(m_device);
    EXPECT_EQ(GrDeviceValidate(m_device), 0);  // the settings did not go through
    // A failed validation leaves the mask dirty, here every bit but 0x80000, so the next call
    // tries again.
    EXPECT_EQ(GrTestDirtyMask(m_device), 0xFFF7FFFFu);
    GrTestSetUsable(m_device, 1);
    EXPECT_EQ(GrDeviceValidate(m_device), 1);
    EXPECT_EQ(GrDeviceValidate(m_device), 1);  // nothing dirty: not sent again
    // The failed call and the first successful one reach the back end; the third finds a clean
    // mask and adds nothing.
    EXPECT_EQ(GrTestValidateCount(m_device), before + 2);

    EXPECT_ASSERT(GrDeviceSetModeMetric(m_device, 0, GR_METRIC_TEXTURE_MAX_CX, 1),
                  "metric != GR_METRIC_TEXTURE_MAX_CX");
    // GR_MODES is the first value past the valid modes.
    EXPECT_ASSERT(GrDeviceSetMode(m_device, GR_MODES), "mode < GR_MODES");
}

TEST_F(GrFixture, GrObjectsHoldWhatTheyAreMadeOfAndAreDrawnIntoTheRecord) {
    // Read-only requests of one file share one texture object (an archive
    // file stays queued while there is no archive).
    char16_t path[4];
    FileMakeArchivePath(0x4321, 0, path);
    HGrTexture file = GrTextureCreateFromFile(path, 48);
    HGrTexture same = GrTextureCreateFromFile(path, 48);
    // Compares the objects behind the two handles, because sharing is a matter of the object and
    // not of the handle values.
    EXPECT_EQ(HandleGetObject(file, HANDLE_KEY('g', 'r', 't', 'x')),
              HandleGetObject(same, HANDLE_KEY('g', 'r', 't', 'x')));
    EXPECT_EQ(GrTestObjectCounts().textures, 1u);
    const unsigned load = 0;
    HGrMaterial material = GrMaterialCreate(1, &file, &load, nullptr, nullptr, nullptr, 0x3E0, 0);
    HandleClose(file);
    HandleClose(same);
    EXPECT_EQ(GrTestObjectCounts().textures, 1u);  // the material keeps it

    // Five floats for each vertex, a position and then a texture coordinate: 15 floats make the 3
    // vertices of one triangle.
    const float quad[] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
    const uint16_t indices[] = {0, 1, 2};
    HGrGeoset geoset = GrGeosetCreate(3, 0x101, quad, 3, indices, 0);
    HGrMaterial solid = GrMaterialCreateSolidColorFlags(0xFF808080, 0x3E0, 0);
    HGrModel model = GrModelCreate(1, &geoset, &solid, nullptr, nullptr);
    // The model holds its own references to the geoset and material, so the draw below works after
    // these handles are closed.
    HandleClose(geoset);
    HandleClose(solid);
    GrModelSetTag(model, HANDLE_KEY('f', 'r', 'm', 'e'));
    GrModelSetAlpha(model, 128);
    // The camera has to be in place before the capture, which takes the transforms current at that
    // moment.
    SeeUnitSquare();
    GrModelCaptureTransforms(model);
    GrDeviceDrawModels(m_device, 1, &model, 1);
    // Must come before GrTestDrawn: the queued draw still holds the model, and capturing it in
    // that state asserts.
    EXPECT_ASSERT(GrModelCaptureTransforms(model), "m_renderRefCount == 0");

    const std::vector<GrTestDraw>& drawn = GrTestDrawn(m_device);  // sent: no longer queued
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].tag, HANDLE_KEY('f', 'r', 'm', 'e'));
    EXPECT_EQ(drawn[0].alpha, 128u);
    EXPECT_EQ(drawn[0].color, 0xFF808080u);
    EXPECT_EQ(drawn[0].model, model);
    HandleClose(model);
    // The material held the last reference to the file's texture, so the count drops to 0 here.
    HandleClose(material);
    EXPECT_EQ(GrTestObjectCounts().textures, 0u);
    GrDeviceEndFrame(m_device);
    EXPECT_EQ(GrTestFramesEnded(m_device), 1u);

}

// A model's colour tints its material and shares its alpha with
// GrModelSetAlpha; texture transforms are stored by index from transform 3.
TEST_F(GrFixture, GrModelColourAndTextureTransforms) {
    const float quad[] = {0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};
    const uint16_t indices[] = {0, 1, 2};
    HGrGeoset geoset = GrGeosetCreate(3, 0x101, quad, 3, indices, 0);
    HGrMaterial solid = GrMaterialCreateSolidColorFlags(0xFFFFFFFF, 0, 0);
    HGrModel model = GrModelCreate(1, &geoset, &solid, nullptr, nullptr);
    HandleClose(geoset);
    HandleClose(solid);
    EXPECT_EQ(GrTestModelColor(model), 0xFFFFFFFFu);
    GrModelSetColor(model, 0x80FF8000);
    EXPECT_EQ(GrTestModelAlpha(model), 0x80u);
    // Replaces the top byte and leaves the rest: 0x80FF8000 becomes 0x40FF8000.
    GrModelSetAlpha(model, 0x40);
    EXPECT_EQ(GrTestModelColor(model), 0x40FF8000u);

    // The tint shows in what is drawn: white under an orange tint.
    GrModelSetColor(model, 0xFFFF8000);
    // The frame needs a mode and a size before a pixel can be read back; 2 by 2 is enough.
    GrDeviceSetMode(m_device, GR_MODE_WINDOWED);
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_WIDTH, 2);
    GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_HEIGHT, 2);
    SeeUnitSquare();
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(model, 0);
    GrModelCaptureTransforms(model);
    GrDeviceDrawModels(m_device, 1, &model, 0);
    uint32_t pixel = 0;
    GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {1, 1}, &pixel);
    // White times the tint gives the tint itself, for example green 0xFF * 0x80 / 0xFF = 0x80.
    EXPECT_EQ(pixel, 0xFFFF8000u);

    // Axes: a quarter turn with a translation, applied before the identity.
    const float x[4] = {0, -1, 0, 5}, y[4] = {1, 0, 0, 6}, z[4] = {0, 0, 1, 0};
    // Starting from the identity makes the stored matrix equal to the axes alone.
    GrTransformIdentity(GR_TRANSFORM_TEXTURE);
    GrTransformAxes(GR_TRANSFORM_TEXTURE, x, y, z);
    GrModelSetTextureTransform(model, 2);
    std::vector<GrMatrix> stored = GrTestModelTextureTransforms(model);
    // Storing at index 2 grows the list to three entries; the skipped 0 and 1 are filled with
    // zeros, not with identity matrices.
    ASSERT_EQ(stored.size(), 3u);
    for (unsigned i = 0; i < 2; ++i)
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 4; ++c)
                EXPECT_EQ(stored[i].m[r][c], 0);
    // The point (1, 2, 0): (0*1 - 1*2 + 5, 1*1 + 0*2 + 6) = (3, 7).
    CVector3 p;
    GrMatrixTransformPoint(&p, stored[2], {1, 2, 0});
    EXPECT_FLOAT_EQ(p.x, 3);
    EXPECT_FLOAT_EQ(p.y, 7);
    HandleClose(model);
}

}  // namespace
