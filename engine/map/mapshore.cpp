/*
 * Turns chains of shore points into strips of textured triangles and animates them around the
 * camera. ShoreImport parses a chunk into the chains. ShoreUpdate then moves a window of grid
 * cells after the eye, building models for cells that enter and releasing those that leave, and
 * sets the waves of the models that stand. ShoreRender adds to the caller's list those models the
 * visibility bits let through. The grid in CShore is the shared state: its origin and window
 * decide which slot a cell occupies, and its last eye, written by ShoreUpdate, is also what
 * ShoreRender looks from. Chains should be imported before the first update, since an import does
 * not rebuild cells that already stand.
 */
#include "engine/map/mapshore.h"

#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grimage.h"
#include "engine/gr/grtransform.h"
#include "engine/map/mapvis.h"

namespace mapshore {

constexpr uint32_t SIGNATURE = 0x53484F52, VERSION = 3;
constexpr uint8_t END_TAG = 255;
constexpr unsigned MAX_POINTS = 1u << 20;  // a bound on what a record may make us hold
constexpr float TILE = 96.0f, TEXTURE_TILE = 112.0f;

bool Finite(float v) { return std::isfinite(v); }

}  // namespace mapshore

bool ShoreReadChunk(unsigned bytes, const void* data, const char16_t* names, std::vector<ShoreChain>* chains) {
    using namespace mapshore;
    ASSERT_TEXT(!bytes || data, "!bloatDataLength || bloatData");
    chains->clear();
    std::vector<const char16_t*> nameList;
    // An empty name ends the list, so two names are laid out as a, 0, b, 0, 0. The pointers lead
    // into the caller's block; a chain later takes its own copy of the name.
    for (const char16_t* name = names; name && *name;) {
        nameList.push_back(name);
        while (*name)
            ++name;
        ++name;
    }
    CByteReader in(data, bytes);
    if (in.U32() != SIGNATURE || in.U32() != VERSION || in.Error()) {
        LogMsg(2, "Shore chunk: not a version %u chunk", VERSION);
        return false;
    }
    const uint32_t count = in.U32();
    // The count is not bounded by itself. The loop stops at the first failed read, so a huge count
    // costs no more than the data that is really there.
    for (uint32_t c = 0; c < count && !in.Error(); ++c) {
        ShoreChain chain;
        const uint32_t flags = in.U32();
        chain.height = in.F32();
        chain.opacity = in.F32();
        chain.frequency = in.F32();
        // A NaN passes a range test: every value must be a number.
        if (!(chain.opacity >= 0 && chain.opacity <= 1) || !Finite(chain.height) || !Finite(chain.frequency)) {
            LogMsg(2, "Shore chunk: chain %u has opacity %g, height %g, frequency %g", c, chain.opacity,
                   chain.height, chain.frequency);
            return false;
        }
        const uint32_t n = in.U32();
        // Checked before the resize, so a false count cannot cause a large allocation. A point
        // takes 8 bytes, two floats, and n is at most 2^20, which keeps the product small.
        if (n > MAX_POINTS || size_t(n) * 8 > in.Remaining()) {
            LogMsg(2, "Shore chunk: chain %u claims %u points past the end", c, n);
            return false;
        }
        chain.points.resize(n);
        for (CVector2& p : chain.points) {
            p.x = in.F32();
            p.y = in.F32();
            if (!Finite(p.x) || !Finite(p.y)) {
                LogMsg(2, "Shore chunk: chain %u has a point that is not a number", c);
                return false;
            }
        }
        const uint32_t nameIndex = in.U32();
        // A short read leaves the loop for the end-record test, which looks at Error() again, then
        // clears the chains and fails. Values read after the error never reach a chain that is
        // kept.
        if (in.Error())
            break;
        if (nameIndex >= nameList.size()) {
            LogMsg(2, "Shore chunk: chain %u names texture %u of %zu", c, nameIndex, nameList.size());
            return false;
        }
        // Skipped only after the whole record has been read, so the reader stands at the next
        // chain. The test must also come before the bounds below, which read points[0].
        if (n < 2) {
            LogMsg(2, "Shore chunk: chain %u has %u points and no band", c, n);
            continue;
        }
        chain.loop = flags & 1;
        chain.texture = nameList[nameIndex];
        // The bounds start from the first point rather than from zero, which would stretch every
        // box to the origin. BuildCell later uses them to drop chains that cannot touch a cell.
        chain.rect[0] = chain.rect[2] = chain.points[0].x;
        chain.rect[1] = chain.rect[3] = chain.points[0].y;
        for (const CVector2& p : chain.points) {
            chain.rect[0] = std::fmin(chain.rect[0], p.x);
            chain.rect[1] = std::fmin(chain.rect[1], p.y);
            chain.rect[2] = std::fmax(chain.rect[2], p.x);
            chain.rect[3] = std::fmax(chain.rect[3], p.y);
        }
        chains->push_back(std::move(chain));
    }
    const uint8_t tag = in.U8();
    const uint32_t size = in.U32();
    if (in.Error() || tag != END_TAG || size != 0) {
        LogMsg(2, "Shore chunk: runs past its end or lacks its end record");
        chains->clear();
        return false;
    }
    return true;
}

