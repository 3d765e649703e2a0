// Bounds and their tests. Every test looks at the centre and radius first
// and touches the box only for planes the sphere straddles by more than its
// smallest extent.
#include "engine/gr/grbound.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

// The slack is absolute, so its share of the radius shrinks as bounds grow.
constexpr float TOLERANCE = 1.0f;
// The near side has no plane of its own: GrBoundIsVisible derives it from the far plane's distance
// and the length. Plane i owns bit 1 << i of the mask there, so the order of the array matters.
constexpr unsigned GR_BOUND_PLANES = 5;           // left, bottom, right, top, far
constexpr unsigned GR_BOUND_OCCLUDER_PLANES = 5;  // per occluder

float Dot(const CVector3& a, const CVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

float Distance(const CPlane& p, const CVector3& v) {
    return p.nx * v.x + p.ny * v.y + p.nz * v.z + p.d;
}

// The three conditions are joined by "or", so this fires only when every extent exceeds the radius
// by more than the tolerance. Radius 1 with extents 5, 5, 2 passes, because 1 + 1 reaches 2.
void AssertInvariant(const GrBound& b) {
    ASSERT_TEXT((b.m_sphereRadius + TOLERANCE >= b.m_boxExtent.x) ||
                    (b.m_sphereRadius + TOLERANCE >= b.m_boxExtent.y) ||
                    (b.m_sphereRadius + TOLERANCE >= b.m_boxExtent.z),
                "(m_sphereRadius + TOLERANCE >= m_boxExtent.x) || "
                "(m_sphereRadius + TOLERANCE >= m_boxExtent.y) || "
                "(m_sphereRadius + TOLERANCE >= m_boxExtent.z)");
}

// The centre and extent of the box min..max.
void SetBox(GrBound* b, const CVector3& min, const CVector3& max) {
    b->m_centre = {(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2};
    b->m_boxExtent = max - b->m_centre;
}

// g, the distance along the ray to the point nearest the centre (0 when it
// lies behind the origin), and the centre's squared offset from there.
float RayOffset(const GrBound& s, const CVector3& origin, const CVector3& direction, float* g) {
    // The direction must have unit length, or g is not a distance. Centre (10, 0, 0) seen from (0,
    // 1, 0) along +x gives offset (10, -1, 0), g = 10 and a remainder of (0, -1, 0), so 1 is
    // returned. With g held at 0 the full offset to the origin is measured instead.
    CVector3 offset = s.m_centre - origin;
    *g = Dot(offset, direction);
    if (*g <= 0)
        *g = 0;
    else
        offset = offset - direction * *g;
    return MathMagnitudeSq(offset);
}

}  // namespace

void GrBoundClear(GrBound* bound) {
    *bound = {};
}

// The radius is half the box's diagonal: -1, -2, -3 to 3, 2, 1 has extents 2, 2, 2 and a radius
// near the root of 12, about 3.46.
void GrBoundFromBox(GrBound* bound, const CVector3& min, const CVector3& max) {
    bound->m_centre = {(min.x + max.x) / 2, (min.y + max.y) / 2, (min.z + max.z) / 2};
    bound->m_boxExtent = {(max.x - min.x) / 2, (max.y - min.y) / 2, (max.z - min.z) / 2};
    float r = MathMagnitudeSq(bound->m_boxExtent);
    bound->m_sphereRadius = MathFastSqrt(r);
    AssertInvariant(*bound);
}

// Two passes are needed, since the farthest point can be found only once the box has fixed the
// centre. With a count of 0 the pointer is never read and may be null.
void GrBoundFromPoints(GrBound* bound, unsigned count, const void* first, size_t stride) {
    if (!count) {
        GrBoundClear(bound);
        return;
    }
    // Copying the bytes lets the points sit at any alignment inside larger vertices.
    auto point = [first, stride](unsigned i) {
        CVector3 p;
        std::memcpy(&p, static_cast<const uint8_t*>(first) + i * stride, sizeof p);
        return p;
    };
    CVector3 min = point(0), max = min;
    for (unsigned i = 1; i < count; ++i) {
        const CVector3 p = point(i);
        // fmin and fmax return the other operand when one is NaN, so a NaN coordinate drops out as
        // long as another point has a number there.
        min = {std::fmin(min.x, p.x), std::fmin(min.y, p.y), std::fmin(min.z, p.z)};
        max = {std::fmax(max.x, p.x), std::fmax(max.y, p.y), std::fmax(max.z, p.z)};
    }
    SetBox(bound, min, max);
    float farthest = 0;
    for (unsigned i = 0; i < count; ++i) {
        // Squares are compared so that one root is enough.
        const float d = MathMagnitudeSq(point(i) - bound->m_centre);
        if (d > farthest)
            farthest = d;
    }
    // The approximate root can fall short of the box by more than the
    // tolerance on large coordinates; the sphere holds the box's extents.
    const CVector3& e = bound->m_boxExtent;
    bound->m_sphereRadius = std::max({MathFastSqrt(farthest), e.x, e.y, e.z});
    AssertInvariant(*bound);
}

// The box encloses each sphere's own box, and the radius is half its diagonal, so it can be larger
// than the spheres need. For {0, 0, 0, 1} and {10, 0, 0, 2}, x runs from -1 to 12: centre 5.5,
// extent 6.5.
void GrBoundFromSpheres(GrBound* bound, unsigned count, const float (*spheres)[4]) {
    ASSERT(count);
    CVector3 min = {INFINITY, INFINITY, INFINITY}, max = {-INFINITY, -INFINITY, -INFINITY};
    for (unsigned i = 0; i < count; ++i) {
        const float* s = spheres[i];
        min = {std::fmin(min.x, s[0] - s[3]), std::fmin(min.y, s[1] - s[3]),
               std::fmin(min.z, s[2] - s[3])};
        max = {std::fmax(max.x, s[0] + s[3]), std::fmax(max.y, s[1] + s[3]),
               std::fmax(max.z, s[2] + s[3])};
    }
    SetBox(bound, min, max);
    float r = MathMagnitudeSq(bound->m_boxExtent);
    bound->m_sphereRadius = MathFastSqrt(r);
    const CVector3& e = bound->m_boxExtent;
    const float reach = bound->m_sphereRadius + TOLERANCE;
    // A radius that fails the invariant empties the bound here, where the other builders assert.
    if (reach < e.x && reach < e.y && reach < e.z)
        GrBoundClear(bound);
}

float GrBoundPlaneDistance(const GrBound& bound, const CPlane& plane) {
    return Distance(plane, bound.m_centre);
}

int GrBoundOverlapsBox(const GrBound& bound, const CVector3& min, const CVector3& max) {
    const float c[3] = {bound.m_centre.x, bound.m_centre.y, bound.m_centre.z};
    const float e[3] = {bound.m_boxExtent.x, bound.m_boxExtent.y, bound.m_boxExtent.z};
    const float lo[3] = {min.x, min.y, min.z}, hi[3] = {max.x, max.y, max.z};
    // The intervals must overlap by more than a point on each axis. A bound spanning 9 to 11
    // against a box from 0 to 9 compares 9 < 9 and is apart; by the same rule a bound with a zero
    // extent overlaps nothing.
    for (unsigned i = 0; i < 3; ++i)
        if (!(std::fmax(lo[i], c[i] - e[i]) < std::fmin(hi[i], c[i] + e[i])))
            return 0;
    return 1;
}

float GrBoundRayDistance(const GrBound& sphere, const CVector3& origin,
                         const CVector3& direction) {
    float g;
    const float m = RayOffset(sphere, origin, direction, &g);
    const float r2 = sphere.m_sphereRadius * sphere.m_sphereRadius;
    if (r2 < m)
        return INFINITY;
    float inside = r2 - m;
    // The root is half the chord the ray cuts through the sphere, so this is the entry point.
    // Radius 2, g = 10 and m = 1 give 10 minus the root of 3, about 8.27. From an origin inside,
    // the difference is not positive and becomes 0.
    const float d = g - MathFastSqrt(inside);
    return d > 0 ? d : 0.0f;
}

int GrBoundInCone(const GrBound& sphere, const CVector3& origin, const CVector3& direction,
                  float slope) {
    float g;
    float offset = RayOffset(sphere, origin, direction, &g);
    // Both sides are measured across the axis at distance g: with g = 10, slope 0.1 and radius 2,
    // an offset of 2.5 passes as 1 + 2 >= 2.5. For a centre behind the origin g is 0, so the
    // sphere has to reach the origin itself.
    return g * slope + sphere.m_sphereRadius >= MathFastSqrt(offset) ? 1 : 0;
}

int GrBoundIsVisible(const GrBound& bound, const CPlane* planes, float length,
                     unsigned occluderPlaneCount, const CPlane* occluderPlanes, float* depth) {
    const CVector3& c = bound.m_centre;
    const CVector3& e = bound.m_boxExtent;
    const float r = bound.m_sphereRadius;
    *depth = 0;
    // Towards a plane with a unit normal the box reaches at least its smallest extent. A centre no
    // farther outside than that leaves part of the box inside, so the corner test could not cull
    // it and is skipped.
    const float minBoxDist = std::fmin(e.x, std::fmin(e.y, e.z));
    ASSERT_TEXT(minBoxDist <= r, "minBoxDist <= m_sphereRadius");

    const float v = Distance(planes[4], c);
    // v is negative inside the far plane, and the near plane lies length behind it.
    if (v > r || v < -length - r)
        return 0;
    unsigned mask = v > minBoxDist ? 16 : 0;
    const float g = Distance(planes[0], c);
    if (g > r)
        return 0;
    // The right plane is looked at only when the sphere lies wholly inside the left one; a sphere
    // that cuts the left plane skips it.
    if (g < -r) {
        const float j = Distance(planes[2], c);
        if (j > r)
            return 0;
        if (j > minBoxDist)
            mask |= 4;
    } else if (g > minBoxDist) {
        mask |= 1;
    }
    // Bottom and top repeat the scheme of left and right.
    const float k = Distance(planes[1], c);
    if (k > r)
        return 0;
    if (k < -r) {
        const float l = Distance(planes[3], c);
        if (l > r)
            return 0;
        if (l > minBoxDist)
            mask |= 8;
    } else if (k > minBoxDist) {
        mask |= 2;
    }
    for (unsigned i = 0; i < GR_BOUND_PLANES && mask; ++i, mask >>= 1) {
        if (!(mask & 1))
            continue;
        const CPlane& p = planes[i];
        // The corner deepest inside the plane.
        const CVector3 q = {p.nx > 0 ? c.x - e.x : c.x + e.x, p.ny > 0 ? c.y - e.y : c.y + e.y,
                            p.nz > 0 ? c.z - e.z : c.z + e.z};
        // If even this corner is outside, the whole box is. Centre x -0.9 with extent 0.5 against
        // a left plane at x = 0 has its corner at -0.4, still 0.4 outside.
        if (Distance(p, q) > 0)
            return 0;
    }
    for (unsigned i = 0; i + GR_BOUND_OCCLUDER_PLANES <= occluderPlaneCount;
         i += GR_BOUND_OCCLUDER_PLANES) {
        unsigned k2 = 0;
        // An occluder hides the sphere only when it lies wholly on the negative side of all five
        // planes; the box plays no part.
        while (k2 < GR_BOUND_OCCLUDER_PLANES && Distance(occluderPlanes[i + k2], c) <= -r)
            ++k2;
        if (k2 == GR_BOUND_OCCLUDER_PLANES)
            return 0;
    }
    // v + length - r is the distance from the near plane to the sphere's nearest point. With
    // length 100, v = -50 and r = 1 that is 49, giving about 0.4905. A zero length can make this 0
    // / 0, which the next line turns into the near depth.
    const float d = (v + length - r) * 0.9990234375f / length + 0.0009765625f;
    *depth = std::isnan(d) ? 0.0009765625f : d;
    return 1;
}
