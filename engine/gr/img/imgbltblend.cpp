// The blending blitters (GR_BLT_BLEND, alone or with a preserve flag).
//
// A source pixel S is laid over a destination pixel D by a 4-bit weight w
// from S's alpha ((a x 15 + 128) / 255, or the explicit nibble itself):
// each channel becomes T[w][S] + T[15 - w][D] with T = g_alphaBlendTable,
// whose rows w and 15 - w add up to the value, so the sum never leaves the
// channel's range. A premultiplied source (DXT2, DXT4) adds its stored
// colour to T[15 - w][D] instead, clamped. The alpha written is the larger
// of the two (flags 1), the destination's (flags 3), and with flags 5 the
// destination keeps its colour. Block routines skip a source block whose
// alpha half is uniformly opaque (a copy) or transparent (nothing to do),
// so the encoder runs only for blocks that mix.
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/imgbltpix.h"

using namespace imgpix;

namespace {

// Rounds to the nearest of sixteen steps: alpha 128 gives (1920 + 128) / 255 = 8, alphas up to 8
// give 0 and those from 247 give 15. An alpha of 17 x n comes back as exactly n, so a 4-bit alpha
// widened by repeating its nibble keeps its value.
uint32_t Weight(uint32_t alpha) { return (alpha * 15 + 128) / 255; }

// Leaves the top byte zero so that callers can OR an alpha in. The weight must be 0 to 15, because
// both w and 15 - w index table rows, and each sum must fit in 8 bits or it would spill into the
// next channel.
uint32_t BlendStraight(uint32_t s, uint32_t d, uint32_t w) {
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c)
        out |= (g_alphaBlendTable[w][(s >> (8 * c)) & 0xFF] +
                g_alphaBlendTable[15 - w][(d >> (8 * c)) & 0xFF]) << (8 * c);
    return out;
}

// Adds two 24-bit colours byte by byte, each byte clamped to 255.
uint32_t SaturatingAdd(uint32_t a, uint32_t b) {
    // Callers strip the alpha byte first. The loop reads only three bytes, so a stray alpha would
    // be dropped silently instead of added.
    ASSERT(!(a & ~0xffffff));
    ASSERT(!(b & ~0xffffff));
    uint32_t out = 0;
    for (int c = 0; c < 3; ++c) {
        // Each channel is summed in a full 32-bit value, so the overflow is still visible to the
        // clamp: 200 + 100 makes 300 and is stored as 255, with no carry into the channel above.
        uint32_t v = ((a >> (8 * c)) & 0xFF) + ((b >> (8 * c)) & 0xFF);
        out |= (v > 255 ? 255 : v) << (8 * c);
    }
    return out;
}

// The weight scales only the destination; the source colour goes in unscaled. The source must
// therefore have been decoded with asStored set. Nothing ties the stored colour to its alpha, so
// the sum can pass 255 and needs the saturating add.
uint32_t BlendPremultiplied(uint32_t s, uint32_t d, uint32_t w) {
    uint32_t dest = 0;
    for (int c = 0; c < 3; ++c)
        dest |= g_alphaBlendTable[15 - w][(d >> (8 * c)) & 0xFF] << (8 * c);
    return SaturatingAdd(s & 0xFFFFFF, dest);
}

// The result stays in the top byte with the colour bits zero, ready to be ORed with a blended
// colour.
uint32_t MaxAlpha(uint32_t s, uint32_t d) { return (s >> 24) > (d >> 24) ? s & 0xFF000000 : d & 0xFF000000; }

// ---------------------------------------------------------------- pixel formats

