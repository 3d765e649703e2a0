/*
 * Feeds hand-built bit streams to the height decoder and its Huffman reader and compares the
 * results with heights worked out by hand. Most tests fill 64 sub-blocks of 16 coefficients, have
 * trntest::PutBlock encode them, and pass the bytes to DecodeOne or straight to TrnHeightDecode.
 * Damaged tables are written field by field instead, so that each one breaks a chosen rule of the
 * format. Output is in block order, so the test with several blocks reorders it into rows before
 * it looks at single samples.
 */
#include "engine/map/terrain/trnheightcodec.h"

#include "engine/map/terrain/trntest.h"
#include "testing/testing.h"

namespace {

using trntest::Bits;

// One inner vector per 4 x 4 sub-block, eight of them to a row of the block. Element 0 is the DC
// and the other 15 are the coefficients after it.
std::vector<std::vector<int>> Subs() {
    return std::vector<std::vector<int>>(64, std::vector<int>(16, 0));
}

// Decodes one 32 x 32 block; empty on failure.
std::vector<float> DecodeOne(const std::vector<uint8_t>& code, const uint8_t** cursorOut = nullptr) {
    CArray<uint8_t> out;
    const uint8_t* cursor = code.data();
    // A caller checks the size before it indexes, because a failed decode leaves nothing to read.
    // cursorOut stays unset then too.
    if (!TrnHeightDecode({32, 32}, &cursor, code.data() + code.size(), &out))
        return {};
    if (cursorOut)
        *cursorOut = cursor;
    std::vector<float> heights(1024);
    std::memcpy(heights.data(), out.Ptr(), 4096);
    return heights;
}

TEST(TrnHeightCodec, SubBlocksInvertTheirCoefficients) {
    // The three symbols cover the values used below: 512 stands for 0, 513 for 1, and 1023 is the
    // escape for 20000. With base 290 a DC of 300 is stored as 10, and with base 19990 the escaped
    // 20000 is stored as 10 too, which fits its 4 bits.
    const std::vector<std::pair<unsigned, unsigned>> table = {{512, 1}, {513, 2}, {1023, 2}};
    std::vector<std::vector<int>> subs = Subs();
    for (auto& x : subs)
        x[0] = 300;
    subs[0][1] = 1;        // first coefficient after DC: four equal rows
    subs[9][4] = 1;        // X[1][0]: four equal columns
    subs[63][15] = 20000;  // escaped
    Bits bits;
    trntest::PutBlock(&bits, 290, 5, 19990, 4, table, subs);
    const uint8_t* cursor = nullptr;
    std::vector<float> h = DecodeOne(bits.bytes, &cursor);
    ASSERT_EQ(h.size(), 1024u);
    // The decoder must stop exactly at the end of the block, since in a longer stream the next
    // block starts there.
    EXPECT_EQ(cursor, bits.bytes.data() + bits.bytes.size());
    // Sub-block 0: each row (DC - 1, DC - 1, DC + 1, DC + 1).
    for (int r = 0; r < 4; ++r) {
        EXPECT_EQ(h[r * 32 + 0], 299.0f);
        EXPECT_EQ(h[r * 32 + 1], 299.0f);
        EXPECT_EQ(h[r * 32 + 2], 301.0f);
        EXPECT_EQ(h[r * 32 + 3], 301.0f);
    }
    // Sub-block 9 (row 1, column 1 of sub-blocks): rows 299, 299, 301, 301.
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(h[4 * 32 + 4 + c], 299.0f);
        EXPECT_EQ(h[7 * 32 + 4 + c], 301.0f);
    }
    // Flat sub-blocks are their DC everywhere.
    EXPECT_EQ(h[20 * 32 + 17], 300.0f);
    // X[3][3] = 20000 alone: the lower right quarter (+, -; -, +).
    EXPECT_EQ(h[28 * 32 + 31], 300.0f);
    EXPECT_EQ(h[30 * 32 + 30], 300.0f + 20000);
    EXPECT_EQ(h[30 * 32 + 31], 300.0f - 20000);
    EXPECT_EQ(h[31 * 32 + 30], 300.0f - 20000);
    EXPECT_EQ(h[31 * 32 + 31], 300.0f + 20000);
}

TEST(TrnHeightCodec, DcBaseCoversTheWholeSixteenBitRange) {
    std::vector<std::vector<int>> subs = Subs();
    for (size_t i = 0; i < subs.size(); ++i)
        subs[i][0] = i % 2 ? 32767 : -32768;
    Bits bits;
    // The largest difference from the base is 32767 + 32768 = 65535, the most that 16 bits hold.
    trntest::PutBlock(&bits, -32768, 16, 0, 1, {{512, 1}}, subs);
    std::vector<float> h = DecodeOne(bits.bytes);
    ASSERT_EQ(h.size(), 1024u);
    EXPECT_EQ(h[0], -32768.0f);
    EXPECT_EQ(h[4], 32767.0f);
}

