/*
 * Two dialog procedures share the text, style and placement constants and the name copying
 * helpers. The delete dialog answers its messages in one switch, keeps a heap copy of the name in
 * the frame's own word, and leaves notifications, layout and size to the UiDlgConfirmName
 * functions. The rename dialog is a class instance: a click on Rename disables it, puts up a wait
 * dialog and sends the request, and the answer comes back later as a posted event that closes the
 * wait and either reports and ends the dialog or returns the player to typing.
 */
#include "qv/ui/char/uichardlg.h"

#include <algorithm>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictledit.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/gmconfirmname.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uinamecreator.h"

namespace {

constexpr uint32_t TEXT_STYLES = 768;
constexpr uint32_t EDIT_STYLES = 0x2C300;
constexpr uint32_t DELETE_STYLES = 0x24300;
constexpr uint32_t DELETE_CANCEL_STYLES = 0x22300;
constexpr int32_t DIALOG_TEXT_STYLE = 8;
constexpr uint32_t RENAME_CANCEL_STYLES = 0x222300;
constexpr uint32_t RENAME_STYLES = 0x224300;
constexpr uint32_t CREATOR_STYLES = 768;
// The first is a minimum, so a longer caption widens its button; the second caps the width offered
// when the dialog is measured.
constexpr float RENAME_BUTTON_WIDTH = 100, RENAME_MAX_WIDTH = 450;
constexpr uint32_t TOP_PLACEMENT = FRAME_MARGIN_TOP | FRAME_MARGIN_LEFT | FRAME_MARGIN_CONSUME_Y;        // 276
constexpr uint32_t BUTTON_PLACEMENT = FRAME_MARGIN_BOTTOM | FRAME_MARGIN_RIGHT | FRAME_MARGIN_CONSUME_X;  // 137
constexpr uint32_t AT_LEAST_WIDTH = 0x4;

// FrameCreate takes its create parameter as a plain pointer to non-const, so the const is cast
// away here only to pass the text through.
char16_t* Coded(const char16_t* coded) {
    return const_cast<char16_t*>(coded);
}

// The name the create parameter points at, bounded and terminated.
void CopyCreateName(const void* createParam, char16_t* name) {
    ASSERT_TEXT(createParam, "createParam");
    // There are two levels: createParam is the address of a variable that holds the name pointer.
    // The outer pointer must not be null; a null inner one gives an empty name. The buffer needs
    // room for 21 characters, the end included.
    const char16_t* source = *static_cast<const char16_t* const*>(createParam);
    StrCopy(name, source ? source : u"", UI_CHAR_DLG_NAME_CHARS + 1);
}

// A name of the login server's: 20 characters, perhaps without an end.
void CopyServerName(char16_t* dest, const char16_t* source) {
    // This copies 20 characters whatever they hold, because a name that fills its field has no end
    // for a string copy to stop at. The source must have 20 readable characters and dest room for
    // 21.
    std::copy(source, source + UI_CHAR_DLG_NAME_CHARS, dest);
    dest[UI_CHAR_DLG_NAME_CHARS] = 0;
}

}  // namespace

int UiCharDeleteProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t id = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlDefDlgProc;
        return 0;
    case FRAME_MSG_CREATE: {
        // The frame's word must still be empty, or storing the new pointer would lose an earlier
        // name that nobody could free.
        ASSERT_TEXT(!*hdr->param, "!obj");
        // The word holds only a pointer, so the name needs storage that outlives this message;
        // FRAME_MSG_DESTROY frees it.
        auto* name = new char16_t[UI_CHAR_DLG_NAME_CHARS + 1];
        CopyCreateName(static_cast<const FrameMsgCreate*>(msg)->createParam, name);
        *hdr->param = reinterpret_cast<uintptr_t>(name);
        FrameCreate(id, TEXT_STYLES, UI_CONFIRM_NAME_CHILD_TEXT, CtlTextProc,
                    Coded(TextBuildCoded(UI_CHAR_DELETE_TEXT_PROMPT, {{TEXT_PARAM_STR1, name}})));
        const uint32_t edit = FrameCreate(id, EDIT_STYLES, UI_CONFIRM_NAME_CHILD_EDIT, UiCtlEditProc, nullptr);
        const uint32_t confirm = FrameCreate(id, DELETE_STYLES, UI_CONFIRM_NAME_CHILD_CONFIRM, UiCtlBtnProc,
                                             Coded(TextBuildCodedId(UI_CHAR_DELETE_TEXT_DELETE)));
        // The edit box starts empty, so Delete starts disabled. Typing arrives as
        // FRAME_MSG_CHILD_NOTIFY and goes to UiDlgConfirmNameNotify together with the stored name.
        FrameEnable(confirm, 0);
        FrameCreate(id, DELETE_CANCEL_STYLES, UI_CONFIRM_NAME_CHILD_CANCEL, UiCtlBtnProc,
                    Coded(TextBuildCodedId(UI_CHAR_DELETE_TEXT_CANCEL)));
        FrameSetTextStyle(id, DIALOG_TEXT_STYLE);
        FrameSetKeyFocus(edit);
        break;
    }
    case FRAME_MSG_DESTROY:
        // The form must match the new[] above. Clearing the word afterwards makes the null test in
        // FRAME_MSG_CHILD_NOTIFY skip a notification that comes after the name is gone.
        delete[] reinterpret_cast<char16_t*>(*hdr->param);
        *hdr->param = 0;
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        // A handled notification leaves at once, without reading the word again: a click on either
        // button ends the dialog, and the name goes with it.
        if (*hdr->param && UiDlgConfirmNameNotify(id, reinterpret_cast<const char16_t*>(*hdr->param),
                                                  static_cast<const FrameMsgNotify*>(msg)))
            return 0;
        break;
    case FRAME_MSG_RECT_CHANGED: {
        const auto* changed = static_cast<const FrameMsgRectChanged*>(msg);
        UiDlgConfirmNameLayout(id, changed->clientWidth, changed->clientHeight);
        break;
    }
    case FRAME_MSG_MEASURE:
        // Returning here keeps the default handling from having its say on the size just computed.
        UiDlgConfirmNameMeasure(id, static_cast<const FrameMsgMeasure*>(msg));
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

namespace {

// The dialog is either taking input or, while disabled, waiting for an answer. The frame's enabled
// state is the only record of which, and UpdateButtons derives the buttons from it.
class CUiCharRename : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override;
    void OnEnable(uintptr_t enabled) override;
    void OnClientEvent(const FrameMsgPosted* msg) override;
    void OnChildNotify(const FrameMsgNotify* msg) override;
    void OnRectChanged(const FrameMsgRectChanged* msg) override;
    void OnMeasure(const FrameMsgMeasure* msg) override;

private:
    uint32_t Child(uint32_t code) const { return FrameGetChild(m_frameId, code); }
    void ReadNewName();
    void UpdateButtons();
    float Walk(FrameRectF margins, FrameSize* occupied);

    // Set once in OnCreate; it goes out with the request and is what an answer must match.
    char16_t m_oldCharacterName[UI_CHAR_DLG_NAME_CHARS + 1] = {};
    // The name last read from the creator, or the server's spelling after a matching answer.
    // ReadNewName overwrites it.
    char16_t m_newCharacterName[UI_CHAR_DLG_NAME_CHARS + 1] = {};
};

void CUiCharRename::OnCreate(const FrameMsgCreate* msg) {
    CopyCreateName(msg->createParam, m_oldCharacterName);
    const uint32_t id = m_frameId;
    FrameCreate(id, RENAME_CANCEL_STYLES, UI_CHAR_RENAME_CHILD_CANCEL, UiCtlBtnProc,
                Coded(TextBuildCodedId(UI_CHAR_RENAME_TEXT_CANCEL)));
    FrameCreate(id, RENAME_STYLES, UI_CHAR_RENAME_CHILD_RENAME, UiCtlBtnProc,
                Coded(TextBuildCodedId(UI_CHAR_RENAME_TEXT_RENAME)));
    // The create parameter is a number carried in the pointer, not an address.
    const uint32_t creator = FrameCreate(id, CREATOR_STYLES, UI_CHAR_RENAME_CHILD_CREATOR, UiNameCreatorProc,
                                         reinterpret_cast<void*>(uintptr_t(UI_NAME_CREATOR_CHARACTER)));
    FrameCreate(id, TEXT_STYLES, UI_CHAR_RENAME_CHILD_TEXT, CtlTextProc,
                Coded(TextBuildCoded(UI_CHAR_RENAME_TEXT_PROMPT, {{TEXT_PARAM_STR1, m_oldCharacterName}})));
    FrameSetKeyFocus(creator);
    // This sends a message to the creator, so it must come after the children exist.
    UpdateButtons();
    // Rename answers reach OnClientEvent through this message.
    FrameRegisterMsg(id, FRAME_MSG_EVENT_66);
}

