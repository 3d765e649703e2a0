#include "base/rtl/array.h"
#include "engine/gr/img/imgtest.h"

namespace {

struct PcxLoaded {
    unsigned format = GR_FORMATS, levels = 0;
    Coord2u dims{};
    std::vector<std::vector<uint32_t>> argb;  // per level
};
PcxLoaded PcxLoad(const std::vector<uint8_t>& file, bool dcx) {
    PcxLoaded out;
    auto identify = dcx ? ImgDcxIdentify : ImgPcxIdentify;
    auto read = dcx ? ImgDcxRead : ImgPcxRead;
    if (!identify(file.data(), file.size(), &out.format, &out.dims, &out.levels)) {
        out.format = GR_FORMATS;
        return out;
    }
    TestImage image(out.format, out.dims);
    EXPECT_EQ(read(file.data(), file.size(), out.format, out.dims, out.levels, image.Bits(),
                   image.Palette()),
              1);
    for (unsigned n = 0; n < out.levels; ++n)
        out.argb.push_back(
            TestLevelToArgb(image.Bits(), image.Palette(), out.format, out.dims, n));
    return out;
}

// Files Pillow writes load with Pillow's pixels: odd and even widths, and
// rows of more than 63 equal bytes, whose runs are split.
TEST(ImgPcx, ReadsFilesPillowWrites) {
    ImgStartup();
    TestTempDir dir;
    const struct {
        const char* mode;
        unsigned format;
    } modes[] = {{"RGB", GR_FORMAT_RGB888}, {"L", GR_FORMAT_P8}, {"P", GR_FORMAT_P8}};
    struct Job {
        std::string file;
        unsigned format;
        Coord2u size;
    };
    std::vector<Job> jobs;
    std::string list;
    for (const auto& m : modes)
        for (Coord2u size : {Coord2u{8, 5}, Coord2u{130, 2}}) {
            Job job{dir.File("in" + std::to_string(jobs.size()) + ".pcx"), m.format, size};
            list += "write " + job.file + " PCX " + m.mode + " " + std::to_string(size.x) + " " +
                    std::to_string(size.y) + " " + std::to_string(jobs.size() + 1) + "\n";
            jobs.push_back(job);
        }
    TestPilBatch(dir, list);
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.file);
        PcxLoaded got = PcxLoad(TestReadBytes(job.file), false);
        ASSERT_EQ(got.format, job.format);
        EXPECT_EQ(got.dims.x, job.size.x);
        EXPECT_EQ(got.dims.y, job.size.y);
        EXPECT_EQ(got.argb[0], TestRgbaWords(TestReadBytes(job.file + ".rgba")));
    }
}

// A DCX of Pillow's pages from 16 x 8 down to 2 x 1 reads as a four-level
// image, page i in level i; ImageMagick's multi-page files read too.
// (Pillow pads odd widths to an even line, which these files may not
// have, so its pages stop at 2 x 1.)
TEST(ImgPcx, ReadsDcxPages) {
    ImgStartup();
    TestTempDir dir;
    for (const char* mode : {"P", "RGB"}) {
        SCOPED_TRACE(mode);
        std::string file = dir.File(std::string(mode) + ".dcx");
        TestPil(std::string("dcx ") + file + " " + mode + " 16 8 7 4");
        PcxLoaded got = PcxLoad(TestReadBytes(file), true);
        ASSERT_EQ(got.format, std::string(mode) == "P" ? GR_FORMAT_P8 : GR_FORMAT_RGB888);
        ASSERT_EQ(got.levels, 4u);
        for (unsigned n = 0; n < 4; ++n)
            EXPECT_EQ(got.argb[n], TestRgbaWords(TestReadBytes(file + "." + std::to_string(n) +
                                                               ".rgba")))
                << "level " << n;
    }
    std::string file = dir.File("im.dcx");
    TestImageMagick("-size 16x16 xc:red -size 8x8 xc:lime -size 4x4 xc:blue -size 2x2 xc:white " +
                    file);
    PcxLoaded got = PcxLoad(TestReadBytes(file), true);
    ASSERT_EQ(got.format, GR_FORMAT_RGB888);
    ASSERT_EQ(got.levels, 4u);
    const uint32_t colors[] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
    for (unsigned n = 0; n < 4; ++n)
        EXPECT_EQ(got.argb[n], std::vector<uint32_t>(got.argb[n].size(), colors[n])) << n;
}

