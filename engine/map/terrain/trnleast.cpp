/*
 * Provides a minimal client terrain: level ground at TRN_LEAST_ALTITUDE with a single material, no
 * models to draw and no baked light or shadow. Creation rounds the map rectangle up to whole
 * chunks, and the spatial queries then work from that rectangle and one height lookup, which a
 * test can replace with its own function. Sample rows count downward from the rectangle's y1, so
 * world y falls as the row number grows. Preferences, view and detail scales and light constants
 * are file statics shared by all terrains, while display mode, budget and overlay belong to one
 * terrain. Iterators must be begun before they are advanced.
 */
#include "engine/map/terrain/trnleast.h"

#include <algorithm>
#include <cmath>

#include "base/rtl/array.h"
#include "base/rtl/crc.h"
#include "base/rtl/log.h"
#include "engine/gr/grddi.h"
#include "engine/gr/grgeo.h"

namespace {

// These defaults also come back through TrnTestResetPrefs, which assigns an empty initialiser.
struct TrnLeastPrefs {
    unsigned texQuality = 2;
    unsigned reflections = 1;
};

TrnLeastPrefs s_prefs;          // the module preferences
float s_trnViewScale = 1.0f;    // the view-radius factor
float s_trnLodScale = 1.0f;     // the level-of-detail scale, at least 0.1
unsigned s_trnDetailFactor = 1;
struct TrnLeastLight {
    float ambient[4];
    float diffusePlusAmbient[4];
} s_trnLight;                   // the per-frame light constants

// The one material every tile of a least terrain has: flag word 0 and
// surface code 0 (the map reads 0 as plain ground).
const uint32_t s_trnTileFlags[1] = {0};
const uint32_t s_trnSurfaceCodes[1] = {0};

void CheckClient(const CTerrain* terrain) {
    ASSERT_TEXT(terrain, "terrainPtr");
    ASSERT_TEXT(terrain->type == TERRAIN_TYPE_CLIENT, "terrainPtr->type == TERRAIN_TYPE_CLIENT");
}

// Converts a world extent to a tile count rounded up to whole chunks. If CHUNK_SIZE were 32, 33
// tiles would become (33 + 31) / 32 * 32 = 64.
uint32_t AdjustSide(float extent) {
    uint32_t side = uint32_t(std::lround(extent / XY_DIST));
    // An extent under half a tile rounds to 0; the substitute keeps the terrain from having no
    // tiles at all.
    if (!side)
        side = 64;
    return (side + CHUNK_SIZE - 1) / CHUNK_SIZE * CHUNK_SIZE;
}

// Does no bounds check; a caller that cares whether the point lies on the terrain tests mapRect
// itself.
float HeightAt(const CTerrain* terrain, float x, float y) {
    return terrain->height ? terrain->height(x, y) : TRN_LEAST_ALTITUDE;
}

// All four edges count as inside, so the last sample column and row, which lie exactly on the
// border, are accepted.
bool InRect(const MapRect& r, float x, float y) {
    return x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;
}

// The shape's bounding box clipped to the terrain as two triangles on the
// ground; false when it misses the terrain.
bool GroundQuad(const CTerrain* terrain, float x0, float y0, float x1, float y1, CVector3 v[4]) {
    const MapRect& r = terrain->mapRect;
    x0 = std::max(x0, r.x0);
    y0 = std::max(y0, r.y0);
    x1 = std::min(x1, r.x1);
    y1 = std::min(y1, r.y1);
    // Written as negated comparisons so that a NaN bound also counts as a miss. A box that merely
    // touches the border has no area and misses too; v is then left unset.
    if (!(x0 < x1) || !(y0 < y1))
        return false;
    // Corners 1 and 2 are the diagonal shared by both triangles, which the index list in
    // BuildOverlay relies on.
    const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
    for (int i = 0; i < 4; ++i)
        v[i] = CVector3{xs[i], ys[i], HeightAt(terrain, xs[i], ys[i])};
    return true;
}

// Keeps the caller's geoset in step with the quad, rebuilding it when the checksum of the vertices
// differs. The caller owns geoset and hash, must keep both between calls and must start with a
// geoset of 0. changed tells it whether the handle was replaced or dropped.
void BuildOverlay(const CTerrain* terrain, bool hit, const CVector3 v[4], HGrGeoset* geoset,
                  uint32_t* hash, int* changed) {
    ASSERT_TEXT(geoset && hash && changed, "geoset && hash && changed");
    *changed = 0;
    // v may be uninitialised on a miss, so this must return before the checksum reads it.
    if (!hit) {
        if (*geoset) {
            HandleClose(*geoset);
            *geoset = 0;
            *changed = 1;
        }
        *hash = 0;
        return;
    }
    (void)terrain;
    const uint32_t sum = CrcCompute(0, v, 4 * sizeof(CVector3));
    // The handle is tested as well as the sum, because hash is 0 after a miss and a real checksum
    // could also be 0.
    if (*geoset && sum == *hash)
        return;
    static const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
    HandleCloseSafe(*geoset);
    *geoset = GrGeosetCreate(4, GR_FVF_POSITION, v, 6, indices, 0);
    *hash = sum;
    *changed = 1;
}

}  // namespace

