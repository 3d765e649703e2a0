/*
 * Checks the shadow run codec against hand-worked byte sequences and random round trips, and the
 * light block encoder against squish's DXT5 decoder. EncodeRow and DecodeAlphas turn one row or
 * one block into a vector that can be compared whole. The last test has the bit writer of
 * trnbits.h fill a buffer that the bit reader reads back. The generators have fixed seeds, so a
 * failing round repeats on the next run.
 */
#include "engine/map/terrain/trnshadowcodec.h"

#include <squish.h>

#include <random>
#include <vector>

#include "engine/map/terrain/trnbits.h"
#include "testing/testing.h"

namespace {

std::vector<uint8_t> EncodeRow(const std::vector<int>& bits) {
    std::vector<uint8_t> row((bits.size() + 7) / 8);
    for (size_t i = 0; i < bits.size(); ++i)
        if (bits[i])
            row[i / 8] |= uint8_t(0x80 >> (i % 8));
    std::vector<uint8_t> out(4096);
    uint32_t length = 0;
    EXPECT_EQ(TrnShadowEncodeRows(row.data(), uint32_t(bits.size()), uint32_t(row.size()), 1, out.data(),
                                  uint32_t(out.size()), &length),
              1);
    out.resize(length);
    return out;
}

TEST(TrnShadowCodec, RowsEncodeAsRuns) {
    std::vector<int> zeros(272, 0), ones(272, 1), alternating(272);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = (i + 1) % 2;
    std::vector<int> long509(509, 0), mixed(300, 0);
    for (size_t i = 254; i < 300; ++i)
        mixed[i] = 1;
    // 272 zeros exceed one byte's 254, so 255 covers 254 bits without a flip and 18 the rest. The
    // ones take the same bytes after a 0 that flips the value.
    EXPECT_EQ(EncodeRow(zeros), (std::vector<uint8_t>{255, 18}));
    EXPECT_EQ(EncodeRow(ones), (std::vector<uint8_t>{0, 255, 18}));
    // A leading 0 and then one byte per bit make 273 bytes, the longest encoding a row of 272 bits
    // can have.
    std::vector<uint8_t> expect(273, 1);
    expect[0] = 0;
    EXPECT_EQ(EncodeRow(alternating), expect);
    EXPECT_EQ(EncodeRow(long509), (std::vector<uint8_t>{255, 255, 1}));
    // A run of exactly 254 ends in a plain byte, so the value flips.
    EXPECT_EQ(EncodeRow(mixed), (std::vector<uint8_t>{254, 46}));
}

TEST(TrnShadowCodec, RunsDecodeOnlyWhenTheyFillTheRow) {
    struct Case {
        std::vector<uint8_t> runs;
        uint32_t bits;
        int ok;
    } cases[] = {
        {{255, 255, 1}, 509, 1},
        {{255, 17}, 272, 0},   // 271 bits
        {{255, 19}, 272, 0},   // 273 bits
        {{255, 18}, 272, 1},
        {{0, 255, 18}, 272, 1},
        {{255}, 272, 0},       // the input ends inside the row
        {{}, 0, 1},            // a row of no bits is done at once
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> row((c.bits + 7) / 8 + 1, 0xCC);
        EXPECT_EQ(TrnShadowDecodeRows(uint32_t(c.runs.size()), c.runs.data(), row.data(), c.bits,
                                      uint32_t(row.size()), 1),
                  c.ok)
            << c.bits;
    }
    // 255, 255, 1: 509 zero bits.
    std::vector<uint8_t> row(65, 0xFF);
    // 509 bits end 5 bits into the 64th byte, yet that byte must come out 0, so the 3 spare bits
    // are cleared as well.
    const uint8_t runs[] = {255, 255, 1};
    ASSERT_EQ(TrnShadowDecodeRows(3, runs, row.data(), 509, 65, 1), 1);
    for (int i = 0; i < 64; ++i)
        EXPECT_EQ(row[i], 0) << i;
    EXPECT_EQ(row[64], 0xFF);  // past the row's 64 bytes nothing is written
}

TEST(TrnShadowCodec, ClearBitmapIs544BytesAndRandomBitmapsRoundTrip) {
    std::vector<uint8_t> bitmap(SHADOW_BITMAP_BYTES, 0), runs(272 * 273);  // room for the worst case
    uint32_t length = 0;
    TrnShadowEncodeRows(bitmap.data(), 272, 34, 272, runs.data(), uint32_t(runs.size()), &length);
    // No run carries over into the next row, so each of the 272 clear rows costs its own 255 and
    // 18.
    EXPECT_EQ(length, 544u);

    std::mt19937 rng(5);
    for (int round = 0; round < 6; ++round) {
        // From noise to long shadow runs.
        int density = 1 << round;
        // A density of 1 makes every byte random. At 32 only about one in 32 is, and the others
        // form bands of 7 rows, i / 34 being the row.
        for (size_t i = 0; i < bitmap.size(); ++i)
            bitmap[i] = uint8_t(rng() % density == 0 ? rng() : (i / 34 / 7 % 2 ? 0xFF : 0));
        ASSERT_EQ(TrnShadowEncodeRows(bitmap.data(), 272, 34, 272, runs.data(), uint32_t(runs.size()), &length), 1);
        std::vector<uint8_t> back(SHADOW_BITMAP_BYTES, 0x5A);
        ASSERT_EQ(TrnShadowDecodeRows(length, runs.data(), back.data(), 272, 34, 272), 1);
        EXPECT_EQ(back, bitmap) << round;
        // Any cut of the runs fails the decode rather than reading past them.
        ASSERT_EQ(TrnShadowDecodeRows(length - 1, runs.data(), back.data(), 272, 34, 272), 0);
    }
}

TEST(TrnShadowCodec, EncoderNeverWritesPastItsCapacity) {
    // 0x55 alternates from a first 0 bit, so a row needs 272 run bytes and the limit of 100 falls
    // inside the first. The buffer holds 300, so a write past the limit would show in out[100].
    std::vector<uint8_t> bitmap(SHADOW_BITMAP_BYTES, 0x55), out(300, 0);
    uint32_t length = 0;
    EXPECT_EQ(TrnShadowEncodeRows(bitmap.data(), 272, 34, 272, out.data(), 100, &length), 1);
    EXPECT_EQ(length, 100u);
    EXPECT_EQ(out[100], 0);
}

std::vector<uint8_t> DecodeAlphas(const uint8_t block[16]) {
    uint8_t rgba[64];
    squish::Decompress(rgba, block, squish::kDxt5);
    std::vector<uint8_t> alphas(16);
    for (int i = 0; i < 16; ++i)
        alphas[i] = rgba[4 * i + 3];
    return alphas;
}

TEST(TrnShadowCodec, LightBlocksDecodeWithinASeventhStep) {
    // Rows are 8 bytes apart and the block uses the left 4 columns, so half[9] is row 1, column 1
    // of the averages.
    uint8_t src[4 * 8], half[2 * 8], block[16];
    // Flat: equal endpoints, every code 0.
    for (uint8_t& v : src)
        v = 77;
    TrnEncodeAlphaBlock(src, 8, 0x12345678, block, half);
    EXPECT_EQ(block[0], 255 - 77);
    EXPECT_EQ(block[1], 255 - 77);
    for (int i = 2; i < 8; ++i)
        EXPECT_EQ(block[i], 0);
    EXPECT_EQ(block[8], 0x78);
    EXPECT_EQ(block[11], 0x12);
    EXPECT_EQ(half[0], 77);
    EXPECT_EQ(half[9], 77);
    // 0 and 255 only: codes 0 and 1, endpoints 255 and 0.
    for (int i = 0; i < 32; ++i)
        src[i] = (i % 8 + i / 8) % 2 ? 255 : 0;
    TrnEncodeAlphaBlock(src, 8, 0, block, half);
    EXPECT_EQ(block[0], 255);
    EXPECT_EQ(block[1], 0);
    uint64_t codes = 0;
    // The 16 codes of 3 bits form one little-endian 48-bit number, value i in bits 3i to 3i + 2.
    for (int i = 0; i < 6; ++i)
        codes |= uint64_t(block[2 + i]) << (8 * i);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ((codes >> (3 * i)) & 7, src[(i / 4) * 8 + i % 4] ? 1u : 0u) << i;
    EXPECT_EQ(half[0], 127);  // (0 + 255 + 255 + 0) / 4
    // Random blocks against an independent decoder.
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round) {
        int lo = int(rng() % 256), span = int(rng() % (256 - lo));
        for (uint8_t& v : src)
            v = uint8_t(lo + (span ? rng() % (span + 1) : 0));
        TrnEncodeAlphaBlock(src, 8, 0, block, half);
        std::vector<uint8_t> alphas = DecodeAlphas(block);
        // Codes lie a seventh of the span apart, so the nearest is at most span / 14 off, plus 1
        // for rounding: a span of 140 has steps of 20 and a tolerance of 11.
        int tolerance = span / 14 + 1;
        for (int i = 0; i < 16; ++i)
            ASSERT_LE(std::abs(int(alphas[i]) - (255 - src[(i / 4) * 8 + i % 4])), tolerance) << round;
        for (int q = 0; q < 4; ++q) {
            const uint8_t* p = src + (q / 2) * 16 + (q % 2) * 2;
            ASSERT_EQ(half[(q / 2) * 8 + q % 2], (p[0] + p[1] + p[8] + p[9]) / 4);
        }
    }
}

