#include "base/os/win32/exe/w9x/worker.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "base/os/win32/exe/event.h"
#include "base/os/win32/exe/exe.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/prop.h"
#include "testing/testing.h"

namespace {



std::atomic<int> s_handlersDeleted{0};

// Records what it runs; a request of kind GATED waits for the gate after
// leaving the handler's lock, so it holds a worker without holding a lock.
class TestHandler : public CExeWorkHandler {
public:
    static constexpr uintptr_t GATED = 0x8000;

    TestHandler() { AddRef(); }  // the test's own reference
    ~TestHandler() override { s_handlersDeleted.fetch_add(1); }

    void Run(void* request, CCritSection* workerLock, uint32_t) override {
        m_lock.Enter();
        workerLock->Leave();
        uintptr_t value = uintptr_t(request);
        m_order.push_back(value);
        m_threads.push_back(pthread_self());
        if (s_tlsFailWaitCall != 1)
            m_mayBlock.fetch_add(1);
        m_lock.Leave();
        if (value & GATED) {
            m_gatedStarted.fetch_add(1);
            m_gate.Wait(OS_WAIT_INFINITE);
        }
    }
    void FreeRequest(void*) override { m_freed.fetch_add(1); }

    CCritSection m_lock;                // guards the vectors
    std::vector<uintptr_t> m_order;     // requests in the order they ran
    std::vector<pthread_t> m_threads;   // the worker that ran each
    std::atomic<int> m_mayBlock{0};     // requests run on a thread allowed to block
    std::atomic<int> m_freed{0};
    std::atomic<int> m_gatedStarted{0};
    CEvent m_gate{true};
};

class OsWorker : public ::testing::Test {
protected:
    void SetUp() override {
        ExeIoInitialize();
        s_handlersDeleted = 0;
    }
    void TearDown() override { ExeIoShutdown(); }
};

TEST_F(OsWorker, RequestsOfOneHandlerRunInQueueOrder) {
    auto* handler = new TestHandler;
    uint32_t last = 0;
    for (uintptr_t i = 0; i < 300; ++i)
        last = ExeWorkQueue(handler, reinterpret_cast<void*>(i));
    EXPECT_EQ(FileWaitRequest(nullptr, last, OS_WAIT_INFINITE), 1);
    ASSERT_EQ(handler->m_order.size(), 300u);
    for (uintptr_t i = 0; i < 300; ++i)
        ASSERT_EQ(handler->m_order[i], i) << "request " << i << " out of order";
    // Requests are freed after they ran, so an earlier one on the other
    // worker may be freed after the last one completed.
    EXPECT_TRUE(TestAwait([&] { return handler->m_freed.load() == 300; }));
    EXPECT_EQ(handler->m_mayBlock.load(), 0) << "work items run where blocking is refused";
    EXPECT_TRUE(TestAwait([&] { return handler->RefCount() == 1; }));
    ExeWorkHandlerRelease(handler);  // the last reference deletes it
    EXPECT_EQ(s_handlersDeleted.load(), 1);
}

TEST_F(OsWorker, FileWaitSeesCompletionTimeoutsAndUnknownIds) {
    auto* handler = new TestHandler;
    // Two gated requests hold both workers, so the third stays queued.
    uint32_t gated1 = ExeWorkQueue(handler, reinterpret_cast<void*>(TestHandler::GATED));
    ExeWorkQueue(handler, reinterpret_cast<void*>(TestHandler::GATED | 1));
    ASSERT_TRUE(TestAwait([&] { return handler->m_gatedStarted.load() == 2; }));
    uint32_t queued = ExeWorkQueue(handler, reinterpret_cast<void*>(3));

    EXPECT_EQ(FileWaitRequest(nullptr, queued, 0), 0) << "a wait of 0 only tests";
    EXPECT_EQ(FileWaitRequest(nullptr, queued, 10), 0) << "times out, request stays queued";
    EXPECT_EQ(FileWaitRequest(nullptr, gated1, 5), 0) << "a running request is not complete";
    EXPECT_EQ(FileWaitRequest(nullptr, queued + 1000, OS_WAIT_INFINITE), 1)
        << "an id that is not queued has completed";

    std::atomic<int> result{-1};
    std::atomic<int> waiterTid{0};
    std::thread waiter([&] {
        waiterTid = TestThreadId();
        result = FileWaitRequest(nullptr, queued, OS_WAIT_INFINITE);
    });
    EXPECT_TRUE(TestAwait([&] { return waiterTid.load() != 0; }));
    EXPECT_TRUE(TestAwaitBlocked(waiterTid.load()));
    EXPECT_EQ(result.load(), -1);
    handler->m_gate.Set();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(FileWaitRequest(nullptr, gated1, OS_WAIT_INFINITE), 1);
    EXPECT_TRUE(TestAwait([&] { return handler->RefCount() == 1; }));
    ExeWorkHandlerRelease(handler);
}

TEST_F(OsWorker, RequestIdsSkipZeroWhenTheyWrap) {
    auto* handler = new TestHandler;
    ExeWorkSetNextId(0xFFFFFFFF);
    EXPECT_EQ(ExeWorkQueue(handler, nullptr), 0xFFFFFFFFu);
    EXPECT_EQ(ExeWorkQueue(handler, nullptr), 1u);
    EXPECT_EQ(FileWaitRequest(nullptr, 1, OS_WAIT_INFINITE), 1);
    EXPECT_TRUE(TestAwait([&] { return handler->RefCount() == 1; }));
    ExeWorkHandlerRelease(handler);
}

// What the idle procedures of the token test saw.
std::atomic<int> s_inside{0};       // workers inside the idle procedures now
std::atomic<int> s_overlaps{0};     // times two were inside at once
std::atomic<int> s_idleCalls{0};
std::atomic<unsigned> s_workerIds{0};  // bit per worker id seen
std::atomic<int> s_badState{0};     // calls that could block-check or had a context
PropContext s_dummyContext{};

uint32_t TokenIdle(uint32_t, uint32_t workerId) {
    if (s_inside.fetch_add(1) != 0)
        s_overlaps.fetch_add(1);
    s_workerIds.fetch_or(1u << workerId);
    if (s_tlsFailWaitCall != 0 || PropContextGet() != nullptr)
        s_badState.fetch_add(1);
    PropContextSet(&s_dummyContext);  // the worker must clear it after the pass
    for (int i = 0; i < 3; ++i)
        std::this_thread::yield();
    int calls = s_idleCalls.fetch_add(1);
    s_inside.fetch_sub(1);
    // Mostly keep the token, sometimes give it up, so it changes hands.
    return calls % 4 == 0 ? 1 : 0;
}

TEST_F(OsWorker, IdleTokenKeepsIdleProceduresToOneWorkerUnderLoad) {
    s_overlaps = 0;
    s_idleCalls = 0;
    s_workerIds = 0;
    s_badState = 0;
    auto* handler = new TestHandler;
    ExeIdleProcAdd(TokenIdle);
    uint32_t last = 0;
    // Which worker gets the token is up to the scheduler: go on (for at most
    // a few seconds on a loaded machine) until both have had it.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((s_idleCalls.load() < 2000 || s_workerIds.load() != 6) &&
           std::chrono::steady_clock::now() < until) {
        for (uintptr_t i = 0; i < 50; ++i)
            last = ExeWorkQueue(handler, reinterpret_cast<void*>(i));
        FileWaitRequest(nullptr, last, OS_WAIT_INFINITE);
        TestPause(2);
    }
    ExeIdleProcRemove(TokenIdle);
    EXPECT_EQ(s_overlaps.load(), 0);
    EXPECT_EQ(s_badState.load(), 0);
    EXPECT_EQ(s_workerIds.load(), 6u) << "the token passed between workers 1 and 2";
    EXPECT_TRUE(TestAwait([&] { return handler->RefCount() == 1; }));
    ExeWorkHandlerRelease(handler);
}

