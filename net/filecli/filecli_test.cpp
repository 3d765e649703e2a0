// The file client end to end: requests made on an event context, files
// fetched from local file servers into a fresh archive, and read back.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/lookup.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/timer.h"
#include "base/rtl/exe/exearchive.h"
#include "base/rtl/exe/exefile.h"
#include "base/rtl/exe/exeio.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/profile.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/startup.h"
#include "net/filecli/fcint.h"
#include "net/filecli/fcltest.h"
#include "net/filecli/filecli.h"
#include "net/startup.h"
#include "testing/testing.h"
#include "tools/fileserver/fileserver.h"

namespace {


constexpr uint32_t FILECLI_RESERVED = 0x80000000;
constexpr uint32_t FILECLI_TABLE_FILE_ID = 0x1005;
constexpr uint32_t FILECLI_PROGRAM_FILE_ID = 0x1009;
constexpr unsigned PEERS = 2;

// The test drives the client's clock, so its 5 and 10 s reconnect rules and
// 30 s silence rule pass in moments; the peers run on real time.
std::atomic<uint32_t> g_filecliTick{5000000};
uint32_t FilecliFakeTick() {
    return g_filecliTick.load();
}

// "File<n>" answers with peer n - 1's address when that peer is up.
std::atomic<uint32_t> g_filecliHosts[13];
int FilecliResolve(const char* name, uint32_t* addresses, unsigned max, unsigned* count) {
    if (std::strncmp(name, "File", 4) || !max)
        return 1;
    unsigned n = unsigned(std::atoi(name + 4));
    if (n < 1 || n > 12 || !g_filecliHosts[n])
        return 1;
    addresses[0] = htonl(g_filecliHosts[n]);
    *count = 1;
    return 0;
}

Bytes FilecliMakeData(uint32_t seed, size_t bytes) {
    Bytes b(bytes);
    uint32_t x = seed * 2654435761u + 7;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = (i % 3) ? uint8_t("file client"[(x >> 16) % 11]) : uint8_t(x >> 24);
    }
    return b;
}

// What the client's event context saw.
std::mutex g_seenLock;
std::vector<uint32_t> g_posted;  // sequences of event 0 posts
PropContext* g_clientProp;       // the client context's property context
HArchive g_archive;

std::atomic<int> g_pollsFinished{0};

void FilecliOnMessage(const EventHdr*, const void* data) {
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    if (msg.code == 1 && FileCliPoll())  // the download manager's frame
        g_pollsFinished++;
    if (msg.code != 0 || msg.bytes != 4)
        return;
    uint32_t sequence;
    std::memcpy(&sequence, static_cast<const uint8_t*>(data) + sizeof msg, 4);
    std::lock_guard lock(g_seenLock);
    g_posted.push_back(sequence);
}

void FilecliOnStart(const EventHdr*, const void*) {
    g_clientProp = PropContextGet();
    EventRegisterHandler(EVENT_MESSAGE, FilecliOnMessage, 0);
    FileCliStart(g_archive, u"");
}

// Calls from the test thread made as the client's context.
struct AsClient {
    AsClient() { PropContextSet(g_clientProp); }
    ~AsClient() { PropContextSet(nullptr); }
};

struct PeerFile {
    uint32_t fileId, baseId;
    Bytes data;
    std::vector<uint32_t> deps;
};

// count files that need nothing: base ids firstBase, firstBase + 0x10, ...,
// each stored under its base id + 1, with data of `bytes` from seeds
// firstSeed onwards. Their base ids in *bases.
std::vector<PeerFile> IndependentFiles(uint32_t count, uint32_t firstBase, uint32_t firstSeed,
                                       size_t bytes, std::vector<uint32_t>* bases) {
    std::vector<PeerFile> files;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t base = firstBase + 0x10 * i;
        files.push_back({base + 1, base, FilecliMakeData(firstSeed + i, bytes), {}});
        bases->push_back(base);
    }
    return files;
}

class FclClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        NetStartup();
        g_filecliTick = 5000000;
        ExeTimeSetTickProc(FilecliFakeTick);
        EventSchedulerUseWorkers(false);
        EventSchedulerReset();
        for (auto& h : g_filecliHosts)
            h = 0;
        AddrLookupSetResolver(FilecliResolve);
        {
            std::lock_guard lock(g_seenLock);
            g_posted.clear();
        }
        uint32_t error = 0;
        // A fresh archive each time, also when a test starts over.
        std::u16string path = TestWide(m_dir.File("data" + std::to_string(++m_archives) + ".dat"));
        g_archive = ArchiveOpen(path.c_str(), FILE_OPEN_READ | FILE_OPEN_WRITE, &error, nullptr, nullptr);
        ASSERT_NE(g_archive, nullptr) << error;
        m_archive = ArchiveGetExeArchive(g_archive);
        m_port = 0;
    }
    void TearDown() override {
        StopClient();
        FileCliSetBloatProcs(nullptr);
        for (auto& peer : m_peers)
            if (peer)
                peer->Stop();
        AddrLookupSetResolver(nullptr);
        EventSchedulerReset();
        EventSchedulerUseWorkers(true);
        ExeTimeSetTickProc(nullptr);
        if (g_archive)  // closing the default archive clears it
            HandleClose(g_archive);
        g_archive = nullptr;
    }

    void WritePortSetting(unsigned port) {
        HProfile profile = ProfileCreate();
        ProfileSetInt(profile, u"File", u"ClientPort", int(port), 0);
        char16_t path[4];
        FileMakeArchivePath(1, 0, path);
        FileSetDefaultArchive(g_archive);
        ProfileSave(profile, path);
        HandleClose(profile);
    }

    // Peer i listens on 127.0.0.(40 + i) and is found as "File<i + 1>", one
    // data centre each. The first takes a free port; the others and the
    // client's settings use the same.
    CFsvServer* StartPeer(unsigned i, const std::vector<PeerFile>& files, FsvConfig config = {}) {
        auto peer = std::make_unique<CFsvServer>();
        for (const PeerFile& f : files)
            EXPECT_TRUE(peer->AddFile(f.fileId, f.baseId, f.data.data(), f.data.size(), f.deps));
        config.address = "127.0.0." + std::to_string(40 + i);
        config.port = uint16_t(m_port);
        config.depTableFileId = FILECLI_TABLE_FILE_ID;
        // Thrown, not returned: the test ends here instead of calling
        // through a null peer.
        if (!peer->Start(config))
            throw std::runtime_error("peer " + std::to_string(i) + " cannot listen");
        if (!m_port) {
            m_port = peer->Port();
            WritePortSetting(m_port);
        }
        g_filecliHosts[i + 1] = 0x7F000000u | (40 + i);
        m_peers[i] = std::move(peer);
        return m_peers[i].get();
    }

    void StartClient() {
        m_context = EventContextCreateBackground(FilecliOnStart, 0, nullptr);
        ASSERT_NE(m_context, nullptr);
        Pump();
        ASSERT_NE(g_clientProp, nullptr);
    }
    void StopClient() {
        if (!m_context)
            return;
        EventQuit();
        for (int i = 0; i < 100 && EventContextCount(); ++i)
            Pump();
        EXPECT_EQ(EventContextCount(), 0u);
        m_context = nullptr;
        g_clientProp = nullptr;
        FileCliShutdown();
    }
    void Pump() { EventSchedulerIdle(TimeGetRealMs(), 1); }

    // Runs the client's context and moves its clock on until done() holds;
    // at most about 20 s of real time.
    bool Await(const std::function<bool()>& done, uint32_t stepMs = 10) {
        for (int i = 0; i < 20000; ++i) {
            if (done())
                return true;
            Pump();
            g_filecliTick += stepMs;
            ExeTimerPoke();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }

    uint32_t Request(std::vector<uint32_t> baseIds, uint32_t flags = FILECLI_REQUEST_POST) {
        AsClient as;
        static const uint32_t s_none = 0;
        return FileCliRequest(baseIds.empty() ? &s_none : baseIds.data(), unsigned(baseIds.size()), flags);
    }
    bool Posted(uint32_t sequence) {
        std::lock_guard lock(g_seenLock);
        for (uint32_t s : g_posted)
            if (s == sequence)
                return true;
        return false;
    }
    unsigned State(uint32_t sequence) {
        AsClient as;
        return FileCliGetState(sequence);
    }

    Bytes Read(uint32_t fileId, unsigned stream = 0) { return FclArchiveRead(m_archive, fileId, stream); }
    void Store(uint32_t fileId, const Bytes& data) { ASSERT_TRUE(FclArchiveStore(m_archive, fileId, data)); }
    std::pair<uint32_t, uint32_t> Links(uint32_t id) { return FclArchiveLinks(m_archive, id); }
    // Every file stored as the current version, read back identical.
    void ExpectStored(const std::vector<PeerFile>& files) {
        for (const PeerFile& f : files) {
            EXPECT_EQ(Read(f.fileId), f.data) << std::hex << f.fileId;
            EXPECT_EQ(Links(f.baseId), std::make_pair(f.baseId, f.fileId)) << std::hex << f.fileId;
        }
    }
    // No parked download and no kept old version is left in the archive.
    void ExpectNothingPartial() {
        CArray<ArchiveEnumRecord> records;
        ExeArchiveEnumFiles(m_archive, &records);
        for (const ArchiveEnumRecord& r : records) {
            EXPECT_NE(r.stream, 255) << std::hex << r.lowestId;
            EXPECT_FALSE(r.lowestId & FILECLI_RESERVED) << std::hex << r.lowestId;
        }
    }
    unsigned Progress(FileCliProgress* progress) {
        AsClient as;
        return FileCliGetProgress(progress);
    }

    TestTempDir m_dir;
    unsigned m_archives = 0;
    unsigned m_port = 0;
    CExeArchive* m_archive = nullptr;
    EventContext* m_context = nullptr;
    std::unique_ptr<CFsvServer> m_peers[PEERS];
};

