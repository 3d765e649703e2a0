#include "base/rtl/array.h"
#include "engine/gr/img/imgtest.h"

namespace {

struct DdsFile {
    unsigned format = GR_FORMATS, levels = 0, kind = 0;
    Coord2u dims{};
    std::vector<std::vector<uint32_t>> argb;  // per level
};
DdsFile DdsLoad(const std::vector<uint8_t>& file) {
    DdsFile out;
    if (!ImgDdsIdentifyKind(file.data(), file.size(), &out.format, &out.dims, &out.levels,
                            &out.kind)) {
        out.format = GR_FORMATS;
        return out;
    }
    TestImage image(out.format, out.dims);
    EXPECT_EQ(ImgDdsRead(file.data(), file.size(), out.format, out.dims, out.levels, image.Bits(),
                         nullptr),
              1);
    for (unsigned n = 0; n < out.levels; ++n)
        out.argb.push_back(TestLevelToArgb(image.Bits(), nullptr, out.format, out.dims, n));
    return out;
}

// A header of the usual 124 bytes with the given fields; level data follow.
std::vector<uint8_t> Header(unsigned width, unsigned height, uint32_t flags, unsigned mips,
                            uint32_t pfFlags, uint32_t fourCc, unsigned bitCount, ImgMasks masks,
                            uint32_t caps2 = 0) {
    std::vector<uint8_t> h(128, 0);
    ByteStoreLe32(&h[0], 0x20534444);
    ByteStoreLe32(&h[4], 124);
    ByteStoreLe32(&h[8], flags);
    ByteStoreLe32(&h[12], height);
    ByteStoreLe32(&h[16], width);
    ByteStoreLe32(&h[28], mips);
    ByteStoreLe32(&h[76], 32);
    ByteStoreLe32(&h[80], pfFlags);
    ByteStoreLe32(&h[84], fourCc);
    ByteStoreLe32(&h[88], bitCount);
    ByteStoreLe32(&h[92], masks.r);
    ByteStoreLe32(&h[96], masks.g);
    ByteStoreLe32(&h[100], masks.b);
    ByteStoreLe32(&h[104], masks.a);
    ByteStoreLe32(&h[112], caps2);
    return h;
}
constexpr uint32_t DXT5_CC = 0x35545844, DXT1_CC = 0x31545844;

// Pillow decodes block colours with its own rounding (off by one at most)
// and gives transparent DXT1 pixels no colour.
void ExpectNear(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs,
                unsigned tolerance) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        if (!(ours[i] >> 24) && !(theirs[i] >> 24))
            continue;
        for (int c = 0; c < 32; c += 8) {
            int a = int((ours[i] >> c) & 0xFF), b = int((theirs[i] >> c) & 0xFF);
            ASSERT_LE(unsigned(std::abs(a - b)), tolerance) << "pixel " << i << " bit " << c;
        }
    }
}

// Files Pillow writes (24-bit RGB, 32-bit RGBA) load with Pillow's pixels;
// the 24-bit files share their masks with XRGB 8888 and load as RGB 888 by
// their bit count. (Pillow's luminance files carry RGB masks, which match
// no luminance format.)
TEST(ImgDds, ReadsFilesPillowWrites) {
    ImgStartup();
    TestTempDir dir;
    const struct {
        const char* mode;
        unsigned format;
    } modes[] = {{"RGB", GR_FORMAT_RGB888}, {"RGBA", GR_FORMAT_ARGB8888}};
    uint32_t seed = 1;
    for (const auto& m : modes) {
        std::string file = dir.File("in.dds");
        std::string args = std::string("write ") + file + " DDS " + m.mode + " 7 5 " +
                           std::to_string(seed++);
        SCOPED_TRACE(args);
        TestPil(args);
        DdsFile got = DdsLoad(TestReadBytes(file));
        ASSERT_EQ(got.format, m.format);
        EXPECT_EQ(got.dims.x, 7u);
        EXPECT_EQ(got.levels, 1u);
        EXPECT_EQ(got.argb[0], TestRgbaWords(TestReadBytes(file + ".rgba")));
    }
}

