// The path build: every pathing map of a map, built from its geometry while
// the map's Path chunk is converted, and written as the pathing maps'
// record.
//
// The world map gathers the inputs (the terrain's height samples, the
// pathing point records of its own lines and of the props, the portal
// lines on the ground, the props' table of pathing maps); the flood turns
// the walkable ground into segments of pathing map 0; the records give the
// segments, seeds and portals of every other pathing map; the maps are
// built and written one after the other in index order, because a prop
// layer's portals are clipped to the spans that maps before it registered.
//
// All of it is map data: input the build cannot take (start points out of
// range, no start point, no ground segment, map indices that are not
// contiguous and ascending from 0, an odd count of portal points, a
// coordinate that is not finite) fails the conversion with a log line at
// severity 2; it never ends the program.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/map/path/path.h"
#include "engine/map/path/pathbsp.h"
#include "engine/map/path/pathbuilder.h"
#include "engine/map/services/msprogress.h"

// A pathing point record (24 bytes): flags bit 0 a seed of its map; bit 1
// no segment from this record to the next; bit 2 that segment is a portal,
// closed on the left-hand side of the drawing direction with bit 3, on the
// right-hand side with bit 4.
enum : int32_t {
    PATH_POINT_SEED = 1,
    PATH_POINT_NO_SEGMENT = 2,
    PATH_POINT_PORTAL = 4,
    PATH_POINT_CLOSED_LEFT = 8,
    PATH_POINT_CLOSED_RIGHT = 0x10,
};
struct PathCollisionPoint {
    float x, y;
    float z;      // not read by the build
    int32_t map;  // pathing map; records come grouped by ascending map
    int32_t flags;
    int16_t pair;    // the portal's pair id
    int16_t target;  // the pathing map on the portal's other side
};
static_assert(sizeof(PathCollisionPoint) == 24);

// What the bloat step hands the build.
struct PathBuildInputs {
    uint32_t mapWord = 0;  // top byte: the slope classes; bit 0: ground at height 0 or more is open
    CRect mapRect{};
    uint32_t sampleDims[2] = {};  // w, h
    const float* heights = nullptr;  // w x h, sample (c, r) at (x0 + 96c, y1 - 96r)
    // The map's own lines, then the props'.
    CArray<PathCollisionPoint> collisionPoints;
    CArray<CVector2> portalPoints;  // pairs: portal lines on the ground
    CArray<uint16_t> propTable;     // the prop of each expected pathing map
    // The map's decorations that stand in the way: centre and radius.
    CArray<CCircle> obstacles;
    MsProgress* progress = nullptr;
};

struct PathBuildSeed {
    PathPoint2d point;
    uint16_t map;
};

// Side flags: 1 the east side is closed, 2 the west side.
struct PathBuildPortalInput {
    uint16_t map, target, pairId;
    uint8_t flags;
};

struct PathBuildLists {
    CArray<PathSegment> segments;
    CArray<PathBuildPortalInput> portals;
    CArray<PathBuildSeed> seeds;
    CArray<uint16_t> propTable;
};

// Fills the lists from the inputs and the start points; false (logged)
// when the input cannot be built.
bool PathBuildCollect(const PathBuildInputs& inputs, const CVector2* starts, uint32_t startCount,
                      PathBuildLists* lists);
// The seeds, segments and portals of the records, in order; false (logged)
// when the records cannot be built.
bool PathBuildAddPoints(const PathCollisionPoint* points, uint32_t count, PathBuildLists* lists);
// The segment from p to q (p's map); a degenerate one is logged and
// dropped.
void PathBuildAddSegment(const PathCollisionPoint& p, const PathCollisionPoint& q, uint32_t firstPortal,
                         PathBuildLists* lists);
// Appends the pathing maps' payload (the count, then each map's ten
// records); true when every expected pathing map was built.
bool PathBuildMaps(unsigned stage, uint32_t expected, const PathBuildLists& lists, MsProgress* progress,
                   CArray<uint8_t>* out);
bool PathBuildMap(unsigned stage, uint32_t mapIndex, const PathSegment* segments, uint32_t segmentCount,
                  const PathBuildPortalInput* portals, uint32_t portalCount, const PathBuildSeed* seeds,
                  uint32_t seedCount, MsProgress* progress, CArray<PathPortalSpan>* spans,
                  CArray<uint8_t>* out);