// Widens D, blends S over it (alpha the maximum) and narrows it back.
template <class Dst, class DstRead = Dst, class Src = Argb8888>
void BlendPixels(const ImgBltArgs& a) {
    for (uint32_t y = 0; y < a.dims.y; ++y) {
        const uint8_t* s = a.source + size_t(y) * a.sourcePitch;
        uint8_t* d = a.dest + size_t(y) * a.destPitch;
        for (uint32_t x = 0; x < a.dims.x; ++x) {
            uint8_t* dp = d + size_t(x) * Dst::BYTES;
            // Both pixels are widened to 8-bit channels with alpha on top, so one blend serves all
            // the format classes. The palettes are handed to each Get, and only indexed formats
            // have a use for them.
            uint32_t sv = Src::Get(s + size_t(x) * Src::BYTES, a.sourcePalette);
            uint32_t dv = DstRead::Get(dp, a.destPalette);
            // The destination was read into dv before this write, which replaces the same bytes.
            // The inverse table goes along for destinations that must turn a colour back into a
            // palette index.
            Dst::Put(dp, MaxAlpha(sv, dv) | BlendStraight(sv, dv, Weight(sv >> 24)), a.destInverse);
        }
    }
}

// With one alpha bit a pixel either replaces the destination or leaves it alone, so no widening or
// weight is needed. The bit is the top one of the pixel's second byte, and the copied pixel
// carries it along, which also makes the written alpha the larger of the two.
void Blend1555(const ImgBltArgs& a) {
    for (uint32_t y = 0; y < a.dims.y; ++y) {
        const uint8_t* s = a.source + size_t(y) * a.sourcePitch;
        uint8_t* d = a.dest + size_t(y) * a.destPitch;
        for (uint32_t x = 0; x < a.dims.x; ++x)
            if (s[2 * x + 1] & 0x80) {
                d[2 * x] = s[2 * x];
                d[2 * x + 1] = s[2 * x + 1];
            }
    }
}

void BlendP8(const ImgBltArgs& a) {
    for (uint32_t y = 0; y < a.dims.y; ++y) {
        const uint8_t* s = a.source + size_t(y) * a.sourcePitch;
        uint8_t* d = a.dest + size_t(y) * a.destPitch;
        for (uint32_t x = 0; x < a.dims.x; ++x) {
            uint32_t sv = a.sourcePalette[s[x]];
            // Alpha is reduced to a yes or no at 128. The choice is made between colours, not
            // indices, since source and destination have separate palettes. A kept destination
            // pixel is also written back through the inverse table, not skipped.
            uint32_t color = (sv >> 24) >= 128 ? sv : a.destPalette[d[x]];
            P8::Put(d + x, color, a.destInverse);
        }
    }
}

// ---------------------------------------------------------------- blocks

enum Kind { K_DXT1, K_DXT2, K_DXT3, K_DXT4, K_DXT5, K_DXTA, K_DXTL };

// What the block routines need to know of a format: its block size in bytes, the two mode values
// handed to the DXT decoder and encoder, and the two facts that steer Uniform and the choice of
// blend.
struct Settings {
    unsigned bytes, alphaEnc, colorMode;
    bool explicitAlpha, premultiplied;
};
// Indexed by Kind, so the rows must stay in the order of that enum. Inserting a kind in one place
// only would make later kinds use another format's block size and modes.
constexpr Settings SETTINGS[] = {
    {8, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN, false, false},
    {16, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_PREMULTIPLIED, true, true},
    {16, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_PLAIN, true, false},
    {16, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_PREMULTIPLIED, false, true},
    {16, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_PLAIN, false, false},
    {8, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_NONE, false, false},
    {16, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_SCALED, false, false},
};

// Reads the block as little-endian words whatever the host's byte order. The size is in bytes: 8
// fills two words and 16 fills four, and after an 8-byte block the caller's last two words stay
// unset.
void Load(uint32_t* words, const uint8_t* p, unsigned bytes) {
    for (unsigned i = 0; i < bytes / 4; ++i)
        words[i] = ByteLoadLe32(p + 4 * i);
}
// Unlike Load, the length here is in 32-bit words, matching the count the encoder reports.
void Store(uint8_t* p, const uint32_t* words, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        ByteStoreLe32(p + 4 * i, words[i]);
}

// Decodes a block; "asStored" keeps a premultiplied colour as it is.
void DecodeAs(uint32_t px[16], const uint8_t* p, Kind k, bool asStored) {
    const Settings& s = SETTINGS[k];
    uint32_t words[4];
    Load(words, p, s.bytes);
    // Source blocks are decoded as stored, because BlendPremultiplied adds that colour directly.
    // Destination blocks use the format's own colour mode, the same one Encode applies on the way
    // back, so the two must stay paired.
    ImgDxtDecodeBlock(px, words, s.alphaEnc,
                      asStored && s.premultiplied ? IMG_DXT_COLOR_PLAIN : s.colorMode);
}

