/*
 * Tests KTEX and KTTX texture files held in memory: what the writer emits byte for byte, which
 * files the reader refuses, and how one level is expanded into a chain. Images are built in
 * TestImage objects, saved to a byte array, then read back through ReadBack, which identifies a
 * file before it allocates and fills a fresh image. MixedLevel makes block data the codings can
 * shrink without changing a bit, so saved and reloaded levels can be compared directly. Head and
 * Record build files by hand, with sizes and flags that need not be true. Random data comes from
 * fixed seeds, so a failure repeats.
 */
#include <cstring>

#include "base/rtl/array.h"
#include "engine/gr/grimage.h"
#include "engine/gr/img/imgtest.h"

namespace {

std::vector<uint8_t> Bytes(const CArray<uint8_t>& a) { return std::vector<uint8_t>(a.begin(), a.end()); }

// Writes an image and reads it back into a fresh one of the identified
// format, dims and level count.
struct RoundTrip {
    CArray<uint8_t> file;
    unsigned format = 0, levels = 0;
    Coord2u dims = {0, 0};
};

// Identification has to come first, because it supplies the format, dims and level count that the
// allocation and the read need. If it refuses the file, *out is left untouched. The caller deletes
// the image.
bool ReadBack(const std::vector<uint8_t>& file, TestImage** out) {
    unsigned format, levels;
    Coord2u dims;
    if (!ImgKtexIdentify(file.data(), file.size(), &format, &dims, &levels))
        return false;
    *out = new TestImage(format, dims);
    return ImgKtexRead(file.data(), file.size(), format, dims, levels, (*out)->Bits(), nullptr) == 1;
}

// Searches for a colour that survives a solid block unchanged, by feeding each decoded colour back
// into the encoder until it repeats. Only such a colour can be compared bit for bit after a file
// round trip: the block encoded from it decodes to the same colour, which encodes to the same
// block again.
uint32_t FixedSolidColor(uint32_t c, bool dxt1) {
    for (;;) {
        uint32_t half[2];
        ImgDxtEncodeSolidColor(half, c, dxt1);
        // Drops the top byte, since c holds only the 24 colour bits and the comparison would
        // otherwise depend on alpha.
        uint32_t back = ImgDxtGetSolidColor(half) & 0xFFFFFF;
        if (back == c)
            return c;
        c = back;
    }
}

TEST(ImgKtex, TransparentDxt1ChainIsFortyEightBytes) {
    TestImage img(GR_FORMAT_DXT1, {4, 4});
    // c0 <= c1 puts a DXT1 block in its three-colour mode, where index 3 is transparent. The index
    // word of all ones gives index 3 to each of the 16 pixels.
    for (unsigned n = 0; n < 3; ++n) {
        ByteStoreLe32(img.Level(n), 0x00010000);  // c0 = 0, c1 = 1
        ByteStoreLe32(img.Level(n) + 4, 0xFFFFFFFF);
    }
    CArray<uint8_t> file;
    ASSERT_EQ(ImgKtexSave(img.Bits(), nullptr, GR_FORMAT_DXT1, {4, 4}, 3, &file), 1);
    // The head takes 12 bytes: magic, format, then width and height as 16-bit little-endian
    // values. Each level adds a 12-byte record: its size including the size and flags fields,
    // flags 1, and one word. That word is 0xC0000000, read from the top bit: "1" for a run of one
    // block, "1" for transparent. In total 12 + 3 * 12 = 48 bytes.
    std::vector<uint8_t> expect = {'K', 'T', 'E', 'X', 'D', 'X', 'T', '1', 4, 0, 4, 0};
    for (int n = 0; n < 3; ++n)
        expect.insert(expect.end(), {12, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xC0});
    EXPECT_EQ(Bytes(file), expect);
    TestImage* back = nullptr;
    ASSERT_TRUE(ReadBack(expect, &back));
    for (unsigned n = 0; n < 3; ++n) {
        // The original end points 0 and 1 are not in the file, so the reader produces its own
        // canonical transparent block, c0 = 0xFFFE and c1 = 0xFFFF. The pixels are still
        // transparent, but the bytes differ from those saved.
        EXPECT_EQ(ByteLoadLe32(back->Level(n)), 0xFFFFFFFEu);
        EXPECT_EQ(ByteLoadLe32(back->Level(n) + 4), 0xFFFFFFFFu);
    }
    delete back;
}

TEST(ImgKtex, CodingsPayOrStayRaw) {
    // Random blocks: nothing to code, flags 0, exactly the raw blocks.
    TestImage noisy(GR_FORMAT_DXT5, {16, 16}, 1);
    std::vector<uint8_t> raw = TestRandomBytes(noisy.Size(0), 4);
    noisy.Fill(0, raw);
    CArray<uint8_t> file;
    ASSERT_EQ(ImgKtexSave(noisy.Bits(), nullptr, GR_FORMAT_DXT5, {16, 16}, 1, &file), 1);
    // A 16 x 16 level has 16 blocks of 16 bytes, 256 in all. With the 8 bytes of size and flags
    // the record is 264 bytes long, and the file 276.
    ASSERT_EQ(file.Count(), 12u + 8 + 256);
    EXPECT_EQ(ByteLoadLe32(file.Ptr() + 12), 264u);
    EXPECT_EQ(ByteLoadLe32(file.Ptr() + 16), 0u);
    // A fully transparent 256 x 256 DXT1 level: runs of 18 cost 3 bits.
    TestImage clear(GR_FORMAT_DXT1, {256, 256}, 1);
    for (size_t b = 0; b < clear.Size(0); b += 8) {
        ByteStoreLe32(clear.Level(0) + b, 0xFFFF0000);
        ByteStoreLe32(clear.Level(0) + b + 4, 0xFFFFFFFF);
    }
    ASSERT_EQ(ImgKtexSave(clear.Bits(), nullptr, GR_FORMAT_DXT1, {256, 256}, 1, &file), 1);
    // 256 x 256 pixels are 4096 blocks. 227 runs of 18 cover 4086 of them, and the last 10 take a
    // 6-bit run code and a value bit. That is 681 + 7 = 688 bits, rounded up to 22 words, so the
    // file is 12 + 8 + 88 = 108 bytes. No raw words follow, as each block is transparent.
    unsigned bits = 4096 / 18 * 3 + (6 + 1);  // 227 runs of 18, one of 10
    EXPECT_EQ(file.Count(), 12u + 8 + 4 * ((bits + 31) / 32));
}

// A level of every kind of block the codings know, in the canonical forms
// that read back bit for bit, mixed with random blocks.
std::vector<uint8_t> MixedLevel(unsigned format, size_t bytes, uint32_t seed) {
    std::vector<uint8_t> out = TestRandomBytes(bytes, seed);
    std::mt19937 rng(seed);
    unsigned blockBytes = format == GR_FORMAT_DXT1 || format == GR_FORMAT_DXTA ? 8 : 16;
    // True when a block begins with an alpha half: the 16-byte formats and DXTA. DXTN also passes
    // here and is excluded where the alpha is written.
    bool first = blockBytes == 16 || format == GR_FORMAT_DXTA;
    bool color = format != GR_FORMAT_DXTA;
    unsigned colorAt = format == GR_FORMAT_DXT1 ? 0 : 8;
    uint32_t solid = FixedSolidColor(0x3060A0, format == GR_FORMAT_DXT1);
    uint32_t half[2];
    ImgDxtEncodeSolidColor(half, solid, format == GR_FORMAT_DXT1);
    // Starts from random bytes and overwrites parts of some blocks. A kind that does not apply to
    // the format, and kind 3, leave the block random, so coded runs are broken up by raw blocks.
    for (size_t b = 0; b + blockBytes <= bytes; b += blockBytes) {
        uint8_t* p = out.data() + b;
        unsigned kind = rng() % 4;
        if (kind == 0 && first && format != GR_FORMAT_DXTN) {
            bool four = format == GR_FORMAT_DXT2 || format == GR_FORMAT_DXT3;
            // One alpha for the whole block, either 0 or 0x9C. The four-bit formats repeat the top
            // nibble, giving 0x99999999 in both words. The others store 0x9C as both end points
            // with all indices 0, giving 0x00009C9C and 0.
            uint32_t v = rng() % 2 ? 0 : 0x9C;
            ByteStoreLe32(p, four ? (v >> 4) * 0x11111111u : v | v << 8);
            ByteStoreLe32(p + 4, four ? (v >> 4) * 0x11111111u : 0);
        }
        if (kind == 1 && color) {
            ByteStoreLe32(p + colorAt, half[0]);
            ByteStoreLe32(p + colorAt + 4, half[1]);
        }
        if (kind == 2 && format == GR_FORMAT_DXT1) {
            // This is the exact form the reader gives a transparent block. Other end points with
            // the same pixels would come back changed and fail the comparison.
            ByteStoreLe32(p, 0xFFFFFFFE);
            ByteStoreLe32(p + 4, 0xFFFFFFFF);
        }
    }
    return out;
}

TEST(ImgKtex, EveryFormatRoundTrips) {
    for (unsigned format = GR_FORMAT_DXT1; format <= GR_FORMAT_DXTN; ++format) {
        // 12 x 20 has sides that are not powers of two, and 1 x 1 is smaller than a block, so
        // block counts must be rounded up.
        for (Coord2u dims : {Coord2u{64, 32}, Coord2u{12, 20}, Coord2u{1, 1}}) {
            TestImage img(format, dims);
            for (unsigned n = 0; n < img.Levels(); ++n)
                img.Fill(n, MixedLevel(format, img.Size(n), format * 100 + n));
            for (uint32_t magic : {KTEX_MAGIC, KTTX_MAGIC}) {
                CArray<uint8_t> file;
                ASSERT_EQ(ImgKtexWrite(img.Bits(), format, dims, img.Levels(), magic, &file), 1);
                // The size with nothing coded: the head, then 8 bytes and the raw blocks for each
                // level. Coding may shrink a file but must not make it larger than this.
                uint64_t raw = 12;
                for (unsigned n = 0; n < img.Levels(); ++n)
                    raw += 8 + img.Size(n);
                EXPECT_LE(file.Count(), raw);
                TestImage* back = nullptr;
                ASSERT_TRUE(ReadBack(Bytes(file), &back)) << format;
                for (unsigned n = 0; n < img.Levels(); ++n)
                    EXPECT_EQ(back->Bytes(n), img.Bytes(n)) << format << " level " << n;
                delete back;
            }
        }
    }
}

// The 64 x 64 blocks fall into four tiles of 32 x 32, each with a border two blocks wide. Blocks
// inside must return bit for bit. Border blocks are rebuilt from the blocks next to them inside
// the tile, so they are checked against a mirror image and not against what was saved.
TEST(ImgKtex, TerrainBordersAreMirroredFromInside) {
    TestImage img(GR_FORMAT_DXT3, {256, 256}, 1);
    img.Fill(0, TestRandomBytes(img.Size(0), 9));
    CArray<uint8_t> kttx, ktex;
    ASSERT_EQ(ImgKttxSave(img.Bits(), nullptr, GR_FORMAT_DXT3, {256, 256}, 1, &kttx), 1);
    ASSERT_EQ(ImgKtexSave(img.Bits(), nullptr, GR_FORMAT_DXT3, {256, 256}, 1, &ktex), 1);
    EXPECT_LT(kttx.Count(), ktex.Count());  // border blocks are not stored
    TestImage* back = nullptr;
    ASSERT_TRUE(ReadBack(Bytes(kttx), &back));
    auto word = [](const TestImage& t, uint32_t block, int w) {
        return ByteLoadLe32(t.Level(0) + block * 16 + 4 * w);
    };
    auto border = [](uint32_t v) { return v % 32 < 2 || v % 32 >= 30; };
    for (uint32_t y = 0; y < 64; ++y) {
        for (uint32_t x = 0; x < 64; ++x) {
            uint32_t b = y * 64 + x;
            if (!border(x) && !border(y)) {
                for (int w = 0; w < 4; ++w)
                    ASSERT_EQ(word(*back, b, w), word(img, b, w));
                continue;
            }
            // Flipping the low two bits reflects a block across the edge of the border: 0 and 1
            // come from 3 and 2, 30 and 31 from 29 and 28. In a corner both coordinates are
            // reflected.
            uint32_t sx = border(x) ? x ^ 3 : x, sy = border(y) ? y ^ 3 : y;
            uint32_t src = sy * 64 + sx;
            // Decode both and compare the pixels mirrored.
            uint32_t pb[16], ps[16], wb[4], ws[4];
            for (int w = 0; w < 4; ++w) {
                wb[w] = word(*back, b, w);
                ws[w] = word(img, src, w);
            }
            ImgDxtDecodeBlock(pb, wb, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_PLAIN);
            ImgDxtDecodeBlock(ps, ws, IMG_DXT_ALPHA_EXPLICIT, IMG_DXT_COLOR_PLAIN);
            for (int i = 0; i < 16; ++i) {
                int r = i / 4, c = i % 4;
                // The pixels inside the block turn round as well. Column 0 of block 0 takes column
                // 3 of block 3, so pixel 0 matches pixel 15, and pixel 7 matches pixel 8.
                // Mirroring moves the index bits, which is why decoded pixels are compared and not
                // words.
                int mr = border(y) ? 3 - r : r, mc = border(x) ? 3 - c : c;
                ASSERT_EQ(pb[i], ps[mr * 4 + mc]) << x << "," << y << " pixel " << i;
            }
        }
    }
    delete back;
    // Any other size or format is stored as KTEX stores it.
    TestImage small(GR_FORMAT_DXT3, {128, 128}, 1);
    small.Fill(0, TestRandomBytes(small.Size(0), 10));
    ASSERT_EQ(ImgKttxSave(small.Bits(), nullptr, GR_FORMAT_DXT3, {128, 128}, 1, &kttx), 1);
    ASSERT_EQ(ImgKtexSave(small.Bits(), nullptr, GR_FORMAT_DXT3, {128, 128}, 1, &ktex), 1);
    // Skips the four magic bytes, the only place where the two files may differ.
    EXPECT_EQ(std::vector<uint8_t>(kttx.begin() + 4, kttx.end()),
              std::vector<uint8_t>(ktex.begin() + 4, ktex.end()));
}

TEST(ImgKtex, IdentifyCountsRecordsOfTheChain) {
    TestImage img(GR_FORMAT_DXT1, {256, 256});
    CArray<uint8_t> file;
    ASSERT_EQ(ImgKtexSave(img.Bits(), nullptr, GR_FORMAT_DXT1, {256, 256}, 9, &file), 1);
    std::vector<uint8_t> bytes = Bytes(file);
    // Levels 256 down to 1 make 9 records, which completes the chain. Without a complete chain, a
    // leftover too short for a record head is refused, as "half a head" below shows.
    bytes.insert(bytes.end(), {1, 2, 3, 4, 5});  // after a complete chain: ignored
    unsigned format = 0, levels = 0;
    Coord2u dims;
    ASSERT_TRUE(ImgKtexIdentify(bytes.data(), bytes.size(), &format, &dims, &levels));
    EXPECT_EQ(format, unsigned(GR_FORMAT_DXT1));
    EXPECT_EQ(levels, 9u);
    EXPECT_TRUE(dims.x == 256 && dims.y == 256);
}

std::vector<uint8_t> Head(const char* magic, const char* fourcc, uint16_t w, uint16_t h) {
    std::vector<uint8_t> f(magic, magic + 4);
    f.insert(f.end(), fourcc, fourcc + 4);
    f.insert(f.end(), {uint8_t(w), uint8_t(w >> 8), uint8_t(h), uint8_t(h >> 8)});
    return f;
}
// Appends one record in little-endian order. The size field is taken from the caller and not
// worked out from words, so a test can state a wrong one. A truthful value is 8 plus 4 for each
// word.
void Record(std::vector<uint8_t>* f, uint32_t bytes, uint32_t flags, std::vector<uint32_t> words) {
    for (uint32_t v : {bytes, flags})
        for (int i = 0; i < 4; ++i)
            f->push_back(uint8_t(v >> (8 * i)));
    for (uint32_t v : words)
        for (int i = 0; i < 4; ++i)
            f->push_back(uint8_t(v >> (8 * i)));
}

TEST(ImgKtex, MalformedFilesAreRefused) {
    auto with = [](std::vector<uint8_t> f, uint32_t bytes, uint32_t flags, std::vector<uint32_t> w) {
        Record(&f, bytes, flags, w);
        return f;
    };
    // Each case is meant to break one rule. "record past the end" claims 17 bytes where 16 remain.
    // "half a head" has one good record, then 4 bytes where an 8 x 8 chain still expects another
    // level.
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    } cases[] = {
        {"short", Head("KTEX", "DXT1", 4, 4)},
        {"magic", with(Head("KTEY", "DXT1", 4, 4), 16, 0, {0, 0})},
        {"fourcc", with(Head("KTEX", "DXT6", 4, 4), 16, 0, {0, 0})},
        {"zero width", with(Head("KTEX", "DXT1", 0, 4), 16, 0, {0, 0})},
        {"too wide", with(Head("KTEX", "DXT1", 16385, 4), 16, 0, {0, 0})},
        {"record of 8", with(Head("KTEX", "DXT1", 4, 4), 8, 0, {0, 0})},
        {"record past the end", with(Head("KTEX", "DXT1", 4, 4), 17, 0, {0, 0})},
        {"flags", with(Head("KTEX", "DXT1", 4, 4), 16, 32, {0, 0})},
        {"half a head", with(Head("KTEX", "DXT1", 8, 8), 16, 0, {0, 0, 0x10})},
    };
    for (const Case& c : cases)
        EXPECT_FALSE(ImgKtexIdentify(c.file.data(), c.file.size(), nullptr, nullptr, nullptr)) << c.what;
    EXPECT_FALSE(ImgKtexIdentify(nullptr, 100, nullptr, nullptr, nullptr));

