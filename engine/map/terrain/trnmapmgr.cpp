/*
 * Keeps a terrain's sample grids and chunk tables: it sizes them, fills them from bytes in memory,
 * writes the shadow section back and answers queries. TrnMapMgrInit comes first, since the readers
 * and queries index by the sizes it sets. Shadow records hold raw pointers into two shared byte
 * arrays, masks and run bytes, so code that replaces either array must point the records at it
 * again. The height ranges follow the heights only when the range functions run, not when a sample
 * is written.
 */
#include "engine/map/terrain/trnmapmgr.h"

#include <cstring>
#include <limits>

#include "base/rtl/bytes.h"
#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trnshadowcodec.h"

namespace trnmapmgr {

constexpr unsigned VARIANT_TILE_CELLS = 32;
// A cell's variant takes 2 bits, four cells to a byte, so a tile's row of 32 cells is 8 bytes.
constexpr unsigned VARIANT_TILE_ROW_BYTES = VARIANT_TILE_CELLS / 4;

// Forgets every chunk's run bytes: what a failed read leaves.
void EmptyStore(CTrnShadowStore* store) {
    // The records point into these bytes, so both are cleared together. The records themselves
    // stay, one per chunk, and a later decode meets size 0 instead of a stale pointer. The masks
    // are not touched.
    store->m_shadowData.Free();
    for (CTrnShadowRecord& record : store->m_records) {
        record.size = 0;
        record.data = nullptr;
    }
}

}  // namespace trnmapmgr

void TrnShadowStoreInit(CTrnShadowStore* store, const TrnDims& chunkDims) {
    uint32_t count = chunkDims.x * chunkDims.y;
    store->m_chunkCount = count;
    store->m_chunksPerRow = chunkDims.x;
    // Allocated before the records, which take pointers into it. Later reads rewrite the mask
    // bytes in place and never set the mask pointers again, so this array must not move.
    store->m_masks.SetAlloc(count * TRN_SHADOW_MASK_BYTES, count * TRN_SHADOW_MASK_BYTES);
    if (count)
        std::memset(store->m_masks.Ptr(), 0, store->m_masks.Bytes());
    store->m_records.SetAlloc(count, count);
    for (uint32_t i = 0; i < count; ++i)
        store->m_records[i] = {0, nullptr, store->m_masks.Ptr() + size_t(i) * TRN_SHADOW_MASK_BYTES};
    store->m_shadowData.Free();
}

void TrnShadowStoreFree(CTrnShadowStore* store) {
    store->m_records.Free();
    store->m_masks.Free();
    store->m_shadowData.Free();
    store->m_chunkCount = store->m_chunksPerRow = 0;
}

// Cells of 64 x 64 give 2 x 2 chunks and 1024 variant bytes. The tile count is 0 until
// TrnMapSetTileTypes, and the shadow records have no run bytes until a read or
// TrnMapInitFlatShadows supplies them.
void TrnMapMgrInit(CTrnMapMgr* mgr, const TrnDims& dims) {
    mgr->dims = dims;
    TrnGridInit(&mgr->m_heights, dims);
    uint32_t chunks = (dims.x / TRN_BLOCK_SIZE) * (dims.y / TRN_BLOCK_SIZE);
    mgr->m_heightRanges.SetAlloc(chunks, chunks);
    if (chunks)
        std::memset(mgr->m_heightRanges.Ptr(), 0, mgr->m_heightRanges.Bytes());
    TrnGridInit(&mgr->m_tileIds, dims);
    mgr->m_surfaceCodes.Free();
    mgr->m_tileTypes.Free();
    TrnGridInit(&mgr->m_intensity, dims);
    TrnShadowStoreInit(&mgr->m_shadows, {dims.x / TRN_BLOCK_SIZE, dims.y / TRN_BLOCK_SIZE});
    mgr->variantDims = dims;
    uint32_t variantBytes = dims.x * dims.y / 4;
    mgr->m_variants.SetAlloc(variantBytes, variantBytes);
    if (variantBytes)
        std::memset(mgr->m_variants.Ptr(), 0, variantBytes);
}

