// The guild's alliance, invitations, members and event log as the guild's
// messages and requests call them. These lists are not kept yet: each
// operation logs its call (base/rtl/calllog.h) and the reads answer that
// there is nothing.
#include "base/rtl/calllog.h"
#include "qv/guild/guildctx.h"

namespace {

void LogKeyCall(const char* name, uint32_t id, const uint8_t* key, std::initializer_list<uint32_t> words) {
    if (!CallLogIsOn())
        return;
    CallLogBegin(name, id);
    CallLogBytes(key, GUILD_KEY_BYTES);
    CallLogWords(words);
}

void LogCall(const char* name, uint32_t id, std::initializer_list<uint32_t> words) {
    if (!CallLogIsOn())
        return;
    CallLogBegin(name, id);
    CallLogWords(words);
}

}  // namespace

void GuildCliAllianceAdd(uint32_t guild, const uint8_t key[GUILD_KEY_BYTES], uint32_t kind, uint32_t value) {
    LogKeyCall("GuildCliAllianceAdd", 281, key, {guild, kind, value});
}

void GuildCliAllianceRemove(const uint8_t key[GUILD_KEY_BYTES]) {
    LogKeyCall("GuildCliAllianceRemove", 282, key, {});
}

void GuildCliAllianceSetOwn(uint32_t guild, const uint8_t key[GUILD_KEY_BYTES]) {
    LogKeyCall("GuildCliAllianceSetOwn", 283, key, {guild});
}

void GuildCliAllianceEmpty() {
    LogCall("GuildCliAllianceEmpty", 0, {});
}

bool GuildCliAllianceReindex(const uint8_t key[GUILD_KEY_BYTES], uint32_t guild) {
    LogKeyCall("GuildCliAllianceReindex", 0, key, {guild});
    return false;
}

void GuildCliAllianceDisconnect() {
    LogCall("GuildCliAllianceDisconnect", 0, {});
}

void GuildCliInviteRemoveKind(uint32_t kind) {
    LogCall("GuildCliInviteRemoveKind", 281, {kind});
}

void GuildCliInviteReleaseKind(uint32_t kind) {
    LogCall("GuildCliInviteReleaseKind", 283, {kind});
}

void GuildCliInviteClear() {
    LogCall("GuildCliInviteClear", 0, {});
}

void GuildCliEventLogClear() {
    LogCall("GuildCliEventLogClear", 0, {});
}

void GuildCliMemberClear() {
    LogCall("GuildCliMemberClear", 0, {});
}

void GuildCliMemberUpdateFree() {
    LogCall("GuildCliMemberUpdateFree", 0, {});
}

const GuildInvite* GuildCliGetInvite(uint32_t) {
    return nullptr;
}

bool GuildCliIsAllianceLeader() {
    return false;
}

uint32_t GuildCliGetMemberCount(uint32_t) {
    return 0;
}