// Returns a terrain the caller must release with TrnDestroy. Its dimensions can exceed the
// requested rectangle, since each side is rounded up to whole chunks.
CTerrain* TrnCreate(const MapRect& mapRect, uint32_t createFlags) {
    ASSERT_TEXT(mapRect.x1 - mapRect.x0 >= 0, "mapRect.x1 - mapRect.x0 >= 0");
    ASSERT_TEXT(mapRect.y1 - mapRect.y0 >= 0, "mapRect.y1 - mapRect.y0 >= 0");
    const TrnDims dims{AdjustSide(mapRect.x1 - mapRect.x0), AdjustSide(mapRect.y1 - mapRect.y0)};
    ASSERT_TEXT(dims.x <= 4096, "adjDims->x <= 4096");
    ASSERT_TEXT(dims.y <= 4096, "adjDims->y <= 4096");
    auto* terrain = new CTerrain{};
    terrain->type = TERRAIN_TYPE_CLIENT;
    terrain->dims = dims;
    terrain->chunkDims = {terrain->dims.x / CHUNK_SIZE, terrain->dims.y / CHUNK_SIZE};
    terrain->createFlags = createFlags;
    // Keeps the x0 and y1 edges fixed and lets the rounding extend the terrain towards larger x
    // and smaller y. This holds sample (0, 0) at the corner (x0, y1) that was asked for.
    terrain->mapRect = {mapRect.x0, mapRect.y1 - XY_DIST * float(terrain->dims.y),
                        mapRect.x0 + XY_DIST * float(terrain->dims.x), mapRect.y1};
    // The same level as budget 0 in TrnRunBudget.
    terrain->budgetLevel = 3000;
    return terrain;
}

// Returns null for whatever data it is given, so a caller must be ready to go on without a
// terrain.
CTerrain* TrnBloat(const MapRect&, uint32_t, unsigned bytes, const void* data, const char16_t* deps,
                   MsProgress* progress) {
    ASSERT_TEXT(bytes, "bloatDataLength");
    ASSERT_TEXT(data, "bloatData");
    ASSERT_TEXT(deps, "deps");
    ASSERT_TEXT(progress, "progress");
    // No importer yet: a Terrain chunk is data this terrain cannot read.
    LogMsg(2, "Terrain: Failed to import data.");
    return nullptr;
}

// Reports failure and leaves buffer untouched. Null data is accepted when bytes is 0.
bool TrnBloatData(const MapRect&, unsigned bytes, const void* data, MsProgress*, CArray<uint8_t>* buffer) {
    ASSERT_TEXT(!bytes || data, "!stripDataLength || stripData");
    ASSERT_TEXT(buffer, "buffer");
    return false;
}

// The overlay is the terrain's own duplicated handle, so it is closed here, before the memory that
// holds it goes.
void TrnDestroy(CTerrain* terrain) {
    ASSERT_TEXT(terrain, "terrain");
    HandleCloseSafe(terrain->overlay);
    delete terrain;
}

