#include <sys/stat.h>

#include "base/rtl/array.h"
#include "base/os/win32/exe/exe.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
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
        {"a/b.DDS", GR_FORMAT_DXT5, 0}, {"c.dds", GR_FORMAT_ARGB8888, 0}, {"x.bmp", GR_FORMAT_RGB888, 1},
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

// Small hostile files ask for images their data cannot fill: a loader
// refuses them (logged) instead of allocating the image first, and legal
// files of the same kinds and of sane sizes still load. The allocation a
// file causes is what identify answers.
struct HostileBytes {
    std::vector<uint8_t> b;
    explicit HostileBytes(size_t n) : b(n) {}
    void U16(size_t at, uint32_t v) { ByteStoreLe16(&b[at], uint16_t(v)); }
    void U32(size_t at, uint32_t v) { ByteStoreLe32(&b[at], v); }
};

// RLE8 BMP of w x h whose data are `codes` (a line end is {0, 0}, the end
// of the bitmap {0, 1}).
std::vector<uint8_t> HostileBmp(uint32_t w, uint32_t h, const std::vector<uint8_t>& codes) {
    HostileBytes f(54 + codes.size());
    f.U16(0, 0x4D42);
    f.U32(2, uint32_t(f.b.size()));
    f.U32(10, 54);
    f.U32(14, 40);
    f.U32(18, w);
    f.U32(22, h);
    f.U16(26, 1);
    f.U16(28, 8);
    f.U32(30, 1);
    f.U32(34, uint32_t(codes.size()));
    std::copy(codes.begin(), codes.end(), f.b.begin() + 54);
    return f.b;
}

// PCX of w x h and `planes` planes (grey for one) with literal zeros: one byte a plane line, the least the format used to take.
std::vector<uint8_t> HostilePcx(uint32_t w, uint32_t h, unsigned planes) {
    HostileBytes f(128 + size_t(planes) * h);
    f.b[0] = 10, f.b[1] = 5, f.b[2] = 1, f.b[3] = 8;
    f.U16(8, w - 1);
    f.U16(10, h - 1);
    f.b[65] = uint8_t(planes);
    f.U16(66, w);
    f.U16(68, planes == 1 ? 2 : 1);
    return f.b;
}

std::vector<uint8_t> HostileDcx(const std::vector<uint8_t>& page) {
    HostileBytes f(12);
    f.U32(0, 0x3ADE68B1);
    f.U32(4, 12);
    f.b.insert(f.b.end(), page.begin(), page.end());
    return f.b;
}

// KTEX of DXT1 whose every level record is the transparent flag and one
// word: a few bytes a level, whatever its size.
std::vector<uint8_t> HostileKtex(uint32_t w, uint32_t h) {
    HostileBytes f(12);
    f.U32(0, KTEX_MAGIC);
    std::copy_n("DXT1", 4, f.b.begin() + 4);
    f.U16(8, w);
    f.U16(10, h);
    for (unsigned n = 0; n < ImgCalcLevelCount({w, h}); ++n)
        for (uint32_t word : {12u, 1u, 0u})
            for (int i = 0; i < 4; ++i)
                f.b.push_back(uint8_t(word >> (8 * i)));
    return f.b;
}

std::vector<uint8_t> Saved(const char* path, unsigned format, Coord2u dims, unsigned levels) {
    TestImage image(format, dims, levels);  // one colour: the best each coding does
    CArray<uint8_t> file;
    EXPECT_EQ(GrImageSave(&file, path, image.Bits(), image.Palette(), format, dims, levels), 1);
    return std::vector<uint8_t>(file.Ptr(), file.Ptr() + file.Count());
}

