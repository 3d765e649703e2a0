// The water plane and the surf drawn for real: the graphics core, the
// Direct3D 9 back end and the software device, seen from above and to the
// south, read back. The plane lies at z = 0 (z points down); plain
// coloured squares stand above and below it, and a loop of surf runs round
// the middle on the water.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gr/gr.h"
#include "engine/gr/grdx9test.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtransform.h"
#include "engine/map/map.h"
#include "engine/map/mapshore.h"
#include "engine/map/mapwater.h"
#include "engine/map/mapwatertest.h"
#include "engine/model/mdlinst.h"
#include "engine/model/mdltest.h"
#include "engine/model/model.h"
#include "platform/d3d9/d3d9test.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr unsigned SIDE = 160;
constexpr uint32_t RED = 0xFFFF0000, GREEN = 0xFF00FF00, BACKGROUND = 0xFF000000;

struct Vertex {  // position, colour, texture coordinates
    float x, y, z;
    uint32_t color;
    float u, v;
};

class MapWaterDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        if (m_profile)
            UseProfiles({Profile(m_profile)});
        OpenCoreDevice(SIDE, SIDE);
        if (HasFatalFailure())
            return;
        MapWaterResetWaves();
        MapWaterResetScroll();
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{0, -500, -600}, CVector3{0, 0, 0}, CVector3{0, 0, -1.0f});
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformPerspective(GR_TRANSFORM_PROJECTION, 1.0f, 10000.0f, 1.0f, GR_PERSPECTIVE_VERTICAL);
        m_water = MapWaterCreate();
        // The meadow's pond without waves: the plane stays at 0.
        int32_t needed;
        MapWaterUpdate(m_water, 0.1f, {}, {0, 0.5f, 0.85f}, 0xFFFFFFFF, MapWaterTestPond(0, 1, 0.5f, 0), &needed);
        ASSERT_TRUE(m_water->model);
        ASSERT_EQ(MapWaterGetLevel(m_water), 0.0f);
    }
    void TearDown() override {
        for (HHandle model : m_models)
            HandleClose(model);
        ShoreDestroy(m_shore);
        if (m_water)
            MapWaterDestroy(m_water);
        MapWaterResetWaves();
        MapWaterResetScroll();
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // An opaque square of one colour, 200 wide, centred on (x, y) at z.
    HGrModel Square(float x, float y, float z, uint32_t color) {
        const Vertex vertices[4] = {{x - 100, y - 100, z, 0xFFFFFFFF, 0, 0},
                                    {x + 100, y - 100, z, 0xFFFFFFFF, 1, 0},
                                    {x + 100, y + 100, z, 0xFFFFFFFF, 1, 1},
                                    {x - 100, y + 100, z, 0xFFFFFFFF, 0, 1}};
        const uint16_t indices[6] = {0, 2, 1, 0, 3, 2};  // facing up, the side culling keeps
        HGrGeoset geoset = GrGeosetCreate(4, GR_FVF_POSITION | GR_FVF_DIFFUSE | GR_FVF_TEXCOORD0, vertices, 6,
                                          indices, 0);
        HGrTexture texture = GrTextureCreateSolidColorFlags(color, 0);
        const unsigned op = 0;
        HGrMaterial material = GrMaterialCreate(1, &texture, &op, nullptr, nullptr, nullptr, 0, 1);
        HGrModel model = GrModelCreate(1, &geoset, &material, nullptr, nullptr);
        HandleClose(geoset);
        HandleClose(material);
        HandleClose(texture);
        GrModelSetTransform(model, 0);
        m_models.push_back(model);
        return model;
    }
    std::vector<uint32_t> Frame(const std::vector<HHandle>& models, const std::string& name) {
        CArray<HHandle> list;
        for (HHandle model : models)
            list.Add(model);
        return DrawAndRead(list, SIDE, BACKGROUND, "QV_WATER_SHOT", name);
    }
    static unsigned Count(const std::vector<uint32_t>& frame, uint32_t color) {
        unsigned n = 0;
        for (uint32_t pixel : frame)
            n += (pixel | 0xFF000000) == color;
        return n;
    }

    // Techniques 3 and 4 drawn, the reflection target holding a red
    // square (see the tests below); the glint alone when not `all`.
    void CheckFresnelAndGlint(bool all);
    // The composite walker standing below the plane (see the tests below).
    void CheckWalkerCovered();

    const char* m_profile = nullptr;  // the device's adapter; null: the software device
    CMapWater* m_water = nullptr;
    CShore* m_shore = nullptr;
    std::vector<HHandle> m_models;
    TestTempDir m_dir;
};

}  // namespace