    // A run that reaches past the level's only block stops there.
    std::vector<uint8_t> longRun = with(Head("KTEX", "DXT1", 4, 4), 12, 1, {0x60000000});  // "01" + "1"
    TestImage* back = nullptr;
    ASSERT_TRUE(ReadBack(longRun, &back));
    EXPECT_EQ(ByteLoadLe32(back->Level(0) + 4), 0xFFFFFFFFu);  // the block is transparent
    delete back;
    // A record of 9 to 11 bytes has no whole word: its stream reads as zeros
    // (a run of 17 of value 0, cut at the block), then raw words as zeros.
    std::vector<uint8_t> tiny = with(Head("KTEX", "DXT1", 4, 4), 10, 8, {});
    tiny.insert(tiny.end(), {0xAB, 0xCD});
    back = nullptr;
    ASSERT_TRUE(ReadBack(tiny, &back));
    EXPECT_EQ(back->Bytes(0), std::vector<uint8_t>(8, 0));
    delete back;
    // Flags 0 with fewer raw words than blocks: the missing words read as 0.
    std::vector<uint8_t> shortRaw = with(Head("KTEX", "DXT1", 4, 4), 12, 0, {0x12345678});
    back = nullptr;
    ASSERT_TRUE(ReadBack(shortRaw, &back));
    EXPECT_EQ(ByteLoadLe32(back->Level(0)), 0x12345678u);
    EXPECT_EQ(ByteLoadLe32(back->Level(0) + 4), 0u);
    delete back;
}

