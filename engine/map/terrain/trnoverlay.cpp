// The overlay ground builders (see trnoverlay.h).
#include "engine/map/terrain/trnoverlay.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/hash.h"
#include "base/rtl/log.h"
#include "base/os/win32/exe/memory.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnaltitude.h"
#include "engine/map/terrain/trnboxmap.h"
#include "engine/map/terrain/trnsegment.h"
#include "engine/map/terrain/trnstitch.h"
#include "engine/map/terrain/trntables.h"
#include "engine/map/terrain/trntask.h"

namespace trnoverlay {

// The graphics core takes fewer than 16K indices in one 16-bit list.
constexpr unsigned MAX_VERTICES = 16 * 1024;
// World side of one chunk: 32 cells of 96 units give 3072.
constexpr float CHUNK_WORLD = float(CHUNK_SIZE * XY_DIST);

// Scratch array shared by the builds: Collect fills it through Append and TrnOverlayCommit reads
// it, so one build must reach its commit before the next begins.
CArray<CVector3> s_overlayVertices;

// circle says which of c and q counts; the builders leave the other one zeroed.
struct Shape {
    bool circle;
    CCircle c;
    TrnQuad q;
};

// Whether the segment a -> b meets the closed rectangle (Liang-Barsky).
bool SegmentMeetsRect(const CVector2& a, const CVector2& b, const CRect& r) {
    // t0 to t1 is the stretch of the segment still inside the sides tested so far. From (0, 0) to
    // (10, 0) against x 4 to 6, y -1 to 1, the left side raises t0 to 0.4 and the right side
    // lowers t1 to 0.6, so they meet.
    float t0 = 0, t1 = 1;
    const float dx = b.x - a.x, dy = b.y - a.y;
    // The point a + t * d is within side k when t * p[k] <= q[k]; a negative p[k] means the
    // segment enters through that side, a positive one that it leaves.
    const float p[4] = {-dx, dx, -dy, dy};
    const float q[4] = {a.x - r.x0, r.x1 - a.x, a.y - r.y0, r.y1 - a.y};
    for (unsigned k = 0; k < 4; ++k) {
        // Parallel to this side: no t can change the answer, and dividing would fail. A q[k] of 0
        // lies on the side and still counts.
        if (p[k] == 0) {
            if (q[k] < 0)
                return false;
            continue;
        }
        const float t = q[k] / p[k];
        if (p[k] < 0)
            t0 = std::max(t0, t);
        else
            t1 = std::min(t1, t);
        if (t0 > t1)
            return false;
    }
    return true;
}

// A box's square against the shape: the circle's bounding square
// (strictly), or the quad's edges and the square's upper-right corner.
bool SquareKept(const Shape& shape, const CRect& square) {
    if (shape.circle) {
        const CCircle& c = shape.c;
        // The corners of the bounding square reach beyond the disk, so a kept square may hold no
        // ground under the circle; LeafTriangles tests each triangle again.
        return square.x0 < c.x + c.radius && square.x1 > c.x - c.radius && square.y0 < c.y + c.radius &&
               square.y1 > c.y - c.radius;
    }
    for (unsigned k = 0; k < 4; ++k)
        if (SegmentMeetsRect(shape.q.corner[k], shape.q.corner[(k + 1) & 3], square))
            return true;
    // With no edge meeting the square, it lies wholly inside or wholly outside the quad, so a
    // single corner decides.
    return TrnQuadContains(shape.q, {square.x1, square.y1});
}

float Cross(const CVector2& a, const CVector2& b) {
    return a.x * b.y - a.y * b.x;
}

// Inside the triangle, whichever way it is wound.
bool TriangleContains(const CVector3 t[3], const CVector2& p) {
    bool negative = false, positive = false;
    for (unsigned k = 0; k < 3; ++k) {
        const CVector3& a = t[k];
        const CVector3& b = t[(k + 1) % 3];
        const float side = Cross({b.x - a.x, b.y - a.y}, {p.x - a.x, p.y - a.y});
        // A point on an edge line gives 0 and sets neither flag, so the triangle's border counts
        // as inside.
        negative |= side < 0;
        positive |= side > 0;
    }
    return !(negative && positive);
}

// Solves a + t * r = c + u * s. Shared end points count as crossing; parallel segments do not,
// even when they overlap.
bool SegmentsCross(const CVector2& a, const CVector2& b, const CVector2& c, const CVector2& d) {
    const CVector2 r{b.x - a.x, b.y - a.y}, s{d.x - c.x, d.y - c.y}, q{c.x - a.x, c.y - a.y};
    const float denom = Cross(r, s);
    if (denom == 0)
        return false;
    const float t = Cross(q, s) / denom, u = Cross(q, r) / denom;
    return t >= 0 && t <= 1 && u >= 0 && u <= 1;
}

// Tested in plan only, heights ignored. Two shapes overlap when their outlines cross or when one
// holds the other, so each branch checks both.
bool TriangleTouches(const Shape& shape, const CVector3 t[3]) {
    if (shape.circle) {
        const CCircle& c = shape.c;
        // Moved so that the circle's centre is the origin, because TrnSegmentDiskMinZ is handed a
        // radius but no centre.
        const CVector3 rel[3] = {{t[0].x - c.x, t[0].y - c.y, 0}, {t[1].x - c.x, t[1].y - c.y, 0},
                                 {t[2].x - c.x, t[2].y - c.y, 0}};
        for (const CVector3& p : rel)
            if (p.x * p.x + p.y * p.y < c.radius * c.radius)
                return true;
        if (TriangleContains(t, {c.x, c.y}))
            return true;
        float unused = 0;
        for (unsigned k = 0; k < 3; ++k)
            if (TrnSegmentDiskMinZ(rel[k], rel[(k + 1) % 3] - rel[k], c.radius, &unused))
                return true;
        return false;
    }
    for (unsigned e = 0; e < 4; ++e)
        for (unsigned k = 0; k < 3; ++k)
            if (SegmentsCross(shape.q.corner[e], shape.q.corner[(e + 1) & 3], {t[k].x, t[k].y},
                              {t[(k + 1) % 3].x, t[(k + 1) % 3].y}))
                return true;
    // No outlines cross here, so either shape is wholly inside the other or they are apart; one
    // corner of each is enough.
    return TriangleContains(t, shape.q.corner[0]) || TrnQuadContains(shape.q, {t[0].x, t[0].y});
}

// Appends while there is room; false once the shape holds too much.
bool Append(std::initializer_list<CVector3> vertices) {
    // The count stays below 16384, as TrnOverlayIndexList asserts: at most 16383 vertices, or 5461
    // triangles.
    if (s_overlayVertices.Count() + vertices.size() >= MAX_VERTICES)
        return false;
    for (const CVector3& v : vertices)
        s_overlayVertices.Add(v);
    return true;
}

// origin is the chunk's upper-left corner in the world; lattice rows count downward from it while
// world y grows upward.
struct ChunkView {
    const CTerrain* terrain;
    const CTrnChunk* chunk;  // null for a chunk without a record
    TrnDims coord;
    CVector2 origin;