// Each segment adds (-dy, dx) at its full length, so longer neighbours weigh more. Travel along +x
// gives (0, 1). An open chain skips segments beyond its ends: with 5 points and k = 0, c runs from
// -2 to 1 and only segments 0-1 and 1-2 count.
CVector2 ShorePointNormal(const CVector2* points, unsigned count, bool loop, unsigned k) {
    ASSERT_TEXT(loop || k < count, "loop || index < pointCount");
    // Short loops take just the two segments that meet at the point. With w = 2 a loop of 4 points
    // would sum all its segments, and around a closed loop these cancel to zero, leaving no
    // direction.
    const int w = loop && count < 8 ? 1 : 2;
    const int n = int(count);
    CVector2 sum{0, 0};
    for (int c = int(k) - w; c <= int(k) + w - 1; ++c) {
        int a = c, b = c + 1;
        if (loop) {
            // C++ keeps the sign of the dividend in %, hence the second step: for n = 6, -1 gives
            // -1, then 5.
            a = ((a % n) + n) % n;
            b = ((b % n) + n) % n;
        } else if (a < 0 || b >= n) {
            continue;
        }
        sum.x += -(points[b].y - points[a].y);
        sum.y += points[b].x - points[a].x;
    }
    CVector2 out;
    MathNormalize2(&out, sum);
    return out;
}

