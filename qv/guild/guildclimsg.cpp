// The guild channel's messages from the game server and the player's guild
// requests. Each handler takes the record the message layer decoded (the
// id, each integer as a word, texts in their room) and returns 1. A message
// that names a guild index without a record (the server sends the record
// first) is logged at severity 2 and dropped.
#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "base/rtl/bytes.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/comm/commcli.h"
#include "qv/const/constmission.h"
#include "qv/guild/guildctx.h"
#include "qv/guild/guildmsggen.h"
#include "qv/mission/missioncli.h"

namespace {

using Guild = GuildClient::Guild;

constexpr uint32_t TEXT_ANNOUNCEMENT = 532;
constexpr uint32_t CHAT_CHANNEL_GUILD = 10;

// Field 0 starts at byte 4, just past the id, and field 1 at byte 8. This holds only while the
// fields before it are words; messages 281 and 283 have a 16-byte key after the guild, so their
// later fields are read at fixed offsets.
uint32_t Word(const uint8_t* record, unsigned field) {
    return ByteLoadLe32(record + 4 + 4 * field);
}

// The list may hold two words at most, since the copy does not check the room. A single word is
// followed by a zero. The array lives on the stack, so a receiver that wants the words after the
// broadcast must copy them.
void BroadcastWords(uint32_t msgId, std::initializer_list<uint32_t> words) {
    uint32_t w[2] = {};
    std::copy(words.begin(), words.end(), w);
    FrameBroadcastMsg(msgId, w, nullptr);
}

// The record a message names, or null after a log line.
Guild* Named(uint32_t id, uint32_t guild) {
    // Index 0 means no guild and is not looked up, so it ends in the same log line and null as an
    // unknown index.
    Guild* g = guild ? GuildCliLookup(guild) : nullptr;
    if (!g)
        LogMsg(2, "Guild: message %u names guild %u, which has no record", id, guild);
    return g;
}

bool IsOwn(uint32_t guild) {
    // ownGuild is 0 while the player has no guild, so without the first test index 0 would count
    // as the own guild.
    return guild && guild == GuildCliCtx().ownGuild;
}

void CopyPlayerName() {
    const char16_t* name = MissionCliGetCharacterName();
    StrCopy(GuildCliCtx().playerName, name ? name : u"", GUILD_PLAYER_NAME_ROOM);
}

// Leaving the guild (284) and the server's reset (308) share this.
void Leave() {
    // Puts the own-guild state back to empty. The hall map becomes MISSIONS, one past the table,
    // because 0 would pass for a mission id. The invites and connectValue are not touched here;
    // message 308 clears them itself, while 284 leaves them standing.
    GuildCliContext& c = GuildCliCtx();
    std::memset(c.ownKey, 0, sizeof c.ownKey);
    c.ownGuild = 0;
    c.hallMap = MISSIONS;
    c.announcement[0] = 0;
    c.author[0] = 0;
    c.rank = 0;
    GuildCliAllianceEmpty();
    GuildCliEventLogClear();
    GuildCliMemberClear();
}

// The message carries a pointer to the stored record, not a copy, and g is read at once, so it
// must not be null.
void BroadcastRecord(uint32_t msgId, const Guild* g) {
    GuildUiRecord msg{g->guild, g};
    FrameBroadcastMsg(msgId, &msg, nullptr);
}

// 289, 296 and 307: an info value of a guild, told to the windows for the
// own guild.
int SetInfo(const uint8_t* r, uint32_t GuildRecord::*field, uint32_t uiMsg) {
    // The member pointer picks which info value to write, so the three messages differ only in
    // field and window message. The value is stored for any guild that has a record, and before
    // the broadcast, so a window that reads the record then sees the new value.
    const uint32_t guild = Word(r, 0), value = Word(r, 1);
    Guild* g = Named(ByteLoadLe32(r), guild);
    if (!g)
        return 1;
    g->*field = value;
    if (IsOwn(guild))
        BroadcastWords(uiMsg, {value});
    return 1;
}

// Sends the same window message as 309, so a refusal made here reaches the windows in the same
// form as a result from the server. The code is also returned, for the caller to pass on.
uint32_t Refuse(uint32_t request, uint32_t result) {
    BroadcastWords(UI_MSG_GUILD_RESULT, {request, result});
    return result;
}

// Rank gates: the officers (4 and 5), the leader (5).
bool Officer() {
    return GuildCliCtx().rank > 3;
}
bool Leader() {
    return GuildCliCtx().rank > 4;
}

// Turns null into an empty string, so the send functions get a real string from requests made
// without text.
const char16_t* Text(const char16_t* text) {
    return text ? text : u"";
}

}  // namespace

