/*
 * Checks the DXT block coder in three ways: exact words and colours for its own rules, comparison
 * with libsquish block by block, and whole images read back through Pillow. Pixels are 32-bit
 * words with alpha in the top byte, then red, green and blue, so the RGBA bytes of both outside
 * decoders are repacked before they are compared. MakeImage supplies repeatable 64 x 64 pictures,
 * and Rmse cuts them into 4x4 blocks, runs a coder passed in as a callable and scores the result.
 * Random input comes from fixed seeds, so a failure repeats. The tests share no state, but the
 * last one needs a Python with Pillow.
 */
#include <squish.h>

#include <cmath>

#include "engine/gr/img/imgtest.h"

namespace {

// Packs two 565 end points the way a colour half stores them, color0 in the low 16 bits. Nothing
// is masked, so a c0 wider than 16 bits would spill into c1.
uint32_t Word0(uint32_t c0, uint32_t c1) { return c0 | c1 << 16; }

// ---------------------------------------------------------------- the coder's own rules

TEST(ImgDxt, TransparentBlockKeepsTheFirstColour) {
    uint32_t px[16], half[4];
    unsigned count = 0;
    for (auto& p : px)
        p = 0x00FF0000;  // red, alpha 0
    ImgDxtEncodeBlock(half, &count, px, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN);
    EXPECT_EQ(count, 2u);
    // Red is 0xF800 in 565. The pair has color0 one below color1, which selects three-colour mode,
    // and the index word of all ones gives each pixel index 3, the transparent entry.
    EXPECT_EQ(half[0], Word0(0xF7FF, 0xF800));
    EXPECT_EQ(half[1], 0xFFFFFFFFu);
    for (auto& p : px)
        p = 0x10000000;  // black, alpha 16
    ImgDxtEncodeBlock(half, &count, px, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN);
    // Black is 0 in 565 and nothing lies below it, so here color1 goes up to 1 instead. The order
    // color0 < color1 still holds.
    EXPECT_EQ(half[0], Word0(0, 1));
}

TEST(ImgDxt, BlocksWithAlphaHalvesAreAlwaysFourColour) {
    std::mt19937 rng(7);
    for (int n = 0; n < 200; ++n) {
        uint32_t px[16], block[4];
        unsigned count = 0;
        uint32_t base = rng();
        for (auto& p : px)
            p = (n & 1) ? rng() : base;  // random and uniform blocks
        // The two selectors are independent: n & 1 picks random or uniform pixels and n % 3 the
        // alpha coding, so any six successive rounds cover all four pairings.
        ImgDxtEncodeBlock(block, &count, px, n % 3 ? IMG_DXT_ALPHA_INTERP : IMG_DXT_ALPHA_EXPLICIT,
                          IMG_DXT_COLOR_PLAIN);
        ASSERT_EQ(count, 4u);
        // The colour half follows the two alpha words, so its end points are in block[2]. The
        // comparison is strict: even a uniform block, where equal end points would seem natural,
        // must keep color0 above color1.
        EXPECT_GT(block[2] & 0xFFFF, block[2] >> 16) << n;
    }
}

TEST(ImgDxt, SolidColourAndSolidAlpha) {
    uint32_t half[2];
    ImgDxtEncodeSolidColor(half, 0x00FFFFFF, false);
    // White is 0xFFFF and index 0 everywhere selects it. The second end point is not used by any
    // pixel; it is one lower only to keep color0 > color1.
    EXPECT_EQ(half[0], Word0(0xFFFF, 0xFFFE));
    EXPECT_EQ(half[1], 0u);
    // Every colour decodes to itself as closely as 565 endpoints allow:
    // within 4 in red and blue, 2 in green (three-colour DXT1 means too).
    std::mt19937 rng(3);
    for (int n = 0; n < 500; ++n) {
        uint32_t color = rng() & 0xFFFFFF;
        for (bool dxt1 : {false, true}) {
            ImgDxtEncodeSolidColor(half, color, dxt1);
            uint32_t got = ImgDxtGetSolidColor(half);
            ASSERT_NE(got, 0u);
            for (int c = 0; c < 3; ++c) {
                int d = int((got >> (8 * c)) & 0xFF) - int((color >> (8 * c)) & 0xFF);
                EXPECT_LE(std::abs(d), c == 1 ? 2 : 4) << std::hex << color << " " << got;
            }
            // The order is demanded only when dxt1 is false. With dxt1 true the encoder may also
            // pick a three-colour block, whose mean entry needs color0 <= color1.
            if (!dxt1) {
                EXPECT_GT(half[0] & 0xFFFF, half[0] >> 16);
            }
        }
    }
    ImgDxtEncodeSolidAlpha(half, 0x80);
    // Both end points are 0x80 in the low 16 bits. The zero bits above them and in half[1] are the
    // codes, so each pixel takes the first end point.
    EXPECT_EQ(half[0], 0x8080u);
    EXPECT_EQ(half[1], 0u);
    EXPECT_ASSERT(ImgDxtEncodeSolidAlpha(half, 256), "alpha <= 0xff");
}

TEST(ImgDxt, InterpolatedAlphaModes) {
    uint32_t px[16], half[2];
    // Only 0 and 255: six-value mode with a0 = 254, a1 = 255.
    for (int i = 0; i < 16; ++i)
        px[i] = i & 1 ? 0xFF000000 : 0;
    ImgDxtEncodeAlpha8(half, px);
    // The low byte is a0 = 0xFE and the next a1 = 0xFF. Because a0 <= a1 the block is in six-value
    // mode, where code 6 means exactly 0 and code 7 exactly 255.
    EXPECT_EQ(half[0] & 0xFFFF, 0xFFFEu);
    // The 48 code bits start at bit 16 of the half, so they are joined into one number first.
    // Pixel 5 uses bits 15 to 17 of it and straddles the two words.
    uint64_t codes = (half[0] >> 16) | uint64_t(half[1]) << 16;
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ((codes >> (3 * i)) & 7, i & 1 ? 7u : 6u);
    // Spread from 10 to 200: eight-value mode, a0 = 200, a1 = 10, and the
    // decoded alphas stay close.
    for (int i = 0; i < 16; ++i)
        px[i] = uint32_t(10 + i * 190 / 15) << 24;
    ImgDxtEncodeAlpha8(half, px);
    EXPECT_EQ(half[0] & 0xFFFF, 200u | 10u << 8);
    uint32_t back[16] = {};
    // Eight values from 10 to 200 are 190 / 7, about 27, apart. The nearest one is thus at most
    // about 13.6 away, which is where the limit of 14 comes from.
    ImgDxtDecodeAlpha8(back, half);
    for (int i = 0; i < 16; ++i)
        EXPECT_LE(std::abs(int(back[i] >> 24) - int(px[i] >> 24)), 14) << i;
    // Explicit alpha: (A x 15 + 128) / 255 and back as n x 17.
    for (int i = 0; i < 16; ++i)
        px[i] = uint32_t(i * 17) << 24 | 0x123456;
    ImgDxtEncodeAlpha4(half, px);
    // For alpha i * 17 the formula gives (255 * i + 128) / 255 = i, so pixel i stores the digit i,
    // with pixel 0 in the lowest four bits.
    EXPECT_EQ(half[0], 0x76543210u);
    EXPECT_EQ(half[1], 0xFEDCBA98u);
    // back still holds the alphas of the eight-value decode, so the exact matches below also
    // require the decoder to replace the alpha byte and not merely OR into it.
    ImgDxtDecodeAlpha4(back, half);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(back[i] >> 24, uint32_t(i * 17));
}

TEST(ImgDxt, DecodeRulesOfThisProgram) {
    uint32_t px[16];
    // Three-colour DXT1, all index 3: the mean colour, transparent.
    uint32_t b1[2] = {Word0(0x0000, 0xFFFF), 0xFFFFFFFF};
    ImgDxtDecodeBlock(px, b1, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN);
    // The mean of 0 and 255 is 127.5, which rounds up to 0x80.
    EXPECT_EQ(px[0], 0x00808080u);
    // Four-colour entries round: 170 and 85.
    uint32_t b2[2] = {Word0(0xFFFF, 0x0000), 0xE4E4E4E4};  // indices 0 1 2 3
    ImgDxtDecodeBlock(px, b2, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN);
    EXPECT_EQ(px[2], 0xFFAAAAAAu);
    EXPECT_EQ(px[3], 0xFF555555u);
    // With an alpha half the colour half has no transparency.
    uint32_t b3[4] = {0x88888888, 0x88888888, Word0(0x0000, 0xFFFF), 0xFFFFFFFF};
    ImgDxtDecodeBlock(px, b3, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_PLAIN);
    // The same end points and indices as b1, but alpha now comes from the explicit half: digit 8
    // becomes 8 x 17 = 0x88, while the colour is still the mean.
    EXPECT_EQ(px[5], 0x88808080u);
    // Premultiplied: 66 at alpha 136 becomes 124; 255 clamps.
    uint32_t b4[4] = {0x88888888, 0x88888888, Word0(0xFFFF, 0x0000), 0};
    ImgDxtDecodeBlock(px, b4, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_PREMULTIPLIED);
    // Dividing the alpha back out gives 255 x 255 / 136, about 478, so each colour channel stops
    // at 255. Alpha itself stays 0x88.
    EXPECT_EQ(px[0], 0x88FFFFFFu);
    EXPECT_ASSERT(ImgDxtDecodeBlock(px, b4, IMG_DXT_ALPHA_NONE, IMG_DXT_COLOR_PLAIN),
                  "No valid case for switch variable 'alphaEnc'");
}

// ---------------------------------------------------------------- against libsquish

void SquishDecode(uint32_t px[16], const void* block, int flags) {
    // libsquish writes R, G, B, A bytes for each pixel; they are reordered into ARGB words here.
    // The flags must name the block's format, since they decide whether 8 or 16 bytes are read.
    uint8_t rgba[64];
    squish::Decompress(rgba, block, flags);
    for (int i = 0; i < 16; ++i)
        px[i] = uint32_t(rgba[4 * i + 3]) << 24 | uint32_t(rgba[4 * i]) << 16 |
                uint32_t(rgba[4 * i + 1]) << 8 | rgba[4 * i + 2];
}

int MaxChannelDiff(uint32_t a, uint32_t b, bool withAlpha) {
    int worst = 0;
    // Alpha is the top byte and so comes last; leaving it out only shortens the loop. The bytes
    // become int before subtracting, so a negative difference does not wrap.
    for (int c = 0; c < (withAlpha ? 4 : 3); ++c)
        worst = std::max(worst, std::abs(int((a >> (8 * c)) & 0xFF) - int((b >> (8 * c)) & 0xFF)));
    return worst;
}

// Random blocks decode within 1 per channel of libsquish. Where this
// program's rules differ on purpose the comparison is narrowed, by name:
// - DXT1 index 3 of a three-colour block: libsquish gives transparent
//   black, this program the mean colour with alpha 0 (only alpha compared);
// - DXT3 and DXT5 colour halves with color0 <= color1: libsquish
//   interpolates four colours, this program uses the three-colour entries
//   without transparency (such blocks are made four-colour here and the
//   difference is checked in DecodeRulesOfThisProgram).
TEST(ImgDxt, DecodesRandomBlocksLikeLibsquish) {
    std::mt19937 rng(11);
    for (int n = 0; n < 3000; ++n) {
        // Braced initialisers run left to right, so the four draws land in the words in a fixed
        // order and the seed gives the same blocks each time.
        uint32_t words[4] = {uint32_t(rng()), uint32_t(rng()), uint32_t(rng()), uint32_t(rng())};
        uint32_t ours[16], theirs[16];
        int kind = n % 3;
        if (kind == 0) {
            ImgDxtDecodeBlock(ours, words, IMG_DXT_ALPHA_1BIT, IMG_DXT_COLOR_PLAIN);
            uint8_t bytes[8];
            ByteStoreLe32(bytes, words[0]);
            ByteStoreLe32(bytes + 4, words[1]);
            SquishDecode(theirs, bytes, squish::kDxt1);
            // Equal end points count as three-colour too, hence <= and not <.
            bool three = (words[0] & 0xFFFF) <= (words[0] >> 16);
            for (int i = 0; i < 16; ++i) {
                bool transparent = three && ((words[1] >> (2 * i)) & 3) == 3;
                if (transparent)
                    EXPECT_EQ(ours[i] >> 24, 0u);
                else
                    EXPECT_LE(MaxChannelDiff(ours[i], theirs[i], true), 1) << n << " " << i;
            }
            continue;
        }
        // Forces color0 > color1. Flipping the lowest bit separates equal values and stays within
        // 16 bits, where adding 1 to 0xFFFF would not: 0xFFFF twice becomes 0xFFFF and 0xFFFE. The
        // bytes for libsquish are made after this, so both decoders see the same block.
        uint32_t c0 = words[2] & 0xFFFF, c1 = words[2] >> 16;
        if (c0 == c1)
            c0 ^= 1;
        words[2] = c0 > c1 ? Word0(c0, c1) : Word0(c1, c0);
        uint8_t bytes[16];
        for (int w = 0; w < 4; ++w)
            ByteStoreLe32(bytes + 4 * w, words[w]);
        unsigned enc = kind == 1 ? IMG_DXT_ALPHA_EXPLICIT : IMG_DXT_ALPHA_INTERP;
        ImgDxtDecodeBlock(ours, words, enc, IMG_DXT_COLOR_PLAIN);
        SquishDecode(theirs, bytes, kind == 1 ? squish::kDxt3 : squish::kDxt5);
        for (int i = 0; i < 16; ++i)
            EXPECT_LE(MaxChannelDiff(ours[i], theirs[i], true), 1) << n << " " << i;
    }
}

// Test images of 64 x 64: a smooth gradient, a photo-like texture (octaves
// of value noise with hue changes and hard edges) and an alpha ramp.
std::vector<uint32_t> MakeImage(int kind, uint32_t seed) {
    const int N = 64;
    std::vector<uint32_t> img(N * N);
    std::mt19937 rng(seed);
    float grid[5][9][9];
    for (auto& octave : grid)
        for (auto& row : octave)
            for (float& v : row)
                v = float(rng() % 1000) / 1000.0f;
    // Bilinear noise from octave o, which has 2^o cells across the image. For o = 2 and x = 24, fx
    // is 1.5, halfway between lattice columns 1 and 2. Octave 4 needs 17 lattice points, so the
    // indices wrap at 9.
    auto noise = [&](int o, float x, float y) {
        int cells = 1 << o;
        float fx = x * cells / N, fy = y * cells / N;
        int ix = int(fx), iy = int(fy);
        float tx = fx - ix, ty = fy - iy;
        auto g = [&](int a, int b) { return grid[o][a % 9][b % 9]; };
        float top = g(ix, iy) * (1 - tx) + g(ix + 1, iy) * tx;
        float bottom = g(ix, iy + 1) * (1 - tx) + g(ix + 1, iy + 1) * tx;
        return top * (1 - ty) + bottom * ty;
    };
    for (int y = 0; y < N; ++y) {
        for (int x = 0; x < N; ++x) {
            uint32_t r, g, b, a = 255;
            if (kind == 0) {
                r = x * 4, g = y * 4, b = (x + y) * 2;
            } else {
                float v = 0, w = 1, sum = 0;
                for (int o = 1; o < 5; ++o, w *= 0.55f) {
                    v += noise(o, float(x), float(y)) * w;
                    sum += w;
                }
                // Dividing by the sum of the weights brings v back to the 0 to 1 range that the
                // colour formulas expect.
                v /= sum;
                float hue = noise(2, float(y), float(x));
                // A checkerboard of 16 x 21 cells. As 21 is not a multiple of 4, its horizontal
                // edges cut through blocks, while the vertical ones fall between them.
                bool edge = (x / 16 + y / 21) & 1;
                r = uint32_t(std::min(255.0f, v * 255 * (0.6f + 0.4f * hue)));
                g = uint32_t(std::min(255.0f, v * 220 + (edge ? 30 : 0)));
                b = uint32_t(std::min(255.0f, (1 - v) * 160 * hue + 40));
                // At most 252 + 2 = 254. This bound matters because alpha, unlike the colours, is
                // not clamped before it is shifted into the top byte.
                if (kind == 2)
                    a = uint32_t(x * 4 + (rng() % 3));
            }
            img[y * N + x] = a << 24 | std::min(r, 255u) << 16 | std::min(g, 255u) << 8 |
                             std::min(b, 255u);
        }
    }
    return img;
}

// RMSE over the channels of every pixel after coding block by block.
template <class Code>
double Rmse(const std::vector<uint32_t>& img, bool withAlpha, Code code) {
    double sum = 0;
    for (int by = 0; by < 16; ++by) {
        for (int bx = 0; bx < 16; ++bx) {
            // The 64-pixel row length is fixed here, so img must be 64 x 64. Block bx = 2, by = 1,
            // pixel 6 reads row 5, column 10. code must fill all of out, which starts
            // uninitialised.
            uint32_t px[16], out[16];
            for (int i = 0; i < 16; ++i)
                px[i] = img[(by * 4 + i / 4) * 64 + bx * 4 + i % 4];
            code(px, out);
            for (int i = 0; i < 16; ++i)
                for (int c = 0; c < (withAlpha ? 4 : 3); ++c) {
                    double d = double((px[i] >> (8 * c)) & 0xFF) - double((out[i] >> (8 * c)) & 0xFF);
                    sum += d * d;
                }
        }
    }
    return std::sqrt(sum / (64.0 * 64 * (withAlpha ? 4 : 3)));
}

TEST(ImgDxt, EncoderQualityWithinAQuarterOfLibsquishClusterFit) {
    for (int kind = 0; kind < 3; ++kind) {
        for (bool dxt5 : {false, true}) {
            if (kind == 2 && !dxt5)
                continue;  // the alpha ramp is for DXT5
            std::vector<uint32_t> img = MakeImage(kind, 100 + kind);
            double ours = Rmse(img, dxt5, [&](const uint32_t* in, uint32_t* out) {
                uint32_t px[16], block[4];
                unsigned count;
                // Rmse compares against the array behind in after this call, so the encoder works
                // on a copy and cannot change the reference.
                std::copy(in, in + 16, px);
                unsigned enc = dxt5 ? IMG_DXT_ALPHA_INTERP : IMG_DXT_ALPHA_1BIT;
                ImgDxtEncodeBlock(block, &count, px, enc, IMG_DXT_COLOR_PLAIN);
                ImgDxtDecodeBlock(out, block, enc, IMG_DXT_COLOR_PLAIN);
            });
            double theirs = Rmse(img, dxt5, [&](const uint32_t* in, uint32_t* out) {
                uint8_t rgba[64], block[16];
                for (int i = 0; i < 16; ++i) {
                    rgba[4 * i] = uint8_t(in[i] >> 16);
                    rgba[4 * i + 1] = uint8_t(in[i] >> 8);
                    rgba[4 * i + 2] = uint8_t(in[i]);
                    rgba[4 * i + 3] = uint8_t(in[i] >> 24);
                }
                int flags = (dxt5 ? squish::kDxt5 : squish::kDxt1) | squish::kColourClusterFit;
                squish::Compress(rgba, block, flags);
                // Each encoder is scored through its own library's decoder, so the ratio covers
                // both round trips, including the small rounding differences between the decoders.
                SquishDecode(out, block, flags);
            });
            std::printf("encoder RMSE, image %d %s: ours %.3f, libsquish cluster fit %.3f, ratio %.3f\n",
                        kind, dxt5 ? "DXT5" : "DXT1", ours, theirs, ours / theirs);
            EXPECT_LE(ours, theirs * 1.25) << kind << (dxt5 ? " DXT5" : " DXT1");
        }
    }
}

// ---------------------------------------------------------------- against Pillow's DDS reader

std::string DdsFile(const std::string& fourcc, uint32_t w, uint32_t h, const std::vector<uint8_t>& data) {
    // 128 bytes are the 4-byte magic and the 124-byte header, and the offsets below count from the
    // magic. Fields not set stay zero. fourcc must hold at least four characters, as four are
    // copied.
    std::vector<uint8_t> f(128);
    auto put = [&](size_t at, uint32_t v) { ByteStoreLe32(f.data() + at, v); };
    std::memcpy(f.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);
    // The header stores height before width.
    put(12, h);
    put(16, w);
    put(20, uint32_t(data.size()));
    put(76, 32);   // pixel format size
    put(80, 0x4);  // fourcc present
    std::memcpy(f.data() + 84, fourcc.data(), 4);
    put(108, 0x1000);
    f.insert(f.end(), data.begin(), data.end());
    return std::string(f.begin(), f.end());
}

TEST(ImgDxt, WholeImagesDecodeLikePillow) {
    struct Case {
        unsigned format;
        const char* fourcc;
    } cases[] = {{GR_FORMAT_DXT1, "DXT1"}, {GR_FORMAT_DXT3, "DXT3"}, {GR_FORMAT_DXT5, "DXT5"}};
    TestTempDir dir;
    for (const Case& c : cases) {
        // An encoded photo-like image, so the blocks are realistic, plus
        // transparent pixels for DXT1.
        std::vector<uint32_t> img = MakeImage(c.format == GR_FORMAT_DXT1 ? 1 : 2, 5);
        // 64 is 1 modulo 7, so pixel (x, y) is cleared when x + y is a multiple of 7. Within a 4x4
        // block x + y takes seven successive values, so each block mixes one to four transparent
        // pixels with opaque ones.
        if (c.format == GR_FORMAT_DXT1)
            for (int i = 0; i < 64 * 64; i += 7)
                img[i] &= 0x00FFFFFF;
        TestImage src(GR_FORMAT_ARGB8888, {64, 64}, 1), dxt(c.format, {64, 64}, 1),
            back(GR_FORMAT_ARGB8888, {64, 64}, 1);
        MemCopy(src.Level(0), img.data(), img.size() * 4);
        ImgBlt(dxt.Bits(), nullptr, c.format, nullptr, src.Bits(), nullptr, GR_FORMAT_ARGB8888,
               nullptr, {64, 64}, 1, 0, nullptr);
        // back and Pillow both decode the same dxt blocks, so the encoder's loss cancels out and
        // only decoding differences remain.
        ImgBlt(back.Bits(), nullptr, GR_FORMAT_ARGB8888, nullptr, dxt.Bits(), nullptr, c.format,
               nullptr, {64, 64}, 1, 0, nullptr);
        std::string path = dir.File(std::string(c.fourcc) + ".dds");
        TestWriteFile(path, DdsFile(c.fourcc, 64, 64, dxt.Bytes(0)));
        // The pixels go through the binary stdout buffer, since text output could alter bytes. The
        // path sits inside single quotes in the Python code, so it must not contain one.
        std::string rgba = TestRun(std::string(TestPython()) +
                                   " -c \"import sys; from PIL import Image; "
                                   "sys.stdout.buffer.write(Image.open('" + path +
                                   "').convert('RGBA').tobytes())\"");
        // Must stop the test here: the loop below reads 16384 bytes without checking the length.
        ASSERT_EQ(rgba.size(), 64u * 64 * 4) << "Pillow could not read " << c.fourcc;
        int worst = 0;
        for (int i = 0; i < 64 * 64; ++i) {
            auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + 4 * i;
            uint32_t theirs = uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            uint32_t ours = back.Pixel32(0, i % 64, i / 64);
            // Skipped only when both alphas are 0. If just one decoder calls the pixel
            // transparent, the alpha difference still counts.
            if (!(ours >> 24) && !(theirs >> 24))
                continue;  // transparent: the colour differs by rule (see above)
            worst = std::max(worst, MaxChannelDiff(ours, theirs, true));
        }
        EXPECT_LE(worst, 1) << c.fourcc;
    }
}

}  // namespace
