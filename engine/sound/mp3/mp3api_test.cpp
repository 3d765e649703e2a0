#include <cmath>
#include <cstring>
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

// Our PCM of a whole file, frame by frame, on through frames without
// bytes until the search finds no more; *frames counts the 1s.
std::string Mp3DecodeAll(Mp3Stream* mp, const std::string& file, int* frames = nullptr) {
    std::string pcm;
    if (!Mp3Open(mp, file.data(), int32_t(file.size()), nullptr))
        return pcm;
    uint8_t buffer[4608];
    for (int calls = 0; calls < 100000; ++calls) {
        uint8_t* at = buffer;
        int32_t room = sizeof buffer;
        const int result = Mp3Decode(mp, &at, &room);
        EXPECT_NE(result, -2);
        EXPECT_EQ(at - buffer, int32_t(sizeof buffer) - room);
        if (result == 1 && frames)
            ++*frames;
        if (result == 0 && Mp3IsFinished(mp))
            break;
        pcm.append(reinterpret_cast<const char*>(buffer), size_t(at - buffer));
    }
    return pcm;
}

int16_t Mp3Sample(const std::string& pcm, size_t i) {
    int16_t v;
    std::memcpy(&v, pcm.data() + 2 * i, 2);
    return v;
}

// Ours against a reference: each sample within 2 of it except where the
// reference clipped, and the difference's RMS at most half a step. Our
// full scale is 32767 where the references' is 32768, so their samples
// are scaled by 32767/32768 first. mpg123 gives every frame, as we do;
// libmad stops about a frame early (it waits for a header after the
// last), so against it only its own samples are compared. The first
// `skipOurs` and `skipRef` samples are left out (a stream cut before a
// frame whose main data the decoders lack).
void Mp3ExpectClose(const std::string& ours, const std::string& ref, const std::string& what,
                    size_t skipOurs = 0, size_t skipRef = 0) {
    SCOPED_TRACE(what);
    ASSERT_FALSE(ref.empty());
    ASSERT_LE(skipOurs, ours.size() / 2);
    ASSERT_LE(skipRef, ref.size() / 2);
    const size_t oursCount = ours.size() / 2 - skipOurs, refCount = ref.size() / 2 - skipRef;
    if (what.find("libmad") != std::string::npos) {
        ASSERT_LE(refCount, oursCount);
        EXPECT_LE(oursCount - refCount, 2u * 2304) << "libmad lacks more than its last frame";
    } else {
        ASSERT_EQ(oursCount, refCount);
    }
    double sum = 0, worst = 0;
    int reported = 0;
    for (size_t i = 0; i < refCount; ++i) {
        const int a = Mp3Sample(ours, skipOurs + i), b = Mp3Sample(ref, skipRef + i);
        const double diff = std::abs(a - b * (32767.0 / 32768.0));
        sum += diff * diff;
        if (b == 32767 || b == -32768)
            continue;
        worst = std::max(worst, diff);
        if (diff > 2 && ++reported <= 5)
            ADD_FAILURE() << "sample " << skipOurs + i << ": ours " << a << ", the reference's " << b;
    }
    EXPECT_LE(worst, 2.0);
    EXPECT_LE(std::sqrt(sum / double(refCount ? refCount : 1)), 0.5);
}

struct Mp3Case {
    const char* what;
    std::string file;
};

}  // namespace

// Files of every version, mode and coding choice of lame decode to what
// mpg123 and libmad make of them.
TEST_F(SndMp3Decode, SndMp3DecodeMatchesIndependentDecoders) {
    const std::string tone44 = Mp3TestTone(44100, 2, 0.6);
    const std::string noise48 = Mp3TestNoise(48000, 2, 0.4, 0.5, 1);
    const std::string noise44 = Mp3TestNoise(44100, 2, 0.4, 0.3, 2);
    const std::string speech = Mp3TestSpeech("The gate to the meadow opens at dawn, traveller.");
    const std::string first = Mp3TestLame(tone44, 44100, 2, "-b 112");
    const Mp3Case cases[] = {
        {"joint stereo", Mp3TestLame(tone44, 44100, 2, "-m j")},
        {"simple stereo", Mp3TestLame(tone44, 44100, 2, "-m s -b 160")},
        {"mono", Mp3TestLame(Mp3TestTone(44100, 1, 0.6), 44100, 1)},
        {"forced middle/side", Mp3TestLame(noise44, 44100, 2, "-m f")},
        {"320 kbit/s noise at 48 kHz", Mp3TestLame(noise48, 48000, 2, "-b 320")},
        {"variable rate at 32 kHz", Mp3TestLame(Mp3TestTone(32000, 2, 0.6), 32000, 2, "-V 2")},
        {"short blocks only", Mp3TestLame(noise44, 44100, 2, "--allshort")},
        {"CRC", Mp3TestLame(tone44, 44100, 2, "-p")},
        {"no reservoir", Mp3TestLame(noise44, 44100, 2, "--nores")},
        {"MPEG-2", Mp3TestLame(tone44, 44100, 2, "--resample 22.05 -b 64")},
        {"MPEG-2 noise", Mp3TestLame(noise44, 44100, 2, "--resample 24 -b 96")},
        {"MPEG-2.5", Mp3TestLame(tone44, 44100, 2, "--resample 8 -b 16")},
        {"MPEG-2.5 noise", Mp3TestLame(noise44, 44100, 2, "--resample 11.025 -b 32")},
        {"speech", Mp3TestLame(speech, 22050, 1, "-b 48")},
        {"speech at 16 kHz", Mp3TestLame(speech, 22050, 1, "--resample 16 -V 5")},
        {"two files in a row", first + Mp3TestLame(noise44, 44100, 2, "-b 128")},
    };
    for (const Mp3Case& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.what;
        const std::string ours = Mp3DecodeAll(m_mp.get(), c.file);
        ASSERT_FALSE(ours.empty()) << c.what;
        Mp3ExpectClose(ours, Mp3TestMpg123(c.file), std::string(c.what) + " (mpg123)");
        Mp3ExpectClose(ours, Mp3TestLibmad(c.file), std::string(c.what) + " (libmad)");
    }
}
