// The file client end to end against the local file server on loopback:
// request, download, decompress, CRC-check and store in a fresh archive,
// next to a plain loopback copy of the same bytes (one TCP connection, the
// bytes sent and read whole, nothing stored).
//
// ClientRatio* run both in one process and report client time over copy
// time ("client/loopback"). The server keeps its compressed answers, so the
// client is what is measured.
//
// Two sets: 3000 small files of 1-8 KB (text-like) and 4 large files of
// 4 MB (mesh-like binary). Throughput counts the files' content bytes; the
// server sends them compressed, as it would.
//
//   build/bench/bench/bench_filecli --benchmark_counters_tabular=true
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/lookup.h"
#include "base/rtl/exe/exearchive.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/profile.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "base/startup.h"
#include "bench/benchdata.h"
#include "engine/event/event.h"
#include "engine/startup.h"
#include "net/filecli/filecli.h"
#include "net/startup.h"
#include "tools/fileserver/fileserver.h"

namespace {


constexpr uint32_t PEER_ADDRESS = 0x7F000000u | 61;  // 127.0.0.61

struct PeerFile {
    uint32_t fileId, baseId;
    Bytes data;
};

struct DataSet {
    std::vector<PeerFile> files;
    size_t bytes = 0;
};

const DataSet& Small() {
    static DataSet set = [] {
        DataSet s;
        std::mt19937 rng(1);
        for (uint32_t i = 0; i < 3000; ++i) {
            s.files.push_back({0x10001 + 0x10 * i, 0x10000 + 0x10 * i, MakeText(1024 + rng() % 7168, rng)});
            s.bytes += s.files.back().data.size();
        }
        return s;
    }();
    return set;
}

const DataSet& Large() {
    static DataSet set = [] {
        DataSet s;
        std::mt19937 rng(2);
        for (uint32_t i = 0; i < 4; ++i) {
            s.files.push_back({0x20001 + 0x10 * i, 0x20000 + 0x10 * i, MakeBinary(4 << 20, rng)});
            s.bytes += s.files.back().data.size();
        }
        return s;
    }();
    return set;
}

int Resolve(const char* name, uint32_t* addresses, unsigned max, unsigned* count) {
    if (std::strncmp(name, "File1", 5) || (name[5] >= '0' && name[5] <= '9') || !max)
        return 1;
    addresses[0] = htonl(PEER_ADDRESS);
    *count = 1;
    return 0;
}

std::atomic<uint32_t> g_done;  // the sequence posted last
PropContext* g_clientProp;
HArchive g_archive;

void OnMessage(const EventHdr*, const void* data) {
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    if (msg.code == 0 && msg.bytes == 4) {
        uint32_t sequence;
        std::memcpy(&sequence, static_cast<const uint8_t*>(data) + sizeof msg, 4);
        g_done = sequence;
    }
}

void OnStart(const EventHdr*, const void*) {
    g_clientProp = PropContextGet();
    EventRegisterHandler(EVENT_MESSAGE, OnMessage, 0);
    FileCliStart(g_archive, u"");
}

void Pump() {
    EventSchedulerIdle(TimeGetRealMs(), 1);
}

std::string TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/qv_bench_filecli_XXXXXX";
    if (!mkdtemp(dir.data()))
        std::abort();
    return dir;
}

std::u16string Wide(const std::string& s) {
    return std::u16string(s.begin(), s.end());
}

// The client and its server for a run of downloads. Each round fetches the
// whole set into a fresh archive; only the download is timed.
class CClientRun {
public:
    explicit CClientRun(const DataSet& set) {
        BaseStartup();
        EngineStartup();
        NetStartup();
        EventSchedulerUseWorkers(false);
        EventSchedulerReset();
        AddrLookupSetResolver(Resolve);
        for (const PeerFile& f : set.files) {
            m_server.AddFile(f.fileId, f.baseId, f.data.data(), f.data.size());
            m_bases.push_back(f.baseId);
        }
        FsvConfig config;
        config.address = "127.0.0.61";
        config.programFileId = 0x1009;
        // Each answer is compressed once: the client is what is measured.
        config.keepAnswers = true;
        m_started = m_server.Start(config);
        m_folder = TempFolder();
    }
    ~CClientRun() {
        m_server.Stop();
        AddrLookupSetResolver(nullptr);
        EventSchedulerReset();
        rmdir(m_folder.c_str());
    }
    bool Started() const { return m_started; }

