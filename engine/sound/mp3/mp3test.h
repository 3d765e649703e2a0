// Test helpers of the Layer III decoder: sound files made at test time by
// Debian's encoders (lame, twolame) from generated PCM.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <cstdint>
#include <string>

#include "engine/sound/mp3/mp3api.h"
#include "testing/testing.h"

// The path of a tool the tests run; a missing one fails the test with its
// name and answers "".
inline std::string Mp3TestTool(const std::string& name) {
    const std::string path = "/usr/bin/" + name;
    if (access(path.c_str(), X_OK) != 0) {
        ADD_FAILURE() << name << " is not installed (scripts/setup-packages installs it)";
        return "";
    }
    return path;
}

// Little-endian 16-bit PCM: a sine per channel (440 Hz, and 660 Hz on the
// right) at `level` of full scale.
inline std::string Mp3TestTone(int rate, int channels, double seconds, double level = 0.5) {
    const int frames = int(rate * seconds);
    std::string pcm;
    pcm.reserve(size_t(frames) * channels * 2);
    for (int i = 0; i < frames; ++i) {
        for (int ch = 0; ch < channels; ++ch) {
            const double f = ch ? 660.0 : 440.0;
            const int v = int(std::lrint(level * 32767 * std::sin(2 * M_PI * f * i / rate)));
            pcm += char(v & 0xFF);
            pcm += char((v >> 8) & 0xFF);
        }
    }
    return pcm;
}

// Runs `tool` with `args`, in which {in} and {out} name files of a fresh
// folder ({in} holding `input`), and answers {out}'s bytes; a failed run
// fails the test.
inline std::string Mp3TestRun(const std::string& tool, std::string args, const std::string& input) {
    if (tool.empty())
        return "";
    TestTempDir dir;
    const std::string in = dir.File("in.bin"), out = dir.File("out.bin");
    TestWriteFile(in, input);
    for (size_t at; (at = args.find("{in}")) != std::string::npos;)
        args.replace(at, 4, in);
    for (size_t at; (at = args.find("{out}")) != std::string::npos;)
        args.replace(at, 5, out);
    // The tools' sound libraries make a runtime folder of their own (in the
    // temporary folder when the session has none): it goes with ours.
    const std::string command =
        "XDG_RUNTIME_DIR='" + dir.Path() + "' TMPDIR='" + dir.Path() + "' " + tool + " " + args + " 2>/dev/null";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << command;
    return TestReadFile(out);
}

// An MP3 file by lame from raw PCM, without the information frame (-t);
// `args` adds options such as "-b 64" or "--resample 22.05".
inline std::string Mp3TestLame(const std::string& pcm, int rate, int channels, const std::string& args = "") {
    char base[128];
    std::snprintf(base, sizeof base, "--quiet -t -r -s %g --signed --little-endian --bitwidth 16 %s ",
                  rate / 1000.0, channels == 1 ? "-m m" : "");
    return Mp3TestRun(Mp3TestTool("lame"), base + args + " {in} {out}", pcm);
}

// A Layer II file by twolame.
inline std::string Mp3TestTwolame(const std::string& pcm, int rate, int channels) {
    const std::string args =
        "--quiet -r -s " + std::to_string(rate) + " -N " + std::to_string(channels) + " {in} {out}";
    return Mp3TestRun(Mp3TestTool("twolame"), args, pcm);
}

// Noise at `level` of full scale, the same for a seed.
inline std::string Mp3TestNoise(int rate, int channels, double seconds, double level, unsigned seed) {
    const size_t count = size_t(rate * seconds) * size_t(channels);
    std::string pcm;
    pcm.reserve(count * 2);
    uint32_t state = seed * 2654435761u + 1;
    for (size_t i = 0; i < count; ++i) {
        state = state * 1664525u + 1013904223u;
        const int v = int(std::lrint(level * 32767 * ((state >> 8) / double(1 << 24) * 2 - 1)));
        pcm += char(v & 0xFF);
        pcm += char((v >> 8) & 0xFF);
    }
    return pcm;
}

// A square wave at full scale (both channels), which clips once coded.
inline std::string Mp3TestSquare(int rate, int channels, double seconds) {
    const int frames = int(rate * seconds);
    std::string pcm;
    for (int i = 0; i < frames; ++i) {
        const int v = (i / 50) % 2 ? -32768 : 32767;
        for (int ch = 0; ch < channels; ++ch) {
            pcm += char(v & 0xFF);
            pcm += char((v >> 8) & 0xFF);
        }
    }
    return pcm;
}

// Speech by espeak-ng: 22050 Hz mono PCM (the WAV's data chunk).
inline std::string Mp3TestSpeech(const std::string& text) {
    const std::string wav = Mp3TestRun(Mp3TestTool("espeak-ng"), "-w {out} -f {in}", text);
    for (size_t at = 12; at + 8 <= wav.size();) {
        const uint32_t size = uint8_t(wav[at + 4]) | uint8_t(wav[at + 5]) << 8 | uint8_t(wav[at + 6]) << 16 |
                              uint32_t(uint8_t(wav[at + 7])) << 24;
        if (wav.compare(at, 4, "data") == 0)
            return wav.substr(at + 8, std::min<size_t>(size, wav.size() - at - 8));
        at += 8 + size + (size & 1);
    }
    ADD_FAILURE() << "espeak-ng gave no sound";
    return "";
}

// What an independent decoder makes of a file: 16-bit interleaved PCM by
// mpg123, or by libmad through sox.
inline std::string Mp3TestMpg123(const std::string& file) {
    return Mp3TestRun(Mp3TestTool("mpg123"), "-q --no-gapless -e s16 -s {in} > {out}", file);
}
inline std::string Mp3TestLibmad(const std::string& file) {
    return Mp3TestRun(Mp3TestTool("sox"), "-D -t mp3 {in} -t raw -e signed -b 16 {out}", file);
}

// Our PCM of a whole file, frame by frame, on through frames without
// bytes until the search finds no more; *frames counts the 1s.
inline std::string Mp3TestDecodeAll(Mp3Stream* mp, const std::string& file, int* frames = nullptr) {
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

inline int16_t Mp3TestSample(const std::string& pcm, size_t i) {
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
inline void Mp3TestExpectClose(const std::string& ours, const std::string& ref, const std::string& what,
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
        const int a = Mp3TestSample(ours, skipOurs + i), b = Mp3TestSample(ref, skipRef + i);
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
