// The plain window's built-in bitmap font.
//
// One pixel design, 5 x 9 cells (7 rows above the baseline, 2 below for
// descenders), scaled to any height by nearest pixel, so the text of the
// plain windows needs no font files and measures the same on every
// machine. A font of height h has a line h pixels high (one design row of
// leading on top) and a fixed advance of (6h + 5) / 10 pixels per character,
// one more when bold. Typographic quotes and dashes are drawn as their
// ASCII forms; other characters outside printable ASCII as a
// hollow box, control characters as nothing; each UTF-8 sequence is one
// character.
#pragma once

#include <cstdint>

struct OsFontMetrics {
    int height;    // line height in pixels
    int advance;   // pixels per character
    bool bold;
    bool underline;
};

OsFontMetrics OsFontMake(int height, bool bold, bool underline);
// Bytes of the UTF-8 sequence that starts at text (1 for a stray byte).
unsigned OsFontCharBytes(const char* text);
// Draws one character with its cell's top-left at x, y into a 24-bit
// top-down buffer (blue, green, red), clipped to the clip rectangle
// {left, top, right, bottom} (right and bottom outside).
void OsFontDrawChar(const OsFontMetrics& font, const char* ch, uint8_t* pixels, int pitchBytes,
                    int x, int y, const int clip[4], uint8_t red, uint8_t green, uint8_t blue);
