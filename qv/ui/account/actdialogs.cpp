/*
 * Implements the dialogs around an account login: what to do when the validation mail failed,
 * changing the e-mail, entering a second-factor code, and picking a game account along with the
 * rows of that list. The procedures at the end bind each class to its frame, so messages reach the
 * class, children report through notifications, and decisions leave through FrameNotifyParent. No
 * dialog destroys its own frame; that is left to the receiver of its notification. Replies to
 * network requests come back as client events, so a dialog must be registered for
 * FRAME_MSG_EVENT_66 before it sends a request.
 */
#include "qv/ui/account/actdialogs.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/rtl/array.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "base/services/url.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/controls/ctlview.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "engine/text/textname.h"
#include "qv/char/charcli.h"
#include "qv/net/cli/gcportal.h"
#include "qv/net/cli/lscli.h"
#include "qv/ui/account/actfrlogin.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictledit.h"
#include "qv/ui/controls/uictlinstance.h"
#include "qv/ui/game/gmctlselection.h"
#include "qv/ui/game/vnacctname.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uistart.h"
#include "qv/ui/account/uilogin.h"

namespace actdialogs {

// Text ids, not strings: they go through TextBuildCodedId before a child is created with them.
constexpr uint32_t TEXT_CANCEL = 24, TEXT_SUBMIT = 33, TEXT_OK = 173;
constexpr uint32_t TEXT_LABEL_EMAIL1 = 312, TEXT_LABEL_EMAIL2 = 313, TEXT_LABEL_PASSWORD = 172;
constexpr uint32_t COLOR_NORMAL = 0xFFF0F0F0, COLOR_HIGHLIGHT = 0xFFFFEAB8, COLOR_HOVER = 0xFFFFF5DF;
// The two e-mail states CValidation accepts; its creation asserts on any other value.
constexpr uint32_t MAIL_REJECTED = 2, MAIL_RETURNED = 3;
// Each value names the request that GcCancelTransactions should cancel, so a wait window must pass
// the one belonging to its own dialog.
constexpr uint32_t CANCEL_CHANGE_EMAIL = 2, CANCEL_VALIDATION_MAIL = 4;
// Both dialogs with a wait window sort replies by these two values. Any other result is treated as
// an error and shown to the user.
constexpr uint32_t RESULT_OK = 0, RESULT_CANCELLED = 1;
// A click on a multi-line text carries the link's number in the notification's data. Handlers that
// compare with this value ignore clicks on other links in the same text.
constexpr uint32_t FIRST_LINK = 1;

// Messages and notifications pass small numbers in their pointer parameter. AsData and Value
// convert between the two, and a pointer made this way must not be dereferenced.
void* AsData(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

uintptr_t Value(const void* data) {
    return reinterpret_cast<uintptr_t>(data);
}

// A text of at most chars - 1 characters from a field that may lack its end.
void CopyBounded(char16_t* dst, const char16_t* src, size_t chars) {
    // A null source gives an empty text. The terminator is written in every case, so chars must be
    // at least 1. With chars 4 and the source abcdef, the loop stops at n = 3 and dst holds abc.
    size_t n = 0;
    for (; src && n + 1 < chars && src[n]; ++n)
        dst[n] = src[n];
    dst[n] = 0;
}

uint32_t Child(uint32_t frame, uint32_t code) {
    return FrameGetChild(frame, code);
}

// Does nothing when the child does not exist, so callers can clear a child code before creating a
// new child under it without checking first.
void DestroyChild(uint32_t frame, uint32_t code) {
    if (uint32_t child = Child(frame, code))
        FrameDestroy(child);
}

// Skips a missing child and keeps both sides at 1 unit or more, so a parent smaller than its
// margins cannot produce a zero or negative size.
void Place(uint32_t child, float x, float y, float w, float h) {
    if (child)
        FrameSetPosition(child, {x, y}, {std::max(1.0f, w), std::max(1.0f, h)});
}

void SetTextColor(uint32_t text, uint32_t color) {
    if (text)
        FrameSendMsg(text, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
}

// A client event's one word; false (logged) for a record of another size.
bool EventWord(const char* who, const FrameMsgPosted* e, uint32_t* value) {
    // The size must match exactly. The value is then copied bytewise, so the event's data needs no
    // particular alignment.
    if (e->bytes != sizeof *value || !e->data) {
        LogMsg(2, "%s: client event %u of %u bytes ignored (4 expected)", who, e->code, e->bytes);
        return false;
    }
    std::memcpy(value, e->data, sizeof *value);
    return true;
}

// Removes an earlier error under the same child code first, so repeated failures do not pile up.
// The user's answer comes back to the dialog's OnChildNotify under that code.
void ShowError(uint32_t frame, uint32_t code, uint32_t kind, uint32_t result) {
    DestroyChild(frame, code);
    UiErrorRecord record{};
    record.code = int32_t(result);
    UiShowError(frame, code, kind, &record);
}

// ---- the validation error ---------------------------------------------------------------

constexpr uint32_t TITLE_STYLES = 0x20300, LINK_STYLES = 0x300, CANCEL_STYLES = 0x222300;
// The two arrays below are read with the same index k, which is also added to
// ACT_VALIDATION_CHILD_CHANGE to form the child code. Their order must therefore follow the order
// of the child codes: change, resend, continue.
constexpr uint32_t LINKS = 3;
constexpr uint32_t LINK_TEXTS[LINKS] = {ACT_VALIDATION_TEXT_CHANGE, ACT_VALIDATION_TEXT_RESEND,
                                        ACT_VALIDATION_TEXT_CONTINUE};
constexpr const char16_t* LINK_NAMES[LINKS] = {u"TxtChange", u"TxtResend", u"TxtContinue"};

// Offers three ways on after a failed validation mail: change the address, send the mail again, or
// continue without either. Only the resend is carried out here; the other choices and Cancel are
// just reported to the parent. While a resend runs, the dialog is disabled and a wait child is
// shown.
class CValidation : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate* msg) override {
        // The creation parameter must be an ActLoginDone with its result set. It is read only
        // during this call and no pointer to it is kept.
        const auto* done = static_cast<const ActLoginDone*>(msg->createParam);
        ASSERT_TEXT(done && done->result, "login.result");
        ASSERT_TEXT(done->emailStatus == MAIL_REJECTED || done->emailStatus == MAIL_RETURNED,
                    "login.emailStatus == NET_MAIL_VALIDATION_REJECTED || login.emailStatus == "
                    "NET_MAIL_VALIDATION_RETURNED");
        const uint32_t dialog = m_frameId;
        char16_t email[ACT_EMAIL_CHARS] = {};
        // The limit is the smaller of the two array sizes, so neither the source field is read
        // past its end nor the local buffer overrun.
        CopyBounded(email, done->result->email, std::min<size_t>(std::size(email), GC_EMAIL_CHARS));
        FrameCreate(dialog, TITLE_STYLES, ACT_VALIDATION_CHILD_TITLE, CtlTextProc,
                    const_cast<char16_t*>(TextBuildCoded(ACT_VALIDATION_TEXT_TITLE, {{TEXT_PARAM_STR1, email}})),
                    u"TxtTitle");
        for (uint32_t k = 0; k < LINKS; ++k) {
            const uint32_t text =
                FrameCreate(dialog, LINK_STYLES, ACT_VALIDATION_CHILD_CHANGE + k, CtlTextMlProc,
                            const_cast<char16_t*>(TextBuildCodedId(LINK_TEXTS[k])), LINK_NAMES[k]);
            // A text that could not be created only loses its colours; the remaining links and the
            // Cancel button are still made.
            if (!text)
                continue;
            uint32_t normal = COLOR_NORMAL, link = COLOR_HIGHLIGHT, hover = COLOR_HOVER;
            FrameSendMsg(text, CTLTEXTML_MSG_SET_TEXT_COLOR, &normal, nullptr);
            FrameSendMsg(text, CTLTEXTML_MSG_SET_LINK_COLOR, &link, nullptr);
            FrameSendMsg(text, CTLTEXTML_MSG_SET_LINK_HOVER_COLOR, &hover, nullptr);
        }
        FrameCreate(dialog, CANCEL_STYLES, ACT_VALIDATION_CHILD_CANCEL, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_CANCEL)), u"BtnCancel");
    }
    void OnChildNotify(const FrameMsgNotify* n) override {
        const uint32_t dialog = m_frameId;
        // The link's number is not looked at, since each of the three texts stands for one action.
        const bool link = n->notifyId == CTLTEXTML_NOTIFY_LINK_CLICKED;
        switch (n->childCode) {
        case ACT_VALIDATION_CHILD_CHANGE:
            if (link)
                FrameNotifyParent(dialog, ACT_VALIDATION_NOTIFY_CHANGE, nullptr, nullptr);
            break;
        case ACT_VALIDATION_CHILD_RESEND:
            if (link)
                Resend();
            break;
        case ACT_VALIDATION_CHILD_CONTINUE:
            if (link)
                FrameNotifyParent(dialog, ACT_VALIDATION_NOTIFY_CONTINUE, nullptr, nullptr);
            break;
        case ACT_VALIDATION_CHILD_CANCEL:
            if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
                FrameNotifyParent(dialog, ACT_VALIDATION_NOTIFY_CANCEL, nullptr, nullptr);
            break;
        case ACT_VALIDATION_CHILD_ERROR:
            // The error dialog has two answers. Confirm tries the resend again, which keeps this
            // dialog disabled; OK gives up and makes the choices usable again.
            if (n->notifyId == UI_DIALOG_NOTIFY_CONFIRM) {
                DestroyChild(dialog, ACT_VALIDATION_CHILD_ERROR);
                Resend();
            } else if (n->notifyId == UI_DIALOG_NOTIFY_OK) {
                DestroyChild(dialog, ACT_VALIDATION_CHILD_ERROR);
                FrameEnable(dialog, 1);
            }
            break;
        case ACT_VALIDATION_CHILD_WAIT:
            if (n->notifyId == DLG_MSG_NOTIFY_CANCEL) {
                // Only the wait window is disabled here, which blocks a second cancel. It is
                // removed in OnClientEvent, when the request reports its end, normally with
                // RESULT_CANCELLED.
                FrameEnable(n->childId, 0);
                GcCancelTransactions(CANCEL_VALIDATION_MAIL);
            }
            break;
        default:
            break;
        }
    }
    void OnClientEvent(const FrameMsgPosted* e) override {
        if (e->code != GC_EVENT_VALIDATION_RESEND)
            return;
        uint32_t result = 0;
        if (!EventWord("Validation", e, &result))
            return;
        const uint32_t dialog = m_frameId;
        // Undoes the registration made in Resend, so that each attempt registers once and leaves
        // nothing behind.
        FrameUnregisterMsg(dialog, FRAME_MSG_EVENT_66);
        DestroyChild(dialog, ACT_VALIDATION_CHILD_WAIT);
        // On success the dialog stays disabled and the parent decides what follows. A cancelled
        // request only re-enables it, without a message, because the user asked for that. For an
        // error it stays disabled until the error dialog is answered.
        if (result == RESULT_OK)
            FrameNotifyParent(dialog, ACT_VALIDATION_NOTIFY_SENT, nullptr, nullptr);
        else if (result == RESULT_CANCELLED)
            FrameEnable(dialog, 1);
        else
            ShowError(dialog, ACT_VALIDATION_CHILD_ERROR, GC_EVENT_VALIDATION_RESEND, result);
    }
    // From the top: the title at its height, then each link text after a
    // gap of one font height, all as wide as the dialog; the button at the
    // bottom right at its own size.
    void OnRectChanged(const FrameMsgRectChanged* msg) override {
        const float w = msg->clientWidth, gap = FrameGetFontHeight(m_frameId);
        // The vertical axis runs upward from the bottom edge, so the layout starts at the client
        // height and subtracts. The loop needs the child codes from title to continue to be
        // consecutive and in display order.
        float top = msg->clientHeight;
        for (uint32_t code = ACT_VALIDATION_CHILD_TITLE; code <= ACT_VALIDATION_CHILD_CONTINUE; ++code) {
            // The gap is taken off even when the text after it is missing, which keeps this in
            // step with the fixed three gaps in OnMeasure.
            if (code != ACT_VALIDATION_CHILD_TITLE)
                top -= gap;
            const uint32_t text = Child(m_frameId, code);
            if (!text)
                continue;
            const float h = TextHeight(text, w);
            Place(text, 0, top - h, w, h);
            top -= h;
        }
        if (const uint32_t button = Child(m_frameId, ACT_VALIDATION_CHILD_CANCEL)) {
            // The natural width is needed to align the button right: in a dialog 400 wide, a
            // button of 90 starts at x = 310.
            const FrameSize size = FrameCalcSize(button, {0, 0});
            Place(button, w - size.w, 0, size.w, size.h);
        }
    }
    void OnMeasure(const FrameMsgMeasure* msg) override {
        if (!msg->size)
            return;
        const float w = msg->availWidth, gap = FrameGetFontHeight(m_frameId);
        // One gap before each of the three links. The sum must match what OnRectChanged uses up:
        // with a font height of 12, a title of 40, links of 20 each and a button of 30, it is 36 +
        // 100 + 30 = 166. Laid out in 166, the last link ends at y = 30, exactly on top of the
        // button.
        float h = 3 * gap;
        for (uint32_t code = ACT_VALIDATION_CHILD_TITLE; code <= ACT_VALIDATION_CHILD_CONTINUE; ++code)
            if (const uint32_t text = Child(m_frameId, code))
                h += TextHeight(text, w);
        if (const uint32_t button = Child(m_frameId, ACT_VALIDATION_CHILD_CANCEL))
            h += FrameCalcSize(button, {0, 0}).h;
        *msg->size = {w, h};
    }

