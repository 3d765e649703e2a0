// Chunk light maps: texture phase 2.
//
// A chunk at texture level L gets a DXT5 light map of 256 >> L texels a
// side, N = 8 >> L texels a cell, whose alpha is how deep a texel lies in
// shadow (0 lit, 255 dark) and whose colour is the shadow tint. A texel's
// light is interpolated in integers from the sun intensities of its cell's
// corners over the cell's two triangles (split from the upper-right to the
// lower-left corner), then darkened by its share of the decoded shadow
// bits: level 3 by the cell's 64 bits, level 2 by a 4 x 4 quarter, levels 1
// and 0 by a 1 2 1 weighted 3 x 3 neighbourhood of 2 x 2 blocks or of
// single bits, reaching into the neighbouring cells. Cells whose every
// texel is in shadow are written 0 at once.
//
// The values are built in the texturing state's light buffer, level 0 in
// two row steps, the others in one, and then compressed with all mip levels
// into the state's light map, which phase 5 makes the chunk's light
// texture.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"
#include "engine/map/terrain/trngrid.h"

struct CTerrain;
struct CTrnTexMgr;
namespace ITerrain {
struct TextureTask;
}

// The cell being lit: its shadowed value (0), its corners' intensities,
// its first shadow-bitmap byte (sub-rows 34 bytes apart), its first texel
// and the buffer's row stride.
struct TrnLightCell {
    int s = 0;
    int tl = 0, tr = 0, bl = 0, br = 0;
    const uint8_t* bits = nullptr;
    uint8_t* out = nullptr;
    uint32_t stride = 0;
    uint32_t level = 0;
};

void TrnLightCellL0(const TrnLightCell& cell);
void TrnLightCellL1(const TrnLightCell& cell);
void TrnLightCellL2(const TrnLightCell& cell);
void TrnLightCellL3(const TrnLightCell& cell);

// One step of phase 2: a row step (step word 0 or 1) or the compression
// (0x10000 and up); 0 when the units did not reach.
int TrnLightStep(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units);
int TrnLightRows(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units);
int TrnLightCompress(CTrnTexMgr* tex, CTerrain* terrain, ITerrain::TextureTask* task, int* units);
// Frees the light map and blend being built (their chunk's texturing
// stopped half way).
void TrnTexFreeWorkImages(CTrnTexMgr* tex);
// Hands the built light map to a DXT5 texture of all levels and installs
// it as the chunk's light texture.
void TrnLightInstall(CTrnTexMgr* tex, CTerrain* terrain, const TrnDims& coord);

// A second handle on the light texture of the chunk holding sample (x, y),
// which the caller closes; none before its first phase 5. *level (when
// given) is the chunk's texture level, 0 without a chunk.
HHandle TrnGetChunkLightMap(CTerrain* terrain, uint32_t x, uint32_t y, int32_t* level);
// 1 when the world point lies on the map and its light-map texel is wholly
// in shadow.
int TrnIsPointInShadow(CTerrain* terrain, float x, float y);
