// The terrain's data grids `mapMgr`: heights, tile ids, intensities, the
// per-tile tables, the per-chunk height ranges and shadows, and the cell
// variants.
//
// Samples are (dims.x + 1) x (dims.y + 1), in the tiled grids of trngrid.h;
// sample (i, j) lies at world (mapRect.x0 + 96 i, mapRect.y1 - 96 j), and
// chunk (cx, cy) covers samples 32 cx .. 32 cx + 32 and 32 cy .. 32 cy + 32.
//
// Shadows. Every chunk has a bitmap of 272 rows of 272 bits (8 x 8 texels a
// cell over its 32 x 32 cells and a one-cell border), kept run-coded
// (trnshadowcodec.h) in one byte array for all chunks, and a 1024-bit mask
// of the cells that lie wholly in shadow. Stored, the section is for every
// chunk in row-major order: u32 n, n run bytes, 128 mask bytes. A new
// terrain's chunks all share one encoding of the all-clear bitmap.
//
// Outside data. The readers take the Terrain chunk of a map file: every
// length is checked against the bytes that remain before anything is
// reserved or copied, and a short or inconsistent section answers false
// with the store left empty. The surface codes are padded with 0 to the
// tile count, so no tile id below the count reads past them.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "base/rtl/math.h"
#include "engine/map/griditer.h"
#include "engine/map/terrain/trngrid.h"

struct CTerrain;

inline constexpr unsigned TRN_SHADOW_MASK_BYTES = 128;

struct CTrnHeightRange {
    float min, max;
};

struct CTrnShadowRecord {
    uint32_t size;
    const uint8_t* data;  // the chunk's run bytes inside m_shadowData
    uint8_t* mask;        // the chunk's full-shadow mask
};

struct CTrnShadowStore {
    CArray<CTrnShadowRecord> m_records;  // one per chunk, row-major
    uint32_t m_chunkCount = 0;
    uint32_t m_chunksPerRow = 0;
    CArray<uint8_t> m_masks;  // 128 bytes per chunk
    CArray<uint8_t> m_shadowData;
};

// A chunk's world box: x0, y0, x1, y1 and its height range.
struct CTrnChunkBox {
    float x0, y0, x1, y1, zMin, zMax;
};

struct CTrnMapMgr {
    TrnDims dims{};
    CTrnGrid<float> m_heights;
    CArray<CTrnHeightRange> m_heightRanges;
    CTrnGrid<uint8_t> m_tileIds;
    CArray<uint32_t> m_surfaceCodes;
    CArray<uint8_t> m_tileTypes;
    CTrnGrid<uint8_t> m_intensity;
    CTrnShadowStore m_shadows;
    TrnDims variantDims{};  // cells per row, rows
    CArray<uint8_t> m_variants;

    unsigned GetTileCount() const { return m_tileTypes.Count(); }
};

void TrnMapMgrInit(CTrnMapMgr* mgr, const TrnDims& dims);
void TrnMapMgrFree(CTrnMapMgr* mgr);
void TrnShadowStoreInit(CTrnShadowStore* store, const TrnDims& chunkDims);
void TrnShadowStoreFree(CTrnShadowStore* store);

void TrnMapSetTileTypes(CTrnMapMgr* mgr, unsigned count, const uint8_t* types);
void TrnMapSetSurfaceCodes(CTrnMapMgr* mgr, unsigned count, const uint32_t* codes);
// Reads (cells per row / 4) x rows bytes of 32 x 32-cell tiles into rows;
// false, with the cursor unmoved, when the data is shorter.
bool TrnMapReadVariantMap(CTrnMapMgr* mgr, const uint8_t** cursor, const uint8_t* end);
// The shadow section into store; false (store emptied, cursor unmoved) when
// a chunk's n + 128 bytes do not remain.
bool TrnShadowStoreRead(CTrnShadowStore* store, const uint8_t** cursor, const uint8_t* end);
bool TrnShadowStoreWrite(const CTrnShadowStore& store, CArray<uint8_t>* out);
bool TrnMapReadShadowData(CTrnMapMgr* mgr, const uint8_t** cursor, const uint8_t* end);
bool TrnMapWriteShadowData(const CTrnMapMgr& mgr, CArray<uint8_t>* out);
void TrnMapInitFlatShadows(CTrnMapMgr* mgr);
// Decodes chunk (cx, cy)'s bitmap into SHADOW_BITMAP_BYTES at bitmap.
int TrnMapDecodeShadow(const CTrnMapMgr& mgr, uint32_t cx, uint32_t cy, uint8_t* bitmap);
void TrnMapComputeHeightRanges(CTrnMapMgr* mgr, const TrnSampleRect& chunkRect);
void TrnMapComputeAllHeightRanges(CTrnMapMgr* mgr);
CTrnChunkBox TrnMapGetChunkBox(const CTrnMapMgr& mgr, float x0, float y1, uint32_t cx, uint32_t cy);

CGridIter<float> TrnMapIterHeights(const CTerrain* terrain, const TrnSampleRect& rect);
CGridIter<uint8_t> TrnMapIterTileIds(const CTerrain* terrain, const TrnSampleRect& rect);
CGridIter<uint8_t> TrnMapIterIntensity(const CTerrain* terrain, const TrnSampleRect& rect);
void TrnMapCopyHeights(const CTerrain* terrain, TrnDims* outDims, CArray<float>* heights);
// The world points of the samples of a vertex rectangle (inside the
// terrain's sample rectangle), row by row from its top left: sample (i, j)
// at (mapRect.x0 + 96 i, mapRect.y1 - 96 j, its height).
void TrnQueryVertices(const CTerrain* terrain, const TrnSampleRect& rect, CArray<CVector3>* vertices);
uint32_t TrnGetTileSurface(const CTerrain* terrain, uint32_t x, uint32_t y);
const uint32_t* TrnGetSurfaceCodes(const CTerrain* terrain, unsigned* count);
