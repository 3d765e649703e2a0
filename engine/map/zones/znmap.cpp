// The zone map: level windows around the camera, the visible lists, the
// fades and the placement export (see zones.h).
//
// Windows. Level L's cells are 96 x 2^L units; its window holds the cells
// within `cells` of the camera's cell, clipped to the map. The grid has
// twice as many columns and rows as a window is wide and is a torus: the
// cell (x, y) lives at column offsetX + x - originX (less W once it
// reaches W), so a scroll clears the cells that leave and fills those that
// enter without moving any other.
#include <algorithm>
#include <cmath>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/gr.h"
#include "engine/map/mapvis.h"
#include "engine/map/zones/zones.h"
#include "engine/model/model.h"

namespace znmap {

// Keeps one grid of cells per level around the camera and stores each cell's props in shared
// pools, one pool per chunk size. ZnUpdate scrolls the windows when the eye changes cell, then
// rebuilds the visible lists; ZnRender walks those lists, draws and fades. The lists point
// straight into the pools, which can move when they grow, so whatever fills or clears cells must
// leave propsInvalid set until the next update. A window has to be set before its cells are
// filled, and its cells cleared before it is set anew.
constexpr int32_t MARGIN[ZONE_LEVEL_COUNT] = {4, 1, 1, 1, 1};
constexpr float TIME_FACTORS[4] = {1.0f, 1.01f, 0.99f, 1.005f};
constexpr float OCCLUDER_MIN_HEIGHT = 36.0f;
constexpr int32_t JUMP_CELLS = 32;
constexpr int32_t VIS_CAMERA_BLOCK = 12;
// A cell word packs three fields: count in the top 3 bits, slots in the next 5, pool index in the
// low 24. Count 2, slots 5 and index 100 make 0x45000064. Stored counts are at least 1, so a word
// of 0 can mean an empty cell.
constexpr uint32_t COUNT_SHIFT = 29, SLOT_SHIFT = 24, INDEX_MASK = 0xFFFFFF;

// Read once when zones are created; zones that already exist keep the detail they were built with.
unsigned s_detail = 1;

// Floor rather than truncation keeps cells even across zero: -10 / 96 becomes cell -1, not 0.
// Clamping first keeps the conversion to int32_t in range.
int32_t ToCell(double v) {
    const double c = std::floor(v);
    return int32_t(c < -1e9 ? -1e9 : c > 1e9 ? 1e9 : c);
}

int32_t RoundCell(double v) {
    const double c = std::nearbyint(v);
    return int32_t(c < -1e9 ? -1e9 : c > 1e9 ? 1e9 : c);
}

// Rectangles are half open: x1 and y1 are the first cells outside.
bool InRect(const ZnCellRect& r, int32_t x, int32_t y) {
    return x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
}

bool Empty(const ZnCellRect& r) {
    return r.x0 >= r.x1 || r.y0 >= r.y1;
}

// Returns null outside the window. One subtraction is enough to wrap, since both the offset and
// the distance from the origin are below the grid size: with 48 columns, offset 40 and origin 100,
// cell 110 gives 50 and wraps to column 2.
uint32_t* CellWord(CZones* zones, uint32_t level, int32_t x, int32_t y) {
    ZnLevelWindow& w = zones->levels[level];
    if (!InRect(w.window, x, y))
        return nullptr;
    uint32_t c = uint32_t(w.offsetX + (x - w.originX)), r = uint32_t(w.offsetY + (y - w.originY));
    if (c >= w.gridW)
        c -= w.gridW;
    if (r >= w.gridH)
        r -= w.gridH;
    ASSERT_TEXT(c < w.gridW && r < w.gridH, "index < m_count");
    return &w.grid[r * w.gridW + c];
}

// A record with mipLevel 0 is skipped because its model is not closed by the pools; ZnMapStoreCell
// follows the same rule.
void ReleaseProps(ZnProp* props, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        if (props[i].mipLevel != 0)
            HandleCloseSafe(props[i].model);
}

// Must run while the window still covers the cell, or CellWord finds nothing and the props stay in
// the pool. At level 0 the cluster release comes first, so it also happens for cells without
// props.
void ClearCell(CZones* zones, uint32_t level, int32_t x, int32_t y) {
    if (level == 0)
        ZnClusterRelease(zones, x, y);
    uint32_t* word = CellWord(zones, level, x, y);
    if (!word || !*word)
        return;
    const unsigned count = *word >> COUNT_SHIFT;
    const int32_t first = int32_t(*word & INDEX_MASK);
    ASSERT_TEXT(count >= 1 && count <= SLOTS_PER_CHUNK, "propCount <= SLOTS_PER_CHUNK");
    CArray<ZnProp>& pool = zones->pools[count];
    ASSERT_TEXT(unsigned(first) + count <= pool.Count(), "index < m_count");
    ReleaseProps(pool.Ptr() + first, count);
    // The freed chunk becomes the head of the free chain for its count, linked through its first
    // record. Since a pool holds chunks of one size, any chunk on the chain fits the next cell of
    // that count.
    pool[unsigned(first)].nextFree = zones->freeHeads[count];
    zones->freeHeads[count] = first;
    *word = 0;
}

// Leaves the grid words alone but resets the offsets, so the grid must already be clear; old words
// would otherwise turn up under other cells.
void SetWindow(ZnLevelWindow* w, const ZnCellRect& rect) {
    w->window = Empty(rect) ? ZnCellRect{0, 0, 0, 0} : rect;
    w->originX = w->window.x0;
    w->originY = w->window.y0;
    w->offsetX = w->offsetY = 0;
}

// The % operator keeps the sign of the dividend, so -4 with 48 stays -4 and needs 48 added to
// become 44.
int32_t Wrap(int32_t v, uint32_t n) {
    const int32_t m = int32_t(n);
    v %= m;
    return v < 0 ? v + m : v;
}

void InitLevels(CZones* zones) {
    const MapRect& m = zones->rect;
    for (uint32_t level = 0; level < ZONE_LEVEL_COUNT; ++level) {
        ZnLevelWindow& w = zones->levels[level];
        const float size = ZONE_TILE * float(1u << level);
        // At detail 1, level 0 gets 1920 / 96 + 4 = 24 cells each way. Its larger margin matches
        // its scroll step of 4 cells: the camera can stand up to 3 cells past the window's centre
        // and still have the full distance loaded ahead.
        w.cells = int32_t(ZnLevelDistance(level, zones->detail) / size) + MARGIN[level];
        // The grid is as wide as an unclipped window, so no two cells of a window share a word.
        w.gridW = w.gridH = uint32_t(2 * w.cells);
        w.grid.SetCount(w.gridW * w.gridH);
        for (uint32_t& word : w.grid)
            word = 0;
        w.bounds = {RoundCell(double(m.x0) / size), RoundCell(double(m.y0) / size), RoundCell(double(m.x1) / size),
                    RoundCell(double(m.y1) / size)};
        w.window = {0, 0, 0, 0};
        w.originX = w.originY = w.offsetX = w.offsetY = 0;
        // One cell is held back because the camera may stand anywhere within its own cell. Level 1
        // at detail 1 has 24 cells of 192 units, so its range is 23 * 192 = 4416.
        w.range = float(w.cells - 1) * size;
    }
}

// Height is ignored, so looking down from high above does not fade props.
float HorizontalDistSq(const CZones* zones, const ZnProp& prop) {
    const float dx = prop.position.x - zones->eye.x, dy = prop.position.y - zones->eye.y;
    return dx * dx + dy * dy;
}

// Falls in a straight line from 1 at fadeStart to 0 at range: with 3416 and 4416, a distance of
// 3916 gives 0.5.
float FadeValue(float d2, float fadeStart, float range) {
    float d = d2;
    MathFastSqrt(d);
    float o = (range - d) / (range - fadeStart);
    return o < 0 ? 0 : o > 1 ? 1 : o;
}

// Distance decides first; within fadeStart, level 1 props are plainly opaque and higher levels may
// turn translucent when they stand between eye and target. The models passed in are those this
// prop has just rendered, and with none of them it cannot occlude.
void UpdateOpacity(CZones* zones, ZnProp* prop, float seconds, const HGrModel* models, unsigned count) {
    ASSERT_TEXT(prop->mipLevel > 0, "level > 0");
    const float before = prop->opacity;
    const float fadeStart = prop->layer->fadeStart, range = zones->levels[prop->mipLevel].range;
    const float d2 = HorizontalDistSq(zones, *prop);
    if (d2 > fadeStart * fadeStart) {
        prop->opacity = FadeValue(d2, fadeStart, range);
    } else if (prop->mipLevel == 1) {
        prop->opacity = 1.0f;
    } else {
        bool occluding = false;
        const ZnModelEntry* entry = prop->def->models[prop->layer->firstModel + prop->modelIndex].entry;
        if (count && !zones->paused && entry && !entry->occlusionExempt && entry->height > OCCLUDER_MIN_HEIGHT) {
            float t1, t2;
            const CVector2 start{zones->eye.x, zones->eye.y};
            const CVector2 delta{zones->target.x - zones->eye.x, zones->target.y - zones->eye.y};
            // The circle test on the ground plane is a cheap filter before the ray tests against
            // each rendered model.
            if (MathIntersectSegmentCircle(CCircle{prop->position.x, prop->position.y, prop->layer->radius}, start,
                                           delta, &t1, &t2))
                for (unsigned i = 0; i < count && !occluding; ++i) {
                    // Set anew for each model because the call receives its address. It starts at
                    // the distance from eye to target.
                    float limit = zones->distance;
                    occluding = GrModelIntersectRay(models[i], zones->eye, zones->direction, 0, &limit, 0) != 0;
                }
        }
        ZnPropFadeStep(prop, occluding, seconds);
    }
    ASSERT_TEXT(prop->opacity <= 1.0f, "prop->opacity <= 1.0f");
    ASSERT_TEXT(prop->opacity >= 0.0f, "prop->opacity >= 0.0f");
    // The model is told only about a change, sparing a call per prop and frame.
    if (prop->opacity != before && prop->model)
        ModelSetOpacity(prop->model, uint32_t(MathRoundToInt(prop->opacity * 255.0f)));
}

// Gathers levels 1 and up; level 0 is left to ZnClusterCollectVisible. A prop can enter both
// lists, since main and reflection visibility have separate bits.
void CollectVisible(CZones* zones) {
    for (uint32_t level = 1; level < ZONE_LEVEL_COUNT; ++level) {
        const ZnLevelWindow& w = zones->levels[level];
        if (Empty(w.window))
            continue;
        const unsigned vis = level - 1;
        const uint32_t *mainEnd = nullptr, *reflectEnd = nullptr;
        const uint32_t* mainBits = MapVisGetLevelBits(0, vis, &mainEnd);
        const uint32_t* reflectBits = MapVisGetLevelBits(1, vis, &reflectEnd);
        const int32_t columns = int32_t(MAP_CX >> vis);
        const int32_t rowWords = (columns + 31) >> 5;
        // A visibility block is 32 level 0 cells wide, which is 16 cells at level 1 and 2 at level
        // 4.
        const int32_t scale = 1 << (5 - level);
        for (int32_t y = w.window.y1 - 1; y >= w.window.y0; --y) {
            // Rows count down from the map's upper y edge, as visBlockY does, and are shifted so
            // that the camera's block lands on block 12 of the bit table.
            const int32_t row = (w.bounds.y1 - 1 - y) + (VIS_CAMERA_BLOCK - zones->visBlockY) * scale;
            if (row < 0 || row >= columns)
                continue;
            for (int32_t x = w.window.x0; x < w.window.x1; ++x) {
                // With the camera in block 20, level 1 cell 330 from the left edge gives 330 - 8 *
                // 16 = 202, which is bit 10 of word 6 in its row.
                const int32_t col = (x - w.bounds.x0) + (VIS_CAMERA_BLOCK - zones->visBlockX) * scale;
                if (col < 0 || col >= columns)
                    continue;
                const int32_t index = row * rowWords + (col >> 5);
                const uint32_t bit = 1u << (col & 31);
                // The end pointer is compared before the word is read, so cells past the end of
                // the table count as not visible.
                const bool main = mainBits + index < mainEnd && (mainBits[index] & bit);
                const bool reflect = reflectBits + index < reflectEnd && (reflectBits[index] & bit);
                if (!main && !reflect)
                    continue;
                ZnProp* props = nullptr;
                uint32_t slots = 0;
                const unsigned count = ZnMapGetCell(zones, level, x, y, &props, &slots);
                for (unsigned i = 0; i < count; ++i) {
                    if (main)
                        zones->mainList.Add(&props[i]);
                    if (reflect)
                        zones->reflectList.Add(&props[i]);
                }
            }
        }
    }
}

void ClearWindow(CZones* zones, uint32_t level) {
    ZnMapClearRect(zones, level, zones->levels[level].window);
    SetWindow(&zones->levels[level], ZnCellRect{0, 0, 0, 0});
}

}  // namespace znmap