void TrnMapMgrFree(CTrnMapMgr* mgr) {
    mgr->m_variants.Free();
    TrnShadowStoreFree(&mgr->m_shadows);
    mgr->m_intensity.Free();
    mgr->m_tileTypes.Free();
    mgr->m_surfaceCodes.Free();
    mgr->m_tileIds.Free();
    mgr->m_heights.Free();
    mgr->m_heightRanges.Free();
}

// Replaces the types but only pads the surface codes, so types and codes can be set in either
// order: whichever call comes last pads to the tile count.
void TrnMapSetTileTypes(CTrnMapMgr* mgr, unsigned count, const uint8_t* types) {
    ASSERT(count < 256);
    mgr->m_tileTypes.SetCount(0);
    mgr->m_tileTypes.Append(types, count);
    // Every tile id below the count has a surface code to read.
    while (mgr->m_surfaceCodes.Count() < count)
        mgr->m_surfaceCodes.Add(0);
}

// With 3 tile types and the single code 12 the table becomes 12, 0, 0. Codes beyond the tile count
// are kept, but TrnGetSurfaceCodes does not count them.
void TrnMapSetSurfaceCodes(CTrnMapMgr* mgr, unsigned count, const uint32_t* codes) {
    mgr->m_surfaceCodes.SetCount(0);
    mgr->m_surfaceCodes.Append(codes, count);
    while (mgr->m_surfaceCodes.Count() < mgr->GetTileCount())
        mgr->m_surfaceCodes.Add(0);
}

bool TrnMapReadVariantMap(CTrnMapMgr* mgr, const uint8_t** cursor, const uint8_t* end) {
    using namespace trnmapmgr;
    uint32_t cellsPerRow = mgr->variantDims.x, rows = mgr->variantDims.y;
    size_t rowBytes = cellsPerRow / 4;
    size_t bytes = rowBytes * rows;
    // Tested before m_variants is touched, so a refused map leaves the old variants in place.
    if (size_t(end - *cursor) < bytes)
        return false;
    mgr->m_variants.SetCount(uint32_t(bytes));
    const uint8_t* in = *cursor;
    uint8_t* out = mgr->m_variants.Ptr();
    for (uint32_t tileRow = 0; tileRow < rows / VARIANT_TILE_CELLS; ++tileRow)
        for (uint32_t tile = 0; tile < cellsPerRow / VARIANT_TILE_CELLS; ++tile)
            for (uint32_t r = 0; r < VARIANT_TILE_CELLS; ++r) {
                // The source is read straight through and only the target jumps. On 64 x 64 cells
                // a row is 16 bytes, so tile row 1, tile 1, r 2 goes to (32 + 2) * 16 + 8 = 552,
                // from source byte 3 * 256 + 2 * 8 = 784.
                std::memcpy(out + (size_t(tileRow) * VARIANT_TILE_CELLS + r) * rowBytes + tile * VARIANT_TILE_ROW_BYTES,
                            in, VARIANT_TILE_ROW_BYTES);
                in += VARIANT_TILE_ROW_BYTES;
            }
    *cursor += bytes;
    return true;
}