void TrnUpdate(CTerrain* terrain, const CVector3&, const CVector3&, int) { CheckClient(terrain); }

// Adds nothing to models; entries already in the array stay.
void TrnRender(CTerrain* terrain, unsigned, CArray<HGrModel>* models) {
    CheckClient(terrain);
    ASSERT_TEXT(models, "models");
}

void TrnEnableUpdates(CTerrain* terrain, int enable) {
    CheckClient(terrain);
    terrain->paused = !enable;
}

void TrnRunBudget(CTerrain* terrain, unsigned budget) {
    CheckClient(terrain);
    ASSERT_TEXT(budget < MAP_TERRAIN_BUDGETS, "budget < MAP_TERRAIN_BUDGETS");
    static const uint32_t levels[MAP_TERRAIN_BUDGETS] = {3000, 5000, 5000000};
    terrain->budgetLevel = levels[budget];
}

// A factor of 0 means the default of 1.
void TrnSetViewScale(float factor) { s_trnViewScale = factor == 0 ? 1.0f : factor; }
float TrnGetViewScale() { return s_trnViewScale; }

// The scale is shared by the whole module, so a null terrain is accepted. A scale of 0 is stored
// as 0.1.
void TrnSetLodScale(CTerrain* terrain, float scale) {
    if (terrain)
        CheckClient(terrain);
    s_trnLodScale = std::max(scale, 0.1f);
}
float TrnGetLodScale() { return s_trnLodScale; }

void TrnSetDetailFactor(unsigned factor) { s_trnDetailFactor = factor ? factor : 1; }

void TrnApplyTexPrefs(CTerrain* terrain) { CheckClient(terrain); }

unsigned TrnGetPref(unsigned pref) {
    switch (pref) {
    case 1:
        return s_prefs.reflections;
    case 2:
        return s_prefs.texQuality;
    default:
        ErrAssert("No valid case for switch variable '\"Invalid pref\"'", __FILE__, __LINE__);
    }
}

// An unknown pref is ignored here, whereas TrnGetPref raises an assert for one.
void TrnSetPref(unsigned pref, unsigned value) {
    if (pref == 1) {
        s_prefs.reflections = value;
        ASSERT_TEXT(s_prefs.reflections < MAP_PREF_REFLECTIONS_TERM,
                    "s_prefs.reflections < MAP_PREF_REFLECTIONS_TERM");
    } else if (pref == 2) {
        s_prefs.texQuality = value;
        ASSERT_TEXT(s_prefs.texQuality < MAP_PREF_TEX_QUALITY_TERM,
                    "s_prefs.texQuality < MAP_PREF_TEX_QUALITY_TERM");
    }
}

void TrnTestResetPrefs() {
    s_prefs = {};
    s_trnViewScale = 1.0f;
    s_trnLodScale = 1.0f;
    s_trnDetailFactor = 1;
    s_trnLight = {};
}

void TrnSetLightConstants(const void*, const uint8_t diffuse[3], float diffuseScale, const uint8_t ambient[3],
                          float ambientScale, const CVector3& direction) {
    // Colours are stored blue, green, red.
    const float k = direction.z * diffuseScale;
    // Output runs red, green, blue, so c = 0 reads byte 2. With ambientScale 1 and k = 0.5, an
    // ambient byte of 51 gives 0.2, a diffuse byte of 204 adds 0.4, and the sum stored is 0.6. The
    // cap of 1 applies to the sum, not to the ambient term alone.
    for (int c = 0; c < 3; ++c) {
        const int byte = 2 - c;
        s_trnLight.ambient[c] = ambientScale * float(ambient[byte]) / 255.0f;
        s_trnLight.diffusePlusAmbient[c] =
            std::min(1.0f, s_trnLight.ambient[c] + k * float(diffuse[byte]) / 255.0f);
    }
    s_trnLight.ambient[3] = s_trnLight.diffusePlusAmbient[3] = 1.0f;
}

void TrnSetDisplayMode(CTerrain* terrain, uint32_t mode) {
    CheckClient(terrain);
    terrain->displayMode = mode;
}

