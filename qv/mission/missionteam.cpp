// The team records of a game map and their reads (missionteam.h).
//
// The records come from the game server: a message for a party id the
// client cannot hold, a second record for a party, or an account or guild
// description for a party without its record or its flag is logged at
// severity 2 and dropped. Names are copied out of their room with their end
// made sure and cut to what the record holds.
#include "qv/mission/missionteam.h"

#include <algorithm>

#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "engine/text/text.h"
#include "qv/mission/missionctx.h"
#include "qv/mission/missionmsggen.h"
#include "qv/net/gamemsg.h"

namespace missionteam {

constexpr uint32_t PARTY_ID_MAX = 0xFFFF;  // the messages carry 16 bits
constexpr uint32_t TEXT_ACCOUNT_NAME = 8;
constexpr uint32_t TEXT_NO_TEAM = 3;
constexpr uint32_t TEXT_GUILD_NAME = 2654;
constexpr uint32_t TEXT_TEAM_NAME = 2656;
constexpr uint32_t GUILD_NAME_MSG_ROOM = 32;
constexpr uint32_t GUILD_TAG_MSG_ROOM = 6;

MissionTeamTable& Teams() {
    return MissionCliCtx().teams;
}

bool OnGameMap() {
    return MissionCliGetMap() == MISSION_MAP_GAME;
}

// The record of a party id, null none (the map kind not looked at).
MissionTeamRec* Find(uint32_t party) {
    MissionTeamTable& t = Teams();
    return party < t.byParty.size() ? t.byParty[party].get() : nullptr;
}

// A read's record: none off a game map.
const MissionTeamRec* Read(uint32_t party) {
    return OnGameMap() ? Find(party) : nullptr;
}

// Copies a server text of `room` units into `out` of `chars` units: up to
// its first zero, the room or chars - 1 units, then the end.
void CopyName(char16_t* out, uint32_t chars, const char16_t* text, uint32_t room) {
    const uint32_t most = std::min(room, chars - 1);
    uint32_t n = 0;
    for (; n < most && text[n]; ++n)
        out[n] = text[n];
    out[n] = 0;
}

// The record a description message names, or null (logged) when it has
// none or lacks the flag that message describes.
MissionTeamRec* Described(uint32_t msgId, uint32_t party, uint32_t flag) {
    MissionTeamRec* rec = Find(party);
    if (!rec) {
        LogMsg(2, "Mission: message %u names party %u, which has no team record", msgId, party);
        return nullptr;
    }
    if (!(rec->flags & flag)) {
        LogMsg(2, "Mission: message %u for party %u dropped: its team record has flags %u", msgId, party, rec->flags);
        return nullptr;
    }
    return rec;
}

}  // namespace missionteam

// ---- messages

int MissionCliOnMsg434(const uint8_t* record, void*) {
    using namespace missionteam;
    MissionCliLogRecord("MissionCliOnMsg434", record);
    CGameMsgReader r(record);
    const uint32_t party = r.U();
    if (!party || party > PARTY_ID_MAX) {
        LogMsg(2, "Mission: team record for party %u dropped: not a party id", party);
        return 1;
    }
    if (Find(party)) {
        LogMsg(2, "Mission: second team record for party %u dropped", party);
        return 1;
    }
    auto rec = std::make_unique<MissionTeamRec>();
    rec->party = party;
    rec->token = r.U();
    rec->flags = r.U() & 0xFF;
    rec->colorId = r.U() & 0xFF;
    rec->value = r.U() & 0xFF;
    CopyName(rec->name, MISSION_TEAM_NAME_CHARS, r.S(MISSION_TEAM_NAME_CHARS), MISSION_TEAM_NAME_CHARS);
    MissionTeamTable& t = Teams();
    if (t.byParty.size() <= party)
        t.byParty.resize(party + 1);
    t.order.push_back(rec.get());
    t.byToken[rec->token].push_back(rec.get());
    t.byParty[party] = std::move(rec);
    return 1;
}

int MissionCliOnMsg433(const uint8_t* record, void*) {
    using namespace missionteam;
    MissionCliLogRecord("MissionCliOnMsg433", record);
    CGameMsgReader r(record);
    MissionTeamRec* rec = Described(433, r.U(), MISSION_TEAM_FLAG_ACCOUNT);
    if (!rec)
        return 1;
    if (!rec->account)
        rec->account = std::make_unique<MissionTeamAccount>();
    MissionTeamAccount& a = *rec->account;
    a.valueA = r.U();
    a.valueB = r.U();
    CopyName(a.name, MISSION_TEAM_NAME_CHARS, r.S(MISSION_TEAM_NAME_CHARS), MISSION_TEAM_NAME_CHARS);
    return 1;
}

