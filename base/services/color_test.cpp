/*
 * Checks averaging and both conversions against worked values, then sends a grid of colours to HSL
 * and back. The tables allow 2e-6 for float rounding. Separate checks on pure green, pure blue and
 * one cyan channel fail if the rounded thirds are replaced by exact ones.
 */
#include "base/services/color.h"

#include <cmath>

#include "testing/testing.h"

TEST(RtlColor, AverageRoundsUp) {
    const uint8_t zeroOne[] = {0, 10, 255, 1, 11, 255};
    uint8_t out[3];
    ColorAverageRgb(zeroOne, 2, out);
    EXPECT_EQ(out[0], 1);  // 0.5 rounds up
    EXPECT_EQ(out[1], 11);
    EXPECT_EQ(out[2], 255);
    // Read by byte position, the inputs are 0, 0, 1, then 0, 0, 255, then 0, 255, 255. The
    // complement sums 764, 510 and 255 divide by 3 to 254, 170 and 85.
    const uint8_t three[] = {0, 0, 0, 0, 0, 255, 1, 255, 255};
    ColorAverageRgb(three, 3, out);
    EXPECT_EQ(out[0], 1);    // 1/3 rounds up
    EXPECT_EQ(out[1], 85);   // exact
    EXPECT_EQ(out[2], 170);  // exact
    ColorAverageRgb(three + 3, 1, out);  // one colour is itself
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(out[2], 255);
    // The count is a divisor, so zero has to be stopped before the loop.
    EXPECT_ASSERT(ColorAverageRgb(three, 0, out), "count");
}

TEST(RtlColor, RgbToHsl) {
    struct Case {
        float r, g, b, h, s, l;
    };
    // In the last row green is largest: hue is 0.333333 + 1/6 - 1/12 = 0.416666 and saturation 0.2
    // / 0.6.
    const Case cases[] = {
        {1, 0, 0, 0, 1, 0.5f},
        {0.3f, 0.3f, 0.3f, 0, 0, 0.3f},  // grey
        {0, 0, 0, 0, 0, 0},
        {1, 0, 0.5f, 0.916667f, 1, 0.5f},  // red's hue below 0, brought up by 1
        {1, 1, 0.5f, 0.166667f, 1, 0.75f},  // lightness above one half
        {0.2f, 0.4f, 0.3f, 0.416666f, 0.333333f, 0.3f},
    };
    for (const Case& c : cases) {
        float h, s, l;
        ColorRgbToHsl(c.r, c.g, c.b, &h, &s, &l);
        EXPECT_NEAR(h, c.h, 2e-6) << c.r << " " << c.g << " " << c.b;
        EXPECT_NEAR(s, c.s, 2e-6);
        EXPECT_NEAR(l, c.l, 2e-6);
    }
    // Green and blue sit at the rounded thirds, not the exact ones.
    float h, s, l;
    ColorRgbToHsl(0, 1, 0, &h, &s, &l);
    EXPECT_NEAR(h, 0.333333f, 1e-7);
    // The rounded third is about 3.3e-7 below the exact one, enough to clear this bound.
    EXPECT_GT(std::fabs(h - 1.0f / 3), 2e-7);
    ColorRgbToHsl(0, 0, 1, &h, &s, &l);
    EXPECT_NEAR(h, 0.666666f, 1e-7);
    EXPECT_GT(std::fabs(h - 2.0f / 3), 4e-7);
}

TEST(RtlColor, HslToRgb) {
    struct Case {
        float h, s, l, r, g, b;
    };
    // In the fourth row q = 0.75 + 0.5 - 0.375 = 0.875 and p = 1.5 - 0.875 = 0.625; red is halfway
    // down its falling ramp, at 0.75.
    const Case cases[] = {
        {0.7f, 0, 0.4f, 0.4f, 0.4f, 0.4f},  // no saturation: grey
        {0, 1, 0.5f, 1, 0, 0},
        // Green rises on the rounded two thirds: 6 x (0.666666 - 0.5), not 1.
        {0.5f, 1, 0.5f, 0, 0.999996f, 1},
        {0.25f, 0.5f, 0.75f, 0.75f, 0.875f, 0.625f},  // lightness above one half
        {0, 2, 0.5f, 1, 0, 0},  // out-of-range channels are clamped
    };
    for (const Case& c : cases) {
        float r, g, b;
        ColorHslToRgb(c.h, c.s, c.l, &r, &g, &b);
        EXPECT_NEAR(r, c.r, 2e-6) << c.h << " " << c.s << " " << c.l;
        EXPECT_NEAR(g, c.g, 2e-6);
        EXPECT_NEAR(b, c.b, 2e-6);
    }
    float r, g, b;
    ColorHslToRgb(0.5f, 1, 0.5f, &r, &g, &b);
    EXPECT_NE(g, 1.0f);
}

TEST(RtlColor, RoundTrip) {
    // Steps of 0.125 are exact in binary, so each loop reaches 1 itself and the grid includes
    // greys and ties.
    for (float r = 0; r <= 1; r += 0.125f) {
        for (float g = 0; g <= 1; g += 0.125f) {
            for (float b = 0; b <= 1; b += 0.125f) {
                float h, s, l, r2, g2, b2;
                ColorRgbToHsl(r, g, b, &h, &s, &l);
                ASSERT_GE(h, 0);
                ASSERT_LE(h, 1);
                ColorHslToRgb(h, s, l, &r2, &g2, &b2);
                // An error in a third is multiplied by 6 on a ramp, hence a wider tolerance than
                // in the tables.
                ASSERT_NEAR(r2, r, 2e-5) << r << " " << g << " " << b;
                ASSERT_NEAR(g2, g, 2e-5) << r << " " << g << " " << b;
                ASSERT_NEAR(b2, b, 2e-5) << r << " " << g << " " << b;
            }
        }
    }
}