private:
    // A text's height at a width; a text not resolved yet keeps one unit.
    static float TextHeight(uint32_t text, float width) {
        return std::max(1.0f, FrameCalcSize(text, {width, 0}).h);
    }
    // Starts one attempt, either from the link or from the error dialog's confirm answer. The
    // dialog is disabled first so that no second request can be started from its links while this
    // one is pending.
    void Resend() {
        const uint32_t dialog = m_frameId;
        FrameEnable(dialog, 0);
        DestroyChild(dialog, ACT_VALIDATION_CHILD_WAIT);
        FrameCreate(dialog, 0, ACT_VALIDATION_CHILD_WAIT, DlgNetCancelProc, nullptr);
        // Registration comes before the request, so the reply cannot arrive while nobody is
        // listening. OnClientEvent removes it again.
        FrameRegisterMsg(dialog, FRAME_MSG_EVENT_66);
        GcRequestValidationResend();
    }
};

// ---- the change of e-mail ---------------------------------------------------------------

constexpr char16_t CHANGE_FORM[] = u"ActCtlChangeEmail";
constexpr uint32_t CHANGE_TITLE_STYLES = 0x40000, PASSWORD_STYLES = CTL_EDIT_STYLE_PASSWORD;
constexpr uint32_t SUBMIT_STYLES = 0x224002, CHANGE_CANCEL_STYLES = 0x222000;
constexpr uint32_t EMAIL_VALIDATION_FLAGS = 0;
constexpr unsigned VALIDATOR_CHARS = 256;
// The boxes that must all hold text before Submit is enabled; UpdateSubmit walks this list.
constexpr uint32_t BOXES[] = {ACT_CHANGE_EMAIL_CHILD_EMAIL1, ACT_CHANGE_EMAIL_CHILD_EMAIL2,
                              ACT_CHANGE_EMAIL_CHILD_PASSWORD};

