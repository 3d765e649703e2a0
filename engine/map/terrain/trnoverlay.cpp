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

namespace trnoverlay {

// The index list is 16-bit and the graphics core takes fewer than 16K
// indices in one list: a larger shape keeps the cells found first.
constexpr unsigned MAX_VERTICES = 16 * 1024 - 6;

CArray<CVector3> s_overlayVertices;

struct Shape {
    bool circle;
    CCircle c;
    TrnQuad q;
};

// Whether the segment a -> b meets the closed rectangle (Liang-Barsky).
bool SegmentMeetsRect(const CVector2& a, const CVector2& b, const CRect& r) {
    float t0 = 0, t1 = 1;
    const float dx = b.x - a.x, dy = b.y - a.y;
    const float p[4] = {-dx, dx, -dy, dy};
    const float q[4] = {a.x - r.x0, r.x1 - a.x, a.y - r.y0, r.y1 - a.y};
    for (unsigned k = 0; k < 4; ++k) {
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

bool CellKept(const Shape& shape, const CRect& cell) {
    if (shape.circle) {
        const CCircle& c = shape.c;
        return cell.x0 < c.x + c.radius && cell.x1 > c.x - c.radius && cell.y0 < c.y + c.radius &&
               cell.y1 > c.y - c.radius;
    }
    for (unsigned k = 0; k < 4; ++k)
        if (SegmentMeetsRect(shape.q.corner[k], shape.q.corner[(k + 1) & 3], cell))
            return true;
    return TrnQuadContains(shape.q, {cell.x1, cell.y1});
}

void Collect(const CTerrain* terrain, const Shape& shape, CRect bounds) {
    s_overlayVertices.Clear();
    const CRect& map = terrain->mapRect;
    MathRectIntersect(&bounds, bounds, map);
    if (MathRectIsEmpty(bounds))
        return;
    const float d = float(XY_DIST);
    const auto column = [&](float x) { return std::clamp(x, 0.0f, float(terrain->dims.x)); };
    const auto row = [&](float y) { return std::clamp(y, 0.0f, float(terrain->dims.y)); };
    const unsigned i0 = unsigned(column(std::floor((bounds.x0 - map.x0) / d)));
    const unsigned i1 = unsigned(column(std::ceil((bounds.x1 - map.x0) / d)));
    const unsigned j0 = unsigned(row(std::floor((map.y1 - bounds.y1) / d)));
    const unsigned j1 = unsigned(row(std::ceil((map.y1 - bounds.y0) / d)));
    const CTrnGrid<float>& h = terrain->mapMgr.m_heights;
    for (unsigned j = j0; j < j1; ++j)
        for (unsigned i = i0; i < i1; ++i) {
            const float x = map.x0 + d * float(i), y = map.y1 - d * float(j);
            if (!CellKept(shape, CRect{x, y - d, x + d, y}))
                continue;
            if (s_overlayVertices.Count() > MAX_VERTICES - 6) {
                LogMsg(1, "Ground overlay of %u vertices cut short.", s_overlayVertices.Count());
                return;
            }
            const CVector3 tl{x, y, h.At(i, j)}, tr{x + d, y, h.At(i + 1, j)};
            const CVector3 bl{x, y - d, h.At(i, j + 1)}, br{x + d, y - d, h.At(i + 1, j + 1)};
            // Both triangles wound alike, so the device's culling keeps both.
            for (const CVector3& v : {tl, tr, bl, br, bl, tr})
                s_overlayVertices.Add(v);
        }
}

void Commit(HGrGeoset* geoset, uint32_t* hash, int* changed) {
    const unsigned n = s_overlayVertices.Count();
    if (!n) {
        *hash = 0;
        HandleCloseSafe(*geoset);
        *geoset = nullptr;
        *changed = 1;
        return;
    }
    const uint32_t h = HashComputeBytes(s_overlayVertices.Ptr(), size_t(n) * sizeof(CVector3)) ^ n;
    if (h == *hash && *geoset) {
        *changed = 0;
        return;
    }
    *hash = h;
    HandleCloseSafe(*geoset);
    auto* indices = static_cast<uint16_t*>(MEMALLOC(sizeof(uint16_t) * ((n + 1) & ~1u), 0));
    for (unsigned k = 0; k < n; ++k)
        indices[k] = uint16_t(k);
    *geoset = GrGeosetCreate(n, GR_FVF_POSITION, s_overlayVertices.Ptr(), n, indices, GR_GEOSET_ADOPT_INDICES);
    *changed = 1;
}

void Build(CTerrain* terrainPtr, const Shape& shape, const CRect& bounds, HGrGeoset* geoset, uint32_t* hash,
           int* changed) {
    TrnAssertClient(terrainPtr);
    ASSERT_TEXT(geoset && hash && changed, "geoset && hash && changed");
    s_overlayVertices.Clear();
    if (!shape.circle || shape.c.radius > 0)
        Collect(terrainPtr, shape, bounds);
    Commit(geoset, hash, changed);
}

}  // namespace trnoverlay

bool TrnQuadContains(const TrnQuad& quad, const CVector2& p) {
    for (unsigned k = 0; k < 4; ++k) {
        const CVector2& a = quad.corner[k];
        const CVector2& b = quad.corner[(k + 1) & 3];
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
    const uint32_t c = std::min(MathFloorToUnsigned(gx), t.dims.x - 1);
    const uint32_t r = std::min(MathFloorToUnsigned(gy), t.dims.y - 1);
    const float u = (gx - float(c)) * CELL, v = (gy - float(r)) * CELL;
    const CTrnGrid<float>& h = t.mapMgr.m_heights;
    const float z00 = h.At(c, r), z10 = h.At(c + 1, r), z01 = h.At(c, r + 1), z11 = h.At(c + 1, r + 1);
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
    range((bounds.x0 - m.x0) / CELL, (bounds.x1 - m.x0) / CELL, t.dims.x, &i0, &i1);
    range((m.y1 - bounds.y1) / CELL, (m.y1 - bounds.y0) / CELL, t.dims.y, &j0, &j1);
    const CTrnGrid<float>& h = t.mapMgr.m_heights;
    CVector3 sum{0, 0, 0};
    for (uint32_t j = j0; j < j1; ++j)
        for (uint32_t i = i0; i < i1; ++i) {
            const float dx = m.x0 + CELL * float(i) - circle.x, dy = m.y1 - CELL * float(j) - circle.y;
            const float w = 1 - (dx * dx + dy * dy) / (r * r);
            if (w < 0)
                continue;
            CVector3 n;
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