void ZnSetDetail(unsigned detail) {
    znmap::s_detail = detail ? detail : 1;
}

unsigned ZnGetDetail() {
    return znmap::s_detail;
}

void ZnModelTableFree(CZones* zones);

namespace znmap {

// All windows start empty; nothing is populated until an update scrolls them.
CZones* Create(const MapRect& rect, uint32_t mapFlags, bool partition) {
    CZones* zones = new CZones();
    zones->rect = rect;
    zones->mapFlags = mapFlags;
    zones->detail = s_detail;
    zones->defArray.Add(nullptr);  // id 0 is never a definition
    zones->hasPartition = partition;
    if (partition) {
        // The partition is told where a ZnZone keeps its tags, so tagOffset has to be set before
        // zones are added.
        zones->partition.Create(CRect{rect.x0, rect.y0, rect.x1, rect.y1}, ZONE_PARTITION_TILES);
        zones->partition.m_tagOffset = MemberOffset(&ZnZone::tags);
    }
    for (CArray<ZnProp>& pool : zones->pools)
        pool.SetChunk(ZONE_POOL_GROWTH);
    InitLevels(zones);
    // The eye starts a full map size outside the map, so the first update with an eye on the map
    // sees it as moved.
    zones->eye = {rect.x0 - (rect.x1 - rect.x0), rect.y1 + (rect.y1 - rect.y0), 0};
    zones->target = {};
    zones->propsInvalid = true;
    return zones;
}

}  // namespace znmap