// Takes a new address twice plus the password, checks what it can locally, then sends the change
// and waits for the reply. The boxes keep their text through a failed attempt, so a retry from the
// error dialog can read them again; only the OK answer empties the password.
class CChangeEmail : public CUiCtlInstance {
public:
    void OnCreate(const FrameMsgCreate*) override {
        const uint32_t dialog = m_frameId;
        char16_t current[ACT_EMAIL_CHARS] = {};
        GcGetAccountEmail(current, ACT_EMAIL_CHARS);
        // Ends the text whatever the call wrote, before it is put into the title.
        current[ACT_EMAIL_CHARS - 1] = 0;
        FrameCreate(dialog, CHANGE_TITLE_STYLES, ACT_CHANGE_EMAIL_CHILD_TITLE, CtlTextProc,
                    const_cast<char16_t*>(TextBuildCoded(ACT_CHANGE_EMAIL_TEXT_TITLE, {{TEXT_PARAM_STR1, current}})),
                    u"TxtTitle");
        // Labels and boxes are parallel tables: one loop over the labels creates label i and box i
        // together, so both need the same number of rows.
        struct Label {
            uint32_t code, textId;
            const char16_t* name;
        } labels[] = {{ACT_CHANGE_EMAIL_CHILD_LABEL_EMAIL1, TEXT_LABEL_EMAIL1, u"TxtEmail1"},
                      {ACT_CHANGE_EMAIL_CHILD_LABEL_EMAIL2, TEXT_LABEL_EMAIL2, u"TxtEmail2"},
                      {ACT_CHANGE_EMAIL_CHILD_LABEL_PASSWORD, TEXT_LABEL_PASSWORD, u"TxtPass"}};
        struct Box {
            uint32_t code, styles, chars;
            const char16_t* name;
        } boxes[] = {{ACT_CHANGE_EMAIL_CHILD_EMAIL1, 0, ACT_EMAIL_CHARS, u"EditEmail1"},
                     {ACT_CHANGE_EMAIL_CHILD_EMAIL2, 0, ACT_EMAIL_CHARS, u"EditEmail2"},
                     {ACT_CHANGE_EMAIL_CHILD_PASSWORD, PASSWORD_STYLES, ACT_PASSWORD_CHARS, u"EditPass"}};
        for (size_t i = 0; i < std::size(labels); ++i) {
            // FrameCreate's result goes straight into SetTextColor, which ignores 0, so a label
            // that fails to be created needs no check here.
            SetTextColor(FrameCreate(dialog, 0, labels[i].code, CtlTextProc,
                                     const_cast<char16_t*>(TextBuildCodedId(labels[i].textId)), labels[i].name),
                         COLOR_HIGHLIGHT);
            if (uint32_t box = FrameCreate(dialog, boxes[i].styles, boxes[i].code, UiCtlEditProc, nullptr,
                                           boxes[i].name))
                CtlSendValue74(box, boxes[i].chars);
        }
        // Starts disabled because the boxes are empty at this point. The first change notification
        // that finds all three filled enables it.
        FrameCreate(dialog, SUBMIT_STYLES | FRAME_STYLE_DISABLED, ACT_CHANGE_EMAIL_CHILD_SUBMIT, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_SUBMIT)), u"BtnSubmit");
        FrameCreate(dialog, CHANGE_CANCEL_STYLES, ACT_CHANGE_EMAIL_CHILD_CANCEL, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_CANCEL)), u"BtnCancel");
        // This class positions none of its children itself, so the form is applied after all of
        // them have been created.
        FrameApplyForm(dialog, CHANGE_FORM);
        FrameSetKeyFocus(Child(dialog, ACT_CHANGE_EMAIL_CHILD_EMAIL1));
    }
    void OnChildNotify(const FrameMsgNotify* n) override {
        const uint32_t dialog = m_frameId;
        switch (n->childCode) {
        case ACT_CHANGE_EMAIL_CHILD_EMAIL1:
        case ACT_CHANGE_EMAIL_CHILD_EMAIL2:
        case ACT_CHANGE_EMAIL_CHILD_PASSWORD:
            if (n->notifyId == CTL_EDIT_NOTIFY_CHANGED)
                UpdateSubmit();
            break;
        case ACT_CHANGE_EMAIL_CHILD_SUBMIT:
            if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
                Submit();
            break;
        case ACT_CHANGE_EMAIL_CHILD_CANCEL:
            if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
                FrameNotifyParent(dialog, ACT_CHANGE_EMAIL_NOTIFY_CANCEL, nullptr, nullptr);
            break;
        case ACT_CHANGE_EMAIL_CHILD_WAIT:
            if (n->notifyId == DLG_MSG_NOTIFY_CANCEL) {
                // As in CValidation, the wait window is only disabled here; it goes away when the
                // reply to the cancelled request arrives in OnClientEvent.
                FrameEnable(n->childId, 0);
                GcCancelTransactions(CANCEL_CHANGE_EMAIL);
            }
            break;
        case ACT_CHANGE_EMAIL_CHILD_MESSAGE:
            // Confirm submits again with the text still in the boxes, and the local checks run
            // again too.
            if (n->notifyId == UI_DIALOG_NOTIFY_CONFIRM) {
                DestroyChild(dialog, ACT_CHANGE_EMAIL_CHILD_MESSAGE);
                Submit();
            } else if (n->notifyId == UI_DIALOG_NOTIFY_OK) {
                const uint32_t password = Child(dialog, ACT_CHANGE_EMAIL_CHILD_PASSWORD);
                // The password must be typed again after an acknowledged message, while both
                // addresses stay. UpdateSubmit below then finds the box empty and disables Submit,
                // and the focus moves to the box that needs input.
                CtlEditSetText(password, u"");
                DestroyChild(dialog, ACT_CHANGE_EMAIL_CHILD_MESSAGE);
                FrameEnable(dialog, 1);
                UpdateSubmit();
                FrameSetKeyFocus(password);
            }
            break;
        default:
            break;
        }
    }
    void OnClientEvent(const FrameMsgPosted* e) override {
        if (e->code != GC_EVENT_CHANGE_EMAIL)
            return;
        // The record must have exactly the expected size, since the whole structure is copied from
        // the event.
        if (e->bytes != sizeof(GcEventChangeEmail) || !e->data) {
            LogMsg(2, "Change of e-mail: client event %u of %u bytes ignored (%u expected)", e->code, e->bytes,
                   unsigned(sizeof(GcEventChangeEmail)));
            return;
        }
        GcEventChangeEmail change;
        std::memcpy(&change, e->data, sizeof change);
        // The event's data is left untouched; the terminators go into the local copy, so both
        // addresses can be read as texts even if the fields came completely filled.
        change.email[GC_EMAIL_CHARS - 1] = change.newEmail[GC_EMAIL_CHARS - 1] = 0;
        const uint32_t dialog = m_frameId;
        DestroyChild(dialog, ACT_CHANGE_EMAIL_CHILD_WAIT);
        FrameUnregisterMsg(dialog, FRAME_MSG_EVENT_66);
        // On success the parent receives a pointer to the record on this stack frame. It is valid
        // only during the notification, so a receiver that wants to keep the addresses must copy
        // them.
        if (change.error == int32_t(RESULT_OK))
            FrameNotifyParent(dialog, ACT_CHANGE_EMAIL_NOTIFY_CHANGED, &change, nullptr);
        else if (change.error == int32_t(RESULT_CANCELLED))
            FrameEnable(dialog, 1);
        else
            ShowError(dialog, ACT_CHANGE_EMAIL_CHILD_MESSAGE, GC_EVENT_CHANGE_EMAIL, uint32_t(change.error));
    }

