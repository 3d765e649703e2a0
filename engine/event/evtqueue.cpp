/*
 * Moves variable-size event records from posting code to a reader through chained buffers. The
 * single, message and log pushes all end in one routine that builds the header and copies the
 * parts under the queue's lock. A read runs as begin, next and end: begin takes over the queued
 * buffers, next walks them and locks only to recycle a spent one, and end returns the rest to the
 * front. Buffers move between lists through their one embedded link, so a buffer sits in a single
 * list at a time.
 */
#include "engine/event/evtqueue.h"

#include <cstring>
#include <new>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/rtl/log.h"
#include "engine/event/event.h"
#include "engine/event/evtlog.h"

namespace {

// Rounds up to a multiple of 4: 7 becomes 8, and 8 stays 8.
uint32_t Align4(uint32_t bytes) {
    return (bytes + 3) & ~3u;
}

// Header and data share one block, with the data directly behind the header. A need of 104 gives
// 8192 data bytes and a need of 9004 gives 9216. The capacity is therefore a multiple of 4, which
// Reserve's fit test depends on.
EventQueueBuf* BufAlloc(uint32_t need) {
    uint32_t size = need > EVENT_QUEUE_BUFFER_BYTES ? need : EVENT_QUEUE_BUFFER_BYTES;
    size = (size + 1023) & ~1023u;
    void* block = MEMALLOC(sizeof(EventQueueBuf) + size, 0);
    auto* buf = ::new (block) EventQueueBuf;
    buf->curr = buf->term = buf->Data();
    buf->dataSize = size;
    return buf;
}

// The header was built by placement new, so its destructor has to be called by hand before the
// memory is released.
void BufFree(EventQueueBuf* buf) {
    buf->~EventQueueBuf();
    MemFree(buf);
}

void FreeAll(EventQueueBufList* list) {
    while (EventQueueBuf* buf = list->Head())
        BufFree(buf);  // the link's destructor unlinks it
}

// Room for need bytes at the end of the queue: the last queued buffer, a
// recycled one that fits (first fit), or a new one. Under the lock.
EventQueueBuf* Reserve(EventQueue* queue, uint32_t need) {
    ASSERT(queue->lock.IsHeld());
    EventQueueBuf* buf = queue->queued.Tail();
    // need is not rounded up here, yet the padded end fits too, because the write offset and the
    // capacity are both multiples of 4.
    if (buf && buf->term + need <= buf->Data() + buf->dataSize)
        return buf;
    buf = nullptr;
    for (EventQueueBuf* r : queue->recycled) {
        if (r->dataSize >= need) {
            buf = r;
            break;
        }
    }
    // A recycled buffer still has the positions of its last use, so both are rewound before it
    // takes a record.
    if (buf)
        buf->curr = buf->term = buf->Data();
    else
        buf = BufAlloc(need);
    ASSERT(buf->dataSize >= need);
    // For a recycled buffer this insert also takes it off the recycled list, since both lists use
    // the same link.
    queue->queued.InsertTail(buf);
    return buf;
}

// Writes one record of the given parts; the queue's lock is taken here.
int PushParts(EventQueue* queue, uint32_t id, bool source, unsigned count,
              const uint32_t* sizes, const void* const* parts) {
    ASSERT_TEXT(id < EVENT_QUEUE_SOURCE_FLAG, "hdr.id < SOURCE_FLAG");
    // Summed in 64 bits so that large 32-bit sizes cannot wrap around and pass the limit below.
    uint64_t total = 0;
    for (unsigned i = 0; i < count; ++i)
        total += sizes[i];
    if (total > EVENT_QUEUE_MAX_BYTES) {
        // The length field cannot carry it: a cut event would be delivered as
        // if whole, so it is refused.
        LogMsg(2, "Event %u of %llu bytes refused: larger than %u bytes", id,
               (unsigned long long)total, EVENT_QUEUE_MAX_BYTES);
        return 0;
    }
    uint16_t hdr[2] = {uint16_t(id | (source ? EVENT_QUEUE_SOURCE_FLAG : 0)), uint16_t(total)};

    CLockGuard guard(queue->lock);
    if (queue->flags & EVENT_QUEUE_CLOSED)
        return 0;
    // The queue is closed and the quit record written under one hold of the lock, so no other post
    // can land behind it.
    if (id == EVENT_QUIT)
        queue->flags |= EVENT_QUEUE_CLOSED;
    EventQueueBuf* buf = Reserve(queue, 4 + uint32_t(total));
    uint8_t* p = buf->term;
    std::memcpy(p, hdr, 4);
    p += 4;
    for (unsigned i = 0; i < count; ++i) {
        if (sizes[i])
            std::memcpy(p, parts[i], sizes[i]);
        p += sizes[i];
    }
    // The write end moves to the next multiple of 4 from the data start. Three data bytes end at
    // offset 7, so the next record starts at 8.
    buf->term = buf->Data() + Align4(uint32_t(p - buf->Data()));
    return 1;
}

}  // namespace

