// Walled worlds built through the path build as the map's pathing lines
// give them, loaded, and asked for points, routes and straight moves: no
// wall becomes walkable, valid walls always build, and no leg of a route or
// a slide enters a wall.
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/log.h"
#include "engine/map/path/pathbuild.h"
#include "engine/map/path/pathtest.h"

namespace {

using namespace pathtest;

// A leg may enter a wall by as much as the funnel's tolerance allows.
constexpr float kWallMargin = 0.1f;

// Random worlds of the kinds that broke the build: rectangles on a grid
// that touch along sides and at corners, walls reaching past the box,
// pairs of walls with a corridor near the build's resolution between them,
// and thin strips at any angle.
struct WorldGen {
    std::mt19937 rng{185};
    float U(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); }
    // Whole multiples of 5 meet exactly; of 3.7 a rounding apart.
    float step = 5;
    float Grid(float lo, float hi) { return step * std::round(U(lo, hi) / step); }
    unsigned N(unsigned lo, unsigned hi) { return lo + unsigned(rng() % (hi - lo + 1)); }

    World Touching() {
        World w;
        step = N(0, 1) ? 5.0f : 3.7f;
        const float size = N(0, 1) ? 100 : 200;
        w.box = Box(0, 0, size, size);
        float x0 = Grid(0, size - 20), y0 = Grid(-10, size - 20), x1 = x0 + Grid(5, 40), y1 = y0 + Grid(5, 60);
        w.walls.push_back(Box(x0, y0, x1, y1));
        for (unsigned i = N(2, 6); i; --i) {
            // Beside the last one: sharing its east or west side, or its
            // top or bottom, or just its corner on the same line.
            const float w2 = Grid(1, 40), h2 = Grid(1, 60);
            switch (N(0, 3)) {
            case 0: x0 = x1, x1 = x0 + w2, y0 = Grid(y0 - h2, y1), y1 = y0 + h2; break;
            case 1: x1 = x0, x0 = x1 - w2, y0 = Grid(y0 - h2, y1), y1 = y0 + h2; break;
            case 2: y0 = y1, y1 = y0 + h2, x0 = Grid(x0 - w2, x1), x1 = x0 + w2; break;
            default: y1 = y0, y0 = y1 - h2, x0 = Grid(x0 - w2, x1), x1 = x0 + w2; break;
            }
            if (x0 == x1 || y0 == y1)
                continue;
            w.walls.push_back(Box(x0, y0, x1, y1));
        }
        return w;
    }

    World PastTheBox() {
        World w;
        w.box = Box(0, 0, 100, 100);
        for (unsigned i = N(1, 4); i; --i) {
            const float x = U(5, 90), y = U(5, 90);
            float x0 = x, x1 = x + U(1, 15), y0 = y, y1 = y + U(1, 15);
            switch (N(0, 3)) {
            case 0: y0 = -U(1, 2000); break;
            case 1: y1 = 100 + U(1, 2000); break;
            case 2: x0 = -U(1, 2000); break;
            default: x1 = 100 + U(1, 2000); break;
            }
            w.walls.push_back(Box(x0, y0, x1, y1));
        }
        return w;
    }

    World Corridor() {
        World w;
        w.box = Box(0, 0, 100, 100);
        static const float gaps[] = {0.005f, 0.01f, 0.015f, 0.02f, 0.05f, 0.2f, 1};
        for (unsigned i = N(1, 2); i; --i) {
            const float gap = gaps[N(0, 6)], at = std::round(U(20, 80)), a = U(-10, 50), b = U(50, 110);
            const float c = U(-10, 50), d = U(50, 110), width = U(2, 15);
            if (N(0, 1))
                w.walls.insert(w.walls.end(), {Box(at - width, a, at, b), Box(at + gap, c, at + gap + width, d)});
            else
                w.walls.insert(w.walls.end(), {Box(a, at - width, b, at), Box(c, at + gap, d, at + gap + width)});
        }
        return w;
    }

