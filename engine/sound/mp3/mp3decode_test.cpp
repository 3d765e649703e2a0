#include <memory>
#include <string>
#include <vector>

#include "engine/sound/mp3/mp3decode.h"
#include "engine/sound/mp3/mp3test.h"
#include "testing/testing.h"

namespace {

class SndMp3 : public ::testing::Test {
protected:
    void SetUp() override { Mp3Startup(); }
    std::unique_ptr<Mp3Stream> m_mp = std::make_unique<Mp3Stream>();
};

// Counts the frames a stream finds from its opening on, stepping over each
// frame's main data as decoding does; *end gets the scan position after
// the last. Each frame's Huffman bits must fit in the main data it may
// reach (its own and main_data_begin bytes before it).
int Mp3CountFrames(Mp3Stream* mp, const std::string& file, int32_t* end = nullptr) {
    if (!Mp3Open(mp, file.data(), int32_t(file.size()), nullptr))
        return 0;
    int frames = 0;
    do {
        ++frames;
        int32_t bits = 0;
        for (int gr = 0; gr < mp->granules; ++gr) {
            for (int ch = 0; ch < mp->channels; ++ch)
                bits += mp->granule[gr][ch].part23Length;
        }
        EXPECT_LE(bits, (mp->mainDataBegin + mp->mainDataBytes) * 8) << "frame " << frames;
        mp->scanPos += std::min(mp->mainDataBytes, mp->size - mp->scanPos);
        if (end)
            *end = mp->scanPos;
    } while (Mp3FindFrame(mp, -1));
    return frames;
}

struct Mp3Leaf {
    int depth, x, y;
};

// Every leaf below node, or a failure where a node lacks a child.
void Mp3CollectLeaves(const Mp3HuffDecoder* d, int node, int depth, std::vector<Mp3Leaf>* leaves) {
    ASSERT_LT(node, d->nodes);
    if (d->tree[node][2] >= 0) {
        leaves->push_back({depth, d->tree[node][2], d->tree[node][3]});
        return;
    }
    for (int bit = 0; bit < 2; ++bit) {
        ASSERT_NE(d->tree[node][bit], 0) << "node " << node << " has no child for " << bit;
        Mp3CollectLeaves(d, d->tree[node][bit], depth + 1, leaves);
    }
}

}  // namespace

// Each decoder is a complete prefix code with values inside its table; the
// 8-bit lookup agrees with the tree; every code of the tables decodes to
// its own values; aliases and linbits are the standard's.
TEST_F(SndMp3, SndMp3HuffmanTables) {
    EXPECT_EQ(s_mp3Huff[0].decoder, nullptr);
    EXPECT_EQ(s_mp3Huff[4].decoder, s_mp3Huff[5].decoder);
    EXPECT_EQ(s_mp3Huff[14].decoder, s_mp3Huff[15].decoder);
    const int linbits[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                             1, 2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13};
    for (int n = 0; n < 32; ++n)
        EXPECT_EQ(s_mp3Huff[n].linbits, linbits[n]) << "table " << n;
    for (int n = 17; n < 24; ++n)
        EXPECT_EQ(s_mp3Huff[n].decoder, s_mp3Huff[16].decoder);
    for (int n = 25; n < 32; ++n)
        EXPECT_EQ(s_mp3Huff[n].decoder, s_mp3Huff[24].decoder);
    EXPECT_EQ(s_mp3Huff[32].linbits + s_mp3Huff[33].linbits, 0);

    const int sides[MP3_HUFF_TABLES] = {0, 2, 3, 3, 4, 4, 4, 6, 6, 6, 8, 8, 8, 16, 16, 16, 16, 16,
                                        16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16};
    for (int n = 1; n < MP3_HUFF_TABLES; ++n) {
        SCOPED_TRACE("table " + std::to_string(n));
        const Mp3HuffDecoder* d = s_mp3Huff[n].decoder;
        ASSERT_NE(d, nullptr);
        EXPECT_LE(d->nodes, MP3_HUFF_NODES);
        std::vector<Mp3Leaf> leaves;
        Mp3CollectLeaves(d, 0, 0, &leaves);
        double kraft = 0;
        for (const Mp3Leaf& leaf : leaves) {
            kraft += std::ldexp(1.0, -leaf.depth);
            EXPECT_LE(leaf.depth, 19);
            EXPECT_LT(leaf.x, sides[n]);
            EXPECT_LT(leaf.y, n >= 32 ? 1 : sides[n]);
        }
        EXPECT_EQ(kraft, 1.0);
        EXPECT_EQ(leaves.size(), size_t(n >= 32 ? 16 : sides[n] * sides[n]));

        // The lookup: a short code's entry matches the tree's leaf after
        // its bits; a long code's entry leads the tree to an inner node.
        for (int byte = 0; byte < 256; ++byte) {
            int node = 0, depth = 0;
            while (depth < 8 && d->tree[node][2] < 0)
                node = d->tree[node][(byte >> (7 - depth++)) & 1];
            if (d->lengths[byte] <= 8) {
                EXPECT_EQ(d->lengths[byte], depth) << "byte " << byte;
                EXPECT_EQ(d->values[byte], d->tree[node][2] | d->tree[node][3] << 4) << "byte " << byte;
            } else {
                EXPECT_LT(d->tree[node][2], 0) << "byte " << byte;
            }
        }

        // Every entry of the table's run, written as a stream, decodes to
        // its values and length.
        for (const uint8_t* e = s_mp3HuffRuns + s_mp3HuffSources[n].offset; e[0] != 0x64; e += 5) {
            const int length = e[2];
            const unsigned code = e[3] | e[4] << 8;
            uint8_t stream[4] = {};
            for (int i = 0, lead = length > 16 ? length - 16 : 0; i < length; ++i) {
                if (i >= lead && (code >> (i - lead) & 1))
                    stream[i / 8] |= uint8_t(0x80 >> (i % 8));
            }
            Mp3Bits bits{stream, 4, 0, 32};
            int x = -1, y = -1;
            Mp3HuffDecode(d, &bits, &x, &y);
            EXPECT_EQ(bits.pos, length);
            EXPECT_EQ(x, e[0]);
            EXPECT_EQ(y, e[1]);
        }
    }
}

