// The path-tiles picture against numpy's area-weighted means.
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/map/map.h"
#include "testing/testing.h"

// Feeds the same random tile map to MapPathTilesToImage and to the reference script, then compares
// sizes and every pixel.
TEST(MapPathTiles, TileMapsScaleToPowerOfTwoPicturesOfTheirWalkableShare) {
    struct Case {
        unsigned columns, rows, width, height;
    };
    // Sizes round up to powers of two and the width is at least the height: 3 x 5 gives 4 and 8,
    // so the picture is 8 x 8.
    const Case cases[] = {
        {3, 5, 8, 8},    // the height wins the width
        {5, 3, 8, 4},
        {4, 4, 4, 4},    // equal sizes: full red or nothing
        {7, 1, 8, 1},
        {1, 1, 1, 1},
    };
    // A fixed seed gives the same tiles on each run, so a failure can be repeated.
    std::mt19937 rng(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.columns << " x " << c.rows);
        std::vector<uint8_t> tiles(c.columns * c.rows);
        for (uint8_t& t : tiles)
            t = uint8_t(rng() % 2);
        std::ostringstream in;
        in << c.columns << ' ' << c.rows;
        for (uint8_t t : tiles)
            in << ' ' << unsigned(t);
        CArray<uint16_t> image;
        unsigned width = 0, height = 0;
        MapPathTilesToImage(tiles.data(), c.columns, c.rows, &image, &width, &height);
        EXPECT_EQ(width, c.width);
        EXPECT_EQ(height, c.height);
        std::istringstream out(TestRunReference("tools/pathtiles_ref.py", in.str()));
        unsigned w = 0, h = 0;
        out >> w >> h;
        ASSERT_EQ(w, width);
        ASSERT_EQ(h, height);
        ASSERT_EQ(image.Count(), w * h);
        unsigned levels = 0;
        for (unsigned i = 0; i < w * h; ++i) {
            unsigned expected = 0;
            out >> expected;
            EXPECT_EQ(image[i], expected) << i;
            // Bit n is set once red level n, from 0 to 15, has appeared.
            levels |= 1u << (image[i] >> 11);
        }
        // Clearing bits 0 and 15 leaves the levels of partly walkable pixels.
        const unsigned partial = levels & ~((1u << 15) | 1u);
        if (c.width == c.columns && c.height == c.rows) {
            EXPECT_EQ(partial, 0u);  // only 0 and 30720
        } else if (c.columns == 3) {
            // With 3 columns over 8 pixels, pixel 2 spans 0.75 to 1.125 and so mixes two tiles.
            EXPECT_NE(partial, 0u);  // shared pixels take levels between
        }
    }
}
