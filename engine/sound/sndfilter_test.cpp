// The amplitude filter's curve: a loud tone rises to 0.4 with bounded
// acceleration, silence decays to 0 the same way, reads run 200 ms ahead,
// and short or odd inputs stay within the ring.
#include "engine/sound/sndfilter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/sound/mp3/mp3test.h"
#include "testing/testing.h"

namespace {

SndWaveFormat SndFilterTestPcm(uint32_t rate) {
    return SndWaveFormat{1, 1, rate, rate * 2, 2, 16, 0};
}

// ms of a square wave of amplitude a (0: silence) at 22050 Hz.
std::vector<int16_t> SndFilterTestTone(unsigned ms, int16_t a) {
    std::vector<int16_t> s(size_t(ms) * 22050 / 1000);
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = int16_t(i / 11 % 2 ? a : -a);
    return s;
}

// Every value of the ring from its start, read one a step.
std::vector<float> SndFilterTestCurve(CSndFilter* f) {
    std::vector<float> out(f->m_ring, f->m_ring + f->m_write);
    return out;
}

// Up to 0.4 with the velocity growing at most 0.00009 a block, then flat;
// down to 0 with it shrinking at most 0.00004 a block, then flat.
TEST(SndFilter, ToneRisesAndSilenceDecaysWithBoundedChanges) {
    CSndFilter* f = SndFilterCreate(0);
    const SndWaveFormat pcm = SndFilterTestPcm(22050);
    f->Init(&pcm, 10000);
    const std::vector<int16_t> tone = SndFilterTestTone(2000, 32767);
    const std::vector<int16_t> quiet = SndFilterTestTone(3000, 0);
    f->Process(tone.data(), uint32_t(tone.size() * 2));
    const size_t loudBlocks = f->m_write;
    f->Process(quiet.data(), uint32_t(quiet.size() * 2));
    const std::vector<float> curve = SndFilterTestCurve(f);
    ASSERT_GT(curve.size(), 4000u);
    float prev = 0, velocity = 0;
    bool topped = false, bottomed = false;
    for (size_t i = 0; i < curve.size(); ++i) {
        const float v = curve[i], step = v - prev;
        if (i < loudBlocks) {
            EXPECT_LE(step - velocity, 0.00009f + 2e-7f) << i;
            EXPECT_GE(v, prev) << i;
            topped |= v == 0.4f;
            if (topped)
                EXPECT_EQ(v, 0.4f) << i;
        } else {
            EXPECT_GE(step - velocity, -0.00004f - 2e-7f) << i;
            EXPECT_LE(v, prev) << i;
            bottomed |= v == 0.0f;
            if (bottomed)
                EXPECT_EQ(v, 0.0f) << i;
        }
        velocity = (v == 0.4f || v == 0.0f) ? 0.0f : step;
        prev = v;
    }
    EXPECT_TRUE(topped && bottomed);
    SndFilterRelease(f);
}

// The first read is the level 200 ms into the audio; reads advance by the
// step and stop at what was written; without a step the level is read.
TEST(SndFilter, ReadsRunAheadByTheStep) {
    const SndWaveFormat pcm = SndFilterTestPcm(22050);
    const std::vector<int16_t> tone = SndFilterTestTone(1000, 20000);
    CSndFilter* whole = SndFilterCreate(0);
    CSndFilter* early = SndFilterCreate(0);
    whole->Init(&pcm, 2000);
    early->Init(&pcm, 2000);
    SndFilterProcess(whole, tone.data(), uint32_t(tone.size() * 2));
    // 201 blocks (read index 200 is the 201st value) and the first sample
    // of the next block, which closes the 201st.
    SndFilterProcess(early, tone.data(), 2 * (201 * 22 + 1));
    EXPECT_EQ(early->Get(), early->m_level) << "no step: the level";
    SndFilterSetStep(whole, 1);
    EXPECT_EQ(whole->Get(), early->m_level);
    SndFilterSetStep(whole, 500);
    EXPECT_EQ(whole->Get(), whole->m_ring[201]);
    EXPECT_EQ(whole->Get(), whole->m_ring[701]);
    EXPECT_EQ(whole->m_read, whole->m_write) << "stopped at the end";
    EXPECT_EQ(whole->Get(), 0.0f);
    SndFilterReset(whole);
    EXPECT_EQ(whole->m_read, SND_FILTER_READ_AHEAD_MS);
    SndFilterAddRef(whole);
    SndFilterRelease(whole);
    EXPECT_EQ(whole->m_refCount, 1);
    SndFilterRelease(whole);
    SndFilterRelease(early);
    EXPECT_ASSERT(SndFilterCreate(1), "0");
    CSndFilter* f = SndFilterCreate(0);
    EXPECT_ASSERT(f->Init(nullptr, 10), "wfx");
    SndFilterRelease(f);
}

// A ring shorter than the read-ahead, one of no values and an odd byte
// count: reads stay in the ring, the last byte counts alone.
TEST(SndFilter, ShortRingsAndOddBytesStayInBounds) {
    const SndWaveFormat pcm = SndFilterTestPcm(22050);
    const std::vector<int16_t> tone = SndFilterTestTone(300, 32767);
    for (const uint32_t ring : {0u, 1u, 50u, 199u}) {
        CSndFilter* f = SndFilterCreate(0);
        f->Init(&pcm, ring);
        f->Process(tone.data(), uint32_t(tone.size() * 2));
        SndFilterSetStep(f, 7);
        for (int i = 0; i < 100; ++i) {
            const float v = f->Get();
            EXPECT_TRUE(v >= 0.0f && v <= 0.4f) << ring;
        }
        SndFilterRelease(f);
    }
    CSndFilter* f = SndFilterCreate(0);
    const SndWaveFormat slow = SndFilterTestPcm(1000);  // a block a sample
    f->Init(&slow, 8);
    const uint8_t bytes[3] = {0x00, 0x80, 0x7F};  // -32768, then 0x7F alone
    f->Process(bytes, 3);
    f->Process(bytes, 1);  // closes the block of 0x7F
    EXPECT_EQ(f->m_write, 2u);
    EXPECT_FLOAT_EQ(f->m_peak, 0.0f);
    SndFilterRelease(f);
}

// On speech the curve equals an independent float32 port's
// (tools/sndfilter_ref.py), though the samples come in decode-sized parts.
TEST(SndFilter, SpeechMatchesTheReferencePort) {
    const std::string speech = Mp3TestSpeech("The filter follows what is said, word by word.");
    ASSERT_GT(speech.size(), 44100u);
    const SndWaveFormat pcm = SndFilterTestPcm(22050);
    CSndFilter* f = SndFilterCreate(0);
    f->Init(&pcm, uint32_t(speech.size()));
    for (size_t at = 0; at < speech.size(); at += 4608)
        f->Process(speech.data() + at, uint32_t(std::min<size_t>(4608, speech.size() - at)));
    const std::string input = std::string("\x22\x56\x00\x00", 4) + speech;  // 22050
    const std::string ref = TestRunReference("tools/sndfilter_ref.py", input);
    ASSERT_EQ(ref.size(), size_t(f->m_write) * 4);
    float peakLevel = 0;
    for (uint32_t i = 0; i < f->m_write; ++i) {
        float want;
        std::memcpy(&want, ref.data() + 4 * i, 4);
        EXPECT_NEAR(f->m_ring[i], want, 1e-6f) << i;
        peakLevel = std::max(peakLevel, want);
    }
    EXPECT_GT(peakLevel, 0.05f) << "the speech moved the curve";
    SndFilterRelease(f);
}

}  // namespace
