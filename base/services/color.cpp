/*
 * Averages byte colours and converts float colours between RGB and HSL. Both conversions place
 * red, green and blue a third of a turn apart on the hue circle, using the same rounded constants.
 * ColorHslToRgb finds a low and a high level, and HueToChannel sets each channel between them
 * according to its distance round the circle.
 */
#include "base/services/color.h"

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

constexpr float kThird = 0.333333f;
constexpr float kTwoThirds = 0.666666f;

// Brings t into 0-1 with one step, as the conversions expect of their inputs.
float Wrap(float t) {
    if (t < 0)
        t += 1;
    if (t > 1)
        t -= 1;
    return t;
}

// Over one turn the channel climbs from p to q in the first sixth, holds q until one half, falls
// back to p by two thirds and stays there.
float HueToChannel(float p, float q, float t) {
    t = Wrap(t);
    float v;
    if (6 * t < 1)
        v = p + (q - p) * 6 * t;
    else if (2 * t < 1)
        v = q;
    else if (3 * t < 2)
        v = p + (q - p) * (kTwoThirds - t) * 6;
    else
        v = p;
    return v < 0 ? 0 : v > 1 ? 1 : v;
}

}  // namespace

void ColorAverageRgb(const uint8_t* triplets, unsigned count, uint8_t* out) {
    ASSERT(count);
    for (unsigned i = 0; i < 3; ++i) {
        // The mean of the complements rounds down, so the mean itself rounds up.
        uint64_t sum = 0;
        // For 0 and 1 the complements sum to 509, 509 / 2 gives 254, and the result is 1.
        for (unsigned k = 0; k < count; ++k)
            sum += 255u - triplets[3 * k + i];
        out[i] = uint8_t(255u - sum / count);
    }
}

void ColorRgbToHsl(float r, float g, float b, float* hue, float* saturation, float* lightness) {
    float max = r > g ? r : g;
    max = max > b ? max : b;
    float min = r < g ? r : g;
    min = min < b ? min : b;
    float l = (max + min) / 2;
    *lightness = l;
    // Grey must leave here because delta, a divisor below, would be 0.
    if (max == min) {
        *hue = 0;
        *saturation = 0;
        return;
    }
    float delta = max - min;
    *saturation = l < 0.5f ? delta / (max + min) : delta / (2 - max - min);
    // Each term is the channel's distance below max, in sixths of a turn, plus one half; the
    // halves cancel when two terms are subtracted.
    float dr = ((max - r) / 6 + delta / 2) / delta;
    float dg = ((max - g) / 6 + delta / 2) / delta;
    float db = ((max - b) / 6 + delta / 2) / delta;
    float h;
    // On a tie the earlier channel wins: yellow (1, 1, 0) takes this branch and gets 1/6.
    if (r == max)
        h = db - dg;
    else if (g == max)
        h = kThird + dr - db;
    else
        h = kTwoThirds + dg - dr;
    *hue = Wrap(h);
}

void ColorHslToRgb(float hue, float saturation, float lightness, float* r, float* g, float* b) {
    if (saturation == 0) {
        *r = *g = *b = lightness;
        return;
    }
    float q = lightness < 0.5f ? lightness * (1 + saturation)
                               : lightness + saturation - lightness * saturation;
    // Lightness is midway between p and q.
    float p = 2 * lightness - q;
    *r = HueToChannel(p, q, hue + kThird);
    *g = HueToChannel(p, q, hue);
    *b = HueToChannel(p, q, hue - kThird);
}
