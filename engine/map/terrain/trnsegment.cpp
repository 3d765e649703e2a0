/*
 * Finds where a segment first strikes a terrain's height field or its optional floor, in a world
 * where smaller z is higher. TrnIntersectSegment turns a ray into a segment and TrnTestSegment
 * passes its own through; both rely on TrnIntersectSegmentPoints, which tests the floor once and
 * then walks the chunks from the start. ChunkHit narrows the segment to the chunk's box and walks
 * its cells, and TriangleHit tries each cell's two triangles through TrnPlaneSegmentHit. Fractions
 * at every level are shares of the whole segment, so floor and ground hits compare directly.
 */
#include "engine/map/terrain/trnsegment.h"

#include <algorithm>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/grtransform.h"
#include "engine/map/terrain/terrain.h"
#include "engine/services/gridwalk.h"

namespace trnsegment {

// The normal points toward negative z, so a point's signed distance is -z: positive above the
// floor, negative below it.
constexpr CPlane FLOOR{0, 0, -1.0f, 0};

// Either interval may have its ends in descending order, as a segment can run toward smaller
// coordinates. Touching ends count as overlap.
bool IntervalsOverlap(float a0, float a1, float b0, float b1) {
    return std::min(a0, a1) <= std::max(b0, b1) && std::min(b0, b1) <= std::max(a0, a1);
}

// Narrows [t0, t1] to where from + t (to - from) lies within lo - 1 and
// hi + 1 on one axis; false when nothing is left.
bool ClipToSlab(float from, float to, float lo, float hi, float* t0, float* t1) {
    const float d = to - from;
    lo -= 1;
    hi += 1;
    // Without movement on this axis the divisions below would be by zero. The whole segment is
    // then inside or outside, so t0 and t1 stay as they are.
    if (d == 0)
        return from >= lo && from <= hi;
    // Going from 0 to 10 through a slab of 4 to 6, widened to 3 to 7, gives 0.3 and 0.7. Going the
    // other way yields them in reverse, hence the swap.
    float a = (lo - from) / d, b = (hi - from) / d;
    if (a > b)
        std::swap(a, b);
    *t0 = std::max(*t0, a);
    *t1 = std::min(*t1, b);
    return *t0 <= *t1;
}

// One triangle's crossing; inside tells whether the crossing's (x, y)
// lies in the triangle's half of the cell.
template <class Inside>
bool TriangleHit(const CVector3& p0, const CVector3& p1, const CVector3& p2, const CVector3& from,
                 const CVector3& to, float minFraction, float* fraction, Inside inside) {
    CPlane plane;
    GrPlaneFromPoints(&plane, p0, p1, p2);
    float f;
    if (!TrnPlaneSegmentHit(plane, from, to, minFraction, &f))
        return false;
    // The plane has no bounds, so the crossing is checked against the triangle's outline seen from
    // above; *fraction is written only once that passes.
    const float x = from.x + (to.x - from.x) * f, y = from.y + (to.y - from.y) * f;
    if (!inside(x, y))
        return false;
    *fraction = f;
    return true;
}

// The cells of chunk (cx, cy) under the segment, in order from its start.
bool ChunkHit(const CTerrain* terrain, uint32_t cx, uint32_t cy, const CVector3& from, const CVector3& to,
              float minFraction, float* fraction) {
    const CTrnMapMgr& mgr = terrain->mapMgr;
    const CTrnChunkBox box = TrnMapGetChunkBox(mgr, terrain->mapRect.x0, terrain->mapRect.y1, cx, cy);
    if (!IntervalsOverlap(from.x, to.x, box.x0, box.x1) || !IntervalsOverlap(from.y, to.y, box.y0, box.y1) ||
        !IntervalsOverlap(from.z, to.z, box.zMin, box.zMax))
        return false;
    // Only the stretch of the segment inside the chunk's box (a unit wider
    // every way) can strike it: walk the cells under that stretch.
    float t0 = 0, t1 = 1;
    // Each axis narrows the range left by the one before. The range only selects cells:
    // TriangleHit still receives the whole segment, so its fraction needs no rescaling.
    if (!ClipToSlab(from.x, to.x, box.x0, box.x1, &t0, &t1) || !ClipToSlab(from.y, to.y, box.y0, box.y1, &t0, &t1) ||
        !ClipToSlab(from.z, to.z, box.zMin, box.zMax, &t0, &t1))
        return false;
    const CVector3 ray = to - from;
    GridLineWalk walk;
    walk.Init(CRect{box.x0, box.y0, box.x1, box.y1}, CHUNK_SIZE, CHUNK_SIZE);
    // A stretch starting on the box's upper or right edge lies outside the
    // walk's half-open area and may never enter it: then the whole segment.
    if (!walk.SetDirection({from.x + ray.x * t0, from.y + ray.y * t0}, {from.x + ray.x * t1, from.y + ray.y * t1}) &&
        !walk.SetDirection({from.x, from.y}, {to.x, to.y}))
        return false;
    const float d = float(XY_DIST);
    do {
        const uint32_t i = cx * CHUNK_SIZE + uint32_t(walk.m_cell[0]);
        const uint32_t j = cy * CHUNK_SIZE + uint32_t(walk.m_cell[1]);
        // Rows are counted downward from the map's upper edge, so y falls as j grows.
        const float x = terrain->mapRect.x0 + d * float(i), y = terrain->mapRect.y1 - d * float(j);
        const CVector3 tl{x, y, mgr.m_heights.At(i, j)}, tr{x + d, y, mgr.m_heights.At(i + 1, j)};
        const CVector3 bl{x, y - d, mgr.m_heights.At(i, j + 1)}, br{x + d, y - d, mgr.m_heights.At(i + 1, j + 1)};
        // With bl at (0, 0) and tr at (96, 96) the last condition reads py >= px, the side of the
        // shared diagonal holding tl: (30, 60) belongs here, (60, 30) to the next triangle. Both
        // tests include the diagonal, so a crossing on it is not lost between them.
        if (TriangleHit(tl, tr, bl, from, to, minFraction, fraction,
                        [&](float px, float py) { return px >= tl.x && py <= tl.y && py - tl.y >= px - tr.x; }))
            return true;
        if (TriangleHit(tr, br, bl, from, to, minFraction, fraction,
                        [&](float px, float py) { return px <= tr.x && py >= bl.y && py - bl.y <= px - bl.x; }))
            return true;
    } while (walk.Step());
    return false;
}

}  // namespace trnsegment

