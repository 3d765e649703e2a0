// The download manager against a scripted file client (flags, batching,
// suspension, callbacks, the estimate and the detailed status), and end to
// end against the real file client and a local file server.
#include "qv/download/download.h"


#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/os/win32/exe/path.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/timer.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/path.h"
#include "base/rtl/profile.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "engine/event/event.h"
#include "engine/startup.h"
#include "net/filecli/filecli.h"
#include "net/startup.h"
#include "qv/download/dltest.h"
#include "testing/testing.h"
#include "tools/fileserver/fileserver.h"

namespace {

// The scripted file client: requests are recorded and given sequences from
// 1; states and the progress record are what the test sets.
struct FakeFileCli {
    struct Request {
        std::vector<uint32_t> ids;
        uint32_t flags;
        uint32_t sequence;
    };
    std::vector<Request> requests;
    std::vector<uint32_t> removed;
    std::map<uint32_t, unsigned> states;  // by sequence; others CONNECTED
    std::vector<uint32_t> modes;
    FileCliProgress progress{};
    unsigned progressState = FILECLI_STATE_CONNECTED;
    uint32_t nextSequence = 1;
    int polls = 0;
    int shutdowns = 0;
};
FakeFileCli* g_fake;
uint32_t g_now = 1000;

uint32_t FakeTick() {
    return g_now;
}

const DownloadFileCli s_fakeProcs = {
    [](HArchive, const char16_t*) {},
    [] { g_fake->shutdowns++; },
    [](const uint32_t* ids, unsigned count, uint32_t flags) {
        uint32_t sequence = g_fake->nextSequence++;
        g_fake->requests.push_back({std::vector<uint32_t>(ids, ids + count), flags, sequence});
        return sequence;
    },
    [](uint32_t sequence) { g_fake->removed.push_back(sequence); },
    [](uint32_t sequence) {
        auto it = g_fake->states.find(sequence);
        return it == g_fake->states.end() ? unsigned(FILECLI_STATE_CONNECTED) : it->second;
    },
    [](FileCliProgress* p) {
        *p = g_fake->progress;
        return g_fake->progressState;
    },
    [](uint32_t mode) { g_fake->modes.push_back(mode); },
    [] {
        g_fake->polls++;
        return false;
    },
    nullptr,
    nullptr,
};

// What the callbacks saw, in order.
std::vector<std::string> g_downloadCalls;
void CbA() { g_downloadCalls.push_back("A"); }
void CbB() { g_downloadCalls.push_back("B"); }
void CbC() { g_downloadCalls.push_back("C"); }
// Asks for one more file and waits for it again.
void CbMore() {
    g_downloadCalls.push_back("more");
    static const uint32_t id = 0x999;
    DownloadRequestFiles(1, &id, 0);
    DownloadCallWhenIdle(CbMore, false);
}

class DlmManager : public ::testing::Test {
protected:
    void SetUp() override {
        g_fake = &m_fake;
        g_downloadCalls.clear();
        g_now = 1000;
        ExeTimeSetTickProc(FakeTick);
        DownloadSetFileCli(&s_fakeProcs);
        DownloadEnable(true);
    }
    void TearDown() override {
        DownloadShutdown();
        DownloadSetFileCli(nullptr);
        ExeTimeSetTickProc(nullptr);
        g_fake = nullptr;
    }

    static uint32_t Request(std::vector<uint32_t> ids, uint32_t flags) {
        return DownloadRequestFiles(unsigned(ids.size()), ids.data(), flags);
    }
    // Sets the progress record {bytes of the current file, its size,
    // downloadIndex, done without download, bloatIndex, total, bytes in
    // all, busy}.
    void SetProgress(std::vector<uint32_t> words, unsigned state = FILECLI_STATE_CONNECTED) {
        words.resize(8);
        m_fake.progress = {words[0], words[1], words[2], words[3], words[4], words[5], words[6], words[7]};
        m_fake.progressState = state;
    }
    uint32_t Estimate() {
        FileCliProgress p = m_fake.progress;
        return DownloadTrackEstimate(p);
    }
    DownloadStatus Status() {
        DownloadStatus s;
        FileCliProgress p = m_fake.progress;
        DownloadTrackGetStatus(m_fake.progressState, p, &s);
        return s;
    }