std::atomic<pthread_t> s_idleThread{};
std::atomic<int> s_busyCalls{0};
std::atomic<int> s_busyMoved{0};  // calls on another thread than the first

uint32_t BusyIdle(uint32_t, uint32_t) {
    pthread_t expected{};
    pthread_t self = pthread_self();
    if (!s_idleThread.compare_exchange_strong(expected, self) && !pthread_equal(expected, self))
        s_busyMoved.fetch_add(1);
    s_busyCalls.fetch_add(1);
    return 0;
}

TEST_F(OsWorker, IdleProcedureAskingForZeroKeepsItsWorkerAndTheOtherServesTheQueue) {
    s_idleThread = pthread_t{};
    s_busyCalls = 0;
    s_busyMoved = 0;
    ExeIdleProcAdd(BusyIdle);
    ASSERT_TRUE(TestAwait([] { return s_busyCalls.load() >= 10; }));
    auto* handler = new TestHandler;
    uint32_t last = 0;
    for (uintptr_t i = 0; i < 50; ++i)
        last = ExeWorkQueue(handler, reinterpret_cast<void*>(i));
    EXPECT_EQ(FileWaitRequest(nullptr, last, OS_WAIT_INFINITE), 1);
    ExeIdleProcRemove(BusyIdle);
    EXPECT_EQ(s_busyMoved.load(), 0);
    for (pthread_t t : handler->m_threads)
        EXPECT_FALSE(pthread_equal(t, s_idleThread.load()));
    EXPECT_TRUE(TestAwait([&] { return handler->RefCount() == 1; }));
    ExeWorkHandlerRelease(handler);
}