// Returns the number of words written, which BlendOntoDxt1 checks against the size of its
// destination block.
unsigned Encode(uint8_t* p, uint32_t px[16], Kind k) {
    uint32_t words[4];
    unsigned count = 0;
    ImgDxtEncodeBlock(words, &count, px, SETTINGS[k].alphaEnc, SETTINGS[k].colorMode);
    Store(p, words, count);
    return count;
}

// Whether a source block's alpha half is uniformly opaque (1), uniformly
// transparent (-1), or mixed (0), by the tests that need no decoding.
int Uniform(const uint8_t* p, Kind k) {
    if (SETTINGS[k].explicitAlpha) {
        // Explicit alpha is sixteen 4-bit values in 8 bytes, so all ones means every pixel is at
        // 15 and all zeros means every pixel is at 0.
        uint64_t v = ByteLoadLe64(p);
        return v == ~0ull ? 1 : v == 0 ? -1 : 0;
    }
    // Interpolated alpha starts with two endpoint bytes; the shift drops them and leaves the
    // sixteen 3-bit indices in 48 bits.
    uint64_t bits = ByteLoadLe64(p) >> 16;
    // Opaque if every index is 0 and the first endpoint is 255, or if every index is 7 while the
    // first endpoint is not above the second, the mode in which index 7 stands for a fixed 255.
    if ((p[0] == 255 && bits == 0) || (p[1] >= p[0] && bits == 0xFFFFFFFFFFFFull))
        return 1;
    // The constant is index 1 repeated sixteen times (binary 001 001 ...), which selects the
    // second endpoint; all-zero indices select the first. Either way the chosen endpoint must be
    // 0.
    if ((p[1] == 0 && bits == 0x249249249249ull) || (p[0] == 0 && bits == 0))
        return -1;
    // Some uniform blocks also end here, such as one with every index 1 and a second endpoint of
    // 255. They merely take the decoding path.
    return 0;
}

// Blocks with alpha halves onto blocks: DXT2 to DXT5 onto themselves and
// DXT2 onto DXT3. FLAGS is 1, 3 or 5.
template <Kind DST, Kind SRC, unsigned FLAGS>
void BlendBlocks(const ImgBltArgs& a) {
    EachBlockPair(a, 16, 16, [](uint8_t* d, const uint8_t* s) {
        int uniform = Uniform(s, SRC);
        if (uniform < 0)
            return;
        // Bytes 0 to 7 hold alpha and 8 to 15 colour, so flags 1 takes the whole block, flags 3
        // only the colour half and flags 5 only the alpha half. DXT2 can go onto DXT3 this way
        // because at full alpha premultiplied and straight colours are the same.
        if (uniform > 0) {
            if (FLAGS == 1)
                MemCopy(d, s, 16);
            else if (FLAGS == 3)
                MemCopy(d + 8, s + 8, 8);
            else
                MemCopy(d, s, 8);
            return;
        }
        uint32_t sp[16], dp[16];
        DecodeAs(sp, s, SRC, true);
        DecodeAs(dp, d, DST, false);
        for (int i = 0; i < 16; ++i) {
            uint32_t w = Weight(sp[i] >> 24);
            // The blend follows the source's kind, not the destination's: DXT2 onto DXT3 adds its
            // stored colour to the weighted straight colour of the destination.
            uint32_t color = FLAGS == 5 ? dp[i] & 0xFFFFFF
                             : SETTINGS[SRC].premultiplied ? BlendPremultiplied(sp[i], dp[i], w)
                                                           : BlendStraight(sp[i], dp[i], w);
            uint32_t alpha = FLAGS == 3 ? dp[i] & 0xFF000000 : MaxAlpha(sp[i], dp[i]);
            dp[i] = color | alpha;
        }
        Encode(d, dp, DST);
    });
}

