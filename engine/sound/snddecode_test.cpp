// The trim header, the stream decision at its size limit, and trims that
// ask for more than the PCM holds.
#include "engine/sound/snddecode.h"

#include <string>
#include <vector>

#include "engine/sound/snddevice.h"

#include "testing/testing.h"

namespace {

std::string SndDecodeTestHeader(uint32_t skip, uint32_t cut) {
    std::string h = "AMP";
    for (uint32_t v : {skip, cut})
        for (int i = 0; i < 4; ++i)
            h += char(v >> (8 * i) & 0xFF);
    return h;
}

TEST(SndDecode, WholeOrStreamedBySizeLoopAndTrim) {
    const struct {
        uint32_t size;
        uint32_t flags;
        bool header;
        uint32_t skip;
        int streams;
    } cases[] = {
        {0x40000, 0, false, 0, 0},                     // 256 KB: whole
        {0x40001, 0, false, 0, 1},                     // a byte more: streams
        {300 * 1024, SND_FLAG_LOOPING, true, 1105, 0}, // a trimmed loop: whole
        {300 * 1024, SND_FLAG_TIMED, true, 1105, 0},
        {300 * 1024, SND_FLAG_LOOPING, false, 0, 1},   // no header: streams
        {300 * 1024, SND_FLAG_LOOPING, true, 0, 1},    // counts of 0: streams
        {300 * 1024, 0, true, 1105, 1},                // a trimmed one-shot streams
    };
    for (const auto& c : cases) {
        std::string file(c.size, '\0');
        if (c.header)
            file.replace(0, SND_TRIM_HEADER_BYTES, SndDecodeTestHeader(c.skip, 0));
        EXPECT_EQ(SndDecodeShouldStream(file.data(), c.size, c.flags), c.streams)
            << c.size << " " << c.flags << " " << c.skip;
    }
}

// The header is read from files longer than 10 bytes only.
TEST(SndDecode, TheTrimHeaderNeedsElevenBytes) {
    const std::string h = SndDecodeTestHeader(1105, 0x01020304);
    SndTrim trim{7, 7};
    EXPECT_EQ(SndDecodeReadTrim(h.data(), 11, &trim), SND_TRIM_HEADER_BYTES);
    EXPECT_EQ(trim.skip, 1105u);
    EXPECT_EQ(trim.cut, 0x01020304u);
    EXPECT_EQ(SndDecodeReadTrim(h.data(), 10, &trim), 0u);
    EXPECT_EQ(trim.skip + trim.cut, 0u);
    EXPECT_EQ(SndDecodeReadTrim("AMX0000000000", 13, &trim), 0u);
    EXPECT_EQ(SndDecodeReadTrim(nullptr, 0, &trim), 0u);
}

// Skip and cut in samples of 16 bits; counts past the PCM leave nothing,
// and counts near 2^32 do not wrap.
TEST(SndDecode, TrimsStayWithinThePcm) {
    const struct {
        uint32_t skip, cut, left, first;
    } cases[] = {{0, 0, 10, 0},  {2, 0, 6, 2},          {0, 3, 4, 0},         {2, 3, 0, 0},
                 {9, 0, 0, 0},   {1, 0xFFFFFFFF, 0, 1}, {0xFFFFFFFF, 1, 0, 0}, {1, 1, 6, 1}};
    for (const auto& c : cases) {
        std::vector<uint8_t> pcm;
        for (uint8_t i = 0; i < 5; ++i)
            pcm.insert(pcm.end(), {i, 0});
        const uint32_t left = SndDecodeTrim(pcm.data(), 10, SndTrim{c.skip, c.cut}, 16);
        EXPECT_EQ(left, c.left) << c.skip << " " << c.cut;
        if (left)
            EXPECT_EQ(pcm[0], c.first) << c.skip << " " << c.cut;
    }
}

}  // namespace
