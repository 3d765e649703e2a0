// Post-processing drawn for real: the program's own pass materials on the
// software device, read back. The support check finds the device able; the
// copy pass gives back the frame pixel for pixel; bloom, its add-smooth
// form, saturation with tint and motion blur give the colours their
// arithmetic says; the distortion waves an edge and leaves the rest.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/gr/dx9/dx9test.h"
#include "engine/gr/gr.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/grtransform.h"
#include "engine/services/postproc/postproc.h"
#include "engine/services/postproc/postproctest.h"
#include "testing/testing.h"

using dx9test::GrDx9Fixture;

namespace {

constexpr unsigned SIDE = 64;

class SvcPostProcDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(SIDE, SIDE);
        if (HasFatalFailure())
            return;
        GrTransformTestReset();
        PostProcReset();
        PostProcTestRestorePassMaterials();
        PostProcCheckSupport();
    }
    void TearDown() override {
        for (HGrModel model : m_models)
            HandleClose(model);
        PostProcReset();
        GrTransformTestReset();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // A rectangle of (0, 0)-(1, 1) screen units in one colour.
    HGrModel Rect(float left, float top, float right, float bottom, uint32_t color) {
        HGrMaterial material = GrMaterialCreateSolidColorFlags(color, 0, 0);
        const float rect[4] = {left, top, right, bottom};
        HGrModel model = GrBuildRectModel(rect, 0, 1, material);
        HandleClose(material);
        const unsigned order[3] = {GR_TRANSFORM_WORLD, GR_TRANSFORM_VIEW, GR_TRANSFORM_PROJECTION};
        for (unsigned t : order)
            GrTransformIdentity(t);
        const float unit[4] = {0, 0, 1, 1};
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, unit, 1.0f);
        GrModelSetTransform(model, 0);
        GrModelCaptureTransforms(model);
        m_models.push_back(model);
        return model;
    }
    // A frame through post-processing, read back (row 0 the top); with an
    // overlay model the frame takes the copy pass even without effects.
    // QV_POSTPROC_SHOT names a folder for a person to look at the frames.
    std::vector<uint32_t> Frame(std::vector<HGrModel> sceneModels, bool overlay, uint32_t clear) {
        CArray<HGrModel> scene, over;
        for (HGrModel model : sceneModels)
            scene.Add(model);
        if (overlay) {
            if (!m_overlay)
                m_overlay = Invisible();
            over.Add(m_overlay);
        }
        PostProcRender(&scene, &over, 1, clear);
        std::vector<uint32_t> pixels(SIDE * SIDE, 1);
        EXPECT_EQ(GrDeviceReadFrame(m_device, GR_FORMAT_ARGB8888, {SIDE, SIDE}, pixels.data()), 1);
        GrDeviceEndFrame(m_device);
        if (const char* folder = std::getenv("QV_POSTPROC_SHOT")) {
            const std::string path = std::string(folder) + "/postproc" + std::to_string(m_shots++) + ".ppm";
            if (FILE* f = std::fopen(path.c_str(), "wb")) {
                std::fprintf(f, "P6 %u %u 255\n", SIDE, SIDE);
                for (uint32_t p : pixels) {
                    const unsigned char rgb[3] = {uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p)};
                    std::fwrite(rgb, 1, 3, f);
                }
                std::fclose(f);
            }
        }
        return pixels;
    }
    // An overlay model that sorts in group 16 and leaves the frame as it is.
    HGrModel Invisible() {
        HGrModel model = Rect(0, 0, 1, 1, 0);
        HGrTexture texture = GrTextureCreateSolidColorFlags(0x00FFFFFF, 0);
        const unsigned op = 7;
        const uint32_t flags = 0;
        HGrMaterial material = GrMaterialCreate(1, &texture, &op, &flags, nullptr, nullptr, 0, 16);
        GrModelSetMaterial(model, material);
        HandleClose(material);
        HandleClose(texture);
        return model;
    }

    std::vector<HGrModel> m_models;
    HGrModel m_overlay = nullptr;
    unsigned m_shots = 0;
};

int Channel(uint32_t pixel, unsigned shift) {
    return int(pixel >> shift & 0xFF);
}

// Every pixel of the frame within tolerance of (r, g, b).
void ExpectUniform(const std::vector<uint32_t>& frame, int r, int g, int b, int tolerance) {
    unsigned wrong = 0;
    for (uint32_t p : frame)
        if (std::abs(Channel(p, 16) - r) > tolerance || std::abs(Channel(p, 8) - g) > tolerance ||
            std::abs(Channel(p, 0) - b) > tolerance)
            ++wrong;
    EXPECT_EQ(wrong, 0u) << "want " << r << " " << g << " " << b << ", the first pixel is " << std::hex
                         << frame[0];
}

int Byte(float v) {
    return int(std::min(1.0f, std::max(0.0f, v)) * 255 + 0.5f);
}

}  // namespace

TEST_F(SvcPostProcDraw, TheSoftwareDeviceRunsPostProcessing) {
    EXPECT_EQ(PostProcTestGetState().supported, 1);
    // The pass materials are what their generator writes.
    TestTempDir dir;
    const std::string command = "/usr/bin/python3 " + TestDataPath("tools/ppmtlgen.py") + " " + dir.File("gen.inc");
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(TestReadFile(dir.File("gen.inc")),
              TestReadFile(TestDataPath("engine/services/postproc/postprocbuiltin.inc")));
}

