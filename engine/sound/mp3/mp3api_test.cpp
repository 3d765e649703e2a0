#include <cmath>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "engine/sound/mp3/mp3decode.h"
#include "engine/sound/mp3/mp3test.h"
#include "testing/testing.h"

namespace {

class SndMp3Decode : public ::testing::Test {
protected:
    void SetUp() override { Mp3Startup(); }
    std::unique_ptr<Mp3Stream> m_mp = std::make_unique<Mp3Stream>();
};

}  // namespace

// Files of every version, mode and coding choice of lame decode to what
// mpg123 and libmad make of them. (The encoders and references run in
// parallel: they are most of the test's time.)
TEST_F(SndMp3Decode, SndMp3DecodeMatchesIndependentDecoders) {
    const std::string tone44 = Mp3TestTone(44100, 2, 0.6);
    const std::string mono44 = Mp3TestTone(44100, 1, 0.6);
    const std::string tone32 = Mp3TestTone(32000, 2, 0.6);
    const std::string noise48 = Mp3TestNoise(48000, 2, 0.4, 0.5, 1);
    const std::string noise44 = Mp3TestNoise(44100, 2, 0.4, 0.3, 2);
    const std::string speech = Mp3TestSpeech("The gate to the meadow opens at dawn, traveller.");
    struct Case {
        const char* what;
        const std::string* pcm;
        int rate, channels;
        const char* args;
        const char* then;  // a second file of the same input after the first, with these options
    };
    const Case cases[] = {
        {"joint stereo", &tone44, 44100, 2, "-m j", nullptr},
        {"simple stereo", &tone44, 44100, 2, "-m s -b 160", nullptr},
        {"mono", &mono44, 44100, 1, "", nullptr},
        {"forced middle/side", &noise44, 44100, 2, "-m f", nullptr},
        {"320 kbit/s noise at 48 kHz", &noise48, 48000, 2, "-b 320", nullptr},
        {"variable rate at 32 kHz", &tone32, 32000, 2, "-V 2", nullptr},
        {"short blocks only", &noise44, 44100, 2, "--allshort", nullptr},
        {"CRC", &tone44, 44100, 2, "-p", nullptr},
        {"no reservoir", &noise44, 44100, 2, "--nores", nullptr},
        {"MPEG-2", &tone44, 44100, 2, "--resample 22.05 -b 64", nullptr},
        {"MPEG-2 noise", &noise44, 44100, 2, "--resample 24 -b 96", nullptr},
        {"MPEG-2.5", &tone44, 44100, 2, "--resample 8 -b 16", nullptr},
        {"MPEG-2.5 noise", &noise44, 44100, 2, "--resample 11.025 -b 32", nullptr},
        {"speech", &speech, 22050, 1, "-b 48", nullptr},
        {"speech at 16 kHz", &speech, 22050, 1, "--resample 16 -V 5", nullptr},
        {"two files in a row", &noise44, 44100, 2, "-b 112", "-b 128"},
    };
    struct Files {
        std::string file, mpg123, libmad;
    };
    std::vector<std::future<Files>> work;
    for (const Case& c : cases) {
        work.push_back(std::async(std::launch::async, [&c] {
            Files f;
            f.file = Mp3TestLame(*c.pcm, c.rate, c.channels, c.args);
            if (c.then)
                f.file += Mp3TestLame(*c.pcm, c.rate, c.channels, c.then);
            f.mpg123 = Mp3TestMpg123(f.file);
            f.libmad = Mp3TestLibmad(f.file);
            return f;
        }));
    }
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Files f = work[i].get();
        const char* what = cases[i].what;
        ASSERT_FALSE(f.file.empty()) << what;
        const std::string ours = Mp3TestDecodeAll(m_mp.get(), f.file);
        ASSERT_FALSE(ours.empty()) << what;
        Mp3TestExpectClose(ours, f.mpg123, std::string(what) + " (mpg123)");
        Mp3TestExpectClose(ours, f.libmad, std::string(what) + " (libmad)");
    }
}

namespace {

// The byte offset of every frame of a lame file (by the search).
std::vector<int32_t> Mp3FrameStarts(Mp3Stream* mp, const std::string& file) {
    std::vector<int32_t> starts;
    if (!Mp3Open(mp, file.data(), int32_t(file.size()), nullptr))
        return starts;
    do {
        starts.push_back(mp->scanPos - mp->headerBytes - mp->sideInfoBytes);
        mp->scanPos += std::min(mp->mainDataBytes, mp->size - mp->scanPos);
    } while (Mp3FindFrame(mp, -1));
    return starts;
}

}  // namespace

