/*
 * Turns a chunk's sun intensities and shadow bits into a compressed light map, spread over several
 * calls that each spend work units. TrnLightStep reads the task's step word and either lights rows
 * of cells into the shared light buffer or compresses that buffer into the shared light map. A
 * step that cannot pay its cost returns 0 and changes nothing, so it can be tried again.
 * TrnLightInstall then hands the map to the chunk, where the shadow query samples it. A pending
 * map must be installed or freed before the next compression.
 */
#include "engine/map/terrain/trnlight.h"

#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnshadowcodec.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntex.h"

namespace trnlight {

// Units per step, indexed by texture level. Level 0 pays the row cost twice, once for each half of
// the chunk, so its light map takes 3000 units with the compression.
constexpr int ROW_COST[4] = {1000, 1000, 210, 125};
constexpr int COMPRESS_COST[4] = {1000, 601, 151, 38};
// Step words below this number the row steps; from here up to twice this value they mean
// compression.
constexpr uint32_t COMPRESS_STEP = 0x10000;

// The interpolated light of texel (x, y) of an N-texel cell.
inline int Light(const TrnLightCell& c, int n, int sh, int x, int y) {
    // Both branches are weighted means of three corners whose weights are not negative and add up
    // to n, so the result stays within 0 to 255. On the diagonal x + y = n both give x * tr + y *
    // bl, so no seam shows. sh must be log2 of n, and n / 2 rounds. With tl 100, tr 200, bl 0 and
    // n = 2, texel (1, 0) is (200 + 100 + 1) >> 1 = 150.
    if (x + y < n)
        return (n * c.tl + x * (c.tr - c.tl) + y * (c.bl - c.tl) + n / 2) >> sh;
    return (n * c.br - (n - x) * (c.br - c.bl) - (n - y) * (c.br - c.tr) + n / 2) >> sh;
}

// Bit (x, y) of the bitmap around the cell, x and y counted from the
// cell's first bit (negative and past 7 reach the neighbouring cells).
inline int Bit(const TrnLightCell& c, int x, int y) {
    // The cast keeps the product signed, since y is negative for rows above the cell.
    const uint8_t* row = c.bits + y * int(SHADOW_BITMAP_STRIDE);
    // Integer division rounds toward zero, so -1 / 8 would pick byte 0. This rounds down instead:
    // x = -1 gives byte -1 and bit 7, the last bit of the left neighbour.
    const int byte = x >= 0 ? x / 8 : -((7 - x) / 8);
    const int bit = x - 8 * byte;
    return row[byte] >> (7 - bit) & 1;
}

inline int PopCount(unsigned v) {
    return __builtin_popcount(v);
}

}  // namespace trnlight

// The whole cell becomes one texel, lit by its upper-left corner alone. With 16 of the 64 bits
// set, a corner of 200 and s at 0, it is 48 * 200 >> 6 = 150.
void TrnLightCellL3(const TrnLightCell& c) {
    int f = 0;
    for (int r = 0; r < 8; ++r)
        f += trnlight::PopCount(c.bits[r * SHADOW_BITMAP_STRIDE]);
    c.out[0] = uint8_t(((64 - f) * c.tl + f * c.s) >> 6);
}

void TrnLightCellL2(const TrnLightCell& c) {
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            int f = 0;
            // The leftmost bit is the highest of its byte, so x = 0 shifts the high nibble down
            // and x = 1 takes the low one. Four rows of four bits give f from 0 to 16.
            for (int r = 0; r < 4; ++r)
                f += trnlight::PopCount(unsigned(c.bits[(4 * y + r) * SHADOW_BITMAP_STRIDE] >> (4 * (1 - x))) & 0xF);
            const int light = trnlight::Light(c, 2, 1, x, y);
            c.out[y * c.stride + x] = uint8_t((f * c.s + (16 - f) * light) >> 4);
        }
}

void TrnLightCellL1(const TrnLightCell& c) {
    static const int s_weight[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            int f = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    // A texel covers 2 x 2 bits, so the neighbourhood runs from bit -2 to bit 9,
                    // two bits past the cell on each side.
                    const int bx = 2 * (x + dx), by = 2 * (y + dy);
                    const int set = trnlight::Bit(c, bx, by) + trnlight::Bit(c, bx + 1, by) +
                                    trnlight::Bit(c, bx, by + 1) + trnlight::Bit(c, bx + 1, by + 1);
                    // The weights add up to 16 and a block has at most 4 set bits, so f peaks at
                    // 64, which the shift by 6 below divides out.
                    f += set * s_weight[dy + 1][dx + 1];
                }
            const int light = trnlight::Light(c, 4, 2, x, y);
            c.out[y * c.stride + x] = uint8_t((f * c.s + (64 - f) * light) >> 6);
        }
}

