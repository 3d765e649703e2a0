/*
 * Checks the level arithmetic against worked sizes, then allocates real blocks and compares each
 * level's byte distance from the block start with the expected layout. Table sizes are written as
 * multiples of PTR, so the expected offsets hold for 4-byte and 8-byte pointers. The recognisers
 * are run on blocks from the allocators and then with one argument changed, which must make them
 * refuse. Reallocation is followed by filling levels with distinct bytes and looking for those
 * bytes under the new level numbers. One MemFree of the table releases a whole image.
 */
#include "engine/gr/img/imgtest.h"

namespace {

constexpr size_t PTR = sizeof(void*);

size_t Offset(uint8_t** block, unsigned level) {
    return size_t(block[level] - reinterpret_cast<uint8_t*>(block));
}

TEST(ImgMem, LevelCountsAndSizes) {
    // The pairs around one and a half times a power of two matter most: 5 gives 3 levels but 6
    // gives 4, and 640 gives 10 but 768 gives 11.
    struct Case {
        uint32_t x, y;
        unsigned levels;
    } counts[] = {{256, 256, 9}, {1, 1, 1}, {3, 3, 3}, {5, 5, 3}, {6, 1, 4}, {640, 480, 10},
                  {768, 2, 11}, {4096, 4096, 13}, {65535, 1, 17}, {65535, 65535, 17}};
    for (const Case& c : counts)
        EXPECT_EQ(ImgCalcLevelCount({c.x, c.y}), c.levels) << c.x << "x" << c.y;
    // The longest chain here must still fit the offset array of the layout.
    EXPECT_LE(ImgCalcLevelCount({65535, 65535}), MAX_LEVEL_COUNT);
    EXPECT_ASSERT(ImgCalcLevelCount({0, 4}), "dims.x");

    EXPECT_EQ(ImgCalcLevelSize(4, {4, 4}, {1, 1}, 0), 8u);
    EXPECT_EQ(ImgCalcFormatLevelSize(GR_FORMAT_DXT5, {2, 2}, 0), 16u);
    EXPECT_EQ(ImgCalcFormatLevelSize(GR_FORMAT_ARGB8888, {1, 1}, 0), 4u);
    // No 32-bit truncation: a 65535 x 65535 ARGB 8888 level is about 16 GiB.
    EXPECT_EQ(ImgCalcFormatLevelSize(GR_FORMAT_ARGB8888, {65535, 65535}, 0),
              uint64_t(65535) * 65535 * 4);
    uint32_t pitches[4];
    // Widths 8, 4, 2 and 1 round up to 8, 4, 4 and 4 pixels, so the pitch stops falling at one
    // 8-byte block.
    ImgCalcPitches(GR_FORMAT_DXT1, 8, 4, pitches);
    EXPECT_TRUE(pitches[0] == 16 && pitches[1] == 8 && pitches[2] == 8 && pitches[3] == 8);
    // Rows are not padded to 4 bytes: 3 pixels take 9 bytes. Only whole levels are padded.
    ImgCalcPitches(GR_FORMAT_RGB888, 3, 2, pitches);
    EXPECT_TRUE(pitches[0] == 9 && pitches[1] == 3);
}

TEST(ImgMem, AllocationLaysOutLevelsSmallestFirst) {
    // Starts as a non-null value so that the null below proves ImgAlloc wrote it.
    uint32_t* palette = reinterpret_cast<uint32_t*>(1);
    uint8_t** argb = ImgAlloc(GR_FORMAT_ARGB8888, {4, 4}, 0, &palette);
    EXPECT_EQ(palette, nullptr);  // not paletted: no palette part
    size_t table = 12 * PTR;
    // The levels take 4, 16 and 64 bytes from the smallest up, so they start at 0, 4 and 20 after
    // the table and end at 84.
    EXPECT_EQ(Offset(argb, 2), table);
    EXPECT_EQ(Offset(argb, 1), table + 4);
    EXPECT_EQ(Offset(argb, 0), table + 20);
    EXPECT_GE(MemSize(argb), table + 84);
    for (unsigned n = 3; n < 12; ++n)
        EXPECT_EQ(argb[n], nullptr);
    EXPECT_TRUE(ImgIsAllocation(argb, GR_FORMAT_ARGB8888, {4, 4}, 0, nullptr));
    // With two levels slot 2 would have to be null, but it points to the 1 x 1 level.
    EXPECT_FALSE(ImgIsAllocation(argb, GR_FORMAT_ARGB8888, {4, 4}, 2, nullptr));
    EXPECT_FALSE(ImgIsAllocation(argb, GR_FORMAT_ARGB8888, {8, 4}, 0, nullptr));
    EXPECT_FALSE(ImgIsAllocation(argb, GR_FORMAT_RGB565, {4, 4}, 0, nullptr));
    EXPECT_FALSE(ImgIsAllocation(nullptr, GR_FORMAT_ARGB8888, {4, 4}, 0, nullptr));
    MemFree(argb);

    uint8_t** p8 = ImgAlloc(GR_FORMAT_P8, {4, 4}, 0, &palette);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(palette), reinterpret_cast<uint8_t*>(p8) + table);
    // The palette takes 1024 bytes, and the single byte of the 1 x 1 level is padded to 4.
    EXPECT_EQ(Offset(p8, 2), table + 1024);
    EXPECT_EQ(Offset(p8, 1), table + 1028);
    EXPECT_EQ(Offset(p8, 0), table + 1032);
    EXPECT_TRUE(ImgIsAllocation(p8, GR_FORMAT_P8, {4, 4}, 0, palette));
    EXPECT_FALSE(ImgIsAllocation(p8, GR_FORMAT_P8, {4, 4}, 0, nullptr));
    MemFree(p8);