    FakeFileCli m_fake;
};

}  // namespace

TEST_F(DlmManager, FlagsChooseThePriorityAndTheFileClientFlags) {
    struct Case {
        uint32_t flags;
        uint32_t fileCli;
    } cases[] = {
        {0, 1},
        {DOWNLOAD_FLAG_HIGH_PRIORITY, 2},
        {DOWNLOAD_FLAG_LOW_PRIORITY | DOWNLOAD_FLAG_CANCELABLE, 0},
        {DOWNLOAD_FLAG_LOW_PRIORITY | DOWNLOAD_FLAG_CANCELABLE_EXTRA, 0},
        {DOWNLOAD_FLAG_HIGH_PRIORITY | DOWNLOAD_FLAG_LOW_PRIORITY | DOWNLOAD_FLAG_CANCELABLE, 2},
        {DOWNLOAD_FLAG_NO_DEPENDENCIES, 1 | FILECLI_REQUEST_NO_DEPS},
        {DOWNLOAD_FLAG_ALL | DOWNLOAD_FLAG_HIGH_PRIORITY, 2 | FILECLI_REQUEST_ALL},
        {DOWNLOAD_FLAG_START_PROGRESS | DOWNLOAD_FLAG_CANCELABLE, 1},
    };
    for (const Case& c : cases) {
        m_fake.requests.clear();
        uint32_t sequence = Request({0x100, 0x200}, c.flags);
        ASSERT_EQ(m_fake.requests.size(), 1u) << std::hex << c.flags;
        EXPECT_EQ(m_fake.requests[0].flags, c.fileCli) << std::hex << c.flags;
        EXPECT_EQ(m_fake.requests[0].ids, (std::vector<uint32_t>{0x100, 0x200}));
        EXPECT_EQ(sequence, m_fake.requests[0].sequence);
    }
    EXPECT_TRUE(DownloadIsBusy());

    // Low priority only for requests that can be withdrawn, and never while
    // the loading screen waits for them.
    EXPECT_ASSERT(Request({1}, DOWNLOAD_FLAG_LOW_PRIORITY),
                  "!(flags & DOWNLOAD_FLAG_LOW_PRIORITY) || (flags & (DOWNLOAD_FLAG_CANCELABLE | "
                  "DOWNLOAD_FLAG_CANCELABLE_EXTRA))");
    DownloadTrackBegin(false, true);
    EXPECT_TRUE(ITrackIsLoadingScreenActive());
    EXPECT_ASSERT(Request({1}, DOWNLOAD_FLAG_LOW_PRIORITY | DOWNLOAD_FLAG_CANCELABLE),
                  "!(flags & DOWNLOAD_FLAG_LOW_PRIORITY) || !ITrackIsLoadingScreenActive()");
    DownloadTrackEnd();
    EXPECT_FALSE(ITrackIsLoadingScreenActive());

    // Nothing is sent for no ids or while disabled.
    m_fake.requests.clear();
    EXPECT_EQ(DownloadRequestFiles(0, nullptr, 0), 0u);
    DownloadEnable(false);
    EXPECT_EQ(Request({1}, 0), 0u);
    EXPECT_TRUE(m_fake.requests.empty());
}

