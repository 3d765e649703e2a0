#include "base/rtl/calllog.h"

#include <cstring>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/bytes.h"

namespace {

CallLogEntry s_ring[CALLLOG_ENTRIES];
unsigned s_next;   // the slot of the next entry
unsigned s_count;  // entries since the last clear, at most the ring
uint64_t s_total;
CallLogEntry* s_open;

uint8_t* Room(uint32_t bytes) {
    CallLogEntry* e = s_open;
    ASSERT(e);
    if (e->cut || bytes > CALLLOG_ENTRY_BYTES - e->bytes) {
        e->cut = true;
        return nullptr;
    }
    uint8_t* p = e->data + e->bytes;
    e->bytes += bytes;
    return p;
}

void Tagged(uint8_t tag, uint32_t value) {
    if (uint8_t* p = Room(5)) {
        p[0] = tag;
        ByteStoreLe32(p + 1, value);
    }
}

}  // namespace

void CallLogBegin(const char* name, uint32_t id) {
    s_open = &s_ring[s_next];
    s_next = (s_next + 1) % CALLLOG_ENTRIES;
    if (s_count < CALLLOG_ENTRIES)
        ++s_count;
    ++s_total;
    s_open->name = name;
    s_open->id = id;
    s_open->bytes = 0;
    s_open->cut = false;
}

void CallLogWord(uint32_t value) {
    Tagged(CALLLOG_ARG_WORD, value);
}

void CallLogFloat(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    Tagged(CALLLOG_ARG_WORD, bits);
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
    return s_count;
}

const CallLogEntry* CallLogGet(unsigned index) {
    ASSERT(index < s_count);
    return &s_ring[(s_next + CALLLOG_ENTRIES - s_count + index) % CALLLOG_ENTRIES];
}

uint64_t CallLogTotal() {
    return s_total;
}

void CallLogClear() {
    s_count = 0;
    s_open = nullptr;
}