CZones* ZnCreate(const MapRect& rect, uint32_t mapFlags) {
    return znmap::Create(rect, mapFlags, true);
}

CZones* ZnCreateNoPartition(const MapRect& rect, uint32_t mapFlags) {
    return znmap::Create(rect, mapFlags, false);
}

// Order matters: windows and zones are emptied before the purge, because the purge spares
// definitions that are still referenced and the assertion after it expects none to remain.
void ZnDestroy(CZones* zones) {
    ASSERT_TEXT(zones, "zones");
    for (uint32_t level = 0; level < ZONE_LEVEL_COUNT; ++level)
        znmap::ClearWindow(zones, level);
    ZnClusterFreeAll(zones);
    ZnZonesClear(zones);
    if (zones->hasPartition) {
        zones->partition.Clear();
        zones->partition.Reset();
    }
    zones->zonePool.Destroy();
    ZnModelTableFree(zones);
    ZnDefPurgeUnused(zones);
    for (ZnDef* def : zones->defArray)
        ASSERT_TEXT(!def, "!*ptr");
    delete zones;
}

void ZnSetTerrain(CZones* zones, CTerrain* terrain) {
    zones->terrain = terrain;
}

void ZnSetEnvironment(CZones* zones, CEnvironment* environment) {
    zones->environment = environment;
}