TEST_F(DlmManager, ModesBatchRequestsWithEqualFlagsUntilTheNextFlush) {
    struct ModeCase {
        uint32_t mode, fileCli;
    } modes[] = {
        {0, 1}, {3, 1}, {1, 0x40000002}, {2, 0x40000002}, {4, 0xC0000002},
    };
    for (const ModeCase& m : modes) {
        m_fake.modes.clear();
        DownloadSetMode(m.mode);
        EXPECT_EQ(m_fake.modes, std::vector<uint32_t>{m.fileCli}) << m.mode;
    }
    EXPECT_ASSERT(DownloadSetMode(5), "No valid case for switch variable 'mode'");

    // Mode 2: equal flags make one request at the flush; different flags
    // flush what was collected first.
    DownloadSetMode(2);
    m_fake.requests.clear();
    EXPECT_EQ(Request({1, 2}, DOWNLOAD_FLAG_HIGH_PRIORITY), 0u);
    EXPECT_EQ(Request({3}, DOWNLOAD_FLAG_HIGH_PRIORITY), 0u);
    EXPECT_TRUE(m_fake.requests.empty());
    EXPECT_FALSE(DownloadIsBusy());
    Request({4}, DOWNLOAD_FLAG_CANCELABLE);
    ASSERT_EQ(m_fake.requests.size(), 1u);
    EXPECT_EQ(m_fake.requests[0].ids, (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(m_fake.requests[0].flags, 2u);
    uint32_t bytes;
    DownloadGetProgress(&bytes);  // flushes
    ASSERT_EQ(m_fake.requests.size(), 2u);
    EXPECT_EQ(m_fake.requests[1].ids, std::vector<uint32_t>{4});

    // Mode 0 sends each request at once.
    DownloadSetMode(0);
    Request({5}, 0);
    Request({6}, 0);
    EXPECT_EQ(m_fake.requests.size(), 4u);

    // A batched cancelable request is kept once flushed: cancelling
    // withdraws it.
    DownloadSetMode(1);
    Request({7}, DOWNLOAD_FLAG_CANCELABLE);
    DownloadCancelAll();
    ASSERT_EQ(m_fake.requests.size(), 5u);
    EXPECT_NE(std::find(m_fake.removed.begin(), m_fake.removed.end(), m_fake.requests[4].sequence),
              m_fake.removed.end());
}

TEST_F(DlmManager, SuspensionWithdrawsPendingRequestsAndResumeSendsThemAgain) {
    uint32_t pending = Request({0x10}, DOWNLOAD_FLAG_CANCELABLE);
    uint32_t finished = Request({0x20}, DOWNLOAD_FLAG_CANCELABLE);
    uint32_t manifest = Request({0x30, 0x31}, DOWNLOAD_FLAG_CANCELABLE_EXTRA | DOWNLOAD_FLAG_LOW_PRIORITY);
    uint32_t plain = Request({0x40}, 0);
    m_fake.states[finished] = FILECLI_STATE_DONE;

    DownloadSetSuspended(true);
    EXPECT_TRUE(DownloadIsSuspended());
    std::sort(m_fake.removed.begin(), m_fake.removed.end());
    EXPECT_EQ(m_fake.removed, (std::vector<uint32_t>{pending, manifest}));
    // New cancelable requests are kept, not sent; others go as usual.
    EXPECT_EQ(Request({0x50}, DOWNLOAD_FLAG_CANCELABLE), DOWNLOAD_SEQUENCE_NONE);
    size_t sent = m_fake.requests.size();
    uint32_t during = Request({0x60}, 0);
    EXPECT_EQ(m_fake.requests.size(), sent + 1);
    (void)plain, (void)during;

    // Resume: the withdrawn and the withheld ones go again under new
    // sequences, with their flags; the finished one is gone.
    m_fake.requests.clear();
    DownloadSetSuspended(false);
    std::vector<std::vector<uint32_t>> again;
    for (const auto& r : m_fake.requests)
        again.push_back(r.ids);
    std::sort(again.begin(), again.end());
    EXPECT_EQ(again, (std::vector<std::vector<uint32_t>>{{0x10}, {0x30, 0x31}, {0x50}}));
    for (const auto& r : m_fake.requests)
        if (r.ids.size() == 2) {
            EXPECT_EQ(r.flags, 0u);  // still low priority
        }
    // Resuming again sends nothing twice.
    size_t count = m_fake.requests.size();
    DownloadSetSuspended(false);
    EXPECT_EQ(m_fake.requests.size(), count);

    // The nodes hold their new sequences: cancelling withdraws exactly those.
    m_fake.removed.clear();
    DownloadCancelAll();
    std::vector<uint32_t> expected;
    for (const auto& r : m_fake.requests)
        expected.push_back(r.sequence);
    std::sort(m_fake.removed.begin(), m_fake.removed.end());
    EXPECT_EQ(m_fake.removed, expected);
    m_fake.removed.clear();
    DownloadCancelAll();
    EXPECT_TRUE(m_fake.removed.empty());
}

TEST_F(DlmManager, CallbacksRunOnceWhenEverythingArrivedAndIdleOnesWhenTheClientIsDone) {
    // Nothing outstanding: at once.
    DownloadCallWhenIdle(CbA, true);
    EXPECT_EQ(g_downloadCalls, std::vector<std::string>{"A"});
    g_downloadCalls.clear();

    Request({1, 2}, DOWNLOAD_FLAG_CANCELABLE);
    DownloadCallWhenIdle(CbA, false);
    DownloadCallWhenIdle(CbB, false);
    DownloadCallWhenIdle(CbA, false);  // kept once
    DownloadCallWhenIdle(CbC, true);
    DownloadCancelCallback(CbB);
    DownloadCallWhenIdle(CbB, true);
    EXPECT_TRUE(g_downloadCalls.empty());

    uint32_t bytes;
    SetProgress({0, 0, 1, 0, 1, 2, 0, 1});  // one of two received
    DownloadGetProgress(&bytes);
    EXPECT_TRUE(g_downloadCalls.empty());
    EXPECT_TRUE(DownloadIsBusy());

    // Both received, the client still working: only when-downloaded.
    SetProgress({0, 0, 2, 0, 1, 2, 0, 1});
    DownloadGetProgress(&bytes);
    EXPECT_EQ(g_downloadCalls, std::vector<std::string>{"A"});
    EXPECT_FALSE(DownloadIsBusy());

    // Idle: the rest, newest address first, each once.
    SetProgress({0, 0, 2, 0, 2, 2, 0, 0}, FILECLI_STATE_DONE);
    DownloadGetProgress(&bytes);
    DownloadGetProgress(&bytes);
    std::vector<std::string> idle(g_downloadCalls.begin() + 1, g_downloadCalls.end());
    ASSERT_EQ(idle.size(), 2u);
    bool bFirst = reinterpret_cast<uintptr_t>(&CbB) > reinterpret_cast<uintptr_t>(&CbC);
    EXPECT_EQ(idle, bFirst ? (std::vector<std::string>{"B", "C"}) : (std::vector<std::string>{"C", "B"}));
    // Done and idle: the request lists are freed, nothing left to cancel.
    m_fake.removed.clear();
    DownloadCancelAll();
    EXPECT_TRUE(m_fake.removed.empty());

    // A callback that asks for more and registers again waits for that
    // file instead of running again and again.
    g_downloadCalls.clear();
    Request({3}, 0);
    DownloadCallWhenIdle(CbMore, false);
    DownloadCallWhenIdle(CbA, false);
    SetProgress({0, 0, 3, 0, 3, 3, 0, 0});
    DownloadGetProgress(&bytes);
    EXPECT_EQ(std::count(g_downloadCalls.begin(), g_downloadCalls.end(), "more"), 1);
    EXPECT_TRUE(DownloadIsBusy());
    DownloadGetProgress(&bytes);
    EXPECT_EQ(std::count(g_downloadCalls.begin(), g_downloadCalls.end(), "more"), 2);
    EXPECT_EQ(std::count(g_downloadCalls.begin(), g_downloadCalls.end(), "A"), 1);
    DownloadCancelCallback(CbMore);
}

TEST_F(DlmManager, EstimateNeverFallsAndWaitsForEveryFileToBeExpanded) {
    // Ten files of 20000 bytes, received one after the other and expanded
    // a little later; the estimate is read every 50 ms.
    SetProgress({0, 0, 0, 0, 0, 10, 0, 0});
    DownloadTrackBegin(false, false);
    uint32_t last = 0;
    for (uint32_t step = 0; step <= 10 * 8; ++step) {
        g_now += 50;
        uint32_t received = step / 8 > 10 ? 10 : step / 8;
        uint32_t inFile = received < 10 ? (step % 8) * 2500 : 0;
        uint32_t expanded = received > 0 ? received - (step % 8 < 4 && received < 10 ? 1 : 0) : 0;
        SetProgress({inFile, received < 10 ? 20000u : 0u, received, 0, expanded, 10,
                     received * 20000 + inFile, 0});
        uint32_t g = Estimate();
        EXPECT_GE(g, last) << step;
        if (expanded < 10) {
            EXPECT_LT(g, 4096u) << step;
        }
        last = g;
    }
    EXPECT_EQ(last, 4096u);
    EXPECT_EQ(Estimate(), 4096u);  // stays

    // Three files of 100000 bytes with one left: the average is blended
    // with the prior, ((100000 - 15360) x 3 + 0x78000) / 32 = 23295 bytes,
    // so 300000 of 300000 + 23295 + 0x20000 expected bytes are in.
    SetProgress({0, 0, 0, 0, 0, 4, 0, 0});
    DownloadTrackBegin(false, false);
    g_now += 10000;
    SetProgress({0, 0, 3, 0, 3, 4, 300000, 0});
    uint32_t g = Estimate();
    EXPECT_NEAR(double(g), 4095.0 * 300000 / (300000 + 23295 + 0x20000), 3.0);
}

TEST_F(DlmManager, TheEstimateCountsFilesFromTheResetTime) {
    SetProgress({0, 0, 0, 0, 0, 8, 0, 0});
    DownloadTrackBegin(false, false);
    DownloadTrackEnd();
    // Four files done within 10 ms of the reset needed no work of their
    // own and do not move the estimate; done over a second they do.
    SetProgress({0, 0, 4, 0, 4, 8, 200000, 0});
    DownloadEstimatorReset(0);
    g_now += 5;
    const uint32_t quick = Estimate();
    DownloadEstimatorReset(0);
    g_now += 1000;
    const uint32_t slow = Estimate();
    EXPECT_LT(quick, slow);
    EXPECT_LE(quick, 1024u);  // (0 + 1) of the 4 files left
}

TEST_F(DlmManager, EstimateIsFrozenOrHeldAsTheFlagsSay) {
    SetProgress({0, 0, 0, 0, 0, 4, 0, 0});
    DownloadTrackBegin(true, false);
    g_now += 1000;
    SetProgress({0, 0, 2, 0, 2, 4, 40000, 0});
    EXPECT_EQ(Estimate(), 0u);  // frozen until a request starts it
    Request({1}, DOWNLOAD_FLAG_START_PROGRESS);
    uint32_t g = Estimate();
    EXPECT_GT(g, 0u);
    SetProgress({0, 0, 3, 0, 3, 4, 60000, 1});  // busy: held
    EXPECT_EQ(Estimate(), g);
    // Counted without a download: no bytes, but files done move it on.
    SetProgress({0, 0, 4, 1, 3, 4, 60000, 0});
    EXPECT_GE(Estimate(), g);
    DownloadTrackEnd();
}

TEST_F(DlmManager, EstimateKeepsMovingWhenCountersLieBelowTheirBaseline) {
    // Tracking began in the middle of a file of a run whose byte counter
    // has since started again: the bytes since the baseline count as none,
    // not as four thousand million.
    SetProgress({90000, 100000, 0, 0, 0, 3, 1000000, 0});
    DownloadTrackBegin(false, false);
    g_now += 1000;
    SetProgress({5000, 100000, 1, 0, 1, 3, 2000, 0});
    EXPECT_LT(Estimate(), 2000u);
    // The current file's bytes exceed what arrived since the baseline.
    g_now += 1000;
    SetProgress({90000, 100000, 1, 0, 1, 3, 1050000, 0});
    uint32_t g = Estimate();
    g_now += 1000;
    SetProgress({0, 0, 2, 0, 2, 3, 1200000, 0});
    uint32_t later = Estimate();
    EXPECT_GT(later, g);
    EXPECT_GT(later, 1000u);
    SetProgress({0, 0, 3, 0, 3, 3, 1300000, 0});
    EXPECT_EQ(Estimate(), 4096u);
}

TEST_F(DlmManager, DetailedStatusPhasesRateAndSignature) {
    SetProgress({0, 0, 0, 0, 0, 2, 0, 0});
    DownloadTrackBegin(false, false);
    struct Case {
        unsigned state;
        std::vector<uint32_t> progress;
        uint32_t phase;
        uint32_t filesLeft;
    } cases[] = {
        {FILECLI_STATE_LOOKING_UP, {0, 0, 0, 0, 0, 2, 0, 0}, DOWNLOAD_PHASE_CONNECTING, 0xFFFFFFFF},
        {FILECLI_STATE_NO_SERVER, {0, 0, 0, 0, 0, 2, 0, 0}, DOWNLOAD_PHASE_FAILED, 0xFFFFFFFF},
        {FILECLI_STATE_CONNECTED, {10, 100, 0, 0, 0, 2, 10, 0}, DOWNLOAD_PHASE_DOWNLOADING, 2},
        {FILECLI_STATE_CONNECTED, {10, 100, 0, 0, 0, 2, 10, 1}, DOWNLOAD_PHASE_DOWNLOADING, 0xFFFFFFFF},
        {FILECLI_STATE_CONNECTED, {0, 0, 2, 0, 1, 2, 300, 0}, DOWNLOAD_PHASE_EXPANDING, 1},
        {FILECLI_STATE_DONE, {0, 0, 2, 0, 2, 2, 300, 0}, DOWNLOAD_PHASE_DONE, 0},
    };
    uint32_t lastSignature = 0xDEADBEEF;
    for (const Case& c : cases) {
        SetProgress(c.progress, c.state);
        g_now += 10;
        DownloadStatus s = Status();
        EXPECT_EQ(s.phase, c.phase) << c.state;
        EXPECT_EQ(s.filesLeft, c.filesLeft) << c.state;
        EXPECT_EQ(s.percent, (s.fraction * 100) >> 12);
        EXPECT_NE(s.signature, lastSignature) << c.state;
        lastSignature = s.signature;
    }
    EXPECT_EQ(Status().fraction, 4096u);
    EXPECT_EQ(Status().percent, 100u);
    m_fake.progressState = FILECLI_STATE_CONNECTING;
    EXPECT_EQ(Status().phase, DOWNLOAD_PHASE_CONNECTING);
    EXPECT_EQ(Status().bytes, 0u);
    EXPECT_ASSERT(DownloadTrackGetStatus(7, m_fake.progress, nullptr), "status");

    // Disabled: done, or nothing while frozen.
    DownloadEnable(false);
    DownloadStatus s = Status();
    EXPECT_EQ(s.phase, DOWNLOAD_PHASE_DONE);
    EXPECT_EQ(s.percent, 100u);
    EXPECT_EQ(s.signature, 100u);
    DownloadTrackBegin(true, false);
    EXPECT_EQ(Status().percent, 0u);
    EXPECT_EQ(Status().fraction, 0u);
    DownloadEnable(true);
    DownloadStatus bad;
    EXPECT_ASSERT(DownloadTrackGetStatus(7, m_fake.progress, &bad),
                  "No valid case for switch variable 'state'");
}

TEST_F(DlmManager, RateFollowsTheLastSamplesAndFallsWhileNothingArrives) {
    SetProgress({0, 0, 0, 0, 0, 5, 0, 0});
    DownloadTrackBegin(false, false);
    auto at = [&](uint32_t ms, uint32_t bytes) {
        g_now = 1000 + ms;
        SetProgress({0, 0, 0, 0, 0, 5, bytes, 0});
        return Status().rate;
    };
    EXPECT_EQ(at(100, 1000), 0u);      // one sample: no interval yet
    EXPECT_EQ(at(200, 2000), 10000u);  // 1000 bytes in 100 ms
    EXPECT_EQ(at(300, 3000), 10000u);
    EXPECT_EQ(at(350, 3000), 10000u);  // within twice the average interval
    // 1000 ms after the last sample, 800 of them beyond twice the average:
    // 2000 bytes over 1000 ms.
    EXPECT_EQ(at(1300, 3000), 2000u);
    // The ring keeps eight samples: the oldest intervals drop out.
    for (uint32_t i = 1; i <= 10; ++i)
        at(1300 + i * 10, 3000 + i * 5000);
    EXPECT_EQ(at(1400, 53000), 500000u);
}

// End to end ---------------------------------------------------------------

namespace {

constexpr uint32_t DOWNLOAD_TABLE_FILE_ID = 0x1005;

PropContext* g_gameProp;
int g_updaterResult = -1;
void OnGameStart(const EventHdr*, const void*) {
    g_gameProp = PropContextGet();
    g_updaterResult = DownloadRunUpdater(false, false, false, 0, false);
}

struct AsGame {
    AsGame() { PropContextSet(g_gameProp); }
    ~AsGame() { PropContextSet(nullptr); }
};

std::vector<uint8_t> DownloadData(uint32_t seed, size_t bytes) {
    std::vector<uint8_t> b(bytes);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < bytes; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = (i % 4) ? uint8_t("download"[(x >> 16) % 8]) : uint8_t(x >> 24);
    }
    return b;
}

int g_downloaded = 0, g_idle = 0;
void OnDownloaded() {
    g_downloaded++;
}
void OnIdle() {
    g_idle++;
}

class DlmEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        EngineStartup();
        NetStartup();
        DlmTestNetInstall(5000000);
        EventSchedulerUseWorkers(false);
        EventSchedulerReset();
        g_downloaded = g_idle = 0;
        g_updaterResult = -1;
        // The archive beside the program, made afresh.
        char16_t program[260];
        GetProgramPath(program, 260);
        PathSetExt(m_path, program, u".dat", 260);
        std::remove(Narrow(m_path).c_str());
        DownloadEnable(true);
        ASSERT_EQ(DownloadArchiveOpen(true), 1);
    }
    void TearDown() override {
        if (g_gameProp) {
            {
                AsGame as;
                EventQuit();
            }
            for (int i = 0; i < 100 && EventContextCount(); ++i)
                Pump();
            g_gameProp = nullptr;
        }
        DownloadShutdown();
        if (m_peer)
            m_peer->Stop();
        DlmTestResolverRemove();
        EventSchedulerReset();
        EventSchedulerUseWorkers(true);
        DlmTestClockRemove();
        std::remove(Narrow(m_path).c_str());
    }
    static std::string Narrow(const char16_t* path) {
        std::string out;
        for (const char16_t* p = path; *p; ++p)
            out += char(*p);
        return out;
    }
    void Pump() { EventSchedulerIdle(TimeGetRealMs(), 1); }
    template <class Pred>
    bool Await(Pred done) {
        for (int i = 0; i < 20000; ++i) {
            if (done())
                return true;
            Pump();
            g_dlmTick += 10;
            ExeTimerPoke();
            TestPause(1);
        }
        return done();
    }
    void StartPeer(const std::vector<std::tuple<uint32_t, uint32_t, std::vector<uint8_t>, std::vector<uint32_t>>>& files) {
        m_peer = std::make_unique<CFsvServer>();
        for (const auto& [fileId, baseId, data, deps] : files)
            ASSERT_TRUE(m_peer->AddFile(fileId, baseId, data.data(), data.size(), deps));
        FsvConfig config;
        config.address = "127.0.0.60";
        config.depTableFileId = DOWNLOAD_TABLE_FILE_ID;
        ASSERT_TRUE(m_peer->Start(config));
        DlmTestPointClientAt(m_peer->Port(), 0x7F00003C);
    }
    void StartGame() {
        ASSERT_NE(EventContextCreate(OnGameStart, 0, nullptr, nullptr), nullptr);
        ASSERT_TRUE(Await([] { return g_gameProp != nullptr; }));
        EXPECT_EQ(g_updaterResult, 1);
    }

    char16_t m_path[260];
    std::unique_ptr<CFsvServer> m_peer;
};

}  // namespace

