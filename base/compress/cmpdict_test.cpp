#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "base/compress/cmpapi.h"
#include "base/compress/cmpstream_test.h"
#include "base/rtl/crc.h"
#include "testing/testing.h"

using cmptest::Bytes;
using cmptest::RefDecode;
using cmptest::RefStream;

namespace {

struct Compressed {
    Bytes stored;
    bool raw;
    RefStream ref;  // the reference reader's view of a non-raw stream
};

// Compresses into a buffer of exactly the source's size (so ASan sees any
// write past it), decodes the result with the codec and with the reference
// reader, and checks both give the source back. The reference reader's
// view comes back with the result, so a test need not read it again.
Compressed RoundTrip(const Bytes& src, const Bytes& old = {}, bool withOld = false) {
    const uint32_t n = uint32_t(src.size());
    static const uint8_t nothing = 0;
    const uint8_t* oldData = !old.empty() ? old.data() : withOld ? &nothing : nullptr;
    std::unique_ptr<uint8_t[]> out(new uint8_t[n ? n : 1]);
    uint32_t stored = 0xFFFFFFFF;
    CmpCompress(out.get(), &stored, src.data(), n, oldData, uint32_t(old.size()), 0);
    Compressed c{Bytes(out.get(), out.get() + std::min(stored, n)), stored == n, {}};
    EXPECT_LE(stored, n);
    if (c.raw)
        EXPECT_EQ(c.stored, src);
    else
        EXPECT_LE(stored + 4, n);

    std::unique_ptr<uint8_t[]> back(new uint8_t[n ? n : 1]);
    EXPECT_TRUE(CmpDecompress(back.get(), n, c.stored.data(), stored, oldData, uint32_t(old.size())));
    EXPECT_TRUE(std::equal(src.begin(), src.end(), back.get())) << "size " << n;
    if (!c.raw) {
        c.ref = RefDecode(c.stored, n, old);
        EXPECT_TRUE(c.ref.ok);
        EXPECT_EQ(c.ref.output, src);
    }
    return c;
}

// Text from a vocabulary with a skewed choice of words.
Bytes MakeText(size_t bytes, uint32_t seed) {
    static const char* words[] = {"the", "of", "and", "a", "to", "in", "is", "you", "that", "it",
                                  "he", "was", "for", "on", "are", "as", "with", "his", "they",
                                  "merchant", "guild", "sword", "potion", "northern", "quest",
                                  "reward", "travel", "outpost", "ancient", "shield", "dragon"};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < bytes) {
        unsigned r = rng() % 1000;
        unsigned w = r < 500 ? r % 10 : r < 850 ? 10 + r % 9 : 19 + r % 12;
        s += words[w];
        s += rng() % 12 ? " " : ".\n";
    }
    s.resize(bytes);
    return Bytes(s.begin(), s.end());
}

// Records of ids, counters and slowly changing floats.
Bytes MakeBinary(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    float x = 0;
    uint32_t id = 1000;
    while (b.size() < bytes) {
        uint8_t rec[16];
        id += 1 + rng() % 3;
        x += float(rng() % 100) / 64.0f;
        uint32_t flags = rng() % 8 == 0 ? rng() : 0x00010002;
        std::memcpy(rec, &id, 4);
        std::memcpy(rec + 4, &x, 4);
        std::memcpy(rec + 8, &flags, 4);
        uint32_t zero = 0;
        std::memcpy(rec + 12, &zero, 4);
        b.insert(b.end(), rec, rec + 16);
    }
    b.resize(bytes);
    return b;
}

Bytes MakeRandom(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(bytes);
    for (auto& v : b)
        v = uint8_t(rng());
    return b;
}

// Runs of a few byte values with lengths up to 2000.
Bytes MakeRuns(size_t bytes, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b;
    while (b.size() < bytes) {
        // Two draws, in this order (as arguments their order would be the
        // compiler's choice).
        const uint8_t value = uint8_t("\0\xff ab"[rng() % 5]);
        const size_t run = 1 + rng() % 2000;
        b.insert(b.end(), run, value);
    }
    b.resize(bytes);
    return b;
}

