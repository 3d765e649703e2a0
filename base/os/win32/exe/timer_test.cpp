#include "base/os/win32/exe/timer.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/time.h"
#include "base/os/win32/exe/w9x/worker.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "testing/testing.h"

namespace {



// The messages of severity 2 logged since the reader opened, as narrow
// text; closes the reader.
std::vector<std::string> ReadErrors(LogQueueNode* reader) {
    std::vector<std::string> errors;
    for (const auto& [severity, text] : TestLogRead(reader))
        if (severity == 2)
            errors.emplace_back(text.begin(), text.end());
    LogQueueClose(reader);
    return errors;
}

size_t CountStarting(const std::vector<std::string>& lines, const std::string& start) {
    size_t n = 0;
    for (const std::string& line : lines)
        n += line.rfind(start, 0) == 0;
    return n;
}

std::atomic<uint32_t> s_timerTick{0};  // the test's system tick

uint32_t FakeTick() {
    return s_timerTick.load();
}

// What one timer's procedure saw and what it is to do.
struct Probe {
    std::atomic<int> calls{0};
    std::vector<int32_t> results;  // returned by call i; the last one repeats
    CExeTimer* timer = nullptr;
    std::atomic<PropContext*> context{nullptr};  // current during the last call
    std::vector<int>* order = nullptr;           // shared run order, if any
    int name = 0;
    int32_t requeueMs = 0;  // when non-zero, the first call sets its own timer to it
    CEvent* gate = nullptr;                      // when set, calls wait for it
    std::atomic<bool> inside{false};

