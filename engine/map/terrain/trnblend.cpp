/*
 * Builds the low-resolution DXT1 texture of a terrain chunk by blending the tiles at each cell's
 * corners. TrnBlendLowRes is called repeatedly with a work budget; it allocates the shared
 * m_loResBuffer at step 0 and fills some rows of cells per call, one mip level after another. Each
 * cell goes through TrnBlendCell, which stacks up to three DXT3 layers and has them merged block
 * by block. Once the tile levels run out the task moves to phase 4, and TrnBlendLowResMips derives
 * the remaining levels from those already in the buffer, then sets phase 5. The steps rely on the
 * random state kept in the texture manager between calls.
 */
#include "engine/map/terrain/trnblend.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "engine/gr/gr.h"
#include "engine/gr/grimage.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trntask.h"
#include "engine/map/terrain/trntex.h"
#include "engine/map/terrain/trntile.h"

namespace trnblend {

// Indexed by tile level. A cell has 64, 16, 4 or 1 blocks at these levels, so a step handles 64
// blocks per column of cells at the first three levels and 32 at the last.
constexpr unsigned ROWS_PER_STEP[4] = {1, 4, 16, 32};
constexpr int STEP_COST = 1000;
constexpr int MIPS_COST = 265;

// The 16 colours of a DXT colour block (four-colour palette; a DXT1 block
// with colour 0 not above colour 1 has three colours and black).
void DecodeColors(const uint8_t* block, bool dxt1, int rgb[16][3]) {
    const unsigned e[2] = {ByteLoadLe16(block), ByteLoadLe16(block + 2)};
    int c[4][3];
    for (int k = 0; k < 2; ++k) {
        const unsigned r5 = e[k] >> 11, g6 = e[k] >> 5 & 63, b5 = e[k] & 31;
        // The top bits are repeated at the bottom so that the full range is reached: 31 becomes
        // 248 + 7 = 255, and 0 stays 0.
        c[k][0] = int(r5 << 3 | r5 >> 2);
        c[k][1] = int(g6 << 2 | g6 >> 4);
        c[k][2] = int(b5 << 3 | b5 >> 2);
    }
    const bool three = dxt1 && e[0] <= e[1];
    for (int i = 0; i < 3; ++i) {
        if (three) {
            c[2][i] = (c[0][i] + c[1][i]) / 2;
            c[3][i] = 0;
        } else {
            c[2][i] = (2 * c[0][i] + c[1][i] + 1) / 3;
            c[3][i] = (c[0][i] + 2 * c[1][i] + 1) / 3;
        }
    }
    for (unsigned t = 0; t < 16; ++t) {
        const unsigned code = block[4 + t / 4] >> (2 * (t % 4)) & 3;
        for (int i = 0; i < 3; ++i)
            rgb[t][i] = c[code][i];
    }
}

// The first 8 bytes of a DXT3 block hold 4 bits of alpha per texel, two texels to a byte, so 0
// tests for wholly transparent and 0xFF for wholly opaque.
bool AlphaAll(const uint8_t* block, uint8_t value) {
    for (int i = 0; i < 8; ++i)
        if (block[i] != value)
            return false;
    return true;
}

// Rounds each channel to the nearest step: a red of 128 gives (3968 + 127) / 255 = 16.
uint16_t Pack565(const uint8_t* rgb) {
    return uint16_t((rgb[0] * 31 + 127) / 255 << 11 | (rgb[1] * 63 + 127) / 255 << 5 | (rgb[2] * 31 + 127) / 255);
}

// The shared transparent block of an unused layer.
const uint8_t s_emptyBlock[16] = {};

}  // namespace trnblend

