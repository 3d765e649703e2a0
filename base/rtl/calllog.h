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

#include <cstddef>
#include <cstdint>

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

// Starts the next entry (the oldest one is overwritten); the argument
// calls that follow add to it.
void CallLogBegin(const char* name, uint32_t id);
void CallLogWord(uint32_t value);
void CallLogFloat(float value);
void CallLogText(const char16_t* text);
void CallLogBytes(const void* data, uint32_t bytes);

// Entries written since the last clear, oldest first (at most the ring).
unsigned CallLogCount();
const CallLogEntry* CallLogGet(unsigned index);
// Calls ever begun, so a reader can tell that something happened.
uint64_t CallLogTotal();
void CallLogClear();
