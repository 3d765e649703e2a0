// The MP3 decoder beside libmpg123's generic (plain C) decoder, decoding
// one 60 s, 128 kbit/s joint-stereo file from memory in alternating
// batches; the counter ours/mpg123 is the ratio of the median batch times
// (processor time of the thread). The file is made by lame from a tone
// mixed with noise.
//
//   build/bench/bench_mp3 --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <mpg123.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "engine/sound/mp3/mp3api.h"

namespace {

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

std::string MakeFile() {
    const int rate = 44100, seconds = 60;
    std::string pcm;
    pcm.reserve(size_t(rate) * seconds * 4);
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

size_t DecodeOurs(Mp3Stream* mp, const std::string& file, std::vector<uint8_t>* pcm) {
    if (!Mp3Open(mp, file.data(), int32_t(file.size()), nullptr))
        std::abort();
    uint8_t* at = pcm->data();
    int32_t room = int32_t(pcm->size());
    while (Mp3Decode(mp, &at, &room) != 0 || !Mp3IsFinished(mp)) {
    }
    return size_t(at - pcm->data());
}

size_t DecodeMpg123(const std::string& file) {
    int err = 0;
    mpg123_handle* mh = mpg123_new("generic", &err);
    if (!mh)
        std::abort();
    mpg123_param(mh, MPG123_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(mh);
    mpg123_format(mh, 44100, MPG123_STEREO, MPG123_ENC_SIGNED_16);
    mpg123_open_feed(mh);
    mpg123_feed(mh, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    size_t total = 0;
    for (;;) {
        off_t frame;
        unsigned char* audio;
        size_t bytes;
        const int r = mpg123_decode_frame(mh, &frame, &audio, &bytes);
        total += bytes;
        if (r == MPG123_NEED_MORE || r == MPG123_DONE || (r != MPG123_OK && r != MPG123_NEW_FORMAT))
            break;
    }
    mpg123_delete(mh);
    return total;
}

void BM_Mp3Decode(benchmark::State& state) {
    Mp3Startup();
    mpg123_init();
    static const std::string file = MakeFile();
    auto mp = std::make_unique<Mp3Stream>();
    std::vector<uint8_t> pcm(size_t(44100) * 62 * 4);
    BenchRatio ratio;
    size_t ours = 0, theirs = 0;
    for (auto _ : state) {
        double t = ThreadSeconds();
        ours = DecodeOurs(mp.get(), file, &pcm);
        ratio.Add("ours", ThreadSeconds() - t);
        t = ThreadSeconds();
        theirs = DecodeMpg123(file);
        ratio.Add("mpg123", ThreadSeconds() - t);
    }
    ratio.Report(state, "ours", "mpg123");
    state.counters["ours_bytes"] = double(ours);
    state.counters["mpg123_bytes"] = double(theirs);
}
BENCHMARK(BM_Mp3Decode)->Unit(benchmark::kMillisecond)->Iterations(9);

}  // namespace
