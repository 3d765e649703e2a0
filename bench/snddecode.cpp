// A whole-file decode through the decode thread (a task made, stepped by
// the thread in the preset's chunks, polled until its buffer is there, on
// the mute device; the engine's test support, linked for the mute device
// and clock, makes that poll wait, yielding, until the task is done) beside a direct Mp3Decode loop over the same 15 s,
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

#include "bench/benchmp3.h"
#include "bench/ratio.h"
#include "engine/sound/mp3/mp3api.h"
#include "engine/sound/snd.h"
#include "engine/sound/snddecode.h"
#include "engine/sound/sndtest.h"

namespace {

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
    const std::string file = BenchMp3File(15);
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
