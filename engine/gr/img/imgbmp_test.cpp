/*
 * Checks the BMP reader and writer from both sides: against Pillow as an independent
 * implementation, and against small files assembled byte by byte. Reading goes through one helper
 * that identifies a file, reads it at one level and hands back raw bytes plus ARGB words, or a
 * format of GR_FORMATS when the file is refused. The Pillow tests work in two passes, because a
 * single batch run has to produce its files before the comparisons can open them. Each test calls
 * ImgStartup before it touches an image.
 */
#include "base/rtl/array.h"
#include "engine/gr/img/imgtest.h"

namespace {

// A format of GR_FORMATS means the file was refused; the dimensions are then not to be relied on
// and both vectors are empty.
struct Loaded {
    unsigned format = GR_FORMATS;
    Coord2u dims{};
    std::vector<uint8_t> bytes;  // level 0 as read
    std::vector<uint32_t> argb;
};
Loaded Load(const std::vector<uint8_t>& file) {
    Loaded out;
    unsigned levels;
    if (!ImgBmpIdentify(file.data(), file.size(), &out.format, &out.dims, &levels)) {
        // Identify was given the address of this field, so it is set again here: callers tell a
        // refusal by this value alone.
        out.format = GR_FORMATS;
        return out;
    }
    TestImage image(out.format, out.dims, 1);
    // EXPECT rather than ASSERT, since a fatal gtest assertion returns without a value and cannot
    // be used in a function that returns Loaded.
    EXPECT_EQ(ImgBmpRead(file.data(), file.size(), out.format, out.dims, 1, image.Bits(),
                         image.Palette()),
              1);
    out.bytes = image.Bytes(0);
    out.argb = TestToArgb(image, out.format);
    return out;
}

// Files Pillow writes, bottom-up and top-down, load with Pillow's pixels;
// 32-bit files load as RGB 888 without their fourth byte.
TEST(ImgBmp, ReadsFilesPillowWrites) {
    ImgStartup();
    TestTempDir dir;
    const struct {
        const char* mode;
        unsigned format;
        // Bits of an ARGB word that are compared. RGBA input loads as RGB 888, which has no alpha
        // to compare with Pillow's, so its top byte is masked off.
        uint32_t mask;
    } modes[] = {{"RGB", GR_FORMAT_RGB888, 0xFFFFFFFF},
                 {"RGBA", GR_FORMAT_RGB888, 0x00FFFFFF},
                 {"L", GR_FORMAT_P8, 0xFFFFFFFF},
                 {"P", GR_FORMAT_P8, 0xFFFFFFFF}};
    struct Job {
        std::string file, args;
        unsigned format;
        uint32_t mask;
        Coord2u size;
    };
    // Pillow writes every file in one batch.
    std::vector<Job> jobs;
    std::string list;
    uint32_t seed = 1;
    for (const auto& m : modes)
        for (const char* origin : {"", "top"})
            for (Coord2u size : {Coord2u{7, 5}, Coord2u{1, 3}}) {
                // The job count makes the name unique: 4 modes, 2 origins and 2 sizes give in0 to
                // in15. Both sizes need row padding: 7 RGB pixels take 21 bytes, padded to 24, and
                // 1 pixel takes 3, padded to 4.
                std::string file = dir.File("in" + std::to_string(jobs.size()) + ".bmp");
                std::string args = std::string("write ") + file + " BMP " + m.mode + " " +
                                   std::to_string(size.x) + " " + std::to_string(size.y) + " " +
                                   std::to_string(seed++) + " " + origin;
                list += args + "\n";
                jobs.push_back({file, args, m.format, m.mask, size});
            }
    // Neither the BMP files nor their .rgba companions can be read before this call, so the loop
    // that checks them has to follow it.
    TestPilBatch(dir, list);
    for (const Job& job : jobs) {
        SCOPED_TRACE(job.args);
        Loaded got = Load(TestReadBytes(job.file));
        // Fatal, because after a refusal there are no pixels worth comparing.
        ASSERT_EQ(got.format, job.format);
        EXPECT_EQ(got.dims.x, job.size.x);
        EXPECT_EQ(got.dims.y, job.size.y);
        std::vector<uint32_t> want = TestRgbaWords(TestReadBytes(job.file + ".rgba"));
        // Guards the loop below, which indexes both vectors by the length of one.
        ASSERT_EQ(got.argb.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got.argb[i] & job.mask, want[i] & job.mask) << "pixel " << i;
    }
}

// What this library writes (plain, bit fields, RLE8) Pillow opens with the
// same pixels, and it loads back here unchanged.
TEST(ImgBmp, PillowReadsWhatItWrites) {
    ImgStartup();
    TestTempDir dir;
    const struct {
        unsigned format;
        bool rle;
        // Expected value of the header's compression field: 0 for plain rows, 1 for RLE8, 3 for
        // bit fields. Plain 16-bit BMP pixels mean 5-5-5, so RGB 565 has to carry masks.
        uint32_t compression;
    } cases[] = {
        {GR_FORMAT_RGB888, false, 0},  {GR_FORMAT_RGB555, false, 0}, {GR_FORMAT_XRGB8888, false, 3},
        {GR_FORMAT_RGB565, false, 3},  {GR_FORMAT_P8, false, 0},     {GR_FORMAT_P8, true, 1},
    };
    // Carries what the second pass needs, since the image and the output array are gone once their
    // loop iteration ends.
    struct Written {
        std::string trace, file;
        // Bytes per pixel, not bits: 3 for RGB 888, 2 for the 16-bit formats, 1 for P8.
        unsigned bpp;
        std::vector<uint8_t> bytes, out;  // the image's pixels, the file
        std::vector<uint32_t> want;
    };
    // The files are written first, then Pillow reads them all in one batch.
    std::vector<Written> written;
    std::string list;
    uint32_t seed = 50;
    for (const auto& c : cases)
        for (Coord2u size : {Coord2u{9, 4}, Coord2u{300, 3}}) {
            Written w;
            w.trace = (testing::Message() << "format " << c.format << " rle " << c.rle << " " << size.x)
                          .GetString();
            SCOPED_TRACE(w.trace);
            TestImage image(c.format, size, 1);
            w.bpp = ImgFmtGetBitCount(c.format) / 8;
            // Runs of all lengths, literals between them.
            std::vector<uint8_t> bytes = image.Bytes(0), noise = TestRandomBytes(bytes.size(), seed++);
            // Pixel 0 is noise. A later pixel repeats the one before it when its first noise byte
            // is below 200, about 78% of the time, and otherwise takes fresh noise. Pixels are
            // treated as one stream, so a run can cross the end of a row.
            for (size_t i = 0; i < bytes.size(); i += w.bpp)
                for (unsigned b = 0; b < w.bpp; ++b)
                    bytes[i + b] = i && noise[i] < 200 ? bytes[i - w.bpp + b] : noise[i + b];
            image.Fill(0, bytes);
            if (c.format == GR_FORMAT_P8) {
                std::vector<uint8_t> pal = TestRandomBytes(1024, seed++);
                // Four random bytes make one entry, with the top byte forced to opaque: 0x12345678
                // becomes 0xFF345678.
                for (unsigned i = 0; i < 256; ++i)
                    image.Palette()[i] = ByteLoadLe32(&pal[4 * i]) | 0xFF000000;
            }
            CArray<uint8_t> out;
            ASSERT_EQ(ImgBmpWrite(image.Bits(), image.Palette(), c.format, size, 1, c.rle, &out), 1);
            EXPECT_EQ(ByteLoadLe32(out.Ptr() + 30), c.compression);
            w.file = dir.File("out" + std::to_string(written.size()) + ".bmp");
            TestWriteBytes(w.file, out.Ptr(), out.Count());
            list += "read " + w.file + "\n";
            w.bytes = image.Bytes(0);
            w.out.assign(out.Ptr(), out.Ptr() + out.Count());
            w.want = TestToArgb(image, c.format);
            written.push_back(std::move(w));
        }
    TestPilBatch(dir, list);
    for (const Written& w : written) {
        SCOPED_TRACE(w.trace);
        std::vector<uint32_t> pil = TestRgbaWords(TestReadBytes(w.file + ".rgba"));
        ASSERT_EQ(pil.size(), w.want.size());
        // Full 5-bit red is 31; shifted left by 3 it gives 248, which is 7 short of 255. Six bits
        // lose at most 3, so 7 covers both 16-bit formats.
        unsigned tolerance = w.bpp == 2 ? 7 : 0;  // Pillow widens 5 and 6 bits by shifting
        // Shifts 0, 8 and 16 pick blue, green and red; alpha is left out.
        for (size_t i = 0; i < w.want.size(); ++i)
            for (unsigned shift = 0; shift < 24; shift += 8) {
                int a = (pil[i] >> shift) & 0xFF, b = (w.want[i] >> shift) & 0xFF;
                ASSERT_LE(unsigned(std::abs(a - b)), tolerance) << "pixel " << i;
            }
        Loaded back = Load(w.out);
        // No tolerance here: the raw bytes must match exactly. Equal length also shows that the
        // pixel size survived, so a 32-bit file with masks must not come back as 24-bit.
        EXPECT_EQ(back.bytes, w.bytes);
    }
}

TEST(ImgBmp, WriterChoices) {
    ImgStartup();
    CArray<uint8_t> out;
    TestImage argb(GR_FORMAT_ARGB8888, {2, 2}, 1);
    EXPECT_EQ(ImgBmpSave(argb.Bits(), nullptr, GR_FORMAT_ARGB8888, {2, 2}, 1, &out), 0);
    TestImage dxt(GR_FORMAT_DXT1, {4, 4}, 1);
    EXPECT_EQ(ImgBmpSave(dxt.Bits(), nullptr, GR_FORMAT_DXT1, {4, 4}, 1, &out), 0);
    TestImage xrgb(GR_FORMAT_XRGB8888, {2, 2}, 1);
    ASSERT_EQ(ImgBmpSave(xrgb.Bits(), nullptr, GR_FORMAT_XRGB8888, {2, 2}, 1, &out), 1);
    // Headers of 14 and 40 bytes and three 4-byte masks end at 66, rounded up to 68. The red mask
    // comes first, at 54.
    EXPECT_EQ(ByteLoadLe32(out.Ptr() + 10), 68u);
    EXPECT_EQ(ByteLoadLe32(out.Ptr() + 54), 0xFF0000u);
    // Noise stays plain even when RLE is allowed.
    TestImage noise(GR_FORMAT_P8, {64, 8}, 1);
    noise.Fill(0, TestRandomBytes(noise.Size(0), 9));
    ASSERT_EQ(ImgBmpSaveRle(noise.Bits(), noise.Palette(), GR_FORMAT_P8, {64, 8}, 1, &out), 1);
    EXPECT_EQ(ByteLoadLe32(out.Ptr() + 30), 0u);
    // 14 + 40 + 256 * 4 is 1078, rounded up to 1080.
    EXPECT_EQ(ByteLoadLe32(out.Ptr() + 10), 1080u);  // rows start at a multiple of 4
    EXPECT_EQ(out.Count(), 1080u + 64 * 8);
}

// An 8-bit RLE8 file of width w and height h, two palette entries, with the
// given token bytes.
std::vector<uint8_t> Rle8(uint32_t w, int32_t h, std::vector<uint8_t> tokens) {
    // Zero-filled, so fields not set below and both palette entries are 0. The size is 14 + 40
    // header bytes and two 4-byte colours, which is why the pixel offset is 62.
    std::vector<uint8_t> f(54 + 8);
    ByteStoreLe16(&f[0], 0x4D42);
    ByteStoreLe32(&f[10], 62);
    ByteStoreLe32(&f[14], 40);
    ByteStoreLe32(&f[18], w);
    // A negative height marks a top-down file; the cast keeps its bits, so -2 is stored as
    // 0xFFFFFFFE.
    ByteStoreLe32(&f[22], uint32_t(h));
    ByteStoreLe16(&f[26], 1);
    ByteStoreLe16(&f[28], 8);
    ByteStoreLe32(&f[30], 1);
    ByteStoreLe32(&f[46], 2);
    f.insert(f.end(), tokens.begin(), tokens.end());
    // Stored after the tokens are appended, because a file whose size field differs from its byte
    // count is refused.
    ByteStoreLe32(&f[2], uint32_t(f.size()));
    return f;
}

// Rows are listed top first, as they are in the image.
TEST(ImgBmp, Rle8Decoding) {
    ImgStartup();
    // Tokens are a count and a value; 0 0 ends a line, 0 1 ends the image, 0 2 is followed by a
    // step right and up. In the delta case, 9 lands at the left of the bottom row, the step of 1,
    // 1 moves from column 1 to column 2 of the top row, and 8 lands there: 0 0 8 above 9 0 0.
    const struct {
        const char* what;
        uint32_t w;
        int32_t h;
        std::vector<uint8_t> tokens;
        std::vector<uint8_t> pixels;
    } cases[] = {
        {"an empty first line fills with 255", 3, 2, {0, 0, 3, 7, 0, 1}, {7, 7, 7, 255, 255, 255}},
        {"a long line is cut; the next starts after its end of line", 2, 2,
         {5, 1, 0, 0, 2, 3, 0, 1}, {3, 3, 1, 1}},
        {"a short line is ended with 255", 3, 2, {1, 4, 0, 0, 3, 5, 0, 1}, {5, 5, 5, 4, 255, 255}},
        {"an absolute run and its pad byte", 3, 1, {0, 3, 1, 2, 3, 0, 0, 1}, {1, 2, 3}},
        {"a delta zeroes what it passes", 3, 2, {1, 9, 0, 2, 1, 1, 1, 8, 0, 1},
         {0, 0, 8, 9, 0, 0}},
        {"a delta past the image stops at its end", 2, 2, {1, 9, 0, 2, 200, 200, 1, 8}, {0, 0, 9, 0}},
        {"a run past the last pixel stops there", 2, 1, {200, 6}, {6, 6}},
        {"a truncated stream", 4, 1, {2, 5}, {5, 5, 255, 255}},
        {"top-down", 2, -2, {2, 1, 0, 0, 2, 3, 0, 1}, {1, 1, 3, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Loaded got = Load(Rle8(c.w, c.h, c.tokens));
        // Overlong and truncated streams must still load, so a refusal fails the case here.
        ASSERT_EQ(got.format, GR_FORMAT_P8);
        EXPECT_EQ(got.bytes, c.pixels);
    }
}

// A plain 8-bit file of 2 x 2 built by hand.
std::vector<uint8_t> Plain8() {
    std::vector<uint8_t> f = Rle8(2, 2, {});
    ByteStoreLe32(&f[30], 0);
    // Bottom row first: pixels 0 1, then 1 0, each row padded from 2 bytes to 4. The file is 70
    // bytes long.
    for (uint8_t b : {0, 1, 0, 0, 1, 0, 0, 0})
        f.push_back(b);
    ByteStoreLe32(&f[2], uint32_t(f.size()));
    return f;
}

TEST(ImgBmp, HandMadeFiles) {
    ImgStartup();
    // The colour table runs to the pixel data, whatever colours used says.
    std::vector<uint8_t> f = Plain8();
    ByteStoreLe32(&f[54], 0x112233);
    ByteStoreLe32(&f[58], 0x445566);
    // Claims one colour although pixels use index 1; the expected 0xFF445566 shows that the second
    // entry is still read.
    ByteStoreLe32(&f[46], 1);
    Loaded got = Load(f);
    ASSERT_EQ(got.format, GR_FORMAT_P8);
    EXPECT_EQ(got.argb, (std::vector<uint32_t>{0xFF445566, 0xFF112233, 0xFF112233, 0xFF445566}));

    // Bit fields of zero with a colour table: still paletted.
    std::vector<uint8_t> zeroMasks = Rle8(2, 2, {});
    ByteStoreLe32(&zeroMasks[10], 74);
    ByteStoreLe32(&zeroMasks[30], 3);
    // The 12 mask bytes go in front of the colour table, moving the pixels from 62 to 74. The
    // fields patched above lie before 54 and stay in place.
    zeroMasks.insert(zeroMasks.begin() + 54, 12, 0);
    for (uint8_t b : {0, 1, 0, 0, 1, 0, 0, 0})
        zeroMasks.push_back(b);
    ByteStoreLe32(&zeroMasks[2], uint32_t(zeroMasks.size()));
    EXPECT_EQ(Load(zeroMasks).format, GR_FORMAT_P8);

    // Takes the file by value, so the good file stays intact and each case differs by one field.
    // Four bytes are written: at 28 that also covers the low half of compression, already 0.
    auto with = [](std::vector<uint8_t> f, size_t at, uint32_t v) {
        ByteStoreLe32(&f[at], v);
        return f;
    };
    std::vector<uint8_t> good = Plain8();
    std::vector<uint8_t> shortRows = good;
    shortRows.pop_back();
    // The size field is corrected to 69, so the refusal has to come from the short row and not
    // from a size mismatch.
    ByteStoreLe32(&shortRows[2], uint32_t(shortRows.size()));
    const std::vector<uint8_t> refused[] = {
        shortRows,                        // a row short
        with(good, 2, 1),                 // file size not the byte count
        with(good, 18, 0),                // no width
        with(good, 22, 0x80000000),       // height of -2^31
        with(good, 22, 20000),            // height above the cap
        with(good, 28, 4),                // 4 bits
        with(good, 30, 2),                // RLE4
        with(good, 10, 20),               // pixels inside the headers
        with(good, 46, 300),              // more colours than room for them
        with(good, 14, 0x7FFFFFFF),       // info header past the data
        std::vector<uint8_t>(good.begin(), good.begin() + 29),
    };
    for (size_t i = 0; i < std::size(refused); ++i)
        EXPECT_EQ(Load(refused[i]).format, GR_FORMATS) << "case " << i;
}

}  // namespace
