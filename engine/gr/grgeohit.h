// Geoset intersection queries: where a ray, a cylinder or a cone swept from
// a point along a direction first touches a geoset's triangles, and which
// triangles a ray or a cylinder touches at all.
//
// Every query works in a ray frame: the geoset's vertex positions in use are
// carried (group by group, each group by its own matrix) into the frame of
// GrMatrixLookTo(origin, direction), where the sweep runs from the origin
// along +z. Depths are measured along the direction (distances when it is a
// unit vector). Each frame point gets an outcode against the swept volume
// and the far depth: a triangle whose three outcodes share a bit lies wholly
// on one outer side and is dropped, and a geoset whose points all share one
// is missed at once. Triangles that face away from the origin (their normal
// (P2 - P1) x (P0 - P1) has a positive frame z) are dropped by one 2-D cross
// product. The survivors get the exact test of their query.
//
// Geosets come from model files, so a degenerate triangle (zero normal) is
// skipped by the ray test, and a cylinder or cone contact more than 0.1
// nearer than the triangle's nearest vertex (which rounding could only give
// on a broken triangle) is put back to that vertex's depth with a throttled
// log at severity 2.
//
// The frame points and outcodes live in two scratch arrays shared by every
// query, which only grow: a query allocates nothing once they are large
// enough, and the queries are not reentrant (interactive thread only).
#pragma once

#include "base/rtl/array.h"
#include "engine/gr/grgeo.h"

// Nearest contact of a ray (slope 0) or a cone of slope k (radius k z at
// depth z) with the geoset placed by the current world transform. *dist is
// the farthest depth of interest and is lowered to each nearer contact;
// non-zero when it got lower.
int GrGeosetIntersectCone(HGrGeoset geoset, const CVector3& origin, const CVector3& direction,
                          float slope, float* dist);
// The same with a cylinder of radius r (0: the ray).
int GrGeosetIntersectCylinder(HGrGeoset geoset, const CVector3& origin,
                              const CVector3& direction, float radius, float* dist);
// The ray or cone query with one matrix per group of the geoset.
int GrGeosetIntersect(const GrGeosetObject* geoset, const GrMatrix* transforms,
                      const CVector3& origin, const CVector3& direction, float slope,
                      float* dist);
// Appends the three object-space positions, in index order, of every
// triangle the ray (radius 0) or the cylinder touches, at any depth, under
// the current world transform.
void GrGeosetCollectTriangles(HGrGeoset geoset, const CVector3& origin,
                              const CVector3& direction, float radius,
                              CArray<CVector3>* triangles);
