/*
 * Pins the bytes of the archive's header, descriptor and stream trailers, and checks that encoding
 * and decoding agree. The helpers make text with a chosen saving and lay out trailer records by
 * hand, so that the decoder also meets damaged streams. The encode test measures the codec first,
 * then checks stored size, trailer size and round trip. The decode tests run tables of payloads
 * and trailers through the decoder or the size query, which must agree on the expanded size.
 */
#include "base/rtl/exe/archivefmt.h"

#include <random>

#include "base/compress/cmpapi.h"
#include "base/rtl/exe/archivetest.h"
#include "testing/testing.h"

namespace {

// Each record is a little-endian 16-bit size, a 16-bit type and the body. The size counts its own
// 4-byte head: {0x8001, U32(3000)} becomes 08 00 01 80 B8 0B 00 00.
Bytes Trailer(std::initializer_list<std::pair<uint16_t, Bytes>> records) {
    Bytes out;
    for (auto& r : records) {
        uint16_t bytes = uint16_t(4 + r.second.size());
        out.insert(out.end(), {uint8_t(bytes), uint8_t(bytes >> 8), uint8_t(r.first), uint8_t(r.first >> 8)});
        out.insert(out.end(), r.second.begin(), r.second.end());
    }
    return out;
}

Bytes Join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes U32(uint32_t v) {
    return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
}

// Compressible text of n bytes whose tail is random, so the saving can be
// steered.
Bytes Mixed(uint32_t n, uint32_t randomTail, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    // The text repeats every 9 bytes until the noise begins: for n = 63 and a tail of 9 that is
    // index 54. The seed is fixed per case, so each run sees the same bytes.
    for (uint32_t i = 0; i < n; ++i)
        b[i] = i + randomTail >= n ? uint8_t(rng()) : uint8_t("abcabcabd"[i % 9]);
    return b;
}

uint32_t PackedSize(const Bytes& content) {
    Bytes out(content.size());
    uint32_t packed = 0;
    CmpCompress(out.data(), &packed, content.data(), uint32_t(content.size()), nullptr, 0, 0);
    return packed;
}

}  // namespace

TEST(ArcFormat, HeaderAndTableBytes) {
    // The MFT offset needs more than 32 bits: dropping its high half would bring back 0x3456789A
    // and fail the check below.
    ArchiveHeader h{ArchiveMagic(), 32, 512, 0, 0x123456789AULL, 384, 1};
    h.headerCrc = ArchiveHeaderComputeCrc(h);
    uint8_t bytes[32];
    ArchiveHeaderPut(h, bytes);
    // Program id 1: the magic reads "3KT" 0x1A.
    EXPECT_EQ(Bytes(bytes, bytes + 4), (Bytes{'3', 'K', 'T', 0x1A}));
    EXPECT_EQ(h.headerCrc, CrcCompute(0, bytes, 12));
    ArchiveHeader back;
    ArchiveHeaderGet(bytes, &back);
    EXPECT_EQ(back.mftOffset, 0x123456789AULL);
    EXPECT_EQ(back.flags, 1u);

    uint8_t desc[24];
    ArchiveDescriptorPut({SIGNATURE, 7, 0, 16}, desc);
    EXPECT_EQ(Bytes(desc, desc + 4), (Bytes{'M', 'f', 't', 0x1A}));

    // The MFT CRC leaves entry 3 out, whatever it holds.
    Bytes mft(20 * 24);
    for (size_t i = 0; i < mft.size(); ++i)
        mft[i] = uint8_t(i * 7);
    uint32_t crc = ArchiveMftComputeCrc(mft.data(), uint32_t(mft.size()));
    // Entry 3 spans bytes 72 to 95 at 24 bytes an entry, so byte 80 lies inside it, while byte
    // 100, changed next, lies in entry 4.
    mft[80] ^= 0xFF;
    EXPECT_EQ(ArchiveMftComputeCrc(mft.data(), uint32_t(mft.size())), crc);
    mft[100] ^= 0xFF;
    EXPECT_NE(ArchiveMftComputeCrc(mft.data(), uint32_t(mft.size())), crc);

    // The counter wraps from its maximum to 1, skipping 0.
    EXPECT_EQ(ArchiveNextFlushCounter(0xFFFFFFFFu), 1u);
    EXPECT_EQ(ArchiveNextFlushCounter(0), 1u);
    EXPECT_EQ(ArchiveNextFlushCounter(41), 42u);
}

