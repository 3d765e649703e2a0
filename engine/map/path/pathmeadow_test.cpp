// The local world's map as the client loads it: converted from its
// downloaded form, which builds its pathing maps from its ground, then
// asked for routes.
#include <algorithm>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/map/map.h"
#include "engine/map/mapcollision.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/path/pathflood.h"
#include "engine/map/path/pathint.h"
#include "engine/map/path/pathtest.h"
#include "engine/map/props/props.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/zones/zones.h"
#include "testing/testarchive.h"
#include "testing/testing.h"

namespace {

std::string MeadowNarrow(const std::u16string& text) {
    std::string out;
    for (char16_t c : text)
        out += c < 0x80 ? char(c) : '?';
    return out;
}

struct MeadowPoint {
    float x, y;
    bool walkable;
};

class PathMeadow : public ::testing::Test {
protected:
    void SetUp() override { MapTestReset(); }
    void TearDown() override { MapTestReset(); }

    // Stores the meadow under an archive id and loads it as the client
    // does: the downloaded form is converted once, then loaded.
    void LoadMeadow() {
        static const std::string image = TestRunReference("tools/dataset/mapgen.py", R"({"op": "meadow"})");
        ASSERT_TRUE(m_archive.Open());
        // The models its props and decorations stand for, as the client has
        // them when it converts the map: the decorations' radii come from
        // their collision shapes.
        // Generated once for all the tests, as the map is.
        static const std::pair<uint32_t, std::string> models[] = {
            {0x4000101u, TestRunReference("tools/dataset/models.py", "crate stored")},
            {0x4000102u, TestRunReference("tools/dataset/models.py", "tree stored")},
            {0x4000103u, TestRunReference("tools/dataset/models.py", "rock stored")},
        };
        for (const auto& [modelId, model] : models) {
            HFile file = FileOpenInArchive(nullptr, modelId, 0, FILE_OPEN_WRITE, nullptr);
            ASSERT_NE(file, nullptr);
            FileWriteData(file, model.data(), uint32_t(model.size()));
            HandleClose(file);
        }
        const uint32_t id = 0x4000001;
        HFile file = FileOpenInArchive(nullptr, id, 0, FILE_OPEN_WRITE, nullptr);
        ASSERT_NE(file, nullptr);
        FileWriteData(file, image.data(), uint32_t(image.size()));
        HandleClose(file);
        char16_t name[4];
        FileMakeArchivePathId(id, name);
        ASSERT_TRUE(MapLoad(name, nullptr, nullptr));
    }
    std::vector<MeadowPoint> Points() {
        static const std::string text = TestRunReference("tools/dataset/mapgen.py", R"({"op": "meadow_path_points"})");
        std::istringstream in(text);
        std::vector<MeadowPoint> points;
        MeadowPoint p;
        int walkable;
        while (in >> p.x >> p.y >> walkable) {
            p.walkable = walkable != 0;
            points.push_back(p);
        }
        return points;
    }

    TestArchive m_archive;
};

}  // namespace

// The meadow loads with its ground's pathing map built from the spawn: the
// spawn and the patrol's corners are walkable and joined by routes, the
// cliff is not, and the path data is the one the map's checksum names.
TEST_F(PathMeadow, LoadsWithPathingMapsThatJoinTheSpawnToThePatrol) {
    LogQueueNode* log = LogQueueOpen(0);
    LoadMeadow();
    const auto lines = TestLogRead(log);
    LogQueueClose(log);
    CMap* map = MapCurrentGet();
    ASSERT_NE(map->path, nullptr);
    ASSERT_GE(map->path->staticData->map.Count(), 1u);
    EXPECT_GT(map->path->staticData->map[0].trapezoids.Count(), 10u);
    for (const auto& line : lines) {
        const std::string text = MeadowNarrow(line.second);
        EXPECT_FALSE(line.first >= 2 && text.find("ath") != std::string::npos) << text;
    }

    const std::vector<MeadowPoint> points = Points();
    ASSERT_GE(points.size(), 6u);
    for (const MeadowPoint& p : points)
        EXPECT_EQ(MapIsPointInside(AgentPoint{p.x, p.y, 0, 0}), p.walkable) << p.x << ", " << p.y;
    const AgentPoint spawn{points[0].x, points[0].y, 0, 0};
    for (unsigned i = 1; i < 5; ++i) {
        const AgentPoint corner{points[i].x, points[i].y, 0, 0};
        AgentPoint route[64];
        unsigned count = 0;
        MapFindPath(spawn, corner, 100000, 64, &count, route);
        ASSERT_GT(count, 0u) << "corner " << i;
        EXPECT_EQ(route[count - 1].x, corner.x);
        EXPECT_EQ(route[count - 1].y, corner.y);
        MapFindPath(corner, spawn, 100000, 64, &count, route);
        EXPECT_GT(count, 0u) << "back from corner " << i;
    }
    // Across the cliff: from its foot on the east to the heights on the
    // west, round its ends.
    const MeadowPoint& cliff = points[6];
    AgentPoint route[64];
    unsigned count = 0;
    MapFindPath(AgentPoint{cliff.x + 400, cliff.y, 0, 0}, AgentPoint{cliff.x - 400, cliff.y, 0, 0}, 1e6f, 64, &count,
                route);
    ASSERT_GT(count, 1u) << "a route round the cliff, not through it";
    // The conversion logs the built data's checksum when the stored one
    // differs: that is the value layout.PATH_CHECKSUM must hold.
    std::string stale;
    for (const auto& line : lines)
        if (MeadowNarrow(line.second).find("Path: the stored checksum") != std::string::npos)
            stale = MeadowNarrow(line.second);
    EXPECT_TRUE(PathIsCurrent(map->path)) << stale;
}

