// Test access to the chat modules.
#pragma once

#include <algorithm>
#include <cstdint>

// The word filter back to the state of a fresh process: no lists, the
// player's file never looked at, the built-in lists not read.
void ChatFilterTestReset();

// An event 35 record as the login-server client posts it: the header and
// the body's bytes.
#include <cstring>
#include <string>
#include <vector>

#include "engine/event/event.h"

inline std::vector<uint8_t> ChatTestEvent(uint32_t code, const std::vector<uint8_t>& body) {
    EventDataMessage msg{code, 0, uint32_t(body.size())};
    std::vector<uint8_t> out(sizeof msg + body.size());
    std::memcpy(out.data(), &msg, sizeof msg);
    if (!body.empty())
        std::memcpy(out.data() + sizeof msg, body.data(), body.size());
    return out;
}

// Event 45, a whisper: a value, the sender (20 characters) and the text.
inline std::vector<uint8_t> ChatTestWhisper(const std::u16string& name, const std::u16string& text,
                                            uint32_t value = 0) {
    std::vector<uint8_t> body(4 + 40 + 2 * (text.size() + 1));
    std::memcpy(body.data(), &value, 4);
    std::memcpy(body.data() + 4, name.data(), 2 * std::min<size_t>(name.size(), 19));
    std::memcpy(body.data() + 44, text.data(), 2 * text.size());
    return ChatTestEvent(45, body);
}
