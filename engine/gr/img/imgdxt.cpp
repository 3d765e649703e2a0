// The DXT block coder: one 4x4 block of ARGB 8888 pixels to a block and
// back.
//
// Colour halves are searched in a BT.709 luma/chroma space scaled by 65793
// (Y, U, V integers) with the distance 2|dY| + |dU| + |dV|: the first
// endpoints come from a least-squares line along the channel of widest
// extent, then a coordinate descent moves one 565 field of one endpoint at
// a time while the error falls, and stops early once the average error
// per opaque pixel is below 2^19 (about 8 in 8-bit units). Alpha halves
// use fixed rounding rules. Every decoder of the program follows the same
// rules: entry 2 of a three-colour half is the rounded mean, and its entry
// 3 is transparent only in DXT1.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/gr/img/imgpriv.h"

namespace {

struct Yuv {
    int64_t c[3];  // Y, U, V
};

// Each row of weights keeps its result within 0..0xFFFFFF: the Y weights add up to 65793, so white
// gives 65793 * 255 = 16777215, and 8388480 (32896 * 255) lifts the most negative chroma to
// exactly 0.
Yuv ToYuv(uint32_t p) {
    int64_t r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
    return {{13992 * r + 47053 * g + 4748 * b, 32897 * b - 7540 * r - 25356 * g + 8388480,
             32897 * r - 29881 * g - 3015 * b + 8388480}};
}

uint64_t Distance(const Yuv& a, const Yuv& b) {
    auto d = [](int64_t v) { return uint64_t(v < 0 ? -v : v); };
    return 2 * d(a.c[0] - b.c[0]) + d(a.c[1] - b.c[1]) + d(a.c[2] - b.c[2]);
}

int Clamp255(int64_t v) { return v < 0 ? 0 : v > 255 ? 255 : int(v); }

// Inverse of ToYuv, with the result in the upper 32 bits. The constants take out the chroma
// midpoint: for red, 103197 * 8388480 >> 32 is 201, which the added fraction and the 202 cancel.
// Fitted lines can leave the RGB cube, hence the clamp on each channel.
uint32_t YuvToRgb(int64_t y, int64_t u, int64_t v) {
    int r = Clamp255(((65536 * y + 103197 * v + 0x71a00000LL) >> 32) - 202);
    int g = Clamp255(((65536 * y - 30688 * v - 12272 * u + 0xe8400000LL) >> 32) + 83);
    int b = Clamp255(((65536 * y + 121613 * u + 0x79b00000LL) >> 32) - 238);
    return uint32_t(r) << 16 | uint32_t(g) << 8 | uint32_t(b);
}

struct Palette {
    uint32_t rgb[4];
    Yuv yuv[4];
};

// Endpoint order selects the mode, so it must agree with the transparent flag; equal endpoints are
// let through because the descent can produce them. Alpha is masked off here, since matching
// handles transparent pixels by itself.
void BuildPalette(Palette* pal, const uint16_t endpoint[2], bool transparent) {
    if (endpoint[0] != endpoint[1])
        ASSERT((endpoint[0] > endpoint[1]) == (!transparent));
    uint32_t table[4];
    ImgDxtBuildColorTable(table, endpoint[0] | uint32_t(endpoint[1]) << 16, false);
    for (int i = 0; i < 4; ++i) {
        pal->rgb[i] = table[i] & 0xFFFFFF;
        pal->yuv[i] = ToYuv(pal->rgb[i]);
    }
}

struct Match {
    uint64_t error;
    uint32_t indices;
    int64_t sums[3];  // blue, green, red: pixel minus entry over the opaque pixels
};

// Picks the nearest palette entry for each opaque pixel and adds up the error. The signed sums
// tell the descent in ImgDxtEncodeColor which way to move a channel: a positive blue sum means the
// pixels are bluer than the entries they were given.
void MatchPalette(Match* m, const Palette& pal, const uint32_t* pixels, const Yuv* yuv,
                  const bool* opaque, unsigned n) {
    // With a transparent pixel in the block, entry 3 is reserved for it, so opaque pixels may only
    // choose among three.
    unsigned entries = n == 16 ? 4 : 3;
    m->error = 0;
    m->indices = 0;
    m->sums[0] = m->sums[1] = m->sums[2] = 0;
    for (int i = 0; i < 16; ++i) {
        if (!opaque[i]) {
            m->indices |= 3u << (2 * i);
            continue;
        }
        unsigned best = 0;
        uint64_t bestDist = Distance(yuv[i], pal.yuv[0]);
        for (unsigned e = 1; e < entries; ++e) {
            uint64_t d = Distance(yuv[i], pal.yuv[e]);
            // Strictly less, so a tie keeps the lowest entry. With equal endpoints every opaque
            // pixel therefore gets index 0 and never 3, which DXT1 would show as transparent.
            if (d < bestDist) {
                bestDist = d;
                best = e;
            }
        }
        m->error += bestDist;
        m->indices |= best << (2 * i);
        for (int c = 0; c < 3; ++c)
            m->sums[c] += int64_t((pixels[i] >> (8 * c)) & 0xFF) - ((pal.rgb[best] >> (8 * c)) & 0xFF);
    }
}

// First guess for the descent: a line through the opaque pixels, cut off at their extremes along
// the widest channel. Needs n >= 1, as the means divide by n.
void FitEndpoints(uint16_t endpoint[2], const Yuv* yuv, const bool* opaque, unsigned n) {
    int64_t lo[3], hi[3];
    double sum[3] = {0, 0, 0};
    for (int c = 0; c < 3; ++c) {
        lo[c] = INT64_MAX;
        hi[c] = INT64_MIN;
    }
    for (int i = 0; i < 16; ++i) {
        if (!opaque[i])
            continue;
        for (int c = 0; c < 3; ++c) {
            lo[c] = yuv[i].c[c] < lo[c] ? yuv[i].c[c] : lo[c];
            hi[c] = yuv[i].c[c] > hi[c] ? yuv[i].c[c] : hi[c];
            sum[c] += double(yuv[i].c[c]);
        }
    }
    // Luma counts double, as it does in Distance, so the widest channel is the one that costs most
    // in the error.
    int64_t extent[3] = {2 * (hi[0] - lo[0]), hi[1] - lo[1], hi[2] - lo[2]};
    int p = 0;
    if (extent[p] < extent[1])
        p = 1;
    if (extent[p] < extent[2])
        p = 2;

    int64_t low[3], high[3];
    low[p] = lo[p];
    high[p] = hi[p];
    double meanP = sum[p] / n;
    double spp = 0;
    for (int i = 0; i < 16; ++i) {
        if (opaque[i])
            spp += (double(yuv[i].c[p]) - meanP) * (double(yuv[i].c[p]) - meanP);
    }
    for (int c = 0; c < 3; ++c) {
        if (c == p)
            continue;
        double spc = 0;
        for (int i = 0; i < 16; ++i) {
            // The other channel's mean need not be subtracted: the deviations from meanP add up to
            // zero, so a constant would drop out of the sum.
            if (opaque[i])
                spc += (double(yuv[i].c[p]) - meanP) * double(yuv[i].c[c]);
        }
        double slope = 0, offset = sum[c] / n;
        // When the pixels do not vary along p, or the slope is extreme, the channel stays flat at
        // its mean instead of following a meaningless line.
        if (spp >= 1 && std::fabs(spc / spp) <= 100) {
            slope = spc / spp;
            offset = (sum[c] - sum[p] * slope) / n;
        }
        // Keeps extrapolated values non-negative and below 2^32, so that the 64-bit products in
        // YuvToRgb cannot overflow. The negated test also sends a NaN to 0.
        auto clampTrunc = [](double v) -> int64_t {
            if (!(v > 0))
                return 0;
            if (v > 4294967295.0)
                return 4294967295LL;
            return int64_t(v);
        };
        low[c] = clampTrunc(double(lo[p]) * slope + offset);
        high[c] = clampTrunc(double(hi[p]) * slope + offset);
    }
    uint32_t a = YuvToRgb(low[0], low[1], low[2]);
    uint32_t b = YuvToRgb(high[0], high[1], high[2]);
    // The low end rounds down and the high end up, so that quantising does not shrink the span: a
    // channel value of 100 becomes code 12 (3100 / 255) at the low end and 13 (3354 / 255) at the
    // high end.
    auto quantDown = [](uint32_t rgb) {
        uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, bl = rgb & 0xFF;
        return uint16_t((r * 31 / 255) << 11 | (g * 63 / 255) << 5 | (bl * 31 / 255));
    };
    auto quantUp = [](uint32_t rgb) {
        uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, bl = rgb & 0xFF;
        return uint16_t(((r * 31 + 254) / 255) << 11 | ((g * 63 + 254) / 255) << 5 |
                        ((bl * 31 + 254) / 255));
    };
    endpoint[0] = quantDown(a);
    endpoint[1] = quantUp(b);
    // Equal endpoints could not express the four-colour order, so they are parted by one blue
    // step. The direction is chosen so that blue neither carries into green nor borrows from it.
    if (endpoint[0] == endpoint[1]) {
        if ((endpoint[1] & 0x1F) == 31)
            --endpoint[0];
        else
            ++endpoint[1];
    }
    // An opaque block needs endpoint 0 above endpoint 1 (four colours), a block with transparent
    // pixels the reverse (three colours and a clear entry).
    if ((endpoint[0] < endpoint[1]) != (n < 16)) {
        uint16_t t = endpoint[0];
        endpoint[0] = endpoint[1];
        endpoint[1] = t;
    }
}

// Least-squares endpoints for fixed indices, per channel; false when the
// indices do not pin both endpoints or they quantise to an order that the
// mode cannot take.
bool RefitEndpoints(uint16_t out[2], const uint32_t* pixels, const bool* opaque, uint32_t indices,
                    bool transparent) {
    // Shares of endpoint 0 and endpoint 1 in each palette entry; they must agree with the mixes in
    // ImgDxtBuildColorTable.
    static const double four[4][2] = {{1, 0}, {0, 1}, {2.0 / 3, 1.0 / 3}, {1.0 / 3, 2.0 / 3}};
    static const double three[3][2] = {{1, 0}, {0, 1}, {0.5, 0.5}};
    double aa = 0, ab = 0, bb = 0, ax[3] = {0, 0, 0}, bx[3] = {0, 0, 0};
    for (int i = 0; i < 16; ++i) {
        if (!opaque[i])
            continue;
        unsigned idx = (indices >> (2 * i)) & 3;
        const double* w = transparent ? three[idx < 3 ? idx : 2] : four[idx];
        aa += w[0] * w[0];
        ab += w[0] * w[1];
        bb += w[1] * w[1];
        for (int c = 0; c < 3; ++c) {
            double x = double((pixels[i] >> (8 * c)) & 0xFF);
            ax[c] += w[0] * x;
            bx[c] += w[1] * x;
        }
    }
    double det = aa * bb - ab * ab;
    // When all opaque pixels share one index, the two equations say the same thing: sixteen pixels
    // at index 0 give aa = 16 and ab = bb = 0. The tolerance catches indices 2 and 3, whose thirds
    // may not cancel exactly.
    if (std::fabs(det) < 1e-9)
        return false;
    static const int bits[3] = {5, 6, 5}, shift[3] = {0, 5, 11};
    uint32_t e[2] = {0, 0};
    for (int c = 0; c < 3; ++c) {
        double v0 = (ax[c] * bb - bx[c] * ab) / det, v1 = (bx[c] * aa - ax[c] * ab) / det;
        double top = double((1 << bits[c]) - 1);
        double q0 = std::floor(std::min(std::max(v0, 0.0), 255.0) * top / 255.0 + 0.5);
        double q1 = std::floor(std::min(std::max(v1, 0.0), 255.0) * top / 255.0 + 0.5);
        e[0] |= uint32_t(q0) << shift[c];
        e[1] |= uint32_t(q1) << shift[c];
    }
    if (e[0] == e[1])
        return false;
    // The indices were chosen for this order; a swapped order would need
    // them remapped, which the matching does anyway.
    if ((e[0] < e[1]) != transparent)
        std::swap(e[0], e[1]);
    out[0] = uint16_t(e[0]);
    out[1] = uint16_t(e[1]);
    return true;
}

// Blue, green, red, in the same order as Match::sums, since one channel number indexes all of
// them.
constexpr uint32_t s_fieldMask[3] = {0x001F, 0x07E0, 0xF800};
constexpr uint32_t s_fieldUnit[3] = {1, 32, 2048};

uint32_t ExpandAlpha4(uint32_t nibble) { return g_alphaExpandTable[nibble] >> 24; }

}  // namespace