// A frame's PCM is a whole frame's size; what does not fit is lost and the
// next call goes on; a frame decodes the same with or without a CRC and
// whatever the CRC holds.
TEST_F(SndMp3Decode, SndMp3DecodeFramesAndRoom) {
    const std::string stereo = Mp3TestLame(Mp3TestTone(44100, 2, 0.3), 44100, 2);
    const std::string mono = Mp3TestLame(Mp3TestTone(22050, 1, 0.3), 22050, 1, "-b 32");
    ASSERT_FALSE(stereo.empty() || mono.empty());
    struct Case {
        const std::string* file;
        int32_t bytes;
    };
    for (const Case& c : {Case{&stereo, 4608}, Case{&mono, 1152}}) {
        const std::vector<int32_t> starts = Mp3FrameStarts(m_mp.get(), *c.file);
        ASSERT_GT(starts.size(), 3u);
        const std::string one = c.file->substr(0, size_t(starts[1]));  // the first frame alone
        ASSERT_EQ(Mp3Open(m_mp.get(), one.data(), int32_t(one.size()), nullptr), 1);
        std::vector<uint8_t> out(10000);
        uint8_t* at = out.data();
        int32_t room = int32_t(out.size());
        EXPECT_EQ(Mp3Decode(m_mp.get(), &at, &room), 1);
        EXPECT_EQ(at - out.data(), c.bytes);
        EXPECT_EQ(room, int32_t(out.size()) - c.bytes);
        EXPECT_EQ(Mp3Decode(m_mp.get(), &at, &room), 0);
        EXPECT_TRUE(Mp3IsFinished(m_mp.get()));
    }

    // Too little room: -2, nothing written, and the next call decodes the
    // frame after.
    const std::string all = Mp3TestDecodeAll(m_mp.get(), stereo);
    ASSERT_EQ(Mp3Open(m_mp.get(), stereo.data(), int32_t(stereo.size()), nullptr), 1);
    std::vector<uint8_t> out(4608, 0x5A);
    uint8_t* at = out.data();
    int32_t room = 1000;
    EXPECT_EQ(Mp3Decode(m_mp.get(), &at, &room), -2);
    EXPECT_EQ(at, out.data());
    EXPECT_EQ(room, 1000);
    EXPECT_EQ(out[0], 0x5A);
    room = 4608;
    EXPECT_EQ(Mp3Decode(m_mp.get(), &at, &room), 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data()), 4608), all.substr(4608, 4608));

    // CRC: as decoded with a CRC, and with every CRC changed.
    std::string crc = Mp3TestLame(Mp3TestTone(44100, 2, 0.3), 44100, 2, "-p");
    const std::string decoded = Mp3TestDecodeAll(m_mp.get(), crc);
    EXPECT_EQ(decoded.size(), all.size());
    for (int32_t start : Mp3FrameStarts(m_mp.get(), crc)) {
        crc[size_t(start) + 4] = char(~crc[size_t(start) + 4]);
        crc[size_t(start) + 5] = char(crc[size_t(start) + 5] ^ 0x3C);
    }
    EXPECT_EQ(Mp3TestDecodeAll(m_mp.get(), crc), decoded);
    Mp3TestExpectClose(decoded, Mp3TestMpg123(crc), "wrong CRC (mpg123)");
}

