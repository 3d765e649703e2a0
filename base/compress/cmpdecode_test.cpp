#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "base/compress/cmpapi.h"
#include "base/compress/cmpstream_test.h"
#include "testing/testing.h"

using cmptest::Bytes;
using cmptest::Lengths;
using cmptest::StreamBuilder;

namespace {

// Lengths for a table of n symbols where the listed symbols get the given
// code lengths and all others none.
Lengths TableOf(unsigned n, std::initializer_list<std::pair<unsigned, uint8_t>> codes) {
    Lengths l(n, 0);
    for (auto [sym, bits] : codes)
        l.at(sym) = bits;
    return l;
}

Bytes ToBytes(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

struct Decoded {
    bool ok;
    Bytes out;
};

Decoded Decode(const Bytes& stream, size_t outputBytes, const Bytes& old = {}) {
    // The output sits alone in its allocation, so ASan sees any overrun.
    Decoded d{false, Bytes(outputBytes, 0xEE)};
    d.ok = CmpDecompress(d.out.data(), uint32_t(outputBytes), stream.data(), uint32_t(stream.size()),
                         old.empty() ? nullptr : old.data(), uint32_t(old.size()));
    return d;
}

// A stream that the reference reader and the decoder both turn into
// exactly `expected`.
void ExpectDecodesTo(const Bytes& s, const Bytes& expected, const Bytes& old) {
    cmptest::RefStream ref = cmptest::RefDecode(s, expected.size(), old);
    ASSERT_TRUE(ref.ok);
    EXPECT_EQ(ref.output, expected);
    Decoded d = Decode(s, expected.size(), old);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.out, expected);
}

// Length code k of a window match in the literal/length alphabet.
constexpr unsigned Len(unsigned k) {
    return 256 + k;
}
// Of an old-source match (delta mode).
constexpr unsigned OldLen(unsigned k) {
    return 285 + k;
}

// A plain stream of one block whose literal/length and distance tables are
// given; body writes the symbols.
Bytes Plain(const Lengths& litLen, const Lengths& dist,
            const std::function<void(StreamBuilder&)>& body) {
    StreamBuilder b;
    b.Bits(0, 4);
    b.Bits(2, 4);
    b.Table(litLen);
    b.Table(dist);
    b.Bits(0, 4);
    body(b);
    return b.Finish();
}

Bytes Delta(const Lengths& litLen, const Lengths& dist, const Lengths& offsets,
            const std::function<void(StreamBuilder&)>& body) {
    StreamBuilder b;
    b.Bits(1, 4);
    b.Bits(2, 4);
    b.Bits(5, 4);
    b.Table(litLen);
    b.Table(dist);
    b.Table(offsets);
    b.Bits(0, 4);
    body(b);
    return b.Finish();
}

}  // namespace

TEST(RtlCmpDecompress, EqualSizesAreRawCopies) {
    Bytes data = ToBytes("\xff\xff\xff\xff not a stream at all");
    Decoded d = Decode(data, data.size());
    EXPECT_TRUE(d.ok);
    EXPECT_EQ(d.out, data);
    EXPECT_TRUE(CmpDecompress(nullptr, 0, nullptr, 0, nullptr, 0));
}

TEST(RtlCmpDecompress, PlainStreamsAreToldFromRawAndDelta) {
    Bytes data(3000);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = uint8_t("abcdefgh"[(i * 7 + i / 13) % 8]);
    Bytes old = data;
    old[1000] ^= 1;
    Bytes plain(data.size()), delta(data.size());
    uint32_t plainBytes = 0, deltaBytes = 0;
    CmpCompress(plain.data(), &plainBytes, data.data(), uint32_t(data.size()), nullptr, 0, 0);
    CmpCompress(delta.data(), &deltaBytes, data.data(), uint32_t(data.size()), old.data(),
                uint32_t(old.size()), 0);
    ASSERT_LT(plainBytes, data.size());
    ASSERT_LT(deltaBytes, data.size());
    const uint32_t n = uint32_t(data.size());
    EXPECT_TRUE(CmpIsPlainStream(plain.data(), plainBytes, n));
    EXPECT_FALSE(CmpIsPlainStream(delta.data(), deltaBytes, n));
    EXPECT_FALSE(CmpIsPlainStream(data.data(), n, n)) << "raw";
    EXPECT_FALSE(CmpIsPlainStream(plain.data(), 3, n)) << "no whole word";
    EXPECT_FALSE(CmpIsPlainStream(nullptr, 0, 0));
}

