#include "net/msg/msgqueue.h"

#include <atomic>
#include <limits>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/lock.h"
#include "base/rtl/array.h"
#include "base/rtl/list.h"
#include "base/rtl/prop.h"
#include "base/rtl/time.h"
#include "net/msg/msgint.h"

namespace {

constexpr uint32_t PERF_SLOTS = 8;
constexpr uint32_t PERF_PERIOD_MASK = ~uint32_t(511);  // periods of 512 ms
constexpr uint32_t PERF_MAX_AGE_MS = 4096;
constexpr unsigned PROP_CONNS_CHUNK = 64;

struct PerfSlot {
    uint32_t stamp;  // the period's start, rounded to 512 ms
    uint32_t total;  // every byte counted up to the period's end
};

// Counting takes no lock: a block whose period is the current one only
// adds to the running total. The total of the current slot is that running
// total; a slot's own total is written when the next period opens, so the
// bytes of every block land exactly once, in the period open when they were
// added (one counted while another thread opens the next period lands in
// the new one, never in a closed slot).
struct PerfTable {
    std::atomic<uint32_t> stamp;  // the current slot's stamp, read without the lock
    std::atomic<uint32_t> total;  // every byte counted so far
    uint32_t current;             // the slot of the latest period; under the lock
    PerfSlot slots[PERF_SLOTS];   // under the lock; the current one's total is `total`
};

CCritSection s_perfLock;                   // leaf: guards period switches and rate reads
PerfTable s_tables[MSG_PERF_COUNTERS];     // 0 received, 1 sent

struct MsgProp {
    CArray<MsgConn*> msgConns{PROP_CONNS_CHUNK};  // by player id
};

void* MsgPropCreate() {
    return new MsgProp;
}

void MsgPropDestroy(void* record) {
    delete static_cast<MsgProp*>(record);
}

}  // namespace

struct MsgQueue {
    CListDecl<MsgConn, &MsgConn::queueLink> conns;  // with bytes to flush, in send order
    uint32_t lastFlushMs;
    uint32_t flushMs;
};

MsgQueue* MsgQueueCreate(uint32_t flushMs) {
    MsgQueue* queue = new MsgQueue;
    queue->flushMs = flushMs;
    queue->lastFlushMs = TimeGetMs() - flushMs - 1;  // the first flush is due at once
    return queue;
}

void MsgQueueDestroy(MsgQueue* queue) {
    if (!queue)
        return;
    queue->conns.UnlinkAll();
    delete queue;
}

void MsgQueueSetFlushMs(MsgQueue* queue, uint32_t flushMs) {
    ASSERT(queue);
    queue->flushMs = flushMs;
}

float MsgQueueGetWaitSeconds(const MsgQueue* queue) {
    ASSERT(queue);
    if (queue->conns.IsEmpty())
        return std::numeric_limits<float>::infinity();
    // Signed: the clock wraps, and an overdue queue waits a negative time.
    const int32_t ms = int32_t(queue->flushMs + queue->lastFlushMs - TimeGetMs());
    return float(ms) * 0.001f;
}

void MsgQueueFlush(MsgQueue* queue) {
    MsgQueue* msgQ = queue;
    ASSERT(msgQ);
    if (msgQ->conns.IsEmpty())
        return;
    msgQ->lastFlushMs = TimeGetMs();
    for (MsgConn* conn : msgQ->conns) {
        MsgConnFlushIfPending(conn);
        msgQ->conns.Unlink(conn);
    }
}

void MsgQueueFrame(MsgQueue* queue, uint32_t flushMs) {
    MsgQueueSetFlushMs(queue, flushMs);
    if (MsgQueueGetWaitSeconds(queue) <= 0)
        MsgQueueFlush(queue);
}

void MsgQueueListConn(MsgQueue* queue, MsgConn* conn) {
    ASSERT(queue);
    ASSERT(conn);
    // Already last after the previous message: nothing moves.
    if (queue->conns.Tail() != conn)
        queue->conns.InsertTail(conn);
}

void MsgPropRegister() {
    PropRegisterCreate(PROP_SLOT_MSGPROP, MsgPropCreate);
    PropRegisterDestroy(PROP_SLOT_MSGPROP, MsgPropDestroy);
}

void MsgPropRemoveConn(MsgConn* conn, uint32_t playerId) {
    MsgConn* msgConn = conn;
    MsgProp* prop = static_cast<MsgProp*>(PropGet(PROP_SLOT_MSGPROP));
    ASSERT(prop);
    ASSERT(playerId < prop->msgConns.Count());
    ASSERT(prop->msgConns[playerId] == msgConn);
    prop->msgConns[playerId] = nullptr;
}

void MsgPerfAdd(unsigned counter, uint32_t bytes) {
    ASSERT_TEXT(counter < MSG_PERF_COUNTERS, "counter < arrsize(s_tables)");
    PerfTable* table = &s_tables[counter];
    if (table->stamp.load(std::memory_order_relaxed) != (TimeGetMs() & PERF_PERIOD_MASK)) {
        // A new period. The clock is read again under the lock, so periods
        // only move forward, and a thread that switched meanwhile is seen.
        CLockGuard guard(s_perfLock);
        const uint32_t now = TimeGetMs() & PERF_PERIOD_MASK;
        if (table->stamp.load(std::memory_order_relaxed) != now) {
            const uint32_t current = table->current;
            const uint32_t next = (current + 1) % PERF_SLOTS;
            table->slots[current].total = table->total.load(std::memory_order_relaxed);
            table->slots[next].stamp = now;
            table->current = next;
            table->stamp.store(now, std::memory_order_relaxed);
        }
    }
    table->total.fetch_add(bytes, std::memory_order_relaxed);
}

uint32_t MsgPerfGetRate(unsigned counter) {
    ASSERT_TEXT(counter < MSG_PERF_COUNTERS, "counter < arrsize(s_tables)");
    PerfTable* table = &s_tables[counter];
    const uint32_t now = TimeGetMs() & PERF_PERIOD_MASK;
    CLockGuard guard(s_perfLock);
    const uint32_t current = table->current;
    const uint32_t total = table->total.load(std::memory_order_relaxed);
    for (uint32_t k = 1; k < PERF_SLOTS; ++k) {
        const PerfSlot* slot = &table->slots[(current + k) % PERF_SLOTS];
        const uint32_t age = now - slot->stamp;
        if (age > PERF_MAX_AGE_MS)
            continue;
        if (!age)
            return 0;
        return uint32_t(uint64_t(total - slot->total) * 1000 / age);
    }
    return 0;
}

void MsgPerfReset() {
    CLockGuard guard(s_perfLock);
    for (PerfTable& table : s_tables) {
        table.current = 0;
        for (PerfSlot& slot : table.slots)
            slot = PerfSlot{};
        table.stamp.store(0, std::memory_order_relaxed);
        table.total.store(0, std::memory_order_relaxed);
    }
}

void MsgPerfCountBlock(unsigned counter, uint32_t bytes) {
    if (PropIsInteractive())
        MsgPerfAdd(counter, bytes + MSG_PERF_PACKET_BYTES);
}