    CVector3 Lattice(unsigned lx, unsigned ly) const { return TrnLatticeWorld(terrain, coord, origin, lx, ly); }
    CRect Square(unsigned box) const {
        const float x = origin.x + float(XY_DIST * s_boxOrigin[box].x);
        const float y = origin.y - float(XY_DIST * s_boxOrigin[box].y);
        const float side = float(XY_DIST * s_boxSize[box]);
        return {x, y - side, x + side, y};
    }
};

// The drawn triangles of one leaf box under the shape.
bool LeafTriangles(const ChunkView& view, const Shape& shape, unsigned box) {
    // Nodes 0 and 1 are the roots and n has the children 2n + 2 and 2n + 3, so finest is the first
    // node of the level with two triangles per cell. For s = 4 that level is nodes 30 to 61, 32
    // triangles for 16 cells.
    const unsigned s = s_boxSize[box], finest = 2 * s * s - 2;
    const TrnTriView tree = TrnBoxTriView(view.chunk->m_meshBoxes->m_triMap, box);
    // A split takes one node off and puts two on, so the stack grows by one a level: for s = 32,
    // ten levels below the two roots need 12 entries.
    uint16_t nodes[2 * 12 + 2];
    unsigned depth = 0;
    // The lower node goes on last and so comes off first. The vertex order must be the same for
    // the same ground, since TrnOverlayCommit hashes the bytes in order.
    nodes[depth++] = 1;
    nodes[depth++] = 0;
    while (depth) {
        const unsigned n = nodes[--depth];
        CVector3 t[3];
        TrnNodeCorners(view.terrain, view.coord, view.origin, box, n, t);
        // Drops the whole subtree, as the children only divide their parent's area.
        if (!TriangleTouches(shape, t))
            continue;
        // The finest test comes first, so the split state is not asked for nodes that have no
        // children.
        if (n < finest && TrnTriIsSplit(tree, n)) {
            ASSERT(depth + 2 <= std::size(nodes));
            nodes[depth++] = uint16_t(2 * n + 3);
            nodes[depth++] = uint16_t(2 * n + 2);
        } else if (!Append({t[0], t[1], t[2]})) {
            return false;
        }
    }
    return true;
}

// A chunk's boxes depth first, the first child first: the drawn mesh's
// leaf boxes when the chunk has one, else every box down to single cells,
// each cell its two triangles (TL, TR, BL) and (BR, BL, TR).
bool ChunkTriangles(const ChunkView& view, const Shape& shape) {
    const CTrnBoxMap* mesh = view.chunk ? view.chunk->m_meshBoxes : nullptr;
    uint16_t pending[4 * 6 + 4];
    unsigned depth = 0;
    // Box 0 is the whole chunk and is a leaf only in a mesh that leaves it unsplit; otherwise the
    // walk starts at its four children.
    if (mesh && !TrnBoxIsSplit(mesh, 0)) {
        pending[depth++] = 0;
    } else {
        for (unsigned k = 4; k >= 1; --k)
            pending[depth++] = uint16_t(k);
    }
    while (depth) {
        const unsigned box = pending[--depth];
        if (!SquareKept(shape, view.Square(box)))
            continue;
        // Boxes from TRN_SPLIT_BOXES on are leaves, and the test order keeps them out of
        // TrnBoxIsSplit.
        const bool split = mesh ? box < TRN_SPLIT_BOXES && TrnBoxIsSplit(mesh, box) : s_boxSize[box] > 1;
        if (split) {
            // The children of box b are 4b + 1 to 4b + 4, so box 2 has 9 to 12.
            ASSERT(depth + 4 <= std::size(pending));
            for (unsigned k = 4; k >= 1; --k)
                pending[depth++] = uint16_t(4 * box + k);
            continue;
        }
        if (mesh) {
            if (!LeafTriangles(view, shape, box))
                return false;
            continue;
        }
        // A cell goes in whole, without the triangle test: a circle of radius 100 around (960,
        // 960) spans 860 to 1060, which overlaps 4 x 4 cells and gives 96 vertices.
        const TrnLatticePoint o = s_boxOrigin[box];
        const CVector3 tl = view.Lattice(o.x, o.y), tr = view.Lattice(o.x + 1, o.y);
        const CVector3 bl = view.Lattice(o.x, o.y + 1), br = view.Lattice(o.x + 1, o.y + 1);
        // Both triangles wound alike, so the device's culling keeps both.
        if (!Append({tl, tr, bl, br, bl, tr}))
            return false;
    }
    return true;
}

}  // namespace trnoverlay