void CUiCharRename::ReadNewName() {
    // Zeroed so that a creator that writes nothing yields an empty name. The first message
    // argument is the character count, 20, not an address.
    char16_t name[UI_CHAR_DLG_NAME_CHARS + 1] = {};
    FrameSendMsg(Child(UI_CHAR_RENAME_CHILD_CREATOR), UI_NAME_CREATOR_MSG_GET_NAME,
                 reinterpret_cast<void*>(uintptr_t(UI_CHAR_DLG_NAME_CHARS)), name);
    name[UI_CHAR_DLG_NAME_CHARS] = 0;
    StrCopy(m_newCharacterName, name, UI_CHAR_DLG_NAME_CHARS + 1);
}

// Rename needs three things: the dialog enabled, a name the creator accepts, and one unlike the
// old. With the old name "Demo Ranger", typing it again is valid but does not differ, "x" is not
// valid, and "Demo Wanderer" turns the button on. As a side effect m_newCharacterName is
// refreshed, but only when the first two hold.
void CUiCharRename::UpdateButtons() {
    const bool enabled = FrameIsEnabled(m_frameId);
    FrameEnable(Child(UI_CHAR_RENAME_CHILD_CANCEL), enabled ? 1 : 0);
    uint32_t valid = 0;
    FrameSendMsg(Child(UI_CHAR_RENAME_CHILD_CREATOR), UI_NAME_CREATOR_MSG_IS_VALID, nullptr, &valid);
    bool differs = false;
    if (enabled && valid) {
        ReadNewName();
        differs = StrCmp(m_newCharacterName, m_oldCharacterName) != 0;
    }
    FrameEnable(Child(UI_CHAR_RENAME_CHILD_RENAME), enabled && valid && differs ? 1 : 0);
}

void CUiCharRename::OnEnable(uintptr_t enabled) {
    // UpdateButtons asks the frame rather than this argument, so it relies on the frame's state
    // having changed before this call.
    UpdateButtons();
    FrameEnable(Child(UI_CHAR_RENAME_CHILD_CREATOR), enabled ? 1 : 0);
}

void CUiCharRename::OnChildNotify(const FrameMsgNotify* msg) {
    switch (msg->childCode) {
    case UI_CHAR_RENAME_CHILD_CANCEL:
        if (msg->notifyId == CTLBTN_NOTIFY_CLICKED) {
            // The parent is told first, while m_frameId still names a live frame.
            FrameNotifyParent(m_frameId, UI_CHAR_RENAME_NOTIFY_CANCELLED, nullptr, nullptr);
            FrameDestroy(m_frameId);
        }
        break;
    case UI_CHAR_RENAME_CHILD_RENAME:
        if (msg->notifyId == CTLBTN_NOTIFY_CLICKED) {
            // The name is read before the dialog is disabled, and the wait dialog exists before
            // the request leaves, so an answer finds it in place. Disabling also turns Rename off
            // until an answer enables it again.
            ReadNewName();
            FrameEnable(m_frameId, 0);
            FrameCreate(m_frameId, 0, UI_CHAR_RENAME_CHILD_WAIT, DlgNetCancelProc, nullptr);
            GcRenameCharacter(m_oldCharacterName, m_newCharacterName);
        }
        break;
    case UI_CHAR_RENAME_CHILD_CREATOR:
        if (msg->notifyId == UI_NAME_CREATOR_NOTIFY_CHANGED)
            UpdateButtons();
        break;
    default:
        // The wait dialog's cancel is the login server's to answer (37).
        break;
    }
}

