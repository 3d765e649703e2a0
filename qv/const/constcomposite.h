// The rectangles of the character composite's textures: which parts of a
// composite texture each component (body part) fills, by profession, sex
// and texture slot (blit id), with each slot's texture size and format and
// the component of each component type.
//
// Each of the 132 combinations (profession 0-10 x sex x blit id) has a list
// of rectangles and 9 offsets into it: component c owns offsets[c] up to
// offsets[c + 1]. The arguments are the composite's own, so they are
// asserted. The tables are generated from qv/const/data by
// tools/constgen.py; they never change, so any thread may read them.
#pragma once

#include <cstdint>

#include "engine/model/model.h"  // MODEL_NUM_TEX_BLITIDS: the model's blit textures

inline constexpr uint32_t COMPOSITE_COMPONENTS = 8;
inline constexpr uint32_t COMPOSITE_COMPONENT_TYPES = 20;
inline constexpr uint32_t CHAR_APPEARANCE_SEXES = 2;

// In texels of the composite texture.
struct ConstCompositeRect {
    int32_t x0;
    int32_t y0;
    int32_t x1;
    int32_t y1;
};

// The component's rectangles and their count.
const ConstCompositeRect* ConstCompositeGetBlit(uint32_t profession, uint32_t sex, uint32_t blitId, uint32_t component,
                                                uint32_t* count);
// The component of a component type; COMPOSITE_COMPONENTS for types that
// have none.
uint32_t ConstCompositeGetComponent(uint32_t type);
// {width, height} of the slot's texture; {0, 0} where the slot has none.
const uint32_t* ConstCompositeGetBlitDims(uint32_t blitId);
// The image format of the slot's texture (23: none).
uint32_t ConstCompositeGetBlitFormat(uint32_t blitId);