// Walks the segments in order and builds those whose start point lies in the cell, each as a quad
// between the chain and a line set off to the left of travel. Consecutive segments share the pair
// of vertices at their common point. The index order is settled in a second pass, once the vertex
// positions are known. Both output vectors are cleared first, so a caller can reuse them.
void ShoreBuildStrip(const float rect[4], const CVector2* points, unsigned count, float height, bool loop,
                     unsigned textureWidth, unsigned textureHeight, float opacity,
                     std::vector<ShoreVertex>* vertices, std::vector<uint16_t>* indices) {
    using namespace mapshore;
    ASSERT_TEXT(points, "points");
    ASSERT_TEXT(count >= 2, "pointCount >= 2");
    vertices->clear();
    indices->clear();
    // The band's width follows the texture's height: 128 texels give 128 * 96 / 112, about 109.7
    // units.
    const float width = float(textureHeight) * TILE / TEXTURE_TILE;
    const float innerZ = height - 1.0f, outerZ = (height - 1.0f) / 2;
    // The opacity goes into the alpha byte over white: 0.5 gives floor(127.5) = 127, so
    // 0x7FFFFFFF. The clamp keeps the shifted value within 8 bits.
    const uint32_t inner = uint32_t(std::floor(std::fmin(std::fmax(opacity, 0.0f), 1.0f) * 255.0f)) << 24 | 0xFFFFFF;
    constexpr uint32_t OUTER = 0x00FFFFFF;
    // A length of one TILE advances u by 112 / texture width, 0.875 for a width of 128. A width of
    // zero would divide by zero, so it falls back to 1.
    const float uStep = textureWidth ? TEXTURE_TILE / float(textureWidth) : 1.0f;
    float u = 0;
    const unsigned segments = loop ? count : count - 1;
    // Half-open, so a point on the border of two cells belongs to one of them and its segment is
    // not drawn twice. A segment may end outside the cell in which it starts.
    auto inCell = [rect](const CVector2& p) { return rect[0] <= p.x && p.x < rect[2] && rect[1] <= p.y && p.y < rect[3]; };
    auto add = [vertices](const CVector2& p, const CVector2& n, float k, float z, uint32_t color, float u, float v) {
        vertices->push_back({p.x + k * n.x, p.y + k * n.y, z, color, u, v});
    };
    for (unsigned i = 0; i < segments; ++i) {
        ASSERT_TEXT(i + 1 < count || loop, "(i + 1 < pointCount) || loop");
        const CVector2& p = points[i];
        const unsigned next = (i + 1) % count;
        const CVector2& q = points[next];
        // Skipped segments do not advance u, so the texture coordinate counts only the length
        // built in this cell and starts at 0 there.
        if (!inCell(p))
            continue;
        // The segment's four vertices must stay within 16-bit indices.
        if (vertices->size() + 4 > 0x10000) {
            LogMsg(2, "Shore band of %u points cut at point %u: past 65536 vertices in one cell", count, i);
            break;
        }
        const size_t base = vertices->size();
        const CVector2 normal = ShorePointNormal(points, count, loop, i);
        add(p, normal, width, outerZ, OUTER, u, 1.0f);
        // The first point of an open chain is clear on its inner side too, so the band fades in
        // along its length. A loop has no such end.
        add(p, normal, 0, innerZ, loop || i > 0 ? inner : OUTER, u, 0);
        float length = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
        MathFastSqrt(length);
        u += length / TILE * uStep;
        const uint16_t b = uint16_t(base);
        // The vertices are b outer and b + 1 inner at p, b + 2 outer and b + 3 inner at q. The
        // last two lie past the pair just pushed: a run that goes on shares the pair the next
        // segment pushes, and a run that ends here gets the closing pair below.
        for (uint16_t index : {b, uint16_t(b + 3), uint16_t(b + 1), b, uint16_t(b + 2), uint16_t(b + 3)})
            indices->push_back(index);
        // The next segment brings no vertices if it is the end of the chain or starts outside the
        // cell, so q needs its own pair. A loop's last segment also gets new vertices at point 0,
        // because u there is the length travelled and not the u of the first pair.
        if (i + 1 == segments || !inCell(q)) {
            const unsigned k = loop ? next : std::min(i + 1, count - 1);
            const CVector2 normalQ = k == i ? normal : ShorePointNormal(points, count, loop, k);
            add(q, normalQ, width, outerZ, OUTER, u, 1.0f);
            add(q, normalQ, 0, innerZ, !loop && i + 1 == segments ? OUTER : inner, u, 0);
        }
    }
    // Every triangle faces up, towards an eye above the water (z points
    // down, so the face's normal (V2 - V1) x (V3 - V1) has z below 0, and
    // the device's default culling keeps it): a group whose second triangle
    // faces down has both reversed by their index order, so the vertices
    // the next segment shares stay as they are. (The normal is also
    // (V1 - V2) x (V2 - V3), the order the test below takes.)
    for (size_t g = 0; g + 6 <= indices->size(); g += 6) {
        uint16_t* t = indices->data() + g;
        const ShoreVertex &v1 = (*vertices)[t[3]], &v2 = (*vertices)[t[4]], &v3 = (*vertices)[t[5]];
        const CVector3 a{v1.x - v2.x, v1.y - v2.y, v1.z - v2.z}, c{v2.x - v3.x, v2.y - v3.y, v2.z - v3.z};
        CVector3 normal;
        MathCross(&normal, a, c);
        // For travel along +x with width w, the second triangle is (0, w), (1, w), (1, 0); a is
        // (-1, 0), c is (0, w), and the z of their product is -w, so the order stays. Travel along
        // -x in a plane seen the same way gives the same sign, while a bend that folds the quad
        // over can turn it.
        if (normal.z >= 0) {
            std::swap(t[1], t[2]);
            std::swap(t[4], t[5]);
        }
    }
}

