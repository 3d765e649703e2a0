#include "net/msg/msgqueue.h"

#include <atomic>
#include <cmath>
#include <thread>

#include "base/os/win32/exe/time.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "net/msg/msgconn.h"
#include "net/msg/msgtest.h"
#include "testing/testing.h"
#include "tools/msgpeer/msgpeer.h"

using msgtest::Record;

namespace {

constexpr uint32_t QUEUE_PROTOCOL = 0x4D20;

// The clock under TimeGetMs, moved by the tests.
std::atomic<uint32_t> s_tick{1000};
uint32_t TestTick() {
    return s_tick.load();
}

class MsgQueueTest : public ::testing::Test {
protected:
    MsgQueueTest() {
        ExeTimeSetTickProc(TestTick);
        msgtest::RegisterChannel(QUEUE_PROTOCOL);
        MsgPerfReset();
    }
    ~MsgQueueTest() override {
        MsgChannelUnregister(QUEUE_PROTOCOL, 0);
        ExeTimeSetTickProc(nullptr);
        MsgPerfReset();
    }
    // Moves the clock to the start of a 512 ms period.
    void AlignPeriod() {
        const uint32_t now = TimeGetMs();
        s_tick += (512 - now % 512) % 512;
    }
};

}  // namespace

TEST_F(MsgQueueTest, FlushesOncePerIntervalAndOnlyWhatWaits) {
    CMprSession session(MprConfig{});
    uint32_t bytes;
    const uint8_t* params = MsgConnGetDhParams(&bytes);
    std::vector<uint8_t> opening;
    auto capture = [](void* user, const void* data, uint32_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(user);
        v->insert(v->end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
    };
    MsgConn* conn =
        MsgConnCreateOnWriter(capture, &opening, QUEUE_PROTOCOL, nullptr, bytes, params, 0, nullptr);
    ASSERT_TRUE(session.Receive(opening.data(), opening.size()));
    std::vector<uint8_t> key = session.TakeOutput();
    ASSERT_EQ(MsgConnReceive(conn, key.data(), uint32_t(key.size()), nullptr), 1);
    opening.clear();

    MsgQueue* queue = MsgQueueCreate(16);
    MsgConnSetQueue(conn, queue);
    EXPECT_TRUE(std::isinf(MsgQueueGetWaitSeconds(queue)));
    const Record ping = Record(1).Word(7);
    MsgConnSend(conn, ping.Size(), ping.Data());
    // A new queue is due at once.
    EXPECT_LT(MsgQueueGetWaitSeconds(queue), 0.0f);
    MsgQueueFrame(queue, 16);
    EXPECT_EQ(opening.size(), 6u);
    EXPECT_EQ(MsgConnGetPendingBytes(conn), 0u);
    EXPECT_TRUE(std::isinf(MsgQueueGetWaitSeconds(queue)));

    // The next message waits for the interval, which the owner may change.
    MsgConnSend(conn, ping.Size(), ping.Data());
    EXPECT_FLOAT_EQ(MsgQueueGetWaitSeconds(queue), 0.016f);
    s_tick += 10;
    MsgQueueFrame(queue, 16);
    EXPECT_EQ(opening.size(), 6u);
    MsgQueueFrame(queue, 10);
    EXPECT_EQ(opening.size(), 12u);
    ASSERT_TRUE(session.Receive(opening.data(), opening.size()));
    EXPECT_EQ(session.Received().size(), 2u);

    // An empty flush keeps the time of the last one.
    s_tick += 100;
    MsgQueueFlush(queue);
    MsgConnSend(conn, ping.Size(), ping.Data());
    EXPECT_LT(MsgQueueGetWaitSeconds(queue), 0.0f);
    // Destroying the queue leaves the bytes in the connection.
    MsgQueueDestroy(queue);
    EXPECT_EQ(MsgConnGetPendingBytes(conn), 6u);
    MsgConnDestroy(conn, 0, 0);
    EXPECT_ASSERT(MsgQueueFlush(nullptr), "msgQ");
    MsgQueueDestroy(nullptr);
}

TEST_F(MsgQueueTest, RatesOverTheRing) {
    AlignPeriod();
    EXPECT_EQ(MsgPerfGetRate(0), 0u);
    MsgPerfAdd(0, 0);
    s_tick += 1024;
    MsgPerfAdd(0, 10000);
    // Only the current period holds traffic: no older slot to measure from.
    MsgPerfAdd(1, 500);
    EXPECT_EQ(MsgPerfGetRate(1), 0u);
    EXPECT_EQ(MsgPerfGetRate(0), 10000u * 1000u / 1024u);
    // Still within 4096 ms of the first slot.
    s_tick += 2048;
    EXPECT_EQ(MsgPerfGetRate(0), 10000u * 1000u / 3072u);
    // Quiet for more than 4096 ms: no rate.
    s_tick += 4096;
    EXPECT_EQ(MsgPerfGetRate(0), 0u);
    EXPECT_ASSERT(MsgPerfGetRate(2), "counter < arrsize(s_tables)");
    EXPECT_ASSERT(MsgPerfAdd(2, 1), "counter < arrsize(s_tables)");
}

// Counters fed from several threads lose no byte across period switches.
TEST_F(MsgQueueTest, CountersTakeBytesFromAnyThread) {
    AlignPeriod();
    MsgPerfAdd(0, 0);  // the period the rate is measured from: nothing in it
    const uint32_t start = TimeGetMs();
    s_tick += 512;
    std::atomic<bool> go{false};
    auto feed = [&] {
        while (!go.load()) {
        }
        for (int i = 0; i < 2000; ++i)
            MsgPerfAdd(0, 3);
    };
    std::thread a(feed), b(feed);
    go = true;
    for (int i = 0; i < 6; ++i) {
        s_tick += 100;  // switch periods while they count
        std::this_thread::yield();
    }
    a.join();
    b.join();
    // Every byte counted since the first period shows in the rate.
    ASSERT_EQ(TimeGetMs() - start, 1112u);
    EXPECT_EQ(MsgPerfGetRate(0), 12000u * 1000u / 1024u);
}

TEST_F(MsgQueueTest, ConnectionsCountTheirTrafficInTheInteractiveContext) {
    AlignPeriod();
    MsgPerfAdd(0, 0);
    MsgPerfAdd(1, 0);
    uint32_t bytes;
    const uint8_t* params = MsgConnGetDhParams(&bytes);
    MsgConn* conn = MsgConnCreate(nullptr, QUEUE_PROTOCOL, nullptr, bytes, params, 0, nullptr);
    const uint8_t code[] = {2, 6, 1, 0, 0, 0};
    s_tick += 512;
    EXPECT_EQ(MsgConnReceive(conn, code, sizeof code, nullptr), 0);
    EXPECT_EQ(MsgPerfGetRate(0), (6u + 52u) * 1000u / 512u);

    // A context that is not interactive counts nothing.
    PropContext* worker = PropContextCreate(0);
    worker->nonInteractive = 1;
    PropContextSet(worker);
    EXPECT_EQ(MsgConnReceive(conn, code, sizeof code, nullptr), 0);
    PropContextSet(nullptr);
    PropContextDestroy(worker);
    EXPECT_EQ(MsgPerfGetRate(0), (6u + 52u) * 1000u / 512u);
    MsgConnDestroy(conn, 0, 0);
}

// No part of this client lists connections by player id; removing one that
// is not listed is a program fault.
TEST_F(MsgQueueTest, PropertiesRemoveOnlyListedConnections) {
    PropContext* context = PropContextCreate(PROP_CONTEXT_INTERACTIVE);
    PropContextSet(context);
    ASSERT_NE(PropGet(PROP_SLOT_MSGPROP), nullptr);
    int dummy;
    EXPECT_ASSERT(MsgPropRemoveConn(reinterpret_cast<MsgConn*>(&dummy), 3),
                  "playerId < prop->msgConns.Count()");
    PropContextSet(nullptr);
    PropContextDestroy(context);
    PropContext* bare = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
    PropContextSet(bare);
    EXPECT_ASSERT(MsgPropRemoveConn(reinterpret_cast<MsgConn*>(&dummy), 3), "prop");
    PropContextSet(nullptr);
    PropContextDestroy(bare);
}
