// The converter table and FontConvert (see fntconv.h). Every converter is a
// loop over the coverage with one routine for the ramp entry of a pixel;
// the effects' neighbourhoods read 0 outside the band.
#include "engine/gr/fnt/fntconv.h"

#include <algorithm>
#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/gr/fnt/fntramp.h"

namespace {

using ConverterTable = CHashTableDecl<CFontConverter, &CFontConverter::m_link>;

// Turns glyph coverage into pixels by computing an index per pixel and looking it up in a colour
// ramp. Each effect is one Entry routine that picks the index; TFontConverter wraps it with a
// pixel size and writes the bytes. FontConvStartup registers the converters by size and effect and
// has to run before FontConvert, which finds one and applies it to every level. The table is built
// on first use, so a registration never meets an unconstructed one.
ConverterTable& Converters() {
    static ConverterTable s_table;  // every registration, for the process
    return s_table;
}

// The coverage of one level with its dims; outside reads 0.
struct Coverage {
    const uint8_t* bits;
    Coord2u dims;
    unsigned At(unsigned x, unsigned y) const { return bits[size_t(y) * dims.x + x]; }
    // Signed coordinates let callers step off the edge: x - 1 in column 0 arrives as -1 and reads
    // 0 instead of the end of the row above.
    unsigned Around(int x, int y) const {
        if (x < 0 || y < 0 || unsigned(x) >= dims.x || unsigned(y) >= dims.y)
            return 0;
        return At(unsigned(x), unsigned(y));
    }
    // Adds the square around the pixel, itself included: 9 pixels for radius 1, 25 for radius 2.
    unsigned Sum(unsigned x, unsigned y, int radius) const {
        unsigned sum = 0;
        for (int dy = -radius; dy <= radius; ++dy)
            for (int dx = -radius; dx <= radius; ++dx)
                sum += Around(int(x) + dx, int(y) + dy);
        return sum;
    }
};

// The entry of coverage c over a black layer of coverage `black`.
unsigned OverBlack(unsigned black, unsigned c) {
    // The blended part of the ramp is 16 blocks of 256 entries, one per step of black. Black 200
    // selects block 12, so the index is the base + 3072 + c; the clamp keeps the block at 15 or
    // less.
    return FONT_RAMP_BLENDED_BLACK + 256 * (std::min(black, 255u) / 16) + c;
}

unsigned EntryPlain(const Coverage& cov, unsigned x, unsigned y) {
    return cov.At(x, y);
}
unsigned EntryBold(const Coverage& cov, unsigned x, unsigned y) {
    // Taking the larger of a pixel and its left neighbour widens strokes by one column to the
    // right: 0, 200, 0 becomes 0, 200, 200.
    return std::max(cov.At(x, y), cov.Around(int(x) - 1, int(y)));
}
unsigned EntryInverse(const Coverage& cov, unsigned x, unsigned y) {
    return 255 - cov.At(x, y);
}
unsigned EntryOutline(const Coverage& cov, unsigned x, unsigned y) {
    // A single neighbour of 255 gives 127 and thus block 7; two already reach the darkest block.
    return OverBlack(cov.Sum(x, y, 1) / 2, cov.At(x, y));
}
unsigned EntryShadow(const Coverage& cov, unsigned x, unsigned y) {
    // Looking up and to the left casts the shadow down and to the right. Where nothing is cast,
    // the plain entries are used, not the blended ones.
    unsigned n = cov.Around(int(x) - 1, int(y) - 1);
    return n ? OverBlack(n, cov.At(x, y)) : cov.At(x, y);
}
unsigned EntryUpperShadow(const Coverage& cov, unsigned x, unsigned y) {
    unsigned n = cov.Around(int(x) + 1, int(y) + 1);
    return n ? OverBlack(n, cov.At(x, y)) : cov.At(x, y);
}
unsigned EntryGlow(const Coverage& cov, unsigned x, unsigned y) {
    // The wider square and larger divisor make a soft edge: one pixel of 255 adds only 21, block
    // 1, while a solid area is clamped to full black.
    return OverBlack(cov.Sum(x, y, 2) / 12, cov.At(x, y));
}

using EntryProc = unsigned (*)(const Coverage&, unsigned, unsigned);

// The routine is a template argument, so each converter gets its own loop without a call through a
// pointer per pixel.
template <unsigned Bytes, EntryProc Entry>
class TFontConverter final : public CFontConverter {
public:
    void Convert(uint8_t* dest, unsigned pitch, const uint8_t* coverage, Coord2u dims,
                 const uint32_t* ramp) const override {
        const Coverage cov{coverage, dims};
        for (unsigned y = 0; y < dims.y; ++y) {
            // The pitch counts pixels, not bytes, hence the factor.
            uint8_t* out = dest + size_t(y) * pitch * Bytes;
            for (unsigned x = 0; x < dims.x; ++x, out += Bytes) {
                uint32_t pixel = ramp[Entry(cov, x, y)];
                // Writes the low byte first on any host and drops the ramp entry's bits above the
                // pixel size: 0x1234 is stored as 34, 12.
                for (unsigned b = 0; b < Bytes; ++b)
                    out[b] = uint8_t(pixel >> (8 * b));
            }
        }
    }
};

}  // namespace