private:
    // Enables Submit only if every box has at least one character. Whether the addresses are valid
    // or equal is checked later in Submit, not on each key press.
    void UpdateSubmit() {
        bool filled = true;
        for (uint32_t code : BOXES) {
            char16_t first[2] = {};
            // Two characters are enough: the first one of the box and the terminator. For the
            // password box that is part of the secret, so the buffer is wiped on each pass.
            CtlEditGetText(Child(m_frameId, code), 2, first);
            filled = filled && first[0];
            ActWipeText(first, std::size(first));
        }
        FrameEnable(Child(m_frameId, ACT_CHANGE_EMAIL_CHILD_SUBMIT), filled ? 1 : 0);
    }
    // Shows a local complaint under the same child code as network errors, so both are answered by
    // the same case in OnChildNotify and at most one of them exists.
    void Message(const char16_t* coded) {
        DestroyChild(m_frameId, ACT_CHANGE_EMAIL_CHILD_MESSAGE);
        UiCreateDialog(m_frameId, ACT_CHANGE_EMAIL_CHILD_MESSAGE, coded, true, false);
    }
    // Checks the address format, then that it differs from the present one, then that both entries
    // agree. The first failed check shows its message and returns, before the password has been
    // read or the dialog disabled.
    void Submit() {
        const uint32_t dialog = m_frameId;
        char16_t email[ACT_EMAIL_CHARS] = {};
        CtlEditGetText(Child(dialog, ACT_CHANGE_EMAIL_CHILD_EMAIL1), ACT_EMAIL_CHARS, email);
        char16_t message[VALIDATOR_CHARS] = {};
        // Zero means the address is acceptable. Otherwise the validator's own explanation is in
        // message and is inserted into the coded text.
        if (GmEmailValidate(message, email, VALIDATOR_CHARS, EMAIL_VALIDATION_FLAGS) != 0) {
            Message(TextBuildCoded(ACT_CHANGE_EMAIL_TEXT_BAD, {{TEXT_PARAM_STR1, message}}));
            return;
        }
        char16_t current[ACT_PASSWORD_CHARS] = {};
        GcGetAccountEmail(current, ACT_PASSWORD_CHARS);
        current[ACT_PASSWORD_CHARS - 1] = 0;
        if (!StrCmp(email, current, ACT_PASSWORD_CHARS)) {
            Message(TextBuildCodedId(ACT_CHANGE_EMAIL_TEXT_SAME));
            return;
        }
        char16_t again[ACT_EMAIL_CHARS] = {};
        CtlEditGetText(Child(dialog, ACT_CHANGE_EMAIL_CHILD_EMAIL2), ACT_EMAIL_CHARS, again);
        // StrCmp returns zero for equal texts, so a non-zero result here means the second entry
        // differs from the first.
        if (StrCmp(email, again, ACT_EMAIL_CHARS)) {
            Message(TextBuildCodedId(ACT_CHANGE_EMAIL_TEXT_MISMATCH));
            return;
        }
        char16_t password[ACT_PASSWORD_CHARS] = {};
        // Read only after all checks have passed, so the early returns above have no password to
        // wipe.
        CtlEditGetText(Child(dialog, ACT_CHANGE_EMAIL_CHILD_PASSWORD), ACT_PASSWORD_CHARS, password);
        FrameEnable(dialog, 0);
        DestroyChild(dialog, ACT_CHANGE_EMAIL_CHILD_WAIT);
        FrameCreate(dialog, 0, ACT_CHANGE_EMAIL_CHILD_WAIT, DlgNetCancelProc, nullptr);
        // Disabling the dialog, showing the wait window and registering for the reply all come
        // before the request, the same order as in CValidation::Resend.
        FrameRegisterMsg(dialog, FRAME_MSG_EVENT_66);
        GcChangeEmail(email, password);
        // Clears the stack copy as soon as the request has been issued. The edit box still holds
        // its text for a possible retry.
        ActWipeText(password, std::size(password));
    }
};

