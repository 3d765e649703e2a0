/*
 * Builds and tears down the client terrain record, holds the module-wide terrain preferences and
 * view scale, and converts between world coordinates and grid samples. Creation first fits the map
 * rectangle to whole chunks, then sets up the record's managers, applies the texture preferences
 * and fills the grids with flat starting values. Preferences live outside any record, so a stored
 * value reaches an existing terrain only through TrnApplyTexPrefs. The conversions count samples
 * from the rectangle's left and top edges, so sample y grows as world y falls.
 */
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnoverlay.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/memory.h"
#include "base/rtl/log.h"
#include "engine/map/terrain/trnlod.h"
#include "engine/map/terrain/trnstitch.h"
#include "engine/map/terrain/trnupdate.h"

namespace terrain {

// These initial values are also what TrnResetModuleState goes back to.
struct Prefs {
    unsigned texQuality = 2;
    unsigned reflections = 1;
};
Prefs s_prefs;            // the terrain preferences of the map
float s_viewScale = 1.0f;  // the view-radius factor

// Indexed by the budget argument of TrnRunBudget, so the order of the values matters to its
// callers.
const uint32_t s_budgetLevels[MAP_TERRAIN_BUDGETS] = {3000, 5000, 5000000};

}  // namespace terrain

void TrnAssertClient(const CTerrain* terrainPtr) {
    ASSERT(terrainPtr);
    ASSERT_TEXT(terrainPtr->type == TERRAIN_TYPE_CLIENT, "terrainPtr->type == TERRAIN_TYPE_CLIENT");
}

// Rounds each side up to whole chunks and resizes the rectangle to match. On failure both outputs
// are left untouched.
bool TrnAdjustDims(CRect* mapRect, TrnDims* dims) {
    float width = mapRect->x1 - mapRect->x0, height = mapRect->y1 - mapRect->y0;
    // The rectangle comes from the map file: a bad one is data, not a bug.
    if (!std::isfinite(width) || !std::isfinite(height) || width < 0 || height < 0)
        return false;
    // Checked before the conversion to an integer, so that a huge extent never reaches
    // MathRoundToInt.
    const float limit = float(TRN_MAX_DIMS) * XY_DIST + XY_DIST / 2;
    if (width >= limit || height >= limit)
        return false;
    unsigned sides[2];
    const float extents[2] = {width, height};
    for (int i = 0; i < 2; ++i) {
        unsigned side = unsigned(MathRoundToInt(extents[i] / float(XY_DIST)));
        // A side that rounds to no samples, such as that of an empty rectangle, still gets a
        // terrain.
        if (!side)
            side = 64;
        // Rounds up to a multiple of CHUNK_SIZE: CHUNK_SIZE + 1 becomes 2 * CHUNK_SIZE, while an
        // exact multiple stays as it is.
        side = (side + CHUNK_SIZE - 1) / CHUNK_SIZE * CHUNK_SIZE;
        if (side > TRN_MAX_DIMS)
            return false;
        sides[i] = side;
    }
    *dims = {sides[0], sides[1]};
    // The left and top edges stay fixed because samples are counted from them; the right and
    // bottom edges move to fit the rounded dims.
    mapRect->x1 = mapRect->x0 + float(XY_DIST * dims->x);
    mapRect->y0 = mapRect->y1 - float(XY_DIST * dims->y);
    return true;
}

namespace terrain {

// Fills the regular blocks of a grid with one value (the edge strips stay
// as built).
template <class T>
void FillBlocks(CTrnGrid<T>* grid, T value, bool withStrips) {
    T* p = grid->m_blocks;
    // The extra blocks are taken to follow the regular ones directly in m_blocks, so one run
    // covers both when withStrips is set.
    uint32_t blocks = grid->RegularBlockCount() + (withStrips ? grid->ExtraBlockCount() : 0);
    std::fill_n(p, size_t(blocks) * TRN_BLOCK_ELEMENTS, value);
}

}  // namespace terrain

