// The terrain's texturing state `tex`: how the ground is shown and lit.
//
// It holds the sun (elevation, light direction, the flat default intensity
// of a new terrain), the shadow tint, the shine of wet low ground, the tile
// set and the work buffers that texturing fills for one chunk at a time.
// Only an interactive context gets the graphics part (the solid texture,
// the light buffer, the quality level); a terrain made elsewhere keeps the
// tile set, the tile colours and the generator.
//
// The setters store their value and queue the active window's chunks
// again under a new generation: those of the light re-light and re-texture
// them, the option, the display mode and the overlay re-texture them and
// rebuild full-detail chunks (the option and the display mode run the
// queued work before and after, and change nothing when they are equal).
#pragma once

#include <cstdint>
#include <string>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/random.h"
#include "engine/map/terrain/trngrid.h"
#include "engine/map/terrain/trnshadowcodec.h"
#include "engine/map/terrain/trntile.h"

struct CTerrain;
struct CTrnChunk;

inline constexpr float TRN_DEFAULT_SUN_ELEVATION = 0.6981317f;  // 40 degrees
inline constexpr unsigned TRN_LIGHT_BUFFER_BYTES = 65536;

struct CTrnTexMgr {
    uint32_t m_displayMode = 0;
    uint32_t m_option = 0;
    HHandle m_overlayTexture = nullptr;
    HHandle m_solidTexture = nullptr;
    uint32_t m_quality = 0;
    float m_intensityBase = 0.55f;
    float m_intensityScale = 0.7f;
    uint32_t m_shadowTint = 0;
    float m_sunElevation = TRN_DEFAULT_SUN_ELEVATION;
    float m_lightDir[3] = {0.76604444f, 0, 0.64278764f};  // (cos e, 0, sin e)
    CArray<uint16_t> m_tileColors;
    CTrnTileSet m_tileSet;
    CRandomMinStd m_random;
    uint32_t m_orderCoord[2] = {0xFFFFFFFF, 0xFFFFFFFF};
    uint8_t m_cornerOrder[1024] = {};
    uint8_t m_shadowBitmap[SHADOW_BITMAP_BYTES] = {};
    uint8_t* m_lightBuffer = nullptr;
    uint8_t** m_lightMap = nullptr;     // DXT5 image of every level, while being built
    uint8_t** m_loResBuffer = nullptr;  // DXT1 image of every level, while being built
    uint32_t m_programState[3] = {1, 1, 1};
    float m_shinyNScale = 1.0f;
    float m_shinyHeight = 0;
    HHandle m_shinyTexture = nullptr;
    float m_shinyScale = 0;
    float m_shinyStrength = 0;
    bool m_interactive = false;  // the graphics part exists
};

void TrnTexInit(CTrnTexMgr* tex);
// The corner-order bytes of the chunk's cells: per cell its four corners
// (0 upper left, 1 upper right, 2 lower left, 3 lower right) sorted by tile
// type, two bits each, the lowest type first; ties keep a fixed order.
// Nothing when the chunk's table is already held.
void TrnTexComputeCornerOrder(CTrnTexMgr* tex, const CTerrain* terrain, const TrnDims& coord);
// One corner-order byte from the corners' four tile types.
uint8_t TrnTexCornerOrderOf(const unsigned types[4]);
// Seeds the variant generator for a chunk, so that every texture level of
// the chunk and its full-detail layers draw the same variants.
void TrnTexSeedVariants(CTrnTexMgr* tex, const TrnDims& coord);
// The 2-bit variant of cell (i, j) of the map.
unsigned TrnTexCellVariant(const CTerrain* terrain, uint32_t i, uint32_t j);
void TrnTexDestroy(CTrnTexMgr* tex);
// Texture phase 5: the light map becomes the chunk's light texture and its
// tiles its pending material. A full-detail chunk costs 500 units; another
// 1300, 900, 90 or 50 by its texture level, of which min(cost, 1000) must
// be left (the rest may take the units below zero). 0 when the units do
// not reach. The material lights the tile atlas (full detail) or the blend
// with the light map; a chunk without either shows its level's colour.
int TrnTexFinishFullDetail(CTrnTexMgr* tex, CTerrain* terrain, CTrnChunk* chunk, int* units);
int TrnTexFinishLowRes(CTrnTexMgr* tex, CTerrain* terrain, CTrnChunk* chunk, int* units);
// min(1, base + scale sin(elevation)): the intensity of flat ground.
float TrnTexDefaultIntensity(const CTrnTexMgr& tex);

void TrnTexSetIntensityBase(CTerrain* terrain, float value);
void TrnTexSetIntensityScale(CTerrain* terrain, float value);
void TrnTexSetSunElevation(CTerrain* terrain, float elevation);
void TrnTexSetShadowTint(CTerrain* terrain, uint16_t rgb565);
void TrnTexSetShadowTintBgr(CTerrain* terrain, uint8_t b, uint8_t g, uint8_t r);
void TrnTexSetOption(CTerrain* terrain, uint32_t flag);
// Also chooses the tile layers' flags: 0x180 below quality 3, else 0x2180.
void TrnTexSetQuality(CTrnTexMgr* tex, uint32_t level);
uint32_t TrnTexTileLayerFlags();
// The average RGB565 colour of each tile id; count gets their number.
const uint16_t* TrnGetTileColors(const CTerrain* terrainPtr, unsigned* count);
// How the ground is shown: 0 normal, 1 with the overlay texture laid over
// the whole terrain (the world map's path-tiles view), 2 shine unlit, 3
// unlit, 4 the embedded data material.
void TrnSetDisplayMode(CTerrain* terrainPtr, uint32_t mode);
// The overlay texture (the terrain keeps its own handle; null: none).
void TrnSetOverlayTexture(CTerrain* terrainPtr, HHandle texture);
// The shine settings; texture names a file or archive path, or is null.
// The two per-frame light constants of the ground's programs from the
// environment's light: "lightAmbient" the shadowed ground colour (the
// ambient colour times its scale) and "lightDiffusePlusAmbient" the lit one
// (each channel of the ambient plus the diffuse colour times the diffuse
// scale and the light's z, at most 1). Colours are (B, G, R) bytes; the
// terrain is not read.
void TrnSetLightConstants(const CTerrain* terrain, const uint8_t diffuseBgr[3], float diffuseScale,
                          const uint8_t ambientBgr[3], float ambientScale, const float direction[3]);
void TrnTexSetShiny(CTrnTexMgr* tex, const char16_t* texture, float strength, float scale,
                    float normalScale, float height);