TEST(RtlCmpDecompress, ModesOtherThanPlainAndDeltaAreCorrupt) {
    for (unsigned mode = 2; mode < 16; ++mode) {
        StreamBuilder b;
        b.Bits(mode, 4);
        b.Bits(0, 28);
        b.Bits(0, 32);
        EXPECT_FALSE(Decode(b.Finish(), 64).ok) << mode;
    }
}

TEST(RtlCmpDecompress, LiteralBlockWithAnEmptyDistanceTable) {
    Lengths lit = TableOf('c' + 1, {{'a', 1}, {'b', 2}, {'c', 2}});
    std::string text;
    for (int i = 0; i < 20; ++i)
        text += "abcab";
    Bytes s = Plain(lit, {}, [&](StreamBuilder& b) {
        for (char c : text)
            b.Symbol(lit, uint8_t(c));
    });
    Decoded d = Decode(s, text.size());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.out, ToBytes(text));
}

// In a run of one byte the distance table holds distance 1 alone, whose code
// takes no bits.
TEST(RtlCmpDecompress, LoneSymbolsTakeTheEmptyCode) {
    // 'a', matches of 20 and 21 (code 12: length value 16 + 2 extra bits),
    // then 'b': were any bit spent on a distance, 'b' would not come out.
    Lengths lit = TableOf(Len(12) + 1, {{'a', 2}, {'b', 2}, {Len(12), 1}});
    Lengths dist = TableOf(1, {});
    Bytes s = Plain(lit, dist, [&](StreamBuilder& b) {
        b.Symbol(lit, 'a');
        b.Symbol(lit, Len(12));
        b.Bits(1, 2);
        b.Symbol(lit, Len(12));
        b.Bits(2, 2);
        b.Symbol(lit, 'b');
    });
    Bytes expected(1 + 20 + 21, 'a');
    expected.push_back('b');
    Decoded d = Decode(s, expected.size());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.out, expected);

    // A literal/length table that is one empty code: every symbol is 'z'.
    Bytes z = Plain(TableOf('z' + 1, {}), {}, [](StreamBuilder&) {});
    d = Decode(z, 40);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.out, Bytes(40, 'z'));
}

TEST(RtlCmpDecompress, WindowDistanceMayReachTheFirstByteButNoFurther) {
    // "abc", a match of 3 (length code 0) at distance 3 or 4, then 60 'a'
    // and runs of 258 (length code 28 at distance 1). With no runs the
    // output decodes in the checked form; with 100 it is far from its end
    // from the start, so the fast path meets the distance.
    Lengths lit = TableOf(Len(28) + 1, {{'a', 2}, {'b', 2}, {'c', 3}, {Len(0), 3}, {Len(28), 2}});
    Lengths dist = TableOf(4, {{0, 2}, {2, 2}, {3, 1}});
    for (unsigned runs : {0u, 100u}) {
        for (unsigned distance : {3u, 4u}) {
            Bytes s = Plain(lit, dist, [&](StreamBuilder& b) {
                for (char c : std::string("abc"))
                    b.Symbol(lit, uint8_t(c));
                b.Symbol(lit, Len(0));
                b.Symbol(dist, distance - 1);
                for (int i = 0; i < 60; ++i)
                    b.Symbol(lit, 'a');
                for (unsigned i = 0; i < runs; ++i) {
                    b.Symbol(lit, Len(28));
                    b.Symbol(dist, 0);
                }
            });
            Decoded d = Decode(s, 66 + 258 * runs);
            EXPECT_EQ(d.ok, distance == 3) << runs;
            if (d.ok) {
                EXPECT_EQ(d.out, ToBytes("abcabc" + std::string(60 + 258 * runs, 'a')));
            }
        }
    }
}

