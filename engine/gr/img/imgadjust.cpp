// Colour adjustment of modifiable textures: a 3 x 4 colour matrix (rows
// blue, green, red; three factors and an offset in channel units) built
// from brightness, contrast, channel scales and a hue rotation about the
// grey axis, applied in place to every level in 16.16 fixed point. Each
// format is written back in its own encoding; alpha never changes (except
// in AL 8, whose one byte is both). DXT blocks have their end points
// adjusted and their index order repaired instead of being decoded; DXTL,
// whose intensity scales the colour, is decoded, adjusted and re-coded.
#include <cmath>
#include <cstdint>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "engine/gr/img/img.h"
#include "engine/gr/img/imgpriv.h"

namespace {

using Fixed = int32_t;

// One output channel of row r; the sum runs in 64 bits so large factors
// saturate instead of overflowing.
uint32_t Row(const Fixed* m, unsigned r, uint32_t b, uint32_t g, uint32_t red) {
    const Fixed* row = m + 4 * r;
    int64_t v = int64_t(b) * row[0] + int64_t(g) * row[1] + int64_t(red) * row[2] + row[3];
    v = v < 0 ? 0 : v > 0xFFFFFF ? 0xFFFFFF : v;
    return uint32_t(v >> 16);
}

// Blue, green, red of an ARGB word through the matrix; alpha kept.
uint32_t AdjustArgb(const Fixed* m, uint32_t p) {
    uint32_t b = p & 0xFF, g = (p >> 8) & 0xFF, r = (p >> 16) & 0xFF;
    return (p & 0xFF000000u) | Row(m, 2, b, g, r) << 16 | Row(m, 1, b, g, r) << 8 | Row(m, 0, b, g, r);
}

// A grey value through the matrix, folded back into one luminance.
uint32_t AdjustGrey(const Fixed* m, uint32_t v) {
    return ImgLuminance(AdjustArgb(m, v * 0x010101u));
}

size_t Pixels(const Coord2u& d) { return size_t(d.x) * d.y; }
size_t Blocks(const Coord2u& d) { return size_t((d.x + 3) / 4) * ((d.y + 3) / 4); }

void Adjust8888(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Pixels(d); ++i, bits += 4)
        ByteStoreLe32(bits, AdjustArgb(m, ByteLoadLe32(bits)));
}

void Adjust888(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Pixels(d); ++i, bits += 3) {
        uint32_t p = AdjustArgb(m, bits[0] | bits[1] << 8 | bits[2] << 16);
        bits[0] = uint8_t(p);
        bits[1] = uint8_t(p >> 8);
        bits[2] = uint8_t(p >> 16);
    }
}

void Adjust4444(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Pixels(d); ++i, bits += 2) {
        uint32_t v = ByteLoadLe16(bits);
        uint32_t p = AdjustArgb(m, ImgUp4((v >> 8) & 0xF) << 16 | ImgUp4((v >> 4) & 0xF) << 8 |
                                       ImgUp4(v & 0xF));
        ByteStoreLe16(bits, uint16_t((v & 0xF000) | ImgDn4((p >> 16) & 0xFF) << 8 |
                                     ImgDn4((p >> 8) & 0xFF) << 4 | ImgDn4(p & 0xFF)));
    }
}

// RGB 555 with its top bit: the alpha of ARGB 1555, or 0 for RGB 555.
template <bool KEEP_TOP>
void Adjust555(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Pixels(d); ++i, bits += 2) {
        uint32_t v = ByteLoadLe16(bits);
        uint32_t p = AdjustArgb(m, ImgUp5((v >> 10) & 0x1F) << 16 | ImgUp5((v >> 5) & 0x1F) << 8 |
                                       ImgUp5(v & 0x1F));
        ByteStoreLe16(bits, uint16_t((KEEP_TOP ? v & 0x8000 : 0) | ImgDn5((p >> 16) & 0xFF) << 10 |
                                     ImgDn5((p >> 8) & 0xFF) << 5 | ImgDn5(p & 0xFF)));
    }
}

void Adjust565(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Pixels(d); ++i, bits += 2) {
        uint32_t p = AdjustArgb(m, ImgRgb565To8888(ByteLoadLe16(bits)));
        ByteStoreLe16(bits, uint16_t(ImgArgbTo565(p)));
    }
}

void AdjustAl88(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Pixels(d); ++i, bits += 2)
        bits[0] = uint8_t(AdjustGrey(m, bits[0]));
}