    World Strips() {
        World w;
        w.box = Box(0, 0, 1000, 1000);
        for (unsigned i = N(1, 6); i; --i) {
            const float x = U(100, 900), y = U(100, 900), angle = U(0, 6.2831853f);
            const float length = U(20, 300), width = U(1, 3);
            const float dx = std::cos(angle), dy = std::sin(angle);
            const float nx = -dy * width, ny = dx * width;
            w.walls.push_back({{x, y}, {x + dx * length, y + dy * length},
                               {x + dx * length + nx, y + dy * length + ny}, {x + nx, y + ny}});
        }
        return w;
    }

    // A point of the box clear of every wall by a unit.
    CVector2 Clear(const World& w) {
        const float x0 = w.box[0].x, y0 = w.box[0].y, x1 = w.box[2].x, y1 = w.box[2].y;
        for (;;) {
            const CVector2 p{U(x0 + 1, x1 - 1), U(y0 + 1, y1 - 1)};
            bool clear = true;
            for (const auto& wall : w.walls)
                clear = clear && !LegEnters(wall, {p.x - 1, p.y}, {p.x + 1, p.y}, -1) &&
                        !LegEnters(wall, {p.x, p.y - 1}, {p.x, p.y + 1}, -1);
            if (clear)
                return p;
        }
    }
};

struct Probe {
    CVector2 p;
    bool inside;
};

struct Move {
    CVector2 from, dir;
    float length;
    uint32_t mode = 0;  // 0 slide, 1 stop at the first wall
};

// The legs of a route or move from `from`, each checked against every wall.
void ExpectOutsideWalls(const World& w, CVector2 from, const AgentPoint* points, uint32_t count) {
    CVector2 at = from;
    for (uint32_t i = 0; i < count; ++i) {
        const CVector2 to{points[i].x, points[i].y};
        for (size_t k = 0; k < w.walls.size(); ++k)
            EXPECT_FALSE(LegEnters(w.walls[k], at, to, kWallMargin))
                << "leg " << i << " (" << at.x << ", " << at.y << ") to (" << to.x << ", " << to.y << ") enters wall "
                << k;
        at = to;
    }
}

// Worlds the build once got wrong: a crossing a rounding away from the
// box's bottom left a trapezoid 5.7e-14 high under a wall and opened it;
// rectangles touching along a side or at a corner on one line broke the
// trapezoid links and failed the map; a slide nearly parallel to a thin
// strip's end skipped the strip's corner and cut through it; a walk passing
// just beside a strip's corner left its trapezoid through the top within a
// thousandth of that edge's length, across the corner.
struct Known {
    const char* name;
    World world;
    std::vector<Probe> probes;
    std::vector<std::pair<CVector2, CVector2>> routes;
    std::vector<Move> slides;
};

std::vector<Known> KnownWorlds() {
    const std::vector<CVector2> strip = {{500.9296875f, 232.078125f},
                                         {613.2578125f, 302.08984375f},
                                         {612.19921875f, 303.78515625f},
                                         {499.87109375f, 233.7734375f}};
    return {
        {"wall_below_box",
         {Box(0, 0, 100, 100), {Box(30, -1000, 40, 474)}, {10, 50}},
         {{{10, 50}, true}, {{35, 50}, false}, {{35, 2}, false}, {{70, 50}, false}, {{70, 0.5f}, false}},
         {{{10, 50}, {70, 50}}, {{10, 1}, {70, 1}}},
         {{{10, 50}, {1, 0.001f}, 100}}},
        {"touching_side",
         {Box(0, 0, 100, 100), {Box(10, 80, 40, 110), Box(40, 70, 60, 110)}, {50, 20}},
         {{{50, 20}, true}, {{25, 90}, false}, {{50, 85}, false}, {{80, 90}, true}, {{5, 95}, true}},
         {{{50, 20}, {5, 95}}, {{50, 20}, {80, 90}}},
         {}},
        {"touching_corners",
         {Box(0, 0, 100, 200), {Box(10, 6, 11, 119), Box(6, 50, 35, 94), Box(5, 94, 36, 126)}, {80, 20}},
         {{{80, 20}, true}, {{10.5f, 30}, false}, {{20, 70}, false}, {{20, 110}, false}, {{8, 30}, true}},
         {{{80, 20}, {8, 30}}, {{80, 20}, {20, 150}}},
         {}},
        {"strip_slide",
         {Box(0, 0, 1000, 1000), {strip}, {100, 100}},
         {{{100, 100}, true}, {{556, 267.5f}, false}},
         {{{525, 200}, {560, 300}}},
         {{{525.390625f, 235.167969f}, {-0.529295691f, 0.84843743f}, 48.1512f}}},
        {"strip_corner_walk",
         {Box(0, 0, 1000, 1000),
          {{{356.461273f, 376.537048f}, {349.54068f, 476.767761f}, {347.514038f, 476.627838f},
            {354.434631f, 376.397125f}}},
          {532.369446f, 861.530518f}},
         {},
         {},
         {{{316.097992f, 242.351974f}, {0.286234736f, 0.958159506f}, 381.66391f, 1},
          {{316.097992f, 242.351974f}, {0.286234736f, 0.958159506f}, 381.66391f, 0}}},
    };
}

