/*
 * Checks the event's promises with real threads and real time: auto-reset sets do not add up and
 * release one waiter each, manual-reset sets hold until Reset, and timed waits end at the time-out
 * or at the Set. Waiting threads report through atomics, which the test thread polls before it
 * goes on. Waiters are joined before a test ends normally, because they refer to its local
 * variables.
 */
#include "base/os/win32/exe/event.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testing/testing.h"

namespace {

using Clock = std::chrono::steady_clock;


// Waits (in short real steps, at most about a second) until done reaches n.
bool AwaitCount(const std::atomic<int>& done, int n) {
    // Gives up after 1000 steps, so a lost wake-up fails the test instead of hanging it here.
    for (int i = 0; i < 1000 && done.load() < n; ++i)
        TestPause(1);
    return done.load() >= n;
}

TEST(OsEvent, AutoResetKeepsOneSetForTheNextWait) {
    CEvent event(false);
    EXPECT_FALSE(event.Wait(0));
    event.Set();
    event.Set();  // a second Set before the wait adds nothing
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));
    CEvent initially(false, true);
    EXPECT_TRUE(initially.Wait(0));
    EXPECT_FALSE(initially.Wait(0));
}

TEST(OsEvent, AutoResetReleasesOneWaiterPerSet) {
    CEvent event(false);
    std::atomic<int> done{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i) {
        waiters.emplace_back([&] {
            EXPECT_TRUE(event.Wait(OS_WAIT_INFINITE));
            done.fetch_add(1);
        });
    }
    event.Set();
    ASSERT_TRUE(AwaitCount(done, 1));
    // Time for the second waiter to come through by mistake; without it the count could read 1
    // merely because that thread was late.
    TestPause(30);
    EXPECT_EQ(done.load(), 1);
    event.Set();
    ASSERT_TRUE(AwaitCount(done, 2));
    for (std::thread& t : waiters)
        t.join();
    // Two Sets and two released waiters leave nothing over for a third wait.
    EXPECT_FALSE(event.Wait(0));
}

TEST(OsEvent, ManualResetReleasesEveryWaiterUntilReset) {
    CEvent event(true);
    std::atomic<int> done{0};
    std::atomic<int> tids[3] = {};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) {
        waiters.emplace_back([&, i] {
            tids[i] = TestThreadId();
            EXPECT_TRUE(event.Wait(OS_WAIT_INFINITE));
            done.fetch_add(1);
        });
    }
    // One Set releases waiters that are already waiting.
    for (auto& tid : tids) {
        // Each thread stores its id before it waits. Following all three ids until their threads
        // block makes the single Set meet sleeping waiters, not threads that arrive later and find
        // the flag already up.
        EXPECT_TRUE(TestAwait([&] { return tid.load() != 0; }));
        EXPECT_TRUE(TestAwaitBlocked(tid.load()));
    }
    event.Set();
    for (std::thread& t : waiters)
        t.join();
    EXPECT_EQ(done.load(), 3);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_TRUE(event.Wait(0));
    event.Reset();
    EXPECT_FALSE(event.Wait(0));
}

TEST(OsEvent, TimedWaitEndsAtItsTimeOutOrAtTheSet) {
    CEvent event(false);
    auto start = Clock::now();
    EXPECT_FALSE(event.Wait(30));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(30));

    // The capture's initialiser runs on the test thread, so waiter is the id of the thread about
    // to wait, not of the setter.
    std::thread setter([&, waiter = TestThreadId()] {
        TestAwaitBlocked(waiter);
        event.Set();
    });
    start = Clock::now();
    EXPECT_TRUE(event.Wait(10000));
    // Half the time-out: an earlier return can only come from the Set.
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(5000));
    setter.join();
}

}  // namespace
