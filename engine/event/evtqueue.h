// Event queues: variable-size records back to back in chained buffers.
//
// A record is a 4-byte header {u16 id, u16 bytes} and its data, padded to a
// multiple of 4 from its buffer's data start; bit 15 of the id
// (EVENT_QUEUE_SOURCE_FLAG) marks a record from the context's own source. A
// record never spans two buffers. Buffers live in one of three places:
// queued (posted, not yet taken), a reader's private list (taken, being
// read) or recycled (empty, reused by the next post that fits, freed when a
// read begins). A new buffer holds max(record, 8192) bytes rounded up to
// 1024.
//
// Posting copies once under the queue's lock and never blocks on a reader: a
// reader takes over every buffer queued when its read begins, reads them
// without the lock, and hands what it left unread back to the front of the
// queue when it ends, so posts made meanwhile wait for the next read and
// order is kept.
//
// A quit record (id 6) closes the queue: it is still written, every later
// post fails. The length field is 16 bits: a record of more than 65535 data
// bytes is refused with a log line, never cut.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/lock.h"
#include "base/rtl/list.h"

inline constexpr uint32_t EVENT_QUEUE_SOURCE_FLAG = 0x8000;
inline constexpr uint32_t EVENT_QUEUE_MAX_BYTES = 0xFFFF;
inline constexpr uint32_t EVENT_QUEUE_BUFFER_BYTES = 8192;

enum : uint32_t {
    EVENT_QUEUE_CLOSED = 1,
    EVENT_QUEUE_STAMP_SOURCE = 2,
};

struct EventQueueBuf {
    CListLink link;
    uint8_t* curr;      // read position
    uint8_t* term;      // write end
    uint32_t dataSize;  // capacity of the data that follow the header
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};
using EventQueueBufList = CListDecl<EventQueueBuf, &EventQueueBuf::link>;

struct EventQueue;

struct EventQueueReader {
    EventQueue* queue = nullptr;
    CListLink link;
    EventQueueBufList bufs;  // taken over from the queue, read in order
};

struct EventQueue {
    uint32_t flags = 0;
    CListDecl<EventQueueReader, &EventQueueReader::link> readers;
    EventQueueBufList queued;
    EventQueueBufList recycled;
    CCritSection lock;
};

void EventQueueInit(EventQueue* queue);
void EventQueueDestroy(EventQueue* queue);
void EventQueueSetSourceFlag(EventQueue* queue, bool on);
// 1, or 0 when the queue is closed or the record too large.
int EventQueuePush(EventQueue* queue, uint32_t id, uint32_t bytes, const void* data,
                   uint32_t bytes2, const void* data2, bool source);
int EventQueuePush(EventQueue* queue, uint32_t id, uint32_t bytes, const void* data);
int EventQueuePushMessage(EventQueue* queue, uint32_t source, uint32_t code, unsigned count,
                          const uint32_t* sizes, const void* const* parts);
// Parses recording records into the queue; *bytes becomes the bytes
// consumed. 0 when a push failed.
int EventQueuePushLog(EventQueue* queue, const void* data, uint32_t* bytes);
int EventQueueIsEmpty(EventQueue* queue);
uint32_t EventQueueBytes(EventQueue* queue);

void EventQueueBeginRead(EventQueueReader* reader, EventQueue* queue);
const void* EventQueueNext(EventQueueReader* reader, uint32_t* id, uint32_t* bytes,
                           bool* source);
// The record just returned is returned again by the next EventQueueNext.
void EventQueueUnread(EventQueueReader* reader, uint32_t id, uint32_t bytes, bool source);
void EventQueueEndRead(EventQueueReader* reader);