// The endpoints are two of the block's own texels, those with the greatest and least weighted
// brightness; the others take the nearest of four steps between them. When both pack to the same
// RGB565 value, all codes stay 0 and colour 0 serves every texel.
void TrnEncodeDxt1(const uint8_t rgb[16][3], uint8_t out[8]) {
    using trnblend::Pack565;
    int key[16];
    unsigned lo = 0, hi = 0;
    for (unsigned t = 0; t < 16; ++t) {
        // Adding the texel number below the factor 16 makes all keys distinct, so lo and hi differ
        // and span cannot be 0 in the division below.
        key[t] = (rgb[t][0] + 5 * rgb[t][1] + 3 * rgb[t][2]) * 16 + int(t);
        lo = key[t] < key[lo] ? t : lo;
        hi = key[t] > key[hi] ? t : hi;
    }
    uint16_t cHi = Pack565(rgb[hi]), cLo = Pack565(rgb[lo]);
    uint32_t codes = 0;
    if (cHi != cLo) {
        // Colour 0 is the larger RGB565 value; a texel's step counts from
        // the greatest key (0) to the least (3).
        const bool hiFirst = cHi > cLo;
        static const unsigned s_fromHi[4] = {0, 2, 3, 1};
        static const unsigned s_fromLo[4] = {1, 3, 2, 0};  // colour 1 the greatest key's
        const int span = key[hi] - key[lo];
        for (unsigned t = 0; t < 16; ++t) {
            const int step = ((key[hi] - key[t]) * 3 + span / 2) / span;  // 0 at the greatest key
            codes |= (hiFirst ? s_fromHi[step] : s_fromLo[step]) << (2 * t);
        }
        if (!hiFirst) {
            const uint16_t swap = cHi;
            cHi = cLo;
            cLo = swap;
        }
    }
    ByteStoreLe16(out, cHi);
    ByteStoreLe16(out + 2, cLo);
    ByteStoreLe32(out + 4, codes);
}

// Blends from the bottom up over [first, end). The first layer is taken as opaque whatever its
// alpha says, and the range must hold at least that one layer.
void TrnComposeDxtLayers(const uint8_t* const* first, const uint8_t* const* end, uint8_t out[8]) {
    int rgb[16][3];
    trnblend::DecodeColors(*first + 8, false, rgb);
    for (const uint8_t* const* layer = first + 1; layer < end; ++layer) {
        const uint8_t* block = *layer;
        if (trnblend::AlphaAll(block, 0))
            continue;
        int over[16][3];
        trnblend::DecodeColors(block + 8, false, over);
        for (unsigned t = 0; t < 16; ++t) {
            // The low nibble belongs to the left texel. Times 17 spreads 0 to 15 over 0 to 255, so
            // 8 becomes 136.
            const int a = (block[t / 2] >> (4 * (t % 2)) & 0xF) * 17;
            for (int i = 0; i < 3; ++i)
                rgb[t][i] = ((a * over[t][i] + (255 - a) * rgb[t][i]) * 258) >> 16;
        }
    }
    uint8_t bytes[16][3];
    for (unsigned t = 0; t < 16; ++t)
        for (int i = 0; i < 3; ++i)
            bytes[t][i] = uint8_t(rgb[t][i]);
    TrnEncodeDxt1(bytes, out);
}

void TrnComposeCellBlock(const uint8_t* layers[3], uint8_t out[8]) {
    using trnblend::AlphaAll;
    // The topmost layer that covers anything decides; the bottom layer's
    // alpha is never read.
    int top = 2;
    while (top > 0 && AlphaAll(layers[top], 0))
        --top;
    // With one layer deciding, its colour half is copied directly, which avoids the loss of
    // decoding and encoding again.
    if (top == 0 || AlphaAll(layers[top], 0xFF)) {
        std::memcpy(out, layers[top] + 8, 8);
        return;
    }
    // An opaque middle layer hides the bottom one, so blending can start from it.
    const int from = top == 2 && AlphaAll(layers[1], 0xFF) ? 1 : 0;
    TrnComposeDxtLayers(layers + from, layers + top + 1, out);
}

