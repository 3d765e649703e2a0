// Colour helpers: averaging of byte colours and conversion between RGB and
// hue, saturation, lightness.
//
// Every float is in 0 to 1. The conversions use the rounded thirds 0.333333
// and 0.666666, not exact ones: colours that the game computes from its
// tables (dyes, backdrops) are reproduced only with these constants, so they
// must not be "improved". Grey (max equal to min) has hue and saturation 0.
#pragma once

#include <cstdint>

// Averages count (at least 1) 3-byte colours byte position by byte position,
// rounding each average up; out gets one 3-byte colour.
void ColorAverageRgb(const uint8_t* triplets, unsigned count, uint8_t* out);
void ColorRgbToHsl(float r, float g, float b, float* hue, float* saturation, float* lightness);
// The channels are clamped to 0-1.
void ColorHslToRgb(float hue, float saturation, float lightness, float* r, float* g, float* b);
