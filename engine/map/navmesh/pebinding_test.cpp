#include "engine/map/navmesh/pebinding.h"

#include <algorithm>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "platform/module/module.h"
#include "platform/pathnav/pnstandin.h"
#include "testing/testing.h"

namespace {

class NavMeshBinding : public ::testing::Test {
protected:
    void SetUp() override {
        win::ModuleReset();
        PnStandInRegister();
    }
    void TearDown() override {
        PnStandInUnregister();
        win::ModuleReset();
    }
    // A triangle (0, 0), (100, 0), (50, 100) at heights 10, 20, 30: its
    // west wall y = 2x is steep.
    static std::vector<uint8_t> Triangle() {
        return PnStandInMesh({{0, 0, 10}, {100, 0, 20}, {50, 100, 30}}, {0, 1, 2});
    }
    static bool Traced(const std::string& line) {
        const auto& t = PnStandIn().trace;
        return std::find(t.begin(), t.end(), line) != t.end();
    }
    static bool Live() {
        const PnStandInControl& c = PnStandIn();
        return c.roots || c.shapes || c.meshes || c.routes || c.collisions;
    }
};

}  // namespace

// Without the library, or without its entry point, every binding is empty:
// any chunk loads as no mesh and nothing is answered.
TEST_F(NavMeshBinding, WithoutTheLibraryNothingIsLoaded) {
    const std::vector<uint8_t> mesh = Triangle();
    for (bool entry : {false, true}) {
        SCOPED_TRACE(entry ? "no library" : "no entry point");
        if (entry)
            PnStandInUnregister();
        else
            PnStandInRegister(false);
        PeBinding* b = PeBloat(unsigned(mesh.size()), mesh.data());
        ASSERT_TRUE(b);
        EXPECT_FALSE(PeIsLoaded(b));
        EXPECT_EQ(win::ModuleLoadCount(PN_LIBRARY_NAME), 0u) << "the library is freed again";
        float altitude = 1;
        EXPECT_FALSE(PeQueryAltitude(b, AgentPoint{50, 20, 0, 0}, &altitude));
        EXPECT_EQ(altitude, 0.0f);
        unsigned count = 1;
        AgentPoint points[4];
        PeFindPath(b, AgentPoint{50, 20, 0, 0}, CVector2{5, 0}, 0, 4, &count, points);
        EXPECT_EQ(count, 0u);
        PeDestroy(b);
        EXPECT_TRUE(PnStandIn().trace.empty());
    }
}

// A binding loads the library, makes the hexagon, and loads and prepares
// the chunk's mesh; a replaced mesh is released and the root kept until
// the binding goes; a refused mesh fails the load and frees everything.
TEST_F(NavMeshBinding, LoadsReplacesAndReleasesMeshes) {
    PeBinding* empty = PeBloat(0, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_FALSE(PeIsLoaded(empty));
    PeDestroy(empty);
    EXPECT_FALSE(Live());

    PnStandInRegister();
    const std::vector<uint8_t> mesh = Triangle();
    PeBinding* b = PeBloat(unsigned(mesh.size()), mesh.data());
    ASSERT_TRUE(b);
    EXPECT_TRUE(PeIsLoaded(b));
    const std::vector<std::string> want = {"Entry", "NewShape 6 0 10 10 3 10 -3 0 -10 -10 -3 -10 3",
                                           "LoadMesh tok " + std::to_string(mesh.size()), "PrepareCollision",
                                           "PreparePathfind"};
    EXPECT_EQ(PnStandIn().trace, want);
    EXPECT_EQ(win::ModuleLoadCount(PN_LIBRARY_NAME), 1u);
    ASSERT_TRUE(PeLoadMesh(b, unsigned(mesh.size()), mesh.data()));
    EXPECT_TRUE(Traced("Release mesh"));
    EXPECT_FALSE(Traced("Release root"));
    EXPECT_EQ(PnStandIn().meshes, 1);
    float altitude = 0;
    EXPECT_TRUE(PeQueryAltitude(b, AgentPoint{50, 20, 0, 0}, &altitude)) << "the root still serves";
    PeDestroy(b);
    EXPECT_TRUE(Traced("Release root"));
    EXPECT_FALSE(Live());
    EXPECT_EQ(win::ModuleLoadCount(PN_LIBRARY_NAME), 0u);

    // Meshes the library refuses: a bad index, a short buffer, a failure.
    const std::vector<uint8_t> badIndex = PnStandInMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 3});
    const std::vector<uint8_t> cut(mesh.begin(), mesh.end() - 1);
    for (const std::vector<uint8_t>* data : {&badIndex, &cut, static_cast<const std::vector<uint8_t>*>(&mesh)}) {
        PnStandInRegister();
        if (data == &mesh)
            PnStandIn().failing = {"LoadMesh"};
        EXPECT_FALSE(PeBloat(unsigned(data->size()), data->data()));
        EXPECT_FALSE(Live());
        EXPECT_EQ(win::ModuleLoadCount(PN_LIBRARY_NAME), 0u);
    }
}

