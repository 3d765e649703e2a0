// Geoset intersection queries (see grgeohit.h).
//
// Outcode bits of a frame point (x, y, z) for a sweep of radius r
// (cylinder), slope k (cone) or neither (ray), and a far depth f:
//
//   bit    ray      cylinder   cone, z > 0   cone, z <= 0
//   0x01   x < 0    x < -r     x < -k z      x < 0
//   0x02   x >= 0   x > r      x > k z       x >= 0
//   0x04   y < 0    y < -r     y < -k z      y < 0
//   0x08   y >= 0   y > r      y > k z       y >= 0
//   0x10   z < 0    z < 0      never         always
//   0x20   z > f    z > f      z > f         never
//
// The ray counts 0 as positive, so a triangle whose edge lies exactly on
// x = 0 with its other vertex at x > 0 is dropped: every vertex has 0x02.
//
// The exact tests. Ray: the origin's projection must lie inside the
// triangle in x, y (each edge's 2-D cross product with the origin <= 0),
// and the depth is the plane's at x = y = 0, kept within the triangle's
// depths. Cylinder and cone: all three points inside gives the nearest
// vertex; else the first contact of the volume with the triangle's plane
// (the point of the plane the volume reaches first) when it lies inside the
// triangle; else the nearest crossing of the volume's surface with the
// three edges (a quadratic in the edge parameter per edge).
#include "engine/gr/grgeohit.h"

#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/grtransform.h"

