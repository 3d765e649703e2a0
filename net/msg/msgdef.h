// Message definitions and channels: the typed messages spoken with the
// login and game servers.
//
// A message definition (MsgDef) is an array of 32-bit words: word 0 is the
// message id (below 32768; bit 15 of the wire id is a flag, msgconn.h), each
// further word the command word of one field, in wire order. A command word
// holds the field kind in bits 0-3, an index in bits 4-7 and a count in
// bits 8-31. The kinds, with the record form that senders fill and handlers
// read, and the wire form (little-endian throughout):
//
//   kind                 count            record                 wire
//   0 WORD               0                u32                    4 bytes
//   1 FLOAT              0                f32                    4 bytes
//   2 VEC2 / 3 VEC3      0                2 / 3 f32              8 / 12 bytes
//   4 INT (8 INT_ALT)    bytes 1-4        u32                    low count bytes
//   5 BYTES (9)          bytes            count bytes            count bytes
//   6 VAR_BYTES (10)     0                room of the kind 11    what the kind 11 says
//   7 STRING             chars (even)     count UTF-16, ends 0   u16 n < count, n units
//   11 COUNT             max elements     u32 element count      u16
//   12 STRUCT            max items 1-128  u32 item count, items  u8 item count, items
//
// For kinds 0-3 the index is a tag carried unchanged; for 7 it is 1 (the
// log2 of a UTF-16 unit); for 11 it is the log2 of the element size of the
// variable field that must follow it directly. A kind-12 field makes every
// later command word part of one item; there is at most one, and it is the
// last group. Records are packed: fields follow one another with no
// padding, so fields are read and written through the byte helpers.
//
// A channel (MsgChannel) is a (protocol, key) pair with a send table and a
// receive table of definitions indexed by message id; every module of one
// protocol registers its tables into the same channel, and no id is defined
// twice. Table errors are program faults and assert when the tables are
// registered; at run time an unknown received id is the server's fault and
// only makes MsgChannelGetReceive return null.
//
// Locking. The registry (the list of channels) has one lock, a leaf lock
// taken by registration, MsgChannelAcquire and MsgChannelRelease. A
// channel's tables change only while the registry alone holds it (its
// reference count is 1), so connections read them without the lock.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t MSG_MAX_BUFFER_SIZE = 8192;    // largest record of a definition
inline constexpr uint32_t MSG_FIELD_MAX_STRUCT_COUNT = 128;
inline constexpr uint32_t MSG_ID_MAX = 0x8000;           // ids are below it

enum MsgField : uint32_t {
    MSG_FIELD_WORD = 0,
    MSG_FIELD_FLOAT = 1,
    MSG_FIELD_VEC2 = 2,
    MSG_FIELD_VEC3 = 3,
    MSG_FIELD_INT = 4,
    MSG_FIELD_BYTES = 5,
    MSG_FIELD_VAR_BYTES = 6,
    MSG_FIELD_STRING = 7,
    MSG_FIELD_INT_ALT = 8,
    MSG_FIELD_BYTES_ALT = 9,
    MSG_FIELD_VAR_BYTES_ALT = 10,
    MSG_FIELD_COUNT = 11,
    MSG_FIELD_STRUCT = 12,
    MSG_FIELDS
};

constexpr uint32_t MSG_FIELD_TYPE_GET(uint32_t cmd) { return cmd & 0xF; }
constexpr uint32_t MSG_FIELD_INDEX_GET(uint32_t cmd) { return (cmd >> 4) & 0xF; }
constexpr uint32_t MSG_FIELD_COUNT_GET(uint32_t cmd) { return cmd >> 8; }
// A command word from its kind, count and index.
constexpr uint32_t MSG_FIELD_MAKE(uint32_t kind, uint32_t count = 0, uint32_t index = 0) {
    return (kind & 0xF) | (index & 0xF) << 4 | count << 8;
}

using MsgDef = uint32_t;

// Called with the received record (message id word first) and the user
// value given to MsgConnReceive; returns 0 to declare the input broken. The
// record is overwritten by the next message: a handler copies what it keeps.
using MsgDispatchProc = int (*)(const uint8_t* record, void* user);

struct MsgSendEntry {
    const MsgDef* cmds;
    uint32_t count;  // words: fields + 1; 0 for an empty entry
};

struct MsgRecvEntry {
    const MsgDef* cmds;
    uint32_t count;
    MsgDispatchProc dispatch;
};

struct MsgChannel;

// Finds or creates the channel of (protocol, key) and adds the tables.
// Entries and definitions are constant data that outlive the channel.
void MsgChannelRegister(uint32_t protocol, uint32_t key, const MsgSendEntry* sendEntries,
                        unsigned sendCount, const MsgRecvEntry* recvEntries, unsigned recvCount);
// Removes the channel from the registry; connections holding it keep it
// until they release it. An unknown channel is ignored.
void MsgChannelUnregister(uint32_t protocol, uint32_t key);
// The channel with one more reference and its largest receive record, or
// null and 0.
MsgChannel* MsgChannelAcquire(uint32_t protocol, uint32_t key, uint32_t* maxRecvBytes);
void MsgChannelRelease(MsgChannel* channel);

// The send entry of an id; an id without one is an assertion.
const MsgSendEntry* MsgChannelGetSendDef(const MsgChannel* channel, uint32_t messageId);
// The receive entry of an id, or null: ids come from the server.
const MsgRecvEntry* MsgChannelGetReceive(const MsgChannel* channel, uint32_t messageId);
uint32_t MsgChannelGetProtocol(const MsgChannel* channel);

// Checks one definition and returns the largest record it may fill.
uint32_t MsgChannelValidateDef(const MsgDef* cmds, uint32_t count, uint32_t maxFieldBytes);

// Releases every channel still registered (process exit).
void MsgChannelRegistryDestroy();