namespace mapshore {

// Must match the field order of ShoreVertex, position, colour, then one pair of texture
// coordinates, because the vertices are handed to GrGeosetCreate as they lie in memory.
constexpr uint32_t BAND_FVF = GR_FVF_POSITION | GR_FVF_DIFFUSE | GR_FVF_TEXCOORD0;
constexpr unsigned OP_BLEND = 7, MATERIAL_FLAGS = 64, SORT_ORDER = 6;
constexpr uint32_t LAYER_WORD = 0x2962;
// Shifts the second copy's texture along the band, so the two copies do not show the same pattern
// at the same place.
constexpr float COPY_U_OFFSET = -0.65f;
constexpr unsigned VIS_LEVEL = 4, VIS_CENTRE = 12;
constexpr float TILE_SIZE = 96.0f;

// Leaves the cell empty and ready for another build. The null modelA is what ShoreUpdate tests to
// pass over a cell without bands.
void ReleaseCell(ShoreCell& cell) {
    HandleCloseSafe(cell.modelA);
    HandleCloseSafe(cell.modelB);
    cell.modelA = cell.modelB = nullptr;
    cell.periods.clear();
    cell.count = 0;
}

// Rounds down, so positions before the origin get negative cells: origin - 1 is in cell -1, origin
// + 3071 in cell 0. The clamp comes before the cast, as converting a double outside the integer's
// range is undefined; a value that is not finite becomes cell 0.
int64_t CellOf(float v, float origin) {
    const double c = std::floor((double(v) - origin) / SHORE_CELL_SIZE);
    return std::isfinite(c) ? int64_t(std::fmax(std::fmin(c, 1e9), -1e9)) : 0;
}

// A band's material: two stages (the texture, then the current colour)
// once the device took them, else one layer blended by the vertex and
// submodel colours. Texture transform i scrolls the band's wave.
HGrMaterial BandMaterial(ShoreGrid& grid, const std::u16string& name, unsigned i) {
    HGrTexture texture = GrTextureCreateFromFile(name.c_str(), 0);
    HGrMaterial material = nullptr;
    // Without a device the passes cannot be tested yet: one layer until
    // there is one.
    const bool testable = !(grid.materialFlags & SHORE_MATERIAL_UNTESTED) || GrDeviceExists();
    if (grid.materialFlags && testable) {
        const unsigned bufferOp = OP_BLEND, stageCount = 2;
        const uint32_t args[2] = {3075, 12}, flags[2] = {10496, 0};
        const HGrTexture textures[2] = {texture, nullptr};
        const unsigned colorOps[2] = {13, 13}, alphaOps[2] = {13, 13};
        const int arrays[2] = {0, 0}, transforms[2] = {int(i), -1};
        material = GrMaterialCreatePasses(1, &bufferOp, &stageCount, 2, args, textures, colorOps, alphaOps, flags,
                                          arrays, transforms, MATERIAL_FLAGS, SORT_ORDER);
        if (grid.materialFlags & SHORE_MATERIAL_UNTESTED) {
            grid.materialFlags &= ~SHORE_MATERIAL_UNTESTED;
            if (material && GrDeviceValidateMaterial(nullptr, material)) {
                grid.materialFlags |= SHORE_MATERIAL_PASSES;
            } else {
                HandleCloseSafe(material);
                material = nullptr;
                grid.materialFlags &= ~SHORE_MATERIAL_PASSES;
            }
        }
    }
    // Reached when the passes were refused, when no device exists yet, and also when creating an
    // accepted two-stage material failed.
    if (!material) {
        const unsigned op = OP_BLEND;
        const uint32_t flags = LAYER_WORD;
        const int transform = int(i);
        material = GrMaterialCreate(1, &texture, &op, &flags, nullptr, &transform, MATERIAL_FLAGS, SORT_ORDER);
    }
    HandleCloseSafe(texture);
    return material;
}

// The bands of every chain touching cell (cx, cy), one submodel each.
void BuildCell(CShore* shore, uint32_t cx, uint32_t cy) {
    ShoreGrid& grid = shore->grid;
    const float rect[4] = {grid.rect.x0 + SHORE_CELL_SIZE * float(cx), grid.rect.y0 + SHORE_CELL_SIZE * float(cy),
                           grid.rect.x0 + SHORE_CELL_SIZE * float(cx + 1),
                           grid.rect.y0 + SHORE_CELL_SIZE * float(cy + 1)};
    // A chain touches the cell when its points' bounds meet the cell's
    // half-open rectangle; a straight chain along x or y has bounds of no
    // width and still makes a band.
    grid.scratch.clear();
    for (ShoreChain& chain : shore->chains)
        if (chain.rect[0] < rect[2] && chain.rect[2] >= rect[0] && chain.rect[1] < rect[3] && chain.rect[3] >= rect[1])
            grid.scratch.push_back(&chain);
    ShoreCell& cell = grid.At(cx, cy);
    ReleaseCell(cell);
    std::vector<HGrGeoset> geosets;
    std::vector<HGrMaterial> materials;
    std::vector<ShoreVertex> vertices;
    std::vector<uint16_t> indices;
    for (ShoreChain* chain : grid.scratch) {
        unsigned tw, th;
        ShoreChainGetTextureSize(chain, &tw, &th);
        ShoreBuildStrip(rect, chain->points.data(), unsigned(chain->points.size()), chain->height, chain->loop, tw, th,
                        chain->opacity, &vertices, &indices);
        // Bounds that meet the cell do not mean that a segment starts in it: a long segment may
        // just cross. Such a chain gets no submodel.
        if (vertices.empty())
            continue;
        // The number of geosets so far, not the chain's position, is used as the index. It keeps
        // texture transform, submodel and entry in periods the same number when a chain is
        // skipped, and ShoreUpdate addresses all three with one k.
        HGrMaterial material = BandMaterial(grid, chain->texture, unsigned(geosets.size()));
        if (!material)
            continue;
        geosets.push_back(GrGeosetCreate(unsigned(vertices.size()), BAND_FVF, vertices.data(), unsigned(indices.size()),
                                         indices.data(), 0));
        materials.push_back(material);
        // A frequency of 0.25 waves a second gives a period of 4 seconds. Zero stands for no wave
        // and is handled by ShorePhases.
        cell.periods.push_back(chain->frequency != 0 ? 1.0f / chain->frequency : 0.0f);
    }
    if (geosets.empty())
        return;
    cell.count = unsigned(geosets.size());
    cell.modelA = GrModelCreate(cell.count, geosets.data(), materials.data(), nullptr, nullptr);
    cell.modelB = GrModelCopy(cell.modelA);
    for (unsigned i = 0; i < cell.count; ++i) {
        HandleCloseSafe(geosets[i]);
        HandleCloseSafe(materials[i]);
    }
    GrTransformPush(GR_TRANSFORM_WORLD);
    GrTransformIdentity(GR_TRANSFORM_WORLD);
    GrModelSetTransform(cell.modelA, 0);
    GrModelSetTransform(cell.modelB, 0);
    GrTransformPop(GR_TRANSFORM_WORLD, 1);
}

bool WindowEmpty(const uint32_t w[4]) { return w[0] >= w[2] || w[1] >= w[3]; }
bool InWindow(const uint32_t w[4], uint32_t cx, uint32_t cy) {
    return cx >= w[0] && cx < w[2] && cy >= w[1] && cy < w[3];
}

// The window follows the eye's cell; cells that stay keep their models.
void MoveWindow(CShore* shore, const CVector3& eye) {
    ShoreGrid& grid = shore->grid;
    const MapRect& r = grid.rect;
    // Clamped so that an eye outside the map keeps the window at its nearest edge. A NaN
    // coordinate ends up at the lower bound, as fmax and fmin return the operand that is a number.
    const float x = std::fmin(std::fmax(eye.x, r.x0), r.x1), y = std::fmin(std::fmax(eye.y, r.y0), r.y1);
    if (x == grid.lastEye.x && y == grid.lastEye.y)
        return;
    const int64_t lastX = CellOf(grid.lastEye.x, r.x0), lastY = CellOf(grid.lastEye.y, r.y0);
    grid.lastEye = {x, y, eye.z};
    const int64_t cx = CellOf(x, r.x0), cy = CellOf(y, r.y0);
    // Models depend only on the eye's cell, so a move within it changes nothing but lastEye, which
    // ShoreRender still needs.
    if (cx == lastX && cy == lastY)
        return;
    // The upper ends are exclusive: cell 8 of 20 gives 3 to 13, ten cells a side, which fits the
    // 11 stored. A larger radius needs a larger SHORE_GRID_DIM. The signed maximum comes before
    // the cast, since a negative start would wrap to a huge unsigned value.
    uint32_t next[4] = {uint32_t(std::max<int64_t>(cx - SHORE_WINDOW_RADIUS, 0)),
                        uint32_t(std::max<int64_t>(cy - SHORE_WINDOW_RADIUS, 0)),
                        uint32_t(std::min<int64_t>(cx + SHORE_WINDOW_RADIUS, grid.range[2])),
                        uint32_t(std::min<int64_t>(cy + SHORE_WINDOW_RADIUS, grid.range[3]))};
    if (WindowEmpty(next))
        next[0] = next[1] = next[2] = next[3] = 0;
    uint32_t* now = grid.window;
    if (std::equal(next, next + 4, now))
        return;
    const bool overlap = !WindowEmpty(now) && !WindowEmpty(next) && std::max(now[0], next[0]) < std::min(now[2], next[2]) &&
                         std::max(now[1], next[1]) < std::min(now[3], next[3]);
    // The order matters because At depends on the origin. Leaving cells are released and kept ones
    // collected under the old origin; only then does it change, and entering cells are built under
    // the new one. With the origin going from 3 to 4, cell 5 moves from slot 2 to slot 1.
    if (overlap) {
        for (uint32_t j = now[1]; j < now[3]; ++j)
            for (uint32_t i = now[0]; i < now[2]; ++i)
                if (!InWindow(next, i, j))
                    ReleaseCell(grid.At(i, j));
        // The kept cells move to their places under the new origin.
        ShoreCell moved[SHORE_GRID_DIM * SHORE_GRID_DIM];
        for (uint32_t j = next[1]; j < next[3]; ++j)
            for (uint32_t i = next[0]; i < next[2]; ++i)
                if (InWindow(now, i, j))
                    moved[(j - next[1]) * SHORE_GRID_DIM + (i - next[0])] = std::move(grid.At(i, j));
        // Every slot is overwritten, including those with no kept cell, so no model is left
        // standing in two slots to be closed twice.
        for (unsigned k = 0; k < SHORE_GRID_DIM * SHORE_GRID_DIM; ++k)
            grid.cells[k] = std::move(moved[k]);
        grid.origin[0] = next[0];
        grid.origin[1] = next[1];
        for (uint32_t j = next[1]; j < next[3]; ++j)
            for (uint32_t i = next[0]; i < next[2]; ++i)
                if (!InWindow(now, i, j))
                    BuildCell(shore, i, j);
    } else {
        for (uint32_t j = now[1]; j < now[3]; ++j)
            for (uint32_t i = now[0]; i < now[2]; ++i)
                ReleaseCell(grid.At(i, j));
        grid.origin[0] = next[0];
        grid.origin[1] = next[1];
        for (ShoreCell& cell : grid.cells)
            cell = ShoreCell{};
        for (uint32_t j = next[1]; j < next[3]; ++j)
            for (uint32_t i = next[0]; i < next[2]; ++i)
                BuildCell(shore, i, j);
    }
    // Written last, because now points at the grid's window and the loops above still compare
    // against the old one.
    std::copy(next, next + 4, now);
}

// The index names both the texture transform and the submodel. The light colour is stored blue
// first, so its bytes are turned round into ARGB with the wave's alpha on top.
void ApplyWave(HGrModel model, unsigned index, float phase, float uOffset, const uint8_t color[3]) {
    const ShoreWave wave = ShoreWaveAt(phase);
    GrTransformPush(GR_TRANSFORM_TEXTURE);
    GrTransformIdentity(GR_TRANSFORM_TEXTURE);
    GrTransformTranslate(GR_TRANSFORM_TEXTURE, CVector3{uOffset, wave.vOffset, 0});
    GrModelSetTextureTransform(model, index);
    GrTransformPop(GR_TRANSFORM_TEXTURE, 1);
    GrModelSetSubmodelColor(model, index,
                            wave.alpha << 24 | uint32_t(color[2]) << 16 | uint32_t(color[1]) << 8 | color[0]);
}

}  // namespace mapshore

