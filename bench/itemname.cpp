// The item-name composer on a merchant's list: 1,000 items of ten-word
// codes (conditions, bonuses, a damage range, an upgrade, a skill), each
// composed as the item client stores it (request 255: name with quantity,
// single name and description, colours wrapped), beside one TextBuildCoded
// with ten arguments in the same run. Reports ns per item, ns per build and
// their ratio (builds per item); the aim is an item within 40 builds.
//
//   build/bench/bench/bench_itemname --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "base/startup.h"
#include "bench/ratio.h"
#include "engine/startup.h"
#include "engine/text/text.h"
#include "qv/item/itemname.h"

namespace {

constexpr unsigned ITEMS = 1000;

constexpr uint32_t ItemWord(uint32_t id, uint32_t d, uint32_t f = 0) {
    return id << 20 | (d & 0x3FF) << 8 | f;
}

// Ten words in four groups, varied by the item's index.
std::vector<uint32_t> MakeCode(uint32_t i) {
    const uint32_t END = 0x80000;
    return {ItemWord(633, i % 45, 5 + i % 8),
            ItemWord(587, i % 14),
            ItemWord(584, 10 + i % 20, 5 + i % 5) | END,
            ItemWord(634, 9, 3) | END,
            7 << 20 | (i % 40) << 1,
            ItemWord(542, i % 51, i % 4),
            ItemWord(3, 0),
            ItemWord(528, 0, 1 + i % 9) | END,
            600u << 20 | (i * 7 % 3422),
            ItemWord(527, i % 30) | END};
}

struct ItemNameBenchSetup {
    ItemNameBenchSetup() {
        BaseStartup();
        EngineStartup();
    }
};

void BM_MerchantList(benchmark::State& state) {
    static ItemNameBenchSetup setup;
    std::vector<std::vector<uint32_t>> codes;
    for (uint32_t i = 0; i < ITEMS; ++i)
        codes.push_back(MakeCode(i));
    CArray<char16_t> baseName, name, single, description, built;
    const char16_t* base = TextBuildCodedBufId(&baseName, 1000);
    ItemNameComposer composer;
    BenchRatio ratio;
    for (auto _ : state) {
        ratio.Time("item", 1, [&] {
            for (uint32_t i = 0; i < ITEMS; ++i) {
                const ItemNameInput input = {base, 1 + i % 5, 2, 0, 0xFF, i & 0x420011, 100 + i, i % 3 ? 0u : 75u,
                                             codes[i].data(), uint32_t(codes[i].size())};
                ItemNameCompose(&composer, input, {&name, &single, &description});
            }
            benchmark::DoNotOptimize(description.Ptr());
        });
        ratio.Time("build", 1, [&] {
            for (uint32_t i = 0; i < ITEMS; ++i)
                TextBuildCodedBuf(&built, 2436 + i % 4,
                                  {{1, i}, {2, i + 1}, {3, i + 2}, {4, i + 3}, {5, i + 4}, {6, i + 5},
                                   {10, base}, {11, base}, {12, base}, {13, i + 9}});
            benchmark::DoNotOptimize(built.Ptr());
        });
        TextReleaseBuffers();
    }
    state.counters["ns/item"] = ratio.Median("item") * 1e9 / ITEMS;
    state.counters["ns/build"] = ratio.Median("build") * 1e9 / ITEMS;
    ratio.Report(state, "item", "build");
}
BENCHMARK(BM_MerchantList)->Unit(benchmark::kMillisecond);

}  // namespace
