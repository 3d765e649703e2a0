#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/map/mapfile.h"
#include "engine/map/path/pathbuilder.h"
#include "engine/map/path/pathtest.h"
#include "testing/testing.h"

namespace {

// A bloated chunk around the written records of pathing maps.
std::vector<uint8_t> PathWriteChunk(const std::vector<const CArray<uint8_t>*>& records,
                                    const std::vector<uint16_t>& propTable) {
    pathtest::Bytes maps;
    maps.U32(uint32_t(records.size()));
    for (const CArray<uint8_t>* r : records)
        maps.Raw(std::vector<uint8_t>(r->Ptr(), r->Ptr() + r->Count()));
    return pathtest::ChunkOfMaps(maps.b, propTable);
}

std::vector<uint8_t> PathWriteChunk(const CArray<uint8_t>& records) {
    return PathWriteChunk({&records}, {0});
}

// Mazes walled all round, built from a seed in a corner cell, written and
// read back by the loader: every random point that the builder locates in
// a kept trapezoid is located by the loaded map in the trapezoid written
// for it, and the loaded map has what was written.
TEST(PathWrite, BuiltMazesReadBack) {
    std::mt19937 rng(31);
    for (const int size : {4, 12}) {
        SCOPED_TRACE(size);
        const std::vector<PathSegment> walls = pathtest::MazeWalls(size, rng);
        const PathPoint2d seed = {0.5, 0.5};
        CPathBuilder b;
        ASSERT_TRUE(PathBuilderBuild(&b, 0, walls.data(), uint32_t(walls.size()), &seed, 1, nullptr));
        CArray<uint8_t> records;
        ASSERT_TRUE(PathBuilderWrite(MAP_STAGE_BLOAT, &b, &seed, 1, &records));
        PathState* path = pathtest::Load(PathWriteChunk(records));
        ASSERT_TRUE(path);
        ASSERT_EQ(path->staticData->map.Count(), 1u);
        const PathMap& map = path->staticData->map[0];
        EXPECT_EQ(map.trapezoids.Count(), b.trapezoidCount);
        EXPECT_EQ(map.xNodes.Count() + map.yNodes.Count() + map.sinkNodes.Count(), b.nodeCount);
        std::uniform_real_distribution<double> coord(0, size);
        unsigned inside = 0;
        for (int i = 0; i < 400; ++i) {
            const PathPoint2d p = {coord(rng), coord(rng)};
            const Trapezoid* t = PathBuilderLocate(&b, p);
            if (!t)
                continue;
            ++inside;
            const PathTrapezoid* loaded = FindTrapezoid(path, AgentPoint{float(p.x), float(p.y), 0, 0});
            ASSERT_TRUE(loaded) << p.x << ' ' << p.y;
            EXPECT_EQ(loaded->id, t->index) << p.x << ' ' << p.y;
        }
        EXPECT_GT(inside, 0u);
        PathDestroy(path);
        PathBuilderDestroy(&b);
    }
}

// Random polygons with holes (shapely, tools/pathpoly_ref.py) built from a
// point inside the largest: the written trapezoids cover exactly its area,
// and points more than 0.02 from its edges are kept just when it holds
// them, located alike by the builder and the loaded map.
TEST(PathWrite, WrittenTrapezoidsCoverTheSeededPolygon) {
    std::ostringstream request;
    for (int set = 0; set < 6; ++set)
        request << set + 40 << ' ' << 6 + set * 2 << " part\n";
    std::istringstream sets(TestRunReference("tools/pathpoly_ref.py", request.str()));
    std::string head, pointsLine, segsLine;
    int set = 0;
    for (; std::getline(sets, head) && std::getline(sets, pointsLine) && std::getline(sets, segsLine); ++set) {
        SCOPED_TRACE(set);
        double area;
        PathPoint2d seed;
        std::istringstream(head) >> area >> seed.x >> seed.y;
        std::vector<PathSegment> segs;
        std::istringstream in(segsLine);
        for (double a, b, c, d; in >> a >> b >> c >> d;)
            segs.push_back(PathSegmentMake({a, b}, {c, d}));
        CPathBuilder b;
        ASSERT_TRUE(PathBuilderBuild(&b, 0, segs.data(), uint32_t(segs.size()), &seed, 1, nullptr));
        CArray<uint8_t> records;
        ASSERT_TRUE(PathBuilderWrite(MAP_STAGE_BLOAT, &b, &seed, 1, &records));
        PathState* path = pathtest::Load(PathWriteChunk(records));
        ASSERT_TRUE(path);
        double covered = 0;
        for (const PathTrapezoid& t : path->staticData->map[0].trapezoids)
            covered += (double(t.xTopRight) - t.xTopLeft + double(t.xBottomRight) - t.xBottomLeft) / 2 *
                       (double(t.yTop) - t.yBottom);
        EXPECT_NEAR(covered, area, area * 1e-6);
        std::istringstream points(pointsLine);
        unsigned held = 0;
        for (double x, y, inside; points >> x >> y >> inside;) {
            const Trapezoid* t = PathBuilderLocate(&b, {x, y});
            ASSERT_EQ(t != nullptr, inside == 1) << x << ' ' << y;
            if (!t)
                continue;
            ++held;
            const PathTrapezoid* loaded = FindTrapezoid(path, AgentPoint{float(x), float(y), 0, 0});
            ASSERT_TRUE(loaded);
            EXPECT_EQ(loaded->id, t->index) << x << ' ' << y;
        }
        EXPECT_GT(held, 0u);
        PathDestroy(path);
        PathBuilderDestroy(&b);
    }
    EXPECT_EQ(set, 6);
}

// The walk from the root numbers each node once, shared ones too (merged
// pieces' sinks under several X nodes), and pops the below child first.
TEST(PathWrite, NodesAreNumberedOnceBelowFirst) {
    std::mt19937 rng(8);
    const std::vector<PathSegment> walls = pathtest::MazeWalls(8, rng);
    CPathBuilder b;
    ASSERT_TRUE(PathBuilderInsertAll(&b, walls.data(), uint32_t(walls.size())));
    CArray<uint8_t> records;
    PathBuilderWrite(MAP_STAGE_BLOAT, &b, nullptr, 0, &records);
    EXPECT_EQ(b.xNodes.Count() + b.yNodes.Count() + b.sinkNodes.Count(), b.nodeCount);
    ASSERT_EQ(b.root->type, PATH_BUILD_Y_NODE);
    EXPECT_EQ(b.root->id, FIRST_Y_NODE_INDEX);
    const QueryNodeContainer* below = b.root->below;
    const uint32_t firstOfKind[] = {FIRST_X_NODE_INDEX, FIRST_Y_NODE_INDEX, FIRST_SINK_NODE_INDEX};
    EXPECT_EQ(below->id, firstOfKind[below->type] + (below->type == PATH_BUILD_Y_NODE ? 1 : 0));
    std::vector<std::pair<const CArray<QueryNodeContainer*>*, uint32_t>> kinds = {
        {&b.xNodes, FIRST_X_NODE_INDEX}, {&b.yNodes, FIRST_Y_NODE_INDEX}, {&b.sinkNodes, FIRST_SINK_NODE_INDEX}};
    for (const auto& [list, first] : kinds)
        for (unsigned i = 0; i < list->Count(); ++i)
            EXPECT_EQ((*list)[i]->id, first + i);
    PathBuilderDestroy(&b);
}

// Boxes with portal walls, built from a seed at (5, 5). Each case gives
// the box 0..10 with its east wall x = 10 as portal 0 (flags and target
// as given) and extra walls; a wall to x = 20 beyond makes both sides.
TEST(PathWrite, PortalsAreFiledByTheirSides) {
    auto seg = [](double ax, double ay, double bx, double by, uint16_t portal = 0xFFFF) {
        PathSegment s = PathSegmentMake({ax, ay}, {bx, by});
        s.portal = portal;
        return s;
    };
    const std::vector<PathSegment> box = {seg(0, 0, 10, 0), seg(0, 10, 10, 10), seg(0, 0, 0, 10),
                                          seg(10, 0, 10, 10, 0)};
    const std::vector<PathSegment> beyond = {seg(10, 0, 20, 0), seg(10, 10, 20, 10), seg(20, 0, 20, 10)};
    // A notch west of the portal from y 4 to 6, walled off from the seed.
    const std::vector<PathSegment> notch = {seg(8, 4, 10, 4), seg(8, 6, 10, 6), seg(8, 4, 8, 6)};
    const PathPoint2d seeds[] = {{5, 5}, {15, 5}};
    const struct {
        const char* name;
        uint16_t target;
        uint8_t flags;
        bool both, withNotch;
        std::vector<std::pair<unsigned, uint8_t>> want;  // per record: side count, flags
        bool fails;
    } cases[] = {
        {"to another map, one side", 1, 1, false, false, {{1, 1}}, false},
        {"a side in two runs keeps the upper", 1, 1, false, true, {{1, 1}}, false},
        {"same map, both sides, flags 3", 0, 3, true, false, {{1, 3}, {1, 3}}, false},
        {"same map, both sides, flags 1", 0, 1, true, false, {{1, 1}, {1, 5}}, false},
        {"same map, both sides, flags 2", 0, 2, true, false, {{1, 6}, {1, 2}}, false},
        {"to another map, both sides", 1, 1, true, false, {{0, 1}}, true},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        std::vector<PathSegment> segs = box;
        if (k.both)
            segs.insert(segs.end(), beyond.begin(), beyond.end());
        if (k.withNotch)
            segs.insert(segs.end(), notch.begin(), notch.end());
        CPathBuilder b;
        CArray<PathPortalSpan> spans;
        b.spans = &spans;
        b.portals.SetCount(1);
        b.portals[0].target = k.target, b.portals[0].pairId = 7, b.portals[0].flags = k.flags;
        LogQueueNode* log = LogQueueOpen(0);
        const bool built = PathBuilderBuild(&b, 0, segs.data(), uint32_t(segs.size()), seeds, k.both ? 2 : 1, nullptr);
        bool logged = false;
        int severity;
        while (const char16_t* text = LogQueueRead(log, &severity))
            logged |= severity == 2 && std::u16string(text) == u"Failure: Dual-sided portal singleton at (10.000000, 10.000000)";
        LogQueueClose(log);
        EXPECT_EQ(built, !k.fails);
        EXPECT_EQ(logged, k.fails);
        ASSERT_EQ(b.portals.Count(), k.want.size());
        for (unsigned i = 0; i < k.want.size(); ++i) {
            const PathBuildPortal& p = b.portals[i];
            const unsigned side = i == 0 ? SIDE_LEFT : SIDE_RIGHT;
            // A run from the top down (a flat piece with the portal side at
            // the top corner stays in it).
            const unsigned count = p.trapezoidList[side].count;
            EXPECT_EQ(count != 0, k.want[i].first != 0) << i;
            EXPECT_EQ(p.trapezoidList[1 - side].count, 0u) << i;
            EXPECT_EQ(p.flags, k.want[i].second) << i;
            if (!count)
                continue;
            const unsigned first = p.trapezoidList[side].first;
            for (unsigned j = first; j < first + count; ++j) {
                const Trapezoid* t = b.portalTrapezoids[j];
                EXPECT_EQ(side == SIDE_LEFT ? t->portalRight : t->portalLeft, i);
                EXPECT_EQ(side == SIDE_LEFT ? t->right : t->left, &b.m_subsegments[3]) << "on the portal";
            }
            EXPECT_EQ(b.portalTrapezoids[first]->top.y, 10);
            EXPECT_EQ(b.portalTrapezoids[first + count - 1]->bottom.y, k.withNotch ? 6 : 0);
        }
        if (k.target == 1 && !k.fails) {
            ASSERT_EQ(spans.Count(), 1u);
            EXPECT_EQ(spans[0].key, 7u);
            EXPECT_EQ(spans[0].top, (PathPoint2d{10, 10}));
            EXPECT_EQ(spans[0].bottom, (PathPoint2d{10, k.withNotch ? 6.0 : 0.0}));
        } else {
            EXPECT_EQ(spans.Count(), 0u);
        }
        PathBuilderDestroy(&b);
    }
}

// The box's east wall as portal 0 to the other map, whose span runs from
// y 8 down to 2: a prop layer's portal (map 1) is clipped to it, the
// pieces above and below losing the portal; the ground's is not.
TEST(PathWrite, PropLayerPortalsAreClippedToTheSpan) {
    std::vector<PathSegment> segs = {PathSegmentMake({0, 0}, {10, 0}), PathSegmentMake({0, 10}, {10, 10}),
                                     PathSegmentMake({0, 0}, {0, 10}), PathSegmentMake({10, 0}, {10, 10})};
    segs[3].portal = 0;
    const PathPoint2d seed = {5, 5};
    for (const uint32_t map : {0u, 1u}) {
        SCOPED_TRACE(map);
        const uint16_t target = uint16_t(1 - map);
        CPathBuilder b;
        CArray<PathPortalSpan> spans;
        spans.Add(PathPortalSpan{uint32_t(target) << 16 | 7, {10, 8}, {10, 2}});
        b.spans = &spans;
        b.portals.SetCount(1);
        b.portals[0].target = target, b.portals[0].pairId = 7, b.portals[0].flags = 1;
        ASSERT_TRUE(PathBuilderBuild(&b, map, segs.data(), uint32_t(segs.size()), &seed, 1, nullptr));
        const PathBuildPortal::Side& west = b.portals[0].trapezoidList[SIDE_LEFT];
        ASSERT_GT(west.count, 0u);
        const Trapezoid* first = b.portalTrapezoids[west.first];
        const Trapezoid* last = b.portalTrapezoids[west.first + west.count - 1];
        EXPECT_EQ(first->top.y, map ? 8 : 10);
        EXPECT_EQ(last->bottom.y, map ? 2 : 0);
        unsigned beside = 0;
        for (const Trapezoid* t = b.first; t; t = t->next)
            beside += t->xTopRight == 10 && t->portalRight == 0xFFFF && t->top.y > t->bottom.y;
        EXPECT_EQ(beside, map ? 2u : 0u) << "the pieces above and below the span";
        ASSERT_EQ(spans.Count(), 2u) << "its own span for the other map";
        EXPECT_EQ(spans[1].key, 7u | map << 16);
        CArray<uint8_t> records;
        EXPECT_TRUE(PathBuilderWrite(MAP_STAGE_BLOAT, &b, &seed, 1, &records));
        PathBuilderDestroy(&b);
    }
}

// A real written map with a portal of its own map on both sides: whole,
// it loads with the portal pair's runs; every cut of it, and a sink or a
// neighbour pointed one past its array, is refused.
TEST(PathWrite, CutsOfAWrittenMapAreRefused) {
    std::vector<PathSegment> segs = {PathSegmentMake({0, 0}, {20, 0}), PathSegmentMake({0, 10}, {20, 10}),
                                     PathSegmentMake({0, 0}, {0, 10}), PathSegmentMake({20, 0}, {20, 10}),
                                     PathSegmentMake({10, 0}, {10, 10})};
    segs[4].portal = 0;
    const PathPoint2d seeds[] = {{5, 5}, {15, 5}};
    CPathBuilder b;
    b.portals.SetCount(1);
    b.portals[0].flags = 3;
    ASSERT_TRUE(PathBuilderBuild(&b, 0, segs.data(), uint32_t(segs.size()), seeds, 2, nullptr));
    CArray<uint8_t> records;
    ASSERT_TRUE(PathBuilderWrite(MAP_STAGE_BLOAT, &b, seeds, 2, &records));
    const std::vector<uint8_t> whole = PathWriteChunk(records);
    PathState* path = pathtest::Load(whole);
    ASSERT_TRUE(path);
    const PathMap& map = path->staticData->map[0];
    ASSERT_EQ(map.portals.Count(), 2u);
    EXPECT_EQ(map.portals[0].pair, &map.portals[1]) << "the two sides pair up";
    EXPECT_GT(map.portals[0].count, 0u);
    EXPECT_GT(map.portals[1].count, 0u);
    PathDestroy(path);
    for (size_t cut = 0; cut < whole.size(); ++cut) {
        const std::vector<uint8_t> part(whole.begin(), whole.begin() + long(cut));
        PathState* cutPath = pathtest::Load(part);
        EXPECT_FALSE(cutPath) << cut;
        if (cutPath)
            PathDestroy(cutPath);
    }
    // The counts record follows the chunk head (12), tag 7 (5 + 10), the
    // maps' head (5) and count (4), and its own head (5).
    const size_t counts = 12 + 15 + 9 + 5;
    const uint32_t traps = uint32_t(b.trapezoidCount);
    for (const size_t at : {size_t(0), size_t(1)}) {
        std::vector<uint8_t> bad = whole;
        if (at == 0) {
            // The first sink's trapezoid: after seeds, vertices,
            // trapezoids, root and the X and Y nodes.
            size_t pos = counts + 32;
            for (uint32_t n : {uint32_t(2 * 8), b.vertexCount * 8, traps * 44, 1u, b.xNodes.Count() * 16,
                               b.yNodes.Count() * 12})
                pos += 5 + n;
            ASSERT_EQ(bad[pos], 6) << "the sinks' tag";
            ASSERT_LT(ByteLoadLe32(bad.data() + pos + 5), traps);
            ByteStoreLe32(bad.data() + pos + 5, traps);
        } else {
            // The first trapezoid's first neighbour.
            const size_t pos = counts + 32 + 5 + 16 + 5 + b.vertexCount * 8 + 5;
            ASSERT_EQ(bad[pos - 5], 2) << "the trapezoids' tag";
            ByteStoreLe32(bad.data() + pos, traps);
        }
        PathState* badPath = pathtest::Load(bad);
        EXPECT_FALSE(badPath) << at;
        if (badPath)
            PathDestroy(badPath);
    }
    PathBuilderDestroy(&b);
}

// The ground (map 0, the box 0..10) and a prop layer (map 1, the box
// 10..20 by -5..15) joined by a portal along x = 10: the ground registers
// its span, the layer's side is clipped to it, and both load paired, each
// point located in the trapezoid its builder gives.
TEST(PathWrite, AGroundAndAPropLayerJoinedByAPortal) {
    auto box = [](double x0, double y0, double x1, double y1, bool westPortal, bool eastPortal) {
        std::vector<PathSegment> s = {PathSegmentMake({x0, y0}, {x1, y0}), PathSegmentMake({x0, y1}, {x1, y1}),
                                      PathSegmentMake({x0, y0}, {x0, y1}), PathSegmentMake({x1, y0}, {x1, y1})};
        s[2].portal = westPortal ? 0 : 0xFFFF;
        s[3].portal = eastPortal ? 0 : 0xFFFF;
        return s;
    };
    const std::vector<PathSegment> segs[2] = {box(0, 0, 10, 10, false, true), box(10, -5, 20, 15, true, false)};
    const PathPoint2d seeds[2] = {{5, 5}, {15, 5}};
    CArray<PathPortalSpan> spans;
    CPathBuilder b[2];
    CArray<uint8_t> records[2];
    for (uint32_t m = 0; m < 2; ++m) {
        b[m].spans = &spans;
        b[m].portals.SetCount(1);
        b[m].portals[0].target = uint16_t(1 - m), b[m].portals[0].pairId = 7, b[m].portals[0].flags = 1;
        ASSERT_TRUE(PathBuilderBuild(&b[m], m, segs[m].data(), uint32_t(segs[m].size()), &seeds[m], 1, nullptr));
        ASSERT_TRUE(PathBuilderWrite(MAP_STAGE_BLOAT, &b[m], &seeds[m], 1, &records[m]));
    }
    PathState* path = pathtest::Load(PathWriteChunk({&records[0], &records[1]}, {0, 3}));
    ASSERT_TRUE(path);
    const PathMap* maps = path->staticData->map.Ptr();
    ASSERT_EQ(maps[0].portals.Count(), 1u);
    ASSERT_EQ(maps[1].portals.Count(), 1u);
    EXPECT_EQ(maps[0].portals[0].pair, &maps[1].portals[0]);
    const PathPortal& layer = maps[1].portals[0];
    ASSERT_GT(layer.count, 0u);
    EXPECT_EQ(layer.first[0]->yTop, 10);
    EXPECT_EQ(layer.first[layer.count - 1]->yBottom, 0);
    std::mt19937 rng(2);
    std::uniform_real_distribution<double> coord(-5, 25);
    const uint32_t base[2] = {0, uint32_t(maps[0].trapezoids.Count())};
    unsigned held = 0;
    for (int i = 0; i < 400; ++i) {
        const uint32_t m = uint32_t(i % 2);
        const PathPoint2d p = {coord(rng), coord(rng)};
        const Trapezoid* t = PathBuilderLocate(&b[m], p);
        if (!t)
            continue;
        ++held;
        const PathTrapezoid* loaded = FindTrapezoid(path, AgentPoint{float(p.x), float(p.y), m, 0});
        ASSERT_TRUE(loaded) << m << ' ' << p.x << ' ' << p.y;
        EXPECT_EQ(loaded->id, base[m] + t->index) << m << ' ' << p.x << ' ' << p.y;
    }
    EXPECT_GT(held, 50u);
    PathDestroy(path);
    for (CPathBuilder& k : b)
        PathBuilderDestroy(&k);
}

// Shelves from x 2 to the portal at x = 10 every unit, open to the west:
// 400 of them build, 600 put over 1024 trapezoids along one portal side
// (each shelf end adds a flat piece with the portal side) and fail the map.
TEST(PathWrite, APortalRunOf1024OrMoreFailsTheMap) {
    for (const int shelves : {400, 600}) {
        SCOPED_TRACE(shelves);
        const double top = shelves + 1;
        std::vector<PathSegment> segs = {PathSegmentMake({0, 0}, {0, top}), PathSegmentMake({0, 0}, {10, 0}),
                                         PathSegmentMake({0, top}, {10, top}), PathSegmentMake({10, 0}, {10, top})};
        segs[3].portal = 0;
        for (int y = 1; y <= shelves; ++y)
            segs.push_back(PathSegmentMake({2, double(y)}, {10, double(y)}));
        const PathPoint2d seed = {1, 1};
        CPathBuilder b;
        b.portals.SetCount(1);
        b.portals[0].flags = 1;
        LogQueueNode* log = LogQueueOpen(0);
        const bool built = PathBuilderBuild(&b, 0, segs.data(), uint32_t(segs.size()), &seed, 1, nullptr);
        bool logged = false;
        int severity;
        while (const char16_t* text = LogQueueRead(log, &severity))
            logged |= severity == 2 && std::u16string(text).find(u"map 0: a portal runs along") != std::u16string::npos;
        LogQueueClose(log);
        EXPECT_EQ(built, shelves == 400);
        EXPECT_EQ(logged, shelves == 600);
        if (built) {
            EXPECT_GE(b.portals[0].trapezoidList[SIDE_LEFT].count, unsigned(shelves));
        }
        PathBuilderDestroy(&b);
    }
}

// A seed outside the walls reaches the unbounded plane: the map is written
// all the same but fails, with the message.
TEST(PathWrite, UnboundedTrapezoidsFailTheMap) {
    std::mt19937 rng(3);
    const std::vector<PathSegment> walls = pathtest::MazeWalls(3, rng);
    const PathPoint2d seed = {-1, -1};
    CPathBuilder b;
    ASSERT_TRUE(PathBuilderBuild(&b, 0, walls.data(), uint32_t(walls.size()), &seed, 1, nullptr));
    LogQueueNode* log = LogQueueOpen(0);
    CArray<uint8_t> records;
    EXPECT_FALSE(PathBuilderWrite(MAP_STAGE_BLOAT, &b, &seed, 1, &records));
    bool logged = false;
    int severity;
    while (const char16_t* text = LogQueueRead(log, &severity))
        logged |= severity == 2 && std::u16string(text) == u"Failure: Infinite trapezoid bounds";
    LogQueueClose(log);
    EXPECT_TRUE(logged);
    EXPECT_GT(records.Count(), 0u);
    PathBuilderDestroy(&b);
}

}  // namespace