// Altitude: minus the mesh's height at the rounded point (half to even);
// off the mesh false and 0. A library error is logged once and answered 0.
TEST_F(NavMeshBinding, AltitudeRoundingAndErrors) {
    const std::vector<uint8_t> mesh = Triangle();
    PeBinding* b = PeBloat(unsigned(mesh.size()), mesh.data());
    ASSERT_TRUE(PeIsLoaded(b));
    float altitude = 0;
    ASSERT_TRUE(PeQueryAltitude(b, AgentPoint{50.2f, 0.4f, 0, 0}, &altitude));
    EXPECT_FLOAT_EQ(altitude, -15.0f);
    EXPECT_TRUE(PeQueryAltitude(b, AgentPoint{2.5f, 3.5f, 0, 0}, &altitude));
    EXPECT_TRUE(Traced("PositionNear 2 4 50000"));
    EXPECT_FALSE(PeQueryAltitude(b, AgentPoint{-5, 50, 0, 0}, &altitude));
    EXPECT_EQ(altitude, 0.0f);

    LogQueueNode* log = LogQueueOpen(0);
    PnStandIn().errorType = "Assertion";
    PnStandIn().errorDescription = "mesh is strange";
    EXPECT_TRUE(PeQueryAltitude(b, AgentPoint{50, 20, 0, 0}, &altitude));
    EXPECT_TRUE(PeQueryAltitude(b, AgentPoint{50, 20, 0, 0}, &altitude));
    const auto lines = TestLogRead(log);
    LogQueueClose(log);
    unsigned logged = 0;
    for (const auto& line : lines)
        logged += line.first == 2 && line.second == u"Path error (Assertion): mesh is strange";
    EXPECT_EQ(logged, 1u);
    EXPECT_TRUE(Traced("Error answered 0"));
    PeDestroy(b);
}

