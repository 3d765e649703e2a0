// The camera's ground tests (see gmcamterrain.h).
//
// Terrain pitch. The profile along the line from the look point L back to
// where the eye would stand (distance R) is turned into points (rho, h):
// rho the ground distance from L, h the terrain relative to L (z down)
// raised by a clearance of rho x 40 / R. The camera line is z = s rho with
// slope s = -tan(pitch). Walking out from L while inside the circle of
// radius R round L, every point at 25 units or more that stands above the
// line pulls the line up to pass through it (nearer points would tip the
// camera over the character's own feet). Where the walk leaves the circle,
// the profile segment that does so may still cut the line inside it: the
// line then passes through that segment's crossing with the circle. The
// profile is the map's drawn terrain; its points come in order from L, so
// rho never falls (a profile that turns back is logged and its exit
// segment ignored).
//
// Terrain clearance. A sphere of the radius is dropped from 10000 units
// above the point onto the two triangles of each terrain cell within the
// radius of the point's x and y; where it first touches is where the eye
// rests. A sphere dropped straight down can only touch triangles within
// its radius of the vertical line, so only those cells' corners are read:
// for radius 50 at most 3 x 3 cells (a 100-unit span straddles at most two
// cell edges), never a number that the point's position can raise.
//
// The sweep meets the plane first: the sphere's lowest point toward the
// plane reaches it at a point P. Inside the triangle that is the contact.
// Outside it the sphere first meets the triangle's rim, and each edge is
// swept exactly (the centre reaching the radius of the edge's line between
// its ends, or of an end); the nearest rim point to P alone would let the
// sphere sink into ridges and pass by corners it touches.
//
// Outside input: heights come from downloaded map files and may be
// anything a float holds. Every test below is written so that a NaN fails
// it toward "no contact" or "keep the slope", and the results are finite
// whenever the inputs that reach them are.
#include "qv/ui/game/gmcamterrain.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/map/map.h"
#include "engine/map/terrain/trngrid.h"