// What this library writes Pillow (a PCX) or ImageMagick (every page of a
// DCX) opens with the same pixels, and it loads back here unchanged.
TEST(ImgPcx, PillowReadsWhatItWrites) {
    ImgStartup();
    TestTempDir dir;
    uint32_t seed = 30;
    for (unsigned format : {GR_FORMAT_RGB888, GR_FORMAT_L8, GR_FORMAT_P8})
        for (bool dcx : {false, true}) {
            SCOPED_TRACE(testing::Message() << "format " << format << " dcx " << dcx);
            TestImage image(format, {70, 9});
            unsigned bpp = ImgFmtGetBitCount(format) / 8;
            for (unsigned n = 0; n < image.Levels(); ++n) {
                // Runs of up to 80 equal pixels and bytes of 192 and up.
                std::vector<uint8_t> bytes = TestRandomBytes(image.Size(n), seed++);
                for (size_t i = bpp; i < bytes.size(); i += bpp)
                    if (bytes[i] % 8 && (i / bpp) % 80)
                        std::copy(bytes.begin() + i - bpp, bytes.begin() + i, bytes.begin() + i);
                image.Fill(n, bytes);
            }
            if (format == GR_FORMAT_P8) {
                std::vector<uint8_t> pal = TestRandomBytes(1024, seed++);
                for (unsigned i = 0; i < 256; ++i)
                    image.Palette()[i] = ByteLoadLe32(&pal[4 * i]) | 0xFF000000;
            }
            unsigned levels = dcx ? image.Levels() : 1;
            CArray<uint8_t> out;
            ASSERT_EQ((dcx ? ImgDcxSave : ImgPcxSave)(image.Bits(), image.Palette(), format,
                                                      image.Dims(), levels, &out),
                      1);
            std::vector<uint8_t> file(out.Ptr(), out.Ptr() + out.Count());
            PcxLoaded got = PcxLoad(file, dcx);
            ASSERT_EQ(got.format, format);
            ASSERT_EQ(got.levels, levels);
            std::string path = dir.File(dcx ? "out.dcx" : "out.pcx");
            TestWriteBytes(path, file.data(), file.size());
            if (dcx)
                TestImageMagick(path + " -depth 8 +adjoin rgba:" + path + ".%d.rgba");
            else
                TestPil("read " + path);
            for (unsigned n = 0; n < levels; ++n) {
                std::vector<uint32_t> want =
                    TestLevelToArgb(image.Bits(), image.Palette(), format, image.Dims(), n);
                EXPECT_EQ(got.argb[n], want) << "level " << n;
                std::string rgba = dcx ? path + "." + std::to_string(n) + ".rgba" : path + ".rgba";
                EXPECT_EQ(TestRgbaWords(TestReadBytes(rgba)), want) << "other reader, level " << n;
            }
        }
}

std::vector<uint8_t> PcxHeader(unsigned w, unsigned h, unsigned planes, unsigned paletteInfo) {
    std::vector<uint8_t> f(128, 0);
    f[0] = 10;
    f[1] = 5;
    f[2] = 1;
    f[3] = 8;
    ByteStoreLe16(&f[8], uint16_t(w - 1));
    ByteStoreLe16(&f[10], uint16_t(h - 1));
    f[65] = uint8_t(planes);
    ByteStoreLe16(&f[66], uint16_t(w));
    ByteStoreLe16(&f[68], uint16_t(paletteInfo));
    return f;
}