// Stores a duplicate, so the caller keeps its own handle and still has to close it. Passing 0
// removes the overlay.
void TrnSetOverlayTexture(CTerrain* terrain, HGrTexture texture) {
    CheckClient(terrain);
    HandleCloseSafe(terrain->overlay);
    terrain->overlay = texture ? HandleDuplicate(texture) : 0;
}

void TrnToggleDebugOverlay(CTerrain* terrain) {
    CheckClient(terrain);
    terrain->debug = !terrain->debug;
}

const void* TrnGetTextureData(CTerrain* terrain, unsigned* bytes) {
    CheckClient(terrain);
    *bytes = 0;
    return nullptr;
}

void TrnWriteTextureChunks(HHandle, const void*) {}

// A null function brings back the level ground.
void TrnTestSetHeightFunc(CTerrain* terrain, TrnHeightFunc height) { terrain->height = height; }

// Returns 1 when the circle's bounding box overlaps the terrain. The altitude is read at the
// centre, even when the centre itself lies outside. On a miss altitude becomes 0 and normal is not
// written; either pointer may be null.
int TrnQueryAltitude(CTerrain* terrain, const TrnCircle& circle, float* altitude, CVector3* normal) {
    ASSERT_TEXT(terrain, "terrain");
    ASSERT_TEXT(circle.radius >= 0, "circle.radius >= 0");
    // A radius of 0 would give a box without width, which the strict comparisons below would
    // reject everywhere.
    const float r = std::max(circle.radius, 1.0f);
    const MapRect& m = terrain->mapRect;
    if (!(std::max(circle.x - r, m.x0) < std::min(circle.x + r, m.x1)) ||
        !(std::max(circle.y - r, m.y0) < std::min(circle.y + r, m.y1))) {
        if (altitude)
            *altitude = 0;
        return 0;
    }
    if (altitude)
        *altitude = HeightAt(terrain, circle.x, circle.y);
    // The normal is that of level ground, even when a height function shapes the terrain.
    if (normal)
        *normal = CVector3{0, 0, -1.0f};
    return 1;
}

void TrnQueryNormal(CTerrain* terrain, const TrnCircle& circle, CVector3* normal) {
    CheckClient(terrain);
    ASSERT_TEXT(circle.radius >= 0, "circle.radius >= 0");
    *normal = CVector3{0, 0, -1.0f};
}

void TrnNormalAtPoint(CTerrain* terrain, const CVector2&, CVector3* normal) {
    CheckClient(terrain);
    *normal = CVector3{0, 0, -1.0f};
}

int TrnIntersectSegmentPoints(CTerrain* terrain, const CVector3& start, const CVector3& end, float minFraction,
                              float* fraction) {
    ASSERT_TEXT(terrain, "terrain");
    *fraction = 0;
    // The ground under the segment's start decides the plane; a least
    // terrain is level unless a test shapes it.
    const float ground = HeightAt(terrain, start.x, start.y);
    const float dz = end.z - start.z;
    // A segment parallel to the ground reports no hit, even when it lies in the plane; this also
    // avoids dividing by zero.
    if (dz == 0)
        return 0;
    // Works from either side of the ground, as both signs cancel. From z = -100 to z = 100 with
    // ground at 0, t = 100 / 200 = 0.5.
    const float t = (ground - start.z) / dz;
    if (!(t >= minFraction && t <= 1.0f))
        return 0;
    const float x = start.x + (end.x - start.x) * t, y = start.y + (end.y - start.y) * t;
    // The plane has no end, so the crossing point itself must lie within the terrain.
    if (!InRect(terrain->mapRect, x, y))
        return 0;
    *fraction = t;
    return 1;
}

// On entry length is the reach, on a hit the distance found, both in multiples of direction, so
// they are world distances when direction has unit length. A length of 100000 is cut to 40000, and
// a hit at fraction 0.25 then returns 10000. A miss leaves length unchanged.
int TrnIntersectSegment(CTerrain* terrain, const CVector3& origin, const CVector3& direction, float* length) {
    ASSERT_TEXT(terrain, "terrain");
    const float l = std::min(*length, 40000.0f);
    float fraction;
    if (!TrnIntersectSegmentPoints(terrain, origin, origin + direction * l, 0, &fraction))
        return 0;
    *length = fraction * l;
    return 1;
}