// The second pass copies without checks because the first has proved every length. The chunk count
// comes from TrnShadowStoreInit, not from the data.
bool TrnShadowStoreRead(CTrnShadowStore* store, const uint8_t** cursor, const uint8_t* end) {
    // Measure first: every chunk's u32 n, n run bytes and its mask must be
    // there before anything is reserved.
    const uint8_t* p = *cursor;
    size_t total = 0;
    for (uint32_t i = 0; i < store->m_chunkCount; ++i) {
        if (size_t(end - p) < 4) {
            trnmapmgr::EmptyStore(store);
            return false;
        }
        uint32_t n = ByteLoadLe32(p);
        p += 4;
        // Compares with the bytes left instead of forming p + n, which could point far outside the
        // buffer.
        if (size_t(end - p) < size_t(n) + TRN_SHADOW_MASK_BYTES) {
            trnmapmgr::EmptyStore(store);
            return false;
        }
        p += size_t(n) + TRN_SHADOW_MASK_BYTES;
        total += n;
    }
    // Offsets and array counts are 32-bit, so the sum is held below 2^31 before it is narrowed.
    if (total > std::numeric_limits<uint32_t>::max() / 2) {
        trnmapmgr::EmptyStore(store);
        return false;
    }
    // From here to the last loop the records' data pointers are stale, so nothing may decode a
    // shadow in between.
    store->m_shadowData.Free();
    store->m_shadowData.SetAlloc(uint32_t(total), 0);
    const uint8_t* in = *cursor;
    CArray<uint32_t> offsets;
    offsets.SetAlloc(store->m_chunkCount, store->m_chunkCount);
    for (uint32_t i = 0; i < store->m_chunkCount; ++i) {
        uint32_t n = ByteLoadLe32(in);
        in += 4;
        store->m_records[i].size = n;
        // An offset stays right even if appending moves the array; a pointer would not. Sizes 0,
        // 3, 6, 9 give offsets 0, 0, 3, 9.
        offsets[i] = store->m_shadowData.Count();
        store->m_shadowData.Append(in, n);
        in += n;
        std::memcpy(store->m_records[i].mask, in, TRN_SHADOW_MASK_BYTES);
        in += TRN_SHADOW_MASK_BYTES;
    }
    for (uint32_t i = 0; i < store->m_chunkCount; ++i)
        store->m_records[i].data = store->m_shadowData.Ptr() + offsets[i];
    *cursor = in;
    return true;
}

// Appends after whatever out already holds. Chunks that share run bytes are each written in full,
// so a flat terrain of 2 x 2 chunks gives 4 * (4 + 544 + 128) = 2704 bytes, and its chunks no
// longer share once read back.
bool TrnShadowStoreWrite(const CTrnShadowStore& store, CArray<uint8_t>* out) {
    for (uint32_t i = 0; i < store.m_chunkCount; ++i) {
        const CTrnShadowRecord& record = store.m_records[i];
        uint8_t size[4];
        ByteStoreLe32(size, record.size);
        out->Append(size, 4);
        if (record.size)
            out->Append(record.data, record.size);
        out->Append(record.mask, TRN_SHADOW_MASK_BYTES);
    }
    return true;
}

bool TrnMapReadShadowData(CTrnMapMgr* mgr, const uint8_t** cursor, const uint8_t* end) {
    return TrnShadowStoreRead(&mgr->m_shadows, cursor, end);
}

bool TrnMapWriteShadowData(const CTrnMapMgr& mgr, CArray<uint8_t>* out) {
    return TrnShadowStoreWrite(mgr.m_shadows, out);
}

// One encoding serves all chunks, so the run bytes must not be edited for a single chunk.
void TrnMapInitFlatShadows(CTrnMapMgr* mgr) {
    CTrnShadowStore& store = mgr->m_shadows;
    static const uint8_t s_clear[SHADOW_BITMAP_BYTES] = {};
    // Room for a whole uncoded bitmap while encoding, trimmed afterwards to the 544 bytes used.
    // The records take their pointer after the trim, so a move of the array cannot leave them
    // stale.
    store.m_shadowData.SetCount(SHADOW_BITMAP_BYTES);
    uint32_t length = 0;
    int result = TrnShadowEncodeRows(s_clear, SHADOW_BITMAP_ROWS, SHADOW_BITMAP_STRIDE, SHADOW_BITMAP_ROWS,
                                     store.m_shadowData.Ptr(), SHADOW_BITMAP_BYTES, &length);
    ASSERT(result);
    ASSERT(length < SHADOW_BITMAP_BYTES);
    store.m_shadowData.SetAlloc(length, length);
    if (store.m_masks.Count())
        std::memset(store.m_masks.Ptr(), 0, store.m_masks.Bytes());
    for (CTrnShadowRecord& record : store.m_records) {
        record.size = length;
        record.data = store.m_shadowData.Ptr();
    }
}

