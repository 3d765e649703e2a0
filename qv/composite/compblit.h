// The texture side of composites, the parts that need no texture yet: the
// colour adjustments applied to part textures, the blit textures' sizes at
// each resolution, the spanning rectangle of a component's blit rectangles,
// and the emblem's style adjustments and place. Game thread only.
#pragma once

#include <cstdint>

#include "base/rtl/handle.h"

using HGrTexture = HHandle;
struct ImgRect;

// At resolution 0 sizes and rectangles are used unchanged, at 1 halved.
inline constexpr unsigned COMPOSITE_RESOLUTIONS = 2;
inline constexpr unsigned COMPOSITE_EMBLEM_STYLES = 14;  // 0 draws no overlay

// The five values of a texture adjustment (brightness, contrast, hue in
// radians, saturation, lightness); {0, 1, 0, 1, 1} changes nothing.
struct CompositeColorAdjust {
    float values[5];
};
// From a 5-byte colour entry (skin and hair): (b0 - 128) / 255, b1 / 64,
// b2 x 2 pi / 256, b3 / 64, b4 / 128.
CompositeColorAdjust CompositeColorAdjustFromEntry(const uint8_t* entry);
// From an item's packed dye.
CompositeColorAdjust CompositeColorAdjustFromDye(uint32_t packed, uint32_t flags, uint32_t material);
void CompositeColorAdjustApply(const CompositeColorAdjust& adjust, HGrTexture texture);

// A blit texture's size at a resolution; {0, 0} for the unused blits.
void CompositeBlitDims(uint32_t blitId, uint32_t resolution, uint32_t* width, uint32_t* height);
// The rectangle spanning the component's rectangles, in full-resolution
// texels; a component without rectangles gives the blit's size as its
// first corner and 0 as its second.
ImgRect CompositeBlitBounds(uint32_t profession, uint32_t sex, uint32_t blitId, uint32_t component);

// The adjustment of an emblem's style overlay. False for style 0 (no
// overlay) and for a style past the table, which comes from a guild
// message: that is logged and draws no overlay.
bool CompositeEmblemStyle(uint32_t style, CompositeColorAdjust* out);
// Where the emblem picture goes in the emblem texture: x, at y 0.
uint32_t CompositeEmblemX(uint32_t resolution);