// A sequence over k byte values ('a' onwards) in which every run of three
// values occurs once: no window match anywhere.
Bytes DeBruijn3(unsigned k) {
    Bytes seq;
    std::vector<unsigned> a(3 * k, 0);
    std::function<void(unsigned, unsigned)> gen = [&](unsigned t, unsigned p) {
        if (t > 3) {
            if (3 % p == 0)
                for (unsigned i = 1; i <= p; ++i)
                    seq.push_back(uint8_t('a' + a[i]));
            return;
        }
        a[t] = a[t - p];
        gen(t + 1, p);
        for (unsigned j = a[t - p] + 1; j < k; ++j) {
            a[t] = j;
            gen(t + 1, t);
        }
    };
    gen(1, 1);
    return seq;
}

// A newer version of data: a few spans replaced, inserted and removed.
Bytes Edit(const Bytes& old, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b = old;
    for (int i = 0; i < 20 && !b.empty(); ++i) {
        size_t at = rng() % b.size();
        size_t len = std::min<size_t>(1 + rng() % 200, b.size() - at);
        const uint32_t freshSeed = rng();  // drawn first (see MakeRuns)
        Bytes fresh = MakeRandom(rng() % 300, freshSeed);
        switch (rng() % 3) {
        case 0:
            std::copy(fresh.begin(), fresh.begin() + std::min(len, fresh.size()), b.begin() + at);
            break;
        case 1:
            b.insert(b.begin() + at, fresh.begin(), fresh.end());
            break;
        default:
            b.erase(b.begin() + at, b.begin() + at + len);
        }
    }
    return b;
}

// Checks that each block ends exactly where the block rule ends it: at its
// 65536th symbol, or at a multiple of 4096 once twice the matches so far
// minus those at the previous check reaches 5120. Returns how many blocks
// ended early, by the match rate.
int CheckBlockEnds(const RefStream& ref) {
    int early = 0;
    for (size_t b = 0; b < ref.blocks.size(); ++b) {
        const auto& syms = ref.blocks[b].symbols;
        bool last = b + 1 == ref.blocks.size();
        EXPECT_EQ(ref.blocks[b].sizeField, (syms.size() + 4095) / 4096 - 1);
        size_t m = 0, m0 = 0, endsAt = 0;
        for (size_t i = 1; i <= syms.size() && !endsAt; ++i) {
            m += syms[i - 1].kind != cmptest::REF_LITERAL;
            if (i % 4096)
                continue;
            if (i == 65536 || 2 * m - m0 >= 5120)
                endsAt = i;
            else
                m0 = m;
        }
        if (last) {
            EXPECT_TRUE(!endsAt || endsAt == syms.size()) << "last block runs on past its end";
        } else {
            EXPECT_EQ(endsAt, syms.size()) << "block " << b;
            early += endsAt < 65536;
        }
    }
    return early;
}

}  // namespace

TEST(RtlCmpCompress, SmallAndIncompressibleSourcesStayRaw) {
    for (size_t n = 0; n <= 11; ++n)
        EXPECT_TRUE(RoundTrip(Bytes(n, 'a')).raw) << n;
    EXPECT_TRUE(RoundTrip(MakeRandom(5000, 1)).raw);
    EXPECT_FALSE(RoundTrip(Bytes(100, 'a')).raw);
}

TEST(RtlCmpCompress, OldSourceOfSimilarSizeSelectsDelta) {
    Bytes src = MakeText(1000, 3);
    struct Case {
        size_t oldBytes;
        unsigned mode;
    } cases[] = {{2500, 0}, {2001, 0}, {2000, 1}, {1000, 1}, {500, 1}, {499, 0}};
    for (auto& c : cases) {
        Bytes old = MakeText(c.oldBytes, 4);
        Compressed z = RoundTrip(src, old);
        ASSERT_FALSE(z.raw);
        EXPECT_EQ(z.ref.mode, c.mode) << c.oldBytes;
    }
    // Given but empty: plain.
    Compressed z = RoundTrip(src, {}, true);
    EXPECT_EQ(z.ref.mode, 0u);
}

