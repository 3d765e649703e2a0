/*
 * Finds the height, and on request the normal, of the ground under a circle. Both queries clip the
 * circle to the map, move the ground so that the circle's centre is the origin, and pass triangles
 * to one triangle-against-disk test that lowers a running z. TrnQueryAltitude walks the
 * full-resolution cells; TrnQueryAltitudeMesh walks the box and triangle trees of live chunks and
 * uses the cells where no chunk exists. Since z points down, the minimum is the highest ground.
 * The mesh query holds scratch stacks 0 and 1 while it runs, so it cannot be nested.
 */
#include "engine/map/terrain/trnaltitude.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnboxmap.h"
#include "engine/map/terrain/trnbuild.h"
#include "engine/map/terrain/trnstitch.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"

namespace trnaltitude {

// Start value of each running minimum: the first height found replaces it. It also compares
// greater than 0, which the zero-level rule at the end of the queries relies on.
constexpr float INF = std::numeric_limits<float>::infinity();

// The z part of the cross product: positive when b points to the left of a, negative when to the
// right.
float Cross2(float ax, float ay, float bx, float by) {
    return ax * by - ay * bx;
}

// The winding of the cells' triangles: inside when every edge has the
// point on its right (z of the cross products at most 0).
bool Inside(const CVector3& t1, const CVector3& t2, const CVector3& t3, float qx, float qy) {
    // For corners (0, 0), (96, 0), (0, -96) and the point (10, -10) the products are -960, -7296
    // and -960, so it is inside. Zero counts as inside, so a point on an edge shared by two
    // triangles belongs to both and none falls between them. Corners given in the opposite order
    // would fail.
    return Cross2(t2.x - t1.x, t2.y - t1.y, qx - t1.x, qy - t1.y) <= 0 &&
           Cross2(t3.x - t2.x, t3.y - t2.y, qx - t2.x, qy - t2.y) <= 0 &&
           Cross2(t1.x - t3.x, t1.y - t3.y, qx - t3.x, qy - t3.y) <= 0;
}

// Compares squares to save the root. A point exactly on the rim is not inside.
bool StrictlyInside(const CVector3& p, float r) {
    return p.x * p.x + p.y * p.y < r * r;
}

// The full-resolution cells of chunk (cx, cy) inside the sample rect.
bool CellsAltitude(const CTerrain* terrain, const CCircle& circle, const TrnSampleRect& samples, uint32_t cx,
                   uint32_t cy, unsigned mode, float* alt, CVector3* sum) {
    const CTrnGrid<float>& heights = terrain->mapMgr.m_heights;
    const CRect& map = terrain->mapRect;
    const float d = float(XY_DIST);
    // These are cell ranges with exclusive ends, cut to the chunk. For columns 30..35, chunk 0
    // takes cells 30 and 31 and chunk 1 takes 32 to 34, so no cell is visited twice.
    const uint32_t j0 = std::max(cy * CHUNK_SIZE, samples.y0), j1 = std::min(cy * CHUNK_SIZE + CHUNK_SIZE, samples.y1);
    const uint32_t i0 = std::max(cx * CHUNK_SIZE, samples.x0), i1 = std::min(cx * CHUNK_SIZE + CHUNK_SIZE, samples.x1);
    bool contact = false;
    for (uint32_t j = j0; j < j1; ++j)
        for (uint32_t i = i0; i < i1; ++i) {
            // Rows run downward, so y falls as j grows.
            const float x = map.x0 + d * float(i) - circle.x, y = map.y1 - d * float(j) - circle.y;
            const CVector3 tl{x, y, heights.At(i, j)}, tr{x + d, y, heights.At(i + 1, j)};
            const CVector3 bl{x, y - d, heights.At(i, j + 1)}, br{x + d, y - d, heights.At(i + 1, j + 1)};
            // The cell is cut along the diagonal from its upper right to its lower left corner.
            // Both triangles are listed clockwise, as Inside needs, and |= runs both tests even
            // after the first has touched.
            contact |= TrnTriangleDiskAltitude(tl, tr, bl, circle.radius, mode, alt, sum);
            contact |= TrnTriangleDiskAltitude(tr, br, bl, circle.radius, mode, alt, sum);
        }
    return contact;
}

// A point of the chunk's sample lattice relative to the circle's centre,
// with its height.
CVector3 LatticeCorner(const CTerrain* terrain, const CTrnChunk* chunk, const CCircle& circle, unsigned lx,
                       unsigned ly) {
    const float d = float(XY_DIST);
    // Offsets of 32 are valid: they reach the last column and row, which the chunk shares with its
    // neighbours.
    const uint32_t sx = CHUNK_SIZE * chunk->m_coord.x + lx, sy = CHUNK_SIZE * chunk->m_coord.y + ly;
    return {chunk->m_origin.x + d * float(lx) - circle.x, chunk->m_origin.y - d * float(ly) - circle.y,
            terrain->mapMgr.m_heights.At(sx, sy)};
}

// A box of the chunk against the circle: 2 when it lies wholly inside (its
// peak lowers the altitude), 1 when touched, 0 when apart.
unsigned TrnBoxDiskTest(const CTerrain* terrain, CTrnChunk* chunk, const CCircle& circle, unsigned box, float* alt) {
    const unsigned s = s_boxSize[box];
    const TrnLatticePoint o = s_boxOrigin[box];
    const CVector3 corners[4] = {LatticeCorner(terrain, chunk, circle, o.x, o.y),
                                 LatticeCorner(terrain, chunk, circle, o.x + s, o.y),
                                 LatticeCorner(terrain, chunk, circle, o.x, o.y + s),
                                 LatticeCorner(terrain, chunk, circle, o.x + s, o.y + s)};
    unsigned inside = 0;
    for (const CVector3& c : corners)
        inside += StrictlyInside(c, circle.radius) ? 1 : 0;
    // A disk is convex, so four corners inside put the whole box inside, and its highest point can
    // stand for all of its ground.
    if (inside == 4) {
        float peak;
        // The stored peak is a vertex index whose coordinates count from the chunk's corner, not
        // the box's, so the box origin is not added. Boxes from TRN_SPLIT_BOXES on use the least z
        // of their corners instead.
        if (box < TRN_SPLIT_BOXES) {
            const TrnLatticePoint p = s_vertexCoord[TrnChunkPeaks(chunk)[box]];
            peak = LatticeCorner(terrain, chunk, circle, p.x, p.y).z;
        } else {
            peak = std::fmin(std::fmin(corners[0].z, corners[1].z), std::fmin(corners[2].z, corners[3].z));
        }
        *alt = std::fmin(*alt, peak);
        return 2;
    }
    // corners[0] is the upper left (largest y), corners[3] the lower right.
    const float r = circle.radius;
    // Compares the box with the square around the circle, so it may report a touch near a corner
    // where there is none. With r = 100 and the nearest corner at (80, 80), 113 units away, the
    // answer is still 1. That costs work but no accuracy, because the triangles are tested
    // afterwards.
    const bool overlaps = corners[0].x < r && corners[3].x > -r && corners[3].y < r && corners[0].y > -r;
    return inside || overlaps ? 1 : 0;
}

// The drawn mesh of one chunk record against the circle.
bool TrnChunkAltitudeMesh(CTerrain* terrain, CTrnChunk* chunk, const CCircle& circle, float* alt) {
    // Has to come before m_meshBoxes is read, as the walk needs a triangulated chunk. This is also
    // why the mesh query takes a terrain that is not const.
    TrnRunUntilTriangulated(terrain, chunk, 3);
    const CTrnBoxMap* boxes = chunk->m_meshBoxes;
    // Both stacks are borrowed from TrnQueryAltitudeMesh, which must have allocated them.
    auto* pending = static_cast<uint16_t*>(TrnScratchStackGet(0));
    auto* leaves = static_cast<uint16_t*>(TrnScratchStackGet(1));
    constexpr unsigned CAPACITY = TRN_SCRATCH_STACK_BYTES / sizeof(uint16_t);
    // A box enters the leaf list at most once, so room for TRN_BOXES entries makes a check on
    // leafCount unnecessary.
    static_assert(CAPACITY >= TRN_BOXES);
    unsigned leafCount = 0;
    if (!TrnBoxIsSplit(boxes, 0)) {
        leaves[leafCount++] = 0;
    } else {
        unsigned depth = 0;
        // Pushed from 4 down to 1, so that child 1 is popped first. The children of box b are 4b +
        // 1 to 4b + 4; for the root that is 1 to 4.
        for (unsigned k = 4; k >= 1; --k)
            pending[depth++] = uint16_t(k);
        while (depth) {
            const unsigned box = pending[--depth];
            // Only a partly covered box is followed further: 0 means nothing to find, and for 2
            // the box test has already lowered the altitude to its peak.
            if (TrnBoxDiskTest(terrain, chunk, circle, box, alt) != 1)
                continue;
            if (TrnBoxIsSplit(boxes, box)) {
                ASSERT(depth + 4 <= CAPACITY);
                for (unsigned k = 4; k >= 1; --k)
                    pending[depth++] = uint16_t(4 * box + k);
            } else {
                leaves[leafCount++] = uint16_t(box);
            }
        }
    }
    bool contact = false;
    CVector3 unused{0, 0, 0};
    for (unsigned l = 0; l < leafCount; ++l) {
        const unsigned box = leaves[l], s = s_boxSize[box];
        const TrnLatticePoint o = s_boxOrigin[box];
        const TrnTriView view = TrnBoxTriView(boxes->m_triMap, box);
        // Each box starts from two root triangles, 0 and 1, and node n has the children 2n + 2 and
        // 2n + 3. Popping one and pushing two adds one entry per level, so a small array is
        // enough; the assertion below guards its size.
        uint16_t nodes[2 * 12 + 2];
        unsigned depth = 0;
        nodes[depth++] = 1;
        nodes[depth++] = 0;
        while (depth) {
            const unsigned n = nodes[--depth];
            CVector3 t[3];
            for (unsigned k = 0; k < 3; ++k) {
                const TrnLatticePoint p = s_vertexCoord[s_nodeCorners[n][k]];
                // Node corners are given for a box of 32 cells and scaled to this one: 16 in a box
                // of size 8 is 16 * 8 / 32 = 4. Multiplying first matters, since 8 / 32 is 0 in
                // integers.
                t[k] = LatticeCorner(terrain, chunk, circle, o.x + p.x * s / CHUNK_SIZE, o.y + p.y * s / CHUNK_SIZE);
            }
            const bool split = TrnTriIsSplit(view, n);
            // A split triangle is tested with mode 0, so its coarse surface does not change the
            // altitude; only leaves do. If it misses the circle its children are skipped, which
            // relies on them lying within it in x and y.
            const bool touched = TrnTriangleDiskAltitude(t[0], t[1], t[2], circle.radius,
                                                         split ? 0 : TRN_ALT_MODE_ALTITUDE, alt, &unused);
            if (!touched)
                continue;
            if (split) {
                ASSERT(depth + 2 <= std::size(nodes));
                nodes[depth++] = uint16_t(2 * n + 3);
                nodes[depth++] = uint16_t(2 * n + 2);
            } else {
                contact = true;
            }
        }
    }
    return contact;
}

}  // namespace trnaltitude

