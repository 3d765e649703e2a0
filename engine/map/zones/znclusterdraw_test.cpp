// A ground-cover cluster drawn for real: one 4 x 4 block of level-0 cells
// seen from straight above through the graphics core, the Direct3D 9 back
// end and the software device. Its props are flat 32-unit squares of two
// ground-cover records, one on the atlas's red half and one on its green
// half, so the frame shows each prop's atlas colour where it stands.
//
// Lit clusters take the terrain chunk's light texture: its alpha chooses
// between the two light colours, and a swaying cluster's vertices move
// with the sway phase by their weight (texture set 1's y).
#include <cmath>
#include <cstdint>
#include <cstring>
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

// The pixel colour a light-constant channel gives on a white atlas.
uint8_t Channel(float c) {
    return uint8_t(std::lround(c * 255.0f));
}

void SetDeviceConstant(const char* name, const float (&values)[4]) {
    uint32_t bits[4];
    std::memcpy(bits, values, sizeof bits);
    GrDeviceSetConstant(nullptr, GrMaterialConstantId(name), bits);
}

// An ARGB texture of one colour per column (rows alike).
HGrTexture ColumnTexture(unsigned width, unsigned height, uint32_t (*colour)(unsigned column)) {
    std::vector<uint32_t> texels(size_t(width) * height);
    for (unsigned i = 0; i < texels.size(); ++i)
        texels[i] = colour(i % width);
    uint8_t* level[1] = {reinterpret_cast<uint8_t*>(texels.data())};
    return GrTextureCreate(level, GR_FORMAT_ARGB8888, {width, height}, 1, GR_TEXTURE_NO_MIPS);
}

// A level-0 prop of a ground-cover id standing upright at (x, y).
ZnProp Tuft(uint32_t cover, float x, float y) {
    ZnProp p{};
    p.coverId = cover;
    p.position = {x, y, 0};
    p.forward = {0, 1, 0};
    p.up = {0, 0, -1.0f};
    p.scale = 1;
    p.opacity = 1;
    return p;
}

