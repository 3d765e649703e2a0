#include "qv/ui/account/uilogin.h"

#include <cstring>

#include "base/rtl/log.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctledit.h"
#include "engine/event/event.h"
#include "engine/frame/frame.h"
#include "engine/text/text.h"
#include "qv/net/cli/gcportal.h"
#include "qv/net/cli/lscli.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actfrlogin.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictledit.h"
#include "qv/ui/uidialog.h"

namespace {

constexpr uint32_t BUTTON_STYLES = 0x224000;  // framed, Enter, wide
constexpr unsigned PASSWORD_CHARS = 256;

uint32_t s_waiting;  // the form whose login is under way

// Overwrites a buffer that held a secret so the compiler keeps the writes.
void Wipe(char16_t* buffer, size_t chars) {
    volatile char16_t* p = buffer;
    for (size_t i = 0; i < chars; ++i)
        p[i] = 0;
}

void OnLoginEvent(const EventHdr* hdr, const void* data);

// The boxes and the button. They take nothing while an error is shown over
// them (the error dialog is the form's own child: the form stays enabled).
void EnableEntry(uint32_t form, bool enable) {
    for (uint32_t code : {UI_LOGIN_CHILD_EMAIL, UI_LOGIN_CHILD_PASSWORD, UI_LOGIN_CHILD_LOGIN})
        FrameEnable(FrameGetChild(form, code), enable);
}

void EndWait() {
    if (s_waiting)
        EventUnregisterHandler(EVENT_MESSAGE, OnLoginEvent);
    s_waiting = 0;
}

void SignIn(uint32_t form, const char16_t* email, const char16_t* password, const char16_t* character) {
    if (s_waiting && s_waiting != form)
        return;
    if (!s_waiting)
        EventRegisterHandler(EVENT_MESSAGE, OnLoginEvent, 0);
    s_waiting = form;
    FrameEnable(form, 0);
    GcLogin(email, password, character && character[0] ? character : nullptr, nullptr);
}

void OnLoginEvent(const EventHdr* hdr, const void* data) {
    if (hdr->bytes < sizeof(EventDataMessage))
        return;
    const auto* message = static_cast<const EventDataMessage*>(data);
    if (message->code != GC_EVENT_LOGIN)
        return;
    const uint32_t form = s_waiting;
    EndWait();
    if (!form || !FrameIsValid(form))
        return;
    FrameEnable(form, 1);
    if (message->bytes < sizeof(GcLoginRecord) ||
        hdr->bytes < sizeof(EventDataMessage) + sizeof(GcLoginRecord)) {
        LogMsg(2, "Login: a reply of %u bytes is too short", message->bytes);
        return;
    }
    GcLoginRecord reply;
    std::memcpy(&reply, message + 1, sizeof reply);
    if (reply.error == 0) {
        FrameNotifyParent(form, UI_LOGIN_NOTIFY_DONE, &reply, nullptr);
        return;
    }
    UiLoginFormShowError(form, &reply);
}

void OnLoginButton(uint32_t form) {
    char16_t email[GC_EMAIL_CHARS];
    char16_t password[PASSWORD_CHARS];
    CtlEditGetText(FrameGetChild(form, UI_LOGIN_CHILD_EMAIL), GC_EMAIL_CHARS, email);
    const uint32_t passwordEdit = FrameGetChild(form, UI_LOGIN_CHILD_PASSWORD);
    CtlEditGetText(passwordEdit, PASSWORD_CHARS, password);
    CtlEditSetText(passwordEdit, u"");
    SignIn(form, email, password, nullptr);
    Wipe(password, PASSWORD_CHARS);
}

// Gives the key focus to the box the player types in next: the e-mail box
// while it is empty, else the password box. A form not yet placed on the
// screen refuses it (true when given).
bool FocusEntry(uint32_t form) {
    const uint32_t email = FrameGetChild(form, UI_LOGIN_CHILD_EMAIL);
    char16_t first[2] = {};
    CtlEditGetText(email, 2, first);
    const uint32_t box = first[0] ? FrameGetChild(form, UI_LOGIN_CHILD_PASSWORD) : email;
    return box && (FrameGetKeyFocus() == box || FrameSetKeyFocus(box));
}

// Gives the entry focus now, or, while the form cannot take it (not yet
// placed on the screen, or a closing dialog still to hand back the keys),
// at the next frame's render message, which comes after its layout pass:
// the form hears those until the focus is given.
void AskEntryFocus(uint32_t form, bool now) {
    if (now && FocusEntry(form))
        FrameUnregisterMsg(form, FRAME_MSG_RENDER);
    else
        FrameRegisterMsg(form, FRAME_MSG_RENDER);
}

// Tab goes round the two boxes.
void OnTab(uint32_t form, uint32_t childCode) {
    const uint32_t next = childCode == UI_LOGIN_CHILD_EMAIL ? UI_LOGIN_CHILD_PASSWORD : UI_LOGIN_CHILD_EMAIL;
    FrameSetKeyFocus(FrameGetChild(form, next));
}

void Build(uint32_t form, const char16_t* accountName) {
    const uint32_t email = FrameCreate(form, 0, UI_LOGIN_CHILD_EMAIL, UiCtlEditProc, nullptr, u"EdtEmail");
    if (accountName)
        CtlEditSetText(email, accountName);
    FrameCreate(form, CTL_EDIT_STYLE_PASSWORD, UI_LOGIN_CHILD_PASSWORD, UiCtlEditProc, nullptr, u"EdtPassword");
    FrameCreate(form, BUTTON_STYLES, UI_LOGIN_CHILD_LOGIN, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(UI_LOGIN_TEXT_BUTTON)), u"BtnLogin");
    FrameApplyForm(form, u"UiLoginForm");
}

}  // namespace

