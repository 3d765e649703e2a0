// Glyph converters: a band's coverage (0 to 255 a pixel, fntband.h) becomes
// packed pixels of a glyph page through a colour ramp (fntramp.h). A
// converter is chosen by the destination's bytes per pixel and the text's
// effect bits; each reads the coverage of a pixel (and for some effects of
// its neighbours, 0 outside the band) and writes one ramp entry:
//   0     plain          the entry of c
//   0x01  bold           max(c, left neighbour)
//   0x04  inverse        255 - c
//   0x08  outline        c over a black layer of half the 3 x 3 sum
//   0x10  shadow         c over a black layer of the upper-left neighbour
//   0x20  upper shadow   c over a black layer of the lower-right neighbour
//   0x40  glow           c over a black layer of a twelfth of the 5 x 5 sum
// One effect at a time: a combination has no converter and falls back,
// with a log line, to the plain one of its depth. The bits 0x02, 0x80 and
// 0x100 of the text flags shape the coverage in the band renderer and are
// masked off before the choice.
//
// The table is filled once by FontConvStartup (in the engine's start-up
// list) and lives for the process; only the interactive thread converts.
#pragma once

#include <cstdint>

#include "base/rtl/hash.h"
#include "engine/gr/img/img.h"

inline constexpr unsigned FONT_EFFECT_BOLD = 0x01;
inline constexpr unsigned FONT_EFFECT_INVERSE = 0x04;
inline constexpr unsigned FONT_EFFECT_OUTLINE = 0x08;
inline constexpr unsigned FONT_EFFECT_SHADOW = 0x10;
inline constexpr unsigned FONT_EFFECT_UPPER_SHADOW = 0x20;
inline constexpr unsigned FONT_EFFECT_GLOW = 0x40;
inline constexpr unsigned FONT_EFFECT_MASK = 0x7D;  // the bits that choose a converter

struct CFontConverterKey {
    unsigned bytes = 0;    // destination bytes per pixel
    unsigned effects = 0;  // effect bits
    uint32_t GetHash() const { return (effects << 2) ^ bytes; }
    bool operator==(const CFontConverterKey& o) const {
        return bytes == o.bytes && effects == o.effects;
    }
};

class CFontConverter : public CFontConverterKey {
public:
    virtual ~CFontConverter() = default;
    // Writes dims.y rows of dims.x pixels from coverage (rows of dims.x
    // bytes) to dest, pitch pixels a row.
    virtual void Convert(uint8_t* dest, unsigned pitch, const uint8_t* coverage, Coord2u dims,
                         const uint32_t* ramp) const = 0;
    CHashLink m_link;
};

// Adds a converter for (bytes, effects); the first registered of a key is
// the one found.
void FontConverterRegister(CFontConverter* conv, unsigned bytes, unsigned effects);
const CFontConverter* FontConverterFind(unsigned bytes, unsigned effects);
// Registers the 16 converters, in their order (once).
void FontConvStartup();

// Writes a band into every level of a destination image at (x, y): for
// level l the band's level l (dims halved l times, at least 1) lands at
// (x >> l, y >> l) of a destination whose rows are max(destWidth >> l, 1)
// pixels.
void FontConvert(uint8_t* const* dest, Coord2u pos, unsigned destWidth,
                 const uint8_t* const* coverage, Coord2u bandDims, unsigned levels,
                 unsigned effects, const uint32_t* ramp, unsigned bytesPerPixel);
