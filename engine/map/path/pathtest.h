// Test support of the path code: a writer of bloated Path chunks from
// hand-made pathing maps, and a few such maps.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "engine/map/mapfile.h"
#include "engine/map/path/pathbsp.h"
#include "engine/map/path/pathbuild.h"
#include "engine/map/path/pathint.h"
#include "testing/testing.h"

namespace pathtest {

constexpr uint32_t NONE = 0xFFFFFFFF;
constexpr uint32_t Y = FIRST_Y_NODE_INDEX;
constexpr uint32_t SINK = FIRST_SINK_NODE_INDEX;

struct Trap {
    std::array<uint32_t, 4> nb = {NONE, NONE, NONE, NONE};  // above 0, 1, below 0, 1
    uint16_t portalLeft = 0xFFFF, portalRight = 0xFFFF;
    float yTop, yBottom, xTopLeft, xTopRight, xBottomLeft, xBottomRight;
};

struct Portal {
    uint16_t count, first, target, pairId;
    uint8_t flags;
};

struct Map {
    std::vector<CVector2> seeds;
    std::vector<CVector2> vertices;
    std::vector<Trap> traps;
    uint8_t rootType = SINK_NODE;
    std::vector<std::array<uint32_t, 4>> xNodes;  // start, end, left, right
    std::vector<std::array<uint32_t, 3>> yNodes;  // vertex, above, below
    std::vector<uint32_t> sinks;
    std::vector<uint32_t> refs;
    std::vector<Portal> portals;
    std::optional<std::array<uint32_t, 8>> counts;  // in place of the real ones
};

struct Chunk {
    uint32_t magic = PATH_CHUNK_MAGIC, type = PATH_CHUNK_TYPE, sequence = 1;
    uint8_t startTag = 7;
    std::vector<uint8_t> start = {1, 0, 0, 0, 0x80, 0x3f, 0, 0, 0x80, 0x3f};
    std::vector<Map> maps;
    std::optional<uint32_t> mapCount;
    std::vector<uint16_t> props = {0};
    std::vector<uint8_t> obstacles = {0, 0, 0, 0, 0, 0};
    uint32_t checksum = 0;
    uint8_t changed = 0;
};

struct Bytes {
    std::vector<uint8_t> b;
    void U8(uint8_t v) { b.push_back(v); }
    void U16(uint16_t v) { U8(uint8_t(v)), U8(uint8_t(v >> 8)); }
    void U32(uint32_t v) { U16(uint16_t(v)), U16(uint16_t(v >> 16)); }
    void F32(float f) {
        uint32_t u;
        std::memcpy(&u, &f, 4);
        U32(u);
    }
    void Raw(const std::vector<uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
    void Record(uint8_t tag, const Bytes& payload) {
        U8(tag);
        U32(uint32_t(payload.b.size()));
        Raw(payload.b);
    }
};

inline std::vector<uint8_t> Write(const Chunk& c) {
    Bytes out;
    out.U32(c.magic);
    out.U32(c.type);
    out.U32(c.sequence);
    Bytes start;
    start.Raw(c.start);
    out.Record(c.startTag, start);
    Bytes maps;
    maps.U32(c.mapCount ? *c.mapCount : uint32_t(c.maps.size()));
    for (const Map& m : c.maps) {
        Bytes r;
        const std::array<uint32_t, 8> counts =
            m.counts ? *m.counts
                     : std::array<uint32_t, 8>{uint32_t(m.seeds.size()), uint32_t(m.vertices.size()),
                                               uint32_t(m.traps.size()), uint32_t(m.xNodes.size()),
                                               uint32_t(m.yNodes.size()), uint32_t(m.sinks.size()),
                                               uint32_t(m.portals.size()), uint32_t(m.refs.size())};
        for (uint32_t n : counts)
            r.U32(n);
        maps.Record(0, r);
        r = {};
        for (const CVector2& p : m.seeds)
            r.F32(p.x), r.F32(p.y);
        maps.Record(11, r);
        r = {};
        for (const CVector2& p : m.vertices)
            r.F32(p.x), r.F32(p.y);
        maps.Record(1, r);
        r = {};
        for (const Trap& t : m.traps) {
            for (uint32_t n : t.nb)
                r.U32(n);
            r.U16(t.portalLeft);
            r.U16(t.portalRight);
            for (float f : {t.yTop, t.yBottom, t.xTopLeft, t.xTopRight, t.xBottomLeft, t.xBottomRight})
                r.F32(f);
        }
        maps.Record(2, r);
        r = {};
        r.U8(m.rootType);
        maps.Record(3, r);
        r = {};
        for (const auto& x : m.xNodes)
            for (uint32_t v : x)
                r.U32(v);
        maps.Record(4, r);
        r = {};
        for (const auto& y : m.yNodes)
            for (uint32_t v : y)
                r.U32(v);
        maps.Record(5, r);
        r = {};
        for (uint32_t s : m.sinks)
            r.U32(s);
        maps.Record(6, r);
        r = {};
        for (uint32_t s : m.refs)
            r.U32(s);
        maps.Record(10, r);
        r = {};
        for (const Portal& p : m.portals) {
            r.U16(p.count);
            r.U16(p.first);
            r.U16(p.target);
            r.U16(p.pairId);
            r.U8(p.flags);
        }
        maps.Record(9, r);
    }
    out.Record(8, maps);
    Bytes props;
    props.U16(uint16_t(c.props.size()));
    for (uint16_t p : c.props)
        props.U16(p);
    out.Record(12, props);
    Bytes obstacles;
    obstacles.Raw(c.obstacles);
    out.Record(13, obstacles);
    Bytes sum;
    sum.U32(c.checksum);
    sum.U8(c.changed);
    out.Record(14, sum);
    out.Record(255, Bytes{});
    return out.b;
}

inline Trap Rect(float x0, float y0, float x1, float y1) {
    Trap t;
    t.yTop = y1, t.yBottom = y0;
    t.xTopLeft = t.xBottomLeft = x0;
    t.xTopRight = t.xBottomRight = x1;
    return t;
}

// One rectangular trapezoid walled in by its graph: Y nodes at its top and
// bottom, X nodes on its left and right sides.
inline Map Square(float x0, float y0, float x1, float y1) {
    Map m;
    m.seeds = {{(x0 + x1) / 2, (y0 + y1) / 2}};
    m.vertices = {{x0, y1}, {x0, y0}, {x1, y1}, {x1, y0}};
    m.traps = {Rect(x0, y0, x1, y1)};
    m.rootType = Y_NODE;
    m.yNodes = {{0, NONE, Y + 1}, {1, 0, NONE}};
    m.xNodes = {{0, 1, NONE, 1}, {2, 3, SINK + 0, NONE}};
    m.sinks = {0};
    return m;
}

// Two trapezoids stacked at y = 50 under one Y node.
inline Map Stacked() {
    Map m;
    m.vertices = {{0, 50}};
    m.traps = {Rect(0, 50, 100, 100), Rect(0, 0, 100, 50)};
    m.traps[0].nb[2] = 1;
    m.traps[1].nb[0] = 0;
    m.rootType = Y_NODE;
    m.yNodes = {{0, SINK + 0, SINK + 1}};
    m.sinks = {0, 1};
    return m;
}

// Trapezoids: 0 at the bottom left, 1 above across the whole width, 2 at
// the bottom right, with a wall between 0 and 2 under 1: a route from 0 to
// 2 turns two corners.
inline Map Hook() {
    Map m;
    m.traps = {Rect(0, 0, 100, 100), Rect(0, 100, 300, 200), Rect(200, 0, 300, 100)};
    m.traps[0].nb[0] = 1;
    m.traps[1].nb[2] = 0;
    m.traps[1].nb[3] = 2;
    m.traps[2].nb[0] = 1;
    m.vertices = {{0, 100}, {150, 100}, {150, 0}};
    m.rootType = Y_NODE;
    m.yNodes = {{0, SINK + 1, 0}};
    m.xNodes = {{1, 2, SINK + 0, SINK + 2}};
    m.sinks = {0, 1, 2};
    return m;
}

// Ground square 0..100 and a prop layer 100..200 joined by a portal pair
// on the shared side (pair id 7).
inline Chunk TwoMaps() {
    Chunk c;
    c.maps = {Square(0, 0, 100, 100), Square(100, 0, 200, 100)};
    c.maps[0].traps[0].portalRight = 0;
    c.maps[0].refs = {0};
    c.maps[0].portals = {{1, 0, 1, 7, 0}};
    c.maps[1].traps[0].portalLeft = 0;
    c.maps[1].refs = {0};
    c.maps[1].portals = {{1, 0, 0, 7, 0}};
    c.props = {0, 3};
    return c;
}

inline PathState* Load(const std::vector<uint8_t>& bytes, const PathProgress* progress = nullptr) {
    static const uint32_t s_guid[4] = {1, 2, 3, 4};
    return PathBloat(s_guid, uint32_t(bytes.size()), bytes.data(), progress);
}

// A test holding one loaded path state at a time.
class Fixture : public ::testing::Test {
protected:
    void Use(const Chunk& c) {
        Drop();
        m_path = Load(Write(c));
        ASSERT_TRUE(m_path);
    }
    void Drop() {
        if (m_path)
            PathDestroy(m_path);
        m_path = nullptr;
    }
    void TearDown() override { Drop(); }
    PathState* m_path = nullptr;
};

}  // namespace pathtest

namespace pathtest {

// Rows of trapezoids 10 units high: row i holds one rectangle per run
// (a, b) of rows[i], runs ordered west to east with gaps between them.
// Runs of neighbouring rows that overlap share that window (the caller
// keeps it to at most two neighbours a side). The graph: a chain of Y
// nodes at the row lines (vertex x -1000, so ties go above), and in each
// row a chain of X nodes in the middle of its gaps.
inline Map Rows(const std::vector<std::vector<std::pair<float, float>>>& rows) {
    Map m;
    const uint32_t n = uint32_t(rows.size());
    std::vector<uint32_t> first(n + 1, 0);
    for (uint32_t i = 0; i < n; ++i)
        first[i + 1] = first[i] + uint32_t(rows[i].size());
    auto link = [&](Trap& t, uint32_t row, float a, float b, unsigned slot) {
        for (uint32_t k = 0; k < rows[row].size(); ++k) {
            const auto [c, d] = rows[row][k];
            if (std::fmin(b, d) > std::fmax(a, c))
                t.nb[t.nb[slot] == NONE ? slot : slot + 1] = first[row] + k;
        }
    };
    for (uint32_t i = 0; i < n; ++i)
        for (const auto& [a, b] : rows[i]) {
            Trap t = Rect(a, 10.0f * float(i), b, 10.0f * float(i + 1));
            if (i + 1 < n)
                link(t, i + 1, a, b, 0);
            if (i)
                link(t, i - 1, a, b, 2);
            m.traps.push_back(t);
            m.sinks.push_back(uint32_t(m.sinks.size()));
        }
    // The locator of row i: its X chain, or its one sink.
    std::vector<uint32_t> locator(n);
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t runs = uint32_t(rows[i].size());
        if (runs == 1) {
            locator[i] = SINK + first[i];
            continue;
        }
        locator[i] = uint32_t(m.xNodes.size());
        for (uint32_t k = 0; k + 1 < runs; ++k) {
            const float x = (rows[i][k].second + rows[i][k + 1].first) / 2;
            m.vertices.push_back({x, 10.0f * float(i + 1)});
            m.vertices.push_back({x, 10.0f * float(i)});
            const uint32_t v = uint32_t(m.vertices.size()) - 2;
            const uint32_t right = k + 2 < runs ? uint32_t(m.xNodes.size()) + 1 : SINK + first[i] + k + 1;
            m.xNodes.push_back({v, v + 1, SINK + first[i] + k, right});
        }
    }
    if (n == 1) {
        m.rootType = locator[0] >= SINK ? uint8_t(SINK_NODE) : uint8_t(X_NODE);
        return m;
    }
    m.rootType = Y_NODE;
    for (uint32_t k = 1; k < n; ++k) {
        m.vertices.push_back({-1000, 10.0f * float(k)});
        m.yNodes.push_back({uint32_t(m.vertices.size()) - 1, k + 1 < n ? Y + k : locator[k], locator[k - 1]});
    }
    return m;
}

// One run a row.
inline Map Column(const std::vector<std::pair<float, float>>& xs) {
    std::vector<std::vector<std::pair<float, float>>> rows;
    for (const auto& run : xs)
        rows.push_back({run});
    return Rows(rows);
}

using Runs = std::vector<std::vector<std::pair<float, float>>>;

// Random mazes of rows 10 units high on x 0..400, with whole coordinates.
// A corridor has one run a row, each overlapping the row below by 10 or
// more. Other mazes have one to three runs a row, 20 or more wide, 10 or
// more apart; runs of neighbouring rows overlap by 10 or more or stay 5 or
// more apart, and no run meets more than two of the next row.
struct Mazes {
    std::mt19937 rng{5};
    float Uni(float lo, float hi) { return std::round(std::uniform_real_distribution<float>(lo, hi)(rng)); }