// A flag of 0 pauses. Here that switches off the occlusion test, so props that had turned
// translucent fade back in.
void ZnSetUpdating(CZones* zones, int flag) {
    zones->paused = flag == 0;
}

// The returned pointer refers into the pool and is good only until that pool grows or the cell is
// cleared. An empty cell and one outside the window both give 0.
unsigned ZnMapGetCell(CZones* zones, uint32_t level, int32_t x, int32_t y, ZnProp** props, uint32_t* slots) {
    *props = nullptr;
    *slots = 0;
    const uint32_t* word = znmap::CellWord(zones, level, x, y);
    if (!word || !*word)
        return 0;
    const unsigned count = *word >> znmap::COUNT_SHIFT;
    const unsigned first = *word & znmap::INDEX_MASK;
    ASSERT_TEXT(first + count <= zones->pools[count].Count(), "index < m_count");
    *props = zones->pools[count].Ptr() + first;
    *slots = (*word >> znmap::SLOT_SHIFT) & 0x1F;
    return count;
}

// Takes over the props' models: they are either kept in the pool or closed here, so the caller
// must not close them afterwards.
void ZnMapStoreCell(CZones* zones, uint32_t level, int32_t x, int32_t y, unsigned count, uint32_t slots,
                    const ZnProp* props) {
    ASSERT_TEXT(count, "propCount");
    ASSERT_TEXT(count <= SLOTS_PER_CHUNK, "propCount <= SLOTS_PER_CHUNK");
    uint32_t* word = znmap::CellWord(zones, level, x, y);
    CArray<ZnProp>& pool = zones->pools[count];
    int32_t first = zones->freeHeads[count];
    // The limit applies only when the pool would have to grow; a chunk from the free chain is
    // still used when the pool is full.
    if (word && first < 0 && pool.Count() + count > ZONE_MAX_POOL_RECORDS) {
        if (!zones->poolFullLogged) {
            zones->poolFullLogged = true;
            LogMsg(2, "Zones: more than %u decoration props of %u a cell; the rest are left out",
                   ZONE_MAX_POOL_RECORDS, count);
        }
        word = nullptr;
    }
    if (!word) {
        // Nowhere to keep them: their models go.
        for (unsigned i = 0; i < count; ++i)
            if (props[i].mipLevel != 0 && props[i].model)
                HandleClose(props[i].model);
        return;
    }
    ASSERT_TEXT(!*word, "!cell");
    if (first >= 0) {
        // The next link is read before the props are copied in, since the copy overwrites the
        // record that holds it.
        zones->freeHeads[count] = pool[unsigned(first)].nextFree;
    } else {
        first = int32_t(pool.Count());
        pool.SetCount(pool.Count() + count);
    }
    for (unsigned i = 0; i < count; ++i)
        pool[unsigned(first) + i] = props[i];
    *word = uint32_t(count) << znmap::COUNT_SHIFT | (slots & 0x1F) << znmap::SLOT_SHIFT | uint32_t(first);
}

