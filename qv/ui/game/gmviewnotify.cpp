// The game view's answers to its children's notifications, to drags into
// the world, and to the item, trade and party messages that confirm or
// carry on what the player started in a window.
#include "qv/ui/game/gmviewnotify.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/time.h"
#include "engine/agent/agent.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/agentview/av.h"
#include "qv/agentview/avagent.h"
#include "qv/agentview/avcharfwdgen.h"
#include "qv/agentview/avselect.h"
#include "qv/char/charcli.h"
#include "qv/char/charreq.h"
#include "qv/comm/commcli.h"
#include "qv/const/constitem.h"
#include "qv/item/itemcli.h"
#include "qv/mission/missioncli.h"
#include "qv/mission/missionteam.h"
#include "qv/party/partycli.h"
#include "qv/pref/pref.h"
#include "qv/trade/tradecli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gmcam.h"
#include "qv/ui/game/gm.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmitemhelpers.h"
#include "qv/ui/game/gmviewint.h"
#include "qv/ui/game/party/gmparty.h"
#include "qv/ui/uiplacementcontainer.h"

namespace gmviewnotify {

// Children the notifications reach or come from.
enum : uint32_t {
    CHILD_PARTY_NOTICE = 6,
    CHILD_COMPASS = 13,
    CHILD_INVENTORY = 35,
    CHILD_INV_AGGREGATE = 37,
    CHILD_TRADE = GMVIEW_DIALOG_CODE_BASE + DLG_TRADE,
    CHILD_LEVEL_PROGRESS = 79,
    CHILD_CONFIRM_DROP = 80,
    CHILD_CONFIRM_USE = 81,
    CHILD_CONFIRM_MOVE = 82,
    CHILD_CONFIRM_SPLIT = 83,
    CHILD_MISSION_STATUS = 85,
    CHILD_NOTIFY_TEXT = 96,
    CHILD_TRADE_BUTTON = 112,
};
// Floating dialog rows the view opens here.
enum : uint32_t {
    ROW_LEVEL = 10,
    ROW_INV_AGGREGATE = 19,
    ROW_EQUIP_SET = 21,
    ROW_PARTY_BATTLE = 27,
    ROW_PVP_ITEM = 38,
    ROW_SALVAGE = 40,
    ROW_SELECT_MISSION = 42,
};

// Child notifications (the frame's own 1-5 and the controls' from 6).
enum : uint32_t {
    NOTIFY_CLOSE = FRAME_NOTIFY_CLOSE,
    NOTIFY_CREATED = FRAME_NOTIFY_CREATED,
    NOTIFY_DESTROYED = FRAME_NOTIFY_DESTROYED,
    NOTIFY_ACTION = 6,
    NOTIFY_7 = 7,
    NOTIFY_8 = 8,
    NOTIFY_9 = 9,
    NOTIFY_10 = 10,
    NOTIFY_NO = DLG_MSG_NOTIFY_NO,    // 9
    NOTIFY_YES = DLG_MSG_NOTIFY_YES,  // 11
};

// Control messages to the children.
enum : uint32_t {
    MSG_70 = 70,
    MSG_71 = 71,
    MSG_72 = 72,
    MSG_73 = 73,
};

// The UI messages answered here.
enum : uint32_t {
    UI_MSG_SALVAGE = 0x100000fb,
    UI_MSG_USE_CONTINUE_FE = 0x100000fe,
    UI_MSG_USE_CONTINUE_FF = 0x100000ff,
    UI_MSG_SALVAGE_KIT = 0x10000100,
    UI_MSG_USE_ON_AGENT_PICKED = 0x10000106,
    UI_MSG_USE_ON_AGENT = 0x1000019d,
    UI_MSG_MOVE_ITEM = 0x1000019e,
    UI_MSG_OFFER_TRADE = 0x100001a0,
    UI_MSG_USE_PENDING = 0x100001a1,
    UI_MSG_PARTY_BATTLE_SHOW = 0x100001a3,
};

// Drag kinds and the drop answers.
enum : uint32_t {
    DRAG_COMPASS = 0,
    DRAG_GOLD = 3,
    DRAG_ITEM = 5,
    DRAG_ITEM_BY_LOCATION = 6,
    DRAG_7 = 7,
    DRAG_8 = 8,
    DRAG_9 = 9,
    DRAG_10 = 10,
    DRAG_OBJECT = 15,
};
constexpr int32_t ANSWER_DROP = 5;
constexpr int32_t ANSWER_OBJECT = 15;

constexpr uint32_t ITEM_FLAG_NO_DROP = 0x100;
constexpr uint32_t SALVAGE_FLAGS_NOT = 0x1100;
constexpr uint32_t SALVAGE_FLAGS_SPECIAL = 0x4110000;
constexpr uint32_t SALVAGE_FLAGS_UPGRADES = 0x420000;
constexpr uint32_t SALVAGE_FLAGS_RARE = 0x800000;
constexpr uint32_t KIT_TOOL_EXPERT = 3;
constexpr uint32_t GADGET_TAKES_OBJECTS = 0x4;
constexpr uint32_t ALLEGIANCE_HOSTILE = 3;
constexpr uint32_t MISSION_FLAG_PARTY_MATCH = 0x80000;

constexpr uint32_t PREF_WINDOW_INV_AGGREGATE = 64;
constexpr uint32_t PREF_OBSERVER_PARTY = 36;

constexpr uint32_t CHAT_CHANNEL_ERROR = 7;
enum : uint32_t {
    TEXT_YES = 25,
    TEXT_NO = 26,
    TEXT_SPLIT_DROP_OK = 806,
    TEXT_SPLIT_DROP_PROMPT = 807,
    TEXT_GOLD_DROP_OK = 809,
    TEXT_GOLD_DROP_PROMPT = 808,
    TEXT_DROP_WHILE_TRADING = 1111,
    TEXT_DROP_AFTER_TRADE = 1112,
    TEXT_NOT_SALVAGEABLE = 2516,
    TEXT_SPLIT_MOVE_OK = 32942,
    TEXT_SPLIT_MOVE_PROMPT = 32945,
    TEXT_SALVAGE_CONFIRM = 31618,
    TEXT_SALVAGE_RARE = 44178,
};

constexpr uint32_t DROP_BOX_STYLES = 0x94000;
constexpr uint32_t SALVAGE_BOX_STYLES = 0x254030;
constexpr uint32_t SPLIT_DROP_STYLES = 48;
constexpr uint32_t PARTY_SPAWN_STYLES = 32;

// What the windows asked that waits for a later answer: the item use
// waiting for its target, and the salvage kit with the item it is for.
ItemCliUseRecord s_pendingUse{};
uint32_t s_salvageKit[2] = {};  // {kit, item}

GmViewData& View() {
    GmViewData* view = GmViewGetData();
    ASSERT_TEXT(view, "view");
    return *view;
}

void DestroyChild(uint32_t viewId, uint32_t code) {
    if (const uint32_t child = FrameGetChild(viewId, code))
        FrameDestroy(child);
}

void Send(uint32_t frame, uint32_t msgId, void* param = nullptr, void* out = nullptr) {
    if (frame)
        FrameSendMsg(frame, msgId, param, out);
}

uint32_t Word(const void* data, unsigned index = 0) {
    return data ? static_cast<const uint32_t*>(data)[index] : 0;
}

// An item named by a window or a record: it may have gone meanwhile.
bool ItemValid(uint32_t item) {
    return item && ItemCliValidate(item);
}

bool AgentIdOk(uint32_t agent, const char* what) {
    if (agent && agent < AGENT_ID_LIMIT)
        return true;
    LogMsg(2, "GmView: %s names agent %u; ignored", what, agent);
    return false;
}

// A bag slot a window answers: one of the bags, or -1 (the first with room).
bool BagSlotOk(int32_t bagSlot) {
    if (bagSlot >= -1 && bagSlot < int32_t(ITEM_BAG_SLOTS))
        return true;
    LogMsg(2, "GmView: bag slot %d ignored", bagSlot);
    return false;
}

bool OpenMap() {
    // Camera mode 0 runs while a cinematic plays.
    return MissionCliGetMap() == MISSION_MAP_GAME && !GmCamGetMode(0);
}

// A yes/no box over the item, the item its user value.
void ConfirmBox(uint32_t viewId, uint32_t code, uint32_t styles, uint32_t textId, uint32_t item) {
    DestroyChild(viewId, code);
    const char16_t* name = ItemCliComposeItemName(item, 0, 0);
    const char16_t* text = name ? TextBuildCoded(textId, {{TEXT_PARAM_CODED1, name}}) : TextBuildCodedId(textId);
    const uint32_t box = FrameCreate(viewId, styles, code, UiDlgMsgProc, const_cast<char16_t*>(text));
    if (!box)
        return;
    FrameSubclass(box, UiCtlDlgProc, 0);
    FrameSendMsg(box, DLG_MSG_MSG_SET_YES_TEXT, const_cast<char16_t*>(TextBuildCodedId(TEXT_YES)), nullptr);
    FrameSendMsg(box, DLG_MSG_MSG_SET_NO_TEXT, const_cast<char16_t*>(TextBuildCodedId(TEXT_NO)), nullptr);
    FrameSetUserData(box, item);
}

uint32_t SplitDialog(uint32_t viewId, uint32_t code, uint32_t styles, uint32_t item, uint32_t okText,
                     uint32_t promptText) {
    DestroyChild(viewId, code);
    GmItemSplitParam param{item, TextBuildCodedId(okText), TextBuildCodedId(promptText)};
    const uint32_t dialog = FrameCreate(viewId, styles, code, GmItemSplitProc, &param);
    if (dialog)
        FrameSubclass(dialog, UiCtlDlgProc, 0);
    return dialog;
}

// The {bag, slot} a confirmation or split dialog answers to the message.
bool AskSlot(uint32_t dialog, uint32_t msgId, int32_t* bagSlot, uint32_t* slot) {
    uint32_t words[2] = {};
    FrameSendMsg(dialog, msgId, nullptr, words);
    *bagSlot = int32_t(words[0]);
    *slot = words[1];
    return BagSlotOk(*bagSlot);
}

void DropGold(uint32_t viewId) {
    const uint32_t gold = ItemCliGetGold();
    if (gold >= 2) {
        DestroyChild(viewId, GMVIEW_CHILD_GOLD_DROP);
        const char16_t* texts[2] = {TextBuildCodedId(TEXT_GOLD_DROP_OK), TextBuildCodedId(TEXT_GOLD_DROP_PROMPT)};
        if (const uint32_t dialog = FrameCreate(viewId, 0, GMVIEW_CHILD_GOLD_DROP, GmGoldDropProc, texts))
            FrameSubclass(dialog, UiCtlDlgProc, 0);
    } else if (gold == 1) {
        CharCliDropGold(1);
    }
}

void Drop(uint32_t viewId, const FrameMsgDragTarget& drop) {
    const int32_t answer = drop.accepted ? *drop.accepted : 0;
    switch (drop.kind) {
        case DRAG_COMPASS: {
            uint32_t result = 0;
            Send(FrameGetChild(viewId, CHILD_COMPASS), MSG_70, const_cast<FrameMsgDragTarget*>(&drop), &result);
            break;
        }
        case DRAG_GOLD:
            if (answer == ANSWER_DROP)
                DropGold(viewId);
            break;
        case DRAG_ITEM:
        case DRAG_ITEM_BY_LOCATION:
            if (answer == ANSWER_DROP)
                GmViewConfirmItemDrop(viewId, Word(drop.data));
            break;
        case DRAG_OBJECT:
            if (answer == ANSWER_OBJECT) {
                const uint32_t agent = AvGetHighlighted();
                if (agent && AvAgentIsValid(agent))
                    CharCliUseOnAgent(agent, Word(drop.data));
            }
            break;
        default:
            break;
    }
}

// ---- observers' party frames

// The party frames shown: the spawned ones and the party window while the
// player has not hidden it.
uint32_t ShownPartyFrames(uint32_t viewId) {
    const GmViewData& view = View();
    const bool party = FrameGetChild(viewId, CONTROL_PARTY_MAIN) &&
                       !(view.hide[CONTROL_PARTY_MAIN] & (1u << GMVIEW_SHOW_PLAYER));
    return view.spawnedParties + (party ? 1 : 0);
}

void PartyFrameClosed(uint32_t viewId, uint32_t code) {
    if (code == CONTROL_PARTY_MAIN)
        GmViewSetChildShown(viewId, CONTROL_PARTY_MAIN, false, GMVIEW_SHOW_PLAYER);
    else if (View().spawnedParties)
        --View().spawnedParties;
    if (!ShownPartyFrames(viewId))
        PrefSetFlag(PREF_OBSERVER_PARTY, 0);
}

// Another party frame, hanging from the middle of the bottom edge of the
// source's rectangle (in the source's client coordinates), as large as the
// source.
void SpawnPartyFrame(uint32_t viewId, const FrameMsgNotify& n) {
    const auto* rect = static_cast<const FrameRectF*>(n.data);
    if (!rect || ShownPartyFrames(viewId) >= MissionCliGetObservedPartyCount())
        return;
    ++View().spawnedParties;
    const uint32_t frame = FrameCreate(viewId, PARTY_SPAWN_STYLES, CONTROL_PARTY_SPAWNED, GmPartyWindowProc, nullptr);
    if (!frame)
        return;
    FrameSendMsg(frame, MSG_72, n.data, nullptr);
    const FramePoint hook = FrameTransformPoint({(rect->x0 + rect->x1) / 2, rect->y0}, n.childId, viewId);
    const FrameRectF source = FrameGetFrameRect(n.childId);  // as it stands, not as it measures
    const FrameSize size{source.x1 - source.x0, source.y1 - source.y0};
    FrameSetPosition(frame, {hook.x - size.w / 2, hook.y - size.h}, size);
    FrameSetDefSize(frame, FrameGetDefSize(n.childId));
}

bool PartyFrameNotify(uint32_t viewId, const FrameMsgNotify& n) {
    switch (n.notifyId) {
        case NOTIFY_ACTION:
            if (MissionCliIsObserver())
                PartyFrameClosed(viewId, n.childCode);
            return true;
        case NOTIFY_7:
            if (MissionCliIsObserver())
                SpawnPartyFrame(viewId, n);
            return true;
        case NOTIFY_8:
            ASSERT_TEXT(n.childCode != CONTROL_PARTY_SPAWNED, "param.controlId != CONTROL_PARTY_SPAWNED");
            GmViewShowFloatingDialog(viewId, ROW_SELECT_MISSION, true, n.data);
            return true;
        default:
            return false;
    }
}

// ---- the confirmations' answers

void ConfirmationAnswered(uint32_t viewId, const FrameMsgNotify& n) {
    const uint32_t item = Word(n.data);
    if (!ItemValid(item))
        return;
    switch (n.childCode) {
        case CHILD_CONFIRM_DROP:
            GmViewConfirmItemDrop(viewId, item);
            break;
        case CHILD_CONFIRM_USE: {
            uint32_t agent = 0;
            FrameSendMsg(n.childId, MSG_71, nullptr, &agent);
            if (AgentIdOk(agent, "an item use's confirmation"))
                GmItemUseOnAgent(item, agent);
            break;
        }
        case CHILD_CONFIRM_MOVE:
        case CHILD_CONFIRM_SPLIT: {
            int32_t bagSlot;
            uint32_t slot;
            if (!AskSlot(n.childId, MSG_72, &bagSlot, &slot))
                break;
            if (n.childCode == CHILD_CONFIRM_SPLIT)
                GmViewShowItemSplit(viewId, item, bagSlot, slot);
            else
                GmItemMoveToBag(item, ItemCliGetItemQuantity(item), bagSlot, slot);
            break;
        }
        default:
            break;
    }
}

// {item, amount} of a split dialog, the amount bounded by the stack.
bool SplitAnswer(const void* data, uint32_t* item, uint32_t* amount) {
    *item = Word(data);
    if (!ItemValid(*item))
        return false;
    *amount = std::min(Word(data, 1), ItemCliGetItemQuantity(*item));
    return *amount != 0;
}

bool Action(uint32_t viewId, const FrameMsgNotify& n) {
    switch (n.childCode) {
        case CHILD_PARTY_NOTICE:
            if (PartyCliGetFlag6()) {
                if (PartyCliGetFlag7())
                    GmViewShowFloatingDialog(viewId, ROW_PARTY_BATTLE, true, nullptr);
                const uint32_t status = FrameGetChild(viewId, CHILD_MISSION_STATUS);
                Send(UiPlacementContainerGetItem(status, 0), MSG_70, reinterpret_cast<void*>(uintptr_t(1)));
            }
            return true;
        case CHILD_LEVEL_PROGRESS:
            GmViewShowFloatingDialog(viewId, ROW_LEVEL, true, nullptr);
            return true;
        case CHILD_CONFIRM_DROP:
        case CHILD_CONFIRM_USE:
        case CHILD_CONFIRM_MOVE:
        case CHILD_CONFIRM_SPLIT:
            ConfirmationAnswered(viewId, n);
            return true;
        case GMVIEW_CHILD_GOLD_DROP: {
            ASSERT_TEXT(n.data, "param.notifyData");
            const uint32_t amount = std::min(Word(n.data), ItemCliGetGold());
            if (amount)
                CharCliDropGold(amount);
            return true;
        }
        case GMVIEW_CHILD_SPLIT_DROP: {
            uint32_t item, amount;
            if (SplitAnswer(n.data, &item, &amount))
                CharCliDropItemAmount(item, amount);
            return true;
        }
        case GMVIEW_CHILD_SPLIT_MOVE: {
            uint32_t item, amount;
            int32_t bagSlot;
            uint32_t slot;
            if (SplitAnswer(n.data, &item, &amount) &&
                AskSlot(n.childId, GM_ITEM_SPLIT_MSG_GET_SLOT, &bagSlot, &slot))
                GmItemMoveToBag(item, amount, bagSlot, slot);
            return true;
        }
        case CHILD_TRADE_BUTTON:
            FrameBroadcastMsg(UI_MSG_OFFER_TRADE, reinterpret_cast<void*>(uintptr_t(AvGetTarget())), nullptr);
            return true;
        case CONTROL_WORLD_MAP:
            GmViewShowWorldMap(viewId, false);
            return true;
        default:
            return false;
    }
}

bool Answer(const FrameMsgNotify& n) {
    switch (n.childCode) {
        case GMVIEW_CHILD_CONFIRM_DROP:
            if (n.notifyId == NOTIFY_YES) {
                const uint32_t item = FrameGetUserData(n.childId);
                if (ItemValid(item))
                    CharCliDropItem(item);
            }
            return true;
        case CHILD_NOTIFY_TEXT:
            if (n.notifyId == NOTIFY_YES)
                EventQuit();
            return true;
        case GMVIEW_CHILD_SALVAGE_CONFIRM:
        case GMVIEW_CHILD_SALVAGE_RARE:
            if (n.notifyId == NOTIFY_NO)
                ItemCliSendMsg126();
            else if (n.notifyId == NOTIFY_YES && n.childCode == GMVIEW_CHILD_SALVAGE_CONFIRM)
                ItemCliSendMsg128();
            else if (n.notifyId == NOTIFY_YES)
                ItemCliContinuePending();
            return true;
        default:
            return false;
    }
}

// ---- the view's item, trade and party messages

void OfferTrade(uint32_t viewId, uint32_t agent) {
    if (!agent || agent >= AGENT_ID_LIMIT || !AvAgentIsValid(agent)) {
        LogMsg(2, "GmView: trade offered to agent %u, which has no view; ignored", agent);
        return;
    }
    const uint32_t trade = FrameGetChild(viewId, CHILD_TRADE);
    if (!trade) {
        CharCliOfferTrade(agent);
        return;
    }
    uint32_t partner = 0;
    FrameSendMsg(trade, MSG_72, nullptr, &partner);
    if (!partner) {
        LogMsg(2, "GmView: the trade dialog names no partner; trade offer to agent %u ignored", agent);
        return;
    }
    const uint32_t player = AvCharExists(agent) ? AvCharGetPlayerId(agent) : 0;
    if (player == partner) {
        FrameSendMsg(trade, MSG_70, nullptr, nullptr);
        return;
    }
    FrameDestroy(trade);
    TradeCliCancel();
    CharCliOfferTrade(agent);
}

void PartyMatch(uint32_t viewId, uint32_t value) {
    if (MissionCliGetMap() != MISSION_MAP_OUTPOST || !(GmViewMissionFlags() & MISSION_FLAG_PARTY_MATCH))
        return;
    GmViewSetChildShown(viewId, CONTROL_PARTY_MAIN, value == 0, GMVIEW_SHOW_PLAYER);
    if (value == 0 && PartyCliGetFlag6() && !FrameGetChild(viewId, CHILD_PARTY_NOTICE) && PartyCliGetFlag7())
        GmViewShowFloatingDialog(viewId, ROW_PARTY_BATTLE, true, nullptr);
}

void UseOnAgent(const uint32_t* record) {
    if (!record || !ItemValid(record[0])) {
        LogMsg(2, "GmView: use of item %u, which is gone; ignored", Word(record));
        return;
    }
    if (AgentIdOk(record[1], "an item use"))
        GmItemUseOnAgent(record[0], record[1]);
}

void UsePending(const uint32_t* record) {
    if (!record || !ItemValid(record[0]))
        return;
    s_pendingUse = {record[0], {record[1], record[2], record[3]}};
    ItemCliStartUse(ItemCliGetItemInventory(record[0]), record[0]);
}

void UseOnAgentPicked(const uint32_t* record) {
    if (!record || !ItemValid(s_pendingUse.itemId) || !AgentIdOk(record[0], "a pending item use"))
        return;
    s_pendingUse.words[0] = record[0];
    ItemCliContinueUse(s_pendingUse, s_salvageKit[0]);
}

constexpr uint32_t NOTIFY_MESSAGES[] = {
    UI_MSG_SALVAGE,          UI_MSG_USE_CONTINUE_FE, UI_MSG_USE_CONTINUE_FF, UI_MSG_SALVAGE_KIT,
    UI_MSG_USE_ON_AGENT_PICKED, UI_MSG_USE_ON_AGENT, UI_MSG_MOVE_ITEM,     UI_MSG_OFFER_TRADE,
    UI_MSG_USE_PENDING,      UI_MSG_PARTY_BATTLE_SHOW, UI_MSG_PARTY_WAITING, UI_MSG_PARTY_MATCH,
};

}  // namespace gmviewnotify

