// Decoration zones on a flat 6144-unit map (a terrain made by TrnCreate,
// flat at z = -100, one material of flag word 0): definitions, polygons
// against shapely (tools/dataset/zonegen.py), population, the level
// windows and the Zones chunk.
#include "engine/map/zones/zones.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "base/rtl/log.h"
#include "engine/gr/grcoretest.h"
#include "engine/map/mapvis.h"
#include "engine/map/terrain/terrain.h"
#include "engine/model/mdlinst.h"
#include "engine/model/model.h"
#include "testing/testing.h"

namespace mapzonestest {

// The map is 64 tiles of 96 units on a side, which makes 64, 32, 16, 8 and 4 chunks at levels 0 to
// 4, and 32 coverage cells of 192 units. The cell numbers expected further down follow from these
// sizes.
const MapRect RECT = {0, 0, 6144, 6144};
const ZnGridRect NO_GRID{};
// As a grid offset this is the -1 that asks ZnZoneAdd to rasterise the coverage grid itself. The
// grid rectangle passed with it is then just the empty NO_GRID.
constexpr uint32_t RASTERISE = 0xFFFFFFFFu;

// One layer as the tests write it. The tests fill it by position, so the field order is part of
// every call: radius, pattern, density, scale, fade class, clearance, then the models. The three
// vectors run in parallel, one element per model, and have to be overridden together because
// MakeDef indexes the thresholds and flags by the model count.
struct Layer {
    float radius;
    uint8_t pattern;
    float density;
    float scale = 0;
    uint32_t fadeClass = 1;
    float clearance = 0;
    std::vector<std::u16string> models = {u"tree.mdl"};
    std::vector<float> thresholds = {1.0f};
    std::vector<uint32_t> flags = {0};
};

// Turns the layers into the parallel arrays ZnDefCreate takes: one element per layer in the first
// group, one per model in thresholds, flags and names. The per-model arrays are simply joined
// layer by layer, and the models-per-layer counts tell where each layer's share ends. Id 0 asks
// for a fresh id.
ZnDef* MakeDef(CZones* zones, uint32_t id, const std::vector<Layer>& layers) {
    std::vector<uint32_t> fade, perLayer, flags;
    std::vector<float> radius, clearance, density, scale, thresholds;
    std::vector<uint8_t> pattern;
    std::vector<const char16_t*> names;
    for (const Layer& l : layers) {
        fade.push_back(l.fadeClass);
        radius.push_back(l.radius);
        clearance.push_back(l.clearance);
        density.push_back(l.density);
        scale.push_back(l.scale);
        pattern.push_back(l.pattern);
        perLayer.push_back(uint32_t(l.models.size()));
        for (size_t i = 0; i < l.models.size(); ++i) {
            // These pointers borrow the text of the caller's strings. They hold for the whole call
            // because the layers come in by const reference and nothing here changes them.
            names.push_back(l.models[i].c_str());
            thresholds.push_back(l.thresholds[i]);
            flags.push_back(l.flags[i]);
        }
    }
    return ZnDefCreate(zones, ZnDefSource{id, uint32_t(layers.size()), fade.data(), radius.data(), clearance.data(),
                                          density.data(), scale.data(), pattern.data(), perLayer.data(),
                                          thresholds.data(), flags.data(), names.data()});
}

// Clockwise squares and polygons (the inside lies right of every edge).
std::vector<CVector2> Square(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}};
}

// Adding a zone and entering it in the partition are two separate calls, made here together with a
// rasterised grid. Definition 0 binds none, which is enough for tests that only ask about the
// polygon or its coverage.
ZnZone* AddZone(CZones* zones, uint32_t def, const std::vector<CVector2>& v, uint8_t seed = 5, float height = 0) {
    ZnZone* zone = ZnZoneAdd(zones, def, unsigned(v.size()), v.data(), seed, height, RASTERISE, NO_GRID);
    ZnZoneInsertPartition(zones, zone);
    return zone;
}

// Copies the zone's part of the shared coverage array. A cell takes 2 bits, so four cells share a
// byte and the cell count is divided by 4. The division is exact because the grid's width is a
// multiple of 4: a row 8 cells wide takes 2 bytes.
std::vector<uint8_t> GridBytes(const CZones* zones, const ZnZone* zone) {
    const size_t n = size_t(zone->grid.x1 - zone->grid.x0) * size_t(zone->grid.y1 - zone->grid.y0) / 4;
    return std::vector<uint8_t>(zones->coverage.Ptr() + zone->gridOffset, zones->coverage.Ptr() + zone->gridOffset + n);
}

// What a placement shows, for comparing populations.
using Shown = std::tuple<float, float, float, float, float, float, float, unsigned>;
// Copies a cell's props out of the pool by value, so a result can still be compared after the cell
// has been cleared and grown again. The tests read the tuple by index: 0 to 2 position, 3 and 4
// forward, 5 scale, 6 opacity, 7 model index. An empty cell, or one outside the window, gives an
// empty vector.
std::vector<Shown> CellProps(CZones* zones, uint32_t level, int32_t x, int32_t y, uint32_t* slots = nullptr) {
    ZnProp* props = nullptr;
    uint32_t s = 0;
    const unsigned n = ZnMapGetCell(zones, level, x, y, &props, &s);
    if (slots)
        *slots = s;
    std::vector<Shown> out;
    for (unsigned i = 0; i < n; ++i)
        out.emplace_back(props[i].position.x, props[i].position.y, props[i].position.z, props[i].forward.x,
                         props[i].forward.y, props[i].scale, props[i].opacity, props[i].modelIndex);
    return out;
}

// Walks the half-open window row by row, so two equal windows give equal vectors and can be
// compared with a plain ==. The order of the cells counts as well as their props.
std::vector<Shown> WindowProps(CZones* zones, uint32_t level) {
    std::vector<Shown> all;
    const ZnCellRect& w = zones->levels[level].window;
    for (int32_t y = w.y0; y < w.y1; ++y)
        for (int32_t x = w.x0; x < w.x1; ++x) {
            auto cell = CellProps(zones, level, x, y);
            all.insert(all.end(), cell.begin(), cell.end());
        }
    return all;
}

class MapZones : public GrCore {
protected:
    void SetUp() override {
        GrCore::SetUp();
        ModelTestReset();
        m_log = LogQueueOpen(0);
        // The detail applies to zones objects created afterwards, so it has to be set before
        // ZnCreate below. It also undoes whatever detail an earlier test may have left.
        ZnSetDetail(1);
        MapVisSetAll();
        m_terrain = TrnCreate(CRect{RECT.x0, RECT.y0, RECT.x1, RECT.y1}, 0);
        m_zones = ZnCreate(RECT, 0);
        ZnSetTerrain(m_zones, m_terrain);
    }
    // The zones object goes before the terrain because it holds a pointer to it. The instance
    // count is read after that, and zero shows that destroying the zones gave back every model
    // instance the props held.
    void TearDown() override {
        if (m_zones)
            ZnDestroy(m_zones);
        TrnDestroy(m_terrain);
        EXPECT_EQ(ModelGetInstanceCount(), 0u);
        ModelTestReset();
        LogQueueClose(m_log);
        GrCore::TearDown();
    }
    // Stores a chunk's props at a level whose window is the whole map.
    void OpenWindow(uint32_t level) {
        // Makes the whole map the level's window without growing anything, so a test can populate
        // single chunks in the order it chooses. The grid is toroidal: if the map were wider than
        // the grid, two cells would share one word, hence the check against gridW first.
        ZnLevelWindow& w = m_zones->levels[level];
        ASSERT_LE(w.bounds.x1 - w.bounds.x0, int32_t(w.gridW));
        w.window = w.bounds;
        w.originX = w.bounds.x0;
        w.originY = w.bounds.y0;
    }
    // Sets one vertex of the height grid. Heights grow downward: -100 is ground 100 units above
    // the water line at 0, and 120 lies 120 units under it.
    void SetHeight(uint32_t x, uint32_t y, float z) { m_terrain->mapMgr.m_heights.At(x, y) = z; }

    CTerrain* m_terrain = nullptr;
    CZones* m_zones = nullptr;
    LogQueueNode* m_log = nullptr;
};

}  // namespace mapzonestest

using namespace mapzonestest;