// A flat square of 32 units lying on the ground, seen from either side;
// with a sway weight, every corner carries it in texture set 1's y.
HGrGeoset FlatSquare(float swayWeight = -1) {
    if (swayWeight >= 0) {
        struct Vertex {
            float position[3], normal[3], uv[2], sway[2];
        };
        const float w = swayWeight;
        const Vertex vertices[4] = {
            {{-16, -16, 0}, {0, 0, -1}, {0, 1}, {0, w}},
            {{-16, 16, 0}, {0, 0, -1}, {0, 0}, {0, w}},
            {{16, -16, 0}, {0, 0, -1}, {1, 1}, {0, w}},
            {{16, 16, 0}, {0, 0, -1}, {1, 0}, {0, w}},
        };
        const uint16_t indices[12] = {0, 1, 2, 2, 1, 3, 0, 2, 1, 2, 3, 1};
        return GrGeosetCreate(4, GR_FVF_POSITION | GR_FVF_NORMAL | GR_FVF_TEXCOORDS(2), vertices, 12, indices, 0);
    }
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
    const ZnProp red = Tuft(1, 48, 48), green = Tuft(2, 3 * 96 + 48, 2 * 96 + 48), none = Tuft(0, 96 + 48, 3 * 96 + 48);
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

// The four built-in material files (plain and product blend, still and
// swaying) light a white atlas with the light texture's choice: where its
// alpha is full the tuft takes lightAmbient, where it is 0
// lightDiffusePlusAmbient.
TEST_F(MapZonesClusterDraw, LitClustersTakeTheLightColourTheLightTextureChooses) {
    const uint32_t caps = GrDeviceGetMetric(nullptr, GR_METRIC_CAPS);
    ASSERT_TRUE((caps & 0x8000) && (caps & 0x800000) && !(caps & 0x200)) << std::hex << caps;
    const float ambient[4] = {0.25f, 0.5f, 1.0f, 1.0f}, lit[4] = {1.0f, 0.75f, 0.25f, 1.0f};
    struct Case {
        uint32_t mapFlags;
        bool sways;
    };
    for (const Case& c : {Case{0, false}, Case{0x20, false}, Case{0, true}, Case{0x20, true}}) {
        SCOPED_TRACE(testing::Message() << "map flags " << c.mapFlags << " sways " << c.sways);
        ZnDestroy(m_zones);
        m_zones = ZnCreateNoPartition(MapRect{0, 0, 6144, 6144}, c.mapFlags);
        SetDeviceConstant("lightAmbient", ambient);
        SetDeviceConstant("lightDiffusePlusAmbient", lit);
        m_zones->coverAtlas = ColumnTexture(8, 8, [](unsigned) { return 0xFFFFFFFFu; });
        m_zones->coverRecords.SetCount(2);
        m_zones->coverRecords[0] = ZnCoverRecord{};
        // The swaying record's tufts weigh nothing here: they stay put.
        m_zones->coverRecords[1] = ZnCoverRecord{FlatSquare(c.sways ? 0.0f : -1.0f), 0, 0, 1, 1, c.sways ? 3u : 0u};
        ZnLevelWindow& w = m_zones->levels[0];
        w.window = {0, 0, 16, 16};
        w.originX = w.originY = 0;
        const ZnProp shaded = Tuft(1, 48, 48), open = Tuft(1, 336, 48);
        ZnMapStoreCell(m_zones, 0, 0, 0, 1, 1, &shaded);
        ZnMapStoreCell(m_zones, 0, 3, 0, 1, 1, &open);

        // The block lies in the lower left of its terrain chunk: x 0..384
        // is u 0..1/8, so the light's first column of 16 (full alpha:
        // shadow) covers x 0..192.
        HGrTexture light = ColumnTexture(16, 16, [](unsigned column) { return column ? 0x00FFFFFFu : 0xFFFFFFFFu; });
        ZnClusterBuildLit(m_zones, ZnCellRect{0, 0, 4, 4}, light);
        HandleClose(light);
        ASSERT_EQ(m_zones->clusters.size(), 1u);
        ZnCluster& cluster = m_zones->clusters.begin()->second;
        ASSERT_NE(cluster.model, nullptr);
        EXPECT_EQ(cluster.flags, ZONE_CLUSTER_MULTITEXTURED | (c.sways ? ZONE_CLUSTER_SWAYS : 0));
        EXPECT_EQ(cluster.lightOffset.x, 0.0f);
        EXPECT_EQ(cluster.lightOffset.y, 0.0f);
        ZnClusterSetLightTransform(&cluster);
        m_zones->swayPhase = 0;
        ZnClusterSway(m_zones, 1.0f, 1.0f);

        CArray<HHandle> models;
        models.Add(cluster.model);
        const std::vector<uint32_t> frame = DrawAndRead(models, SIDE, BACKGROUND, "QV_CLUSTER_SHOT", "lit");
        for (const auto& [x, colour] : {std::pair{48.0f, ambient}, std::pair{336.0f, lit}}) {
            const uint32_t p = At(frame, x, 48);
            SCOPED_TRACE(testing::Message() << "x " << x << " pixel " << std::hex << p);
            EXPECT_NEAR(int(p >> 16 & 0xFF), Channel(colour[0]), 2);
            EXPECT_NEAR(int(p >> 8 & 0xFF), Channel(colour[1]), 2);
            EXPECT_NEAR(int(p & 0xFF), Channel(colour[2]), 2);
        }
        EXPECT_EQ(At(frame, 192, 300), BACKGROUND);
    }
}

// The wind moves a swaying cluster's tufts by their weight x 16 x sin(0.2
// x (x, y) + phase) in x and y. A model that does not sway stays put
// whatever its weight; a swaying model without a weight set gets weight 0
// from the merge and stays put too.
TEST_F(MapZonesClusterDraw, ASwayingClusterMovesWithThePhaseAndAStillOneStays) {
    const float white[4] = {1, 1, 1, 1};
    SetDeviceConstant("lightAmbient", white);
    SetDeviceConstant("lightDiffusePlusAmbient", white);
    struct Case {
        const char* name;
        float weight;  // -1: no set 1
        uint32_t clusterFlags;
        bool moves;
    };
    const Case cases[] = {
        {"swaying", 1.0f, 3, true},
        {"still model", 1.0f, 2, false},
        {"no weight", -1.0f, 1, false},
    };
    constexpr float X = 150, Y = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZnDestroy(m_zones);
        m_zones = ZnCreateNoPartition(MapRect{0, 0, 6144, 6144}, 0);
        m_zones->coverAtlas = ColumnTexture(8, 8, [](unsigned) { return RED; });
        m_zones->coverRecords.SetCount(2);
        m_zones->coverRecords[0] = ZnCoverRecord{};
        m_zones->coverRecords[1] = ZnCoverRecord{FlatSquare(c.weight), 0, 0, 1, 1, c.clusterFlags};
        ZnLevelWindow& w = m_zones->levels[0];
        w.window = {0, 0, 16, 16};
        w.originX = w.originY = 0;
        const ZnProp tuft = Tuft(1, X, Y);
        ZnMapStoreCell(m_zones, 0, 1, 2, 1, 1, &tuft);
        HGrTexture light = ColumnTexture(4, 4, [](unsigned) { return 0x00FFFFFFu; });
        ZnClusterBuildLit(m_zones, ZnCellRect{0, 0, 4, 4}, light);
        HandleClose(light);
        ASSERT_EQ(m_zones->clusters.size(), 1u);
        ZnCluster& cluster = m_zones->clusters.begin()->second;
        ASSERT_NE(cluster.model, nullptr);
        EXPECT_EQ(bool(cluster.flags & ZONE_CLUSTER_SWAYS), bool(c.clusterFlags & 1));
        ZnClusterSetLightTransform(&cluster);
        for (float phase : {0.0f, 1.3f, 2.9f, 4.4f}) {
            SCOPED_TRACE(testing::Message() << "phase " << phase);
            m_zones->swayPhase = 0;
            ZnClusterSway(m_zones, phase, 1.0f);
            CArray<HHandle> models;
            models.Add(cluster.model);
            const std::vector<uint32_t> frame = DrawAndRead(models, SIDE, BACKGROUND, "QV_CLUSTER_SHOT", "sway");
            // The middle of the tuft's red pixels, in world units.
            double sx = 0, sy = 0;
            unsigned n = 0;
            for (unsigned row = 0; row < SIDE; ++row)
                for (unsigned column = 0; column < SIDE; ++column)
                    if ((frame[row * SIDE + column] | 0xFF000000) == RED) {
                        sx += (column + 0.5) * 3;
                        sy += 384 - (row + 0.5) * 3;
                        ++n;
                    }
            ASSERT_GT(n, 80u);  // about 32 x 32 units: 11 x 11 pixels
            const float dx = c.moves ? 16 * std::sin(0.2f * X + phase) : 0;
            const float dy = c.moves ? 16 * std::sin(0.2f * Y + phase) : 0;
            // Within a pixel (3 units): each edge falls on the pixel grid.
            EXPECT_NEAR(sx / n, X + dx, 3.0);
            EXPECT_NEAR(sy / n, Y + dy, 3.0);
        }
    }
}

}  // namespace dx9test