bool GmViewCanTradeWith(uint32_t agent) {
    if (!agent || agent >= AGENT_ID_LIMIT || !AvCharExists(agent))
        return false;
    const uint32_t player = AvCharGetPlayerId(agent);
    return player && player != MissionCliGetPlayerId() && AvCharGetAllegiance(agent) != gmviewnotify::ALLEGIANCE_HOSTILE;
}

bool GmViewOnDialogNotify(uint32_t viewId, uint32_t row, const FrameMsgNotify& n) {
    using namespace gmviewnotify;
    if (n.notifyId == NOTIFY_CLOSE) {
        GmViewShowFloatingDialog(viewId, row, false, nullptr);
        return true;
    }
    switch (row) {
        case DLG_INVENTORY:
            if (n.notifyId == NOTIFY_7) {
                PrefSetWindowVisible(PREF_WINDOW_INV_AGGREGATE, false);
                DestroyChild(viewId, CHILD_INV_AGGREGATE);
            } else if (n.notifyId == NOTIFY_8) {
                if (n.out)
                    *static_cast<uint32_t*>(n.out) = FrameGetChild(viewId, CHILD_INV_AGGREGATE) ? 1 : 0;
            } else if (n.notifyId == NOTIFY_9) {
                GmViewToggleFloatingDialog(viewId, ROW_EQUIP_SET, nullptr);
            } else if (n.notifyId == NOTIFY_10) {
                if (MissionCliGetMap() == MISSION_MAP_OUTPOST && CharCliPlayerIsFlag11())
                    GmViewToggleFloatingDialog(viewId, ROW_PVP_ITEM, nullptr);
            } else {
                return false;
            }
            return true;
        case ROW_INV_AGGREGATE:
            if (n.notifyId != NOTIFY_CREATED && n.notifyId != NOTIFY_DESTROYED)
                return false;
            Send(FrameGetChild(viewId, CHILD_INVENTORY), n.notifyId == NOTIFY_CREATED ? MSG_70 : MSG_71);
            return true;
        case DLG_MAP_WINDOW:
            if (n.notifyId != NOTIFY_ACTION)
                return false;
            Send(FrameGetChild(viewId, CHILD_COMPASS), MSG_71, n.data);
            return true;
        case ROW_SELECT_MISSION:
            if (n.notifyId == NOTIFY_DESTROYED)
                Send(FrameGetChild(viewId, CONTROL_PARTY_MAIN), MSG_73, reinterpret_cast<void*>(uintptr_t(1)));
            else if (n.notifyId == NOTIFY_ACTION)
                Send(FrameGetChild(viewId, CONTROL_PARTY_MAIN), MSG_71, n.data);
            else
                return false;
            return true;
        case DLG_TRADE:
            if (n.notifyId == NOTIFY_DESTROYED) {
                GmViewSetChildShown(viewId, CHILD_TRADE_BUTTON, GmViewCanTradeWith(AvGetTarget()), GMVIEW_SHOW_PLAYER);
            } else if (n.notifyId == NOTIFY_ACTION) {
                View().tradeTime = TimeGetMs();
            } else if (n.notifyId == NOTIFY_7) {
                GmViewShowFloatingDialog(viewId, DLG_INVENTORY, true, nullptr);
                FrameApplyForm(viewId, u"GmView-Trade");
                GmViewSetChildShown(viewId, CHILD_TRADE_BUTTON, false, GMVIEW_SHOW_PLAYER);
            } else {
                return false;
            }
            return true;
        default:
            return false;
    }
}

