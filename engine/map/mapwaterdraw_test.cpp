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
        MapWaterValues v{};
        const float w[10] = {0, 0, 1, 1, 1, 1, 1, 0.5f, 0, 0.5f};
        std::copy(w, w + 10, v.w);
        v.farDistance = MAP_WATER_FAR_DISTANCE;
        v.windX = 1;
        v.colorA = 0xC080B0D0;
        v.colorB = 0x60808080;
        int32_t needed;
        MapWaterUpdate(m_water, 0.1f, {}, {0, 0.5f, 0.85f}, 0xFFFFFFFF, v, &needed);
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

}  // namespace dx9test