// ImageMagick writes mip chains, block coded and plain: level 0 of the
// block-coded ones matches Pillow's decoding of the same file; in the plain
// one every lower level is at its own offset (the picture's red left half
// and blue right half stay apart down to two pixels). ImageMagick's own
// block-coded lower levels are not faithful enough to compare.
TEST(ImgDds, ReadsMipChainsImageMagickWrites) {
    ImgStartup();
    TestTempDir dir;
    const struct {
        const char* define;
        unsigned format;
    } kinds[] = {{"dxt5", GR_FORMAT_DXT5}, {"dxt1", GR_FORMAT_DXT1}, {"none", GR_FORMAT_ARGB8888}};
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.define);
        std::string file = dir.File(std::string(k.define) + ".dds");
        TestImageMagick("-size 16x16 xc:red -fill blue -draw 'rectangle 8,0 15,15' " +
                        std::string(k.format == GR_FORMAT_DXT1 ? "" : "-alpha set -channel A "
                                    "-fx 'i<4?0.5:1' +channel ") +
                        "-define dds:compression=" + k.define + " -define dds:mipmaps=4 " + file);
        DdsFile got = DdsLoad(TestReadBytes(file));
        ASSERT_EQ(got.format, k.format);
        ASSERT_EQ(got.levels, 5u);
        if (k.format != GR_FORMAT_ARGB8888) {
            TestPil("read " + file);
            ExpectNear(got.argb[0], TestRgbaWords(TestReadBytes(file + ".rgba")), 1);
            continue;
        }
        for (unsigned n = 0; n < 4; ++n) {
            uint32_t w = 16 >> n;
            for (uint32_t y = 0; y < w; ++y) {
                uint32_t left = got.argb[n][y * w], right = got.argb[n][y * w + w - 1];
                ASSERT_GT((left >> 16) & 0xFF, left & 0xFF) << "level " << n;
                ASSERT_GT(right & 0xFF, (right >> 16) & 0xFF) << "level " << n;
            }
        }
    }
}

// What this library writes Pillow opens with the same level 0, and it
// loads back here with every level unchanged.
TEST(ImgDds, WrittenFilesReadBackAndOpenInPillow) {
    ImgStartup();
    TestTempDir dir;
    const struct {
        unsigned format;
        const char* pilMode;  // null: Pillow does not read this kind
    } cases[] = {{GR_FORMAT_ARGB8888, "RGBA"}, {GR_FORMAT_RGB888, "RGB"},  {GR_FORMAT_L8, "L"},
                 {GR_FORMAT_DXT1, "RGBA"},     {GR_FORMAT_DXT3, "RGBA"},   {GR_FORMAT_DXT5, "RGBA"},
                 {GR_FORMAT_XRGB8888, nullptr}, {GR_FORMAT_RGB565, nullptr}, {GR_FORMAT_AL88, nullptr},
                 {GR_FORMAT_A8, nullptr},       {GR_FORMAT_VU88, nullptr},   {GR_FORMAT_DXTL, nullptr}};
    uint32_t seed = 50;
    std::string list;
    std::vector<std::pair<std::string, std::vector<uint32_t>>> pil;  // file, level 0
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format);
        // Block formats are coded from pixels, so their blocks are ones an
        // encoder makes (random bytes decode by readers' differing rules).
        TestImage image(c.format, {12, 8});
        TestImage argb(GR_FORMAT_ARGB8888, {12, 8});
        bool blocks = ImgFmtClassify(c.format) & IMG_FMT_COMPRESSED;
        for (unsigned n = 0; n < image.Levels(); ++n)
            (blocks ? argb : image).Fill(n, TestRandomBytes((blocks ? argb : image).Size(n), seed++));
        if (blocks)
            ImgBlt(image.Bits(), nullptr, c.format, nullptr, argb.Bits(), nullptr,
                   GR_FORMAT_ARGB8888, nullptr, image.Dims(), image.Levels(), 0, nullptr);
        CArray<uint8_t> out;
        ASSERT_EQ(ImgDdsSave(image.Bits(), nullptr, c.format, image.Dims(), image.Levels(), &out), 1);
        std::vector<uint8_t> file(out.Ptr(), out.Ptr() + out.Count());
        unsigned format, levels;
        Coord2u dims;
        ASSERT_TRUE(ImgDdsIdentify(file.data(), file.size(), &format, &dims, &levels));
        EXPECT_EQ(format, c.format);
        ASSERT_EQ(levels, image.Levels());
        TestImage back(format, dims);
        ASSERT_EQ(ImgDdsRead(file.data(), file.size(), format, dims, levels, back.Bits(), nullptr), 1);
        for (unsigned n = 0; n < levels; ++n)
            EXPECT_EQ(back.Bytes(n), image.Bytes(n)) << "level " << n;
        if (c.pilMode) {
            std::string path = dir.File("out" + std::to_string(pil.size()) + ".dds");
            TestWriteBytes(path, file.data(), file.size());
            list += "read " + path + "\n";
            pil.push_back({path, TestLevelToArgb(image.Bits(), nullptr, c.format, image.Dims(), 0)});
        }
    }
    // Pillow reads every file in one batch.
    TestPilBatch(dir, list);
    for (const auto& [path, want] : pil) {
        SCOPED_TRACE(path);
        ExpectNear(want, TestRgbaWords(TestReadBytes(path + ".rgba")), 1);
    }
}