TEST(ImgKtex, WriteRefusesWhatItCannotStore) {
    TestImage img(GR_FORMAT_ARGB8888, {4, 4});
    CArray<uint8_t> file;
    // The byte 42 is a marker. Each refused save must leave the array as it was, neither cleared
    // nor partly written.
    file.Add(42);
    EXPECT_EQ(ImgKtexSave(img.Bits(), nullptr, GR_FORMAT_ARGB8888, {4, 4}, 1, &file), 0);
    EXPECT_EQ(ImgKtexSave(img.Bits(), nullptr, GR_FORMAT_DXT1, {4, 4}, 0, &file), 0);
    // The head keeps each side in 16 bits, where 65536 would wrap to 0.
    EXPECT_EQ(ImgKtexSave(img.Bits(), nullptr, GR_FORMAT_DXT1, {65536, 4}, 1, &file), 0);
    ASSERT_EQ(file.Count(), 1u);
    EXPECT_EQ(file[0], 42);
}

TEST(ImgKtex, BloatExpandsADownloadToItsChain) {
    // A 64 x 32 DXT1 download of one level, from a smooth picture.
    TestImage argb(GR_FORMAT_ARGB8888, {64, 32}, 1), dxt(GR_FORMAT_DXT1, {64, 32}, 1);
    // Red rises by 4 per column and green by 8 per row, with blue 0. The means are 4 * 31.5 = 126
    // and 8 * 15.5 = 124, the values expected of the smallest level at the end.
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 64; ++x)
            ByteStoreLe32(argb.Level(0) + (y * 64 + x) * 4, 0xFF000000u | (x * 4) << 16 | (y * 8) << 8);
    ImgBlt(dxt.Bits(), nullptr, GR_FORMAT_DXT1, nullptr, argb.Bits(), nullptr, GR_FORMAT_ARGB8888,
           nullptr, {64, 32}, 1, 0, nullptr);
    CArray<uint8_t> download;
    ASSERT_EQ(ImgKtexSave(dxt.Bits(), nullptr, GR_FORMAT_DXT1, {64, 32}, 1, &download), 1);

    CArray<uint8_t> whole, stepwise;
    ASSERT_EQ(GrImageBloatKtex(download.Count(), download.Ptr(), &whole, nullptr), 1);
    void* state = nullptr;
    int calls = 0;
    // With a state pointer each call does one step and keeps state non-null while work remains.
    // The call that finishes sets it back to null and is not counted. With a null state pointer,
    // as above, a single call does all the steps, and both ways must give the same bytes.
    while (GrImageBloatKtex(download.Count(), download.Ptr(), &stepwise, &state) && state)
        ++calls;
    EXPECT_EQ(state, nullptr);
    // Load, convert, 6 levels built, 6 converted back, then the write.
    EXPECT_EQ(calls, 1 + 1 + 6 + 6);
    EXPECT_EQ(Bytes(whole), Bytes(stepwise));

    TestImage* back = nullptr;
    ASSERT_TRUE(ReadBack(Bytes(whole), &back));
    EXPECT_EQ(back->Levels(), 7u);
    EXPECT_EQ(back->Bytes(0), dxt.Bytes(0));  // the downloaded level as it was
    // The 1 x 1 level is about the picture's mean colour.
    TestImage last(GR_FORMAT_ARGB8888, {1, 1}, 1);
    // ImgBlt takes a table of level pointers, so the last level is passed as a table with one
    // entry. Even at 1 x 1 it is a whole DXT1 block.
    const uint8_t* in[1] = {back->Level(6)};
    ImgBlt(last.Bits(), nullptr, GR_FORMAT_ARGB8888, nullptr, in, nullptr, GR_FORMAT_DXT1, nullptr,
           {1, 1}, 1, 0, nullptr);
    uint32_t p = last.Pixel32(0, 0, 0);
    // The margin leaves room for the loss from filtering six times and from DXT1's coarse end
    // points.
    EXPECT_NEAR(double((p >> 16) & 0xFF), 126, 12);
    EXPECT_NEAR(double((p >> 8) & 0xFF), 124, 12);
    delete back;
}

