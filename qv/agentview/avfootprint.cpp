/*
 * Lays footprints on the ground as textured triangles and, apart from that, records sparse trail
 * points in a grid over the map. AvFootprintAdd decides whether a step leaves a print,
 * AvFootprintBuild cuts its quad along the ground cells into shared scratch lists, and Store
 * copies those into the buffer of the map area under the foot. Areas are made on demand and kept
 * by recent use, and AvFootprintCollectVisible hands out the models around the camera.
 * AvFootprintInit comes first: it picks the shader or fixed path, which sets the vertex layout,
 * and without its material no print is laid.
 */
#include "qv/agentview/avfootprint.h"

#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "base/rtl/random.h"
#include "engine/gr/gr.h"
#include "engine/map/map.h"
#include "qv/agentview/av.h"

namespace avfootprint {

#include "qv/agentview/avfootprintbuiltin.inc"

constexpr float HALF_WIDTH = 3.5f, HALF_LENGTH = 7.0f;
// The square of 3 units, to compare without a root.
constexpr float MIN_SPACING_SQ = 9.0f;
constexpr float PLANE_EPSILON = 1e-8f;
// One over the root of two, which gives the diagonal planes unit normals and so makes Distance a
// true distance.
constexpr float DIAGONAL = 0.70710677f;
constexpr uint32_t FOOTPRINT_TEXTURE_FLAGS = GR_TEXTURE_FULL_DETAIL;
constexpr unsigned FIXED_OP = 14;
constexpr uint32_t FIXED_LAYER_FLAGS = 0x180;
constexpr uint32_t FIXED_MATERIAL_FLAGS = 64;
constexpr unsigned FIXED_SORT = 4;
constexpr uint32_t FVF_SHADER = 309, FVF_FIXED = 257;
constexpr unsigned RENDER_GROUP = 2;
constexpr float TRAIL_NEAR_SQ = 1327104.0f;  // 1152 squared

// Surface weights and rows of the shader path by code / 4.
constexpr float SHADER_WEIGHT[13] = {0.0f, 1.0f, 1.0f, 4.0f, 4.0f, 1.0f, 0.1f, 4.0f, 1.0f, 1.0f, 2.0f, 0.15f, 4.0f};
constexpr unsigned SHADER_ROW[13] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// What one stored footprint takes up. The entry at the front is the oldest, and Store drops whole
// entries from there.
struct Fifo {
    unsigned indices, vertices;
};

// One square of the map with its own buffer and model. vertexCount is how many vertices the buffer
// holds, vertexIndex the next slot to write once a print no longer fits behind them, and spare the
// slots released by dropped prints and not yet used. zMin and zMax start inverted, so the first
// print sets both.
struct Area {
    int column = 0, row = 0;
    HGrDynaset buffer = nullptr;
    HGrModel model = nullptr;
    CArray<Fifo> fifo;
    CArray<uint16_t> indices;
    unsigned spare = 0;
    float zMin = INFINITY, zMax = -INFINITY;
    unsigned vertexCount = 0, vertexIndex = 0;
};

struct Plane {
    float nx, ny, c;  // nx x + ny y - c
};

using Poly = CArray<uint16_t>;

struct Module {
    bool shader = false;
    HGrMaterial material = nullptr;
    CArray<Area*> areas;  // most recently used first
    CVector3 last = {0, 0, 0};
    // Scratch of the latest build, reused from print to print. polys holds lists of indices into
    // vertices.
    CArray<AvFootprintVertex> vertices;
    CArray<uint16_t> indices;
    CArray<Poly> polys;
    CArray<Plane> planes;
    // Trail grid.
    MapRect rect = {0, 0, 0, 0};
    unsigned trailWidth = 0, trailHeight = 0;
    CArray<uint16_t> trail;
};
Module s_fp;

// Up is negative z, as the default normal in AvFootprintAdd shows, so the 1 taken off lifts the
// print slightly above the terrain.
float GroundZ(float x, float y) {
    return MapIsLoaded() ? MapGetAltitude({x, y, 0}, 0) - 1 : -1;
}

CVector3 Cross(const CVector3& a, const CVector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

void AreaDestroy(Area* area) {
    HandleCloseSafe(area->model);
    HandleCloseSafe(area->buffer);
    area->fifo.Free();
    area->indices.Free();
    delete area;
}

// Leaves the order alone: an area counts as used when it is made or collected for drawing, not
// when a print is added to it.
Area* FindArea(int column, int row) {
    for (unsigned i = 0; i < s_fp.areas.Count(); ++i) {
        Area* a = s_fp.areas[i];
        if (a->column == column && a->row == row)
            return a;
    }
    return nullptr;
}

// Shifts instead of swapping, so the others keep their order: A B C with index 2 becomes C A B.
void ToFront(unsigned index) {
    Area* a = s_fp.areas[index];
    for (unsigned i = index; i > 0; --i)
        s_fp.areas[i] = s_fp.areas[i - 1];
    s_fp.areas[0] = a;
}

Area* MakeArea(int column, int row) {
    // The last area is the least recently used one, and its prints go with it.
    if (s_fp.areas.Count() >= AV_FOOTPRINT_AREAS) {
        AreaDestroy(s_fp.areas[s_fp.areas.Count() - 1]);
        s_fp.areas.SetCount(s_fp.areas.Count() - 1);
    }
    auto* area = new Area;
    area->column = column;
    area->row = row;
    // The format has to agree with what WriteVertex writes and VertexBytes counts for the same
    // path.
    area->buffer = GrDynasetCreate(s_fp.shader ? FVF_SHADER : FVF_FIXED, 0);
    area->model = GrModelCreate(1, &area->buffer, &s_fp.material, nullptr, nullptr);
    GrModelSetRenderGroup(area->model, RENDER_GROUP);
    // Footprint vertices are already in world coordinates, so the model gets an identity
    // transform; the pop restores the caller's.
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(area->model, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
    s_fp.areas.Add(area);
    ToFront(s_fp.areas.Count() - 1);
    return area;
}

// ---------------------------------------------------------------- polygons

uint16_t AddVertex(const AvFootprintVertex& v) {
    s_fp.vertices.Add(v);
    return uint16_t(s_fp.vertices.Count() - 1);
}

float Distance(const Plane& p, const AvFootprintVertex& v) {
    return p.nx * v.x + p.ny * v.y - p.c;
}

// Splits poly by the plane: the front part stays in poly, the back part
// goes to back. False (nothing changed) without a vertex on each side.
bool SplitPoly(Poly* poly, const Plane& plane, Poly* back) {
    ASSERT_TEXT(poly->Count(), "poly.Count()");
    const unsigned n = poly->Count();
    // A polygon that merely touches the plane is not split, as that would leave a piece without
    // area. Distances within PLANE_EPSILON count as on the plane.
    bool anyFront = false, anyBack = false;
    for (uint16_t i : *poly) {
        const float d = Distance(plane, s_fp.vertices[i]);
        anyFront |= d > PLANE_EPSILON;
        anyBack |= d < -PLANE_EPSILON;
    }
    if (!anyFront || !anyBack)
        return false;
    Poly front;
    back->Clear();
    for (unsigned k = 0; k < n; ++k) {
        const uint16_t i0 = (*poly)[k], i1 = (*poly)[(k + 1) % n];
        const float d0 = Distance(plane, s_fp.vertices[i0]), d1 = Distance(plane, s_fp.vertices[i1]);
        const int s0 = d0 > PLANE_EPSILON ? 1 : d0 < -PLANE_EPSILON ? -1 : 0;
        const int s1 = d1 > PLANE_EPSILON ? 1 : d1 < -PLANE_EPSILON ? -1 : 0;
        // A vertex on the plane goes to both parts, which then share it.
        if (s0 >= 0)
            front.Add(i0);
        if (s0 <= 0)
            back->Add(i0);
        // A new vertex is needed only where an edge runs from one side strictly to the other. With
        // distances 3 and -1, t is 0.75, three quarters of the way to the second vertex.
        if (s0 * s1 < 0) {
            const float t = d0 / (d0 - d1);
            AvFootprintVertex v = s_fp.vertices[i0];
            // A reference into the shared array, so it must be done with before AddVertex, which
            // may move the array as it grows.
            const AvFootprintVertex& b = s_fp.vertices[i1];
            v.x += (b.x - v.x) * t;
            v.y += (b.y - v.y) * t;
            // The height is read from the ground rather than interpolated, so the cut follows the
            // terrain. Normal, tangent and binormal come with the copy, being the same at all
            // corners.
            v.z = GroundZ(v.x, v.y);
            v.u += (b.u - v.u) * t;
            v.v += (b.v - v.v) * t;
            const uint16_t added = AddVertex(v);
            front.Add(added);
            back->Add(added);
        }
    }
    poly->Clear();
    for (uint16_t i : front)
        poly->Add(i);
    front.Free();
    return true;
}

// A fan around the first vertex, which is right because cutting a convex quad along straight lines
// leaves convex pieces. Five vertices give 0 1 2, 0 2 3 and 0 3 4.
void EmitFan(const Poly& poly) {
    for (unsigned i = 1; i + 1 < poly.Count(); ++i) {
        s_fp.indices.Add(poly[0]);
        s_fp.indices.Add(poly[i]);
        s_fp.indices.Add(poly[i + 1]);
    }
}

// The list owns the storage of its polygons, so each is freed before the entries are cleared.
void FreePolys() {
    for (Poly& p : s_fp.polys)
        p.Free();
    s_fp.polys.Clear();
}

// ---------------------------------------------------------------- storing

void WriteVertex(uint8_t* out, const AvFootprintVertex& v) {
    // Room for the larger layout: 3 position, 9 basis and 2 texture floats. The fixed path leaves
    // out the basis and writes 5.
    float f[14];
    unsigned n = 0;
    f[n++] = v.x;
    f[n++] = v.y;
    f[n++] = v.z;
    if (s_fp.shader) {
        for (float x : v.n)
            f[n++] = x;
        for (float x : v.t)
            f[n++] = x;
        for (float x : v.b)
            f[n++] = x;
    }
    f[n++] = v.u;
    f[n++] = v.v;
    std::memcpy(out, f, n * sizeof(float));
}

unsigned VertexBytes() {
    return (s_fp.shader ? 14 : 5) * sizeof(float);
}

// Puts the scratch print into the area's buffer, behind the existing vertices while there is room
// and otherwise in place of older ones. The scratch indices count from 0, so both ways have to
// translate them.
void Store(Area* area) {
    const unsigned c = s_fp.vertices.Count(), n = area->vertexCount;
    const unsigned stride = VertexBytes();
    if (c + n <= AV_FOOTPRINT_AREA_VERTICES) {
        auto* out = static_cast<uint8_t*>(GrDynasetLockVertices(area->buffer, n + c));
        for (unsigned i = 0; i < c; ++i)
            WriteVertex(out + size_t(n + i) * stride, s_fp.vertices[i]);
        for (uint16_t i : s_fp.indices)
            area->indices.Add(uint16_t(i + n));
        area->vertexCount = n + c;
    } else {
        // The buffer keeps its size from here on. The print must be smaller than what is stored,
        // or dropping old prints could not make room for it.
        ASSERT_TEXT(area->vertexIndex < area->vertexCount, "chunk->vertexIndex < chunk->vertexCount");
        ASSERT_TEXT(c < area->vertexCount, "s_bufferVertex.Count() < chunk->vertexCount");
        unsigned dropped = 0;
        // Drops the oldest prints until enough slots are released. With c at 10, spare at 3 and
        // the oldest prints holding 4 and 5 vertices, spare goes to 7, then 12, and 2 are left
        // over afterwards.
        while (area->spare < c) {
            ASSERT_TEXT(area->fifo.Count(), "m_count");
            area->spare += area->fifo[0].vertices;
            dropped += area->fifo[0].indices;
            area->fifo.RemoveAt(0);
        }
        auto* out = static_cast<uint8_t*>(GrDynasetLockVertices(area->buffer, area->vertexCount));
        // Maps each scratch vertex to its slot, as the run may pass the end of the buffer: 4
        // vertices from slot 98 of 100 take 98, 99, 0 and 1.
        CArray<uint16_t> slots;
        for (unsigned i = 0; i < c; ++i) {
            slots.Add(uint16_t(area->vertexIndex));
            WriteVertex(out + size_t(area->vertexIndex) * stride, s_fp.vertices[i]);
            if (++area->vertexIndex == area->vertexCount)
                area->vertexIndex = 0;
        }
        // The dropped footprints' triangles lead the list.
        const unsigned kept = area->indices.Count() - dropped;
        // Source and target overlap, which memmove allows and memcpy does not.
        std::memmove(area->indices.Ptr(), area->indices.Ptr() + dropped, kept * sizeof(uint16_t));
        area->indices.SetCount(kept);
        for (uint16_t i : s_fp.indices)
            area->indices.Add(slots[i]);
        slots.Free();
        area->spare -= c;
    }
    const float x0 = AV_FOOTPRINT_AREA_SIZE * float(area->column), y0 = AV_FOOTPRINT_AREA_SIZE * float(area->row);
    GrDynasetUnlockVertices(area->buffer, {x0, y0, area->zMin},
                            {x0 + AV_FOOTPRINT_AREA_SIZE, y0 + AV_FOOTPRINT_AREA_SIZE, area->zMax});
    GrDynasetSetIndices(area->buffer, area->indices.Count(), area->indices.Ptr());
    // Appended in the same order as the indices, so that the front entry's triangles are the first
    // in the index list when it is dropped.
    area->fifo.Add({s_fp.indices.Count(), c});
}

}  // namespace avfootprint

using namespace avfootprint;

// ---------------------------------------------------------------- life

void AvFootprintInit() {
    // Without a device the caps are 0 and the prints take the fixed path.
    const uint32_t caps = GrDeviceExists() ? GrDeviceGetMetric(nullptr, GR_METRIC_CAPS) : 0;
    s_fp.shader = (caps & AV_FOOTPRINT_CAPS_SHADER) == AV_FOOTPRINT_CAPS_SHADER &&
                  !(caps & AV_FOOTPRINT_CAPS_OWN_PROGRAMS);
    s_fp.last = {0, 0, 0};
    HandleCloseSafe(s_fp.material);
    s_fp.material = nullptr;
    char16_t path[4];
    FileMakeArchivePathId(s_fp.shader ? AV_FOOTPRINT_TEXTURE_SHADER : AV_FOOTPRINT_TEXTURE_FIXED, path);
    HGrTexture texture = GrTextureCreateFromFile(path, FOOTPRINT_TEXTURE_FLAGS);
    if (s_fp.shader) {
        // The built-in material shades the print's normal map against the
        // flat ground (tools/avfootprintmtlgen.py).
        s_fp.material = GrMaterialCreateFromData(sizeof s_avFootprintMaterial, s_avFootprintMaterial, 1, &texture, 0,
                                                 nullptr, FIXED_MATERIAL_FLAGS);
    } else {
        const unsigned op = FIXED_OP;
        s_fp.material = GrMaterialCreate(1, &texture, &op, &FIXED_LAYER_FLAGS, nullptr, nullptr,
                                         FIXED_MATERIAL_FLAGS, FIXED_SORT);
    }
    HandleCloseSafe(texture);
    // The trail grid over the map's rectangle (map-file floats: a rectangle
    // that is no number or too large keeps no grid).
    s_fp.trail.Free();
    // Cleared ahead of the checks, so each early return below leaves the module without a grid.
    s_fp.trailWidth = s_fp.trailHeight = 0;
    s_fp.rect = {0, 0, 0, 0};
    if (!MapIsLoaded())
        return;
    MapRect rect;
    MapGetRect(&rect);
    // One more than the whole cells, so the far edge has a cell too: a span of 2.5 cells gives 3,
    // and one of exactly 2 also gives 3.
    const float w = std::floor((rect.x1 - rect.x0) / AV_FOOTPRINT_TRAIL_CELL) + 1;
    const float h = std::floor((rect.y1 - rect.y0) / AV_FOOTPRINT_TRAIL_CELL) + 1;
    // Written as a negated test because comparisons with NaN are false, so NaN is refused too. It
    // must come before the conversions to unsigned, which are undefined for values out of range.
    if (!(w >= 1 && w <= AV_FOOTPRINT_TRAIL_MAX && h >= 1 && h <= AV_FOOTPRINT_TRAIL_MAX)) {
        LogMsg(2, "Footprints: the map rectangle gives no trail grid (%g x %g cells)", double(w), double(h));
        return;
    }
    s_fp.rect = rect;
    s_fp.trailWidth = unsigned(w);
    s_fp.trailHeight = unsigned(h);
    s_fp.trail.SetCount(s_fp.trailWidth * s_fp.trailHeight);
    // Zero marks a cell without a trail point.
    std::memset(s_fp.trail.Ptr(), 0, s_fp.trail.Count() * sizeof(uint16_t));
}

void AvFootprintShutdown() {
    s_fp.trail.Free();
    s_fp.trailWidth = s_fp.trailHeight = 0;
    s_fp.vertices.Free();
    s_fp.indices.Free();
    FreePolys();
    s_fp.polys.Free();
    s_fp.planes.Free();
    for (Area* a : s_fp.areas)
        AreaDestroy(a);
    s_fp.areas.Free();
    HandleCloseSafe(s_fp.material);
    s_fp.material = nullptr;
}

// ---------------------------------------------------------------- placing

bool AvFootprintBuild(const CVector3& p, const CVector3& fw, const CVector3& n, float s, unsigned kind,
                      unsigned row) {
    // After success vertices and indices hold just this print, ready for Store; after a failure
    // there is nothing to store.
    s_fp.vertices.Clear();
    s_fp.indices.Clear();
    FreePolys();
    // Half extents along the ground. With n and fw unit vectors at right angles, a print of scale
    // 1 is 7 wide and 14 long.
    const CVector3 side = Cross(n, fw) * (HALF_WIDTH * s);
    const CVector3 front = fw * (HALF_LENGTH * s);
    // The texture is four columns by two rows. Kinds 0 and 1 use the right half, the others the
    // left, and a random bit picks one of the two columns there: kind 0 with the bit set covers u
    // from 0.75 to 1.
    float base = kind < 2 ? 0.5f : 0.0f;
    if (RandomUnsigned() & 1)
        base += 0.25f;
    float uA = base, uB = base + 0.25f;
    CVector3 tangent = side;
    // Odd kinds are mirrored. The tangent turns along with u, or the normal map would be lit from
    // the wrong side.
    if (kind & 1) {
        std::swap(uA, uB);
        tangent = tangent * -1.0f;
    }
    const float vA = row ? 0.5f : 0.0f, vB = row ? 1.0f : 0.5f;
    const CVector3 binormal = front * -1.0f;
    auto corner = [&](const CVector3& at, float u, float v) {
        AvFootprintVertex vx;
        vx.x = at.x;
        vx.y = at.y;
        vx.z = GroundZ(at.x, at.y);
        vx.n[0] = n.x, vx.n[1] = n.y, vx.n[2] = n.z;
        vx.t[0] = tangent.x, vx.t[1] = tangent.y, vx.t[2] = tangent.z;
        vx.b[0] = binormal.x, vx.b[1] = binormal.y, vx.b[2] = binormal.z;
        vx.u = u;
        vx.v = v;
        return AddVertex(vx);
    };
    Poly quad;
    quad.Add(corner(p - side + front, uA, vA));
    quad.Add(corner(p + side + front, uB, vA));
    quad.Add(corner(p + side - front, uB, vB));
    quad.Add(corner(p - side - front, uA, vB));
    float minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
    for (const AvFootprintVertex& v : s_fp.vertices) {
        minX = std::min(minX, v.x), maxX = std::max(maxX, v.x);
        minY = std::min(minY, v.y), maxY = std::max(maxY, v.y);
    }
    // NaN never wins a min or max, so if all corners are NaN the extremes stay infinite and their
    // sum is not finite. Such a print is refused before the casts to int, which would be
    // undefined.
    if (!std::isfinite(minX + maxX + minY + maxY)) {
        quad.Free();
        s_fp.vertices.Clear();
        return false;
    }
    // The range of ground cells the print touches. From 1.2 to 1.8 cells gives 1 and 2, a single
    // cell; from 1.2 to 2.5 gives 1 and 3, which needs cutting.
    const int i0 = int(std::floor(minX / AV_FOOTPRINT_CELL)), i1 = int(std::ceil(maxX / AV_FOOTPRINT_CELL));
    const int j0 = int(std::floor(minY / AV_FOOTPRINT_CELL)), j1 = int(std::ceil(maxY / AV_FOOTPRINT_CELL));
    s_fp.polys.Add(quad);  // the list owns it now
    if (i1 - i0 > 1 || j1 - j0 > 1) {
        s_fp.planes.Clear();
        for (int i = i0; i <= i1; ++i)
            s_fp.planes.Add({1, 0, AV_FOOTPRINT_CELL * float(i)});
        for (int j = j0; j <= j1; ++j)
            s_fp.planes.Add({0, 1, AV_FOOTPRINT_CELL * float(j)});
        // The cell diagonals, lines on which y - x is constant, each named by the column where it
        // meets row j0. The first starts left of i0 so that the upper rows are covered: columns 1
        // to 3 and rows 0 to 2 need i from -1 to 2.
        for (int i = i0 - (j1 - j0); i <= i0 + (i1 - i0) - 1; ++i)
            s_fp.planes.Add({-DIAGONAL, DIAGONAL, DIAGONAL * AV_FOOTPRINT_CELL * float(j0 - i)});
        for (const Plane& plane : s_fp.planes) {
            // Counted before the loop, since the pieces added during it already lie behind this
            // plane. Once all planes are done, each piece lies within one half of one cell.
            const unsigned count = s_fp.polys.Count();
            for (unsigned k = 0; k < count; ++k) {
                Poly back;
                if (SplitPoly(&s_fp.polys[k], plane, &back))
                    s_fp.polys.Add(back);
                else
                    back.Free();
            }
        }
    } else {
        // Inside a single cell no grid line crosses the print, so its diagonal is the one possible
        // cut.
        Poly back;
        const Plane diagonal = {-DIAGONAL, DIAGONAL, DIAGONAL * AV_FOOTPRINT_CELL * float(j0 - i0)};
        if (SplitPoly(&s_fp.polys[0], diagonal, &back))
            s_fp.polys.Add(back);
        else
            back.Free();
    }
    for (const Poly& poly : s_fp.polys)
        EmitFan(poly);
    FreePolys();
    return s_fp.indices.Count() != 0;
}

// ground is where the surface type and normal are read, foot where the print goes. The cheap
// refusals come first, and an area is looked up or made only once the surface is known to take
// prints.
void AvFootprintAdd(const CVector2& ground, uint32_t plane, const CVector3& foot, const CVector2& facing,
                    float scale, unsigned kind) {
    if (!s_fp.material || !MapIsLoaded())
        return;
    MapRect rect;
    MapGetRect(&rect);
    const float reach = HALF_LENGTH * scale;
    // The print's whole reach must lie on the map. The negated form also turns away NaN positions.
    if (!(foot.x - reach >= rect.x0 && foot.x + reach <= rect.x1 && foot.y - reach >= rect.y0 &&
          foot.y + reach <= rect.y1))
        return;
    // One last position serves all callers, so steps closer than 3 units to the previous one are
    // dropped whoever made them.
    if (MathMagnitudeSq(foot - s_fp.last) < MIN_SPACING_SQ)
        return;
    // Recorded ahead of the plane and surface checks, so a step refused by those still counts for
    // the spacing.
    s_fp.last = foot;
    if (plane != 0)
        return;
    const uint32_t e = MapGetSurfaceType({ground.x, ground.y, 0});
    if (e == 8 || e == 12 || e == 28 || e == 40)
        return;
    float weight = 1.0f;
    unsigned row;
    if (s_fp.shader) {
        // Codes beyond the tables fall back to weight 1 and row 0. Code 24 gives k 6 and weight
        // 0.1; code 60 gives k 15 and the fallback.
        const unsigned k = e / 4;
        weight = k < 13 ? SHADER_WEIGHT[k] : 1.0f;
        row = k < 13 ? SHADER_ROW[k] : 0;
    } else {
        row = (e == 24 || e == 44 || e == 48) ? 0 : 1;
    }
    const int column = int(std::floor(foot.x / AV_FOOTPRINT_AREA_SIZE));
    const int areaRow = int(std::floor(foot.y / AV_FOOTPRINT_AREA_SIZE));
    Area* area = FindArea(column, areaRow);
    if (!area)
        area = MakeArea(column, areaRow);
    CVector3 n = {0, 0, -1};
    MapGetGroundNormal({ground.x, ground.y, 0}, 0, &n);
    const CVector3 f = {facing.x, facing.y, 0};
    // The double cross product takes out the part of the facing along n, leaving the direction
    // along the slope. On level ground it returns the facing unchanged.
    CVector3 forward = Cross(n, Cross(f, n));
    const float lengthSq = MathMagnitudeSq(forward);
    // A zero facing, or one parallel to the normal, leaves no direction and could not be
    // normalised; NaN fails the test too.
    if (!(lengthSq > 0))
        return;
    forward = forward * (1.0f / std::sqrt(lengthSq));
    if (!AvFootprintBuild(foot, forward, n, scale, kind, row))
        return;
    // Scales the tangent and binormal but not the normal, so the weight sets how strongly the
    // normal map tilts; 0 leaves no tilt. It has to happen before Store copies the vertices.
    if (s_fp.shader)
        for (AvFootprintVertex& v : s_fp.vertices)
            for (int i = 0; i < 3; ++i) {
                v.t[i] *= weight;
                v.b[i] *= weight;
            }
    // The bounds only grow: prints dropped later do not shrink them.
    area->zMin = std::min(area->zMin, foot.z - HALF_LENGTH);
    area->zMax = std::max(area->zMax, foot.z + HALF_LENGTH);
    Store(area);
}

void AvFootprintCollectVisible(CArray<HGrModel>* list) {
    const CVector3& camera = AvGetCameraPos();
    const int cx = int(std::floor(camera.x / AV_FOOTPRINT_AREA_SIZE));
    const int cy = int(std::floor(camera.y / AV_FOOTPRINT_AREA_SIZE));
    for (unsigned i = 0; i < s_fp.areas.Count(); ++i) {
        Area* a = s_fp.areas[i];
        // Keeps the block of three by three areas around the camera's.
        if (std::abs(a->column - cx) > 1 || std::abs(a->row - cy) > 1)
            continue;
        // Moving entry i forward shifts only entries already looked at, so the loop still sees
        // each area once. It also keeps areas near the camera from being the first that MakeArea
        // discards.
        ToFront(i);
        GrModelCaptureTransforms(a->model);
        list->Add(a->model);  // lent, as the frame's other entries outside the views' range
    }
}

// ---------------------------------------------------------------- trail

void AvFootprintMarkTrail(float x, float y) {
    const MapRect& r = s_fp.rect;
    // The far edges are excluded. Without a grid nothing is marked.
    if (!s_fp.trail.Count() || !(x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1))
        return;
    const float gx = (x - r.x0) / AV_FOOTPRINT_TRAIL_CELL, gy = (y - r.y0) / AV_FOOTPRINT_TRAIL_CELL;
    const int cx = int(std::floor(gx)), cy = int(std::floor(gy));
    if (cx < 0 || cy < 0 || unsigned(cx) >= s_fp.trailWidth || unsigned(cy) >= s_fp.trailHeight)
        return;
    uint16_t& cell = s_fp.trail[unsigned(cy) * s_fp.trailWidth + unsigned(cx)];
    // The first point marked in a cell stays; later ones are ignored.
    if (cell)
        return;
    // The place within the cell, in steps of 1/63: halfway gives 31.
    const unsigned fx = unsigned(std::floor((gx - float(cx)) * 63));
    const unsigned fy = unsigned(std::floor((gy - float(cy)) * 63));
    for (int row = cy - 1; row <= cy + 1; ++row)
        for (int col = cx - 1; col <= cx + 1; ++col) {
            if (row < 0 || col < 0 || unsigned(row) >= s_fp.trailHeight || unsigned(col) >= s_fp.trailWidth)
                continue;
            const uint16_t v = s_fp.trail[unsigned(row) * s_fp.trailWidth + unsigned(col)];
            if (!v)
                continue;
            // Unpacks the stored point to map coordinates. A step of 31 reads back as 0.492 of a
            // cell, so distances are slightly coarse.
            const float px = r.x0 + AV_FOOTPRINT_TRAIL_CELL * (float(col) + float(v & 0x3F) / 63);
            const float py = r.y0 + AV_FOOTPRINT_TRAIL_CELL * (float(row) + float((v >> 6) & 0x3F) / 63);
            if ((px - x) * (px - x) + (py - y) * (py - y) < TRAIL_NEAR_SQ)
                return;
        }
    // The top bit marks the cell as used even when both offsets are 0. Offsets 31 in x and 10 in y
    // give 0x829F.
    cell = uint16_t(0x8000 | (fy & 0x3F) << 6 | (fx & 0x3F));
}

// The grid is lent and stays the module's: AvFootprintInit and AvFootprintShutdown free it.
// Without a grid the result is null and both sizes are 0.
const uint16_t* AvFootprintGetTrailGrid(unsigned* width, unsigned* height) {
    *width = s_fp.trailWidth;
    *height = s_fp.trailHeight;
    return s_fp.trail.Count() ? s_fp.trail.Ptr() : nullptr;
}

// ---------------------------------------------------------------- tests

bool AvFootprintGetArea(int column, int row, AvFootprintAreaInfo* info) {
    const Area* a = FindArea(column, row);
    if (!a)
        return false;
    *info = {a->vertexCount, a->vertexIndex, a->indices.Count(), a->fifo.Count(), a->zMin, a->zMax};
    return true;
}

unsigned AvFootprintAreaCount() {
    return s_fp.areas.Count();
}

bool AvFootprintIsShaderPath() {
    return s_fp.shader;
}

// The scratch of the latest build, overwritten by the next one. After AvFootprintAdd on the shader
// path the tangents and binormals are already weighted.
const CArray<AvFootprintVertex>& AvFootprintLastVertices() {
    return s_fp.vertices;
}

// These count into AvFootprintLastVertices, not into an area's buffer.
const CArray<uint16_t>& AvFootprintLastIndices() {
    return s_fp.indices;
}