// Word 0 holds endpoint 0 in its low half and endpoint 1 in its high half. The order alone picks
// the mode: endpoint 0 greater gives two blends by thirds, otherwise (equal included) entry 2 is
// the mean and entry 3 repeats it, with alpha 0 for DXT1.
void ImgDxtBuildColorTable(uint32_t table[4], uint32_t word0, bool dxt1) {
    uint32_t c0 = word0 & 0xFFFF, c1 = word0 >> 16;
    uint32_t e0 = ImgRgb565To8888(c0), e1 = ImgRgb565To8888(c1);
    // The channels ten bits apart, so the sums of all three form at once.
    auto spread = [](uint32_t p) {
        return (p & 0xFF) | ((p >> 8) & 0xFF) << 10 | ((p >> 16) & 0xFF) << 20;
    };
    // Ten bits are enough: the largest sum is 3 * 255 + 1 = 766, so no channel carries into the
    // next.
    uint32_t s0 = spread(e0), s1 = spread(e1);
    auto pack = [](uint32_t s, uint32_t div) {
        return 0xFF000000u | (((s >> 20) & 0x3FF) / div) << 16 | (((s >> 10) & 0x3FF) / div) << 8 |
               ((s & 0x3FF) / div);
    };
    table[0] = e0;
    table[1] = e1;
    if (c0 > c1) {
        // The added 1 per channel rounds the division: 255 and 0 give (510 + 1) / 3 = 170 and (255
        // + 1) / 3 = 85, and below a mean of 256 / 2 = 128.
        table[2] = pack(2 * s0 + s1 + (1 | 1 << 10 | 1 << 20), 3);
        table[3] = pack(s0 + 2 * s1 + (1 | 1 << 10 | 1 << 20), 3);
    } else {
        table[2] = pack(s0 + s1 + (1 | 1 << 10 | 1 << 20), 2);
        table[3] = dxt1 ? table[2] & 0xFFFFFF : table[2];
    }
}