namespace {

enum EQuery { QUERY_RAY, QUERY_CYLINDER, QUERY_CONE };

// A contact this much nearer than the triangle's nearest vertex is a fault.
constexpr float GEOHIT_TOLERANCE = 0.1f;

CArray<CVector3> s_points;  // frame positions of the vertices in use
CArray<uint8_t> s_codes;    // their outcodes

struct Sweep {
    EQuery kind;
    float size;  // radius of a cylinder, slope of a cone
};

uint8_t Outcode(const CVector3& p, const Sweep& sweep, float far) {
    uint8_t code = 0;
    switch (sweep.kind) {
    case QUERY_RAY:
        code |= p.x < 0 ? 0x01 : 0x02;
        code |= p.y < 0 ? 0x04 : 0x08;
        code |= p.z < 0 ? 0x10 : 0;
        code |= p.z > far ? 0x20 : 0;
        break;
    case QUERY_CYLINDER: {
        const float r = sweep.size;
        code |= p.x < -r ? 0x01 : 0;
        code |= p.x > r ? 0x02 : 0;
        code |= p.y < -r ? 0x04 : 0;
        code |= p.y > r ? 0x08 : 0;
        code |= p.z < 0 ? 0x10 : 0;
        code |= p.z > far ? 0x20 : 0;
        break;
    }
    case QUERY_CONE:
        if (p.z > 0) {
            const float w = sweep.size * p.z;
            code |= p.x < -w ? 0x01 : 0;
            code |= p.x > w ? 0x02 : 0;
            code |= p.y < -w ? 0x04 : 0;
            code |= p.y > w ? 0x08 : 0;
            code |= p.z > far ? 0x20 : 0;
        } else {
            code |= p.x < 0 ? 0x01 : 0x02;
            code |= p.y < 0 ? 0x04 : 0x08;
            code |= 0x10;
        }
        break;
    }
    return code;
}

// Fills the scratch arrays for the geoset's vertices in use; false when
// every point lies on one outer side (nothing can be touched).
bool PreparePoints(const GrGeosetData* data, const GrMatrix* single, const GrMatrix* transforms,
                   const CVector3& origin, const CVector3& direction, const Sweep& sweep,
                   float far) {
    const unsigned inUse = data->m_verticesInUse;
    s_points.SetCount(inUse);
    s_codes.SetCount(inUse);
    const CVector3 up = MathAbs(direction.y) > MathAbs(direction.x) ? CVector3{1, 0, 0}
                                                                     : CVector3{0, 1, 0};
    GrMatrix frame;
    GrMatrixLookTo(&frame, origin, direction, up);

    // One pass: each point is placed and coded while it is at hand.
    unsigned done = 0;
    uint8_t all = 0x3F;
    const uint8_t* vertex = data->m_vertices;
    CVector3* points = s_points.Ptr();
    uint8_t* codes = s_codes.Ptr();
    for (unsigned g = 0; g < data->m_groupsInUse && done < inUse; ++g) {
        GrMatrix m;
        GrMatrixMultiply(&m, frame, single ? *single : transforms[g]);
        const float (&a)[3][4] = m.m;
        unsigned count = data->m_groupVertexCounts[g];
        if (count > inUse - done)
            count = inUse - done;
        for (unsigned i = done; i < done + count; ++i, vertex += data->m_vertexSize) {
            CVector3 v;
            std::memcpy(&v, vertex, sizeof v);
            const CVector3 p = {a[0][0] * v.x + a[0][1] * v.y + a[0][2] * v.z + a[0][3],
                                a[1][0] * v.x + a[1][1] * v.y + a[1][2] * v.z + a[1][3],
                                a[2][0] * v.x + a[2][1] * v.y + a[2][2] * v.z + a[2][3]};
            points[i] = p;
            codes[i] = Outcode(p, sweep, far);
            all &= codes[i];
        }
        done += count;
    }
    return inUse && !all;
}

inline float Cross2(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// Whether (x, y) lies inside the triangle's projection: every edge Pi -> Pj
// has ((Pj - Pi) x (T - Pi)).z <= 0.
bool Inside2(const CVector3* p[3], float x, float y) {
    for (unsigned i = 0; i < 3; ++i) {
        const CVector3& a = *p[i];
        const CVector3& b = *p[(i + 1) % 3];
        if (Cross2(b.x - a.x, b.y - a.y, x - a.x, y - a.y) > 0)
            return false;
    }
    return true;
}

void RayTest(const CVector3* p[3], float* dist) {
    if (!Inside2(p, 0, 0))
        return;
    CVector3 n;
    MathCross(&n, *p[2] - *p[1], *p[0] - *p[1]);
    // A degenerate triangle has no plane to meet: its depth would be
    // meaningless (with a zero normal) or not a number.
    if (!(MathMagnitudeSq(n) > 0))
        return;
    MathVec3Normalize(&n, n);
    if (std::isnan(n.z))
        return;
    const float z0 = p[0]->z, z1 = p[1]->z, z2 = p[2]->z;
    const float minZ = std::fmin(z0, std::fmin(z1, z2));
    const float maxZ = std::fmax(z0, std::fmax(z1, z2));
    float z;
    if (n.z != 0) {
        z = (n.x * p[0]->x + n.y * p[0]->y + n.z * p[0]->z) / n.z;
        if (std::isnan(z))
            return;
        z = z < minZ ? minZ : z > maxZ ? maxZ : z;
    } else {
        z = minZ;
    }
    if (z < *dist)
        *dist = z;
}

// The edge from p along e (s from 0 to 1) against the cone of slope k.
// The quadratic x^2 + y^2 - k^2 z^2 is negative inside both nappes; only the
// one in front of the apex counts. The solid cone is convex, so the edge's
// part inside it is one stretch, which begins and ends at an end of the
// edge or at a crossing of the surface: the nearest of those in front of
// the apex is the contact.
void ConeEdgeTest(const CVector3& p, const CVector3& e, float k, float* dist) {
    const float k2 = k * k;
    const float qa = e.x * e.x + e.y * e.y - k2 * e.z * e.z;
    const float qb = 2 * (p.x * e.x + p.y * e.y - k2 * p.z * e.z);
    const float qc = p.x * p.x + p.y * p.y - k2 * p.z * p.z;
    auto take = [&](float s) {
        const float z = p.z + s * e.z;
        if (z >= 0 && z < *dist)
            *dist = z;
    };
    if (qc <= 0)
        take(0);
    if (qa + qb + qc <= 0)
        take(1);
    float roots[2];
    unsigned count = 0;
    if (qa == 0) {
        if (qb != 0)
            roots[count++] = -qc / qb;
    } else {
        const float disc = qb * qb - 4 * qa * qc;
        if (disc >= 0) {
            const float d = std::sqrt(disc);
            roots[count++] = (d - qb) / (2 * qa);
            roots[count++] = (-qb - d) / (2 * qa);
        }
    }
    for (unsigned i = 0; i < count; ++i)
        if (0 <= roots[i] && roots[i] <= 1)
            take(roots[i]);
}

// The edge from p along e (s from 0 to 1) against the surface.
void EdgeTest(const CVector3& p, const CVector3& e, const Sweep& sweep, float* dist) {
    if (sweep.kind == QUERY_CONE) {
        ConeEdgeTest(p, e, sweep.size, dist);
        return;
    }
    const float r = sweep.size;
    const float qa = e.x * e.x + e.y * e.y;
    const float qb = 2 * (p.x * e.x + p.y * e.y);
    const float qc = p.x * p.x + p.y * p.y - r * r;
    const float disc = qb * qb - 4 * qa * qc;
    if (disc < 0)
        return;
    const float d = std::sqrt(disc);
    float s1, s2;
    if (qa == 0) {
        // The edge runs along the axis: its lower end counts when it lies
        // within the radius.
        if (qc <= 0) {
            const float z = e.z > 0 ? p.z : p.z + e.z;
            if (z < *dist)
                *dist = z;
        }
        return;
    } else {
        s1 = (d - qb) / (2 * qa);
        s2 = (-qb - d) / (2 * qa);
        if (s1 > s2) {
            const float t = s1;
            s1 = s2;
            s2 = t;
        }
    }
    const bool in1 = 0 <= s1 && s1 <= 1;
    const bool in2 = 0 <= s2 && s2 <= 1;
    float z;
    if (in1 && in2)
        z = p.z + e.z * (e.z > 0 ? s1 : s2);
    else if (!in1 && !in2)
        return;
    else if (e.z < 0)
        z = in1 ? p.z + e.z : p.z + s2 * e.z;
    else
        z = in1 ? p.z + s1 * e.z : p.z;
    if (z < *dist)
        *dist = z;
}

// A contact nearer than the nearest vertex by more than the tolerance goes
// back to that vertex.
void CheckTolerance(float minZ, float* dist) {
    if (minZ <= *dist + GEOHIT_TOLERANCE)
        return;
    LOG_THROTTLED(2, "Geoset contact at %f is nearer than the triangle's nearest vertex %f.\n",
                  double(*dist), double(minZ));
    *dist = minZ;
}

void VolumeTest(const CVector3* p[3], const Sweep& sweep, float* dist) {
    ASSERT_TEXT(sweep.size != 0, "r");
    const float minZ = std::fmin(p[0]->z, std::fmin(p[1]->z, p[2]->z));
    if (minZ >= *dist)
        return;
    const float r = sweep.size, k = sweep.size;
    bool allInside = true;
    for (unsigned i = 0; i < 3 && allInside; ++i) {
        const float q = p[i]->x * p[i]->x + p[i]->y * p[i]->y;
        // The cone is the nappe in front of the apex only.
        allInside = sweep.kind == QUERY_CYLINDER
                        ? q <= r * r
                        : p[i]->z >= 0 && q <= (k * p[i]->z) * (k * p[i]->z);
    }
    if (allInside) {
        *dist = minZ;
        return;
    }
    CPlane plane;
    MathPlaneFromPoints(&plane, *p[0], *p[1], *p[2]);
    const float a = plane.nx, b = plane.ny, c = plane.nz, d = plane.d;
    if (c != 0) {
        float tx, ty, t;
        if (a == 0 && b == 0) {
            tx = ty = 0;
            t = -c * d;
        } else if (sweep.kind == QUERY_CYLINDER) {
            const float u = std::sqrt(a * a + b * b);
            tx = -r * a / u;
            ty = -r * b / u;
            t = -(a * tx + b * ty + d) / c;
        } else {
            // Along the plane's slope, at a distance s from the axis in the
            // direction (a, b), the plane's depth is t0 - g s. A plane that
            // meets the axis in front of the apex touches the cone first
            // where it falls towards it (depth t0 / (1 + |g| k)); one that
            // meets the axis behind it reaches the cone only when steeper
            // than the cone's side, and then on its rising side (depth
            // t0 / (1 - |g| k)). The other solutions lie on the nappe behind
            // the apex.
            const float u = std::sqrt(a * a + b * b);
            const float t0 = -d / c;
            const float g = u / c;
            const float slope = std::fabs(g) * k;
            float side;  // s / (k t): +1 or -1
            if (t0 > 0) {
                t = t0 / (1 + slope);
                side = g > 0 ? 1.0f : -1.0f;
            } else if (slope > 1) {
                t = t0 / (1 - slope);
                side = g > 0 ? -1.0f : 1.0f;
            } else {
                t = INFINITY;  // no contact with the plane: nor with the triangle
                side = 0;
            }
            const float w = side * k * t;
            tx = t == INFINITY ? 0 : w * a / u;
            ty = t == INFINITY ? 0 : w * b / u;
        }
        if (t >= *dist)
            return;
        if (Inside2(p, tx, ty)) {
            *dist = t;
            CheckTolerance(minZ, dist);
            return;
        }
    }
    for (unsigned i = 0; i < 3; ++i) {
        const CVector3& from = *p[i];
        EdgeTest(from, *p[(i + 1) % 3] - from, sweep, dist);
    }
    CheckTolerance(minZ, dist);
}

// The exact test of the sweep on one triangle.
void ExactTest(const CVector3* p[3], const Sweep& sweep, float* dist) {
    if (sweep.kind == QUERY_RAY)
        RayTest(p, dist);
    else
        VolumeTest(p, sweep, dist);
}

// Calls visit(i, p) for every triangle (first index position i, frame
// points p) that survives the outcodes and the back-face test.
template <class Visit>
void WalkTriangles(const GrGeosetData* data, Visit visit) {
    const unsigned count = data->m_indexCount / 3 * 3;
    for (unsigned i = 0; i < count; i += 3) {
        const unsigned i0 = data->m_indices[i], i1 = data->m_indices[i + 1],
                       i2 = data->m_indices[i + 2];
        if (s_codes[i0] & s_codes[i1] & s_codes[i2] & 0x3F)
            continue;
        const CVector3* p[3] = {&s_points[i0], &s_points[i1], &s_points[i2]};
        if ((p[0]->y - p[1]->y) * (p[2]->x - p[1]->x) - (p[2]->y - p[1]->y) * (p[0]->x - p[1]->x) >
            0)
            continue;
        visit(i, p);
    }
}

int Nearest(const GrGeosetData* data, const GrMatrix* single, const GrMatrix* transforms,
            const CVector3& origin, const CVector3& direction, const Sweep& sweep, float* dist) {
    if (!PreparePoints(data, single, transforms, origin, direction, sweep, *dist))
        return 0;
    const float before = *dist;
    WalkTriangles(data, [&](unsigned, const CVector3* p[3]) { ExactTest(p, sweep, dist); });
    return *dist < before;
}

Sweep MakeSweep(EQuery kind, float size) {
    return size == 0 ? Sweep{QUERY_RAY, 0} : Sweep{kind, size};
}

}  // namespace

int GrGeosetIntersectCone(HGrGeoset geoset, const CVector3& origin, const CVector3& direction,
                          float slope, float* dist) {
    const GrGeosetObject* object = IGrGeosetFromHandle(geoset);
    return Nearest(object->m_data, &GrTransformGetCurrent(GR_TRANSFORM_WORLD), nullptr, origin,
                   direction, MakeSweep(QUERY_CONE, slope), dist);
}

int GrGeosetIntersectCylinder(HGrGeoset geoset, const CVector3& origin,
                              const CVector3& direction, float radius, float* dist) {
    const GrGeosetObject* object = IGrGeosetFromHandle(geoset);
    return Nearest(object->m_data, &GrTransformGetCurrent(GR_TRANSFORM_WORLD), nullptr, origin,
                   direction, MakeSweep(QUERY_CYLINDER, radius), dist);
}

int GrGeosetIntersect(const GrGeosetObject* geoset, const GrMatrix* transforms,
                      const CVector3& origin, const CVector3& direction, float slope,
                      float* dist) {
    return Nearest(geoset->m_data, nullptr, transforms, origin, direction,
                   MakeSweep(QUERY_CONE, slope), dist);
}

void GrGeosetCollectTriangles(HGrGeoset geoset, const CVector3& origin,
                              const CVector3& direction, float radius,
                              CArray<CVector3>* triangles) {
    const GrGeosetData* data = IGrGeosetFromHandle(geoset)->m_data;
    const Sweep sweep = MakeSweep(QUERY_CYLINDER, radius);
    const float infinity = INFINITY;
    if (!PreparePoints(data, &GrTransformGetCurrent(GR_TRANSFORM_WORLD), nullptr, origin,
                       direction, sweep, infinity))
        return;
    WalkTriangles(data, [&](unsigned i, const CVector3* p[3]) {
        float dist = infinity;
        ExactTest(p, sweep, &dist);
        if (dist == infinity)
            return;
        for (unsigned j = 0; j < 3; ++j) {
            CVector3 v;
            std::memcpy(&v, data->m_vertices + size_t(data->m_indices[i + j]) * data->m_vertexSize,
                        sizeof v);
            triangles->Add(v);
        }
    });
}
