// The game view's notices about people and places: friends and guild
// members coming online or going offline (the person notices), guild
// invitations told in the chat, the invitations waiting at map start, a
// whisper asked for by another window, the district chooser's district,
// and the map-name label that waits for the guild's word.
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/comm/commcli.h"
#include "qv/friend/friend.h"
#include "qv/guild/guildcli.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictldistrict.h"
#include "qv/ui/game/gmlabel.h"
#include "qv/ui/game/gmperson.h"
#include "qv/ui/game/gmviewint.h"

namespace gmviewpeople {

// Opens a private chat to the named character: {name}.
constexpr uint32_t UI_MSG_WHISPER = 0x10000090;

constexpr uint32_t CONTROL_CHAT = 12;
constexpr uint32_t CONTROL_DISTRICT = 76;
constexpr uint32_t CHAT_MSG_WHISPER = 75;
constexpr uint32_t CHAT_CHANNEL_INFO = 10;

// Friend presence: 0 offline, 1-3 online, FRIEND_STATUS_NONE not known.
constexpr uint32_t STATUS_OFFLINE = 0;

// Guild invitations by kind, and the waiting ones at map start in the
// order they are told.
constexpr uint32_t TEXT_INVITE[GUILD_INVITE_KINDS] = {32919, 1844, 32920};
struct WaitingLine {
    uint32_t kind;
    uint32_t text;
};
constexpr WaitingLine WAITING_LINES[] = {{2, 32923}, {0, 32921}, {1, 32922}};

constexpr uint32_t PEOPLE_MESSAGES[] = {
    UI_MSG_FRIEND_CHANGED,     UI_MSG_WHISPER,           UI_MSG_MISSION_DISTRICT, UI_MSG_GUILD_JOINED,
    UI_MSG_GUILD_CLEARED,      UI_MSG_GUILD_INVITE_ADDED, UI_MSG_GUILD_MEMBER_UPDATED,
};

// Online (0) when a character that was offline came on, offline (1) when
// one that was on went off; anything else tells nothing.
bool PresenceChange(uint32_t before, uint32_t now, bool nowKnown, uint32_t* type) {
    if (now == STATUS_OFFLINE && before != STATUS_OFFLINE) {
        *type = GM_PERSON_OFFLINE;
        return true;
    }
    if (now != STATUS_OFFLINE && nowKnown && before == STATUS_OFFLINE) {
        *type = GM_PERSON_ONLINE;
        return true;
    }
    return false;
}

void FriendChanged(const FriendUiChange* change) {
    if (!change || !change->record) {
        LogMsg(2, "GmView: a friend change without its record ignored");
        return;
    }
    const FriendRecord& record = *change->record;
    if (record.category != FRIEND_CATEGORY_FRIEND)
        return;
    uint32_t type;
    if (PresenceChange(change->status, record.status, record.status != FRIEND_STATUS_NONE, &type))
        GmPersonAddFriend(type, record.friendName, record.characterName);
}

const GuildMember* FindMember(const char16_t* name) {
    uint32_t cursor = 0;
    while (const GuildMember* member = GuildCliMemberEnum(&cursor))
        if (!StrCmp(member->name, name, GUILD_MEMBER_NAME_ROOM))
            return member;
    return nullptr;
}

void MemberChanged(const GuildUiMemberUpdate* update) {
    if (!update || !update->name) {
        LogMsg(2, "GmView: a guild member change without its member ignored");
        return;
    }
    const GuildMember* member = FindMember(update->name);
    if (!member)
        return;
    // The own character's presence is no news to the player.
    const char16_t* own = GuildCliGetPlayerName();
    if (own && !StrCmp(member->displayName, own, GUILD_MEMBER_NAME_ROOM))
        return;
    uint32_t type;
    if (PresenceChange(update->status, member->status, true, &type))
        GmPersonAddGuildMember(type, member->name, member->displayName);
}

void InviteAdded(const GuildInvite* invite) {
    if (!invite) {
        LogMsg(2, "GmView: a guild invitation without its record ignored");
        return;
    }
    if (invite->kind >= GUILD_INVITE_KINDS) {
        LogMsg(2, "GmView: a guild invitation of kind %u ignored", invite->kind);
        return;
    }
    char16_t name[GUILD_NAME_ROOM], guild[GUILD_NAME_ROOM];
    StrCopy(name, invite->inviter, GUILD_NAME_ROOM);
    StrCopy(guild, invite->guildName, GUILD_NAME_ROOM);
    const char16_t* line =
        invite->kind == 0
            ? TextBuildCoded(TEXT_INVITE[0], {{TEXT_PARAM_STR1, name}})
            : TextBuildCoded(TEXT_INVITE[invite->kind], {{TEXT_PARAM_STR1, name}, {TEXT_PARAM_STR1 + 1, guild}});
    CommCliPostChatLine(CHAT_CHANNEL_INFO, line);
}

void DistrictChanged(uint32_t viewId, int32_t district) {
    const uint32_t chooser = FrameGetChild(viewId, CONTROL_DISTRICT);
    if (!chooser)
        return;
    // The chooser logs and drops a district out of its ranges.
    UiDistrict record{MissionCliGetMissionId(), int32_t(MissionCliGetMissionRegion()),
                      MissionCliGetDistrictLanguage(), district};
    FrameSendMsg(chooser, UI_CTL_DISTRICT_MSG_SET, &record, nullptr);
}

// The map's name waited for the guild client's word on the player's guild.
void GuildKnown(uint32_t viewId) {
    GmViewData* view = GmViewGetData();
    if (!(view->flags & GMVIEW_FLAG_LABEL_WAITS))
        return;
    view->flags &= ~GMVIEW_FLAG_LABEL_WAITS;
    if (!(view->flags & GMVIEW_FLAG_ENTERED_HIDDEN))
        GmLabelShowMapName(viewId);
}

}  // namespace gmviewpeople