ShoreCell& ShoreGrid::At(uint32_t cx, uint32_t cy) {
    // The subtraction is unsigned, so a cell left of or below the origin wraps to a large number
    // and the one comparison catches both sides.
    const uint32_t x = cx - origin[0], y = cy - origin[1];
    ASSERT_TEXT(x < SHORE_GRID_DIM, "offset.x < m_gridDims.x");
    ASSERT_TEXT(y < SHORE_GRID_DIM, "offset.y < m_gridDims.y");
    return cells[y * SHORE_GRID_DIM + x];
}

CShore* ShoreCreate(const MapRect& rect) {
    CShore* shore = new CShore;
    shore->rect = rect;
    ShoreGrid& grid = shore->grid;
    grid.rect = rect;
    // One map width left of the map and one height beyond y1. The clamped eye of the first update
    // can therefore not fall in the same cell, and the window gets built.
    grid.lastEye = {2 * rect.x0 - rect.x1, 2 * rect.y1 - rect.y0, 0};
    const float w = std::round((rect.x1 - rect.x0) / SHORE_CELL_SIZE), h = std::round((rect.y1 - rect.y0) / SHORE_CELL_SIZE);
    // The number of cells across, to the nearest whole one: 12288 units make 4. A size that is
    // negative or not finite gives 0, which keeps the window empty. The limit keeps the cast in
    // range.
    grid.range[2] = std::isfinite(w) && w > 0 ? uint32_t(std::fmin(w, 1e6f)) : 0;
    grid.range[3] = std::isfinite(h) && h > 0 ? uint32_t(std::fmin(h, 1e6f)) : 0;
    return shore;
}