// As with colours, the order picks the mode. Endpoints 70 and 0 give six steps between them, 60
// down to 10; 0 and 50 give only 10, 20, 30 and 40, and codes 6 and 7 then stand for exactly 0 and
// 255.
void ImgDxtBuildAlphaTable(uint32_t table[8], unsigned a0, unsigned a1) {
    table[0] = a0;
    table[1] = a1;
    if (a0 > a1) {
        for (unsigned i = 2; i < 8; ++i)
            table[i] = ((8 - i) * a0 + (i - 1) * a1 + 3) / 7;
    } else {
        for (unsigned i = 2; i < 6; ++i)
            table[i] = ((6 - i) * a0 + (i - 1) * a1 + 2) / 5;
        table[6] = 0;
        table[7] = 255;
    }
}

// Answers the colour only when all sixteen pixels use the same index; a block whose entries merely
// happen to be equal is not recognised. The half is read by DXT1 rules, so 0 also comes back for a
// clear block.
uint32_t ImgDxtGetSolidColor(const uint32_t half[2]) {
    uint32_t idx = half[1];
    unsigned index;
    switch (idx) {
    case 0x00000000: index = 0; break;
    case 0x55555555: index = 1; break;
    case 0xAAAAAAAA: index = 2; break;
    case 0xFFFFFFFF: index = 3; break;
    default: return 0;
    }
    uint32_t table[4];
    ImgDxtBuildColorTable(table, half[0], true);
    return (table[index] >> 24) ? table[index] : 0;
}