// The comparison is strict, so a radius equal to a bound moves up a level: 9.6 is not below 1 x
// 9.6 and takes level 1, and 76.8 is not below 8 x 9.6 and takes level 4. Larger radii such as 500
// stay at 4, the last level.
TEST(MapZonesDef, LevelsAndFadeStartsFollowRadiusAndDetail) {
    const struct {
        float radius;
        uint32_t level;
    } levels[] = {{0, 0}, {9.59f, 0}, {9.6f, 1}, {19.19f, 1}, {19.2f, 2}, {38.4f, 3}, {76.79f, 3}, {76.8f, 4}, {500, 4}};
    for (const auto& c : levels)
        EXPECT_EQ(ZnLevelOfRadius(c.radius), c.level) << c.radius;
    const struct {
        uint32_t level, detail, fadeClass;
        float distance, fadeStart;
    } fades[] = {
        {0, 1, 2, 1920, 960},     // half of D, not D - 2000
        {0, 1, 0, 1920, 1420},
        {0, 2, 1, 7680, 6680},    // level 0 at detail 2: 3840 a step
        {1, 1, 7, 4416, 3416},    // other classes act as 1
        {4, 2, 2, 30720, 28720},
    };
    // The starts lie 500 short of the distance for class 0, 1000 for class 1 and 2000 for class 2,
    // as in 30720 - 2000 = 28720. At 1920 the class 2 margin would give -80, so half the distance
    // stands in for it. The values are whole numbers, which lets them be compared exactly.
    for (const auto& c : fades) {
        EXPECT_EQ(ZnLevelDistance(c.level, c.detail), c.distance);
        EXPECT_EQ(ZnFadeStart(c.distance, c.fadeClass), c.fadeStart);
    }
}

TEST_F(MapZones, DefinitionIdsAreReusedAndGroundCoverListedOnce) {
    // A layer without models still makes a definition and takes id 1. It only leaves a line in the
    // log.
    ZnDef* empty = MakeDef(m_zones, 0, {{5, 0, 1, 0, 1, 0, {}, {}, {}}});
    EXPECT_EQ(empty->id, 1u);
    EXPECT_TRUE(TestLogHas(TestLogRead(m_log), 1, u"Zones: Zone id #1 has zero models"));
    ZnDef* grass = MakeDef(m_zones, 0, {{5, 0, 1, 0, 1, 0, {u"Tuft.mdl", u"moss.mdl"}, {0.5f, 1}, {0, 0}},
                                        {80, 0, 1}});
    // An id given by the caller is taken as it is, so 3 to 6 stay unused. The first model repeats
    // one of definition 2 in capitals, to check that the listing ignores case.
    ZnDef* more = MakeDef(m_zones, 7, {{3, 0, 1, 0, 1, 0, {u"TUFT.MDL", u"fern.mdl"}, {0.5f, 1}, {0, 0}}});
    EXPECT_EQ(grass->id, 2u);
    EXPECT_EQ(more->id, 7u);
    EXPECT_EQ(grass->layers[0].level, 0u);
    EXPECT_EQ(grass->layers[1].level, 4u);
    EXPECT_EQ(std::u16string(grass->models[1].name), u"moss.mdl");
    EXPECT_ASSERT(MakeDef(m_zones, 7, {{3, 0, 1}}), "!m_defArray[id]");

    // No zone is bound here, so the reference is taken by hand. It makes definition 2 the one that
    // the referenced-only listing reports, and it also keeps that definition through the purge
    // below.
    ZnDefAddRef(grass);
    CArray<const char16_t*> names;
    ZnDefListGroundCover(m_zones, true, &names);
    ASSERT_EQ(names.Count(), 2u);  // the unreferenced definition 7 left out
    // The names are appended to the array without clearing it, so the second listing starts at
    // index 2. The repeated tuft shows up once, in the spelling of the lower id, and tree.mdl
    // stays out because its layer is at level 4.
    ZnDefListGroundCover(m_zones, false, &names);
    std::vector<std::u16string> all(names.begin() + 2, names.end());
    EXPECT_EQ(all, (std::vector<std::u16string>{u"Tuft.mdl", u"moss.mdl", u"fern.mdl"}));

    ZnDefPurgeUnused(m_zones);  // 1 and 7 go, 7 freed last
    EXPECT_FALSE(m_zones->defArray[1]);
    // Freed ids are used before new ones and the last one freed comes first: 7, then 1, although 3
    // has never been given out.
    EXPECT_EQ(MakeDef(m_zones, 0, {{3, 0, 1}})->id, 7u);
    EXPECT_EQ(MakeDef(m_zones, 0, {{3, 0, 1}})->id, 1u);
    // The first release brings the count to zero but leaves the definition in place, since
    // unreferenced definitions go in ZnDefPurgeUnused. That is why the second call can still read
    // the count and assert on it.
    ZnDefRelease(grass);
    EXPECT_ASSERT(ZnDefRelease(grass), "def->refCount");
}

TEST_F(MapZones, GroundCoverRegistrationGivesIdsAndSizes) {
    const char16_t* names[] = {u"a.mdl", u"b.mdl", u"A.MDL", u"c.mdl", u"d.mdl"};
    const uint8_t codes[] = {0, 1, 9, 2, 15};
    // The third name repeats the first in capitals. It takes neither an id nor its own size code,
    // so c.mdl gets id 3 and a.mdl keeps 8 x 8. Code 15 gives 8 x 2^8 by 8 x 2^7, which is 2048 x
    // 1024.
    ZnTextureRegister(m_zones, 5, names, codes);
    const struct {
        const char16_t* name;
        uint32_t id, width, height;
    } cases[] = {{u"A.mdl", 1, 8, 8}, {u"b.mdl", 2, 16, 8}, {u"c.mdl", 3, 16, 16}, {u"d.mdl", 4, 2048, 1024}};
    for (const auto& c : cases) {
        const ZnGroundCover* cover = ZnTextureFind(m_zones, c.name);
        ASSERT_TRUE(cover);
        EXPECT_EQ(cover->id, c.id);
        EXPECT_EQ(cover->width, c.width);
        EXPECT_EQ(cover->height, c.height);
    }
    uint32_t sizes[4];
    // Starts at the repeated name, so the lookup has to ignore case here too. The sizes come back
    // flat, a width and height pair per name. A name that was never registered is a caller's error
    // and asserts.
    ZnTextureGetSizes(m_zones, 2, &names[2], sizes);
    EXPECT_EQ(std::vector<uint32_t>(sizes, sizes + 4), (std::vector<uint32_t>{8, 8, 16, 16}));
    const char16_t* unknown = u"x.mdl";
    EXPECT_ASSERT(ZnTextureGetSizes(m_zones, 1, &unknown, sizes), "def");
    // Registering again replaces the list: ids restart at 1.
    ZnTextureRegister(m_zones, 1, &names[3], &codes[3]);
    EXPECT_FALSE(ZnTextureFind(m_zones, u"a.mdl"));
    EXPECT_EQ(ZnTextureFind(m_zones, u"c.mdl")->id, 1u);
    // The distance grows with the larger of the height and the diameter: a height of 600 and a
    // radius of 300 give the same result, about 4073. It is then held between 3000 and 16000,
    // which the last two cases reach from either side (about 272 and 61089 before the limits).
    EXPECT_FLOAT_EQ(ZnImpostorDistance(600, 90), 600 * 5.208333492279053f / 0.7673270106315613f);
    EXPECT_FLOAT_EQ(ZnImpostorDistance(100, 300), 600 * 5.208333492279053f / 0.7673270106315613f);
    EXPECT_EQ(ZnImpostorDistance(10, 20), 3000.0f);
    EXPECT_EQ(ZnImpostorDistance(9000, 20), 16000.0f);
}

TEST_F(MapZones, OnePolygonAlwaysGivesTheSameTreeAndGrid) {
    const std::vector<CVector2> poly = {{500, 400}, {700, 1900}, {1500, 2300}, {1200, 1100}, {2300, 700}};
    const ZnZone* a = AddZone(m_zones, 0, poly);
    // Taken while the array holds the first zone alone, so it is that zone's node count. The
    // second zone's nodes then follow directly behind.
    const unsigned nodesA = m_zones->nodes.Count();
    const ZnZone* b = AddZone(m_zones, 0, poly);
    ASSERT_EQ(m_zones->nodes.Count(), 2 * nodesA);
    for (unsigned i = 0; i < nodesA; ++i) {
        const ZnNode &p = m_zones->nodes[unsigned(a->root) + i], &q = m_zones->nodes[unsigned(b->root) + i];
        EXPECT_EQ(std::make_tuple(p.x, p.y, p.dx, p.dy), std::make_tuple(q.x, q.y, q.dx, q.dy));
        // Child links are indices into the shared array, so two equal trees differ by their roots.
        // Subtracting the root makes them comparable, while -1 means no child and has to stay as
        // it is. The loop relies on the root being the lowest index of a zone's nodes.
        EXPECT_EQ(p.front < 0 ? -1 : p.front - a->root, q.front < 0 ? -1 : q.front - b->root);
        EXPECT_EQ(p.back < 0 ? -1 : p.back - a->root, q.back < 0 ? -1 : q.back - b->root);
    }
    EXPECT_EQ(GridBytes(m_zones, a), GridBytes(m_zones, b));
    // The polygon's smallest x is 500, and 500 / 192 = 2.6 puts it in cell 2. A width that is a
    // multiple of 4 lets each row of the grid fill whole bytes.
    EXPECT_EQ(a->grid.x0, 2);
    EXPECT_EQ((a->grid.x1 - a->grid.x0) % 4, 0);
    EXPECT_FALSE(GridBytes(m_zones, a).empty());
}

