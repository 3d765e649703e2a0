// What the game modules' message tables share: the records their senders
// and dispatch procedures pass, the helpers the generated senders and
// dispatch procedures (tools/msggen.py) are written with, and the one
// start-up call that registers every module's tables into the game
// channel (protocol 0).
#pragma once

#include <cstdint>
#include <cstring>

#include "base/rtl/bytes.h"

inline constexpr uint32_t GAME_MSG_PROTOCOL = 0;

// A map position as senders take it: the point and its plane.
struct GamePosition {
    float x;
    float y;
    uint32_t plane;
};

// A map position as dispatch procedures pass it: {x, y, plane, 0}.
struct GamePositionRecord {
    float x;
    float y;
    uint32_t plane;
    uint32_t zero;
};

// A point of a drawn path: each coordinate one signed 16-bit half of a
// wire word.
struct GameKnot {
    int32_t x;
    int32_t y;
};

// What character message 126 and gadget message 269 pass.
struct CharMsg126Record {
    uint32_t kind;
    const char16_t* text;
    uint32_t a;
    uint32_t b;
};

// Registers the tables of every game module (character, item, trade,
// mission, party, guild, account, cinematic, gadget, agent world,
// communication); the game-server connection calls it with its own
// game-command tables at each start.
void GameMsgRegisterAll();

// ---- for the generated code

inline float GameMsgFloat(const uint8_t* p) {
    float f;
    std::memcpy(&f, p, 4);
    return f;
}
// A string in a record: records hold their fields on 4-byte boundaries.
inline const char16_t* GameMsgText(const uint8_t* p) {
    return reinterpret_cast<const char16_t*>(p);
}
// The position record of a vec2 at p with the plane word after it.
inline GamePositionRecord GameMsgPosition(const uint8_t* p) {
    return {GameMsgFloat(p), GameMsgFloat(p + 4), ByteLoadLe32(p + 8), 0};
}

// Walks a received record field by field (after its id): integers are
// words, texts and arrays take their whole room.
class CGameMsgReader {
public:
    explicit CGameMsgReader(const uint8_t* record) : m_p(record + 4) {}
    uint32_t U() {
        const uint32_t v = ByteLoadLe32(m_p);
        m_p += 4;
        return v;
    }
    // Eight bytes as one little-endian number.
    uint64_t U64() {
        const uint64_t v = ByteLoadLe32(m_p) | uint64_t(ByteLoadLe32(m_p + 4)) << 32;
        m_p += 8;
        return v;
    }
    float F() {
        const float v = GameMsgFloat(m_p);
        m_p += 4;
        return v;
    }
    const char16_t* S(uint32_t room) {
        const char16_t* text = GameMsgText(m_p);
        m_p += 2 * room;
        return text;
    }
    // A vec2 and the plane word after it.
    GamePositionRecord Pos() {
        GamePositionRecord pos = GameMsgPosition(m_p);
        m_p += 12;
        return pos;
    }
    // A count word and the room of `most` elements of `bytes` each.
    const uint8_t* Arr(uint32_t most, uint32_t bytes, uint32_t* count) {
        *count = U();
        const uint8_t* elements = m_p;
        m_p += most * bytes;
        return elements;
    }
    const uint32_t* Words(uint32_t n) {
        const uint32_t* words = reinterpret_cast<const uint32_t*>(m_p);
        m_p += 4 * n;
        return words;
    }

private:
    const uint8_t* m_p;
};

void GameMsgPutPosition(CByteWriter* w, const GamePosition* pos);
void GameMsgPutFloats(CByteWriter* w, const float* values, unsigned count);
void GameMsgPutBytes(CByteWriter* w, const void* data, uint32_t bytes);
// Copies at most room - 1 units (a longer text is cut) and fills the room.
void GameMsgPutString(CByteWriter* w, const char16_t* text, uint32_t room);
// The count and the elements, then the rest of the room; a count above
// the most is the caller's fault.
void GameMsgPutArray(CByteWriter* w, uint32_t count, const void* elements, uint32_t elementBytes,
                     uint32_t most);
// The item count and the items of `words` numbers each, room for `most`.
void GameMsgPutItems(CByteWriter* w, uint32_t count, const uint32_t* items, uint32_t words,
                     uint32_t most);
// Sends the written record on the game connection; without one it is
// dropped, like a message sent before the connection is keyed.
void GameMsgSend(CByteWriter* w, const uint8_t* record);
