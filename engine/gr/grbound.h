// Bounds: a sphere and an axis-aligned box sharing one centre, carried by
// every geoset, dynaset and submodel, and the tests on them.
//
// Invariants: the radius plus 1.0 reaches at least one box extent (built
// bounds assert it), and the smallest extent does not exceed the radius
// (the visibility test asserts it). The all-zero bound is the empty bound.
// Planes are CPlane {a, b, c, d}: the signed distance a x + b y + c z + d is
// positive outside.
//
// Radii and distances come from the approximate square roots of
// base/rtl/math.h (about 8 bits), so tests on them carry that error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/rtl/math.h"

struct GrBound {
    CVector3 m_centre;
    float m_sphereRadius;
    CVector3 m_boxExtent;  // half sizes of the box
};

void GrBoundClear(GrBound* bound);
void GrBoundFromBox(GrBound* bound, const CVector3& min, const CVector3& max);
// count points of 3 floats each, stride bytes apart. The radius reaches the
// farthest point, not the box's corner.
void GrBoundFromPoints(GrBound* bound, unsigned count, const void* first, size_t stride);
// count spheres of {x, y, z, radius}; count must not be 0.
void GrBoundFromSpheres(GrBound* bound, unsigned count, const float (*spheres)[4]);
float GrBoundPlaneDistance(const GrBound& bound, const CPlane& plane);
int GrBoundOverlapsBox(const GrBound& bound, const CVector3& min, const CVector3& max);
// Distance along the unit direction to the sphere: 0 from inside, +infinity
// on a miss.
float GrBoundRayDistance(const GrBound& sphere, const CVector3& origin,
                         const CVector3& direction);
// 1 when the sphere reaches into the cone of slope k (radius k g at
// distance g) around the unit direction.
int GrBoundInCone(const GrBound& sphere, const CVector3& origin, const CVector3& direction,
                  float slope);
// Against a snapshot's five planes and occluders (GrFrustumGetCullInfo): 1
// when visible, with depth the sphere's nearest point from the near plane
// (1/1024) to the far plane (1); 0 when culled.
int GrBoundIsVisible(const GrBound& bound, const CPlane* planes, float length,
                     unsigned occluderPlaneCount, const CPlane* occluderPlanes, float* depth);
