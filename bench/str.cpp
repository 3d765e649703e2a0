// Name hashing and the bounded formatter against the C library's snprintf.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "base/rtl/str.h"

namespace {

// Names of the kind that hash tables key on: file names, tags, placeholders.
const char16_t* const s_names[] = {
    u"sep",        u"plur",          u"num1%",         u"Texture01.dds",
    u"UiFrame",    u"DsDecodeThread", u"Gw.dat",        u"ClientPort",
    u"Interface/Skills/SkillBar.frm", u"characters/human/male/armor_heavy_chest.mdl",
};

// Each iteration hashes the whole name table, so the reported time is for ten names together. It
// covers StrLen as well as StrHash, where BM_StrHashI times its hash alone.
void BM_StrHash(benchmark::State& state) {
    size_t chars = 0;
    for (auto _ : state)
        for (const char16_t* name : s_names) {
            benchmark::DoNotOptimize(StrHash(name));
            chars += StrLen(name);
        }
    // One item is one name: 1,000 iterations report 10,000 items.
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(s_names)));
    // chars is already summed over every iteration, so kIsRate only has to divide it by the run's
    // time.
    state.counters["chars"] = benchmark::Counter(double(chars), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_StrHash);

void BM_StrHashI(benchmark::State& state) {
    for (auto _ : state)
        for (const char16_t* name : s_names)
            benchmark::DoNotOptimize(StrHashI(name));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(std::size(s_names)));
}
BENCHMARK(BM_StrHashI);

// Formats as the program uses them: a log line, a crash-report line, a
// file id, a float readout.
enum { FMT_LOG, FMT_REPORT, FMT_FILEID, FMT_FLOAT };

// The benchmark argument picks the format. The switch sits inside the timed loop here and in Libc
// alike, so its cost falls on both sides; keep the formats and arguments of the two functions
// identical or their times no longer compare.
void Ours(benchmark::State& state) {
    char buf[256];
    int which = int(state.range(0));
    for (auto _ : state) {
        int n = 0;
        switch (which) {
        case FMT_LOG:
            n = StrPrintfA(buf, sizeof buf, "Invalid text fixup %s hash %u language %u position %u",
                           "plur", 0x48D633B8u, 3u, 1u);
            break;
        case FMT_REPORT:
            n = StrPrintfA(buf, sizeof buf, "%p  %08x %08x %08x %08x ", (void*)buf, 1u, 0xDEADu,
                           0xBEEF00u, 42u);
            break;
        case FMT_FILEID:
            n = StrPrintfA(buf, sizeof buf, "%#08x", 0x1234ABu);
            break;
        case FMT_FLOAT:
            n = StrPrintfA(buf, sizeof buf, "%.2f%% load, %g ms", 12.3456, 16.6667);
            break;
        }
        // Together these keep the call's result and its writes to buf from being discarded as
        // unused.
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}

void Libc(benchmark::State& state) {
    char buf[256];
    int which = int(state.range(0));
    for (auto _ : state) {
        int n = 0;
        switch (which) {
        case FMT_LOG:
            n = std::snprintf(buf, sizeof buf, "Invalid text fixup %s hash %u language %u position %u",
                              "plur", 0x48D633B8u, 3u, 1u);
            break;
        case FMT_REPORT:
            n = std::snprintf(buf, sizeof buf, "%p  %08x %08x %08x %08x ", (void*)buf, 1u, 0xDEADu,
                              0xBEEF00u, 42u);
            break;
        case FMT_FILEID:
            // The width of 8 counts the 0x prefix, so this value gives 0x1234ab with no zero
            // padding.
            n = std::snprintf(buf, sizeof buf, "%#08x", 0x1234ABu);
            break;
        case FMT_FLOAT:
            // Gives "12.35% load, 16.6667 ms": %g keeps six significant digits.
            n = std::snprintf(buf, sizeof buf, "%.2f%% load, %g ms", 12.3456, 16.6667);
            break;
        }
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}

void BM_FormatOurs(benchmark::State& state) { Ours(state); }
void BM_FormatSnprintf(benchmark::State& state) { Libc(state); }
// The FMT_LOG line in UTF-16, with %S taking the narrow "plur". The size passed is 256 elements,
// not sizeof buf, which would be 512 bytes.
void BM_FormatOursWide(benchmark::State& state) {
    char16_t buf[256];
    for (auto _ : state) {
        int n = StrPrintf(buf, 256, u"Invalid text fixup %S hash %u language %u position %u",
                          "plur", 0x48D633B8u, 3u, 1u);
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
}

// DenseRange includes both ends, giving runs 0 to 3. A new format must lie within these bounds and
// have a case in both switches; without one, n stays 0 and nothing is formatted.
BENCHMARK(BM_FormatOurs)->DenseRange(FMT_LOG, FMT_FLOAT)->ArgName("format");
BENCHMARK(BM_FormatSnprintf)->DenseRange(FMT_LOG, FMT_FLOAT)->ArgName("format");
BENCHMARK(BM_FormatOursWide);

}  // namespace
