// The map's ground queries over the default map: rays and sight lines
// against its terrain, and planes of props named by the path data.
#include <cmath>

#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtest.h"
#include "engine/map/map.h"
#include "engine/map/mapenv.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/path/pathint.h"
#include "engine/map/path/pathtest.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnmapmgr.h"
#include "engine/map/terrain/trntex.h"
#include "testing/testing.h"

namespace mapquerytest {

// The default map (6144 units a side round the origin, level ground at
// z = 0) with the two-map path data: the ground and a layer of prop 3.
class MapQuery : public ::testing::Test {
protected:
    void SetUp() override {
        MapTestReset();
        ASSERT_TRUE(MapLoad(u"(null)", nullptr, nullptr));
        CMap* map = MapCurrentGet();
        PathDestroy(map->path);
        map->path = pathtest::Load(pathtest::Write(pathtest::TwoMaps()));
        ASSERT_TRUE(map->path);
        // Level ground at z = 0 (a new terrain lies lower inside its edges).
        CTerrain* terrain = map->terrain;
        for (uint32_t j = 0; j <= terrain->dims.y; ++j)
            for (uint32_t i = 0; i <= terrain->dims.x; ++i)
                terrain->mapMgr.m_heights.At(i, j) = 0;
        TrnMapComputeAllHeightRanges(&terrain->mapMgr);
    }
    void TearDown() override {
        MapTestReset();
        if (m_device) {
            HandleClose(m_device);
            GrFakeUninstall();
        }
    }
    // A ridge along x = 960..1056 (tiles 42 and 43 from the left edge)
    // rising 300 units over the level ground.
    static void RaiseRidge() {
        CTerrain* terrain = MapCurrentGet()->terrain;
        for (uint32_t j = 0; j <= terrain->dims.y; ++j)
            for (uint32_t i : {42u, 43u})
                terrain->mapMgr.m_heights.At(i, j) = -300.0f;
        TrnMapComputeAllHeightRanges(&terrain->mapMgr);
    }
    // Props 0..3 of one model file, prop 3 keyed.
    static void PlaceProps(uint32_t key) {
        CProps* props = MapCurrentGet()->props;
        ASSERT_TRUE(props);
        for (unsigned i = 0; i < 4; ++i) {
            PropPlacement p{};
            p.fileName = u"crate.mdl";
            p.position = {float(500 + 300 * i), 500, 0};
            p.forward = {0, 1, 0};
            p.up = {0, 0, -1};
            p.scale = 1;
            PropsAddProp(props, p);
        }
        PropsAddKey(props, key, 3);
    }
    HGrDevice m_device = nullptr;
};

}  // namespace mapquerytest

using namespace mapquerytest;

TEST_F(MapQuery, RaysHitTheTerrainFromAboveAndReportItsPoint) {
    CVector3 hit{9, 9, 9};
    uint32_t plane = 9;
    ASSERT_TRUE(MapIntersectSegment({100, 200, -500}, {0, 0, 1}, &hit, &plane));
    EXPECT_NEAR(hit.x, 100, 1e-3);
    EXPECT_NEAR(hit.y, 200, 1e-3);
    EXPECT_NEAR(hit.z, 0, 1e-3);
    EXPECT_EQ(plane, 0u);
    // Upward, or along a track beyond 25000 units: nothing, and the zero point.
    plane = 9;
    EXPECT_FALSE(MapIntersectSegment({100, 200, -500}, {0, 0, -1}, &hit, &plane));
    EXPECT_EQ(hit.x, 0.0f);
    EXPECT_EQ(hit.z, 0.0f);
    EXPECT_EQ(plane, 0u);
    const float r = std::sqrt(0.5f);
    EXPECT_FALSE(MapIntersectSegment({-30000, 0, -26000}, {r, 0, r}, &hit, &plane));
    float distance = 100000;
    ASSERT_TRUE(MapIntersectTerrain({-30000, 0, -27500}, {r, 0, r}, &distance));
    EXPECT_NEAR(distance, 27500 / r, 1.0f);
}

TEST_F(MapQuery, ATerrainLineOverUnbuiltChunksIsItsTwoEnds) {
    CArray<CVector3> points;
    EXPECT_TRUE(MapQueryTerrainLine({-100, -100}, {500, 700}, &points));
    ASSERT_EQ(points.Count(), 2u);
    EXPECT_EQ(points[1].x, 500.0f);
    EXPECT_EQ(points[1].z, 0.0f);
    points.Clear();
    EXPECT_FALSE(MapQueryTerrainLine({-9000, 0}, {-8000, 10}, &points));
    EXPECT_EQ(points.Count(), 2u);
}