    // One download of the whole set; the seconds it took.
    double Round() {
        std::string path = m_folder + "/data" + std::to_string(++m_round) + ".dat";
        uint32_t error = 0;
        std::u16string wide = Wide(path);
        g_archive = ArchiveOpen(wide.c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE, &error, nullptr, nullptr);
        FileSetDefaultArchive(g_archive);
        // The servers' port, as the settings in the archive name it.
        HProfile profile = ProfileCreate();
        ProfileSetInt(profile, u"File", u"ClientPort", int(m_server.Port()), 0);
        char16_t settings[4];
        FileMakeArchivePath(1, 0, settings);
        ProfileSave(profile, settings);
        HandleClose(profile);
        EventSchedulerReset();  // the last context's end stopped the scheduler
        g_clientProp = nullptr;
        EventContextCreateBackground(OnStart, 0, nullptr);
        while (!g_clientProp)
            Pump();
        // Connected, and the dependency table in hand, before the clock runs.
        PropContextSet(g_clientProp);
        uint32_t none = 0;
        uint32_t table = FileCliRequest(&none, 0, FILECLI_REQUEST_POST);
        PropContextSet(nullptr);
        uint32_t programFileId = 0;
        CExeArchive* archive = ArchiveGetExeArchive(g_archive);
        while (FileCliGetProgramFileId(&programFileId) != 3 || g_done != table ||
               !ExeArchiveHasStream(archive, FSV_BASE_ID_DEPTABLE, 0))
            Pump();
        auto start = std::chrono::steady_clock::now();
        PropContextSet(g_clientProp);
        uint32_t sequence = FileCliRequest(m_bases.data(), unsigned(m_bases.size()), FILECLI_REQUEST_POST | 2);
        PropContextSet(nullptr);
        while (g_done != sequence) {
            Pump();
            std::this_thread::yield();
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EventQuit();
        while (EventContextCount())
            Pump();
        FileCliShutdown();
        HandleClose(g_archive);
        std::remove(path.c_str());
        return seconds;
    }

private:
    CFsvServer m_server;
    std::vector<uint32_t> m_bases;
    std::string m_folder;
    unsigned m_round = 0;
    bool m_started = false;
};

void FileClientDownload(benchmark::State& state, const DataSet& set) {
    CClientRun run(set);
    if (!run.Started()) {
        state.SkipWithError("the file server cannot listen");
        return;
    }
    run.Round();  // the server compresses and keeps its answers
    for (auto _ : state)
        state.SetIterationTime(run.Round());
    state.counters["files/s"] =
        benchmark::Counter(double(set.files.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.bytes));
}

// The same bytes over one loopback connection, read whole, nothing kept.
class CLoopback {
public:
    CLoopback() {
        m_listener = socket(AF_INET, SOCK_STREAM, 0);
        socklen_t len = sizeof m_addr;
        m_addr.sin_family = AF_INET;
        m_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_good = !bind(m_listener, reinterpret_cast<sockaddr*>(&m_addr), sizeof m_addr) &&
                 !listen(m_listener, 1) &&
                 !getsockname(m_listener, reinterpret_cast<sockaddr*>(&m_addr), &len);
    }
    ~CLoopback() { close(m_listener); }
    bool Good() const { return m_good; }

    // One copy of the set; the seconds it took.
    double Round(const DataSet& set) {
        auto start = std::chrono::steady_clock::now();
        std::thread sender([&] {
            int s = accept(m_listener, nullptr, nullptr);
            for (const PeerFile& f : set.files) {
                size_t done = 0;
                while (done < f.data.size()) {
                    ssize_t n = send(s, f.data.data() + done, f.data.size() - done, 0);
                    if (n <= 0)
                        break;
                    done += size_t(n);
                }
            }
            close(s);
        });
        int c = socket(AF_INET, SOCK_STREAM, 0);
        connect(c, reinterpret_cast<sockaddr*>(&m_addr), sizeof m_addr);
        size_t got = 0;
        while (got < set.bytes) {
            ssize_t n = recv(c, m_buffer.data(), m_buffer.size(), 0);
            if (n <= 0)
                break;
            got += size_t(n);
        }
        close(c);
        sender.join();
        benchmark::DoNotOptimize(got);
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

private:
    int m_listener = -1;
    sockaddr_in m_addr{};
    bool m_good = false;
    std::vector<uint8_t> m_buffer = std::vector<uint8_t>(1 << 16);
};

void LoopbackCopy(benchmark::State& state, const DataSet& set) {
    CLoopback loopback;
    if (!loopback.Good()) {
        state.SkipWithError("no loopback socket");
        return;
    }
    for (auto _ : state)
        state.SetIterationTime(loopback.Round(set));
    state.counters["files/s"] =
        benchmark::Counter(double(set.files.size()), benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(set.bytes));
}

// Both side by side in one run: each iteration downloads the set once and
// copies it over loopback a few times (the best copy counts, the copy being
// short and noisy); "client/loopback" is the ratio of the two times.
void ClientRatio(benchmark::State& state, const DataSet& set) {
    CClientRun run(set);
    CLoopback loopback;
    if (!run.Started() || !loopback.Good()) {
        state.SkipWithError("no loopback socket");
        return;
    }
    double client = 0, copy = 0;
    run.Round();  // the server compresses and keeps its answers
    for (auto _ : state) {
        client += run.Round();
        double best = loopback.Round(set);
        for (int i = 0; i < 4; ++i)
            best = std::min(best, loopback.Round(set));
        copy += best;
    }
    state.counters["client/loopback"] = client / copy;
}

void FileClientSmall(benchmark::State& state) {
    FileClientDownload(state, Small());
}
void FileClientLarge(benchmark::State& state) {
    FileClientDownload(state, Large());
}
void LoopbackCopySmall(benchmark::State& state) {
    LoopbackCopy(state, Small());
}
void LoopbackCopyLarge(benchmark::State& state) {
    LoopbackCopy(state, Large());
}

void ClientRatioSmall(benchmark::State& state) {
    ClientRatio(state, Small());
}
void ClientRatioLarge(benchmark::State& state) {
    ClientRatio(state, Large());
}

BENCHMARK(FileClientSmall)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(LoopbackCopySmall)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(FileClientLarge)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(LoopbackCopyLarge)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(ClientRatioSmall)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(ClientRatioLarge)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
