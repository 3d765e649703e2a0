// Pixel formats as the device stores them, and colour in and out of them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/d3d9/d3d9.h"

namespace win {

struct D3dFormatInfo {
    D3DFORMAT format;
    unsigned bits;       // per pixel; for block formats per 4x4 block / 16
    bool block;          // DXT: 4x4 blocks of 8 (DXT1) or 16 bytes
    bool depth;
    unsigned stencilBits;
};

const D3dFormatInfo* D3dFormatFind(D3DFORMAT format);  // null when unknown
// Bytes of one row (of blocks) of a width, and the rows of a height.
size_t D3dFormatPitch(const D3dFormatInfo& f, unsigned width);
unsigned D3dFormatRows(const D3dFormatInfo& f, unsigned height);
bool D3dFormatIsDisplay(D3DFORMAT format);
bool D3dFormatIsDepth(D3DFORMAT format);
// The formats colours are written to and read from (targets, back buffers).
bool D3dFormatIsColor(D3DFORMAT format);

// A D3DCOLOR written as one pixel of a colour format (false for others),
// and a pixel read back as 0xAARRGGBB.
bool D3dColorStore(D3DFORMAT format, D3DCOLOR color, uint8_t* pixel);
D3DCOLOR D3dColorLoad(D3DFORMAT format, const uint8_t* pixel);

}  // namespace win