TrnSampleRect TrnOverlayRects(const CTerrain* terrain, const CRect& world) {
    const CRect& map = terrain->mapRect;
    const float side = trnoverlay::CHUNK_WORLD;
    // Rows count down from the map's top edge, so world.y1 gives the first row and world.y0 the
    // end. On a map of 0 to 18432, a rect of 8850 to 9150 both ways gives column 2 and row 3. The
    // rect must already be clipped to the map, since the results are unsigned.
    TrnSampleRect r{MathFloorToUnsigned((world.x0 - map.x0) / side), MathFloorToUnsigned((map.y1 - world.y1) / side),
                    MathCeilToUnsigned((world.x1 - map.x0) / side), MathCeilToUnsigned((map.y1 - world.y0) / side)};
    // A rect outside the window can come out with x0 >= x1 or y0 >= y1; Collect's loops then do
    // not run.
    const TrnSampleRect& window = terrain->update.m_window;
    r.x0 = std::max(r.x0, window.x0);
    r.y0 = std::max(r.y0, window.y0);
    r.x1 = std::min(r.x1, window.x1);
    r.y1 = std::min(r.y1, window.y1);
    return r;
}

uint16_t* TrnOverlayIndexList(unsigned n) {
    ASSERT_TEXT(n >= 1, "count");
    ASSERT_TEXT(n < 16 * 1024, "count < 16 * 1024");
    // The caller owns the array, and TrnOverlayCommit passes it on to the geoset. With an odd n
    // the spare last entry is left unset.
    auto* indices = static_cast<uint16_t*>(MEMALLOC(sizeof(uint16_t) * ((n + 1) & ~1u), 0));
    for (unsigned k = 0; k < n; ++k)
        indices[k] = uint16_t(k);
    return indices;
}

