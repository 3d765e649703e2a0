// The device's pixel formats (format.h).
#include "platform/d3d9/format.h"

namespace win {
namespace {

// Describes the pixel formats the device knows and converts single colors to and from their bytes.
// The table feeds the size and depth questions, while D3dColorStore and D3dColorLoad carry their
// own, smaller sets of formats in their switches. A format may thus be found in the table and
// still have no color conversion. Everything here is constant or computed from the arguments, so
// calls may come in any order.
constexpr D3dFormatInfo kFormats[] = {
    {D3DFMT_R8G8B8, 24, false, false, 0},   {D3DFMT_A8R8G8B8, 32, false, false, 0},
    {D3DFMT_X8R8G8B8, 32, false, false, 0}, {D3DFMT_R5G6B5, 16, false, false, 0},
    {D3DFMT_X1R5G5B5, 16, false, false, 0}, {D3DFMT_A1R5G5B5, 16, false, false, 0},
    {D3DFMT_A4R4G4B4, 16, false, false, 0}, {D3DFMT_R3G3B2, 8, false, false, 0},
    {D3DFMT_A8, 8, false, false, 0},        {D3DFMT_A8R3G3B2, 16, false, false, 0},
    {D3DFMT_X4R4G4B4, 16, false, false, 0}, {D3DFMT_A2R10G10B10, 32, false, false, 0},
    {D3DFMT_G16R16, 32, false, false, 0},   {D3DFMT_A8P8, 16, false, false, 0},
    {D3DFMT_P8, 8, false, false, 0},        {D3DFMT_L8, 8, false, false, 0},
    {D3DFMT_A8L8, 16, false, false, 0},     {D3DFMT_A4L4, 8, false, false, 0},
    {D3DFMT_V8U8, 16, false, false, 0},     {D3DFMT_V16U16, 32, false, false, 0},
    {D3DFMT_R32F, 32, false, false, 0},     {D3DFMT_DXT1, 4, true, false, 0},
    {D3DFMT_DXT2, 8, true, false, 0},       {D3DFMT_DXT3, 8, true, false, 0},
    {D3DFMT_DXT4, 8, true, false, 0},       {D3DFMT_DXT5, 8, true, false, 0},
    {D3DFMT_D16_LOCKABLE, 16, false, true, 0}, {D3DFMT_D16, 16, false, true, 0},
    {D3DFMT_D24S8, 32, false, true, 8},     {D3DFMT_D24X8, 32, false, true, 0},
    {D3DFMT_D32, 32, false, true, 0},
};

uint32_t Scale(uint32_t v, unsigned from, unsigned to) {
    // Rounded, so 8 -> 5 -> 8 bits keeps full white and black.
    uint32_t maxFrom = (1u << from) - 1, maxTo = (1u << to) - 1;
    // Adding half the divisor rounds to nearest. 128 from 8 to 5 bits is (128 * 31 + 127) / 255 =
    // 16, and 16 back to 8 bits is 132.
    return (v * maxTo + maxFrom / 2) / maxFrom;
}

}  // namespace

const D3dFormatInfo* D3dFormatFind(D3DFORMAT format) {
    for (const D3dFormatInfo& f : kFormats) {
        if (f.format == format)
            return &f;
    }
    // Null is the answer for an unknown format, so callers must test before using the entry.
    return nullptr;
}

size_t D3dFormatPitch(const D3dFormatInfo& f, unsigned width) {
    // Block formats store 4x4 blocks, and a partial block takes full space: DXT1 at width 5 is 2
    // blocks, 16 bytes. The pitch is bytes per row of blocks, to be paired with D3dFormatRows.
    if (f.block)
        return size_t((width + 3) / 4) * (f.format == D3DFMT_DXT1 ? 8 : 16);
    // Rows are packed without padding: three 16-bit pixels take 6 bytes.
    return size_t(width) * f.bits / 8;
}

unsigned D3dFormatRows(const D3dFormatInfo& f, unsigned height) {
    return f.block ? (height + 3) / 4 : height;
}

bool D3dFormatIsDisplay(D3DFORMAT format) {
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_R5G6B5 || format == D3DFMT_X1R5G5B5 ||
           format == D3DFMT_A2R10G10B10;
}

bool D3dFormatIsDepth(D3DFORMAT format) {
    const D3dFormatInfo* f = D3dFormatFind(format);
    return f && f->depth;
}

// Tries a store into a scratch pixel, so the answer follows D3dColorStore's switch without a
// second list to maintain. Four bytes is the most a store writes.
bool D3dFormatIsColor(D3DFORMAT format) {
    uint8_t pixel[4];
    return D3dColorStore(format, 0, pixel);
}

// Writes 2, 3 or 4 bytes depending on the format, lowest byte first. An unsupported format returns
// false and leaves p untouched.
bool D3dColorStore(D3DFORMAT format, D3DCOLOR c, uint8_t* p) {
    uint32_t a = c >> 24, r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
    uint32_t v;
    switch (format) {
    case D3DFMT_A8R8G8B8: case D3DFMT_X8R8G8B8:
        // The unused byte is stored as 0xFF, whatever alpha the color had.
        v = format == D3DFMT_X8R8G8B8 ? (c & 0xFFFFFF) | 0xFF000000u : c;
        p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
        return true;
    case D3DFMT_R8G8B8:
        p[0] = uint8_t(b), p[1] = uint8_t(g), p[2] = uint8_t(r);
        return true;
    case D3DFMT_R5G6B5:
        // 0xFFFF8000 becomes 31, 32 and 0, which pack to 0xFC00.
        v = Scale(r, 8, 5) << 11 | Scale(g, 8, 6) << 5 | Scale(b, 8, 5);
        break;
    case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5:
        // One bit of alpha: 127 stores as 0 and 128 as 1. X1 sets the bit regardless.
        v = Scale(r, 8, 5) << 10 | Scale(g, 8, 5) << 5 | Scale(b, 8, 5) |
            (format == D3DFMT_X1R5G5B5 || a >= 128 ? 0x8000 : 0);
        break;
    case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
        v = (format == D3DFMT_X4R4G4B4 ? 15 : Scale(a, 8, 4)) << 12 | Scale(r, 8, 4) << 8 |
            Scale(g, 8, 4) << 4 | Scale(b, 8, 4);
        break;
    default:
        return false;
    }
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
    return true;
}

// The inverse of D3dColorStore, widening each channel to 8 bits and giving formats without alpha
// full opacity. Two bytes are read before the format is looked at, so p must hold at least that
// many.
D3DCOLOR D3dColorLoad(D3DFORMAT format, const uint8_t* p) {
    uint32_t v16 = uint32_t(p[0]) | uint32_t(p[1]) << 8;
    switch (format) {
    case D3DFMT_A8R8G8B8:
        return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
    case D3DFMT_X8R8G8B8: case D3DFMT_R8G8B8:
        return 0xFF000000u | uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
    case D3DFMT_R5G6B5:
        return 0xFF000000u | Scale(v16 >> 11, 5, 8) << 16 | Scale(v16 >> 5 & 63, 6, 8) << 8 |
               Scale(v16 & 31, 5, 8);
    case D3DFMT_X1R5G5B5: case D3DFMT_A1R5G5B5:
        return (format == D3DFMT_X1R5G5B5 || (v16 & 0x8000) ? 0xFF000000u : 0) |
               Scale(v16 >> 10 & 31, 5, 8) << 16 | Scale(v16 >> 5 & 31, 5, 8) << 8 |
               Scale(v16 & 31, 5, 8);
    case D3DFMT_A4R4G4B4: case D3DFMT_X4R4G4B4:
        // Four-bit alpha widens like the colors: 15 gives 255 and 8 gives 136.
        return (format == D3DFMT_X4R4G4B4 ? 0xFF000000u : Scale(v16 >> 12, 4, 8) << 24) |
               Scale(v16 >> 8 & 15, 4, 8) << 16 | Scale(v16 >> 4 & 15, 4, 8) << 8 |
               Scale(v16 & 15, 4, 8);
    default:
        // This equals a stored transparent black, so the result alone does not reveal an
        // unsupported format; D3dFormatIsColor does.
        return 0;
    }
}

}  // namespace win