void EventQueueInit(EventQueue* queue) {
    queue->flags = 0;
    queue->lock.Init();
}

// Takes no lock, so nothing else may be using the queue by now. Buffers held by a reader are not
// in these two lists and are not freed here.
void EventQueueDestroy(EventQueue* queue) {
    FreeAll(&queue->queued);
    FreeAll(&queue->recycled);
    queue->readers.UnlinkAll();
}

void EventQueueSetSourceFlag(EventQueue* queue, bool on) {
    CLockGuard guard(queue->lock);
    if (on)
        queue->flags |= EVENT_QUEUE_STAMP_SOURCE;
    else
        queue->flags &= ~EVENT_QUEUE_STAMP_SOURCE;
}

int EventQueuePush(EventQueue* queue, uint32_t id, uint32_t bytes, const void* data,
                   uint32_t bytes2, const void* data2, bool source) {
    ASSERT(!bytes || data);
    ASSERT(!bytes2 || data2);
    const uint32_t sizes[2] = {bytes, bytes2};
    const void* parts[2] = {data, data2};
    return PushParts(queue, id, source, 2, sizes, parts);
}

int EventQueuePush(EventQueue* queue, uint32_t id, uint32_t bytes, const void* data) {
    return EventQueuePush(queue, id, bytes, data, 0, nullptr,
                          (queue->flags & EVENT_QUEUE_STAMP_SOURCE) != 0);
}

// Puts a prefix of code, source and payload length before the parts and posts the whole as one
// EVENT_MESSAGE record. The parts are only pointed to until PushParts copies them, so the local
// arrays suffice.
int EventQueuePushMessage(EventQueue* queue, uint32_t source, uint32_t code, unsigned count,
                          const uint32_t* sizes, const void* const* parts) {
    enum { MAX_PARTS = 8 };
    ASSERT(count < MAX_PARTS);
    uint64_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        ASSERT(!sizes[i] || parts[i]);
        total += sizes[i];
    }
    // The prefix counts towards the limit: with its 12 bytes, 65523 bytes of payload still fit and
    // 65524 are refused.
    if (total + sizeof(EventDataMessage) > EVENT_QUEUE_MAX_BYTES) {
        LogMsg(2, "Message %u of %llu bytes refused: larger than %u bytes", code,
               (unsigned long long)total, EVENT_QUEUE_MAX_BYTES - unsigned(sizeof(EventDataMessage)));
        return 0;
    }
    EventDataMessage prefix = {code, source, uint32_t(total)};
    uint32_t allSizes[MAX_PARTS + 1] = {sizeof prefix};
    const void* allParts[MAX_PARTS + 1] = {&prefix};
    for (unsigned i = 0; i < count; ++i) {
        allSizes[i + 1] = sizes[i];
        allParts[i + 1] = parts[i];
    }
    return PushParts(queue, EVENT_MESSAGE, (queue->flags & EVENT_QUEUE_STAMP_SOURCE) != 0,
                     count + 1, allSizes, allParts);
}

// Holds the lock over the whole batch, so posts from other threads cannot fall between its
// records. Each push takes the lock again on the same thread, so the lock must allow re-entry.
int EventQueuePushLog(EventQueue* queue, const void* data, uint32_t* bytes) {
    ASSERT(data);
    ASSERT(bytes);
    const auto* start = static_cast<const uint8_t*>(data);
    const uint8_t* pos = start;
    const uint8_t* end = start + *bytes;
    int result = 1;
    {
        CLockGuard guard(queue->lock);
        for (;;) {
            const uint8_t* next = pos;
            uint32_t id, size, source;
            const void* record = EventLogReadRecord(&next, end, &id, &size, &source);
            if (!record)
                break;
            if (!EventQueuePush(queue, id, size, record, 0, nullptr, source != 0)) {
                result = 0;
                break;
            }
            // Advanced only after a successful push, so the count handed back leaves out a refused
            // or incomplete record.
            pos = next;
        }
    }
    *bytes = uint32_t(pos - start);
    return result;
}