// The plane covers what lies below it and leaves what stands above it
// whole: the square above keeps every pixel of its colour, the one below
// keeps none.
TEST_F(MapWaterDraw, ThePlaneCoversWhatLiesBelowItAndNotWhatStandsAbove) {
    const HGrModel above = Square(-120, 0, -40, RED), below = Square(120, 0, 40, GREEN);
    const std::vector<uint32_t> dry = Frame({above, below}, "dry");
    const unsigned red = Count(dry, RED), green = Count(dry, GREEN);
    ASSERT_GT(red, 500u);
    ASSERT_GT(green, 500u);
    const std::vector<uint32_t> wet = Frame({above, below, m_water->model}, "wet");
    EXPECT_EQ(Count(wet, RED), red);
    EXPECT_EQ(Count(wet, GREEN), 0u);
    // Drawn in the other order the sort still draws the plane after them.
    const std::vector<uint32_t> first = Frame({m_water->model, above, below}, "first");
    EXPECT_EQ(Count(first, RED), red);
    EXPECT_EQ(Count(first, GREEN), 0u);
}

// The composite walker of the data set, combined from its head, body and
// legs on the composite skeleton and walking, stands with its feet 100
// below the surface: the plane covers every pixel of it.
void MapWaterDraw::CheckWalkerCovered() {
    MdlTestArchive archive;
    ASSERT_TRUE(archive.Open());
    ModelTestReset();
    auto dataSet = [](const std::string& name, const char* form) {
        return TestRunReference("tools/dataset/models.py", name + " " + form);
    };
    MdlTestPutArchive(0x4000125, dataSet("walker_anims", "stored"), MDL_STREAM_STORED);
    const std::u16string skeleton =
        MdlTestPutArchive(0x4000130, dataSet("composite_skeleton", "stored"), MDL_STREAM_STORED);
    const uint32_t parts[] = {0x4000131, 0x4000132, 0x4000133};
    const char* const names[] = {"part_head", "part_body", "part_legs"};
    for (unsigned i = 0; i < 3; ++i)
        MdlTestPutArchive(parts[i], dataSet(names[i], "expanded"));
    MdlTestPutArchive(0x4000144, TestReadFile(TestDataPath("engine/model/testdata/dxt1_64.dds")), 0);
    MdlTestPutArchive(0x4000145, TestReadFile(TestDataPath("engine/model/testdata/dxt1_256x64.dds")), 0);
    MdlTestPutArchive(0x4000146, TestReadFile(TestDataPath("engine/model/testdata/dxt5_64.dds")), 0);
    HModel walker = ModelCreateSkeletal(skeleton.c_str(), {0, 0, 100}, MODEL_FLAG_NO_FADE, nullptr);
    ModelSetGeometryByFileId(walker, 3, parts, nullptr);
    ASSERT_TRUE(ModelIsBuilt(walker));
    ModelPlaySequence(walker, 0x337c96c1, 0);  // the walk
    // Closer than the squares' camera, the figure filling most of the frame.
    GrTransformIdentity(GR_TRANSFORM_VIEW);
    GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{0, -100, -60}, CVector3{0, 0, 64}, CVector3{0, 0, -1.0f});
    auto frame = [&](bool wet, const char* name) {
        CArray<HGrModel> rendered;
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        ModelRender(walker, 0.25f, &rendered, 0);
        std::vector<HHandle> list(rendered.Ptr(), rendered.Ptr() + rendered.Count());
        if (wet)
            list.push_back(m_water->model);
        return Frame(list, name);
    };
    const std::vector<uint32_t> dry = frame(false, "walker-dry"), wet = frame(true, "walker-wet");
    unsigned body = 0, uncovered = 0;
    for (size_t i = 0; i < dry.size(); ++i)
        if (dry[i] != BACKGROUND) {
            ++body;
            uncovered += dry[i] == wet[i];
        }
    EXPECT_GT(body, 100u);
    EXPECT_EQ(uncovered, 0u);
    HandleClose(walker);
    ModelTestReset();
    archive.Close();
}