// Writes n by n blocks to out, whose rows are rowBlocks apart. Corners are grouped as in
// TrnAtlasCellLayers, but a corner mask is itself the piece number here, so a group takes one
// layer even for diagonal corners.
unsigned TrnBlendCell(CTrnTexMgr* tex, const CTerrain* terrain, unsigned b, const uint8_t tileIds[4],
                      uint8_t order, unsigned n, unsigned rowBlocks, unsigned variant, uint8_t* out) {
    ASSERT_TEXT(b < TILE_LEVELS, "level < TILE_LEVELS");
    const CArray<uint8_t>& types = terrain->mapMgr.m_tileTypes;
    ASSERT_TEXT(types.Count(), "tileType");
    const CTrnTileSet& set = tex->m_tileSet;
    unsigned corner[4], type[4];
    for (unsigned k = 0; k < 4; ++k) {
        corner[k] = order >> (2 * k) & 3;
        type[k] = types[tileIds[corner[k]]];
    }
    // One draw per cell, needed or not, keeps the sequence aligned with the cells, so reseeding
    // gives each cell the same piece at the next level.
    const uint32_t draw = tex->m_random.Next();
    const unsigned d = variant ? variant & 3 : draw & 3;
    // Layers: tile and piece.
    uint32_t tile[3] = {tileIds[corner[0]], 0, 0};
    unsigned piece[3] = {s_trnFullPiece[d], 0, 0};
    unsigned count = 1, groupType = 0;
    for (unsigned k = 1; k < 4; ++k) {
        if (type[k] == type[0])
            continue;
        // A fourth type at a cell joins the third layer's corners.
        if (count == 1 || (type[k] != groupType && count < 3)) {
            tile[count] = tileIds[corner[k]];
            piece[count] = 0;
            groupType = type[k];
            ++count;
        }
        piece[count - 1] |= 1u << corner[k];
    }
    const uint8_t* layer[3];
    const unsigned pieceBlocks = n * n;
    for (unsigned i = 0; i < 3; ++i) {
        if (i >= count) {
            layer[i] = trnblend::s_emptyBlock;
            continue;
        }
        ASSERT_TEXT(tile[i] < set.m_tiles.Count(), "index < m_count");
        // Pieces lie one after another, 16 bytes a block. With n = 8 a piece takes 1024 bytes, so
        // piece 10 (corners 1 and 3) starts at byte 10240.
        layer[i] = set.m_tiles[tile[i]]->m_loTile[b] + size_t(piece[i]) * pieceBlocks * 16;
    }
    for (unsigned r = 0; r < n; ++r)
        for (unsigned c = 0; c < n; ++c) {
            TrnComposeCellBlock(layer, out + (size_t(r) * rowBlocks + c) * 8);
            // Only layers in use advance; the others stay on the single shared empty block.
            for (unsigned i = 0; i < count; ++i)
                layer[i] += 16;
        }
    return count;
}

int TrnBlendLowRes(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units) {
    ASSERT(task);
    const CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, task->coord);
    ASSERT(chunk);
    const unsigned level = unsigned(chunk->m_texLevel < 0 ? 0 : chunk->m_texLevel > 3 ? 3 : chunk->m_texLevel);
    // The step holds the output level in its high half and the next row of cells in its low half.
    // At texture level 1 and k = 1 the tile level b is 2, a cell is 2 by 2 blocks and the output
    // is 256 texels wide.
    const unsigned k = task->step >> 16, b = level + k;
    unsigned row = task->step & 0xFFFF;
    ASSERT_TEXT(b < TILE_LEVELS, "level < TILE_LEVELS");
    // Too small a budget returns 0 with the task untouched, so the same step can be tried again
    // later.
    if (*units < trnblend::STEP_COST)
        return 0;
    *units -= trnblend::STEP_COST;
    TrnTexComputeCornerOrder(tex, terrain, task->coord);
    const unsigned side = 1024 >> level;
    if (task->step == 0) {
        TrnTexSeedVariants(tex, task->coord);
        // There is one buffer for all tasks, so it must be empty again before another chunk
        // starts.
        ASSERT_TEXT(!tex->m_loResBuffer, "!m_loResBuffer");
        tex->m_loResBuffer = GrImageAlloc(GR_FORMAT_DXT1, {side, side}, 0, nullptr);
    }
    const unsigned n = 8 >> b, rowBlocks = (side >> k) / 4;
    const CTrnGrid<uint8_t>& ids = terrain->mapMgr.m_tileIds;
    const unsigned rows = trnblend::ROWS_PER_STEP[b];
    for (unsigned j = row; j < row + rows && j < CHUNK_SIZE; ++j)
        for (unsigned i = 0; i < CHUNK_SIZE; ++i) {
            const uint32_t x = CHUNK_SIZE * task->coord.x + i, y = CHUNK_SIZE * task->coord.y + j;
            const uint8_t corners[4] = {ids.At(x, y), ids.At(x + 1, y), ids.At(x, y + 1), ids.At(x + 1, y + 1)};
            uint8_t* out = tex->m_loResBuffer[k] + (size_t(j) * n * rowBlocks + size_t(i) * n) * 8;
            TrnBlendCell(tex, terrain, b, corners, tex->m_cornerOrder[j * CHUNK_SIZE + i], n, rowBlocks,
                         TrnTexCellVariant(terrain, x, y), out);
        }
    row += rows;
    if (row < CHUNK_SIZE) {
        task->step = row | k << 16;
    } else {
        // Restarts the random sequence after each finished level, so that every level shows the
        // same variants.
        TrnTexSeedVariants(tex, task->coord);
        if (b == TILE_LEVELS - 1) {
            task->phase = 4;
            task->step = 0;
        } else {
            // The step is nonzero from here on, so the buffer is not allocated a second time.
            task->step = (k + 1) << 16;
        }
    }
    return 1;
}