// ---- the second factor ------------------------------------------------------------------

constexpr uint32_t FACTOR_TEXT_STYLES = 0, CODE_STYLES = 0xC00100, REMEMBER_STYLES = CTLBTN_STYLE_CHECKBOX;
constexpr uint32_t SEND_STYLES = 0x24100, FACTOR_CANCEL_STYLES = 0x22100;
constexpr float FACTOR_WIDTH = 400, FACTOR_HEIGHT = 200, CODE_WIDTH = 100;
constexpr unsigned URL_BYTES = 256;
// Login results after which the login dialog's error follows at once.
constexpr int32_t CLOSE_AT_ONCE[] = {42, 49, 241, 244};

// Asks for the second-factor code during a login that is already under way. It has no wait window
// or error display of its own: it sends the code, and the next login event closes it whatever the
// result.
class CSecondFactor : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr*, void* createParam) {
        const uint32_t dialog = m_frameId;
        // The creation parameter is a number carried in the pointer, not an address. Any value
        // other than ACT_FACTOR_KIND_ALTERNATIVE gets the standard text.
        const uint32_t kind = uint32_t(Value(createParam));
        FrameCreate(dialog, FACTOR_TEXT_STYLES, ACT_FACTOR_CHILD_TEXT, CtlTextMlProc,
                    const_cast<char16_t*>(TextBuildCodedId(
                        kind == ACT_FACTOR_KIND_ALTERNATIVE ? ACT_FACTOR_TEXT_ALTERNATIVE : ACT_FACTOR_TEXT)),
                    u"TxtFactor");
        char address8[URL_BYTES] = {};
        // The address is built as 8-bit text and has to be converted to UTF-16 before it can go
        // into the help text. The terminator is forced in between, so the conversion cannot run
        // past the buffer.
        UrlBuildDefault(ACT_FACTOR_URL_ID, URL_BYTES, address8);
        address8[URL_BYTES - 1] = 0;
        char16_t address[URL_BYTES] = {};
        StrFromUtf8(address, address8, URL_BYTES);
        FrameCreate(dialog, FACTOR_TEXT_STYLES, ACT_FACTOR_CHILD_HELP, CtlTextMlProc,
                    const_cast<char16_t*>(TextBuildCoded(ACT_FACTOR_TEXT_HELP, {{TEXT_PARAM_STR1, address}})),
                    u"TxtHelp");
        FrameCreate(dialog, FACTOR_TEXT_STYLES, ACT_FACTOR_CHILD_LABEL, CtlTextProc,
                    const_cast<char16_t*>(TextBuildCodedId(ACT_FACTOR_TEXT_LABEL)), u"TxtCode");
        if (uint32_t code = FrameCreate(dialog, CODE_STYLES, ACT_FACTOR_CHILD_CODE, UiCtlEditProc, nullptr,
                                        u"EditCode"))
            CtlSendValue74(code, ACT_FACTOR_CODE_CHARS + 1);  // the terminator too
        if (uint32_t remember = FrameCreate(dialog, REMEMBER_STYLES, ACT_FACTOR_CHILD_REMEMBER, UiCtlBtnProc,
                                            const_cast<char16_t*>(TextBuildCodedId(ACT_FACTOR_TEXT_REMEMBER)),
                                            u"ChkRemember"))
            FrameSendMsg(remember, CTLBTN_MSG_SET_CHECKED, AsData(1), nullptr);
        FrameCreate(dialog, SEND_STYLES, ACT_FACTOR_CHILD_SEND, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_OK)), u"BtnSend");
        FrameCreate(dialog, FACTOR_CANCEL_STYLES, ACT_FACTOR_CHILD_CANCEL, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_CANCEL)), u"BtnCancel");
        // Registered from creation on rather than when sending, so a login event that arrives
        // before any code was entered also closes the dialog.
        FrameRegisterMsg(dialog, FRAME_MSG_EVENT_66);
        FrameSetKeyFocus(Child(dialog, ACT_FACTOR_CHILD_CODE));
    }
    void OnLayout(Ui::CLayout* layout) override {
        using L = Ui::CLayout;
        const float m = FrameGetFontHeight(m_frameId);
        layout->BeginColumn(L::H_FILL, L::V_FILL, false)->SetMargins(m, m, m, m);
        layout->BeginRow(L::H_FILL, L::V_BOTTOM, true);
        // Cancel is added before Send here, the reverse of CChooseAccount, which adds its
        // confirming button first.
        layout->AddFrame(ACT_FACTOR_CHILD_CANCEL, L::H_RIGHT, L::V_BOTTOM, true);
        layout->AddSpace(m, L::H_RIGHT, L::V_BOTTOM);
        layout->AddFrame(ACT_FACTOR_CHILD_SEND, L::H_RIGHT, L::V_BOTTOM, true);
        layout->End();
        layout->AddFrame(ACT_FACTOR_CHILD_HELP, L::H_FILL, L::V_BOTTOM, true);
        layout->AddFrame(ACT_FACTOR_CHILD_TEXT, L::H_FILL, L::V_TOP, true);
        layout->AddFrame(ACT_FACTOR_CHILD_LABEL, L::H_FILL, L::V_TOP, true);
        layout->AddFrame(ACT_FACTOR_CHILD_CODE, L::H_LEFT, L::V_TOP, true)
            ->SetDims({CODE_WIDTH, 0}, L::DIMS_FIXED);
        layout->AddSpace(m / 2, L::H_LEFT, L::V_TOP);
        layout->AddFrame(ACT_FACTOR_CHILD_REMEMBER, L::H_LEFT, L::V_TOP, true);
        layout->End();
    }
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
        switch (hdr->msgId) {
        case FRAME_MSG_CHILD_NOTIFY:
            OnChild(static_cast<const FrameMsgNotify*>(msg));
            break;
        case FRAME_MSG_EVENT_66:
            OnEvent(static_cast<const FrameMsgPosted*>(msg));
            break;
        case FRAME_MSG_RECT_CHANGED: {
            const auto* rc = static_cast<const FrameMsgRectChanged*>(msg);
            FrameRectF rect{0, 0, rc->clientWidth, rc->clientHeight};
            // The layout always works on the client area from 0, 0. Centre then uses the whole
            // frame's rectangle in its own step.
            m_layout.Arrange(&rect);
            Centre();
            break;
        }
        case FRAME_MSG_MEASURE:
            if (auto* measure = static_cast<FrameMsgMeasure*>(msg); measure->size)
                *measure->size = {FACTOR_WIDTH, FACTOR_HEIGHT};
            break;
        default:
            break;
        }
    }

