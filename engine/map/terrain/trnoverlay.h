// The ground under a map overlay: the terrain's triangles under a circle or
// an oriented quadrilateral, as they are drawn, copied into one
// position-only geoset that is made again only when the triangles change.
//
// Only the chunks of the active window count. A chunk with a record gives
// the drawn triangles of its mesh (its queued work run first until it is
// triangulated); one without gives its full-resolution cells (each 96-unit
// cell the triangles (TL, TR, BL) and (BR, BL, TR), wound alike). A shape
// over 16384 vertices or more of ground (the 16-bit index list's limit)
// is left empty, with a log line.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/math.h"
#include "engine/map/terrain/trngrid.h"

struct CTerrain;
using HGrGeoset = HHandle;

// Four corners, convex, the inside on the left of each edge: P is inside
// when (B.y - A.y)(P.x - A.x) > (P.y - A.y)(B.x - A.x) for every edge A -> B.
struct TrnQuad {
    CVector2 corner[4];
};

// The caller keeps the geoset and the hash between calls. *changed is 0
// when the triangles hash as before (the geoset kept), else 1 with the
// geoset made anew, or closed and null when nothing lies under the shape
// (hash 0 then).
void TrnBuildOverlayCircle(CTerrain* terrainPtr, const CCircle& circle, HGrGeoset* geoset, uint32_t* hash,
                           int* changed);
void TrnBuildOverlayQuad(CTerrain* terrainPtr, const TrnQuad& quad, HGrGeoset* geoset, uint32_t* hash,
                         int* changed);
// The chunks under a world rect (half-open, in chunks), clamped to the
// active window.
TrnSampleRect TrnOverlayRects(const CTerrain* terrain, const CRect& world);
// The geoset of the collected vertices, unless they hash (the bytes' hash
// XOR the count) as *hash says; no vertices close it (see above).
void TrnOverlayCommit(const CArray<CVector3>& vertices, HGrGeoset* geoset, uint32_t* hash, int* changed);
// 0, 1, ... n - 1 (room for n rounded up to even), for 1 <= n < 16384.
uint16_t* TrnOverlayIndexList(unsigned n);
// Whether p lies inside the quad by the rule above.
bool TrnQuadContains(const TrnQuad& quad, const CVector2& p);
// The ground's up-normal (z negative) for tilting objects to the slope,
// from the full-resolution heights. At a point: the normal of the cell
// triangle under it, the point first clamped into the terrain's rectangle.
// Under a circle of radius 96 or more: the normals at the height samples
// inside the circle (each the sum of the four triangles fanning around it),
// weighted 1 - d^2/r^2 by their distance d from the centre; a smaller circle
// answers its centre's point form, one that misses the terrain the level
// (0, 0, -1), and one that holds no sample (0, 0, 0).
void TrnNormalAtPoint(const CTerrain* terrainPtr, const CVector2& point, float normal[3]);
void TrnQueryNormal(const CTerrain* terrainPtr, const CCircle& circle, float normal[3]);
// The vertex array's memory, freed with the last terrain.
void TrnOverlayRelease();