// Sets the opacity at once from distance alone, without timers or occlusion. It changes only the
// field; the model itself is not told.
void ZnMapFadeByDistance(const CZones* zones, ZnProp* prop) {
    const float range = zones->levels[prop->mipLevel].range, fadeStart = prop->layer->fadeStart;
    const float d2 = znmap::HorizontalDistSq(zones, *prop);
    if (d2 >= range * range)
        prop->opacity = 0;
    else if (d2 > fadeStart * fadeStart)
        prop->opacity = znmap::FadeValue(d2, fadeStart, range);
    else
        prop->opacity = 1.0f;
}

// The level's window must already cover the rectangle, as cells outside have no word to be stored
// in. All cells are populated before the first cluster is built.
void ZnMapFillRect(CZones* zones, uint32_t level, const ZnCellRect& rect) {
    for (int32_t y = rect.y0; y < rect.y1; ++y)
        for (int32_t x = rect.x0; x < rect.x1; ++x)
            ZnPopulateChunk(zones, level, x, y);
    // Level 0 draws as clusters of 4 x 4 cells from the rectangle's corner.
    if (level == 0)
        for (int32_t y = rect.y0; y < rect.y1; y += 4)
            for (int32_t x = rect.x0; x < rect.x1; x += 4)
                ZnClusterBuild(zones, {x, y, std::min(x + 4, rect.x1), std::min(y + 4, rect.y1)});
}

void ZnMapClearRect(CZones* zones, uint32_t level, const ZnCellRect& rect) {
    for (int32_t y = rect.y0; y < rect.y1; ++y)
        for (int32_t x = rect.x0; x < rect.x1; ++x)
            znmap::ClearCell(zones, level, x, y);
}