int EventQueueIsEmpty(EventQueue* queue) {
    CLockGuard guard(queue->lock);
    int empty = queue->queued.IsEmpty();
    return empty;
}

// Counts headers and padding as well as data, so a 3-byte record adds 8. Buffers taken by a reader
// are not included.
uint32_t EventQueueBytes(EventQueue* queue) {
    CLockGuard guard(queue->lock);
    uint32_t bytes = 0;
    for (EventQueueBuf* buf : queue->queued)
        bytes += uint32_t(buf->term - buf->curr);
    return bytes;
}

void EventQueueBeginRead(EventQueueReader* reader, EventQueue* queue) {
    ASSERT(!reader->queue);
    CLockGuard guard(queue->lock);
    // Spare buffers are dropped only when there is something to read, so polling an empty queue
    // keeps them for the next post.
    if (!queue->queued.IsEmpty())
        FreeAll(&queue->recycled);
    reader->queue = queue;
    queue->readers.InsertTail(reader);
    reader->bufs.Splice(&queue->queued, nullptr, nullptr, LIST_LINK_BEFORE, nullptr);
}

// The returned pointer leads into the buffer itself and holds until the next call or the end of
// the read, when that buffer may be recycled.
const void* EventQueueNext(EventQueueReader* reader, uint32_t* id, uint32_t* bytes,
                           bool* source) {
    ASSERT(id);
    ASSERT(bytes);
    for (;;) {
        EventQueueBuf* buf = reader->bufs.Head();
        if (!buf)
            return nullptr;
        // A spent buffer is retired on the call after its last record, not with it, so that record
        // stays readable and can still be unread. Moving or freeing it takes it off the reader's
        // list, which brings the next buffer to the head.
        if (buf->curr == buf->term) {
            EventQueue* queue = reader->queue;
            if (queue) {
                {
                    CLockGuard guard(queue->lock);
                    queue->recycled.InsertTail(buf);
                }
            } else {
                BufFree(buf);
            }
            continue;
        }
        uint16_t hdr[2];
        ASSERT_TEXT(buf->curr + 4 <= buf->term, "hdr");
        std::memcpy(hdr, buf->curr, 4);
        const uint8_t* data = buf->curr + 4;
        ASSERT(data + hdr[1] <= buf->term);
        *id = hdr[0] & ~EVENT_QUEUE_SOURCE_FLAG;
        *bytes = hdr[1];
        if (source)
            *source = (hdr[0] & EVENT_QUEUE_SOURCE_FLAG) != 0;
        buf->curr = buf->Data() + Align4(uint32_t(data + hdr[1] - buf->Data()));
        return data;
    }
}

// Must directly follow the EventQueueNext that returned the record, with the same values. The step
// back is header plus padded data, 8 for a 3-byte record, and the id check catches a mismatch.
void EventQueueUnread(EventQueueReader* reader, uint32_t id, uint32_t bytes, bool source) {
    EventQueueBuf* node = reader->bufs.Head();
    ASSERT(node);
    uint32_t back = 4 + Align4(bytes);
    ASSERT_TEXT(back <= uint32_t(node->curr - node->Data()),
                "(int)(bytes + sizeof(Hdr)) <= node->curr - node->data");
    node->curr -= back;
    uint16_t hdrId;
    std::memcpy(&hdrId, node->curr, 2);
    ASSERT_TEXT(hdrId == (source ? (id | EVENT_QUEUE_SOURCE_FLAG) : id),
                "((Hdr *)node->curr)->id == source ? id & SOURCE_FLAG : id");
}

void EventQueueEndRead(EventQueueReader* reader) {
    EventQueue* queue = reader->queue;
    ASSERT(queue);
    CLockGuard guard(queue->lock);
    // Only the first buffer can be fully read, because EventQueueNext retires a spent head before
    // it moves on. Recycling it here keeps empty buffers out of the queued list, which
    // EventQueueIsEmpty relies on.
    EventQueueBuf* first = reader->bufs.Head();
    if (first && first->curr == first->term)
        queue->recycled.InsertTail(first);
    queue->queued.Splice(&reader->bufs, nullptr, nullptr, LIST_LINK_AFTER, nullptr);
    queue->readers.Unlink(reader);
    reader->queue = nullptr;
}
