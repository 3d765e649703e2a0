#include "base/os/win32/exe/thread.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/os/win32/exe/errdump/deadlock.h"
#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/rtl/log.h"
#include "testing/testing.h"

namespace {



uint32_t BlockOnEvent(void* arg) {
    static_cast<CEvent*>(arg)->Wait(OS_WAIT_INFINITE);
    return 7;
}

uint32_t ReadOwnName(void* arg) {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    *static_cast<std::string*>(arg) = name;
    return 0;
}

TEST(OsThread, NameIsCutToFifteenCharacters) {
    std::string seen;
    OsWaitAndClose(ThreadCreate(ReadOwnName, &seen, u"ABCDEFGHIJKLMNOPQRST"));
    EXPECT_EQ(seen, "ABCDEFGHIJKLMNO");

    // The record keeps the same cut; the report shows it.
    CEvent gate(true);
    OsThread* thread = ThreadCreate(BlockOnEvent, &gate, u"ReportedNameIsLong");
    static std::string s_report;
    ExeWatchdogSetReportProc([](const ThreadList& threads) {
        char text[4096];
        ErrDeadlockReportFormat(threads, text, sizeof text);
        s_report = text;
    });
    ExeWatchdogSetTiming(0, 1);
    // The blocked thread outlives the grace, so each stop reports it; once
    // it has reached its wait the system calls it sleeping.
    EXPECT_TRUE(TestAwait([] {
        ExeThreadsStop(0);
        return s_report.find("State: S (sleeping)") != std::string::npos;
    })) << s_report;
    ExeWatchdogSetTiming(0, 0);
    ExeWatchdogSetReportProc(nullptr);
    gate.Set();
    OsWaitAndClose(thread);
    EXPECT_NE(s_report.find("Check Deadlock"), std::string::npos) << s_report;
    EXPECT_NE(s_report.find("*--> ReportedNameIsLThread 0x"), std::string::npos) << s_report;
}

TEST(OsThread, CountersFollowStartedAndRunningThreads) {
    uint32_t started = ExeGetIoPerfCounter(IOPERF_THREADS_STARTED);
    uint32_t running = ExeGetIoPerfCounter(IOPERF_THREADS_RUNNING);
    CEvent gate(true);
    OsThread* a = ThreadCreate(BlockOnEvent, &gate, u"A");
    OsThread* b = ThreadCreate(BlockOnEvent, &gate, u"B");
    EXPECT_TRUE(TestAwait([&] { return ExeGetIoPerfCounter(IOPERF_THREADS_RUNNING) == running + 2; }));
    EXPECT_EQ(ExeGetIoPerfCounter(IOPERF_THREADS_STARTED), started + 2);
    EXPECT_FALSE(OsThreadWait(a, 5));  // still blocked: the wait times out
    gate.Set();
    EXPECT_TRUE(OsThreadWait(a, OS_WAIT_INFINITE));
    EXPECT_TRUE(OsThreadWait(a, 0));  // an ended thread stays ended
    OsThreadClose(a);
    // A handle closed while its thread runs leaves the thread to finish alone.
    OsThreadClose(b);
    EXPECT_TRUE(TestAwait([&] { return ExeGetIoPerfCounter(IOPERF_THREADS_RUNNING) == running; }));
    EXPECT_EQ(ExeGetIoPerfCounter(IOPERF_THREADS_STARTED), started + 2);
}

// Key state and reports seen by the watchdog tests.
std::atomic<bool> s_keysHeld{false};
std::atomic<unsigned> s_missingKey{0};  // a key of the combination reported up
std::atomic<int> s_reports{0};

bool TestKeyDown(unsigned vkey) {
    return s_keysHeld.load() && vkey != s_missingKey.load();
}

void CountReport(const ThreadList&) {
    s_reports.fetch_add(1);
}

class OsWatchdog : public ::testing::Test {
protected:
    void SetUp() override {
        s_keysHeld = false;
        s_missingKey = 0;
        s_reports = 0;
        ExeWatchdogSetKeyProc(TestKeyDown);
        ExeWatchdogSetReportProc(CountReport);
        ExeWatchdogSetTiming(2, 1);
    }
    void TearDown() override {
        ExeWatchdogSet(0, WATCHDOG_FLAG_KEYS);
        ExeThreadsStop(OS_WAIT_INFINITE);
        ExeWatchdogSetKeyProc(nullptr);
        ExeWatchdogSetReportProc(nullptr);
        ExeWatchdogSetTiming(0, 0);
    }
};

TEST_F(OsWatchdog, ReportsOncePerWakeWhileTheCombinationIsHeld) {
    ExeWatchdogSet(WATCHDOG_FLAG_KEYS, 0);
    TestPause(20);
    EXPECT_EQ(s_reports.load(), 0) << "no key held, no report";

    s_keysHeld = true;
    s_missingKey = 'L';  // four of the five keys are not enough
    TestPause(20);
    EXPECT_EQ(s_reports.load(), 0);

    s_missingKey = 0;
    ASSERT_TRUE(TestAwait([] { return s_reports.load() >= 3; }));
    s_keysHeld = false;
    TestPause(10);  // a wake-up in flight may still report
    int seen = s_reports.load();
    TestPause(20);
    EXPECT_EQ(s_reports.load(), seen) << "reports stop when the keys are let go";
}

TEST_F(OsWatchdog, ClearedFlagStopsOnlyTheKeyCheck) {
    ExeWatchdogSet(WATCHDOG_FLAG_KEYS, 0);
    ExeWatchdogSet(0, WATCHDOG_FLAG_KEYS);
    s_keysHeld = true;
    TestPause(30);
    EXPECT_EQ(s_reports.load(), 0);
    // Setting it again needs no new thread: the one running picks it up.
    ExeWatchdogSet(WATCHDOG_FLAG_KEYS, 0);
    EXPECT_TRUE(TestAwait([] { return s_reports.load() >= 1; }));
}

TEST_F(OsWatchdog, ThreadsLeftAfterTheExitGraceAreReportedNotKilled) {
    // The I/O threads count as named threads at exit: none may be left from
    // anything that ran before.
    ExeIoShutdown();
    ASSERT_TRUE(TestAwait([] { return ExeGetIoPerfCounter(IOPERF_THREADS_RUNNING) == 0; }))
        << "named threads are still running";
    s_reports = 0;
    // A thread that ends within the grace period causes no report. The
    // grace is the full default, which only a hung thread uses up: the wait
    // ends as soon as the thread does, however loaded the machine.
    CEvent gate(true);
    ExeWatchdogSetTiming(0, 0);
    OsThread* quick = ThreadCreate(
        [](void*) -> uint32_t {
            TestPause(15);
            return 0;
        },
        nullptr, u"Quick");
    ExeThreadsStop(OS_WAIT_INFINITE);
    EXPECT_EQ(s_reports.load(), 0);
    OsWaitAndClose(quick);

    ExeWatchdogSetTiming(0, 20);
    OsThread* stuck = ThreadCreate(BlockOnEvent, &gate, u"Stuck");
    LogQueueNode* reader = LogQueueOpen(0);
    ExeThreadsStop(OS_WAIT_INFINITE);
    EXPECT_EQ(s_reports.load(), 1);
    int severity = -1;
    const char16_t* text = LogQueueRead(reader, &severity);
    EXPECT_EQ(std::u16string(text ? text : u""), u"Deadlock on shutdown");
    EXPECT_EQ(severity, 2);
    LogQueueClose(reader);
    EXPECT_FALSE(OsThreadWait(stuck, 0)) << "a reported thread keeps running";
    gate.Set();
    OsWaitAndClose(stuck);
}

// Whether ThreadIsGameThread() holds on a thread of its own.
bool GameThreadElsewhere() {
    bool answer = false;
    std::thread other([&] { answer = ThreadIsGameThread(); });
    other.join();
    return answer;
}

TEST(OsGameThread, OneThreadClaimsItAndOnlyThatThreadGivesItUp) {
    EXPECT_TRUE(ThreadIsGameThread());  // none claimed: every thread passes
    EXPECT_TRUE(GameThreadElsewhere());
    ThreadClaimGameThread();
    EXPECT_TRUE(ThreadIsGameThread());
    EXPECT_FALSE(GameThreadElsewhere());
    std::thread([] { ThreadReleaseGameThread(); }).join();  // not its to give up
    EXPECT_FALSE(GameThreadElsewhere());
    ThreadReleaseGameThread();
    EXPECT_TRUE(GameThreadElsewhere());
}

}  // namespace
