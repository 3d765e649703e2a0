// Event recordings: the in-memory log a recording context appends to, the
// file it is saved to, and the reader that plays a file back.
//
// File: "rtve" (u32 0x65767472), the u32 build id of the program that wrote
// it, then records back to back: an id byte (bits 0-6 the event id < 42, bit
// 7 the event came from the context's own source), a u16 length only for
// ids of variable size (EventLogSizeOf = -1), then the data as dispatched.
// All little-endian, no padding.
//
// A recording is outside input when read back: every record is bounded
// against the end of the data, an id of 42 or more ends the replay with a
// log line, and so does an incomplete record at the end of the file; a file
// that cannot be opened or is not a recording of this build logs and plays
// nothing. Nothing in a recording can make the reader crash or read out of
// bounds.
//
// The log grows in blocks of 8192 bytes (or the record rounded up to 1024)
// up to its limit; an append past the limit fails, and the recording context
// then discards the log and records no more.
#pragma once

#include <cstdint>

#include "base/rtl/list.h"

inline constexpr uint32_t EVENT_LOG_MAGIC = 0x65767472;  // "rtve"
inline constexpr uint32_t EVENT_LOG_HDR_ID_FLAG_SOURCE = 0x80;
inline constexpr uint32_t EVENT_LOG_BLOCK_BYTES = 8192;
inline constexpr uint32_t EVENT_LOG_UNLIMITED = 0xFFFFFFFF;
inline constexpr uint32_t EVENT_LOG_RECORD_LIMIT = 0x500000;  // 5 MiB for a record file
// A playback file beyond this is refused (a recording is at most 5 MiB).
inline constexpr uint32_t EVENT_PLAYBACK_MAX_BYTES = 0x4000000;
inline constexpr uint32_t EVENT_VARIABLE = 0xFFFFFFFF;

struct EventLogBlock {
    CListLink link;
    uint32_t used;
    uint32_t capacity;
    uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
};

struct EventLog {
    CListDecl<EventLogBlock, &EventLogBlock::link> blocks;
    uint32_t total = 0;
    uint32_t limit = EVENT_LOG_UNLIMITED;
};

// Data size of an id in recordings; EVENT_VARIABLE for variable ids.
uint32_t EventLogSizeOf(uint32_t id);

// 0 when the log is full.
int EventLogAppend(EventLog* log, uint32_t id, uint32_t bytes, const void* data, bool source);
void EventLogReset(EventLog* log);
// 1 when the whole file was written.
int EventLogSave(EventLog* log, const char16_t* filename);
int EventLogReadHeader(const uint8_t** pos, const uint8_t* end, uint32_t* buildId);
// The data of the next record, advancing *pos; null (and *pos unchanged) when
// the record is incomplete or invalid.
const void* EventLogReadRecord(const uint8_t** pos, const uint8_t* end, uint32_t* id,
                               uint32_t* bytes, uint32_t* source);

// The playback source of a playback context.
struct EventContext;
class CEventPlayback {
public:
    explicit CEventPlayback(const char16_t* filename);
    ~CEventPlayback();
    void Attach(EventContext* context);
    // Offers the unread data to the context's stream; non-zero while it
    // consumed any.
    int Pump(uint32_t bytesQueued);

private:
    EventContext* m_context = nullptr;
    uint8_t* m_data = nullptr;        // the whole file, MemAlloc'd
    const uint8_t* m_curr = nullptr;  // read position
    const uint8_t* m_term = nullptr;  // end of the data
    char16_t m_filename[260];
};

// The file seam of recordings (plain POSIX files until file objects can
// carry them).
void* EventFileCreate(const char16_t* path);  // null when it cannot be created
bool EventFileWrite(void* file, const void* data, uint32_t bytes);
bool EventFileClose(void* file);
// The whole file in a MemAlloc block, or null (*error: 1 cannot open or read,
// 2 larger than maxBytes).
uint8_t* EventFileLoad(const char16_t* path, uint32_t maxBytes, uint32_t* bytes,
                       int* error);
