// The call log: what the least forms of the game-state clients were called
// with, kept until a real client takes their place.
//
// Each call is one entry: the operation's name, the message id that led to
// it and its arguments in order, each as a tagged value: a word (integers,
// counts, the bits of floats), a text (a UTF-16 string, or null) or a run
// of bytes (what a pointer argument points at). The log is a ring of the
// newest CALLLOG_ENTRIES calls with fixed room each, so it allocates
// nothing and costs a copy of the arguments per call; an argument that
// does not fit the entry's room is left out with all after it, and the
// entry is marked cut.
//
// Game thread only, like the handlers that write it.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

inline constexpr unsigned CALLLOG_ENTRIES = 16;
inline constexpr uint32_t CALLLOG_ENTRY_BYTES = 9216;

enum : uint8_t {
    CALLLOG_ARG_WORD = 1,   // u32
    CALLLOG_ARG_TEXT = 2,   // u32 units, then the units
    CALLLOG_ARG_NULL = 3,   // a null text or pointer
    CALLLOG_ARG_BYTES = 4,  // u32 bytes, then the bytes
};

struct CallLogEntry {
    const char* name;
    uint32_t id;
    uint32_t bytes;  // of data
    bool cut;        // arguments did not fit
    uint8_t data[CALLLOG_ENTRY_BYTES];
};

// The ring and the entry being written. Entries are begun and words added
// inline: they are most of what the least forms log, once per message.
struct CallLogRing {
    CallLogEntry entries[CALLLOG_ENTRIES];
    unsigned next;   // the slot of the next entry
    unsigned count;  // entries since the last clear, at most the ring
    uint64_t total;
    bool off;  // nothing is logged
};
extern CallLogRing g_callLog;
extern CallLogEntry* g_callLogOpen;

// Whether calls are logged (they are unless switched off); the least forms
// look first and log nothing while it is off.
inline bool CallLogIsOn() {
    return !g_callLog.off;
}
void CallLogSetOn(bool on);

// Starts the next entry (the oldest one is overwritten); the argument
// calls that follow add to it.
inline void CallLogBegin(const char* name, uint32_t id) {
    CallLogRing& r = g_callLog;
    CallLogEntry* e = &r.entries[r.next];
    r.next = (r.next + 1) % CALLLOG_ENTRIES;
    r.count += r.count < CALLLOG_ENTRIES;
    ++r.total;
    e->name = name;
    e->id = id;
    e->bytes = 0;
    e->cut = false;
    g_callLogOpen = e;
}

inline void CallLogWord(uint32_t value) {
    CallLogEntry* e = g_callLogOpen;
    // Room for a whole 8-byte store keeps this to one write.
    if (e->cut || e->bytes > CALLLOG_ENTRY_BYTES - 8) {
        e->cut = true;
        return;
    }
    // The tag, then the value little-endian, like every byte layout of the
    // program (this build runs on little-endian processors only).
    static_assert(std::endian::native == std::endian::little);
    const uint64_t tagged = uint64_t(value) << 8 | CALLLOG_ARG_WORD;
    std::memcpy(e->data + e->bytes, &tagged, 8);
    e->bytes += 5;
}

// Several words at once: one room check, one update of the entry's size.
inline void CallLogWords(std::initializer_list<uint32_t> values) {
    CallLogEntry* e = g_callLogOpen;
    const uint32_t n = uint32_t(values.size());
    if (e->cut || e->bytes > CALLLOG_ENTRY_BYTES - 5 * n - 3) {
        e->cut = true;
        return;
    }
    uint8_t* p = e->data + e->bytes;
    for (uint32_t value : values) {
        const uint64_t tagged = uint64_t(value) << 8 | CALLLOG_ARG_WORD;
        std::memcpy(p, &tagged, 8);
        p += 5;
    }
    e->bytes += 5 * n;
}

inline uint32_t CallLogBits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

inline void CallLogFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    CallLogWord(bits);
}

void CallLogText(const char16_t* text);
void CallLogBytes(const void* data, uint32_t bytes);

// Entries written since the last clear, oldest first (at most the ring).
unsigned CallLogCount();
const CallLogEntry* CallLogGet(unsigned index);
// Calls ever begun, so a reader can tell that something happened.
uint64_t CallLogTotal();
void CallLogClear();