// The size and effects are the lookup key, so they are set before the converter is added. The
// object must outlive the table's use, which is why the startup's converters are static.
void FontConverterRegister(CFontConverter* conv, unsigned bytes, unsigned effects) {
    ASSERT(conv);
    conv->bytes = bytes;
    conv->effects = effects;
    Converters().Add(conv);
}

const CFontConverter* FontConverterFind(unsigned bytes, unsigned effects) {
    return Converters().Find(CFontConverterKey{bytes, effects});
}

void FontConvStartup() {
    static bool s_done;  // the registrations run once
    // A second run would add objects that are already linked into the table.
    if (s_done)
        return;
    s_done = true;
    // Two 4-byte keys are registered twice with the same routine; the first
    // of a key is the one found.
    static TFontConverter<1, EntryPlain> s_plain1;
    static TFontConverter<2, EntryPlain> s_plain2;
    static TFontConverter<4, EntryPlain> s_plain4a, s_plain4b;
    static TFontConverter<2, EntryBold> s_bold2;
    static TFontConverter<1, EntryInverse> s_inverse1;
    static TFontConverter<2, EntryInverse> s_inverse2;
    static TFontConverter<4, EntryInverse> s_inverse4a, s_inverse4b;
    static TFontConverter<2, EntryOutline> s_outline2;
    static TFontConverter<1, EntryShadow> s_shadow1;
    static TFontConverter<2, EntryShadow> s_shadow2;
    static TFontConverter<4, EntryShadow> s_shadow4a, s_shadow4b;
    static TFontConverter<2, EntryUpperShadow> s_upper2;
    static TFontConverter<2, EntryGlow> s_glow2;
    FontConverterRegister(&s_plain1, 1, 0);
    FontConverterRegister(&s_plain2, 2, 0);
    FontConverterRegister(&s_plain4a, 4, 0);
    FontConverterRegister(&s_plain4b, 4, 0);
    // Bold, outline, upper shadow and glow exist only for 2-byte pixels; for other sizes, and for
    // combined effects, FontConvert falls back to plain.
    FontConverterRegister(&s_bold2, 2, FONT_EFFECT_BOLD);
    FontConverterRegister(&s_inverse1, 1, FONT_EFFECT_INVERSE);
    FontConverterRegister(&s_inverse2, 2, FONT_EFFECT_INVERSE);
    FontConverterRegister(&s_inverse4a, 4, FONT_EFFECT_INVERSE);
    FontConverterRegister(&s_inverse4b, 4, FONT_EFFECT_INVERSE);
    FontConverterRegister(&s_outline2, 2, FONT_EFFECT_OUTLINE);
    FontConverterRegister(&s_shadow1, 1, FONT_EFFECT_SHADOW);
    FontConverterRegister(&s_shadow2, 2, FONT_EFFECT_SHADOW);
    FontConverterRegister(&s_shadow4a, 4, FONT_EFFECT_SHADOW);
    FontConverterRegister(&s_shadow4b, 4, FONT_EFFECT_SHADOW);
    FontConverterRegister(&s_upper2, 2, FONT_EFFECT_UPPER_SHADOW);
    FontConverterRegister(&s_glow2, 2, FONT_EFFECT_GLOW);
}

void FontConvert(uint8_t* const* dest, Coord2u pos, unsigned destWidth,
                 const uint8_t* const* coverage, Coord2u bandDims, unsigned levels,
                 unsigned effects, const uint32_t* ramp, unsigned bytesPerPixel) {
    // A band wider than the page would spill into the page's next row.
    ASSERT_TEXT(destWidth >= bandDims.x, "destWidth >= bandDims.x");
    unsigned masked = effects & FONT_EFFECT_MASK;
    const CFontConverter* conv = FontConverterFind(bytesPerPixel, masked);
    if (!conv) {
        LogMsg(2, "FontConvert(): No converter available for effects 0x%x", masked);
        conv = FontConverterFind(bytesPerPixel, 0);
    }
    // Fires when not even a plain converter exists, as for 3-byte pixels.
    ASSERT_TEXT(conv, "conv");
    for (unsigned l = 0; l < levels; ++l) {
        unsigned pitch = std::max(destWidth >> l, 1u);
        Coord2u dims{std::max(bandDims.x >> l, 1u), std::max(bandDims.y >> l, 1u)};
        // The position shrinks with the level: a band at row 64 of a 256-wide page starts at row
        // 16 on level 2, where the pitch is 64, so 1024 pixels in.
        uint8_t* out = dest[l] + size_t(bytesPerPixel) * ((pos.y >> l) * size_t(pitch) + (pos.x >> l));
        // Effects are computed afresh from each level's own coverage, so a one-pixel shadow on
        // level 1 spans two pixels of level 0. The band's dims bound the neighbourhoods, which
        // keeps bands stacked on a page from bleeding into each other.
        conv->Convert(out, pitch, coverage[l], dims, ramp);
    }
}
