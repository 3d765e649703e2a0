// The guild client's record and its reads: the own guild, the guild table
// by index and by key, and the session's resets.
#include "qv/guild/guildcli.h"

#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/list.h"
#include "base/rtl/prop.h"
#include "engine/frame/frame.h"
#include "qv/const/constmission.h"
#include "qv/guild/guildctx.h"
#include "qv/guild/guildmsg.h"

namespace {

using Guild = GuildClient::Guild;

// The record's fields as the message layer decodes 291 and 292: the id,
// then each integer as a word and each text in its room.
constexpr unsigned REC_GUILD = 4, REC_KEY = 8, REC_NAME = 24, REC_TAG = 88, REC_STATUS = 100;

// A word of the guild's record, or `none` without one.
uint32_t Field(uint32_t guild, uint32_t GuildRecord::*field, uint32_t none) {
    const GuildRecord* g = GuildCliLookup(guild);
    return g ? g->*field : none;
}

void EmptyTable(GuildClient& g) {
    for (Guild*& guild : g.table) {
        g.pool.Delete(guild);  // its key link leaves the table
        guild = nullptr;
    }
    g.table.clear();
    g.marked = 0;
}

void ClearOwn(GuildCliContext& c) {
    c.ownGuild = 0;
    c.rank = 0;
}

void ClearContext(GuildCliContext& c) {
    c.playerName[0] = 0;
    c.joined = false;
    ClearOwn(c);
    c.connectValue = 0;
    c.hallMap = MISSIONS;
    c.announcement[0] = 0;
    c.author[0] = 0;
    std::memset(c.ownKey, 0, sizeof c.ownKey);
    GuildCliAllianceEmpty();
    GuildCliEventLogClear();
    GuildCliEmptyTable();
    GuildCliInviteClear();
    GuildCliMemberClear();
    GuildCliMemberUpdateFree();
}

}  // namespace

void GuildCliCopyText(char16_t* dst, const uint8_t* src, unsigned room) {
    for (unsigned i = 0; i + 1 < room; ++i)
        dst[i] = char16_t(src[2 * i] | src[2 * i + 1] << 8);
    dst[room - 1] = 0;
}

uint32_t GuildClient::Guild::GetHash() const {
    return HashComputeBytes(key, sizeof key);
}

bool GuildClient::Guild::operator==(const Guild& other) const {
    return std::memcmp(key, other.key, sizeof key) == 0;
}

void* GuildCliContextCreate() {
    auto* c = new GuildCliContext;
    c->hallMap = MISSIONS;
    c->guilds.byKey.Init(MemberOffset(&Guild::keyLink));
    GuildCliListsInit(c);
    return c;
}

void GuildCliContextDestroy(void* context) {
    auto* c = static_cast<GuildCliContext*>(context);
    if (!c)
        return;
    // The lists free themselves; the guild records go back to their pool
    // first.
    EmptyTable(c->guilds);
    c->guilds.pool.Destroy();
    delete c;
}

GuildCliContext& GuildCliCtx() {
    auto* context = static_cast<GuildCliContext*>(PropGet(PROP_SLOT_GUILD));
    if (!context) {
        // A thread outside the event contexts (start-up, tests) keeps its
        // record in the default context.
        context = static_cast<GuildCliContext*>(GuildCliContextCreate());
        PropSet(PROP_SLOT_GUILD, context);
    }
    return *context;
}

Guild* GuildCliLookup(uint32_t guild) {
    GuildCliContext& c = GuildCliCtx();
    if (!guild)
        guild = c.ownGuild;
    return guild && guild < c.guilds.table.size() ? c.guilds.table[guild] : nullptr;
}

Guild* GuildCliFindByKey(const uint8_t key[GUILD_KEY_BYTES]) {
    Guild probe{};
    std::memcpy(probe.key, key, sizeof probe.key);
    return GuildCliCtx().guilds.byKey.Find(probe);
}