void CUiCharRename::OnClientEvent(const FrameMsgPosted* msg) {
    // The same message carries events of other kinds, told apart by code.
    if (msg->code != GC_EVENT_CHAR_RENAME)
        return;
    // The size is checked before the cast, so a record cut to 8 bytes is never read; a longer one
    // is accepted.
    if (!msg->data || msg->bytes < sizeof(GcEventCharRename)) {
        LogMsg(2, "UiCharRename: a rename result of %u bytes ignored", msg->bytes);
        return;
    }
    const auto* rename = static_cast<const GcEventCharRename*>(msg->data);
    UiCharRenameDone done{};
    CopyServerName(done.oldName, rename->oldName);
    CopyServerName(done.newName, rename->newName);
    // A foreign answer returns before any state changes, so the wait dialog stays up for the right
    // one.
    if (StrCmp(done.oldName, m_oldCharacterName) != 0) {
        LogMsgW(2, u"UiCharRename: a rename result for %s, not %s, ignored", done.oldName, m_oldCharacterName);
        return;
    }
    // The server may have brought the name into its own form: its
    // spelling is the character's name from now on.
    StrCopy(m_newCharacterName, done.newName, UI_CHAR_DLG_NAME_CHARS + 1);
    if (uint32_t wait = Child(UI_CHAR_RENAME_CHILD_WAIT))
        FrameDestroy(wait);
    FrameEnable(m_frameId, 1);
    // Zero reports and ends the dialog; 1, a cancelled wait, only returns to typing; any other
    // code, such as 21, also shows the error. The notice carries done and not m_newCharacterName,
    // because enabling the dialog runs UpdateButtons, which can read the typed name back into that
    // member.
    if (rename->error == 0) {
        FrameNotifyParent(m_frameId, UI_CHAR_RENAME_NOTIFY_DONE, &done, nullptr);
        FrameDestroy(m_frameId);
    } else if (rename->error != 1) {
        UiErrorRecord record{};
        record.code = rename->error;
        UiShowError(m_frameId, UI_CHAR_RENAME_CHILD_ERROR, GC_EVENT_CHAR_RENAME, &record);
    }
}

// The text, the name creator and the buttons from the top; the height of
// the taller button.
float CUiCharRename::Walk(FrameRectF margins, FrameSize* occupied) {
    // One walk serves two callers: with occupied null it places the children, otherwise it adds up
    // the room they take. Sharing the steps keeps the measured size in line with the layout.
    const float font = FrameGetFontHeight(m_frameId);
    auto place = [&](uint32_t child, uint32_t flags, FrameMarginsParams* params) {
        if (occupied)
            FrameMarginsPlace(child, flags, &margins, occupied, params);
        else
            FramePlaceInMargins(child, flags, &margins, params);
    };
    if (uint32_t text = Child(UI_CHAR_RENAME_CHILD_TEXT))
        place(text, TOP_PLACEMENT, nullptr);
    if (occupied)
        FrameMarginsConsume(font, FRAME_EDGE_TOP, &margins, occupied);
    else
        FrameMarginsInset(font, FRAME_EDGE_TOP, &margins);
    if (uint32_t creator = Child(UI_CHAR_RENAME_CHILD_CREATOR))
        place(creator, TOP_PLACEMENT, nullptr);
    float tallest = 0;
    // The buttons stand side by side while the rest is stacked, so their extent is gathered apart
    // and joined at the end.
    FrameSize buttons{0, 0};
    // Each button takes its width off the right of the margins, so the first in this list, Cancel,
    // ends up outermost.
    for (uint32_t code : {UI_CHAR_RENAME_CHILD_CANCEL, UI_CHAR_RENAME_CHILD_RENAME}) {
        const uint32_t button = Child(code);
        if (!button)
            continue;
        FrameMarginsParams params{};
        params.inputMask = AT_LEAST_WIDTH;
        params.width = RENAME_BUTTON_WIDTH;
        if (occupied)
            FrameMarginsPlace(button, BUTTON_PLACEMENT, &margins, &buttons, &params);
        else
            FramePlaceInMargins(button, BUTTON_PLACEMENT, &margins, &params);
        tallest = std::max(tallest, params.outHeight);
    }
    // Width is the larger of the two parts and height their sum: a 300 by 80 stack over buttons of
    // 210 by 25 gives 300 by 105.
    if (occupied)
        *occupied = {std::max(occupied->w, buttons.w), occupied->h + tallest};
    return tallest;
}

void CUiCharRename::OnRectChanged(const FrameMsgRectChanged* msg) {
    // A frame with no width or no height has no room to lay out, so its children stay where they
    // are.
    if (msg->clientWidth && msg->clientHeight)
        Walk({0, 0, msg->clientWidth, msg->clientHeight}, nullptr);
}

void CUiCharRename::OnMeasure(const FrameMsgMeasure* msg) {
    FrameSize occupied{0, 0};
    // An offer of 2000 is measured at 450, one of 300 at 300.
    Walk({0, 0, std::min(msg->availWidth, RENAME_MAX_WIDTH), msg->availHeight}, &occupied);
    *msg->size = occupied;
}

}  // namespace

int UiCharRenameProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return UiCtlInstanceProc<CUiCharRename>(hdr, msg, out);
}