void TrnLightCellL0(const TrnLightCell& c) {
    static const int s_weight[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
    // The quarters in turn; the upper-left and lower-right lie wholly in
    // one triangle, the per-texel rule decides for the other two.
    for (int q = 0; q < 4; ++q)
        for (int y = 4 * (q / 2); y < 4 * (q / 2) + 4; ++y)
            for (int x = 4 * (q % 2); x < 4 * (q % 2) + 4; ++x) {
                // The bits read run from -1 to 8 on both axes, so shadows cross cell edges
                // smoothly. The weights add up to 16, hence the shift by 4.
                int f = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                        f += trnlight::Bit(c, x + dx, y + dy) * s_weight[dy + 1][dx + 1];
                const int light = trnlight::Light(c, 8, 3, x, y);
                c.out[y * c.stride + x] = uint8_t((f * c.s + (16 - f) * light) >> 4);
            }
}

namespace trnlight {

// Indexed by texture level, so the order must follow the texels per cell side: 8, 4, 2, 1.
void (*const s_tileShader[4])(const TrnLightCell&) = {TrnLightCellL0, TrnLightCellL1, TrnLightCellL2,
                                                      TrnLightCellL3};

CTrnChunk* TaskChunk(CTerrain* terrain, const ITerrain::TextureTask* task) {
    CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, task->coord);
    ASSERT(chunk);
    return chunk;
}

// Levels outside 0 to 3 fall back to 3, the smallest light map. Rows, compression and installation
// each ask again and size their work by the answer, so the level must not change between the first
// row step and the installation.
uint32_t Level(const CTrnChunk* chunk) {
    const int32_t level = chunk->m_texLevel;
    return level >= 0 && level < 4 ? uint32_t(level) : 3;
}

}  // namespace trnlight

// Lights the cells of one row step. The shadow bitmap must already hold this chunk's decoded bits,
// border included.
int TrnLightRows(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units) {
    using namespace trnlight;
    const CTrnChunk* chunk = TaskChunk(terrain, task);
    const uint32_t level = Level(chunk);
    if (*units < ROW_COST[level])
        return 0;
    *units -= ROW_COST[level];
    const uint32_t n = 8 >> level, w = 256 >> level;
    // Level 0 splits the 32 cell rows into 0 to 15 and 16 to 31; the other levels take them at
    // once.
    const uint32_t steps = level == 0 ? 2 : 1, rows = 32 / steps;
    const uint32_t k = task->step;
    const TrnDims coord = task->coord;
    const CTrnShadowStore& shadows = terrain->mapMgr.m_shadows;
    const uint32_t index = coord.y * shadows.m_chunksPerRow + coord.x;
    ASSERT_TEXT(index < shadows.m_records.Count(), "index < m_count");
    const uint8_t* mask = shadows.m_records[index].mask;
    const CTrnGrid<uint8_t>& intensity = terrain->mapMgr.m_intensity;
    for (uint32_t j = k * rows; j < (k + 1) * rows; ++j)
        for (uint32_t i = 0; i < CHUNK_SIZE; ++i) {
            uint8_t* out = tex->m_lightBuffer + (j * n) * w + i * n;
            const uint32_t bit = j * CHUNK_SIZE + i;
            // One mask bit per cell, highest bit first: cell (3, 2) is bit 67, which is 0x10 of
            // byte 8.
            if (mask[bit / 8] >> (7 - bit % 8) & 1) {
                for (uint32_t y = 0; y < n; ++y)
                    std::memset(out + y * w, 0, n);
                continue;
            }
            // Neighbouring cells share corners, so the last column and row read sample 32 of the
            // chunk, and the grid needs one sample more than there are cells.
            const uint32_t x = CHUNK_SIZE * coord.x + i, y = CHUNK_SIZE * coord.y + j;
            TrnLightCell cell;
            cell.tl = intensity.At(x, y);
            cell.tr = intensity.At(x + 1, y);
            cell.bl = intensity.At(x, y + 1);
            cell.br = intensity.At(x + 1, y + 1);
            // The bitmap has a border of one cell around the chunk, so cell (0, 0) starts at byte
            // 1 of bit row 8. The border is what lets levels 0 and 1 read past the chunk's edge.
            cell.bits = tex->m_shadowBitmap + ((j + 1) * 8) * SHADOW_BITMAP_STRIDE + (i + 1);
            cell.out = out;
            cell.stride = w;
            cell.level = level;
            ASSERT_TEXT(cell.level < 4, "context.level < arrsize(s_tileShader)");
            s_tileShader[cell.level](cell);
        }
    task->step = k + 1 == steps ? COMPRESS_STEP : k + 1;
    return 1;
}

