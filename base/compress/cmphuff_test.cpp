#include "base/compress/cmphuff.h"

#include <queue>
#include <random>

#include "base/compress/cmpstream_test.h"
#include "testing/testing.h"

using cmptest::Lengths;

namespace {

// Kraft sum of the lengths, times 2^31 (a complete code gives exactly 2^31).
uint64_t KraftScaled(const uint8_t* lengths, unsigned n) {
    uint64_t sum = 0;
    for (unsigned s = 0; s < n; ++s)
        if (lengths[s])
            sum += uint64_t(1) << (31 - lengths[s]);
    return sum;
}

// Cost in bits of an optimal (unlimited) Huffman code.
uint64_t OptimalCost(const std::vector<uint32_t>& freq) {
    std::priority_queue<uint64_t, std::vector<uint64_t>, std::greater<>> q;
    for (uint32_t f : freq)
        if (f)
            q.push(f);
    uint64_t cost = 0;
    while (q.size() > 1) {
        uint64_t a = q.top();
        q.pop();
        uint64_t b = q.top();
        q.pop();
        cost += a + b;
        q.push(a + b);
    }
    return cost;
}

}  // namespace

TEST(RtlCmpHuff, RunByteCodeIsTheFixedCode) {
    Lengths expected = cmptest::RunByteLengths();
    for (unsigned b = 0; b < 256; ++b)
        ASSERT_EQ(s_runByteBits[b], expected[b]) << "run byte " << b;
    const CmpCode* codes = CmpRunByteCodes();
    struct {
        unsigned byte, value, bits;
    } examples[] = {{8, 0b111, 3}, {9, 0b110, 3}, {10, 0b101, 3}, {0, 0b1001, 4}};
    for (auto& e : examples) {
        EXPECT_EQ(codes[e.byte].value, e.value) << e.byte;
        EXPECT_EQ(codes[e.byte].bits, e.bits) << e.byte;
    }
    EXPECT_EQ(KraftScaled(s_runByteBits, 256), uint64_t(1) << 31);
}

TEST(RtlCmpHuff, CanonicalCodesAndOverfullTables) {
    // Short codes are made of ones; within a length the lowest symbol is highest.
    const uint8_t lengths[] = {2, 1, 3, 0, 3};
    CmpCode codes[5];
    ASSERT_TRUE(CmpHuffAssignCodes(lengths, 5, codes));
    EXPECT_EQ(codes[0].value, 0b01u);
    EXPECT_EQ(codes[1].value, 0b1u);
    EXPECT_EQ(codes[2].value, 0b001u);
    EXPECT_EQ(codes[3].bits, 0u);
    EXPECT_EQ(codes[4].value, 0b000u);

    const uint8_t overfull[] = {1, 1, 1};
    EXPECT_FALSE(CmpHuffAssignCodes(overfull, 3, codes));
    CmpEntry primary[256];
    CmpDecodeTable table;
    CmpEntry symbols[3] = {};
    EXPECT_FALSE(CmpDecodeTableBuild(&table, primary, 8, symbols, overfull, 3));
}

TEST(RtlCmpHuff, LengthsAreOptimalCompleteAndCutAfterTheLastSymbol) {
    std::mt19937 rng(7);
    for (int round = 0; round < 50; ++round) {
        std::vector<uint32_t> freq(CMP_LITLEN_DELTA, 0);
        unsigned used = 2 + rng() % 300;
        for (unsigned i = 0; i < used; ++i)
            freq[rng() % freq.size()] += 1 + (rng() % 4 ? rng() % 20 : rng() % 5000);
        unsigned last = 0;
        for (unsigned s = 0; s < freq.size(); ++s)
            if (freq[s])
                last = s;
        uint8_t lengths[CMP_LITLEN_DELTA];
        unsigned n = CmpHuffBuildLengths(freq.data(), CMP_LITLEN_DELTA, lengths);
        ASSERT_EQ(n, last + 1);
        uint64_t cost = 0;
        for (unsigned s = 0; s < n; ++s) {
            ASSERT_EQ(lengths[s] != 0, freq[s] != 0) << s;
            cost += uint64_t(freq[s]) * lengths[s];
        }
        EXPECT_EQ(KraftScaled(lengths, n), uint64_t(1) << 31);
        EXPECT_EQ(cost, OptimalCost(freq));
    }
}