TEST_F(SvcPostProcDraw, TheCopyPassGivesTheFrameBackPixelForPixel) {
    ASSERT_EQ(PostProcTestGetState().supported, 1);
    // Edges on odd pixels, so that half a texel off would blend them.
    const HGrModel bar = Rect(13.0f / SIDE, 7.0f / SIDE, 41.0f / SIDE, 29.0f / SIDE, 0xFFE02010);
    const HGrModel dot = Rect(50.0f / SIDE, 50.0f / SIDE, 51.0f / SIDE, 51.0f / SIDE, 0xFF10F040);
    const std::vector<uint32_t> plain = Frame({bar, dot}, false, 0xFF203040);
    unsigned barPixels = 0;
    for (uint32_t p : plain)
        barPixels += Channel(p, 16) > 0xC0;
    EXPECT_EQ(barPixels, 28u * 22u);
    const std::vector<uint32_t> copied = Frame({bar, dot}, true, 0xFF203040);
    unsigned differ = 0;
    for (size_t i = 0; i < plain.size(); ++i)
        differ += (plain[i] & 0xFFFFFF) != (copied[i] & 0xFFFFFF);
    EXPECT_EQ(differ, 0u);
}

TEST_F(SvcPostProcDraw, BloomSaturationAndTintGiveTheirColours) {
    ASSERT_EQ(PostProcTestGetState().supported, 1);
    // A uniform frame stays uniform through the downsample and the blurs,
    // so every pixel shows the passes' arithmetic.
    const float c = 0x40 / 255.0f;
    const float k = 0.5f * 0.98f + 0.008f;
    PostProcSetEffect1Base(0.5f, 0);
    PostProcUpdate(0.1f);
    ExpectUniform(Frame({}, false, 0xFF404040), Byte(c + k * c), Byte(c + k * c), Byte(c + k * c), 3);

    PostProcSetEffect1Base(0.5f, 1);  // add-smooth: a screen blend
    PostProcUpdate(0.1f);
    const float smooth = c + k * c * (1 - c);
    ExpectUniform(Frame({}, false, 0xFF404040), Byte(smooth), Byte(smooth), Byte(smooth), 3);

    // Saturation b = 0.25 and a tint of a = 0.5 towards (1, 0.5, 0): on
    // (0.5, 0.25, 0) with the bloom.
    PostProcSetEffect1Base(0.5f, 0);
    PostProcSetEffect8Base(0.5f, 0xFF8000, 0.25f);
    PostProcUpdate(0.1f);
    const float in[3] = {0x80 / 255.0f, 0x40 / 255.0f, 0};
    const float s = 0.25f * 0.98f + 0.008f;
    const float tint[3] = {1, 128 * 0.003921569f, 0};
    float bloomed[3], want[3];
    for (unsigned i = 0; i < 3; ++i)
        bloomed[i] = std::min(1.0f, in[i] + k * in[i]);
    const float grey = 0.299f * bloomed[0] + 0.587f * bloomed[1] + 0.114f * bloomed[2];
    for (unsigned i = 0; i < 3; ++i) {
        const float saturated = grey + (bloomed[i] - grey) * s;
        want[i] = saturated - saturated * (1 - tint[i]) * 0.5f;
    }
    ExpectUniform(Frame({}, false, 0xFF804000), Byte(want[0]), Byte(want[1]), Byte(want[2]), 4);
}

TEST_F(SvcPostProcDraw, MotionBlurLaysTheLastFrameOverTheNewOne) {
    ASSERT_EQ(PostProcTestGetState().supported, 1);
    PostProcFadeIn(0);
    PostProcSetEffect4Target(0.5f, 1);  // half the last frame, not zoomed
    PostProcUpdate(0.1f);
    ExpectUniform(Frame({}, false, 0xFFC00000), 0x60, 0, 0, 2);  // over last frame's black
    // The last frame as drawn (red over black) at half over blue.
    ExpectUniform(Frame({}, false, 0xFF0000C0), 0x30, 0, 0x60, 3);
}

TEST_F(SvcPostProcDraw, TheDistortionWavesAnEdgeAndKeepsTheRest) {
    ASSERT_EQ(PostProcTestGetState().supported, 1);
    const HGrModel left = Rect(0, 0, 0.5f, 1, 0xFFFFFFFF);
    PostProcSetEffect1Base(0.01f, 0);
    PostProcFadeIn(0);
    PostProcSetEffect2Target(5, 2, 0);  // a twentieth of the screen, a wave a screen
    for (unsigned i = 0; i < 20; ++i)    // the amplitude rises from 0 to it
        PostProcUpdate(0.5f);
    const std::vector<uint32_t> frame = Frame({left}, false, 0xFF000000);
    // Where each row turns dark: it moves with the rows.
    unsigned lowest = SIDE, highest = 0;
    for (unsigned row = 0; row < SIDE; ++row) {
        unsigned edge = 0;
        while (edge < SIDE && Channel(frame[row * SIDE + edge], 8) > 128)
            ++edge;
        lowest = std::min(lowest, edge);
        highest = std::max(highest, edge);
        // Far from the edge the halves keep their colours.
        EXPECT_GT(Channel(frame[row * SIDE + 4], 8), 200) << row;
        EXPECT_LT(Channel(frame[row * SIDE + SIDE - 5], 8), 40) << row;
    }
    EXPECT_GE(highest - lowest, 3u);
    EXPECT_LE(highest - lowest, 8u);
}
