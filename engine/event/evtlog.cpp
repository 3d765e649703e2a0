/*
 * Packs dispatched events into a byte log, saves it, and plays a saved log back into a context.
 * EventLogAppend fills a chain of blocks and EventLogSave writes a header and then the used part
 * of each block. For playback, CEventPlayback::Attach loads the file and checks the header, Pump
 * offers the bytes to the context's stream, and EventReplay takes events from that stream, checks
 * them and hands them to EventProcess. Writer and reader share one size table, so changing an
 * entry changes the file format.
 */
#include "engine/event/evtlog.h"

#include <cmath>
#include <cstdio>
#include <new>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/input.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/ostext.h"
#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/event/evtpriv.h"

namespace {

constexpr uint32_t V = EVENT_VARIABLE;
// Indexed by event id. A fixed size is not stored in the record, so a wrong entry would shift the
// reading of each record after it.
constexpr uint32_t s_sizeof[EVENT_LOG_IDS] = {
    4, 4, 4, 12, V, 4, 0, 16, 0, 0,     // 0-9
    4, 4, 28, 8, 8, V, 0, V, 12, 12,    // 10-19
    V, 0, 12, V, 4, 12, 12, 0, 24, 24,  // 20-29
    0, 24, 24, 24, 8, V, 0, 8, 0, 8,    // 30-39
    4, 8,                               // 40-41
};

}  // namespace

uint32_t EventLogSizeOf(uint32_t id) {
    ASSERT_TEXT(id < EVENT_LOG_IDS, "id < arrsize(s_sizeof)");
    return s_sizeof[id];
}

int EventLogAppend(EventLog* log, uint32_t id, uint32_t bytes, const void* data, bool source) {
    ASSERT_TEXT(id < EVENT_LOG_IDS, "id < arrsize(s_sizeof)");
    ASSERT_TEXT(s_sizeof[id] == V || s_sizeof[id] == bytes,
                "s_sizeof[id] == (unsigned)-1 || s_sizeof[id] == bytes");
    // Bit 7 of the id byte carries the source flag, so an id must fit in the lower seven bits.
    ASSERT_TEXT(id < EVENT_LOG_HDR_ID_FLAG_SOURCE, "id < HDR_ID_FLAG_SOURCE");
    ASSERT(!bytes || data);
    const bool variable = s_sizeof[id] == V;
    if (variable && bytes > 0xFFFF)
        return 0;  // the length field cannot carry it
    uint32_t need = bytes + 1 + (variable ? 2 : 0);
    // Added in 64 bits: with the unlimited default, a total near 0xFFFFFFFF plus the record would
    // wrap to a small number and pass.
    if (uint64_t(log->total) + need > log->limit)
        return 0;
    EventLogBlock* block = log->blocks.Tail();
    // A record is never split over two blocks; the unused tail of the old block is left behind
    // and, lying past `used`, is not saved.
    if (!block || block->capacity - block->used < need) {
        // For 8192 bytes of variable data, need is 8195 and the capacity (8195 + 1023) & ~1023 =
        // 9216.
        uint32_t capacity = need > EVENT_LOG_BLOCK_BYTES ? (need + 1023) & ~1023u
                                                         : EVENT_LOG_BLOCK_BYTES;
        void* memory = MEMALLOC(sizeof(EventLogBlock) + capacity, 0);
        block = ::new (memory) EventLogBlock;
        block->used = 0;
        block->capacity = capacity;
        log->blocks.InsertTail(block);
    }
    // The writer gets exactly `need` bytes, so the assert below catches a size computed
    // differently from what is written.
    CByteWriter w(block->Data() + block->used, need);
    w.U8(uint8_t(id | (source ? EVENT_LOG_HDR_ID_FLAG_SOURCE : 0)));
    if (variable)
        w.U16(uint16_t(bytes));
    w.Write(data, bytes);
    ASSERT(!w.Error());
    block->used += need;
    log->total += need;
    return 1;
}