// A concave, clockwise polygon: points, segments, circles and the coverage
// codes against shapely.
TEST_F(MapZones, PolygonTestsAndCoverageMatchShapely) {
    const std::vector<CVector2> poly = {{300, 250},   {420, 1650}, {1300, 2100}, {1000, 1150},
                                        {1900, 1500}, {2250, 800}, {1250, 600},  {1500, 180}};
    const ZnZone* zone = AddZone(m_zones, 0, poly);
    // Distance to the nearest edge, the closing edge from the last vertex to the first included.
    // It serves to leave out samples within a unit of the border, where float rounding could
    // decide the answer differently from shapely.
    auto edgeDist = [&](float x, float y) {
        float best = 1e30f;
        for (size_t i = 0; i < poly.size(); ++i)
            best = std::fmin(best, std::sqrt(MathDistSqPointSegment2({x, y}, poly[i], poly[(i + 1) % poly.size()])));
        return best;
    };
    // The fixed seed repeats the same samples on each run. Coordinates from 0 to 2500 reach past
    // the polygon on all sides, so points fall both inside and outside.
    std::mt19937 random(12345);
    std::uniform_real_distribution<float> coord(0, 2500), len(-600, 600), radius(5, 300);
    std::vector<CVector2> points;
    std::vector<std::array<float, 4>> segments;
    std::vector<std::array<float, 3>> circles;
    while (points.size() < 400) {
        const float x = coord(random), y = coord(random);
        if (edgeDist(x, y) >= 1)
            points.push_back({x, y});
    }
    // Segments start at a point already known to be clear of the edges, but their far end may land
    // anywhere and is checked later. A circle is kept when its radius differs from the edge
    // distance by a unit or more, so there may be fewer than 300 of them.
    for (int i = 0; i < 300; ++i) {
        const CVector2& p = points[size_t(i)];
        segments.push_back({p.x, p.y, p.x + len(random), p.y + len(random)});
        const float r = radius(random);
        if (std::fabs(edgeDist(p.x, p.y) - r) >= 1)
            circles.push_back({p.x, p.y, r});
    }
    // The query is built as JSON text. std::to_string writes six decimals, so the reference sees
    // coordinates a tiny fraction of a unit off, far less than the one-unit margin kept around the
    // edges.
    std::string q = R"({"op": "polygon", "polygon": [)";
    for (size_t i = 0; i < poly.size(); ++i)
        q += (i ? ", [" : "[") + std::to_string(poly[i].x) + ", " + std::to_string(poly[i].y) + "]";
    q += R"(], "points": [)";
    for (size_t i = 0; i < points.size(); ++i)
        q += (i ? ", [" : "[") + std::to_string(points[i].x) + ", " + std::to_string(points[i].y) + "]";
    q += R"(], "segments": [)";
    for (size_t i = 0; i < segments.size(); ++i)
        q += (i ? ", [" : "[") + std::to_string(segments[i][0]) + ", " + std::to_string(segments[i][1]) + ", " +
             std::to_string(segments[i][2]) + ", " + std::to_string(segments[i][3]) + "]";
    q += R"(], "circles": [)";
    for (size_t i = 0; i < circles.size(); ++i)
        q += (i ? ", [" : "[") + std::to_string(circles[i][0]) + ", " + std::to_string(circles[i][1]) + ", " +
             std::to_string(circles[i][2]) + "]";
    q += R"(], "cells": [)";
    // The cells of the zone's own grid, row by row. The answers come back in this order and are
    // matched by index.
    std::vector<std::pair<int, int>> cells;
    for (int cy = zone->grid.y0; cy < zone->grid.y1; ++cy)
        for (int cx = zone->grid.x0; cx < zone->grid.x1; ++cx)
            cells.push_back({cx, cy});
    for (size_t i = 0; i < cells.size(); ++i)
        q += (i ? ", [" : "[") + std::to_string(cells[i].first) + ", " + std::to_string(cells[i].second) + "]";
    const std::string answer = TestRunReference("tools/dataset/zonegen.py", q + "]}");
    // {"points": [true, ...], "segments": [[true, false], ...], "circles": [...], "cells": [3, ...]}
    auto list = [&](const char* key) {
        const size_t start = answer.find(key);
        std::vector<std::string> items;
        size_t pos = answer.find('[', start) + 1;
        int depth = 0;
        std::string cur;
        for (; pos < answer.size(); ++pos) {
            const char c = answer[pos];
            if (c == '[')
                ++depth;
            // The order of the three depth steps matters. An opening bracket raises the depth
            // before this check and a closing one lowers it after, so an inner bracket is kept in
            // the item while the outer one, met at depth 0, ends the list.
            if (depth == 0 && (c == ',' || c == ']')) {
                if (!cur.empty())
                    items.push_back(cur);
                cur.clear();
                if (c == ']')
                    break;
                continue;
            }
            if (c == ']')
                --depth;
            if (c != ' ')
                cur += c;
        }
        return items;
    };
    const auto pointAnswers = list("\"points\""), segmentAnswers = list("\"segments\""),
               circleAnswers = list("\"circles\""), cellAnswers = list("\"cells\"");
    ASSERT_EQ(pointAnswers.size(), points.size());
    for (size_t i = 0; i < points.size(); ++i)
        EXPECT_EQ(ZnZonePointInside(m_zones, zone, points[i]), pointAnswers[i] == "true") << i;
    ASSERT_EQ(segmentAnswers.size(), segments.size());
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& s = segments[i];
        // Segments that end within a unit of an edge may round either way.
        if (edgeDist(s[2], s[3]) < 1)
            continue;
        bool whole = false;
        // The test takes a start and an offset, not two end points, hence the subtraction. Both
        // results are written out as "[some,whole]" to match the text of the reference's pair.
        const bool some = ZnZoneSegmentTest(m_zones, zone, {s[0], s[1]}, {s[2] - s[0], s[3] - s[1]}, &whole);
        EXPECT_EQ(std::string(some ? "[true," : "[false,") + (whole ? "true]" : "false]"), segmentAnswers[i]) << i;
    }
    // The circle test is the tree's: a circle across the line of an edge
    // whose side is empty fails even where the edge itself lies elsewhere,
    // so on a concave polygon it may refuse a circle that fits; it never
    // takes one that does not.
    ASSERT_EQ(circleAnswers.size(), circles.size());
    unsigned agree = 0;
    for (size_t i = 0; i < circles.size(); ++i) {
        const bool mine = ZnZoneInsideCircle(m_zones, zone, {circles[i][0], circles[i][1]}, circles[i][2]);
        if (mine) {
            EXPECT_EQ(circleAnswers[i], "true") << i;
        }
        agree += mine == (circleAnswers[i] == "true");
    }
    // Nine tenths of the circles have to agree, written with multiplications to stay in integers:
    // of 290 circles, at least 261. The strict check in the loop covers the other direction, where
    // a circle must not be accepted wrongly.
    EXPECT_GE(agree * 10, unsigned(circles.size()) * 9);
    // On a convex polygon the two agree.
    const ZnZone* convex = AddZone(m_zones, 0, {{3000, 3000}, {3100, 4000}, {4200, 3900}, {4000, 3100}});
    // Each row is x, y, radius and the expected answer. From (3500, 3500) the nearest edge is
    // nearly 450 units away, so 300 fits and 520 does not. The last centre lies outside the
    // polygon, where even a small circle has to fail.
    for (const auto& c : std::vector<std::array<float, 4>>{{3500, 3500, 300, 1}, {3500, 3500, 520, 0},
                                                           {3200, 3200, 90, 1}, {3200, 3200, 200, 0},
                                                           {4500, 3500, 50, 0}})
        EXPECT_EQ(ZnZoneInsideCircle(m_zones, convex, {c[0], c[1]}, c[2]), c[3] != 0) << c[2];
    ASSERT_EQ(cellAnswers.size(), cells.size());
    unsigned seen[4] = {};
    for (size_t i = 0; i < cells.size(); ++i) {
        // The reference answers -1 for a cell it gives no code for, and such a cell is left out of
        // the comparison. The counts after the loop make sure that the remaining cells still show
        // each of the codes 0, 1 and 3.
        if (cellAnswers[i] == "-1")
            continue;
        const uint32_t code = ZnZoneCoverAt(m_zones, zone, cells[i].first, cells[i].second);
        EXPECT_EQ(std::to_string(code), cellAnswers[i]) << cells[i].first << "," << cells[i].second;
        ++seen[code];
    }
    EXPECT_GT(seen[0], 0u);
    EXPECT_GT(seen[1], 0u);
    EXPECT_GT(seen[3], 0u);
}