    uint8_t** rgb = ImgAlloc(GR_FORMAT_RGB888, {3, 3}, 0, nullptr);
    // Levels 1 and 2 are both 1 x 1 in this chain, so each gap is one padded pixel.
    EXPECT_EQ(Offset(rgb, 1) - Offset(rgb, 2), 4u);   // 3 bytes padded
    EXPECT_EQ(Offset(rgb, 0) - Offset(rgb, 1), 4u);
    MemFree(rgb);

    uint8_t** dxt = ImgAlloc(GR_FORMAT_DXT1, {8, 8}, 0, nullptr);
    EXPECT_EQ(Offset(dxt, 0) - Offset(dxt, 1), 8u);
    EXPECT_EQ(Offset(dxt, 2) - Offset(dxt, 3), 8u);
    EXPECT_EQ(MemSize(dxt) >= table + 56, true);
    MemFree(dxt);
}

TEST(ImgMem, BlockFarLargerThanNeededIsNotAnAllocation) {
    // The same layout copied into blocks with 4 and with 4097 spare bytes.
    uint8_t** image = ImgAlloc(GR_FORMAT_ARGB8888, {4, 4}, 0, nullptr);
    size_t need = 12 * PTR + 84;
    for (size_t spare : {size_t(4), size_t(4097)}) {
        auto** copy = static_cast<uint8_t**>(MEMALLOC(need + spare, 0));
        MemCopy(copy, image, need);
        // The copied pointers still lead into image, so they are moved to the same offsets in the
        // copy; otherwise both sizes would be refused.
        for (unsigned n = 0; n < 3; ++n)
            copy[n] = reinterpret_cast<uint8_t*>(copy) + Offset(image, n);
        EXPECT_EQ(ImgIsAllocation(copy, GR_FORMAT_ARGB8888, {4, 4}, 0, nullptr), spare < 4096)
            << spare;
        MemFree(copy);
    }
    MemFree(image);
}

TEST(ImgMem, ReallocAddsAndRemovesTheTopLevel) {
    Coord2u dims = {64, 64};
    uint8_t** block = ImgAlloc(GR_FORMAT_ARGB8888, dims, 4, nullptr);
    for (unsigned n = 0; n < 4; ++n)
        MemSet(block[n], int(0x10 + n), size_t(ImgCalcFormatLevelSize(GR_FORMAT_ARGB8888, dims, n)));
    // A new level 0 of 128 x 128: old level k becomes level k + 1.
    block = ImgReallocLevels(block, GR_FORMAT_ARGB8888, {128, 128}, 5);
    EXPECT_TRUE(ImgIsAllocation(block, GR_FORMAT_ARGB8888, {128, 128}, 5, nullptr));
    // Level 0 is left out because the reallocation gives it no pixels. First and last bytes are
    // tested to show that whole levels moved.
    for (unsigned n = 1; n < 5; ++n) {
        size_t size = size_t(ImgCalcFormatLevelSize(GR_FORMAT_ARGB8888, {128, 128}, n));
        EXPECT_EQ(block[n][0], 0x10 + n - 1);
        EXPECT_EQ(block[n][size - 1], 0x10 + n - 1);
    }
    EXPECT_EQ(block[5], nullptr);
    // Removing the top level again (in place: the block keeps its size).
    block = ImgReallocLevels(block, GR_FORMAT_ARGB8888, dims, 4);
    EXPECT_EQ(block[4], nullptr);
    for (unsigned n = 0; n < 4; ++n)
        EXPECT_EQ(block[n][0], 0x10 + n);
    MemFree(block);
}

TEST(ImgMem, CubeAllocationHasSixFaces) {
    uint8_t*** cube = ImgAllocCube(GR_FORMAT_DXT5, {16, 16}, 0);
    EXPECT_TRUE(ImgIsCubeAllocation(cube, GR_FORMAT_DXT5, {16, 16}, 0));
    EXPECT_FALSE(ImgIsCubeAllocation(cube, GR_FORMAT_DXT5, {16, 16}, 3));
    // All faces are written before any is read back, so overlapping faces would show up as a wrong
    // value.
    for (int f = 0; f < 6; ++f) {
        for (unsigned n = 0; n < 5; ++n)
            MemSet(cube[f][n], f, size_t(ImgCalcFormatLevelSize(GR_FORMAT_DXT5, {16, 16}, n)));
        EXPECT_EQ(cube[f][5], nullptr);
    }
    for (int f = 0; f < 6; ++f)
        EXPECT_EQ(cube[f][0][0], f);
    MemFree(cube);
    EXPECT_ASSERT(ImgAllocCube(GR_FORMAT_P8, {4, 4}, 0),
                  "!(ImgFmtClassify(format) & IMG_FMT_PALETTED)");
}

}  // namespace