// Away from the flood's boundary the loaded pathing map holds exactly the
// flooded ground (less the decorations standing on it): random points with both triangles of every cell within
// three cells reached are inside, those with none reached outside.
TEST_F(PathMeadow, HoldsTheFloodedGround) {
    LoadMeadow();
    CMap* map = MapCurrentGet();
    ASSERT_NE(map->path, nullptr);
    TrnDims dims{};
    CArray<float> heights;
    TrnMapCopyHeights(map->terrain, &dims, &heights);
    const CRect rect = map->terrain->mapRect;
    const MeadowPoint spawn = Points()[0];
    const CVector2 start{spawn.x, spawn.y};
    CPathFlood flood;
    CArray<PathSegment> segments;
    PathFloodRun(&flood, map->params.flags >> 24, dims.x, dims.y, heights.Ptr(), rect.x0, rect.y1,
                 map->params.flags & 1, &start, 1, nullptr, 0, &segments);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> x(rect.x0, rect.x1), y(rect.y0, rect.y1);
    unsigned inside = 0, outside = 0;  // (the walls are narrow: few points lie deep in them)
    for (int i = 0; i < 4000; ++i) {
        const CVector2 p{x(rng), y(rng)};
        const int col = int(std::floor((p.x - flood.left) / 96)), row = int(std::floor((flood.top - p.y) / 96));
        unsigned reached = 0, cells = 0;
        for (int r = row - 3; r <= row + 3; ++r)
            for (int c = col - 3; c <= col + 3; ++c) {
                if (r < 0 || c < 0 || uint32_t(r) >= flood.rows || uint32_t(c) >= flood.cols) {
                    cells += 2;
                    continue;
                }
                for (unsigned half = 0; half < 2; ++half, ++cells)
                    reached += (PathFloodAt(&flood, c, r, half).flags & PATH_FLOOD_REACHED) != 0;
            }
        if (reached != 0 && reached != cells)
            continue;
        // The decorations standing on the flooded ground are not in it.
        if (PathObstacleGridContains(map->path->staticData->obstacles, rect, p.x, p.y))
            continue;
        const bool want = reached != 0;
        (want ? inside : outside)++;
        EXPECT_EQ(MapIsPointInside(AgentPoint{p.x, p.y, 0, 0}), want) << p.x << ", " << p.y;
    }
    EXPECT_GT(inside, 1000u);
    PathFloodDestroy(&flood);
}

