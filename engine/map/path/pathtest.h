// Test support of the path code: a writer of bloated Path chunks from
// hand-made pathing maps, and a few such maps.
#pragma once

#include <array>
#include <cstring>
#include <optional>
#include <vector>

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

// Trapezoids stacked 10 units high, trapezoid i spanning xs[i]; a chain of
// Y nodes (vertex x -1000, so ties go above) finds them.
inline Map Column(const std::vector<std::pair<float, float>>& xs) {
    Map m;
    const uint32_t n = uint32_t(xs.size());
    for (uint32_t i = 0; i < n; ++i) {
        Trap t = Rect(xs[i].first, 10.0f * float(i), xs[i].second, 10.0f * float(i + 1));
        if (i + 1 < n)
            t.nb[0] = i + 1;
        if (i)
            t.nb[2] = i - 1;
        m.traps.push_back(t);
        m.sinks.push_back(i);
    }
    if (n == 1) {
        m.rootType = SINK_NODE;
        return m;
    }
    m.rootType = Y_NODE;
    for (uint32_t k = 1; k < n; ++k) {
        m.vertices.push_back({-1000, 10.0f * float(k)});
        m.yNodes.push_back({k - 1, k + 1 < n ? Y + k : SINK + k, SINK + (k - 1)});
    }
    return m;
}

}  // namespace pathtest