private:
    // Puts the middle of the frame on the middle of the screen. A 400 by 200 frame on a 1280 by
    // 720 screen goes to 640 - 200 = 440 and 360 - 100 = 260.
    void Centre() {
        const FrameSize screen = FrameGetScreenSize();
        const FrameRectF rect = FrameGetFrameRect(m_frameId);
        const float w = rect.x1 - rect.x0, h = rect.y1 - rect.y0;
        const FramePoint at{screen.w / 2 - w / 2, screen.h / 2 - h / 2};
        // Called on each size change, but moves the frame only when the target differs from the
        // last one. Repeated messages with the same sizes therefore cause no further moves.
        if (at.x != m_centredAt.x || at.y != m_centredAt.y) {
            m_centredAt = at;
            FrameMove(m_frameId, at);
        }
    }
    void OnChild(const FrameMsgNotify* n) {
        const uint32_t dialog = m_frameId;
        switch (n->childCode) {
        case ACT_FACTOR_CHILD_HELP:
            if (n->notifyId == CTLTEXTML_NOTIFY_LINK_CLICKED && Value(n->data) == FIRST_LINK)
                UiOpenUrlId(ACT_FACTOR_URL_ID);
            break;
        case ACT_FACTOR_CHILD_SEND:
            if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
                Send();
            break;
        case ACT_FACTOR_CHILD_CANCEL:
            if (n->notifyId == CTLBTN_NOTIFY_CLICKED) {
                // Disabled before the parent is told, so a second click cannot send the close
                // notification again.
                FrameEnable(n->childId, 0);
                FrameNotifyParent(dialog, ACT_FACTOR_NOTIFY_CLOSE, nullptr, nullptr);
            }
            break;
        default:
            break;
        }
    }
    void Send() {
        const uint32_t dialog = m_frameId;
        // Blocks a second send of the same code. Nothing here enables the button again, because
        // the login event that follows closes the dialog.
        FrameEnable(Child(dialog, ACT_FACTOR_CHILD_SEND), 0);
        char16_t code[ACT_FACTOR_READ_CHARS] = {};
        const uint32_t box = Child(dialog, ACT_FACTOR_CHILD_CODE);
        CtlEditGetText(box, ACT_FACTOR_READ_CHARS, code);
        uintptr_t checked = 0;
        FrameSendMsg(Child(dialog, ACT_FACTOR_CHILD_REMEMBER), CTLBTN_MSG_GET_CHECKED, nullptr, &checked);
        GcPortalLoginSecondaryAuth(code, checked ? 1 : 0);
        // The code is a login secret, so the local copy is cleared right after it has been handed
        // over.
        ActWipeText(code, std::size(code));
    }
    void OnEvent(const FrameMsgPosted* e) {
        if (e->code != GC_EVENT_LOGIN)
            return;
        int32_t result = 0;
        // Unlike the exact size checks in the other dialogs, a longer record is accepted here,
        // because only the leading result word is used.
        if (e->bytes < sizeof result || !e->data) {
            LogMsg(2, "Second factor: client event %u of %u bytes ignored", e->code, e->bytes);
            return;
        }
        std::memcpy(&result, e->data, sizeof result);
        const uint32_t dialog = m_frameId;
        // The list decides only whether Cancel is disabled first; the close notification goes out
        // in both cases. Result 42 leaves Cancel as it is, while result 0, which is not listed,
        // disables it.
        if (std::find(std::begin(CLOSE_AT_ONCE), std::end(CLOSE_AT_ONCE), result) == std::end(CLOSE_AT_ONCE))
            FrameEnable(Child(dialog, ACT_FACTOR_CHILD_CANCEL), 0);
        FrameNotifyParent(dialog, ACT_FACTOR_NOTIFY_CLOSE, nullptr, nullptr);
    }

    // Last position given to FrameMove. The starting value stands for not placed yet, so the first
    // call normally moves the frame.
    FramePoint m_centredAt{-1, -1};
};

// ---- the account choice -----------------------------------------------------------------

constexpr uint32_t FLAG_CHOSEN = 0x1, FLAG_TRANSACTION_ISSUED = 0x2;
constexpr uint32_t CHOOSE_TEXT_STYLES = 0x100, VIEW_STYLES = 0x20000, PAGE_STYLES = 0x18000;
constexpr uint32_t CHOOSE_BUTTON_STYLES = 0x20100;
constexpr uint32_t ITEM_NAME_STYLES = 0x20300;
constexpr uint32_t MSG_SET_SORT = 84;
constexpr uint32_t ITEM_DOUBLE_CLICK = ACT_CHOOSE_ITEM_NOTIFY_DOUBLE;
constexpr float ITEM_HEIGHT = 32, ITEM_MARGIN_Y = 2, ITEM_MARGIN_X = 17;

// Asks a list row for its account name. The array is cleared first, so a row that does not answer
// leaves it empty instead of holding the name from an earlier call.
void ItemName(uint32_t item, CArray<char16_t>* name) {
    name->Clear();
    FrameSendMsg(item, ACT_CHOOSE_ITEM_MSG_GET_NAME, nullptr, name);
}