bool ShoreImport(CShore* shore, unsigned bytes, const void* data, const char16_t* names) {
    ASSERT_TEXT(shore, "shore");
    return ShoreReadChunk(bytes, data, names, &shore->chains);
}

void ShoreDestroy(CShore* shore) {
    if (!shore)
        return;
    // ShoreCell has no destructor that closes its models, so they must be closed before the
    // delete.
    for (ShoreCell& cell : shore->grid.cells)
        mapshore::ReleaseCell(cell);
    delete shore;
}

void ShoreUpdate(CShore* shore, float seconds, float waterLevel, const CVector3& eye) {
    using namespace mapshore;
    ASSERT_TEXT(shore, "shore");
    // Comes before the wave loop, so cells built now get their height, wave and colour in the same
    // call.
    MoveWindow(shore, eye);
    ShoreGrid& grid = shore->grid;
    grid.time += seconds;
    if (WindowEmpty(grid.window))
        return;
    // As z points down, a level of -40 lifts the bands by 40 units, while 25 or a value that is
    // not finite leaves them at 0.
    const float drop = std::isfinite(waterLevel) ? std::fmin(waterLevel, 0.0f) : 0.0f;
    for (uint32_t j = grid.window[1]; j < grid.window[3]; ++j) {
        for (uint32_t i = grid.window[0]; i < grid.window[2]; ++i) {
            ShoreCell& cell = grid.At(i, j);
            if (!cell.modelA)
                continue;
            GrTransformPush(GR_TRANSFORM_WORLD);
            GrTransformIdentity(GR_TRANSFORM_WORLD);
            GrTransformTranslate(GR_TRANSFORM_WORLD, CVector3{0, 0, drop});
            GrModelSetTransform(cell.modelA, 0);
            GrModelSetTransform(cell.modelB, 0);
            GrTransformPop(GR_TRANSFORM_WORLD, 1);
            for (unsigned k = 0; k < cell.count; ++k) {
                float a, b;
                ShorePhases(grid.time, cell.periods[k], &a, &b);
                ApplyWave(cell.modelA, k, a, 0, grid.color);
                ApplyWave(cell.modelB, k, b, COPY_U_OFFSET, grid.color);
            }
        }
    }
}