// A model needing two textures, one texture needing the other, a large
// file that crosses many frames, and the program file.
std::vector<PeerFile> ModelFiles() {
    return {
        {0x2001, 0x2000, FilecliMakeData(1, 4000), {0x2100, 0x2200}},
        {0x2101, 0x2100, FilecliMakeData(2, 2500), {0x2200}},
        {0x2201, 0x2200, FilecliMakeData(3, 150000), {}},
        {0x2301, 0x2300, FilecliMakeData(4, 300), {}},  // not asked for
        {FILECLI_PROGRAM_FILE_ID, 0x1006, FilecliMakeData(5, 64), {}},
    };
}

TEST_F(FclClientTest, DownloadsFilesWithTheirDependenciesIntoAFreshArchive) {
    std::vector<PeerFile> files = ModelFiles();
    CFsvServer* peer = StartPeer(0, files);
    ASSERT_NE(peer, nullptr);
    StartClient();
    // No check of the state here: once the client has fetched the program
    // file on its own it is rightly done, and how soon that is depends on
    // the machine's load.
    FileCliProgress progress{};

    uint32_t sequence = Request({0x2000});
    EXPECT_NE(sequence, 0u);
    ASSERT_TRUE(Await([&] { return Posted(sequence); }));
    EXPECT_EQ(State(sequence), FILECLI_STATE_DONE);
    files.resize(3);
    ExpectStored(files);
    EXPECT_TRUE(Read(0x2301).empty());
    ExpectNothingPartial();

    // Dependencies were asked for first, the table before them.
    FsvStats stats = peer->Stats();
    std::vector<uint32_t> asked;
    for (const FsvRequest& r : stats.requests)
        asked.push_back(r.fileId);
    EXPECT_EQ(asked, (std::vector<uint32_t>{FILECLI_TABLE_FILE_ID, 0x2201, 0x2101, 0x2001}));
    EXPECT_EQ(Read(FILECLI_TABLE_FILE_ID), peer->DepTable());

    // Done once the program file id is known and nothing is left.
    ASSERT_TRUE(Await([&] { return Progress(&progress) == FILECLI_STATE_DONE; }));
    EXPECT_EQ(progress.indexTotal, 4u);  // the table and three files
    EXPECT_EQ(progress.downloadIndex, 4u);
    EXPECT_EQ(progress.bloatIndex, 4u);
    EXPECT_EQ(progress.doneWithoutDownload, 0u);
    EXPECT_EQ(progress.busy, 0u);
    EXPECT_GE(progress.totalReceived, 150000u / 4);
    uint32_t programFileId = 0;
    EXPECT_EQ(FileCliGetProgramFileId(&programFileId), FILECLI_STATE_DONE);
    EXPECT_EQ(programFileId, FILECLI_PROGRAM_FILE_ID);

    // Asked again: everything is stored, so it completes in the call.
    uint32_t again = Request({0x2000});
    EXPECT_EQ(State(again), FILECLI_STATE_DONE);
    EXPECT_TRUE(Await([&] { return Posted(again); }, 0));
    EXPECT_EQ(peer->Stats().requests.size(), 4u);

    // The program's own file, for self-update.
    uint32_t program;
    {
        AsClient as;
        program = FileCliRequestProgramFile();
    }
    ASSERT_TRUE(Await([&] { return State(program) == FILECLI_STATE_DONE; }));
    EXPECT_EQ(Read(FILECLI_PROGRAM_FILE_ID), ModelFiles()[4].data);
    EXPECT_EQ(Links(0x1006), std::make_pair(0x1006u, FILECLI_PROGRAM_FILE_ID));
}