template <unsigned FLAGS>
void BlendDxt1(const ImgBltArgs& a) {
    EachBlockPair(a, 8, 8, [](uint8_t* d, const uint8_t* s) {
        // A first colour greater than the second selects four-colour mode, where every pixel is
        // opaque. Otherwise index 3 means transparent.
        bool four = ByteLoadLe16(s) > ByteLoadLe16(s + 2);
        uint32_t idx = ByteLoadLe32(s + 4);
        // All index bits set means index 3 for all sixteen pixels. That is transparent only in
        // three-colour mode; in four-colour mode index 3 is an ordinary colour, hence the test of
        // both.
        if (!four && idx == 0xFFFFFFFF)
            return;
        // Flags 3 cannot take this copy, since the destination's transparent pixels would be lost
        // with its block.
        if (FLAGS == 1 && four) {
            MemCopy(d, s, 8);
            return;
        }
        uint32_t sp[16], dp[16];
        DecodeAs(sp, s, K_DXT1, true);
        DecodeAs(dp, d, K_DXT1, false);
        for (int i = 0; i < 16; ++i) {
            // Pixel i has its index in bits 2i and 2i + 1. In three-colour mode an idx of
            // 0x0000000C gives pixel 1 index 3, so that pixel keeps the destination while the
            // other fifteen take the source colour.
            bool opaque = four || ((idx >> (2 * i)) & 3) != 3;
            if (opaque)
                dp[i] = FLAGS == 1 ? sp[i] : (sp[i] & 0xFFFFFF) | (dp[i] & 0xFF000000);
        }
        Encode(d, dp, K_DXT1);
    });
}

// DXT2 or DXT3 (flags 1) and DXT5 (flags 3) onto DXT1.
template <Kind SRC, unsigned FLAGS>
void BlendOntoDxt1(const ImgBltArgs& a) {
    EachBlockPair(a, 8, 16, [](uint8_t* d, const uint8_t* s) {
        int uniform = Uniform(s, SRC);
        if (uniform < 0)
            return;
        bool destFour = ByteLoadLe16(d) > ByteLoadLe16(d + 2);
        // DXT5 is used here with flags 3, so the destination's alpha has to survive. A destination
        // in three-colour mode may hold transparent pixels and goes through the decode below
        // instead of being replaced.
        if (uniform > 0 && (SRC != K_DXT5 || destFour)) {
            MemCopy(d, s + 8, 8);
            return;
        }
        uint32_t sp[16], dp[16];
        DecodeAs(sp, s, SRC, true);
        DecodeAs(dp, d, K_DXT1, false);
        for (int i = 0; i < 16; ++i) {
            uint32_t w = Weight(sp[i] >> 24);
            uint32_t color = SETTINGS[SRC].premultiplied ? BlendPremultiplied(sp[i], dp[i], w)
                                                         : BlendStraight(sp[i], dp[i], w);
            dp[i] = color | (FLAGS == 3 ? dp[i] & 0xFF000000 : MaxAlpha(sp[i], dp[i]));
        }
        unsigned resultCount = Encode(d, dp, K_DXT1);
        // Two words are the 8 bytes by which the destination advances per block; a longer result
        // would run into the next one.
        ASSERT(resultCount == 2);
    });
}

// ARGB 8888 (or ARGB 4444, widened) into a block format, flags 1 or 3.
template <Kind DST, unsigned FLAGS, class Src = Argb8888>
void BlendIntoBlocks(const ImgBltArgs& a) {
    EachDestBlock(a, SETTINGS[DST].bytes, [&](uint8_t* d, uint32_t bx, uint32_t by) {
        uint32_t dp[16];
        DecodeAs(dp, d, DST, false);
        for (uint32_t i = 0; i < 16; ++i) {
            // Maps pixel i of the block, counted row by row, to image coordinates: block (2, 1)
            // with i = 6 gives x = 10 and y = 5.
            uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
            // Blocks on the right and bottom edges can reach past the image. With a width of 6,
            // the second block covers x 4 to 7; pixels 6 and 7 have no source to read and keep
            // their decoded destination value.
            if (x >= a.dims.x || y >= a.dims.y)
                continue;
            // No palette is passed, so Src must be a direct-colour format.
            uint32_t sv =
                Src::Get(a.source + size_t(y) * a.sourcePitch + size_t(x) * Src::BYTES, nullptr);
            uint32_t alpha = FLAGS == 3 ? dp[i] & 0xFF000000 : MaxAlpha(sv, dp[i]);
            // The source is straight ARGB, so the straight blend is used even for DXT2 and DXT4;
            // Encode then applies the destination's colour mode.
            dp[i] = alpha | BlendStraight(sv, dp[i], Weight(sv >> 24));
        }
        Encode(d, dp, DST);
    });
}

}  // namespace

