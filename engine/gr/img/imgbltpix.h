// Pixel readers and writers of the packed, paletted and float formats, and
// the row walk that joins a reader to a writer. Every conversion of pixel
// formats is a reader to ARGB 8888 followed by a writer from it, so a
// direct pair gives exactly what the two passes through ARGB 8888 give.
#pragma once

#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/math.h"
#include "engine/gr/img/imgpriv.h"

namespace imgpix {

// Each struct describes one pixel format through BYTES and static functions: Get reads a pixel as
// ARGB 8888 and Put stores one. Convert joins two of them at compile time, calling S::Get and then
// D::Put for each pixel. The palette and the inverse table are passed to all of them so the
// signatures match, but only P8 uses them. R32f has no Put and so can only be a source. For block
// formats, EachBlockPair and EachDestBlock do the walking and leave the work on a block to the
// caller's function.
struct Argb8888 {
    static constexpr unsigned BYTES = 4;
    static uint32_t Get(const uint8_t* p, const uint32_t*) { return ByteLoadLe32(p); }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) { ByteStoreLe32(p, v); }
};
struct Xrgb8888 {
    static constexpr unsigned BYTES = 4;
    // The top byte of the stored pixel carries no meaning, so it is overridden to opaque on
    // reading; Put simply stores whatever alpha it is given there.
    static uint32_t Get(const uint8_t* p, const uint32_t*) { return ByteLoadLe32(p) | 0xFF000000u; }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) { ByteStoreLe32(p, v); }
};
struct Argb4444 {
    static constexpr unsigned BYTES = 2;
    static uint32_t Get(const uint8_t* p, const uint32_t*) {
        uint32_t v = ByteLoadLe16(p);
        return ImgUp4(v >> 12) << 24 | ImgUp4((v >> 8) & 0xF) << 16 | ImgUp4((v >> 4) & 0xF) << 8 |
               ImgUp4(v & 0xF);
    }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) {
        ByteStoreLe16(p, uint16_t(ImgDn4(v >> 24) << 12 | ImgDn4((v >> 16) & 0xFF) << 8 |
                                  ImgDn4((v >> 8) & 0xFF) << 4 | ImgDn4(v & 0xFF)));
    }
};
struct Argb1555 {
    static constexpr unsigned BYTES = 2;
    static uint32_t Get(const uint8_t* p, const uint32_t*) {
        uint32_t v = ByteLoadLe16(p);
        // The single alpha bit becomes 0 or 255, nothing between.
        return (v & 0x8000 ? 0xFF000000u : 0) | ImgUp5((v >> 10) & 0x1F) << 16 |
               ImgUp5((v >> 5) & 0x1F) << 8 | ImgUp5(v & 0x1F);
    }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) {
        // Shifting by 31 keeps the alpha's top bit, so 128 and above is stored as opaque and 127
        // as transparent.
        ByteStoreLe16(p, uint16_t((v >> 31) << 15 | ImgDn5((v >> 16) & 0xFF) << 10 |
                                  ImgDn5((v >> 8) & 0xFF) << 5 | ImgDn5(v & 0xFF)));
    }
};
struct Rgb888 {
    static constexpr unsigned BYTES = 3;
    static uint32_t Get(const uint8_t* p, const uint32_t*) {
        // The bytes lie in memory as blue, green, red, and are handled singly because a 32-bit
        // access would touch the next pixel.
        return 0xFF000000u | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) {
        p[0] = uint8_t(v);
        p[1] = uint8_t(v >> 8);
        p[2] = uint8_t(v >> 16);
    }
};
struct Rgb565 {
    static constexpr unsigned BYTES = 2;
    static uint32_t Get(const uint8_t* p, const uint32_t*) { return ImgRgb565To8888(ByteLoadLe16(p)); }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) { ByteStoreLe16(p, uint16_t(ImgArgbTo565(v))); }
};
struct Rgb555 {
    static constexpr unsigned BYTES = 2;
    static uint32_t Get(const uint8_t* p, const uint32_t*) {
        uint32_t v = ByteLoadLe16(p);
        // Bit 15 is ignored on reading and written as 0.
        return 0xFF000000u | ImgUp5((v >> 10) & 0x1F) << 16 | ImgUp5((v >> 5) & 0x1F) << 8 |
               ImgUp5(v & 0x1F);
    }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) {
        ByteStoreLe16(p, uint16_t(ImgDn5((v >> 16) & 0xFF) << 10 | ImgDn5((v >> 8) & 0xFF) << 5 |
                                  ImgDn5(v & 0xFF)));
    }
};
struct R32f {
    static constexpr unsigned BYTES = 4;
    static uint32_t Get(const uint8_t* p, const uint32_t*) {
        uint32_t bits = ByteLoadLe32(p);
        float f;
        // Copies the bits into the float, which avoids the undefined behaviour of a pointer cast.
        std::memcpy(&f, &bits, 4);
        float scaled = f * 255.0f;
        // Outside values (negative, huge, NaN) are clamped before the
        // floor, which accepts only 0 .. 0x3FFFFF.
        if (!(scaled >= 0.0f))
            scaled = 0.0f;
        else if (scaled > float(0x003FFFFF))
            scaled = float(0x003FFFFF);
        // 1.0 gives 255 and 0.5 gives 127.5, floored to 127. The mask keeps the low 8 bits, so 2.0
        // gives 510 and is kept as 254.
        uint32_t g = MathFloorToUnsigned(scaled) & 0xFF;
        return 0xFF000000u | g * 0x010101u;
    }
};
struct Al88 {
    static constexpr unsigned BYTES = 2;
    static uint32_t Get(const uint8_t* p, const uint32_t*) {
        // Luminance is the first byte, alpha the second. The multiplication copies the grey into
        // three channels: 0x40 becomes 0x404040.
        return uint32_t(p[1]) << 24 | uint32_t(p[0]) * 0x010101u;
    }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) {
        p[0] = uint8_t(ImgLuminance(v));
        p[1] = uint8_t(v >> 24);
    }
};
struct Al44 {
    static constexpr unsigned BYTES = 1;
    static uint32_t Get(const uint8_t* p, const uint32_t*) {
        // Alpha is the high nibble, luminance the low one.
        return ImgUp4(p[0] >> 4) << 24 | ImgUp4(p[0] & 0xF) * 0x010101u;
    }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) {
        p[0] = uint8_t(ImgDn4(v >> 24) << 4 | ImgDn4(ImgLuminance(v)));
    }
};
struct Al8 {
    static constexpr unsigned BYTES = 1;
    // One byte serves as alpha and grey alike: 0x80 reads as 0x80808080. Put keeps the luminance
    // and drops the alpha, so a pixel whose alpha differs from its grey does not come back the
    // same.
    static uint32_t Get(const uint8_t* p, const uint32_t*) { return uint32_t(p[0]) * 0x01010101u; }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) { p[0] = uint8_t(ImgLuminance(v)); }
};
struct L8 {
    static constexpr unsigned BYTES = 1;
    static uint32_t Get(const uint8_t* p, const uint32_t*) { return 0xFF000000u | uint32_t(p[0]) * 0x010101u; }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) { p[0] = uint8_t(ImgLuminance(v)); }
};
struct A8 {
    static constexpr unsigned BYTES = 1;
    // Reads as white with the stored alpha, the same convention as DXTA.
    static uint32_t Get(const uint8_t* p, const uint32_t*) { return uint32_t(p[0]) << 24 | 0xFFFFFFu; }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) { p[0] = uint8_t(v >> 24); }
};
struct P8 {
    static constexpr unsigned BYTES = 1;
    static uint32_t Get(const uint8_t* p, const uint32_t* palette) { return palette[p[0]]; }
    static void Put(uint8_t* p, uint32_t v, const uint8_t* inverse) {
        // The inverse table is indexed by 565 colour, 0 to 65535, with one more entry at 65536 for
        // pixels of alpha below 128. It therefore needs 65537 entries.
        p[0] = (v >> 24) >= 128 ? inverse[ImgArgbTo565(v)] : inverse[65536];
    }
};
struct Vu88 {
    static constexpr unsigned BYTES = 2;
    static uint32_t Get(const uint8_t* p, const uint32_t*) {
        // Signed bytes become offset ones by flipping the top bit: 0 reads as 128 and -127 (0x81)
        // as 1. Blue and alpha are fixed at 255.
        return 0xFF0000FFu | uint32_t(p[0] ^ 0x80) << 16 | uint32_t(p[1] ^ 0x80) << 8;
    }
    static void Put(uint8_t* p, uint32_t v, const uint8_t*) {
        // Subtracting 128 modulo 256 is the same flip, so Put undoes Get exactly. Blue and alpha
        // are not stored.
        p[0] = uint8_t(((v >> 16) & 0xFF) - 128);
        p[1] = uint8_t(((v >> 8) & 0xFF) - 128);
    }
};