// Lists the game accounts and reports the chosen name to the parent; it sends no request itself.
// The list is the page inside the scrolling view, and its rows are CChooseItem frames that keep
// their own name and are asked for it when needed.
class CChooseAccount : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr*, void*) {
        const uint32_t dialog = m_frameId;
        FrameCreate(dialog, CHOOSE_TEXT_STYLES, ACT_CHOOSE_CHILD_TEXT, CtlTextMlProc,
                    const_cast<char16_t*>(TextBuildCodedId(ACT_CHOOSE_TEXT)), u"TxtChoose");
        if (uint32_t view = FrameCreate(dialog, VIEW_STYLES, ACT_CHOOSE_CHILD_VIEW, UiCtlViewProc, nullptr,
                                        u"Accounts")) {
            const CtlViewPageSpec page{PAGE_STYLES, CtlFrameListSelectProc, nullptr};
            // The page has to be set before List is called below, since List returns the view's
            // page.
            CtlViewSetPage(view, &page);
            FrameSubclass(view, UiCtlBackgroundProc, 0);
        }
        FrameCreate(dialog, CHOOSE_BUTTON_STYLES, ACT_CHOOSE_CHILD_CANCEL, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_CANCEL)), u"BtnCancel");
        FrameCreate(dialog, CHOOSE_BUTTON_STYLES, ACT_CHOOSE_CHILD_CHOOSE, UiCtlBtnProc,
                    const_cast<char16_t*>(TextBuildCodedId(TEXT_OK)), u"BtnChoose");
        const uint32_t list = List();
        const char16_t* const* names = nullptr;
        uint32_t count = 0;
        GcPortalGetGameAccountList(&names, &count);
        if (list) {
            // The comparison is passed as a function pointer in the data parameter, before any row
            // is added.
            FrameSendMsg(list, MSG_SET_SORT, reinterpret_cast<void*>(&VnAcctNameCompare), nullptr);
            for (uint32_t i = 0; names && i < count; ++i) {
                char16_t name[ACT_ACCOUNT_NAME_CHARS + 1] = {};
                // Name i is cut to ACT_ACCOUNT_NAME_CHARS characters, the most that a row can
                // hold.
                CopyBounded(name, names[i], std::size(name));
                // The row's code is its index in the portal's list. The name lives only for this
                // pass of the loop, which is enough because the row copies it while being created.
                CtlFrameListAddItem(list, 0, i, ActChooseAcctItemProc, name);
            }
            uint32_t first = 0, firstCode = 0;
            // Asks the list for its first row rather than assuming code 0, since with a comparison
            // set the display order may differ from the order of adding.
            CtlFrameListGetRelatedItem(list, CTL_FRAMELIST_REL_FIRST, 0, &first, &firstCode);
            if (first)
                FrameSendMsg(list, 88, AsData(firstCode), nullptr);
        }
        // Without a list or accounts there is nothing to choose. Otherwise UpdateChoose decides
        // from the current selection.
        if (!list || !count)
            FrameEnable(Child(dialog, ACT_CHOOSE_CHILD_CHOOSE), 0);
        else
            UpdateChoose();
    }
    void OnLayout(Ui::CLayout* layout) override {
        using L = Ui::CLayout;
        const float m = FrameGetFontHeight(m_frameId);
        layout->BeginColumn(L::H_FILL, L::V_FILL, false);
        layout->AddFrame(ACT_CHOOSE_CHILD_TEXT, L::H_FILL, L::V_TOP, true);
        layout->AddSpace(m / 2, L::H_LEFT, L::V_TOP);
        layout->BeginRow(L::H_FILL, L::V_BOTTOM, true);
        layout->AddFrame(ACT_CHOOSE_CHILD_CHOOSE, L::H_RIGHT, L::V_BOTTOM, true);
        layout->AddSpace(m, L::H_RIGHT, L::V_BOTTOM);
        layout->AddFrame(ACT_CHOOSE_CHILD_CANCEL, L::H_RIGHT, L::V_BOTTOM, true);
        layout->End();
        layout->AddSpace(m / 2, L::H_LEFT, L::V_BOTTOM);
        // The view fills what is left, so it is added after the text, the button row and the
        // spaces that have their own height.
        layout->AddFrame(ACT_CHOOSE_CHILD_VIEW, L::H_FILL, L::V_FILL, true);
        layout->End();
    }
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void*) {
        switch (hdr->msgId) {
        case FRAME_MSG_CHILD_NOTIFY:
            OnChild(static_cast<const FrameMsgNotify*>(msg));
            break;
        case FRAME_MSG_RECT_CHANGED: {
            const auto* rc = static_cast<const FrameMsgRectChanged*>(msg);
            FrameRectF rect{0, 0, rc->clientWidth, rc->clientHeight};
            m_layout.Arrange(&rect);
            break;
        }
        default:
            break;
        }
    }

private:
    // The frame id of the list inside the view, or 0 when the view does not exist.
    uint32_t List() const {
        const uint32_t view = Child(m_frameId, ACT_CHOOSE_CHILD_VIEW);
        return view ? CtlViewGetPage(view) : 0;
    }
    // The list reports its selection as an item code, which is then turned into a frame id,
    // because messages go to frames. Returns 0 when nothing is selected.
    uint32_t Selected() const {
        const uint32_t list = List();
        uint32_t code = 0;
        if (!list || !CtlFrameListGetSelection(list, &code))
            return 0;
        return CtlFrameListGetItemFrameId(list, code);
    }
    // Enables Choose only while no choice has been made, a row is selected, and that row is not
    // the account whose name CharCli already holds. It must be called again whenever the selection
    // or m_flags changes.
    void UpdateChoose() {
        bool enable = !(m_flags & (FLAG_CHOSEN | FLAG_TRANSACTION_ISSUED));
        const uint32_t selected = Selected();
        enable = enable && selected;
        if (enable) {
            CArray<char16_t> name;
            ItemName(selected, &name);
            const CharCliAcctNameData* account = CharCliGetAccountNameData();
            // If either name is missing there is nothing to compare with, and the button stays
            // enabled.
            if (account && account->name && name.Count() &&
                !StrCmp(account->name, name.Ptr(), ACT_ACCOUNT_NAME_CHARS))
                enable = false;
        }
        FrameEnable(Child(m_frameId, ACT_CHOOSE_CHILD_CHOOSE), enable ? 1 : 0);
    }
    // Expects a selected row and no earlier choice. UpdateChoose keeps the button disabled when
    // that does not hold, and the asserts check it.
    void Choose() {
        ASSERT_TEXT(!(m_flags & FLAG_TRANSACTION_ISSUED), "!(m_flags & FLAG_TRANSACTION_ISSUED)");
        const uint32_t selected = Selected();
        ASSERT_TEXT(selected, "selected");
        const uint32_t nameFrame = Child(selected, ACT_CHOOSE_ITEM_CHILD_NAME);
        ASSERT_TEXT(nameFrame, "nameFrame");
        ItemName(selected, &m_chosen);
        // The parent gets a bare pointer, so the text needs a terminator. It is added only if the
        // array is empty or does not already end in one, as the rows' answers do.
        if (!m_chosen.Count() || m_chosen[m_chosen.Count() - 1])
            m_chosen.Add(0);
        // The flag is set before UpdateChoose, which then disables the button, so the choice
        // cannot be made twice.
        m_flags |= FLAG_TRANSACTION_ISSUED;
        UpdateChoose();
        // The pointer refers to the member array rather than a local one, so the name outlives
        // this call as long as the dialog exists and m_chosen is not changed.
        FrameNotifyParent(m_frameId, ACT_CHOOSE_NOTIFY_CHOSEN, m_chosen.Ptr(), nullptr);
    }
    void OnChild(const FrameMsgNotify* n) {
        switch (n->childCode) {
        case ACT_CHOOSE_CHILD_TEXT:
            if (n->notifyId == CTLTEXTML_NOTIFY_LINK_CLICKED && Value(n->data) == FIRST_LINK)
                UiOpenUrlId(ACT_FACTOR_URL_ID);
            break;
        case ACT_CHOOSE_CHILD_VIEW:
            if (n->notifyId == CTL_FRAMELIST_NOTIFY_ITEM) {
                // The list wraps a row's notification in its own: the data points to the row's
                // original record, and that one tells a double click from a single press.
                const auto* item = static_cast<const FrameMsgNotify*>(n->data);
                if (item && item->notifyId == ITEM_DOUBLE_CLICK) {
                    const uint32_t choose = Child(m_frameId, ACT_CHOOSE_CHILD_CHOOSE);
                    // A double click takes effect only while the button is enabled, so it is bound
                    // by the same conditions as a click on Choose.
                    if (choose && FrameIsEnabled(choose))
                        CtlSendMsg70(choose);
                }
            } else if (n->notifyId == CTL_FRAMELIST_NOTIFY_SELECT) {
                UpdateChoose();
            }
            break;
        case ACT_CHOOSE_CHILD_CANCEL:
            if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
                FrameNotifyParent(m_frameId, ACT_CHOOSE_NOTIFY_CANCEL, nullptr, nullptr);
            break;
        case ACT_CHOOSE_CHILD_CHOOSE:
            if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
                Choose();
            break;
        default:
            break;
        }
    }

    uint32_t m_flags = 0;
    CArray<char16_t> m_chosen;
};

