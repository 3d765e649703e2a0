// The guild client's handlers by id and its records for tests
// (guildtest.h). Test support: the tests link it, the program does not.
#include <cstring>

#include "base/rtl/bytes.h"
#include "qv/guild/guildctx.h"
#include "qv/guild/guildmsggen.h"
#include "qv/guild/guildtest.h"

// Appends four bytes, low byte first whatever the host's order, the order in which the handlers
// load words. U(292) adds 24 01 00 00 in hex. Returning the record lets calls be chained in field
// order.
GuildTestRec& GuildTestRec::U(uint32_t v) {
    uint8_t b[4];
    ByteStoreLe32(b, v);
    m_bytes.insert(m_bytes.end(), b, b + 4);
    return *this;
}

// The 16 bytes count up from first and wrap at 256: from 250 they run 250 to 255, then 0 to 9. The
// first byte alone thus fixes the whole key.
GuildTestRec& GuildTestRec::Key(uint8_t first) {
    for (uint8_t i = 0; i < 16; ++i)
        m_bytes.push_back(uint8_t(first + i));
    return *this;
}

// Writes exactly room units of two bytes, low byte first, so the fields after the text keep their
// offsets. Shorter text is filled with zeros; text of room units or more is cut and gets no
// terminator.
GuildTestRec& GuildTestRec::S(const std::u16string& text, unsigned room) {
    for (unsigned i = 0; i < room; ++i) {
        const char16_t unit = i < text.size() ? text[i] : 0;
        m_bytes.push_back(uint8_t(unit));
        m_bytes.push_back(uint8_t(unit >> 8));
    }
    return *this;
}

// Reads the id from the first four bytes, so these must already be there. A short record is padded
// with zeros, which lets a test leave out trailing fields; a longer one is not cut. Appending
// afterwards may move the bytes and leave the pointer stale.
const uint8_t* GuildTestRec::Data() {
    const uint32_t room = GuildMsgRecordBytes(ByteLoadLe32(m_bytes.data()));
    if (m_bytes.size() < room)
        m_bytes.resize(room);
    return m_bytes.data();
}

// The record comes by value, so the padding done by Data() lands on a copy that lives until the
// handler returns. An id outside the table runs no handler and reports nothing.
void GuildTestSend(GuildTestRec rec) {
    const uint8_t* r = rec.Data();
    using Handler = int (*)(const uint8_t*, void*);
    static const struct {
        uint32_t id;
        Handler handler;
    } HANDLERS[] = {
        {281, GuildCliOnMsg281}, {282, GuildCliOnMsg282}, {283, GuildCliOnMsg283}, {284, GuildCliOnMsg284},
        {285, GuildCliOnMsg285}, {286, GuildCliOnMsg286}, {287, GuildCliOnMsg287}, {288, GuildCliOnMsg288},
        {289, GuildCliOnMsg289}, {290, GuildCliOnMsg290}, {291, GuildCliOnMsg291}, {292, GuildCliOnMsg292},
        {293, GuildCliOnMsg293}, {294, GuildCliOnMsg294}, {295, GuildCliOnMsg295}, {296, GuildCliOnMsg296},
        {297, GuildCliOnMsg297}, {298, GuildCliOnMsg298}, {299, GuildCliOnMsg299}, {300, GuildCliOnMsg300},
        {301, GuildCliOnMsg301}, {302, GuildCliOnMsg302}, {303, GuildCliOnMsg303}, {304, GuildCliOnMsg304},
        {305, GuildCliOnMsg305}, {306, GuildCliOnMsg306}, {307, GuildCliOnMsg307}, {308, GuildCliOnMsg308},
        {309, GuildCliOnMsg309}, {310, GuildCliOnMsg310}, {311, GuildCliOnMsg311},
    };
    for (const auto& h : HANDLERS)
        if (h.id == ByteLoadLe32(r)) {
            h.handler(r, nullptr);
            return;
        }
}

GuildTestRec GuildTestFull(const GuildTestGuild& g) {
    GuildTestRec rec(292);
    // The order is the wire layout: guild at byte 4, key at 8, name at 24, tag at 88, status at
    // 100, region at 104, and the emblem's seven words from 108.
    rec.U(g.guild).Key(g.key).S(g.name, 32).S(g.tag, 6).U(g.status).U(g.region);
    for (size_t i = 0; i < 7; ++i)
        rec.U(i < g.emblem.size() ? g.emblem[i] : 0);
    rec.U(g.faction).U(g.amount).U(g.info3).U(g.info2).U(g.info1).U(g.serverFlags);
    return rec;
}

void GuildTestJoin(uint32_t guild, uint32_t rank) {
    GuildTestRec rec(283);
    rec.U(guild);
    const GuildClient::Guild* g = GuildCliLookup(guild);
    // Rebuilds the stored guild's key from its first byte, which matches if that key was also made
    // by Key(). Without a record the key starts at 0, and handler 283 drops the message anyway.
    rec.Key(g ? g->key[0] : 0);
    rec.U(rank);
    GuildTestSend(rec);
}