TEST_F(MapZones, SmallAndClippedPolygonsAndChunkCoverage) {
    // A triangle inside one cell, touching none of its edges: no coverage.
    const ZnZone* tiny = AddZone(m_zones, 0, {{400, 400}, {420, 480}, {470, 410}});
    std::vector<uint8_t> bytes = GridBytes(m_zones, tiny);
    EXPECT_EQ(bytes, std::vector<uint8_t>(bytes.size(), 0));
    // Wholly off the map: an empty grid, not a negative one.
    const ZnZone* off = AddZone(m_zones, 0, Square(7000, 7000, 8000, 8000));
    EXPECT_EQ(off->grid.x1, off->grid.x0);
    // Chunk 18 of level 2 starts at 18 x 384 = 6912 and overlaps the square, yet the answer is 0
    // because the grid is clipped to the map and holds no cells.
    EXPECT_EQ(ZnZoneChunkCoverage(m_zones, off, 2, 18, 18), 0u);
    // A square off the cell lines: inner cells 3, the rim's cells 1.
    const ZnZone* square = AddZone(m_zones, 0, Square(100, 100, 1400, 1400));
    // 1400 / 192 = 7.3, so the square spans cells 0 to 7 and both rims cut through their cells.
    // Chunk (1, 1) of level 2 is cells 2 and 3 each way, all inside. Chunk (0, 0) of level 3 is
    // cells 0 to 3 and takes in the rim, so it answers 1.
    EXPECT_EQ(square->grid.x0, 0);
    EXPECT_EQ(square->grid.x1, 8);
    EXPECT_EQ(ZnZoneCoverAt(m_zones, square, 3, 3), ZONE_COVER_INSIDE);
    EXPECT_EQ(ZnZoneCoverAt(m_zones, square, 0, 3), ZONE_COVER_EDGE);
    EXPECT_EQ(ZnZoneCoverAt(m_zones, square, 7, 7), ZONE_COVER_EDGE);
    EXPECT_EQ(ZnZoneChunkCoverage(m_zones, square, 2, 1, 1), ZONE_COVER_INSIDE);
    EXPECT_EQ(ZnZoneChunkCoverage(m_zones, square, 3, 0, 0), ZONE_COVER_EDGE);
    // A grid as a chunk brings it: cells (2..5, 2..3), every one inside. A
    // chunk reaching past the grid answers 1 though all its cells there are
    // 3; one within it 3.
    const uint32_t offset = m_zones->coverage.Count();
    // Two bytes are eight cells of 2 bits, each with code 3, which is exactly the 4 x 2 rectangle
    // given below. The offset is taken before they are added and so points at the first of them.
    m_zones->coverage.Add(0xFF);
    m_zones->coverage.Add(0xFF);
    const std::vector<CVector2> any = Square(384, 384, 1152, 768);
    const ZnZone* given = ZnZoneAdd(m_zones, 0, 4, any.data(), 0, 0, offset, ZnGridRect{2, 2, 6, 4});
    EXPECT_EQ(ZnZoneChunkCoverage(m_zones, given, 3, 0, 0), ZONE_COVER_EDGE);
    EXPECT_EQ(ZnZoneChunkCoverage(m_zones, given, 2, 1, 1), ZONE_COVER_INSIDE);
    // A level-0 chunk is half a coverage cell wide: chunk (9, 5) starts at (864, 480), in cell (4,
    // 2) of the grid. A level-1 chunk is exactly one cell, so (9, 9) below is a cell outside the
    // rectangle.
    EXPECT_EQ(ZnZoneChunkCoverage(m_zones, given, 0, 9, 5), ZONE_COVER_INSIDE);
    EXPECT_EQ(ZnZoneChunkCoverage(m_zones, given, 1, 9, 9), 0u);
}

// ---------------------------------------------------------------- population

TEST_F(MapZones, PatternFourFillsEverySlotAtSlotPlusRadiusPlusJitter) {
    MakeDef(m_zones, 1, {{20, 4, 1.0f}});
    // The square reaches past the map on every side, so no chunk is cut by an edge and the
    // coverage leaves all five slots open. The other population tests use the same square for this
    // reason.
    AddZone(m_zones, 1, Square(-10, -10, 6200, 6200));
    OpenWindow(2);
    ZnPopulateChunk(m_zones, 2, 3, 3);
    uint32_t slots = 0;
    const auto props = CellProps(m_zones, 2, 3, 3, &slots);
    ASSERT_EQ(props.size(), 5u);
    EXPECT_EQ(slots, 0x1Fu);
    const float sx[5] = {0.6f, 0.8f, 0.4f, 0.0f, 0.2f}, sy[5] = {0.8f, 0.2f, 0.4f, 0.6f, 0.0f};
    // A slot's room for jitter is 0.4 of the chunk less the prop's diameter: 153.6 - 40 = 113.6.
    // For slot 0 the x is 1152 + 230.4 + 133.6 = 1516. The sums below are compared exactly, so
    // their grouping is part of the expected value.
    const float span = 384, jitter = span * 0.4f - 40;
    for (unsigned i = 0; i < 5; ++i) {
        EXPECT_EQ(std::get<0>(props[i]), 1152 + span * sx[i] + (20 + jitter)) << i;
        EXPECT_EQ(std::get<1>(props[i]), 1152 + span * sy[i] + (20 + jitter)) << i;
        EXPECT_EQ(std::get<2>(props[i]), -100.0f);
    }
    EXPECT_EQ(ModelGetInstanceCount(), 5u);
    // A level-4 layer wider than a fifth of its chunk has a negative
    // jitter: its props move toward the slot corner.
    MakeDef(m_zones, 2, {{400, 4, 1.0f}});
    AddZone(m_zones, 2, Square(-10, -10, 6200, 6200));
    OpenWindow(4);
    ZnPopulateChunk(m_zones, 4, 1, 1);
    const auto wide = CellProps(m_zones, 4, 1, 1);
    ASSERT_EQ(wide.size(), 5u);
    // With radius 400 the jitter is 614.4 - 800 = -185.6, and slot 2 lands at 1536 + 614.4 + 214.4
    // = 2364.8. The negative value is used as it is, not clamped to zero.
    EXPECT_EQ(std::get<0>(wide[2]), 1536 + 1536 * 0.4f + (400 + (1536 * 0.4f - 800)));
}

TEST_F(MapZones, PopulationIsReproducibleAndLayersShareTheSlots) {
    // Radius 25 and radius 30 both give level 2, so the two layers compete for the same five slots
    // of a chunk. The second model of the sparse layer has the flag ZONE_MODEL_SHRINK_ONLY
    // (0x800).
    const Layer sparse{25, 0, 0.5f, 0.3f, 1, 0, {u"a.mdl", u"b.mdl"}, {0.4f, 1.0f}, {0, 0x800}};
    const Layer dense{30, 4, 1.0f};
    MakeDef(m_zones, 1, {sparse});
    MakeDef(m_zones, 2, {sparse, dense});
    OpenWindow(2);
    std::vector<std::vector<Shown>> firstRun;
    uint32_t sparseSlots = 0;
    {
        AddZone(m_zones, 1, Square(-10, -10, 6200, 6200), 9);
        for (int32_t x = 0; x < 16; ++x)
            ZnPopulateChunk(m_zones, 2, x, 7);
        for (int32_t x = 0; x < 16; ++x)
            firstRun.push_back(CellProps(m_zones, 2, x, 7, x == 4 ? &sparseSlots : nullptr));
        // Again, in another order: the same props.
        ZnMapClearRect(m_zones, 2, ZnCellRect{0, 7, 16, 8});
        for (int32_t x = 15; x >= 0; --x)
            ZnPopulateChunk(m_zones, 2, x, 7);
        for (int32_t x = 0; x < 16; ++x)
            EXPECT_EQ(CellProps(m_zones, 2, x, 7), firstRun[size_t(x)]) << x;
    }
    unsigned placed = 0;
    std::map<float, unsigned> scales;
    for (const auto& cell : firstRun)
        for (const Shown& s : cell) {
            ++placed;
            ++scales[std::get<5>(s)];
            // Scales come in steps of 0.004, so dividing by the step has to give nearly a whole
            // number. A layer scale of 0.3 keeps them between 0.7 and 1.3.
            const float step = std::get<5>(s) / 0.004f;
            EXPECT_NEAR(step, std::round(step), 1e-3f);
            if (std::get<7>(s) == 1) {
                EXPECT_LE(std::get<5>(s), 1.0f);  // the 0x800 model only shrinks
            }
            EXPECT_GE(std::get<5>(s), 0.7f - 1e-6f);
            EXPECT_LE(std::get<5>(s), 1.3f + 1e-6f);
        }
    // Sixteen chunks offer 80 slots and the density is 0.5, so the bounds are wide on purpose:
    // they only rule out a scatter that places almost nothing or nearly everything.
    EXPECT_GT(placed, 10u);
    EXPECT_LT(placed, 70u);
    EXPECT_GT(scales.size(), 3u);
    // The second half needs chunk 4 partly filled. Were it empty or full, adding the dense layer
    // could not show that the sparse props keep their places and that the free slots are filled
    // after them.
    ASSERT_NE(sparseSlots, 0u);
    ASSERT_NE(sparseSlots, 0x1Fu);

    // The same zone seed with a second, dense layer: the sparse layer's props
    // first, as before, then the dense one in every slot left.
    ZnMapClearRect(m_zones, 2, ZnCellRect{0, 7, 16, 8});
    // The cells are emptied first because a stored prop points at its layer and definition.
    // Clearing the zones also frees the definition ids: making 1 and 2 again would assert if they
    // were still in use.
    ZnZonesClear(m_zones);
    MakeDef(m_zones, 1, {sparse});
    MakeDef(m_zones, 2, {sparse, dense});
    AddZone(m_zones, 2, Square(-10, -10, 6200, 6200), 9);
    ZnPopulateChunk(m_zones, 2, 4, 7);
    uint32_t slots = 0;
    const auto both = CellProps(m_zones, 2, 4, 7, &slots);
    EXPECT_EQ(slots, 0x1Fu);
    ASSERT_EQ(both.size(), 5u);
    const auto& alone = firstRun[4];
    EXPECT_EQ(std::vector<Shown>(both.begin(), both.begin() + long(alone.size())), alone);
}