    Runs Corridor() {
        Runs rows;
        const unsigned n = 3 + rng() % 18;
        for (unsigned i = 0; i < n; ++i) {
            float a = Uni(0, 300), b = a + Uni(20, 200);
            if (i) {
                const auto [pa, pb] = rows.back()[0];
                a = std::fmin(a, pb - 10);
                b = std::fmax(std::fmax(b, pa + 10), a + 20);
            }
            rows.push_back({{a, b}});
        }
        return rows;
    }

    std::vector<std::pair<float, float>> Row() {
        std::vector<std::pair<float, float>> runs;
        const unsigned k = 1 + rng() % 3;
        float x = Uni(0, 60);
        for (unsigned r = 0; r < k && x + 20 <= 400; ++r) {
            const float b = std::fmin(400, x + Uni(20, 200));
            runs.push_back({x, b});
            x = b + Uni(10, 100);
        }
        return runs;
    }

    static bool Fits(const std::vector<std::pair<float, float>>& below,
                     const std::vector<std::pair<float, float>>& above) {
        std::vector<unsigned> met(below.size() + above.size(), 0);
        for (size_t i = 0; i < below.size(); ++i)
            for (size_t j = 0; j < above.size(); ++j) {
                const float overlap = std::fmin(below[i].second, above[j].second) -
                                      std::fmax(below[i].first, above[j].first);
                if (overlap > -5 && overlap < 10)
                    return false;
                if (overlap >= 10)
                    ++met[i], ++met[below.size() + j];
            }
        for (unsigned m : met)
            if (m > 2)
                return false;
        return true;
    }

