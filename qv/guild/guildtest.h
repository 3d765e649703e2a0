// Records of the game server's guild messages as the message layer hands
// them to the handlers (the id, each integer as a word, keys as their 16
// bytes, texts in their room), and guilds made through them, for the tests
// of the guild client and of its readers.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class GuildTestRec {
public:
    explicit GuildTestRec(uint32_t id) { U(id); }
    GuildTestRec(uint32_t id, std::initializer_list<uint32_t> words) : GuildTestRec(id) {
        for (uint32_t w : words)
            U(w);
    }
    GuildTestRec& U(uint32_t v);
    GuildTestRec& Key(uint8_t first);  // 16 bytes: first, first + 1, ...
    // Exactly the room's units: the text, cut, with no end of its own when
    // it fills the room.
    GuildTestRec& S(const std::u16string& text, unsigned room);
    const uint8_t* Data();
    // The bytes as they are, for fields a builder cannot name.
    std::vector<uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
};

// Hands the record to the handler of its id.
void GuildTestSend(GuildTestRec rec);

struct GuildTestGuild {
    uint32_t guild;
    uint8_t key;  // the key's first byte
    std::u16string name, tag;
    uint32_t status = 20;
    std::vector<uint32_t> emblem = {0, 0, 0, 0, 0, 0, 0};  // seven words
    uint32_t region = 7, faction = 4, amount = 0;
    uint32_t info1 = 0, info2 = 0, info3 = 0, serverFlags = 0;
};
// A full guild record (292) of the guild.
GuildTestRec GuildTestFull(const GuildTestGuild& g);
// The player joins the guild of that index (283) with its record's key.
void GuildTestJoin(uint32_t guild, uint32_t rank);