Guild* GuildCliStoreGuild(const uint8_t* r, bool full) {
    GuildClient& g = GuildCliCtx().guilds;
    const uint32_t index = ByteLoadLe32(r + REC_GUILD);
    if (index >= g.table.size())
        g.table.resize(index + 1, nullptr);
    Guild*& slot = g.table[index];
    if (!slot) {
        slot = g.pool.New();
        g.byKey.FitSlots(uint32_t(g.table.size()));
    } else if (!full && std::memcmp(slot->key, r + REC_KEY, GUILD_KEY_BYTES) != 0) {
        // Another guild takes the index: what only the full form brings goes.
        slot->flags = 0;
        slot->info1 = 0;
        slot->info2 = 0;
        slot->region = GUILD_REGION_NONE;
    }
    Guild* guild = slot;
    std::memcpy(guild->key, r + REC_KEY, GUILD_KEY_BYTES);
    guild->guild = index;
    GuildCliCopyText(guild->name, r + REC_NAME, GUILD_NAME_ROOM);
    GuildCliCopyText(guild->tag, r + REC_TAG, GUILD_TAG_ROOM);
    guild->status = ByteLoadLe32(r + REC_STATUS);
    // The full form has the region between the status and the emblem.
    unsigned at = REC_STATUS + 4;
    if (full) {
        guild->region = ByteLoadLe32(r + at);
        at += 4;
    }
    std::memcpy(guild->emblem.bytes, r + at, GUILD_EMBLEM_BYTES);
    at += GUILD_EMBLEM_BYTES;
    guild->faction = ByteLoadLe32(r + at);
    guild->amount = ByteLoadLe32(r + at + 4);
    at += 8;
    if (full) {
        guild->info3 = ByteLoadLe32(r + at);
        guild->info2 = ByteLoadLe32(r + at + 4);
        guild->info1 = ByteLoadLe32(r + at + 8);
        guild->flags = GUILD_FLAG_FULL;
        at += 12;
    } else {
        guild->info3 = 0;
    }
    const uint32_t serverFlags = ByteLoadLe32(r + at);
    guild->flags = (guild->flags & ~(GUILD_FLAG_A | GUILD_FLAG_MARKED)) | (serverFlags & 3) << 2;
    if (guild->flags & GUILD_FLAG_MARKED)
        g.marked = index;
    g.byKey.Add(guild);
    if (GuildCliAllianceReindex(guild->key, index))
        guild->flags |= GUILD_FLAG_ALLIED;
    return guild;
}

void GuildCliEmptyTable() {
    EmptyTable(GuildCliCtx().guilds);
}

// ---------------------------------------------------------------- reads

uint32_t GuildCliGetPlayerGuild() {
    return GuildCliCtx().ownGuild;
}
uint32_t GuildCliGetPlayerRank() {
    return GuildCliCtx().rank;
}
const char16_t* GuildCliGetPlayerName() {
    const char16_t* name = GuildCliCtx().playerName;
    return name[0] ? name : nullptr;
}
const uint8_t* GuildCliGetGuildHall() {
    return GuildCliCtx().ownKey;
}
uint32_t GuildCliGetGuildHallMap() {
    return GuildCliGetGuildStatus(0) >= GUILD_STATUS_HALL ? GuildCliCtx().hallMap : MISSIONS;
}
const char16_t* GuildCliGetGuildName(uint32_t guild) {
    const Guild* g = GuildCliLookup(guild);
    return g ? g->name : nullptr;
}
const char16_t* GuildCliGetGuildTag(uint32_t guild) {
    const Guild* g = GuildCliLookup(guild);
    return g ? g->tag : nullptr;
}
uint32_t GuildCliGetGuildStatus(uint32_t guild) {
    return Field(guild, &GuildRecord::status, 0);
}
const GuildEmblem* GuildCliGetGuildEmblem(uint32_t guild) {
    const Guild* g = GuildCliLookup(guild);
    return g && g->status >= GUILD_STATUS_EMBLEM ? &g->emblem : nullptr;
}
void GuildCliGetGuildFaction(uint32_t guild, uint32_t* faction, uint32_t* amount) {
    *faction = Field(guild, &GuildRecord::faction, GUILD_FACTION_NONE);
    *amount = Field(guild, &GuildRecord::amount, 0);
}
uint32_t GuildCliGetGuildRegion(uint32_t guild) {
    return Field(guild, &GuildRecord::region, GUILD_REGION_NONE);
}
uint32_t GuildCliGetGuildInfo1(uint32_t guild) {
    return Field(guild, &GuildRecord::info1, 0);
}
uint32_t GuildCliGetGuildInfo2(uint32_t guild) {
    return Field(guild, &GuildRecord::info2, 0);
}
uint32_t GuildCliGetGuildInfo3(uint32_t guild) {
    return Field(guild, &GuildRecord::info3, 0);
}
bool GuildCliIsGuildAllied(uint32_t guild) {
    return Field(guild, &GuildRecord::flags, 0) & GUILD_FLAG_ALLIED;
}
bool GuildCliGetGuildFlagA(uint32_t guild) {
    return Field(guild, &GuildRecord::flags, 0) & GUILD_FLAG_A;
}
uint32_t GuildCliGetMarkedGuild() {
    return GuildCliCtx().guilds.marked;
}
bool GuildCliHasJoined() {
    return GuildCliCtx().joined;
}
uint32_t GuildCliGetConnectValue() {
    return GuildCliCtx().connectValue;
}
const char16_t* GuildCliGetAnnouncement() {
    return GuildCliCtx().announcement;
}
const char16_t* GuildCliGetAnnouncementAuthor() {
    const GuildCliContext& c = GuildCliCtx();
    return c.announcement[0] ? c.author : u"";
}
bool GuildCliTestStatusBit(uint32_t guild) {
    return GuildCliGetGuildStatus(guild) & GUILD_STATUS_BIT;
}

// ---------------------------------------------------------------- session

void GuildCliOnConnect() {
    ClearOwn(GuildCliCtx());
}

void GuildCliReset() {
    ClearOwn(GuildCliCtx());
    GuildCliAllianceDisconnect();
    GuildCliEmptyTable();
}

void GuildCliClear() {
    ClearContext(GuildCliCtx());
    FrameBroadcastMsg(UI_MSG_GUILD_CLEARED, nullptr, nullptr);
}
