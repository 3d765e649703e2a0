/*
 * Checks the terrain grid's memory layout, the cursors that walk it and the block and row order
 * conversions. The tests build small grids with TrnGridInit, fill them with values that encode the
 * sample position where needed, and compare what At, the cursor and the neighbour reads return.
 * Grid shapes are chosen so that block edges, the edge strips and the corner are crossed.
 */
#include "engine/map/terrain/trngrid.h"

#include <set>

#include "engine/map/terrain/terrain.h"
#include "engine/map/terrain/trngriditer.h"
#include "testing/testing.h"

namespace {

TEST(TrnGrid, EdgeSamplesLieInTheStripsAtTheirPlaces) {
    CTrnGrid<float> grid;
    TrnGridInit(&grid, {64, 64});
    EXPECT_EQ(grid.RegularBlockCount(), 4u);
    EXPECT_EQ(grid.ExtraBlockCount(), 2u);
    // 64 x 64 cells give regular blocks 0 to 3, so block 4 is the right strip and block 5 the
    // bottom strip.
    float* right = grid.RegularBlock(4);
    float* bottom = grid.RegularBlock(5);
    EXPECT_EQ(&grid.At(64, 10), right + 10 * 32 + 0);
    // Row 40 is row 8 of block row 1, and the block row picks the column inside the right strip,
    // hence + 1.
    EXPECT_EQ(&grid.At(64, 40), right + 8 * 32 + 1);
    EXPECT_EQ(&grid.At(10, 64), bottom + 10);
    // The corner belongs to block column 2, whose row in the bottom strip starts at 2 * 32.
    EXPECT_EQ(&grid.At(64, 64), bottom + 64);
    EXPECT_EQ(&grid.At(33, 2), grid.RegularBlock(1) + 2 * 32 + 1);
    // The strips start zeroed.
    EXPECT_EQ(grid.At(64, 63), 0.0f);
    EXPECT_EQ(grid.At(63, 64), 0.0f);
}

TEST(TrnGrid, ExtraBlockCountAddsOneWhenTheBlockColumnsFillABottomBlock) {
    struct Case {
        uint32_t w, h, extra;
    } cases[] = {{64, 64, 2}, {1024, 64, 3}, {992, 64, 2}, {1056, 1056, 4}, {32, 2048, 3}};
    for (const Case& c : cases)
        EXPECT_EQ(TrnGridExtraBlocks(c.w, c.h), c.extra) << c.w << " x " << c.h;
}

// Every sample of the grid, the strips included, has an element of its own.
TEST(TrnGrid, EverySampleHasItsOwnElement) {
    // 1024 x 32 pushes the corner into a second bottom block; 32 x 1056 has 33 block rows and
    // needs a second right block.
    const TrnDims shapes[] = {{64, 64}, {1024, 32}, {32, 1056}};
    for (const TrnDims& dims : shapes) {
        CTrnGrid<uint8_t> bytes;
        CTrnGrid<float> floats;
        TrnGridInit(&bytes, dims);
        TrnGridInit(&floats, dims);
        std::set<const float*> seen;
        for (uint32_t y = 0; y <= dims.y; ++y)
            for (uint32_t x = 0; x <= dims.x; ++x) {
                // x stays below 10000 and the largest value, about 10.6 million, is below 2^24, so
                // each sample gets a distinct value that a float holds exactly.
                floats.At(x, y) = float(x + 10000 * y);
                bytes.At(x, y) = uint8_t(x * 7 + y * 13);
                EXPECT_TRUE(seen.insert(&floats.At(x, y)).second) << x << ", " << y;
            }
        // Reading back only after all writes are done shows a sample overwritten by a later one.
        for (uint32_t y = 0; y <= dims.y; ++y)
            for (uint32_t x = 0; x <= dims.x; ++x) {
                ASSERT_EQ(floats.At(x, y), float(x + 10000 * y));
                ASSERT_EQ(bytes.At(x, y), uint8_t(x * 7 + y * 13));
            }
    }
}

TEST(TrnGrid, TableIndexPastTheGridAsserts) {
    CTrnGrid<uint8_t> grid;
    TrnGridInit(&grid, {64, 64});
    // Row 96 is block row 3, so the index is 3 * 3 + 0 = 9 in a table of 9 entries.
    EXPECT_ASSERT(grid.At(0, 96), "index < m_count");
}

// A cursor walks its rectangle row by row and reads each neighbour as the
// grid holds it, across blocks and into the strips.
TEST(TrnGrid, CursorWalksAndReadsNeighbours) {
    CTrnGrid<float> grid;
    TrnGridInit(&grid, {64, 96});
    for (uint32_t y = 0; y <= 96; ++y)
        for (uint32_t x = 0; x <= 64; ++x)
            grid.At(x, y) = float(x + 1000 * y);
    // In turn: the whole grid with its strips, a crossing of the block edges at 32, the corner,
    // and a single sample.
    const TrnSampleRect rects[] = {{0, 0, 65, 97}, {30, 31, 35, 34}, {63, 95, 65, 97}, {5, 7, 6, 8}};
    for (const TrnSampleRect& rect : rects) {
        CGridIter<float> iter;
        iter.grid = &grid;
        iter.rect = rect;
        BitGridIterSeek(&iter, rect.x0, rect.y0);
        unsigned visited = 0;
        for (uint32_t y = rect.y0; y < rect.y1; ++y)
            for (uint32_t x = rect.x0; x < rect.x1; ++x) {
                ASSERT_EQ(iter.x, x);
                ASSERT_EQ(iter.y, y);
                ASSERT_EQ(iter.Value(), grid.At(x, y));
                // The guards keep neighbours inside the grid, not inside the rectangle, so reads
                // just outside the rectangle are checked too.
                if (x < 64) {
                    EXPECT_EQ(TrnGridValueRight(iter), grid.At(x + 1, y));
                }
                if (y < 96) {
                    EXPECT_EQ(TrnGridValueBelow(iter), grid.At(x, y + 1));
                }
                if (x > 0) {
                    EXPECT_EQ(TrnGridIterLeft(iter), grid.At(x - 1, y));
                }
                if (y > 0) {
                    EXPECT_EQ(TrnGridIterAbove(iter), grid.At(x, y - 1));
                }
                ++visited;
                bool more = iter.Next();
                // Next returns false on the step off the rectangle's last sample and true on the
                // others.
                EXPECT_EQ(more, !(y + 1 == rect.y1 && x + 1 == rect.x1));
            }
        EXPECT_EQ(visited, (rect.x1 - rect.x0) * (rect.y1 - rect.y0));
    }
    // Skipping lands where walking would.
    CGridIter<float> iter;
    iter.grid = &grid;
    iter.rect = {10, 10, 50, 40};
    BitGridIterSeek(&iter, 10, 10);
    EXPECT_TRUE(TrnGridIterSkip(&iter, 3));
    EXPECT_EQ(iter.Value(), grid.At(13, 10));
    // The rectangle is 40 samples wide, so skipping 40 keeps x and moves down one row.
    EXPECT_TRUE(TrnGridIterSkip(&iter, 40));
    EXPECT_EQ(iter.Value(), grid.At(13, 11));
    // 40 * 30 is the whole rectangle, so from any position in it this skip runs past the end.
    EXPECT_FALSE(TrnGridIterSkip(&iter, 40 * 30));
}

TEST(TrnGrid, SeekOutsideTheTableStartsAtTheOrigin) {
    CTrnGrid<uint8_t> grid;
    TrnGridInit(&grid, {64, 64});
    // Regular blocks are not cleared by TrnGridInit, so the origin needs a known value first.
    grid.At(0, 0) = 9;
    CGridIter<uint8_t> iter;
    iter.grid = &grid;
    iter.rect = {0, 0, 65, 65};
    // Row 200 is block row 6, while the table has block rows 0 to 2.
    ByteGridIterSeek(&iter, 0, 200);
    EXPECT_EQ(iter.x, 0u);
    EXPECT_EQ(iter.y, 0u);
    EXPECT_EQ(iter.Value(), 9);
}

TEST(TrnGrid, BlockAndRowOrderRoundTrip) {
    const TrnDims dims{64, 96};
    std::vector<float> rows(64 * 96), blocks(rows.size()), back(rows.size());
    // Each value is its own row-order index, so a misplaced sample shows where it came from.
    for (size_t i = 0; i < rows.size(); ++i)
        rows[i] = float(i);
    TrnRowsToBlocks(dims, rows.data(), blocks.data());
    // Block (1, 2) row 3 column 4 is sample (36, 67).
    EXPECT_EQ(blocks[(2 * 2 + 1) * 1024 + 3 * 32 + 4], float(67 * 64 + 36));
    TrnBlocksToRows(dims, blocks.data(), back.data());
    EXPECT_EQ(back, rows);
}

}  // namespace