TEST_F(FclClientTest, NewVersionComesAsADeltaAgainstTheOldOne) {
    Bytes oldData = FilecliMakeData(6, 60000);
    Bytes newData = oldData;
    for (size_t i = 1000; i < 1100; ++i)
        newData[i] = 'x';
    Store(0x3001, oldData);
    ExeArchiveLinkFile(m_archive, 0x3000, 0x3001);

    CFsvServer* peer = StartPeer(0, {{0x3002, 0x3000, newData, {}}});
    ASSERT_NE(peer, nullptr);
    ASSERT_TRUE(peer->AddOldFile(0x3001, 0x3000, oldData.data(), oldData.size()));
    StartClient();
    uint32_t sequence = Request({0x3000});
    ASSERT_TRUE(Await([&] { return Posted(sequence); }));
    ExpectStored({{0x3002, 0x3000, newData, {}}});
    ExpectNothingPartial();
    EXPECT_EQ(Links(0x3001), std::make_pair(0u, 0u));

    FsvStats stats = peer->Stats();
    ASSERT_EQ(stats.requests.size(), 2u);
    EXPECT_EQ(stats.requests[1].fileId, 0x3002u);
    EXPECT_EQ(stats.requests[1].deltaBase, 0x3001u);
    EXPECT_LT(stats.bytesAcked, newData.size() / 4);
}

