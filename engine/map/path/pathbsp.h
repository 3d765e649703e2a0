// The segments of the path build, and the partition that cuts each new
// segment where it meets the segments of its pathing map inserted before
// it, so that inserted pieces never cross.
//
// CPathBsp is a binary space partition over those earlier segments, in
// exact double arithmetic. Splitting a segment walks it, collects the
// positions along the segment where it crosses or touches earlier ones
// (each with a flag: 1 when the point is not a vertex of the map yet),
// notes the parts of it that lie on earlier collinear segments, and files
// the segment into every empty slot of the partition that it reaches.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/blockpool.h"

struct PathPoint2d {
    double x, y;
    bool operator==(const PathPoint2d&) const = default;
};

// A segment of a pathing map: start is the upper end (greater y, then
// greater x); vector = end - start is never zero.
struct PathSegment {
    PathPoint2d start, end, vector;
    uint16_t map = 0;
    uint16_t portal = 0xFFFF;  // portal index within its pathing map, 0xFFFF none
};

PathSegment PathSegmentMake(const PathPoint2d& a, const PathPoint2d& b);

// A node of the partition: a point is east of its segment when
// (p - start) x vector is negative, west when positive.
struct BspNode {
    PathPoint2d start, end, vector;
    BspNode* east = nullptr;
    BspNode* west = nullptr;
};

// A closed range of positions along the segment being split that earlier
// collinear segments cover.
struct RangeEntry {
    double lo, hi;
    RangeEntry* next = nullptr;
};

// A position along a split segment (0 its start, 1 its end) and whether
// the point there must be added as a vertex.
struct PathSplitEntry {
    double t;
    uint32_t vertex;
};

// A node the walk of a split still has to examine; file clear when the
// segment only looks for earlier segments below it.
struct BspVisit {
    BspNode* node;
    bool file;
};

struct CPathBsp {
    BspNode* root = nullptr;
    PathSegment work;
    RangeEntry* ranges = nullptr;  // sorted by lo, never touching
    CArray<BspVisit> stack{64};
    CArray<BspNode**> slots{64};
    CArray<PathSplitEntry> entries{16};
    CTypedPool<BspNode> nodePool;
    CTypedPool<RangeEntry> rangePool;
};

CPathBsp* PathBspCreate();
void PathBspDestroy(CPathBsp* bsp);
// Fills split (sorted by t, empty when earlier segments cover s wholly) and
// clipped (s from its first to its last split position), and files the
// clipped copy into the partition.
void PathBspSplit(CPathBsp* bsp, const PathSegment& s, PathSegment* clipped, CArray<PathSplitEntry>* split);
// Whether earlier collinear segments cover the positions lo to hi of the
// segment last split: that piece of it is in the map already.
bool PathBspCovered(const CPathBsp* bsp, double lo, double hi);
void PathBspAddRange(CPathBsp* bsp, double lo, double hi);
void PathBspClearRanges(CPathBsp* bsp);