// A stream opens on a lame file: the format record, and frames that step
// exactly through the file by their side information's lengths.
TEST_F(SndMp3, SndMp3OpenAndFrameLengths) {
    struct Case {
        int rate, channels;
        const char* args;
        int sampleRate, granules, sideInfo;
    };
    const Case cases[] = {
        {44100, 2, "-b 128", 44100, 2, 32},
        {32000, 1, "-b 64", 32000, 2, 17},
        {22050, 2, "-b 64", 22050, 1, 17},
        {44100, 1, "--resample 8 -b 16", 8000, 1, 9},
        {48000, 2, "-p -b 160", 48000, 2, 32},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const std::string file = Mp3TestLame(Mp3TestTone(c.rate, c.channels, 0.5), c.rate, c.channels, c.args);
        ASSERT_FALSE(file.empty());
        Mp3WaveFormat format{};
        ASSERT_EQ(Mp3Open(m_mp.get(), file.data(), int32_t(file.size()), &format), 1);
        EXPECT_EQ(format.formatTag, 1);
        EXPECT_EQ(format.channels, c.channels);
        EXPECT_EQ(int(format.samplesPerSec), c.sampleRate);
        EXPECT_EQ(int(format.avgBytesPerSec), c.sampleRate * c.channels * 2);
        EXPECT_EQ(format.blockAlign, c.channels * 2);
        EXPECT_EQ(format.bitsPerSample, 16);
        EXPECT_EQ(format.extraSize, 0);
        EXPECT_EQ(m_mp->nextSearch, 0);
        EXPECT_EQ(m_mp->granules, c.granules);
        EXPECT_EQ(m_mp->sideInfoBytes, c.sideInfo);
        EXPECT_EQ(m_mp->headerBytes, c.args[1] == 'p' ? 6 : 4);
        EXPECT_EQ(m_mp->mainDataBegin, 0);  // the first frame has no reservoir
        int32_t end = 0;
        const int frames = Mp3CountFrames(m_mp.get(), file, &end);
        EXPECT_GT(frames, 5);
        EXPECT_EQ(end, int32_t(file.size()));
    }
}