// Reads every pixel with S and writes it with D.
template <class D, class S>
void Convert(const ImgBltArgs& a) {
    // The destination type is the first template argument, in the order of the registration rows.
    // Each row is addressed from its own pitch, so padding on either side is skipped, and a zero
    // side converts nothing.
    for (uint32_t y = 0; y < a.dims.y; ++y) {
        const uint8_t* s = a.source + size_t(y) * a.sourcePitch;
        uint8_t* d = a.dest + size_t(y) * a.destPitch;
        for (uint32_t x = 0; x < a.dims.x; ++x)
            D::Put(d + size_t(x) * D::BYTES, S::Get(s + size_t(x) * S::BYTES, a.sourcePalette),
                   a.destInverse);
    }
}

// Walks the blocks of the rectangle on both sides: fn(dest block, source
// block), block sizes in bytes.
template <class Fn>
void EachBlockPair(const ImgBltArgs& a, unsigned destBytes, unsigned sourceBytes, Fn fn) {
    // Pitches step one row of blocks here. Blocks at the right and bottom edges are passed whole,
    // so a 5 pixel wide rectangle hands over 2 blocks a row and fn sees no clipping.
    uint32_t bw = (a.dims.x + 3) / 4, bh = (a.dims.y + 3) / 4;
    for (uint32_t by = 0; by < bh; ++by) {
        uint8_t* d = a.dest + size_t(by) * a.destPitch;
        const uint8_t* s = a.source + size_t(by) * a.sourcePitch;
        for (uint32_t bx = 0; bx < bw; ++bx, d += destBytes, s += sourceBytes)
            fn(d, s);
    }
}

// Walks the destination blocks of the rectangle: fn(dest block, bx, by).
template <class Fn>
void EachDestBlock(const ImgBltArgs& a, unsigned destBytes, Fn fn) {
    // For sources made of pixels: fn gets the block's coordinates and finds its own source pixels
    // at bx * 4 and by * 4. It must write no more than destBytes at d.
    uint32_t bw = (a.dims.x + 3) / 4, bh = (a.dims.y + 3) / 4;
    for (uint32_t by = 0; by < bh; ++by) {
        uint8_t* d = a.dest + size_t(by) * a.destPitch;
        for (uint32_t bx = 0; bx < bw; ++bx, d += destBytes)
            fn(d, bx, by);
    }
}

}  // namespace imgpix