// Tests the segment from p to p + d against the disk of radius r around the origin, in x and y
// only. It returns whether they touch and lowers minZ, which the caller must have set beforehand.
bool TrnSegmentDiskMinZ(const CVector3& p, const CVector3& d, float r, float* minZ) {
    using trnaltitude::StrictlyInside;
    CVector3 q = p + d;
    if (StrictlyInside(p, r) && StrictlyInside(q, r)) {
        *minZ = std::fmin(*minZ, std::fmin(p.z, q.z));
        return true;
    }
    // Coefficients of |p + t d| = r, squared and written as a quadratic in t.
    float a = d.x * d.x + d.y * d.y;
    float b = 2 * (p.x * d.x + p.y * d.y);
    float c = p.x * p.x + p.y * p.y - r * r;
    float disc = b * b - 4 * a * c;
    // A segment with no length in x and y has a = 0 and a discriminant of 0, so it needs its own
    // check before the division by 2a.
    if (disc < 0 || a == 0)
        return false;
    float root = std::sqrt(disc);
    bool touching = false;
    // Solutions outside 0..1 lie beyond the segment's ends. For p = (-20, 0, 0), d = (40, 0, 8)
    // and r = 10 the root is 800, t is 0.25 and 0.75, the heights there are 2 and 6, and 2 is
    // kept.
    for (float t : {(-b - root) / (2 * a), (-b + root) / (2 * a)})
        if (t >= 0 && t <= 1) {
            touching = true;
            *minZ = std::fmin(*minZ, p.z + t * d.z);
        }
    return touching;
}

