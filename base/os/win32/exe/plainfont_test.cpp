/*
 * Draws single characters in white on black and compares the raw pixel bytes, so two characters
 * pass as the same shape when their bitmaps match exactly.
 */
#include "base/os/win32/exe/plainfont.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<uint8_t> Draw(const char* ch) {
    // Height 18 gives an advance of (6 * 18 + 5) / 10 = 11 pixels, so the buffer holds 11 * 18 * 3
    // = 594 bytes.
    const OsFontMetrics font = OsFontMake(18, false, false);
    const int width = font.advance, height = font.height;
    std::vector<uint8_t> pixels(size_t(width * height * 3), 0);
    const int clip[4] = {0, 0, width, height};
    OsFontDrawChar(font, ch, pixels.data(), width * 3, 0, 0, clip, 255, 255, 255);
    return pixels;
}

TEST(OsPlainFont, TypographicQuotesAndDashesDrawAsTheirPlainForms) {
    EXPECT_EQ(Draw("\u2019"), Draw("'"));
    EXPECT_EQ(Draw("\u2018"), Draw("'"));
    EXPECT_EQ(Draw("\u201C"), Draw("\""));
    EXPECT_EQ(Draw("\u2014"), Draw("-"));
    // Other characters outside ASCII keep the box, which differs from both.
    EXPECT_EQ(Draw("\u00E9"), Draw("\u2603"));
    EXPECT_NE(Draw("\u00E9"), Draw("'"));
    EXPECT_NE(Draw("\u2026"), Draw("-"));
}

}  // namespace