    Runs Maze() {
        Runs rows = {Row()};
        const unsigned n = 6 + rng() % 12;
        while (rows.size() < n) {
            auto next = Row();
            for (int tries = 0; tries < 200 && !Fits(rows.back(), next); ++tries)
                next = Row();
            if (!Fits(rows.back(), next))
                break;
            rows.push_back(next);
        }
        return rows;
    }
};

// The walls of a random maze of size x size unit cells on a whole-unit grid,
// meeting three or four at a corner and end to end along a line, shuffled.
inline std::vector<PathSegment> MazeWalls(int size, std::mt19937& rng) {
    std::vector<PathSegment> walls;
    for (int x = 0; x <= size; ++x)
        for (int y = 0; y <= size; ++y) {
            if (x < size && (y == 0 || y == size || rng() % 2))
                walls.push_back(PathSegmentMake({double(x), double(y)}, {double(x + 1), double(y)}));
            if (y < size && (x == 0 || x == size || rng() % 2))
                walls.push_back(PathSegmentMake({double(x), double(y)}, {double(x), double(y + 1)}));
        }
    std::shuffle(walls.begin(), walls.end(), rng);
    return walls;
}

}  // namespace pathtest

namespace pathtest {

// A bloated chunk around the pathing maps' payload (their count, then each
// map's ten records) and the prop table.
inline std::vector<uint8_t> ChunkOfMaps(const std::vector<uint8_t>& maps,
                                        const std::vector<uint16_t>& propTable = {0}) {
    Bytes out, start, m, props, obstacles, sum;
    out.U32(PATH_CHUNK_MAGIC);
    out.U32(PATH_CHUNK_TYPE);
    out.U32(1);
    start.Raw(Chunk{}.start);
    out.Record(7, start);
    m.Raw(maps);
    out.Record(8, m);
    props.U16(uint16_t(propTable.size()));
    for (uint16_t p : propTable)
        props.U16(p);
    out.Record(12, props);
    obstacles.Raw(Chunk{}.obstacles);
    out.Record(13, obstacles);
    sum.U32(0);
    sum.U8(0);
    out.Record(14, sum);
    out.Record(255, Bytes{});
    return out.b;
}

// A walled world of the ground's pathing map: an outer box and walls, each
// a closed polygon given by its corners, and a seed inside the box.
struct World {
    std::vector<CVector2> box;
    std::vector<std::vector<CVector2>> walls;
    CVector2 seed;
};

inline std::vector<CVector2> Box(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// The world's records as the map's pathing lines give them: every
// polygon a closed line, the seed a record of its own.
inline std::vector<PathCollisionPoint> WorldRecords(const World& w) {
    std::vector<PathCollisionPoint> out;
    auto line = [&out](const std::vector<CVector2>& poly) {
        for (const CVector2& p : poly)
            out.push_back(PathCollisionPoint{p.x, p.y, 0, 0, 0, 0, 0});
        out.push_back(PathCollisionPoint{poly[0].x, poly[0].y, 0, 0, PATH_POINT_NO_SEGMENT, 0, 0});
    };
    line(w.box);
    for (const auto& wall : w.walls)
        line(wall);
    out.push_back(PathCollisionPoint{w.seed.x, w.seed.y, 0, 0, PATH_POINT_SEED, 0, 0});
    return out;
}

// Builds the world's pathing map through the build driver and loads it;
// null when the build failed.
inline PathState* WorldLoad(const World& w) {
    const std::vector<PathCollisionPoint> records = WorldRecords(w);
    PathBuildLists lists;
    if (!PathBuildAddPoints(records.data(), uint32_t(records.size()), &lists))
        return nullptr;
    CArray<uint8_t> maps;
    if (!PathBuildMaps(MAP_STAGE_BLOAT, 1, lists, nullptr, &maps))
        return nullptr;
    return Load(ChunkOfMaps(std::vector<uint8_t>(maps.Ptr(), maps.Ptr() + maps.Count())));
}

// How far a point lies inside a polygon (0 outside or on its edge).
inline float Depth(const std::vector<CVector2>& poly, CVector2 p) {
    bool inside = false;
    float nearest = INFINITY;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const CVector2 a = poly[j], b = poly[i];
        if ((a.y > p.y) != (b.y > p.y) && p.x < a.x + (p.y - a.y) / (b.y - a.y) * (b.x - a.x))
            inside = !inside;
        const double dx = double(b.x) - a.x, dy = double(b.y) - a.y, len = dx * dx + dy * dy;
        double t = len ? ((double(p.x) - a.x) * dx + (double(p.y) - a.y) * dy) / len : 0;
        t = std::clamp(t, 0.0, 1.0);
        nearest = std::fmin(nearest, float(std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y)));
    }
    return inside ? nearest : 0;
}