void ShoreSetLight(CShore* shore, const float lightDirection[3], const uint8_t sunBgr[3], float sunIntensity,
                   const uint8_t secondaryBgr[3], float secondaryIntensity) {
    ASSERT_TEXT(shore, "shore");
    // Only stores the colour. The models take it on at the next ShoreUpdate, which writes it
    // together with the wave's alpha.
    ShoreLightColor(lightDirection[2], sunBgr, sunIntensity, secondaryBgr, secondaryIntensity, shore->grid.color);
}

void ShoreRender(CShore* shore, CArray<HHandle>* models) {
    using namespace mapshore;
    ASSERT_TEXT(shore, "shore");
    ShoreGrid& grid = shore->grid;
    grid.frameModels.Clear();
    const uint32_t* w = grid.window;
    if (!WindowEmpty(w)) {
        const MapRect& r = grid.rect;
        // The visibility grid's level-4 cells are the map's chunks of 32
        // tiles, columns from x0 and rows from y1, around the eye's.
        const int64_t eyeColumn = int64_t(std::floor((grid.lastEye.x - r.x0) / TILE_SIZE)) >> 5;
        const int64_t eyeRow = int64_t(std::floor((r.y1 - grid.lastEye.y) / TILE_SIZE)) >> 5;
        const uint32_t* end = nullptr;
        const uint32_t* bits = MapVisGetLevelBits(0, VIS_LEVEL, &end);
        const int64_t rowWords = MapVisGetLevelRowWords(VIS_LEVEL), rows = (end - bits) / rowWords;
        // Counts down from the last row without letting the unsigned j pass below zero: the
        // comparison uses the value before the decrement.
        for (uint32_t j = w[3]; j-- > w[1];) {
            const float middle = r.y0 + SHORE_CELL_SIZE * (float(j) + 0.5f);
            // Grid rows count up from y0 and visibility rows down from y1, so the cell's middle is
            // converted. On a map from 0 to 12288, j = 3 has its middle at 10752 and falls in row
            // 0; with the eye in that row too, the result is 12, the centre.
            const int64_t row = int64_t(std::floor((r.y1 - middle) / SHORE_CELL_SIZE)) - eyeRow + VIS_CENTRE;
            if (row < 0 || row >= rows)
                continue;
            for (uint32_t i = w[0]; i < w[2]; ++i) {
                const int64_t bit = int64_t(i) - eyeColumn + VIS_CENTRE;
                if (bit < 0 || bit >= rowWords * 32 || !(bits[row * rowWords + bit / 32] >> (bit % 32) & 1))
                    continue;
                const ShoreCell& cell = grid.At(i, j);
                if (cell.modelA)
                    grid.frameModels.Add(cell.modelA);
                if (cell.modelB)
                    grid.frameModels.Add(cell.modelB);
            }
        }
    }
    if (grid.frameModels.Count())
        models->Append(grid.frameModels.Ptr(), grid.frameModels.Count());
}