// Cut and joined streams: a last frame cut short decodes as if its
// missing bytes were zeros; a stream that starts at a frame whose main
// data began earlier gives 0 for the frames that lack them and decodes on;
// a mono file followed by a stereo one decodes as its mono part.
TEST_F(SndMp3Decode, SndMp3DecodeCutAndJoinedStreams) {
    const std::string noise = Mp3TestLame(Mp3TestNoise(44100, 2, 0.5, 0.3, 4), 44100, 2);
    const std::vector<int32_t> starts = Mp3FrameStarts(m_mp.get(), noise);
    ASSERT_GT(starts.size(), 10u);

    const size_t cutAt = size_t(starts.back()) + 100;
    std::string cut = noise.substr(0, cutAt);
    std::string padded = cut + std::string(noise.size() - cutAt, '\0');
    const std::string fromCut = Mp3TestDecodeAll(m_mp.get(), cut);
    EXPECT_EQ(fromCut.size(), size_t(starts.size()) * 4608);
    EXPECT_EQ(fromCut, Mp3TestDecodeAll(m_mp.get(), padded));

    // From a frame whose main data begin before it.
    size_t from = 0;
    for (size_t i = 1; i < starts.size() && !from; ++i) {
        ASSERT_TRUE(Mp3Open(m_mp.get(), noise.data() + starts[i], int32_t(noise.size()) - starts[i], nullptr));
        if (m_mp->mainDataBegin > 0)
            from = size_t(starts[i]);
    }
    ASSERT_NE(from, 0u);
    const std::string tail = noise.substr(from);
    ASSERT_EQ(Mp3Open(m_mp.get(), tail.data(), int32_t(tail.size()), nullptr), 1);
    uint8_t buffer[4608];
    uint8_t* at = buffer;
    int32_t room = sizeof buffer;
    EXPECT_EQ(Mp3Decode(m_mp.get(), &at, &room), 0);
    EXPECT_FALSE(Mp3IsFinished(m_mp.get()));
    int frames = 0;
    const std::string ours = Mp3TestDecodeAll(m_mp.get(), tail, &frames);
    EXPECT_GE(frames, int(starts.size()) - 12);
    // Against mpg123 from our first frame with bytes, at the same end.
    const std::string ref = Mp3TestMpg123(tail);
    ASSERT_GE(ref.size(), ours.size());
    Mp3TestExpectClose(ours, ref, "cut (mpg123)", 0, (ref.size() - ours.size()) / 2);

    // Mono, then stereo frames: only the mono part.
    const std::string mono = Mp3TestLame(Mp3TestTone(44100, 1, 0.3), 44100, 1);
    const std::string monoPcm = Mp3TestDecodeAll(m_mp.get(), mono);
    EXPECT_EQ(Mp3TestDecodeAll(m_mp.get(), mono + noise), monoPcm);
    Mp3TestExpectClose(monoPcm, Mp3TestMpg123(mono), "mono part (mpg123)");
}

// A full-scale square wave overshoots once coded: it clips at 32767 and
// -32768, never wraps.
TEST_F(SndMp3Decode, SndMp3DecodeClipsNotWraps) {
    const std::string file = Mp3TestLame(Mp3TestSquare(44100, 2, 0.3), 44100, 2, "-b 192");
    const std::string ours = Mp3TestDecodeAll(m_mp.get(), file);
    const std::string ref = Mp3TestMpg123(file);
    Mp3TestExpectClose(ours, ref, "square (mpg123)");
    int high = 0, low = 0;
    for (size_t i = 0; i < ours.size() / 2 && i < ref.size() / 2; ++i) {
        const int a = Mp3TestSample(ours, i), b = Mp3TestSample(ref, i);
        high += a == 32767;
        low += a == -32768;
        if (b == 32767) {
            EXPECT_GT(a, 30000) << "sample " << i;
        }
        if (b == -32768) {
            EXPECT_LT(a, -30000) << "sample " << i;
        }
    }
    EXPECT_GT(high, 100);
    EXPECT_GT(low, 100);
}

// Calls without a stream or destination are the caller's fault.
TEST_F(SndMp3Decode, SndMp3DecodeAssertsItsArguments) {
    const std::string file = Mp3TestLame(Mp3TestTone(44100, 2, 0.1), 44100, 2);
    ASSERT_EQ(Mp3Open(m_mp.get(), file.data(), int32_t(file.size()), nullptr), 1);
    uint8_t buffer[16];
    uint8_t* at = buffer;
    int32_t room = sizeof buffer;
    EXPECT_ASSERT(Mp3Decode(nullptr, &at, &room), "mp");
    EXPECT_ASSERT(Mp3Decode(m_mp.get(), nullptr, &room), "dstPtr");
    EXPECT_ASSERT(Mp3Decode(m_mp.get(), &at, nullptr), "dstBytes");
}

// Damaged files decode to something or end, reading and writing only
// where they may (the sanitizers watch): bytes changed all over a file,
// and side information that names more bits than the file holds.
TEST_F(SndMp3Decode, SndMp3DecodeSurvivesDamage) {
    const std::string clean = Mp3TestLame(Mp3TestNoise(44100, 2, 0.3, 0.4, 9), 44100, 2, "-b 256");
    ASSERT_FALSE(clean.empty());
    const std::vector<int32_t> starts = Mp3FrameStarts(m_mp.get(), clean);
    ASSERT_GT(starts.size(), 4u);
    for (int step : {3, 17, 101}) {
        std::string damaged = clean;
        for (size_t i = size_t(step); i < damaged.size(); i += size_t(step) * 2)
            damaged[i] = char(damaged[i] ^ (0x55 + step));
        Mp3TestDecodeAll(m_mp.get(), damaged);
    }
    // Every side-information byte of each frame at its largest.
    std::string greedy = clean;
    for (int32_t start : starts) {
        for (int i = 4; i < 36; ++i)
            greedy[size_t(start + i)] = char(0xFF);
    }
    int frames = 0;
    Mp3TestDecodeAll(m_mp.get(), greedy, &frames);
    EXPECT_GT(frames, 0);
}