// The scatter against a float32 transcription (tools/dataset/zonegen.py,
// the generator of tools/numref.py) for each pattern.
TEST_F(MapZones, ScatterMatchesTheReferenceBitForBit) {
    OpenWindow(2);
    const std::vector<std::pair<int, int>> chunks = {{3, 4}, {10, 2}, {0, 0}, {15, 15}, {7, 9}, {12, 5}, {2, 13}};
    // Each pattern starts from an empty window and a new definition under the same id. The zone
    // seed stays 9, so the results differ by the pattern and its density alone.
    for (uint8_t pattern = 0; pattern < 5; ++pattern) {
        ZnMapClearRect(m_zones, 2, m_zones->levels[2].bounds);
        ZnZonesClear(m_zones);
        const float density = pattern == 4 ? 1.0f : 0.9f;
        MakeDef(m_zones, 1, {{25, pattern, density, 0.3f}});
        AddZone(m_zones, 1, Square(-10, -10, 6200, 6200), 9);
        std::string q = R"({"op": "scatter", "level": 2, "seed": 9, "radius": 25, "density": )" +
                        std::to_string(density) + R"(, "scale": 0.3, "pattern": )" + std::to_string(pattern) +
                        R"(, "chunks": [)";
        for (size_t i = 0; i < chunks.size(); ++i)
            q += (i ? ", [" : "[") + std::to_string(chunks[i].first) + ", " + std::to_string(chunks[i].second) + "]";
        const std::string answer = TestRunReference("tools/dataset/zonegen.py", q + "]}");
        std::string mine = "[";
        // Writes the bits of a float as eight hex digits, so 1.0 becomes "3f800000". Comparing
        // this text is a bit-for-bit comparison and cannot hide a difference in the last place the
        // way decimals could.
        auto hex = [](float f) {
            uint32_t b;
            std::memcpy(&b, &f, 4);
            char text[16];
            std::snprintf(text, sizeof text, "\"%08x\"", b);
            return std::string(text);
        };
        unsigned placed = 0;
        std::vector<std::pair<float, float>> forwards;
        for (size_t c = 0; c < chunks.size(); ++c) {
            ZnPopulateChunk(m_zones, 2, chunks[c].first, chunks[c].second);
            ZnProp* props = nullptr;
            uint32_t slots = 0;
            const unsigned n = ZnMapGetCell(m_zones, 2, chunks[c].first, chunks[c].second, &props, &slots);
            mine += c ? ", [" : "[";
            unsigned k = 0;
            // The props of a cell are stored packed, with no gaps for empty slots. With a single
            // layer they follow the slot order, so a prop's index is the number of used slots
            // below its own: for slots 1, 2 and 4 the props are 0, 1 and 2.
            for (unsigned slot = 0; slot < 5; ++slot) {
                if (!(slots & (1u << slot)))
                    continue;
                ASSERT_LT(k, n);
                const ZnProp& p = props[k++];
                // The angle's cosine and sine may differ from numpy's in the
                // last place: compared apart.
                mine += std::string(k > 1 ? ", [" : "[") + std::to_string(slot) + ", " + hex(p.position.x) + ", " +
                        hex(p.position.y) + ", " + hex(p.scale) + "]";
                forwards.push_back({p.forward.x, p.forward.y});
                ++placed;
            }
            mine += "]";
        }
        // The reference gives [slot, x, y, forward x, forward y, scale].
        std::string expected;
        std::vector<std::pair<float, float>> theirs;
        // Rewrites the reference's answer into the form built above. Text outside the quotes is
        // copied as it stands, and each group of five quoted words is cut down to x, y and scale,
        // with the two forward words moved to their own list.
        for (size_t pos = 0; pos < answer.size();) {
            const size_t open = answer.find("\"", pos);
            if (open == std::string::npos) {
                expected += answer.substr(pos);
                break;
            }
            expected += answer.substr(pos, open - pos);
            // Five quoted words: x, y, forward x and y (set apart), scale.
            std::vector<std::string> words;
            size_t at = open, end = open;
            // Steps from one quoted word to the next and keeps the quotes, since the local text
            // has them too. After the fifth word only the end position is used, to go on right
            // behind it.
            for (int w = 0; w < 5; ++w) {
                end = answer.find('"', at + 1);
                words.push_back(answer.substr(at, end - at + 1));
                at = answer.find('"', end + 1);
            }
            auto asFloat = [](const std::string& w) {
                // Skips the opening quote, reads the eight hex digits and copies the bits back
                // into a float.
                const uint32_t b = uint32_t(std::stoul(w.substr(1, 8), nullptr, 16));
                float f;
                std::memcpy(&f, &b, 4);
                return f;
            };
            theirs.push_back({asFloat(words[2]), asFloat(words[3])});
            expected += words[0] + ", " + words[1] + ", " + words[4];
            pos = end + 1;
        }
        EXPECT_EQ(mine + "]", expected) << "pattern " << int(pattern);
        ASSERT_EQ(forwards.size(), theirs.size());
        for (size_t i = 0; i < forwards.size(); ++i) {
            EXPECT_NEAR(forwards[i].first, theirs[i].first, 1e-6f);
            EXPECT_NEAR(forwards[i].second, theirs[i].second, 1e-6f);
        }
        EXPECT_GT(placed, 0u) << int(pattern);
    }
}