TEST(ImgDds, HeaderOfAFourLevelDxt5Texture) {
    ImgStartup();
    TestImage image(GR_FORMAT_DXT5, {32, 16}, 4);
    CArray<uint8_t> out;
    ASSERT_EQ(ImgDdsSave(image.Bits(), nullptr, GR_FORMAT_DXT5, image.Dims(), 4, &out), 1);
    const uint8_t* p = out.Ptr();
    EXPECT_EQ(ByteLoadLe32(p + 8), 0x1007u | 0x80000u | 0x20000u);
    EXPECT_EQ(ByteLoadLe32(p + 108), 0x1000u | 0x400008u);
    EXPECT_EQ(ByteLoadLe32(p + 28), 4u);
    EXPECT_EQ(ByteLoadLe32(p + 20), 8u * 4 * 16);  // level 0: 8 x 4 blocks
    EXPECT_EQ(ByteLoadLe32(p + 84), DXT5_CC);
    EXPECT_EQ(out.Count(), 128u + 512 + 128 + 32 + 16);

    uint32_t* palette;
    uint8_t** p8 = ImgAlloc(GR_FORMAT_P8, {4, 4}, 1, &palette);
    CArray<uint8_t> untouched;
    untouched.Add(7);
    EXPECT_EQ(ImgDdsSave(p8, palette, GR_FORMAT_P8, {4, 4}, 1, &untouched), 0);
    EXPECT_EQ(untouched.Count(), 1u);
    MemFree(p8);
}