// Pixels with alpha below the threshold become transparent; a threshold of 0 makes all of them
// opaque. Endpoints start from FitEndpoints, are improved by the descent and then by
// RefitEndpoints, and best and bestIndices always belong to the same palette.
void ImgDxtEncodeColor(uint32_t half[2], const uint32_t pixels[16], unsigned threshold) {
    bool opaque[16];
    unsigned n = 0;
    int first = -1;
    for (int i = 0; i < 16; ++i) {
        opaque[i] = (pixels[i] >> 24) >= threshold;
        if (opaque[i]) {
            ++n;
            if (first < 0)
                first = i;
        }
    }
    if (!n) {
        uint32_t c = ImgArgbTo565(pixels[0]);
        // Nothing is opaque: the endpoints only have to be in ascending order, so that index 3
        // means transparent. Colour 0 has no predecessor and takes the pair 0 and 1.
        half[0] = c ? (c - 1) | c << 16 : 1u << 16;
        half[1] = 0xFFFFFFFF;
        return;
    }
    Yuv yuv[16];
    for (int i = 0; i < 16; ++i)
        yuv[i] = opaque[i] ? ToYuv(pixels[i]) : Yuv{};
    bool transparent = n < 16;
    uint16_t cur[2];
    FitEndpoints(cur, yuv, opaque, n);

    uint64_t bestError = UINT64_MAX;
    uint16_t best[2] = {cur[0], cur[1]};
    uint32_t bestIndices = 0;
    int64_t bestSums[3] = {0, 0, 0};
    Palette pal;
    Match m;
    // A pass judges the trial made by the pass before, then makes the next one. t / 2 is the
    // channel and t % 2 the endpoint, so six trials in a row without gain end the loop at t = 6.
    for (unsigned t = 0;; ++t) {
        BuildPalette(&pal, cur, transparent);
        MatchPalette(&m, pal, pixels, yuv, opaque, n);
        if (m.error < bestError) {
            bestError = m.error;
            best[0] = cur[0];
            best[1] = cur[1];
            bestIndices = m.indices;
            std::memcpy(bestSums, m.sums, sizeof(bestSums));
            if (m.error < uint64_t(n) << 19)
                break;
            // The trial came from step t - 1, so going back one repeats the move that just helped.
            // Each repeat needs a strictly smaller error, which is why the loop ends.
            if (t)
                --t;
        }
        unsigned channel = t / 2, end = t % 2;
        if (channel == 3)
            break;
        cur[0] = best[0];
        cur[1] = best[1];
        uint32_t mask = s_fieldMask[channel], unit = s_fieldUnit[channel];
        uint32_t field = cur[end] & mask;
        // The mask keeps a step from spilling into the neighbouring field. At the end of its range
        // the field wraps, blue 0 going down to 31; such a trial survives only if it lowers the
        // error.
        field = (bestSums[channel] <= 0 ? field - unit : field + unit) & mask;
        cur[end] = uint16_t((cur[end] & ~mask) | field);
        // A step can make the endpoints cross, which would change the mode, so the order is
        // restored before the palette is built.
        if ((cur[0] < cur[1]) != transparent) {
            uint16_t x = cur[0];
            cur[0] = cur[1];
            cur[1] = x;
        }
    }
    // A last refinement beyond the descent: endpoints refitted by least
    // squares to the chosen indices, kept only when the weighted error
    // falls. The descent moves one 565 unit at a time from endpoints on the
    // extremes and often stops at the early-out; this pulls the endpoints
    // inside the cluster where the indices say the colours lie.
    for (int pass = 0; pass < 2 && bestError >= uint64_t(n) << 15; ++pass) {
        uint16_t fit[2];
        if (!RefitEndpoints(fit, pixels, opaque, bestIndices, transparent))
            break;
        BuildPalette(&pal, fit, transparent);
        MatchPalette(&m, pal, pixels, yuv, opaque, n);
        if (m.error >= bestError)
            break;
        bestError = m.error;
        best[0] = fit[0];
        best[1] = fit[1];
        bestIndices = m.indices;
    }
    half[0] = best[0] | uint32_t(best[1]) << 16;
    half[1] = bestIndices;
}