// An output this small decodes wholly in the checked form, whose copies are
// exact: runs (distance 1), whole copies (distance at least the length) and
// overlapping ones.
TEST(RtlCmpDecompress, SmallStreamsCopyEveryKindOfMatchExactly) {
    struct Case {
        unsigned code;  // length code: 1 gives 4 bytes, 3 gives 6
        unsigned distance;
        const char* expected;
    };
    const Case cases[] = {{3, 1, "abcddddddd"}, {3, 2, "abcdcdcdcd"}, {1, 4, "abcdabcd"},
                          {3, 4, "abcdabcdab"}, {1, 3, "abcdbcdb"}};
    for (const Case& c : cases) {
        Lengths lit = TableOf(Len(3) + 1, {{'a', 3}, {'b', 3}, {'c', 3}, {'d', 3}, {Len(c.code), 2}});
        Lengths dist = TableOf(4, {{0, 2}, {1, 2}, {2, 2}, {3, 2}});
        Bytes s = Plain(lit, dist, [&](StreamBuilder& b) {
            for (char ch : std::string("abcd"))
                b.Symbol(lit, uint8_t(ch));
            b.Symbol(lit, Len(c.code));
            b.Symbol(dist, c.distance - 1);
            for (int i = 0; i < 100; ++i)  // a stream is never larger than its output
                b.Symbol(lit, 'a');
        });
        const std::string expected = c.expected + std::string(100, 'a');
        Decoded d = Decode(s, expected.size());
        EXPECT_TRUE(d.ok) << c.expected;
        EXPECT_EQ(d.out, ToBytes(expected));
    }
}

TEST(RtlCmpDecompress, LengthValue255HasTwoSpellings) {
    // 'z' then a match of 258 at distance 1: code 28, or code 27 with extra 31.
    for (unsigned k : {28u, 27u}) {
        Lengths lit = TableOf(Len(k) + 1, {{'z', 1}, {Len(k), 1}});
        Bytes s = Plain(lit, TableOf(1, {}), [&](StreamBuilder& b) {
            b.Symbol(lit, 'z');
            b.Symbol(lit, Len(k));
            if (k == 27)
                b.Bits(31, 5);
        });
        Decoded d = Decode(s, 259);
        ASSERT_TRUE(d.ok) << k;
        EXPECT_EQ(d.out, Bytes(259, 'z'));
    }
}

TEST(RtlCmpDecompress, TrailingBytesAfterTheLastWordAreIgnored) {
    Lengths lit = TableOf('c' + 1, {{'a', 1}, {'b', 2}, {'c', 2}});
    std::string text;
    for (int i = 0; i < 30; ++i)
        text += "abc";
    Bytes s = Plain(lit, {}, [&](StreamBuilder& b) {
        for (char c : text)
            b.Symbol(lit, uint8_t(c));
    });
    for (int extra = 1; extra <= 3; ++extra) {
        Bytes padded = s;
        padded.insert(padded.end(), size_t(extra), 0xA5);
        Decoded d = Decode(padded, text.size());
        ASSERT_TRUE(d.ok) << extra;
        EXPECT_EQ(d.out, ToBytes(text));
    }
}

