// The line query (see trnsegment.h): a 2-D line walked triangle to
// triangle over each chunk's drawn mesh.
//
// Inside a chunk the walk keeps its point P, the rest of the line V, the
// leaf box and the drawn triangle (bintree node) under P. Each step finds
// where P + tV enters and leaves the triangle, keeps the entry point,
// moves P one unit past the exit and finds the box and triangle there.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnaltitude.h"
#include "engine/map/terrain/trnboxmap.h"
#include "engine/map/terrain/trnsegment.h"
#include "engine/map/terrain/trnstitch.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"
#include "engine/services/gridwalk.h"

namespace trnline {

constexpr float APPEND_EPSILON = 0.1f;
constexpr float PARALLEL_EPSILON = 0.0001f;
constexpr float MIN_REST_SQ = 10.0f;
constexpr unsigned MAX_STEPS = 1000;
constexpr float CHUNK_WORLD = float(CHUNK_SIZE * XY_DIST);

// Shared scratch for one query at a time: LineWalk clears and fills it, TrnQueryLine copies it out
// and clears it again. Two queries must not overlap.
CArray<CVector3> s_linePoints;

float Cross(float ax, float ay, float bx, float by) {
    return ax * by - ay * bx;
}

// Where the line from p along v meets the edge from c along e: the line's
// fractions tLo..tHi (one value unless they overlap) and the edge's sLo,
// sHi there; false when they do not meet within both.
bool SegmentsIntersect2D(const CVector2& p, const CVector2& v, const CVector2& c, const CVector2& e, float* tLo,
                         float* tHi, float* sLo, float* sHi) {
    // Crossing both lines with each other's direction gives the two fractions. With p (0, 0), v
    // (10, 0), c (4, -5) and e (0, 10), denom is 100, t is 40 / 100 = 0.4 and s is 50 / 100 = 0.5.
    const float denom = Cross(v.x, v.y, e.x, e.y);
    const float qx = c.x - p.x, qy = c.y - p.y;
    if (denom != 0) {
        const float t = Cross(qx, qy, e.x, e.y) / denom, s = Cross(qx, qy, v.x, v.y) / denom;
        // Written as a negated range test so that a NaN fraction is rejected too.
        if (!(t >= 0 && t <= 1 && s >= 0 && s <= 1))
            return false;
        *tLo = *tHi = t;
        *sLo = *sHi = s;
        return true;
    }
    // Parallel from here on. Both squared lengths become divisors, so neither segment may be a
    // point.
    const float vv = v.x * v.x + v.y * v.y, ee = e.x * e.x + e.y * e.y;
    ASSERT_TEXT(vv > 0 && ee > 0, "seg1Ray.y");
    // The cross product over the length of v is the distance of c from the line, so the edge
    // counts as collinear within 0.0001 units.
    if (std::fabs(Cross(qx, qy, v.x, v.y)) > PARALLEL_EPSILON * std::sqrt(vv))
        return false;
    // Collinear: the overlap of the two, as fractions of each.
    const float t0 = (qx * v.x + qy * v.y) / vv, t1 = ((qx + e.x) * v.x + (qy + e.y) * v.y) / vv;
    // Clipping to 0..1 leaves lo above hi when the two lie apart: fractions 1.2 and 1.5 give lo
    // 1.2 and hi 1.
    const float lo = std::max(0.0f, std::min(t0, t1)), hi = std::min(1.0f, std::max(t0, t1));
    if (lo > hi)
        return false;
    auto edgeFraction = [&](float t) {
        const float x = p.x + v.x * t - c.x, y = p.y + v.y * t - c.y;
        return std::clamp((x * e.x + y * e.y) / ee, 0.0f, 1.0f);
    };
    *tLo = lo;
    *tHi = hi;
    *sLo = edgeFraction(lo);
    *sHi = edgeFraction(hi);
    return true;
}

// The state of the walk through one chunk. p + v stays at the line's end, up to rounding, as each
// step takes from v what it adds to p. Step trusts box and node to match p, so Locate must run
// before the first Step.
struct Walker {
    CTerrain* terrain;
    CTrnChunk* chunk;
    CVector2 p, v;
    unsigned box = 0, node = 0;

    float Left() const { return chunk->m_origin.x; }
    float Top() const { return chunk->m_origin.y; }

