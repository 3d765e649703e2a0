// Beside the message connections: the send queue, the message properties of
// each property context, and the traffic counters.
//
// The send queue batches outgoing messages. A connection attached to a
// queue (MsgConnSetQueue) is listed in it after every message it sends; the
// owner calls MsgQueueFlush once MsgQueueGetWaitSeconds reaches 0, which
// writes every listed connection's buffer and empties the list. A new queue
// is due at once; an empty queue is never due (+infinity). A connection
// whose 1460-byte buffer fills flushes itself in between. The game client
// sets the interval each frame from the server's "MsgQueueFlushMs" setting
// (MsgQueueFrame does both steps).
//
// The message properties (slot 9 of the property context) keep a table of
// connections by player id; nothing in this client adds to it, and a
// connection destroyed with a player id is removed from it.
//
// The traffic counters count the bytes read (counter 0) and written
// (counter 1) by the interactive context's connections, 52 bytes of packet
// overhead added per block, in a ring of eight 512 ms periods; the rate is
// taken over the oldest period of at most 4096 ms that the ring still
// covers.
//
// Locking. The queue and the properties belong to the game thread. The
// counters may be fed from any thread; their lock (a leaf) guards them,
// one short hold per block read or written.
#pragma once

#include <cstdint>

struct MsgConn;
struct MsgQueue;

inline constexpr uint32_t MSG_PERF_COUNTERS = 2;
inline constexpr uint32_t MSG_PERF_PACKET_BYTES = 52;  // counted per block

MsgQueue* MsgQueueCreate(uint32_t flushMs);
// Unlists every connection (their bytes stay in their buffers); null ignored.
void MsgQueueDestroy(MsgQueue* queue);
void MsgQueueSetFlushMs(MsgQueue* queue, uint32_t flushMs);
// Seconds until a flush is due, negative when overdue; +infinity when no
// connection is listed.
float MsgQueueGetWaitSeconds(const MsgQueue* queue);
void MsgQueueFlush(MsgQueue* queue);
// The owner's step each frame: sets the interval and flushes when due.
void MsgQueueFrame(MsgQueue* queue, uint32_t flushMs);

// Slot 9 of every property context.
void MsgPropRegister();
void MsgPropRemoveConn(MsgConn* conn, uint32_t playerId);

void MsgPerfAdd(unsigned counter, uint32_t bytes);
// Bytes per second.
uint32_t MsgPerfGetRate(unsigned counter);
// Back to the state at start (tests).
void MsgPerfReset();