// ---------------------------------------------------------------- messages

int GuildCliOnMsg281(const uint8_t* r, void*) {
    // The record holds the guild at byte 4, the key at 8 to 23, the kind at 24 and one more word
    // at 28. A guild without a record is logged with its kind and changes nothing.
    const uint32_t guild = Word(r, 0), kind = ByteLoadLe32(r + 24);
    Guild* g = guild ? GuildCliLookup(guild) : nullptr;
    if (!g) {
        LogMsg(2, "Guild: %d Rank: %d", int(guild), int(kind));
        return 1;
    }
    if (kind == 2)
        GuildCliInviteRemoveKind(0);
    GuildCliAllianceAdd(guild, r + 8, kind, ByteLoadLe32(r + 28));
    // The flag sits on the guild's own record, beside the alliance entry. Message 282 has to undo
    // both.
    g->flags |= GUILD_FLAG_ALLIED;
    return 1;
}

int GuildCliOnMsg282(const uint8_t* r, void*) {
    // This message names the guild by key alone, right after the id. The flag can be cleared only
    // if a record with that key exists, but the alliance entry is removed either way.
    if (Guild* g = GuildCliFindByKey(r + 4))
        g->flags &= ~GUILD_FLAG_ALLIED;
    GuildCliAllianceRemove(r + 4);
    return 1;
}

int GuildCliOnMsg283(const uint8_t* r, void*) {
    const uint32_t guild = Word(r, 0);
    Guild* g = Named(283, guild);
    if (!g)
        return 1;
    // The own guild, key and rank are set before the broadcast at the end, so windows that ask for
    // them while handling it find the new guild. IsOwn() and the rank gates go by these values
    // from here on.
    GuildCliContext& c = GuildCliCtx();
    c.ownGuild = guild;
    std::memcpy(c.ownKey, r + 8, GUILD_KEY_BYTES);
    c.rank = ByteLoadLe32(r + 24);
    GuildCliInviteReleaseKind(2);
    CopyPlayerName();
    GuildCliAllianceSetOwn(guild, g->key);
    // Name and tag point into the stored record, while the emblem is unpacked from its bytes into
    // words, four bytes each, low byte first.
    GuildUiJoin msg{g->name, g->tag, {}};
    for (unsigned i = 0; i < std::size(msg.emblem); ++i)
        msg.emblem[i] = ByteLoadLe32(g->emblem.bytes + 4 * i);
    FrameBroadcastMsg(UI_MSG_GUILD_JOINED, &msg, nullptr);
    return 1;
}

int GuildCliOnMsg284(const uint8_t*, void*) {
    Leave();
    CopyPlayerName();
    FrameBroadcastMsg(UI_MSG_GUILD_CLEARED, nullptr, nullptr);
    return 1;
}

int GuildCliOnMsg287(const uint8_t*, void*) {
    GuildCliCtx().joined = true;
    FrameBroadcastMsg(UI_MSG_GUILD_JOINED_FLAG, nullptr, nullptr);
    return 1;
}

int GuildCliOnMsg288(const uint8_t* r, void*) {
    // The request gates below test this stored rank, so a change takes effect with the next
    // request.
    GuildCliCtx().rank = Word(r, 0);
    BroadcastWords(UI_MSG_GUILD_RANK, {Word(r, 0)});
    return 1;
}

int GuildCliOnMsg289(const uint8_t* r, void*) {
    return SetInfo(r, &GuildRecord::info3, UI_MSG_GUILD_INFO3);
}

int GuildCliOnMsg291(const uint8_t* r, void*) {
    // Messages 291 and 292 bring the record itself, so they cannot require one as Named() does.
    // They turn away only index 0, which stands for no guild.
    if (!Word(r, 0)) {
        LogMsg(2, "Guild: message 291 names guild 0");
        return 1;
    }
    BroadcastRecord(UI_MSG_GUILD_SHORT_RECORD, GuildCliStoreGuild(r, false));
    return 1;
}

int GuildCliOnMsg292(const uint8_t* r, void*) {
    if (!Word(r, 0)) {
        LogMsg(2, "Guild: message 292 names guild 0");
        return 1;
    }
    // The flag tells the store that this is the full form of the record; 291 passes false for the
    // short one.
    BroadcastRecord(UI_MSG_GUILD_FULL_RECORD, GuildCliStoreGuild(r, true));
    return 1;
}

int GuildCliOnMsg293(const uint8_t* r, void*) {
    const uint32_t guild = Word(r, 0);
    Guild* g = Named(293, guild);
    if (!g)
        return 1;
    g->faction = Word(r, 1);
    g->amount = Word(r, 2);
    // Faction and amount are kept for any guild with a record, but the windows hear only of the
    // own guild's.
    if (IsOwn(guild))
        BroadcastWords(UI_MSG_GUILD_FACTION, {g->faction, g->amount});
    return 1;
}