TEST(TrnHeightCodec, FastAndSlowHuffmanCodes) {
    // 256 codes of length 8: every one from the fast table.
    std::vector<std::pair<unsigned, unsigned>> eight;
    // 7 and 1024 have no common factor, so the 256 symbols are distinct. 256 codes of 8 bits fill
    // the code space exactly.
    for (unsigned s = 0; s < 256; ++s)
        eight.push_back({(s * 7 + 100) % 1024, 8});
    Bits bits;
    trntest::PutTable(&bits, eight, 8);
    auto codes = trntest::Canonical(eight);
    for (auto [s, len] : eight)
        bits.Put(codes[s].first, 8);
    TrnBitReader reader;
    reader.Open(bits.bytes.data(), uint32_t(bits.bytes.size()));
    TrnHuffDecoder dec;
    TrnHuffInit(&dec, 1024, 18);
    ASSERT_EQ(TrnHuffReadTable(&dec, &reader, 8), 1);
    TrnHuffBuild(&dec);
    for (auto [s, len] : eight)
        ASSERT_EQ(TrnHuffDecode(&dec, &reader), s);
    // One code of length 18 (all zeros), then an unknown pattern gives 0.
    Bits slow;
    trntest::PutTable(&slow, {{700, 18}}, 0);
    slow.Put(0, 18);
    slow.Put(0x3FFFF, 18);
    reader.Open(slow.bytes.data(), uint32_t(slow.bytes.size()));
    TrnHuffInit(&dec, 1024, 18);
    ASSERT_EQ(TrnHuffReadTable(&dec, &reader, 8), 1);
    TrnHuffBuild(&dec);
    EXPECT_EQ(TrnHuffDecode(&dec, &reader), 700u);
    EXPECT_EQ(TrnHuffDecode(&dec, &reader), 0u);
    TrnHuffFree(&dec);
}

TEST(TrnHeightCodec, DamagedCodesFailTheirBlock) {
    std::vector<std::vector<int>> flat = Subs();
    Bits good;
    trntest::PutBlock(&good, 0, 1, 0, 1, {{512, 1}}, flat);
    ASSERT_EQ(DecodeOne(good.bytes).size(), 1024u);

    // Everything before the table, for the table cases.
    auto head = [] {
        // DC base, DC width less 1, escape base and escape width less 1: 36 bits together.
        Bits b;
        b.Put(0, 16);
        b.Put(0, 4);
        b.Put(0, 16);
        b.Put(0, 4);
        return b;
    };
    // The fillers give 40 x 31 = 1240 bits, more than the 576 that 18 counts of 32 bits would
    // take, so the counts do not run out first.
    Bits wideCounts = head();  // W + 1 = 32
    wideCounts.Put(31, 8);
    for (int i = 0; i < 40; ++i)
        wideCounts.Put(0, 31);
    // 11-bit counts can hold 1025 and 18-bit codes have room for that many, so it is the limit of
    // 1024 symbols that is broken. The symbol list is long enough as well.
    Bits tooMany = head();  // 1025 codes
    tooMany.Put(10, 8);
    for (int l = 1; l <= 18; ++l)
        tooMany.Put(l == 18 ? 1025 : 0, 11);
    for (int i = 0; i < 1025 + 200; ++i)
        tooMany.Put(0, 10);
    // One bit tells only two codes apart, so a count of 3 asks for 3/2 of the code space.
    Bits oversubscribed = head();  // three codes of length 1
    oversubscribed.Put(1, 8);
    for (int l = 1; l <= 18; ++l)
        oversubscribed.Put(l == 1 ? 3 : 0, 2);
    for (int i = 0; i < 300; ++i)
        oversubscribed.Put(512, 10);
    // 36 + 8 + 18 = 62 bits fill 8 bytes and leave 2 spare bits, too few for a 10-bit symbol.
    Bits noTable = head();  // the stream ends after the counts
    noTable.Put(0, 8);
    for (int l = 1; l <= 18; ++l)
        noTable.Put(l == 1 ? 1 : 0, 1);

    std::vector<uint8_t> cut = good.bytes;
    cut.pop_back();  // ends inside the last sub-block
    const struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"count width 32", wideCounts.bytes}, {"more codes than symbols", tooMany.bytes},
        {"oversubscribed", oversubscribed.bytes}, {"no symbols", noTable.bytes},
        {"cut last sub-block", cut}, {"empty", {}},
    };
    for (const auto& c : cases) {
        CArray<uint8_t> out;
        const uint8_t* cursor = c.bytes.data();
        EXPECT_EQ(TrnHeightDecode({32, 32}, &cursor, c.bytes.data() + c.bytes.size(), &out), 0) << c.what;
        // A failed decode must leave the caller's cursor where it was.
        EXPECT_EQ(cursor, c.bytes.data()) << c.what;
    }
    // Dims are the caller's duty, so a side that is no multiple of 32 is an assertion and not a
    // failed decode.
    EXPECT_ASSERT(TrnHeightCodecInit({33, 32}), "dims.x % CHUNK_SIZE == 0");
}

TEST(TrnHeightCodec, BlocksComeInBlockOrder) {
    // 96 x 64 samples are 3 x 2 blocks. Block b is flat at 10 b, so a height tells which block it
    // came from: column 40 of row 0 lies in block 1, and the last sample in block 5.
    Bits bits;
    for (int b = 0; b < 6; ++b) {
        std::vector<std::vector<int>> subs = Subs();
        for (auto& x : subs)
            x[0] = b * 10;
        trntest::PutBlock(&bits, b * 10, 1, 0, 1, {{512, 1}}, subs);
    }
    CArray<uint8_t> out;
    const uint8_t* cursor = bits.bytes.data();
    ASSERT_EQ(TrnHeightDecode({96, 64}, &cursor, bits.bytes.data() + bits.bytes.size(), &out), 1);
    ASSERT_EQ(out.Count(), 96u * 64 * 4);
    std::vector<float> rows(96 * 64);
    TrnBlocksToRows({96, 64}, reinterpret_cast<const float*>(out.Ptr()), rows.data());
    EXPECT_EQ(rows[0], 0.0f);
    EXPECT_EQ(rows[40], 10.0f);
    EXPECT_EQ(rows[95], 20.0f);
    EXPECT_EQ(rows[63 * 96 + 95], 50.0f);
}

}  // namespace