    void Corners(unsigned b, unsigned n, CVector3 c[3]) const {
        TrnNodeCorners(terrain, chunk->m_coord, chunk->m_origin, b, n, c);
    }

    // Takes chunk-local coordinates, with y growing downwards from the chunk's top. All four sides
    // count as inside, so a point on a shared side is in both boxes and the first one tested wins.
    bool BoxContains(unsigned b, float lx, float ly) const {
        const float x = lx - float(XY_DIST * s_boxOrigin[b].x), y = ly - float(XY_DIST * s_boxOrigin[b].y);
        const float side = float(XY_DIST * s_boxSize[b]);
        return x >= 0 && x <= side && y >= 0 && y <= side;
    }

    // The leaf box under chunk-local (lx, ly): 4 first, depth first.
    unsigned FindLeafBox(float lx, float ly) const {
        const CTrnBoxMap* boxes = chunk->m_meshBoxes;
        if (!TrnBoxIsSplit(boxes, 0))
            return 0;
        // A split box is popped and its four children pushed, a net gain of three entries a level
        // on top of the first four.
        uint16_t pending[4 * 6 + 4];
        unsigned depth = 0;
        for (unsigned k = 1; k <= 4; ++k)
            pending[depth++] = uint16_t(k);
        while (depth) {
            const unsigned b = pending[--depth];
            if (!BoxContains(b, lx, ly))
                continue;
            // Boxes from TRN_SPLIT_BOXES on are never asked for a split bit, so the index test has
            // to come first.
            if (b >= TRN_SPLIT_BOXES || !TrnBoxIsSplit(boxes, b))
                return b;
            ASSERT(depth + 4 <= std::size(pending));
            for (unsigned k = 1; k <= 4; ++k)
                pending[depth++] = uint16_t(4 * b + k);
        }
        ASSERT_TEXT(false, "found");
        return 0;
    }

    // Scales the node's square from chunk size down to box b, then tests q against the diagonals
    // that bound the triangle. u runs right and v2 runs down from the square's top left corner.
    bool NodeContains(unsigned b, unsigned n, const CVector2& q) const {
        const unsigned s = s_boxSize[b];
        const TrnLatticePoint o = s_boxOrigin[b];
        // Multiplying before the integer division keeps the offset exact: with a chunk of 32 and a
        // box of 8, an origin of 16 becomes 16 * 8 / 32 = 4, where 8 / 32 first would give 0.
        const unsigned cx = o.x + s_nodeBoxOrigin[n].x * s / CHUNK_SIZE;
        const unsigned cy = o.y + s_nodeBoxOrigin[n].y * s / CHUNK_SIZE;
        const float w = float(XY_DIST * (s_nodeHypExtent[n] * s / CHUNK_SIZE));
        const float u = q.x - (Left() + float(XY_DIST * cx)), v2 = (Top() - float(XY_DIST * cy)) - q.y;
        if (!(u >= 0 && u <= w && v2 >= 0 && v2 <= w))
            return false;
        // Classes 0 to 3 are halves of the square: upper left, lower right, lower left, upper
        // right. Classes 4 to 7 are the quarters cut by both diagonals: left, top, right, bottom.
        switch (s_nodeClass[n]) {
            case 0: return u + v2 <= w;
            case 1: return u + v2 >= w;
            case 2: return u <= v2;
            case 3: return u >= v2;
            case 4: return u + v2 <= w && u <= v2;
            case 5: return u + v2 <= w && u >= v2;
            case 6: return u + v2 >= w && u >= v2;
            case 7: return u + v2 >= w && u <= v2;
            default:
                ASSERT_TEXT(false, "No valid case for switch variable 'triIndex'");
                return false;
        }
    }

    // The drawn (or finest) node of box b under q; node 0 when none.
    unsigned FindNode(unsigned b, const CVector2& q) const {
        // Descends a binary tree with two roots, 0 and 1, where node n has the children 2n + 2 and
        // 2n + 3. A split node is replaced by its two children, so the stack grows by one entry a
        // level.
        const TrnTriView view = TrnBoxTriView(chunk->m_meshBoxes->m_triMap, b);
        uint16_t pending[2 * 12 + 2];
        unsigned depth = 0;
        pending[depth++] = 0;
        pending[depth++] = 1;
        while (depth) {
            const unsigned n = pending[--depth];
            if (!NodeContains(b, n, q))
                continue;
            // The bound is tested first, so the split bit is not read for a node whose children
            // would lie past the end of the view.
            if (2 * n + 3 >= view.nodeCount || !TrnTriIsSplit(view, n))
                return n;
            ASSERT(depth + 2 <= std::size(pending));
            pending[depth++] = uint16_t(2 * n + 3);
            pending[depth++] = uint16_t(2 * n + 2);
        }
        return 0;
    }

