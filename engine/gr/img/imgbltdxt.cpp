// The block blitters without blending: the eight block decoders to ARGB
// 8888 and the direct pairs that decode into other pixel formats, the
// block encoders, the partial writes that keep a destination's colour or
// alpha, and the transcoders between block formats.
//
// Blocks are walked in rows of ceil(width / 4) blocks; a decoder writes
// only the pixels inside the rectangle, and an encoder fills a block's
// positions outside the rectangle with the pixel gathered just before, so
// they only steer the encoder. DXTA, DXTL and DXTN are the program's own:
// DXTA is an interpolated alpha half alone (white with that alpha), DXTL
// scales its colour half by the alpha half as an intensity, and DXTN keeps
// a normal's X in the alpha half (decoded into red).
#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/mem.h"
#include "engine/gr/img/imgbltpix.h"

using namespace imgpix;

namespace {

// Sixteen ARGB 8888 pixels in row order are the common currency here. On the way out of a block,
// DecodeBlock fills them and Decode passes those inside the rectangle to a pixel writer. On the
// way in, Gather collects them and ImgDxtEncodeBlock turns them into little-endian words for
// StoreWords. The transcoders work block by block and copy or rebuild a half directly where they
// can. Nothing is kept between calls: a blitter works from its ImgBltArgs alone, and the table at
// the end ties each one to its formats and flags.
enum DxtKind { DK_DXT1, DK_DXT2, DK_DXT3, DK_DXT4, DK_DXT5, DK_DXTA, DK_DXTL, DK_DXTN };

// DXT1 and DXTA are a single 8-byte half. The other kinds hold the alpha half first and the colour
// half at byte 8, an order the partial writes rely on.
constexpr unsigned BlockBytes(DxtKind k) { return k == DK_DXT1 || k == DK_DXTA ? 8 : 16; }

// Used where a block goes to ImgDxtDecodeBlock, which takes words and not bytes.
void LoadWords(uint32_t* words, const uint8_t* p, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        words[i] = ByteLoadLe32(p + 4 * i);
}
// The count decides how much of a block is replaced: 2 words on a 16-byte block write the alpha
// half and leave the colour half as it was.
void StoreWords(uint8_t* p, const uint32_t* words, unsigned count) {
    for (unsigned i = 0; i < count; ++i)
        ByteStoreLe32(p + 4 * i, words[i]);
}

// The 16 alphas of an interpolated half, in the top byte.
void DecodeAlpha8(uint32_t alpha[16], const uint8_t* half) {
    uint32_t table[8];
    ImgDxtBuildAlphaTable(table, half[0], half[1]);
    // The two endpoint bytes are shifted out, which leaves 48 bits: sixteen 3-bit codes, pixel 0
    // lowest. Pixel 5, for example, has its code in bits 15 to 17.
    uint64_t codes = ByteLoadLe64(half) >> 16;
    for (int i = 0; i < 16; ++i)
        alpha[i] = table[(codes >> (3 * i)) & 7] << 24;
}

// Four bits per pixel, pixel 0 in the lowest nibble. The table's entries must already hold the
// alpha in the top byte with the lower 24 bits clear, because DecodeBlock ORs them straight onto a
// colour.
void DecodeAlpha4(uint32_t alpha[16], const uint8_t* half) {
    uint64_t nibbles = ByteLoadLe64(half);
    for (int i = 0; i < 16; ++i)
        alpha[i] = g_alphaExpandTable[(nibbles >> (4 * i)) & 0xF];
}

// Pixel (x, y) of the block lands in px[y * 4 + x]. K is fixed at compile time, so each instance
// holds just the branches of its own kind. It reads BlockBytes(K) bytes at block.
template <DxtKind K>
void DecodeBlock(uint32_t px[16], const uint8_t* block) {
    if constexpr (K == DK_DXT1) {
        uint32_t table[4];
        // DXT1 alone passes true: there the order of the two endpoints may select the three-colour
        // mode, whose index 3 is transparent. The colour half of a 16-byte block is always read as
        // four colours.
        ImgDxtBuildColorTable(table, ByteLoadLe32(block), true);
        uint32_t idx = ByteLoadLe32(block + 4);
        for (int i = 0; i < 16; ++i)
            px[i] = table[(idx >> (2 * i)) & 3];
        return;
    }
    uint32_t alpha[16];
    if constexpr (K == DK_DXT2 || K == DK_DXT3)
        DecodeAlpha4(alpha, block);
    else
        DecodeAlpha8(alpha, block);
    // Must return before the colour part: a DXTA block ends after 8 bytes, so block + 8 is already
    // the next block.
    if constexpr (K == DK_DXTA) {
        for (int i = 0; i < 16; ++i)
            px[i] = alpha[i] | 0xFFFFFF;
        return;
    }
    uint32_t table[4];
    ImgDxtBuildColorTable(table, ByteLoadLe32(block + 8), false);
    uint32_t idx = ByteLoadLe32(block + 12);
    for (int i = 0; i < 16; ++i) {
        // The table's own alpha byte is masked off so that it can't mix with the alpha taken from
        // the alpha half.
        uint32_t c = table[(idx >> (2 * i)) & 3] & 0xFFFFFF, a = alpha[i] >> 24;
        if constexpr (K == DK_DXT3 || K == DK_DXT5) {
            px[i] = c | alpha[i];
        } else if constexpr (K == DK_DXT2 || K == DK_DXT4) {
            uint32_t out = alpha[i];
            // Alpha 0 keeps the stored colour, as there is nothing to divide by.
            if (!a) {
                out |= c;
            } else {
                // Undoes the premultiplication with rounding: colour 64 at alpha 128 gives (16320
                // + 64) / 128 = 128. A stored colour above its alpha would pass 255 (200 at alpha
                // 100 gives 510), and without the clamp it would spill into the next channel.
                for (int ch = 0; ch < 3; ++ch) {
                    uint32_t v = (((c >> (8 * ch)) & 0xFF) * 255 + a / 2) / a;
                    out |= (v > 255 ? 255 : v) << (8 * ch);
                }
            }
            px[i] = out;
        } else if constexpr (K == DK_DXTL) {
            uint32_t out = 0xFF000000u;
            // Scales with rounding: colour 200 at intensity 128 gives (25600 + 128) / 255 = 100,
            // and intensity 255 returns the colour unchanged. The result is opaque because the
            // alpha half has been used up as intensity.
            for (int ch = 0; ch < 3; ++ch)
                out |= ((((c >> (8 * ch)) & 0xFF) * a + 128) / 255) << (8 * ch);
            px[i] = out;
        } else {  // DXTN
            // Green and blue come from the colour half; its red is dropped in favour of the alpha
            // half's value.
            px[i] = 0xFF000000u | a << 16 | (c & 0xFFFF);
        }
    }
}

// Decodes every block and writes the pixels inside the rectangle with D.
template <DxtKind K, class D>
void Decode(const ImgBltArgs& a) {
    // Rounds up, so a 5 by 5 rectangle takes 2 by 2 blocks and a zero side takes none. The source
    // must hold whole blocks even where only one pixel of them is written.
    uint32_t bw = (a.dims.x + 3) / 4, bh = (a.dims.y + 3) / 4;
    for (uint32_t by = 0; by < bh; ++by) {
        const uint8_t* s = a.source + size_t(by) * a.sourcePitch;
        // Height 6 gives 4 rows for the first block row and 6 - 4 = 2 for the second. The
        // subtraction can't wrap, since by * 4 is below the height for every by under bh.
        uint32_t rows = a.dims.y - by * 4 < 4 ? a.dims.y - by * 4 : 4;
        for (uint32_t bx = 0; bx < bw; ++bx, s += BlockBytes(K)) {
            uint32_t px[16];
            DecodeBlock<K>(px, s);
            uint32_t cols = a.dims.x - bx * 4 < 4 ? a.dims.x - bx * 4 : 4;
            for (uint32_t y = 0; y < rows; ++y) {
                // The two pitches count different things: sourcePitch steps one row of blocks,
                // destPitch one row of pixels.
                uint8_t* d = a.dest + size_t(by * 4 + y) * a.destPitch + size_t(bx) * 4 * D::BYTES;
                for (uint32_t x = 0; x < cols; ++x)
                    D::Put(d + size_t(x) * D::BYTES, px[y * 4 + x], a.destInverse);
            }
        }
    }
}

// Gathers the 16 pixels of block (bx, by) with S; positions outside the
// rectangle repeat the pixel gathered before them.
template <class S>
void Gather(uint32_t px[16], const ImgBltArgs& a, uint32_t bx, uint32_t by) {
    // Position 0 is the block's top left pixel and lies inside the rectangle for every block that
    // EachDestBlock visits, so px[i - 1] is never read at i = 0. With width 5, the second block
    // repeats column 4 through columns 5 to 7.
    for (uint32_t i = 0; i < 16; ++i) {
        uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
        if (x < a.dims.x && y < a.dims.y)
            px[i] = S::Get(a.source + size_t(y) * a.sourcePitch + size_t(x) * S::BYTES, a.sourcePalette);
        else
            px[i] = px[i - 1];
    }
}

// DXTA, DXTL and DXTN fall through to the interpolated coding along with DXT4 and DXT5, matching
// the DecodeAlpha8 branch of DecodeBlock.
template <DxtKind K>
constexpr unsigned AlphaEnc() {
    return K == DK_DXT1 ? IMG_DXT_ALPHA_1BIT
           : K == DK_DXT2 || K == DK_DXT3 ? IMG_DXT_ALPHA_EXPLICIT
                                        : IMG_DXT_ALPHA_INTERP;
}
// Must mirror what DecodeBlock undoes: DXT2 and DXT4 divide by alpha there, DXTL multiplies by it.
// DXTN takes the plain mode because BltdxtEncode has already rearranged its pixels.
template <DxtKind K>
constexpr unsigned ColorMode() {
    return K == DK_DXT2 || K == DK_DXT4 ? IMG_DXT_COLOR_PREMULTIPLIED
           : K == DK_DXTA              ? IMG_DXT_COLOR_NONE
           : K == DK_DXTL              ? IMG_DXT_COLOR_SCALED
                                      : IMG_DXT_COLOR_PLAIN;
}

// S reads the source pixels. The default serves the ARGB 8888 pairs, and another reader makes a
// direct pair without an intermediate image.
template <DxtKind K, class S = Argb8888>
void BltdxtEncode(const ImgBltArgs& a) {
    EachDestBlock(a, BlockBytes(K), [&](uint8_t* d, uint32_t bx, uint32_t by) {
        uint32_t px[16], words[4];
        unsigned count = 0;
        Gather<S>(px, a, bx, by);
        // Moves red into the alpha, puts a constant 0x80 in red and drops the source alpha:
        // 0xFF40A0F0 becomes 0x4080A0F0, which decodes back to red 0x40, green 0xA0 and blue 0xF0
        // before coding losses.
        if constexpr (K == DK_DXTN) {
            for (uint32_t& p : px)
                p = (p & 0xFF0000) << 8 | 0x800000 | (p & 0xFFFF);
        }
        ImgDxtEncodeBlock(words, &count, px, AlphaEnc<K>(), ColorMode<K>());
        // The count has to equal BlockBytes(K) / 4, that is 2 for DXT1 and DXTA and 4 for the
        // rest, because the walk advances by that size whatever is stored.
        StoreWords(d, words, count);
    });
}

// DXT3 or DXT5 from ARGB 8888, writing the alpha half only.
template <DxtKind K>
void EncodeAlphaOnly(const ImgBltArgs& a) {
    EachDestBlock(a, 16, [&](uint8_t* d, uint32_t bx, uint32_t by) {
        uint32_t px[16], words[4];
        unsigned resultCount = 0;
        Gather<Argb8888>(px, a, bx, by);
        ImgDxtEncodeBlock(words, &resultCount, px, AlphaEnc<K>(), IMG_DXT_COLOR_PLAIN);
        ASSERT(resultCount == 4);
        // The encoder returns all four words, but only the first two, the alpha half, are stored.
        // Bytes 8 to 15 of the destination keep their colour.
        StoreWords(d, words, 2);
    });
}

// DXT1 from ARGB 8888 keeping the destination's colour (keepRgb) or its
// alpha.
template <bool KEEP_RGB>
void EncodeDxt1Partial(const ImgBltArgs& a) {
    // DXT1 has no separate alpha half to overwrite, so the destination block is decoded, merged
    // pixel by pixel and encoded again as a whole.
    EachDestBlock(a, 8, [&](uint8_t* d, uint32_t bx, uint32_t by) {
        uint32_t dest[16], px[16], words[2];
        // Has to come before the store at the end, which overwrites the same block.
        DecodeBlock<DK_DXT1>(dest, d);
        for (uint32_t i = 0; i < 16; ++i) {
            uint32_t x = bx * 4 + i % 4, y = by * 4 + i / 4;
            if (x < a.dims.x && y < a.dims.y) {
                uint32_t s = ByteLoadLe32(a.source + size_t(y) * a.sourcePitch + size_t(x) * 4);
                // With KEEP_RGB, destination 0xFF102030 and source 0x00AABBCC merge to 0x00102030;
                // without it they merge to 0xFFAABBCC.
                px[i] = KEEP_RGB ? (dest[i] & 0xFFFFFF) | (s & 0xFF000000)
                                 : (s & 0xFFFFFF) | (dest[i] & 0xFF000000);
            } else {
                px[i] = px[i - 1];
            }
        }
        unsigned resultCount = 0;
        ImgDxtEncodeBlock(words, &resultCount, px, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN);
        ASSERT(resultCount == 2);
        StoreWords(d, words, 2);
    });
}

// Compares the two 565 endpoints. Equal endpoints count as three-colour, so a block of one
// repeated endpoint can still hold transparent pixels through index 3.
bool IsFourColor(const uint8_t* colorHalf) {
    return ByteLoadLe16(colorHalf) > ByteLoadLe16(colorHalf + 2);
}

// Recognises two uniform codings: all codes 0 with a first endpoint of 255, or all codes 7 in the
// six-value mode, where code 7 means 255. An opaque block coded in some other way gives false and
// merely takes the longer path.
bool InterpOpaque(const uint8_t* half) {
    uint64_t bits = ByteLoadLe64(half) >> 16;
    return (half[0] == 255 && bits == 0) || (half[1] >= half[0] && bits == 0xFFFFFFFFFFFFull);
}
// The counterpart for alpha 0. The long constant is code 1 repeated sixteen times, so each pixel
// takes the second endpoint; the other test is code 0 with a first endpoint of 0.
bool InterpTransparent(const uint8_t* half) {
    uint64_t bits = ByteLoadLe64(half) >> 16;
    return (half[1] == 0 && bits == 0x249249249249ull) || (half[0] == 0 && bits == 0);
}

void Dxt1ToDxt3(const ImgBltArgs& a) {
    EachBlockPair(a, 16, 8, [](uint8_t* d, const uint8_t* s) {
        uint32_t alpha[2] = {0xFFFFFFFF, 0xFFFFFFFF};
        // A four-colour block has no transparent index and keeps the all-ones alpha. In a
        // three-colour block index 3 stays 0 and the others get nibble 0xF; pixel 9, for example,
        // sets bits 4 to 7 of alpha[1].
        if (!IsFourColor(s)) {
            uint32_t idx = ByteLoadLe32(s + 4);
            alpha[0] = alpha[1] = 0;
            for (int i = 0; i < 16; ++i) {
                if (((idx >> (2 * i)) & 3) != 3)
                    alpha[i / 8] |= 0xFu << (4 * (i % 8));
            }
        }
        StoreWords(d, alpha, 2);
        MemCopy(d + 8, s, 8);
    });
}

void Dxt1ToDxt5(const ImgBltArgs& a) {
    EachBlockPair(a, 16, 8, [](uint8_t* d, const uint8_t* s) {
        // All ones is an opaque half: the endpoints are equal, which selects the six-value mode,
        // and each code is 7, meaning 255.
        uint32_t half[2] = {0xFFFFFFFF, 0xFFFFFFFF};
        if (!IsFourColor(s)) {
            // Only the top byte of px matters here, since just the alpha half is encoded from it.
            uint32_t px[16], idx = ByteLoadLe32(s + 4);
            for (int i = 0; i < 16; ++i)
                px[i] = ((idx >> (2 * i)) & 3) == 3 ? 0 : 0xFF000000u;
            ImgDxtEncodeAlpha8(half, px);
        }
        StoreWords(d, half, 2);
        MemCopy(d + 8, s, 8);
    });
}

void Dxt3ToDxt1(const ImgBltArgs& a) {
    EachBlockPair(a, 8, 16, [](uint8_t* d, const uint8_t* s) {
        uint32_t a0 = ByteLoadLe32(s), a1 = ByteLoadLe32(s + 4);
        if (a0 == 0xFFFFFFFF && a1 == 0xFFFFFFFF) {
            MemCopy(d, s + 8, 8);
        } else if (!a0 && !a1) {
            // Fully transparent: equal endpoints select the three-colour mode and all-ones indices
            // make each pixel index 3. An endpoint of 0xF800, for example, gives the first word
            // 0xF800F800.
            uint32_t c0 = ByteLoadLe16(s + 8);
            uint32_t words[2] = {c0 | c0 << 16, 0xFFFFFFFF};
            StoreWords(d, words, 2);
        } else {
            // Mixed alpha goes through pixels, because one bit has to stand for each 4-bit value.
            uint32_t px[16], words[4];
            unsigned resultCount = 0;
            DecodeBlock<DK_DXT3>(px, s);
            ImgDxtEncodeBlock(words, &resultCount, px, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN);
            ASSERT(resultCount == 2);
            StoreWords(d, words, 2);
        }
    });
}

// Only the alpha is recoded, from interpolated to four bits per pixel. The colour halves of both
// formats are laid out and read alike, so they are copied.
void Dxt5ToDxt3(const ImgBltArgs& a) {
    EachBlockPair(a, 16, 16, [](uint8_t* d, const uint8_t* s) {
        uint32_t px[16], half[2];
        DecodeAlpha8(px, s);
        ImgDxtEncodeAlpha4(half, px);
        StoreWords(d, half, 2);
        MemCopy(d + 8, s + 8, 8);
    });
}

void DxtaToDxt5(const ImgBltArgs& a) {
    EachBlockPair(a, 16, 8, [](uint8_t* d, const uint8_t* s) {
        MemCopy(d, s, 8);
        // The first endpoint is 0xFFFF, white in 565, and the zero indices make all pixels use it.
        // The second is 0xFFFE, one lower, which keeps the pair in four-colour order.
        uint32_t color[2] = {0xFFFEFFFF, 0};
        StoreWords(d + 8, color, 2);
    });
}

// Writes the first 8 bytes of each 16-byte block and nothing more; that is what keeps the
// destination's colour.
void DxtaToDxt3KeepRgb(const ImgBltArgs& a) {
    EachBlockPair(a, 16, 8, [](uint8_t* d, const uint8_t* s) {
        uint32_t px[16], half[2];
        DecodeAlpha8(px, s);
        ImgDxtEncodeAlpha4(half, px);
        StoreWords(d, half, 2);
    });
}

// DXTA and the alpha half of DXT5 share one coding, so the bytes move over unchanged.
void DxtaToDxt5KeepRgb(const ImgBltArgs& a) {
    EachBlockPair(a, 16, 8, [](uint8_t* d, const uint8_t* s) { MemCopy(d, s, 8); });
}

// Valid only when both sides code their alpha the same way, which is why the table lists it for
// DXT3 to DXT3 and DXT5 to DXT5 but not across the two.
void AlphaHalfCopy(const ImgBltArgs& a) {
    EachBlockPair(a, 16, 16, [](uint8_t* d, const uint8_t* s) { MemCopy(d, s, 8); });
}

// DXT1 has no place for the intensity, so it must be folded into the colour. The uniform cases are
// caught first to avoid encoding the block again.
void DxtlToDxt1(const ImgBltArgs& a) {
    EachBlockPair(a, 8, 16, [](uint8_t* d, const uint8_t* s) {
        if (InterpOpaque(s)) {
            MemCopy(d, s + 8, 8);
        } else if (InterpTransparent(s)) {
            // Intensity 0 is opaque black. Endpoints 1 and 0 are in four-colour order, so nothing
            // turns transparent, and indices of 01 throughout choose the second endpoint, 0.
            uint32_t words[2] = {0x00000001, 0x55555555};
            StoreWords(d, words, 2);
        } else {
            uint32_t px[16], block[4], words[4];
            unsigned resultCount = 0;
            LoadWords(block, s, 4);
            // The plain mode leaves the colour unscaled with the intensity in the alpha. The
            // premultiplied mode then works the intensity into the colour, and no alpha is coded.
            ImgDxtDecodeBlock(px, block, IMG_DXT_ALPHA_INTERP, IMG_DXT_COLOR_PLAIN);
            ImgDxtEncodeBlock(words, &resultCount, px, IMG_DXT_ALPHA_NONE,
                              IMG_DXT_COLOR_PREMULTIPLIED);
            ASSERT(resultCount == 2);
            StoreWords(d, words, 2);
        }
    });
}

void Dxt1ToDxt1KeepRgb(const ImgBltArgs& a) {
    EachBlockPair(a, 8, 8, [](uint8_t* d, const uint8_t* s) {
        uint32_t sIdx = ByteLoadLe32(s + 4), dIdx = ByteLoadLe32(d + 4);
        bool sThree = ByteLoadLe16(s) < ByteLoadLe16(s + 2);
        bool dThree = ByteLoadLe16(d) < ByteLoadLe16(d + 2);
        // Both blocks are wholly transparent already. Equal endpoints are three-colour too, but
        // they miss this shortcut and take the full path below.
        if (sThree && dThree && sIdx == 0xFFFFFFFF && dIdx == sIdx)
            return;
        // Four colours on both sides means both are opaque, so the destination already has the
        // wanted alpha and its colours are spared another encoding.
        if (IsFourColor(s) && IsFourColor(d))
            return;
        uint32_t px[16], words[2];
        DecodeBlock<DK_DXT1>(px, d);
        bool sourceThree = !IsFourColor(s);
        for (int i = 0; i < 16; ++i) {
            // Only the source's indices matter, not its colours: index 3 of a three-colour block
            // clears the pixel, anything else makes it opaque.
            bool clear = sourceThree && ((sIdx >> (2 * i)) & 3) == 3;
            px[i] = (px[i] & 0xFFFFFF) | (clear ? 0 : 0xFF000000u);
        }
        unsigned count = 0;
        ImgDxtEncodeBlock(words, &count, px, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN);
        StoreWords(d, words, 2);
    });
}

}  // namespace

