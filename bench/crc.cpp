// CRC-32 against zlib's and libdeflate's crc32 over buffers of the sizes the program checks:
// file-server messages, archive streams and whole archive blocks.
#include <benchmark/benchmark.h>
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/rtl/crc.h"

namespace {

const std::vector<uint8_t>& Data() {
    static const std::vector<uint8_t> s_data = [] {
        std::vector<uint8_t> data(size_t(1) << 24);
        std::mt19937 rng(1);
        for (uint8_t& b : data)
            b = uint8_t(rng());
        // All three must agree before any is timed.
        if (CrcCompute(0, data.data(), data.size()) !=
                crc32(0, data.data(), uInt(data.size())) ||
            CrcCompute(0, data.data(), data.size()) !=
                libdeflate_crc32(0, data.data(), data.size()))
            std::abort();
        return data;
    }();
    return s_data;
}

void BM_CrcCompute(benchmark::State& state) {
    const std::vector<uint8_t>& data = Data();
    size_t bytes = size_t(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(CrcCompute(0, data.data() + 1, bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_CrcCompute)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Arg(1 << 23);

void BM_ZlibCrc32(benchmark::State& state) {
    const std::vector<uint8_t>& data = Data();
    size_t bytes = size_t(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, data.data() + 1, uInt(bytes)));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_ZlibCrc32)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Arg(1 << 23);

void BM_LibdeflateCrc32(benchmark::State& state) {
    const std::vector<uint8_t>& data = Data();
    size_t bytes = size_t(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(libdeflate_crc32(0, data.data() + 1, bytes));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
}
BENCHMARK(BM_LibdeflateCrc32)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Arg(1 << 23);

// The three side by side in one run: each iteration times a batch of each on
// the same buffer, and the counters give our time over theirs (below 1 is
// faster), for the method CrcCompute picks ("ours") and the table method
// alone ("table", the method used before folding and on processors without
// carry-less multiplication) and for folding on 128-bit registers only
// ("fold128", processors without the 256-bit form).
void BM_CrcRatio(benchmark::State& state) {
    const std::vector<uint8_t>& data = Data();
    const size_t bytes = size_t(state.range(0));
    const int batch = int(std::max<size_t>(1, (size_t(1) << 16) / bytes));
    const uint8_t* p = data.data() + 1;
    using Clock = std::chrono::steady_clock;
    const bool fold = CrcMethodAvailable(CrcMethod::Fold);
    double ours = 0, table = 0, narrow = 0, zlib = 0, libdeflate = 0;
    auto timed = [&](double& total, auto&& crc) {
        auto start = Clock::now();
        for (int i = 0; i < batch; ++i)
            benchmark::DoNotOptimize(crc());
        total += std::chrono::duration<double>(Clock::now() - start).count();
    };
    for (auto _ : state) {
        timed(ours, [&] { return CrcCompute(0, p, bytes); });
        timed(table, [&] { return CrcComputeWith(CrcMethod::Table, 0, p, bytes); });
        if (fold)
            timed(narrow, [&] { return CrcComputeWith(CrcMethod::Fold, 0, p, bytes); });
        timed(zlib, [&] { return crc32(0, p, uInt(bytes)); });
        timed(libdeflate, [&] { return libdeflate_crc32(0, p, bytes); });
    }
    state.counters["ours/libdeflate"] = ours / libdeflate;
    state.counters["ours/zlib"] = ours / zlib;
    state.counters["table/libdeflate"] = table / libdeflate;
    state.counters["table/zlib"] = table / zlib;
    if (fold)
        state.counters["fold128/libdeflate"] = narrow / libdeflate;
}
BENCHMARK(BM_CrcRatio)->Arg(64)->Arg(4096)->Arg(65536)->Arg(1 << 20)->Arg(1 << 23);

}  // namespace
