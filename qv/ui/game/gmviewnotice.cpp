// The game view's notices: chat lines for a party asking to join and for
// a new quest, the party's refused start shown as a dialog, item icons
// forgotten as their items change or go, the carried bags the merchant
// shows, and the party's heroes handed to the skill lists and the hero
// commanders.
#include <algorithm>
#include <iterator>
#include <string>

#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/char/charhero.h"
#include "qv/char/charquest.h"
#include "qv/comm/commcli.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmherocommander.h"
#include "qv/ui/game/gmsklistctx.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/uiicon.h"
#include "qv/ui/game/vendor/gmvendor.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uiroot.h"

namespace gmviewnotice {

enum : uint32_t {
    UI_MSG_NOTIFY_TEXT = 0x100000a0,
    UI_MSG_COMMANDER_CLOSE = 0x10000197,
};
constexpr uint32_t CHAT_CHANNEL_INFO = 10;
constexpr uint32_t TEXT_SEARCH_ASKING = 57793;
constexpr uint32_t TEXT_QUEST_ADDED = 1735;
// The party's start refused for a reason the player is told in a dialog
// of the root (the other reasons are the party window's).
constexpr uint32_t PARTY_REASON_DIALOG = 8;
constexpr uint32_t PARTY_CODE_WIDE = 'P';
constexpr uint32_t ROOT_DIALOG_CHILD = 6;

// The record's words, counted from the front, of messages whose record is
// words.
uint32_t Word(const void* msg, unsigned index) {
    return static_cast<const uint32_t*>(msg)[index];
}

// A carried bag arrived {inventory, bag slot, bag item}: the merchant's
// panels show it from now on.
void BagAdded(const uint32_t* record) {
    const uint32_t flag = VnBagPrefFlag(record[1]);
    if (flag != PREF_FLAGS)
        PrefSetFlag(flag, 1);
}

void ForgetIcon(uint32_t item, bool notify) {
    // The item may be gone already: its id only names the cached picture.
    if (!item)
        return;
    if (notify)
        UiIconForgetAndNotify(item);
    else
        UiIconForget(item);
}

// Another party of the district asks to join the own one {asking id, own id}.
void SearchAsking(const uint32_t* record) {
    const PartySearchRecord* search = PartyCliGetSearchParty(record[0]);
    if (!search) {
        LogMsg(2, "GmView: party search %u asks to join but is not listed; ignored", record[0]);
        return;
    }
    const std::u16string name(search->name,
                              std::find(std::begin(search->name), std::end(search->name), u'\0'));
    CommCliPostChatLine(CHAT_CHANNEL_INFO, TextBuildCoded(TEXT_SEARCH_ASKING, {{TEXT_PARAM_STR1, name.c_str()}}));
}

void PartyResult(const PartyUiResult* result) {
    if (result->detail != PARTY_REASON_DIALOG || !PartyCliIsLeader())
        return;
    // The party client's own text; checked as every coded text shown is.
    if (!result->text || !TextValidateCoded(result->text))
        return;
    if (const uint32_t root = g_gmViewRootFrameProc())
        UiCreateDialog(root, ROOT_DIALOG_CHILD, result->text, false, result->code == PARTY_CODE_WIDE);
}

bool QuestHeld(uint32_t quest) {
    uint32_t cursor = 0;
    for (uint32_t id; (id = CharCliQuestEnum(&cursor)) != CHAR_QUEST_NONE;)
        if (id == quest)
            return true;
    return false;
}

// A quest came into the log: told in the chat and over the view.
void QuestAdded(const CharUiQuestMsg* msg) {
    if (!QuestHeld(msg->quest)) {
        LogMsg(2, "GmView: quest %u is not in the log; no notice", msg->quest);
        return;
    }
    const CharCliQuestInfo info = CharCliQuestGetInfo(msg->quest);
    // A quest the server left unnamed shows an empty name.
    const char16_t* text =
        info.text1 && info.text1[0] ? TextBuildCoded(TEXT_QUEST_ADDED, {{TEXT_PARAM_CODED1, info.text1}})
                                    : TextBuildCoded(TEXT_QUEST_ADDED, {{TEXT_PARAM_STR1, u""}});
    CommCliPostChatLine(CHAT_CHANNEL_INFO, text);
    const char16_t* notice[] = {text};
    FrameBroadcastMsg(UI_MSG_NOTIFY_TEXT, notice, nullptr);
}

bool AgentOk(uint32_t agent) {
    if (agent < AGENT_ID_LIMIT)
        return true;
    LogMsg(2, "GmView: party hero agent %u past the id limit; ignored", agent);
    return false;
}

// A hero joined a party: its skill lists follow it, and a hero of the
// player's own gets its commander.
void HeroAdded(const PartyUiRecord* added) {
    const auto* hero = static_cast<const PartyHero*>(added->record);
    if (!hero || !AgentOk(hero->agent))
        return;
    SkillListContextUpdatePartyMember(hero->agent, hero->owner);
    if (hero->owner == MissionCliGetPlayerId())
        GmHeroCommanderGetByHero(hero->valueA);
}

// The hero of a party's agent: the activated hero on it, or else the
// commanded hero whose agent it was.
uint32_t HeroOfAgent(uint32_t agent) {
    if (const CharCliHero* hero = CharCliHeroGetByAgent(agent))
        return hero->hero;
    for (const GmHeroCommander& commander : GmContextGet()->heroCommanders)
        if (const CharCliHeroData* data = CharCliHeroDataGet(commander.hero); data && data->agentId == agent)
            return commander.hero;
    return 0;
}

// A hero left a party {party, agent, owner, owner of the record removed}:
// the player's own loses its commander, panel first.
void HeroRemoved(const uint32_t* record) {
    const uint32_t agent = record[1], owner = record[2];
    if (!AgentOk(agent) || owner != MissionCliGetPlayerId())
        return;
    const uint32_t hero = HeroOfAgent(agent);
    if (!hero || !GmHeroCommanderFind(hero))
        return;
    FrameBroadcastMsg(UI_MSG_COMMANDER_CLOSE, reinterpret_cast<void*>(uintptr_t(hero)), nullptr);
    GmHeroCommanderRemove(hero);
}

constexpr uint32_t NOTICE_MESSAGES[] = {
    UI_MSG_ITEM_BAG_ATTACHED, UI_MSG_ITEM_BAG_REMOVE,     UI_MSG_ITEM_DESTROYED,       UI_MSG_ITEM_CHANGED,
    UI_MSG_ITEM_FILES_READY,  UI_MSG_PARTY_HERO_ADDED,    UI_MSG_PARTY_HERO_REMOVED,   UI_MSG_PARTY_SEARCH_ASKING,
    UI_MSG_PARTY_RESULT,      UI_MSG_CHAR_QUEST,
};

}  // namespace gmviewnotice

