// The compiled form of a message definition, made once when a channel
// registers the definition and read by the connection on every message it
// encodes or decodes. Nothing outside net/msg reads it.
//
// A plan is a flat list of steps. A record's layout is fixed by its
// definition (only the wire form varies with string lengths and counts), so
// every step knows its record bytes in advance:
//   FIXED   a run of fields of fixed wire size (words, floats, vectors,
//           integers, byte fields), merged: on the wire it is `wire` bytes,
//           in the record `record` bytes. Its segments say which: each copies
//           `wire` bytes and then skips `gap` record bytes, the high bytes of
//           an integer shorter than 4 bytes (zero on receipt);
//   VAR     a count field with its variable field: u16 n <= max on the wire,
//           then n << shift bytes; in the record the count word, then room
//           for max << shift bytes;
//   STRING  u16 n < max, then n UTF-16 units; in the record max units;
//   STRUCT  u8 n <= max, then n items, each the steps after it; in the
//           record the count word, then the items.
// Steps before STRUCT are the head; a definition without items has no
// STRUCT step and itemStep == stepCount.
//
// Items of one FIXED step (the usual item list of numbers and byte fields)
// are walked as one run: when an item's last segment ends without a gap it
// joins the next item's first, so n items are the segments `itemFirst`,
// then n - 1 times `itemSteady`, then `itemLast` (items wholly without gaps
// are one copy).
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "net/msg/msgdef.h"

enum MsgStepOp : uint8_t {
    MSG_STEP_FIXED,
    MSG_STEP_VAR,
    MSG_STEP_STRING,
    MSG_STEP_STRUCT,
};

struct MsgSegment {
    uint32_t wire;  // bytes copied
    uint32_t gap;   // record bytes after them that the wire leaves out
};

struct MsgStep {
    MsgStepOp op;
    uint8_t shift;       // VAR: log2 of the element size
    uint16_t segCount;   // FIXED: segments, from segFirst
    uint32_t segFirst;
    uint32_t wire;       // FIXED: wire bytes
    uint32_t record;     // record bytes of the step (STRUCT: the count word)
    uint32_t max;        // VAR: most elements; STRING: units with the end; STRUCT: most items
};

struct MsgSegmentRange {
    uint32_t first = 0;  // in MsgPlan::segments
    uint32_t count = 0;
};

struct MsgPlan {
    CArray<MsgStep> steps;
    CArray<MsgSegment> segments;
    uint32_t structStep = 0;   // index of the STRUCT step, or steps.Count()
    uint32_t headBytes = 4;    // record bytes of the id and the head
    uint32_t itemBytes = 0;    // record bytes of one item
    uint32_t maxItems = 0;     // the STRUCT step's most items
    uint32_t maxWireBytes = 2; // the longest wire form, the u16 id included
    bool fixedItems = false;   // items of one FIXED step
    bool itemsWhole = false;   // ... without gaps: n items are n * itemWire bytes as they are
    uint32_t itemWire = 0;     // wire bytes of a fixed item
    MsgSegmentRange itemFirst, itemSteady, itemLast;
    bool hasItems = false;     // structStep < steps.Count()
    // A plan of one run of fixed fields copied whole (the last may leave a
    // gap at the record's end): its wire bytes, else 0. The commonest
    // message, sent and received without walking the steps.
    uint32_t simpleWire = 0;
    bool HasItems() const { return hasItems; }
};

// The plan of a definition that MsgChannelValidateDef accepted.
MsgPlan* MsgPlanCompile(const MsgDef* cmds, uint32_t count);

// A channel's plans of one direction by id (null for an id without an
// entry), with the receive entries beside them. They stay where they are
// while a connection holds the channel, whose tables no longer change then,
// so a connection looks them up by index without a call.
struct MsgPlanTable {
    MsgPlan* const* plans = nullptr;
    const MsgRecvEntry* entries = nullptr;  // receive tables only
    uint32_t count = 0;
};
MsgPlanTable MsgChannelGetSendPlans(const MsgChannel* channel);
MsgPlanTable MsgChannelGetReceivePlans(const MsgChannel* channel);