TEST(TrnShadowCodec, BitReaderAndWriterAgree) {
    std::mt19937 rng(3);
    std::vector<std::pair<uint32_t, unsigned>> values;
    std::vector<uint8_t> buffer(4096, 0);
    TrnBitWriter writer;
    writer.Open(buffer.data(), uint32_t(buffer.size()));
    unsigned totalBits = 0;
    for (int i = 0; i < 500; ++i) {
        // The reader refuses 32 bits, so widths stop at 31, and the mask keeps v within the n bits
        // the writer asserts. 500 values need at most 1938 of the 4096 bytes.
        unsigned n = 1 + rng() % 31;
        uint32_t v = rng() & ((1u << n) - 1);
        values.push_back({v, n});
        writer.Write(v, n);
        totalBits += n;
    }
    writer.Flush();
    EXPECT_EQ(uint32_t(writer.Position() - buffer.data()), (totalBits + 7) / 8);
    TrnBitReader reader;
    reader.Open(buffer.data(), (totalBits + 7) / 8);
    for (auto& [v, n] : values) {
        ASSERT_FALSE(reader.Exhausted());
        ASSERT_EQ(reader.Read(n), v);
    }
    // Align skips the padding that Flush left in the last byte, so that the consumed bytes equal
    // the written length.
    reader.Align();
    EXPECT_EQ(reader.ConsumedBytes(), (totalBits + 7) / 8);
    EXPECT_TRUE(reader.Exhausted());
    EXPECT_EQ(reader.Peek(8), 0u);  // past the end reads zeros
    EXPECT_ASSERT(reader.Skip(32), "bitCount < 8 * sizeof(dword)");
    EXPECT_ASSERT(reader.Read(0), "bitCount");
    EXPECT_ASSERT(writer.Write(4, 2), "!(value & ~((1 << bitCount) - 1))");
    // A writer never passes its end.
    uint8_t small[3] = {0, 0, 0xEE};
    // 31 bits need 4 bytes but the writer gets 2; the third is a guard.
    writer.Open(small, 2);
    writer.Write(0x7FFFFFFF, 31);
    writer.Flush();
    EXPECT_EQ(small[2], 0xEE);
    EXPECT_EQ(small[0], 0xFF);
}

}  // namespace