void TrnOverlayCommit(const CArray<CVector3>& vertices, HGrGeoset* geoset, uint32_t* hash, int* changed) {
    const unsigned n = vertices.Count();
    if (!n) {
        *hash = 0;
        // An empty result reports a change on each call, even when the geoset was null before.
        HandleCloseSafe(*geoset);
        *geoset = nullptr;
        *changed = 1;
        return;
    }
    const uint32_t h = HashComputeBytes(vertices.Ptr(), size_t(n) * sizeof(CVector3)) ^ n;
    // The geoset is checked as well, so a caller starting with hash 0 and no geoset still gets one
    // if the vertices hash to 0.
    if (h == *hash && *geoset) {
        *changed = 0;
        return;
    }
    *hash = h;
    HandleCloseSafe(*geoset);
    *geoset = GrGeosetCreate(n, GR_FVF_POSITION, vertices.Ptr(), n, TrnOverlayIndexList(n), GR_GEOSET_ADOPT_INDICES);
    *changed = 1;
}

namespace trnoverlay {

// bounds is a copy, clipped here to the map. Each early return leaves the array empty, which the
// commit turns into a closed geoset.
void Collect(CTerrain* terrain, const Shape& shape, CRect bounds) {
    s_overlayVertices.Clear();
    MathRectIntersect(&bounds, bounds, terrain->mapRect);
    if (MathRectIsEmpty(bounds))
        return;
    const TrnSampleRect chunks = TrnOverlayRects(terrain, bounds);
    const CRect& map = terrain->mapRect;
    for (uint32_t y = chunks.y0; y < chunks.y1; ++y)
        for (uint32_t x = chunks.x0; x < chunks.x1; ++x) {
            CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, {x, y});
            // Has to come before m_meshBoxes is read, since the queued work may still build the
            // mesh.
            if (chunk)
                TrnRunUntilTriangulated(terrain, chunk, 3);
            // A record without a mesh is treated like no record and gives its full cells.
            if (chunk && !chunk->m_meshBoxes)
                chunk = nullptr;
            const ChunkView view{terrain, chunk, {x, y}, {map.x0 + CHUNK_WORLD * float(x), map.y1 - CHUNK_WORLD * float(y)}};
            if (!ChunkTriangles(view, shape)) {
                LogMsg(2, "Ground overlay over (%g, %g)-(%g, %g) holds %u vertices or more: left empty.", bounds.x0,
                       bounds.y0, bounds.x1, bounds.y1, MAX_VERTICES);
                // Vertices of earlier chunks go too, so that a partly covered shape is not
                // committed.
                s_overlayVertices.Clear();
                return;
            }
        }
}