TEST(GrImage, SmallFilesCannotAskForLargeImages) {
    ImgStartup();
    std::vector<uint8_t> lineEnds;
    for (unsigned y = 0; y < 16384; ++y)
        lineEnds.insert(lineEnds.end(), {0, 0});
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        bool loads;
    } cases[] = {
        {"BMP, only the end of the bitmap", HostileBmp(16384, 16384, {0, 1}), false},
        {"BMP, only line ends", HostileBmp(16384, 16384, lineEnds), false},
        {"PCX, three planes of zeros", HostilePcx(16384, 16384, 3), false},
        {"DCX, one grey page of zeros", HostileDcx(HostilePcx(16384, 16384, 1)), false},
        {"KTEX, transparent levels", HostileKtex(16384, 16384), false},
        {"KTEX, a side past the device's", Saved("x.ktex", GR_FORMAT_DXT1, {8192, 4}, 0), false},
        {"BMP, sparse and small", HostileBmp(1024, 1024, {0, 1}), true},
        {"BMP, RLE8 runs", Saved("x.rle", GR_FORMAT_P8, {2048, 1024}, 1), true},
        {"PCX, runs", Saved("x.pcx", GR_FORMAT_RGB888, {1024, 1024}, 1), true},
        {"DCX, runs", Saved("x.dcx", GR_FORMAT_L8, {2048, 1024}, 0), true},
        {"KTEX, the device's largest side", HostileKtex(4096, 4096), true},
    };
    LogQueueNode* log = LogQueueOpen(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned format = GR_FORMATS, levels = 0;
        Coord2u dims{};
        const int known = GrImageLoadMemory(c.file.size(), c.file.data(), nullptr, nullptr,
                                            &format, &dims, &levels);
        uint64_t allocation = 0;
        for (unsigned n = 0; known && n < levels; ++n)
            allocation += ImgCalcFormatLevelSize(format, dims, n);
        // Never more than the data fill at 128 bytes a byte (the best of
        // these codings), a small image, or a texture of the device's size.
        const uint64_t bound = std::max<uint64_t>(
            {128 * uint64_t(c.file.size()), IMG_DECODE_FLOOR_BYTES,
             uint64_t(IMG_TEXTURE_MAX_DIM) * IMG_TEXTURE_MAX_DIM * 2});
        EXPECT_LE(allocation, bound);
        EXPECT_EQ(known, int(c.loads));
        const auto lines = TestLogRead(log);
        EXPECT_EQ(TestLogHas(lines, 2, u"refused"), !c.loads);
        if (c.loads) {
            uint8_t** bits = nullptr;
            uint32_t* palette = nullptr;
            ASSERT_EQ(GrImageLoadMemory(c.file.size(), c.file.data(), &bits, &palette, nullptr,
                                        nullptr, nullptr),
                      1);
            GrImageFree(bits);  // the palette is part of the image's block
        }
    }
    LogQueueClose(log);
}

// Files written by GrImageSaveFile open in Pillow with the same pixels and
// load back through GrImageLoadFile; a name without an extension, or with
// one no encoder has, writes no file.
TEST(GrImage, SavedFilesOpenInPillowAndLoadBack) {
    ImgStartup();
    TestTempDir dir;
    TestImage image(GR_FORMAT_ARGB8888, {8, 4}, 1);
    image.Fill(0, TestRandomBytes(image.Size(0), 77));
    std::vector<uint32_t> want = TestToArgb(image, GR_FORMAT_ARGB8888);
    std::string list;
    for (const char* name : {"a.tga", "b.TGA", "c.png", "noext", "d.dir.jpeg"}) {
        SCOPED_TRACE(name);
        bool encodes = std::string(name) == "a.tga" || std::string(name) == "b.TGA";
        std::u16string path = TestWide(dir.File(name));
        EXPECT_EQ(GrImageSaveFile(path.c_str(), image.Bits(), nullptr, GR_FORMAT_ARGB8888,
                                  image.Dims(), 1),
                  int(encodes));
        if (encodes)
            list += "read " + dir.File(name) + "\n";
    }
    ASSERT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));
    struct stat st;
    EXPECT_NE(stat(dir.File("noext").c_str(), &st), 0);
    EXPECT_NE(stat(dir.File("c.png").c_str(), &st), 0);
    TestWriteFile(dir.File("jobs.txt"), list);
    TestPil("batch " + dir.File("jobs.txt"));
    for (const char* name : {"a.tga", "b.TGA"}) {
        SCOPED_TRACE(name);
        std::vector<uint32_t> got = TestRgbaWords(TestReadBytes(dir.File(name) + ".rgba"));
        EXPECT_EQ(got, want);
        uint8_t** bits = nullptr;
        unsigned format = GR_FORMATS;
        Coord2u dims{};
        ASSERT_EQ(GrImageLoadFile(TestWide(dir.File(name)).c_str(), &bits, nullptr, &format,
                                  &dims, nullptr),
                  1);
        EXPECT_EQ(TestLevelToArgb(bits, nullptr, format, dims, 0), want);
        GrImageFree(bits);
    }
    // A missing file and a pipe load as nothing, without waiting.
    ASSERT_EQ(mkfifo(dir.File("pipe.tga").c_str(), 0600), 0);
    for (const char* name : {"missing.tga", "pipe.tga"}) {
        unsigned format = 5;
        EXPECT_EQ(GrImageLoadFile(TestWide(dir.File(name)).c_str(), nullptr, nullptr, &format,
                                  nullptr, nullptr),
                  0);
        EXPECT_EQ(format, GR_FORMATS);
    }
    ASSERT_TRUE(TestAwait([] { return ExeFileRecordCount() == 0; }));
    ExeIoShutdown();
}

