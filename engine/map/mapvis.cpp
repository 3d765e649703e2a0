// The visibility grid (see mapvis.h for the concepts).
//
// State (game thread only), all sized at start-up:
//   s_grid      the 400 x 400 block heights of the window, rows of 416
//   s_cache     26 x 26 chunk entries, (cx mod 26) + 26 (cy mod 26)
//   s_traced    the rays' bits per type, 400 rows of 13 words
//   s_level     the per-frame levels per type: 400 >> L rows of 13, 7, 4,
//               2 and 1 words
//   s_pair      byte v has bit k set when bit 2k or 2k + 1 of v is set
//
// The grid reads only the terrain's heights and the map's checked
// visibility profiles; nothing here comes from outside.
#include "engine/map/mapvis.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/gr.h"
#include "engine/gr/grtransform.h"
#include "engine/map/griditer.h"
#include "engine/map/mapint.h"
#include "engine/map/mapstate.h"
#include "engine/map/terrain/terrain.h"

namespace mapvis {

constexpr float BLOCK_SIZE = 192.0f;
constexpr float TILE_SIZE = 96.0f;
constexpr int WINDOW_TILES = 800;
constexpr int CHUNKS_BEFORE = 12;
constexpr unsigned BLOCKS_PER_CHUNK = 16;
constexpr unsigned CACHE_SIDE = 26;
constexpr unsigned GRID_STRIDE = 416;
constexpr float OUTSIDE = -3.4028235e38f;
constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float RETRACE_RISE = 50.0f;
constexpr float NEAR_HIDDEN_STEPS = 10.0f;
constexpr int CAMERA_BLOCK_MIN = CHUNKS_BEFORE * BLOCKS_PER_CHUNK;  // 192
constexpr int CAMERA_BLOCK_END = CAMERA_BLOCK_MIN + BLOCKS_PER_CHUNK;
constexpr int LAST = int(MAP_CX) - 1;
// A walk never takes more steps than the window is wide; the bound keeps a
// camera at a height that is not a number from walking for ever.
constexpr unsigned MAX_STEPS = 2 * MAP_CX;

constexpr unsigned LEVEL_WORDS[MAP_VIS_LEVELS] = {13, 7, 4, 2, 1};
constexpr unsigned LevelRows(unsigned level) { return MAP_CY >> level; }
constexpr unsigned LevelSize(unsigned level) { return LevelRows(level) * LEVEL_WORDS[level]; }

struct CacheEntry {
    MapVisCell blocks[BLOCKS_PER_CHUNK * BLOCKS_PER_CHUNK];
    float highestTop;
    bool valid;
    int32_t cx, cy;
};

MapVisCell s_grid[MAP_CY][GRID_STRIDE];
CacheEntry s_cache[CACHE_SIDE * CACHE_SIDE];
uint32_t s_traced[MAP_VIS_TYPES][MAP_CY * MAP_CX_DWORDS];
uint32_t s_level0[MAP_VIS_TYPES][LevelSize(0)];
uint32_t s_level1[MAP_VIS_TYPES][LevelSize(1)];
uint32_t s_level2[MAP_VIS_TYPES][LevelSize(2)];
uint32_t s_level3[MAP_VIS_TYPES][LevelSize(3)];
uint32_t s_level4[MAP_VIS_TYPES][LevelSize(4)];
uint32_t* const s_level[MAP_VIS_TYPES][MAP_VIS_LEVELS] = {
    {s_level0[0], s_level1[0], s_level2[0], s_level3[0], s_level4[0]},
    {s_level0[1], s_level1[1], s_level2[1], s_level3[1], s_level4[1]},
};

MapVisState s_state = {INT32_MIN, INT32_MIN, {0, 0, 0, 0}, -1, -1, INF, INF, 0, 0, 0};
float s_heightParam = MAP_VIS_DEFAULT_HEIGHT_PARAM;
bool s_visDataOn = true;

// Bits set until the first update of a map has run.
struct StartAllVisible {
    StartAllVisible() { MapVisSetAll(); }
} s_startAllVisible;

const uint8_t* PairTable() {
    static uint8_t* s_table = [] {
        static uint8_t table[65536];
        for (unsigned v = 0; v < 65536; ++v) {
            uint8_t b = 0;
            for (unsigned k = 0; k < 8; ++k)
                if (v >> (2 * k) & 3)
                    b |= uint8_t(1u << k);
            table[v] = b;
        }
        return table;
    }();
    return s_table;
}

// ---------------------------------------------------------------- heights

// Fills a cache entry from the terrain's vertex heights (and the map's
// profile for the chunk).
void FillChunk(const CMap* map, CacheEntry* entry, int32_t cx, int32_t cy) {
    entry->valid = true;
    entry->cx = cx;
    entry->cy = cy;
    entry->highestTop = INF;
    constexpr unsigned SIDE = MAP_CHUNK_SIZE + 1;
    float z[SIDE][SIDE] = {};
    const CTerrain* terrain = map->terrain;
    const TrnSampleRect rect{uint32_t(cx) * MAP_CHUNK_SIZE, uint32_t(cy) * MAP_CHUNK_SIZE,
                             uint32_t(cx) * MAP_CHUNK_SIZE + SIDE, uint32_t(cy) * MAP_CHUNK_SIZE + SIDE};
    // A map whose terrain is smaller than its rectangle has flat ground
    // where the terrain has no samples.
    if (terrain && rect.x1 <= terrain->dims.x + 1 && rect.y1 <= terrain->dims.y + 1) {
        CGridIter<float> it;
        MapGetTerrainTileRect(&it, rect);
        for (unsigned j = 0; j < SIDE; ++j)
            for (unsigned i = 0; i < SIDE; ++i) {
                const float h = it.Value();
                z[j][i] = h > 0 ? 0 : h;
                it.Next();
            }
    }
    for (unsigned by = 0; by < BLOCKS_PER_CHUNK; ++by)
        for (unsigned bx = 0; bx < BLOCKS_PER_CHUNK; ++bx) {
            float lo = INF, hi = -INF;
            for (unsigned j = 0; j < 3; ++j)
                for (unsigned i = 0; i < 3; ++i) {
                    const float h = z[2 * by + j][2 * bx + i];
                    lo = h < lo ? h : lo;
                    hi = h > hi ? h : hi;
                }
            MapVisCell& cell = entry->blocks[by * BLOCKS_PER_CHUNK + bx];
            cell.top = lo - s_heightParam;
            cell.bottom = hi;
        }
    if (map->visData && s_visDataOn)
        MapVisDataGetHeights(map->visData, unsigned(cx), unsigned(cy), &entry->blocks[0].top);
    // Taken after the profile: a raised top above the terrain's highest
    // point must still stop the rays that would pass over it.
    for (const MapVisCell& cell : entry->blocks)
        entry->highestTop = cell.top < entry->highestTop ? cell.top : entry->highestTop;
}

void RebuildHeights(const CMap* map) {
    const int32_t* in = s_state.intersection;
    float highest = INF;
    for (int32_t cy = in[1] / int32_t(MAP_CHUNK_SIZE); cy < in[3] / int32_t(MAP_CHUNK_SIZE); ++cy)
        for (int32_t cx = in[0] / int32_t(MAP_CHUNK_SIZE); cx < in[2] / int32_t(MAP_CHUNK_SIZE); ++cx) {
            CacheEntry& entry = s_cache[unsigned(cx) % CACHE_SIDE + CACHE_SIDE * (unsigned(cy) % CACHE_SIDE)];
            if (!entry.valid || entry.cx != cx || entry.cy != cy)
                FillChunk(map, &entry, cx, cy);
            const int32_t gx = (cx * int32_t(MAP_CHUNK_SIZE) - s_state.column0) / 2;
            const int32_t gy = (cy * int32_t(MAP_CHUNK_SIZE) - s_state.row0) / 2;
            for (unsigned r = 0; r < BLOCKS_PER_CHUNK; ++r)
                std::memcpy(&s_grid[gy + int32_t(r)][gx], &entry.blocks[r * BLOCKS_PER_CHUNK],
                            BLOCKS_PER_CHUNK * sizeof(MapVisCell));
            highest = entry.highestTop < highest ? entry.highestTop : highest;
        }
    s_state.highestTop = highest;
    // Blocks outside the map are walls that end every ray; the frame ends
    // them for good.
    const int32_t gx0 = (in[0] - s_state.column0) / 2, gx1 = (in[2] - s_state.column0) / 2;
    const int32_t gy0 = (in[1] - s_state.row0) / 2, gy1 = (in[3] - s_state.row0) / 2;
    for (int32_t y = 0; y < int32_t(MAP_CY); ++y)
        for (int32_t x = 0; x < int32_t(MAP_CX); ++x) {
            MapVisCell& cell = s_grid[y][x];
            if (x == 0 || y == 0 || x == LAST || y == LAST)
                cell = {-INF, -INF};
            else if (x < gx0 || x >= gx1 || y < gy0 || y >= gy1)
                cell = {OUTSIDE, OUTSIDE};
        }
}

// ---------------------------------------------------------------- trace

void Mark(unsigned type, int x, int y) {
    s_traced[type][unsigned(y) * MAP_CX_DWORDS + unsigned(x) / 32] |= 1u << (unsigned(x) % 32);
}

int ClampBlock(int v) {
    return v < 0 ? 0 : (v > LAST ? LAST : v);
}

struct Ray {
    float s, t, w;  // start height, stop height, water plane
};

// Walks one ray; returns the step of its first hidden block (+infinity
// when none was).
float Walk(const Ray& ray, int x, int y, int tx, int ty) {
    const int dx = tx - x, dy = ty - y;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    int ox1, oy1, ox2, oy2;
    if (dx > 0 && dy >= 0) {
        ox1 = xMajor ? -1 : 0, oy1 = xMajor ? 0 : -1;
        ox2 = -1, oy2 = 0;
    } else if (dy > 0 && dx <= 0) {
        ox1 = xMajor ? 0 : -1, oy1 = xMajor ? 0 : -1;
        ox2 = -1, oy2 = -1;
    } else if (dx < 0 && dy <= 0) {
        ox1 = xMajor ? 0 : -1, oy1 = xMajor ? -1 : 0;
        ox2 = 0, oy2 = -1;
    } else {
        ASSERT_TEXT(dy < 0, "dirSign.y < 0");
        ASSERT_TEXT(dx >= 0, "dirSign.x >= 0");
        ox1 = xMajor ? -1 : 0, oy1 = xMajor ? -1 : 0;
        ox2 = 0, oy2 = 0;
    }
    const int sx = dx > 0 ? 1 : (dx < 0 ? -1 : 0), sy = dy > 0 ? 1 : (dy < 0 ? -1 : 0);
    const int major = xMajor ? std::abs(dx) : std::abs(dy);
    const int minor = xMajor ? std::abs(dy) : std::abs(dx);

    float v = ray.s, slope = INF, firstHidden = INF;
    unsigned steps = 0;
    bool latch = false;
    int err = 0;
    const MapVisCell* endCell = nullptr;
    int endX = 0, endY = 0;
    // The block test; false ends the walk.
    auto test = [&](int bx, int by) {
        bx = ClampBlock(bx);
        by = ClampBlock(by);
        const MapVisCell& cell = s_grid[by][bx];
        if (v > cell.top) {
            if (v > cell.bottom) {
                v = cell.bottom;
                if (v <= ray.t) {
                    endCell = &cell;
                    endX = bx, endY = by;
                    return false;
                }
                slope = (v - ray.s) / float(steps);
            }
            Mark(0, bx, by);
            if (v >= ray.w)
                latch = true;
            if (latch)
                Mark(1, bx, by);
        } else if (float(steps) < firstHidden) {
            firstHidden = float(steps);
        }
        return true;
    };
    while (steps < MAX_STEPS) {
        if (xMajor)
            x += sx;
        else
            y += sy;
        v += slope;
        if (v <= ray.t)
            break;
        ++steps;
        if (!test(x + ox1, y + oy1))
            break;
        err += minor;
        if (err >= major) {
            err -= major;
            if (xMajor)
                y += sy;
            else
                x += sx;
            if (!test(x + ox2, y + oy2))
                break;
        }
    }
    // A descending line of sight that leaves the map shows the far side in
    // the reflection.
    if (endCell && endCell->bottom == OUTSIDE && slope > 0)
        Mark(1, endX, endY);
    return firstHidden;
}

void Trace() {
    std::memset(s_traced, 0, sizeof s_traced);
    Ray ray;
    ray.s = s_state.retraceHeight;
    ray.t = ray.s < s_state.highestTop - 1.0f ? ray.s : s_state.highestTop - 1.0f;
    ray.w = s_state.waterZ;
    const int bx = s_state.bx, by = s_state.by;
    bool previousNear = false;
    auto cast = [&](int x, int y) {
        const int q = x > bx || (x == bx && y < by);
        const int r = y < by || (y == by && x < bx);
        const bool near = Walk(ray, bx + (1 - r), by + (1 - q), x + r, y + q) < NEAR_HIDDEN_STEPS;
        if (near || previousNear)
            Walk(ray, bx + r, by + q, x - r + 1, y - q + 1);
        previousNear = near;
    };
    for (int y = by; y <= LAST; ++y)
        cast(LAST, y);
    for (int x = LAST - 1; x >= 0; --x)
        cast(x, LAST);
    for (int y = LAST - 1; y >= 0; --y)
        cast(0, y);
    for (int x = 1; x <= LAST; ++x)
        cast(x, 0);
    for (int y = 1; y < by; ++y)
        cast(LAST, y);
}

// ---------------------------------------------------------------- levels

void MaskLevel0(const GrGridLine* lines, int X) {
    uint32_t* dest[MAP_VIS_TYPES] = {s_level[0][0], s_level[1][0]};
    for (unsigned y = 0; y < MAP_CY; ++y) {
        ASSERT_TEXT(unsigned(dest[0] - s_level[0][0]) == y * MAP_CX_DWORDS,
                    "(unsigned)(dest - s_level[visType][0].Ptr()) == y * MAP_CX_DWORDS");
        // Grid row y lies at world row Y - 1 - y; the lines start at Y - 400.
        const GrGridLine& line = lines[MAP_CY - 1 - y];
        int first = line.first - X, end = line.end - X;
        first = first < 0 ? 0 : first;
        end = end > int(MAP_CX) ? int(MAP_CX) : end;
        for (unsigned i = 0; i < MAP_CX_DWORDS; ++i) {
            const int lo = int(i) * 32, hi = lo + 32;
            const int a = first > lo ? first : lo, b = end < hi ? end : hi;
            uint32_t mask = 0;
            if (a < b)
                mask = (b - a == 32 ? 0xFFFFFFFFu : ((1u << (b - a)) - 1)) << (a - lo);
            for (unsigned type = 0; type < MAP_VIS_TYPES; ++type)
                *dest[type]++ = s_traced[type][y * MAP_CX_DWORDS + i] & mask;
        }
    }
    for (unsigned type = 0; type < MAP_VIS_TYPES; ++type)
        ASSERT_TEXT(dest[type] == s_level[type][0] + LevelSize(0), "dest == s_level[visType][0].Term()");
}

}  // namespace mapvis

