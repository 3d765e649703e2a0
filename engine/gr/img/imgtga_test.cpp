#include <sstream>

#include "base/rtl/array.h"
#include "engine/gr/img/imgtest.h"

namespace {

// Loads a file the way the graphics core does; format GR_FORMATS when refused.
struct TgaLoaded {
    unsigned format = GR_FORMATS;
    Coord2u dims{};
    std::vector<uint32_t> argb;
};
TgaLoaded TgaLoad(const std::vector<uint8_t>& file) {
    TgaLoaded out;
    unsigned levels;
    if (!ImgTgaIdentify(file.data(), file.size(), &out.format, &out.dims, &levels)) {
        out.format = GR_FORMATS;
        return out;
    }
    EXPECT_EQ(levels, 1u);
    TestImage image(out.format, out.dims, 1);
    EXPECT_EQ(ImgTgaRead(file.data(), file.size(), out.format, out.dims, 1, image.Bits(),
                         image.Palette()),
              1);
    out.argb = TestToArgb(image, out.format);
    return out;
}

// Files Pillow writes, in every origin, raw and run-length coded, load with
// Pillow's pixels. 130 pixels a row put run packets across row ends.
TEST(ImgTga, ReadsFilesPillowWrites) {
    ImgStartup();
    TestTempDir dir;
    const struct {
        const char* mode;
        unsigned format;
    } modes[] = {{"RGB", GR_FORMAT_RGB888},
                 {"RGBA", GR_FORMAT_ARGB8888},
                 {"L", GR_FORMAT_L8},
                 {"P", GR_FORMAT_P8}};
    const char* origins[] = {"", "top", "right", "top right"};
    const Coord2u sizes[] = {{7, 5}, {130, 3}};
    struct Job {
        std::string file;
        unsigned format;
        Coord2u size;
    };
    std::vector<Job> jobs;
    std::string list;
    for (const auto& m : modes)
        for (const char* origin : origins)
            for (const char* rle : {"", "rle"})
                for (Coord2u size : sizes) {
                    Job job{dir.File("in" + std::to_string(jobs.size()) + ".tga"), m.format, size};
                    list += "write " + job.file + " TGA " + m.mode + " " + std::to_string(size.x) +
                            " " + std::to_string(size.y) + " " + std::to_string(jobs.size() + 1) +
                            " " + rle + " " + origin + "\n";
                    jobs.push_back(job);
                }
    TestPilBatch(dir, list);
    for (size_t i = 0; i < jobs.size(); ++i) {
        const Job& job = jobs[i];
        SCOPED_TRACE(list.substr(0, 0) + "job " + std::to_string(i) + ": " + job.file);
        TgaLoaded got = TgaLoad(TestReadBytes(job.file));
        ASSERT_EQ(got.format, job.format);
        EXPECT_EQ(got.dims.x, job.size.x);
        EXPECT_EQ(got.dims.y, job.size.y);
        EXPECT_EQ(got.argb, TestRgbaWords(TestReadBytes(job.file + ".rgba")));
    }
}

// Images with runs in them: the ARGB words of one pixel repeated, changing
// now and then.
void FillWithRuns(const TestImage& image, unsigned bpp, uint32_t seed) {
    std::vector<uint8_t> bytes = image.Bytes(0);
    std::vector<uint8_t> noise = TestRandomBytes(bytes.size(), seed);
    for (size_t i = 0; i < bytes.size(); i += bpp)
        for (unsigned b = 0; b < bpp; ++b)
            bytes[i + b] = i && noise[i] < 150 ? bytes[i - bpp + b] : noise[i + b];
    image.Fill(0, bytes);
}

// What this library writes, Pillow opens with the same pixels, and it
// loads back here unchanged.
TEST(ImgTga, PillowReadsWhatItWrites) {
    ImgStartup();
    TestTempDir dir;
    const struct {
        unsigned format;
        bool alphaPalette;
        const char* pilMode;
        uint32_t compareMask;  // channels Pillow keeps
    } cases[] = {  // Pillow widens 5-bit channels by shifting, this library by replicating
        {GR_FORMAT_ARGB8888, false, "RGBA", 0xFFFFFFFF}, {GR_FORMAT_RGB888, false, "RGB", 0xFFFFFFFF},
        {GR_FORMAT_L8, false, "L", 0xFFFFFFFF},          {GR_FORMAT_P8, false, "P", 0xFFFFFFFF},
        {GR_FORMAT_P8, true, nullptr, 0},  // Pillow reads no 32-bit colour maps
        {GR_FORMAT_RGB555, false, "RGB", 0xFFFFFFFF},
        {GR_FORMAT_ARGB1555, false, "RGB", 0x00FFFFFF},
    };
    struct Written {
        std::string trace, file;
        const char* pilMode;
        uint32_t compareMask;
        unsigned tolerance;
        std::vector<uint32_t> want;
    };
    // The files are written and loaded back first, then Pillow reads them
    // all in one batch.
    std::vector<Written> written;
    std::string list;
    uint32_t seed = 100;
    for (const auto& c : cases)
        for (Coord2u size : {Coord2u{9, 4}, Coord2u{200, 3}}) {
            Written w{(testing::Message() << "format " << c.format << " alpha palette " << c.alphaPalette
                                          << " " << size.x)
                          .GetString(),
                      "", c.pilMode, c.compareMask, ImgFmtGetBitCount(c.format) == 16 ? 7u : 0u, {}};
            SCOPED_TRACE(w.trace);
            TestImage image(c.format, size, 1);
            unsigned bpp = ImgFmtGetBitCount(c.format) / 8;
            FillWithRuns(image, bpp, seed++);
            if (c.format == GR_FORMAT_P8) {
                std::vector<uint8_t> pal = TestRandomBytes(1024, seed++);
                for (unsigned i = 0; i < 256; ++i)
                    image.Palette()[i] = ByteLoadLe32(&pal[4 * i]) | (c.alphaPalette ? 0 : 0xFF000000);
            }
            CArray<uint8_t> out;
            ASSERT_EQ(ImgTgaSave(image.Bits(), image.Palette(), c.format, size, 1, &out), 1);
            w.want = TestToArgb(image, c.format);
            TgaLoaded back = TgaLoad(std::vector<uint8_t>(out.Ptr(), out.Ptr() + out.Count()));
            EXPECT_EQ(back.format, c.format);
            EXPECT_EQ(back.argb, w.want);
            if (!c.pilMode)
                continue;
            w.file = dir.File("out" + std::to_string(written.size()) + ".tga");
            TestWriteBytes(w.file, out.Ptr(), out.Count());
            list += "read " + w.file + "\n";
            written.push_back(std::move(w));
        }
    std::istringstream modes(TestPilBatch(dir, list));
    for (const Written& w : written) {
        SCOPED_TRACE(w.trace);
        std::string mode;
        std::getline(modes, mode);
        EXPECT_EQ(mode.substr(0, mode.find(' ')), w.pilMode);
        std::vector<uint32_t> pil = TestRgbaWords(TestReadBytes(w.file + ".rgba"));
        ASSERT_EQ(pil.size(), w.want.size());
        for (size_t i = 0; i < w.want.size(); ++i)
            for (unsigned shift = 0; shift < 32; shift += 8) {
                if (!((w.compareMask >> shift) & 0xFF))
                    continue;
                int a = (pil[i] >> shift) & 0xFF, b = (w.want[i] >> shift) & 0xFF;
                ASSERT_LE(unsigned(std::abs(a - b)), w.tolerance) << "pixel " << i;
            }
    }
}

TEST(ImgTga, WrittenHeaders) {
    ImgStartup();
    // One colour: run packets of 128 pixels, header 0xFF.
    TestImage solid(GR_FORMAT_ARGB8888, {128, 2}, 1);
    MemSet(solid.Level(0), 0x5A, solid.Size(0));
    CArray<uint8_t> out;
    ASSERT_EQ(ImgTgaSave(solid.Bits(), nullptr, GR_FORMAT_ARGB8888, {128, 2}, 1, &out), 1);
    ASSERT_EQ(out.Count(), 18u + 2 * 5 + 26);
    EXPECT_EQ(out.Ptr()[2], 10);  // true colour, RLE
    EXPECT_EQ(out.Ptr()[17], 8);  // 8 alpha bits, bottom-left
    EXPECT_EQ(out.Ptr()[18], 0xFF);
    EXPECT_EQ(out.Ptr()[23], 0xFF);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.Ptr()) + out.Count() - 18), "TRUEVISION-XFILE.");

    // An opaque palette: a 24-bit map, descriptor 8; raw rows bottom first.
    TestImage pal(GR_FORMAT_P8, {2, 2}, 1);
    for (unsigned i = 0; i < 256; ++i)
        pal.Palette()[i] = 0xFF000000 | i;
    pal.Fill(0, {1, 2, 3, 4});
    ASSERT_EQ(ImgTgaSave(pal.Bits(), pal.Palette(), GR_FORMAT_P8, {2, 2}, 1, &out), 1);
    const uint8_t* p = out.Ptr();
    EXPECT_EQ(p[1], 1);
    EXPECT_EQ(p[2], 1);
    EXPECT_EQ(ByteLoadLe16(p + 5), 256);
    EXPECT_EQ(p[7], 24);
    EXPECT_EQ(p[17], 8);
    EXPECT_EQ(p[18 + 3 * 7], 7);
    EXPECT_EQ(std::vector<uint8_t>(p + 18 + 768, p + 18 + 768 + 4), (std::vector<uint8_t>{3, 4, 1, 2}));

    // Refused: block formats, several levels.
    TestImage dxt(GR_FORMAT_DXT1, {4, 4}, 1);
    EXPECT_EQ(ImgTgaSave(dxt.Bits(), nullptr, GR_FORMAT_DXT1, {4, 4}, 1, &out), 0);
    TestImage two(GR_FORMAT_ARGB8888, {2, 2}, 2);
    EXPECT_EQ(ImgTgaSave(two.Bits(), nullptr, GR_FORMAT_ARGB8888, {2, 2}, 2, &out), 0);
}