// Steps 1 to 4 of a new terrain, shared with the import: the record and its
// empty grids, states and preferences for dims and rect.
CTerrain* TrnCreateRecord(const CRect& mapRect, const TrnDims& dims, uint32_t createFlags) {
    // The dims must already have passed TrnAdjustDims: the division into chunks drops any
    // remainder.
    CTerrain* terrain = new CTerrain;
    terrain->type = TERRAIN_TYPE_CLIENT;
    terrain->dims = dims;
    terrain->chunkDims = {dims.x / CHUNK_SIZE, dims.y / CHUNK_SIZE};
    terrain->createFlags = createFlags;
    terrain->mapRect = mapRect;
    TrnMapMgrInit(&terrain->mapMgr, dims);
    terrain->debugEdges = false;
    TrnChunkMgrInit(&terrain->chunks, dims);
    TrnTaskMgrInit(&terrain->tasks);
    TrnTexInit(&terrain->tex);
    terrain->update = CTrnUpdate{};
    // Has to come after the managers and the update state are set up: on a change of quality it
    // reads the update window, sets an update flag and runs tasks.
    TrnApplyTexPrefs(terrain);
    if (createFlags & 0x20)
        terrain->tex.m_option = 1;
    return terrain;
}

// Works on a copy of the rectangle, since the adjustment changes it; the log line reports the
// caller's own values. Returns null if the rectangle is unusable.
CTerrain* TrnCreate(const CRect& mapRect, uint32_t createFlags) {
    CRect rect = mapRect;
    TrnDims dims;
    if (!TrnAdjustDims(&rect, &dims)) {
        LogMsg(2, "Terrain: the map rectangle (%g, %g, %g, %g) gives no terrain.", double(mapRect.x0),
               double(mapRect.y0), double(mapRect.x1), double(mapRect.y1));
        return nullptr;
    }
    CTerrain* terrain = TrnCreateRecord(rect, dims, createFlags);
    CTrnMapMgr& mgr = terrain->mapMgr;
    terrain::FillBlocks(&mgr.m_heights, -100.0f, false);
    // Every tile id is 0, which goes with the one-entry tile type table set below.
    terrain::FillBlocks(&mgr.m_tileIds, uint8_t(0), true);
    const uint8_t tileType = 0;
    const uint32_t surfaceCode = 0;
    TrnMapSetTileTypes(&mgr, 1, &tileType);
    TrnMapSetSurfaceCodes(&mgr, 1, &surfaceCode);
    float intensity = TrnTexDefaultIntensity(terrain->tex);
    TrnMapInitFlatShadows(&mgr);
    // Intensity is stored as a byte, so 0.2 becomes 51 and 1.0 becomes 255.
    terrain::FillBlocks(&mgr.m_intensity, uint8_t(MathRoundToInt(intensity * 255.0f)), true);
    TrnTexLoadTiles(&terrain->tex, 0, nullptr);
    return terrain;
}

// The managers are members of the record, so their contents are released before the record itself
// is deleted. The terrain must not be null.
void TrnDestroy(CTerrain* terrain) {
    ASSERT(terrain);
    TrnTaskMgrDestroy(&terrain->tasks);
    MemFree(terrain->update.m_fullDetailVertices);
    TrnSplitNodesRelease();
    TrnOverlayRelease();
    TrnTexDestroy(&terrain->tex);
    TrnChunkMgrDestroy(&terrain->chunks);
    TrnMapMgrFree(&terrain->mapMgr);
    delete terrain;
}

void TrnEnableUpdates(CTerrain* terrain, int enable) {
    TrnAssertClient(terrain);
    if (enable)
        terrain->update.m_flags &= ~TRN_UPDATE_PAUSED;
    else
        terrain->update.m_flags |= TRN_UPDATE_PAUSED;
}

// Only stores the task limit for later updates and runs nothing itself; budget 1, for example,
// stores 5000.
void TrnRunBudget(CTerrain* terrain, unsigned budget) {
    TrnAssertClient(terrain);
    ASSERT_TEXT(budget < MAP_TERRAIN_BUDGETS, "budget < MAP_TERRAIN_BUDGETS");
    terrain->update.m_budgetLevel = terrain::s_budgetLevels[budget];
}

void TrnSetViewScale(float factor) {
    // A factor of 0 stands for the default scale.
    terrain::s_viewScale = factor == 0 ? 1.0f : factor;
}