void MapVisHalve(const uint32_t* source, unsigned level, uint32_t* target) {
    using namespace mapvis;
    ASSERT(level >= 1 && level < MAP_VIS_LEVELS);
    const uint8_t* pair = PairTable();
    const unsigned inWords = LEVEL_WORDS[level - 1], outWords = LEVEL_WORDS[level];
    uint32_t* const start = target;
    for (unsigned k = 0; k < LevelRows(level); ++k) {
        const uint32_t* a = source + 2 * k * inWords;
        const uint32_t* b = a + inWords;
        for (unsigned i = 0; i < inWords; i += 2) {
            const uint32_t a0 = a[i], b0 = b[i];
            uint32_t word = uint32_t(pair[(a0 | b0) >> 16]) << 8 | pair[(a0 | b0) & 0xFFFF];
            if (i + 1 < inWords) {
                const uint32_t a1 = a[i + 1] | b[i + 1];
                word |= (uint32_t(pair[a1 >> 16]) << 8 | pair[a1 & 0xFFFF]) << 16;
            }
            *target++ = word;
        }
        (void)outWords;
    }
    ASSERT_TEXT(target == start + LevelSize(level), "target == (word *)s_level[visType][level].Term()");
}

unsigned MapVisGetLevelRowWords(unsigned level) {
    ASSERT(level < MAP_VIS_LEVELS);
    return mapvis::LEVEL_WORDS[level];
}