TEST_F(FclClientTest, MisbehavingServersLoseTheirTurnAndTheFilesStillArrive) {
    struct Case {
        const char* what;
        FsvFault fault;
        uint32_t count;
        bool failOver;  // only the other server can deliver
    } cases[] = {
        {"bad crc once: asked again", FSV_FAULT_BAD_CRC, 1, false},
        {"bad crc twice: dropped", FSV_FAULT_BAD_CRC, 2, false},
        {"bad crc always", FSV_FAULT_BAD_CRC, FSV_FAULT_ALWAYS, true},
        {"drop", FSV_FAULT_DROP, 2, false},
        {"drop always", FSV_FAULT_DROP, FSV_FAULT_ALWAYS, true},
        {"short frame", FSV_FAULT_SHORT_FRAME, 1, false},
        {"malformed frame", FSV_FAULT_MALFORMED, 1, false},
        {"unrequested file", FSV_FAULT_UNREQUESTED, 1, false},
        {"unrequested file always", FSV_FAULT_UNREQUESTED, FSV_FAULT_ALWAYS, true},
        {"wrong sequence", FSV_FAULT_WRONG_SEQ, 1, false},
        {"oversized file", FSV_FAULT_OVERSIZE, 1, false},
        {"oversized file always", FSV_FAULT_OVERSIZE, FSV_FAULT_ALWAYS, true},
        {"data beyond the announced size", FSV_FAULT_EXTRA_DATA, 1, false},
        {"second file header", FSV_FAULT_SECOND_HEADER, 1, false},
        {"unknown opcode", FSV_FAULT_BAD_OPCODE, 1, false},
        {"stalled answer: a busy server is dropped after 30 s", FSV_FAULT_STALL, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::vector<PeerFile> files = ModelFiles();
        CFsvServer* bad = StartPeer(0, files);
        ASSERT_NE(bad, nullptr);
        StartClient();
        uint32_t program = 0;
        ASSERT_TRUE(Await([&] { return FileCliGetProgramFileId(&program) == FILECLI_STATE_DONE; }));
        // The second server comes up once the first is current.
        CFsvServer* good = StartPeer(1, files);
        ASSERT_NE(good, nullptr);
        bad->SetFault(c.fault, c.count);
        uint32_t sequence = Request({0x2000});
        // The test clock in steps of 50 ms: a dropped server's turn and a
        // stalled answer take seconds of it. (Each step also gives the
        // threads a millisecond: with steps of 100 ms a loaded machine
        // could let the good server's 30 s of silence pass in 300 ms of
        // its own time and drop it too.)
        ASSERT_TRUE(Await([&] { return Posted(sequence); }, 50));
        files.resize(3);
        ExpectStored(files);
        ExpectNothingPartial();
        EXPECT_FALSE(Links(FSV_UNREQUESTED_FILE_ID).first);
        if (c.failOver) {
            EXPECT_GE(good->Stats().filesSent, 3u);
        }
    }
}

TEST_F(FclClientTest, FortyMissingFilesGoOutSixteenAtATimeWithinThirtyTwo) {
    std::vector<uint32_t> bases;
    std::vector<PeerFile> files = IndependentFiles(40, 0x5000, 10, 200, &bases);
    FsvConfig config;
    config.delayMs = 1500;
    config.programFileId = FILECLI_PROGRAM_FILE_ID;
    CFsvServer* peer = StartPeer(0, files, config);
    ASSERT_NE(peer, nullptr);
    StartClient();
    // The table first, so that the first batch is the files'.
    uint32_t table = Request({});
    uint32_t program = 0;
    ASSERT_TRUE(Await([&] { return FileCliGetProgramFileId(&program) == FILECLI_STATE_DONE; }));
    ASSERT_TRUE(Await([&] { return Posted(table); }));
    ASSERT_TRUE(Await([&] { return Read(FILECLI_TABLE_FILE_ID).size() > 0; }));

    peer->SetFault(FSV_FAULT_DELAY, 1);  // holds the first answer back
    size_t before = peer->Stats().requests.size();
    uint32_t sequence = Request(bases);
    ASSERT_TRUE(Await([&] { return peer->Stats().requests.size() >= before + 32; }, 0));
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        Pump();
    }
    FsvStats stats = peer->Stats();
    EXPECT_EQ(stats.requests.size(), before + 32);
    EXPECT_EQ(stats.filesSent, 1u);  // the table
    ASSERT_TRUE(Await([&] { return Posted(sequence); }));
    ExpectStored(files);
    EXPECT_EQ(peer->Stats().requests.size(), before + 40);
}

TEST_F(FclClientTest, TasksShareFilesAndRemovalLeavesTheOthersRequests) {
    std::vector<PeerFile> files = ModelFiles();
    FsvConfig config;
    config.delayMs = 300;
    CFsvServer* peer = StartPeer(0, files, config);
    ASSERT_NE(peer, nullptr);
    StartClient();
    uint32_t program = 0;
    ASSERT_TRUE(Await([&] { return FileCliGetProgramFileId(&program) == FILECLI_STATE_DONE; }));
    peer->SetFault(FSV_FAULT_DELAY, 1);
    uint32_t first = Request({0x2000});
    uint32_t second = Request({0x2100});  // needs 0x2100 and 0x2200, as the first does
    uint32_t removed = Request({0x2300});
    EXPECT_EQ(second, first + 1);
    EXPECT_EQ(removed, first + 2);
    {
        AsClient as;
        FileCliRemoveRequest(removed);
    }
    EXPECT_EQ(State(removed), FILECLI_STATE_DONE);
    ASSERT_TRUE(Await([&] { return Posted(first) && Posted(second); }));
    EXPECT_FALSE(Posted(removed));
    // Each shared file was asked for once.
    std::map<uint32_t, int> asked;
    for (const FsvRequest& r : peer->Stats().requests)
        asked[r.fileId]++;
    EXPECT_EQ(asked[0x2201], 1);
    EXPECT_EQ(asked[0x2101], 1);
    files.resize(3);
    ExpectStored(files);
    FileCliProgress progress{};
    ASSERT_TRUE(Await([&] { return Progress(&progress) == FILECLI_STATE_DONE; }));
    EXPECT_EQ(progress.downloadIndex, progress.indexTotal);
}

