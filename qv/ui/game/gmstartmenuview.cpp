// The game view's side of the start menu: what an activated item does, the
// notifications of the bar and the HUD icons, and the exit prompt.
#include "base/os/win32/exe/errdump/errassert.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/text/text.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/game/gmdialog.h"
#include "qv/ui/game/gmstartmenubase.h"
#include "qv/ui/uicommand.h"
#include "qv/ui/uigame.h"

namespace gmstartmenuview {

// The child code both finds an earlier prompt to replace and tells the prompt's notifications
// apart in GmViewOnStartMenuMsg, so it must differ from the bar's code and the icons' range.
constexpr uint32_t CODE_EXIT_PROMPT = 87;
constexpr uint32_t EXIT_PROMPT_STYLES = 0x254000;
constexpr uint32_t EXIT_PROMPT_TEXT = 830;
constexpr uint32_t TEXT_YES = 25, TEXT_NO = 26;

// The floating dialog an item toggles; GMVIEW_DIALOGS where it does
// something else.
constexpr uint32_t s_itemDialogs[START_MENU_ITEMS] = {
    19, 8, 10, GMVIEW_DIALOGS, 13, 14, 16, 17, GMVIEW_DIALOGS, 23, 26, GMVIEW_DIALOGS, GMVIEW_DIALOGS,
    GMVIEW_DIALOGS, 29, 39, 41,
};

// The items from here to ITEM_PARTY_WINDOW are exactly those whose s_itemDialogs entry is
// GMVIEW_DIALOGS. Each needs its own case in GmViewActivateStartMenuItem, and renumbering one
// means moving its table entry too.
constexpr uint32_t ITEM_LEAVE_GAME = 3;
constexpr uint32_t ITEM_WORLD_MAP = 8;
constexpr uint32_t ITEM_LEAVE_OBSERVING = 11;
constexpr uint32_t ITEM_OPTIONS = 12;
constexpr uint32_t ITEM_PARTY_WINDOW = 13;

// An icon's code is the base plus its item number, so this range check must pass before OnIcon
// subtracts the base again.
bool IsIconCode(uint32_t code) {
    return code >= START_MENU_ICON_CODE_BASE && code < START_MENU_ICON_CODE_BASE + START_MENU_ITEMS;
}

// Returns true for a notification it knows even when the data is null or the item out of range:
// the notification is used up, just without effect.
bool OnBar(uint32_t viewId, const FrameMsgNotify& n) {
    switch (n.notifyId) {
        case START_MENU_NOTIFY_PLACE:
            // The item is checked before it is added to the base; a larger one would give an icon
            // a code that IsIconCode rejects, and its clicks would go nowhere.
            if (const auto* drop = static_cast<const GmStartMenuDrop*>(n.data); drop && drop->item < START_MENU_ITEMS)
                GmStartMenuPlaceIcon(drop->item, viewId, START_MENU_ICON_CODE_BASE + drop->item, drop->point);
            return true;
        case START_MENU_NOTIFY_ACTIVATE:
            if (const auto* item = static_cast<const uint32_t*>(n.data))
                GmViewActivateStartMenuItem(viewId, *item);
            return true;
        default:
            return false;
    }
}

bool OnIcon(uint32_t viewId, const FrameMsgNotify& n) {
    // Stays below START_MENU_ITEMS only because the caller tested IsIconCode; a code under the
    // base would wrap to a huge unsigned number.
    const uint32_t item = n.childCode - START_MENU_ICON_CODE_BASE;
    switch (n.notifyId) {
        case START_MENU_NOTIFY_CLICK:
            GmViewActivateStartMenuItem(viewId, item);
            return true;
        case START_MENU_NOTIFY_REMOVE:
            GmStartMenuRemoveIcon(item, viewId, n.childCode);
            return true;
        // Moving is placing again under the icon's present code, the same call a drop from the bar
        // makes.
        case START_MENU_NOTIFY_MOVE:
            if (const auto* point = static_cast<const FramePoint*>(n.data))
                GmStartMenuPlaceIcon(item, viewId, n.childCode, *point);
            return true;
        default:
            return false;
    }
}

}  // namespace gmstartmenuview

