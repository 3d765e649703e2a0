// The ground's materials: how the tiles (the atlas's three layers of a
// full-detail chunk, or a reduced chunk's pre-blended texture) and the
// chunk's light map become what the device draws, by display mode and by
// what the device can do (graphics metric 19).
//
// Devices without pixel programs of their own (capability bit 0x200
// clear) take the embedded material images (trnmtlbuiltin.inc, written by
// tools/trnmtlgen.py): the tile layers blended by their alphas, lit by
// lerp(lightDiffusePlusAmbient, lightAmbient, light alpha). The others,
// when they also have 0x8000 and 0x400000, take one pass of the same
// pixel program; failing that (full detail only) one pass of four texture
// stages; failing that the tile layers alone. A program or multi-pass kind
// is validated by the device once per terrain (m_programState: 1 untried,
// 2 accepted, 0 refused and never tried again). The unlit and the overlay
// materials are texture layers everywhere.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

struct CTerrain;
struct CTrnChunk;
struct CTrnTexMgr;

inline constexpr uint32_t TRN_CAPS_PROGRAMS = 0x200;
inline constexpr uint32_t TRN_CAPS_UNLIT_FLAGS = 0x400180;
inline constexpr uint32_t TRN_CAPS_OVERLAY_FLAGS = 0x980;
inline constexpr uint32_t TRN_CAPS_LIT_PROGRAMS = 0x200 | 0x8000 | 0x400000;
inline constexpr uint32_t TRN_PROGRAM_FLAGS = 0x1000400;
inline constexpr uint32_t TRN_PASSES_FLAGS = 0x1000000;
inline constexpr unsigned TRN_MATERIAL_SORT = 1;

// The kinds of m_programState.
enum : unsigned { TRN_PROGRAM_FULL_DETAIL, TRN_PROGRAM_FULL_DETAIL_PASSES, TRN_PROGRAM_LOW_RES };

// Embedded images by kind: plain and data material 2, each of both paths
// and with the option's variant.
enum TrnEmbeddedKind : unsigned {
    TRN_EMBEDDED_FULL_DETAIL_PLAIN,
    TRN_EMBEDDED_LOW_RES_PLAIN,
    TRN_EMBEDDED_FULL_DETAIL_DATA,
    TRN_EMBEDDED_LOW_RES_DATA,
    TRN_EMBEDDED_KINDS
};
struct TrnEmbeddedImage {
    const uint8_t* bytes;
    unsigned size;
};
TrnEmbeddedImage TrnTexEmbeddedImage(TrnEmbeddedKind kind, uint32_t option);

// Whether a chunk shines: a shine strength is set and the chunk's lowest
// ground reaches the shine height (-z is up).
bool TrnTexShineApplies(const CTrnTexMgr* tex, const CTrnChunk* chunk);

// The builders; each returns a new material (the caller closes it).
// Full detail: tiles are the atlas's three layers, light the light map;
// reduced: tiles the blend.
HHandle TrnTexMaterialFullDetail(CTrnTexMgr* tex, HHandle atlas, HHandle light);
HHandle TrnTexMaterialLowRes(CTrnTexMgr* tex, HHandle blend, HHandle light);
// The shining materials (devices with 0x8000 and 0x800000, a cube map at
// the chunk): the plain pass with the map's cube reflected over it, times
// the shine mask of the low ground; above quality 2 bumped by the normal
// texture. Else the plain material.
HHandle TrnTexMaterialFullDetailShiny(CTrnTexMgr* tex, const CTrnChunk* chunk, HHandle atlas, HHandle light);
HHandle TrnTexMaterialLowResShiny(CTrnTexMgr* tex, const CTrnChunk* chunk, HHandle blend, HHandle light);
HHandle TrnTexMaterialUnlit(CTrnTexMgr* tex, bool fullDetail, HHandle tiles);
HHandle TrnTexMaterialOverlay(CTrnTexMgr* tex, bool fullDetail, HHandle tiles);
HHandle TrnTexMaterialData(CTrnTexMgr* tex, bool fullDetail, HHandle tiles, HHandle light);
// The material of the display mode: 0 the shining material where the
// shine applies, else the plain one; 1 the overlay; 2 the plain material,
// unlit where the shine applies; 3 unlit; 4 the data material.
HHandle TrnTexChooseMaterial(CTrnTexMgr* tex, const CTrnChunk* chunk, bool fullDetail, HHandle tiles, HHandle light);