// The search: how far it looks, what it refuses, and what it skips once a
// stream is locked.
TEST_F(SndMp3, SndMp3SearchSkipsAndRefuses) {
    const std::string stereo44 = Mp3TestLame(Mp3TestTone(44100, 2, 0.3), 44100, 2);
    const std::string stereo48 = Mp3TestLame(Mp3TestTone(48000, 2, 0.3), 48000, 2);
    const std::string mpeg2 = Mp3TestLame(Mp3TestTone(44100, 2, 0.3), 44100, 2, "--resample 22.05 -b 64");
    const std::string mono44 = Mp3TestLame(Mp3TestTone(44100, 1, 0.3), 44100, 1);
    const std::string layer2 = Mp3TestTwolame(Mp3TestTone(44100, 2, 0.3), 44100, 2);
    ASSERT_FALSE(stereo44.empty() || stereo48.empty() || mpeg2.empty() || mono44.empty() || layer2.empty());
    const int frames44 = Mp3CountFrames(m_mp.get(), stereo44);
    ASSERT_GT(frames44, 5);

    EXPECT_EQ(Mp3CountFrames(m_mp.get(), std::string(4000, '\0') + stereo44), frames44);
    EXPECT_EQ(Mp3CountFrames(m_mp.get(), std::string(5000, '\0') + stereo44), 0);
    EXPECT_EQ(Mp3CountFrames(m_mp.get(), layer2), 0);
    EXPECT_EQ(Mp3CountFrames(m_mp.get(), ""), 0);
    EXPECT_EQ(Mp3Open(m_mp.get(), nullptr, 100, nullptr), 0);
    // Frames of another rate, version or channel count after the first
    // file's are passed over.
    for (const std::string* other : {&stereo48, &mpeg2, &mono44})
        EXPECT_EQ(Mp3CountFrames(m_mp.get(), stereo44 + *other), frames44);
    EXPECT_EQ(Mp3CountFrames(m_mp.get(), mono44 + stereo44), Mp3CountFrames(m_mp.get(), mono44));

    // One frame with its header changed: only Layer III headers with a
    // real bit rate, sampling rate and version open.
    ASSERT_TRUE(Mp3Open(m_mp.get(), stereo44.data(), int32_t(stereo44.size()), nullptr));
    const std::string frame = stereo44.substr(0, size_t(m_mp->scanPos + m_mp->mainDataBytes));
    struct Patch {
        const char* what;
        int byte;
        uint8_t mask, value;
        int opens;
    };
    const Patch patches[] = {
        {"as encoded", 1, 0, 0, 1},
        {"bit rate 15", 2, 0xF0, 0xF0, 0},
        {"free format", 2, 0xF0, 0x00, 0},
        {"sampling frequency 3", 2, 0x0C, 0x0C, 0},
        {"Layer II", 1, 0x06, 0x04, 0},
        {"Layer I", 1, 0x06, 0x06, 0},
        {"reserved version", 1, 0x18, 0x08, 0},
        {"MPEG-2.5 at 11025 Hz", 1, 0x18, 0x00, 1},
        {"broken sync", 1, 0xE0, 0xC0, 0},
    };
    for (const Patch& p : patches) {
        std::string bytes = frame;
        bytes[size_t(p.byte)] = char((uint8_t(bytes[size_t(p.byte)]) & ~p.mask) | p.value);
        EXPECT_EQ(Mp3Open(m_mp.get(), bytes.data(), int32_t(bytes.size()), nullptr), p.opens) << p.what;
    }
    // A frame cut inside its side information does not open.
    const int32_t headerAndSide = 4 + 32;
    EXPECT_EQ(Mp3Open(m_mp.get(), frame.data(), headerAndSide - 1, nullptr), 0);
    EXPECT_EQ(Mp3Open(m_mp.get(), frame.data(), headerAndSide, nullptr), 1);
}

TEST_F(SndMp3, SndMp3FrameBytes) {
    struct Case {
        int rate, channels, bytes;
    };
    const Case cases[] = {{44100, 2, 4608}, {32000, 2, 4608}, {24000, 2, 2304},
                          {22050, 1, 1152}, {8000, 2, 2304},  {48000, 1, 2304}};
    for (const Case& c : cases)
        EXPECT_EQ(Mp3GetFrameBytes(c.rate, c.channels, 2), c.bytes) << c.rate << " " << c.channels;
    EXPECT_ASSERT(Mp3GetFrameBytes(44100, 3, 2), "channels==1 || channels==2");
    EXPECT_ASSERT(Mp3GetFrameBytes(44100, 0, 2), "channels==1 || channels==2");
    EXPECT_ASSERT(Mp3GetFrameBytes(44100, 2, 1), "bytesPerSample == 2");
}
