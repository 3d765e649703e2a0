// Colour ramps of the bitmap fonts: for one destination pixel format, one
// text colour and the font's coverage levels, the packed pixel of every
// coverage 0 to 255, plain and laid over 16 strengths of a black layer.
//
// A ramp is 17 rows of 256 packed pixels. Row FONT_RAMP_NORMAL holds the
// plain pixel of coverage c at entry c. Row 1 + b (entries
// FONT_RAMP_BLENDED_BLACK + 256 b + c) holds that pixel over a black layer
// whose alpha is this ramp's alpha of coverage 16 b; row 1 (b = 0) equals the
// plain row. The converters (fntconv.h) read only these tables, so all
// blending is paid once per ramp, not per pixel.
//
// Key: the format, the colour's four bytes c0..c3 (c0 the lowest; c3 the
// alpha), the alpha pair (p0: coverage where alpha starts rising, p1: where
// it reaches c3) and the colour pair (q0: the knee where the colour reaches
// c0..c2, q1: where it reaches the bright colour). Coverage below the knee
// gives a dimmed colour, above it a brightened one. A knee of 0 is built as
// a knee of 1 (it divides).
//
// The cache: one process-wide table, filled by FontRampGet and aged by the
// device at each end of frame (FontRampAge(0)): a ramp not looked up for
// 6001 frames is freed; FontRampAge(1), at the destruction of the last
// device or of any font, frees them all. A freed ramp is built again by its
// next lookup, so a table returned by FontRampGet is valid until the next
// FontRampAge. Everything runs on the interactive thread; nothing locks.
#pragma once

#include <cstdint>

inline constexpr unsigned FONT_RAMP_NORMAL = 0;
inline constexpr unsigned FONT_RAMP_BLENDED_BLACK = 256;
inline constexpr unsigned FONT_RAMP_ROWS = 17;
inline constexpr unsigned FONT_RAMP_ENTRIES = FONT_RAMP_ROWS * 256;
inline constexpr unsigned FONT_RAMP_MAX_AGE = 6000;  // frames a ramp survives without a lookup

// Packs a 32-bit ARGB 8888 colour into a pixel of format (in the low bytes).
using FontRampPacker = uint32_t (*)(unsigned format, uint32_t color);

// The packer of the following builds (null: the colour as it is).
void FontRampSetPacker(FontRampPacker packer);
// The ramp of the key, built with the current packer when missing; its age
// becomes 0. FONT_RAMP_ENTRIES entries.
const uint32_t* FontRampGet(unsigned format, uint32_t color, uint8_t p0, uint8_t p1, uint8_t q0,
                            uint8_t q1);
// all 0: one more frame for every ramp, freeing those past the limit;
// otherwise frees every ramp.
void FontRampAge(int all);
// Builds the ramp of a key into ramp (FONT_RAMP_ENTRIES entries) with packer.
void FontRampBuild(uint32_t* ramp, FontRampPacker packer, unsigned format, uint32_t color,
                   uint8_t p0, uint8_t p1, uint8_t q0, uint8_t q1);
// Ramps in the cache.
unsigned FontRampCount();