int TrnTestSegment(CTerrain* terrain, const CVector3& start, const CVector3& end, float* fraction) {
    return TrnIntersectSegmentPoints(terrain, start, end, 0, fraction);
}

// Appends to lineVertices without clearing it and returns 1 if at least one point fell on the
// terrain.
int TrnQueryLine(CTerrain* terrain, const CVector2& start, const CVector2& end, CArray<CVector3>* lineVertices) {
    CheckClient(terrain);
    ASSERT_TEXT(lineVertices, "lineVertices");
    const float dx = end.x - start.x, dy = end.y - start.y;
    const float length = std::sqrt(dx * dx + dy * dy);
    // One sample per tile along the line, the last at its end.
    const unsigned steps = unsigned(std::min(std::ceil(length / XY_DIST), 65536.0f));
    int touched = 0;
    for (unsigned i = 1; i <= std::max(steps, 1u); ++i) {
        const float t = steps ? float(i) / float(steps) : 1.0f;
        const float x = start.x + dx * t, y = start.y + dy * t;
        if (!InRect(terrain->mapRect, x, y))
            continue;
        lineVertices->Add(CVector3{x, y, HeightAt(terrain, x, y)});
        touched = 1;
    }
    return touched;
}

void TrnBuildOverlayCircle(CTerrain* terrain, const TrnCircle& circle, HGrGeoset* geoset, uint32_t* hash,
                           int* changed) {
    CheckClient(terrain);
    CVector3 v[4];
    const bool hit = GroundQuad(terrain, circle.x - circle.radius, circle.y - circle.radius,
                                circle.x + circle.radius, circle.y + circle.radius, v);
    BuildOverlay(terrain, hit, v, geoset, hash, changed);
}

void TrnBuildOverlayQuad(CTerrain* terrain, const CVector2 quad[4], HGrGeoset* geoset, uint32_t* hash,
                         int* changed) {
    CheckClient(terrain);
    // Reduces the quad to its bounding box, so the corners may come in any order and a rotated
    // quad yields a larger overlay than its own outline.
    float x0 = quad[0].x, x1 = quad[0].x, y0 = quad[0].y, y1 = quad[0].y;
    for (int i = 1; i < 4; ++i) {
        x0 = std::min(x0, quad[i].x);
        x1 = std::max(x1, quad[i].x);
        y0 = std::min(y0, quad[i].y);
        y1 = std::max(y1, quad[i].y);
    }
    CVector3 v[4];
    BuildOverlay(terrain, GroundQuad(terrain, x0, y0, x1, y1, v), v, geoset, hash, changed);
}

// Finds the nearest sample, accepting points up to half a tile outside the border. On 0 sample is
// not written.
int TrnWorldToSample(CTerrain* terrain, const CVector2& point, TrnDims* sample) {
    ASSERT_TEXT(sample, "coord");
    const float dx = point.x - terrain->mapRect.x0, dy = terrain->mapRect.y1 - point.y;
    const float half = XY_DIST / 2;
    if (!(dx >= -half && dx < XY_DIST * float(terrain->dims.x) + half && dy >= -half &&
          dy < XY_DIST * float(terrain->dims.y) + half))
        return 0;
    // At dx = -half, lround(-0.5) gives -1, which would wrap to a huge uint32_t without the max.
    // The strict upper bound above keeps the result from passing dims.
    sample->x = uint32_t(std::max(0L, std::lround(dx / XY_DIST)));
    sample->y = uint32_t(std::max(0L, std::lround(dy / XY_DIST)));
    return 1;
}

uint32_t TrnGetTileSurface(CTerrain* terrain, const TrnDims&) {
    ASSERT_TEXT(terrain, "terrain");
    return s_trnSurfaceCodes[0];
}