// Moves a window to the given centre, reusing the cells that stay. It does not set propsInvalid;
// the caller has to, because filling can move the pools.
void ZnMapScroll(CZones* zones, uint32_t level, int32_t cx, int32_t cy) {
    using namespace znmap;
    ZnLevelWindow& w = zones->levels[level];
    ZnCellRect next{cx - w.cells, cy - w.cells, cx + w.cells, cy + w.cells};
    MathRectIntersect(&next, next, w.bounds);
    if (Empty(next))
        next = {0, 0, 0, 0};
    const ZnCellRect old = w.window;
    if (next.x0 == old.x0 && next.y0 == old.y0 && next.x1 == old.x1 && next.y1 == old.y1)
        return;
    ZnCellRect overlap;
    MathRectIntersect(&overlap, old, next);
    if (!Empty(old) && !Empty(next) && !Empty(overlap)) {
        // Leaving cells are cleared first, while the old origin and offset still find their words.
        for (int32_t y = old.y0; y < old.y1; ++y)
            for (int32_t x = old.x0; x < old.x1; ++x)
                if (!InRect(next, x, y))
                    ClearCell(zones, level, x, y);
        // Offset and origin shift by the same amount, so cells that stay keep their column. Moving
        // the origin from 10 to 14 turns offset 0 into 4, and cell 14 is at column 4 before and
        // after.
        w.offsetX = Wrap(w.offsetX + (next.x0 - w.originX), w.gridW);
        w.offsetY = Wrap(w.offsetY + (next.y0 - w.originY), w.gridH);
        w.originX = next.x0;
        w.originY = next.y0;
        w.window = next;
        for (int32_t y = next.y0; y < next.y1; ++y)
            for (int32_t x = next.x0; x < next.x1; ++x)
                if (!InRect(old, x, y))
                    ZnPopulateChunk(zones, level, x, y);
        if (level == 0)
            for (int32_t y = next.y0; y < next.y1; y += 4)
                for (int32_t x = next.x0; x < next.x1; x += 4) {
                    const ZnCellRect block{x, y, std::min(x + 4, next.x1), std::min(y + 4, next.y1)};
                    // Both are rectangles, so if two opposite corners of the block lie in the old
                    // window, the whole block does and its cluster is kept.
                    if (!InRect(old, block.x0, block.y0) || !InRect(old, block.x1 - 1, block.y1 - 1))
                        ZnClusterBuild(zones, block);
                }
    } else {
        // With no overlap, or with either window empty, nothing can be reused.
        ZnMapClearRect(zones, level, old);
        SetWindow(&w, next);
        ZnMapFillRect(zones, level, w.window);
    }
}

// Drops and repopulates every level in place, coarsest first. The window is copied beforehand
// because ClearWindow empties it.
void ZnMapRefill(CZones* zones) {
    for (uint32_t level = ZONE_LEVEL_COUNT; level-- > 0;) {
        ZnLevelWindow& w = zones->levels[level];
        const ZnCellRect window = w.window;
        znmap::ClearWindow(zones, level);
        znmap::SetWindow(&w, window);
        ZnMapFillRect(zones, level, w.window);
    }
    zones->propsInvalid = true;
}