const uint32_t* MapVisGetLevelBits(unsigned visType, unsigned level, const uint32_t** end) {
    ASSERT(visType < MAP_VIS_TYPES);
    ASSERT(level < MAP_VIS_LEVELS);
    const uint32_t* bits = mapvis::s_level[visType][level];
    if (end)
        *end = bits + mapvis::LevelSize(level);
    return bits;
}

void MapVisUpdate(const CVector3& eye, float waterZ, bool* rebuilt, bool* reflectionVisible) {
    using namespace mapvis;
    ASSERT_TEXT(MapCurrentGet(), "map");
    const CMap* map = MapCurrentGet();
    const MapRect& r = map->params.rect;
    MapVisState& st = s_state;

    // 1, 2: the camera's tile and the window around its chunk.
    const float x = eye.x < r.x0 ? r.x0 : (eye.x > r.x1 ? r.x1 : eye.x);
    const float y = eye.y < r.y0 ? r.y0 : (eye.y > r.y1 ? r.y1 : eye.y);
    const int column = MathFloorToInt((x - r.x0) / TILE_SIZE);
    const int row = MathFloorToInt((r.y1 - y) / TILE_SIZE);
    const int column0 = (column / int(MAP_CHUNK_SIZE) - CHUNKS_BEFORE) * int(MAP_CHUNK_SIZE);
    const int row0 = (row / int(MAP_CHUNK_SIZE) - CHUNKS_BEFORE) * int(MAP_CHUNK_SIZE);
    // A rectangle that is not whole chunks (the terrain grows it to whole
    // chunks too) counts its last part as a chunk.
    const auto wholeChunks = [](float extent) {
        const int tiles = MathRoundToInt(extent / TILE_SIZE);
        return (tiles + int(MAP_CHUNK_SIZE) - 1) / int(MAP_CHUNK_SIZE) * int(MAP_CHUNK_SIZE);
    };
    const int columns = wholeChunks(r.x1 - r.x0), rows = wholeChunks(r.y1 - r.y0);
    const int32_t in[4] = {column0 > 0 ? column0 : 0, row0 > 0 ? row0 : 0,
                           columns < column0 + WINDOW_TILES ? columns : column0 + WINDOW_TILES,
                           rows < row0 + WINDOW_TILES ? rows : row0 + WINDOW_TILES};
    for (int32_t v : in)
        ASSERT_TEXT(v % int(MAP_CHUNK_SIZE) == 0, "s_intersection % MAP_CHUNK_SIZE == 0");

    // 3: a new window rebuilds the heights.
    *rebuilt = false;
    if (column0 != st.column0 || row0 != st.row0 || st.highestTop == INF) {
        st.column0 = column0;
        st.row0 = row0;
        std::memcpy(st.intersection, in, sizeof in);
        *rebuilt = true;
        RebuildHeights(map);
        st.retraceHeight = INF;
        ++st.rebuilds;
    }

    // 4: the camera block.
    const auto block = [](int d) { return d < 2 ? 1 : (d > 797 ? 398 : d >> 1); };
    const int bx = block(column - column0), by = block(row - row0);
    ASSERT_TEXT(bx >= CAMERA_BLOCK_MIN && bx < CAMERA_BLOCK_END,
                "CAMERA_CHUNK_X * BLOCKS_PER_CHUNK_X <= bx && bx < (CAMERA_CHUNK_X + 1) * BLOCKS_PER_CHUNK_X");
    ASSERT_TEXT(by >= CAMERA_BLOCK_MIN && by < CAMERA_BLOCK_END,
                "CAMERA_CHUNK_Y * BLOCKS_PER_CHUNK_Y <= by && by < (CAMERA_CHUNK_Y + 1) * BLOCKS_PER_CHUNK_Y");

    // 5: retrace when the camera changed block, rose or the water moved.
    if (bx != st.bx || by != st.by || eye.z < st.retraceHeight || waterZ != st.waterZ) {
        st.bx = bx;
        st.by = by;
        st.waterZ = waterZ;
        st.retraceHeight = eye.z - RETRACE_RISE;
        *rebuilt = true;
        Trace();
        ++st.traces;
    }

    // 6, 7: the frustum's rows mask level 0; the pair table halves it.
    const float worldX = r.x0 + float(column0) * TILE_SIZE, worldY = r.y1 - float(row0) * TILE_SIZE;
    const int X = MathRoundToInt(worldX / BLOCK_SIZE), Y = MathRoundToInt(worldY / BLOCK_SIZE);
    GrGridLine lines[MAP_CY];
    // Without a device there is no view to cull by: every row stays whole.
    if (GrDeviceExists()) {
        GrCullGridCells(CVector2{BLOCK_SIZE, BLOCK_SIZE}, GrGridRange{Y - int(MAP_CY), Y}, lines, nullptr);
    } else {
        for (GrGridLine& line : lines)
            line = {X, X + int(MAP_CX)};
    }
    MaskLevel0(lines, X);
    for (unsigned type = 0; type < MAP_VIS_TYPES; ++type)
        for (unsigned level = 1; level < MAP_VIS_LEVELS; ++level)
            MapVisHalve(s_level[type][level - 1], level, s_level[type][level]);

    // 8
    bool any = false;
    for (unsigned i = 0; i < LevelSize(4); ++i)
        any |= s_level[1][4][i] != 0;
    *reflectionVisible = any;
}

