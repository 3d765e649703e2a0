// A whole-file decode through the decode thread (a task made, stepped by
// the thread in the preset's chunks, polled until its buffer is there, on
// the mute device) beside a direct Mp3Decode loop over the same 15 s,
// 128 kbit/s joint-stereo file (240 KB, so it is decoded whole), in
// alternating batches; the counter thread/direct is the ratio of the
// median batch times (wall time: the thread's work is the point).
//
//   build/bench/bench_snddecode --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "engine/sound/mp3/mp3api.h"
#include "engine/sound/snd.h"
#include "engine/sound/snddecode.h"
#include "engine/sound/sndtest.h"

namespace {

std::string SndDecodeBenchFile() {
    const int rate = 44100, seconds = 15;
    std::string pcm;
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
    char in[] = "/tmp/qvbenchsnddecXXXXXX";
    const int fd = mkstemp(in);
    if (fd < 0)
        std::abort();
    FILE* f = fdopen(fd, "wb");
    std::fwrite(pcm.data(), 1, pcm.size(), f);
    std::fclose(f);
    const std::string out = std::string(in) + ".mp3";
    const std::string command =
        "lame --quiet -t -r -s 44.1 --bitwidth 16 -m j -b 128 " + std::string(in) + " " + out;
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

// The decode the task does, on this thread: a frame at a time into a new
// output, reserved for the file's length at its bit rate and grown by a
// chunk.
size_t SndDecodeBenchDirect(Mp3Stream* mp, const std::string& file, std::vector<uint8_t>* out) {
    if (!Mp3Open(mp, file.data(), int32_t(file.size()), nullptr))
        std::abort();
    std::vector<uint8_t>().swap(*out);
    out->reserve(uint64_t(file.size()) * 8000 / uint64_t(mp->bitRate) * uint64_t(mp->sampleRate) *
                     uint64_t(mp->channels) * 2 / 1000 + SND_DECODE_CHUNK_BYTES);
    for (;;) {
        const size_t at = out->size();
        out->resize(at + SND_DECODE_CHUNK_BYTES);
        uint8_t* dst = out->data() + at;
        int32_t room = int32_t(SND_DECODE_CHUNK_BYTES);
        const int r = Mp3Decode(mp, &dst, &room);
        out->resize(at + (SND_DECODE_CHUNK_BYTES - uint32_t(room)));
        if (r != 1 && Mp3IsFinished(mp))
            return out->size();
    }
}

size_t SndDecodeBenchThread(const std::string& file) {
    HDecodeTask task = SndDecodeTaskCreate(nullptr, file.data(), uint32_t(file.size()), 0, nullptr);
    SndBuffer buffer = nullptr;
    uint32_t bytes = 0;
    while (!SndDecodePoll(&task, &buffer, &bytes, nullptr))
        std::this_thread::sleep_for(std::chrono::microseconds(100));  // the thread has a core
    if (!buffer)
        std::abort();
    SndDevice* d = SndGetDevice();
    d->ops->ReleaseSound(d, buffer);
    SndTestAdvance(200);
    SndDecodeCollect();
    return bytes;
}

void BM_SndDecodeWholeFile(benchmark::State& state) {
    const std::string file = SndDecodeBenchFile();
    SndTestReset();
    SndSetPreset(4);
    Mp3Startup();
    auto* mp = new Mp3Stream;
    std::vector<uint8_t> out;
    BenchRatio ratio;
    size_t bytes = 0;
    for (auto _ : state) {
        ratio.Time("thread", 1, [&] { bytes = SndDecodeBenchThread(file); });
        ratio.Time("direct", 1, [&] { benchmark::DoNotOptimize(SndDecodeBenchDirect(mp, file, &out)); });
    }
    if (bytes != out.size())
        state.SkipWithError("the two decodes differ in length");
    ratio.Report(state, "thread", "direct");
    delete mp;
    SndTestResetStopped();
}
BENCHMARK(BM_SndDecodeWholeFile)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