// Must run before ZnRender, which asserts that the lists are valid. When neither eye nor target
// has moved and nothing else set propsInvalid, it returns early and the existing lists stay in
// use.
void ZnUpdate(CZones* zones, const CVector3& eye, const CVector3& target) {
    using namespace znmap;
    ASSERT_TEXT(zones, "zones");
    if (eye.x != zones->eye.x || eye.y != zones->eye.y) {
        const CVector3 old = zones->eye;
        zones->eye = eye;
        zones->propsInvalid = true;
        const int32_t ox = ToCell(double(old.x) / ZONE_TILE), oy = ToCell(double(old.y) / ZONE_TILE);
        const int32_t nx = ToCell(double(eye.x) / ZONE_TILE), ny = ToCell(double(eye.y) / ZONE_TILE);
        if (ox != nx || oy != ny) {
            const bool jump = std::abs(int64_t(nx) - ox) > JUMP_CELLS || std::abs(int64_t(ny) - oy) > JUMP_CELLS;
            for (uint32_t level = ZONE_LEVEL_COUNT - 1; level >= 1; --level)
                if (jump || (ox >> level) != (nx >> level) || (oy >> level) != (ny >> level))
                    ZnMapScroll(zones, level, nx >> level, ny >> level);
            // Level 0 moves in steps of 4 cells, matching its clusters; cell 18 centres the window
            // on 16.
            if (jump || (ox >> 2) != (nx >> 2) || (oy >> 2) != (ny >> 2))
                ZnMapScroll(zones, 0, nx & ~3, ny & ~3);
        }
    } else if (target.x != zones->target.x || target.y != zones->target.y || target.z != zones->target.z) {
        zones->target = target;
        zones->propsInvalid = true;
    }
    // A visible cluster built before its ground's light texture existed
    // gets its lit material now.
    if (ZnClusterRetryLight(zones))
        zones->propsInvalid = true;
    if (!zones->propsInvalid)
        return;
    CVector3 d{target.x - eye.x, target.y - eye.y, target.z - eye.z};
    float lengthSq = d.x * d.x + d.y * d.y + d.z * d.z;
    zones->distance = std::sqrt(lengthSq);
    // When eye and target coincide, the previous direction is kept rather than dividing by zero.
    if (lengthSq > 0) {
        const float inverse = 1.0f / zones->distance;
        zones->direction = {d.x * inverse, d.y * inverse, d.z * inverse};
    }
    // Needed when the eye moved, since that branch above does not store the target.
    zones->target = target;
    const MapRect& m = zones->rect;
    // Clamping keeps the camera's block on the map even when the eye is outside it.
    const float ex = eye.x < m.x0 ? m.x0 : eye.x > m.x1 ? m.x1 : eye.x;
    const float ey = eye.y < m.y0 ? m.y0 : eye.y > m.y1 ? m.y1 : eye.y;
    // Shifting by 5 turns cells into blocks of 32: 5000 units from the edge is cell 52, block 1.
    zones->visBlockX = ToCell(double(ex - m.x0) / ZONE_TILE) >> 5;
    zones->visBlockY = ToCell(double(m.y1 - ey) / ZONE_TILE) >> 5;
    zones->mainList.Clear();
    zones->reflectList.Clear();
    CollectVisible(zones);
    ZnClusterCollectVisible(zones);
    zones->propsInvalid = false;
}

// The timer delays both directions, so brief changes do not make a prop flicker. A prop that has
// faded fully back in waits 1.5 seconds when it next occludes, then drops by 2 per second to 0.2,
// which takes 0.4 seconds from full. Once clear, the timer must climb to 0.5 before opacity rises
// by 4 per second.
void ZnPropFadeStep(ZnProp* prop, bool occluding, float seconds) {
    if (occluding) {
        // Comparing with exactly 0 works because the countdown is clamped to 0.
        if (prop->fadeTimer != 0) {
            const float t = prop->fadeTimer - seconds;
            prop->fadeTimer = t > 0 ? t : 0;
        } else if (prop->opacity > 0.2f) {
            const float o = prop->opacity - 2 * seconds;
            prop->opacity = o <= 0.2f ? 0.2f : o;
        }
    } else if (prop->fadeTimer < 0.5f) {
        const float t = prop->fadeTimer + seconds;
        prop->fadeTimer = t < 0.5f ? t : 0.5f;
    } else if (prop->opacity < 1.0f) {
        const float o = prop->opacity + 4 * seconds;
        if (o >= 1.0f) {
            prop->opacity = 1.0f;
            // Completing the fade-in earns the longer delay; a prop interrupted earlier has at
            // most 0.5 seconds left from the branch above.
            prop->fadeTimer = 1.5f;
        } else {
            prop->opacity = o;
        }
    }
}