TEST_F(MapZones, TerrainTestKeepsDryWaterAndTileRules) {
    CVector3 n;
    // Light below the full 255 at every vertex makes a passing test answer 0. The value 1, for
    // fully lit, is checked separately further down.
    for (uint32_t y = 0; y <= 64; ++y)
        for (uint32_t x = 0; x <= 64; ++x)
            m_terrain->mapMgr.m_intensity.At(x, y) = 200;
    // The point (1000, 5000) lies on tile column 10, row 11; radius 10
    // reaches vertices 10..11 across and 10..12 down.
    const struct {
        const char* what;
        float height;   // every vertex
        float bump;     // vertex (11, 11)
        uint32_t flags;
        float zoneHeight;
        int expected;
    } cases[] = {
        {"dry on ground 100 above the water", -100, -100, 0, 0, 0},
        {"dry fails where a vertex stands within 16", -100, -15, 0, 0, 2},
        {"dry at exactly 16 above", -100, -16, 0, 0, 0},
        {"a water model at the water line", 0, 0, ZONE_MODEL_WATER, 0, 0},
        {"a water model on dry ground", -100, -100, ZONE_MODEL_WATER, 0, 2},
        {"a floating model below the water", 50, 50, ZONE_MODEL_FLOATS, 0, 0},
        {"deep water 120 below", 120, 120, ZONE_MODEL_DEEP_WATER, 0, 0},
        {"deep water fails on a shallow vertex", 120, 119, ZONE_MODEL_DEEP_WATER, 0, 2},
        {"the water test skipped", 500, 500, ZONE_MODEL_NO_WATER_TEST, 0, 0},
        {"dry ground relative to a raised water height", -1100, -1100, 0, -1000, 0},
    };
    for (const auto& c : cases) {
        // Tile rows count down from the map's upper edge: (6144 - 5000) / 96 = 11.9 gives row 11.
        // The block of vertices set here is larger than the radius reaches, and the one odd vertex
        // is written after it. A single vertex is enough to fail the test, as with 119 among 120.
        for (uint32_t y = 8; y < 16; ++y)
            for (uint32_t x = 8; x < 16; ++x)
                SetHeight(x, y, c.height);
        SetHeight(11, 11, c.bump);
        EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 10, c.zoneHeight, c.flags, &n), c.expected) << c.what;
    }
    // Puts the ground back to 100 above the water, so that the water rule passes and the results
    // below depend on the tile flags alone.
    for (uint32_t y = 8; y < 16; ++y)
        for (uint32_t x = 8; x < 16; ++x)
            SetHeight(x, y, -100);
    EXPECT_EQ(ZnTerrainTest(m_zones, -5, 5000, 10, 0, 0, &n), 2);    // off the map
    // The far border belongs to the outside: x = 6144 already fails, so the map's range is
    // half-open.
    EXPECT_EQ(ZnTerrainTest(m_zones, 6144, 5000, 10, 0, 0, &n), 2);

    // Tile flags: 0x2 tiles only for 0x200 models; 0x400 models only on 0x40.
    const uint32_t codes[2] = {0x2, 0x40};
    const uint8_t types[2] = {0, 1};
    TrnMapSetTileTypes(&m_terrain->mapMgr, 2, types);
    TrnMapSetSurfaceCodes(&m_terrain->mapMgr, 2, codes);
    EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 10, 0, 0, &n), 2);
    EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 10, 0, ZONE_MODEL_ON_TILE_0x2, &n), 0);
    // The two flags are separate conditions and both have to hold. The first lets the model onto
    // the 0x2 tile, but the second still asks for 0x40, which this tile lacks.
    EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 10, 0, ZONE_MODEL_ON_TILE_0x2 | ZONE_MODEL_ONLY_TILE_0x40, &n), 2);
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            m_terrain->mapMgr.m_tileIds.At(x, y) = 1;
    EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 10, 0, ZONE_MODEL_ONLY_TILE_0x40, &n), 0);
    // A material past the table fails the slot, logged once.
    m_terrain->mapMgr.m_tileIds.At(10, 11) = 7;
    EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 10, 0, 0, &n), 2);
    EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 10, 0, 0, &n), 2);
    unsigned lines = 0;
    for (const auto& line : TestLogRead(m_log))
        lines += line.second.find(u"past the terrain's") != std::u16string::npos;
    EXPECT_LE(lines, 1u);
    m_terrain->mapMgr.m_tileIds.At(10, 11) = 1;

    // Lit: full light everywhere; only props of radius 76.8 or less say so.
    for (uint32_t y = 0; y <= 64; ++y)
        for (uint32_t x = 0; x <= 64; ++x)
            m_terrain->mapMgr.m_intensity.At(x, y) = 255;
    EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 76.8f, 0, 0, &n), 1);
    EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 76.81f, 0, 0, &n), 0);
    // Slopes: level ground is gentle, never steep.
    EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 10, 0, ZONE_MODEL_GENTLE, &n), 1);
    EXPECT_EQ(ZnTerrainTest(m_zones, 1000, 5000, 10, 0, ZONE_MODEL_STEEP, &n), 2);
}

TEST_F(MapZones, CoarserPropsKeepFinerOnesAway) {
    // Radius 80 gives level 4 with a clearance of 500, radius 20 gives level 2. Level-2 chunk (1,
    // 1) covers 384 to 768 and lies within level-4 chunk (0, 0), which covers 0 to 1536.
    MakeDef(m_zones, 1, {{80, 4, 1.0f, 0, 1, 500}, {20, 4, 1.0f}});
    AddZone(m_zones, 1, Square(-10, -10, 6200, 6200));
    OpenWindow(2);
    OpenWindow(4);
    // Grown with no level-4 props stored yet, the fine layer fills all five slots. The same chunk
    // grown after the coarse one gets fewer. The result therefore depends on the order, and
    // whoever fills several levels has to go from level 4 down.
    ZnPopulateChunk(m_zones, 2, 1, 1);
    EXPECT_EQ(CellProps(m_zones, 2, 1, 1).size(), 5u);
    ZnMapClearRect(m_zones, 2, ZnCellRect{1, 1, 2, 2});
    ZnPopulateChunk(m_zones, 4, 0, 0);
    ASSERT_EQ(CellProps(m_zones, 4, 0, 0).size(), 5u);
    ZnPopulateChunk(m_zones, 2, 1, 1);
    EXPECT_LT(CellProps(m_zones, 2, 1, 1).size(), 5u);
}

TEST_F(MapZones, ExportWritesEachChunkOnce) {
    MakeDef(m_zones, 1, {{20, 4, 1.0f, 0, 1, 0, {u"a.mdl", u"b.mdl"}, {0.5f, 1.0f}, {0, ZONE_MODEL_NOT_EXPORTED}}});
    AddZone(m_zones, 1, Square(-10, -10, 6200, 6200));
    OpenWindow(2);
    CArray<ZnPlacement> out;
    ZnSetExport(m_zones, &out, false);
    ZnPopulateChunk(m_zones, 2, 2, 2);
    const unsigned once = out.Count();
    // Clearing the cell does not make the chunk new for the export. The second call grows all five
    // props into the cell again but adds no placement, because exported chunks are remembered
    // apart from the window.
    ZnMapClearRect(m_zones, 2, ZnCellRect{2, 2, 3, 3});
    ZnPopulateChunk(m_zones, 2, 2, 2);
    EXPECT_EQ(out.Count(), once);
    EXPECT_EQ(CellProps(m_zones, 2, 2, 2).size(), 5u);
    EXPECT_EQ(ModelGetInstanceCount(), 0u);  // no models in export mode
    EXPECT_GT(once, 0u);
    EXPECT_LT(once, 5u);  // 0x2 models stay out
    for (const ZnPlacement& p : out)
        EXPECT_EQ(std::u16string(p.modelName), u"a.mdl");
    // Size-only: the models have no collision radius here, so nothing.
    ZnMapClearRect(m_zones, 2, ZnCellRect{2, 2, 3, 3});
    ZnSetExport(m_zones, nullptr, false);
    CArray<ZnPlacement> sized;
    ZnSetExport(m_zones, &sized, true);
    ZnPopulateChunk(m_zones, 2, 2, 2);
    EXPECT_EQ(sized.Count(), 0u);
    ZnSetExport(m_zones, nullptr, false);
}

// ---------------------------------------------------------------- the zone map

TEST_F(MapZones, WindowsFollowTheEyeAndAJumpRescrollsEveryLevel) {
    // The radii 20, 12, 50 and 100 give levels 2, 1, 3 and 4, so nothing grows at level 0, though
    // its window scrolls all the same. Level 0 moves in steps of 4 cells: 3000 / 96 = 31 becomes
    // 28, and 24 cells each side give 4 to 52.
    MakeDef(m_zones, 1, {{20, 0, 0.7f}, {12, 0, 0.5f}, {50, 0, 0.6f}, {100, 0, 0.8f}});
    AddZone(m_zones, 1, Square(-10, -10, 6200, 6200));
    const struct {
        uint32_t level;
        ZnCellRect window;  // with the eye at (3000, 3000)
    } windows[] = {
        {0, {4, 4, 52, 52}},   // centre 31 rounded down to 28, 24 each side
        {1, {0, 0, 32, 32}},   // clipped at the map's border: 24 each side of 15
        {2, {0, 0, 16, 16}},
        {4, {0, 0, 4, 4}},
    };
    ZnUpdate(m_zones, {3000, 3000, -500}, {3000, 3500, -100});
    for (const auto& w : windows) {
        const ZnCellRect& r = m_zones->levels[w.level].window;
        EXPECT_EQ(std::make_tuple(r.x0, r.y0, r.x1, r.y1), std::make_tuple(w.window.x0, w.window.y0, w.window.x1,
                                                                         w.window.y1))
            << w.level;
    }
    const auto level2 = WindowProps(m_zones, 2), level1 = WindowProps(m_zones, 1);
    EXPECT_GT(level2.size(), 50u);
    EXPECT_GT(m_zones->mainList.Count(), 0u);
    // A jump of 33 level-0 cells: every level scrolls (level 4 finds its
    // window unchanged), level 0 by the new centre.
    ZnUpdate(m_zones, {3000 + 33 * 96, 3000, -500}, {3000 + 33 * 96, 3500, -100});
    // The eye is now at x = 6168, just past the map, in cell 64. The window would be 40 to 88 and
    // is clipped to 64 at the map's border.
    const ZnCellRect& w0 = m_zones->levels[0].window;
    EXPECT_EQ(std::make_tuple(w0.x0, w0.x1), std::make_tuple(40, 64));
    EXPECT_EQ(m_zones->levels[4].window.x1, 4);
    // Back again: the same chunks grow the same props.
    ZnUpdate(m_zones, {3000, 3000, -500}, {3000, 3500, -100});
    // The compared tuples include the opacity, so returning to the same eye has to bring back the
    // distance fade as well as the placements.
    EXPECT_EQ(WindowProps(m_zones, 2), level2);
    EXPECT_EQ(WindowProps(m_zones, 1), level1);
    // Back and forth over one cell border.
    for (int i = 0; i < 3; ++i) {
        // The step moves level 0's centre from cell 28 to 32 (3400 / 96 = 35, rounded down to a
        // multiple of 4) and back, so the same border cells are dropped and grown again three
        // times.
        ZnUpdate(m_zones, {3000 + 400, 3000, -500}, {3000, 3500, -100});
        ZnUpdate(m_zones, {3000, 3000, -500}, {3000, 3500, -100});
    }
    EXPECT_EQ(WindowProps(m_zones, 1), level1);
}