    int32_t Result(int call) const {
        if (results.empty())
            return EXE_TIMER_STOPPED;
        return results[size_t(call) < results.size() ? size_t(call) : results.size() - 1];
    }
};

int32_t ProbeProc(void* param) {
    auto* probe = static_cast<Probe*>(param);
    probe->inside = true;
    probe->context = PropContextGet();
    if (probe->gate)
        probe->gate->Wait(OS_WAIT_INFINITE);
    int call = probe->calls.load();
    if (probe->order)
        probe->order->push_back(probe->name);
    if (call == 0 && probe->requeueMs)
        ExeTimerSet(probe->timer, probe->requeueMs, 0);
    int32_t result = probe->Result(call);
    probe->inside = false;
    probe->calls.fetch_add(1);
    return result;
}

class OsTimer : public ::testing::Test {
protected:
    void SetUp() override {
        s_timerTick = 1000;
        ExeTimeSetTickProc(FakeTick);
    }
    void TearDown() override {
        ExeTimerStop(OS_WAIT_INFINITE);
        ExeTimeSetTickProc(nullptr);
    }
    static void Advance(uint32_t ms) {
        s_timerTick += ms;
        ExeTimerPoke();
    }
    // True when the count stays at n while the timer thread has had time to
    // look at the clock.
    static bool StaysAt(const Probe& probe, int n) {
        TestPause(10);
        return probe.calls.load() == n;
    }
    // A procedure's next delay counts from the clock read after it returns,
    // so the test moves the clock only once the thread has requeued it.
    static bool Reaches(const Probe& probe, int n) {
        return TestAwait([&] { return probe.calls.load() >= n && ExeTimerIsWaiting(); }) &&
               probe.calls.load() == n;
    }
};

TEST_F(OsTimer, RunsAtItsDueTimeWithItsContextAndStopsOnMinusOne) {
    Probe probe;
    probe.results = {EXE_TIMER_STOPPED};
    PropContext context{};
    ExeTimerCreate(&probe.timer, ProbeProc, 50, &probe, &context);
    EXPECT_TRUE(StaysAt(probe, 0));
    Advance(49);
    EXPECT_TRUE(StaysAt(probe, 0));
    Advance(1);
    EXPECT_TRUE(Reaches(probe, 1));
    EXPECT_EQ(probe.context.load(), &context);
    Advance(100000);
    EXPECT_TRUE(StaysAt(probe, 1)) << "-1 means not again";
    ExeTimerDestroy(probe.timer, EXE_TIMER_DESTROY_WAIT);
}

TEST_F(OsTimer, NegativeDelaysOtherThanMinusOneBecomeTwoMinutes) {
    LogQueueNode* reader = LogQueueOpen(0);
    Probe probe;
    probe.results = {-2, -2, EXE_TIMER_STOPPED};
    ExeTimerCreate(&probe.timer, ProbeProc, 0, &probe, nullptr);
    EXPECT_TRUE(Reaches(probe, 1));
    Advance(EXE_TIMER_NEGATIVE_DELAY_MS - 1);
    EXPECT_TRUE(StaysAt(probe, 1));
    Advance(1);
    EXPECT_TRUE(Reaches(probe, 2));
    Advance(EXE_TIMER_NEGATIVE_DELAY_MS);  // again: only the warning is once per timer
    EXPECT_TRUE(Reaches(probe, 3));
    // Setting a negative delay is the same error, and the same timer has
    // warned already.
    ExeTimerSet(probe.timer, -5, 0);
    Advance(EXE_TIMER_NEGATIVE_DELAY_MS);
    EXPECT_TRUE(Reaches(probe, 4));
    EXPECT_EQ(CountStarting(ReadErrors(reader), "ExeTimer: negative sleep from "), 1u);
    ExeTimerDestroy(probe.timer, 0);
}

TEST_F(OsTimer, EarlierOfRequeueAndResultWins) {
    struct Case {
        int32_t requeueMs;  // what the procedure sets its own timer to
        int32_t result;     // what it then returns
        uint32_t expected;  // when it runs again
    };
    const Case cases[] = {{10, 5000, 10}, {5000, 10, 10}, {10, EXE_TIMER_STOPPED, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.requeueMs);
        Probe probe;
        probe.requeueMs = c.requeueMs;
        probe.results = {c.result, EXE_TIMER_STOPPED};
        ExeTimerCreate(&probe.timer, ProbeProc, 0, &probe, nullptr);
        EXPECT_TRUE(Reaches(probe, 1));
        Advance(c.expected - 1);
        EXPECT_TRUE(StaysAt(probe, 1));
        Advance(1);
        EXPECT_TRUE(Reaches(probe, 2));
        ExeTimerDestroy(probe.timer, EXE_TIMER_DESTROY_WAIT);
    }
}

TEST_F(OsTimer, SetMovesStopsAndOnlyEarlierWithFlagOne) {
    Probe probe;
    probe.results = {EXE_TIMER_STOPPED};
    ExeTimerCreate(&probe.timer, ProbeProc, EXE_TIMER_STOPPED, &probe, nullptr);
    Advance(100000);
    EXPECT_TRUE(StaysAt(probe, 0)) << "made stopped, it waits to be set";

    ExeTimerSet(probe.timer, 100, 0);
    ExeTimerSet(probe.timer, EXE_TIMER_STOPPED, EXE_TIMER_SET_EARLIER);  // stays queued
    ExeTimerSet(probe.timer, 500, EXE_TIMER_SET_EARLIER);                // later: not moved
    Advance(100);
    EXPECT_TRUE(Reaches(probe, 1));

    ExeTimerSet(probe.timer, 500, 0);
    ExeTimerSet(probe.timer, 20, EXE_TIMER_SET_EARLIER);  // earlier: moved
    Advance(20);
    EXPECT_TRUE(Reaches(probe, 2));

    ExeTimerSet(probe.timer, 20, 0);
    ExeTimerSet(probe.timer, EXE_TIMER_STOPPED, 0);  // stopped
    Advance(1000);
    EXPECT_TRUE(StaysAt(probe, 2));
    ExeTimerDestroy(probe.timer, 0);
}

TEST_F(OsTimer, DueTimesAcrossTheClockWrapKeepTheirOrder) {
    s_timerTick += 0xFFFFFFF0u - ExeTimeGetMs();  // the clock now reads 0xFFFFFFF0
    ASSERT_EQ(ExeTimeGetMs(), 0xFFFFFFF0u);
    std::vector<int> order;
    Probe a, b, c;
    a.name = 1;
    b.name = 2;
    c.name = 3;
    for (Probe* p : {&a, &b, &c})
        p->order = &order;
    ExeTimerCreate(&a.timer, ProbeProc, 0x20, &a, nullptr);  // due 0x10, after the wrap
    ExeTimerCreate(&b.timer, ProbeProc, 0x08, &b, nullptr);  // due 0xFFFFFFF8
    ExeTimerCreate(&c.timer, ProbeProc, 0x30, &c, nullptr);  // due 0x20
    Advance(0x0C);
    EXPECT_TRUE(Reaches(b, 1));
    EXPECT_TRUE(StaysAt(a, 0));
    Advance(0x40);
    EXPECT_TRUE(Reaches(c, 1));
    EXPECT_EQ(order, (std::vector<int>{2, 1, 3}));
    for (Probe* p : {&a, &b, &c})
        ExeTimerDestroy(p->timer, EXE_TIMER_DESTROY_WAIT);
}

TEST_F(OsTimer, DestroyWithWaitWaitsForThisTimerOnlyNotItsProcedure) {
    CEvent gate(true);
    Probe running, sibling;  // one procedure, two timers
    running.gate = &gate;
    ExeTimerCreate(&running.timer, ProbeProc, 0, &running, nullptr);
    ExeTimerCreate(&sibling.timer, ProbeProc, 1000, &sibling, nullptr);
    ASSERT_TRUE(TestAwait([&] { return running.inside.load(); }));

    std::atomic<bool> siblingGone{false}, runningGone{false};
    std::thread a([&] {
        ExeTimerDestroy(sibling.timer, EXE_TIMER_DESTROY_WAIT);
        siblingGone = true;
    });
    if (!TestAwait([&] { return siblingGone.load(); })) {
        ADD_FAILURE() << "a timer that is not running is waited for because of its procedure";
        gate.Set();
    }
    a.join();

    std::atomic<int> destroyer{0};
    std::thread b([&] {
        destroyer = TestThreadId();
        ExeTimerDestroy(running.timer, EXE_TIMER_DESTROY_WAIT);
        runningGone = true;
    });
    EXPECT_TRUE(TestAwait([&] { return destroyer.load() != 0; }));
    EXPECT_TRUE(TestAwaitBlocked(destroyer.load()));
    EXPECT_FALSE(runningGone.load()) << "the running timer is waited for";
    gate.Set();
    b.join();
    EXPECT_TRUE(runningGone.load());
    EXPECT_EQ(running.calls.load(), 1);
}

// A procedure that destroys another timer with wait, or itself.
struct Destroyer {
    CExeTimer* timer = nullptr;
    CExeTimer* victim = nullptr;
    std::atomic<bool> done{false};
};

int32_t DestroyerProc(void* param) {
    auto* d = static_cast<Destroyer*>(param);
    ExeTimerDestroy(d->victim, EXE_TIMER_DESTROY_WAIT);
    d->done = true;
    return EXE_TIMER_STOPPED;
}

TEST_F(OsTimer, DestroyWithWaitFromATimerProcedureDoesNotWaitForItself) {
    Destroyer first, second;
    ExeTimerCreate(&second.timer, DestroyerProc, 1000, &second, nullptr);
    first.victim = second.timer;  // same procedure as the caller
    ExeTimerCreate(&first.timer, DestroyerProc, 0, &first, nullptr);
    EXPECT_TRUE(TestAwait([&] { return first.done.load(); }));
    EXPECT_FALSE(second.done.load()) << "the destroyed timer never ran";

    Destroyer self;
    ExeTimerCreate(&self.timer, DestroyerProc, EXE_TIMER_STOPPED, &self, nullptr);
    self.victim = self.timer;
    ExeTimerSet(self.timer, 0, 0);
    EXPECT_TRUE(TestAwait([&] { return self.done.load(); }));
    ExeTimerDestroy(first.timer, EXE_TIMER_DESTROY_WAIT);
}

TEST_F(OsTimer, DestroyWithWaitIsRefusedWhereBlockingIsNot) {
    Probe probe;
    ExeTimerCreate(&probe.timer, ProbeProc, EXE_TIMER_STOPPED, &probe, nullptr);
    s_tlsFailWaitCall = 1;
    EXPECT_ASSERT(ExeTimerDestroy(probe.timer, EXE_TIMER_DESTROY_WAIT), "!s_tlsFailWaitCall");
    s_tlsFailWaitCall = 0;
}

uint32_t IdleNothing(uint32_t, uint32_t) {
    return EXE_IDLE_NO_WISH;
}

TEST_F(OsTimer, StopWithRegistrationsLeftLogsInsteadOfFailing) {
    Probe probe;
    ExeTimerCreate(&probe.timer, ProbeProc, 100000, &probe, nullptr);
    ExeIdleProcAdd(IdleNothing);
    LogQueueNode* reader = LogQueueOpen(0);
    EXPECT_NO_THROW(ExeTimerStop(OS_WAIT_INFINITE));
    std::vector<std::string> errors = ReadErrors(reader);
    EXPECT_EQ(CountStarting(errors, "ExeTimer: timer "), 1u);
    EXPECT_EQ(CountStarting(errors, "ExeTimer: 1 idle procedures still registered"), 1u);
    // The queued timer is kept; the next timer made starts a thread that
    // runs it.
    Probe next;
    ExeTimerCreate(&next.timer, ProbeProc, EXE_TIMER_STOPPED, &next, nullptr);
    Advance(100000);
    EXPECT_TRUE(Reaches(probe, 1));
    ExeTimerDestroy(probe.timer, EXE_TIMER_DESTROY_WAIT);
    ExeTimerDestroy(next.timer, 0);
    ExeIdleProcRemove(IdleNothing);
    ExeIoShutdown();
}

}  // namespace