// A greyscale file loads as L 8; a run longer than its plane line is cut
// there and the next line starts with the next byte; a 1 x 1 RGB image of
// small bytes is 131 bytes.
TEST(ImgPcx, GreyscaleRunsAndSmallestFile) {
    ImgStartup();
    std::vector<uint8_t> file = PcxHeader(3, 2, 1, 2);
    for (uint8_t b : {0xC5, 0x11, 0x22, 0x33, 0x44})  // a run of 5 in a line of 3
        file.push_back(b);
    PcxLoaded got = PcxLoad(file, false);
    ASSERT_EQ(got.format, GR_FORMAT_L8);
    EXPECT_EQ(got.argb[0], (std::vector<uint32_t>{0xFF111111, 0xFF111111, 0xFF111111, 0xFF222222,
                                                  0xFF333333, 0xFF444444}));

    TestImage one(GR_FORMAT_RGB888, {1, 1}, 1);
    one.Fill(0, {0x10, 0x20, 0x30});
    CArray<uint8_t> out;
    ASSERT_EQ(ImgPcxSave(one.Bits(), nullptr, GR_FORMAT_RGB888, {1, 1}, 1, &out), 1);
    ASSERT_EQ(out.Count(), 131u);
    EXPECT_EQ(out.Ptr()[128], 0x30);  // red plane first
    EXPECT_EQ(out.Ptr()[130], 0x10);

    TestImage argb(GR_FORMAT_ARGB8888, {1, 1}, 1);
    EXPECT_EQ(ImgPcxSave(argb.Bits(), nullptr, GR_FORMAT_ARGB8888, {1, 1}, 1, &out), 0);
}

// DCX tables that are refused: a second page not half the first, more
// pages than the first page's chain, offsets that do not increase or run
// off the data.
TEST(ImgPcx, DcxRefusals) {
    ImgStartup();
    auto page = [](unsigned w, unsigned h) {
        TestImage image(GR_FORMAT_L8, {w, h}, 1);
        CArray<uint8_t> out;
        EXPECT_EQ(ImgPcxSave(image.Bits(), nullptr, GR_FORMAT_L8, {w, h}, 1, &out), 1);
        return std::vector<uint8_t>(out.Ptr(), out.Ptr() + out.Count());
    };
    auto dcx = [](const std::vector<std::vector<uint8_t>>& pages, bool badOrder = false) {
        std::vector<uint8_t> f(4 + 4 * (pages.size() + 1), 0);
        ByteStoreLe32(&f[0], 987654321);
        for (size_t i = 0; i < pages.size(); ++i) {
            ByteStoreLe32(&f[4 + 4 * i], uint32_t(f.size()));
            f.insert(f.end(), pages[i].begin(), pages[i].end());
        }
        if (badOrder && pages.size() > 1)
            ByteStoreLe32(&f[8], ByteLoadLe32(&f[4]));
        return f;
    };
    unsigned format, levels;
    Coord2u dims;
    std::vector<uint8_t> good = dcx({page(4, 2), page(2, 1), page(1, 1)});
    ASSERT_TRUE(ImgDcxIdentify(good.data(), good.size(), &format, &dims, &levels));
    EXPECT_EQ(levels, 3u);
    const struct {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"second page not half", dcx({page(4, 2), page(2, 2)})},
        {"more pages than the chain", dcx({page(4, 2), page(2, 1), page(1, 1), page(1, 1)})},
        {"offsets not increasing", dcx({page(4, 2), page(2, 1)}, true)},
        {"table only", std::vector<uint8_t>(good.begin(), good.begin() + 16)},
    };
    for (const auto& c : cases)
        EXPECT_FALSE(ImgDcxIdentify(c.file.data(), c.file.size(), &format, &dims, &levels)) << c.what;
}

}  // namespace