TEST_F(MapZones, RenderSkipsPropsAtTheRangeAndDrawsTheRest) {
    MakeDef(m_zones, 1, {{12, 4, 1.0f}});  // level 1: R = 23 x 192 = 4416
    AddZone(m_zones, 1, Square(-10, -10, 6200, 6200));
    ZnUpdate(m_zones, {100, 100, -500}, {100, 600, -100});
    ASSERT_GT(m_zones->mainList.Count(), 0u);
    CArray<HGrModel> models;
    // Drawing while the lists are marked stale asserts, so an update has to come before a render
    // whenever the flag is set. The flag is cleared by hand here because nothing has really
    // changed.
    m_zones->propsInvalid = true;
    EXPECT_ASSERT(ZnRender(m_zones, 0, 0.1f, 0, 7, &models), "!m_propsInvalid");
    m_zones->propsInvalid = false;
    // Two props of the list moved to the range and just inside it.
    ZnProp* at = m_zones->mainList[0];
    ZnProp* inside = m_zones->mainList[1];
    at->position = {100 + 4416.0f, 100, -100};
    // The eye is 400 units above these props, so the distance in space would be about 4433 and
    // past the range. That the prop is drawn shows the range is measured across the ground. Its
    // opacity is near (4416 - 4415) / 1000 = 0.001.
    inside->position = {100 + 4415.0f, 100, -100};
    ZnRender(m_zones, 0, 0.1f, 0, 7, &models);
    EXPECT_EQ(at->frameStamp, -1);
    EXPECT_EQ(inside->frameStamp, 7);
    EXPECT_LT(inside->opacity, 0.01f);  // past the fade start, at the far end
    // The reflection draws every prop of its list.
    ZnRender(m_zones, 1, 0.1f, 0, 8, &models);
    EXPECT_EQ(at->frameStamp, 8);
}

TEST(MapZonesFade, AnOccludingTreeWaitsThenFadesAndComesBack) {
    ZnProp prop{};
    prop.fadeTimer = 1.5f;
    prop.opacity = 1.0f;
    const struct {
        bool occluding;
        int steps;  // of 1/16 s
        float timer, opacity;
    } phases[] = {
        {true, 23, 0.0625f, 1.0f},  // waiting out 1.5 s
        {true, 1, 0.0f, 1.0f},
        {true, 6, 0.0f, 0.25f},     // 2 a second
        {true, 1, 0.0f, 0.2f},      // held at 0.2, 0.4 s after the wait
        {true, 2, 0.0f, 0.2f},
        {false, 7, 0.4375f, 0.2f},  // clear: the timer climbs to 0.5 s
        {false, 1, 0.5f, 0.2f},
        {false, 3, 0.5f, 0.95f},    // 4 a second
        {false, 1, 1.5f, 1.0f},     // in within 0.2 s, the timer set again
    };
    // The phases run on one prop, each starting where the last one ended. A step of 1/16 second is
    // exact in binary, so the timer can be compared exactly: 23 steps take 1.5 down to 0.0625, and
    // one more to 0.
    for (const auto& p : phases) {
        for (int i = 0; i < p.steps; ++i)
            ZnPropFadeStep(&prop, p.occluding, 0.0625f);
        EXPECT_EQ(prop.fadeTimer, p.timer);
        EXPECT_EQ(prop.opacity, p.opacity);
    }
}

TEST_F(MapZones, PlacementArrayExportsEveryChunkOnceAndKeepsTheWindows) {
    // A zone covering the whole map (placements from 2 levels) and a small
    // one; sizes need a collision radius, so this asks for every placement.
    MakeDef(m_zones, 1, {{25, 0, 0.7f}, {90, 0, 0.9f}});
    MakeDef(m_zones, 2, {{30, 4, 1.0f}});
    AddZone(m_zones, 1, Square(-10, -10, 6200, 6200), 3);
    AddZone(m_zones, 2, {{2000, 2000}, {2300, 3100}, {3100, 2500}}, 4);
    ZnUpdate(m_zones, {1000, 1500, -500}, {1000, 2000, -100});
    std::vector<std::vector<Shown>> before;
    for (uint32_t level = 0; level < ZONE_LEVEL_COUNT; ++level)
        before.push_back(WindowProps(m_zones, level));
    const unsigned models = ModelGetInstanceCount();

    CArray<ZnPlacement> exported;
    ZnGetPlacementArray(m_zones, 2, false, &exported);
    // The export clears and grows cells again, so the lists of visible props may point at records
    // that have moved. The flag makes the next render wait for an update.
    EXPECT_TRUE(m_zones->propsInvalid);
    for (uint32_t level = 0; level < ZONE_LEVEL_COUNT; ++level)
        EXPECT_EQ(WindowProps(m_zones, level), before[level]) << level;
    EXPECT_EQ(ModelGetInstanceCount(), models);

    // Every chunk of levels 2 to 4 populated directly, coarse first.
    CZones* direct = ZnCreate(RECT, 0);
    ZnSetTerrain(direct, m_terrain);
    MakeDef(direct, 1, {{25, 0, 0.7f}, {90, 0, 0.9f}});
    MakeDef(direct, 2, {{30, 4, 1.0f}});
    AddZone(direct, 1, Square(-10, -10, 6200, 6200), 3);
    AddZone(direct, 2, {{2000, 2000}, {2300, 3100}, {3100, 2500}}, 4);
    CArray<ZnPlacement> all;
    ZnSetExport(direct, &all, false);
    // The count is checked before it is lowered, so this runs levels 4, 3 and 2. The order from
    // coarse to fine matters, because coarser props keep finer ones away and another order would
    // place different props.
    for (uint32_t level = ZONE_LEVEL_COUNT; level-- > 2;) {
        ZnLevelWindow& w = direct->levels[level];
        w.window = w.bounds;
        w.originX = w.bounds.x0;
        w.originY = w.bounds.y0;
        ZnMapFillRect(direct, level, w.window);
    }
    ZnSetExport(direct, nullptr, false);
    ZnDestroy(direct);
    // The two walks visit the chunks in different orders, so both lists are sorted by position and
    // scale before they are compared. The model name is left out: it is a bare pointer, and the
    // object it came from has been destroyed by now.
    auto key = [](const ZnPlacement& p) { return std::make_tuple(p.position.x, p.position.y, p.scale); };
    std::vector<std::tuple<float, float, float>> a, b;
    for (const ZnPlacement& p : exported)
        a.push_back(key(p));
    for (const ZnPlacement& p : all)
        b.push_back(key(p));
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // Two empty lists would also be equal, so the count is checked first.
    EXPECT_GT(a.size(), 100u);
    EXPECT_EQ(a, b);
}

// ---------------------------------------------------------------- the Zones chunk