bool GmViewOnChildNotify(uint32_t viewId, const FrameMsgNotify& n) {
    using namespace gmviewnotify;
    // A view going away hears its children go: nothing follows from that.
    if (FrameIsDestroying(viewId))
        return true;
    if (n.childCode >= GMVIEW_DIALOG_CODE_BASE && n.childCode < GMVIEW_DIALOG_CODE_BASE + GMVIEW_DIALOGS)
        return GmViewOnDialogNotify(viewId, n.childCode - GMVIEW_DIALOG_CODE_BASE, n);
    if (n.childCode == CONTROL_PARTY_MAIN || n.childCode == CONTROL_PARTY_SPAWNED)
        return PartyFrameNotify(viewId, n);
    if (n.notifyId == NOTIFY_ACTION)
        return Action(viewId, n);
    if (n.notifyId == NOTIFY_YES || n.notifyId == NOTIFY_NO)
        return Answer(n);
    return false;
}

void GmViewOnDropQuery(const FrameMsgDragTarget& drop) {
    using namespace gmviewnotify;
    if (!drop.accepted)
        return;
    int32_t& answer = *drop.accepted;
    switch (drop.kind) {
        case DRAG_COMPASS:
            answer = 1;
            break;
        case DRAG_GOLD:
            answer = OpenMap() ? ANSWER_DROP : 0;
            break;
        case DRAG_ITEM: {
            const uint32_t item = Word(drop.data);
            answer = OpenMap() && ItemValid(item) && !(ItemCliGetData(item).flags & ITEM_FLAG_NO_DROP) ? ANSWER_DROP : 0;
            break;
        }
        case DRAG_ITEM_BY_LOCATION: {
            uint32_t bagSlot = ITEM_BAG_SLOT_NONE, slot = 0;
            ItemCliGetItemLocation(Word(drop.data), &bagSlot, &slot);
            answer = OpenMap() && bagSlot != 0 && bagSlot != ITEM_BAG_SLOT_NONE && slot == 0 ? ANSWER_DROP : 0;
            break;
        }
        case DRAG_7:
            answer = ANSWER_DROP;
            break;
        case DRAG_8:
            if (Word(drop.data, 2) != 8 && MissionCliGetMap() == MISSION_MAP_OUTPOST)
                answer = ANSWER_DROP;
            break;
        case DRAG_9:
            answer = DRAG_9;
            break;
        case DRAG_10:
            answer = DRAG_10;
            break;
        case DRAG_OBJECT: {
            GmViewData& view = View();
            if (drop.x != view.pointer[0] || drop.y != view.pointer[1]) {
                view.pointer[0] = drop.x;
                view.pointer[1] = drop.y;
                view.flags |= GMVIEW_FLAG_POINTER;
            }
            view.flags |= GMVIEW_FLAG_HOVER | GMVIEW_FLAG_HOVER_NARROW;
            const uint32_t agent = AvGetHighlighted();
            if (agent && AvAgentIsValid(agent))
                answer = AvGetType(agent) == AV_TYPE_GADGET && (AvGetGadgetFlags(agent) & GADGET_TAKES_OBJECTS)
                             ? ANSWER_OBJECT
                             : 0;
            break;
        }
        default:
            break;
    }
}

