#include "base/rtl/crc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

#include "testing/testing.h"

namespace {

// One bit at a time, straight from the definition.
uint32_t CrcBitwise(uint32_t previous, const uint8_t* p, size_t n) {
    uint32_t c = ~previous;
    while (n--) {
        c ^= *p++;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    }
    return ~c;
}

}  // namespace

TEST(RtlCrc, KnownValues) {
    EXPECT_EQ(CrcCompute(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(CrcCompute(0, nullptr, 0), 0u);
    EXPECT_EQ(CrcCompute(0x12345678, nullptr, 0), 0x12345678u);
    EXPECT_EQ(CrcCompute(0, "a", 1), 0xE8B7BE43u);
    EXPECT_ASSERT(CrcCompute(0, nullptr, 1), "data || !bytes");
}

// Every length and alignment around the eight-byte step, and continuation
// from any split point, against the bitwise definition.
TEST(RtlCrc, MatchesDefinitionAndContinues) {
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(300);
    for (auto& b : buf)
        b = uint8_t(rng());
    for (size_t align = 0; align < 8; ++align) {
        for (size_t n = 0; n + align <= 64; ++n) {
            const uint8_t* p = buf.data() + align;
            ASSERT_EQ(CrcCompute(0, p, n), CrcBitwise(0, p, n)) << align << " " << n;
        }
    }
    uint32_t whole = CrcCompute(0, buf.data(), buf.size());
    for (size_t split = 0; split <= buf.size(); split += 7)
        EXPECT_EQ(CrcCompute(CrcCompute(0, buf.data(), split), buf.data() + split,
                             buf.size() - split),
                  whole);
}

// Joining two CRCs gives the CRC of the joined bytes, for every split of a
// buffer (lengths across several powers of two), and a range's CRC follows
// from its two prefixes.
TEST(RtlCrc, CombineJoinsAndSplits) {
    std::mt19937 rng(11);
    std::vector<uint8_t> buf(5000);
    for (auto& b : buf)
        b = uint8_t(rng());
    const uint32_t whole = CrcCompute(0, buf.data(), buf.size());
    for (size_t split : {size_t(0), size_t(1), size_t(7), size_t(8), size_t(512), size_t(4095), buf.size()}) {
        uint32_t a = CrcCompute(0, buf.data(), split);
        uint32_t b = CrcCompute(0, buf.data() + split, buf.size() - split);
        EXPECT_EQ(CrcCombine(a, b, buf.size() - split), whole) << split;
    }
    for (auto [from, to] : {std::pair<size_t, size_t>{0, 0}, {3, 3}, {100, 1123}, {1, 5000}, {4096, 4999}}) {
        uint32_t start = CrcCompute(0, buf.data(), from);
        uint32_t end = CrcCompute(0, buf.data(), to);
        EXPECT_EQ(end ^ CrcCombine(start, 0, to - from), CrcCompute(0, buf.data() + from, to - from))
            << from << " " << to;
    }
}

// Every method gives the table's result on the same buffers: each length
// around the 64-byte switch, the 16-byte fold step, the 128-byte
// eight-lane step and the 256-byte switch to wide registers, at every alignment, and chained with a running value from
// unequal pieces, so that a method that mishandles a tail, a lane merge or
// the carried value shows up. A method the processor lacks is reported and
// skipped.
TEST(RtlCrc, EveryMethodAgrees) {
    std::mt19937 rng(23);
    std::vector<uint8_t> buf(70000);
    for (auto& b : buf)
        b = uint8_t(rng());
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 600; ++n)
        lengths.push_back(n);
    for (size_t n : {1023u, 1024u, 1025u, 4095u, 4096u, 4111u, 65535u, 65536u, 69983u})
        lengths.push_back(n);
    ASSERT_TRUE(CrcMethodAvailable(CrcMethod::Table));
    for (CrcMethod method : {CrcMethod::Table, CrcMethod::Fold, CrcMethod::FoldWide}) {
        if (!CrcMethodAvailable(method)) {
            std::printf("CRC method %d is not available on this processor\n", int(method));
            continue;
        }
        for (size_t align = 0; align < 16; ++align) {
            for (size_t n : lengths) {
                if (align + n > buf.size())
                    continue;
                const uint8_t* p = buf.data() + align;
                uint32_t expected = n <= 600 ? CrcBitwise(0x5A5A5A5A, p, n)
                                             : CrcComputeWith(CrcMethod::Table, 0x5A5A5A5A, p, n);
                ASSERT_EQ(CrcComputeWith(method, 0x5A5A5A5A, p, n), expected)
                    << int(method) << " align " << align << " bytes " << n;
                ASSERT_EQ(CrcCompute(0x5A5A5A5A, p, n), expected) << align << " " << n;
            }
        }
        // Pieces of 1, 63, 64, 127, 128, 129, 300 ... bytes, each continuing
        // from the last value.
        const uint32_t whole = CrcComputeWith(CrcMethod::Table, 0, buf.data(), buf.size());
        uint32_t running = 0;
        size_t at = 0;
        const size_t pieces[] = {1, 63, 64, 127, 128, 129, 300, 17, 4096, 5000};
        for (size_t i = 0; at < buf.size(); ++i) {
            size_t n = std::min(pieces[i % std::size(pieces)], buf.size() - at);
            running = CrcComputeWith(method, running, buf.data() + at, n);
            at += n;
        }
        EXPECT_EQ(running, whole) << int(method);
    }
}