int MissionCliOnMsg435(const uint8_t* record, void*) {
    using namespace missionteam;
    MissionCliLogRecord("MissionCliOnMsg435", record);
    CGameMsgReader r(record);
    MissionTeamRec* rec = Described(435, r.U(), MISSION_TEAM_FLAG_GUILD);
    if (!rec)
        return 1;
    if (!rec->guild)
        rec->guild = std::make_unique<MissionTeamGuild>();
    MissionTeamGuild& g = *rec->guild;
    // The emblem: the seven words as they came (five bytes, a 16-bit value
    // and a byte), the form the guild client keeps.
    static_assert(sizeof g.emblem.bytes == 7 * 4);
    for (unsigned i = 0; i < 7; ++i) {
        const uint32_t mask = i == 5 ? 0xFFFF : 0xFF;
        ByteStoreLe32(g.emblem.bytes + 4 * i, r.U() & mask);
    }
    g.valueA = r.U();
    g.valueB = r.U();
    CopyName(g.name, MISSION_TEAM_GUILD_NAME_CHARS, r.S(GUILD_NAME_MSG_ROOM), GUILD_NAME_MSG_ROOM);
    CopyName(g.tag, MISSION_TEAM_GUILD_TAG_CHARS, r.S(GUILD_TAG_MSG_ROOM), GUILD_TAG_MSG_ROOM);
    return 1;
}

// ---- reads

uint32_t MissionCliGetTeamPartyCount() {
    using namespace missionteam;
    return OnGameMap() ? uint32_t(Teams().order.size()) : 0;
}

uint32_t MissionCliGetObservedPartyCount() {
    return MissionCliIsObserver() ? MissionCliGetTeamPartyCount() : 0;
}

void MissionCliListTeamTokens(CArray<uint32_t>* out) {
    using namespace missionteam;
    if (!OnGameMap())
        return;
    for (const MissionTeamRec* rec : Teams().order)
        out->Add(rec->token);
}

uint32_t MissionCliGetTeamParty(uint32_t token, uint32_t skip) {
    using namespace missionteam;
    if (!OnGameMap())
        return 0;
    const auto it = Teams().byToken.find(token);
    if (it == Teams().byToken.end() || skip >= it->second.size())
        return 0;
    return it->second[skip]->party;
}

bool MissionCliValidateTeam(uint32_t token) {
    return MissionCliGetTeamParty(token, 0) != 0;
}

bool MissionCliHasTeamParty(uint32_t party) {
    return missionteam::Read(party) != nullptr;
}

const char16_t* MissionCliGetTeamPartyName(uint32_t party) {
    using namespace missionteam;
    const MissionTeamRec* rec = Read(party);
    if (!rec)
        return TextBuildCodedId(TEXT_NO_TEAM);
    if (rec->flags & MISSION_TEAM_FLAG_ACCOUNT)
        return TextBuildCoded(TEXT_ACCOUNT_NAME, {{TEXT_PARAM_STR1, rec->account ? rec->account->name : u""}});
    if (rec->flags & MISSION_TEAM_FLAG_GUILD) {
        const MissionTeamGuild* g = rec->guild.get();
        return TextBuildCoded(TEXT_GUILD_NAME, {{TEXT_PARAM_STR1, g ? g->name : u""}, {TEXT_PARAM_STR1 + 1, g ? g->tag : u""}});
    }
    return TextBuildCoded(TEXT_TEAM_NAME, {{TEXT_PARAM_STR1, rec->name}});
}

uint32_t MissionCliGetTeamPartyColor(uint32_t party) {
    const MissionTeamRec* rec = missionteam::Read(party);
    return rec ? rec->colorId : 0;
}

const GuildEmblem* MissionCliGetTeamPartyEmblem(uint32_t party) {
    const MissionTeamRec* rec = missionteam::Read(party);
    return rec && (rec->flags & MISSION_TEAM_FLAG_EMBLEM) && rec->guild ? &rec->guild->emblem : nullptr;
}

namespace missionteam {

// Value A or B of the description the record's flag names; 0 otherwise or
// before that description came.
uint32_t InfoValue(uint32_t party, bool second) {
    const MissionTeamRec* rec = Read(party);
    if (!rec)
        return 0;
    if (rec->flags & MISSION_TEAM_FLAG_ACCOUNT)
        return rec->account ? (second ? rec->account->valueB : rec->account->valueA) : 0;
    if (rec->flags & MISSION_TEAM_FLAG_GUILD)
        return rec->guild ? (second ? rec->guild->valueB : rec->guild->valueA) : 0;
    return 0;
}

}  // namespace missionteam

uint32_t MissionCliGetTeamPartyInfoValue(uint32_t party) {
    return missionteam::InfoValue(party, false);
}

uint32_t MissionCliGetTeamPartyInfoValueB(uint32_t party) {
    return missionteam::InfoValue(party, true);
}

uint32_t MissionCliGetTeamPartyValue(uint32_t party) {
    const MissionTeamRec* rec = missionteam::Read(party);
    return rec ? rec->value : MISSION_TEAM_VALUE_NONE;
}
