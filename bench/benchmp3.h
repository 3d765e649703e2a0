// The MP3 file the sound benchmarks decode: seconds of a 440/330 Hz tone
// pair mixed with noise (44.1 kHz, 16-bit stereo), encoded by lame at
// 128 kbit/s joint stereo. Header-only: each benchmark is one executable.
#pragma once

#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string BenchMp3File(int seconds) {
    const int rate = 44100;
    std::string pcm;
    pcm.reserve(size_t(rate) * size_t(seconds) * 4);
    uint32_t state = 1;
    for (int i = 0; i < rate * seconds; ++i) {
        for (int ch = 0; ch < 2; ++ch) {
            state = state * 1664525u + 1013904223u;
            const double noise = (state >> 8) / double(1 << 24) * 2 - 1;
            const double v = 0.4 * std::sin(2 * M_PI * (ch ? 330.0 : 440.0) * i / rate) + 0.1 * noise;
            const int s = int(std::lrint(v * 32767));
            pcm += char(s & 0xFF);
            pcm += char(s >> 8 & 0xFF);
        }
    }
    char in[] = "/tmp/qvbenchmp3XXXXXX";
    const int fd = mkstemp(in);
    if (fd < 0)
        std::abort();
    FILE* f = fdopen(fd, "wb");
    std::fwrite(pcm.data(), 1, pcm.size(), f);
    std::fclose(f);
    const std::string out = std::string(in) + ".mp3";
    const std::string command = "lame --quiet -t -r -s 44.1 --bitwidth 16 -m j -b 128 " + std::string(in) + " " + out;
    if (std::system(command.c_str()) != 0)
        std::abort();
    std::string file;
    if (FILE* g = std::fopen(out.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, g)) > 0)
            file.append(buf, n);
        std::fclose(g);
    }
    std::remove(in);
    std::remove(out.c_str());
    return file;
}
