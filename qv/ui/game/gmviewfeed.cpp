// The game view's answers to the messages that open, close and feed its
// windows: the floating dialogs the game asks for, trade requests, the red
// error line, party registration for players and observers, and friends
// made from party and trade partners.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/file.h"
#include "base/rtl/log.h"
#include "engine/agent/agent.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avgadget.h"
#include "qv/agentview/avchar.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/char/charcli.h"
#include "qv/char/charhero.h"
#include "qv/char/charnotice.h"
#include "qv/char/charskill.h"
#include "qv/char/chartitle.h"
#include "qv/const/constkey.h"
#include "qv/item/itemcli.h"
#include "qv/chat/chat.h"
#include "qv/comm/commcli.h"
#include "qv/friend/friend.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gm.h"
#include "qv/const/constaccount.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmherocommander.h"
#include "qv/ui/game/gmwalk.h"
#include "qv/ui/uiframequeue.h"
#include "qv/ui/uiplacementcontainer.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/uifeature.h"
#include "qv/agentview/avselect.h"
#include "qv/ui/game/gmhudmsg.h"
#include "qv/ui/game/gmoverlay.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/uistart.h"

namespace gmviewfeed {

// Each id here is listed in FEED_MESSAGES as well as handled by a table or the switch in
// GmViewOnFeedMsg. A new message needs both entries: without registration the view does not ask
// for it, and without a handler the dispatcher returns false.
enum : uint32_t {
    UI_MSG_OVERLAY = 0x1000001f,
    UI_MSG_ANNOUNCEMENT = 0x10000028,
    UI_MSG_DIALOG_18 = 0x10000040,
    UI_MSG_DIALOG_9 = 0x10000041,
    UI_MSG_DIALOG_15 = 0x10000043,
    UI_MSG_DIALOG_24 = 0x10000044,
    UI_MSG_DIALOG_43 = 0x10000052,
    UI_MSG_DIALOG_56 = 0x1000006d,
    UI_MSG_SERVER_NOTE = 0x100000a2,
    UI_MSG_DIALOG_9_TOGGLE = 0x1000016a,
    UI_MSG_DIALOG_9_FEED = 0x10000187,
    UI_MSG_DIALOG_11 = 0x10000190,
    UI_MSG_DIALOG_15_TOO = 0x10000193,
    UI_MSG_DIALOG_16 = 0x10000196,
    UI_MSG_DIALOG_29_TOGGLE = 0x100001a8,
    UI_MSG_TRADE_REQUEST = 0x10000160,
    UI_MSG_TEMPLATE_CLOSE = 0x100001b4,
    UI_MSG_TEMPLATE_IS_OPEN = 0x100001b5,
    UI_MSG_TEMPLATE_BUILD = 0x100001b6,
    UI_MSG_TEMPLATE_MANAGE = 0x100001b7,
    UI_MSG_TEMPLATE_EQUIP = 0x100001b8,
    UI_MSG_TEMPLATE_LOAD = 0x100001b9,
};

// Child codes of the view itself, used directly with FrameGetChild. They are not dialog rows,
// which DialogFrame shifts by GMVIEW_DIALOG_CODE_BASE.
constexpr uint32_t CONTROL_OVERLAY = 9;
constexpr uint32_t CONTROL_TRADE_BUTTON = 112;
constexpr uint32_t CHAT_CHANNEL_ERROR = 7;
// Exclusive bound: kinds 0 to 6 pass TemplateKindOk. Templates itself picks kinds 0, 1, 2, 3, 5
// and 6 when it opens a dialog from a record.
constexpr uint32_t TEMPLATE_KINDS = 7;
constexpr uint32_t PREF_OBSERVER_PARTY = 36;
constexpr uint32_t FRIEND_STATUS_PARTY = 3;
constexpr uint32_t FRIEND_STATUS_TRADE = 4;

// The red error line: it stands 1.5 s, then the view's timer fades it.
constexpr uint32_t ERROR_STYLES = 0x24020;
constexpr int32_t ERROR_TEXT_STYLE = 8;
constexpr uint32_t ERROR_COLOR = 0xFFFC423B;
// Typed as uintptr_t because ChatLine sends the value itself in the message's pointer argument,
// whereas the color goes by address.
constexpr uintptr_t ERROR_EFFECTS = 8;
constexpr uint32_t TIMER_ERROR_FADE = 0;
constexpr float ERROR_SECONDS = 1.5f;
constexpr uint32_t SOUND_ERROR = 230194;
constexpr uint32_t SOUND_TRADE_PROMPT = 134899;

// Hero notices: chat line 1643 {hero name, notice} on the NPC channel.
enum : uint32_t {
    UI_MSG_HERO_ACTIVATED = 0x10000038,
    UI_MSG_HERO_MODE = 0x1000003a,
};
constexpr uint32_t CHAT_CHANNEL_INFO = 10;
constexpr uint32_t CHAT_CHANNEL_HERO = 11;
constexpr uint32_t TEXT_HERO_LINE = 1643;
constexpr uint32_t TEXT_HERO_POINTS = 56362;
constexpr uint32_t TEXT_HERO_NO_SKILLS = 56560;
constexpr uint32_t TEXT_HERO_NO_WEAPON = 56561;
// Indexed by a hero's aiMode, so the order of the ids matters. HeroMode takes its bound from the
// array size, and a further mode only needs its text appended here.
constexpr uint32_t TEXT_HERO_MODES[] = {56359, 56360, 56361};
constexpr uint32_t KEY_SKILLS = 143;
constexpr uint32_t KEY_INVENTORY = 139;
constexpr uint32_t SKILLBAR_SLOTS = 8;
constexpr uint32_t HERO_TUTOR = 16;
constexpr uint32_t MISSION_FLAG_TUTORIAL = 0x40000;
constexpr uint32_t TEXT_TUTOR_LINE = 82876;
constexpr uint32_t TEXT_TUTOR = 82779;

enum : uint32_t {
    UI_MSG_FEATURE = 0x10000001,
    UI_MSG_TARGET_STOPPED = 0x1000004f,
    UI_MSG_NPC_SKILL = 0x100000a3,
    UI_MSG_NPC_DIALOG = 0x100000a4,
    UI_MSG_COMMANDER_CLOSE = 0x10000197,
    UI_MSG_COMMANDER_OPEN = 0x10000198,
    UI_MSG_COMMANDER_TOGGLE = 0x10000199,
};
constexpr uint32_t TEXT_FEATURE = 1728;
constexpr uint32_t DLG_NPC_SKILL = 44;

// The handlers here read just agent and text. The whole record is handed on to the dialog as its
// parameter, so the layout must stay equal to the senders' struct, which the assertion below
// checks.
struct NpcRecord {
    uint32_t word0;
    uint32_t agent;
    const char16_t* text;
};
// The NPC dialog's record as its senders lay it out (the character client
// for a character's speech and the gadget client for an object's text send
// CharUiDialogSpeech).
static_assert(sizeof(CharUiDialogSpeech) == sizeof(NpcRecord) &&
              offsetof(CharUiDialogSpeech, agent) == offsetof(NpcRecord, agent) &&
              offsetof(CharUiDialogSpeech, text) == offsetof(NpcRecord, text));

enum : uint32_t {
    UI_MSG_SKILL_LIST = 0x10000097,
    UI_MSG_SKILL_LIST_DIALOG = 0x1000016b,
    UI_MSG_BOOK = 0x100000f2,
    UI_MSG_REDIRECT = 0x1000012d,
    // The quest messages are the five consecutive ids 0x10000150 to 0x10000154. FEED_MESSAGES and
    // the switch both spell out the ones in between as FIRST + 1 to FIRST + 3, so a change of
    // range must be made in both.
    UI_MSG_QUEST_FIRST = 0x10000150,
    UI_MSG_QUEST_LAST = 0x10000154,
    UI_MSG_SCORE = 0x10000158,
};
constexpr uint32_t CONTROL_SKILL_LIST = 2;
constexpr uint32_t CONTROL_SKILL_LIST_DIALOG = 3;
constexpr uint32_t CONTROL_QUEST = 8;
constexpr uint32_t CONTROL_BOOK = 10;
constexpr uint32_t CONTROL_REDIRECT = 90;
constexpr uint32_t SKILL_LIST_DIALOG_FLAGS = 89;
constexpr uint32_t SKILL_LIST_DIALOG_KIND = 5;

enum : uint32_t {
    // The four unlock ids are not consecutive, so the dispatcher finds the kind by searching a
    // list and not by subtracting the first id.
    UI_MSG_NOTIFY_TEXT = 0x100000a0,
    UI_MSG_UNLOCK_0 = 0x100000bc,
    UI_MSG_UNLOCK_1 = 0x100000be,
    UI_MSG_UNLOCK_2 = 0x100000c0,
    UI_MSG_UNLOCK_3 = 0x100000c1,
    UI_MSG_HINT = 0x100000df,
    UI_MSG_HINT_DISMISS = 0x100000e0,
};
constexpr uint32_t CONTROL_HINT = 95;
constexpr uint32_t CONTROL_NOTIFY = 96;
constexpr uint32_t CONTROL_UNLOCK = 97;
constexpr uint32_t UNLOCK_PRIORITY = 1;

enum : uint32_t {
    UI_MSG_CLOSE_58 = 0x100000fc,
    UI_MSG_CLOSE_40 = 0x10000108,
};
constexpr uint32_t PREF_WINDOW_PARTY_LOCK = 73;
constexpr uint32_t CONTROL_PARTY_LOCK = 47;

// Windows the game's own events open: the deck builder when statistic 9
// reaches 2 or a bar's button asks, the inventory at the first pick-up,
// an item's skill tome, the upgrade of the item use under way, a pet's
// commander.
enum : uint32_t {
    UI_MSG_SKILL_TOME = 0x10000101,
    UI_MSG_ITEM_UPGRADE = 0x10000107,
    UI_MSG_DECK_BUILDER = 0x1000018d,
    UI_MSG_PET_COMMANDER_TOGGLE = 0x100001af,  // uint32_t*: the pet
    UI_MSG_PET_PANEL_OPEN = 0x100001ac,  // uint32_t*: the pet; out: 1 while a panel shows it
    UI_MSG_RELAY = 0x10000045,           // passed on as 0x1000017e {1}
    UI_MSG_RELAYED = 0x1000017e,
};
constexpr uint32_t DLG_DECK_BUILDER = 10;
constexpr uint32_t DLG_INV_UPGRADE = 22;
constexpr uint32_t DLG_SKILL_TOME = 45;
constexpr uint32_t STAT_DECK_HINT = 9;
constexpr uint32_t STAT_DECK_HINT_VALUE = 2;
constexpr uint32_t MISSION_NO_DECK_HINT = 212;
constexpr unsigned PREF_FIRST_PICKUP = 48;
constexpr uint32_t INVENTORY_MSG_PICKED_UP = 72;
// Picking up an item of one of these types neither opens the inventory nor uses up the first
// pick-up preference.
constexpr uint8_t ITEM_TYPES_NO_PICKUP_HINT[] = {6, 20};

constexpr float OVERLAY_OPACITY = 0.5f;
constexpr float OVERLAY_SECONDS = 0.25f;

// Dialogs opened with the message's record, some after a stale child goes.
struct OpenRow {
    uint32_t msgId;
    // Dialog row, to which GMVIEW_DIALOG_CODE_BASE is added to get the child code of the open
    // dialog.
    uint32_t row;
    // A plain child code of the view, looked up without the dialog base. Do not put a row number
    // here.
    uint32_t destroyFirst;  // child code, 0 none
};
// GmViewOnFeedMsg searches this table before its switch. For UI_MSG_ANNOUNCEMENT, for example, it
// destroys child 25 if there is one and then opens row 7 with the message's record as parameter.
constexpr OpenRow OPEN_ROWS[] = {
    {UI_MSG_ANNOUNCEMENT, 7, 25}, {UI_MSG_DIALOG_18, 18, 36}, {UI_MSG_DIALOG_9, 9, 0},
    {UI_MSG_DIALOG_43, 43, 61},   {UI_MSG_DIALOG_11, 11, 0},  {UI_MSG_DIALOG_56, 56, 0},
};
// Dialogs opened without a parameter.
constexpr OpenRow PLAIN_ROWS[] = {
    {UI_MSG_DIALOG_15, 15, 0}, {UI_MSG_DIALOG_15_TOO, 15, 0}, {UI_MSG_DIALOG_24, 24, 0}, {UI_MSG_DIALOG_16, 16, 0}};

struct TradeRequest {
    // Nonzero opens the trade dialog alone with the prompt sound and form; zero opens it together
    // with the inventory.
    uint32_t prompt;
    // The agent of the other side; it must be below AGENT_ID_LIMIT or the request is dropped.
    uint32_t agent;
};
// Only the word that selects the dialog is read here: word0 for building and equipping, word1 for
// loading. The record then goes on to the dialog unchanged.
struct TemplateRecord {
    uint32_t word0;
    uint32_t word1;
};

// For messages that carry a number in the pointer argument itself. Such an argument must never be
// dereferenced, and zero is a valid value rather than a missing record. Bits above the low 32 are
// dropped.
uint32_t Value(const void* msg) {
    return uint32_t(reinterpret_cast<uintptr_t>(msg));
}

// Returns 0 when the dialog is not open, which the callers use as their test for it.
uint32_t DialogFrame(uint32_t viewId, uint32_t row) {
    return FrameGetChild(viewId, GMVIEW_DIALOG_CODE_BASE + row);
}

// Handles the error channel alone: null, lines of other channels and texts that fail validation
// are left without touching the line on display. A good line replaces the old one, restarts the
// fade timer and plays the error sound.
void ChatLine(uint32_t viewId, const CommChatLine* line) {
    if (!line || line->channel != CHAT_CHANNEL_ERROR)
        return;
    // The text module logs a malformed one.
    if (!line->text || !TextValidateCoded(line->text))
        return;
    // The pending fade belongs to the previous line. It is stopped first so that it cannot cut
    // short the time of the line created below.
    FrameKillTimer(viewId, TIMER_ERROR_FADE);
    // Both lines use the child code CONTROL_ERROR, so the old one has to go before the new one is
    // created.
    if (const uint32_t old = FrameGetChild(viewId, CONTROL_ERROR))
        FrameDestroy(old);
    const uint32_t text =
        FrameCreate(viewId, ERROR_STYLES, CONTROL_ERROR, CtlTextProc, const_cast<char16_t*>(line->text),
                    u"TxtError");
    FrameSetDepth(text, 1);
    FrameSetTextStyle(text, ERROR_TEXT_STYLE);
    uint32_t color = ERROR_COLOR;
    FrameSendMsg(text, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    FrameSendMsg(text, CTLTEXT_MSG_SET_EFFECTS, reinterpret_cast<void*>(ERROR_EFFECTS), nullptr);
    // Started anew for each line, so a run of errors keeps the latest one up for its full 1.5
    // seconds after it arrived.
    FrameSetTimer(viewId, TIMER_ERROR_FADE, ERROR_SECONDS);
    GmViewPlaySound(SOUND_ERROR);
    // The form is applied after the child exists, since it is what places it. Redirect and Unlock
    // finish their new children the same way.
    FrameApplyForm(viewId, u"GmView-Popup");
}

// Creates the overlay with the message's record and at once starts its fade from opacity 0.5 to 0
// over a quarter of a second. The fade flags ask for the frame's destruction at the end, so no
// handle is kept.
void Overlay(uint32_t viewId, void* record) {
    const uint32_t overlay = FrameCreate(viewId, 128, CONTROL_OVERLAY, GmOverlayProc, record);
    ASSERT_TEXT(overlay, "overlay");
    FrameSetDepth(overlay, 1);
    FrameFadeOpacity(overlay, OVERLAY_OPACITY, 0, OVERLAY_SECONDS, FRAME_FADE_DESTROY | FRAME_FADE_FROM_SOURCE);
}

// Checks the request, remembers the partner as a friend, then opens the windows in the order the
// form needs. The requests it turns away are logged, except a null one.
void TradeRequested(uint32_t viewId, TradeRequest* request) {
    if (!request)
        return;
    // Only one trade dialog can stand at a time, so a second request leaves the open one and its
    // partner untouched.
    if (DialogFrame(viewId, DLG_TRADE)) {
        LogMsg(2, "GmView: trade request while a trade is open ignored");
        return;
    }
    if (request->agent >= AGENT_ID_LIMIT) {
        LogMsg(2, "GmView: trade request names agent %u, past the id limit; ignored", request->agent);
        return;
    }
    // The player id is asked for only once the character is known to exist. An agent whose player
    // id is 0 adds no friend, yet the trade still opens.
    if (AvCharExists(request->agent))
        if (const uint32_t player = AvCharGetPlayerId(request->agent))
            GmViewAddFriend(player, FRIEND_STATUS_TRADE);
    // The form places the trade dialog, beside the inventory without a
    // prompt: it goes on once both are open.
    const char16_t* form;
    if (request->prompt) {
        GmViewPlaySound(SOUND_TRADE_PROMPT);
        form = u"GmView-Trade-Prompt";
    } else {
        // Without a prompt the inventory comes up first and the trade button is hidden, so that
        // the form applied at the end finds both dialogs in place.
        GmViewShowFloatingDialog(viewId, DLG_INVENTORY, true, nullptr);
        GmViewSetChildShown(viewId, CONTROL_TRADE_BUTTON, false, GMVIEW_SHOW_PLAYER);
        form = u"GmView-Trade";
    }
    GmViewShowFloatingDialog(viewId, DLG_TRADE, true, request);
    FrameApplyForm(viewId, form);
}

// The own party formed (players): its other players become friends of the
// party kind and the party window opens on it.
void PartyFormed(uint32_t viewId) {
    // With no party the id is 0 and the count stays 0, so no friends are added, but the party
    // window is still rebuilt and the hero commanders are still synchronised.
    const uint32_t party = PartyCliGetPlayerPartyId();
    const uint32_t ownAgent = AvGetControlledAgent();
    // Stays 0 when no agent is controlled or its character does not exist yet. Entries with player
    // 0 are skipped before the comparison below, so this 0 matches nobody.
    const uint32_t own = ownAgent && AvCharExists(ownAgent) ? AvCharGetPlayerId(ownAgent) : 0;
    const uint32_t count = party ? PartyCliGetPlayerCount(party) : 0;
    for (uint32_t i = 0; i < count; ++i) {
        const PartyPlayer* p = PartyCliGetPlayer(party, i);
        if (!p || !p->player)
            continue;
        if (p->player == own)
            continue;
        GmViewAddFriend(p->player, FRIEND_STATUS_PARTY);
    }
    // The window is destroyed rather than refreshed, so that GmViewShowPartyWindow builds it again
    // for the party as it is now.
    if (const uint32_t old = FrameGetChild(viewId, CONTROL_PARTY_MAIN))
        FrameDestroy(old);
    GmViewShowPartyWindow(viewId, true);
    GmHeroCommanderSync();
}

// The observed party changed (observers): the party window opens again,
// shown as the observer's preference says, with the map beside it.
void ObservedParty(uint32_t viewId) {
    if (const uint32_t old = FrameGetChild(viewId, CONTROL_PARTY_MAIN))
        FrameDestroy(old);
    GmViewShowPartyWindow(viewId, true);
    // The window has to exist before its visibility is set: it is opened first and then shown or
    // hidden by preference 36.
    GmViewSetChildShown(viewId, CONTROL_PARTY_MAIN, PrefGetFlag(PREF_OBSERVER_PARTY) != 0, GMVIEW_SHOW_PLAYER);
    GmViewShowFloatingDialog(viewId, DLG_MAP_WINDOW, true, nullptr);
}

// The name of the first key bound to the command, or the command's own.
std::u16string KeyName(uint32_t command) {
    // Enumeration starts at index 0 and is asked once, so further keys bound to the same command
    // are not considered. If nothing is bound, the command number itself is looked up as a key.
    unsigned index = 0;
    uint32_t osKey = 0;
    const char16_t* name = ConstKeyGetName(FrameEnumKeyRemap(command, &index, &osKey) ? osKey : command);
    // The result is a copy, so callers can hold it while they build other texts. A missing name
    // becomes an empty string, never a null pointer.
    return name ? name : u"";
}

// Chat line 1643 {hero's name, notice}: the pool record's own name, else
// the agent's (coded).
void PostHeroLine(const CharCliHero& hero, const char16_t* notice) {
    // Callers pass text fresh from TextBuildCoded or TextBuildCodedId, and another coded text is
    // built below. The copy keeps the notice independent of whatever storage that call uses.
    const std::u16string text = notice;
    const CharCliHeroData* data = CharCliHeroDataGet(hero.hero);
    const char16_t* line;
    // The pool's name is plain text and goes in as a string parameter, while the agent's name is
    // coded and goes in as a coded one. Mixing the two parameter kinds would make the text module
    // read one form as the other.
    if (data && data->name[0]) {
        char16_t name[CHAR_HERO_NAME_CHARS];
        std::memcpy(name, data->name, sizeof name);
        // The terminator is forced, so a name that fills the whole field loses its last character
        // instead of running past the buffer.
        name[CHAR_HERO_NAME_CHARS - 1] = 0;
        // The notice sits in the second coded slot in both branches, whichever kind of parameter
        // carries the name, so the one text id serves both.
        line = TextBuildCoded(TEXT_HERO_LINE, {{TEXT_PARAM_STR1, name}, {TEXT_PARAM_CODED1 + 1, text.c_str()}});
    } else {
        // An agent without a name falls back to an empty plain string, and the notice is still
        // posted.
        const char16_t* agentName = CharCliAgentGetName(hero.agent);
        line = TextBuildCoded(TEXT_HERO_LINE, {{agentName ? TEXT_PARAM_CODED1 : TEXT_PARAM_STR1, agentName ? agentName : u""},
                                               {TEXT_PARAM_CODED1 + 1, text.c_str()}});
    }
    CommCliPostChatLine(CHAT_CHANNEL_HERO, line);
}

// Builds a notice that names a key and passes it to PostHeroLine. The command's key is looked up
// at the time of posting, so the line follows the player's current bindings.
void PostKeyNotice(const CharCliHero& hero, uint32_t textId, uint32_t command) {
    const std::u16string key = KeyName(command);
    PostHeroLine(hero, TextBuildCoded(textId, {{TEXT_PARAM_CODED1, key.c_str()}}));
}

// Agent 0 counts as not empty, so a hero without an agent gets no notice about missing skills.
bool SkillbarEmpty(uint32_t agent) {
    if (!agent)
        return false;
    // The decrement inside the condition makes the body see slots 7 down to 0 and ends the loop
    // without the unsigned index wrapping into use.
    for (uint32_t slot = SKILLBAR_SLOTS; slot-- > 0;) {
        // The call fills both values; only the skill decides whether the slot is in use.
        uint32_t skill = 0, copy = 0;
        CharCliSkillbarGetHotKey(agent, slot, &skill, &copy);
        if (skill)
            return false;
    }
    return true;
}

// Applies to hero 16 alone and only while the mission carries the tutorial flag; otherwise it does
// nothing. Unlike the other hero notices it goes to channel 10 and not through PostHeroLine.
void PostTutorNotice(const CharCliHero& hero) {
    if (hero.hero == HERO_TUTOR && (GmViewMissionFlags() & MISSION_FLAG_TUTORIAL))
        CommCliPostChatLine(CHAT_CHANNEL_INFO,
                            TextBuildCoded(TEXT_TUTOR_LINE, {{TEXT_PARAM_CODED1, TextBuildCodedId(TEXT_TUTOR)}}));
}

void HeroMode(const CharCliHero* hero) {
    if (!hero)
        return;
    // The mode indexes TEXT_HERO_MODES, so it must be 0 to 2. Mode 1, for instance, posts text
    // 56360, while mode 3 is logged and dropped.
    if (hero->aiMode >= std::size(TEXT_HERO_MODES)) {
        LogMsg(2, "GmView: hero %u in behaviour %u ignored", hero->hero, hero->aiMode);
        return;
    }
    PostHeroLine(*hero, TextBuildCodedId(TEXT_HERO_MODES[hero->aiMode]));
}

// Looks up the type of the changed feature and reports how many of that type are available.
// Features without a type and types with a count of 0 pass silently; an id past the limit is
// logged.
void FeatureChanged(const uint32_t* record) {
    if (!record)
        return;
    const uint32_t feature = record[0];
    if (feature >= ACCOUNT_FEATURES) {
        LogMsg(2, "GmView: account feature %u ignored", feature);
        return;
    }
    const unsigned type = UiAccountFeatureGetType(feature);
    if (type == UI_ACCOUNT_FEATURE_TYPE_NONE)
        return;
    // The count is that of the type as a whole, not of the single feature named in the record.
    if (const uint32_t count = UiAccountFeatureTypeGetAvailable(type))
        CommCliPostChatLine(CHAT_CHANNEL_INFO,
                            TextBuildCoded(TEXT_FEATURE, {{TEXT_PARAM_NUM1, count},
                                                          {TEXT_PARAM_CODED1, TextBuildCodedId(
                                                                                  UiAccountFeatureTypeGetTextId(type))}}));
}

// An NPC's dialog or skill offer replaces the open NPC dialogs; the view
// remembers whose it is until the target changes.
void NpcDialog(uint32_t viewId, uint32_t msgId, NpcRecord* record) {
    if (!record)
        return;
    if (record->agent >= AGENT_ID_LIMIT) {
        LogMsg(2, "GmView: NPC dialog of agent %u, past the id limit; ignored", record->agent);
        return;
    }
    // Empty text is a request to close only for the dialog message. A skill offer may come without
    // text and still opens its dialog.
    if (msgId == UI_MSG_NPC_DIALOG && !(record->text && record->text[0])) {
        // Nothing more to say: the NPC's dialog goes.
        if (const uint32_t dialog = DialogFrame(viewId, DLG_NPC_INTERACT))
            FrameDestroy(dialog);
        // Leaves early, so the remembered npcAgent and an open skill offer stay as they are.
        return;
    }
    // Both kinds of NPC dialog are closed before either opens, so that a dialog and an offer from
    // different agents do not stand side by side.
    GmViewCloseNpcDialogs(viewId);
    GmViewShowFloatingDialog(viewId, msgId == UI_MSG_NPC_DIALOG ? DLG_NPC_INTERACT : DLG_NPC_SKILL, true, record);
    // TargetStopped compares the current target with this value to decide whether the NPC's
    // dialogs may stay.
    GmViewGetData()->npcAgent = record->agent;
}

// While the target is still the agent that opened the NPC dialogs, they stay open. Walking is
// suspended in either case.
void TargetStopped(uint32_t viewId) {
    if (AvGetTarget() != GmViewGetData()->npcAgent)
        GmViewCloseNpcDialogs(viewId);
    GmWalkSuspend();
}

// A hero's commander: its slot's dialog closes, opens on the hero's agent,
// or toggles. A hero without a commander, or one the pool does not hold as
// an activated agent, is logged (the toggle passes over it quietly).
void HeroCommander(uint32_t viewId, uint32_t msgId, uint32_t hero) {
    const GmHeroCommander* commander = nullptr;
    // The loop does not stop at a match, so if a hero were listed twice the later entry would be
    // used.
    for (const GmHeroCommander& c : GmContextGet()->heroCommanders)
        if (c.hero == hero)
            commander = &c;
    // The slot index is added to the first commander row. An index at or past DLG_AGENT_COMMANDERS
    // would address a row outside the commanders' range.
    if (!commander || commander->slotIndex >= DLG_AGENT_COMMANDERS) {
        if (msgId != UI_MSG_COMMANDER_TOGGLE)
            LogMsg(2, "GmView: hero %u has no commander; ignored", hero);
        return;
    }
    const uint32_t row = DLG_AGENT_COMMANDER + commander->slotIndex;
    const bool open = DialogFrame(viewId, row) != 0;
    // Closing comes before the look at the hero pool, so a commander can still be closed after its
    // hero has lost its agent.
    if (msgId == UI_MSG_COMMANDER_CLOSE || (msgId == UI_MSG_COMMANDER_TOGGLE && open)) {
        GmViewShowFloatingDialog(viewId, row, false, nullptr);
        return;
    }
    const CharCliHeroData* data = CharCliHeroDataGet(hero);
    if (!data || !data->agentId || data->agentId >= AGENT_ID_LIMIT) {
        LogMsg(2, "GmView: hero %u has no agent for its commander; ignored", hero);
        return;
    }
    // The dialog opens without a parameter and is told its agent by a message. An open request for
    // a commander that is already open therefore sends the agent again.
    if (const uint32_t dialog = GmViewShowFloatingDialog(viewId, row, true, nullptr))
        FrameSendMsg(dialog, FRAME_MSG_EX, reinterpret_cast<void*>(uintptr_t(data->agentId)), nullptr);
}

// Does nothing when the view has no such child, so callers need not check first.
void DestroyChild(uint32_t viewId, uint32_t code) {
    if (const uint32_t child = FrameGetChild(viewId, code))
        FrameDestroy(child);
}

// The parameter is passed through untouched. Some callers put a number in it and others a record
// pointer, as the receiving frame expects.
void SendEx(uint32_t frame, void* param) {
    FrameSendMsg(frame, FRAME_MSG_EX, param, nullptr);
}

// A list that is already up is left as it is, and the new record is ignored. The first word of the
// record is sent by value, so the list does not depend on the record's lifetime.
void SkillList(uint32_t viewId, const uint32_t* record) {
    if (!record || FrameGetChild(viewId, CONTROL_SKILL_LIST))
        return;
    const uint32_t list = FrameCreate(viewId, 128, CONTROL_SKILL_LIST, GmSkillListProc, nullptr);
    FrameSetDepth(list, -4);
    SendEx(list, reinterpret_cast<void*>(uintptr_t(record[0])));
}

// Uses the same frame procedure as SkillList, but under its own child code and inside a dialog
// frame, so the two can exist together. Its kind is the fixed value 5 instead of a word from the
// message.
void SkillListDialog(uint32_t viewId) {
    if (FrameGetChild(viewId, CONTROL_SKILL_LIST_DIALOG))
        return;
    const uint32_t dialog = FrameCreate(viewId, 0x1020, CONTROL_SKILL_LIST_DIALOG, GmSkillListProc, nullptr);
    FrameSubclass(dialog, UiCtlDlgProc, SKILL_LIST_DIALOG_FLAGS);
    FrameSetPosition(dialog, {362, 234}, {300, 300});
    SendEx(dialog, reinterpret_cast<void*>(uintptr_t(SKILL_LIST_DIALOG_KIND)));
}

void Book(uint32_t viewId, void* record) {
    uint32_t book = FrameGetChild(viewId, CONTROL_BOOK);
    // An open book is reused: the form is applied only on creation, while the record is sent in
    // both cases.
    if (!book) {
        book = FrameCreate(viewId, 32, CONTROL_BOOK, GmBookProc, nullptr, u"Book");
        FrameApplyForm(viewId, u"GmView");
    }
    GmViewCloseNpcDialogs(viewId);
    SendEx(book, record);
}

// Any earlier notice is destroyed first, so a repeated message starts from a new frame instead of
// adding a second one under the same code.
void Redirect(uint32_t viewId) {
    DestroyChild(viewId, CONTROL_REDIRECT);
    const uint32_t redirect = FrameCreate(viewId, 0, CONTROL_REDIRECT, GmRedirectProc, nullptr, u"DlgRedirect");
    FrameSubclass(redirect, UiCtlTipProc, 0);
    FrameSetDepth(redirect, 2);
    FrameApplyForm(viewId, u"GmView-Popup");
}

void QuestComplete(uint32_t viewId, uint32_t msgId, void* record) {
    uint32_t quest = FrameGetChild(viewId, CONTROL_QUEST);
    if (!quest) {
        quest = FrameCreate(viewId, 128, CONTROL_QUEST, GmQuestCompleteProc, nullptr);
        FrameSetDepth(quest, 6);
    }
    // The id is passed on unchanged because one frame serves all five quest messages and has to
    // tell them apart itself.
    FrameSendMsg(quest, msgId, record, nullptr);
}

void ScoreSummary(uint32_t viewId, void* record) {
    if (const uint32_t score = FrameGetChild(viewId, CONTROL_SCORE)) {
        // An open summary takes the new record as a message; otherwise the record is the creation
        // parameter of a new one. The frame procedure has to accept it both ways.
        SendEx(score, record);
        return;
    }
    const uint32_t score = FrameCreate(viewId, 256, CONTROL_SCORE, GmScoreSummaryProc, record);
    FrameSetDepth(score, 3);
}

void NotifyText(uint32_t viewId, void* record) {
    // The queue is not created here. Without one the text is dropped silently.
    if (const uint32_t queue = FrameGetChild(viewId, CONTROL_NOTIFY)) {
        // The entry lives on the stack and holds the message's own record pointer, so the queue
        // must be done with both by the time the send and the message end.
        UiPlacementChild child{0, 0, GmNotifyTextProc, record};
        FrameSendMsg(queue, UI_FRAME_QUEUE_MSG_ADD, &child, nullptr);
    }
}

void Unlock(uint32_t viewId, uint32_t kind, const uint32_t* record) {
    // Kind 2 also needs a nonzero second word; without it there is nothing to show. The other
    // kinds are passed on without this check.
    if (!record || (kind == 2 && !record[1]))
        return;
    uint32_t queue = FrameGetChild(viewId, CONTROL_UNLOCK);
    if (!queue) {
        // The queue receives the address of the priority, and static storage keeps that address
        // valid after this function returns.
        static uint32_t s_priority = UNLOCK_PRIORITY;
        queue = FrameCreate(viewId, UI_FRAME_QUEUE_STYLE_TRANSIENT, CONTROL_UNLOCK, UiFrameQueueProc, &s_priority,
                            u"UnlockBlurb");
        FrameApplyForm(viewId, u"GmView-Popup");
    }
    // Pairs the kind with the record because one blurb procedure draws all four kinds. Like the
    // queue entry, it lives only for the duration of this call.
    GmUnlockNotice notice{kind, record};
    UiPlacementChild child{0, 0, GmUnlockBlurbProc, &notice};
    FrameSendMsg(queue, UI_FRAME_QUEUE_MSG_ADD, &child, nullptr);
}

// The hint queue, unless the customization hides it; an observer has none.
uint32_t HintQueue(uint32_t viewId) {
    const uint32_t queue = FrameGetChild(viewId, CONTROL_HINT);
    if (!queue) {
        LogMsg(2, "GmView: hint without a hint queue; ignored");
        return 0;
    }
    // The hide word of a child has one bit per source of hiding. Only the customization's bit
    // counts here, so a queue hidden for another reason still takes hints.
    return GmViewGetData()->hide[CONTROL_HINT] & (1u << GMVIEW_SHOW_CUSTOM) ? 0 : queue;
}

// The first word of the record is the hint's code. It serves as the child code inside the queue,
// which lets a later message dismiss that hint and lets repeats be recognised.
void Hint(uint32_t viewId, uint32_t msgId, uint32_t* record) {
    if (!record)
        return;
    const uint32_t queue = HintQueue(viewId);
    if (!queue)
        return;
    uint32_t code = record[0];
    // Checked before the duplicate test, since a dismissal is meant for a code that the queue
    // already holds.
    if (msgId == UI_MSG_HINT_DISMISS) {
        FrameSendMsg(queue, UI_FRAME_QUEUE_MSG_DISMISS, &code, nullptr);
        return;
    }
    // The queue's own query asserts on a code it lacks: look first.
    if (FrameGetChild(queue, code))
        return;
    // Entries of the other queues here use code 0; a hint passes its own so that the lookup above
    // can find it again.
    UiPlacementChild child{0, code, GmHintProc, record};
    FrameSendMsg(queue, UI_FRAME_QUEUE_MSG_ADD, &child, nullptr);
}

void DestroyShown(uint32_t viewId, uint32_t code) {
    const uint32_t child = FrameGetChild(viewId, code);
    // A child that exists but is hidden is kept, so it remains available to be shown later.
    if (child && FrameIsShown(child))
        FrameDestroy(child);
}

// A player joined a party: a friend of the party kind, unless it is the
// own character's.
void PlayerAdded(const PartyUiRecord* added) {
    // Covers players who join later; PartyFormed handles those already in the party when it forms.
    // A null record and a player id of 0 are ignored.
    const auto* player = added ? static_cast<const PartyPlayer*>(added->record) : nullptr;
    if (!player || !player->player)
        return;
    const uint32_t own = AvGetControlledAgent();
    if (own && AvCharExists(own) && AvCharGetPlayerId(own) == player->player)
        return;
    GmViewAddFriend(player->player, FRIEND_STATUS_PARTY);
}

void StatChanged(uint32_t viewId, uint32_t stat) {
    // Neither tutorial missions nor mission 212 open the deck builder by themselves, whatever the
    // statistic says.
    if ((GmViewMissionFlags() & MISSION_FLAG_TUTORIAL) || MissionCliGetMissionId() == MISSION_NO_DECK_HINT)
        return;
    // The value must be exactly 2, so a change to 1 or 3 opens nothing. The statistic's number
    // comes with the message, while its value is read from the character client.
    if (stat == STAT_DECK_HINT && CharCliGetStat(STAT_DECK_HINT) == STAT_DECK_HINT_VALUE)
        GmViewShowFloatingDialog(viewId, DLG_DECK_BUILDER, true, nullptr);
}

// The first pick-up on a map of the mission kind shows the inventory, once.
void ItemPickedUp(uint32_t viewId, uint32_t item) {
    // The preference is set while the first pick-up is still to come. Once it is cleared, later
    // pick-ups end here.
    if (!GmViewPref(PREF_FIRST_PICKUP))
        return;
    const ConstMissionClientData* data = GmViewMissionData();
    if (data && data->unknown1 == 1) {
        // The item has to be valid before its data is read below. Leaving here keeps the
        // preference set, so a later pick-up can still open the inventory.
        if (!ItemCliValidate(item)) {
            LogMsg(2, "GmView: pick-up of unknown item %u ignored", item);
            return;
        }
        const uint8_t type = ItemCliGetData(item).type;
        if (std::find(std::begin(ITEM_TYPES_NO_PICKUP_HINT), std::end(ITEM_TYPES_NO_PICKUP_HINT), type) !=
            std::end(ITEM_TYPES_NO_PICKUP_HINT))
            return;
        if (const uint32_t inventory = GmViewShowFloatingDialog(viewId, DLG_INVENTORY, true, nullptr))
            FrameSendMsg(inventory, INVENTORY_MSG_PICKED_UP, nullptr, nullptr);
    }
    PrefSetFlag(PREF_FIRST_PICKUP, 0);
}

// {item, word 1, word 2}: the tome of a valid item, titled with its name.
void SkillTome(uint32_t viewId, const uint32_t* record) {
    if (!record || !ItemCliValidate(record[0]))
        return;
    // A tome that is already open shows another item or an older state, so it is destroyed and a
    // new one is created with the new words.
    DestroyChild(viewId, GMVIEW_DIALOG_CODE_BASE + DLG_SKILL_TOME);
    // The dialog gets the address of this local copy, so it has to take over the three words while
    // it is being created.
    uint32_t create[3] = {record[0], record[1], record[2]};
    const uint32_t tome = GmViewShowFloatingDialog(viewId, DLG_SKILL_TOME, true, create);
    if (!tome)
        return;
    // The title is set only after the dialog exists; an item without a composed name leaves the
    // title alone.
    if (const char16_t* name = ItemCliComposeItemName(record[0], 0, 0))
        FrameSetTitle(tome, name);
}

// Only ids past the limit are refused; agent 0 goes through to the dialog. The parameter's own
// address is handed over, so it is valid only during the call.
void DeckBuilder(uint32_t viewId, uint32_t agent) {
    if (agent >= AGENT_ID_LIMIT) {
        LogMsg(2, "GmView: deck builder for agent %u, past the id limit; ignored", agent);
        return;
    }
    GmViewToggleFloatingDialog(viewId, DLG_DECK_BUILDER, &agent);
}

// {pet}: a pet panel that shows the pet closes with the others; else its
// commander opens.
void PetCommander(uint32_t viewId, uint32_t* record) {
    if (!record || !*record || *record >= AGENT_ID_LIMIT) {
        LogMsg(2, "GmView: pet commander for agent %u ignored", record ? *record : 0);
        return;
    }
    uint32_t pet = *record, shown = 0;
    // Open pet panels answer the broadcast by setting shown. It starts at 0, so if nobody answers,
    // the commander is opened.
    FrameBroadcastMsg(UI_MSG_PET_PANEL_OPEN, &pet, &shown);
    if (shown)
        GmViewClosePetCommanders(viewId, pet);
    else
        GmViewShowPetCommander(viewId, pet);
}

bool TemplateKindOk(uint32_t kind) {
    if (kind < TEMPLATE_KINDS)
        return true;
    LogMsg(2, "GmView: template dialog kind %u ignored", kind);
    return false;
}

// The argument differs by message: closing and the open query carry a kind as a number, the others
// a record pointer. Only the query writes to out.
void Templates(uint32_t viewId, uint32_t msgId, void* msg, void* out) {
    switch (msgId) {
        case UI_MSG_TEMPLATE_CLOSE: {
            const uint32_t kind = Value(msg);
            if (!TemplateKindOk(kind))
                return;
            // Closing a dialog that is not open is logged and goes no further.
            if (!DialogFrame(viewId, GmViewTemplateDialog(kind))) {
                LogMsg(2, "GmView: closing template dialog %u, which is not open", kind);
                return;
            }
            GmViewShowFloatingDialog(viewId, GmViewTemplateDialog(kind), false, nullptr);
            return;
        }
        case UI_MSG_TEMPLATE_IS_OPEN: {
            ASSERT_TEXT(out, "isShown");
            // An invalid kind is logged and answered with 0, so the asker gets a defined result in
            // every case that passes the assertion.
            const uint32_t kind = Value(msg);
            *static_cast<uint32_t*>(out) =
                TemplateKindOk(kind) && DialogFrame(viewId, GmViewTemplateDialog(kind)) ? 1 : 0;
            return;
        }
        case UI_MSG_TEMPLATE_BUILD: {
            // The template builder does not open while the map is a mission map. Only this
            // template message has that restriction.
            if (!msg || MissionCliGetMap() == MISSION_MAP_GAME)
                return;
            // A nonzero word0 selects kind 2, zero selects kind 3. If that dialog is already open
            // it is kept and the new record is ignored.
            const uint32_t row = GmViewTemplateDialog(static_cast<TemplateRecord*>(msg)->word0 ? 2 : 3);
            if (!DialogFrame(viewId, row))
                GmViewShowFloatingDialog(viewId, row, true, msg);
            return;
        }
        case UI_MSG_TEMPLATE_MANAGE:
            if (DialogFrame(viewId, DLG_TEMPLATES_MANAGE)) {
                LogMsg(2, "GmView: template manager asked for while open; ignored");
                return;
            }
            GmViewShowFloatingDialog(viewId, DLG_TEMPLATES_MANAGE, true, msg);
            return;
        case UI_MSG_TEMPLATE_EQUIP: {
            if (!msg)
                return;
            // Works like the builder above, but chooses kind 5 for a nonzero word0 and kind 6 for
            // zero.
            const uint32_t row = GmViewTemplateDialog(static_cast<TemplateRecord*>(msg)->word0 ? 5 : 6);
            if (!DialogFrame(viewId, row))
                GmViewShowFloatingDialog(viewId, row, true, msg);
            return;
        }
        case UI_MSG_TEMPLATE_LOAD: {
            if (!msg)
                return;
            const uint32_t row = GmViewTemplateDialog(static_cast<TemplateRecord*>(msg)->word1 ? 0 : 1);
            // Unlike the other template dialogs, an open load dialog is closed and opened again,
            // because the record reaches it only as the parameter of opening.
            if (DialogFrame(viewId, row))
                GmViewShowFloatingDialog(viewId, row, false, nullptr);
            GmViewShowFloatingDialog(viewId, row, true, msg);
            return;
        }
        default:
            return;
    }
}

// The messages registered for players and observers alike. The two party messages that depend on
// the role are missing on purpose; GmViewRegisterFeedMessages adds the one that applies.
constexpr uint32_t FEED_MESSAGES[] = {
    UI_MSG_OVERLAY,          UI_MSG_ANNOUNCEMENT,     UI_MSG_DIALOG_18,        UI_MSG_DIALOG_9,
    UI_MSG_DIALOG_15,        UI_MSG_DIALOG_24,        UI_MSG_DIALOG_43,        UI_MSG_DIALOG_56,
    UI_MSG_SERVER_NOTE,      UI_MSG_DIALOG_9_TOGGLE,  UI_MSG_DIALOG_9_FEED,    UI_MSG_DIALOG_11,
    UI_MSG_DIALOG_15_TOO,    UI_MSG_DIALOG_16,        UI_MSG_DIALOG_29_TOGGLE, UI_MSG_TRADE_REQUEST,
    UI_MSG_TEMPLATE_CLOSE,   UI_MSG_TEMPLATE_IS_OPEN, UI_MSG_TEMPLATE_BUILD,   UI_MSG_TEMPLATE_MANAGE,
    UI_MSG_TEMPLATE_EQUIP,   UI_MSG_TEMPLATE_LOAD,    UI_MSG_COMM_CHAT_LINE,   UI_MSG_HERO_ACTIVATED,
    UI_MSG_HERO_MODE,        UI_MSG_FEATURE,          UI_MSG_TARGET_STOPPED,   UI_MSG_NPC_SKILL,
    UI_MSG_NPC_DIALOG,       UI_MSG_COMMANDER_CLOSE,  UI_MSG_COMMANDER_OPEN,   UI_MSG_COMMANDER_TOGGLE,
    UI_MSG_SKILL_LIST,       UI_MSG_SKILL_LIST_DIALOG, UI_MSG_BOOK,            UI_MSG_REDIRECT,
    UI_MSG_QUEST_FIRST,      UI_MSG_QUEST_FIRST + 1,  UI_MSG_QUEST_FIRST + 2,  UI_MSG_QUEST_FIRST + 3,
    UI_MSG_QUEST_LAST,       UI_MSG_SCORE,            UI_MSG_PARTY_REFUSED,    UI_MSG_NOTIFY_TEXT,
    UI_MSG_UNLOCK_0,         UI_MSG_UNLOCK_1,         UI_MSG_UNLOCK_2,         UI_MSG_UNLOCK_3,
    UI_MSG_HINT,             UI_MSG_HINT_DISMISS,     UI_MSG_CLOSE_58,         UI_MSG_CLOSE_40,
    UI_MSG_PARTY_LOCK,       UI_MSG_PARTY_PLAYER_ADDED,
    UI_MSG_CHAR_STAT,        UI_MSG_ITEM_PICKED_UP,   UI_MSG_SKILL_TOME,       UI_MSG_ITEM_UPGRADE,
    UI_MSG_DECK_BUILDER,     UI_MSG_PET_COMMANDER_TOGGLE, UI_MSG_RELAY,
};

}  // namespace gmviewfeed

// Looks up the player's name and strips it before adding, so the friend entry does not carry the
// name's decoration. A player without a name, or whose name is empty after stripping, is skipped.
void GmViewAddFriend(uint32_t player, uint32_t status) {
    const char16_t* name = CharCliPlayerGetName(player);
    if (!name || !*name)
        return;
    char16_t stripped[FRIEND_NAME_CHARS];
    ChatStripName(stripped, name, FRIEND_NAME_CHARS);
    // The stripped name serves as both name arguments; the status tells party partners (3) from
    // trade partners (4).
    if (stripped[0])
        FriendAdd(stripped, stripped, status);
}

void GmViewPostHeroAttribNotice(const CharCliHero& hero) {
    using namespace gmviewfeed;
    // A hero the server has given no attributes yet has none to spend.
    if (!hero.agent || !CharCliAttribExists(hero.agent))
        return;
    const uint32_t points = CharCliAttribGetPointsAvail(hero.agent);
    const uint32_t total = CharCliAttribGetPointsTotal(hero.agent);
    // A notice needs at least 10 free points and more than half of the total. With a total of 40,
    // 20 free points are not enough but 21 are; with a total of 12, 9 are not enough although they
    // exceed half.
    if (points <= 9 || points <= total / 2)
        return;
    const std::u16string key = KeyName(KEY_SKILLS);
    PostHeroLine(hero, TextBuildCoded(TEXT_HERO_POINTS, {{TEXT_PARAM_NUM1, points}, {TEXT_PARAM_CODED1, key.c_str()}}));
}

// Goes through all heroes in the pool and posts each notice that applies, so one hero can get
// several lines. The checks for skills and weapon are made only on a mission map.
void GmViewPostHeroNotices() {
    using namespace gmviewfeed;
    const bool mission = MissionCliGetMap() == MISSION_MAP_GAME;
    // The enumeration keeps its position in the cursor, which must start at 0 and stay untouched
    // between calls.
    uint32_t cursor = 0;
    bool shown = false;
    while (const CharCliHero* hero = CharCliHeroEnum(&cursor)) {
        GmViewPostHeroAttribNotice(*hero);
        if (mission && SkillbarEmpty(hero->agent))
            PostKeyNotice(*hero, TEXT_HERO_NO_SKILLS, KEY_SKILLS);
        // Equipment slot 0 is the one checked. The flag is filled by the call but plays no part in
        // the decision.
        if (mission && !ItemCliGetEquippedItem(hero->inventory, 0, &shown))
            PostKeyNotice(*hero, TEXT_HERO_NO_WEAPON, KEY_INVENTORY);
        PostTutorNotice(*hero);
    }
}

// Call it when the observer state is settled: the role is read here once to choose between the two
// party messages.
void GmViewRegisterFeedMessages(uint32_t viewId) {
    for (uint32_t id : gmviewfeed::FEED_MESSAGES)
        FrameRegisterMsg(viewId, id);
    // An observer follows the observed party; a player forms its own.
    FrameRegisterMsg(viewId, MissionCliIsObserver() ? UI_MSG_PARTY_FLAG8 : UI_MSG_PARTY_OWN);
}

// Looks in the two tables first, then in the switch. The result is true when the message belongs
// to this feed, even if its handler ignored the record, and false when the caller has to deal with
// it elsewhere.
bool GmViewOnFeedMsg(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmviewfeed;
    const uint32_t viewId = hdr->frameId;
    for (const OpenRow& open : OPEN_ROWS)
        if (open.msgId == hdr->msgId) {
            // The stale child goes before the dialog opens, so the two are not on screen together.
            if (open.destroyFirst)
                if (const uint32_t old = FrameGetChild(viewId, open.destroyFirst))
                    FrameDestroy(old);
            GmViewShowFloatingDialog(viewId, open.row, true, msg);
            return true;
        }
    for (const OpenRow& open : PLAIN_ROWS)
        if (open.msgId == hdr->msgId) {
            GmViewShowFloatingDialog(viewId, open.row, true, nullptr);
            return true;
        }
    switch (hdr->msgId) {
        case UI_MSG_COMM_CHAT_LINE:
            ChatLine(viewId, static_cast<const CommChatLine*>(msg));
            break;
        case UI_MSG_OVERLAY:
            Overlay(viewId, msg);
            break;
        case UI_MSG_HERO_ACTIVATED:
            // A newly activated hero gets the attribute and tutor notices. The checks for an empty
            // skill bar and a missing weapon belong to GmViewPostHeroNotices.
            if (const auto* hero = static_cast<const CharCliHero*>(msg)) {
                GmViewPostHeroAttribNotice(*hero);
                PostTutorNotice(*hero);
            }
            break;
        case UI_MSG_SKILL_LIST:
            SkillList(viewId, static_cast<const uint32_t*>(msg));
            break;
        case UI_MSG_SKILL_LIST_DIALOG:
            SkillListDialog(viewId);
            break;
        case UI_MSG_BOOK:
            Book(viewId, msg);
            break;
        case UI_MSG_REDIRECT:
            Redirect(viewId);
            break;
        case UI_MSG_QUEST_FIRST:
        case UI_MSG_QUEST_FIRST + 1:
        case UI_MSG_QUEST_FIRST + 2:
        case UI_MSG_QUEST_FIRST + 3:
        case UI_MSG_QUEST_LAST:
            QuestComplete(viewId, hdr->msgId, msg);
            break;
        case UI_MSG_SCORE:
            ScoreSummary(viewId, msg);
            break;
        case UI_MSG_PARTY_REFUSED:
            // The party client's refusal, shown as the error line.
            if (const auto* refusal = static_cast<const PartyUiCode*>(msg);
                refusal && refusal->text && TextValidateCoded(refusal->text))
                CommCliPostChatLine(CHAT_CHANNEL_ERROR, refusal->text);
            break;
        case UI_MSG_NOTIFY_TEXT:
            NotifyText(viewId, msg);
            break;
        case UI_MSG_UNLOCK_0:
        case UI_MSG_UNLOCK_1:
        case UI_MSG_UNLOCK_2:
        case UI_MSG_UNLOCK_3: {
            constexpr uint32_t KINDS[] = {UI_MSG_UNLOCK_0, UI_MSG_UNLOCK_1, UI_MSG_UNLOCK_2, UI_MSG_UNLOCK_3};
            // The position in the list is the kind: 0x100000c0 stands third and gives kind 2. The
            // case labels guarantee a match, so the search cannot end past the list.
            const uint32_t kind = uint32_t(std::find(std::begin(KINDS), std::end(KINDS), hdr->msgId) - KINDS);
            Unlock(viewId, kind, static_cast<const uint32_t*>(msg));
            break;
        }
        case UI_MSG_HINT:
        case UI_MSG_HINT_DISMISS:
            Hint(viewId, hdr->msgId, static_cast<uint32_t*>(msg));
            break;
        case UI_MSG_CLOSE_58:
            // Here 58, like 40 in the next case, is a plain child code of the view and not a
            // dialog row.
            DestroyShown(viewId, 58);
            break;
        case UI_MSG_CLOSE_40:
            DestroyShown(viewId, 40);
            break;
        case UI_MSG_PARTY_LOCK:
            // A null or zero value leaves the window alone. Otherwise the stored visibility is
            // cleared along with the frame, so the two agree.
            if (msg && *static_cast<const uint32_t*>(msg)) {
                PrefSetWindowVisible(PREF_WINDOW_PARTY_LOCK, false);
                DestroyChild(viewId, CONTROL_PARTY_LOCK);
            }
            break;
        case UI_MSG_PARTY_PLAYER_ADDED:
            PlayerAdded(static_cast<const PartyUiRecord*>(msg));
            break;
        case UI_MSG_FEATURE:
            FeatureChanged(static_cast<const uint32_t*>(msg));
            break;
        case UI_MSG_TARGET_STOPPED:
            TargetStopped(viewId);
            break;
        case UI_MSG_NPC_SKILL:
        case UI_MSG_NPC_DIALOG:
            NpcDialog(viewId, hdr->msgId, static_cast<NpcRecord*>(msg));
            break;
        case UI_MSG_COMMANDER_CLOSE:
        case UI_MSG_COMMANDER_OPEN:
        case UI_MSG_COMMANDER_TOGGLE:
            HeroCommander(viewId, hdr->msgId, Value(msg));
            break;
        case UI_MSG_HERO_MODE:
            HeroMode(static_cast<const CharCliHero*>(msg));
            break;
        case UI_MSG_SERVER_NOTE:
            // Taken so the view hears it; nothing in the view follows from it.
            break;
        case UI_MSG_DIALOG_9_TOGGLE:
            GmViewToggleFloatingDialog(viewId, 9, nullptr);
            break;
        case UI_MSG_DIALOG_9_FEED:
            // The record is sent as a message after opening, so a dialog that was already open is
            // fed as well as a new one.
            if (const uint32_t dialog = GmViewShowFloatingDialog(viewId, 9, true, nullptr))
                FrameSendMsg(dialog, FRAME_MSG_EX, msg, nullptr);
            break;
        case UI_MSG_DIALOG_29_TOGGLE:
            GmViewToggleFloatingDialog(viewId, 29, nullptr);
            break;
        case UI_MSG_TRADE_REQUEST:
            TradeRequested(viewId, static_cast<TradeRequest*>(msg));
            break;
        case UI_MSG_PARTY_OWN:
            // The role is tested again when the message arrives, because the choice made at
            // registration may no longer hold.
            if (!MissionCliIsObserver())
                PartyFormed(viewId);
            break;
        case UI_MSG_PARTY_FLAG8:
            if (MissionCliIsObserver())
                ObservedParty(viewId);
            break;
        case UI_MSG_CHAR_STAT:
            StatChanged(viewId, Value(msg));
            break;
        case UI_MSG_ITEM_PICKED_UP:
            ItemPickedUp(viewId, Value(msg));
            break;
        case UI_MSG_SKILL_TOME:
            SkillTome(viewId, static_cast<const uint32_t*>(msg));
            break;
        case UI_MSG_ITEM_UPGRADE:
            // The parameter is the item use kept in the view's data; the message's own argument is
            // not read.
            GmViewShowFloatingDialog(viewId, DLG_INV_UPGRADE, true, GmViewGetData()->pendingItemUse);
            break;
        case UI_MSG_DECK_BUILDER:
            DeckBuilder(viewId, Value(msg));
            break;
        case UI_MSG_PET_COMMANDER_TOGGLE:
            PetCommander(viewId, static_cast<uint32_t*>(msg));
            break;
        case UI_MSG_RELAY:
            // The incoming argument is not passed on; listeners receive the fixed value 1.
            FrameBroadcastMsg(UI_MSG_RELAYED, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
            break;
        case UI_MSG_TEMPLATE_CLOSE:
        case UI_MSG_TEMPLATE_IS_OPEN:
        case UI_MSG_TEMPLATE_BUILD:
        case UI_MSG_TEMPLATE_MANAGE:
        case UI_MSG_TEMPLATE_EQUIP:
        case UI_MSG_TEMPLATE_LOAD:
            // The only handler that is given out, which the open query needs for its answer.
            Templates(viewId, hdr->msgId, msg, out);
            break;
        default:
            return false;
    }
    return true;
}
