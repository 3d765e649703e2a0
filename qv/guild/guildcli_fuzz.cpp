// Everything the guild channel takes comes from the game server: whatever
// the records, in whatever order, the handlers never assert or fault, the
// texts they keep end within their fields, and the table grows only as far
// as the largest guild index.
//
// The input is a run of steps. A step's first byte chooses one of the
// guild messages the client handles (mod their count); its record follows
// (its size by the channel's table; a guild index in the first word is
// taken mod 8, so the messages meet the records they stored). After each
// step every read runs, the lists are checked against their counters,
// and the requests each rank allows are made.
#include <cstdint>
#include <cstring>

#include "base/rtl/bytes.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "engine/text/text.h"
#include "qv/guild/guildctx.h"
#include "qv/guild/guildmsggen.h"
#include "qv/guild/guildtest.h"

namespace {

constexpr uint32_t kGuildFuzzIds[] = {281, 282, 283, 284, 285, 286, 287, 288, 289, 290, 291,
                                      292, 293, 294, 295, 296, 297, 298, 299, 300, 301, 302,
                                      303, 304, 305, 306, 307, 308, 309, 310, 311};
constexpr unsigned kGuildFuzzMessages = sizeof kGuildFuzzIds / sizeof kGuildFuzzIds[0];

bool GuildFuzzNamesGuild(uint32_t id) {
    return id == 281 || id == 283 || id == 289 || id == 291 || id == 292 || id == 293 || id == 296 ||
           id == 297 || id == 307;
}

void GuildFuzzCheckText(const char16_t* text, size_t room) {
    if (text && StrLen(text) >= room)
        __builtin_trap();
}

void GuildFuzzReadAll() {
    for (uint32_t guild = 0; guild < 9; ++guild) {
        GuildFuzzCheckText(GuildCliGetGuildName(guild), GUILD_NAME_ROOM);
        GuildFuzzCheckText(GuildCliGetGuildTag(guild), GUILD_TAG_ROOM);
        uint32_t faction, amount;
        GuildCliGetGuildFaction(guild, &faction, &amount);
        (void)GuildCliGetGuildEmblem(guild);
        (void)GuildCliGetGuildRegion(guild);
        (void)GuildCliIsGuildAllied(guild);
    }
    GuildFuzzCheckText(GuildCliGetAnnouncement(), GUILD_ANNOUNCEMENT_ROOM);
    GuildFuzzCheckText(GuildCliGetAnnouncementAuthor(), GUILD_PLAYER_NAME_ROOM);
    GuildFuzzCheckText(GuildCliGetPlayerName(), GUILD_PLAYER_NAME_ROOM);
    if (GuildCliGetGuildHallMap() > 877 || GuildCliCtx().guilds.table.size() > 65536)
        __builtin_trap();
    // The lists agree with their counters.
    uint32_t cursor = 0, members = 0, ranked = 0, invites = 0;
    while (const GuildMember* m = GuildCliMemberEnum(&cursor)) {
        GuildFuzzCheckText(m->displayName, GUILD_MEMBER_NAME_ROOM);
        ++members;
    }
    for (uint32_t rank = 0; rank < GUILD_RANKS; ++rank)
        ranked += GuildCliGetRankCount(rank);
    cursor = 0;
    while (GuildCliInviteEnum(&cursor))
        ++invites;
    if (ranked > members || members > GUILD_LIST_MAX ||
        invites != GuildCliGetInviteCount(0) + GuildCliGetInviteCount(1) + GuildCliGetInviteCount(2))
        __builtin_trap();
    unsigned allied = 0;
    for (const GuildAllianceEntry* e = GuildCliAllianceEnum(nullptr); e; e = GuildCliAllianceEnum(e))
        if (++allied > GUILD_LIST_MAX + 1)
            __builtin_trap();
    uint32_t faction, amount;
    GuildCliGetAllianceFaction(&faction, &amount);
    (void)GuildCliGetTerritory(1);
    (void)GuildCliGetAllianceMemberKey(0);
    (void)GuildCliInviteAccept(4, 1);
    (void)GuildCliRequest186(1, GuildCliGetAnnouncement());
    (void)GuildCliSetAnnouncement(2, GuildCliGetAnnouncement());
    (void)GuildCliAllianceLeave(3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 16384)
        return 0;
    // A fuzzing process has no start-up list; the test replay has run it.
    if (!PropGet(PROP_SLOT_TEXT))
        TextStartup();
    GuildCliClear();
    size_t at = 0;
    while (at < size) {
        const uint32_t id = kGuildFuzzIds[data[at++] % kGuildFuzzMessages];
        const size_t bytes = GuildMsgRecordBytes(id);
        if (size - at < bytes - 4)
            break;
        GuildTestRec rec(id);
        rec.Bytes().insert(rec.Bytes().end(), data + at, data + at + (bytes - 4));
        at += bytes - 4;
        if (GuildFuzzNamesGuild(id)) {
            uint8_t* w = rec.Bytes().data() + 4;
            ByteStoreLe32(w, ByteLoadLe32(w) % 8);
        }
        GuildTestSend(rec);
        GuildFuzzReadAll();
    }
    GuildCliClear();
    return 0;
}