// Returns a pointer to static storage, which the caller must not free.
const uint32_t* TrnGetSurfaceCodes(CTerrain* terrain, unsigned* count) {
    ASSERT_TEXT(terrain, "terrain");
    ASSERT_TEXT(count, "count");
    *count = 1;
    return s_trnSurfaceCodes;
}

const uint32_t* TrnGetTileFlagTable(CTerrain* terrain, unsigned* count) {
    CheckClient(terrain);
    *count = 1;
    return s_trnTileFlags;
}

// x1 and y1 are exclusive. Samples sit on tile corners, so there is one more per side than there
// are tiles.
void TrnGetSampleRect(CTerrain* terrain, TrnSampleRect* rect) {
    ASSERT_TEXT(terrain, "terrain");
    *rect = {0, 0, terrain->dims.x + 1, terrain->dims.y + 1};
}

uint8_t TrnGetVertexLight(CTerrain* terrain, const TrnDims&) {
    CheckClient(terrain);
    return 0;
}

int TrnIsPointInShadow(CTerrain* terrain, const CVector2&) {
    CheckClient(terrain);
    return 0;
}

void TrnGetElementSize(CVector2* size, unsigned element) {
    switch (element) {
    case 0:
        *size = CVector2{3072.0f, 3072.0f};
        return;
    case 1:
        *size = CVector2{96.0f, 96.0f};
        return;
    default:
        ASSERT_SWITCH(element);
    }
}

namespace {

// Stores the terrain pointer without taking ownership, so the terrain must outlive the iteration.
void GridIterBegin(TrnGridIter* iter, CTerrain* terrain, const TrnSampleRect& rect) {
    ASSERT_TEXT(terrain, "terrain");
    ASSERT_TEXT(rect.x1 <= terrain->dims.x + 1, "rect.x1 <= terrain->dims.x + 1");
    ASSERT_TEXT(rect.y1 <= terrain->dims.y + 1, "rect.y1 <= terrain->dims.y + 1");
    ASSERT_TEXT(rect.x0 <= rect.x1, "rect.x0 <= rect.x1");
    ASSERT_TEXT(rect.y0 <= rect.y1, "rect.y0 <= rect.y1");
    *iter = TrnGridIter{terrain, rect, rect.x0, rect.y0};
    // With no columns, GridIterNext would still hand out x0 once per row, so y is moved to the end
    // at once. A rectangle with no rows already starts there.
    if (rect.x0 == rect.x1)
        iter->y = rect.y1;
}

// The next sample of the rectangle, row by row; false past the last.
bool GridIterNext(TrnGridIter* iter, uint32_t* x, uint32_t* y) {
    if (iter->y >= iter->rect.y1)
        return false;
    *x = iter->x;
    *y = iter->y;
    // For x 2 to 4 and y 0 to 2 the order is (2,0), (3,0), (2,1), (3,1), and then false.
    if (++iter->x >= iter->rect.x1) {
        iter->x = iter->rect.x0;
        ++iter->y;
    }
    return true;
}

}  // namespace

void TrnHeightIterBegin(TrnGridIter* iter, CTerrain* terrain, const TrnSampleRect& rect) {
    GridIterBegin(iter, terrain, rect);
}

// Sample positions are rebuilt from the grid coordinates, with y counted down from mapRect.y1, the
// reverse of TrnWorldToSample. height is not written once the rectangle is used up.
bool TrnHeightIterNext(TrnGridIter* iter, float* height) {
    uint32_t x, y;
    if (!GridIterNext(iter, &x, &y))
        return false;
    const CTerrain* t = iter->terrain;
    *height = HeightAt(t, t->mapRect.x0 + XY_DIST * float(x), t->mapRect.y1 - XY_DIST * float(y));
    return true;
}

void TrnTileIterBegin(TrnGridIter* iter, CTerrain* terrain, const TrnSampleRect& rect) {
    GridIterBegin(iter, terrain, rect);
}

// The material is 0 for each tile, the one valid index into the flag and surface tables.
bool TrnTileIterNext(TrnGridIter* iter, uint8_t* material) {
    uint32_t x, y;
    if (!GridIterNext(iter, &x, &y))
        return false;
    *material = 0;
    return true;
}