void EventLogReset(EventLog* log) {
    // The block's destructor has to unlink it: the loop reads the head again and nothing else
    // removes the block. The limit is kept.
    while (EventLogBlock* block = log->blocks.Head()) {
        block->~EventLogBlock();
        MemFree(block);
    }
    log->total = 0;
}

int EventLogSave(EventLog* log, const char16_t* filename) {
    ASSERT(filename);
    void* file = EventFileCreate(filename);
    if (!file)
        return 0;
    uint8_t header[8];
    CByteWriter w(header, sizeof header);
    w.U32(EVENT_LOG_MAGIC);
    w.U32(ProgramGetBuild());
    bool written = EventFileWrite(file, header, sizeof header);
    for (EventLogBlock* block : log->blocks) {
        if (!written)
            break;
        written = EventFileWrite(file, block->Data(), block->used);
    }
    // Closed even after a failed write, so the handle is not leaked; buffered data may also fail
    // only at this point.
    bool closed = EventFileClose(file);
    // A file cut short would replay only part of the run: not a success.
    return written && closed;
}

// On failure *buildId tells the cases apart: 0 for data that is too short or has the wrong magic,
// otherwise the build that wrote the file.
int EventLogReadHeader(const uint8_t** pos, const uint8_t* end, uint32_t* buildId) {
    ASSERT(pos);
    ASSERT(buildId);
    *buildId = 0;
    if (*pos >= end)
        return 0;
    CByteReader r(*pos, size_t(end - *pos));
    const uint32_t magic = r.U32();
    const uint32_t build = r.U32();
    if (r.Error())
        return 0;
    *pos += r.Offset();
    if (magic != EVENT_LOG_MAGIC)
        return 0;
    *buildId = build;
    return build == ProgramGetBuild();
}

const void* EventLogReadRecord(const uint8_t** pos, const uint8_t* end, uint32_t* id,
                               uint32_t* bytes, uint32_t* source) {
    ASSERT(pos);
    ASSERT_TEXT(end, "term");
    ASSERT(id);
    ASSERT(bytes);
    if (*pos >= end)
        return nullptr;
    CByteReader r(*pos, size_t(end - *pos));
    const uint8_t head = r.U8();
    // A head byte of 0x83 is id 3 with the source bit set; its table size is 12, so the record
    // takes 13 bytes.
    const uint32_t recordId = head & 0x7F;
    if (recordId >= EVENT_LOG_IDS) {
        LogMsg(1, "Event log file invalid");
        return nullptr;
    }
    uint32_t size = s_sizeof[recordId];
    if (size == V)
        size = r.U16();
    const uint8_t* body = r.Take(size);
    // One check covers the id byte, the length and the body. The outputs are set only after it, so
    // a cut record leaves *pos where it was.
    if (r.Error())
        return nullptr;
    *id = recordId;
    *bytes = size;
    if (source)
        *source = (head & EVENT_LOG_HDR_ID_FLAG_SOURCE) ? 1 : 0;
    *pos = body + size;
    return body;
}

CEventPlayback::CEventPlayback(const char16_t* filename) {
    StrCopy(m_filename, filename, 260);
}

CEventPlayback::~CEventPlayback() {
    // Both pointers stay null when Attach failed, so a file already reported there is not reported
    // again.
    if (m_curr != m_term)
        LogMsgW(2, u"Playback file '%s' ends in an incomplete or invalid record at byte %u",
                m_filename, unsigned(m_curr - m_data));
    MemFree(m_data);
}