// Bar and icons both end here, so the availability test covers an icon whose item has become
// unavailable since it was placed.
void GmViewActivateStartMenuItem(uint32_t viewId, uint32_t item) {
    using namespace gmstartmenuview;
    if (!GmStartMenuIsItemAvailable(item))
        return;
    switch (item) {
        case ITEM_LEAVE_GAME:
            FrameBroadcastMsg(UI_MSG_COMMAND_EXIT, nullptr, nullptr);
            return;
        case ITEM_WORLD_MAP:
            GmViewToggleWorldMap(viewId);
            return;
        case ITEM_LEAVE_OBSERVING:
            GmViewShowExitPrompt(viewId);
            return;
        case ITEM_OPTIONS:
            FrameBroadcastMsg(UI_MSG_COMMAND_OPTIONS, nullptr, nullptr);
            return;
        case ITEM_PARTY_WINDOW:
            GmViewTogglePartyWindow(viewId);
            return;
        default:
            // Catches an item marked GMVIEW_DIALOGS in the table but given no case above. Item
            // number and dialog number are different things: item 4 toggles dialog 13, while item
            // 13 is the party window.
            ASSERT(s_itemDialogs[item] < GMVIEW_DIALOGS);
            GmViewToggleFloatingDialog(viewId, s_itemDialogs[item], nullptr);
            return;
    }
}

void GmViewShowExitPrompt(uint32_t viewId) {
    using namespace gmstartmenuview;
    // The old prompt goes first, so that a repeated request leaves one prompt and the code names a
    // single child.
    if (const uint32_t old = FrameGetChild(viewId, CODE_EXIT_PROMPT))
        FrameDestroy(old);
    const uint32_t box = FrameCreate(viewId, EXIT_PROMPT_STYLES, CODE_EXIT_PROMPT, UiDlgMsgProc,
                                     const_cast<char16_t*>(TextBuildCodedId(EXIT_PROMPT_TEXT)));
    if (!box)
        return;
    FrameSubclass(box, UiCtlDlgProc, 0);
    FrameSendMsg(box, DLG_MSG_MSG_SET_YES_TEXT, const_cast<char16_t*>(TextBuildCodedId(TEXT_YES)), nullptr);
    FrameSendMsg(box, DLG_MSG_MSG_SET_NO_TEXT, const_cast<char16_t*>(TextBuildCodedId(TEXT_NO)), nullptr);
}

// Signs the view up for the one message that makes GmViewOnStartMenuMsg create the icons; child
// notifications are not registered here.
void GmViewRegisterStartMenuMessages(uint32_t viewId) {
    FrameRegisterMsg(viewId, UI_MSG_MISSION_PLAYER_FLAGS);
}

// True means the message was dealt with here; false leaves it to the caller.
bool GmViewOnStartMenuMsg(const FrameMsgHdr* hdr, void* msg) {
    using namespace gmstartmenuview;
    const uint32_t viewId = hdr->frameId;
    // Tested ahead of the null check on msg, since creating the icons needs no payload.
    if (hdr->msgId == UI_MSG_MISSION_PLAYER_FLAGS) {
        GmViewCreateStartMenuIcons(viewId);
        return false;  // the view's other parts answer it too
    }
    if (hdr->msgId != FRAME_MSG_CHILD_NOTIFY || !msg)
        return false;
    const auto& n = *static_cast<const FrameMsgNotify*>(msg);
    if (n.childCode == GMVIEW_START_MENU_BAR_CODE)
        return OnBar(viewId, n);
    if (IsIconCode(n.childCode))
        return OnIcon(viewId, n);
    // Only a yes acts. Any other notification from the prompt returns false.
    if (n.childCode == CODE_EXIT_PROMPT && n.notifyId == DLG_MSG_NOTIFY_YES) {
        FrameBroadcastMsg(UI_MSG_TRAVEL_OWN_MAP, nullptr, nullptr);
        return true;
    }
    return false;
}
