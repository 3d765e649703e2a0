// The blended texture of a chunk away from the camera: texture phases 3
// and 4.
//
// A chunk at texture level L (not drawn in full detail) gets one DXT1
// texture of 1024 >> L texels a side. Its levels k with L + k <= 3 are
// painted cell by cell from the low tiles' pieces of tile level L + k, a
// few cell rows a step; the smaller levels are downsampled. A cell is up to
// three layers: the tile of its lowest tile type as a full piece chosen by
// the cell's variant, then one layer per higher type with the piece of the
// corners that type holds (a fourth type joins the third layer's corners).
// Whole DXT blocks are copied where the top layer covers them or nothing
// lies over the base; only partly covered blocks are decoded, mixed by the
// layers' alpha and encoded again.
#pragma once

#include <cstdint>

struct CTerrain;
struct CTrnTexMgr;
struct CTrnChunk;
namespace ITerrain {
struct TextureTask;
}

// One row step of phase 3; 0 when the units did not reach.
int TrnBlendLowRes(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units);
// Paints one cell of tile level b: n x n blocks from out, rows rowBlocks
// apart. Returns the number of layers drawn.
unsigned TrnBlendCell(CTrnTexMgr* tex, const CTerrain* terrain, unsigned b, const uint8_t tileIds[4],
                      uint8_t order, unsigned n, unsigned rowBlocks, unsigned variant, uint8_t* out);
// Phase 4: the levels below the painted ones.
int TrnBlendLowResMips(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units);
// One DXT1 block from three DXT3 layer blocks, bottom first.
void TrnComposeCellBlock(const uint8_t* layers[3], uint8_t out[8]);
// Mixes layers first .. end - 1 (DXT3) over the first one's colours by
// their alpha and encodes the result as DXT1.
void TrnComposeDxtLayers(const uint8_t* const* first, const uint8_t* const* end, uint8_t out[8]);
// One block of the next level from 2 x 2 DXT1 blocks (rows rowBlocks apart).
void TrnDownsampleDxt1(const uint8_t* source, unsigned rowBlocks, unsigned blocksAcross, uint8_t out[8]);
// Encodes 16 RGB texels (row-major) as a four-colour DXT1 block whose
// endpoints are the texels of least and greatest R + 5G + 3B.
void TrnEncodeDxt1(const uint8_t rgb[16][3], uint8_t out[8]);