TEST_F(DlmEndToEnd, FilesArriveTheEstimateRisesAndTheCallbacksRun) {
    StartPeer({
        {0x2001, 0x2000, DownloadData(1, 3000), {0x2100, 0x2200}},
        {0x2101, 0x2100, DownloadData(2, 70000), {}},
        {0x2201, 0x2200, DownloadData(3, 120000), {}},
        {0x1009, 0x1006, DownloadData(4, 64), {}},
    });
    StartGame();
    std::vector<uint32_t> fractions;
    {
        AsGame as;
        DownloadTrackBegin(true, false);
        static const uint32_t id = 0x2000;
        DownloadRequestFiles(1, &id, DOWNLOAD_FLAG_CANCELABLE | DOWNLOAD_FLAG_START_PROGRESS);
        EXPECT_TRUE(DownloadIsBusy());
        DownloadCallWhenIdle(OnDownloaded, false);
        DownloadCallWhenIdle(OnIdle, true);
    }
    uint32_t phase = 0, lastSignature = 0;
    int signatureChanges = 0;
    ASSERT_TRUE(Await([&] {
        AsGame as;
        uint32_t signature, percent, bytes, rate, filesLeft;
        DownloadGetProgressDetail(&signature, &percent, &phase, &bytes, &rate, &filesLeft);
        DownloadStatus s;
        FileCliProgress p{};
        DownloadTrackGetStatus(FileCliGetProgress(&p), p, &s);
        fractions.push_back(s.fraction);
        signatureChanges += signature != lastSignature;
        lastSignature = signature;
        return g_idle > 0;
    }));
    EXPECT_EQ(g_downloaded, 1);
    EXPECT_EQ(g_idle, 1);
    EXPECT_FALSE(DownloadIsBusy());
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end()));
    EXPECT_EQ(fractions.back(), 4096u);
    EXPECT_GE(signatureChanges, 2);
    uint32_t lo = 0, hi = 0;
    FileGetLinkedIds(DownloadArchiveGet(), 0x2000, &lo, &hi);
    EXPECT_EQ(hi, 0x2001u);
    FileGetLinkedIds(DownloadArchiveGet(), 0x2200, &lo, &hi);
    EXPECT_EQ(hi, 0x2201u);
    {
        AsGame as;
        DownloadTrackEnd();
    }
}

