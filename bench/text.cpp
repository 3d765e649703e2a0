// Text resolution from the cache: 100,000 coded strings, each a segment
// with a number, a literal and a nested segment in its parameters, resolved
// against strings already in memory (so every result arrives during the
// call), with the fix-ups of English and German. Reports strings per second.
//
//   build/bench/bench/bench_text --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "base/rtl/bytes.h"
#include "base/startup.h"
#include "engine/startup.h"
#include "engine/text/text.h"

namespace {

constexpr unsigned STRINGS = 100000;
constexpr uint32_t PER_FILE = 16;

// Plain records of one file: id 0 a noun, ids 1-15 texts with placeholders.
std::string MakeFile() {
    const char16_t* texts[PER_FILE] = {
        u"[m]Schwert",
        u"[the] %str1% costs %num1% gold[s].",
        u"%num1% [an] %str2% of %str1%[pl:\"Swords\"]",
        u"[ein] %str2% und %num2% M\u00fcnze[n].",
    };
    std::string file;
    for (uint32_t i = 0; i < PER_FILE; ++i) {
        std::u16string text = texts[i % 4] ? texts[i % 4] : u"";
        std::string record(6 + text.size() * 2, '\0');
        ByteStoreLe16(&record[0], uint16_t(record.size()));
        record[4] = 16;
        for (size_t c = 0; c < text.size(); ++c)
            ByteStoreLe16(&record[6 + 2 * c], text[c]);
        file += record;
    }
    return file;
}

void Count(uintptr_t param, const char16_t*) {
    ++*reinterpret_cast<uint64_t*>(param);
}

void NoDownload(uint32_t) {}

struct Setup {
    Setup() {
        BaseStartup();
        EngineStartup();
        path = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
               "/qv-bench-text-" + std::to_string(::getpid()) + ".bin";
        std::string file = MakeFile();
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
        wide.assign(path.begin(), path.end());
        const char16_t* ids[1] = {wide.c_str()};
        TextSetDownloadFunc(NoDownload, PER_FILE);
        for (unsigned language : {0u, 3u})
            TextSetLanguageFiles(language, 1, ids);
    }
    ~Setup() { std::remove(path.c_str()); }
    std::string path;
    std::u16string wide;
};

void BM_ResolveCached(benchmark::State& state) {
    static Setup setup;
    TextSetLanguage(unsigned(state.range(0)));
    uint64_t delivered = 0;
    // Load the file once: it is read on the I/O workers.
    TextResolveCoded(TextBuildCodedId(1), Count, uintptr_t(&delivered));
    for (int i = 0; i < 5000 && !delivered; ++i) {
        TextUpdate(0);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<std::u16string> coded;
    for (uint32_t i = 0; i < 64; ++i) {
        const char16_t* c = TextBuildCoded(1 + i % 3, {{1, 1000 + i * 7919},
                                                       {2, i % 3},
                                                       {7, u"Blade"},
                                                       {11, TextBuildCodedId(0)}});
        coded.emplace_back(c);
    }
    TextReleaseBuffers();
    for (auto _ : state) {
        for (unsigned i = 0; i < STRINGS; ++i)
            TextResolveCoded(coded[i % coded.size()].c_str(), Count, uintptr_t(&delivered));
        TextUpdate(16);
    }
    state.counters["strings/s"] = benchmark::Counter(double(STRINGS) * double(state.iterations()),
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResolveCached)->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

}  // namespace