TEST_F(MapQuery, SightLinesAskTheTerrainOnlyWithItsFlag) {
    RaiseRidge();
    float distance = -1;
    // One point: false at once.
    EXPECT_FALSE(MapTestLineOfSight({0, 0, -100}, {0, 0, -100}, MAP_SIGHT_TERRAIN, &distance, 0));
    EXPECT_EQ(distance, -1.0f);
    // Across the ridge at z = -100: the sight data (empty) sees through;
    // the terrain's slope from tile 41 (z 0) to 42 (z -300) stops the line
    // a third of the way up, 896 units from x = 0 (x = -3072 + 96 * 41 + 32).
    const CVector3 from{-3072 + 96 * 32, 0, -100}, to{-3072 + 96 * 52, 0, -100};
    EXPECT_FALSE(MapTestLineOfSight(from, to, 0, &distance, 0));
    EXPECT_EQ(distance, -1.0f);
    ASSERT_TRUE(MapTestLineOfSight(from, to, MAP_SIGHT_TERRAIN, &distance, 0));
    EXPECT_NEAR(distance, 96 * 9 + 32, 0.05f);
    // Over the ridge nothing blocks.
    EXPECT_FALSE(MapTestLineOfSight({from.x, 0, -400}, {to.x, 0, -400}, MAP_SIGHT_TERRAIN, &distance, 0));
}

TEST_F(MapQuery, PropPlanesAnswerOnlyForPropsThePathDataAndThePropsHold) {
    const float ground = MapGetTerrainAltitude(MapPoint{50, 50, 0}, 0);
    struct Case {
        const char* what;
        uint32_t plane;
        bool props;
    };
    // Plane 1 is prop 3's layer 0; plane 9 the path data lacks.
    const Case cases[] = {
        {"prop 3 not placed", 1, false},
        {"prop 3 without a model", 1, true},
        {"unknown plane", 9, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.props && !PropsGetCount(MapCurrentGet()->props))
            PlaceProps(0x1234);
        float altitude = 5;
        CVector3 normal{};
        EXPECT_FALSE(MapQueryAltitude(MapPoint{50, 50, c.plane}, 0, &altitude, &normal));
        EXPECT_EQ(altitude, ground);
        EXPECT_EQ(normal.z, -1.0f);
        EXPECT_EQ(MapGetSurfaceType(MapPoint{50, 50, c.plane}), 0u);
    }
    struct Flags {
        uint32_t flags, surface;
    };
    const Flags table[] = {{0x190, 28}, {0x90, 40}, {0x80, 12}, {0x10, 40}, {0x100, 28}, {0x6f, 0}, {0, 0}};
    for (const Flags& f : table)
        EXPECT_EQ(MapSurfaceFromModelFlags(f.flags), f.surface) << std::hex << f.flags;
}

TEST_F(MapQuery, AKeyedPropSwitchesItsPathLayer) {
    PlaceProps(0x1234);
    const PathState* path = MapCurrentGet()->path;
    auto disabled = [&](unsigned map) { return (path->mapFlags[map] & PATH_MAP_DISABLED) != 0; };
    MapPropEnablePathLayer(0x1234, 0, false);
    EXPECT_TRUE(disabled(1));
    // An unknown key, or a layer the prop does not have, leave every map
    // (and the ground) as it is.
    MapPropEnablePathLayer(0x9999, 0, true);
    MapPropEnablePathLayer(0x1234, 1, false);
    EXPECT_TRUE(disabled(1));
    EXPECT_FALSE(disabled(0));
    MapPropEnablePathLayer(0x1234, 0, true);
    EXPECT_FALSE(disabled(1));
}

TEST_F(MapQuery, PathTilesAreLaidOverTheTerrainAndTakenOff) {
    const CTerrain* terrain = MapCurrentGet()->terrain;
    // Without a device there is no picture to lay over.
    MapTogglePathTiles();
    EXPECT_EQ(terrain->tex.m_displayMode, 0u);
    GrFakeInstall();
    m_device = GrDeviceCreate();
    MapTogglePathTiles();
    EXPECT_EQ(terrain->tex.m_displayMode, 1u);
    EXPECT_NE(terrain->tex.m_overlayTexture, nullptr);
    MapTogglePathTiles();
    EXPECT_EQ(terrain->tex.m_displayMode, 0u);
}

TEST_F(MapQuery, TheEnvironmentsLightByKind) {
    EnvLightGroup applied{}, global{};
    MapEnvGetLight(0, &applied);
    MapEnvGetLight(1, &global);
    EXPECT_GT(applied.sunIntensity, 0.0f);
    EXPECT_EQ(global.sunAngle, applied.sunAngle);  // the default environment has one light group
    EXPECT_ASSERT(MapEnvGetLight(2, &applied), "No valid case for switch variable 'type'");
}

// The environment's requests reach the map's environment: fireworks turn
// the global light to night and back, a fade to a tag no environment has is
// logged.
TEST_F(MapQuery, TheEnvironmentsRequestsReachIt) {
    EnvLightGroup before{}, night{}, after{};
    MapEnvGetLight(1, &before);
    const char16_t* const textures[4] = {};
    MapEnvFireworksStart(textures, nullptr, nullptr, 0);
    MapEnvGetLight(1, &night);
    EXPECT_EQ(night.secondaryIntensity, 0.2f);
    MapEnvFireworksStop();
    MapEnvGetLight(1, &after);
    EXPECT_EQ(after.secondaryIntensity, before.secondaryIntensity);
    EXPECT_EQ(after.sunIntensity, before.sunIntensity);
    LogQueueNode* log = LogQueueOpen(0);
    MapEnvFade(0, 99, 1.0f);
    EXPECT_TRUE(TestLogHas(TestLogRead(log), 2, u"could not find tagged environment 99"));
    LogQueueClose(log);
    EXPECT_EQ(MapEnvGetWaterKind(), EnvDefaultSettings().water.kind);
}