void ImgDxtEncodeAlpha4(uint32_t half[2], const uint32_t pixels[16]) {
    half[0] = half[1] = 0;
    for (int i = 0; i < 16; ++i) {
        // Rounds to the nearest of 16 levels: alpha 8 gives 248 / 255 = 0, alpha 9 gives 263 / 255
        // = 1. Pixel 0 goes to the lowest nibble.
        uint32_t nibble = ((pixels[i] >> 24) * 15 + 128) / 255;
        half[i / 8] |= nibble << (4 * (i % 8));
    }
}

// Replaces the top byte only, so the colours must already be in pixels when this runs.
void ImgDxtDecodeAlpha4(uint32_t pixels[16], const uint32_t half[2]) {
    for (int i = 0; i < 16; ++i) {
        uint32_t nibble = (half[i / 8] >> (4 * (i % 8))) & 0xF;
        pixels[i] = (pixels[i] & 0xFFFFFF) | ExpandAlpha4(nibble) << 24;
    }
}

// Chooses between eight levels over the whole range and six levels over the middle values with 0
// and 255 exact. hi leaves out 255 and lo leaves out 0, so the two describe the middle values
// alone.
void ImgDxtEncodeAlpha8(uint32_t half[2], const uint32_t pixels[16]) {
    static const uint8_t remapTable[8] = {1, 7, 6, 5, 4, 3, 2, 0};
    static const uint8_t sixTable[6] = {0, 2, 3, 4, 5, 1};
    unsigned hi = 0, lo = 255;
    bool any255 = false, any0 = false;
    for (int i = 0; i < 16; ++i) {
        unsigned a = pixels[i] >> 24;
        if (a != 255 && a > hi)
            hi = a;
        if (a != 0 && a < lo)
            lo = a;
        any255 |= a == 255;
        any0 |= a == 0;
    }
    unsigned top = any255 ? 255 : hi, bottom = any0 ? 0 : lo;
    uint64_t codes = 0;
    unsigned a0, a1;
    // Takes eight levels when their step, (top - bottom) / 7, is no coarser than (hi - lo) / 5.
    // Alphas 0, 100, 150 and 255 fail, 350 against 1275, and use six levels. Passing also means
    // top > bottom, so the range is not zero.
    if (lo < hi && 7 * (hi - lo) >= 5 * (top - bottom)) {
        a0 = top;
        a1 = bottom;
        unsigned range = top - bottom;
        for (int i = 0; i < 16; ++i) {
            unsigned a = pixels[i] >> 24;
            // The range / 14 is half a step, for rounding: with a range of 70, 34 above the bottom
            // gives 39 * 7 / 70 = 3 and 35 gives 4. remapTable turns this rising count into block
            // codes, where 0 is the top and 1 the bottom.
            unsigned index = (range / 14 + a - bottom) * 7 / range;
            ASSERT(index < sizeof(remapTable));
            codes |= uint64_t(remapTable[index]) << (3 * i);
        }
    } else {
        // The cap at 254 leaves room for a1 to be at least a0 + 1. That keeps the six-level order
        // and a nonzero range even when there are no middle values, as in a block of only 0 and
        // 255.
        a0 = lo < 254 ? lo : 254;
        a1 = hi > a0 + 1 ? hi : a0 + 1;
        unsigned range = a1 - a0;
        for (int i = 0; i < 16; ++i) {
            unsigned a = pixels[i] >> 24;
            uint64_t code;
            if (a == 0) {
                code = 6;
            } else if (a == 255) {
                code = 7;
            } else {
                unsigned index = (range / 10 + a - a0) * 5 / range;
                ASSERT(index <= 5);
                code = sixTable[index];
            }
            codes |= code << (3 * i);
        }
    }
    // The 48 code bits start in the upper half of word 0: 16 of them there, 32 in word 1.
    half[0] = a0 | a1 << 8 | uint32_t(codes & 0xFFFF) << 16;
    half[1] = uint32_t(codes >> 16);
}

