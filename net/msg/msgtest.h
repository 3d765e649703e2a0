// Test support for the message layer: the client's tables of the test
// channel that the local message peer speaks (tools/msgpeer/msgpeer.h),
// records built field by field, and handlers that keep what they receive.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "net/msg/msgconn.h"
#include "net/msg/msgdef.h"

namespace msgtest {

inline constexpr uint32_t F(uint32_t kind, uint32_t count = 0, uint32_t index = 0) {
    return MSG_FIELD_MAKE(kind, count, index);
}

// The test channel, as the client declares it. Sent and received ids share
// definitions, except 6 (received only) and 7 (sent only).
inline const MsgDef PING[] = {1, F(MSG_FIELD_WORD)};
inline const MsgDef ALL_KINDS[] = {
    2,
    F(MSG_FIELD_WORD, 0, 1), F(MSG_FIELD_FLOAT), F(MSG_FIELD_VEC2), F(MSG_FIELD_VEC3),
    F(MSG_FIELD_INT, 1), F(MSG_FIELD_INT, 2), F(MSG_FIELD_INT, 3), F(MSG_FIELD_INT, 4),
    F(MSG_FIELD_BYTES, 5), F(MSG_FIELD_COUNT, 16, 2), F(MSG_FIELD_VAR_BYTES),
    F(MSG_FIELD_STRING, 32, 1), F(MSG_FIELD_INT_ALT, 2), F(MSG_FIELD_BYTES_ALT, 3),
    F(MSG_FIELD_COUNT, 8, 0), F(MSG_FIELD_VAR_BYTES_ALT), F(MSG_FIELD_STRUCT, 4),
    F(MSG_FIELD_INT, 4), F(MSG_FIELD_STRING, 8, 1),
};
inline const MsgDef CHAT[] = {3, F(MSG_FIELD_INT, 4), F(MSG_FIELD_STRING, 128, 1)};
inline const MsgDef MOVE[] = {4, F(MSG_FIELD_WORD), F(MSG_FIELD_VEC2), F(MSG_FIELD_FLOAT),
                              F(MSG_FIELD_INT, 2)};
inline const MsgDef ITEMS[] = {5, F(MSG_FIELD_INT, 4), F(MSG_FIELD_STRUCT, 16),
                               F(MSG_FIELD_INT, 4), F(MSG_FIELD_INT, 2), F(MSG_FIELD_BYTES, 4)};
inline const MsgDef NOTICE[] = {6, F(MSG_FIELD_STRING, 64, 1)};
inline const MsgDef BYE[] = {7};

template <size_t N>
constexpr uint32_t Words(const MsgDef (&)[N]) {
    return uint32_t(N);
}

// What a connection's handlers and callback saw; passed as the user value.
struct Inbox {
    std::vector<std::vector<uint8_t>> records;  // each as large as its definition's record
    std::vector<uint32_t> codes;                // callback codes, 0 for the key
    int refuse = 0;                             // the handler refuses its message
    int callbackResult = 1;
};

inline const MsgDef* DefOf(uint32_t id, uint32_t* count) {
    static const MsgDef* const defs[] = {nullptr, PING, ALL_KINDS, CHAT, MOVE, ITEMS, NOTICE, BYE};
    static const uint32_t counts[] = {0, Words(PING), Words(ALL_KINDS), Words(CHAT),
                                      Words(MOVE), Words(ITEMS), Words(NOTICE), Words(BYE)};
    *count = id < 8 ? counts[id] : 0;
    return id < 8 ? defs[id] : nullptr;
}

inline int Keep(const uint8_t* record, void* user) {
    Inbox* inbox = static_cast<Inbox*>(user);
    uint32_t count;
    const MsgDef* def = DefOf(ByteLoadLe32(record), &count);
    const uint32_t bytes = MsgChannelValidateDef(def, count, 4096);
    inbox->records.emplace_back(record, record + bytes);
    return inbox->refuse ? 0 : 1;
}

inline int Callback(void* user, uint32_t code) {
    Inbox* inbox = static_cast<Inbox*>(user);
    inbox->codes.push_back(code);
    return inbox->callbackResult;
}

// Registers the test channel under protocol.
inline void RegisterChannel(uint32_t protocol) {
    static const MsgSendEntry sends[] = {
        {PING, Words(PING)}, {ALL_KINDS, Words(ALL_KINDS)}, {CHAT, Words(CHAT)},
        {MOVE, Words(MOVE)}, {ITEMS, Words(ITEMS)},         {BYE, Words(BYE)},
    };
    static const MsgRecvEntry recvs[] = {
        {PING, Words(PING), Keep}, {ALL_KINDS, Words(ALL_KINDS), Keep},
        {CHAT, Words(CHAT), Keep}, {MOVE, Words(MOVE), Keep},
        {ITEMS, Words(ITEMS), Keep}, {NOTICE, Words(NOTICE), Keep},
    };
    MsgChannelRegister(protocol, 0, sends, 6, recvs, 6);
}

// A record, field by field.
struct Record {
    std::vector<uint8_t> b;
    explicit Record(uint32_t id) { Word(id); }
    Record& Word(uint32_t v) {
        uint8_t t[4];
        ByteStoreLe32(t, v);
        b.insert(b.end(), t, t + 4);
        return *this;
    }
    Record& Float(float f) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        return Word(bits);
    }
    Record& Bytes(const std::vector<uint8_t>& bytes, size_t room) {
        std::vector<uint8_t> r = bytes;
        r.resize(room);
        b.insert(b.end(), r.begin(), r.end());
        return *this;
    }
    Record& String(const std::u16string& text, size_t chars) {
        for (size_t i = 0; i < chars; ++i) {
            const uint16_t unit = i < text.size() ? uint16_t(text[i]) : 0;
            b.push_back(uint8_t(unit));
            b.push_back(uint8_t(unit >> 8));
        }
        return *this;
    }
    uint32_t Size() const { return uint32_t(b.size()); }
    const uint8_t* Data() const { return b.data(); }
};

// Reads a record's string of `chars` units at byte offset `at`.
inline std::u16string StringAt(const std::vector<uint8_t>& record, size_t at, size_t chars) {
    std::u16string out;
    for (size_t i = 0; i < chars && at + 2 * i + 1 < record.size(); ++i) {
        const char16_t unit = char16_t(ByteLoadLe16(record.data() + at + 2 * i));
        if (!unit)
            break;
        out.push_back(unit);
    }
    return out;
}

}  // namespace msgtest
