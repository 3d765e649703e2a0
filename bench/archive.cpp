// The data archive on a real file against plain sequential file I/O of the
// same bytes on the same disk (the folder of $TMPDIR, else /tmp).
//
// Two sets: 2000 small streams of 1-8 KB (text-like, compressible) and 4
// large streams of 16 MB (mesh-like binary). Throughput counts content
// bytes. Writes end durable: the archive's flush, or fdatasync for plain
// files. Reads start cold: the file's pages are dropped from the cache
// first (posix_fadvise), so both sides read from the disk.
//
//   Archive*/compressed  streams stored compressed when that pays (the default)
//   Archive*/raw         streams stored as they are: the container's own cost
//   File*                the same streams through file objects (HFile in an
//                        HArchive): stores compressed when that pays; reads
//                        open every stream first (each open starts its read
//                        on the I/O workers), then lock them in turn
//   ReadRatio*           archive reads beside plain reads in one run, each
//                        opening, reading and closing its file (see ReadRatio)
//   ArchiveOpenSmall     the open of the small set's archive, cold
//   ArchiveWriteSmall/durable-each: auto flush on, so each store is durable
//                        when it returns (two fdatasyncs); 200 streams, against
//                        PlainWriteSmall/durable-each (a file and an fdatasync
//                        for each stream)
//
//   build/bench/bench/bench_archive --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/rtl/exe/archive.h"
#include "base/rtl/exe/archivedisk.h"
#include "base/rtl/file.h"
#include "bench/benchdata.h"
#include "bench/ratio.h"

