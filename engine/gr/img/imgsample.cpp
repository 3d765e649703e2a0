// Two services on alpha channels. ImgSample reads the alpha of a DXT5
// image at a texture coordinate straight from its block, without decoding
// the image (the terrain's alpha queries). ImgUnpack splits an alpha that
// carries two masks, values below 128 one and from 128 up the other, into
// the chosen mask over the full 0..255 range, on every level.
#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/math.h"
#include "engine/gr/img/img.h"

namespace {

// Key 1: the lower mask (saturated where the upper one is set); key 0:
// the upper mask.
uint32_t UnpackAlpha(uint32_t a, uint32_t key) {
    if (key)
        return a < 128 ? 2 * a : 255;
    return a < 128 ? 0 : 2 * (a - 128);
}

void UnpackArgb(uint8_t* bits, Coord2u dims, uint32_t key) {
    size_t pixels = size_t(dims.x) * dims.y;
    for (size_t i = 0; i < pixels; ++i)
        bits[4 * i + 3] = uint8_t(UnpackAlpha(bits[4 * i + 3], key));
}

void UnpackDxt5(uint8_t* bits, Coord2u dims, uint32_t key) {
    size_t blocks = size_t((dims.x + 3) / 4) * ((dims.y + 3) / 4);
    for (size_t b = 0; b < blocks; ++b, bits += 16) {
        if (!bits[0])
            continue;  // such blocks are left as they are
        uint32_t half[2] = {ByteLoadLe32(bits), ByteLoadLe32(bits + 4)}, px[16] = {};
        ImgDxtDecodeAlpha8(px, half);
        for (uint32_t& p : px)
            p = UnpackAlpha(p >> 24, key) << 24;
        ImgDxtEncodeAlpha8(half, px);
        ByteStoreLe32(bits, half[0]);
        ByteStoreLe32(bits + 4, half[1]);
    }
}

}  // namespace

unsigned ImgSample(const uint8_t* bits, unsigned format, Coord2u dims, float u, float v) {
    ASSERT(bits);
    ASSERT(format == GR_FORMAT_DXT5);
    ASSERT(dims.x && dims.y);
    ASSERT(u >= 0 && u <= 1 && v >= 0 && v <= 1);
    unsigned x = MathFloorToUnsigned(u * float(dims.x - 1));
    unsigned y = MathFloorToUnsigned(v * float(dims.y - 1));
    // Rows of blocks are whole blocks wide, so a width that is no multiple
    // of 4 still has its last, partial block in each row.
    size_t blocksPerRow = (size_t(dims.x) + 3) / 4;
    const uint8_t* block = bits + 16 * ((y / 4) * blocksPerRow + x / 4);
    unsigned a0 = block[0], a1 = block[1];
    unsigned p = (y % 4) * 4 + x % 4;
    uint32_t codes = p < 8 ? uint32_t(block[2] | block[3] << 8 | block[4] << 16) >> (3 * p)
                           : uint32_t(block[5] | block[6] << 8 | block[7] << 16) >> (3 * p - 24);
    unsigned m = codes & 7;
    if (m == 0)
        return a0;
    if (m == 1)
        return a1;
    if (a0 > a1)
        return ((8 - m) * a0 + (m - 1) * a1 + 3) / 7;
    if (m == 6)
        return 0;
    if (m == 7)
        return 255;
    return ((6 - m) * a0 + (m - 1) * a1 + 3) / 5;
}

void ImgUnpack(uint8_t* const* levelBits, unsigned format, Coord2u dims, unsigned levels,
               uint32_t key) {
    void (*unpack)(uint8_t*, Coord2u, uint32_t) = nullptr;
    if (key <= 1 && format == GR_FORMAT_ARGB8888)
        unpack = UnpackArgb;
    else if (key <= 1 && format == GR_FORMAT_DXT5)
        unpack = UnpackDxt5;
    ASSERT(unpack);
    for (unsigned n = 0; n < levels; ++n) {
        unpack(levelBits[n], dims, key);
        dims.x = dims.x > 1 ? dims.x / 2 : 1;
        dims.y = dims.y > 1 ? dims.y / 2 : 1;
    }
}