void ImgDxtDecodeAlpha8(uint32_t pixels[16], const uint32_t half[2]) {
    uint32_t table[8];
    ImgDxtBuildAlphaTable(table, half[0] & 0xFF, (half[0] >> 8) & 0xFF);
    uint64_t codes = (half[0] >> 16) | uint64_t(half[1]) << 16;
    for (int i = 0; i < 16; ++i)
        pixels[i] = (pixels[i] & 0xFFFFFF) | table[(codes >> (3 * i)) & 7] << 24;
}

// Codes alpha first, because the colour may be prepared with the decoded alpha. The pixels array
// is working space: the scaled and premultiplied modes overwrite it. count receives the number of
// 32-bit words of the block.
void ImgDxtEncodeBlock(uint32_t* block, unsigned* count, uint32_t pixels[16], unsigned alphaEnc,
                       unsigned colorMode) {
    if (colorMode == IMG_DXT_COLOR_SCALED) {
        // In scaled mode the alpha half carries the brightest channel of each pixel; the pixel's
        // own alpha is lost.
        for (int i = 0; i < 16; ++i) {
            uint32_t p = pixels[i];
            uint32_t m = p & 0xFF;
            m = ((p >> 8) & 0xFF) > m ? (p >> 8) & 0xFF : m;
            m = ((p >> 16) & 0xFF) > m ? (p >> 16) & 0xFF : m;
            pixels[i] = (p & 0xFFFFFF) | m << 24;
        }
    }
    uint32_t* color = block;
    if (alphaEnc == IMG_DXT_ALPHA_EXPLICIT)
        ImgDxtEncodeAlpha4(block, pixels);
    else if (alphaEnc == IMG_DXT_ALPHA_INTERP)
        ImgDxtEncodeAlpha8(block, pixels);
    bool alphaHalf = alphaEnc == IMG_DXT_ALPHA_EXPLICIT || alphaEnc == IMG_DXT_ALPHA_INTERP;
    if (alphaHalf)
        color = block + 2;
    if (colorMode == IMG_DXT_COLOR_NONE) {
        *count = 2;
        return;
    }
    if (colorMode == IMG_DXT_COLOR_PREMULTIPLIED || colorMode == IMG_DXT_COLOR_SCALED) {
        // Prepare the colour with the alpha a reader will see.
        if (alphaEnc == IMG_DXT_ALPHA_EXPLICIT)
            ImgDxtDecodeAlpha4(pixels, block);
        else if (alphaEnc == IMG_DXT_ALPHA_INTERP)
            ImgDxtDecodeAlpha8(pixels, block);
        for (int i = 0; i < 16; ++i) {
            uint32_t p = pixels[i], a = p >> 24, out = p & 0xFF000000;
            for (int c = 0; c < 3; ++c) {
                uint32_t v = (p >> (8 * c)) & 0xFF;
                if (colorMode == IMG_DXT_COLOR_PREMULTIPLIED) {
                    v = (v * a + 128) / 255;
                } else if (!a) {
                    v = 0;
                } else {
                    // Stretches the colour so that decoding can multiply it back: with alpha 100,
                    // channel 50 is stored as 12800 / 100 = 128 and decodes as 12928 / 255 = 50.
                    // The clamp is needed because the coded alpha may be smaller than the
                    // brightest channel.
                    v = (v * 255 + a / 2) / a;
                    v = v > 255 ? 255 : v;
                }
                out |= v << (8 * c);
            }
            pixels[i] = out;
        }
    }
    // Only the 1-bit kind may leave pixels out of the colour fit; elsewhere the threshold of 0
    // keeps all sixteen opaque, as alpha has its own half.
    ImgDxtEncodeColor(color, pixels, alphaEnc == IMG_DXT_ALPHA_1BIT ? 128 : 0);
    *count = alphaHalf ? 4 : 2;
}