TEST(RtlCmpCompress, ThreeHundredEqualBytes) {
    Bytes src(300, 'x');
    Compressed z = RoundTrip(src);
    ASSERT_FALSE(z.raw);
    const RefStream& ref = z.ref;
    ASSERT_EQ(ref.blocks.size(), 1u);
    const auto& syms = ref.blocks[0].symbols;
    ASSERT_EQ(syms.size(), 3u);
    EXPECT_EQ(syms[0].kind, cmptest::REF_LITERAL);
    EXPECT_EQ(syms[1].kind, cmptest::REF_WINDOW);
    EXPECT_EQ(syms[1].value, 258u);
    EXPECT_EQ(syms[1].where, 1);
    EXPECT_EQ(syms[2].value, 41u);
    EXPECT_EQ(syms[2].where, 1);
    // Distance 1 alone: the distance table is all zero lengths, the empty code.
    EXPECT_EQ(ref.blocks[0].tables[1], cmptest::Lengths(1, 0));
}

TEST(RtlCmpCompress, LiteralBlocksWriteAnEmptyDistanceTable) {
    Bytes src = DeBruijn3(16);
    ASSERT_EQ(src.size(), 4096u);
    Compressed z = RoundTrip(src);
    ASSERT_FALSE(z.raw);
    const RefStream& ref = z.ref;
    ASSERT_EQ(ref.blocks.size(), 1u);
    EXPECT_TRUE(ref.blocks[0].tables[1].empty());
    for (auto& s : ref.blocks[0].symbols)
        ASSERT_EQ(s.kind, cmptest::REF_LITERAL);
}

TEST(RtlCmpCompress, BlocksEndAtTheSymbolLimitOrWhenMatchesRise) {
    // Literals only: blocks of 65536 symbols.
    Bytes lits = DeBruijn3(64);
    const Compressed literal = RoundTrip(lits);
    ASSERT_FALSE(literal.raw);
    ASSERT_EQ(literal.ref.blocks.size(), 4u);
    EXPECT_EQ(literal.ref.blocks[0].sizeField, 15u);
    EXPECT_EQ(CheckBlockEnds(literal.ref), 0);

    // A run: the first 4096 symbols are nearly all matches, so the block ends there.
    const Compressed run = RoundTrip(Bytes(3 << 20, 0));
    ASSERT_GE(run.ref.blocks.size(), 2u);
    EXPECT_EQ(run.ref.blocks[0].symbols.size(), 4096u);
    EXPECT_GT(CheckBlockEnds(run.ref), 0);

    // Literals turning into matches part way through a block, then text.
    Bytes mixed = lits;
    mixed.resize(100000);
    Bytes runs = MakeRuns(400000, 5);
    Bytes text = MakeText(300000, 6);
    mixed.insert(mixed.end(), runs.begin(), runs.end());
    mixed.insert(mixed.end(), text.begin(), text.end());
    EXPECT_GT(CheckBlockEnds(RoundTrip(mixed).ref), 0);
}

TEST(RtlCmpCompress, DeltaCopiesFromTheOldSource) {
    for (uint32_t seed : {1u, 2u}) {
        Bytes old = seed == 1 ? MakeText(200000, 7) : MakeBinary(150000, 8);
        Bytes src = Edit(old, seed);
        Compressed delta = RoundTrip(src, old);
        Compressed plain = RoundTrip(src);
        ASSERT_FALSE(delta.raw);
        EXPECT_LT(delta.stored.size() * 8, plain.stored.size()) << seed;
        const RefStream& ref = delta.ref;
        size_t oldMatches = 0;
        for (auto& b : ref.blocks)
            for (auto& s : b.symbols)
                oldMatches += s.kind == cmptest::REF_OLD;
        EXPECT_GT(oldMatches, 0u);
    }
    // Unrelated and identical old versions, and data that moved far.
    Bytes text = MakeText(50000, 9);
    RoundTrip(text, MakeRandom(40000, 10));
    RoundTrip(text, text);
    Bytes moved = MakeBinary(60000, 11);
    Bytes older(moved.begin() + 30000, moved.end());
    older.insert(older.end(), moved.begin(), moved.begin() + 30000);
    RoundTrip(moved, older);
}