void GmViewConfirmItemDrop(uint32_t viewId, uint32_t item) {
    using namespace gmviewnotify;
    if (!ItemValid(item))
        return;
    if (ItemCliGetItemQuantity(item) > 1) {
        SplitDialog(viewId, GMVIEW_CHILD_SPLIT_DROP, SPLIT_DROP_STYLES, item, TEXT_SPLIT_DROP_OK,
                    TEXT_SPLIT_DROP_PROMPT);
        return;
    }
    uint32_t trading = 0;
    Send(FrameGetChild(viewId, CHILD_TRADE), MSG_71, nullptr, &trading);
    uint32_t text = TEXT_DROP_WHILE_TRADING;
    if (!trading) {
        if (TimeGetMs() - View().tradeTime >= GMVIEW_TRADE_QUIET_MS) {
            CharCliDropItem(item);
            return;
        }
        text = TEXT_DROP_AFTER_TRADE;
    }
    ConfirmBox(viewId, GMVIEW_CHILD_CONFIRM_DROP, DROP_BOX_STYLES, text, item);
}

void GmViewShowItemSplit(uint32_t viewId, uint32_t item, int32_t bagSlot, uint32_t slot) {
    using namespace gmviewnotify;
    if (!ItemValid(item) || !BagSlotOk(bagSlot))
        return;
    const uint32_t dialog =
        SplitDialog(viewId, GMVIEW_CHILD_SPLIT_MOVE, 0, item, TEXT_SPLIT_MOVE_OK, TEXT_SPLIT_MOVE_PROMPT);
    uint32_t words[2] = {uint32_t(bagSlot), slot};
    Send(dialog, GM_ITEM_SPLIT_MSG_SET_SLOT, words);
}

