#include "base/rtl/array.h"
#include "engine/gr/grimage.h"
#include "engine/gr/img/imgtest.h"

namespace {

// Every file kind saves by its extension (in any case) and loads back by
// its content alone, with its format, size, levels and bytes.
TEST(GrImage, SavesByExtensionAndLoadsByContent) {
    ImgStartup();
    const struct {
        const char* path;
        unsigned format;
        unsigned levels;  // 0: the whole chain
    } cases[] = {
        {"a/b.DDS", GR_FORMAT_DXT5, 0}, {"c.dds", GR_FORMAT_ARGB8888, 0}, {"bmp", GR_FORMAT_RGB888, 1},
        {"x.rle", GR_FORMAT_P8, 1},     {"x.tga", GR_FORMAT_ARGB8888, 1}, {"x.pcx", GR_FORMAT_RGB888, 1},
        {"x.dcx", GR_FORMAT_L8, 0},     {"x.psd", GR_FORMAT_P8, 1},       {"x.Ktex", GR_FORMAT_DXT1, 0},
    };
    uint32_t seed = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const Coord2u dims{16, 8};
        TestImage image(c.format, dims, c.levels);
        for (unsigned n = 0; n < image.Levels(); ++n)
            image.Fill(n, TestRandomBytes(image.Size(n), seed++));
        if (c.format == GR_FORMAT_P8) {
            std::vector<uint8_t> pal = TestRandomBytes(1024, seed++);
            for (unsigned i = 0; i < 256; ++i)
                image.Palette()[i] = ByteLoadLe32(&pal[4 * i]) | 0xFF000000;
        }
        if (c.format == GR_FORMAT_DXT1 || c.format == GR_FORMAT_DXT5) {
            // Coded from pixels, so the blocks survive a coder's round trip.
            TestImage argb(GR_FORMAT_ARGB8888, dims, c.levels);
            for (unsigned n = 0; n < argb.Levels(); ++n)
                argb.Fill(n, TestRandomBytes(argb.Size(n), seed++));
            ImgBlt(image.Bits(), nullptr, c.format, nullptr, argb.Bits(), nullptr,
                   GR_FORMAT_ARGB8888, nullptr, dims, image.Levels(), 0, nullptr);
        }
        CArray<uint8_t> file;
        ASSERT_EQ(GrImageSave(&file, c.path, image.Bits(), image.Palette(), c.format, dims,
                              c.levels),
                  1);
        uint8_t** bits;
        uint32_t* palette;
        unsigned format, levels;
        Coord2u size;
        ASSERT_EQ(GrImageLoadMemory(file.Count(), file.Ptr(), &bits, &palette, &format, &size,
                                    &levels),
                  1);
        EXPECT_EQ(format, c.format);
        EXPECT_EQ(size.x, dims.x);
        ASSERT_EQ(levels, image.Levels());
        for (unsigned n = 0; n < levels; ++n)
            EXPECT_EQ(std::vector<uint8_t>(bits[n], bits[n] + image.Size(n)), image.Bytes(n))
                << "level " << n;
        if (c.format == GR_FORMAT_P8) {
            ASSERT_TRUE(palette);
            EXPECT_EQ(std::vector<uint32_t>(palette, palette + 256),
                      std::vector<uint32_t>(image.Palette(), image.Palette() + 256));
        }
        GrImageFree(bits);
    }
}

// A paletted file loaded without a palette comes as RGB 888, or as ARGB
// 8888 when its palette has translucent entries; the colours are the
// palette's.
TEST(GrImage, PalettedFilesLoadInFullColourWithoutAPalette) {
    ImgStartup();
    for (bool translucent : {false, true}) {
        SCOPED_TRACE(translucent);
        TestImage image(GR_FORMAT_P8, {5, 3}, 1);
        image.Fill(0, TestRandomBytes(15, 9));
        std::vector<uint8_t> pal = TestRandomBytes(1024, 10);
        for (unsigned i = 0; i < 256; ++i)
            image.Palette()[i] = ByteLoadLe32(&pal[4 * i]) | (translucent && i % 3 ? 0 : 0xFF000000);
        CArray<uint8_t> file;
        ASSERT_EQ(GrImageSave(&file, "p.tga", image.Bits(), image.Palette(), GR_FORMAT_P8,
                              image.Dims(), 1),
                  1);
        uint8_t** bits;
        unsigned format;
        Coord2u size;
        ASSERT_EQ(GrImageLoadMemory(file.Count(), file.Ptr(), &bits, nullptr, &format, &size,
                                    nullptr),
                  1);
        ASSERT_EQ(format, translucent ? GR_FORMAT_ARGB8888 : GR_FORMAT_RGB888);
        std::vector<uint32_t> want = TestToArgb(image, GR_FORMAT_P8);
        std::vector<uint32_t> got = TestLevelToArgb(bits, nullptr, format, size, 0);
        EXPECT_EQ(got, want);
        GrImageFree(bits);
    }
}

TEST(GrImage, UnknownDataAndExtensions) {
    ImgStartup();
    std::vector<uint8_t> noise = TestRandomBytes(300, 4);
    noise[2] = 0x7F;  // no TGA image type
    uint8_t** bits = reinterpret_cast<uint8_t**>(1);
    EXPECT_EQ(GrImageLoadMemory(noise.size(), noise.data(), &bits, nullptr, nullptr, nullptr,
                                nullptr),
              0);
    EXPECT_EQ(bits, nullptr);
    TestImage image(GR_FORMAT_ARGB8888, {4, 4}, 1);
    CArray<uint8_t> file;
    EXPECT_EQ(GrImageSave(&file, "x.gif", image.Bits(), nullptr, GR_FORMAT_ARGB8888, {4, 4}, 1), 0);
    EXPECT_EQ(GrImageSave(&file, "x.bmp", image.Bits(), nullptr, GR_FORMAT_ARGB8888, {4, 4}, 1), 0);
    ASSERT_EQ(GrImageSave(&file, "x.raw", image.Bits(), nullptr, GR_FORMAT_ARGB8888, {4, 4}, 1), 1);
    EXPECT_EQ(file.Count(), 64u);
}

}  // namespace
