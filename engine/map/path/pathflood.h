// The ground's walkable area, found from the terrain: the flood and the
// boundary trace that give pathing map 0 its segments.
//
// CPathFlood lays a grid of 96-unit cells over the map (one more cell on
// every side than the terrain has samples), splits each cell along the
// diagonal from its top-right to its bottom-left corner into an upper-left
// and a lower-right triangle, classifies every triangle by slope and depth,
// floods the walkable ones from the start points, traces the flooded
// area's boundary into closed loops, simplifies each loop and emits its
// edges as ground segments. The segments are shuffled with a fixed seed,
// which fixes the insertion order of the ground's trapezoidal map.
//
// Lattice point (col, row) is the world point (L + 96 col, T - 96 row),
// L = x0 - 96 and T = y1 + 96; rows grow southwards. Everything lives for
// one PathFloodBuild call.
#pragma once

#include <cstdint>
#include <unordered_map>

#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/map/path/pathbsp.h"

inline constexpr float PATH_FLOOD_CELL = 96.0f;

// Triangle flags: the class in bits 0-1, then the marks.
enum : uint32_t {
    PATH_FLOOD_OPEN = 0,
    PATH_FLOOD_BLOCKED = 1,
    PATH_FLOOD_STEEP = 2,
    PATH_FLOOD_CLASS = 3,
    PATH_FLOOD_REACHED = 4,
    PATH_FLOOD_PORTAL = 0x10,  // the cell lies under a portal line
    PATH_FLOOD_NEAR = 0x20,    // within two cells of a portal line or a start point
    PATH_FLOOD_LOOP_END = 0x40,  // a traced vertex: the marker after a loop
};

struct PathFloodTriangle {
    float slope;  // radians, 0 on flat ground
    uint32_t flags;
};

// Directions in lattice steps (row grows southwards): 0 east, 1 west,
// 2 north, 3 south, 4 north-east, 5 south-west.
struct TraceEdge {
    uint32_t start[2];  // col, row
    uint32_t end[2];
    uint32_t direction;
    uint32_t triangle;  // the reached triangle on the edge's right (world)
    bool removed;
};

struct PathTraceVertex {
    float x, y;
    uint32_t flags;
};

struct PathFloodLimits {
    float steep, blocked, change;
};

struct CPathFlood {
    uint32_t cols = 0, rows = 0;  // W = w + 2, H = h + 2
    float left = 0, top = 0;      // L, T
    PathFloodLimits limits{};
    bool floor = false;           // the map word's bit 0
    CArray<PathFloodTriangle> grid;  // rows of 2W triangles
    // m_edgeTable: the edges in creation order, found by their end points.
    CArray<TraceEdge> edges;
    unsigned oldest = 0;
    std::unordered_map<uint64_t, uint32_t> edgeIndex;
    CArray<PathTraceVertex> loop;    // the loop being traced
    CArray<PathTraceVertex> output;  // the kept loops, each ended by a marker
};

// The limits of a map word's top byte.
PathFloodLimits PathFloodGetLimits(unsigned level);
// Appends the ground's segments (map 0, no portal), shuffled. heights: w by
// h samples, row-major, sample (c, r) at (x0 + 96c, y1 - 96r).
void PathFloodBuild(unsigned level, uint32_t w, uint32_t h, const float* heights, float x0, float y1, bool floor,
                    const CVector2* starts, uint32_t startCount, const CVector2* portalPoints,
                    uint32_t portalPointCount, CArray<PathSegment>* segments);
// Everything but the shuffle, into flood (left alive for inspection).
void PathFloodRun(CPathFlood* flood, unsigned level, uint32_t w, uint32_t h, const float* heights, float x0,
                  float y1, bool floor, const CVector2* starts, uint32_t startCount, const CVector2* portalPoints,
                  uint32_t portalPointCount, CArray<PathSegment>* segments);
void PathFloodDestroy(CPathFlood* flood);

PathFloodTriangle& PathFloodAt(CPathFlood* flood, uint32_t col, uint32_t row, unsigned half);
void PathFloodClassify(CPathFlood* flood, uint32_t w, uint32_t h, const float* heights);
// Class and slope of the triangle (p0, p1, p2), corners as (x, y, height).
PathFloodTriangle PathFloodClassifyTriangle(const PathFloodLimits& limits, bool floor, const CVector3& p0,
                                            const CVector3& p1, const CVector3& p2);
void PathFloodMarkPortals(CPathFlood* flood, const CVector2* points, uint32_t count);
void PathFloodMarkStart(CPathFlood* flood, const CVector2& point);
void PathFloodBlockBorder(CPathFlood* flood);
// The index of the start point's triangle in the grid.
uint32_t PathFloodStartTriangle(const CPathFlood* flood, const CVector2& point);
void PathFloodFill(CPathFlood* flood, uint32_t triangle);
void PathFloodMakeEdges(CPathFlood* flood);
void PathTraceLoops(CPathFlood* flood);
// Simplifies the loop vertices[0..count) (the last repeating the first) in
// place; the count left, 0 when 3 or fewer vertices remain.
unsigned PathTraceSimplify(const CPathFlood* flood, PathTraceVertex* vertices, unsigned count);
void PathFloodEmitSegments(const CPathFlood* flood, CArray<PathSegment>* segments);
// Swaps entry i with entry (draw mod n) for i from n - 1 down to 0, the
// draws from the minimal standard generator seeded with 0.
void PathFloodShuffle(PathSegment* segments, uint32_t n);
