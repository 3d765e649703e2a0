// Expanding the data set's walker and tree (tools/dataset/models.py) beside
// decompressing their downloaded bytes with the stream codec: the expansion
// runs once per arrival, right after the download's own decompression, and
// should cost no more than a few times as much (aim: at most 3x without mesh
// reduction). The tree is measured twice: as served, with its two reduced
// levels, and with its reduction limits cleared.
//
// Not met yet. The archive here flushes nothing after each write, as
// the download's archive while it expands its arrivals: until it did, each
// expansion waited twice for fdatasync (350-720x). Now, on 8 processors
// under a load average of 12-13, six runs: 0.42-0.68 ms (tree, unreduced),
// 2.3-3.3 ms (tree), 0.73-1.2 ms (walker): 16-20x, 78-96x and 54-77x the
// codec's decompression (before the compressor's search was kept inline
// and the reducer sped up: 22-23x, 170-220x, 77-90x). Counted in
// instructions (callgrind, free of the load): 12x, 55x and 19x.
//
// Where it goes. Without reduction nearly all of it (over 90 %) is the
// archive compressing the written streams, whose stored bytes the
// compressor's rules fix: the expanded form is a third larger than the
// stored one, and compressing a byte costs about nine times what
// decompressing one does (215 against 24 instructions here), so 3x is out
// of reach while the written streams are compressed. The tree spends about
// three quarters in the reduction of its two levels (one run of the reducer
// now serves both) and a quarter compressing; the walker three quarters
// compressing and a seventh expanding its cape. Reading the walker's
// animation file back from the archive each time shows in wall time only.
//
//   build/bench/bench/bench_mdlexpand --benchmark_counters_tabular=true
// (run from the source folder: the models come from the Python generator)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>
#include <cstring>
#include <string>
#include <vector>

#include "base/compress/cmpapi.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/bytes.h"
#include "base/rtl/file.h"
#include "base/startup.h"
#include "bench/benchengine.h"
#include "bench/ratio.h"
#include "engine/model/mdlformat.h"
#include "engine/model/model.h"
#include "engine/startup.h"

namespace {

struct MdlExpandBenchModel {
    const char* name;
    uint32_t fileId;
    std::string stored;
    std::vector<uint8_t> compressed;
};

std::string MdlExpandBenchStored(const char* name) {
    char path[] = "/tmp/bench_mdlexpand.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return "";
    close(fd);
    const std::string command = std::string("/usr/bin/python3 tools/dataset/models.py ") + name + " stored " + path;
    std::string out;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        out = bytes.str();
    }
    std::remove(path);
    return out;
}

std::u16string MdlExpandBenchWide(const char* text) {
    std::u16string out(std::strlen(text) + 1, u'\0');
    out.resize(OsStrToWide(out.data(), text, unsigned(out.size())));
    return out;
}

// The stored tree with the reduction limits of its geometry cleared.
std::string MdlExpandBenchUnreduced(std::string stored) {
    size_t at = 5;
    while (at + 8 <= stored.size()) {
        const uint32_t id = ByteLoadLe32(stored.data() + at), bytes = ByteLoadLe32(stored.data() + at + 4);
        if (id == MDL_CHUNK_STORED_GEOMETRY && bytes >= 48)
            std::memset(stored.data() + at + 8 + 40, 0, 8);
        at += 8 + size_t(bytes);
    }
    return stored;
}

void BM_MdlExpandBesideDecompress(benchmark::State& state) {
    BenchEngineStartOnce();
    char dir[] = "/tmp/bench_mdlexpand_archive.XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("no folder");
        return;
    }
    const std::string file = std::string(dir) + "/a.dat";
    uint32_t error = 0;
    HArchive archive = ArchiveOpen(MdlExpandBenchWide(file.c_str()).c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE,
                                   &error, nullptr, nullptr);
    if (!archive) {
        state.SkipWithError("no archive");
        return;
    }
    FileSetDefaultArchive(archive);
    // The download expands its arrivals with the archive's flush after
    // each write turned off (it flushes its batches itself): each write
    // here would otherwise wait for the disk twice.
    FileSetAutoFlush(archive, false);
    // The walker's animation file is expanded once; the walker combines it.
    const std::string anims = MdlExpandBenchStored("walker_anims");
    if (HFile file = FileOpenInArchive(nullptr, 0x4000125, MDL_STREAM_STORED, FILE_OPEN_WRITE, nullptr)) {
        FileWriteData(file, anims.data(), uint32_t(anims.size()));
        HandleClose(file);
    }
    ModelBloatFile(0x4000125, uint32_t(anims.size()), anims.data(), nullptr);
    std::vector<MdlExpandBenchModel> models = {
        {"walker", 164377, MdlExpandBenchStored("walker"), {}},
        {"tree", 0x4000102, MdlExpandBenchStored("tree"), {}},
        {"tree_unreduced", 0x4000102, "", {}},
    };
    models[2].stored = MdlExpandBenchUnreduced(models[1].stored);
    for (MdlExpandBenchModel& m : models) {
        m.compressed.resize(m.stored.size());
        uint32_t bytes = 0;
        CmpCompress(m.compressed.data(), &bytes, m.stored.data(), uint32_t(m.stored.size()), nullptr, 0, 0);
        m.compressed.resize(bytes);
    }
    BenchRatio ratio;
    std::vector<uint8_t> out;
    for (auto _ : state) {
        for (const MdlExpandBenchModel& m : models) {
            const std::string name = m.name;
            ratio.Time("expand_" + name, 1, [&] {
                if (!ModelBloatFile(m.fileId, uint32_t(m.stored.size()), m.stored.data(), nullptr))
                    state.SkipWithError("an expansion failed");
            });
            out.resize(m.stored.size());
            ratio.Time("inflate_" + name, 1, [&] {
                CmpDecompress(out.data(), uint32_t(out.size()), m.compressed.data(),
                              uint32_t(m.compressed.size()), nullptr, 0);
            });
        }
    }
    HandleClose(archive);
    std::remove(file.c_str());
    rmdir(dir);
    for (const MdlExpandBenchModel& m : models) {
        const std::string name = m.name;
        ratio.Report(state, "expand_" + name, "inflate_" + name);
        state.counters["expand_" + name + "_us"] = ratio.Median("expand_" + name) * 1e6;
    }
}
BENCHMARK(BM_MdlExpandBesideDecompress)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
