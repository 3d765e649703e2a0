// Resampling of ARGB 8888 images with a bicubic filter whose shape is set
// by a sharpness s: the cubic convolution kernel with free coefficient -s
// (s = 0 is a box at the half-way phase, larger s is sharper). The image
// repeats: taps past an edge wrap to the opposite edge. Colour is weighted
// by alpha, so transparent pixels do not bleed their colour. An exact
// halving of power-of-two sizes uses fixed weights and masks.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"
#include "base/rtl/math.h"
#include "engine/gr/img/img.h"

namespace {

float B0(float t, float s) { return -s * t * (t - 1) * (t - 1); }
float B1(float t, float s) { return (2 - s) * t * t * t + (s - 3) * t * t + 1; }
float B2(float t, float s) { return (s - 2) * t * t * t + (3 - 2 * s) * t * t + s * t; }
float B3(float t, float s) { return s * t * t * (t - 1); }

uint32_t RoundChannel(float v) {
    v = v < 0 ? 0 : v > 255 ? 255 : v;
    return MathRoundToUnsigned(v);
}

// One destination pixel from 16 source pixels and their weights.
uint32_t Filter(const uint32_t px[16], const float w[16]) {
    float a = 0;
    for (int i = 0; i < 16; ++i)
        a += w[i] * float(px[i] >> 24);
    a = a < 0 ? 0 : a > 255 ? 255 : a;
    uint32_t alpha = MathRoundToUnsigned(a);
    uint32_t out = alpha << 24;
    for (int c = 0; c < 3; ++c) {
        float sum = 0;
        if (alpha != 0 && alpha != 255) {
            for (int i = 0; i < 16; ++i)
                sum += w[i] * float(px[i] >> 24) * float((px[i] >> (8 * c)) & 0xFF);
            sum /= a;
        } else {
            for (int i = 0; i < 16; ++i)
                sum += w[i] * float((px[i] >> (8 * c)) & 0xFF);
        }
        out |= RoundChannel(sum) << (8 * c);
    }
    return out;
}

uint32_t Pixel(const uint8_t* bits, uint32_t width, uint32_t x, uint32_t y) {
    return ByteLoadLe32(bits + (size_t(y) * width + x) * 4);
}

// A full modulo: one period either way is not enough for sources under
// three pixels, whose taps reach two sizes away.
int Wrap(int i, int size) { return ((i % size) + size) % size; }

}  // namespace

void ImgScaleHalf(uint8_t* dest, const uint8_t* source, const Coord2u* sourceDims, float sharpness) {
    float b12 = B1(0.5f, sharpness), b03 = B0(0.5f, sharpness);
    ASSERT(b12 == B2(0.5f, sharpness));
    ASSERT(b03 == B3(0.5f, sharpness));
    const float axis[4] = {b03, b12, b12, b03};
    float w[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            w[r * 4 + c] = axis[r] * axis[c];
    uint32_t sw = sourceDims->x, sh = sourceDims->y;
    uint32_t dw = sw > 1 ? sw / 2 : 1, dh = sh > 1 ? sh / 2 : 1;
    for (uint32_t y = 0; y < dh; ++y) {
        for (uint32_t x = 0; x < dw; ++x) {
            uint32_t px[16];
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    px[r * 4 + c] = Pixel(source, sw, (2 * x + c - 1) & (sw - 1), (2 * y + r - 1) & (sh - 1));
            ByteStoreLe32(dest + (size_t(y) * dw + x) * 4, Filter(px, w));
        }
    }
}

void ImgScaleBicubic(uint8_t* dest, const Coord2u* destDims, const uint8_t* source,
                     const Coord2u* sourceDims, float sharpness) {
    int sw = int(sourceDims->x), sh = int(sourceDims->y);
    float invW = 1.0f / float(destDims->x), invH = 1.0f / float(destDims->y);
    for (uint32_t y = 0; y < destDims->y; ++y) {
        float sy = ((float(y) + 0.5f) * float(sh)) * invH - 0.5f;
        int i = MathFloorToInt(sy);
        float t = sy - float(i);
        const float wy[4] = {B0(t, sharpness), B1(t, sharpness), B2(t, sharpness), B3(t, sharpness)};
        for (uint32_t x = 0; x < destDims->x; ++x) {
            float sx = ((float(x) + 0.5f) * float(sw)) * invW - 0.5f;
            int j = MathFloorToInt(sx);
            float u = sx - float(j);
            const float wx[4] = {B0(u, sharpness), B1(u, sharpness), B2(u, sharpness),
                                 B3(u, sharpness)};
            uint32_t px[16];
            float w[16];
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) {
                    px[r * 4 + c] = Pixel(source, uint32_t(sw), uint32_t(Wrap(j - 1 + c, sw)),
                                          uint32_t(Wrap(i - 1 + r, sh)));
                    w[r * 4 + c] = wy[r] * wx[c];
                }
            }
            ByteStoreLe32(dest + (size_t(y) * destDims->x + x) * 4, Filter(px, w));
        }
    }
}

void ImgScale(uint8_t* dest, const Coord2u* destDims, const uint8_t* source,
              const Coord2u* sourceDims, float sharpness) {
    if (MathIsPow2(destDims->x) && MathIsPow2(destDims->y) && sourceDims->x == 2 * destDims->x &&
        sourceDims->y == 2 * destDims->y)
        ImgScaleHalf(dest, source, sourceDims, sharpness);
    else
        ImgScaleBicubic(dest, destDims, source, sourceDims, sharpness);
}