void GmViewMoveItem(uint32_t viewId, const GmViewMoveRecord& record) {
    using namespace gmviewnotify;
    if (!ItemValid(record.item) || !BagSlotOk(record.bagSlot))
        return;
    if (record.split) {
        GmViewShowItemSplit(viewId, record.item, record.bagSlot, record.slot);
        return;
    }
    if (const uint32_t quantity = ItemCliGetItemQuantity(record.item))
        GmItemMoveToBag(record.item, quantity, record.bagSlot, record.slot);
}

void GmViewStartSalvage(uint32_t viewId, const GmViewSalvageRecord& record) {
    using namespace gmviewnotify;
    const uint32_t item = record.item;
    if (!ItemValid(item))
        return;
    const uint32_t flags = ItemCliGetData(item).flags;
    const bool salvageable = ItemCliGetItemFormula(item) != ITEM_FORMULAS && !(flags & SALVAGE_FLAGS_NOT);
    if (!salvageable && !(flags & SALVAGE_FLAGS_SPECIAL)) {
        CommCliPostChatLine(CHAT_CHANNEL_ERROR, TextBuildCodedId(TEXT_NOT_SALVAGEABLE));
        ItemCliSendMsg126();
        return;
    }
    const uint32_t kit = s_salvageKit[0];
    if (ItemValid(kit) && ItemCliGetItemTool(kit) == KIT_TOOL_EXPERT) {
        if (!(flags & SALVAGE_FLAGS_UPGRADES))
            ItemCliSendMsg128();
        else
            ConfirmBox(viewId, GMVIEW_CHILD_SALVAGE_CONFIRM, SALVAGE_BOX_STYLES, TEXT_SALVAGE_CONFIRM, item);
        return;
    }
    if (salvageable && !(flags & (SALVAGE_FLAGS_SPECIAL | SALVAGE_FLAGS_RARE | SALVAGE_FLAGS_UPGRADES))) {
        ItemCliSendMsg128();
        return;
    }
    if (flags & SALVAGE_FLAGS_RARE) {
        ConfirmBox(viewId, GMVIEW_CHILD_SALVAGE_RARE, SALVAGE_BOX_STYLES, TEXT_SALVAGE_RARE, item);
        return;
    }
    uint32_t salvage[6] = {item, record.word2, record.word3, record.word0, s_salvageKit[0], kit};
    GmViewShowFloatingDialog(viewId, ROW_SALVAGE, true, salvage);
}