void GmViewPostGuildNotices() {
    using namespace gmviewpeople;
    if (MissionCliGetMap() != MISSION_MAP_OUTPOST)
        return;
    for (const WaitingLine& waiting : WAITING_LINES)
        if (const uint32_t count = GuildCliGetInviteCount(waiting.kind))
            CommCliPostChatLine(CHAT_CHANNEL_INFO, TextBuildCoded(waiting.text, {{TEXT_PARAM_NUM1, count}}));
}

void GmViewRegisterPeopleMessages(uint32_t viewId) {
    for (uint32_t id : gmviewpeople::PEOPLE_MESSAGES)
        FrameRegisterMsg(viewId, id);
}

bool GmViewOnPeopleMsg(const FrameMsgHdr* hdr, void* msg, void*) {
    using namespace gmviewpeople;
    const uint32_t viewId = hdr->frameId;
    switch (hdr->msgId) {
        case UI_MSG_FRIEND_CHANGED:
            FriendChanged(static_cast<const FriendUiChange*>(msg));
            break;
        case UI_MSG_WHISPER:
            if (const uint32_t chat = FrameGetChild(viewId, CONTROL_CHAT))
                FrameSendMsg(chat, CHAT_MSG_WHISPER, msg, nullptr);
            break;
        case UI_MSG_MISSION_DISTRICT:
            DistrictChanged(viewId, int32_t(uint32_t(reinterpret_cast<uintptr_t>(msg))));
            break;
        case UI_MSG_GUILD_JOINED:
        case UI_MSG_GUILD_CLEARED:
            GuildKnown(viewId);
            break;
        case UI_MSG_GUILD_INVITE_ADDED:
            InviteAdded(static_cast<const GuildInvite*>(msg));
            break;
        case UI_MSG_GUILD_MEMBER_UPDATED:
            MemberChanged(static_cast<const GuildUiMemberUpdate*>(msg));
            break;
        default:
            return false;
    }
    return true;
}