// The operands are in the opposite order to those in TrnTriangleNormal, so this normal points the
// other way. The last term is computed from the scaled normal, which keeps t1 on the plane
// whatever its exact length.
CPlane TrnPlaneFromTriangle(const CVector3& t1, const CVector3& t2, const CVector3& t3) {
    CVector3 n;
    MathCross(&n, t1 - t2, t3 - t2);
    float lengthSq = MathMagnitudeSq(n);
    n = n * MathFastRecipSqrt(lengthSq);
    return {n.x, n.y, n.z, -(n.x * t1.x + n.y * t1.y + n.z * t1.z)};
}

// On the circle around the origin, z is least in the direction of (nx, ny), reversed when nz is
// negative. For normal (0.6, 0, 0.8), d = 0 and r = 10 that is x = 10, z = -7.5. Each term is a
// ratio, so the normal need not have unit length, but nz must not be 0.
CVector3 TrnPlaneLowestOnCircle(const CPlane& plane, float r) {
    float slope = std::sqrt(plane.nx * plane.nx + plane.ny * plane.ny);
    // A level plane has no lowest point and would divide by zero; callers handle it first.
    ASSERT_TEXT(plane.ny != 0 || plane.nx != 0, "plane.y");
    float sign = plane.nz < 0 ? -1.0f : 1.0f;
    float x = r * sign * plane.nx / slope, y = r * sign * plane.ny / slope;
    float z = -plane.d / plane.nz - r * slope / std::fabs(plane.nz);
    return {x, y, z};
}