// Each row gives destination format, source format, flags and routine. For the block routines the
// flags are repeated as a template argument and the two must agree, because the routine never sees
// the row's value. BlendBlocks takes its kinds in the same destination-first order.
const ImgBltReg g_imgBltBlendRegs[] = {
    // pixel formats from ARGB 8888
    {GR_FORMAT_XRGB8888, GR_FORMAT_ARGB8888, 1, BlendPixels<Argb8888>},
    {GR_FORMAT_ARGB4444, GR_FORMAT_ARGB8888, 1, BlendPixels<Argb4444>},
    {GR_FORMAT_ARGB1555, GR_FORMAT_ARGB8888, 1, BlendPixels<Argb1555>},
    {GR_FORMAT_RGB888, GR_FORMAT_ARGB8888, 1, BlendPixels<Rgb888>},
    {GR_FORMAT_RGB565, GR_FORMAT_ARGB8888, 1, BlendPixels<Rgb565>},
    {GR_FORMAT_RGB555, GR_FORMAT_ARGB8888, 1, BlendPixels<Rgb555>},
    {GR_FORMAT_AL88, GR_FORMAT_ARGB8888, 1, BlendPixels<Al88>},
    {GR_FORMAT_AL44, GR_FORMAT_ARGB8888, 1, BlendPixels<Al44>},
    {GR_FORMAT_AL8, GR_FORMAT_ARGB8888, 1, BlendPixels<L8>},
    {GR_FORMAT_L8, GR_FORMAT_ARGB8888, 1, BlendPixels<L8>},
    {GR_FORMAT_A8, GR_FORMAT_ARGB8888, 1, BlendPixels<A8>},
    {GR_FORMAT_P8, GR_FORMAT_ARGB8888, 1, BlendPixels<P8>},
    // pixel formats onto themselves
    {GR_FORMAT_ARGB8888, GR_FORMAT_ARGB8888, 1, BlendPixels<Argb8888>},
    {GR_FORMAT_XRGB8888, GR_FORMAT_XRGB8888, 1, BlendPixels<Argb8888>},
    {GR_FORMAT_ARGB4444, GR_FORMAT_ARGB4444, 1, BlendPixels<Argb4444, Argb4444, Argb4444>},
    {GR_FORMAT_ARGB1555, GR_FORMAT_ARGB1555, 1, Blend1555},
    {GR_FORMAT_AL88, GR_FORMAT_AL88, 1, BlendPixels<Al88, Al88, Al88>},
    {GR_FORMAT_AL44, GR_FORMAT_AL44, 1, BlendPixels<Al44, Al44, Al44>},
    {GR_FORMAT_AL8, GR_FORMAT_AL8, 1, BlendPixels<Al8, Al8, Al8>},
    {GR_FORMAT_A8, GR_FORMAT_A8, 1, BlendPixels<A8, A8, A8>},
    {GR_FORMAT_P8, GR_FORMAT_P8, 1, BlendP8},
    // block formats onto themselves
    {GR_FORMAT_DXT1, GR_FORMAT_DXT1, 1, BlendDxt1<1>},
    {GR_FORMAT_DXT1, GR_FORMAT_DXT1, 3, BlendDxt1<3>},
    {GR_FORMAT_DXT2, GR_FORMAT_DXT2, 1, BlendBlocks<K_DXT2, K_DXT2, 1>},
    {GR_FORMAT_DXT2, GR_FORMAT_DXT2, 3, BlendBlocks<K_DXT2, K_DXT2, 3>},
    {GR_FORMAT_DXT3, GR_FORMAT_DXT3, 1, BlendBlocks<K_DXT3, K_DXT3, 1>},
    {GR_FORMAT_DXT3, GR_FORMAT_DXT3, 3, BlendBlocks<K_DXT3, K_DXT3, 3>},
    {GR_FORMAT_DXT4, GR_FORMAT_DXT4, 1, BlendBlocks<K_DXT4, K_DXT4, 1>},
    {GR_FORMAT_DXT4, GR_FORMAT_DXT4, 3, BlendBlocks<K_DXT4, K_DXT4, 3>},
    {GR_FORMAT_DXT5, GR_FORMAT_DXT5, 1, BlendBlocks<K_DXT5, K_DXT5, 1>},
    {GR_FORMAT_DXT5, GR_FORMAT_DXT5, 3, BlendBlocks<K_DXT5, K_DXT5, 3>},
    {GR_FORMAT_DXT5, GR_FORMAT_DXT5, 5, BlendBlocks<K_DXT5, K_DXT5, 5>},
    // ARGB 8888 into blocks
    {GR_FORMAT_DXT1, GR_FORMAT_ARGB8888, 1, BlendIntoBlocks<K_DXT1, 1>},
    {GR_FORMAT_DXT1, GR_FORMAT_ARGB8888, 3, BlendIntoBlocks<K_DXT1, 3>},
    {GR_FORMAT_DXT2, GR_FORMAT_ARGB8888, 1, BlendIntoBlocks<K_DXT2, 1>},
    {GR_FORMAT_DXT2, GR_FORMAT_ARGB8888, 3, BlendIntoBlocks<K_DXT2, 3>},
    {GR_FORMAT_DXT3, GR_FORMAT_ARGB8888, 1, BlendIntoBlocks<K_DXT3, 1>},
    {GR_FORMAT_DXT3, GR_FORMAT_ARGB8888, 3, BlendIntoBlocks<K_DXT3, 3>},
    {GR_FORMAT_DXT4, GR_FORMAT_ARGB8888, 1, BlendIntoBlocks<K_DXT4, 1>},
    {GR_FORMAT_DXT4, GR_FORMAT_ARGB8888, 3, BlendIntoBlocks<K_DXT4, 3>},
    {GR_FORMAT_DXT5, GR_FORMAT_ARGB8888, 1, BlendIntoBlocks<K_DXT5, 1>},
    {GR_FORMAT_DXT5, GR_FORMAT_ARGB8888, 3, BlendIntoBlocks<K_DXT5, 3>},
    {GR_FORMAT_DXTA, GR_FORMAT_ARGB8888, 1, BlendIntoBlocks<K_DXTA, 1>},
    {GR_FORMAT_DXTA, GR_FORMAT_ARGB8888, 3, BlendIntoBlocks<K_DXTA, 3>},
    {GR_FORMAT_DXTL, GR_FORMAT_ARGB8888, 1, BlendIntoBlocks<K_DXTL, 1>},
    {GR_FORMAT_DXTL, GR_FORMAT_ARGB8888, 3, BlendIntoBlocks<K_DXTL, 3>},
    // between block formats
    {GR_FORMAT_DXT3, GR_FORMAT_DXT2, 1, BlendBlocks<K_DXT3, K_DXT2, 1>},
    {GR_FORMAT_DXT3, GR_FORMAT_DXT2, 3, BlendBlocks<K_DXT3, K_DXT2, 3>},
    {GR_FORMAT_DXT1, GR_FORMAT_DXT2, 1, BlendOntoDxt1<K_DXT2, 1>},
    {GR_FORMAT_DXT1, GR_FORMAT_DXT3, 1, BlendOntoDxt1<K_DXT3, 1>},
    {GR_FORMAT_DXT1, GR_FORMAT_DXT5, 3, BlendOntoDxt1<K_DXT5, 3>},
    {GR_FORMAT_DXT5, GR_FORMAT_ARGB4444, 1, BlendIntoBlocks<K_DXT5, 1, Argb4444>},
};
const unsigned g_imgBltBlendRegCount = sizeof(g_imgBltBlendRegs) / sizeof(g_imgBltBlendRegs[0]);
