// The game view's key commands: registration, the order a press goes
// through, the command table and the releases of the held commands.
#include "qv/ui/game/gmviewkeys.h"

#include <initializer_list>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "engine/frame/frame.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avselect.h"
#include "qv/char/charcli.h"
#include "qv/char/charhero.h"
#include "qv/char/charpet.h"
#include "qv/char/charreq.h"
#include "qv/char/charskill.h"
#include "qv/mission/missioncli.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gmcamctl.h"
#include "qv/ui/game/gmcontext.h"
#include "qv/ui/game/gmherocommander.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmpointer.h"
#include "qv/ui/game/gmskillwnd.h"
#include "qv/ui/game/gmstartmenubase.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/gmwalk.h"

namespace gmviewkeys {

constexpr uint32_t KEY_FLAGS = 4;  // no interaction with the agent selected
// GmViewOnKeyCommand answers this one itself, ahead of the full-size map test. Command has no row
// for it.
constexpr uint32_t KEY_WORLD_MAP = 140;
constexpr unsigned CAMERA_MODE_CINEMATIC = 0;

// The view's children the commands talk to, and their messages.
constexpr uint32_t CONTROL_CHAT = 12;
// The compass child receives the flag orders of GmViewCommandHeroFlag.
constexpr uint32_t CONTROL_COMPASS = 13;
constexpr uint32_t CONTROL_INVENTORY = GMVIEW_DIALOG_CODE_BASE + DLG_INVENTORY;
constexpr uint32_t CONTROL_START_MENU_BAR = 110;
constexpr uint32_t CONTROL_WEAPON_BAR = 113;
// A message number has meaning only together with the child it goes to: 72 asks the chat whether
// it is open but hands the inventory a bag, and 71 goes to both the chat and the weapon bar.
constexpr uint32_t MSG_70 = 70, MSG_71 = 71, MSG_72 = 72, MSG_73 = 73, MSG_74 = 74, MSG_75 = 75, MSG_81 = 81;

// Dialog rows the commands toggle.
enum : uint32_t {
    ROW_ATTRIBUTES = 8,
    ROW_DECK_BUILDER = 10,
    ROW_FRIENDS = 13,
    ROW_GUILD = 14,
    ROW_HELP_GUIDE = 16,
    ROW_INV_AGGREGATE = 19,
    ROW_OBSERVE_SELECT = 26,
    ROW_PARTY_SEARCH = 29,
    ROW_PVP_ITEM_CREATE = 38,
    ROW_QUEST = 39,
    ROW_SCORE_CHART = 41,
};

// The parameters differ in kind. The hero toggle and the template open and close messages carry a
// number in the pointer word itself, the pet toggle the address of an agent id, and the build,
// manage and equip messages the address of a two-word record.
enum : uint32_t {
    UI_MSG_PET_COMMANDER_TOGGLE = 0x100001af,
    UI_MSG_HERO_COMMANDER_TOGGLE = 0x10000199,
    UI_MSG_TEMPLATE_CLOSE = 0x100001b4,
    UI_MSG_TEMPLATE_IS_OPEN = 0x100001b5,
    UI_MSG_TEMPLATE_BUILD = 0x100001b6,
    UI_MSG_TEMPLATE_MANAGE = 0x100001b7,
    UI_MSG_TEMPLATE_EQUIP = 0x100001b8,
};

// Selection masks: the characters cycled through (with the view's target
// mask), the allies of 195-197, the foes of 188.
constexpr uint32_t MASK_ALLIES = 0x1000600;
constexpr uint32_t MASK_FOES_OBSERVER = 0x8000093;
constexpr uint32_t MASK_FOES_PLAYER = 0xA000093;
constexpr uint32_t MASK_FOES_ELSEWHERE = 160;

constexpr uint32_t CHAR_FLAG_ANY_SLOT = 0x10;  // cycling also reaches members whose agents are gone
// GmViewUseHeroSkill treats a commander with this hero like one with hero 0: there is nobody to
// use the skill.
constexpr uint32_t HERO_NONE = 38;
// Valid flags are 0 to 7. The count itself, 8, is what the compass is sent when the cancel key is
// pressed.
constexpr uint32_t HERO_FLAGS = 8;  // henchmen and heroes 1-7

// Players' commands, then everyone's, as the view registers them.
constexpr uint32_t PLAYER_KEYS[] = {175, 204, 129, 130, 131, 132, 178, 179, 180, 181, 205,
                                    134, 143, 138, 139, 194, 253, 142, 202, 203, 184, 301};
constexpr uint32_t EVERYONE_KEYS[] = {128, 176, 206, 207, 133, 140, 185, 186, 228, 194, 191, 189, 182,
                                      302, 303, 144, 208, 218, 136, 190, 161, 137, 148, 304, 147, 188,
                                      195, 149, 227, 158, 196, 197, 159, 160, 300, 305, 306, 219};
// Ranges of both lists: {first, last, players only}.
struct KeyRange {
    // Both ends are included, so {164, 171} registers eight keys.
    uint32_t first, last;
    bool players;
};
// A range here only registers its keys. What they do is decided by the matching range or case in
// Command, and the two have to be changed together.
constexpr KeyRange KEY_RANGES[] = {
    {164, 171, true},  {229, 252, true},  {262, 293, true},  {209, 213, false}, {150, 157, false},
    {198, 201, false}, {214, 217, false}, {258, 261, false}, {220, 222, false}, {294, 297, false},
    {223, 226, false}, {254, 257, false},
};

// The character data is asked first and the agent views only when it names no agent, so the result
// is 0 only if both have none.
uint32_t DefaultControlled() {
    const uint32_t agent = CharCliAgentGetControlled();
    return agent ? agent : AvGetControlledAgent();
}
// A missing agent reads as one without flags. The existence test comes first so that the flags are
// not asked of an agent that is gone.
uint32_t DefaultCharFlags(uint32_t agent) {
    return agent && AvCharExists(agent) ? AvCharGetFlags(agent) : 0;
}
uint32_t DefaultPlayerOf(uint32_t agent) {
    return agent && AvCharExists(agent) ? AvCharGetPlayerId(agent) : 0;
}
uint32_t DefaultPlayerAgent(uint32_t player) {
    return player ? CharCliPlayerGetAgent(player) : 0;
}
const PartyMember* DefaultPartyMember(uint32_t position) {
    return PartyCliGetMember(0, position);
}
uint32_t DefaultHeroAgent(uint32_t hero) {
    const CharCliHeroData* data = CharCliHeroDataGet(hero);
    return data ? data->agentId : 0;
}
// Walks the pets from cursor 0 and returns the first one of this owner, or 0 when the walk ends
// without a match.
uint32_t DefaultPetOf(uint32_t owner) {
    uint32_t cursor = 0;
    CharCliPet pet{};
    while (CharCliPetEnum(&cursor, &pet))
        if (pet.owner == owner)
            return pet.agent;
    return 0;
}
// Only the skill matters to the callers, which test it for 0 to find an empty slot. The copy is
// dropped.
uint32_t DefaultHotKeySkill(uint32_t agent, uint32_t slot) {
    uint32_t skill = 0, copy = 0;
    CharCliSkillbarGetHotKey(agent, slot, &skill, &copy);
    return skill;
}
// Turns the table's selection kinds into agent view calls. The two step kinds go right and left,
// while next and previous have calls of their own.
uint32_t DefaultSelect(unsigned how, uint32_t mask) {
    switch (how) {
        case GMVIEW_SELECT_NEAREST: return AvTargetNearest(mask);
        case GMVIEW_SELECT_NEXT: return AvTargetNext(mask);
        case GMVIEW_SELECT_PREVIOUS: return AvTargetPrevious(mask);
        case GMVIEW_SELECT_STEP_FORWARD: return AvTargetRight(mask);
        case GMVIEW_SELECT_STEP_BACKWARD: return AvTargetLeft(mask);
        default: ASSERT_TEXT(false, "No valid case for switch variable 'how'"); return 0;
    }
}
void DefaultInteract(uint32_t agent, uint32_t doubleClick) {
    if (agent)
        GmViewInteractWithAgent(agent, doubleClick, 0);
}
void DefaultUseHotkey(uint32_t agent, uint32_t slot) {
    if (agent)
        GmSkillUseHotkey(agent, slot);
}
// Has no test for agent 0, unlike DefaultUseHotkey. GmViewUseHeroSkill has already turned that
// case away.
void DefaultUseSkillOn(uint32_t agent, uint32_t slot, uint32_t target) {
    CharCliSkillbarUseHotKey(agent, slot, target);
}
void DefaultCancelAction() {
    CharCliSendCancel();
}
void DefaultDropBundle() {
    CharCliDropBundle();
}

// The entries are matched to the fields of GmViewKeyOps by position, so a field added or moved
// there needs the same change here. Two entries of the same type that trade places would still
// compile.
const GmViewKeyOps s_defaultOps{
    DefaultControlled, AvGetTarget,          AvGetManualTarget,   AvGetAutoTarget,       AvAgentIsValid,
    AvTestFlags,       DefaultCharFlags,     DefaultPlayerOf,     CharCliPlayerGetName,  DefaultPlayerAgent,
    DefaultPartyMember, DefaultHeroAgent,    DefaultPetOf,        DefaultHotKeySkill,    DefaultSelect,
    AvSelectAgent,     AvClearSelection,     DefaultInteract,     DefaultUseHotkey,      CharCliSkillbarUseSkill,
    DefaultUseSkillOn, DefaultCancelAction,  CharCliCancelPending, GmWalkSuspend,        DefaultDropBundle,
    GmCamSetLookAt,    GmCamSetLookBehind,   GmCamSetFreeLook,    GmCamZoom,
};
// The commands call through this copy, which GmViewSetKeyOps replaces as a whole. It has to stay
// below s_defaultOps, which it is initialized from.
GmViewKeyOps s_ops = s_defaultOps;

// Carries a number in a message's pointer parameter. The value is not an address, so a receiver
// has to convert it back and not read through it.
void* Word(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Without the child nothing is sent and out keeps what the caller put there, which is why Chat
// sets its answer to 0 before asking.
void SendChild(uint32_t viewId, uint32_t code, uint32_t msgId, void* param, void* out = nullptr) {
    if (const uint32_t child = FrameGetChild(viewId, code))
        FrameSendMsg(child, msgId, param, out);
}

// For code that runs only while a view lives. GmViewGetData gives null without one, which is
// asserted here.
GmViewData& View() {
    GmViewData* view = GmViewGetData();
    ASSERT_TEXT(view, "view");
    return *view;
}

bool IsGameMap() {
    return MissionCliGetMap() == MISSION_MAP_GAME;
}

// Bound start-menu items of which none is available hold the command back.
bool StartMenuHoldsBack(uint32_t command) {
    // The search keeps its place in index between calls, so the loop visits the items bound to the
    // command one after another until START_MENU_ITEMS says there are no more.
    uint32_t index = 0;
    bool bound = false;
    for (uint32_t item = GmStartMenuFindItemByKey(command, &index); item < START_MENU_ITEMS;
         item = GmStartMenuFindItemByKey(command, &index)) {
        // One available item is enough to let the command through, even after unavailable ones. A
        // command with no item bound leaves the loop at once with bound still false and is let
        // through too.
        if (GmStartMenuIsItemAvailable(item))
            return false;
        bound = true;
    }
    return bound;
}

void Select(unsigned how, uint32_t mask) {
    s_ops.select(how, mask);
}

// A party member chosen, the agent not interacted with.
void SelectMember(const PartyMember& member) {
    // The id is a player number for a player and an agent id for other members, and the message
    // chosen below tells the receivers which of the two it is.
    UiMsgGameSelect select{UiMsgGameSelect::FLAG_NO_INTERACT, member.id};
    FrameBroadcastMsg(member.kind == PARTY_MEMBER_PLAYER ? UI_MSG_GAME_SELECT_PLAYER : UI_MSG_GAME_SELECT_AGENT,
                      &select, nullptr);
}

// Can be 0 for a player whose agent is not there, so callers test the result before using it as an
// agent.
uint32_t MemberAgent(const PartyMember& member) {
    return member.kind == PARTY_MEMBER_PLAYER ? s_ops.playerAgent(member.id) : member.id;
}

// Changes only the view's bit. The key handlers call GmViewApplyNameDisplay afterwards to bring
// the change to the names.
void SetNameFlag(uint32_t flag, bool on) {
    GmViewData& view = View();
    if (on)
        view.flags |= flag;
    else
        view.flags &= ~flag;
}

void Chat(uint32_t viewId, uint32_t modifiers, uint32_t command) {
    if (command == 161) {
        // 161 is a toggle: the chat is asked whether it is open, then gets 73 if it is and 70 if
        // not.
        uint32_t open = 0;
        SendChild(viewId, CONTROL_CHAT, MSG_72, nullptr, &open);
        SendChild(viewId, CONTROL_CHAT, open ? MSG_73 : MSG_70, nullptr);
        return;
    }
    if (command == 190) {
        // The reply: the chat input opens on the text it keeps.
        static char16_t kept[1] = {};
        SendChild(viewId, CONTROL_CHAT, MSG_74, nullptr);
        SendChild(viewId, CONTROL_CHAT, MSG_75, kept);
        return;
    }
    // Of the three chat commands only 136 gets this far. Without the modifier it sends 74 and then
    // 71, with it only the name in 75.
    if (!(modifiers & GMVIEW_KEY_MOD_2)) {
        SendChild(viewId, CONTROL_CHAT, MSG_74, nullptr);
        SendChild(viewId, CONTROL_CHAT, MSG_71, nullptr);
        return;
    }
    // With the modifier the target's name goes into the chat input.
    const uint32_t target = s_ops.target();
    if (!target || !s_ops.isValid(target))
        return;
    // An agent that belongs to no player gives 0 here, so nothing is sent for it.
    const uint32_t player = s_ops.playerOf(target);
    if (!player)
        return;
    // The cast only fits the name to the untyped parameter. The text is not the view's own, and a
    // receiver must not write to it.
    if (const char16_t* name = s_ops.playerName(player))
        SendChild(viewId, CONTROL_CHAT, MSG_75, const_cast<char16_t*>(name));
}

// Template dialogs of kinds 2-6: open ones close, others are asked for.
void TemplateDialog(uint32_t kind) {
    // Starts at 0 so that a question nobody answers counts as closed and the dialog is asked for.
    uint32_t open = 0;
    FrameBroadcastMsg(UI_MSG_TEMPLATE_IS_OPEN, Word(kind), &open);
    if (open) {
        FrameBroadcastMsg(UI_MSG_TEMPLATE_CLOSE, Word(kind), nullptr);
        return;
    }
    const uint32_t agent = s_ops.controlled();
    // The second word is the controlled agent, the first picks the variant within a message: kind
    // 2 sends {1, agent} and kind 3 {0, agent} to build, kind 4 {2, agent} to manage, kinds 5 and
    // 6 {1, agent} and {0, agent} to equip. The record is a local and ends with this call.
    uint32_t record[2] = {0, agent};
    switch (kind) {
        case 2:
        case 3:
            record[0] = kind == 2 ? 1 : 0;
            FrameBroadcastMsg(UI_MSG_TEMPLATE_BUILD, record, nullptr);
            return;
        case 4:
            record[0] = 2;
            FrameBroadcastMsg(UI_MSG_TEMPLATE_MANAGE, record, nullptr);
            return;
        case 5:
        case 6:
            record[0] = kind == 5 ? 1 : 0;
            FrameBroadcastMsg(UI_MSG_TEMPLATE_EQUIP, record, nullptr);
            return;
        default:
            ASSERT_TEXT(false, "No valid case for switch variable 'kind'");
    }
}

void HeroCommander(uint32_t slot) {
    // The message names the hero and not the slot, so the commander is looked up first. An empty
    // slot sends nothing.
    if (const GmHeroCommander* commander = GmHeroCommanderGetSlot(slot))
        FrameBroadcastMsg(UI_MSG_HERO_COMMANDER_TOGGLE, Word(commander->hero), nullptr);
}

void PetCommander(uint32_t owner) {
    if (!owner)
        return;
    // Kept in a variable because the toggle message takes the address of the agent id.
    uint32_t pet = s_ops.petOf(owner);
    if (pet)
        FrameBroadcastMsg(UI_MSG_PET_COMMANDER_TOGGLE, &pet, nullptr);
}

void HeroPetCommander(uint32_t slot) {
    // Goes from the slot to its hero, to the hero's agent and to that agent's pet. A hero without
    // an agent gives 0, which PetCommander turns away.
    if (const GmHeroCommander* commander = GmHeroCommanderGetSlot(slot))
        PetCommander(s_ops.heroAgent(commander->hero));
}

// A manual target that passes the mask is stepped on from. Otherwise the automatic target becomes
// the selection, and only when that fails too is the nearest agent looked for.
void SelectNextOrAuto() {
    const uint32_t mask = GmViewTargetMask();
    const uint32_t manual = s_ops.manualTarget();
    if (manual && s_ops.passes(manual, mask)) {
        Select(GMVIEW_SELECT_NEXT, mask);
        return;
    }
    const uint32_t automatic = s_ops.autoTarget();
    if (automatic && s_ops.passes(automatic, mask)) {
        s_ops.selectAgent(automatic);
        return;
    }
    Select(GMVIEW_SELECT_NEAREST, mask);
}

void LookAtTarget() {
    uint32_t agent = s_ops.manualTarget();
    // Without a manual target the automatic one is selected first, so that the camera and the
    // selection end on the same agent. With neither target, both calls get 0.
    if (!agent) {
        agent = s_ops.autoTarget();
        s_ops.selectAgent(agent);
    }
    s_ops.lookAt(agent);
}

// Unlike SelectMember, this sends the agent message for a player too, with the id already turned
// into an agent, and does nothing if that agent is missing.
void FirstPartyEntry() {
    const PartyMember* member = s_ops.partyMember(0);
    if (!member)
        return;
    const uint32_t agent = MemberAgent(*member);
    if (!agent)
        return;
    UiMsgGameSelect select{UiMsgGameSelect::FLAG_NO_INTERACT, agent};
    FrameBroadcastMsg(UI_MSG_GAME_SELECT_AGENT, &select, nullptr);
}

void Cancel(uint32_t viewId) {
    s_ops.cancelAction();
    s_ops.cancelPending();
    s_ops.walkSuspend();
    // The same press goes to the compass as flag 8, which stands for no single henchman or hero
    // flag.
    GmViewCommandHeroFlag(viewId, GMVIEW_KEY_ACTION_CANCEL);
}

void OpenBag(uint32_t viewId, uint32_t bag) {
    // These keys only open: with the inventory already up, the press changes nothing, and the bag
    // shown stays as it is.
    if (FrameGetChild(viewId, CONTROL_INVENTORY) || MissionCliIsMissionKind5())
        return;
    if (const uint32_t dialog = GmViewShowFloatingDialog(viewId, DLG_INVENTORY, true, nullptr))
        FrameSendMsg(dialog, MSG_72, Word(bag), nullptr);
}

// The command table; false for a command without a row.
bool Command(uint32_t viewId, uint32_t command, uint32_t modifiers) {
    // The modifier swaps the direction of the paired commands, so 149 with it does what 158 does
    // without it.
    const bool reverse = modifiers & GMVIEW_KEY_MOD_REVERSE;
    const bool observer = MissionCliIsObserver();
    const uint32_t targetMask = GmViewTargetMask();
    // The ranges come first and the single commands in the switch below. A true result means the
    // key is used up, even where a condition kept the command from doing anything.
    if (command >= 129 && command <= 132) {
        SendChild(viewId, CONTROL_WEAPON_BAR, MSG_70, Word(command - 129));
        return true;
    }
    if (command >= 150 && command <= 157) {
        GmViewSelectPartyMember(command - 150);
        return true;
    }
    // Continues the positions of the range before: 157 is position 7, 198 is position 8 and 201 is
    // position 11.
    if (command >= 198 && command <= 201) {
        GmViewSelectPartyMember(command - 198 + 8);
        return true;
    }
    if (command >= 164 && command <= 171) {
        s_ops.useHotkey(s_ops.controlled(), command - 164);
        return true;
    }
    if (command >= 178 && command <= 181) {
        OpenBag(viewId, command - 178);
        return true;
    }
    if (command >= 209 && command <= 213) {
        // Kinds 2 and 5 need the player's flag 11. Without it the key is still consumed.
        if ((command == 209 || command == 212) && !CharCliPlayerIsFlag11())
            return true;
        TemplateDialog(command - 209 + 2);
        return true;
    }
    // GmViewCommandHeroFlag asserts that it knows the code, so these numbers must stay in step
    // with the constants it checks.
    if ((command >= 214 && command <= 217) || (command >= 258 && command <= 261) ||
        command == GMVIEW_KEY_COMMAND_PARTY_CANCEL) {
        GmViewCommandHeroFlag(viewId, command);
        return true;
    }
    if (command >= 220 && command <= 222) {
        HeroCommander(command - 220);
        return true;
    }
    // Slots 3 to 6, following the three of 220 to 222. The pet ranges below are split in the same
    // way.
    if (command >= 294 && command <= 297) {
        HeroCommander(command - 294 + 3);
        return true;
    }
    if (command >= 224 && command <= 226) {
        HeroPetCommander(command - 224);
        return true;
    }
    if (command >= 254 && command <= 257) {
        HeroPetCommander(command - 254 + 3);
        return true;
    }
    // Hero skills: eight keys for each of the seven commanders.
    if (command >= 229 && command <= 252) {
        GmViewUseHeroSkill((command - 229) / 8, (command - 229) % 8);
        return true;
    }
    // 32 keys for commanders 3 to 6. Key 293 is 31 past the start, so it is commander 31 / 8 + 3 =
    // 6 and slot 31 % 8 = 7.
    if (command >= 262 && command <= 293) {
        GmViewUseHeroSkill((command - 262) / 8 + 3, (command - 262) % 8);
        return true;
    }
    switch (command) {
        case 128:
        case 204:
            s_ops.interact(s_ops.target(), command == 204 ? 1 : 0);
            return true;
        case 133:
            GmViewCloseAllDialogs(viewId);
            return true;
        case 134:
            SendChild(viewId, CONTROL_WEAPON_BAR, MSG_71, Word(reverse ? 0 : 1));
            return true;
        case 136:
        case 161:
        case 190:
            Chat(viewId, modifiers, command);
            return true;
        case 137:
            // Holding the key shows the opposite of the preference, and the release sets the flag
            // back to it. The preference itself is not written. 148 works the same way on its own
            // flag.
            SetNameFlag(GMVIEW_FLAG_NAMES_137, !GmViewPref(GMVIEW_PREF_NAMES_137));
            GmViewApplyNameDisplay();
            return true;
        case 138: GmViewToggleFloatingDialog(viewId, ROW_ATTRIBUTES, nullptr); return true;
        case 139: GmViewToggleFloatingDialog(viewId, DLG_INVENTORY, nullptr); return true;
        case 142: GmViewToggleFloatingDialog(viewId, ROW_QUEST, nullptr); return true;
        case 143: GmViewToggleFloatingDialog(viewId, ROW_DECK_BUILDER, nullptr); return true;
        case 182: GmViewToggleFloatingDialog(viewId, DLG_MAP_WINDOW, nullptr); return true;
        case 184: GmViewToggleFloatingDialog(viewId, ROW_INV_AGGREGATE, nullptr); return true;
        case 185: GmViewToggleFloatingDialog(viewId, ROW_FRIENDS, nullptr); return true;
        case 186: GmViewToggleFloatingDialog(viewId, ROW_GUILD, nullptr); return true;
        case 189: GmViewToggleFloatingDialog(viewId, ROW_SCORE_CHART, nullptr); return true;
        case 228: GmViewToggleFloatingDialog(viewId, ROW_HELP_GUIDE, nullptr); return true;
        case 253: GmViewToggleFloatingDialog(viewId, DLG_PARTY_MINIONS, nullptr); return true;
        case 144:
            // Lasts while the key is held. GmViewOnKeyRelease passes 0, as it does for the free
            // look of 176.
            s_ops.lookBehind(1);
            return true;
        case 147:
            Select(GMVIEW_SELECT_NEAREST, targetMask);
            return true;
        case 148:
            SetNameFlag(GMVIEW_FLAG_NAMES_148, !GmViewPref(GMVIEW_PREF_NAMES_148));
            GmViewApplyNameDisplay();
            return true;
        case 149:
            Select(reverse ? GMVIEW_SELECT_PREVIOUS : GMVIEW_SELECT_NEXT, targetMask);
            return true;
        case 158:
            Select(reverse ? GMVIEW_SELECT_NEXT : GMVIEW_SELECT_PREVIOUS, targetMask);
            return true;
        case 159:
            FirstPartyEntry();
            return true;
        case 160:
            if (const uint32_t agent = s_ops.controlled())
                s_ops.selectAgent(agent);
            return true;
        case GMVIEW_KEY_ACTION_CANCEL:
            Cancel(viewId);
            return true;
        case 176:
            s_ops.freeLook(1);
            return true;
        case 188:
            // On a game map an observer and a player search with different masks. Other maps use
            // one mask for both.
            Select(GMVIEW_SELECT_NEAREST,
                   IsGameMap() ? (observer ? MASK_FOES_OBSERVER : MASK_FOES_PLAYER) : MASK_FOES_ELSEWHERE);
            return true;
        case 191:
            if (MissionCliGetMap() != MISSION_MAP_OUTPOST)
                GmViewTogglePartyWindow(viewId);
            else
                GmViewToggleFloatingDialog(viewId, ROW_PARTY_SEARCH, nullptr);
            return true;
        case 194:
            if (observer)
                GmViewShowExitPrompt(viewId);
            else
                GmViewToggleFloatingDialog(viewId, ROW_OBSERVE_SELECT, nullptr);
            return true;
        case 195:
            Select(GMVIEW_SELECT_NEAREST, MASK_ALLIES);
            return true;
        case 196:
            Select(reverse ? GMVIEW_SELECT_PREVIOUS : GMVIEW_SELECT_NEXT, MASK_ALLIES);
            return true;
        case 197:
            Select(reverse ? GMVIEW_SELECT_NEXT : GMVIEW_SELECT_PREVIOUS, MASK_ALLIES);
            return true;
        case 202:
            // 202 goes forward and 203 backward through the party. The modifier turns both around.
            GmViewCyclePartyTarget(!reverse);
            return true;
        case 203:
            GmViewCyclePartyTarget(reverse);
            return true;
        case 205:
            s_ops.dropBundle();
            return true;
        case 206:
        case 207:
            s_ops.zoom(command == 206 ? 1 : -1);
            return true;
        case 208:
            // Stays set until the key is released. Meanwhile GmViewUseHeroSkill takes its other
            // path, without a target.
            View().flags |= GMVIEW_FLAG_ACTIONS_SUPPRESSED;
            return true;
        case 218:
            if (MissionCliGetMap() == MISSION_MAP_OUTPOST && CharCliPlayerIsFlag11())
                GmViewToggleFloatingDialog(viewId, ROW_PVP_ITEM_CREATE, nullptr);
            return true;
        case 223:
            PetCommander(s_ops.controlled());
            return true;
        case 227:
            s_ops.clearSelection();
            return true;
        case 300:
            SelectNextOrAuto();
            return true;
        case 301:
            LookAtTarget();
            return true;
        case 302:
            // One press does one step: with a manual target it only clears the selection, and the
            // dialogs close on a press made without one.
            if (s_ops.manualTarget())
                s_ops.clearSelection();
            else
                GmViewCloseAllDialogs(viewId);
            return true;
        case 303:
            SendChild(viewId, CONTROL_START_MENU_BAR, MSG_81, nullptr);
            return true;
        case 304:
            // Sets both flags whatever the preferences say. The release takes off only those whose
            // preference is off.
            View().flags |= GMVIEW_FLAG_NAMES_137 | GMVIEW_FLAG_NAMES_148;
            GmViewApplyNameDisplay();
            return true;
        case 305:
            Select(GMVIEW_SELECT_STEP_FORWARD, targetMask);
            return true;
        case 306:
            Select(GMVIEW_SELECT_STEP_BACKWARD, targetMask);
            return true;
        // The key is then reported as not handled by GmViewOnKeyCommand.
        default:
            return false;
    }
}

// Each call registers one half, the single keys and the ranges marked for it. GmViewRegisterKeys
// asks for the everyone half in each session and for the players' half only outside observer mode.
void RegisterKeyList(uint32_t viewId, bool players) {
    if (players)
        for (uint32_t key : PLAYER_KEYS)
            FrameRegisterKey(viewId, key, KEY_FLAGS);
    else
        for (uint32_t key : EVERYONE_KEYS)
            FrameRegisterKey(viewId, key, KEY_FLAGS);
    for (const KeyRange& range : KEY_RANGES)
        if (range.players == players)
            for (uint32_t key = range.first; key <= range.last; ++key)
                FrameRegisterKey(viewId, key, KEY_FLAGS);
}

}  // namespace gmviewkeys

const GmViewKeyOps& GmViewDefaultKeyOps() {
    return gmviewkeys::s_defaultOps;
}

void GmViewSetKeyOps(const GmViewKeyOps* ops) {
    // The operations are copied, so the caller's structure need not outlive the call. Null puts
    // the defaults back.
    gmviewkeys::s_ops = ops ? *ops : gmviewkeys::s_defaultOps;
}

void GmViewRegisterKeys(uint32_t viewId) {
    using namespace gmviewkeys;
    // An observer gets neither the players' commands nor the walk keys. GmViewOnKeyCommand and
    // GmViewOnKeyRelease skip walking for observers to match.
    if (!MissionCliIsObserver()) {
        RegisterKeyList(viewId, true);
        GmWalkRegisterKeys(viewId);
    }
    RegisterKeyList(viewId, false);
    if (MissionCliIsGameMaster())
        GmViewRegisterDebugKeys(viewId);
    // The mode is looked at only at this moment, so a free camera turned on later does not get its
    // keys from here.
    if (GmCamGetMode(GMCAM_MODE_FREE))
        GmCamFreeRegisterKeys(viewId);
}

// Returns 1 when the press is used up and 0 when it is not. The order of the tests is the
// priority: free camera, cinematic, start menu, world map, walking, then the table.
int GmViewOnKeyCommand(uint32_t viewId, const FrameMsgKey& key) {
    using namespace gmviewkeys;
    const uint32_t command = key.key;
    // (A game master's debug keys were offered first, by the view.)
    const bool freeCamera = GmCamGetMode(GMCAM_MODE_FREE) != 0;
    // The free camera comes before the cinematic test and so gets its keys during a cinematic too.
    // A key it does not take goes on down the list.
    if (freeCamera) {
        uint32_t handled = 0;
        GmCamFreeKeyDown(command, &handled);
        if (handled)
            return 1;
    }
    if (GmCamGetMode(CAMERA_MODE_CINEMATIC))
        return 0;
    if (StartMenuHoldsBack(command))
        return 0;
    // Has to come before the full-size test below, or the key could not close a map that covers
    // the view.
    if (command == KEY_WORLD_MAP) {
        GmViewToggleWorldMap(viewId);
        return 1;
    }
    if (GmViewIsWorldMapFull(viewId))
        return 0;
    // The free camera also shuts out walking, so a key it left unhandled does not move the
    // character.
    if (!MissionCliIsObserver() && !freeCamera) {
        uint32_t handled = 0;
        GmWalkKeyDown(command, &handled);
        if (handled) {
            // Only a key that walking really took closes these dialogs.
            GmViewCloseNpcDialogs(viewId);
            return 1;
        }
    }
    // The first code is included and the end code is not.
    if (command < GMVIEW_KEY_FIRST || command >= GMVIEW_KEY_TERM)
        return 0;
    return Command(viewId, command, key.modifiers) ? 1 : 0;
}

// None of the conditions of a press apply here. A key held while a cinematic starts or the map
// opens still gets its release, and no held state is left on.
int GmViewOnKeyRelease(uint32_t /*viewId*/, const FrameMsgKey& key) {
    using namespace gmviewkeys;
    GmViewData& view = View();
    // (A game master's release of the quick toggle went to the debug keys.)
    switch (key.key) {
        case 137:
            SetNameFlag(GMVIEW_FLAG_NAMES_137, GmViewPref(GMVIEW_PREF_NAMES_137));
            break;
        case 144:
            s_ops.lookBehind(0);
            break;
        case 148:
            SetNameFlag(GMVIEW_FLAG_NAMES_148, GmViewPref(GMVIEW_PREF_NAMES_148));
            break;
        case 176:
            s_ops.freeLook(0);
            break;
        case 208:
            view.flags &= ~GMVIEW_FLAG_ACTIONS_SUPPRESSED;
            break;
        case 304:
            // Each flag is decided by its own preference: with 137 preferred on and 148 off, only
            // the 148 flag goes.
            if (!GmViewPref(GMVIEW_PREF_NAMES_137))
                view.flags &= ~GMVIEW_FLAG_NAMES_137;
            if (!GmViewPref(GMVIEW_PREF_NAMES_148))
                view.flags &= ~GMVIEW_FLAG_NAMES_148;
            break;
        default:
            break;
    }
    // Done after the switch, once the flags have their final values.
    if (key.key == 137 || key.key == 148 || key.key == 304)
        GmViewApplyNameDisplay();
    // Both handlers see the release, whichever of them answers. The result speaks for these two
    // only, so a release that just ended a held command above returns 0.
    uint32_t handled = 0, walked = 0;
    GmCamFreeKeyUp(key.key, &handled);
    if (!MissionCliIsObserver())
        GmWalkKeyUp(key.key, &walked);
    return handled || walked ? 1 : 0;
}

void GmViewCommandHeroFlag(uint32_t viewId, uint32_t command) {
    using namespace gmviewkeys;
    const uint32_t compass = FrameGetChild(viewId, CONTROL_COMPASS);
    if (!compass)
        return;
    // The one command sent as 75. It leaves before the assertion and the flag arithmetic, which do
    // not cover it.
    if (command == GMVIEW_KEY_COMMAND_PARTY_CANCEL) {
        FrameSendMsg(compass, MSG_75, Word(0), nullptr);
        return;
    }
    ASSERT_TEXT((command >= GMVIEW_KEY_COMMAND_HENCHMEN && command <= GMVIEW_KEY_COMMAND_HERO3) ||
                    (command >= GMVIEW_KEY_COMMAND_HERO4 && command <= GMVIEW_KEY_COMMAND_HERO7) ||
                    command == GMVIEW_KEY_ACTION_CANCEL,
                "key == CONST_KEY_COMMAND_HENCHMEN || key == CONST_KEY_COMMAND_HERO1 || key == "
                "CONST_KEY_COMMAND_HERO2 || key == CONST_KEY_COMMAND_HERO3 || key == CONST_KEY_COMMAND_HERO4 || "
                "key == CONST_KEY_COMMAND_HERO5 || key == CONST_KEY_COMMAND_HERO6 || key == "
                "CONST_KEY_COMMAND_HERO7 || key == CONST_KEY_ACTION_CANCEL || key == "
                "CONST_KEY_COMMAND_PARTY_CANCEL");
    // The flags follow from two runs of codes: HENCHMEN gives 0 and HERO3 gives 3, HERO4 gives 4
    // and HERO7 gives 7. The cancel key matches neither run and keeps 8. Each run has to stay
    // consecutive.
    uint32_t flag = HERO_FLAGS;
    if (command >= GMVIEW_KEY_COMMAND_HENCHMEN && command <= GMVIEW_KEY_COMMAND_HERO3)
        flag = command - GMVIEW_KEY_COMMAND_HENCHMEN;
    else if (command >= GMVIEW_KEY_COMMAND_HERO4 && command <= GMVIEW_KEY_COMMAND_HERO7)
        flag = command - GMVIEW_KEY_COMMAND_HERO4 + 4;
    ASSERT_TEXT(flag < HERO_FLAGS || command == GMVIEW_KEY_ACTION_CANCEL,
                "avFlag < AV_FLAGS || key == CONST_KEY_ACTION_CANCEL");
    FrameSendMsg(compass, MSG_74, Word(flag), nullptr);
}

void GmViewUseHeroSkill(uint32_t order, uint32_t slot) {
    using namespace gmviewkeys;
    ASSERT_TEXT(slot < CHAR_SKILL_HOTKEYS, "slot < CHAR_SKILL_HOTKEYS");
    // Points into the context's own list, so it is good only while that list stays unchanged. The
    // search goes by the order field and not by the place in the list, and a later match replaces
    // an earlier one.
    const GmHeroCommander* commander = nullptr;
    for (const GmHeroCommander& c : GmContextGet()->heroCommanders)
        if (c.order == order)
            commander = &c;
    if (!commander || !commander->hero || commander->hero == HERO_NONE)
        return;
    const uint32_t agent = s_ops.heroAgent(commander->hero);
    // An empty slot ends the command here, before either way of using a skill.
    if (!agent || !s_ops.hotKeySkill(agent, slot))
        return;
    // This path is taken on any map and passes no target. The targeted use below is kept to game
    // maps.
    if (View().flags & GMVIEW_FLAG_ACTIONS_SUPPRESSED) {
        s_ops.useSkillNow(agent, slot);
        return;
    }
    // The skill table names no target kind yet: every skill goes with the
    // current target (none: without one).
    if (IsGameMap())
        s_ops.useSkillOn(agent, slot, s_ops.target());
}

void GmViewSelectPartyMember(uint32_t position) {
    using namespace gmviewkeys;
    // Positions count from 0. One past the end gives null, and a member of another kind is left
    // alone.
    if (const PartyMember* member = s_ops.partyMember(position))
        if (member->kind == PARTY_MEMBER_PLAYER || member->kind == PARTY_MEMBER_AGENT)
            SelectMember(*member);
}

void GmViewCyclePartyTarget(bool forward) {
    using namespace gmviewkeys;
    uint32_t count = 0;
    // The party's size is the first position without a member, so the positions are taken to have
    // no gaps.
    while (s_ops.partyMember(count))
        ++count;
    if (!count)
        return;
    const uint32_t controlled = s_ops.controlled();
    const bool anySlot = controlled && (s_ops.charFlags(controlled) & CHAR_FLAG_ANY_SLOT);
    // With the flag the cycle starts from the controlled character, not from the target, since the
    // members it may choose need not have an agent that could become the target.
    const uint32_t start = anySlot ? controlled : s_ops.target();
    // The start's place: a player's character by its player, others by the agent.
    const uint32_t startPlayer = start ? s_ops.playerOf(start) : 0;
    // The count stands for a start that is not in the party, or for no start at all.
    uint32_t index = count;
    for (uint32_t i = 0; i < count && start; ++i) {
        const PartyMember* member = s_ops.partyMember(i);
        ASSERT_TEXT(member, "slot");
        const bool player = member->kind == PARTY_MEMBER_PLAYER;
        // The startPlayer test keeps an agent without a player from matching a player member by 0.
        if ((player && startPlayer && member->id == startPlayer) || (!player && member->id == start)) {
            index = i;
            break;
        }
    }
    // Wraps at both ends and also accepts the not-found index. With four members, forward goes
    // from 3 to 0 and backward from 0 to 3, and from index 4 forward gives 0 and backward 3.
    auto step = [&](uint32_t i) {
        if (forward)
            return i + 1 >= count ? 0 : i + 1;
        return i == 0 || i > count ? count - 1 : i - 1;
    };
    const uint32_t first = step(index);
    uint32_t i = first;
    // Tries each member once, the start's own place last: from index 1 of four, forward visits 2,
    // 3, 0 and 1. If no member qualifies, the walk comes back to first and the selection stays as
    // it was.
    do {
        const PartyMember* member = s_ops.partyMember(i);
        ASSERT_TEXT(member, "slot");
        const uint32_t agent = MemberAgent(*member);
        // With the flag the first neighbour is taken untested, even if its agent is 0.
        // SelectMember can still name it, as it sends the member's id and not the agent.
        if (anySlot || (agent && s_ops.isValid(agent))) {
            SelectMember(*member);
            return;
        }
        i = step(i);
    } while (i != first);
}