// The meadow's rocks and trees stand in the way: every decoration of the
// coarser levels with a radius is in the obstacle grid, and the ground at
// its centre is not inside the walkable area though the flood reached it.
TEST_F(PathMeadow, ItsDecorationsAreObstacles) {
    LoadMeadow();
    CMap* map = MapCurrentGet();
    ASSERT_NE(map->path, nullptr);
    ASSERT_NE(map->zones, nullptr);
    CArray<ZnPlacement> placements;
    ZnGetPlacementArray(map->zones, 2, true, &placements);
    std::vector<CCircle> want;
    for (const ZnPlacement& p : placements)
        if (p.size != 0)
            want.push_back({p.position.x, p.position.y, p.size});
    ASSERT_GE(want.size(), 5u) << "the meadow's rocks and trees";
    const PathObstacleGrid& grid = map->path->staticData->obstacles;
    // Each in every cell its square (grown by 100) meets, and nothing else.
    ASSERT_GE(grid.entries.Count(), want.size());
    for (const PathObstacle& o : grid.entries) {
        bool known = false;
        for (const CCircle& c : want)
            known |= o.x == c.x && o.y == c.y && o.radius == c.radius;
        EXPECT_TRUE(known) << o.x << ", " << o.y;
    }
    for (const CCircle& c : want) {
        bool found = false;
        for (const PathObstacle& o : grid.entries)
            found |= o.x == c.x && o.y == c.y && o.radius == c.radius;
        EXPECT_TRUE(found) << c.x << ", " << c.y;
        EXPECT_FALSE(MapIsPointInside(AgentPoint{c.x, c.y, 0, 0})) << c.x << ", " << c.y;
        EXPECT_TRUE(MapIsPointInside(AgentPoint{c.x + c.radius + 150, c.y, 0, 0}) ||
                    MapIsPointInside(AgentPoint{c.x - c.radius - 150, c.y, 0, 0}))
            << "beside " << c.x << ", " << c.y;
    }
}

// The fuzz target of the path build starts from the meadow round its
// spawn: 64 x 64 of its ground's samples there, its own and its props'
// pathing records and the decorations standing there, with routes from the
// spawn and moves as queries.
TEST_F(PathMeadow, TheFuzzSeedHoldsTheMeadowRoundItsSpawn) {
    LoadMeadow();
    CMap* map = MapCurrentGet();
    ASSERT_NE(map->path, nullptr);
    TrnDims dims{};
    CArray<float> heights;
    TrnMapCopyHeights(map->terrain, &dims, &heights);
    const CRect rect = map->terrain->mapRect;
    const MeadowPoint spawn = Points()[0];
    constexpr int kSide = 64;
    const int col0 = std::clamp(int((spawn.x - rect.x0) / 96) - kSide / 2, 0, int(dims.x) - kSide);
    const int row0 = std::clamp(int((rect.y1 - spawn.y) / 96) - kSide / 2, 0, int(dims.y) - kSide);
    pathtest::FuzzInput f;
    f.mapWord = map->params.flags;
    f.left = rect.x0 + 96.0f * float(col0);
    f.top = rect.y1 - 96.0f * float(row0);
    f.w = f.h = kSide;
    for (int r = 0; r < kSide; ++r)
        for (int c = 0; c < kSide; ++c)
            f.heights.push_back(heights[uint32_t(row0 + r) * dims.x + uint32_t(col0 + c)]);
    f.starts = {{spawn.x, spawn.y}};
    if (map->collision) {
        CArray<MapCollisionVertex> vertices;
        CArray<CVector2> marked;
        MapCollisionExport(map->collision, &vertices, &marked);
        for (const MapCollisionVertex& v : vertices)
            f.records.push_back(PathCollisionPoint{v.x, v.y, 0, 0, int32_t(v.flags), int16_t(v.id), 0});
    }
    CArray<PropCollisionPoint> propPoints;
    CArray<PropPortalPoint> propPortals;
    PropGetPathSegments(map->props, &propPoints, &propPortals);
    for (const PropCollisionPoint& p : propPoints)
        f.records.push_back(PathCollisionPoint{p.x, p.y, p.z, int32_t(p.layer), int32_t(p.flags), int16_t(p.link),
                                               int16_t(p.linkLayer)});
    ASSERT_LE(f.records.size(), 1024u);
    CArray<ZnPlacement> placements;
    ZnGetPlacementArray(map->zones, 2, true, &placements);
    const float right = f.left + 96.0f * kSide, bottom = f.top - 96.0f * kSide;
    for (const ZnPlacement& p : placements)
        if (p.size != 0 && p.position.x > f.left && p.position.x < right && p.position.y > bottom &&
            p.position.y < f.top && f.obstacles.size() < 255)
            f.obstacles.push_back({p.position.x, p.position.y, p.size});
    for (const MeadowPoint& p : Points())
        if (p.x > f.left && p.x < right && p.y > bottom && p.y < f.top)
            f.queries.push_back({spawn.x, spawn.y, p.x, p.y});
    f.queries.push_back({spawn.x, spawn.y, 2500, 300});
    f.queries.push_back({spawn.x, spawn.y, -400, -2600});
    pathtest::FuzzSeedCheck("pathbuild_fuzz", "meadow", pathtest::FuzzEncode(f));
}