TEST_F(MapWaterDraw, ThePlaneCoversTheCompositeWalkerStandingBelowIt) {
    CheckWalkerCovered();
}

// Techniques 3 and 4 drawn for real, the reflection target holding a red
// square. The fresnel image (this device has no programs of its own) and
// the fresnel programs (the device made to report them) draw the same
// picture within 1 a channel: the reflection through colour A where the
// square lies on the screen, nothing of the (black) pattern elsewhere. The
// glint's pass of technique 4 adds the sun's light round its image in the
// water, which lies ahead of the eye, and leaves the rest as technique 3
// drew it.
void MapWaterDraw::CheckFresnelAndGlint(bool all) {
    const HGrModel reflected = Square(0, 0, -40, RED);
    const uint32_t caps = GrDeviceGetMetric(m_device, GR_METRIC_CAPS);
    ASSERT_EQ(caps & 0x200, 0u);
    auto draw = [&](uint32_t withCaps, float w8, const char* name) {
        GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, withCaps);
        CMapWater* water = MapWaterCreate();
        // A small fresnel value: the eye's angle reads the ramp near
        // grazing, where the water reflects most.
        const MapWaterValues v = MapWaterTestPond(0, 1, 0.05f, w8);
        int32_t needed = 0;
        // The sun ahead and high: its image in the water lies ahead too.
        MapWaterUpdate(water, 0.1f, {}, {0, -0.5f, 0.85f}, 0xFFFFFFFF, v, &needed);
        EXPECT_EQ(needed, 1);
        const unsigned technique = water->technique;
        std::vector<uint32_t> frame;
        if (water->model) {
            GrModelCaptureTransforms(reflected);
            MapWaterRenderReflection(water, 1, &reflected);
            frame = Frame({water->model}, name);
        }
        MapWaterDestroy(water);
        GrDeviceSetModeMetric(m_device, GR_MODE_WINDOWED, GR_METRIC_CAPS, caps);
        return std::make_pair(technique, frame);
    };
    auto sum = [](uint32_t p) { return int(p >> 16 & 0xFF) + int(p >> 8 & 0xFF) + int(p & 0xFF); };
    const auto glint = draw(caps | 0x200, 2, "glint");
    ASSERT_EQ(glint.first, 4u);
    ASSERT_EQ(glint.second.size(), size_t(SIDE) * SIDE);
    if (!all) {
        // The reflection's red beside the glint's white, and nothing else.
        unsigned reddish = 0, white = 0;
        for (uint32_t p : glint.second) {
            reddish += (p >> 16 & 0xFF) > 30 && (p >> 8 & 0xFF) + (p & 0xFF) <= 2;
            white += sum(p) > 300;
        }
        EXPECT_GT(reddish, 300u) << "the square's reflection";
        EXPECT_GT(white, 10u) << "the glint";
        EXPECT_LT(white, SIDE * SIDE / 4);
        return;
    }
    const auto image = draw(caps, 0, "fresnel-image");
    const auto programs = draw(caps | 0x200, 0, "fresnel-programs");
    ASSERT_EQ(image.first, 3u);
    ASSERT_EQ(programs.first, 3u);
    ASSERT_EQ(image.second.size(), size_t(SIDE) * SIDE);
    unsigned differing = 0, reddish = 0, other = 0, brighter = 0, darker = 0;
    for (size_t i = 0; i < image.second.size(); ++i) {
        const uint32_t a = image.second[i], b = programs.second[i], g = glint.second[i];
        for (int shift = 0; shift < 24; shift += 8)
            if (std::abs(int(a >> shift & 0xFF) - int(b >> shift & 0xFF)) > 1) {
                ++differing;
                break;
            }
        const unsigned r = a >> 16 & 0xFF, gb = (a >> 8 & 0xFF) + (a & 0xFF);
        reddish += r > 30 && gb <= 2;
        other += gb > 2;
        brighter += sum(g) > sum(b) + 6;
        darker += sum(g) < sum(b) - 1;
    }
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(reddish, 500u) << "the square's reflection";
    EXPECT_EQ(other, 0u) << "only the reflection's red, through colour A";
    EXPECT_GT(brighter, 50u) << "the glint";
    EXPECT_LT(brighter, SIDE * SIDE / 2);
    EXPECT_EQ(darker, 0u);
}

