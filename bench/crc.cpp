// CRC-32 against zlib's crc32 over buffers of the sizes the program checks:
// file-server messages, archive streams and whole archive blocks.
#include <benchmark/benchmark.h>
#include <zlib.h>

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
        // Both must agree before either is timed.
        if (CrcCompute(0, data.data(), data.size()) !=
            crc32(0, data.data(), uInt(data.size())))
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

}  // namespace
