// Records of the game server's party messages as the message layer hands
// them to the handlers (the id, each integer as a word, texts in their
// room), and the party client's state for tests of it and of its readers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/rtl/bytes.h"
#include "qv/party/partymsggen.h"

class PartyTestRec {
public:
    explicit PartyTestRec(uint32_t id) { U(id); }
    PartyTestRec(uint32_t id, std::initializer_list<uint32_t> words) : PartyTestRec(id) {
        for (uint32_t w : words)
            U(w);
    }
    PartyTestRec& U(uint32_t v) {
        uint8_t b[4];
        ByteStoreLe32(b, v);
        m_bytes.insert(m_bytes.end(), b, b + 4);
        return *this;
    }
    PartyTestRec& S(const std::u16string& text, unsigned room) {
        for (unsigned i = 0; i < room; ++i) {
            const char16_t unit = i + 1 < room && i < text.size() ? text[i] : 0;
            m_bytes.push_back(uint8_t(unit));
            m_bytes.push_back(uint8_t(unit >> 8));
        }
        return *this;
    }
    // The bytes as they are, for fields a builder cannot name.
    std::vector<uint8_t>& Bytes() { return m_bytes; }
    const uint8_t* Data() {
        const uint32_t room = PartyMsgRecordBytes(ByteLoadLe32(m_bytes.data()));
        if (m_bytes.size() < room)
            m_bytes.resize(room);
        return m_bytes.data();
    }

private:
    std::vector<uint8_t> m_bytes;
};

// Hands the record to the handler of its id.
void PartyTestSend(PartyTestRec rec);
inline void PartyTestSend(uint32_t id, std::initializer_list<uint32_t> words) {
    PartyTestSend(PartyTestRec(id, words));
}
// Builds party `party` with these players (471, 464s, 472) and makes it the
// own party (439) with the leader flag.
void PartyTestMakeOwnParty(uint32_t party, std::initializer_list<uint32_t> players, bool leader = true);
uint32_t PartyTestFlags();