int TrnLightCompress(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units) {
    using namespace trnlight;
    const CTrnChunk* chunk = TaskChunk(terrain, task);
    const uint32_t level = Level(chunk);
    if (*units < COMPRESS_COST[level])
        return 0;
    *units -= COMPRESS_COST[level];
    // A map still waiting here would be overwritten and lost.
    ASSERT_TEXT(!tex->m_lightMap, "!m_lightMap");
    const uint32_t w = 256 >> level;
    tex->m_lightMap = GrImageAlloc(GR_FORMAT_DXT5, {w, w}, 0, nullptr);
    const unsigned levels = GrImageGetLevelCount({w, w});
    uint8_t* buffer = tex->m_lightBuffer;
    // Each level is read from the upper-left corner of the same buffer, where the level before
    // left its averages; the row stride stays w throughout.
    for (unsigned lv = 0; lv < levels; ++lv) {
        const uint32_t side = w >> lv, blocks = side < 4 ? 1 : side / 4;
        uint8_t* out = tex->m_lightMap[lv];
        for (uint32_t by = 0; by < blocks; ++by)
            for (uint32_t bx = 0; bx < blocks; ++bx, out += 16) {
                // The block is read whole before its averages go back: the
                // first block's averages land on its own texels.
                uint8_t values[16], half[4 + 2];
                for (uint32_t y = 0; y < 4; ++y)
                    std::memcpy(values + 4 * y, buffer + (4 * by + y) * w + 4 * bx, 4);
                // Yields the 16-byte block and four 2 x 2 averages at half[0], [1], [4] and [5],
                // two rows 4 bytes apart, which is why half has 6 bytes.
                TrnEncodeAlphaBlock(values, 4, tex->m_shadowTint, out, half);
                // Block (bx, by) writes into block (bx / 2, by / 2), which is itself or one
                // already read, so no unread texel is lost.
                for (uint32_t y = 0; y < 2; ++y)
                    std::memcpy(buffer + (2 * by + y) * w + 2 * bx, half + 4 * y, 2);
            }
    }
    task->step = 0;
    // A full-detail chunk goes straight to phase 5; the others continue with phase 3.
    task->phase = TrnChunkGet(&terrain->chunks, task->coord)->FlagTest(CHUNK_FLAG_FULL_DETAIL) ? 5 : 3;
    return 1;
}

int TrnLightStep(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units) {
    ASSERT(task);
    if (task->step < trnlight::COMPRESS_STEP)
        return TrnLightRows(tex, terrain, task, units);
    if (task->step < 2 * trnlight::COMPRESS_STEP)
        return TrnLightCompress(tex, terrain, task, units);
    ErrAssert("No valid case for switch variable 'task->step'", __FILE__, __LINE__);
}

// Clearing the pointers lets the next compression pass its check and keeps a freed map from being
// installed.
void TrnTexFreeWorkImages(CTrnTexMgr* tex) {
    GrImageFree(tex->m_lightMap);
    GrImageFree(tex->m_loResBuffer);
    tex->m_lightMap = tex->m_loResBuffer = nullptr;
}

void TrnLightInstall(CTrnTexMgr* tex, CTerrain* terrain, const TrnDims& coord) {
    CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, coord);
    ASSERT(chunk);
    // With nothing built, the chunk keeps the light texture it has.
    if (!tex->m_lightMap)
        return;
    const uint32_t w = 256 >> trnlight::Level(chunk);
    // The flag gives the image to the texture, so the pointer is dropped below without freeing it.
    HHandle texture = GrTextureCreate(tex->m_lightMap, GR_FORMAT_DXT5, {w, w}, GrImageGetLevelCount({w, w}),
                                      GR_TEXTURE_TRANSFER_OWNERSHIP);
    tex->m_lightMap = nullptr;
    TrnChunkSetTexture(chunk, texture);
    HandleClose(texture);
}

HHandle TrnGetChunkLightMap(CTerrain* terrain, uint32_t x, uint32_t y, int32_t* level) {
    TrnAssertClient(terrain);
    ASSERT_TEXT(x < terrain->dims.x && y < terrain->dims.y,
                "coord.x < terrainPtr->dims.x && coord.y < terrainPtr->dims.y");
    const CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, TrnDims{x >> 5, y >> 5});
    // Written even when no handle is returned.
    if (level)
        *level = chunk ? chunk->m_texLevel : 0;
    if (!chunk || !chunk->m_lightTexture)
        return nullptr;
    return HandleDuplicate(chunk->m_lightTexture);
}

int TrnIsPointInShadow(CTerrain* terrain, float x, float y) {
    const CRect& r = terrain->mapRect;
    // Negated as a whole so that a NaN coordinate is refused too.
    if (!(x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1))
        return 0;
    const float fx = (x - r.x0) / TRN_CHUNK_WORLD, fy = (r.y1 - y) / TRN_CHUNK_WORLD;
    const float cx = std::floor(fx), cy = std::floor(fy);
    const uint32_t sx = uint32_t(cx) * CHUNK_SIZE, sy = uint32_t(cy) * CHUNK_SIZE;
    // A point on the lower edge passes the test above but lies past the last chunk row: on a
    // one-chunk map y = y0 gives fy = 1 and sy = 32.
    if (sx >= terrain->dims.x || sy >= terrain->dims.y)
        return 0;
    int32_t level = 0;
    HHandle light = TrnGetChunkLightMap(terrain, sx, sy, &level);
    if (!light)
        return 0;
    const float uv[2] = {fx - cx, fy - cy};
    // Mip 2 of level 0, mip 1 of level 1 and mip 0 of level 2 are all 64 texels a side, two per
    // cell; level 3 has just 32.
    const unsigned alpha = GrTextureSampleAlpha(light, uv, level <= 1 ? unsigned(2 - level) : 0);
    HandleClose(light);
    // Alpha 255 means no light at all, so partial shadow counts as lit.
    return alpha == 255 ? 1 : 0;
}