// Answers 1 when the runs decode and 0 for a store that a failed read emptied. Only the combined
// index is checked, so cx must stay below m_chunksPerRow: with 2 chunks a row, (2, 0) would pick
// chunk (0, 1).
int TrnMapDecodeShadow(const CTrnMapMgr& mgr, uint32_t cx, uint32_t cy, uint8_t* bitmap) {
    const CTrnShadowStore& store = mgr.m_shadows;
    const CTrnShadowRecord& record = store.m_records[cy * store.m_chunksPerRow + cx];
    return TrnShadowDecodeRows(record.size, record.data, bitmap, SHADOW_BITMAP_ROWS, SHADOW_BITMAP_STRIDE,
                               SHADOW_BITMAP_ROWS);
}

// The rectangle counts chunks and excludes x1 and y1. After a change to a sample on a chunk edge,
// the chunks on both sides need this call.
void TrnMapComputeHeightRanges(CTrnMapMgr* mgr, const TrnSampleRect& chunkRect) {
    uint32_t chunksPerRow = mgr->dims.x / TRN_BLOCK_SIZE;
    for (uint32_t cy = chunkRect.y0; cy < chunkRect.y1; ++cy)
        for (uint32_t cx = chunkRect.x0; cx < chunkRect.x1; ++cx) {
            CGridIter<float> iter;
            iter.grid = &mgr->m_heights;
            // The extra 1 takes in the far edge, which neighbours share, so a chunk reads 33 x 33
            // samples: chunk (1, 0) covers x 32 to 64 and y 0 to 32.
            iter.rect = {cx * TRN_BLOCK_SIZE, cy * TRN_BLOCK_SIZE, cx * TRN_BLOCK_SIZE + TRN_BLOCK_SIZE + 1,
                         cy * TRN_BLOCK_SIZE + TRN_BLOCK_SIZE + 1};
            BitGridIterSeek(&iter, iter.rect.x0, iter.rect.y0);
            // Opposite infinities let the first height set both ends. A NaN height fails both
            // comparisons and leaves the range as it was.
            CTrnHeightRange range{std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
            do {
                float h = iter.Value();
                range.min = h < range.min ? h : range.min;
                range.max = h > range.max ? h : range.max;
            } while (iter.Next());
            mgr->m_heightRanges[cy * chunksPerRow + cx] = range;
        }
}

void TrnMapComputeAllHeightRanges(CTrnMapMgr* mgr) {
    TrnMapComputeHeightRanges(mgr, {0, 0, mgr->dims.x / TRN_BLOCK_SIZE, mgr->dims.y / TRN_BLOCK_SIZE});
}

// World y falls as cy grows. With x0 1000 and y1 9000, chunk (1, 1) spans x 4072 to 7144 and y
// 2856 to 5928.
CTrnChunkBox TrnMapGetChunkBox(const CTrnMapMgr& mgr, float x0, float y1, uint32_t cx, uint32_t cy) {
    const CTrnHeightRange& range = mgr.m_heightRanges[cy * (mgr.dims.x / TRN_BLOCK_SIZE) + cx];
    float left = x0 + TRN_CHUNK_WORLD * float(cx);
    float top = y1 - TRN_CHUNK_WORLD * float(cy);
    return {left, top - TRN_CHUNK_WORLD, left + TRN_CHUNK_WORLD, top, range.min, range.max};
}

namespace trnmapmgr {

// Bounds x1 and y1 are exclusive and may reach dims + 1, as there is one more sample than cells
// each way. An empty rectangle passes the asserts, so callers test for it before taking a value.
// The iterator points at the grid, which must outlive it.
template <class T>
CGridIter<T> IterGrid(const CTerrain* terrain, const CTrnGrid<T>& grid, const TrnSampleRect& rect) {
    ASSERT_TEXT(rect.x1 <= terrain->dims.x + 1, "rect.x1 <= terrain->dims.x + 1");
    ASSERT_TEXT(rect.y1 <= terrain->dims.y + 1, "rect.y1 <= terrain->dims.y + 1");
    ASSERT_TEXT(rect.x0 <= rect.x1, "rect.x0 <= rect.x1");
    ASSERT_TEXT(rect.y0 <= rect.y1, "rect.y0 <= rect.y1");
    CGridIter<T> iter;
    iter.grid = &grid;
    iter.rect = rect;
    GridIterSeek(&iter, rect.x0, rect.y0);
    return iter;
}

}  // namespace trnmapmgr

CGridIter<float> TrnMapIterHeights(const CTerrain* terrain, const TrnSampleRect& rect) {
    ASSERT(terrain);
    return trnmapmgr::IterGrid(terrain, terrain->mapMgr.m_heights, rect);
}

CGridIter<uint8_t> TrnMapIterTileIds(const CTerrain* terrain, const TrnSampleRect& rect) {
    return trnmapmgr::IterGrid(terrain, terrain->mapMgr.m_tileIds, rect);
}

CGridIter<uint8_t> TrnMapIterIntensity(const CTerrain* terrain, const TrnSampleRect& rect) {
    return trnmapmgr::IterGrid(terrain, terrain->mapMgr.m_intensity, rect);
}

// Turns the blocks into plain rows, one 32-sample run per block, and leaves out the last sample
// row and column.
void TrnMapCopyHeights(const CTerrain* terrain, TrnDims* outDims, CArray<float>* heights) {
    const CTrnMapMgr& mgr = terrain->mapMgr;
    *outDims = terrain->dims;
    heights->SetCount(terrain->dims.x * terrain->dims.y);
    float* out = heights->Ptr();
    for (uint32_t y = 0; y < terrain->dims.y; ++y)
        for (uint32_t bx = 0; bx < terrain->dims.x / TRN_BLOCK_SIZE; ++bx) {
            // For y 40 and bx 1 this is block (1, 1) plus 8 * 32 = 256 samples.
            const float* row = mgr.m_heights.Block(bx, y / TRN_BLOCK_SIZE) + (y % TRN_BLOCK_SIZE) * TRN_BLOCK_SIZE;
            std::memcpy(out, row, TRN_BLOCK_SIZE * sizeof(float));
            out += TRN_BLOCK_SIZE;
        }
}

void TrnQueryVertices(const CTerrain* terrain, const TrnSampleRect& rect, CArray<CVector3>* vertices) {
    ASSERT(vertices);
    CGridIter<float> iter = TrnMapIterHeights(terrain, rect);
    vertices->Clear();
    // The loop below reads a sample before it tests for the end, so an empty rectangle must leave
    // here, with vertices already cleared.
    if (rect.x0 == rect.x1 || rect.y0 == rect.y1)
        return;
    vertices->SetCount((rect.x1 - rect.x0) * (rect.y1 - rect.y0));
    CVector3* out = vertices->Ptr();
    do {
        *out++ = {terrain->mapRect.x0 + float(XY_DIST) * float(iter.x), terrain->mapRect.y1 - float(XY_DIST) * float(iter.y),
                  iter.Value()};
    } while (iter.Next());
}

// Takes sample positions, so x may equal dims.x and y dims.y. The assert on the id is enough for
// the lookup, because both table setters pad the codes to the tile count.
uint32_t TrnGetTileSurface(const CTerrain* terrain, uint32_t x, uint32_t y) {
    ASSERT(terrain);
    uint8_t tileId = terrain->mapMgr.m_tileIds.At(x, y);
    ASSERT_TEXT(tileId < terrain->mapMgr.GetTileCount(), "tileId < terrain->mapMgr.GetTileCount()");
    return terrain->mapMgr.m_surfaceCodes[tileId];
}

// The pointer is to the manager's own array and holds only until the tables are next set.
const uint32_t* TrnGetSurfaceCodes(const CTerrain* terrain, unsigned* count) {
    ASSERT(terrain);
    ASSERT(count);
    *count = terrain->mapMgr.GetTileCount();
    return terrain->mapMgr.m_surfaceCodes.Ptr();
}