void UiLoginErrorRecord(const GcLoginRecord* reply, UiErrorRecord* record) {
    *record = UiErrorRecord{};
    record->code = reply->error;
    record->address = reply->address;
    record->region = int32_t(reply->homeRegion);
    record->detail0 = int16_t(reply->portalStatus[0]);
    record->detail1 = reply->portalStatus[1];
    record->detail2 = reply->portalStatus[2];
    record->detail3 = int16_t(reply->portalStatus[3]);
    record->text = reply->extra;
    record->textChars = GC_NAME_CHARS;
}

void UiLoginFormSubmit(uint32_t formId, const char16_t* password) {
    if (!FrameIsValid(formId))
        return;
    char16_t email[GC_EMAIL_CHARS] = {};
    CtlEditGetText(FrameGetChild(formId, UI_LOGIN_CHILD_EMAIL), GC_EMAIL_CHARS, email);
    const char16_t* character = ParamGetString(PARAM_STRING_CHARACTER);
    if (!character || !character[0])
        character = PrefGetString(PREF_STRING_SECURITY_CHARACTER_NAME);
    SignIn(formId, email, password ? password : u"", character);
}

void UiLoginFormShowError(uint32_t formId, const GcLoginRecord* reply) {
    UiErrorRecord record;
    UiLoginErrorRecord(reply, &record);
    if (uint32_t old = FrameGetChild(formId, UI_LOGIN_CHILD_ERROR))
        FrameDestroy(old);
    if (UiShowError(formId, UI_LOGIN_CHILD_ERROR, UI_ERROR_KIND_LOGIN, &record))
        EnableEntry(formId, false);
}

int UiLoginFormProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_CREATE:
        Build(hdr->frameId, static_cast<const char16_t*>(static_cast<FrameMsgCreate*>(msg)->createParam));
        AskEntryFocus(hdr->frameId, true);
        break;
    case FRAME_MSG_SHOW:
        if (msg)
            AskEntryFocus(hdr->frameId, true);
        break;
    case FRAME_MSG_KEY_FOCUS:
        // The form itself holds nothing to type in: the focus goes on to a box.
        if (static_cast<const FrameMsgKeyFocus*>(msg)->focus)
            AskEntryFocus(hdr->frameId, true);
        break;
    case FRAME_MSG_RENDER:
        AskEntryFocus(hdr->frameId, true);
        break;
    case FRAME_MSG_DESTROY:
        if (s_waiting == hdr->frameId)
            EndWait();
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* notify = static_cast<const FrameMsgNotify*>(msg);
        if (notify->childCode == UI_LOGIN_CHILD_LOGIN && notify->notifyId == CTLBTN_NOTIFY_CLICKED) {
            OnLoginButton(hdr->frameId);
            return 0;
        }
        if ((notify->childCode == UI_LOGIN_CHILD_EMAIL || notify->childCode == UI_LOGIN_CHILD_PASSWORD) &&
            notify->notifyId == CTL_EDIT_NOTIFY_TAB) {
            OnTab(hdr->frameId, notify->childCode);
            return 0;
        }
        // The login dialog of a refused password signed in: so did this form.
        if (notify->childCode == UI_LOGIN_CHILD_ERROR && notify->notifyId == UI_DIALOG_NOTIFY_CONFIRM &&
            notify->data) {
            FrameNotifyParent(hdr->frameId, UI_LOGIN_NOTIFY_DONE, notify->data, nullptr);
            return 0;
        }
        // The error was read and closes: the player types again, in the box
        // to fill (the password box once an account is named), whichever
        // box had the keys before; the dialog hands them back as it goes.
        if (notify->childCode == UI_LOGIN_CHILD_ERROR &&
            (notify->notifyId == UI_DIALOG_NOTIFY_OK || notify->notifyId == UI_DIALOG_NOTIFY_CONFIRM)) {
            EnableEntry(hdr->frameId, true);
            AskEntryFocus(hdr->frameId, false);
            return 0;
        }
        break;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

namespace {

constexpr char16_t LOGIN_DIALOG_FORM[] = u"ActDlgLogin";
const ActLoginDone* s_raising;  // the login dialog's own notification on its way up

// The form's completion (the login result alone) goes up as the dialog's:
// {result, e-mail status}.
bool RaiseDone(uint32_t dialog, const FrameMsgNotify* notify, int* consumed) {
    if (notify->notifyId != UI_LOGIN_NOTIFY_DONE || !notify->data || notify->data == s_raising)
        return false;
    if (consumed)
        *consumed = 1;
    ActLoginDone done{static_cast<const GcLoginRecord*>(notify->data), 0};
    s_raising = &done;
    FrameNotifyParent(dialog, UI_LOGIN_NOTIFY_DONE, &done, nullptr);
    s_raising = nullptr;
    return true;
}

void ClearBox(uint32_t dialog, uint32_t code) {
    if (uint32_t box = FrameGetChild(dialog, code))
        CtlEditSetText(box, u"");
}

}  // namespace

int ActDlgLoginProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = UiLoginFormProc;
        break;
    case FRAME_MSG_CREATE: {
        const int result = FrameDefProc(hdr, msg, out);
        FrameApplyForm(hdr->frameId, LOGIN_DIALOG_FORM);
        return result;
    }
    case FRAME_MSG_NOTIFY:
        if (RaiseDone(hdr->frameId, static_cast<const FrameMsgNotify*>(msg), static_cast<int*>(out)))
            return 0;
        break;
    case ACT_DLG_LOGIN_MSG_SUBMIT:
        UiLoginFormSubmit(hdr->frameId, static_cast<const char16_t*>(msg));
        return 0;
    case ACT_DLG_LOGIN_MSG_CLEAR:
        ClearBox(hdr->frameId, UI_LOGIN_CHILD_PASSWORD);
        ClearBox(hdr->frameId, UI_LOGIN_CHILD_EMAIL);
        return 0;
    case ACT_DLG_LOGIN_MSG_CLEAR_PASSWORD:
        ClearBox(hdr->frameId, UI_LOGIN_CHILD_PASSWORD);
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
