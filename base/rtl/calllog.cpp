/*
 * Adds text and byte-run arguments to the open call-log entry and reads the ring back. Each writer
 * asks Room for its whole size first and writes only if it gets a pointer, so an argument is
 * stored entirely or not at all.
 */
#include "base/rtl/calllog.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"

namespace {

uint8_t* Room(uint32_t bytes) {
    CallLogEntry* e = g_callLogOpen;
    ASSERT(e);
    // Comparing with the space left avoids a sum that could wrap.
    if (e->cut || bytes > CALLLOG_ENTRY_BYTES - e->bytes) {
        e->cut = true;
        return nullptr;
    }
    uint8_t* p = e->data + e->bytes;
    e->bytes += bytes;
    return p;
}

// Before the first entry, a spare one takes what is written.
CallLogEntry s_spare;

}  // namespace

CallLogRing g_callLog;
CallLogEntry* g_callLogOpen = &s_spare;

void CallLogSetOn(bool on) {
    g_callLog.off = !on;
}

void CallLogText(const char16_t* text) {
    if (!text) {
        if (uint8_t* p = Room(1))
            p[0] = CALLLOG_ARG_NULL;
        return;
    }
    uint32_t n = 0;
    while (text[n] && n < CALLLOG_ENTRY_BYTES)
        ++n;
    if (uint8_t* p = Room(5 + 2 * n)) {
        p[0] = CALLLOG_ARG_TEXT;
        ByteStoreLe32(p + 1, n);
        for (uint32_t i = 0; i < n; ++i)
            ByteStoreLe16(p + 5 + 2 * i, text[i]);
    }
}

void CallLogBytes(const void* data, uint32_t bytes) {
    if (!data) {
        if (uint8_t* p = Room(1))
            p[0] = CALLLOG_ARG_NULL;
        return;
    }
    // Checked before 5 + bytes is formed, which could wrap for a huge length.
    if (bytes > CALLLOG_ENTRY_BYTES) {
        Room(CALLLOG_ENTRY_BYTES + 1);  // marks the entry cut
        return;
    }
    if (uint8_t* p = Room(5 + bytes)) {
        p[0] = CALLLOG_ARG_BYTES;
        ByteStoreLe32(p + 1, bytes);
        std::memcpy(p + 5, data, bytes);
    }
}

unsigned CallLogCount() {
    return g_callLog.count;
}

const CallLogEntry* CallLogGet(unsigned index) {
    const CallLogRing& r = g_callLog;
    ASSERT(index < r.count);
    // Adding the ring size first keeps the unsigned subtraction from wrapping: with next 3 and
    // count 16, index 0 gives slot 3, the oldest.
    return &r.entries[(r.next + CALLLOG_ENTRIES - r.count + index) % CALLLOG_ENTRIES];
}

uint64_t CallLogTotal() {
    return g_callLog.total;
}

void CallLogClear() {
    g_callLog.count = 0;
    g_callLogOpen = &s_spare;
}