TEST(PathWorld, KnownWorldsBuildSoundMaps) {
    for (const Known& k : KnownWorlds()) {
        SCOPED_TRACE(k.name);
        LogQueueNode* log = LogQueueOpen(0);
        PathState* path = WorldLoad(k.world);
        for (const auto& [severity, line] : TestLogRead(log))
            EXPECT_LT(severity, 2) << std::string(line.begin(), line.end());
        LogQueueClose(log);
        EXPECT_TRUE(path) << "the build failed";
        if (!path)
            continue;
        const CRect rect{-2000, -2000, 2000, 2000};
        for (const Probe& p : k.probes)
            EXPECT_EQ(PathIsPointInside(path, rect, AgentPoint{p.p.x, p.p.y, 0, 0}), p.inside)
                << p.p.x << ", " << p.p.y;
        for (const auto& [from, to] : k.routes) {
            SCOPED_TRACE(testing::Message() << "route to " << to.x << ", " << to.y);
            AgentPoint points[64];
            uint32_t count = 0;
            PathFindRoute(path, AgentPoint{from.x, from.y, 0, 0}, AgentPoint{to.x, to.y, 0, 0}, 1e6f, 64, &count,
                          points);
            EXPECT_GT(count, 0u);
            ExpectOutsideWalls(k.world, from, points, count);
        }
        for (const Move& m : k.slides) {
            AgentPoint points[64];
            uint32_t count = 0;
            PathMoveDirect(path, AgentPoint{m.from.x, m.from.y, 0, 0}, m.dir, m.length, m.mode, 64, &count, points);
            EXPECT_GT(count, 0u);
            ExpectOutsideWalls(k.world, m.from, points, count);
        }
        PathDestroy(path);
    }
}

// The fuzz target of the path build starts from these worlds: each on the
// map's own pathing lines beside a small flooded ground, with its routes
// and slides as queries.
TEST(PathWorld, TheFuzzSeedsHoldTheKnownWorlds) {
    for (const Known& k : KnownWorlds()) {
        FuzzInput f;
        f.left = -1000, f.top = 1000, f.w = f.h = 4;
        f.heights.assign(16, -50);
        f.starts = {{-808, 808}};
        f.records = WorldRecords(k.world);
        for (const auto& [from, to] : k.routes)
            f.queries.push_back({from.x, from.y, to.x, to.y});
        for (const Move& m : k.slides)
            f.queries.push_back({m.from.x, m.from.y, m.dir.x * m.length, m.dir.y * m.length});
        FuzzSeedCheck("pathbuild_fuzz", k.name, FuzzEncode(f));
    }
}