int GuildCliOnMsg296(const uint8_t* r, void*) {
    return SetInfo(r, &GuildRecord::info1, UI_MSG_GUILD_INFO1);
}

int GuildCliOnMsg297(const uint8_t* r, void*) {
    const uint32_t guild = Word(r, 0), status = Word(r, 1);
    Guild* g = Named(297, guild);
    if (!g)
        return 1;
    g->status = status;
    // Unlike the info values, a status change is announced for other guilds too, so the index goes
    // along as the first word.
    BroadcastWords(UI_MSG_GUILD_STATUS, {guild, status});
    return 1;
}

int GuildCliOnMsg305(const uint8_t* r, void*) {
    const uint32_t map = Word(r, 0);
    // The hall map goes to travel as a mission id: one past the table is
    // no map, anything further is not one.
    if (map > MISSIONS) {
        LogMsg(2, "Guild: message 305 names map %u, outside the missions", map);
        return 1;
    }
    // MISSIONS itself passes the check above and is stored, the same value Leave() sets for no
    // map.
    GuildCliCtx().hallMap = map;
    BroadcastWords(UI_MSG_GUILD_HALL_MAP, {map});
    return 1;
}

int GuildCliOnMsg306(const uint8_t* r, void*) {
    GuildCliContext& c = GuildCliCtx();
    // Both texts are copied into the context first, because the chat line and the window message
    // below are built from these copies. The author follows the announcement's full room, two
    // bytes a unit, however short the announcement is.
    GuildCliCopyText(c.announcement, r + 4, GUILD_ANNOUNCEMENT_ROOM);
    GuildCliCopyText(c.author, r + 4 + 2 * GUILD_ANNOUNCEMENT_ROOM, GUILD_PLAYER_NAME_ROOM);
    // An empty announcement posts no chat line but is still broadcast below, so the windows learn
    // that the text is now empty.
    if (c.announcement[0]) {
        const char16_t* line = TextBuildCoded(TEXT_ANNOUNCEMENT, {{TEXT_PARAM_STR1, c.author},
                                                                  {TEXT_PARAM_STR1 + 1, c.announcement}});
        // Only a line that validates goes to chat. One that fails is logged, and the windows still
        // get the announcement.
        if (TextValidateCoded(line))
            CommCliPostChatLine(CHAT_CHANNEL_GUILD, line);
        else
            LogMsg(2, "Guild: the announcement makes no chat line");
    }
    GuildUiAnnouncement msg{c.announcement, GuildCliGetAnnouncementAuthor()};
    FrameBroadcastMsg(UI_MSG_GUILD_ANNOUNCEMENT, &msg, nullptr);
    return 1;
}

int GuildCliOnMsg307(const uint8_t* r, void*) {
    return SetInfo(r, &GuildRecord::info2, UI_MSG_GUILD_INFO2);
}

int GuildCliOnMsg308(const uint8_t*, void*) {
    // Goes further than 284: the connect value and the invites are dropped as well. The player
    // name is not read again here.
    Leave();
    GuildCliCtx().connectValue = 0;
    GuildCliInviteClear();
    FrameBroadcastMsg(UI_MSG_GUILD_CLEARED, nullptr, nullptr);
    return 1;
}

int GuildCliOnMsg309(const uint8_t* r, void*) {
    BroadcastWords(UI_MSG_GUILD_RESULT, {Word(r, 0), Word(r, 1)});
    return 1;
}

int GuildCliOnMsg310(const uint8_t* r, void*) {
    uint32_t& value = GuildCliCtx().connectValue;
    const uint32_t sent = Word(r, 0);
    // The value only grows until a 0 resets it: 5 and then 3 leaves 5, while 5, 0 and then 3
    // leaves 3.
    value = sent ? std::max(value, sent) : 0;
    return 1;
}

int GuildCliOnMsg311(const uint8_t*, void*) {
    FrameBroadcastMsg(UI_MSG_GUILD_NOTICE, nullptr, nullptr);
    return 1;
}

// ---------------------------------------------------------------- requests

uint32_t GuildCliRequest186(uint32_t request, const char16_t* member) {
    // The gate works on the rank last received, before anything is sent. A return of 0 says that
    // the request was handed to the sender, not that it succeeded; message 309 brings a request's
    // result.
    if (!Leader())
        return Refuse(request, GUILD_RESULT_RANK);
    GuildMsgSend186(request, Text(member));
    return 0;
}