TEST_F(MapWaterDraw, TheFresnelProgramsDrawThePictureOfTheImageAndTheGlintAddsTheSun) {
    CheckFresnelAndGlint(true);
}

// Technique 4's programs on the OpenGL device: the first shader model's
// bump read, the projected reads and the programs' constants as the card
// runs them show the reflection and the glint.
class MapWaterDrawOnGl : public MapWaterDraw {
protected:
    void SetUp() override {
        std::string why;
        if (!win::D3dGlProfile(&why))
            GTEST_SKIP() << "no OpenGL 3.3 core context: " << why;
        m_profile = "gl";
        MapWaterDraw::SetUp();
    }
};

TEST_F(MapWaterDrawOnGl, TheGlintProgramsShowTheReflectionAndTheSun) {
    CheckFresnelAndGlint(false);
}

// The surf: an anticlockwise loop round the middle puts its band on the
// water, facing the eye above; its white shows over the plane there.
TEST_F(MapWaterDraw, TheSurfShowsOnTheWaterAlongItsLoop) {
    // A white opaque surf texture, 16 x 128 (a band 110 units wide).
    std::vector<uint32_t> texels(16 * 128, 0xFFFFFFFF);
    const uint8_t* level = reinterpret_cast<const uint8_t*>(texels.data());
    const std::u16string path = TestWide(m_dir.File("surf.tga"));
    ASSERT_EQ(GrImageSaveFile(path.c_str(), &level, nullptr, GR_FORMAT_ARGB8888, {16, 128}, 1), 1);

    m_shore = ShoreCreate(MapRect{-3072, -3072, 3072, 3072});
    ShoreChain chain{};
    chain.loop = 1;
    chain.opacity = 1;
    chain.texture = path;
    chain.points = {{-250, -250}, {250, -250}, {250, 250}, {-250, 250}};
    const float rect[4] = {-250, -250, 250, 250};
    std::copy(rect, rect + 4, chain.rect);
    m_shore->chains.push_back(chain);
    const float light[3] = {0, 0, 1};
    const uint8_t sun[3] = {255, 255, 255}, none[3] = {0, 0, 0};
    ShoreSetLight(m_shore, light, sun, 1, none, 0);
    ShoreUpdate(m_shore, 0, MapWaterGetLevel(m_water), CVector3{0, -500, -600});
    std::vector<HHandle> surf;
    const uint32_t* w = m_shore->grid.window;
    for (uint32_t j = w[1]; j < w[3]; ++j)
        for (uint32_t i = w[0]; i < w[2]; ++i)
            for (HGrModel model : {m_shore->grid.At(i, j).modelA, m_shore->grid.At(i, j).modelB})
                if (model)
                    surf.push_back(model);
    ASSERT_EQ(surf.size(), 8u);  // the loop's corners lie in four cells, two copies each

    const std::vector<uint32_t> water = Frame({m_water->model}, "water");
    std::vector<HHandle> both = surf;
    both.push_back(m_water->model);
    // The surf texture comes from its file: a few frames until it is read.
    unsigned brighter = 0;
    for (unsigned frame = 0; frame < 20 && !brighter; ++frame) {
        const std::vector<uint32_t> shore = Frame(both, "surf");
        for (size_t i = 0; i < shore.size(); ++i) {
            auto sum = [](uint32_t p) { return (p >> 16 & 0xFF) + (p >> 8 & 0xFF) + (p & 0xFF); };
            brighter += sum(shore[i]) > sum(water[i]) + 90;
        }
    }
    // Four sides of 500 by 110 seen from above at a slant: thousands of
    // pixels, none where the band faces away.
    EXPECT_GT(brighter, 1000u);
}

TEST_F(MapWaterDrawOnGl, ThePlaneCoversTheCompositeWalkerStandingBelowIt) {
    CheckWalkerCovered();
}

}  // namespace dx9test