// What identify takes and refuses, and how many levels it answers.
TEST(ImgDds, IdentifyLevelsAndRefusals) {
    ImgStartup();
    const ImgMasks none{0, 0, 0, 0};
    const uint32_t mipFlags = 0x1007 | 0x20000;
    auto withData = [](std::vector<uint8_t> h, size_t bytes) {
        h.resize(h.size() + bytes, 0x5A);
        return h;
    };
    // 64 x 64 DXT5: levels of 4096, 1024, 256, 64, 16, 16, 16 bytes.
    const size_t seven = 4096 + 1024 + 256 + 64 + 16 + 16 + 16;
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool accepted;
        unsigned levels;
    };
    std::vector<uint8_t> short120 = Header(8, 8, 0x1007, 0, 4, DXT1_CC, 0, none);
    ByteStoreLe32(&short120[4], 120);
    short120.resize(124);
    std::vector<uint8_t> fiveFaces = Header(8, 8, 0x1007, 0, 4, DXT1_CC, 0, none, 0x200 | 0x7C00);
    std::vector<uint8_t> volume = Header(8, 8, 0x1007, 0, 4, DXT1_CC, 0, none, 0x200000);
    std::vector<uint8_t> noFourCcFlag = Header(8, 8, 0x1007, 0, 0, DXT1_CC, 0, none);
    const Case cases[] = {
        {"10 levels announced, 7 there", withData(Header(64, 64, mipFlags, 10, 4, DXT5_CC, 0, none), seven),
         true, 7},
        {"more levels than the chain", withData(Header(64, 64, mipFlags, 12, 4, DXT5_CC, 0, none), 8192),
         true, 7},
        {"mip count flag without a count", withData(Header(8, 8, mipFlags, 0, 4, DXT1_CC, 0, none), 64),
         false, 0},
        {"not one level there", withData(Header(8, 8, 0x1007, 0, 4, DXT1_CC, 0, none), 31), false, 0},
        {"a 120-byte header", withData(short120, 32), true, 1},
        {"five faces of a cube", withData(fiveFaces, 32 * 6), false, 0},
        {"a volume", withData(volume, 32), true, 1},
        {"fourcc without its flag", withData(noFourCcFlag, 32), false, 0},
        {"width 0", withData(Header(0, 8, 0x1007, 0, 4, DXT1_CC, 0, none), 32), false, 0},
        {"height above the cap", withData(Header(8, 16385, 0x1007, 0, 4, DXT1_CC, 0, none), 1 << 20),
         false, 0},
        {"unknown code", withData(Header(8, 8, 0x1007, 0, 4, 0x31495441, 0, none), 32), false, 0},
        {"masks of no format", withData(Header(4, 4, 0x1007, 0, 0x40, 0, 16, {0xF, 0xF0, 0xF00, 0}), 32),
         false, 0},
        {"bit count not the format's", withData(Header(4, 4, 0x1007, 0, 0x41, 0, 16,
                                                       {0xFF, 0xFF00, 0xFF0000, 0xFF000000}), 64),
         false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        unsigned format, levels, kind;
        Coord2u dims;
        bool ok = ImgDdsIdentifyKind(c.file.data(), c.file.size(), &format, &dims, &levels, &kind);
        ASSERT_EQ(ok, c.accepted);
        if (ok) {
            EXPECT_EQ(levels, c.levels);
        }
    }
    // The 120-byte header's data start at 124; the volume's kind is 1.
    unsigned format, levels, kind;
    Coord2u dims;
    std::vector<uint8_t> file = withData(short120, 32);
    for (size_t i = 124; i < 132; ++i)
        file[i] = uint8_t(i);
    ASSERT_TRUE(ImgDdsIdentify(file.data(), file.size(), &format, &dims, &levels));
    TestImage image(format, dims, 1);
    ASSERT_EQ(ImgDdsRead(file.data(), file.size(), format, dims, 1, image.Bits(), nullptr), 1);
    EXPECT_EQ(image.Level(0)[0], 124);
    file = withData(volume, 32);
    ASSERT_TRUE(ImgDdsIdentifyKind(file.data(), file.size(), &format, &dims, &levels, &kind));
    EXPECT_EQ(kind, 1u);
}

// A cube map's six faces come out in file order, each with its levels; a
// cube whose sixth face is cut short does not read.
TEST(ImgDds, CubeMapsReadFaceByFace) {
    ImgStartup();
    const Coord2u dims{8, 8};
    const size_t chain = 32 + 8 + 8 + 8;  // DXT1 8 x 8: 4 levels
    std::vector<uint8_t> file = Header(8, 8, 0x1007 | 0x20000, 4, 4, DXT1_CC, 0, {0, 0, 0, 0},
                                       0x200 | 0xFC00);
    for (unsigned f = 0; f < 6; ++f)
        for (size_t i = 0; i < chain; ++i)
            file.push_back(uint8_t(f * 40 + i % 40));
    unsigned format, levels, kind;
    Coord2u got;
    ASSERT_TRUE(ImgDdsIdentifyKind(file.data(), file.size(), &format, &got, &levels, &kind));
    EXPECT_EQ(kind, 2u);
    ASSERT_EQ(levels, 4u);
    uint8_t*** faces = ImgAllocCube(format, dims, levels);
    ASSERT_EQ(ImgDdsReadCube(file.data(), file.size(), format, dims, levels, faces), 1);
    for (unsigned f = 0; f < 6; ++f) {
        EXPECT_EQ(faces[f][0][0], f * 40) << "face " << f;
        EXPECT_EQ(faces[f][1][0], f * 40 + 32 % 40) << "face " << f;
        EXPECT_EQ(faces[f][3][7], f * 40 + (48 + 7) % 40) << "face " << f;
    }
    file.resize(file.size() - 1);
    EXPECT_EQ(ImgDdsReadCube(file.data(), file.size(), format, dims, levels, faces), 0);
    MemFree(faces);
}

}  // namespace