// Old-source matches: an offset of 0 (written as the negative code 1)
// copies from the cursor; a match within old minimum + 255 of the previous
// one re-anchors the cursor at its end, one further only advances it.
TEST(RtlCmpDecompress, OldSourceCursor) {
    Bytes old(1000);
    for (size_t i = 0; i < old.size(); ++i)
        old[i] = uint8_t(i * 7 + i / 256);
    auto slice = [&](int64_t from) { return Bytes(old.begin() + from, old.begin() + from + 6); };
    // Length 6 is code 0. Offsets +261 and +262 are magnitude code 16 (base
    // 256, 7 extra bits), symbol 32; symbol 1 is the offset 0.
    Lengths lit = TableOf(OldLen(0) + 1, {{'x', 1}, {OldLen(0), 1}});
    Lengths offsets = TableOf(33, {{1, 1}, {32, 1}});

    struct Case {
        unsigned first;  // offset of the first match, from cursor 0
        int64_t second;  // where the second match (offset 0) copies from
    } cases[] = {{261, 267}, {262, 6}};
    for (auto& c : cases) {
        Bytes s = Delta(lit, {}, offsets, [&](StreamBuilder& b) {
            b.Symbol(lit, OldLen(0));
            b.Symbol(offsets, 32);
            b.Bits(c.first - 256, 7);
            b.Symbol(lit, OldLen(0));
            b.Symbol(offsets, 1);
            for (int i = 0; i < 100; ++i)
                b.Symbol(lit, 'x');
        });
        Bytes expected = slice(c.first);
        Bytes second = slice(c.second);
        expected.insert(expected.end(), second.begin(), second.end());
        expected.resize(expected.size() + 100, 'x');
        Decoded d = Decode(s, expected.size(), old);
        ASSERT_TRUE(d.ok) << c.first;
        EXPECT_EQ(d.out, expected) << c.first;
    }

    // A literal advances the cursor by one.
    Bytes s = Delta(lit, {}, offsets, [&](StreamBuilder& b) {
        b.Symbol(lit, 'x');
        b.Symbol(lit, OldLen(0));
        b.Symbol(offsets, 1);
        for (int i = 0; i < 100; ++i)
            b.Symbol(lit, 'x');
    });
    Bytes expected{'x'};
    Bytes copied = slice(1);
    expected.insert(expected.end(), copied.begin(), copied.end());
    expected.resize(expected.size() + 100, 'x');
    ExpectDecodesTo(s, expected, old);
}

// Streams that must be refused: each would otherwise decode into garbage
// reported as success, or copy from outside the data.
TEST(RtlCmpDecompress, CorruptStreamsAreRefused) {
    Lengths lit3 = TableOf('c' + 1, {{'a', 1}, {'b', 2}, {'c', 2}});
    auto literals = [&](StreamBuilder& b) {
        for (int i = 0; i < 30; ++i)
            b.Symbol(lit3, 'a');
    };
    Lengths litMatch = TableOf(Len(2) + 1, {{'a', 1}, {Len(2), 1}});
    Lengths old(64, 'o');

    struct Case {
        const char* what;
        Bytes stream;
        size_t outputBytes;
        Bytes old;
    } cases[] = {
        {"overfull table", Plain(TableOf('c' + 1, {{'a', 1}, {'b', 1}, {'c', 1}}), {}, literals), 100, {}},
        {"run below symbol 0",
         [] {
             StreamBuilder b;
             b.Bits(0, 4);
             b.Bits(2, 4);
             b.Bits(2, 16);
             b.RunByte(1 | 2 << 5);  // three symbols of length 1 in a table of two
             b.Bits(0, 32);
             b.Bits(0, 32);
             return b.Finish();
         }(),
         100, {}},
        {"literal/length table beyond the plain alphabet",
         Plain(TableOf(286, {{'a', 1}, {285, 1}}), {}, literals), 100, {}},
        {"distance symbol 30",
         Plain(litMatch, TableOf(31, {{0, 1}, {30, 1}}),
               [&](StreamBuilder& b) {
                   for (int i = 0; i < 40; ++i)
                       b.Symbol(litMatch, 'a');
                   b.Symbol(litMatch, Len(2));
                   b.Symbol(TableOf(31, {{0, 1}, {30, 1}}), 30);
                   b.Bits(0, 14);
               }),
         60, {}},
        {"code held by no symbol", Plain(TableOf('a' + 1, {{'a', 1}}), {},
                                         [](StreamBuilder& b) {
                                             b.Bits(0b1110, 4);  // 'a' 'a' 'a' then a hole
                                         }),
         100, {}},
        {"distance from an empty table", Plain(litMatch, {},
                                               [&](StreamBuilder& b) {
                                                   b.Symbol(litMatch, 'a');
                                                   b.Symbol(litMatch, Len(2));
                                               }),
         100, {}},
        {"match past the output's end", Plain(litMatch, TableOf(1, {}),
                                               [&](StreamBuilder& b) {
                                                   for (int i = 0; i < 98; ++i)
                                                       b.Symbol(litMatch, 'a');
                                                   b.Symbol(litMatch, Len(2));  // length 5
                                               }),
         100, {}},
        {"old source before its start",
         Delta(TableOf(OldLen(0) + 1, {{'a', 1}, {OldLen(0), 1}}), {}, TableOf(4, {{1, 1}, {3, 1}}),
               [](StreamBuilder& b) {
                   b.Bits(0b0, 1);  // old match of 6 ...
                   b.Bits(0b0, 1);  // ... at offset -1
               }),
         100, old},
        {"old source past its end",
         Delta(TableOf(OldLen(0) + 1, {{'a', 1}, {OldLen(0), 1}}), {}, TableOf(2, {{0, 1}, {1, 1}}),
               [](StreamBuilder& b) {
                   for (int i = 0; i < 60; ++i)
                       b.Bits(0b1, 1);  // literals move the cursor to 60
                   b.Bits(0b0, 1);      // old match of 6 at offset 0: 60..66
                   b.Bits(0b0, 1);
               }),
         70, old},
        {"old-source match without an old source",
         Delta(TableOf(OldLen(0) + 1, {{OldLen(0), 0}}), {}, TableOf(2, {}), [](StreamBuilder&) {}), 100,
         {}},
    };
    for (auto& c : cases) {
        Decoded d = Decode(c.stream, c.outputBytes, c.old);
        EXPECT_FALSE(d.ok) << c.what;
    }
}

