/*
 * Tests the JPEG writer by coding made-up pictures and judging the files with two outside
 * decoders. A picture is coded in memory, written to a temporary folder beside its raw RGB pixels,
 * and read back by Pillow, which reports size, quality and closeness, and by djpeg, which confirms
 * the decoded size. A second test checks which images are refused and that an accepted one begins
 * and ends with the JPEG markers.
 */
#include <cmath>
#include <sstream>

#include "base/rtl/array.h"
#include "engine/gr/img/imgtest.h"

namespace {

// A photo-like picture: smooth shading with some texture and a few edges.
void FillPhoto(const TestImage& image) {
    Coord2u d = image.Dims();
    // A fixed seed keeps the picture, and so the measured closeness, the same from run to run.
    std::vector<uint8_t> noise = TestRandomBytes(size_t(d.x) * d.y, 77);
    for (uint32_t y = 0; y < d.y; ++y)
        for (uint32_t x = 0; x < d.x; ++x) {
            double fx = double(x) / d.x, fy = double(y) / d.y;
            double r = 128 + 90 * std::sin(6 * fx + 2 * fy), g = 120 + 80 * std::cos(5 * fy - 3 * fx),
                   b = 100 + 60 * std::sin(9 * fx * fy);
            // Tiles of 40 x 30 pixels on every third diagonal lose red and gain blue, which makes
            // the hard edges. The 33 x 17 picture lies inside one tile and has none.
            if ((x / 40 + y / 30) % 3 == 0)
                r *= 0.5, b += 60;
            double n = (noise[size_t(y) * d.x + x] - 128) / 32.0;
            // Clamping comes before the shift into place, since a value above 255 would run into
            // the next channel.
            auto c = [&](double v) { return uint32_t(std::lround(std::fmin(255, std::fmax(0, v + n)))); };
            ByteStoreLe32(image.Level(0) + (size_t(y) * d.x + x) * 4, c(r) << 16 | c(g) << 8 | c(b));
        }
}

// The coded file decodes (djpeg and Pillow) at the image's size, its
// tables are those of quality 95, and it is close to the picture.
TEST(ImgJpeg, DecodesAtQuality95CloseToThePicture) {
    ImgStartup();
    TestTempDir dir;
    // Neither 33 nor 17 is a multiple of the 8-pixel JPEG block, so the second size tests partly
    // filled blocks.
    for (Coord2u size : {Coord2u{320, 200}, Coord2u{33, 17}}) {
        SCOPED_TRACE(size.x);
        TestImage image(GR_FORMAT_XRGB8888, size, 1);
        FillPhoto(image);
        CArray<uint8_t> out;
        ASSERT_EQ(ImgJpegSave(image.Bits(), nullptr, GR_FORMAT_XRGB8888, size, 1, &out), 1);
        std::string file = dir.File("shot.jpg"), ref = dir.File("shot.rgb");
        TestWriteBytes(file, out.Ptr(), out.Count());
        std::string rgb;
        for (size_t i = 0; i < size_t(size.x) * size.y; ++i)
            for (int c : {2, 1, 0})
                rgb.push_back(char(image.Level(0)[4 * i + c]));
        TestWriteFile(ref, rgb);

        std::istringstream pil(TestPil("jpeg " + file + " " + ref));
        unsigned w = 0, h = 0, quality = 0;
        double psnr = 0;
        pil >> w >> h >> quality >> psnr;
        EXPECT_EQ(w, size.x);
        EXPECT_EQ(h, size.y);
        EXPECT_EQ(quality, 95u);
        EXPECT_GE(psnr, 38.0);

        std::string ppm = TestRun("/usr/bin/djpeg -pnm " + file);
        std::ostringstream header;
        header << "P6\n" << size.x << " " << size.y << "\n255\n";
        ASSERT_EQ(ppm.substr(0, header.str().size()), header.str());
        EXPECT_EQ(ppm.size(), header.str().size() + rgb.size());
    }
}

// Only one level of XRGB 8888 with both sides non-zero is coded.
TEST(ImgJpeg, RefusedImages) {
    ImgStartup();
    TestImage argb(GR_FORMAT_ARGB8888, {8, 8});
    CArray<uint8_t> out;
    EXPECT_EQ(ImgJpegSave(argb.Bits(), nullptr, GR_FORMAT_ARGB8888, {8, 8}, 1, &out), 0);
    TestImage xrgb(GR_FORMAT_XRGB8888, {8, 8});
    EXPECT_EQ(ImgJpegSave(xrgb.Bits(), nullptr, GR_FORMAT_XRGB8888, {8, 8}, 2, &out), 0);
    EXPECT_EQ(ImgJpegSave(xrgb.Bits(), nullptr, GR_FORMAT_XRGB8888, {0, 8}, 1, &out), 0);
    EXPECT_EQ(ImgJpegSave(xrgb.Bits(), nullptr, GR_FORMAT_XRGB8888, {8, 0}, 1, &out), 0);
    // The refusals returned before touching the array, which is as empty as it started.
    EXPECT_EQ(out.Count(), 0u);
    ASSERT_EQ(ImgJpegSave(xrgb.Bits(), nullptr, GR_FORMAT_XRGB8888, {8, 8}, 1, &out), 1);
    ASSERT_GT(out.Count(), 4u);
    EXPECT_EQ(out.Ptr()[0], 0xFF);  // start of image
    EXPECT_EQ(out.Ptr()[1], 0xD8);
    EXPECT_EQ(out.Ptr()[out.Count() - 2], 0xFF);  // end of image
    EXPECT_EQ(out.Ptr()[out.Count() - 1], 0xD9);
}

}  // namespace