    CVector2 Local(const CVector2& q) const {
        // Flips y to run downwards and clamps, so a point that rounding put just outside the chunk
        // still falls in some leaf box and FindLeafBox does not reach its assert.
        return {std::clamp(q.x - Left(), 0.0f, CHUNK_WORLD), std::clamp(Top() - q.y, 0.0f, CHUNK_WORLD)};
    }

    void Locate() {
        const CVector2 l = Local(p);
        box = FindLeafBox(l.x, l.y);
        node = FindNode(box, p);
    }

    // One triangle: 1 to go on in the next one.
    int Step(CArray<CVector3>* out) {
        CVector3 c[3];
        Corners(box, node, c);
        const CVector3 e[3] = {c[1] - c[0], c[2] - c[1], c[0] - c[2]};
        int entry = -1, exit = -1;
        float entryT = 0, exitT = 0, entryS = 0, exitS = 0;
        // Strict comparisons keep the first edge tested when two tie, as they do where the line
        // passes through a corner. When p is already inside the triangle the line crosses just the
        // edge it leaves by, and entry and exit are the same point.
        for (int k : {2, 1, 0}) {
            float tLo, tHi, sLo, sHi;
            if (!SegmentsIntersect2D(p, v, {c[k].x, c[k].y}, {e[k].x, e[k].y}, &tLo, &tHi, &sLo, &sHi))
                continue;
            if (entry < 0 || tLo < entryT) {
                entry = k;
                entryT = tLo;
                entryS = sLo;
            }
            if (exit < 0 || tHi > exitT) {
                exit = k;
                exitT = tHi;
                exitS = sHi;
            }
        }
        if (entry < 0) {
            // The line ends in this triangle: its end at the triangle's height.
            CVector3 n;
            // The normal gives the plane's height at q. A triangle with no area seen from above
            // has n.z 0, and the height of its first corner is used instead of dividing.
            MathCross(&n, e[0], e[1]);
            const CVector2 q = p + v;
            const float z = n.z != 0 ? c[0].z - (n.x * (q.x - c[0].x) + n.y * (q.y - c[0].y)) / n.z : c[0].z;
            out->Add(CVector3{q.x, q.y, z});
            v = {0, 0};
            return 0;
        }
        // Interpolating along the edge takes the height from the drawn mesh. For crossings at 0.25
        // and 0.6 the point at 0.25 is added, p moves to the one at 0.6 and 0.4 of v remains.
        out->Add(c[entry] + e[entry] * entryS);
        const CVector3 leave = c[exit] + e[exit] * exitS;
        p = {leave.x, leave.y};
        v = v * (1 - exitT);
        float lengthSq = v.x * v.x + v.y * v.y;
        if (lengthSq == 0)
            return 0;
        // A point on the shared edge lies in both triangles, so the lookup could return the old
        // one. One unit further on it normally falls in the next.
        const CVector2 unit = v * MathFastRecipSqrt(lengthSq);
        p = p + unit;
        v = v - unit;
        // Past the chunk's border this walk is over, and LineWalk carries on with the next cell.
        if (!(p.x >= Left() && p.x <= Left() + CHUNK_WORLD && p.y >= Top() - CHUNK_WORLD && p.y <= Top()))
            return 0;
        const unsigned previousBox = box, previousNode = node;
        Locate();
        if (box != previousBox || node != previousNode)
            return 1;
        // The lookup found the same triangle again. Jumping to the end leaves v at zero, which
        // makes LineWalk stop here instead of repeating the step.
        p = p + v;
        v = {0, 0};
        return 1;
    }
};

// The walk into s_linePoints; false when the line misses the map.
bool LineWalk(CTerrain* terrain, const CVector2& start, const CVector2& end) {
    GridLineWalk walk;
    walk.Init(terrain->mapRect, terrain->chunkDims.x, terrain->chunkDims.y);
    if (!walk.SetDirection(start, end))
        return false;
    float z = 0;
    TrnQueryAltitudeMesh(terrain, CCircle{walk.m_point.x, walk.m_point.y, 1}, &z);
    s_linePoints.Clear();
    s_linePoints.Add(CVector3{walk.m_point.x, walk.m_point.y, z});
    // A continue in this loop jumps to the condition, so walk.Step() still runs and a chunk
    // without a mesh is passed over, adding no points.
    do {
        CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, {uint32_t(walk.m_cell[0]), uint32_t(walk.m_cell[1])});
        if (!chunk)
            continue;
        TrnRunUntilTriangulated(terrain, chunk, 3);
        if (!chunk->m_meshBoxes)
            continue;
        // Every chunk starts afresh from the grid walk's point with the whole rest of the line,
        // whatever the previous Walker had left.
        Walker w{terrain, chunk, walk.m_point, end - walk.m_point};
        w.Locate();
        // A step always moves on, so a walk this long is a degenerate line:
        // what it found stands.
        for (unsigned steps = 0; steps < MAX_STEPS; ++steps)
            if (!w.Step(&s_linePoints) || w.v.x * w.v.x + w.v.y * w.v.y < MIN_REST_SQ)
                break;
    } while (walk.Step());
    return true;
}

}  // namespace trnline