void CEventPlayback::Attach(EventContext* context) {
    ASSERT(!m_context);
    ASSERT_TEXT(!m_data, "!m_file");
    m_context = context;
    uint32_t bytes = 0;
    int error = 0;
    m_data = EventFileLoad(m_filename, EVENT_PLAYBACK_MAX_BYTES, &bytes, &error);
    if (!m_data) {
        // A recording is a file like any other: a bad one plays nothing.
        if (error == 2)
            LogMsgW(2, u"Playback file '%s' is too large", m_filename);
        else
            LogMsgW(2, u"Failed to open playback file '%s'", m_filename);
        return;
    }
    const uint8_t* pos = m_data;
    const uint8_t* end = m_data + bytes;
    uint32_t buildId = 0;
    int valid = EventLogReadHeader(&pos, end, &buildId);
    if (!valid) {
        if (!buildId)
            LogMsgW(2, u"Invalid playback file '%s'", m_filename);
        else
            LogMsgW(2, u"Incorrect build id for playback file '%s': found %u, expected %u",
                    m_filename, buildId, ProgramGetBuild());
        MemFree(m_data);
        // A null m_data makes Pump return 0 and keeps the destructor from freeing the block a
        // second time.
        m_data = nullptr;
        return;
    }
    m_curr = pos;
    m_term = end;
}

int CEventPlayback::Pump(uint32_t) {
    ASSERT(m_context);
    if (!m_data)
        return 0;
    uint32_t bytes = uint32_t(m_term - m_curr);
    if (!bytes)
        return 0;
    // `bytes` goes in as the amount offered and comes back as the amount consumed: if 88 of 100
    // are taken, the other 12 are offered again by the next call.
    EventPostStream(m_context, m_curr, &bytes);
    m_curr += bytes;
    ASSERT(m_curr <= m_term);
    return bytes != 0;
}

bool EventReplayValid(EventContext* context, uint32_t id, uint32_t bytes, const void* data) {
    // A word the record does not hold reads as 0 and fails the record.
    CByteReader r(data, bytes);
    // Offsets are in bytes, not word indexes.
    auto word = [&r](size_t offset) {
        r.Seek(offset);
        return r.U32();
    };
    bool valid = true;
    const bool started = (context->flags & EVENT_CONTEXT_STARTED) != 0;
    switch (id) {
        case EVENT_TICK:
        case EVENT_FRAME:
            valid = started && word(0) <= EVENT_IDLE_INTERVAL_MS;
            break;
        case EVENT_START:
            // A context starts once, so a second start record fails.
            valid = !started && bytes >= sizeof(EventDataStart) && (word(0) | word(4)) != 0 &&
                    word(12) == bytes - sizeof(EventDataStart);
            break;
        case EVENT_MESSAGE:
            valid = bytes >= sizeof(EventDataMessage) && word(8) == bytes - sizeof(EventDataMessage);
            break;
        case EVENT_IME_CAND_OPEN:
        case EVENT_IME_CAND_CHANGE:
            // The size test comes first because bytes - 32 would wrap for a shorter record. A
            // record of 40 bytes must state 8 at offset 28.
            valid = bytes >= 32 && word(28) == bytes - 32;
            break;
        case EVENT_IME_READING:
            valid = bytes >= 16 && word(12) == bytes - 16;
            break;
        case EVENT_IME_COMPOSITION:
            valid = bytes >= 36 && word(32) == bytes - 36;
            break;
        case EVENT_KEY_DOWN:
        case EVENT_KEY_UP:
            valid = word(0) < OS_KEYS;
            break;
        case EVENT_BUTTON_DOWN:
        case EVENT_BUTTON_UP:
            valid = word(0) < OS_INPUT_BUTTONS;
            break;
        default:
            break;
    }
    // Needed besides the range tests: a key record of 3 bytes reads as key 0, which is in range,
    // and is refused only here.
    valid = valid && !r.Error();
    if (!valid)
        LogMsg(2, "Event log file invalid: event %u of %u bytes cannot be replayed", id, bytes);
    return valid;
}