// Each row is destination format, source format, flags, blitter. The destination comes first, and
// swapping the two formats would still compile. Template arguments have to agree with the formats
// in the row, since nothing here checks them.
const ImgBltReg g_imgBltDxtRegs[] = {
    // block decoders
    {GR_FORMAT_ARGB8888, GR_FORMAT_DXT1, 0, Decode<DK_DXT1, Argb8888>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_DXT2, 0, Decode<DK_DXT2, Argb8888>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_DXT3, 0, Decode<DK_DXT3, Argb8888>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_DXT4, 0, Decode<DK_DXT4, Argb8888>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_DXT5, 0, Decode<DK_DXT5, Argb8888>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_DXTA, 0, Decode<DK_DXTA, Argb8888>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_DXTL, 0, Decode<DK_DXTL, Argb8888>},
    {GR_FORMAT_ARGB8888, GR_FORMAT_DXTN, 0, Decode<DK_DXTN, Argb8888>},
    // block encoders and partial writes
    {GR_FORMAT_DXT1, GR_FORMAT_ARGB8888, 0, BltdxtEncode<DK_DXT1>},
    {GR_FORMAT_DXT2, GR_FORMAT_ARGB8888, 0, BltdxtEncode<DK_DXT2>},
    {GR_FORMAT_DXT3, GR_FORMAT_ARGB8888, 0, BltdxtEncode<DK_DXT3>},
    {GR_FORMAT_DXT4, GR_FORMAT_ARGB8888, 0, BltdxtEncode<DK_DXT4>},
    {GR_FORMAT_DXT5, GR_FORMAT_ARGB8888, 0, BltdxtEncode<DK_DXT5>},
    {GR_FORMAT_DXTA, GR_FORMAT_ARGB8888, 0, BltdxtEncode<DK_DXTA>},
    {GR_FORMAT_DXTL, GR_FORMAT_ARGB8888, 0, BltdxtEncode<DK_DXTL>},
    {GR_FORMAT_DXTN, GR_FORMAT_ARGB8888, 0, BltdxtEncode<DK_DXTN>},
    {GR_FORMAT_DXT3, GR_FORMAT_ARGB8888, GR_BLT_PRESERVE_DEST_RGB, EncodeAlphaOnly<DK_DXT3>},
    {GR_FORMAT_DXT5, GR_FORMAT_ARGB8888, GR_BLT_PRESERVE_DEST_RGB, EncodeAlphaOnly<DK_DXT5>},
    {GR_FORMAT_DXT1, GR_FORMAT_ARGB8888, GR_BLT_PRESERVE_DEST_RGB, EncodeDxt1Partial<true>},
    {GR_FORMAT_DXT1, GR_FORMAT_ARGB8888, GR_BLT_PRESERVE_DEST_ALPHA, EncodeDxt1Partial<false>},
    {GR_FORMAT_DXT5, GR_FORMAT_ARGB4444, 0, BltdxtEncode<DK_DXT5, Argb4444>},
    // direct pairs that decode blocks
    {GR_FORMAT_RGB565, GR_FORMAT_DXT1, 0, Decode<DK_DXT1, Rgb565>},
    {GR_FORMAT_L8, GR_FORMAT_DXT1, 0, Decode<DK_DXT1, L8>},
    {GR_FORMAT_A8, GR_FORMAT_DXT1, 0, Decode<DK_DXT1, A8>},
    {GR_FORMAT_ARGB1555, GR_FORMAT_DXT1, 0, Decode<DK_DXT1, Argb1555>},
    {GR_FORMAT_ARGB4444, GR_FORMAT_DXT2, 0, Decode<DK_DXT2, Argb4444>},
    {GR_FORMAT_ARGB4444, GR_FORMAT_DXT3, 0, Decode<DK_DXT3, Argb4444>},
    {GR_FORMAT_ARGB4444, GR_FORMAT_DXT4, 0, Decode<DK_DXT4, Argb4444>},
    {GR_FORMAT_ARGB4444, GR_FORMAT_DXT5, 0, Decode<DK_DXT5, Argb4444>},
    {GR_FORMAT_ARGB4444, GR_FORMAT_DXTA, 0, Decode<DK_DXTA, Argb4444>},
    {GR_FORMAT_RGB565, GR_FORMAT_DXTL, 0, Decode<DK_DXTL, Rgb565>},
    // transcoders
    {GR_FORMAT_DXT3, GR_FORMAT_DXT1, 0, Dxt1ToDxt3},
    {GR_FORMAT_DXT5, GR_FORMAT_DXT1, 0, Dxt1ToDxt5},
    {GR_FORMAT_DXT1, GR_FORMAT_DXT3, 0, Dxt3ToDxt1},
    {GR_FORMAT_DXT3, GR_FORMAT_DXT5, 0, Dxt5ToDxt3},
    {GR_FORMAT_DXT1, GR_FORMAT_DXTL, 0, DxtlToDxt1},
    {GR_FORMAT_DXT5, GR_FORMAT_DXTA, 0, DxtaToDxt5},
    {GR_FORMAT_DXT3, GR_FORMAT_DXTA, GR_BLT_PRESERVE_DEST_RGB, DxtaToDxt3KeepRgb},
    {GR_FORMAT_DXT5, GR_FORMAT_DXTA, GR_BLT_PRESERVE_DEST_RGB, DxtaToDxt5KeepRgb},
    {GR_FORMAT_DXT1, GR_FORMAT_DXT1, GR_BLT_PRESERVE_DEST_RGB, Dxt1ToDxt1KeepRgb},
    {GR_FORMAT_DXT3, GR_FORMAT_DXT3, GR_BLT_PRESERVE_DEST_RGB, AlphaHalfCopy},
    {GR_FORMAT_DXT5, GR_FORMAT_DXT5, GR_BLT_PRESERVE_DEST_RGB, AlphaHalfCopy},
};
// Derived from the array, so a new row needs no second edit.
const unsigned g_imgBltDxtRegCount = sizeof(g_imgBltDxtRegs) / sizeof(g_imgBltDxtRegs[0]);