void MapVisSetAll() {
    using namespace mapvis;
    for (unsigned type = 0; type < MAP_VIS_TYPES; ++type)
        for (unsigned level = 0; level < MAP_VIS_LEVELS; ++level)
            std::memset(s_level[type][level], 0xFF, LevelSize(level) * sizeof(uint32_t));
}

void MapVisReset() {
    using namespace mapvis;
    for (CacheEntry& entry : s_cache)
        entry.valid = false;
    s_state.retraceHeight = INF;
    s_state.highestTop = INF;
    s_heightParam = MAP_VIS_DEFAULT_HEIGHT_PARAM;
}

void MapVisSetHeightParam(float parameter) {
    mapvis::s_heightParam = parameter;
}

float MapVisGetHeightParam() {
    return mapvis::s_heightParam;
}

void MapVisToggleVisData() {
    mapvis::s_visDataOn = !mapvis::s_visDataOn;
    // The profile's parameter stays with the map; only the cached chunks
    // and the traced rays go.
    const float parameter = mapvis::s_heightParam;
    MapVisReset();
    mapvis::s_heightParam = parameter;
}

bool MapVisIsVisDataOn() {
    return mapvis::s_visDataOn;
}

const MapVisState& MapVisGetState() {
    return mapvis::s_state;
}

const MapVisCell& MapVisGetCell(unsigned x, unsigned y) {
    ASSERT(x < MAP_CX && y < MAP_CY);
    return mapvis::s_grid[y][x];
}

const uint32_t* MapVisGetTraced(unsigned visType) {
    ASSERT(visType < MAP_VIS_TYPES);
    return mapvis::s_traced[visType];
}
