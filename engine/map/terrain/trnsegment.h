// Segment intersection: where a ray or a segment first strikes the ground.
//
// The ground here is the full-resolution surface (each 96-unit cell the
// triangles (TL, TR, BL) and (TR, BR, BL), as the altitude queries see it)
// and, when the terrain was created with the floor flag, the plane z = 0
// over the map rectangle. A surface is struck only from its upper side: a
// ray running upward out of the ground passes.
//
// The walk visits the map's chunks the segment crosses in order from its
// start, rejects a chunk whose box (x, y and its height range) the segment
// misses, and inside a chunk visits the cells under the segment in order;
// the first cell with a crossing answers.
#pragma once

#include "base/rtl/math.h"

struct CTerrain;

// The longest stretch of a ray TrnIntersectSegment searches.
inline constexpr float TRN_SEGMENT_MAX_LENGTH = 40000.0f;

// A ray from origin along the unit direction, searched for *length units
// (at most 40000): 1 with *length the distance to the first hit, or 0 with
// *length unchanged.
int TrnIntersectSegment(const CTerrain* terrain, const CVector3& origin, const CVector3& direction, float* length);
// The segment from start to end: 1 with *fraction the first hit's share of
// the way, or 0 with *fraction 0.
int TrnTestSegment(const CTerrain* terrain, const CVector3& start, const CVector3& end, float* fraction);
// The same, ignoring crossings before minFraction. A segment that misses
// the terrain's grid leaves *fraction untouched.
int TrnIntersectSegmentPoints(const CTerrain* terrain, const CVector3& start, const CVector3& end, float minFraction,
                              float* fraction);

// Where the segment from `from` to `to` crosses the plane from its front
// (upper) side: true with *fraction along the segment, at least
// minFraction.
bool TrnPlaneSegmentHit(const CPlane& plane, const CVector3& from, const CVector3& to, float minFraction,
                        float* fraction);