namespace {


struct DataSet {
    std::vector<Bytes> streams;
    size_t bytes = 0;
};

const DataSet& Small(size_t count) {
    static std::vector<DataSet> s_sets(2001);
    DataSet& set = s_sets[count];
    if (set.streams.empty()) {
        std::mt19937 rng(1);
        for (size_t i = 0; i < count; ++i) {
            set.streams.push_back(MakeText(1024 + rng() % 7168, rng));
            set.bytes += set.streams.back().size();
        }
    }
    return set;
}

const DataSet& Large() {
    static DataSet s_set;
    if (s_set.streams.empty()) {
        std::mt19937 rng(2);
        for (int i = 0; i < 4; ++i) {
            s_set.streams.push_back(MakeBinary(16u << 20, rng));
            s_set.bytes += s_set.streams.back().size();
        }
    }
    return s_set;
}

std::string BenchPath(const char* name) {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/qvbench-" + std::to_string(getpid()) + "-" + name;
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// Drops the file's pages from the cache so the next read comes from disk.
void DropCache(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

void Fail(benchmark::State& state, const char* what) {
    state.SkipWithError(what);
}

// Writes set into a new archive at path; every store durable on return when
// durableEach.
bool WriteArchive(const std::string& path, const DataSet& set, bool raw, bool durableEach) {
    ::unlink(path.c_str());
    CArchiveDiskFile disk;
    if (disk.Open(Wide(path).c_str(), true))
        return false;
    CArchiveContainer* c = ArchiveContainerOpen(&disk, 0, true, nullptr, nullptr);
    if (!c)
        return false;
    ArchiveSetAutoFlush(c, durableEach);
    bool ok = true;
    for (size_t i = 0; i < set.streams.size(); ++i) {
        const Bytes& s = set.streams[i];
        ok = ok && ArchiveStoreContent(c, uint32_t(0x2000 + i), 0, s.data(), uint32_t(s.size()), raw);
    }
    ok = ok && ArchiveFlush(c);
    disk.SetSize(ArchiveContainerClose(c));
    return ok;
}

bool ReadArchive(const std::string& path, const DataSet& set, size_t* bytesRead) {
    CArchiveDiskFile disk;
    uint64_t size;
    if (disk.Open(Wide(path).c_str(), false) || disk.GetSize(&size))
        return false;
    CArchiveContainer* c = ArchiveContainerOpen(&disk, size, false, nullptr, nullptr);
    if (!c)
        return false;
    bool ok = true;
    // Each stream into an array of its own, as callers that keep what they
    // load receive it.
    for (size_t i = 0; i < set.streams.size() && ok; ++i) {
        CArray<uint8_t> content;
        ok = ArchiveLoadContent(c, uint32_t(0x2000 + i), 0, &content) == ARCHIVE_READ_OK &&
             content.Count() == set.streams[i].size();
        *bytesRead += content.Count();
    }
    ArchiveContainerClose(c);
    return ok;
}

void ArchiveWrite(benchmark::State& state, const DataSet& set, bool raw, bool durableEach) {
    std::string path = BenchPath("write.dat");
    for (auto _ : state) {
        if (!WriteArchive(path, set, raw, durableEach))
            return Fail(state, "archive write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * set.bytes));
    state.counters["streams"] = double(set.streams.size());
    ::unlink(path.c_str());
}

void ArchiveRead(benchmark::State& state, const DataSet& set, bool raw) {
    std::string path = BenchPath("read.dat");
    if (!WriteArchive(path, set, raw, false))
        return Fail(state, "archive write failed");
    for (auto _ : state) {
        state.PauseTiming();
        DropCache(path);
        state.ResumeTiming();
        size_t bytes = 0;
        if (!ReadArchive(path, set, &bytes))
            return Fail(state, "archive read failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * set.bytes));
    ::unlink(path.c_str());
}

// The same bytes written front to back into one file (or one file per
// stream with durableEach), then made durable.
bool WritePlain(const std::string& path, const DataSet& set, bool durableEach) {
    if (durableEach) {
        for (size_t i = 0; i < set.streams.size(); ++i) {
            std::string name = path + "." + std::to_string(i);
            int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const Bytes& s = set.streams[i];
            bool ok = fd >= 0 && ::write(fd, s.data(), s.size()) == ssize_t(s.size()) && !::fdatasync(fd);
            if (fd >= 0)
                ::close(fd);
            if (!ok)
                return false;
        }
        return true;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = true;
    for (const Bytes& s : set.streams)
        ok = ok && ::write(fd, s.data(), s.size()) == ssize_t(s.size());
    ok = ok && !::fdatasync(fd);
    ::close(fd);
    return ok;
}

void PlainWrite(benchmark::State& state, const DataSet& set, bool durableEach) {
    std::string path = BenchPath("plain");
    for (auto _ : state) {
        if (!WritePlain(path, set, durableEach))
            return Fail(state, "plain write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * set.bytes));
    ::unlink(path.c_str());
    for (size_t i = 0; durableEach && i < set.streams.size(); ++i)
        ::unlink((path + "." + std::to_string(i)).c_str());
}

void PlainRead(benchmark::State& state, const DataSet& set) {
    std::string path = BenchPath("plainread");
    if (!WritePlain(path, set, false))
        return Fail(state, "plain write failed");
    std::vector<uint8_t> buffer;
    for (auto _ : state) {
        state.PauseTiming();
        DropCache(path);
        state.ResumeTiming();
        int fd = ::open(path.c_str(), O_RDONLY);
        bool ok = fd >= 0;
        for (const Bytes& s : set.streams) {
            buffer.resize(s.size());
            ok = ok && ::read(fd, buffer.data(), s.size()) == ssize_t(s.size());
        }
        if (fd >= 0)
            ::close(fd);
        if (!ok)
            return Fail(state, "plain read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * set.bytes));
    ::unlink(path.c_str());
}

// Writes set into a new archive through file objects. Auto flush stays on
// (each store durable) when durableEach, else one flush at the end.
bool WriteFiles(const std::string& path, const DataSet& set, bool durableEach) {
    ::unlink(path.c_str());
    HArchive archive = ArchiveOpen(Wide(path).c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE, nullptr,
                                   nullptr, nullptr);
    if (!archive)
        return false;
    FileSetAutoFlush(archive, durableEach);
    bool ok = true;
    for (size_t i = 0; i < set.streams.size() && ok; ++i) {
        HFile file = FileOpenInArchive(archive, uint32_t(0x2000 + i), 0, FILE_OPEN_WRITE, nullptr);
        ok = file != nullptr;
        if (file) {
            const Bytes& s = set.streams[i];
            FileWriteData(file, s.data(), uint32_t(s.size()));
            HandleClose(file);
        }
    }
    FileSetAutoFlush(archive, true);
    HandleClose(archive);
    return ok;
}

bool ReadFiles(const std::string& path, const DataSet& set, size_t* bytesRead) {
    HArchive archive = ArchiveOpen(Wide(path).c_str(), FILE_OPEN_READ, nullptr, nullptr, nullptr);
    if (!archive)
        return false;
    std::vector<HFile> files(set.streams.size());
    for (size_t i = 0; i < files.size(); ++i)
        files[i] = FileOpenInArchive(archive, uint32_t(0x2000 + i), 0, FILE_OPEN_READ, nullptr);
    bool ok = true;
    for (size_t i = 0; i < files.size(); ++i) {
        if (!files[i]) {
            ok = false;
            continue;
        }
        uint32_t bytes = 0;
        const void* data = FileLock(files[i], &bytes);
        ok = ok && bytes == set.streams[i].size();
        *bytesRead += bytes;
        FileUnlock(files[i], data);
        HandleClose(files[i]);
    }
    HandleClose(archive);
    return ok;
}

void FileWrite(benchmark::State& state, const DataSet& set, bool durableEach) {
    std::string path = BenchPath("filewrite.dat");
    for (auto _ : state) {
        if (!WriteFiles(path, set, durableEach))
            return Fail(state, "file write failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * set.bytes));
    ::unlink(path.c_str());
}

void FileRead(benchmark::State& state, const DataSet& set) {
    std::string path = BenchPath("fileread.dat");
    if (!WriteFiles(path, set, false))
        return Fail(state, "file write failed");
    for (auto _ : state) {
        state.PauseTiming();
        DropCache(path);
        state.ResumeTiming();
        size_t bytes = 0;
        if (!ReadFiles(path, set, &bytes))
            return Fail(state, "file read failed");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(int64_t(state.iterations() * set.bytes));
    ::unlink(path.c_str());
}

// Archive reads beside plain reads of the same bytes, in one run, as a
// program reads its data cold: each iteration drops both files' pages from
// the cache, then opens the archive, reads every stream and closes it, and
// opens the plain file, reads the same bytes and closes it, the order
// turning each time. "archive/plain" is the ratio of the two medians
// (bench/ratio.h). ArchiveOpen* time the open itself (header, tables,
// directory), cold.
void ReadRatio(benchmark::State& state, const DataSet& set, bool raw, bool files) {
    std::string archivePath = BenchPath("ratio.dat"), plainPath = BenchPath("ratio.plain");
    if (!WriteArchive(archivePath, set, raw, false) || !WritePlain(plainPath, set, false)) {
        ::unlink(archivePath.c_str());
        ::unlink(plainPath.c_str());
        return Fail(state, "could not set up the files");
    }
    bool good = true;
    std::vector<uint8_t> buffer;
    auto readArchive = [&] {
        size_t bytes = 0;
        good = (files ? ReadFiles(archivePath, set, &bytes) : ReadArchive(archivePath, set, &bytes)) &&
               good;
    };
    auto readPlain = [&] {
        int fd = ::open(plainPath.c_str(), O_RDONLY);
        good = fd >= 0 && good;
        off_t at = 0;
        for (const Bytes& s : set.streams) {
            buffer.resize(s.size());
            good = ::pread(fd, buffer.data(), s.size(), at) == ssize_t(s.size()) && good;
            at += off_t(s.size());
        }
        if (fd >= 0)
            ::close(fd);
    };
    BenchRatio ratio;
    unsigned turn = 0;
    for (auto _ : state) {
        DropCache(archivePath);
        DropCache(plainPath);
        if (turn++ % 2) {
            ratio.Time("archive", 1, readArchive);
            ratio.Time("plain", 1, readPlain);
        } else {
            ratio.Time("plain", 1, readPlain);
            ratio.Time("archive", 1, readArchive);
        }
    }
    ::unlink(archivePath.c_str());
    ::unlink(plainPath.c_str());
    if (!good)
        return Fail(state, "a read failed");
    ratio.Report(state, "archive", "plain");
    state.counters["archive_ms"] = ratio.Median("archive") * 1e3;
    state.counters["plain_ms"] = ratio.Median("plain") * 1e3;
}

void ArchiveOpenCold(benchmark::State& state, const DataSet& set) {
    std::string path = BenchPath("open.dat");
    if (!WriteArchive(path, set, true, false))
        return Fail(state, "archive write failed");
    for (auto _ : state) {
        state.PauseTiming();
        DropCache(path);
        state.ResumeTiming();
        CArchiveDiskFile disk;
        uint64_t size;
        CArchiveContainer* c = nullptr;
        if (!disk.Open(Wide(path).c_str(), false) && !disk.GetSize(&size))
            c = ArchiveContainerOpen(&disk, size, false, nullptr, nullptr);
        if (!c)
            return Fail(state, "archive open failed");
        ArchiveContainerClose(c);
    }
    ::unlink(path.c_str());
}

void BM_ReadRatioSmall(benchmark::State& s, bool raw) { ReadRatio(s, Small(2000), raw, false); }
void BM_ReadRatioLarge(benchmark::State& s, bool raw) { ReadRatio(s, Large(), raw, false); }
void BM_FileReadRatioSmall(benchmark::State& s, bool raw) { ReadRatio(s, Small(2000), raw, true); }
void BM_FileReadRatioLarge(benchmark::State& s, bool raw) { ReadRatio(s, Large(), raw, true); }
void BM_ArchiveOpenSmall(benchmark::State& s) { ArchiveOpenCold(s, Small(2000)); }

void BM_FileWriteSmall(benchmark::State& s) { FileWrite(s, Small(2000), false); }
void BM_FileWriteLarge(benchmark::State& s) { FileWrite(s, Large(), true); }
void BM_FileReadSmall(benchmark::State& s) { FileRead(s, Small(2000)); }
void BM_FileReadLarge(benchmark::State& s) { FileRead(s, Large()); }

void BM_ArchiveWriteSmall(benchmark::State& s, bool raw) { ArchiveWrite(s, Small(2000), raw, false); }
void BM_ArchiveWriteLarge(benchmark::State& s, bool raw) { ArchiveWrite(s, Large(), raw, true); }
void BM_ArchiveReadSmall(benchmark::State& s, bool raw) { ArchiveRead(s, Small(2000), raw); }
void BM_ArchiveReadLarge(benchmark::State& s, bool raw) { ArchiveRead(s, Large(), raw); }
void BM_ArchiveWriteSmallDurableEach(benchmark::State& s) { ArchiveWrite(s, Small(200), true, true); }
void BM_PlainWriteSmall(benchmark::State& s) { PlainWrite(s, Small(2000), false); }
void BM_PlainWriteLarge(benchmark::State& s) { PlainWrite(s, Large(), false); }
void BM_PlainWriteSmallDurableEach(benchmark::State& s) { PlainWrite(s, Small(200), true); }
void BM_PlainReadSmall(benchmark::State& s) { PlainRead(s, Small(2000)); }
void BM_PlainReadLarge(benchmark::State& s) { PlainRead(s, Large()); }

}  // namespace

BENCHMARK_CAPTURE(BM_ArchiveWriteSmall, compressed, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ArchiveWriteSmall, raw, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileWriteSmall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteSmall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ArchiveReadSmall, compressed, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ArchiveReadSmall, raw, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileReadSmall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadSmall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ArchiveWriteLarge, compressed, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ArchiveWriteLarge, raw, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileWriteLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ArchiveReadLarge, compressed, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ArchiveReadLarge, raw, true)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FileReadLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainReadLarge)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadRatioSmall, raw, true)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_ReadRatioSmall, compressed, false)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_ReadRatioLarge, raw, true)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_ReadRatioLarge, compressed, false)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK_CAPTURE(BM_FileReadRatioSmall, raw, true)->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK_CAPTURE(BM_FileReadRatioLarge, raw, true)->Unit(benchmark::kMillisecond)->Iterations(9);
BENCHMARK(BM_ArchiveOpenSmall)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ArchiveWriteSmallDurableEach)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainWriteSmallDurableEach)->Unit(benchmark::kMillisecond)->UseRealTime();