// Random worlds against the reference (tools/pathworld_ref.py: shapely's
// free space and networkx's shortest paths over its visibility graph): every
// world builds, with no trapezoid thinner than 0.01; a point is inside the map just when the seed's area holds
// it; a route to a held point ends there, is no shorter than the shortest
// path and, like every straight move and slide, enters no wall.
TEST(PathWorld, RandomWorldsAgreeWithTheReference) {
    WorldGen gen;
    struct Case {
        World world;
        std::vector<CVector2> queries;
    };
    std::vector<Case> cases;
    std::ostringstream request;
    request.precision(9);
    for (int i = 0; i < 120; ++i) {
        Case k;
        switch (i % 4) {
        case 0: k.world = gen.Touching(); break;
        case 1: k.world = gen.PastTheBox(); break;
        case 2: k.world = gen.Corridor(); break;
        default: k.world = gen.Strips(); break;
        }
        k.world.seed = gen.Clear(k.world);
        const float x1 = k.world.box[2].x, y1 = k.world.box[2].y;
        for (int q = 0; q < 10; ++q)
            k.queries.push_back({gen.U(-5, x1 + 5), gen.U(-5, y1 + 5)});
        const auto& b = k.world.box;
        request << b[0].x << ' ' << b[0].y << ' ' << b[2].x << ' ' << b[2].y << ' ' << k.world.walls.size();
        for (const auto& wall : k.world.walls) {
            request << ' ' << wall.size();
            for (const CVector2& p : wall)
                request << ' ' << p.x << ' ' << p.y;
        }
        request << ' ' << k.world.seed.x << ' ' << k.world.seed.y << ' ' << k.queries.size();
        for (const CVector2& q : k.queries)
            request << ' ' << q.x << ' ' << q.y;
        request << '\n';
        cases.push_back(k);
    }
    std::istringstream answers(TestRunReference("tools/pathworld_ref.py", request.str()));
    const CRect rect{-5000, -5000, 5000, 5000};
    unsigned held = 0, notHeld = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& k = cases[i];
        SCOPED_TRACE(testing::Message() << "world " << i);
        std::string line;
        ASSERT_TRUE(std::getline(answers, line));
        std::istringstream in(line);
        PathState* path = WorldLoad(k.world);
        EXPECT_TRUE(path) << "the build failed";
        if (!path)
            continue;
        // No trapezoid thinner than the build's resolution (0.01, less the
        // rounding to floats) survives.
        for (const PathTrapezoid& t : path->staticData->map[0].trapezoids)
            EXPECT_TRUE(t.yTop == t.yBottom || t.yTop - t.yBottom > 0.009f) << t.yBottom << " to " << t.yTop;
        const CVector2 seed = k.world.seed;
        for (const CVector2& q : k.queries) {
            SCOPED_TRACE(testing::Message() << "query " << q.x << ", " << q.y);
            int reach;
            float shortest;
            ASSERT_TRUE(in >> reach >> shortest);
            if (reach < 0)
                continue;
            EXPECT_EQ(PathIsPointInside(path, rect, AgentPoint{q.x, q.y, 0, 0}), reach == 1);
            AgentPoint points[128];
            uint32_t count = 0;
            PathFindRoute(path, AgentPoint{seed.x, seed.y, 0, 0}, AgentPoint{q.x, q.y, 0, 0}, 1e6f, 128, &count,
                          points);
            ExpectOutsideWalls(k.world, seed, points, count);
            if (reach == 0) {
                ++notHeld;
                continue;
            }
            ++held;
            ASSERT_GT(count, 0u);
            EXPECT_NEAR(points[count - 1].x, q.x, 1e-3f);
            EXPECT_NEAR(points[count - 1].y, q.y, 1e-3f);
            float length = 0;
            CVector2 at = seed;
            for (uint32_t p = 0; p < count; ++p) {
                length += std::hypot(points[p].x - at.x, points[p].y - at.y);
                at = {points[p].x, points[p].y};
            }
            EXPECT_GE(length, shortest - 0.05f);
            // Straight moves from the held point, stopping and sliding.
            const float angle = gen.U(0, 6.2831853f), far = gen.U(5, 400);
            const CVector2 dir{std::cos(angle), std::sin(angle)};
            for (uint32_t mode : {0u, 1u}) {
                PathMoveDirect(path, AgentPoint{q.x, q.y, 0, 0}, dir, far, mode, 128, &count, points);
                ExpectOutsideWalls(k.world, q, points, count);
            }
        }
        PathDestroy(path);
    }
    EXPECT_GT(held, 300u);
    EXPECT_GT(notHeld, 100u);
}

}  // namespace