namespace mapzonestest {

std::string Polygon(float cx, float cy, float r, int n) {
    std::string out = "[";
    for (int k = 0; k < n; ++k) {
        // The negative angle makes the polygon clockwise, as zones need for the inside to lie
        // right of the edges. With four points the order is right, bottom, left, top.
        const double a = -2 * M_PI * k / n;
        out += (k ? ", [" : "[") + std::to_string(cx + r * std::cos(a)) + ", " + std::to_string(cy + r * std::sin(a)) +
               "]";
    }
    return out + "]";
}

// A stripped payload: definition 1 (a level-0 layer of two models and a
// level-2 layer of one), definition 2 (no models), the ground-cover list
// and zones of the given heights and vertex counts.
std::string Stripped(const std::string& cover, const std::vector<std::pair<int, int>>& zones,
                     const std::string& layer2 = R"({"fade": 1, "radius": 30, "clearance": 5, "density": 0.5, )"
                                                 R"("scale": 0.2, "pattern": 0, "models": [[1.0, 0]]})") {
    std::string q = R"({"op": "stripped", "defs": [{"id": 1, "name": "field", "layers": [)"
                    R"({"fade": 2, "radius": 8, "clearance": 0, "density": 0.8, "scale": 0.1, "pattern": 2, )"
                    R"("models": [[0.5, 0], [1.0, 0]]}, )" +
                    layer2 + R"(]}, {"id": 2, "layers": []}], "cover": )" + cover + R"(, "zones": [)";
    // Each pair is a height code and a vertex count. The centres are 1500 apart with a radius of
    // 600, so the zones do not overlap.
    for (size_t i = 0; i < zones.size(); ++i)
        q += std::string(i ? ", " : "") + R"({"def": 1, "seed": 7, "height_code": )" +
             std::to_string(zones[i].first) + R"(, "points": )" +
             Polygon(1000 + 1500 * float(i), 3000, 600, zones[i].second) + "}";
    return TestRunReference("tools/dataset/zonegen.py", q + "]}");
}

// Names separated by zeros, ended by an empty name that the literal's own terminator provides. The
// expansion carries no model names, so models take them in order: two for the first layer, then
// rock.mdl.
const char16_t NAMES[] = u"tuft.mdl\0moss.mdl\0rock.mdl\0";

// An empty vector stands for a failed expansion, so callers check for that before they use the
// bytes.
std::vector<uint8_t> Bloat(const std::string& stripped) {
    CArray<uint8_t> out;
    if (!ZnBloat(RECT, 0, unsigned(stripped.size()), stripped.data(), nullptr, &out))
        return {};
    return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace mapzonestest

TEST_F(MapZones, ChunkExpandsAndLoadsZonesWithTheirHeights) {
    const std::string stripped = Stripped("[[0, 2], [1, 3]]", {{32768, 5}, {0, 100}, {65535, 101}, {32768, 24}});
    const std::vector<uint8_t> bloated = Bloat(stripped);
    ASSERT_FALSE(bloated.empty());
    EXPECT_EQ(Bloat(stripped), bloated);
    // The bloated heights, not rounded: the first zone record's f32.
    CZones* zones = ZnCreate(RECT, 0);
    ZnSetTerrain(zones, m_terrain);
    ASSERT_TRUE(ZnImport(zones, unsigned(bloated.size()), bloated.data(), NAMES));
    const auto lines = TestLogRead(m_log);
    EXPECT_TRUE(TestLogHas(lines, 2, u"Zone vertex count exceeded 100"));
    EXPECT_TRUE(TestLogHas(lines, 1, u"Zones: Zone id #2 has zero models"));
    ASSERT_EQ(zones->zones.Count(), 3u);  // the 101-vertex zone left out
    // Height code c means c x 0.762939453125 - 25000. Code 32768 gives exactly 25000 - 25000 = 0,
    // and code 0 gives -25000.
    EXPECT_EQ(zones->zones[0]->height, 0.0f);
    EXPECT_EQ(zones->zones[1]->height, -25000.0f);
    EXPECT_EQ(zones->zones[1]->vertexCount, 100u);
    EXPECT_EQ(zones->zones[2]->vertexCount, 24u);
    const ZnDef* def = zones->defArray[1];
    ASSERT_TRUE(def);
    EXPECT_EQ(def->refCount, 3);
    EXPECT_EQ(std::u16string(def->models[2].name), u"rock.mdl");
    EXPECT_EQ(ZnTextureFind(zones, u"moss.mdl")->width, 32u);  // code 3: 32 x 16
    EXPECT_EQ(ZnTextureFind(zones, u"moss.mdl")->height, 16u);
    // The grids the expansion rasterised answer as the polygons do.
    const ZnZone* first = zones->zones[0];
    EXPECT_EQ(ZnZoneCoverAt(zones, first, 5, 15), ZONE_COVER_INSIDE);
    ZnDestroy(zones);

    // Heights: code 65535 in the bloated form, unrounded.
    CZones* temp = ZnCreateNoPartition(RECT, 0);
    const float top = float(65535) * 0.762939453125f - 25000.0f;
    EXPECT_FLOAT_EQ(top, -25000.0f + 65535 * 0.762939453125f);
    ZnDestroy(temp);
    bool found = false;
    // The zone with code 65535 has 101 vertices and is left out by the import, so its height
    // cannot be read from a zone. It is still in the expanded payload, and the search tries every
    // byte position because records need not be aligned.
    for (size_t i = 0; i + 4 <= bloated.size() && !found; ++i) {
        float f;
        std::memcpy(&f, bloated.data() + i, 4);
        found = f == top;
    }
    EXPECT_TRUE(found);

    // A ground-cover list of none is valid.
    const std::vector<uint8_t> bare = Bloat(Stripped("[]", {{32768, 6}}));
    CZones* none = ZnCreate(RECT, 0);
    EXPECT_TRUE(ZnImport(none, unsigned(bare.size()), bare.data(), NAMES));
    EXPECT_EQ(none->covers.Count(), 0u);
    ZnDestroy(none);
}

TEST_F(MapZones, ChunkBreachesFailTheImport) {
    const std::vector<uint8_t> good = Bloat(Stripped("[[0, 2]]", {{32768, 6}}));
    ASSERT_FALSE(good.empty());
    // Offsets into the bloated payload: header 8; tag 1 header 5; count 4;
    // definition 1: id 4, N 4, M 4, then fade classes at 8 + 5 + 4 + 12.
    const unsigned def1 = 8 + 5 + 4;
    // Five arrays of N 4-byte values come first, then N pattern bytes, then the model counts per
    // layer. With N = 2 the arrays start at byte 29, the patterns at 69 and the counts at 71. The
    // scales are the fifth array, at 29 + 32 = 61.
    const unsigned arrays = def1 + 12;  // N = 2, M = 3
    const unsigned patternAt = arrays + 2 * 4 * 5, perLayerAt = patternAt + 2;
    // Returns a copy of the good payload with a few bytes overwritten, so each case breaks one
    // rule and the rest stays valid.
    auto with = [&](unsigned at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> v = good;
        std::copy(bytes.begin(), bytes.end(), v.begin() + at);
        return v;
    };
    auto f32 = [](float f) {
        uint8_t b[4];
        std::memcpy(b, &f, 4);
        return std::vector<uint8_t>(b, b + 4);
    };
    const struct {
        const char* what;
        std::vector<uint8_t> data;
        const char16_t* names;
    } cases[] = {
        {"a wrong signature", with(0, {0x21}), NAMES},
        {"a wrong version", with(4, {9}), NAMES},
        {"an id of 65536", with(def1, {0, 0, 1, 0}), NAMES},
        {"a pattern of 5", with(patternAt, {5}), NAMES},
        {"a scale of 0.6", with(arrays + 2 * 4 * 4, f32(0.6f)), NAMES},
        {"models per layer not adding up to M", with(perLayerAt, {3}), NAMES},
        {"too few dependency names", good, u"tuft.mdl\0moss.mdl\0"},
        {"cut short", std::vector<uint8_t>(good.begin(), good.end() - 3), NAMES},
    };
    // An import needs an empty zones object, and after a failure the caller still has to destroy
    // it, so each case gets its own. A count of 3 in the first layer, for example, makes 3 + 1 = 4
    // models where the definition has 3.
    for (const auto& c : cases) {
        CZones* zones = ZnCreate(RECT, 0);
        EXPECT_FALSE(ZnImport(zones, unsigned(c.data.size()), c.data.data(), c.names)) << c.what;
        ZnDestroy(zones);
    }
    // The unchanged payload imports, which shows that the failures above come from the changed
    // bytes and not from the payload itself.
    CZones* zones = ZnCreate(RECT, 0);
    EXPECT_TRUE(ZnImport(zones, unsigned(good.size()), good.data(), NAMES));
    ZnDestroy(zones);
    // The stripped form: a definition name running off the end fails.
    const std::string stripped = Stripped("[]", {});
    CArray<uint8_t> out;
    // Only the first 24 bytes are passed. The expansion has to stop at that size although the
    // string holds more, and on failure it leaves the output empty.
    EXPECT_FALSE(ZnBloat(RECT, 0, 24, stripped.data(), nullptr, &out));
    EXPECT_EQ(out.Count(), 0u);
}
