#include "net/msg/msgqueue.h"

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

struct PerfTable {
    uint32_t current;  // the slot of the latest period
    PerfSlot slots[PERF_SLOTS];
};

CCritSection s_perfLock;                   // leaf: guards the tables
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
    // Under the lock, so a byte counted while another thread opens the next
    // period is never left behind in the old one; the clock is read inside
    // it, so periods only move forward.
    CLockGuard guard(s_perfLock);
    const uint32_t now = TimeGetMs() & PERF_PERIOD_MASK;
    uint32_t current = table->current;
    if (table->slots[current].stamp != now) {
        const uint32_t next = (current + 1) % PERF_SLOTS;
        table->slots[next].total = table->slots[current].total;
        table->slots[next].stamp = now;
        table->current = current = next;
    }
    table->slots[current].total += bytes;
}

uint32_t MsgPerfGetRate(unsigned counter) {
    ASSERT_TEXT(counter < MSG_PERF_COUNTERS, "counter < arrsize(s_tables)");
    const PerfTable* table = &s_tables[counter];
    const uint32_t now = TimeGetMs() & PERF_PERIOD_MASK;
    CLockGuard guard(s_perfLock);
    const uint32_t current = table->current;
    const uint32_t total = table->slots[current].total;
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
    }
}

void MsgPerfCountBlock(unsigned counter, uint32_t bytes) {
    if (PropIsInteractive())
        MsgPerfAdd(counter, bytes + MSG_PERF_PACKET_BYTES);
}
