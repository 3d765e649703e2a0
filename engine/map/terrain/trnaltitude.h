// Altitude queries: the ground under a point or a circle.
//
// The answer is the highest point (smallest z: z points down) of the
// full-resolution surface inside the circle, with the normalised sum of the
// up normals of every triangle the circle touches. Cell (i, j) is the
// triangles (TL, TR, BL) and (TR, BR, BL), split from its upper right to its
// lower left corner. A point query is a circle of radius 1. With create
// flag bit 0 the plane z = 0 is a floor under the whole terrain.
#pragma once

#include <cstdint>

#include "base/rtl/math.h"
#include "engine/map/terrain/trngrid.h"

struct CTerrain;

inline constexpr unsigned TRN_ALT_MODE_ALTITUDE = 1;
inline constexpr unsigned TRN_ALT_MODE_NORMAL = 2;

// 1 when some triangle touches the circle (or the floor applies).
int TrnQueryAltitude(const CTerrain* terrain, const CCircle& circle, float* altitude, float normal[3]);

// The same against the mesh as it is drawn (each chunk's current level of
// detail; a chunk without a record at full resolution): 1 when some drawn
// triangle touches the circle (or the floor applies). Runs terrain tasks
// until each chunk it reads has been triangulated.
int TrnQueryAltitudeMesh(CTerrain* terrain, const CCircle& circle, float* altitude);

// The sample and chunk rectangles of a circle clipped to the map; false
// when it misses the map.
bool TrnAltitudeRects(const CTerrain* terrain, const CCircle& circle, TrnSampleRect* samples, TrnSampleRect* chunks);
// One triangle (corners relative to the circle's centre in x and y)
// against a circle of radius r: lowers *altitude and adds to *normalSum by
// mode; true when it touches.
bool TrnTriangleDiskAltitude(const CVector3& t1, const CVector3& t2, const CVector3& t3, float r, unsigned mode,
                             float* altitude, CVector3* normalSum);
// True when the edge from p along d touches the circle; lowers *minZ to its
// lowest touching point.
bool TrnSegmentDiskMinZ(const CVector3& p, const CVector3& d, float r, float* minZ);
CPlane TrnPlaneFromTriangle(const CVector3& t1, const CVector3& t2, const CVector3& t3);
// The point of the circle of radius r round the origin where the plane is
// highest (smallest z).
CVector3 TrnPlaneLowestOnCircle(const CPlane& plane, float r);
// The triangle's unit up normal; (0, 0, -1) for level ground.
CVector3 TrnTriangleNormal(const CVector3& t1, const CVector3& t2, const CVector3& t3);