void ShoreChainGetTextureSize(ShoreChain* chain, unsigned* width, unsigned* height) {
    ASSERT_TEXT(!chain->texture.empty(), "m_texture");
    // A width of 0 marks a size not read yet. The fallback is stored as well, so a missing image
    // is tried and logged once per chain and not for each cell.
    if (!chain->textureWidth) {
        Coord2u dims{0, 0};
        if (!GrImageLoadFile(chain->texture.c_str(), nullptr, nullptr, nullptr, &dims, nullptr) || !dims.x) {
            LogMsg(2, "Could not get texture dimensions for shore texture.\n");
            dims = {128, 128};
        }
        chain->textureWidth = dims.x;
        chain->textureHeight = dims.y;
    }
    *width = chain->textureWidth;
    *height = chain->textureHeight;
}

// The halves meet at c = 0.5, where alpha is 0.9 (byte 229) and the v offset 0.0625. At c = 0 they
// are 0.5 (byte 127) and -1; at c = 1 alpha has reached 0 and the offset is about -0.25. The
// eighth power holds alpha near 0.5 until shortly before the crest.
ShoreWave ShoreWaveAt(float c) {
    constexpr float PI = 3.14159265f;
    float alpha, rise;
    if (c < 0.5f) {
        alpha = std::pow(2 * c, 8.0f) * 0.4f + 0.5f;
        rise = std::sin(c * PI);
    } else {
        alpha = std::cos((c - 0.5f) * PI) * 0.9f;
        rise = std::cos((c - 0.5f) * PI * 0.5f);
    }
    // Near c = 1 the cosine can come out slightly below zero, and converting a negative float to
    // unsigned is undefined.
    const float byte = std::fmin(std::fmax(alpha * 255.0f, 0.0f), 255.0f);
    return {uint32_t(std::floor(byte)), rise * 1.0625f - 1.0f};
}

// At time 5 with period 4, A is the fraction of 1.25, so 0.25, and B that of 7 / 4, so 0.75.
// Without a period both copies rest at 0.5, the crest of ShoreWaveAt. Time stays a double, since a
// float would lose small steps as it grows.
void ShorePhases(double time, float period, float* phaseA, float* phaseB) {
    if (period == 0 || !std::isfinite(period)) {
        *phaseA = *phaseB = 0.5f;
        return;
    }
    *phaseA = float(std::fmod(time / period, 1.0));
    *phaseB = float(std::fmod((0.5 * period + time) / period, 1.0));
}

void ShoreLightColor(float lightZ, const uint8_t sunBgr[3], float sunIntensity, const uint8_t secondaryBgr[3],
                     float secondaryIntensity, uint8_t out[3]) {
    for (unsigned k = 0; k < 3; ++k) {
        const float d = float(sunBgr[k]) * sunIntensity / 255.0f;
        const float e = float(secondaryBgr[k]) * secondaryIntensity / 255.0f;
        // With lightZ 0.5, a sun byte of 200 at intensity 1 and a secondary byte of 101 at 0.5,
        // this is floor(100 + 50.5) = 150. A negative lightZ makes the sun subtract from the
        // secondary light, and the next line turns a result below zero, or NaN, into 0.
        const float v = std::floor(255.0f * (lightZ * d + e));
        out[k] = uint8_t(v >= 255.0f ? 255.0f : v > 0 ? v : 0.0f);
    }
}