// Cube maps load through their own entry only; a plain DDS is no cube.
TEST(GrImage, CubeMapsLoadAsSixFaces) {
    ImgStartup();
    const Coord2u dims{8, 8};
    TestImage plain(GR_FORMAT_ARGB8888, dims, 0);
    CArray<uint8_t> file;
    ASSERT_EQ(GrImageSave(&file, "p.dds", plain.Bits(), nullptr, GR_FORMAT_ARGB8888, dims, 0), 1);
    uint8_t*** faces = reinterpret_cast<uint8_t***>(1);
    unsigned format = 3;
    EXPECT_EQ(GrImageLoadCubeMemory(file.Count(), file.Ptr(), &faces, &format, nullptr, nullptr),
              0);
    EXPECT_EQ(faces, nullptr);
    EXPECT_EQ(format, GR_FORMATS);
    // The same file made a cube: the caps bits and five more faces.
    std::vector<uint8_t> cube(file.Ptr(), file.Ptr() + file.Count());
    size_t face = cube.size() - 128;
    ByteStoreLe32(&cube[112], ByteLoadLe32(&cube[112]) | 0x200 | 0xFC00);
    for (unsigned f = 1; f < 6; ++f) {
        std::vector<uint8_t> bytes(face, uint8_t(f * 40));
        cube.insert(cube.end(), bytes.begin(), bytes.end());
    }
    Coord2u size{};
    unsigned levels = 0;
    ASSERT_EQ(GrImageLoadCubeMemory(cube.size(), cube.data(), &faces, &format, &size, &levels), 1);
    EXPECT_EQ(format, GR_FORMAT_ARGB8888);
    EXPECT_EQ(size.x, 8u);
    EXPECT_EQ(levels, ImgCalcLevelCount(dims));
    EXPECT_EQ(faces[3][0][0], 120);
    MemFree(faces);
}

// Mips are built through ARGB 8888 and leave the given level alone; a
// rectangle blit off the blocks of a DXT destination asserts.
TEST(GrImage, BuildsMipsAndChecksRectangles) {
    ImgStartup();
    TestImage image(GR_FORMAT_ARGB4444, {8, 8}, 0);
    image.Fill(0, std::vector<uint8_t>(image.Size(0), 0xFF));
    std::vector<uint8_t> top = image.Bytes(0);
    GrImageBuildMips(image.Bits(), nullptr, GR_FORMAT_ARGB4444, {8, 8}, 1, 0, 0.5f);
    EXPECT_EQ(image.Bytes(0), top);
    for (unsigned n = 1; n < image.Levels(); ++n)
        EXPECT_EQ(image.Bytes(n), std::vector<uint8_t>(image.Size(n), 0xFF)) << "level " << n;
    EXPECT_ASSERT(GrImageBuildMips(image.Bits(), nullptr, GR_FORMAT_ARGB4444, {8, 8}, 0, 0, 0.5f),
                  "levelsProvided");

    TestImage a(GR_FORMAT_DXT1, {8, 8}, 1), b(GR_FORMAT_DXT1, {8, 8}, 1);
    EXPECT_ASSERT(GrImageBltRect(a.Bits(), nullptr, GR_FORMAT_DXT1, {1, 0}, {8, 8}, b.Bits(),
                                 nullptr, GR_FORMAT_DXT1, {0, 0, 4, 4}, {8, 8}, 1, 0),
                  "!((destPos.x | destDims.x) & (destBlock.x - 1))");
    TestImage c(GR_FORMAT_ARGB8888, {8, 8}, 1), d(GR_FORMAT_ARGB8888, {6, 8}, 1);
    EXPECT_ASSERT(GrImageBltRect(c.Bits(), nullptr, GR_FORMAT_ARGB8888, {0, 0}, {8, 8}, d.Bits(),
                                 nullptr, GR_FORMAT_ARGB8888, {0, 0, 4, 4}, {6, 8}, 1, 0),
                  "MathIsPow2(sourceDims.x)");
}

}  // namespace