// Level triangles return the exact upward normal without any scaling.
CVector3 TrnTriangleNormal(const CVector3& t1, const CVector3& t2, const CVector3& t3) {
    if (t1.z == t2.z && t2.z == t3.z)
        return {0, 0, -1};
    // Up is -z: the cross product is taken so that the normal points up.
    CVector3 n;
    MathCross(&n, t3 - t2, t1 - t2);
    float lengthSq = MathMagnitudeSq(n);
    return n * MathFastRecipSqrt(lengthSq);
}

bool TrnTriangleDiskAltitude(const CVector3& t1, const CVector3& t2, const CVector3& t3, float r, unsigned mode,
                             float* altitude, CVector3* normalSum) {
    using namespace trnaltitude;
    // Edge heights are gathered apart from the caller's altitude, because a call without the
    // altitude mode must leave that untouched.
    float e = INF;
    bool edgeTouch = TrnSegmentDiskMinZ(t1, t2 - t1, r, &e);
    edgeTouch |= TrnSegmentDiskMinZ(t2, t3 - t2, r, &e);
    edgeTouch |= TrnSegmentDiskMinZ(t3, t1 - t3, r, &e);
    bool cornersOnly = false;
    // With no edge touched, the circle either lies wholly within the triangle, so its centre is
    // inside, or is apart from it.
    if (!edgeTouch) {
        if (StrictlyInside(t1, r) || StrictlyInside(t2, r) || StrictlyInside(t3, r)) {
            cornersOnly = true;
            if (mode & TRN_ALT_MODE_ALTITUDE)
                *altitude = std::fmin(*altitude, std::fmin(t1.z, std::fmin(t2.z, t3.z)));
        } else if (!Inside(t1, t2, t3, 0, 0)) {
            return false;
        }
    }
    if ((mode & TRN_ALT_MODE_ALTITUDE) && !cornersOnly) {
        *altitude = std::fmin(*altitude, e);
        CPlane plane = TrnPlaneFromTriangle(t1, t2, t3);
        // Level ground has one height, and TrnPlaneLowestOnCircle would assert on it.
        if (plane.nx == 0 && plane.ny == 0) {
            *altitude = std::fmin(*altitude, t1.z);
        } else {
            CVector3 low = TrnPlaneLowestOnCircle(plane, r);
            // If no edge is touched the whole circle is on this triangle, so the low point is too.
            // Otherwise it may fall outside, where the plane no longer describes the ground, and
            // is dropped.
            if (!edgeTouch || Inside(t1, t2, t3, low.x, low.y))
                *altitude = std::fmin(*altitude, low.z);
        }
    }
    // Each touched triangle adds one normal of equal weight, however little of it the circle
    // covers.
    if (mode & TRN_ALT_MODE_NORMAL)
        *normalSum = *normalSum + TrnTriangleNormal(t1, t2, t3);
    return true;
}

// Gives the cells and chunks under the circle, both with exclusive ends. It returns false, with
// the outputs unwritten, when the circle is off the map or merely touches its border.
bool TrnAltitudeRects(const CTerrain* terrain, const CCircle& circle, TrnSampleRect* samples, TrnSampleRect* chunks) {
    ASSERT_TEXT(circle.radius != 0, "circle.radius");
    const CRect& map = terrain->mapRect;
    float left = std::fmax(circle.x - circle.radius, map.x0), right = std::fmin(circle.x + circle.radius, map.x1);
    float bottom = std::fmax(circle.y - circle.radius, map.y0), top = std::fmin(circle.y + circle.radius, map.y1);
    if (!(left < right) || !(bottom < top))
        return false;
    // Starts round down and ends round up, so partly covered cells count. With the map's left edge
    // at 0, a circle at x = 1000 of radius 100 spans 900 to 1100, which is 9.4 to 11.5 and gives
    // cells 9 to 11. Adding 31 before the shift rounds up to whole chunks: an end of 33 gives 2.
    const float d = float(XY_DIST);
    *samples = {MathFloorToUnsigned((left - map.x0) / d), MathFloorToUnsigned((map.y1 - top) / d),
                MathCeilToUnsigned((right - map.x0) / d), MathCeilToUnsigned((map.y1 - bottom) / d)};
    *chunks = {samples->x0 >> CHUNK_SIZE_LOG2, samples->y0 >> CHUNK_SIZE_LOG2, (samples->x1 + 31) >> CHUNK_SIZE_LOG2,
               (samples->y1 + 31) >> CHUNK_SIZE_LOG2};
    return true;
}