TEST_F(FclClientTest, CorruptStoredTableIsDeletedReportedAndFetchedAgain) {
    Bytes corrupt = {1, 0, 0, 0, 5, 0, 0, 0};
    Store(FILECLI_TABLE_FILE_ID, corrupt);
    ExeArchiveLinkFile(m_archive, 0x1001, FILECLI_TABLE_FILE_ID);
    std::vector<PeerFile> files = ModelFiles();
    CFsvServer* peer = StartPeer(0, files);
    ASSERT_NE(peer, nullptr);
    LogQueueNode* reader = LogQueueOpen(0);
    StartClient();
    uint32_t sequence = Request({0x2000});
    ASSERT_TRUE(Await([&] { return Posted(sequence); }));
    files.resize(3);
    ExpectStored(files);
    EXPECT_EQ(Read(FILECLI_TABLE_FILE_ID), peer->DepTable());
    bool reported = false;
    int severity;
    while (const char16_t* text = LogQueueRead(reader, &severity))
        reported |= std::u16string(text).find(u"File 0x1005:0x1001 corrupt (2)") != std::u16string::npos;
    LogQueueClose(reader);
    EXPECT_TRUE(reported);
}

TEST_F(FclClientTest, DependencyCycleEndsAndEveryFileArrives) {
    // A cycle between two files: the sort breaks it and the request completes.
    std::vector<PeerFile> files = {
        {0x2501, 0x2500, FilecliMakeData(20, 500), {0x2600}},
        {0x2601, 0x2600, FilecliMakeData(21, 500), {0x2500}},
        {0x2701, 0x2700, FilecliMakeData(22, 500), {0x2500}},
    };
    CFsvServer* peer = StartPeer(0, files);
    ASSERT_NE(peer, nullptr);
    StartClient();
    uint32_t sequence = Request({0x2500, 0x2700});
    ASSERT_TRUE(Await([&] { return Posted(sequence); }));
    ExpectStored(files);
}