// A stream whose symbols run on into the zero bits past its last word reads
// past its end; the zero padding inside the last word is still the stream's.
TEST(RtlCmpDecompress, ReadingPastTheEndIsCorrupt) {
    Lengths lit = TableOf('b' + 1, {{'a', 1}, {'b', 1}});  // 'a' is 1, 'b' is 0
    size_t bits = 0;
    Bytes s = Plain(lit, {}, [&](StreamBuilder& b) {
        for (int i = 0; i < 40; ++i)
            b.Symbol(lit, 'a');
        bits = b.BitCount();
    });
    size_t padding = s.size() * 8 - bits;
    ASSERT_GT(padding, 0u);
    Bytes expected(40, 'a');
    expected.resize(40 + padding, 'b');
    Decoded d = Decode(s, expected.size());
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.out, expected);
    EXPECT_FALSE(Decode(s, expected.size() + 1).ok);
    // Cut the last word off: the symbols themselves run past the end.
    Bytes cut(s.begin(), s.end() - 4);
    EXPECT_FALSE(Decode(cut, 40).ok);
}

TEST(RtlCmpDecompress, SizesFromOutsideAreRefusedAndCallerDutiesAsserted) {
    uint8_t out[8], in[16] = {};
    // A stream larger than its expansion comes from a bad record, not a bug.
    EXPECT_FALSE(CmpDecompress(out, 8, in, 16, nullptr, 0));
    EXPECT_ASSERT(CmpDecompress(out, 8, in, 4, nullptr, 4), "oldSourceData || !oldSourceBytes");
}