// Converts a world distance to whole chunks, from 3 to 4096: 4.4 chunks gives 4, and 1 chunk gives
// 3. The view scale is not applied here.
void TrnSetViewRadius(CTerrain* terrain, float distance) {
    TrnAssertClient(terrain);
    const float limit = 4096.0f * TRN_CHUNK_WORLD;
    // Clipped before rounding to keep a huge distance within the integer's range. A NaN fails the
    // comparison and so takes the limit.
    float clipped = distance < limit ? distance : limit;
    int radius = MathRoundToInt(clipped / TRN_CHUNK_WORLD);
    terrain->update.m_viewRadius = uint32_t(radius < 3 ? 3 : radius);
}

float TrnGetViewScale() {
    return terrain::s_viewScale;
}

// Makes a stored texture quality take effect on this terrain. If the quality already matches,
// nothing is rebuilt.
void TrnApplyTexPrefs(CTerrain* terrain) {
    TrnAssertClient(terrain);
    if (terrain->tex.m_quality == terrain::s_prefs.texQuality)
        return;
    TrnTexSetQuality(&terrain->tex, terrain::s_prefs.texQuality);
    // The live chunks are built again at the new quality, starting now.
    TrnRefreshRect(terrain, terrain->update.m_window, 0);
    terrain->update.m_flags |= TRN_UPDATE_RESCAN;
    TrnRunTasks(terrain, 5000);
}

// An unknown preference ends in ErrAssert here, whereas TrnSetPref ignores it.
int TrnGetPref(unsigned pref) {
    switch (pref) {
        case MAP_PREF_REFLECTIONS:
            return int(terrain::s_prefs.reflections);
        case MAP_PREF_TEX_QUALITY:
            return int(terrain::s_prefs.texQuality);
        default:
            ErrAssert("No valid case for switch variable '\"Invalid pref\"'", __FILE__, __LINE__);
    }
}

// Stores the value only; existing terrains keep their texture quality until TrnApplyTexPrefs runs.
void TrnSetPref(unsigned pref, int value) {
    switch (pref) {
        case MAP_PREF_REFLECTIONS:
            terrain::s_prefs.reflections = unsigned(value);
            ASSERT_TEXT(terrain::s_prefs.reflections < MAP_PREF_REFLECTIONS_TERM,
                        "s_prefs.reflections < MAP_PREF_REFLECTIONS_TERM");
            break;
        case MAP_PREF_TEX_QUALITY:
            // The cast turns a negative value into a very large one, so the single upper check
            // covers both ends.
            terrain::s_prefs.texQuality = unsigned(value);
            ASSERT_TEXT(terrain::s_prefs.texQuality < MAP_PREF_TEX_QUALITY_TERM,
                        "s_prefs.texQuality < MAP_PREF_TEX_QUALITY_TERM");
            break;
        default:
            break;
    }
}

void TrnResetModuleState() {
    terrain::s_prefs = terrain::Prefs{};
    terrain::s_viewScale = 1.0f;
    TrnLodReset();
}

// ---------------------------------------------------------------- coordinates

int TrnWorldToSample(const CTerrain* terrain, const CVector2& coord, TrnDims* sample) {
    // Finds the nearest sample, accepting points up to half a sample outside the map. Returns 0
    // and leaves sample alone when the point is further out.
    ASSERT(terrain);
    ASSERT(sample);
    float dx = coord.x - terrain->mapRect.x0;
    float dy = terrain->mapRect.y1 - coord.y;
    float half = float(XY_DIST) / 2;
    // Written as a negated range test so that a NaN coordinate is rejected too.
    if (!(dx >= -half && dx < float(XY_DIST * terrain->dims.x) + half))
        return 0;
    if (!(dy >= -half && dy < float(XY_DIST * terrain->dims.y) + half))
        return 0;
    sample->x = uint32_t(MathRoundToInt(dx / float(XY_DIST)));
    sample->y = uint32_t(MathRoundToInt(dy / float(XY_DIST)));
    return 1;
}