void Build(CTerrain* terrainPtr, const Shape& shape, const CRect& bounds, HGrGeoset* geoset, uint32_t* hash,
           int* changed) {
    TrnAssertClient(terrainPtr);
    ASSERT_TEXT(geoset && hash && changed, "geoset && hash && changed");
    // Needed although Collect clears as well: a circle of radius 0 or less skips Collect, and the
    // previous build's vertices would be committed.
    s_overlayVertices.Clear();
    if (!shape.circle || shape.c.radius > 0)
        Collect(terrainPtr, shape, bounds);
    TrnOverlayCommit(s_overlayVertices, geoset, hash, changed);
}

}  // namespace trnoverlay

bool TrnQuadContains(const TrnQuad& quad, const CVector2& p) {
    for (unsigned k = 0; k < 4; ++k) {
        const CVector2& a = quad.corner[k];
        const CVector2& b = quad.corner[(k + 1) & 3];
        // Strict, so a point on an edge is outside. The corners must run clockwise with y up: (0,
        // 0), (0, 10), (10, 10), (10, 0) holds (5, 5), while the reverse order holds nothing.
        if (!((b.y - a.y) * (p.x - a.x) > (p.y - a.y) * (b.x - a.x)))
            return false;
    }
    return true;
}

void TrnBuildOverlayCircle(CTerrain* terrainPtr, const CCircle& circle, HGrGeoset* geoset, uint32_t* hash,
                           int* changed) {
    trnoverlay::Shape shape{true, circle, {}};
    const float r = circle.radius;
    trnoverlay::Build(terrainPtr, shape, CRect{circle.x - r, circle.y - r, circle.x + r, circle.y + r}, geoset, hash,
                      changed);
}

void TrnBuildOverlayQuad(CTerrain* terrainPtr, const TrnQuad& quad, HGrGeoset* geoset, uint32_t* hash,
                         int* changed) {
    trnoverlay::Shape shape{false, {}, quad};
    // Starts from a corner rather than from zero, which would stretch the bounds to the map's
    // origin.
    CRect bounds{quad.corner[0].x, quad.corner[0].y, quad.corner[0].x, quad.corner[0].y};
    for (const CVector2& c : quad.corner) {
        bounds.x0 = std::min(bounds.x0, c.x);
        bounds.y0 = std::min(bounds.y0, c.y);
        bounds.x1 = std::max(bounds.x1, c.x);
        bounds.y1 = std::max(bounds.y1, c.y);
    }
    trnoverlay::Build(terrainPtr, shape, bounds, geoset, hash, changed);
}

namespace trnoverlay {

// Distance between neighbouring height samples; the normals read the height grid directly and need
// no chunks.
constexpr float CELL = 96;

void SetNormal(CVector3 v, float normal[3]) {
    CVector3 n;
    MathVec3Normalize(&n, v);
    normal[0] = n.x;
    normal[1] = n.y;
    normal[2] = n.z;
}

}  // namespace trnoverlay

void TrnNormalAtPoint(const CTerrain* terrainPtr, const CVector2& point, float normal[3]) {
    using trnoverlay::CELL;
    TrnAssertClient(terrainPtr);
    const CTerrain& t = *terrainPtr;
    // Into the rectangle, and the far edges into their last cell.
    const float gx = std::clamp((point.x - t.mapRect.x0) / CELL, 0.0f, float(t.dims.x));
    const float gy = std::clamp((t.mapRect.y1 - point.y) / CELL, 0.0f, float(t.dims.y));
    // On the far edge gx equals dims.x, so the cell is held to the last one and c + 1 stays on the
    // grid; u is then the full 96.
    const uint32_t c = std::min(MathFloorToUnsigned(gx), t.dims.x - 1);
    const uint32_t r = std::min(MathFloorToUnsigned(gy), t.dims.y - 1);
    // Offsets from the cell's upper-left sample, u to the right and v downward.
    const float u = (gx - float(c)) * CELL, v = (gy - float(r)) * CELL;
    const CTrnGrid<float>& h = t.mapMgr.m_heights;
    const float z00 = h.At(c, r), z10 = h.At(c + 1, r), z01 = h.At(c, r + 1), z11 = h.At(c + 1, r + 1);
    // The diagonal runs from the upper-right to the lower-left sample, where u + v = 96. With z00
    // = z01 = -100 and z10 = -4, the upper-left triangle gives (9216, 0, -9216), normalized to
    // about (0.71, 0, -0.71): the ground drops toward +x and the normal leans that way.
    if (u + v > CELL)
        trnoverlay::SetNormal({CELL * (z11 - z01), CELL * (z10 - z11), -CELL * CELL}, normal);
    else
        trnoverlay::SetNormal({CELL * (z10 - z00), CELL * (z00 - z01), -CELL * CELL}, normal);
}