// The colour half is decoded first because the alpha decoders keep the low 24 bits and replace the
// top byte. Undoing premultiplied or scaled colour comes last, as it needs that alpha.
void ImgDxtDecodeBlock(uint32_t pixels[16], const uint32_t* block, unsigned alphaEnc,
                       unsigned colorMode) {
    if (colorMode == IMG_DXT_COLOR_NONE) {
        for (int i = 0; i < 16; ++i)
            pixels[i] = 0;
    } else {
        const uint32_t* color = alphaEnc == IMG_DXT_ALPHA_1BIT ? block : block + 2;
        uint32_t table[4];
        ImgDxtBuildColorTable(table, color[0], alphaEnc == IMG_DXT_ALPHA_1BIT);
        for (int i = 0; i < 16; ++i)
            pixels[i] = table[(color[1] >> (2 * i)) & 3];
    }
    switch (alphaEnc) {
    case IMG_DXT_ALPHA_1BIT: break;
    case IMG_DXT_ALPHA_EXPLICIT: ImgDxtDecodeAlpha4(pixels, block); break;
    case IMG_DXT_ALPHA_INTERP: ImgDxtDecodeAlpha8(pixels, block); break;
    default: ASSERT_SWITCH(alphaEnc);
    }
    if (colorMode == IMG_DXT_COLOR_PREMULTIPLIED) {
        for (int i = 0; i < 16; ++i) {
            uint32_t p = pixels[i], a = p >> 24;
            // Division by alpha is impossible here; the pixel keeps its decoded colour.
            if (!a)
                continue;
            uint32_t out = p & 0xFF000000;
            for (int c = 0; c < 3; ++c) {
                // Undoes the encoder's multiplication only approximately: 200 at alpha 128 was
                // stored as 100 and returns as 25564 / 128 = 199.
                uint32_t v = (((p >> (8 * c)) & 0xFF) * 255 + a / 2) / a;
                out |= (v > 255 ? 255 : v) << (8 * c);
            }
            pixels[i] = out;
        }
    } else if (colorMode == IMG_DXT_COLOR_SCALED) {
        for (int i = 0; i < 16; ++i) {
            uint32_t p = pixels[i], a = p >> 24, out = 0xFF000000;
            for (int c = 0; c < 3; ++c)
                out |= ((((p >> (8 * c)) & 0xFF) * a + 128) / 255) << (8 * c);
            pixels[i] = out;
        }
    }
}