// Compression is kept only when it saves 8 bytes or more; raw stores and
// every kept form read back.
TEST(ArcFormat, EncodeCompressesWhenItPays) {
    struct Case {
        uint32_t bytes, randomTail, saving;  // the codec's saving on this content
    };
    // All four cases pack to 56 bytes and so sit on both sides of the limit. At 64 bytes the
    // packed form plus its 8-byte trailer is again 64, and it is still kept; at 63 it would grow
    // to 64, so the content is stored raw.
    for (const Case& c : {Case{63, 9, 7}, Case{64, 9, 8}, Case{65, 9, 9}, Case{62, 9, 6}}) {
        Bytes content = Mixed(c.bytes, c.randomTail, c.bytes * 1000 + c.randomTail);
        ASSERT_EQ(c.bytes - PackedSize(content), c.saving) << "the codec changed; pick new cases";
        CArray<uint8_t> stored;
        uint32_t extra;
        ArchiveStreamEncode(content.data(), c.bytes, false, &stored, &extra);
        if (c.saving >= 8) {
            EXPECT_EQ(extra, 8u);
            EXPECT_EQ(stored.Count(), c.bytes - c.saving + 8);
        } else {
            EXPECT_EQ(extra, 0u);
            EXPECT_EQ(Bytes(stored.begin(), stored.end()), content);
        }
        CArray<uint8_t> back;
        ASSERT_TRUE(ArchiveStreamDecode(stored.Ptr(), stored.Count(), extra, &back));
        EXPECT_EQ(Bytes(back.begin(), back.end()), content);
        // A stream compressed elsewhere is laid out by the same rule.
        Bytes packed(c.bytes);
        uint32_t packedBytes = 0;
        CmpCompress(packed.data(), &packedBytes, content.data(), c.bytes, nullptr, 0, 0);
        CArray<uint8_t> fromPacked;
        // Starts at a value neither outcome gives, so an encoder that leaves it unset is caught.
        uint32_t packedExtra = 99;
        ArchiveStreamEncodePacked(content.data(), c.bytes, packed.data(), packedBytes, &fromPacked,
                                  &packedExtra);
        EXPECT_EQ(packedExtra, extra);
        EXPECT_EQ(Bytes(fromPacked.begin(), fromPacked.end()), Bytes(stored.begin(), stored.end()));
    }

    Bytes text = Mixed(4000, 0, 1);
    CArray<uint8_t> stored;
    uint32_t extra;
    // With the third argument true, even this highly repetitive text keeps its full 4000 bytes and
    // gets no trailer.
    ArchiveStreamEncode(text.data(), 4000, true, &stored, &extra);
    EXPECT_EQ(extra, 0u);
    EXPECT_EQ(stored.Count(), 4000u);
    // The outputs still hold the previous result, so empty input must also clear them.
    ArchiveStreamEncode(nullptr, 0, false, &stored, &extra);
    EXPECT_EQ(stored.Count(), 0u);
    EXPECT_EQ(extra, 0u);
}

