/*
 * Keeps guild records, the player's guild and the connect value in one store. Readers that take a
 * guild index share one lookup, and the resets differ in how much they empty.
 */
#include "qv/guild/guildcli.h"

#include <map>

#include "engine/frame/frame.h"

namespace {

struct GuildCliStore {
    std::map<uint32_t, GuildCliRecord> guilds;
    uint32_t playerGuild = 0;
    uint32_t connectValue = 0;
};

GuildCliStore s_guildStore;

// Index 0 becomes the player's guild; if that is 0 too, the result is null even if a record was
// entered under 0.
const GuildCliRecord* GuildCliFind(uint32_t guild) {
    if (!guild)
        guild = s_guildStore.playerGuild;
    auto it = s_guildStore.guilds.find(guild);
    return guild && it != s_guildStore.guilds.end() ? &it->second : nullptr;
}

}  // namespace

const char16_t* GuildCliGetGuildTag(uint32_t guild) {
    const GuildCliRecord* g = GuildCliFind(guild);
    return g ? g->tag : nullptr;
}
uint32_t GuildCliGetPlayerGuild() {
    return s_guildStore.playerGuild;
}
const GuildEmblem* GuildCliGetGuildEmblem(uint32_t guild) {
    const GuildCliRecord* g = GuildCliFind(guild);
    return g && g->hasEmblem ? &g->emblem : nullptr;
}
uint32_t GuildCliGetMemberCount(uint32_t guild) {
    const GuildCliRecord* g = GuildCliFind(guild);
    return g ? g->memberCount : 0;
}
bool GuildCliTestStatusBit(uint32_t guild) {
    const GuildCliRecord* g = GuildCliFind(guild);
    return g && (g->status & GUILD_STATUS_BIT);
}
void GuildCliSetGuild(uint32_t guild, const GuildCliRecord& record) {
    // Replaces an earlier record. Only the tag's pointer is copied, so its text must outlive the
    // entry.
    s_guildStore.guilds[guild] = record;
}
void GuildCliSetPlayerGuild(uint32_t guild) {
    s_guildStore.playerGuild = guild;
}
void GuildCliResetRecords() {
    s_guildStore = GuildCliStore();
}

uint32_t GuildCliGetConnectValue() {
    return s_guildStore.connectValue;
}
void GuildCliOnConnect() {
    s_guildStore.playerGuild = 0;
}
void GuildCliReset() {
    // The connect value survives here, unlike in GuildCliClear.
    s_guildStore.guilds.clear();
    s_guildStore.playerGuild = 0;
}
void GuildCliClear() {
    // Emptied before the broadcast, so a window reading the store on that message finds no guild.
    s_guildStore = GuildCliStore();
    FrameBroadcastMsg(UI_MSG_GUILD_CLEARED, nullptr, nullptr);
}
