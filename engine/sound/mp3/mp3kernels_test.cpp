/*
 * Checks the numeric kernels by running them on seeded random input and comparing the results with
 * a reference script. A test formats its input as text, sends it to the script through
 * TestRunReference, and reads the numbers back by line, one answer line for each request line. The
 * kernels carry state between calls, overlap values for the IMDCTs and a ring of history for the
 * synthesis, so the tests call them in stream order and keep that state as a decoder would.
 * Rounding, limiting and processor detection are checked without the script, against fixed values
 * and the system's own report.
 */
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/sound/mp3/mp3decode.h"
#include "testing/testing.h"

namespace {

class SndMp3Kernels : public ::testing::Test {
protected:
    // Runs before each test, so one process may call Mp3Startup several times.
    void SetUp() override { Mp3Startup(); }
};

// Lines count from 0. Parsing stops at the first word that is not a number, so an error message in
// place of an answer gives a short or empty vector, which the callers' size checks report before
// they index it.
std::vector<double> Mp3KernelRefLine(const std::string& answer, size_t line) {
    std::istringstream lines(answer);
    std::string text;
    for (size_t i = 0; i <= line; ++i)
        std::getline(lines, text);
    std::istringstream numbers(text);
    std::vector<double> values;
    double v;
    while (numbers >> v)
        values.push_back(v);
    return values;
}

std::string Mp3KernelNumbers(const std::vector<float>& values) {
    std::string text;
    char buf[32];
    for (float v : values) {
        // Nine significant digits identify a float exactly, so the reference works on the same
        // inputs as the kernels. The leading space separates the number from the word or number
        // before it.
        std::snprintf(buf, sizeof buf, " %.9g", double(v));
        text += buf;
    }
    return text;
}

std::vector<float> Mp3KernelRandom(std::mt19937* rng, size_t count, float scale) {
    std::uniform_real_distribution<float> dist(-scale, scale);
    std::vector<float> values(count);
    for (float& v : values)
        v = dist(*rng);
    return values;
}

}  // namespace

// Both IMDCTs against direct sums of the standard's formulas: two granules
// in a row (so the overlap carries), every long window, both subband
// parities (odd ones come out frequency-inverted).
TEST_F(SndMp3Kernels, SndMp3KernelsImdctMatchTheStandard) {
    struct Case {
        int blockType;  // 2: short blocks
        int subband;
    };
    const Case cases[] = {{0, 4}, {0, 7}, {1, 2}, {1, 9}, {3, 6}, {3, 31}, {2, 8}, {2, 13}};
    std::mt19937 rng(5);
    std::string request;
    std::vector<std::vector<float>> ours;
    for (const Case& c : cases) {
        const std::vector<float> lines = Mp3KernelRandom(&rng, 36, 1000.0f);
        request += c.blockType == 2 ? "short " + std::to_string(c.subband)
                                    : "long " + std::to_string(c.blockType) + " " + std::to_string(c.subband);
        request += Mp3KernelNumbers(lines) + "\n";
        // Values 0..17 and 18..35 are the two granules' outputs; 36..53 take the overlap left
        // after the second, so an error in the saved half shows too.
        std::vector<float> result(54);
        float overlap[18] = {};
        for (int g = 0; g < 2; ++g) {
            float scratch[18];
            std::copy(lines.begin() + 18 * g, lines.begin() + 18 * g + 18, scratch);
            if (c.blockType == 2)
                Mp3ImdctShort(scratch, c.subband, &result[18 * g], overlap);
            else
                Mp3ImdctLong(scratch, c.subband, &result[18 * g], overlap, s_mp3ImdctWindow[c.blockType]);
        }
        std::copy(overlap, overlap + 18, result.begin() + 36);
        ours.push_back(result);
    }
    const std::string answer = TestRunReference("tools/mp3kernel_ref.py", request);
    for (size_t i = 0; i < ours.size(); ++i) {
        const std::vector<double> ref = Mp3KernelRefLine(answer, i);
        ASSERT_EQ(ref.size(), 54u);
        double largest = 0;
        for (double v : ref)
            largest = std::max(largest, std::abs(v));
        // The tolerance follows the case's largest value, because float rounding grows with the
        // terms summed and not with a result that cancels to near zero: a peak of 5000 allows
        // 0.05.
        for (size_t j = 0; j < 54; ++j)
            EXPECT_NEAR(ours[i][j], ref[j], 1e-5 * largest) << "case " << i << " value " << j;
    }
}