TEST(ArcFormat, DecodeWalksTheTrailer) {
    Bytes text = Mixed(3000, 0, 2);
    CArray<uint8_t> packed;
    uint32_t extra;
    ArchiveStreamEncode(text.data(), 3000, false, &packed, &extra);
    ASSERT_EQ(extra, 8u);
    Bytes payload(packed.begin(), packed.end() - 8);
    const Bytes plain = ArcBytes("plain payload");

    struct Case {
        const char* what;
        Bytes payload;
        Bytes trailer;
        bool ok;
        Bytes content;
    };
    // An unknown type without the top bit (0x0005) is skipped; one with it (0x8002) fails the
    // decode. A compressed record must be exactly 8 bytes, and the records must fill the trailer
    // exactly: 2 left-over bytes cannot hold a 4-byte head, and a size of 12 runs past an 8-byte
    // trailer.
    const Case cases[] = {
        {"no trailer", plain, {}, true, plain},
        {"skippable record only", plain, Trailer({{0x0005, U32(9)}}), true, plain},
        {"skippable then compressed", payload, Trailer({{0x0005, {}}, {0x8001, U32(3000)}}), true, text},
        {"expanded size 0 means stored", plain, Trailer({{0x8001, U32(0)}}), true, plain},
        {"unknown required type", plain, Trailer({{0x8002, U32(1)}}), false, {}},
        {"compressed record of 12 bytes", payload, Trailer({{0x8001, Bytes(8, 1)}}), false, {}},
        {"2 bytes left over", plain, Join(Trailer({{0x0005, {}}}), Bytes{0, 0}), false, {}},
        {"record under 4 bytes", plain, Bytes{2, 0, 5, 0}, false, {}},
        {"record past the trailer", plain, Bytes{12, 0, 5, 0, 1, 2, 3, 4}, false, {}},
        {"payload does not expand", Bytes(40, 0xEE), Trailer({{0x8001, U32(3000)}}), false, {}},
        {"expansion too large to allocate", payload, Trailer({{0x8001, U32(0xFFFFFFF0)}}), false, {}},
        {"expansion smaller than payload", payload, Trailer({{0x8001, U32(10)}}), false, {}},
    };
    for (const Case& c : cases) {
        Bytes stored = c.payload;
        stored.insert(stored.end(), c.trailer.begin(), c.trailer.end());
        CArray<uint8_t> content;
        // The stale byte shows whether decoding replaces the output: success must leave only the
        // content, and failure must leave nothing.
        content.Add(0x55);
        bool ok = ArchiveStreamDecode(stored.data(), uint32_t(stored.size()), uint32_t(c.trailer.size()),
                                      &content);
        EXPECT_EQ(ok, c.ok) << c.what;
        EXPECT_EQ(Bytes(content.begin(), content.end()), c.content) << c.what;
        uint32_t declared = 0;
        if (ok) {
            EXPECT_TRUE(ArchiveStreamContentBytes(stored.data(), uint32_t(stored.size()),
                                                  uint32_t(c.trailer.size()), &declared));
            EXPECT_EQ(declared, content.Count()) << c.what;
        }
    }
    // A trailer larger than the stream.
    CArray<uint8_t> content;
    // The 13-byte stream claims a 14-byte trailer, so an unchecked size minus trailer would wrap
    // around.
    EXPECT_FALSE(ArchiveStreamDecode(plain.data(), uint32_t(plain.size()), uint32_t(plain.size()) + 1,
                                     &content));
}

// A claimed expansion no payload of that length can produce is refused by
// the size query itself, so neither reader allocates for it; the bound still
// admits what the compressor really makes of the most repetitive content.
TEST(ArcFormat, ImpossibleExpansionIsRefusedBeforeAllocating) {
    const Bytes zeros(8 << 20, 0);
    CArray<uint8_t> packed;
    uint32_t extra;
    ArchiveStreamEncode(zeros.data(), uint32_t(zeros.size()), false, &packed, &extra);
    ASSERT_EQ(extra, 8u);
    const uint32_t payload = packed.Count() - 8;
    EXPECT_GE(CmpMaxDecompressedBytes(payload), zeros.size());
    uint32_t declared = 0;
    EXPECT_TRUE(ArchiveStreamContentBytes(packed.Ptr(), packed.Count(), 8, &declared));
    EXPECT_EQ(declared, zeros.size());

    struct Case {
        uint32_t payloadBytes, claim;
        bool ok;
    };
    const uint64_t bound16 = CmpMaxDecompressedBytes(16);
    // The cases below rely on this: 0x80000000 must really exceed the bound, and bound16 + 1 must
    // still fit in 32 bits.
    ASSERT_LT(bound16, 0x80000000u);
    for (const Case& c : {Case{16, 0x80000000u, false}, Case{16, uint32_t(bound16) + 1, false},
                          Case{16, uint32_t(bound16), true}, Case{3, 4, false}}) {
        // The filler need not be valid compressed data, since only the size query runs: the same
        // 16 bytes pass at the bound and fail one above it.
        Bytes stored = Join(Bytes(c.payloadBytes, 0x33), Trailer({{0x8001, U32(c.claim)}}));
        EXPECT_EQ(ArchiveStreamContentBytes(stored.data(), uint32_t(stored.size()), 8, &declared), c.ok)
            << c.payloadBytes << " " << c.claim;
    }
}
