// The terrain's texturing state `tex`: how the ground is shown and lit.
//
// It holds the sun (elevation, light direction, the flat default intensity
// of a new terrain), the shadow tint, the shine of wet low ground, the tile
// set and the work buffers that texturing fills for one chunk at a time.
// Only an interactive context gets the graphics part (the solid texture,
// the light buffer, the quality level); a terrain made elsewhere keeps the
// tile set, the tile colours and the generator.
//
// The setters store their value; re-lighting and re-texturing the chunks
// they affect comes with the texturing tasks.
#pragma once

#include <cstdint>
#include <string>

#include "base/rtl/array.h"
#include "base/rtl/handle.h"
#include "base/rtl/random.h"
#include "engine/map/terrain/trnshadowcodec.h"

struct CTerrain;

inline constexpr float TRN_DEFAULT_SUN_ELEVATION = 0.6981317f;  // 40 degrees
inline constexpr unsigned TRN_LIGHT_BUFFER_BYTES = 65536;

struct CTrnTileSet {
    CArray<std::u16string> m_paths;  // the terrain's tile texture files, by tile id
};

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
    void* m_lightMap = nullptr;
    void* m_loResBuffer = nullptr;
    uint32_t m_programState[3] = {1, 1, 1};
    float m_shinyNScale = 1.0f;
    float m_shinyHeight = 0;
    HHandle m_shinyTexture = nullptr;
    float m_shinyScale = 0;
    float m_shinyStrength = 0;
    bool m_interactive = false;  // the graphics part exists
};

void TrnTexInit(CTrnTexMgr* tex);
void TrnTexDestroy(CTrnTexMgr* tex);
// min(1, base + scale sin(elevation)): the intensity of flat ground.
float TrnTexDefaultIntensity(const CTrnTexMgr& tex);

void TrnTexSetIntensityBase(CTerrain* terrain, float value);
void TrnTexSetIntensityScale(CTerrain* terrain, float value);
void TrnTexSetSunElevation(CTerrain* terrain, float elevation);
void TrnTexSetShadowTint(CTerrain* terrain, uint16_t rgb565);
void TrnTexSetShadowTintBgr(CTerrain* terrain, uint8_t b, uint8_t g, uint8_t r);
void TrnTexSetOption(CTerrain* terrain, uint32_t flag);
void TrnTexSetQuality(CTrnTexMgr* tex, uint32_t level);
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