TEST_F(DlmEndToEnd, ASuspendedRequestArrivesAfterTheResume) {
    StartPeer({
        {0x3001, 0x3000, DownloadData(5, 90000), {}},
        {0x1009, 0x1006, DownloadData(4, 64), {}},
    });
    StartGame();
    {
        AsGame as;
        DownloadSetSuspended(true);
        static const uint32_t id = 0x3000;
        EXPECT_EQ(DownloadRequestFiles(1, &id, DOWNLOAD_FLAG_CANCELABLE), DOWNLOAD_SEQUENCE_NONE);
    }
    // Nothing is asked for while suspended.
    for (int i = 0; i < 50; ++i) {
        Pump();
        g_dlmTick += 10;
    }
    for (const FsvRequest& r : m_peer->Stats().requests)
        EXPECT_NE(r.fileId, 0x3001u);
    {
        AsGame as;
        DownloadSetSuspended(false);
        DownloadCallWhenIdle(OnIdle, true);
    }
    ASSERT_TRUE(Await([&] {
        AsGame as;
        uint32_t bytes;
        DownloadGetProgress(&bytes);
        return g_idle > 0;
    }));
    uint32_t lo = 0, hi = 0;
    FileGetLinkedIds(DownloadArchiveGet(), 0x3000, &lo, &hi);
    EXPECT_EQ(hi, 0x3001u);
}