void AdjustAl44(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Pixels(d); ++i, ++bits)
        *bits = uint8_t((*bits & 0xF0) | ImgDn4(AdjustGrey(m, ImgUp4(*bits & 0xF))));
}

void AdjustL8(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Pixels(d); ++i, ++bits)
        *bits = uint8_t(AdjustGrey(m, *bits));
}

// Both 565 end points of a colour half (at p) through the matrix.
void AdjustEndPoints(const Fixed* m, const uint8_t* p, uint32_t* new0, uint32_t* new1) {
    *new0 = ImgArgbTo565(AdjustArgb(m, ImgRgb565To8888(ByteLoadLe16(p))));
    *new1 = ImgArgbTo565(AdjustArgb(m, ImgRgb565To8888(ByteLoadLe16(p + 2))));
}

void AdjustDxt1(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Blocks(d); ++i, bits += 8) {
        bool three = ByteLoadLe16(bits) <= ByteLoadLe16(bits + 2);
        uint32_t new0, new1;
        AdjustEndPoints(m, bits, &new0, &new1);
        // A block keeps its mode: four colours need new0 > new1, three
        // colours (with transparency) new0 <= new1. (Equal colours in a
        // three-colour block count as out of order; exchanging them only
        // renames indices 0 and 1, which then show the same colour.)
        bool swapped = (new0 < new1) != three;
        if (swapped) {
            uint32_t t = new0;
            new0 = new1;
            new1 = t;
        }
        ByteStoreLe16(bits, uint16_t(new0));
        ByteStoreLe16(bits + 2, uint16_t(new1));
        uint32_t idx = ByteLoadLe32(bits + 4);
        if (new0 == new1 && !three) {
            idx = 0;
        } else if (swapped) {
            if (!three) {
                idx ^= 0x55555555;
            } else {
                // Indices 0 and 1 change places (the low bit of each index
                // whose high bit is clear flips); 2 (the midpoint) and 3
                // (transparent) stay.
                idx ^= ~(idx >> 1) & 0x55555555;
            }
        }
        ByteStoreLe32(bits + 4, idx);
    }
}

// DXT2 to DXT5: the colour half (bytes 8 to 15) always has four colours.
void AdjustDxtColorHalf(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Blocks(d); ++i, bits += 16) {
        uint8_t* half = bits + 8;
        uint32_t new0, new1;
        AdjustEndPoints(m, half, &new0, &new1);
        uint32_t idx = ByteLoadLe32(half + 4);
        if (new0 == new1)
            idx = 0;
        else if (new0 < new1)
            idx ^= 0x55555555;
        ByteStoreLe16(half, uint16_t(new0 > new1 ? new0 : new1));
        ByteStoreLe16(half + 2, uint16_t(new0 > new1 ? new1 : new0));
        ByteStoreLe32(half + 4, idx);
    }
}

void AdjustDxtl(uint8_t* bits, const Coord2u& d, const Fixed* m) {
    for (size_t i = 0; i < Blocks(d); ++i, bits += 16) {
        uint32_t words[4], px[16];
        for (int w = 0; w < 4; ++w)
            words[w] = ByteLoadLe32(bits + 4 * w);
        ImgDxtDecodeBlock(px, words, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_SCALED);
        for (uint32_t& p : px)
            p = AdjustArgb(m, p);
        unsigned count = 0;
        ImgDxtEncodeBlock(words, &count, px, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_SCALED);
        ASSERT(count == 4);
        for (unsigned w = 0; w < count; ++w)
            ByteStoreLe32(bits + 4 * w, words[w]);
    }
}

using Adjuster = void (*)(uint8_t* bits, const Coord2u& dims, const Fixed* matrix);

// The adjusters by format; formats without colour to adjust have none.
Adjuster FindAdjuster(unsigned format) {
    switch (format) {
    case GR_FORMAT_ARGB8888:
    case GR_FORMAT_XRGB8888: return Adjust8888;
    case GR_FORMAT_ARGB4444: return Adjust4444;
    case GR_FORMAT_ARGB1555: return Adjust555<true>;
    case GR_FORMAT_RGB888: return Adjust888;
    case GR_FORMAT_RGB565: return Adjust565;
    case GR_FORMAT_RGB555: return Adjust555<false>;
    case GR_FORMAT_AL88: return AdjustAl88;
    case GR_FORMAT_AL44: return AdjustAl44;
    case GR_FORMAT_AL8:
    case GR_FORMAT_L8: return AdjustL8;
    case GR_FORMAT_DXT1: return AdjustDxt1;
    case GR_FORMAT_DXT2:
    case GR_FORMAT_DXT3:
    case GR_FORMAT_DXT4:
    case GR_FORMAT_DXT5: return AdjustDxtColorHalf;
    case GR_FORMAT_DXTL: return AdjustDxtl;
    default: return nullptr;
    }
}

}  // namespace