TEST(RtlCmpCompress, RoundTripsOverVariedData) {
    using Maker = Bytes (*)(size_t, uint32_t);
    const Maker makers[] = {MakeText, MakeBinary, MakeRandom, MakeRuns};
    const size_t sizes[] = {1, 12, 13, 100, 257, 4095, 4096, 4097, 33000, 70000, 300000};
    uint32_t seed = 100;
    for (Maker make : makers)
        for (size_t n : sizes)
            RoundTrip(make(n, seed++));
    // Text with random stretches, so blocks mix short and long codes.
    Bytes mix = MakeText(200000, 12);
    for (size_t at = 0; at + 3000 < mix.size(); at += 17000) {
        Bytes r = MakeRandom(3000, uint32_t(at));
        std::copy(r.begin(), r.end(), mix.begin() + at);
    }
    RoundTrip(mix);
    for (size_t n = 12; n < 200; n += 7)
        RoundTrip(MakeText(n, uint32_t(n)), MakeText(n + n / 3, uint32_t(n + 1)));
}

// The compressor's output is stored in archives and compared across
// versions: any change of its bytes, also one the decoder would accept, is
// a change of the format's practice. Each case records the CRC-32 and size
// of the stream made from a fixed corpus.
TEST(RtlCmpCompress, OutputIsByteForByteAsBefore) {
    Bytes mix = MakeText(150000, 31);
    for (size_t at = 0; at + 2000 < mix.size(); at += 23000) {
        Bytes r = MakeRandom(2000, uint32_t(at));
        std::copy(r.begin(), r.end(), mix.begin() + at);
    }
    Bytes textOld = MakeText(120000, 32);
    Bytes textNew = textOld;
    std::copy_n(MakeText(5000, 33).begin(), 5000, textNew.begin() + 40000);
    textNew.insert(textNew.begin() + 90000, textOld.begin() + 1000, textOld.begin() + 4000);
    Bytes binOld = MakeBinary(100000, 34);
    Bytes binNew = MakeBinary(110000, 34);
    for (size_t i = 0; i < binNew.size(); i += 97)
        binNew[i] ^= 0x10;
    // Runs and a short period: searches that end at the longest match,
    // in both the window and the old source, and waiting matches over 9
    // bytes that a longer one replaces.
    Bytes runsOld = MakeRuns(90000, 43);
    Bytes runsNew = runsOld;
    std::copy_n(MakeText(3000, 44).begin(), 3000, runsNew.begin() + 20000);
    std::rotate(runsNew.begin(), runsNew.begin() + 45000, runsNew.end());
    Bytes periodic = MakeText(70000, 45);
    for (size_t i = 0; i < periodic.size(); ++i)
        periodic[i] = i % 4000 < 3000 ? periodic[i % 13] : periodic[i];
    Bytes smallOld = MakeText(64, 39);
    Bytes smallNew = smallOld;
    smallNew[20] ^= 1;
    struct Case {
        const char* what;
        Bytes src, old;
        uint32_t crc, bytes;
    } cases[] = {
        {"text", MakeText(300000, 30), {}, 0x07B94AC0, 75060},
        {"text and random", mix, {}, 0xF4316F73, 52052},
        {"binary", MakeBinary(200000, 35), {}, 0x392977E1, 66212},
        {"runs", MakeRuns(120000, 36), {}, 0xB311EC24, 356},
        {"small text", MakeText(64, 37), {}, 0xEE1D0747, 64},
        {"one block and a byte", MakeText(4097, 38), {}, 0xF2F563B1, 1304},
        {"short text", MakeText(1500, 41), {}, 0x4EE3C51D, 552},
        {"delta short text", MakeText(1800, 42), MakeText(1700, 42), 0xFA34A4D1, 92},
        {"delta text", textNew, textOld, 0xA698C29E, 1652},
        {"delta binary", binNew, binOld, 0x4BE618E5, 5976},
        {"delta small", smallNew, smallOld, 0x9CD19564, 40},
        {"delta runs", runsNew, runsOld, 0x6C36CDA2, 1376},
        {"periodic text", periodic, {}, 0x77FA0EDE, 5464},
    };
    for (const Case& c : cases) {
        Compressed out = RoundTrip(c.src, c.old);
        EXPECT_EQ(CrcCompute(0, out.stored.data(), out.stored.size()), c.crc) << c.what;
        EXPECT_EQ(out.stored.size(), c.bytes) << c.what;
    }
}