// Matrixing and windowing (both forms) against the standard's synthesis
// over 40 slots, so the ring wraps more than twice; within 1 LSB.
TEST_F(SndMp3Kernels, SndMp3KernelsSynthesisMatchesTheStandard) {
    const int slots = 40;
    std::mt19937 rng(9);
    const std::vector<float> subbands = Mp3KernelRandom(&rng, size_t(32) * slots, 0.08f);
    const std::string answer =
        TestRunReference("tools/mp3kernel_ref.py", "synth " + std::to_string(slots) + Mp3KernelNumbers(subbands));
    const std::vector<double> ref = Mp3KernelRefLine(answer, 0);
    ASSERT_EQ(ref.size(), size_t(32) * slots);
    double loudest = 0;
    for (double v : ref)
        loudest = std::max(loudest, std::abs(v));
    EXPECT_GT(loudest, 3000.0);  // the test sees real values
    // Below the limit, clamping cannot hide a wrong sum.
    EXPECT_LT(loudest, 32767.0);
    for (int sse = 0; sse < 2; ++sse) {
        // The SSE form loads history with aligned reads, hence the alignment. Each form starts
        // again from silence.
        alignas(16) float history[2][MP3_HISTORY_VALUES] = {};
        int ring = 0;
        // The IMDCT output layout: subband k's sample of slot t at k x 18 + t.
        std::vector<float> granule(32 * 18);
        int mismatches = 0;
        for (int s = 0; s < slots; ++s) {
            // Only column t is refilled, which is enough because Mp3Dct32 reads just that slot;
            // slot 18 starts over at column 0.
            const int t = s % 18;
            for (int k = 0; k < 32; ++k)
                granule[size_t(k) * 18 + t] = subbands[size_t(s) * 32 + k];
            Mp3Dct32(granule.data(), s_mp3DctCoef, t, history[0], history[1], ring);
            // A stride of 4 bytes puts sample j at pcm[2 * j], as for one channel of interleaved
            // stereo. The entries between are not written and must not be read.
            int16_t pcm[64];
            // Must use the ring value just given to Mp3Dct32, which swaps its two outputs by
            // parity: at ring 15 the values for distance 0 go to history[1], at ring 14 to
            // history[0].
            const float* half = history[ring & 1];
            if (sse)
                Mp3SynthWindowSse(half, s_mp3SynthWindow, ring, pcm, 4);
            else
                Mp3SynthWindow(half, s_mp3SynthWindow, ring, pcm, 4);
            for (int j = 0; j < 32; ++j) {
                const double want = ref[size_t(s) * 32 + j];
                if (std::abs(pcm[2 * j] - want) > 1 && ++mismatches < 5)
                    ADD_FAILURE() << (sse ? "SSE" : "plain") << " slot " << s << " sample " << j << ": "
                                  << pcm[2 * j] << " against " << want;
            }
            // Steps back by one, 0 to 15 to 14, so the newest slot lies at ring and older ones at
            // rising indices, the order in which the window's taps are read.
            ring = (ring + 15) % 16;
        }
        EXPECT_EQ(mismatches, 0) << (sse ? "SSE" : "plain");
    }
}

// The transcribed window gives the standard's filter banks near-perfect
// reconstruction: a wrong value or sign would not.
TEST_F(SndMp3Kernels, SndMp3KernelsWindowReconstructs) {
    const std::vector<double> error =
        Mp3KernelRefLine(TestRunReference("tools/mp3kernel_ref.py", "window\n"), 0);
    ASSERT_EQ(error.size(), 1u);
    EXPECT_LT(error[0], 2e-4);
}

// Conversion rounds to nearest and limits; the window's products are
// read from a window of ones, so each output is its history value (the
// backward outputs negated at even distance).
TEST_F(SndMp3Kernels, SndMp3KernelsRoundAndClamp) {
    struct Case {
        float sum;
        int16_t forward, backward;
    };
    // 2.5 gives 2 because ties go to even. 1e12 lies outside the 32-bit range, so it comes out as
    // 32767 only if limiting precedes the integer conversion.
    const Case cases[] = {
        {2.7f, 3, -3},          {-2.7f, -3, 3},         {2.5f, 2, -2},
        {40000.0f, 32767, -32768}, {-40000.0f, -32768, 32767}, {1e12f, 32767, -32768},
        {-1e12f, -32768, 32767},
    };
    // 17 rows of 32 taps; the furthest read, row 16 with ring 0, is index 543.
    alignas(16) float ones[544];
    std::fill(ones, ones + 544, 1.0f);
    for (const Case& c : cases) {
        for (int sse = 0; sse < 2; ++sse) {
            // Both parities are needed because the SSE form picks its backward signs by ring
            // parity; 14 also puts the value in the last group of four.
            for (int ring : {0, 1, 14}) {
                alignas(16) float half[MP3_HISTORY_VALUES] = {};
                for (int q = 0; q <= 16; ++q)
                    half[q * 16 + ring] = c.sum;  // distance 0
                int16_t pcm[32];
                if (sse)
                    Mp3SynthWindowSse(half, ones, ring, pcm, 2);
                else
                    Mp3SynthWindow(half, ones, ring, pcm, 2);
                // Outputs 0..16 are the forward sums, 17..31 the backward ones, written at 32 - q.
                for (int j = 0; j < 32; ++j)
                    EXPECT_EQ(pcm[j], j <= 16 ? c.forward : c.backward)
                        << c.sum << (sse ? " SSE" : " plain") << " ring " << ring << " sample " << j;
            }
        }
    }
}

// The processor query agrees with what the kernel reports of this machine.
TEST_F(SndMp3Kernels, SndMp3KernelsCpuFeaturesMatchCpuinfo) {
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line, flags;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("flags", 0) == 0) {
            // The added space lets the last flag match as a whole word too, so that "sse" is not
            // found inside "sse2".
            flags = line.substr(line.find(':') + 1) + " ";
            break;
        }
    }
    ASSERT_FALSE(flags.empty());
    auto has = [&flags](const char* flag) { return flags.find(std::string(" ") + flag + " ") != std::string::npos; };
    uint32_t want = 0;
    // Without MMX the expected mask is 0, whatever else the processor lists.
    if (has("mmx")) {
        want = MP3_CPU_MMX | (has("sse") ? uint32_t(MP3_CPU_SSE) : 0u) | (has("3dnow") ? uint32_t(MP3_CPU_3DNOW) : 0u);
    }
    EXPECT_EQ(Mp3CpuFeatures(), want);
    EXPECT_EQ(s_mp3UseSse, (want & MP3_CPU_SSE) != 0);
}