// Damaged streams: the decoder must accept exactly what the reference
// reader accepts, with the same output, and refuse the rest.
TEST(RtlCmpDecompress, DamagedStreamsDecodeLikeTheReference) {
    std::string text;
    for (int i = 0; text.size() < 3000; ++i)
        text += "item " + std::to_string(i % 37) + (i % 5 ? " sold, " : " bought.\n");
    Bytes plain = ToBytes(text);
    Bytes old = plain;
    Bytes newer = ToBytes(text.substr(0, 1000) + "a new line in the middle\n" + text.substr(1300));
    struct Source {
        Bytes data, old;
    } sources[] = {{plain, {}}, {newer, old}};

    std::mt19937 rng(5);
    int accepted = 0, refused = 0;
    for (auto& src : sources) {
        Bytes packed(src.data.size());
        uint32_t n = 0;
        CmpCompress(packed.data(), &n, src.data.data(), uint32_t(src.data.size()),
                    src.old.empty() ? nullptr : src.old.data(), uint32_t(src.old.size()), 0);
        ASSERT_LT(n, src.data.size());
        packed.resize(n);
        for (int round = 0; round < 600; ++round) {
            Bytes s = packed;
            switch (round % 4) {
            case 0:  // a flipped bit
                s[rng() % s.size()] ^= uint8_t(1 << rng() % 8);
                break;
            case 1:  // a few flipped bits near the start, where the tables are
                for (int k = 0; k < 3; ++k)
                    s[rng() % std::min<size_t>(s.size(), 80)] ^= uint8_t(1 << rng() % 8);
                break;
            case 2:  // cut short
                s.resize(rng() % s.size());
                break;
            default:  // a different output size
                break;
            }
            size_t outputBytes = round % 4 == 3 ? src.data.size() - 50 + rng() % 100 : src.data.size();
            if (s.size() >= outputBytes)
                continue;
            cmptest::RefStream ref = cmptest::RefDecode(s, outputBytes, src.old);
            Decoded d = Decode(s, outputBytes, src.old);
            ASSERT_EQ(d.ok, ref.ok) << "round " << round;
            if (d.ok) {
                ASSERT_EQ(d.out, ref.output) << "round " << round;
                ++accepted;
            } else {
                ++refused;
            }
        }
    }
    // Both outcomes must have been seen for the comparison to mean anything.
    EXPECT_GT(accepted, 50);
    EXPECT_GT(refused, 50);
}