void TrnQueryNormal(const CTerrain* terrainPtr, const CCircle& circle, float normal[3]) {
    using trnoverlay::CELL;
    TrnAssertClient(terrainPtr);
    ASSERT_TEXT(circle.radius >= 0, "circle.radius >= 0");
    const CTerrain& t = *terrainPtr;
    const float r = circle.radius;
    // A circle this small can fall between the samples and hold none.
    if (r < CELL) {
        TrnNormalAtPoint(terrainPtr, CVector2{circle.x, circle.y}, normal);
        return;
    }
    normal[0] = normal[1] = 0;
    normal[2] = -1.0f;
    const CRect& m = t.mapRect;
    const CRect bounds{std::max(circle.x - r, m.x0), std::max(circle.y - r, m.y0), std::min(circle.x + r, m.x1),
                       std::min(circle.y + r, m.y1)};
    if (MathRectIsEmpty(bounds))
        return;  // off the terrain: level
    // Samples with all four neighbours on the grid.
    auto range = [](float lo, float hi, uint32_t dims, uint32_t* first, uint32_t* end) {
        *first = std::max(1u, MathFloorToUnsigned(std::max(lo, 0.0f)));
        *end = std::min(dims, uint32_t(std::ceil(std::max(hi, 0.0f))));
        if (*end == dims)
            --*end;
    };
    uint32_t i0, i1, j0, j1;
    // At radius 96 around column 30 this gives columns 29 and 30; column 31 lies on the rim, where
    // its weight would be 0.
    range((bounds.x0 - m.x0) / CELL, (bounds.x1 - m.x0) / CELL, t.dims.x, &i0, &i1);
    // Rows count downward, so the upper bound y1 gives the first row.
    range((m.y1 - bounds.y1) / CELL, (m.y1 - bounds.y0) / CELL, t.dims.y, &j0, &j1);
    const CTrnGrid<float>& h = t.mapMgr.m_heights;
    CVector3 sum{0, 0, 0};
    for (uint32_t j = j0; j < j1; ++j)
        for (uint32_t i = i0; i < i1; ++i) {
            const float dx = m.x0 + CELL * float(i) - circle.x, dy = m.y1 - CELL * float(j) - circle.y;
            // 1 at the centre, falling to 0 at the rim: with r = 300, a sample 150 away weighs
            // 0.75.
            const float w = 1 - (dx * dx + dy * dy) / (r * r);
            if (w < 0)
                continue;
            CVector3 n;
            // Height differences across two cells, hence -2 * CELL; row j - 1 has the larger y.
            // Each normal is made unit length before weighting, so steep ground does not count for
            // more.
            MathVec3Normalize(&n, CVector3{h.At(i + 1, j) - h.At(i - 1, j), h.At(i, j - 1) - h.At(i, j + 1), -2 * CELL});
            sum.x += w * n.x;
            sum.y += w * n.y;
            sum.z += w * n.z;
        }
    trnoverlay::SetNormal(sum, normal);  // (0, 0, 0) without a sample inside
}

void TrnOverlayRelease() {
    trnoverlay::s_overlayVertices.Free();
}