TEST(ImgKtex, BloatRefusesWhatItCannotExpand) {
    CArray<uint8_t> out;
    void* state = nullptr;
    // The magic is right but the four bytes after it name no format, so the refusal has to come
    // from checking past the magic.
    const char junk[] = "KTEX but nothing else of a texture";
    EXPECT_EQ(GrImageBloatKtex(sizeof junk, junk, &out, &state), 0);
    // A refusal leaves no state behind, so the caller has nothing to continue or release.
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(GrImageBloatKtex(3, "KTE", &out, nullptr), 0);
    // A KTTX file is not expanded, nor a texture of several levels.
    TestImage img(GR_FORMAT_DXT1, {8, 8});
    CArray<uint8_t> file;
    ASSERT_EQ(ImgKttxSave(img.Bits(), nullptr, GR_FORMAT_DXT1, {8, 8}, 1, &file), 1);
    EXPECT_EQ(GrImageBloatKtex(file.Count(), file.Ptr(), &out, nullptr), 0);
    ASSERT_EQ(ImgKtexSave(img.Bits(), nullptr, GR_FORMAT_DXT1, {8, 8}, 2, &file), 1);
    EXPECT_EQ(GrImageBloatKtex(file.Count(), file.Ptr(), &out, &state), 0);
    EXPECT_EQ(state, nullptr);
    // Saving by extension: case is ignored, unknown extensions write nothing.
    EXPECT_EQ(GrImageSave(&out, "tex/rock.KTEX", img.Bits(), nullptr, GR_FORMAT_DXT1, {8, 8}, 0), 1);
    EXPECT_EQ(ByteLoadLe32(out.Ptr()), KTEX_MAGIC);
    EXPECT_EQ(GrImageSave(&out, "rock.jpeg", img.Bits(), nullptr, GR_FORMAT_DXT1, {8, 8}, 0), 0);
}

}  // namespace