int TrnQueryAltitude(const CTerrain* terrain, const CCircle& query, float* altitude, float normal[3]) {
    using namespace trnaltitude;
    ASSERT(terrain);
    ASSERT_TEXT(query.radius >= 0, "circle.radius >= 0");
    // A radius below 1 is raised to 1, so a point query still has an area to test and passes the
    // nonzero check in TrnAltitudeRects.
    CCircle circle{query.x, query.y, std::fmax(query.radius, 1.0f)};
    TrnSampleRect samples, chunks;
    // Off the map the altitude is 0 and the result 0, while normal keeps the caller's values.
    if (!TrnAltitudeRects(terrain, circle, &samples, &chunks)) {
        if (altitude)
            *altitude = 0;
        return 0;
    }
    float alt = INF;
    CVector3 sum{0, 0, 0};
    // Either output may be null, and its part of the work is then skipped. With both null the
    // query just reports contact.
    unsigned mode = (altitude ? TRN_ALT_MODE_ALTITUDE : 0) | (normal ? TRN_ALT_MODE_NORMAL : 0);
    bool contact = false;
    for (uint32_t cy = chunks.y0; cy < chunks.y1; ++cy)
        for (uint32_t cx = chunks.x0; cx < chunks.x1; ++cx)
            contact |= CellsAltitude(terrain, circle, samples, cx, cy, mode, &alt, &sum);
    if (normal) {
        // Without contact the sum is still zero and must not be scaled by its length.
        if (contact) {
            float lengthSq = MathMagnitudeSq(sum);
            sum = sum * MathFastRecipSqrt(lengthSq);
        }
        normal[0] = sum.x;
        normal[1] = sum.y;
        normal[2] = sum.z;
    }
    // Bit 0 of the create flags puts a floor at z = 0: ground below it, which has a positive z, is
    // reported as level ground at 0 with an upward normal. It applies without contact too, as alt
    // is then infinite. The altitude must be asked for, since otherwise alt never leaves infinity.
    if (altitude && alt > 0 && (terrain->createFlags & 1)) {
        *altitude = 0;
        if (normal) {
            normal[0] = normal[1] = 0;
            normal[2] = -1;
        }
        return 1;
    }
    if (altitude)
        *altitude = contact ? alt : 0;
    return contact ? 1 : 0;
}

int TrnQueryAltitudeMesh(CTerrain* terrain, const CCircle& query, float* altitude) {
    using namespace trnaltitude;
    ASSERT(terrain);
    ASSERT(altitude);
    ASSERT_TEXT(query.radius >= 0, "circle.radius >= 0");
    CCircle circle{query.x, query.y, std::fmax(query.radius, 1.0f)};
    TrnSampleRect samples, chunks;
    if (!TrnAltitudeRects(terrain, circle, &samples, &chunks)) {
        *altitude = 0;
        return 0;
    }
    // Taken after the early return above, so that path has nothing to free, and kept for all
    // chunks of the query.
    TrnScratchStackAlloc(0);
    TrnScratchStackAlloc(1);
    float alt = INF;
    CVector3 unused{0, 0, 0};
    bool contact = false;
    for (uint32_t cy = chunks.y0; cy < chunks.y1; ++cy)
        for (uint32_t cx = chunks.x0; cx < chunks.x1; ++cx) {
            // A circle across the edge of the active window mixes both sources: the drawn mesh
            // where a chunk is live, the full-resolution cells elsewhere.
            CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, {cx, cy});
            contact |= chunk ? TrnChunkAltitudeMesh(terrain, chunk, circle, &alt)
                             : CellsAltitude(terrain, circle, samples, cx, cy, TRN_ALT_MODE_ALTITUDE, &alt, &unused);
        }
    TrnScratchStackFree(1);
    TrnScratchStackFree(0);
    // The same zero floor as in TrnQueryAltitude, applied after the stacks are freed so that this
    // return leaves none allocated.
    if (alt > 0 && (terrain->createFlags & 1)) {
        *altitude = 0;
        return 1;
    }
    *altitude = contact ? alt : 0;
    return contact ? 1 : 0;
}
