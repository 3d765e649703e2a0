/*
 * Checks the lock's recursion, exclusion between threads, misuse assertions, Destroy and Init
 * cycle, and scope guard, using real threads. What a helper thread finds comes back through
 * atomics while it still runs, or through plain locals read only after join. Each test leaves its
 * lock as often as it entered it, since a lock must be free when its owner is done.
 */
#include "base/os/win32/exe/lock.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/os/win32/exe/errdump/errassert.h"
#include "testing/testing.h"

namespace {

// constinit stops the build if the constructor ceases to be constant.
constinit CCritSection s_global;  // usable before any constructor runs


TEST(OsLock, RecursiveForTheOwnerExclusiveForOthers) {
    CCritSection lock;
    EXPECT_EQ(lock.Enter(), 0);
    EXPECT_EQ(lock.Enter(), 0);
    std::atomic<bool> entered{false};
    std::atomic<int> otherTid{0};
    std::thread other([&] {
        // Stored before Enter, because the thread then blocks and the main thread needs the id to
        // see it waiting.
        otherTid = TestThreadId();
        lock.Enter();
        entered = true;
        lock.Leave();
    });
    EXPECT_TRUE(TestAwait([&] { return otherTid.load() != 0; }));
    EXPECT_TRUE(TestAwaitBlocked(otherTid.load())) << "the other thread waits for the lock";
    EXPECT_FALSE(entered);
    EXPECT_EQ(lock.Leave(), 0);
    // Depth is now 1, not 0; the pause gives the waiter time to slip in if the lock were wrongly
    // released.
    TestPause(20);
    EXPECT_FALSE(entered) << "one Leave of two must keep the lock";
    EXPECT_EQ(lock.Leave(), 0);
    other.join();
    EXPECT_TRUE(entered);
}

TEST(OsLock, GuardsSharedDataUnderContention) {
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                s_global.Enter();
                // The nested Enter means only the second Leave frees the lock. 4 threads times
                // 20000 rounds give 80000; a lost increment would give less.
                s_global.Enter();
                ++counter;
                s_global.Leave();
                s_global.Leave();
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(counter, 80000);
}

TEST(OsLock, LeaveByAThreadThatDoesNotHoldItAsserts) {
    CCritSection lock;
    // A free lock has owner 0, which matches no thread because thread numbers start at 1.
    EXPECT_ASSERT(lock.Leave(), "Leave of a lock the thread does not hold");
    lock.Enter();
    std::string text;
    std::thread other([&] {
        // Caught inside the thread, since an exception that escapes a std::thread ends the
        // process.
        try {
            lock.Leave();
        } catch (const ErrAssertFailure& failure) {
            text = failure.expression;
        }
    });
    other.join();
    EXPECT_EQ(text, "Leave of a lock the thread does not hold");
    // The refused Leave asserted before changing the depth, so this single Leave still balances
    // the Enter.
    lock.Leave();
}

TEST(OsLock, DestroyedLockRefusesUntilInitAgain) {
    CCritSection lock;
    lock.Destroy();
    EXPECT_ASSERT(lock.Enter(), "Enter of a destroyed lock");
    EXPECT_EQ(lock.Init(), &lock);
    EXPECT_EQ(lock.Enter(), 0);
    EXPECT_EQ(lock.Enter(), 0);  // still recursive after Init
    lock.Leave();
    lock.Leave();
}

TEST(OsLock, GuardHoldsForItsScopeAndIsHeldAnswersPerThread) {
    CCritSection lock;
    // A function that expects its caller to hold the lock asserts it.
    auto expectsLock = [&] { ASSERT(lock.IsHeld()); };
    EXPECT_ASSERT(expectsLock(), "lock.IsHeld()");
    {
        CLockGuard guard(lock);
        EXPECT_TRUE(lock.IsHeld());
        expectsLock();
        // Starts true, so false afterwards proves the thread asked.
        bool heldThere = true;
        std::thread other([&] { heldThere = lock.IsHeld(); });
        other.join();
        EXPECT_FALSE(heldThere);
    }
    EXPECT_FALSE(lock.IsHeld());
    // The guard leaves on an exception too.
    try {
        CLockGuard guard(lock);
        throw 1;
    } catch (int) {
    }
    EXPECT_FALSE(lock.IsHeld());
}

}  // namespace
