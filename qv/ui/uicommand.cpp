/*
 * Turns keys, UI messages and dialog buttons that reach the root frame into the opening and
 * closing of two of its children. Keys and messages meet in OnCommand, so both pass the same
 * checks of the UI state. A button of the exit dialog comes back as a child notice to
 * OnExitDialog, which closes the dialog or goes on to Leave to tell the other screens. No state is
 * kept here: what is open is found by child code, and the UI state is asked for each time.
 */
#include "qv/ui/uicommand.h"

#include "engine/controls/ctlmsgbox.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/const/constkey.h"
#include "qv/mission/missioncli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/dialog/dlgoptions.h"
#include "qv/ui/uigame.h"
#include "qv/ui/uiroot.h"
#include "qv/ui/uistart.h"

namespace {

// UI states the commands look at.
enum : unsigned {
    STATE_LOGIN = 1,
    STATE_LOAD_SCREEN = 7,
    STATE_IN_GAME = 8,
    STATE_LEAVING = 9,
};
constexpr uint32_t KEY_FLAGS = FRAME_KEY_ANY_MODIFIERS;
constexpr uint32_t COMMANDS[] = {UI_COMMAND_OPTIONS_MENU, UI_COMMAND_OPTIONS, UI_COMMAND_EXIT};
constexpr uint32_t MESSAGES[] = {UI_MSG_LOAD_SCREEN_BEGIN, UI_MSG_COMMAND_EXIT, UI_MSG_COMMAND_OPTIONS};
constexpr uint32_t TEXT_YES = 25, TEXT_NO = 26, TEXT_TO_CHARACTERS = 58772;
constexpr uint32_t OPTIONS_DLG_FLAGS = 0x59;

// A missing child is no error, so callers need not know whether the frame is open.
void DestroyChild(uint32_t root, uint32_t code) {
    if (uint32_t child = FrameGetChild(root, code))
        FrameDestroy(child);
}

void OpenExitDialog(uint32_t root) {
    const unsigned state = UiGetState();
    if (state == 0 || state == STATE_LOGIN || state == STATE_LOAD_SCREEN || state == STATE_LEAVING)
        return;
    // An open dialog is replaced, not toggled, so its buttons always fit the present state: one
    // opened in state 5 and asked for again in state 8 gains its Cancel button.
    DestroyChild(root, UI_ROOT_CHILD_EXIT);
    const uint32_t styles = UI_EXIT_DIALOG_STYLE | (state == STATE_IN_GAME ? uint32_t(DLG_MSG_STYLE_BTN_CANCEL) : 0u);
    const uint32_t dialog = FrameCreate(root, styles, UI_ROOT_CHILD_EXIT, UiDlgMsgProc,
                                        const_cast<char16_t*>(TextBuildCodedId(UI_EXIT_TEXT)));
    FrameSubclass(dialog, UiCtlDlgProc, 0);
    FrameSendMsg(dialog, DLG_MSG_MSG_SET_YES_TEXT, const_cast<char16_t*>(TextBuildCodedId(TEXT_YES)), nullptr);
    // In the game three answers are needed, so the No button leads to the characters and the text
    // for no moves to Cancel. OnExitDialog relies on the same split.
    if (state == STATE_IN_GAME) {
        FrameSendMsg(dialog, DLG_MSG_MSG_SET_NO_TEXT, const_cast<char16_t*>(TextBuildCodedId(TEXT_TO_CHARACTERS)),
                     nullptr);
        FrameSendMsg(dialog, DLG_MSG_MSG_SET_CANCEL_TEXT, const_cast<char16_t*>(TextBuildCodedId(TEXT_NO)),
                     nullptr);
    } else {
        FrameSendMsg(dialog, DLG_MSG_MSG_SET_NO_TEXT, const_cast<char16_t*>(TextBuildCodedId(TEXT_NO)), nullptr);
    }
}

void ToggleOptions(uint32_t root, uint32_t command) {
    const unsigned state = UiGetState();
    if (state == STATE_LOAD_SCREEN || state == UI_STATE_NONE)
        return;
    // The styles are chosen before the toggle, so a command refused here cannot close an open
    // options frame either. Outside the game UI_COMMAND_OPTIONS_MENU therefore does nothing.
    uint32_t styles;
    if (state == STATE_IN_GAME)
        styles = command == UI_COMMAND_OPTIONS ? 0x20 : 0x2020;
    else if (command == UI_COMMAND_OPTIONS)
        styles = 0x1020;
    else
        return;
    // Either command closes the frame, whichever opened it: one opened with 0x2020 also goes away
    // on UI_COMMAND_OPTIONS.
    if (uint32_t options = FrameGetChild(root, UI_ROOT_CHILD_OPTIONS)) {
        FrameDestroy(options);
        return;
    }
    const uint32_t options = FrameCreate(root, styles, UI_ROOT_CHILD_OPTIONS, DlgOptionsProc, nullptr, u"Options");
    FrameSubclass(options, UiCtlDlgProc, OPTIONS_DLG_FLAGS);
    FrameSetTitle(options, TextBuildCodedId(UI_OPTIONS_TITLE));
    // The enumeration is asked once, from index 0, so at most one bound key is shown; with none
    // found the frame gets no hotkey.
    unsigned index = 0;
    uint32_t osKey = 0;
    if (FrameEnumKeyRemap(UI_COMMAND_OPTIONS, &index, &osKey))
        FrameSetHotkey(options, ConstKeyGetName(osKey));
    FrameApplyForm(root, u"UiOptions");
}

void OnCommand(uint32_t root, uint32_t command) {
    if (command == UI_COMMAND_EXIT)
        OpenExitDialog(root);
    else if (command == UI_COMMAND_OPTIONS || command == UI_COMMAND_OPTIONS_MENU)
        ToggleOptions(root, command);
}

void Leave(uint32_t root, uint32_t dialog, bool toCharacters) {
    // The dialog goes before the broadcast, so receivers no longer find it under the root. The
    // options go after it, through DestroyChild, which copes if a receiver has already closed
    // them.
    FrameDestroy(dialog);
    UiMsgLeave leave{1, toCharacters ? 1u : 0u};
    FrameBroadcastMsg(UI_MSG_UI_READY, &leave, nullptr);
    DestroyChild(root, UI_ROOT_CHILD_OPTIONS);
}

void OnExitDialog(uint32_t root, const FrameMsgNotify* notify) {
    // Asked again because the state can change while the dialog is open: opened in state 5 and
    // pressed in state 9, the button does nothing and the dialog stays.
    const unsigned state = UiGetState();
    if (state == STATE_LOGIN || state == STATE_LOAD_SCREEN || state == STATE_LEAVING)
        return;
    switch (notify->notifyId) {
    case DLG_MSG_NOTIFY_YES:
        Leave(root, notify->childId, false);
        break;
    case DLG_MSG_NOTIFY_NO:
        if (state == STATE_IN_GAME) {
            // Back at the characters, the account's creation rights are
            // asked again.
            MissionCliResetCreationAccess();
            Leave(root, notify->childId, true);
        } else
            FrameDestroy(notify->childId);
        break;
    case DLG_MSG_NOTIFY_CANCEL:
        FrameDestroy(notify->childId);
        break;
    default:
        break;
    }
}

}  // namespace

int UiRootCommandProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t root = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        for (uint32_t command : COMMANDS)
            FrameRegisterKey(root, command, KEY_FLAGS);
        for (uint32_t id : MESSAGES)
            FrameRegisterMsg(root, id);
        break;
    // Must mirror the creation: the same commands with the same key flags, and the same messages.
    case FRAME_MSG_DESTROY:
        for (uint32_t command : COMMANDS)
            FrameUnregisterKey(root, command, KEY_FLAGS);
        for (uint32_t id : MESSAGES)
            FrameUnregisterMsg(root, id);
        break;
    case FRAME_MSG_KEY_DOWN:
        OnCommand(root, static_cast<const FrameMsgKey*>(msg)->key);
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        // Other children's notices are passed over, and the dialog must still exist, since the
        // handler destroys it by this id.
        if (notify->childCode == UI_ROOT_CHILD_EXIT && FrameIsValid(notify->childId))
            OnExitDialog(root, notify);
        break;
    }
    // Opening is refused in STATE_LOAD_SCREEN, but frames opened earlier would stay, so they are
    // closed here.
    case UI_MSG_LOAD_SCREEN_BEGIN:
        DestroyChild(root, UI_ROOT_CHILD_EXIT);
        DestroyChild(root, UI_ROOT_CHILD_OPTIONS);
        break;
    case UI_MSG_COMMAND_EXIT:
        OnCommand(root, UI_COMMAND_EXIT);
        return 0;
    case UI_MSG_COMMAND_OPTIONS:
        OnCommand(root, UI_COMMAND_OPTIONS);
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