unsigned ImgAdjusterCount() {
    unsigned n = 0;
    for (unsigned f = 0; f < GR_FORMATS; ++f)
        n += FindAdjuster(f) ? 1 : 0;
    return n;
}

void ImgAdjustMatrixIdentity(float* matrix) {
    for (int i = 0; i < 12; ++i)
        matrix[i] = i % 5 == 0 ? 1.0f : 0.0f;
}

void ImgAdjustMatrixConcat(const float* first, float* matrix) {
    float out[12];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            float v = c == 3 ? first[4 * r + 3] : 0.0f;
            for (int k = 0; k < 3; ++k)
                v += first[4 * r + k] * matrix[4 * k + c];
            out[4 * r + c] = v;
        }
    }
    for (int i = 0; i < 12; ++i)
        matrix[i] = out[i];
}

void ImgAdjustMatrixChannelBrightnessContrast(float brightnessBlue, float brightnessGreen,
                                              float brightnessRed, float contrast, float* matrix) {
    const float brightness[3] = {brightnessBlue, brightnessGreen, brightnessRed};
    float m[12] = {};
    for (int r = 0; r < 3; ++r) {
        m[4 * r + r] = contrast;
        m[4 * r + 3] = (2 * brightness[r] + 1 - contrast) * 128;
    }
    ImgAdjustMatrixConcat(m, matrix);
}

void ImgAdjustMatrixBrightnessContrast(float brightness, float contrast, float* matrix) {
    ImgAdjustMatrixChannelBrightnessContrast(brightness, brightness, brightness, contrast, matrix);
}

void ImgAdjustMatrixScale(float scaleBlue, float scaleGreen, float scaleRed, float* matrix) {
    const float m[12] = {scaleBlue, 0, 0, 0, 0, scaleGreen, 0, 0, 0, 0, scaleRed, 0};
    ImgAdjustMatrixConcat(m, matrix);
}

void ImgAdjustMatrixHueSaturation(float hue, float saturation, float value, float* matrix) {
    // G turns the grey axis onto the third axis; the rotation and the
    // scales act about it, and G's transpose turns it back.
    const float g[12] = {0.707107f, 0, -0.707107f, 0, -0.408248f, 0.816497f, -0.408248f, 0,
                         0.57735f,  0.57735f, 0.57735f, 0};
    float gt[12] = {};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            gt[4 * r + c] = g[4 * c + r];
    float sc = saturation * std::cos(hue), ss = saturation * std::sin(hue);
    const float rot[12] = {sc, ss, 0, 0, -ss, sc, 0, 0, 0, 0, value, 0};
    ImgAdjustMatrixConcat(g, matrix);
    ImgAdjustMatrixConcat(rot, matrix);
    ImgAdjustMatrixConcat(gt, matrix);
}

void ImgAdjust(uint8_t* const* levelBits, unsigned format, Coord2u dims, unsigned levels,
               const float* matrix) {
    ASSERT(ImgFmtClassify(format) & (IMG_FMT_COLOR | IMG_FMT_LUMINANCE));
    ASSERT(!(ImgFmtClassify(format) & IMG_FMT_PALETTED));
    ASSERT(levels);
    ASSERT(matrix);
    Adjuster adj = FindAdjuster(format);
    ASSERT(adj);
    Fixed fixed[12];
    for (int i = 0; i < 12; ++i) {
        // Truncated toward zero; factors beyond the 16.16 range saturate.
        double v = double(matrix[i]) * 65536.0;
        fixed[i] = v >= 2147483647.0 ? INT32_MAX : v <= -2147483648.0 ? INT32_MIN : Fixed(v);
    }
    for (unsigned n = 0; n < levels; ++n) {
        adj(levelBits[n], dims, fixed);
        dims.x = dims.x > 1 ? dims.x / 2 : 1;
        dims.y = dims.y > 1 ? dims.y / 2 : 1;
    }
}