// Gives the samples a world rectangle covers, as a half-open range clipped to the map, and returns
// whether any are left. centre and size may be null.
int TrnWorldRectToSampleRect(const CTerrain* terrain, const CRect& worldRect, unsigned alignment,
                             TrnSampleRect* vertexRect, TrnDims* centre, TrnDims* size) {
    ASSERT(terrain);
    ASSERT(vertexRect);
    ASSERT_TEXT(worldRect.x1 >= worldRect.x0, "worldRect.x1 >= worldRect.x0");
    ASSERT_TEXT(worldRect.y1 >= worldRect.y0, "worldRect.y1 >= worldRect.y0");
    ASSERT_TEXT(MathBitCount(alignment) == 1, "MathBitCount(alignment) == 1");
    const float d = float(XY_DIST);
    const CRect& map = terrain->mapRect;
    float hw = (worldRect.x1 - worldRect.x0) / 2, hh = (worldRect.y1 - worldRect.y0) / 2;
    // Snaps the centre to the sample grid but keeps the half extents. A rectangle 4 samples wide
    // centred at 10.3 is centred at 10 and runs from 8 to 12.
    float cx = float(MathRoundToInt((worldRect.x0 + hw) / d)) * d;
    float cy = float(MathRoundToInt((worldRect.y0 + hh) / d)) * d;
    float left = cx - hw, right = cx + hw, bottom = cy - hh, top = cy + hh;
    // Counts both end samples, so 8 to 12 gives 5. Taken before clipping, the size does not shrink
    // at the map's edge.
    if (size)
        *size = {uint32_t(MathRoundToInt(right / d) - MathRoundToInt(left / d) + 1),
                 uint32_t(MathRoundToInt(top / d) - MathRoundToInt(bottom / d) + 1)};
    left = left > map.x0 ? left : map.x0;
    right = right < map.x1 ? right : map.x1;
    bottom = bottom > map.y0 ? bottom : map.y0;
    top = top < map.y1 ? top : map.y1;
    // Stays all zero when the rectangle misses the map; the alignment below keeps it so, and the
    // function returns 0.
    TrnSampleRect r{};
    if (right >= left && top >= bottom) {
        r.x0 = MathRoundToUnsigned((left - map.x0) / d);
        r.x1 = MathRoundToUnsigned((right - map.x0) / d) + 1;
        r.y0 = MathRoundToUnsigned((map.y1 - top) / d);
        r.y1 = MathRoundToUnsigned((map.y1 - bottom) / d) + 1;
    }
    // Widens the range to multiples of the alignment, which the masks need to be a power of two:
    // with 8, the range 5 to 14 becomes 0 to 16. The ends are then capped at dims, whereas an
    // unaligned range can end at dims + 1.
    if (alignment > 1) {
        r.x0 &= ~(alignment - 1);
        r.y0 &= ~(alignment - 1);
        r.x1 = (r.x1 + alignment - 1) & ~(alignment - 1);
        r.y1 = (r.y1 + alignment - 1) & ~(alignment - 1);
        r.x1 = r.x1 < terrain->dims.x ? r.x1 : terrain->dims.x;
        r.y1 = r.y1 < terrain->dims.y ? r.y1 : terrain->dims.y;
    }
    *vertexRect = r;
    // Uses the snapped centre from before clipping, so it can lie outside vertexRect.
    if (centre)
        *centre = {uint32_t(MathRoundToInt((cx - map.x0) / d)), uint32_t(MathRoundToInt((map.y1 - cy) / d))};
    return r.x1 > r.x0 && r.y1 > r.y0;
}

// Element 0 is a whole chunk and element 1 a single grid step, both in world units.
void TrnGetElementSize(CVector2* size, unsigned element) {
    switch (element) {
        case 0:
            *size = {TRN_CHUNK_WORLD, TRN_CHUNK_WORLD};
            break;
        case 1:
            *size = {float(XY_DIST), float(XY_DIST)};
            break;
        default:
            ASSERT_SWITCH(element);
    }
}

// A side of dims steps has dims + 1 samples, and the end is exclusive; this matches
// TrnWorldToSample, which can return dims itself as an index.
void TrnGetSampleRect(const CTerrain* terrain, TrnSampleRect* rect) {
    *rect = {0, 0, terrain->dims.x + 1, terrain->dims.y + 1};
}