// Streams of many blocks that use every kind of symbol, codes longer than
// the decoder's lookups, short and overlapping copies and far old-source
// offsets: the decoder's output must match the reference reader's symbol for
// symbol, most of it decoded far from both ends.
TEST(RtlCmpDecompress, LongMixedStreamsDecodeLikeTheReference) {
    std::mt19937 rng(17);
    auto random = [&rng](unsigned n) { return unsigned(rng() % n); };
    // Code lengths between lo and hi bits in random order (symbol 0 first),
    // each symbol taking one only while the code space has room for it.
    auto lengths = [&](unsigned n, unsigned lo, unsigned hi) {
        Lengths l(n, 0);
        std::vector<unsigned> order(n);
        for (unsigned s = 0; s < n; ++s)
            order[s] = s;
        std::shuffle(order.begin() + 1, order.end(), rng);
        uint64_t room = uint64_t(1) << 31;
        for (unsigned s : order) {
            unsigned bits = lo + random(hi - lo + 1);
            while (bits <= 31 && room < (uint64_t(1) << (31 - bits)))
                ++bits;
            if (bits > 31)
                continue;
            l[s] = uint8_t(bits);
            room -= uint64_t(1) << (31 - bits);
        }
        return l;
    };
    auto used = [](const Lengths& l, unsigned from, unsigned to) {
        std::vector<unsigned> s;
        for (unsigned i = from; i < to && i < l.size(); ++i)
            if (l[i])
                s.push_back(i);
        return s;
    };
    static const unsigned lenBase[29] = {0,  1,  2,  3,  4,  5,  6,   7,   8,   10,
                                         12, 14, 16, 20, 24, 28, 32,  40,  48,  56,
                                         64, 80, 96, 112, 128, 160, 192, 224, 255};
    auto lenExtra = [](unsigned k) -> unsigned { return k < 8 || k == 28 ? 0 : (k - 4) / 4; };
    auto distBase = [](unsigned m) -> uint32_t { return m < 4 ? m : (2u + (m & 1)) << (m / 2 - 1); };
    auto distExtra = [](unsigned m) -> unsigned { return m < 4 ? 0 : m / 2 - 1; };

    Bytes old(300000);
    for (auto& b : old)
        b = uint8_t(random(4) ? 'a' + random(6) : random(256));

    for (int round = 0; round < 8; ++round) {
        const bool delta = round % 2;
        // The last delta round ends in an offset far outside the old source,
        // with the most extra bits an offset has.
        const bool farOffset = round == 7;
        const unsigned minWin = 1 + random(16), minOld = 1 + random(16);
        StreamBuilder b;
        b.Bits(delta, 4);
        b.Bits(minWin - 1, 4);
        if (delta)
            b.Bits(minOld - 1, 4);
        size_t out = 0;
        int64_t cursor = 0, last = 0;
        bool stop = false;
        for (int block = 0; block < 3 && !stop; ++block) {
            Lengths lit = lengths(delta ? 314 : 285, 3, 20);
            Lengths dist = lengths(30, 2, 14);
            Lengths offsets = lengths(124, 3, 16);
            ASSERT_TRUE(lit[0]);  // a literal for when nothing else fits
            b.Table(lit);
            b.Table(dist);
            if (delta)
                b.Table(offsets);
            const unsigned sizeField = random(2);
            b.Bits(sizeField, 4);
            const std::vector<unsigned> literals = used(lit, 0, 256);
            const std::vector<unsigned> windowLengths = used(lit, 256, 285);
            const std::vector<unsigned> oldLengths = used(lit, 285, 314);
            const std::vector<unsigned> distances = used(dist, 0, 30);
            // The last block ends before its symbol count.
            const unsigned symbols = (sizeField + 1) * 4096 - (block == 2 ? 3000 : 0);
            const std::vector<cmptest::Code> litCodes = cmptest::Canonical(lit);
            const std::vector<cmptest::Code> distCodes = cmptest::Canonical(dist);
            const std::vector<cmptest::Code> offsetCodes = cmptest::Canonical(offsets);
            auto symbol = [&b](const std::vector<cmptest::Code>& codes, unsigned sym) {
                b.Bits(codes.at(sym).value, codes.at(sym).bits);
            };
            for (unsigned i = 0; i < symbols; ++i) {
                const unsigned pick = random(10);
                if (pick < 4 && !windowLengths.empty() && out > 0) {
                    const unsigned k = windowLengths[random(unsigned(windowLengths.size()))] - 256;
                    const unsigned extra = random(1u << lenExtra(k));
                    // Mostly short distances, where copies overlap.
                    const uint32_t want = 1 + (random(2) ? random(20) : random(40000));
                    unsigned m = 0;
                    for (unsigned c : distances)
                        if (distBase(c) + 1 <= std::min<size_t>(want, out))
                            m = c;
                    if (!dist[m] || distBase(m) + 1 > out) {
                        symbol(litCodes, literals[random(unsigned(literals.size()))]);
                        ++out, ++cursor;
                        continue;
                    }
                    uint32_t dExtra = std::min<uint32_t>(random(1u << distExtra(m)),
                                                         uint32_t(out - distBase(m) - 1));
                    symbol(litCodes, 256 + k);
                    b.Bits(extra, lenExtra(k));
                    symbol(distCodes, m);
                    b.Bits(dExtra, distExtra(m));
                    const unsigned length = lenBase[k] + extra + minWin;
                    out += length;
                    cursor += length;
                } else if (pick < 6 && delta && !oldLengths.empty()) {
                    const unsigned k = oldLengths[random(unsigned(oldLengths.size()))] - 285;
                    const unsigned extra = random(1u << lenExtra(k));
                    const unsigned length = lenBase[k] + extra + minOld;
                    int64_t p = random(unsigned(old.size() - length));
                    if (farOffset && out > 20000)
                        p = cursor + (int64_t(1) << 30) + random(1000);
                    const int64_t offset = p - cursor;
                    const uint64_t magnitude = uint64_t(offset < 0 ? -offset : offset);
                    unsigned m = 0;
                    while (m + 1 < 62 && distBase(m + 1) <= magnitude)
                        ++m;
                    const unsigned sym = 2 * m + (offset < 0);
                    if (!offsets[sym]) {
                        symbol(litCodes, literals[random(unsigned(literals.size()))]);
                        ++out, ++cursor;
                        continue;
                    }
                    symbol(litCodes, 285 + k);
                    b.Bits(extra, lenExtra(k));
                    symbol(offsetCodes, sym);
                    b.Bits(uint32_t(magnitude - distBase(m)), distExtra(m));
                    out += length;
                    if (p >= int64_t(old.size())) {
                        stop = true;  // nothing valid follows
                        break;
                    }
                    const int64_t gap = p - last;
                    cursor = gap > minOld + 255 || gap < -int64_t(minOld + 255) ? cursor + length
                                                                               : p + length;
                    last = p;
                } else {
                    symbol(litCodes, literals[random(unsigned(literals.size()))]);
                    ++out, ++cursor;
                }
            }
        }
        Bytes s = b.Finish();
        ASSERT_LT(s.size(), out);
        cmptest::RefStream ref = cmptest::RefDecode(s, out, delta ? old : Bytes{});
        ASSERT_EQ(ref.ok, !farOffset) << "round " << round;
        Decoded d = Decode(s, out, delta ? old : Bytes{});
        ASSERT_EQ(d.ok, ref.ok) << "round " << round;
        if (d.ok) {
            EXPECT_EQ(d.out, ref.output) << "round " << round;
        }
    }
}