// Codes one colour without a search. For each channel, u takes the nearer of the two neighbouring
// codes and t the farther, so that a single index suits all three channels. Grey 103 in DXT1 lies
// halfway in each channel: the mean of 99 and 107, and of 101 and 105 in green, gives exactly 103.
void ImgDxtEncodeSolidColor(uint32_t half[2], uint32_t color, bool dxt1) {
    // Per channel (blue, green, red): the two endpoint codes and where the
    // value lies between the neighbouring codes, in twelfths.
    static const unsigned bits[3] = {5, 6, 5};
    static const unsigned shift565[3] = {0, 5, 11};
    uint32_t u = 0, t = 0;
    unsigned sum = 0, w = 0;
    for (int c = 0; c < 3; ++c) {
        unsigned v = (color >> (8 * c)) & 0xFF;
        auto expand = [&](unsigned q) {
            return bits[c] == 5 ? (q << 3) | (q >> 2) : (q << 2) | (q >> 4);
        };
        // The largest code that does not expand above v. A plain shift would take 32 to code 4,
        // which expands to 33, and the unsigned difference below would wrap; 32 - 1 = 31 gives
        // code 3, which expands to 24.
        unsigned fl = bits[c] == 5 ? (v - (v >> 5)) >> 3 : (v - (v >> 6)) >> 2;
        unsigned pos = (v - expand(fl)) * 12 / (expand(fl + 1) - expand(fl));
        unsigned first, second;
        if (pos <= 1) {
            first = second = fl;
        } else if (pos <= 5) {
            first = fl;
            second = fl + 1;
        } else if (pos <= 9) {
            first = fl + 1;
            second = fl;
        } else {
            first = second = fl + 1;
        }
        u |= first << shift565[c];
        t |= second << shift565[c];
        if (first != second) {
            ++w;
            sum += first == fl ? pos : 12 - pos;
        }
    }
    // Mean distance from u towards t in twelfths, over the channels whose codes differ; the others
    // are the same at any index.
    unsigned avg = w ? (sum + w / 2) / w : 0;
    bool three = dxt1 && (avg == 5 || avg == 6 || w == 0);
    // Four-colour mode needs two different endpoints, so t moves by one and avg points at the end
    // that still holds the colour. 0xFFFF cannot go up, so there u steps down and t is kept.
    if (!three && w == 0) {
        if (t == 0xFFFF) {
            u = 0xFFFE;
            avg = 12;
        } else {
            t = t + 1;
            avg = 0;
        }
    }
    uint32_t c0, c1;
    if (three) {
        c0 = u < t ? u : t;
        c1 = u < t ? t : u;
    } else {
        c0 = u > t ? u : t;
        c1 = u > t ? t : u;
    }
    // Sorting put t first, so the distance is now measured from the other end.
    if (c0 != u)
        avg = 12 - avg;
    unsigned index;
    if (three)
        index = 2;
    else if (avg <= 1)
        index = 0;
    else if (avg <= 5)
        index = 2;
    else if (avg <= 9)
        index = 3;
    else
        index = 1;
    half[0] = c0 | c1 << 16;
    // The multiplication copies the 2-bit index to all sixteen pixels.
    half[1] = index * 0x55555555u;
}

void ImgDxtEncodeSolidAlpha(uint32_t half[2], unsigned alpha) {
    ASSERT(alpha <= 0xff);
    // Equal endpoints with code 0 throughout: every pixel reads endpoint 0, which is exact for any
    // alpha.
    half[0] = alpha | alpha << 8;
    half[1] = 0;
}