// Averages 2 by 2 texels of an 8 by 8 area, rounding down. If the source is a single block, it is
// read for all four quarters, so levels narrower than a block hold their image repeated.
void TrnDownsampleDxt1(const uint8_t* source, unsigned rowBlocks, unsigned blocksAcross, uint8_t out[8]) {
    int texels[8][8][3];
    for (unsigned q = 0; q < 4; ++q) {
        const unsigned bx = blocksAcross > 1 ? q % 2 : 0, by = blocksAcross > 1 ? q / 2 : 0;
        int rgb[16][3];
        trnblend::DecodeColors(source + (size_t(by) * rowBlocks + bx) * 8, true, rgb);
        for (unsigned t = 0; t < 16; ++t)
            for (int i = 0; i < 3; ++i)
                texels[4 * (q / 2) + t / 4][4 * (q % 2) + t % 4][i] = rgb[t][i];
    }
    uint8_t avg[16][3];
    for (unsigned t = 0; t < 16; ++t) {
        const unsigned y = 2 * (t / 4), x = 2 * (t % 4);
        for (int i = 0; i < 3; ++i)
            avg[t][i] = uint8_t((texels[y][x][i] + texels[y][x + 1][i] + texels[y + 1][x][i] + texels[y + 1][x + 1][i]) / 4);
    }
    TrnEncodeDxt1(avg, out);
}

int TrnBlendLowResMips(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units) {
    ASSERT(task);
    if (*units < trnblend::MIPS_COST)
        return 0;
    *units -= trnblend::MIPS_COST;
    const CTrnChunk* chunk = TrnChunkGet(&terrain->chunks, task->coord);
    ASSERT(chunk);
    const unsigned level = unsigned(chunk->m_texLevel < 0 ? 0 : chunk->m_texLevel > 3 ? 3 : chunk->m_texLevel);
    const unsigned side = 1024 >> level, levels = GrImageGetLevelCount({side, side});
    // Starts at the first level TrnBlendLowRes did not fill and must run upwards, since each level
    // reads the one before it. The whole rest of the chain is done in this one call.
    for (unsigned i = TILE_LEVELS - level; i < levels; ++i) {
        const unsigned above = (side >> (i - 1)) / 4, blocks = (side >> i) / 4;
        // Levels narrower than 4 texels still occupy one block: a side of 2 gives 0 blocks, raised
        // to 1.
        const unsigned sourceBlocks = above ? above : 1, destBlocks = blocks ? blocks : 1;
        for (unsigned y = 0; y < destBlocks; ++y)
            for (unsigned x = 0; x < destBlocks; ++x) {
                const uint8_t* src = tex->m_loResBuffer[i - 1] +
                                     (size_t(sourceBlocks > 1 ? 2 * y : 0) * sourceBlocks + (sourceBlocks > 1 ? 2 * x : 0)) * 8;
                TrnDownsampleDxt1(src, sourceBlocks, sourceBlocks, tex->m_loResBuffer[i] + (size_t(y) * destBlocks + x) * 8);
            }
    }
    task->phase = 5;
    return 1;
}