// One row of the account list: a highlight behind a name. It reports presses to its parent and
// shows the selection state it is told about, but does not decide on the selection itself.
class CChooseItem : public CCtlInstance {
public:
    void OnCreate(const CtlMsgHdr*, void* createParam) {
        const auto* name = static_cast<const char16_t*>(createParam);
        // Copied because the creator's buffer is gone after this call; a null name leaves the row
        // empty.
        CopyBounded(m_name, name, std::size(m_name));
        if (uint32_t highlight = FrameCreate(m_frameId, FRAME_STYLE_FILL_PARENT, ACT_CHOOSE_ITEM_CHILD_HIGHLIGHT,
                                             GmCtlSelectionProc, nullptr, u"Highlight"))
            FrameSetDepth(highlight, -1);
        const uint32_t text = FrameCreate(m_frameId, ITEM_NAME_STYLES, ACT_CHOOSE_ITEM_CHILD_NAME, CtlTextProc,
                                          nullptr, u"Name");
        if (text) {
            FrameSendMsg(text, CTLTEXT_MSG_SET_PLAIN, m_name, nullptr);
            SetTextColor(text, COLOR_NORMAL);
            FrameSetMouseFlags(text, 0, 0xFFFFFFFF);
        }
    }
    void OnMsg(const CtlMsgHdr* hdr, void* msg, void* out) {
        const uint32_t item = m_frameId;
        switch (hdr->msgId) {
        case ACT_CHOOSE_ITEM_MSG_GET_NAME:
            if (auto* name = static_cast<CArray<char16_t>*>(out)) {
                name->Clear();
                // The terminator is counted as well: the name abc is returned as 4 characters.
                // CChooseAccount::Choose relies on this form but also copes without it.
                name->Append(m_name, unsigned(StrLen(m_name)) + 1);
            }
            break;
        case FRAME_MSG_MOUSE_DOWN: {
            const auto* mouse = static_cast<const FrameMsgMouse*>(msg);
            // The lowest bit of doubleClick selects the notification. A message without mouse data
            // counts as a single press.
            FrameNotifyParent(item, mouse && (mouse->doubleClick & 1) ? ACT_CHOOSE_ITEM_NOTIFY_DOUBLE
                                                                      : ACT_CHOOSE_ITEM_NOTIFY_PRESS,
                              nullptr, nullptr);
            break;
        }
        case FRAME_MSG_MOUSE_OVER:
            FrameSendMsg(Child(item, ACT_CHOOSE_ITEM_CHILD_HIGHLIGHT), GM_CTL_SELECTION_MSG_HOVER,
                         AsData(Value(msg) ? 1 : 0), nullptr);
            break;
        case CTL_FRAMELIST_ITEM_SELECTED:
        case CTL_FRAMELIST_ITEM_DESELECTED: {
            // Both messages share this code, so text colour and highlight always change together.
            const bool selected = hdr->msgId == CTL_FRAMELIST_ITEM_SELECTED;
            SetTextColor(Child(item, ACT_CHOOSE_ITEM_CHILD_NAME), selected ? COLOR_HIGHLIGHT : COLOR_NORMAL);
            FrameSendMsg(Child(item, ACT_CHOOSE_ITEM_CHILD_HIGHLIGHT), GM_CTL_SELECTION_MSG_SELECTED,
                         AsData(selected ? 1 : 0), nullptr);
            break;
        }
        case FRAME_MSG_RECT_CHANGED: {
            const auto* rc = static_cast<const FrameMsgRectChanged*>(msg);
            Place(Child(item, ACT_CHOOSE_ITEM_CHILD_NAME), ITEM_MARGIN_X, ITEM_MARGIN_Y,
                  rc->clientWidth - 2 * ITEM_MARGIN_X, rc->clientHeight - 2 * ITEM_MARGIN_Y);
            break;
        }
        case FRAME_MSG_MEASURE:
            if (auto* measure = static_cast<FrameMsgMeasure*>(msg); measure->size)
                *measure->size = {measure->availWidth, ITEM_HEIGHT};
            break;
        default:
            break;
        }
    }

    char16_t m_name[ACT_ACCOUNT_NAME_CHARS + 1] = {};
};

// The dialog classes name CtlDefDlgProc as their base.
template <class T>
int DialogProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    // The base query is answered here and does not reach the class instance; all other messages go
    // on to it. CValidation and CChangeEmail use this route, while the other three classes go
    // directly through CtlInstanceProc.
    if (hdr->msgId == FRAME_MSG_GET_BASE) {
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlDefDlgProc;
        return FrameDefProc(hdr, msg, out);
    }
    return UiCtlInstanceProc<T>(hdr, msg, out);
}

}  // namespace actdialogs

int ActCtlChangeEmailProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return actdialogs::DialogProc<actdialogs::CChangeEmail>(hdr, msg, out);
}

int ActDlgValidationErrorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return actdialogs::DialogProc<actdialogs::CValidation>(hdr, msg, out);
}

int ActDlgChooseAcctProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<actdialogs::CChooseAccount>(hdr, msg, out);
}

// CChooseAccount passes this procedure to the list for each row, with the account name as creation
// parameter.
int ActChooseAcctItemProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<actdialogs::CChooseItem>(hdr, msg, out);
}

int ActDlgSecondFactorProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    return CtlInstanceProc<actdialogs::CSecondFactor>(hdr, msg, out);
}