// A 2 x 2 greyscale file, built by hand.
std::vector<uint8_t> Grey(std::vector<uint8_t> pixels, uint8_t type = 3) {
    std::vector<uint8_t> f(18);
    f[2] = type;
    f[12] = 2;
    f[14] = 2;
    f[16] = 8;
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

TEST(ImgTga, HandMadeFiles) {
    ImgStartup();
    // A true-colour file that carries a colour map: pixels from after it.
    std::vector<uint8_t> mapped(18);
    mapped[1] = 1;
    mapped[2] = 2;
    ByteStoreLe16(&mapped[5], 2);
    mapped[7] = 24;
    mapped[12] = 1;
    mapped[14] = 1;
    mapped[16] = 24;
    for (uint8_t b : {9, 9, 9, 9, 9, 9, 0x30, 0x20, 0x10})
        mapped.push_back(b);
    EXPECT_EQ(TgaLoad(mapped).argb, std::vector<uint32_t>{0xFF102030});

    // Run packets run on across rows; a run past the last pixel is cut.
    EXPECT_EQ(TgaLoad(Grey({0x80, 1, 0x82, 2}, 11)).argb,
              (std::vector<uint32_t>{0xFF020202, 0xFF020202, 0xFF010101, 0xFF020202}));

    // Refused at identify time.
    auto with = [](std::vector<uint8_t> f, size_t at, uint8_t v) {
        f[at] = v;
        return f;
    };
    std::vector<uint8_t> good = Grey({1, 2, 3, 4});
    ASSERT_EQ(TgaLoad(good).format, GR_FORMAT_L8);
    std::vector<uint8_t> footer = good;
    footer.resize(good.size() + 8);
    const char sig[] = "truevision-xfile.";  // case does not matter
    footer.insert(footer.end(), sig, sig + 18);
    ASSERT_EQ(TgaLoad(footer).format, GR_FORMAT_L8);
    const std::vector<uint8_t> refused[] = {
        std::vector<uint8_t>(good.begin(), good.end() - 1),  // a pixel short
        with(good, 12, 0),                                   // no width
        with(good, 15, 0x80),                                // height above the cap
        with(good, 16, 16),                                  // greyscale of 16 bits
        with(good, 2, 4),                                    // unknown type
        with(good, 17, 9),                                   // more attribute bits than 8
        with(footer, good.size(), 1),                        // extension offset inside the pixels
        with(footer, good.size() + 3, 1),                    // extension offset past the data
        with(with(with(good, 1, 1), 5, 1), 3, 0xFF),         // map past entry 255
        with(Grey({0x7F, 1}, 11), 12, 200),  // coded data too short to fill the image
    };
    for (size_t i = 0; i < std::size(refused); ++i)
        EXPECT_EQ(TgaLoad(refused[i]).format, GR_FORMATS) << "case " << i;
}

}  // namespace

namespace {

// Run packets stop at row ends, so readers that refuse wrapping runs
// (Pillow) open a one-colour image whose width is no multiple of 128.
TEST(ImgTga, RunsStopAtRowEnds) {
    ImgStartup();
    TestTempDir dir;
    TestImage solid(GR_FORMAT_RGB888, {130, 3}, 1);
    MemSet(solid.Level(0), 0x42, solid.Size(0));
    CArray<uint8_t> out;
    ASSERT_EQ(ImgTgaSave(solid.Bits(), nullptr, GR_FORMAT_RGB888, {130, 3}, 1, &out), 1);
    // Each row: a run of 128 and a run of 2, four bytes each.
    ASSERT_EQ(out.Count(), 18u + 3 * 2 * 4 + 26);
    EXPECT_EQ(out.Ptr()[18], 0xFF);
    EXPECT_EQ(out.Ptr()[22], 0x81);
    std::string file = dir.File("solid.tga");
    TestWriteBytes(file, out.Ptr(), out.Count());
    TestPil("read " + file);
    EXPECT_EQ(TestRgbaWords(TestReadBytes(file + ".rgba")), std::vector<uint32_t>(390, 0xFF424242));
}

}  // namespace