uint32_t GuildCliRequest187(uint32_t request, const char16_t* member) {
    // Asks for rank 5 exactly, where Leader() would also let a higher value through.
    if (GuildCliCtx().rank != 5)
        return Refuse(request, GUILD_RESULT_RANK);
    GuildMsgSend187(request, Text(member));
    return 0;
}

uint32_t GuildCliInviteGuild(uint32_t request, const char16_t* guildName) {
    // The three invite requests share message 188 and differ in its last argument. Kind 0 takes a
    // guild's name and needs the leader; kinds 1 and 2 take a character's name and need only an
    // officer.
    if (!Leader())
        return Refuse(request, GUILD_RESULT_RANK);
    GuildMsgSend188(request, Text(guildName), 0);
    return 0;
}

uint32_t GuildCliInvite1(uint32_t request, const char16_t* character) {
    if (!Officer())
        return Refuse(request, GUILD_RESULT_RANK);
    GuildMsgSend188(request, Text(character), 1);
    return 0;
}

uint32_t GuildCliInvite2(uint32_t request, const char16_t* character) {
    if (!Officer())
        return Refuse(request, GUILD_RESULT_RANK);
    GuildMsgSend188(request, Text(character), 2);
    return 0;
}

uint32_t GuildCliInviteAccept(uint32_t request, uint32_t invite) {
    // The caller's number serves only to find the invite here; what goes out is the invite's key
    // and kind. If it is no longer found, the request is refused and nothing is sent. There is no
    // rank gate.
    const GuildInvite* in = GuildCliGetInvite(invite);
    if (!in)
        return Refuse(request, GUILD_RESULT_NO_INVITE);
    GuildMsgSend189(request, in->key, in->kind);
    return 0;
}

uint32_t GuildCliInviteDecline(uint32_t request, uint32_t invite) {
    // Works like accepting, but through message 190. The local invite is not removed here.
    const GuildInvite* in = GuildCliGetInvite(invite);
    if (!in)
        return Refuse(request, GUILD_RESULT_NO_INVITE);
    GuildMsgSend190(request, in->key, in->kind);
    return 0;
}

uint32_t GuildCliRequest191(uint32_t request, const char16_t* member) {
    if (!Officer())
        return Refuse(request, GUILD_RESULT_RANK);
    GuildMsgSend191(request, Text(member));
    return 0;
}

uint32_t GuildCliRequest192(uint32_t request, uint32_t guild) {
    if (!Leader())
        return Refuse(request, GUILD_RESULT_RANK);
    // Only the low 16 bits of the index are sent: 65537 would go out as 1.
    GuildMsgSend192(request, guild & 0xFFFF);
    return 0;
}

uint32_t GuildCliRequest193(uint32_t request, const char16_t* member) {
    if (!Officer())
        return Refuse(request, GUILD_RESULT_RANK);
    GuildMsgSend193(request, Text(member));
    return 0;
}

uint32_t GuildCliRequest194(uint32_t request) {
    // Has no gate, so it is sent at any rank and this function returns 0 each time.
    GuildMsgSend194(request);
    return 0;
}

uint32_t GuildCliAllianceLeave(uint32_t request) {
    // The alliance leader gets the rank code back directly, without the window message that
    // Refuse() sends, so the caller has to act on the return value.
    if (GuildCliIsAllianceLeader())
        return GUILD_RESULT_RANK;
    GuildMsgSend195(request);
    return 0;
}

uint32_t GuildCliRequest196(uint32_t request, const char16_t* member) {
    if (!Officer())
        return Refuse(request, GUILD_RESULT_RANK);
    GuildMsgSend196(request, Text(member));
    return 0;
}

uint32_t GuildCliSetAnnouncement(uint32_t request, const char16_t* text) {
    if (!Officer())
        return Refuse(request, GUILD_RESULT_RANK);
    // Null or empty text is sent as an empty string. The stored announcement is not changed here;
    // that happens when message 306 arrives.
    GuildMsgSend197(request, Text(text));
    return 0;
}

uint32_t GuildCliRequest198Mode0(uint32_t request, const char16_t* guildName) {
    if (!Officer())
        return Refuse(request, GUILD_RESULT_RANK);
    // The second argument is the mode. This request and the next share message 198 and the officer
    // gate, and differ only in sending 0 or 2.
    GuildMsgSend198(request, 0, Text(guildName));
    return 0;
}

uint32_t GuildCliRequest198Mode2(uint32_t request, const char16_t* guildName) {
    if (!Officer())
        return Refuse(request, GUILD_RESULT_RANK);
    GuildMsgSend198(request, 2, Text(guildName));
    return 0;
}