TEST(RtlCmpHuff, LoneAndMissingSymbolsTakeNoCode) {
    uint32_t freq[CMP_DIST_SYMBOLS] = {};
    uint8_t lengths[CMP_DIST_SYMBOLS];
    EXPECT_EQ(CmpHuffBuildLengths(freq, CMP_DIST_SYMBOLS, lengths), 0u);
    freq[5] = 1000;
    EXPECT_EQ(CmpHuffBuildLengths(freq, CMP_DIST_SYMBOLS, lengths), 6u);
    for (unsigned s = 0; s < 6; ++s)
        EXPECT_EQ(lengths[s], 0);
}

TEST(RtlCmpHuff, DeepTreesAreLimitedTo31Bits) {
    // Fibonacci weights make a tree one level deeper per symbol.
    std::vector<uint32_t> freq(40);
    freq[0] = freq[1] = 1;
    for (size_t i = 2; i < freq.size(); ++i)
        freq[i] = freq[i - 1] + freq[i - 2];
    uint8_t lengths[40];
    ASSERT_EQ(CmpHuffBuildLengths(freq.data(), 40, lengths), 40u);
    unsigned longest = 0;
    for (uint8_t l : lengths) {
        ASSERT_GT(l, 0);
        longest = std::max<unsigned>(longest, l);
    }
    EXPECT_EQ(longest, 31u);
    EXPECT_EQ(KraftScaled(lengths, 40), uint64_t(1) << 31);
}

// Every code of a table decodes to its symbol, through the first level or
// the long-code search, and code space nobody holds decodes as invalid.
TEST(RtlCmpHuff, DecodeTablesFindEveryCodeAndRefuseTheRest) {
    std::mt19937 rng(11);
    CmpEntry symbols[CMP_MAX_SYMBOLS];
    for (unsigned s = 0; s < CMP_MAX_SYMBOLS; ++s)
        symbols[s] = CmpMakeEntry(CMP_ENTRY_RUN, s, 0);
    auto lookup = [](const CmpDecodeTable& table, uint64_t window) {
        CmpEntry e = table.primary[window >> (64 - table.primaryBits)];
        return CmpEntryGetKind(e) == CMP_ENTRY_LONG ? CmpDecodeLong(table, window) : e;
    };
    for (int round = 0; round < 200; ++round) {
        // Every third table is small, so that its codes are shorter than the lookup.
        unsigned n = 2 + rng() % (round % 3 ? CMP_MAX_SYMBOLS - 1 : 14);
        std::vector<uint32_t> freq(n);
        for (auto& f : freq)
            f = rng() % 3 ? 0 : (rng() % 2 ? 1 + rng() % 10 : 1u << (rng() % 24));
        freq[n - 1] += 1;
        freq[rng() % (n - 1)] += 1;
        Lengths lengths(n);
        CmpHuffBuildLengths(freq.data(), n, lengths.data());
        // Odd rounds drop one code; the free space then sits at the all-zero end.
        bool holed = round % 2;
        if (holed) {
            unsigned dropped;
            do
                dropped = rng() % n;
            while (!lengths[dropped]);
            lengths[dropped] = 0;
        }

        // Half the tables keep their full first-level width whatever their
        // longest code, as a reader with a fixed lookup shift needs.
        const bool fit = round % 4 < 2;
        CmpEntry primary[1 << 8];
        CmpDecodeTable table;
        ASSERT_TRUE(CmpDecodeTableBuild(&table, primary, 8, symbols, lengths.data(), n, fit));
        if (!fit) {
            ASSERT_EQ(table.primaryBits, 8u);
        }
        std::vector<cmptest::Code> codes = cmptest::Canonical(lengths);
        for (unsigned s = 0; s < n; ++s) {
            if (!lengths[s])
                continue;
            // The code at the top, followed by noise.
            uint64_t window = uint64_t(codes[s].value) << (64 - codes[s].bits);
            window |= (uint64_t(rng()) << 32 | rng()) >> codes[s].bits;
            CmpEntry e = lookup(table, window);
            ASSERT_EQ(CmpEntryGetKind(e), CMP_ENTRY_RUN);
            ASSERT_EQ(CmpEntryValue(e), s);
            ASSERT_EQ(CmpEntryBits(e), codes[s].bits);
        }
        EXPECT_EQ(CmpEntryGetKind(lookup(table, 0)) == CMP_ENTRY_INVALID, holed);
    }
}
