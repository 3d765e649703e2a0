// Segment intersection: where a ray or a segment first strikes the ground;
// and the line query, which drapes a 2-D line over the ground as drawn.
//
// The ground here is the full-resolution surface (each 96-unit cell the
// triangles (TL, TR, BL) and (TR, BR, BL), as the altitude queries see it)
// and, when the terrain was created with the floor flag, the plane z = 0
// over the map rectangle. A surface is struck only from its upper side: a
// ray running upward out of the ground passes.
//
// The walk visits the map's chunks the segment crosses in order from its
// start, rejects a chunk whose box (x, y and its height range) the segment
// misses, and inside a chunk visits, in order, the cells under the stretch
// of the segment that lies within the chunk's box and height range (a unit
// wider each way); the first cell with a crossing answers.
#pragma once

#include "base/rtl/array.h"
#include "base/rtl/math.h"

struct CTerrain;
struct TrnDims;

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

// The terrain as drawn along a 2-D line from start to end: the points where
// it crosses the edges of the drawn triangles of each chunk with a record
// (a point closer than 0.1 to the next on every axis left out), starting
// where the line enters the map at the drawn height there, appended to
// lineVertices; 1 when the line met the terrain. When the array then holds
// fewer than two points it becomes the start and the end at height 0.
// Runs terrain tasks until each chunk it crosses is triangulated.
int TrnQueryLine(CTerrain* terrainPtr, const CVector2& start, const CVector2& end, CArray<CVector3>* lineVertices);
// Appends n points: all when n <= 2, else each but the last when it lies
// more than 0.1 from the next on some axis, and the last.
void TrnLineAppendPoints(const CVector3* points, unsigned n, CArray<CVector3>* lineVertices);

// Lattice point (lx, ly) (0 to 32) of the chunk at coord, whose upper-left
// corner lies at origin, in the world with its height.
CVector3 TrnLatticeWorld(const CTerrain* terrain, const TrnDims& coord, const CVector2& origin, unsigned lx,
                         unsigned ly);
// The three corners of triangle node of the chunk's box, in the world (its
// node corners' order, scaled to the box).
void TrnNodeCorners(const CTerrain* terrain, const TrnDims& coord, const CVector2& origin, unsigned box,
                    unsigned node, CVector3 corners[3]);

// Where the segment from `from` to `to` crosses the plane from its front
// (upper) side: true with *fraction along the segment, at least
// minFraction.
bool TrnPlaneSegmentHit(const CPlane& plane, const CVector3& from, const CVector3& to, float minFraction,
                        float* fraction);