void GmViewRegisterNotifyMessages(uint32_t viewId) {
    using namespace gmviewnotify;
    s_pendingUse = {};
    s_salvageKit[0] = s_salvageKit[1] = 0;
    for (uint32_t id : NOTIFY_MESSAGES)
        FrameRegisterMsg(viewId, id);
}

bool GmViewOnNotifyMsg(const FrameMsgHdr* hdr, void* msg, void* out) {
    using namespace gmviewnotify;
    (void)out;
    const uint32_t viewId = hdr->frameId;
    const auto* words = static_cast<const uint32_t*>(msg);
    switch (hdr->msgId) {
        case FRAME_MSG_CHILD_NOTIFY:
            return msg && GmViewOnChildNotify(viewId, *static_cast<const FrameMsgNotify*>(msg));
        case FRAME_MSG_DRAG_QUERY:
            if (msg)
                GmViewOnDropQuery(*static_cast<const FrameMsgDragTarget*>(msg));
            return true;
        case FRAME_MSG_DROP:
            if (msg)
                Drop(viewId, *static_cast<const FrameMsgDragTarget*>(msg));
            return true;
        case UI_MSG_MOVE_ITEM:
            if (msg)
                GmViewMoveItem(viewId, *static_cast<const GmViewMoveRecord*>(msg));
            return true;
        case UI_MSG_SALVAGE:
            if (msg)
                GmViewStartSalvage(viewId, *static_cast<const GmViewSalvageRecord*>(msg));
            return true;
        case UI_MSG_SALVAGE_KIT:
            if (words) {
                s_salvageKit[0] = words[0];
                s_salvageKit[1] = words[1];
            }
            return true;
        case UI_MSG_USE_ON_AGENT:
            UseOnAgent(words);
            return true;
        case UI_MSG_OFFER_TRADE:
            OfferTrade(viewId, uint32_t(reinterpret_cast<uintptr_t>(msg)));
            return true;
        case UI_MSG_USE_PENDING:
            UsePending(words);
            return true;
        case UI_MSG_USE_ON_AGENT_PICKED:
            UseOnAgentPicked(words);
            return true;
        case UI_MSG_USE_CONTINUE_FE:
        case UI_MSG_USE_CONTINUE_FF:
            ItemCliContinuePending();
            return true;
        case UI_MSG_PARTY_WAITING:
            if (words && !words[0] && PartyCliGetFlag7())
                DestroyChild(viewId, GMVIEW_DIALOG_CODE_BASE + ROW_PARTY_BATTLE);
            return true;
        case UI_MSG_PARTY_MATCH:
            if (words)
                PartyMatch(viewId, words[0]);
            return true;
        case UI_MSG_PARTY_BATTLE_SHOW:
            if (words && PartyCliGetFlag7())
                GmViewShowFloatingDialog(viewId, ROW_PARTY_BATTLE, words[0] == 1, nullptr);
            return true;
        default:
            return false;
    }
}
