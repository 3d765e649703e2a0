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

#include "bench/benchmp3.h"
#include "bench/ratio.h"
#include "engine/sound/mp3/mp3api.h"

namespace {

double ThreadSeconds() {
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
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
    static const std::string file = BenchMp3File(60);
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