// Pass 0 draws the main view, any other pass the reflection. Only pass 0 drops props beyond their
// level's range and updates opacity.
void ZnRender(CZones* zones, unsigned pass, float elapsed, float windSway, uint32_t frameCount,
              CArray<HGrModel>* models) {
    using namespace znmap;
    ASSERT_TEXT(zones, "zones");
    ASSERT_TEXT(models, "models");
    ASSERT_TEXT(!zones->propsInvalid, "!m_propsInvalid");
    const CArray<ZnProp*>& list = pass ? zones->reflectList : zones->mainList;
    uint32_t k = frameCount;
    for (ZnProp* prop : list) {
        if (pass == 0) {
            ASSERT_TEXT(prop->mipLevel > 0, "prop->mipLevel > 0");
            const float range = zones->levels[prop->mipLevel].range;
            if (!(HorizontalDistSq(zones, *prop) < range * range))
                continue;
        }
        if (!prop->model)
            continue;
        float time = 0;
        // The stamp lets a prop's animation advance once per frame; when a second pass draws it
        // again, the time is 0. The factors vary the speed slightly from prop to prop, and
        // starting from frameCount rotates them between frames.
        if (prop->frameStamp != int32_t(frameCount)) {
            ++k;
            time = elapsed * TIME_FACTORS[k & 3];
        }
        // Marks where this prop's models begin, so UpdateOpacity tests only those. The pointer is
        // taken after ModelRender, which may have moved the array by adding to it.
        const unsigned first = models->Count();
        ModelRender(prop->model, time, models, pass ? 2 : 0);
        if (pass == 0)
            UpdateOpacity(zones, prop, elapsed, models->Ptr() + first, models->Count() - first);
        prop->frameStamp = int32_t(frameCount);
    }
    ZnClusterRender(zones, pass, models);
    ZnClusterSway(zones, elapsed, windSway);
}

// Exports placements by running the normal fill over the whole map, block by block, in the live
// grids. The live windows from minLevel up are therefore emptied first and filled again at the
// end; lower levels are not touched.
void ZnGetPlacementArray(CZones* zones, unsigned minLevel, bool sizeOnly, CArray<ZnPlacement>* placements) {
    using namespace znmap;
    ASSERT_TEXT(zones, "zones");
    ASSERT_TEXT(minLevel < ZONE_LEVEL_COUNT, "minMipLevel < ZONE_LEVEL_COUNT");
    ASSERT_TEXT(placements, "placementArray");
    ZnSetExport(zones, placements, sizeOnly);
    ZnCellRect saved[ZONE_LEVEL_COUNT];
    for (uint32_t level = ZONE_LEVEL_COUNT; level-- > minLevel;) {
        saved[level] = zones->levels[level].window;
        ClearWindow(zones, level);
    }
    const ZnLevelWindow& base = zones->levels[minLevel];
    // Blocks are one grid wide, the largest area the minLevel grid can hold at once.
    for (int32_t by = base.bounds.y0; by < base.bounds.y1; by += int32_t(base.gridH))
        for (int32_t bx = base.bounds.x0; bx < base.bounds.x1; bx += int32_t(base.gridW)) {
            ZnCellRect rect[ZONE_LEVEL_COUNT];
            rect[minLevel] = {bx, by, std::min(bx + int32_t(base.gridW), base.bounds.x1),
                              std::min(by + int32_t(base.gridH), base.bounds.y1)};
            for (uint32_t level = minLevel + 1; level < ZONE_LEVEL_COUNT; ++level) {
                const ZnCellRect& below = rect[level - 1];
                const ZnCellRect& b = zones->levels[level].bounds;
                // Each coarser rectangle covers the one below it and reaches one cell further on
                // the low sides, within bounds: 48 to 96 becomes 23 to 48.
                rect[level] = {std::max(b.x0, (below.x0 >> 1) - 1), std::max(b.y0, (below.y0 >> 1) - 1),
                               std::min(b.x1, (below.x1 + 1) >> 1), std::min(b.y1, (below.y1 + 1) >> 1)};
                ASSERT(rect[level].x1 - rect[level].x0 <= int32_t(zones->levels[level].gridW));
                ASSERT(rect[level].y1 - rect[level].y0 <= int32_t(zones->levels[level].gridH));
            }
            // Coarse levels are filled before fine ones, the same order as in ZnMapRefill.
            for (uint32_t level = ZONE_LEVEL_COUNT; level-- > minLevel;) {
                SetWindow(&zones->levels[level], rect[level]);
                ZnMapFillRect(zones, level, zones->levels[level].window);
            }
            for (uint32_t level = ZONE_LEVEL_COUNT; level-- > minLevel;)
                ClearWindow(zones, level);
        }
    // Export ends before the live windows are refilled, so that refill is not exported as well.
    ZnSetExport(zones, nullptr, false);
    for (uint32_t level = ZONE_LEVEL_COUNT; level-- > minLevel;) {
        SetWindow(&zones->levels[level], saved[level]);
        ZnMapFillRect(zones, level, zones->levels[level].window);
    }
    zones->propsInvalid = true;
}