// Offsets into an old source of more than 64 MB carry 25 extra bits, which
// with an 8-bit code is more than one refill of the fast path holds.
TEST(RtlCmpDecompress, FarOffsetsIntoALargeOldSource) {
    const size_t far = size_t(1) << 26;  // magnitude code 52, symbol 104
    Bytes old(far + (size_t(1) << 21));
    std::mt19937 rng(23);
    for (size_t i = far; i < old.size(); ++i)
        old[i] = uint8_t(rng());
    Lengths lit = TableOf(OldLen(0) + 1, {{'x', 1}, {OldLen(0), 1}});  // length 6
    Lengths offsets(124, 8);
    Bytes expected;
    Bytes s = Delta(lit, {}, offsets, [&](StreamBuilder& b) {
        auto literals = [&](int n) {
            for (int i = 0; i < n; ++i)
                b.Symbol(lit, 'x');
            expected.resize(expected.size() + n, 'x');
        };
        literals(200);
        for (uint32_t i = 0; i < 150; ++i) {  // all in one block of 4096 symbols
            // Matches thousands apart never re-anchor the cursor, which so
            // stays at the output position.
            const uint32_t magnitude = i * 5000 + rng() % 1000;
            b.Symbol(lit, OldLen(0));
            b.Symbol(offsets, 104);
            b.Bits(magnitude, 25);
            const size_t p = expected.size() + far + magnitude;
            expected.insert(expected.end(), old.begin() + long(p), old.begin() + long(p) + 6);
            literals(1 + int(rng() % 32));  // the next code at every bit of a word
        }
        literals(200);
    });
    ExpectDecodesTo(s, expected, old);
}

// A block whose last symbol is a long match ending a few bytes before the
// output's end, then a block of a few literals and unused words: the match
// must be copied exactly (the output is allocated to its size) and the
// second block must start right after it.
TEST(RtlCmpDecompress, LongMatchesCloseToTheOutputsEnd) {
    Lengths lit = TableOf(Len(28) + 1, {{'a', 2}, {'b', 2}, {'c', 2}, {Len(28), 2}});  // 258 bytes
    Lengths dist = TableOf(9, {{2, 1}, {8, 1}});  // distance 3, or 17-24
    struct Case {
        unsigned code, extra, extraBits;
    } cases[] = {{2, 0, 0}, {8, 3, 3}};
    for (const Case& c : cases) {
        StreamBuilder b;
        b.Bits(0, 4);
        b.Bits(2, 4);
        b.Table(lit);
        b.Table(dist);
        b.Bits(0, 4);  // 4096 symbols
        for (int i = 0; i < 4095; ++i)
            b.Symbol(lit, 'a' + i % 3);
        b.Symbol(lit, Len(28));
        b.Symbol(dist, c.code);
        b.Bits(c.extra, c.extraBits);
        b.Table(lit);
        b.Table(dist);
        b.Bits(0, 4);
        for (int i = 0; i < 5; ++i)
            b.Symbol(lit, 'c');
        for (int i = 0; i < 16; ++i)
            b.Bits(0, 32);  // unused words after the end
        Bytes s = b.Finish();
        const size_t outputBytes = 4095 + 258 + 5;
        cmptest::RefStream ref = cmptest::RefDecode(s, outputBytes);
        ASSERT_TRUE(ref.ok) << c.code;
        Decoded d = Decode(s, outputBytes);
        ASSERT_TRUE(d.ok) << c.code;
        EXPECT_EQ(d.out, ref.output) << c.code;
    }
}