uint32_t (*g_gmViewRootFrameProc)() = UiRootGetFrame;

void GmViewRegisterNoticeMessages(uint32_t viewId) {
    for (uint32_t id : gmviewnotice::NOTICE_MESSAGES)
        FrameRegisterMsg(viewId, id);
}

bool GmViewOnNoticeMsg(const FrameMsgHdr* hdr, void* msg) {
    using namespace gmviewnotice;
    const uint32_t msgId = hdr->msgId;
    if (std::find(std::begin(NOTICE_MESSAGES), std::end(NOTICE_MESSAGES), msgId) == std::end(NOTICE_MESSAGES))
        return false;
    // Every one of them comes with a record.
    if (!msg)
        return true;
    switch (msgId) {
        case UI_MSG_ITEM_BAG_ATTACHED:
            BagAdded(static_cast<const uint32_t*>(msg));
            break;
        case UI_MSG_ITEM_BAG_REMOVE:
            // {inventory, item, bag slot, slot}
            ForgetIcon(Word(msg, 1), false);
            break;
        case UI_MSG_ITEM_DESTROYED:
            ForgetIcon(Word(msg, 0), false);
            break;
        case UI_MSG_ITEM_CHANGED:
        case UI_MSG_ITEM_FILES_READY:
            ForgetIcon(Word(msg, 0), true);
            break;
        case UI_MSG_PARTY_HERO_ADDED:
            HeroAdded(static_cast<const PartyUiRecord*>(msg));
            break;
        case UI_MSG_PARTY_HERO_REMOVED:
            HeroRemoved(static_cast<const uint32_t*>(msg));
            break;
        case UI_MSG_PARTY_SEARCH_ASKING:
            SearchAsking(static_cast<const uint32_t*>(msg));
            break;
        case UI_MSG_PARTY_RESULT:
            PartyResult(static_cast<const PartyUiResult*>(msg));
            break;
        case UI_MSG_CHAR_QUEST:
            QuestAdded(static_cast<const CharUiQuestMsg*>(msg));
            break;
        default:
            break;
    }
    return true;
}