// Whether the leg from a to b enters a convex polygon by more than margin:
// the leg clipped to the polygon shrunk by margin is not empty.
inline bool LegEnters(const std::vector<CVector2>& poly, CVector2 a, CVector2 b, float margin) {
    double area = 0;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++)
        area += double(poly[j].x) * poly[i].y - double(poly[i].x) * poly[j].y;
    double lo = 0, hi = 1;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        // The inward normal of edge j..i, and the shrunk half-plane n.p >= c.
        const double ex = double(poly[i].x) - poly[j].x, ey = double(poly[i].y) - poly[j].y;
        const double len = std::hypot(ex, ey);
        if (!len)
            continue;
        const double nx = (area > 0 ? -ey : ey) / len, ny = (area > 0 ? ex : -ex) / len;
        const double c = nx * poly[j].x + ny * poly[j].y + margin;
        const double fa = nx * a.x + ny * a.y - c, fb = nx * b.x + ny * b.y - c;
        if (fa < 0 && fb < 0)
            return false;
        if (fa < 0)
            lo = std::max(lo, fa / (fa - fb));
        else if (fb < 0)
            hi = std::min(hi, fa / (fa - fb));
    }
    return lo < hi;
}

}  // namespace pathtest

namespace pathtest {

// An input of the path build's fuzz target (pathbuild_fuzz.cpp): the
// ground's samples from (left, top), start points, pathing records,
// obstacles and queries of a point and a goal or movement.
struct FuzzInput {
    uint32_t mapWord = 0x02000000;
    float left = 0, top = 0;
    uint32_t w = 0, h = 0;
    std::vector<float> heights;
    std::vector<CVector2> starts;
    std::vector<PathCollisionPoint> records;
    std::vector<CCircle> obstacles;
    std::vector<std::array<float, 4>> queries;
};

inline std::string FuzzEncode(const FuzzInput& f) {
    Bytes b;
    b.U32(f.mapWord);
    b.F32(f.left);
    b.F32(f.top);
    b.U8(uint8_t(f.w));
    b.U8(uint8_t(f.h));
    for (float v : f.heights)
        b.F32(v);
    b.U8(uint8_t(f.starts.size()));
    for (const CVector2& p : f.starts)
        b.F32(p.x), b.F32(p.y);
    b.U16(uint16_t(f.records.size()));
    for (const PathCollisionPoint& p : f.records) {
        b.F32(p.x), b.F32(p.y), b.F32(p.z);
        b.U32(uint32_t(p.map)), b.U32(uint32_t(p.flags));
        b.U16(uint16_t(p.pair)), b.U16(uint16_t(p.target));
    }
    b.U8(0);  // portal lines
    b.U8(0);  // prop table
    b.U8(uint8_t(f.obstacles.size()));
    for (const CCircle& c : f.obstacles)
        b.F32(c.x), b.F32(c.y), b.F32(c.radius);
    for (const auto& q : f.queries)
        for (float v : q)
            b.F32(v);
    return std::string(b.b.begin(), b.b.end());
}

// Compares a seed of a fuzz target's testdata folder with what it must
// hold; with QV_FUZZ_SEED_DIR set, writes it there instead.
inline void FuzzSeedCheck(const std::string& target, const std::string& name, const std::string& bytes) {
    if (const char* dir = std::getenv("QV_FUZZ_SEED_DIR")) {
        TestWriteFile(std::string(dir) + "/" + name, bytes);
        return;
    }
    EXPECT_TRUE(TestReadFile(TestDataPath("engine/map/path/testdata/" + target + "/" + name)) == bytes)
        << "the seed " << name << " is stale: run the test with QV_FUZZ_SEED_DIR=engine/map/path/testdata/" << target;
}

}  // namespace pathtest