std::atomic<int> s_removedCalls{0};

uint32_t CountingIdle(uint32_t, uint32_t) {
    s_removedCalls.fetch_add(1);
    return 1;
}

TEST_F(OsWorker, RemovedIdleProcedureStopsRunning) {
    s_removedCalls = 0;
    ExeIdleProcAdd(CountingIdle);
    ExeIdleProcAdd(CountingIdle);  // registered twice: one removal leaves one
    ASSERT_TRUE(TestAwait([] { return s_removedCalls.load() >= 4; }));
    EXPECT_EQ(ExeIdleProcCount(), 2u);
    ExeIdleProcRemove(CountingIdle);
    EXPECT_EQ(ExeIdleProcCount(), 1u);
    ExeIdleProcRemove(CountingIdle);
    ExeIdleProcRemove(CountingIdle);  // no match: nothing happens
    EXPECT_EQ(ExeIdleProcCount(), 0u);
    TestPause(5);  // a pass that copied the list before the removal may finish
    int seen = s_removedCalls.load();
    TestPause(20);
    EXPECT_EQ(s_removedCalls.load(), seen);
}

TEST_F(OsWorker, DestroyLetsTheQueueDrainAndRefusesWorkUntilStartedAgain) {
    auto* handler = new TestHandler;
    ExeWorkQueue(handler, reinterpret_cast<void*>(TestHandler::GATED));
    uint32_t queued = ExeWorkQueue(handler, reinterpret_cast<void*>(1));
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        s_api.destroy(OS_WAIT_INFINITE);
        destroyed = true;
    });
    TestPause(30);
    EXPECT_FALSE(destroyed.load()) << "destroy waits while requests are queued";
    handler->m_gate.Set();
    destroyer.join();
    EXPECT_EQ(FileWaitRequest(nullptr, queued, 0), 1);
    EXPECT_EQ(handler->m_order.size(), 2u);

    EXPECT_ASSERT(ExeWorkQueue(handler, nullptr), "!s_destroying");
    ExeIoInitialize();  // starts the workers again
    EXPECT_EQ(FileWaitRequest(nullptr, ExeWorkQueue(handler, reinterpret_cast<void*>(2)),
                              OS_WAIT_INFINITE),
              1);
    EXPECT_EQ(handler->m_order.size(), 3u);
    EXPECT_TRUE(TestAwait([&] { return handler->RefCount() == 1; }));
    ExeWorkHandlerRelease(handler);
}

// Runs ExeWaitShutdown on another thread; true when it returned in time.
bool WaitShutdownReturns() {
    std::atomic<bool> returned{false};
    std::thread main([&] {
        ExeWaitShutdown();
        returned = true;
    });
    bool inTime = TestAwait([&] { return returned.load(); });
    if (!inTime)
        ExeSignalShutdown();  // free the thread so the test can end
    main.join();
    return inTime;
}

TEST_F(OsWorker, ShutdownRequestedBeforeTheMainWaitStaysRequested) {
    ExeShutdownReset();
    ExeSignalShutdown();
    ExeIoInitialize();  // starting more of the I/O layer must not forget it
    ExeIoInitialize();
    EXPECT_TRUE(WaitShutdownReturns());

    ExeShutdownReset();
    std::atomic<bool> returned{false};
    std::thread main([&] {
        ExeWaitShutdown();
        returned = true;
    });
    TestPause(20);
    EXPECT_FALSE(returned.load()) << "the main thread waits until a shutdown is asked for";
    ExeSignalShutdown();
    main.join();
    EXPECT_TRUE(returned.load());
    ExeShutdownReset();
}

}  // namespace