namespace gmcamterrain {

constexpr float NEAR_LIMIT = 25.0f;      // profile points nearer than this never raise the eye
constexpr float CLEARANCE = 40.0f;       // the profile's clearance at the eye's distance
constexpr float DROP_HEIGHT = 10000.0f;  // how far above the point the sphere starts
constexpr float CELL = MAP_TILE_SIZE;    // terrain vertices stand 96 units apart

bool s_profileLogged;     // a profile fault was logged for the map below
uint32_t s_profileMapId;  // the map of that line

inline float Dot(const CVector3& a, const CVector3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Once a map: a camera at the map's edge asks every frame.
void LogProfileFault(const char* what, const CVector3& look, unsigned count) {
    const uint32_t mapId = MapGetId();
    if (s_profileLogged && s_profileMapId == mapId)
        return;
    s_profileLogged = true;
    s_profileMapId = mapId;
    LogMsg(2, "Camera: %s terrain profile from (%f,%f) on map %u (%u points)", what, double(look.x), double(look.y),
           mapId, count);
}

// The cells [*lo, *hi) of one axis within [low, high) (ground offsets from
// the grid's first line), inside vertices first .. end - 1.
bool CellRange(float low, float high, uint32_t first, uint32_t end, uint32_t* lo, uint32_t* hi) {
    if (end < first || end - first < 2)
        return false;
    const float a = std::max(std::floor(std::max(low, 0.0f) / CELL), float(first));
    const float b = std::min(std::ceil(std::max(high, 0.0f) / CELL), float(end - 1));
    if (!(a < b))
        return false;
    *lo = uint32_t(a);
    *hi = uint32_t(b);
    return true;
}

// The travel along the unit direction at which a sphere starting clear of
// the segment p..q first touches it: where its centre comes within the
// radius of the segment's line between the ends, or of an end; +infinity
// when it never does. In double: the clearance drops its sphere from 10000
// units away, and the squares of that distance would swallow the radius
// in single precision.
struct CVec3d {
    double x, y, z;
    CVec3d(const CVector3& v) : x(v.x), y(v.y), z(v.z) {}
    CVec3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
    CVec3d operator-(const CVec3d& o) const { return {x - o.x, y - o.y, z - o.z}; }
    CVec3d operator+(const CVec3d& o) const { return {x + o.x, y + o.y, z + o.z}; }
    CVec3d operator*(double s) const { return {x * s, y * s, z * s}; }
    double Dot(const CVec3d& o) const { return x * o.x + y * o.y + z * o.z; }
};

float SweepSphereSegment(const CVector3& center, float radius, const CVector3& direction, const CVector3& p,
                         const CVector3& q) {
    const CVec3d o(center), v(direction), start(p);
    const double r2 = double(radius) * radius;
    double first = INFINITY;
    const CVec3d edge = CVec3d(q) - start, rel = o - start;
    const double length2 = edge.Dot(edge);
    if (length2 > 0) {
        // The cylinder round the line: the parts of rel and direction
        // across the edge. The sphere starts outside it (it starts clear of
        // the plane the line lies in), so it can only meet it approaching.
        const CVec3d across = rel - edge * (rel.Dot(edge) / length2);
        const CVec3d move = v - edge * (v.Dot(edge) / length2);
        const double a = move.Dot(move), b = across.Dot(move), c = across.Dot(across) - r2;
        const double disc = b * b - a * c;
        if (a > 0 && b < 0 && disc >= 0) {
            const double t = (-b - std::sqrt(disc)) / a;
            const double along = (rel + v * t).Dot(edge) / length2;
            if (along >= 0 && along <= 1)
                first = t;
        }
    }
    for (const CVector3* end : {&p, &q}) {
        const CVec3d toEnd = o - CVec3d(*end);
        const double b = v.Dot(toEnd), c = toEnd.Dot(toEnd) - r2;
        const double disc = b * b - c;
        if (disc >= 0 && b < 0)
            first = std::min(first, -b - std::sqrt(disc));
    }
    return float(first);
}

}  // namespace gmcamterrain

using namespace gmcamterrain;

float GmCamTerrainPitch(const CVector2& dir, float pitch, float distance, const CVector3& look,
                        CArray<CVector3>* lineList) {
    ASSERT_TEXT(lineList, "lineList");
    if (dir.x == 0 && dir.y == 0)
        return pitch;
    const float s0 = -std::tan(pitch);
    if (distance == 0)
        return pitch;
    const float R = distance;

    // The map's profile. A map without a terrain, or a line that misses it
    // (the map then answers its two ends at height 0, which are no ground),
    // gives none.
    lineList->Clear();
    TrnSampleRect vertexRect;
    MapGetTerrainVertexRect(&vertexRect);
    bool profile = vertexRect.x1 > vertexRect.x0 && vertexRect.y1 > vertexRect.y0;
    if (profile)
        profile = MapQueryTerrainLine({look.x, look.y}, {look.x - R * dir.x, look.y - R * dir.y}, lineList);
    if (!profile || lineList->Count() < 2) {
        LogProfileFault("no", look, profile ? lineList->Count() : 0);
        return pitch;
    }

    // Points become (rho, h) in place.
    CVector3* points = lineList->Ptr();
    const unsigned count = lineList->Count();
    for (unsigned i = 0; i < count; ++i) {
        const float dx = points[i].x - look.x, dy = points[i].y - look.y;
        const float rho = std::sqrt(dx * dx + dy * dy);
        points[i].x = rho;
        points[i].y = points[i].z - rho * CLEARANCE / R - look.z;
    }

    float s = s0;
    unsigned exit = 0;  // the first point outside the circle; 0: none
    for (unsigned i = 1; i < count; ++i) {
        const float rho = points[i].x, h = points[i].y;
        const float m = std::min(s * rho, h);
        if (m * m + rho * rho >= R * R) {
            exit = i;
            break;
        }
        if (rho >= NEAR_LIMIT && h / rho <= s)
            s = h / rho;
    }

    if (exit) {
        // The segment that leaves the circle: from the point before the
        // exit to the first point beyond it at another distance.
        const CVector3& prev = points[exit - 1];
        unsigned q = exit;
        while (q < count && points[q].x == prev.x)
            ++q;
        if (q < count && !(points[q].x > prev.x))
            LogProfileFault("a backward", look, count);
        else if (q < count && s * points[q].x > points[q].y) {
            const CVector3& curr = points[q];
            const float g = (curr.y - prev.y) / (curr.x - prev.x);
            const float b = curr.y - g * curr.x;
            const float x0 = g == s ? curr.x : b / (s - g);
            if (x0 * x0 + (s * x0) * (s * x0) < R * R) {
                // Where the segment's line z = g rho + b meets the circle
                // rho^2 + z^2 = R^2 beyond L. The crossing with the camera
                // line lies inside the circle, so the line does meet it; a
                // rounding below zero is that touch.
                const float twoGb = 2 * g * b;
                const float disc = std::max(twoGb * twoGb - 4 * (g * g + 1) * (b * b - R * R), 0.0f);
                const float x = (std::sqrt(disc) - twoGb) / (2 * (g * g + 1));
                if (x > 0)
                    s = (g * x + b) / x;
            }
        }
    }
    if (!std::isfinite(s))
        return pitch;
    return s != s0 ? -std::atan(s) : pitch;
}

bool GmCamTerrainCells(const CVector3& point, float radius, const MapRect& mapRect, const TrnSampleRect& vertexRect,
                       TrnSampleRect* cells) {
    ASSERT_TEXT(cells, "cells");
    ASSERT_TEXT(radius >= 0 && std::isfinite(radius), "radius >= 0");
    uint32_t i0, i1, j0, j1;
    if (!CellRange(point.x - mapRect.x0 - radius, point.x - mapRect.x0 + radius, vertexRect.x0, vertexRect.x1, &i0,
                   &i1) ||
        !CellRange(mapRect.y1 - point.y - radius, mapRect.y1 - point.y + radius, vertexRect.y0, vertexRect.y1, &j0,
                   &j1))
        return false;
    *cells = {i0, j0, i1, j1};
    return true;
}

CVector3 GmCamTerrainClearance(const CVector3& point, float radius) {
    MapRect rect;
    MapGetRect(&rect);
    if (!(rect.x0 <= point.x && point.x < rect.x1 && rect.y0 <= point.y && point.y < rect.y1) ||
        !std::isfinite(point.z))
        return point;
    TrnSampleRect vertexRect, cells;
    MapGetTerrainVertexRect(&vertexRect);
    if (!GmCamTerrainCells(point, radius, rect, vertexRect, &cells))
        return point;

    const TrnSampleRect corners{cells.x0, cells.y0, cells.x1 + 1, cells.y1 + 1};
    const unsigned width = corners.x1 - corners.x0;
    CArray<CVector3> vertices;
    if (!MapQueryTerrainVertices(&corners, &vertices))
        return point;
    ASSERT_TEXT(vertices.Count() == width * (corners.y1 - corners.y0), "vertices.Count() == width * height");
    auto height = [&](uint32_t i, uint32_t j) { return vertices[(j - corners.y0) * width + (i - corners.x0)].z; };

    const CVector3 origin{point.x, point.y, point.z - DROP_HEIGHT};
    const CVector3 down{0, 0, 1};
    float nearest = DROP_HEIGHT;
    bool contact = false;
    for (uint32_t j = cells.y0; j < cells.y1; ++j) {
        const float y = rect.y1 - CELL * float(j);
        for (uint32_t i = cells.x0; i < cells.x1; ++i) {
            const float x = rect.x0 + CELL * float(i);
            const CVector3 a{x, y, height(i, j)}, b{x + CELL, y, height(i + 1, j)};
            const CVector3 n{x, y - CELL, height(i, j + 1)}, d{x + CELL, y - CELL, height(i + 1, j + 1)};
            float t;
            if (GmCamSweepSphereTriangle(origin, radius, down, DROP_HEIGHT, a, b, n, &t) && t < nearest) {
                nearest = t;
                contact = true;
            }
            if (GmCamSweepSphereTriangle(origin, radius, down, DROP_HEIGHT, n, b, d, &t) && t < nearest) {
                nearest = t;
                contact = true;
            }
        }
    }
    return contact ? CVector3{point.x, point.y, origin.z + nearest} : point;
}

bool GmCamSweepSphereTriangle(const CVector3& center, float radius, const CVector3& direction, float limit,
                              const CVector3& a, const CVector3& b, const CVector3& n, float* travel) {
    ASSERT_TEXT(travel, "travel");
    // The exact unit normal: the sphere's rest on a face is measured along
    // it, so an approximate length would misplace the eye by a share of
    // the radius.
    CVector3 cross, normal;
    MathCross(&cross, n - b, a - b);
    MathNormalize3(&normal, cross);
    const float d = -Dot(normal, a);
    if (!(Dot(normal, center) + d >= radius))
        return false;  // behind the plane, within the radius of it, or no plane at all
    const CVector3 s = center - normal * radius;  // the sphere's point that meets the plane first
    const float e = Dot(normal, s) + d;
    const float c = Dot(normal, direction);
    if (!(e / limit <= -c))
        return false;  // moving away, or the plane lies beyond the limit
    float t = -e / c;
    const CVector3 p = s + direction * t;

    // Barycentric (u, w) of p along b - a and n - a.
    const CVector3 e1 = b - a, e2 = n - a, ap = p - a;
    const float d11 = Dot(e1, e1), d12 = Dot(e1, e2), d22 = Dot(e2, e2);
    const float p1 = Dot(ap, e1), p2 = Dot(ap, e2);
    const float denom = d11 * d22 - d12 * d12;
    const float u = (d22 * p1 - d12 * p2) / denom, w = (d11 * p2 - d12 * p1) / denom;
    if (!(u >= 0 && w >= 0 && u + w <= 1)) {
        // The plane point misses the face: the sphere first meets the
        // triangle on its rim, an edge or a corner.
        t = INFINITY;
        for (const auto& [from, to] : {std::pair{&a, &b}, std::pair{&b, &n}, std::pair{&n, &a}})
            t = std::min(t, SweepSphereSegment(center, radius, direction, *from, *to));
    }
    if (!(t < limit))
        return false;
    *travel = t;
    return true;
}
