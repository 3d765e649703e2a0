// Test helpers of the Layer III decoder: sound files made at test time by
// Debian's encoders (lame, twolame) from generated PCM.
#pragma once

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>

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

// Runs `command` (with IN and OUT replaced by files of a fresh folder, IN
// holding `input`) and answers OUT's bytes; a failed run fails the test.
inline std::string Mp3TestRun(const std::string& tool, const std::string& args, const std::string& input) {
    if (tool.empty())
        return "";
    TestTempDir dir;
    const std::string in = dir.File("in.raw"), out = dir.File("out.bin");
    TestWriteFile(in, input);
    const std::string command = tool + " " + args + " " + in + " " + out + " >/dev/null 2>&1";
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
    return Mp3TestRun(Mp3TestTool("lame"), base + args, pcm);
}

// A Layer II file by twolame.
inline std::string Mp3TestTwolame(const std::string& pcm, int rate, int channels) {
    const std::string args = "--quiet -r -s " + std::to_string(rate) + " -N " + std::to_string(channels);
    return Mp3TestRun(Mp3TestTool("twolame"), args, pcm);
}