// Replays the stream queue up to and including one recorded frame, or until
// a completion mark that has not happened yet.
void EventReplay(EventContext* context) {
    EventQueueReader reader;
    EventQueueBeginRead(&reader, &context->stream);
    uint32_t id, bytes;
    bool source;
    while (const void* data = EventQueueNext(&reader, &id, &bytes, &source)) {
        if (id == EVENT_FRAME) {
            // Events of this process go out before the recorded frame, and one of them may quit
            // the context; the frame then goes back unprocessed.
            EventDrainQueue(context);
            if (context->flags & EVENT_CONTEXT_QUIT) {
                EventQueueUnread(&reader, id, bytes, source);
                break;
            }
            if (!EventReplayValid(context, id, bytes, data))
                goto damaged;
            EventProcess(context, id, bytes, data, true, source);
            break;
        }
        if (id == EVENT_QUIT || id == EVENT_RESERVED_24 || id == EVENT_PLAYBACK_STARTED)
            continue;
        if (id == EVENT_MARK) {
            const uint32_t mark = CByteReader(data, bytes).U32();
            {
                // Set before the check: a mark completed between a check and a later set would
                // find nobody waiting for it.
                CLockGuard guard(context->markLock);
                context->awaitedMark = mark;
            }
            if (!EventIsMarkReached(context)) {
                // Put back so that the next call meets the same mark again and nothing behind it
                // is replayed early.
                EventQueueUnread(&reader, id, bytes, source);
                break;
            }
            {
                CLockGuard guard(context->markLock);
                context->awaitedMark = 0;
            }
            EventProcess(context, id, bytes, data, true, source);
            continue;
        }
        if (!EventReplayValid(context, id, bytes, data))
            goto damaged;
        EventProcess(context, id, bytes, data, true, source);
        if (context->flags & EVENT_CONTEXT_QUIT)
            break;
    }
    EventQueueEndRead(&reader);
    return;

damaged:
    // Nothing after a damaged record can be trusted: drop the rest of the
    // recording, so the context ends as at the end of a file.
    while (EventQueueNext(&reader, &id, &bytes, &source)) {
    }
    EventQueueEndRead(&reader);
    // The source owns the file's data, so deleting it keeps the unread remainder from refilling
    // the stream just emptied.
    delete context->source;
    context->source = nullptr;
}

// The file seam: plain POSIX files.
void* EventFileCreate(const char16_t* path) {
    char name[OS_HOST_PATH_BYTES];
    if (!OsHostPath(name, path, sizeof name))
        return nullptr;
    // "e": the recording must not stay open in programs started meanwhile.
    return std::fopen(name, "wbe");
}

bool EventFileWrite(void* file, const void* data, uint32_t bytes) {
    // A write of 0 bytes counts as success, since fwrite then returns 0.
    return std::fwrite(data, 1, bytes, static_cast<FILE*>(file)) == bytes;
}

bool EventFileClose(void* file) {
    return std::fclose(static_cast<FILE*>(file)) == 0;
}

uint8_t* EventFileLoad(const char16_t* path, uint32_t maxBytes, uint32_t* bytes, int* error) {
    *bytes = 0;
    *error = 1;
    char name[OS_HOST_PATH_BYTES];
    if (!OsHostPath(name, path, sizeof name))
        return nullptr;
    FILE* file = std::fopen(name, "rbe");
    if (!file)
        return nullptr;
    uint8_t* data = nullptr;
    if (std::fseek(file, 0, SEEK_END) == 0) {
        long size = std::ftell(file);
        // ftell gives -1 on failure; without the sign test that would convert to a huge number and
        // be reported as too large.
        if (size >= 0 && uint64_t(size) > maxBytes) {
            *error = 2;
        } else if (size >= 0 && std::fseek(file, 0, SEEK_SET) == 0) {
            // The extra byte gives an empty file a real block, so it loads with 0 bytes and Attach
            // calls it invalid rather than impossible to open.
            data = static_cast<uint8_t*>(MEMALLOC(size_t(size) + 1, 0));
            if (std::fread(data, 1, size_t(size), file) == size_t(size)) {
                *bytes = uint32_t(size);
                *error = 0;
            } else {
                // A short read counts as a failure, with *error still 1 from the top.
                MemFree(data);
                data = nullptr;
            }
        }
    }
    std::fclose(file);
    return data;
}