bool TrnPlaneSegmentHit(const CPlane& plane, const CVector3& from, const CVector3& to, float minFraction,
                        float* fraction) {
    const CVector3 d = to - from;
    // A positive product means moving toward the plane's front, so this would be a strike from
    // behind. Movement parallel to the plane gives 0 and passes on.
    if (plane.nx * d.x + plane.ny * d.y + plane.nz * d.z > 0)
        return false;
    const float e = plane.nx * from.x + plane.ny * from.y + plane.nz * from.z + plane.d;
    const float a = plane.nx * to.x + plane.ny * to.y + plane.nz * to.z + plane.d;
    if ((e > 0 && a > 0) || (e < 0 && a < 0))
        return false;
    // Equal distances that got past the sign test are both 0: the segment lies in the plane and
    // hits at its start. Otherwise, from z = -10 to 30 against the floor, e is 10 and a is -30,
    // giving 10 / 40 = 0.25.
    const float f = e == a ? 0.0f : e / (e - a);
    if (f < minFraction)
        return false;
    *fraction = f;
    return true;
}

int TrnIntersectSegmentPoints(const CTerrain* terrain, const CVector3& start, const CVector3& end, float minFraction,
                              float* fraction) {
    using namespace trnsegment;
    ASSERT_TEXT(terrain, "terrain");
    GridLineWalk walk;
    walk.Init(terrain->mapRect, terrain->chunkDims.x, terrain->chunkDims.y);
    if (!walk.SetDirection({start.x, start.y}, {end.x, end.y}))
        return 0;
    bool floorHit = false;
    float floorFraction = 0;
    if (terrain->createFlags & 1) {
        const CRect& r = terrain->mapRect;
        float f;
        // A floor hit is only remembered, since ground rising above the floor may be struck
        // earlier. The half-open bounds below leave out the map's right and upper edges.
        if (TrnPlaneSegmentHit(FLOOR, start, end, minFraction, &f)) {
            const float x = start.x + (end.x - start.x) * f, y = start.y + (end.y - start.y) * f;
            if (x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1) {
                floorHit = true;
                floorFraction = f;
            }
        }
    }
    do {
        float f;
        if (ChunkHit(terrain, uint32_t(walk.m_cell[0]), uint32_t(walk.m_cell[1]), start, end, minFraction, &f)) {
            *fraction = floorHit && floorFraction < f ? floorFraction : f;
            return 1;
        }
    } while (walk.Step());
    *fraction = floorHit ? floorFraction : 0.0f;
    return floorHit ? 1 : 0;
}

int TrnTestSegment(const CTerrain* terrain, const CVector3& start, const CVector3& end, float* fraction) {
    return TrnIntersectSegmentPoints(terrain, start, end, 0, fraction);
}

int TrnIntersectSegment(const CTerrain* terrain, const CVector3& origin, const CVector3& direction, float* length) {
    ASSERT_TEXT(terrain, "terrain");
    const float l = std::min(*length, TRN_SEGMENT_MAX_LENGTH);
    float fraction = 0;
    // The local fraction keeps a miss from touching *length. Because direction is a unit vector, a
    // hit at 0.25 of an 8000-unit search is 2000 units away.
    if (!TrnIntersectSegmentPoints(terrain, origin, origin + direction * l, 0, &fraction))
        return 0;
    *length = fraction * l;
    return 1;
}
