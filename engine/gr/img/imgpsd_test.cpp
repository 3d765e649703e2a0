#include "base/rtl/array.h"
#include "engine/gr/img/imgtest.h"

namespace {

struct PsdLoaded {
    unsigned format = GR_FORMATS;
    Coord2u dims{};
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> argb;
    int read = -1;
};
PsdLoaded PsdLoad(const std::vector<uint8_t>& file) {
    PsdLoaded out;
    unsigned levels;
    if (!ImgPsdIdentify(file.data(), file.size(), &out.format, &out.dims, &levels)) {
        out.format = GR_FORMATS;
        return out;
    }
    EXPECT_EQ(levels, 1u);
    TestImage image(out.format, out.dims, 1);
    out.read = ImgPsdRead(file.data(), file.size(), out.format, out.dims, 1, image.Bits(),
                          image.Palette());
    out.bytes = image.Bytes(0);
    out.argb = TestToArgb(image, out.format);
    return out;
}

// Layered documents ImageMagick writes (PackBits and raw; RGB with and
// without alpha, greyscale, indexed) load their composite image with the
// pixels Pillow reads from them.
TEST(ImgPsd, ReadsLayeredFilesImageMagickWrites) {
    ImgStartup();
    TestTempDir dir;
    const std::string layers =
        " \\( -size 5x3 xc:red \\) \\( -size 4x4 xc:blue -alpha set -channel A -evaluate set 50% "
        "+channel \\) -depth 8 ";
    const struct {
        const char* image;
        unsigned format;
    } cases[] = {
        {"-seed 4 -size 131x6 plasma:", GR_FORMAT_RGB888},
        {"-seed 5 -size 9x6 plasma: -alpha set -channel A -fx i/w +channel", GR_FORMAT_ARGB8888},
        {"-size 9x6 gradient: -colorspace gray", GR_FORMAT_L8},
        {"-seed 6 -size 9x6 plasma: -type Palette -colors 16", GR_FORMAT_P8},
    };
    // One ImageMagick run writes both compressions; Pillow reads all the
    // files in one batch.
    std::string list;
    std::vector<std::pair<std::string, unsigned>> files;
    for (const auto& c : cases) {
        std::string base = dir.File("in" + std::to_string(files.size()));
        TestImageMagick(std::string(c.image) +
                        (c.format == GR_FORMAT_P8 ? " -depth 8 \\( -size 3x3 xc:red \\) " : layers) +
                        "-compress RLE -write " + base + "r.psd -compress None " + base + "n.psd");
        for (const char* kind : {"r.psd", "n.psd"}) {
            files.push_back({base + kind, c.format});
            list += "read " + base + kind + "\n";
        }
    }
    TestPilBatch(dir, list);
    for (const auto& [file, format] : files) {
        SCOPED_TRACE(file);
        PsdLoaded got = PsdLoad(TestReadBytes(file));
        ASSERT_EQ(got.format, format);
        EXPECT_EQ(got.read, 1);
        EXPECT_EQ(got.argb, TestRgbaWords(TestReadBytes(file + ".rgba")));
    }
}

// What this library writes Pillow opens with the same pixels, and it loads
// back here unchanged (a P 8 image keeps its palette and indices).
TEST(ImgPsd, PillowReadsWhatItWrites) {
    ImgStartup();
    TestTempDir dir;
    uint32_t seed = 20;
    const struct {
        unsigned format;
        const char* pilMode;
    } cases[] = {{GR_FORMAT_ARGB8888, "RGBA"},
                 {GR_FORMAT_RGB888, "RGB"},
                 {GR_FORMAT_L8, "L"},
                 {GR_FORMAT_P8, "P"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pilMode);
        TestImage image(c.format, {11, 7}, 1);
        image.Fill(0, TestRandomBytes(image.Size(0), seed++));
        if (c.format == GR_FORMAT_P8) {
            std::vector<uint8_t> pal = TestRandomBytes(1024, seed++);
            for (unsigned i = 0; i < 256; ++i)
                image.Palette()[i] = ByteLoadLe32(&pal[4 * i]) | 0xFF000000;
        }
        CArray<uint8_t> out;
        ASSERT_EQ(ImgPsdSave(image.Bits(), image.Palette(), c.format, image.Dims(), 1, &out), 1);
        std::vector<uint8_t> file(out.Ptr(), out.Ptr() + out.Count());
        PsdLoaded got = PsdLoad(file);
        ASSERT_EQ(got.format, c.format);
        EXPECT_EQ(got.bytes, image.Bytes(0));
        std::vector<uint32_t> want = TestToArgb(image, c.format);
        EXPECT_EQ(got.argb, want);
        std::string path = dir.File("out.psd");
        TestWriteBytes(path, file.data(), file.size());
        std::string mode = TestPil("read " + path);
        EXPECT_EQ(mode.substr(0, mode.find(' ')), c.pilMode);
        EXPECT_EQ(TestRgbaWords(TestReadBytes(path + ".rgba")), want);
    }
}

// A document built here: header, empty sections (a colour table for
// indexed ones), then the image data.
std::vector<uint8_t> Psd(unsigned channels, unsigned w, unsigned h, unsigned mode,
                         unsigned compression, const std::vector<uint8_t>& image,
                         uint32_t colorBytes = 0) {
    std::vector<uint8_t> f(26, 0);
    ByteStoreBe32(&f[0], 0x38425053);
    ByteStoreBe16(&f[4], 1);
    ByteStoreBe16(&f[12], uint16_t(channels));
    ByteStoreBe32(&f[14], h);
    ByteStoreBe32(&f[18], w);
    ByteStoreBe16(&f[22], 8);
    ByteStoreBe16(&f[24], uint16_t(mode));
    auto u32 = [&](uint32_t v) {
        f.resize(f.size() + 4);
        ByteStoreBe32(&f[f.size() - 4], v);
    };
    u32(colorBytes);
    f.resize(f.size() + colorBytes, 0x40);
    u32(0);
    u32(0);
    f.push_back(0);
    f.push_back(uint8_t(compression));
    f.insert(f.end(), image.begin(), image.end());
    return f;
}

// PackBits rows: the table of every channel's row counts (big-endian), then
// the rows.
std::vector<uint8_t> Packed(const std::vector<std::vector<uint8_t>>& rows) {
    std::vector<uint8_t> out;
    for (const auto& r : rows) {
        out.push_back(uint8_t(r.size() >> 8));
        out.push_back(uint8_t(r.size()));
    }
    for (const auto& r : rows)
        out.insert(out.end(), r.begin(), r.end());
    return out;
}

// The channel rules: a fifth channel is listed but not read, a greyscale
// document with two channels reads its first into L 8 (one byte a pixel),
// a header of 128 repeats 129 times.
TEST(ImgPsd, ChannelsAndPackBits) {
    ImgStartup();
    // 5 channels of one row of 129 pixels: each a run of its own value.
    std::vector<std::vector<uint8_t>> rows;
    for (uint8_t c = 0; c < 5; ++c)
        rows.push_back({128, uint8_t(0x10 * (c + 1))});
    PsdLoaded got = PsdLoad(Psd(5, 129, 1, 3, 1, Packed(rows)));
    ASSERT_EQ(got.format, GR_FORMAT_ARGB8888);
    ASSERT_EQ(got.read, 1);
    EXPECT_EQ(got.argb, std::vector<uint32_t>(129, 0x40102030));

    got = PsdLoad(Psd(2, 3, 2, 1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    ASSERT_EQ(got.format, GR_FORMAT_L8);
    ASSERT_EQ(got.read, 1);
    EXPECT_EQ(got.bytes, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

// What identify refuses and which packed rows do not read: the sections,
// colour table, compression and rows are checked before anything is read,
// and no row writes past the width or reads past its count.
TEST(ImgPsd, MalformedDocuments) {
    ImgStartup();
    const std::vector<uint8_t> twoPixels = {1, 2};
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool identified;
    };
    std::vector<uint8_t> longSection = Psd(1, 2, 1, 1, 0, twoPixels);
    ByteStoreBe32(&longSection[30], 1000);  // image resources past the end
    std::vector<uint8_t> wideRow = Psd(1, 2, 1, 1, 1, Packed({{2, 1, 2, 3}}));
    std::vector<uint8_t> shortRow = Psd(1, 4, 1, 1, 1, Packed({{1, 1, 2}}));
    std::vector<uint8_t> longRun = Psd(1, 2, 1, 1, 1, Packed({{0xFE, 9}}));  // 3 pixels
    std::vector<uint8_t> countPastData = Psd(1, 2, 1, 1, 1, Packed({{0xFF, 9}}));
    countPastData[countPastData.size() - 3] = 9;  // the row claims 9 bytes
    const Case cases[] = {
        {"indexed without its colour table", Psd(1, 2, 1, 2, 0, twoPixels), false},
        {"indexed with a short colour table", Psd(1, 2, 1, 2, 0, twoPixels, 300), false},
        {"a section past the end", longSection, false},
        {"compression 2", Psd(1, 2, 1, 1, 2, twoPixels), false},
        {"raw planes cut short", Psd(3, 2, 1, 3, 0, {1, 2, 3, 4, 5}), false},
        {"width 0", Psd(1, 0, 1, 1, 0, {}), false},
        {"height above the cap", Psd(1, 1, 16385, 1, 0, std::vector<uint8_t>(16385)), false},
        {"RGB with two channels", Psd(2, 2, 1, 3, 0, {1, 2, 3, 4}), false},
        {"a row count past the data", countPastData, false},
        {"a literal past the width", wideRow, true},
        {"a row shorter than the width", shortRow, true},
        {"a run past the width", longRun, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PsdLoaded got = PsdLoad(c.file);
        ASSERT_EQ(got.format != GR_FORMATS, c.identified);
        if (c.identified) {
            EXPECT_EQ(got.read, 0);
        }
    }
}

TEST(ImgPsd, RawFilesAreLevelZeroAlone) {
    ImgStartup();
    TestImage image(GR_FORMAT_ARGB8888, {4, 4});
    image.Fill(0, TestRandomBytes(64, 3));
    CArray<uint8_t> out;
    ASSERT_EQ(ImgRawSave(image.Bits(), nullptr, GR_FORMAT_ARGB8888, {4, 4}, 1, &out), 1);
    EXPECT_EQ(std::vector<uint8_t>(out.Ptr(), out.Ptr() + out.Count()), image.Bytes(0));
    EXPECT_EQ(ImgRawSave(image.Bits(), nullptr, GR_FORMAT_ARGB8888, {4, 4}, 2, &out), 0);
    TestImage p8(GR_FORMAT_P8, {4, 4}, 1);
    EXPECT_EQ(ImgRawSave(p8.Bits(), p8.Palette(), GR_FORMAT_P8, {4, 4}, 1, &out), 0);
}

}  // namespace