TEST_F(FclClientTest, ExpansionsForTheContextWaitForItsPoll) {
    static const FileCliBloatProcs procs = {
        // The game's files, not the small table.
        [](uint32_t bytes, const void*) -> uint32_t { return bytes >= 1000 ? uint32_t(FILECLI_BLOAT_CONTEXT) : 0u; },
        [](uint32_t, uint32_t, const void*, uint32_t*, CArray<uint8_t>*, FileCliBloatState**) {
            return true;  // stored as it came
        },
        nullptr,
    };
    FileCliSetBloatProcs(&procs);
    std::vector<PeerFile> files = ModelFiles();
    CFsvServer* peer = StartPeer(0, files);
    ASSERT_NE(peer, nullptr);
    StartClient();
    g_pollsFinished = 0;
    uint32_t sequence = Request({0x2000});
    ASSERT_TRUE(Await([&] { return peer->Stats().filesSent >= 4; }));
    for (int i = 0; i < 50; ++i) {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(Posted(sequence));
    EXPECT_TRUE(Read(0x2001).empty());
    ASSERT_TRUE(Await([&] {
        EventPost(m_context, 1, 1, nullptr, 0);
        return Posted(sequence);
    }));
    EXPECT_GE(g_pollsFinished.load(), 3);
    files.resize(3);
    ExpectStored(files);
}

TEST_F(FclClientTest, RemovingTheLastTaskCancelsWhatTheServerStillHolds) {
    std::vector<uint32_t> bases;
    std::vector<PeerFile> files = IndependentFiles(24, 0x7000, 90, 20000, &bases);
    FsvConfig config;
    // The held answer must outlast the client's cancel even on a loaded
    // machine, or the server has nothing left to cancel (1 s was outlived
    // with two test runs at once on eight cores).
    config.delayMs = 3000;
    config.programFileId = FILECLI_PROGRAM_FILE_ID;
    CFsvServer* peer = StartPeer(0, files, config);
    ASSERT_NE(peer, nullptr);
    StartClient();
    uint32_t table = Request({});
    // The table's own download is done once its store is flushed: then no
    // task is left but the one removed below.
    ASSERT_TRUE(Await([&] {
        return Posted(table) && Read(FILECLI_TABLE_FILE_ID).size() > 0 && State(0) == FILECLI_STATE_DONE;
    }));
    peer->SetFault(FSV_FAULT_DELAY, 1);
    uint32_t first = Request(bases);
    ASSERT_TRUE(Await([&] { return peer->Stats().requests.size() >= 1 + 24; }, 0));
    {
        AsClient as;
        FileCliRemoveRequest(first);
    }
    ASSERT_TRUE(Await([&] { return peer->Stats().cancels == 1; }, 0));
    // Whatever the cancel left unsent is asked for again by a new request.
    uint32_t second = Request(bases);
    ASSERT_TRUE(Await([&] { return Posted(second); }));
    EXPECT_FALSE(Posted(first));
    ExpectStored(files);
    ExpectNothingPartial();
    FileCliProgress progress{};
    ASSERT_TRUE(Await([&] { return Progress(&progress) == FILECLI_STATE_DONE; }));
    EXPECT_EQ(progress.bloatIndex, progress.indexTotal);
}

TEST_F(FclClientTest, SequenceAfterTheLastIsOne) {
    CFsvServer* peer = StartPeer(0, ModelFiles());
    ASSERT_NE(peer, nullptr);
    StartClient();
    {
        AsClient as;
        PropSet(PROP_SLOT_FILECLI, reinterpret_cast<void*>(uintptr_t(0xFFFFFFFE)));
    }
    EXPECT_EQ(Request({0x2300}), 0xFFFFFFFFu);
    EXPECT_EQ(Request({0x2300}), 1u);
    EXPECT_EQ(Request({0x2300}), 2u);
    ASSERT_TRUE(Await([&] { return Posted(1) && Posted(2) && Posted(0xFFFFFFFF); }));
}

TEST_F(FclClientTest, ContextEndingFreesItsTasks) {
    CFsvServer* peer = StartPeer(0, ModelFiles());
    ASSERT_NE(peer, nullptr);
    StartClient();
    uint32_t sequence = Request({0x2000});
    // The two states are read one after the other while the client works.
    EXPECT_TRUE(Await([&] { return State(0) == State(sequence); }));
    EXPECT_NE(State(sequence), FILECLI_STATE_DONE);
    // Stopped in the middle of it: the tasks go with their context, the
    // client stops cleanly with files in flight.
    StopClient();
    EXPECT_FALSE(Posted(sequence));
}

TEST_F(FclClientTest, ShutdownDuringTransfersIsClean) {
    std::vector<uint32_t> bases;
    std::vector<PeerFile> files = IndependentFiles(20, 0x6000, 60, 30000, &bases);
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        TearDown();
        SetUp();
        CFsvServer* peer = StartPeer(0, files);
        ASSERT_NE(peer, nullptr);
        StartClient();
        uint32_t sequence = Request(bases);
        // Stop at a different point each round.
        ASSERT_TRUE(Await([&] { return peer->Stats().filesSent >= uint32_t(round * 3); }));
        StopClient();
        (void)sequence;
        // Whatever was stored is whole.
        for (const PeerFile& f : files) {
            Bytes got = Read(f.fileId);
            if (!got.empty()) {
                EXPECT_EQ(got, f.data);
            }
        }
    }
}

}  // namespace