TEST(RtlCmpCompress, FlagsMustBeZero) {
    uint8_t src[16] = {}, out[16];
    uint32_t n;
    EXPECT_ASSERT(CmpCompress(out, &n, src, 16, nullptr, 0, 1), "!flags");
}

// The fuzz target's seeds are streams of ours: {1 (round trip), output size,
// old-source size (16 bits each), old source, stream}. Run with
// QV_WRITE_FUZZ_SEEDS=1 to write them again after a change of the format.
TEST(RtlCmpCompress, FuzzSeedsAreValidStreams) {
    const char* root = std::getenv("QV_TESTDATA");
    if (!root)
        GTEST_SKIP() << "QV_TESTDATA is not set";
    std::string dir = std::string(root) + "/base/compress/testdata/cmpdecompress_fuzz/";
    Bytes mix = MakeText(3000, 20);
    std::copy_n(MakeRandom(700, 21).begin(), 700, mix.begin() + 1000);
    Bytes runs = MakeRuns(1200, 22);
    Bytes binary = MakeBinary(800, 23);
    runs.insert(runs.end(), binary.begin(), binary.end());
    Bytes oldText = MakeText(1500, 24);
    struct Seed {
        const char* name;
        Bytes src;
        Bytes old;
    } seeds[] = {
        {"text", MakeText(1500, 25), {}},
        {"runs-binary", runs, {}},
        {"long-codes", mix, {}},
        {"delta", Edit(oldText, 26), oldText},
    };
    const bool write = std::getenv("QV_WRITE_FUZZ_SEEDS") != nullptr;
    for (auto& s : seeds) {
        std::string path = dir + s.name;
        if (write) {
            Compressed z = RoundTrip(s.src, s.old);
            ASSERT_FALSE(z.raw) << s.name;
            Bytes file = {1, uint8_t(s.src.size()), uint8_t(s.src.size() >> 8), uint8_t(s.old.size()),
                          uint8_t(s.old.size() >> 8)};
            file.insert(file.end(), s.old.begin(), s.old.end());
            file.insert(file.end(), z.stored.begin(), z.stored.end());
            FILE* f = std::fopen(path.c_str(), "wb");
            ASSERT_TRUE(f) << path;
            std::fwrite(file.data(), 1, file.size(), f);
            std::fclose(f);
        }
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_TRUE(f) << path;
        Bytes file;
        for (int c; (c = std::fgetc(f)) != EOF;)
            file.push_back(uint8_t(c));
        std::fclose(f);
        ASSERT_GE(file.size(), 5u);
        size_t outputBytes = file[1] | file[2] << 8, oldBytes = file[3] | file[4] << 8;
        ASSERT_EQ(outputBytes, s.src.size());
        ASSERT_EQ(oldBytes, s.old.size());
        ASSERT_LT(file.size(), 5 + oldBytes + outputBytes) << s.name << " is stored raw";
        Bytes stream(file.begin() + 5 + oldBytes, file.end());
        Bytes out(outputBytes);
        ASSERT_TRUE(CmpDecompress(out.data(), uint32_t(outputBytes), stream.data(), uint32_t(stream.size()),
                                  oldBytes ? file.data() + 5 : nullptr, uint32_t(oldBytes)));
        EXPECT_EQ(out, s.src) << s.name;
    }
}
