#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "base/os/win32/exe/thread.h"
#include "base/rtl/prop.h"
#include "engine/event/evttest.h"
#include "engine/gr/grtest.h"

namespace {

std::atomic<int> g_messages{0};
std::atomic<int> g_frames{0};
std::atomic<int> g_quits{0};
std::atomic<int> g_shutdowns{0};

void OnMessage(const EventHdr*, const void* data) {
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    g_messages.fetch_add(1);
    if (msg.code == 6)
        EventPostQuit();
    if (msg.code == 7)  // posts to itself while it runs
        EventPost(EventContextGetActive(), 1, 0, nullptr, 0);
    if (msg.code == 8)
        EventTimerAdd(5.0f, [](const EventHdr*, const void*) {}, 0);
}
void OnFrame(const EventHdr*, const void*) {
    g_frames.fetch_add(1);
}
void OnQuit(const EventHdr*, const void*) {
    g_quits.fetch_add(1);
}
void OnStart(const EventHdr*, const void*) {
    EventRegisterHandler(EVENT_MESSAGE, OnMessage, 0);
    EventRegisterHandler(EVENT_FRAME, OnFrame, 0);
    EventRegisterHandler(EVENT_QUIT, OnQuit, 0);
}

class EvtScheduler : public EvtFixture {
protected:
    void SetUp() override {
        EvtFixture::SetUp();
        g_messages = g_frames = g_quits = g_shutdowns = 0;
    }
};

TEST_F(EvtScheduler, SleepResultsFollowTheControlledClock) {
    EXPECT_EQ(EventSchedulerIdle(Now(), 1), EXE_IDLE_NO_WISH);  // no context

    EventContext* context = EventContextCreateBackground(OnStart, 0, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_LE(EventSchedulerIdle(Now(), 1), 16u);  // ran it (start)
    // Nothing pending: it sleeps ten minutes, uncapped.
    EXPECT_EQ(EventSchedulerIdle(Now(), 1), 600000u);
    Advance(1000);
    EXPECT_EQ(EventSchedulerIdle(Now(), 1), 599000u);

    // A post pulls it forward; it runs in the next call.
    EXPECT_EQ(EventPost(context, 1, 1, nullptr, 0), 1);
    EXPECT_LE(EventSchedulerIdle(Now(), 1), 16u);
    EXPECT_EQ(g_messages.load(), 1);

    // A handler that posts to its own context: due again, but already run
    // in this call, so the call returns 0 and the next call runs it.
    EventPost(context, 1, 7, nullptr, 0);
    EXPECT_EQ(EventSchedulerIdle(Now(), 1), 0u);
    EXPECT_EQ(g_messages.load(), 2);
    EventSchedulerIdle(Now(), 1);
    EXPECT_EQ(g_messages.load(), 3);

    // A timer shortens the sleep to its due time.
    EventPost(context, 1, 8, nullptr, 0);
    EventSchedulerIdle(Now(), 1);
    EXPECT_EQ(EventSchedulerIdle(Now(), 1), 5000u);
    Advance(5000);
    EXPECT_LE(EventSchedulerIdle(Now(), 1), 16u);

    EventQuit();
    EventSchedulerIdle(Now(), 1);
    EXPECT_EQ(g_quits.load(), 1);
    EXPECT_EQ(EventContextCount(), 0u);
}

TEST_F(EvtScheduler, InteractiveContextIsPinnedAndNeverSleeps) {
    EventContext* context = EventContextCreate(OnStart, 0, nullptr, nullptr);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(EventSchedulerIdle(Now(), 1), 0u);  // pinned to thread 1
    Advance(16);
    EXPECT_EQ(EventSchedulerIdle(Now(), 1), 0u);
    int frames = g_frames.load();
    EXPECT_EQ(frames, 1);  // started in the first run, framed in the second
    // Another worker meets it at the head and leaves it alone for 1 ms.
    EXPECT_EQ(EventSchedulerIdle(Now(), 2), 1u);
    EXPECT_EQ(g_frames.load(), frames);
    Advance(16);
    EXPECT_EQ(EventSchedulerIdle(Now(), 1), 0u);
    EXPECT_EQ(g_frames.load(), frames + 1);
}

std::atomic<uint64_t> g_counter{0};
uint64_t TestCounter() {
    return g_counter.fetch_add(1000);  // each reading moves 1 us on
}

TEST_F(EvtScheduler, FramePacingHoldsFramesToTheInterval) {
    g_counter = 100000000000ull;  // 100 s: the first frame is long due
    EventSchedulerSetPerfCounter(TestCounter);
    EventSetFrameRate(60);  // 16666 us
    EventContextCreate(OnStart, 0, nullptr, nullptr);
    EXPECT_EQ(EventSchedulerIdle(Now(), 1), 0u);  // start
    int frames = g_frames.load();
    // 10 ms of the frame left: the call yields and runs nothing.
    g_counter += 6666000;
    Advance(16);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(EventSchedulerIdle(Now(), 1), 0u);
    EXPECT_EQ(g_frames.load(), frames);
    // Within the last 250 us the call spins to the frame's start and runs it.
    g_counter += 16666000 - 6666000 - 200000;
    EXPECT_EQ(EventSchedulerIdle(Now(), 1), 0u);
    EXPECT_EQ(g_frames.load(), frames + 1);
    EventSetFrameRate(0);
}

void OnShutdown() {
    g_shutdowns.fetch_add(1);
}

TEST_F(EvtScheduler, QuittingTheInteractiveContextStopsTheOthersAndShutsDownOnce) {
    EventContext* game = EventContextCreate(OnStart, 0, nullptr, nullptr);
    EventContext* files = EventContextCreateBackground(OnStart, 0, nullptr);
    EventSetShutdownCallback(OnShutdown);
    EventSchedulerIdle(Now(), 1);
    EventSchedulerIdle(Now(), 1);
    EXPECT_EQ(EventContextCount(), 2u);
    EXPECT_EQ(EventPost(game, 1, 6, nullptr, 0), 1);  // its handler calls EventPostQuit
    for (int i = 0; i < 5 && EventContextCount(); ++i) {
        Advance(16);
        EventSchedulerIdle(Now(), 1);
    }
    EXPECT_EQ(EventContextCount(), 0u);
    EXPECT_EQ(g_quits.load(), 2);
    EXPECT_EQ(g_shutdowns.load(), 1);
    (void)files;
    ExeWaitShutdown();  // signalled: returns at once
    // With no context left, EventQuit signals shutdown itself.
    ExeShutdownReset();
    EventQuit();
    ExeWaitShutdown();
}

TEST_F(EvtScheduler, GraphicsDeviceIsValidatedAndReleasedWithTheInteractiveContext) {
    GrFakeInstall();
    HGrDevice device = GrDeviceCreate();
    EventContextCreate(OnStart, 0, nullptr, nullptr);
    EventGrSetDevice(device);
    EXPECT_EQ(GrTestValidateCount(device), 1u);
    EXPECT_ASSERT(EventGrSetDevice(device), "!s_grDevice");
    HandleClose(device);
    EXPECT_EQ(IGrDeviceGetCount(), 1u);  // the event system's handle keeps it
    EventQuit();
    EventSchedulerIdle(Now(), 1);
    EXPECT_EQ(EventContextCount(), 0u);
    EXPECT_EQ(IGrDeviceGetCount(), 0u);

    HGrDevice broken = GrDeviceCreate();
    GrTestSetUsable(broken, 0);
    EXPECT_ASSERT(EventGrSetDevice(broken), "Failed to validate Gr device");
    EventGrReleaseDevice();
    HandleClose(broken);
    GrFakeUninstall();
}

// Real workers: the scheduler is one of their idle procedures.
class EvtWorkers : public EvtScheduler {
protected:
    void SetUp() override {
        EvtScheduler::SetUp();
        ExeTimeSetTickProc(nullptr);
        EventSchedulerUseWorkers(true);
    }
    void TearDown() override {
        EventQuit();
        for (int i = 0; i < 5000 && EventContextCount(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(EventContextCount(), 0u);
        EventSchedulerReset();
        ExeShutdownReset();
        ExeIoShutdown();
    }
};

constexpr int PRODUCERS = 8;
constexpr int POSTS = 400;
std::vector<uint32_t> g_received;  // touched only by the context's thread until the count is reached
std::atomic<int> g_receivedCount{0};

void OnProducerMessage(const EventHdr*, const void* data) {
    EventDataMessage msg;
    std::memcpy(&msg, data, sizeof msg);
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(data) + sizeof msg, 4);
    g_received.push_back(msg.source << 16 | value);
    g_receivedCount.fetch_add(1, std::memory_order_release);
}
void OnProducerStart(const EventHdr*, const void*) {
    EventRegisterHandler(EVENT_MESSAGE, OnProducerMessage, 0);
}

TEST_F(EvtWorkers, ManyThreadsPostIntoASleepingContextInOrder) {
    g_received.clear();
    g_receivedCount = 0;
    EventContext* context = EventContextCreateBackground(OnProducerStart, 0, nullptr);
    ASSERT_NE(context, nullptr);
    std::vector<std::thread> producers;
    for (uint32_t p = 1; p <= PRODUCERS; ++p) {
        producers.emplace_back([context, p] {
            for (uint32_t i = 0; i < POSTS; ++i) {
                EXPECT_EQ(EventPost(context, p, 0, &i, 4), 1);
                if (i % 64 == 0)  // let the context fall asleep between bursts
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    for (auto& t : producers)
        t.join();
    for (int i = 0; i < 5000 && g_receivedCount.load(std::memory_order_acquire) < PRODUCERS * POSTS; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(g_receivedCount.load(std::memory_order_acquire), PRODUCERS * POSTS);
    std::vector<uint32_t> next(PRODUCERS + 1, 0);
    for (uint32_t v : g_received) {
        uint32_t p = v >> 16, i = v & 0xFFFF;
        ASSERT_EQ(i, next[p]) << "producer " << p;
        ++next[p];
    }
}

TEST_F(EvtWorkers, TheInteractiveContextRunsOnOneWorker) {
    static std::atomic<pthread_t> s_thread;
    static std::atomic<int> s_otherThread{0};
    static std::atomic<int> s_runs{0};
    s_thread = pthread_t();
    s_otherThread = 0;
    s_runs = 0;
    EventContextCreate(
        [](const EventHdr*, const void*) {
            s_thread = pthread_self();
            EventRegisterHandler(EVENT_FRAME, [](const EventHdr*, const void*) {
                if (!pthread_equal(s_thread.load(), pthread_self()))
                    s_otherThread.fetch_add(1);
                s_runs.fetch_add(1);
            }, 0);
        },
        0, nullptr, nullptr);
    for (int i = 0; i < 5000 && s_runs.load() < 50; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(s_runs.load(), 50);
    EXPECT_EQ(s_otherThread.load(), 0);
}

TEST_F(EvtWorkers, TheWorkerThatPumpsTheInteractiveContextIsTheGameThreadUntilItEnds) {
    static std::atomic<int> s_elsewhere{0};
    static std::atomic<int> s_runs{0};
    s_elsewhere = 0;
    s_runs = 0;
    EventContextCreate(
        [](const EventHdr*, const void*) {
            EventRegisterHandler(EVENT_FRAME, [](const EventHdr*, const void*) {
                if (!ThreadIsGameThread())
                    s_elsewhere.fetch_add(1);
                s_runs.fetch_add(1);
            }, 0);
        },
        0, nullptr, nullptr);
    EXPECT_TRUE(TestAwait([] { return s_runs.load() >= 20; }));
    EXPECT_EQ(s_elsewhere.load(), 0);
    EXPECT_FALSE(ThreadIsGameThread());  // the test's own thread is not it
    EventQuit();
    EXPECT_TRUE(TestAwait([] { return EventContextCount() == 0; }));
    EXPECT_TRUE(ThreadIsGameThread());  // given up with the context
}

}  // namespace
