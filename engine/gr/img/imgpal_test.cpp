#include "engine/gr/img/imgtest.h"

namespace {

struct Inverse {
    uint8_t* table;
    explicit Inverse(const uint32_t* palette) : table(ImgPalBuildInverse(palette)) {}
    ~Inverse() { ImgPalFreeInverse(table); }
    uint8_t operator[](uint32_t rgb565) const { return table[rgb565]; }
};

uint32_t To565(uint32_t r, uint32_t g, uint32_t b) { return (r >> 3) << 11 | (g >> 2) << 5 | (b >> 3); }

TEST(ImgPal, OnlyOpaqueEntryTakesEveryColour) {
    uint32_t palette[256] = {};
    palette[7] = 0xFF123456;
    Inverse inv(palette);
    for (uint32_t c = 0; c < 65536; c += 97)
        EXPECT_EQ(inv[c], 7);
    EXPECT_EQ(inv.table[65536], 0);  // the first entry with the smallest alpha
}

TEST(ImgPal, NearestOpaqueEntryAndTies) {
    uint32_t palette[256];
    for (int i = 0; i < 256; ++i)
        palette[i] = 0x40000000u | uint32_t(i);  // translucent: never chosen
    palette[3] = palette[9] = 0xFF808080;
    palette[20] = 0xFF000000;
    palette[21] = 0xFFFFFFFF;
    palette[22] = 0xFFFF0000;
    Inverse inv(palette);
    EXPECT_EQ(inv[To565(128, 128, 128)], 3);  // listed in its cell: the lowest index
    EXPECT_EQ(inv[To565(0, 0, 0)], 20);
    EXPECT_EQ(inv[To565(255, 255, 255)], 21);
    EXPECT_EQ(inv[To565(250, 10, 10)], 22);
    // A cell that no entry reached got the one nearest its centre; among
    // equals the highest index (9, not 3).
    EXPECT_EQ(inv[To565(150, 110, 100)], 9);
    for (uint32_t c = 0; c < 65536; ++c) {
        uint8_t e = inv[c];
        ASSERT_GE(palette[e] >> 24, 128u) << c;
    }
    EXPECT_EQ(inv.table[65536], 0);
}

TEST(ImgPal, TransparentEntryAndHasAlpha) {
    uint32_t palette[256];
    for (auto& p : palette)
        p = 0xFFFFFFFF;
    EXPECT_EQ(ImgPalHasAlpha(palette), 0);
    {
        Inverse inv(palette);
        EXPECT_EQ(inv.table[65536], 0);
    }
    palette[5] = 0x00FFFFFF;
    palette[9] = 0x00000000;
    EXPECT_EQ(ImgPalHasAlpha(palette), 1);
    Inverse inv(palette);
    EXPECT_EQ(inv.table[65536], 5);
    // No opaque entry at all: every colour takes the transparent entry.
    for (auto& p : palette)
        p = 0x10000000;
    palette[4] = 0;
    Inverse none(palette);
    EXPECT_EQ(none[0x1234], 4);
    EXPECT_ASSERT(ImgPalFreeInverse(nullptr), "inverse");
}

}  // namespace
