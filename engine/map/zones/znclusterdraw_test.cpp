// A ground-cover cluster drawn for real: one 4 x 4 block of level-0 cells
// seen from straight above through the graphics core, the Direct3D 9 back
// end and the software device. Its props are flat 32-unit squares of two
// ground-cover records, one on the atlas's red half and one on its green
// half, so the frame shows each prop's atlas colour where it stands.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/gr/grdx9test.h"
#include "engine/gr/grgeo.h"
#include "engine/gr/grtransform.h"
#include "engine/map/zones/zones.h"
#include "testing/testing.h"

namespace dx9test {
namespace {

constexpr unsigned SIDE = 128;           // pixels over the block's 384 units: 3 units a pixel
constexpr float BLOCK_HALF = 192.0f;
constexpr uint32_t RED = 0xFFFF0000, GREEN = 0xFF00FF00, BACKGROUND = 0xFF000000;

class MapZonesClusterDraw : public GrDx9Fixture {
protected:
    void SetUp() override {
        GrDx9Fixture::SetUp();
        OpenCoreDevice(SIDE, SIDE);
        if (HasFatalFailure())
            return;
        GrTransformIdentity(GR_TRANSFORM_VIEW);
        GrTransformLookAt(GR_TRANSFORM_VIEW, CVector3{BLOCK_HALF, BLOCK_HALF, -20000},
                          CVector3{BLOCK_HALF, BLOCK_HALF, 0}, CVector3{0, 1, 0});
        const float square[4] = {-BLOCK_HALF, -BLOCK_HALF, BLOCK_HALF, BLOCK_HALF};
        GrTransformIdentity(GR_TRANSFORM_PROJECTION);
        GrTransformOrtho(GR_TRANSFORM_PROJECTION, square, 40000);
        GrTransformIdentity(GR_TRANSFORM_WORLD);
        m_zones = ZnCreateNoPartition(MapRect{0, 0, 6144, 6144}, 0);
    }
    void TearDown() override {
        if (m_zones)
            ZnDestroy(m_zones);
        CloseCoreDevice();
        GrDx9Fixture::TearDown();
    }
    // The pixel over world (x, y); row 0 is the top (world +y).
    static uint32_t At(const std::vector<uint32_t>& frame, float x, float y) {
        const unsigned column = unsigned(x / (2 * BLOCK_HALF) * SIDE);
        const unsigned row = unsigned((2 * BLOCK_HALF - y) / (2 * BLOCK_HALF) * SIDE);
        return frame[row * SIDE + column] | 0xFF000000;
    }

    CZones* m_zones = nullptr;
};

// A flat square of 32 units lying on the ground, seen from either side.
HGrGeoset FlatSquare() {
    struct Vertex {
        float position[3], normal[3], uv[2];
    };
    const Vertex vertices[4] = {
        {{-16, -16, 0}, {0, 0, -1}, {0, 1}},
        {{-16, 16, 0}, {0, 0, -1}, {0, 0}},
        {{16, -16, 0}, {0, 0, -1}, {1, 1}},
        {{16, 16, 0}, {0, 0, -1}, {1, 0}},
    };
    const uint16_t indices[12] = {0, 1, 2, 2, 1, 3, 0, 2, 1, 2, 3, 1};
    return GrGeosetCreate(4, GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORDS(1), vertices, 12, indices, 0);
}

}  // namespace

TEST_F(MapZonesClusterDraw, EachTuftShowsItsAtlasColourWhereItStands) {
    // An 8 x 4 atlas, red on the left half and green on the right.
    std::vector<uint32_t> texels(32);
    for (unsigned i = 0; i < texels.size(); ++i)
        texels[i] = (i % 8) < 4 ? RED : GREEN;
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
    m_zones->coverAtlas = GrTextureCreate(level, GR_FORMAT_ARGB8888, {8, 4}, 1, GR_TEXTURE_NO_MIPS);
    m_zones->coverRecords.SetCount(3);
    for (unsigned id = 1; id <= 2; ++id)
        m_zones->coverRecords[id] = ZnCoverRecord{FlatSquare(), id == 1 ? 0.0f : 0.5f, 0, 0.5f, 1, 0};
    m_zones->coverRecords[0] = ZnCoverRecord{};

    // The level-0 window over the whole map; one red tuft in cell (0, 0),
    // a green one in cell (3, 2), and a cell of neither cover (id 0).
    ZnLevelWindow& w = m_zones->levels[0];
    w.window = {0, 0, 16, 16};
    w.originX = w.originY = 0;
    auto prop = [](uint32_t cover, float x, float y) {
        ZnProp p{};
        p.coverId = cover;
        p.position = {x, y, 0};
        p.forward = {0, 1, 0};
        p.up = {0, 0, -1.0f};
        p.scale = 1;
        p.opacity = 1;
        return p;
    };
    const ZnProp red = prop(1, 48, 48), green = prop(2, 3 * 96 + 48, 2 * 96 + 48), none = prop(0, 96 + 48, 3 * 96 + 48);
    ZnMapStoreCell(m_zones, 0, 0, 0, 1, 1, &red);
    ZnMapStoreCell(m_zones, 0, 3, 2, 1, 1, &green);
    ZnMapStoreCell(m_zones, 0, 1, 3, 1, 1, &none);

    ZnClusterBuild(m_zones, ZnCellRect{0, 0, 4, 4});
    ASSERT_EQ(m_zones->clusters.size(), 1u);
    const ZnCluster& cluster = m_zones->clusters.begin()->second;
    ASSERT_NE(cluster.model, nullptr);
    EXPECT_EQ(cluster.opacity, 255);
    // Without a terrain light texture the cluster takes the plain material.
    EXPECT_EQ(cluster.flags & (ZONE_CLUSTER_MULTITEXTURED | ZONE_CLUSTER_SWAYS), 0);

    CArray<HHandle> models;
    models.Add(cluster.model);
    const std::vector<uint32_t> frame = DrawAndRead(models, SIDE, BACKGROUND, "QV_CLUSTER_SHOT", "cluster");
    EXPECT_EQ(At(frame, 48, 48), RED);
    EXPECT_EQ(At(frame, 3 * 96 + 48, 2 * 96 + 48), GREEN);
    EXPECT_EQ(At(frame, 96 + 48, 3 * 96 + 48), BACKGROUND);  // the prop without cover draws nothing
    EXPECT_EQ(At(frame, 48 + 24, 48), BACKGROUND);            // beside the red square
    // Every coloured pixel lies under one of the two squares.
    unsigned outside = 0;
    for (unsigned row = 0; row < SIDE; ++row)
        for (unsigned column = 0; column < SIDE; ++column) {
            const uint32_t p = frame[row * SIDE + column] | 0xFF000000;
            if (p == BACKGROUND)
                continue;
            const float x = (float(column) + 0.5f) * 3, y = 384 - (float(row) + 0.5f) * 3;
            const bool underRed = x > 48 - 19 && x < 48 + 19 && y > 48 - 19 && y < 48 + 19;
            const bool underGreen = x > 336 - 19 && x < 336 + 19 && y > 240 - 19 && y < 240 + 19;
            outside += !(underRed || underGreen);
        }
    EXPECT_EQ(outside, 0u);
}

}  // namespace dx9test
