// The ground flood and boundary trace (see pathflood.h).
#include "engine/map/path/pathflood.h"

#include <cmath>
#include <utility>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/fifo.h"
#include "base/rtl/random.h"
#include "engine/services/gridwalk.h"

namespace pathflood {

// The six rays leaving a lattice point, counter-clockwise in the world
// from east: their lattice steps and direction codes.
constexpr int kRayStep[6][2] = {{1, 0}, {1, -1}, {0, -1}, {-1, 0}, {-1, 1}, {0, 1}};
// Ray to direction code. kDirectionRay is the inverse and must change with it: ray 1 has code 4,
// and kDirectionRay[4] is 1.
constexpr uint32_t kRayDirection[6] = {0, 4, 2, 1, 5, 3};
constexpr unsigned kDirectionRay[6] = {0, 3, 2, 5, 1, 4};

// The triangles between ray k and ray k + 1 round lattice point (c, r):
// cell offset and half (0 upper-left, 1 lower-right).
constexpr int kSector[6][3] = {{0, -1, 1}, {0, -1, 0}, {-1, -1, 1}, {-1, 0, 0}, {-1, 0, 1}, {0, 0, 0}};

constexpr float kChordDistanceSq = 18496.0f;  // 136 units
constexpr float kChordDistanceSum = 300.0f;
constexpr unsigned kChordFailures = 7;

// A cell's two triangles are adjacent in the row: with 10 columns, the lower-right half of cell
// (3, 2) is 2 * 20 + 6 + 1 = 47. PathFloodFill depends on this layout when it steps to neighbours
// by index.
uint32_t TriangleIndex(const CPathFlood* f, uint32_t col, uint32_t row, unsigned half) {
    return row * 2 * f->cols + 2 * col + half;
}

uint32_t LatticeIndex(const CPathFlood* f, uint32_t col, uint32_t row) {
    return row * (f->cols + 1) + col;
}

// The key is directed, start in the high 32 bits and end in the low, so an edge and its reverse
// are different entries.
uint64_t EdgeKey(const CPathFlood* f, const uint32_t start[2], const uint32_t end[2]) {
    return uint64_t(LatticeIndex(f, start[0], start[1])) << 32 | LatticeIndex(f, end[0], end[1]);
}

bool Reached(const CPathFlood* f, uint32_t triangle) {
    return f->grid[triangle].flags & PATH_FLOOD_REACHED;
}

// Both triangles of every cell within two of (col, row) get the near mark,
// then the cell itself is forced open under the portal mark.
void MarkBlock(CPathFlood* f, int col, int row) {
    // The near mark is or-ed in to keep each triangle's class. The loop clips to the grid, but the
    // centre cell is written unchecked, so callers must test or clamp (col, row) first.
    for (int r = row - 2; r <= row + 2; ++r)
        for (int c = col - 2; c <= col + 2; ++c)
            if (r >= 0 && c >= 0 && uint32_t(r) < f->rows && uint32_t(c) < f->cols)
                for (unsigned half = 0; half < 2; ++half)
                    PathFloodAt(f, c, r, half).flags |= PATH_FLOOD_NEAR;
    for (unsigned half = 0; half < 2; ++half)
        PathFloodAt(f, col, row, half).flags = PATH_FLOOD_PORTAL | PATH_FLOOD_NEAR;
}

void InitWalk(const CPathFlood* f, GridLineWalk* walk) {
    const CRect area{f->left, f->top - PATH_FLOOD_CELL * float(f->rows), f->left + PATH_FLOOD_CELL * float(f->cols),
                     f->top};
    walk->Init(area, f->cols, f->rows);
}

bool CellInGrid(const CPathFlood* f, const GridLineWalk& walk) {
    return walk.m_cell[0] >= 0 && walk.m_cell[1] >= 0 && uint32_t(walk.m_cell[0]) < f->cols &&
           uint32_t(walk.m_cell[1]) < f->rows;
}

// Whether the chord from a to b crosses a cell under a portal line.
bool ChordCrossesPortal(const CPathFlood* f, const PathTraceVertex& a, const PathTraceVertex& b) {
    GridLineWalk walk;
    InitWalk(f, &walk);
    for (int more = walk.SetDirection({a.x, a.y}, {b.x, b.y}); more; more = walk.Step()) {
        if (!CellInGrid(f, walk))
            continue;
        const uint32_t t = TriangleIndex(f, walk.m_cell[0], walk.m_cell[1], 0);
        if ((f->grid[t].flags | f->grid[t + 1].flags) & PATH_FLOOD_PORTAL)
            return true;
    }
    return false;
}

// Whether the chord from vertices[a] to vertices[b] may replace the
// vertices between them.
bool ChordAccepted(const CPathFlood* f, const PathTraceVertex* v, unsigned a, unsigned b) {
    const float dx = v[b].x - v[a].x, dy = v[b].y - v[a].y;
    float lengthSq = dx * dx + dy * dy;
    // A chord can have zero length, since a closed loop ends where it starts. The zero reciprocal
    // puts t at 0, so distances are then measured from vertex a.
    const float recip = lengthSq > 0 ? MathFastRecip(lengthSq) : 0.0f;
    float sum = 0;
    int portal = -1;  // unknown
    for (unsigned i = a + 1; i < b; ++i) {
        const float ix = v[i].x - v[a].x, iy = v[i].y - v[a].y;
        // Negative means the skipped vertex lies right of the chord. Reached ground is on the
        // right of the trace, so an accepted chord may cut off reached ground but does not take in
        // ground beyond the boundary. From (0, 0) to (10, 0), a vertex at (5, 3) gives 30 and
        // passes, while (5, -3) gives -30 and fails.
        if (iy * dx - ix * dy < 0)
            return false;
        float t = (ix * dx + iy * dy) * recip;
        t = t < 0 ? 0 : t > 1 ? 1 : t;
        const float ex = ix - t * dx, ey = iy - t * dy;
        const float distanceSq = ex * ex + ey * ey;
        if (distanceSq > kChordDistanceSq)
            return false;
        sum += std::sqrt(distanceSq);
        if (sum > kChordDistanceSum)
            return false;
        // The walk along the chord waits until a skipped vertex has the near mark; its result then
        // serves the rest of the loop, so a chord is walked at most once.
        if (v[i].flags & PATH_FLOOD_NEAR) {
            if (portal < 0)
                portal = ChordCrossesPortal(f, v[a], v[b]) ? 1 : 0;
            if (portal)
                return false;
        }
    }
    return true;
}

bool SamePoint(const PathTraceVertex& a, const PathTraceVertex& b) {
    return a.x == b.x && a.y == b.y;
}

// Appends the chosen vertex to the simplified loop: nothing when it
// repeats the last one, in place of the last when the last two and it lie
// on one line.
void WriteVertex(CArray<PathTraceVertex>* out, const PathTraceVertex& v) {
    const unsigned n = out->Count();
    if (n && SamePoint((*out)[n - 1], v))
        return;
    if (n >= 2) {
        const PathTraceVertex& p = (*out)[n - 2];
        const PathTraceVertex& q = (*out)[n - 1];
        if ((q.x - p.x) * (v.y - p.y) - (q.y - p.y) * (v.x - p.x) == 0) {
            (*out)[n - 1] = v;
            // The replaced vertex may have been the one between two equal
            // ones: a loop that doubles back on its line.
            if (n >= 2 && SamePoint((*out)[n - 2], v))
                out->SetCount(n - 1);
            return;
        }
    }
    out->Add(v);
}

// Blunts sharp corners of a closed loop in place. The first vertex and its copy at the end are not
// moved, which keeps the loop closed. Each corner sees its predecessor as already moved.
void FlattenCorners(PathTraceVertex* v, unsigned count) {
    for (unsigned i = 1; i + 1 < count; ++i) {
        const PathTraceVertex& p = v[i - 1];
        const PathTraceVertex& q = i + 1 == count - 1 ? v[0] : v[i + 1];
        const float ex = p.x - v[i].x, ey = p.y - v[i].y;
        const float fx = q.x - v[i].x, fy = q.y - v[i].y;
        const float dot = ex * fx + ey * fy;
        if (dot <= 0)
            continue;
        const float e2 = ex * ex + ey * ey, f2 = fx * fx + fy * fy;
        // The squared cosine of the corner angle: above 0.75 is under 30 degrees, and above about
        // 0.5 is under 45 degrees, which counts when either side is at most 136 units long. A
        // positive dot means neither length is zero here.
        const float c = dot * dot / (e2 * f2);
        if (!(c > 0.75f || (c > 0.49999997f && (e2 <= kChordDistanceSq || f2 <= kChordDistanceSq))))
            continue;
        // The corner moves to the foot of the perpendicular from the shorter side's far end onto
        // the longer side, which makes it a right angle. With the corner at (0, 0), p at (100, 50)
        // and q at (200, 0), dot / f2 is 20000 / 40000 and the corner goes to (100, 0).
        if (e2 <= f2) {
            v[i].x += fx * dot / f2;
            v[i].y += fy * dot / f2;
        } else {
            v[i].x += ex * dot / e2;
            v[i].y += ey * dot / e2;
        }
        v[i].x = float(MathRoundToInt(v[i].x));
        v[i].y = float(MathRoundToInt(v[i].y));
    }
}

}  // namespace pathflood