// Traced moves: off the mesh nothing; no collision one point, the rounded
// target; into the steep west wall in stop mode one point, moved back
// across the wall where truncation left it outside; without stop a second
// point along the wall.
TEST_F(NavMeshBinding, TracedMoves) {
    const std::vector<uint8_t> mesh = Triangle();
    PeBinding* b = PeBloat(unsigned(mesh.size()), mesh.data());
    ASSERT_TRUE(PeIsLoaded(b));
    struct Case {
        const char* name;
        AgentPoint start;
        CVector2 movement;
        unsigned stop;
        std::vector<std::pair<float, float>> points;
    } cases[] = {
        {"off the mesh", {-10, 50, 0, 0}, {5, 0}, 0, {}},
        {"no wall: the rounded target", {50, 20, 0, 0}, {10.4f, 5.6f}, 0, {{60, 26}}},
        {"stop at the steep wall, back inside", {60, 61, 0, 0}, {-50, 0}, 1, {{31, 61}}},
        {"slide along the wall", {60, 61, 0, 0}, {-50, 0}, 0, {{31, 61}, {21, 41}}},
        {"one point at most", {60, 61, 0, 0}, {-50, 0}, 0, {{31, 61}}},
    };
    // Walls of all four kinds where truncation leaves the hit outside:
    // steep and shallow, running either way.
    struct Wall {
        const char* name;
        std::vector<PnStandInVertex> mesh;
        AgentPoint start;
        CVector2 movement;
        float x, y;
    } walls[] = {
        {"steep, running south", {{0, 0, 0}, {100, 0, 0}, {50, 100, 0}}, {60, 61, 0, 0}, {-50, 0}, 31, 61},
        {"steep, running north", {{-200, -200, 0}, {-100, -200, 0}, {-150, -100, 0}}, {-140, -139, 0, 0}, {50, 0},
         -131, -139},
        {"shallow, running east", {{0, 0, 0}, {100, 50, 0}, {0, 100, 0}}, {61, 60, 0, 0}, {-40, -60}, 31, 16},
        {"shallow, running west", {{-200, -200, 0}, {-100, -150, 0}, {-200, -100, 0}}, {-161, -140, 0, 0},
         {40, 60}, -150, -125},
    };
    for (const Wall& w : walls) {
        SCOPED_TRACE(w.name);
        const std::vector<uint8_t> data = PnStandInMesh(w.mesh, {0, 1, 2});
        PeBinding* wb = PeBloat(unsigned(data.size()), data.data());
        ASSERT_TRUE(PeIsLoaded(wb));
        AgentPoint point{};
        unsigned count = 0;
        PeFindPath(wb, w.start, w.movement, 1, 4, &count, &point);
        ASSERT_EQ(count, 1u);
        EXPECT_EQ(point.x, w.x);
        EXPECT_EQ(point.y, w.y);
        PeDestroy(wb);
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        AgentPoint points[4] = {};
        unsigned count = 9;
        const unsigned maxCount = std::string(k.name) == "one point at most" ? 1 : 4;
        PeFindPath(b, k.start, k.movement, k.stop, maxCount, &count, points);
        ASSERT_EQ(count, k.points.size());
        for (unsigned i = 0; i < count; ++i) {
            EXPECT_EQ(points[i].x, k.points[i].first) << i;
            EXPECT_EQ(points[i].y, k.points[i].second) << i;
            EXPECT_EQ(points[i].plane, 0u);
        }
    }
    EXPECT_EQ(PnStandIn().collisions, 0) << "every collision is released";
    PeDestroy(b);
}

// Routes are the library's: none, the shortest, or the smoothed one when
// asked and given; cut to the caller's count; off the mesh none.
TEST_F(NavMeshBinding, Routes) {
    const std::vector<uint8_t> mesh = Triangle();
    PeBinding* b = PeBloat(unsigned(mesh.size()), mesh.data());
    ASSERT_TRUE(PeIsLoaded(b));
    AgentPoint points[4];
    unsigned count = 9;
    PeFindRoute(b, AgentPoint{50, 20, 0, 0}, AgentPoint{60, 30, 0, 0}, 1, 4, &count, points);
    EXPECT_EQ(count, 0u) << "no route";
    PnStandIn().hasRoute = true;
    PnStandIn().route = {{50, 20, 0}, {55, 25, 0}, {60, 30, 0}};
    PeFindRoute(b, AgentPoint{50, 20, 0, 0}, AgentPoint{-60, 30, 0, 0}, 1, 4, &count, points);
    EXPECT_EQ(count, 0u) << "the goal is off the mesh";
    PeFindRoute(b, AgentPoint{50, 20, 0, 0}, AgentPoint{60, 30, 0, 0}, 1, 2, &count, points);
    ASSERT_EQ(count, 2u) << "no smoothed route: the shortest, cut to two";
    EXPECT_EQ(points[1].x, 55.0f);
    EXPECT_TRUE(Traced("SmoothRoute 0 0 20 0.3 0.4"));
    PnStandIn().hasSmoothed = true;
    PnStandIn().smoothed = {{50, 20, 0}, {60, 30, 0}};
    PeFindRoute(b, AgentPoint{50, 20, 0, 0}, AgentPoint{60, 30, 0, 0}, 1, 4, &count, points);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(points[1].y, 30.0f);
    PeFindRoute(b, AgentPoint{50, 20, 0, 0}, AgentPoint{60, 30, 0, 0}, 0, 4, &count, points);
    EXPECT_EQ(count, 3u) << "not smoothed unless asked";
    EXPECT_EQ(PnStandIn().routes, 0) << "every route is released";
    PeDestroy(b);
}