CVector3 TrnLatticeWorld(const CTerrain* terrain, const TrnDims& coord, const CVector2& origin, unsigned lx,
                         unsigned ly) {
    // Lattice y runs down while world y runs up. An lx or ly of CHUNK_SIZE reads the first sample
    // of the next chunk, so neighbours share their border heights.
    return {origin.x + float(XY_DIST * lx), origin.y - float(XY_DIST * ly),
            terrain->mapMgr.m_heights.At(CHUNK_SIZE * coord.x + lx, CHUNK_SIZE * coord.y + ly)};
}

void TrnNodeCorners(const CTerrain* terrain, const TrnDims& coord, const CVector2& origin, unsigned box,
                    unsigned node, CVector3 corners[3]) {
    const unsigned s = s_boxSize[box];
    const TrnLatticePoint o = s_boxOrigin[box];
    for (unsigned k = 0; k < 3; ++k) {
        const TrnLatticePoint q = s_vertexCoord[s_nodeCorners[node][k]];
        corners[k] = TrnLatticeWorld(terrain, coord, origin, o.x + q.x * s / CHUNK_SIZE, o.y + q.y * s / CHUNK_SIZE);
    }
}

// Drops a point that is within APPEND_EPSILON of its next on all three axes, so the later of a
// close pair stays: x 0, 0.05, 5 gives 0.05, 5. The last point is kept, and so is everything when
// n is 2 or less.
void TrnLineAppendPoints(const CVector3* points, unsigned n, CArray<CVector3>* lineVertices) {
    for (unsigned i = 0; i < n; ++i) {
        if (n > 2 && i + 1 < n) {
            const CVector3& a = points[i];
            const CVector3& b = points[i + 1];
            if (!(std::fabs(a.x - b.x) > trnline::APPEND_EPSILON || std::fabs(a.y - b.y) > trnline::APPEND_EPSILON ||
                  std::fabs(a.z - b.z) > trnline::APPEND_EPSILON))
                continue;
        }
        lineVertices->Add(points[i]);
    }
}

// Returns 1 when the line meets the map, even if no chunk had a mesh to follow. Points are added
// after what lineVertices already holds; with fewer than two in total, the array is replaced by
// the two ends at height 0.
int TrnQueryLine(CTerrain* terrainPtr, const CVector2& start, const CVector2& end, CArray<CVector3>* lineVertices) {
    TrnAssertClient(terrainPtr);
    ASSERT_TEXT(lineVertices, "lineVertices");
    int touched = 0;
    if (trnline::LineWalk(terrainPtr, start, end)) {
        TrnLineAppendPoints(trnline::s_linePoints.Ptr(), trnline::s_linePoints.Count(), lineVertices);
        touched = 1;
    }
    trnline::s_linePoints.Clear();
    if (lineVertices->Count() < 2) {
        lineVertices->Clear();
        lineVertices->Add(CVector3{start.x, start.y, 0});
        lineVertices->Add(CVector3{end.x, end.y, 0});
    }
    return touched;
}