// Radians, like the slopes they are compared with: 30, 35 and 15 degrees up to level 1, then 40,
// 45 and 10.
PathFloodLimits PathFloodGetLimits(unsigned level) {
    if (level <= 1)
        return {0.5235988f, 0.6108653f, 0.2617994f};
    return {0.69813174f, 0.7853982f, 0.17453294f};
}

PathFloodTriangle& PathFloodAt(CPathFlood* f, uint32_t col, uint32_t row, unsigned half) {
    return f->grid[pathflood::TriangleIndex(f, col, row, half)];
}

// The slope is the angle between the triangle's normal and straight up. The corners must run
// clockwise seen from above, or flat ground would come out as 180 degrees instead of 0.
PathFloodTriangle PathFloodClassifyTriangle(const PathFloodLimits& limits, bool floor, const CVector3& p0,
                                            const CVector3& p1, const CVector3& p2) {
    const CVector3 a = p0 - p1, b = p2 - p1;
    CVector3 m{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
    const float length = std::sqrt(m.x * m.x + m.y * m.y + m.z * m.z);
    const float z = length > 0 ? m.z / length : 1.0f;
    // Rounding can push z slightly past 1, where acos would return NaN, hence the clamp.
    PathFloodTriangle t{std::acos(z > 1 ? 1.0f : z < -1 ? -1.0f : z), PATH_FLOOD_OPEN};
    // The order decides: with floor set, a first corner at or above 0 leaves the triangle open
    // whatever its slope or height, before the other tests are tried.
    if (floor && p0.z >= 0)
        t.flags = PATH_FLOOD_OPEN;
    else if (p0.z > 40 && p1.z > 40 && p2.z > 40)
        t.flags = PATH_FLOOD_BLOCKED;
    else if (t.slope > limits.blocked)
        t.flags = PATH_FLOOD_BLOCKED;
    else if (t.slope > limits.steep)
        t.flags = PATH_FLOOD_STEEP;
    return t;
}

// The samples are lattice points, so w by h of them make w - 1 by h - 1 cells. These go in from
// cell (1, 1), leaving the outer ring to PathFloodBlockBorder.
void PathFloodClassify(CPathFlood* f, uint32_t w, uint32_t h, const float* s) {
    const float d = PATH_FLOOD_CELL;
    for (uint32_t r = 0; r + 1 < h; ++r) {
        for (uint32_t c = 0; c + 1 < w; ++c) {
            const CVector3 nw{0, 0, s[r * w + c]}, ne{d, 0, s[r * w + c + 1]};
            const CVector3 sw{0, -d, s[(r + 1) * w + c]}, se{d, -d, s[(r + 1) * w + c + 1]};
            PathFloodAt(f, c + 1, r + 1, 0) = PathFloodClassifyTriangle(f->limits, f->floor, nw, ne, sw);
            PathFloodAt(f, c + 1, r + 1, 1) = PathFloodClassifyTriangle(f->limits, f->floor, ne, se, sw);
        }
        // Column w has no samples to its east and repeats its western neighbour. This must precede
        // the copy of the bottom row, which includes column w.
        if (w >= 2)
            for (unsigned half = 0; half < 2; ++half)
                PathFloodAt(f, w, r + 1, half) = PathFloodAt(f, w - 1, r + 1, half);
    }
    if (h >= 2)
        for (uint32_t c = 1; c <= w; ++c)
            for (unsigned half = 0; half < 2; ++half)
                PathFloodAt(f, c, h, half) = PathFloodAt(f, c, h - 1, half);
}

void PathFloodMarkPortals(CPathFlood* f, const CVector2* points, uint32_t count) {
    ASSERT_TEXT(count % 2 == 0, "pointCount % 2 == 0");
    GridLineWalk walk;
    pathflood::InitWalk(f, &walk);
    for (uint32_t i = 0; i + 1 < count; i += 2)
        for (int more = walk.SetDirection(points[i], points[i + 1]); more; more = walk.Step())
            if (pathflood::CellInGrid(f, walk))
                pathflood::MarkBlock(f, walk.m_cell[0], walk.m_cell[1]);
}

namespace pathflood {

// The cell of a point, clamped into the grid.
void CellOf(const CPathFlood* f, const CVector2& p, uint32_t* col, uint32_t* row, float* fx, float* fy) {
    const float u = (p.x - f->left) / PATH_FLOOD_CELL, v = (f->top - p.y) / PATH_FLOOD_CELL;
    const float cu = std::floor(u), cv = std::floor(v);
    *fx = u - cu;
    *fy = v - cv;
    *col = cu < 0 ? 0 : cu >= float(f->cols) ? f->cols - 1 : uint32_t(cu);
    *row = cv < 0 ? 0 : cv >= float(f->rows) ? f->rows - 1 : uint32_t(cv);
}

}  // namespace pathflood

// Forces the start cell open, so that a flood can begin on steep or blocked ground. On the border
// ring PathFloodBlockBorder later overrides this.
void PathFloodMarkStart(CPathFlood* f, const CVector2& point) {
    uint32_t col, row;
    float fx, fy;
    pathflood::CellOf(f, point, &col, &row, &fx, &fy);
    pathflood::MarkBlock(f, int(col), int(row));
}

// Overwrites class and marks alike, so it must follow the portal and start marks, which could
// otherwise open the ring. With the ring blocked, the neighbours of a reached triangle stay inside
// the grid for the edge search and the trace.
void PathFloodBlockBorder(CPathFlood* f) {
    auto block = [f](uint32_t col, uint32_t row) {
        for (unsigned half = 0; half < 2; ++half)
            PathFloodAt(f, col, row, half) = {1.5707964f, PATH_FLOOD_BLOCKED};
    };
    for (uint32_t c = 0; c < f->cols; ++c)
        block(c, 0), block(c, f->rows - 1);
    for (uint32_t r = 0; r < f->rows; ++r)
        block(0, r), block(f->cols - 1, r);
}

uint32_t PathFloodStartTriangle(const CPathFlood* f, const CVector2& point) {
    uint32_t col, row;
    float fx, fy;
    pathflood::CellOf(f, point, &col, &row, &fx, &fy);
    // The cell is split along fx + fy = 1, from its north-east to its south-west corner. Fractions
    // 0.7 and 0.6 sum to 1.3, the lower-right half; a sum of exactly 1 counts as upper-left.
    return pathflood::TriangleIndex(f, col, row, fx + fy > 1 ? 1 : 0);
}

void PathFloodFill(CPathFlood* f, uint32_t start) {
    if ((f->grid[start].flags & PATH_FLOOD_CLASS) == PATH_FLOOD_BLOCKED)
        return;
    const uint32_t perRow = 2 * f->cols;
    CFifo<uint32_t> queue;
    queue.Push(start);
    while (queue.Count()) {
        const uint32_t t = queue.Pop();
        PathFloodTriangle& current = f->grid[t];
        // Several neighbours may queue a triangle before its turn comes, so the mark is tested
        // again here.
        if (current.flags & PATH_FLOOD_REACHED)
            continue;
        current.flags |= PATH_FLOOD_REACHED;
        const uint32_t row = t / perRow, pos = t % perRow;
        uint32_t next[3];
        unsigned n = 0;
        // For an upper-left half, t - 1 lies across the west side and t + 1 across the diagonal;
        // for a lower-right half, they lie across the diagonal and the east side.
        if (pos > 0)
            next[n++] = t - 1;
        if (pos + 1 < perRow)
            next[n++] = t + 1;
        // The third neighbour lies across the horizontal side, north of an upper-left half and
        // south of a lower-right one. With perRow 20, t = 46 gives 27 and t = 47 gives 66.
        if (pos % 2 == 0 && row > 0)
            next[n++] = t - perRow + 1;
        else if (pos % 2 == 1 && row + 1 < f->rows)
            next[n++] = t + perRow - 1;
        for (unsigned i = 0; i < n; ++i) {
            const PathFloodTriangle& o = f->grid[next[i]];
            const uint32_t cls = o.flags & PATH_FLOOD_CLASS;
            if (cls == PATH_FLOOD_BLOCKED || (o.flags & PATH_FLOOD_REACHED))
                continue;
            // Steep ground is entered only from a triangle of nearly the same slope, so it may be
            // closed from one side and open from another.
            if (cls == PATH_FLOOD_STEEP && std::fabs(o.slope - current.slope) >= f->limits.change)
                continue;
            queue.Push(next[i]);
        }
    }
}

void PathFloodMakeEdges(CPathFlood* f) {
    struct Side {
        int start[2], end[2];  // lattice offsets from the cell's north-west corner
        uint32_t direction;
        int neighbour[3];      // cell offset and half
    };
    // Upper-left: diagonal, west, north; lower-right: east, diagonal, south;
    // each walked clockwise so that the triangle lies on its right.
    static constexpr Side kSides[2][3] = {
        {{{1, 0}, {0, 1}, 5, {0, 0, 1}}, {{0, 1}, {0, 0}, 2, {-1, 0, 1}}, {{0, 0}, {1, 0}, 0, {0, -1, 1}}},
        {{{1, 0}, {1, 1}, 3, {1, 0, 0}}, {{0, 1}, {1, 0}, 4, {0, 0, 0}}, {{1, 1}, {0, 1}, 1, {0, 1, 0}}},
    };
    for (uint32_t row = 1; row + 1 < f->rows; ++row)
        for (unsigned half = 0; half < 2; ++half)
            for (uint32_t col = 1; col + 1 < f->cols; ++col) {
                const uint32_t t = pathflood::TriangleIndex(f, col, row, half);
                if (!pathflood::Reached(f, t))
                    continue;
                for (const Side& s : kSides[half]) {
                    if (pathflood::Reached(f, pathflood::TriangleIndex(f, col + s.neighbour[0], row + s.neighbour[1], s.neighbour[2])))
                        continue;
                    TraceEdge e{{col + s.start[0], row + s.start[1]},
                                {col + s.end[0], row + s.end[1]},
                                s.direction,
                                t,
                                false};
                    // The count before the add is the position the edge is about to get.
                    f->edgeIndex[pathflood::EdgeKey(f, e.start, e.end)] = f->edges.Count();
                    f->edges.Add(e);
                }
            }
}

void PathTraceLoops(CPathFlood* f) {
    while (f->oldest < f->edges.Count()) {
        if (f->edges[f->oldest].removed) {
            ++f->oldest;
            continue;
        }
        const TraceEdge first = f->edges[f->oldest];
        f->edges[f->oldest].removed = true;
        f->edgeIndex.erase(pathflood::EdgeKey(f, first.start, first.end));
        f->loop.Clear();
        auto add = [f](const uint32_t p[2], uint32_t triangle) {
            f->loop.Add(PathTraceVertex{f->left + PATH_FLOOD_CELL * float(p[0]),
                                        f->top - PATH_FLOOD_CELL * float(p[1]), f->grid[triangle].flags});
        };
        // The start is added once and each edge then adds its end, so the finished loop repeats
        // its first point as its last.
        add(first.start, first.triangle);
        TraceEdge current = first;
        for (;;) {
            add(current.end, current.triangle);
            // Turn round the end point from the edge's triangle to its
            // right until a triangle that was not reached.
            const uint32_t c = current.end[0], r = current.end[1];
            // The ray pointing back along the edge just walked. Going east is ray 0, so back is 3;
            // the edge's own triangle is sector 3 and the search begins at sector 4.
            const unsigned back = (pathflood::kDirectionRay[current.direction] + 3) % 6;
            unsigned ray = 6;
            uint32_t last = current.triangle;
            // Sector back + 5 is the triangle across the current edge, known to be unreached, so
            // the search ends by k = 5. Taking the first unreached sector keeps the trace from
            // jumping to reached ground that touches its own only at this point.
            for (unsigned k = 1; k <= 5; ++k) {
                const unsigned s = (back + k) % 6;
                const uint32_t t = pathflood::TriangleIndex(f, c + pathflood::kSector[s][0], r + pathflood::kSector[s][1], pathflood::kSector[s][2]);
                if (!pathflood::Reached(f, t)) {
                    ray = s;
                    break;
                }
                last = t;
            }
            ASSERT_TEXT(ray < 6, "No adjacent edge");
            TraceEdge next{{c, r},
                           {uint32_t(int(c) + pathflood::kRayStep[ray][0]), uint32_t(int(r) + pathflood::kRayStep[ray][1])},
                           pathflood::kRayDirection[ray],
                           last,
                           false};
            // This test must come before the lookup: the first edge's key is already erased and
            // would not be found.
            if (next.start[0] == first.start[0] && next.start[1] == first.start[1] && next.end[0] == first.end[0] &&
                next.end[1] == first.end[1])
                break;
            const auto found = f->edgeIndex.find(pathflood::EdgeKey(f, next.start, next.end));
            ASSERT_TEXT(found != f->edgeIndex.end(), "tableEdge");
            f->edges[found->second].removed = true;
            current = f->edges[found->second];
            f->edgeIndex.erase(found);
        }
        const unsigned kept = PathTraceSimplify(f, f->loop.Ptr(), f->loop.Count());
        if (kept) {
            f->output.Append(f->loop.Ptr(), kept);
            f->output.Add(PathTraceVertex{0, 0, PATH_FLOOD_LOOP_END});
        }
    }
    // An edge leaves the index when a loop uses it, so none may remain. Clearing the list and
    // resetting oldest lets the next PathFloodMakeEdges store positions from 0.
    ASSERT_TEXT(f->edgeIndex.empty(), "!m_edgeTable.Head()");
    f->edges.Clear();
    f->oldest = 0;
}

// Works in place and returns the number of vertices kept, or 0 to drop the loop. The last point
// repeats the first, so even a single triangle has four entries, and three or fewer enclose
// nothing.
unsigned PathTraceSimplify(const CPathFlood* f, PathTraceVertex* v, unsigned count) {
    if (count <= 3)
        return 0;
    const unsigned last = count - 1;
    CArray<PathTraceVertex> out;
    out.Add(v[0]);
    unsigned anchor = 0;
    while (anchor < last) {
        // The next vertex is the fallback, so the anchor advances every round. The search carries
        // on past rejected chords: if anchor + 2 is accepted and the following seven fail, it
        // stops with best at anchor + 2.
        unsigned best = anchor + 1, failures = 0;
        for (unsigned b = anchor + 2; b <= last; ++b) {
            if (pathflood::ChordAccepted(f, v, anchor, b)) {
                best = b;
                failures = 0;
            } else if (++failures == pathflood::kChordFailures) {
                break;
            }
        }
        pathflood::WriteVertex(&out, v[best]);
        anchor = best;
    }
    if (out.Count() > 3)
        pathflood::FlattenCorners(out.Ptr(), out.Count());
    // Rounding in FlattenCorners can bring neighbours together, so repeats are dropped while
    // copying back.
    unsigned n = 0;
    for (const PathTraceVertex& p : out)
        if (!n || !pathflood::SamePoint(v[n - 1], p))
            v[n++] = p;
    return n > 3 ? n : 0;
}

// Pairs that touch an end marker are skipped; otherwise a loop's last vertex would be joined to
// the marker's (0, 0), and that to the next loop.
void PathFloodEmitSegments(const CPathFlood* f, CArray<PathSegment>* segments) {
    const CArray<PathTraceVertex>& out = f->output;
    for (unsigned i = 0; i + 1 < out.Count(); ++i) {
        if ((out[i].flags | out[i + 1].flags) & PATH_FLOOD_LOOP_END)
            continue;
        const PathSegment s = PathSegmentMake({out[i].x, out[i].y}, {out[i + 1].x, out[i + 1].y});
        if (s.vector.x || s.vector.y)
            segments->Add(s);
    }
}

// The seed is fixed, so the same input gives the same order on each run. With n = 0 the loop body,
// and so the % n, is not reached.
void PathFloodShuffle(PathSegment* segments, uint32_t n) {
    CRandomMinStd random(0);
    for (uint32_t i = n; i-- > 0;)
        std::swap(segments[i], segments[random.Next() % n]);
}

// The output must be empty on entry: loops are appended to it and all of it is emitted, so reusing
// f needs PathFloodDestroy in between.
void PathFloodRun(CPathFlood* f, unsigned level, uint32_t w, uint32_t h, const float* heights, float x0, float y1,
                  bool floor, const CVector2* starts, uint32_t startCount, const CVector2* portalPoints,
                  uint32_t portalPointCount, CArray<PathSegment>* segments) {
    // One extra cell on each side holds the border ring. Moving left and top out by a cell puts
    // the north-west corner of cell (1, 1) at (x0, y1).
    f->cols = w + 2;
    f->rows = h + 2;
    f->left = x0 - PATH_FLOOD_CELL;
    f->top = y1 + PATH_FLOOD_CELL;
    f->limits = PathFloodGetLimits(level);
    f->floor = floor;
    f->grid.SetCount(2 * f->cols * f->rows);
    for (PathFloodTriangle& t : f->grid)
        t = {0, 0};
    // Classifying overwrites flags, so it comes before the marks, and the border is blocked after
    // them. All starts are marked before the first flood, because marking a cell would wipe its
    // reached flag.
    PathFloodClassify(f, w, h, heights);
    PathFloodMarkPortals(f, portalPoints, portalPointCount);
    for (uint32_t i = 0; i < startCount; ++i)
        PathFloodMarkStart(f, starts[i]);
    PathFloodBlockBorder(f);
    for (uint32_t i = 0; i < startCount; ++i) {
        PathFloodFill(f, PathFloodStartTriangle(f, starts[i]));
        PathFloodMakeEdges(f);
        PathTraceLoops(f);
    }
    PathFloodEmitSegments(f, segments);
}

void PathFloodDestroy(CPathFlood* f) {
    f->grid.Free();
    f->edges.Free();
    f->edgeIndex.clear();
    f->loop.Free();
    f->output.Free();
}

// Segments are appended, but the shuffle covers the whole array, so entries already in it are
// mixed with the new ones.
void PathFloodBuild(unsigned level, uint32_t w, uint32_t h, const float* heights, float x0, float y1, bool floor,
                    const CVector2* starts, uint32_t startCount, const CVector2* portalPoints,
                    uint32_t portalPointCount, CArray<PathSegment>* segments) {
    CPathFlood flood;
    PathFloodRun(&flood, level, w, h, heights, x0, y1, floor, starts, startCount, portalPoints, portalPointCount,
                 segments);
    PathFloodDestroy(&flood);
    PathFloodShuffle(segments->Ptr(), segments->Count());
}
