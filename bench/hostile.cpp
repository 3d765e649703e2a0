// The costs an outsider's file can drive, at two sizes each, to show they
// grow in step with the file:
//
//   RepairScan/<MB>     a read-only open of an archive whose header lost its
//                       table's place, padded with hostile table candidates
//                       (every 512-byte block; see archivetest.h): the scan
//                       for the tables, directories / big tables
//   ProfileParse/<n>    parsing a profile of n sections of one key each;
//                       400000 (12 MB) is past the section limit: refused
//                       once the limit is passed
//
//   build/bench/bench/bench_hostile
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "base/os/win32/exe/osstr.h"
#include "base/rtl/exe/archive.h"
#include "base/rtl/exe/archivedisk.h"
#include "base/rtl/exe/archivetest.h"
#include "base/rtl/profile.h"
#include "base/startup.h"

namespace {

void BM_RepairScan(benchmark::State& state, ArcCraft craft) {
    const uint64_t bytes = uint64_t(state.range(0)) << 20;
    Bytes image;
    ArcCraftScanBlocks(craft, &image, 512, bytes);
    ArchiveHeader h{ArchiveMagic(), 32, 512, 0, 0xEEEEEEEEEEull, 0xEEEE, 0};
    h.headerCrc = ArchiveHeaderComputeCrc(h);
    ArchiveHeaderPut(h, image.data());
    // A read-only open never writes, so one disk serves every round.
    CArchiveDiskMem disk(image.data(), uint32_t(image.size()));
    for (auto _ : state) {
        CArchiveContainer* c = ArchiveContainerOpen(&disk, image.size(), false, nullptr, nullptr);
        if (c)
            state.SkipWithError("a hostile file loaded");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * bytes));
}

std::string TempFile() {
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv_bench_profile_XXXXXX";
    int fd = mkstemp(path.data());
    if (fd < 0)
        std::abort();
    close(fd);
    return path;
}

void BM_ProfileParse(benchmark::State& state) {
    BaseStartup();
    const unsigned sections = unsigned(state.range(0));
    std::u16string text = u"\uFEFF";
    for (unsigned i = 0; i < sections; ++i) {
        std::string line = "[s" + std::to_string(i) + "]\r\nk=" + std::to_string(i) + "\r\n";
        text.append(line.begin(), line.end());
    }
    std::string path = TempFile();
    FILE* f = std::fopen(path.c_str(), "wb");
    for (char16_t c : text) {
        std::fputc(c & 0xFF, f);
        std::fputc(c >> 8, f);
    }
    std::fclose(f);
    char16_t wide[1024];
    OsStrToWide(wide, path.c_str(), 1024);
    for (auto _ : state) {
        HProfile profile = ProfileCreate();
        ProfileLoad(profile, wide);
        benchmark::DoNotOptimize(ProfileGetString(profile, u"s1", u"k", u"", 0));
        HandleClose(profile);
    }
    std::remove(path.c_str());
    state.SetItemsProcessed(int64_t(state.iterations() * sections));
}

}  // namespace

BENCHMARK_CAPTURE(BM_RepairScan, directories, ARC_CRAFT_DIRECTORIES)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_RepairScan, big_tables, ARC_CRAFT_BIG_TABLES)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileParse)->Arg(4096)->Arg(16384)->Arg(400000)->Unit(benchmark::kMillisecond);
