/*
 * Runs the login and re-authentication screens as frame procedures: messages build child controls,
 * gather an account, password and character name, hand them to GcLogin and turn the answer into a
 * parent notification or an error box. The account box keeps a domain suffix label beside the
 * typed text, and the account control reports completeness up through a list wrapper to the
 * dialog, which enables its button by it. Submitting empties the password box, disables the dialog
 * and puts up a wait child, whose presence blocks a second submit. The result arrives later as a
 * posted event, and a complete one removes the wait child before its error code is acted on.
 */
#include "qv/ui/account/uilogin.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/path.h"
#include "base/os/win32/install/install.h"
#include "base/rtl/log.h"
#include "base/rtl/path.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctldroplist.h"
#include "engine/controls/ctledit.h"
#include "engine/controls/ctlframelist.h"
#include "engine/controls/ctlmsgbox.h"
#include "engine/frame/frame.h"
#include "engine/sound/snd.h"
#include "engine/text/text.h"
#include "engine/text/textname.h"
#include "net/diaglib/diag.h"
#include "qv/char/charcli.h"
#include "qv/chat/chat.h"
#include "qv/friend/friend.h"
#include "qv/mission/missioncli.h"
#include "qv/net/cli/gcportal.h"
#include "qv/net/cli/lscli.h"
#include "qv/param/param.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actfrlogin.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictledit.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uidialog.h"
#include "qv/ui/uistart.h"

namespace {

// ---- shared ------------------------------------------------------------------------------

constexpr uint32_t COLOR_LINK = 0xFFFFEAB8, COLOR_LINK_HOVER = 0xFFFFF5DF;
constexpr uint32_t COLOR_SUFFIX = 0x60FFFFFF;
constexpr uint32_t TEXT_LINE = 8;
constexpr int32_t CODE_CANCELLED = 1, CODE_RELOGIN = 8, CODE_AUTH_11 = 11, CODE_SHOWN_AS_247 = 3039;
constexpr int32_t CODE_247 = 247;
constexpr uint32_t CANCEL_LOGIN = 1;
constexpr uint32_t LANGUAGE_KOREAN = 1, LANGUAGE_CHINESE_TRADITIONAL = 6, LANGUAGE_CHINESE_SIMPLIFIED = 7,
                   LANGUAGE_JAPANESE = 8;
// Has no entry in SUFFIXES, so ActAccountSuffix answers null for it and UpdateSuffix removes the
// label. It also marks a new label that has no text yet.
constexpr uint32_t SUFFIX_NONE = 7;
// No territory chosen yet. ActAccountSuffixCode tests for 1 and 2 only, so 3 falls through to the
// language and the login territory, just as 0 does.
constexpr uint32_t CHOICE_NONE = 3;

uint32_t Sub(uint32_t frame, uint32_t code) {
    return FrameGetChild(frame, code);
}

// A child that is absent or already being destroyed is passed over, so callers can ask for removal
// without knowing the child's state.
void DestroySub(uint32_t frame, uint32_t code) {
    if (uint32_t child = Sub(frame, code))
        if (FrameIsValid(child) && !FrameIsDestroying(child))
            FrameDestroy(child);
}

uintptr_t Value(const void* data) {
    return reinterpret_cast<uintptr_t>(data);
}

void* AsData(uintptr_t value) {
    return reinterpret_cast<void*>(value);
}

// Answers -1 when the status call fails, and sets it again in case the call wrote something first.
// -1 matches no territory case, so the callers end in their default branches.
int32_t LoginTerritory() {
    int32_t territory = -1;
    if (GcGetWelcomeStatus(&territory) != 0)
        territory = -1;
    return territory;
}

// A terminated copy of at most chars - 1 characters of outside text.
void CopyBounded(char16_t* dest, const char16_t* source, size_t chars) {
    // One place is kept for the terminator: with chars 5 the loop stops after at most 4 characters
    // and dest[4] is the last place written. chars must be at least 1, since the terminator is
    // written even for an empty source.
    size_t n = 0;
    while (n + 1 < chars && source[n])
        ++n;
    std::memcpy(dest, source, n * sizeof(char16_t));
    dest[n] = 0;
}

// The login result of a client event, copied out; false (with a log line)
// for a record of the wrong size.
bool ReadResult(const FrameMsgPosted* posted, GcLoginRecord* result) {
    // Only an absent or short payload is refused; bytes past the record are left unread. The copy
    // gives the caller a record that no longer depends on the posted data.
    if (!posted->data || posted->bytes < sizeof(GcLoginRecord)) {
        LogMsg(2, "Login: a login result of %u bytes ignored (%u expected)", posted->bytes,
               unsigned(sizeof(GcLoginRecord)));
        return false;
    }
    std::memcpy(result, posted->data, sizeof *result);
    return true;
}

// The check of ReadResult for a single 32-bit value. On false the caller's value is left as it
// was.
bool ReadWord(const FrameMsgPosted* posted, uint32_t* value) {
    if (!posted->data || posted->bytes < sizeof *value) {
        LogMsg(2, "Login: client event %u of %u bytes ignored", posted->code, posted->bytes);
        return false;
    }
    std::memcpy(value, posted->data, sizeof *value);
    return true;
}

// Starts from 0, so a login control that gives no answer counts as incomplete and the button stays
// disabled.
uint32_t Completeness(uint32_t login) {
    uint32_t complete = 0;
    FrameSendMsg(login, ACT_LOGIN_MSG_IS_COMPLETE, nullptr, &complete);
    return complete;
}

// An error box still open under the same child code is removed first, so that the code leads to
// the new box alone when its answer comes back.
void ShowLoginError(uint32_t parent, uint32_t code, const GcLoginRecord* result) {
    UiErrorRecord record;
    UiLoginErrorRecord(result, &record);
    DestroySub(parent, code);
    UiShowError(parent, code, UI_ERROR_KIND_LOGIN, &record);
}

// A text button of the dialog's links: the link colours and the bullet.
uint32_t CreateLinkButton(uint32_t parent, uint32_t code, FrameProc proc, void* param, const char16_t* name) {
    const uint32_t button = FrameCreate(parent, 0, code, proc, param, name);
    if (!button)
        return 0;
    uint32_t color = COLOR_LINK, hover = COLOR_LINK_HOVER;
    FrameSendMsg(button, CTLTEXTBTN_MSG_SET_COLOR, &color, nullptr);
    FrameSendMsg(button, CTLTEXTBTN_MSG_SET_HOVER_COLOR, &hover, nullptr);
    FrameSubclass(button, UiArtBulletProc, 0);
    return button;
}

// The default proc serves the plain labels. The security description passes CtlTextMlProc instead,
// because OnAccountChild acts on clicks on a link in it.
uint32_t CreateText(uint32_t parent, uint32_t styles, uint32_t code, uint32_t textId, int32_t textStyle,
                    const char16_t* name, FrameProc proc = CtlTextProc) {
    const uint32_t text =
        FrameCreate(parent, styles, code, proc, const_cast<char16_t*>(TextBuildCodedId(textId)), name);
    if (text)
        FrameSetTextStyle(text, textStyle);
    return text;
}

// ---- the account box ---------------------------------------------------------------------

constexpr uint32_t ACCOUNT_BOX_STYLES = CTL_EDIT_STYLE_NO_WHITESPACE;
constexpr uint32_t SUFFIX_LABEL = 0;
constexpr uint32_t SUFFIX_LABEL_STYLES = uint32_t(FRAME_STYLE_PARENT_LAYOUT) | CTLTEXT_STYLE_VCENTER;
constexpr uint32_t EMAIL_CHAR_MODE = 4;

struct Suffix {
    uint32_t code;
    const char16_t* text;
};
// Looked up by code, not by position: the codes leave out 2, so an index into this table is not a
// suffix code.
constexpr Suffix SUFFIXES[] = {
    {1, u"@dravik"}, {3, u"@dvtaiwan"}, {4, u"@dvjapan"}, {5, u"@china-ct"}, {6, u"@china-cnc"},
};

// Lives in the frame's param slot from create to destroy. It holds the last territory sent to the
// box, since the suffix must be worked out again at each edit or change of language.
struct AccountBox {
    uint32_t choice = CHOICE_NONE;
};

AccountBox* Box(const FrameMsgHdr* hdr) {
    return reinterpret_cast<AccountBox*>(*hdr->param);
}

// Terminated before the read, so the caller gets a valid empty string even if the box writes
// nothing.
void TypedText(uint32_t box, char16_t (&text)[ACT_LOGIN_ACCOUNT_CHARS + 1]) {
    text[0] = 0;
    CtlEditGetText(box, ACT_LOGIN_ACCOUNT_CHARS + 1, text);
}

// Puts the label 4 units behind the typed text and gives it the rest of the box. In a box 200
// wide, text measuring 60 puts the label at 64 with a width of 136; text measuring 250 would leave
// -54, so the width is held at 1.
void PlaceSuffix(uint32_t box) {
    const uint32_t label = Sub(box, SUFFIX_LABEL);
    if (!label)
        return;
    char16_t text[ACT_LOGIN_ACCOUNT_CHARS + 1];
    TypedText(box, text);
    const FrameRectF client = FrameGetClientRect(box);
    const float height = client.y1 - client.y0;
    // Far wider than a box, so the text is measured at its full length instead of being limited to
    // the visible width. Empty text is not measured and counts as 0.
    FrameRectF room{0, 0, 100000, height};
    const float width = text[0] ? FrameMeasureText(box, text, UINT32_MAX, &room, 0, FRAME_TEXT_STYLE_DEFAULT, 0,
                                                   nullptr).w
                                : 0;
    const float x = width + 4;
    FrameSetPosition(label, {x, 0}, {std::max(1.0f, client.x1 - client.x0 - x), height});
}

// An @ in the typed text means a whole address was given, so the code becomes SUFFIX_NONE and the
// label goes. Otherwise the code comes from the choice, the language and the login territory, and
// the label is created when first needed. The label's user data holds the code it shows; when that
// is unchanged nothing is rewritten, unless forced is set.
void UpdateSuffix(uint32_t box, AccountBox* record, bool forced) {
    char16_t text[ACT_LOGIN_ACCOUNT_CHARS + 1];
    TypedText(box, text);
    const uint32_t code = StrChr(text, u'@') ? SUFFIX_NONE
                                             : ActAccountSuffixCode(record->choice, TextGetLanguage(),
                                                                    LoginTerritory());
    const char16_t* suffix = ActAccountSuffix(code);
    if (!suffix) {
        DestroySub(box, SUFFIX_LABEL);
        return;
    }
    uint32_t label = Sub(box, SUFFIX_LABEL);
    if (!label) {
        label = FrameCreate(box, SUFFIX_LABEL_STYLES, SUFFIX_LABEL, CtlTextProc, nullptr, u"Suffix");
        if (!label)
            return;
        FrameSetUserData(label, SUFFIX_NONE);
        uint32_t color = COLOR_SUFFIX;
        FrameSendMsg(label, CTLTEXT_MSG_SET_COLOR, &color, nullptr);
    } else if (FrameGetUserData(label) == code && !forced) {
        return;
    }
    CtlTextSetCodedText(label, TextBuildCoded(TEXT_LINE, {{TEXT_PARAM_STR1, suffix}}));
    // Must follow the text, because ACT_EDIT_ACCOUNT_MSG_GET_FULL reads this code to append the
    // very suffix that is on screen.
    FrameSetUserData(label, code);
    PlaceSuffix(box);
}

// Marks the characters an e-mail address may not hold.
void MarkText(uint32_t box) {
    char16_t text[ACT_LOGIN_ACCOUNT_CHARS + 1];
    TypedText(box, text);
    // Only the first count entries are filled. The record carries count with the array, so the
    // unset rest is outside what it describes.
    uint32_t marks[ACT_LOGIN_ACCOUNT_CHARS];
    uint32_t count = 0;
    for (; count < ACT_LOGIN_ACCOUNT_CHARS && text[count]; ++count) {
        // Capitals are tested as their lower-case letters, so A gets the same verdict as a. Only
        // this copy is folded; the box keeps the text as typed.
        char16_t c = text[count];
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
        marks[count] = GmValidateEmailChar(c, EMAIL_CHAR_MODE) ? 0 : 1;
    }
    CtlEditMarks record{count, marks};
    FrameSendMsg(box, CTLEDIT_MSG_SET_MARKS, &record, nullptr);
}

// PlaceSuffix is needed even when UpdateSuffix finds the same code: one more typed letter leaves
// the suffix text alone but moves the point where it has to start.
void OnAccountChanged(uint32_t box, AccountBox* record) {
    MarkText(box);
    UpdateSuffix(box, record, false);
    PlaceSuffix(box);
    FrameRequestLayout(box);
}

// ---- the account control -----------------------------------------------------------------

constexpr uint32_t CHECKBOX_STYLES = CTLBTN_STYLE_CHECKBOX;
constexpr uint32_t LABEL_STYLES = CTLTEXT_STYLE_VCENTER;
constexpr uint32_t PASSWORD_STYLES = CTL_EDIT_STYLE_PASSWORD;
constexpr uint32_t SECURITY_STYLES = 0x92E000;
constexpr uint32_t URL_SECURITY = 15;
constexpr char16_t ACCOUNT_FORM[] = u"ActCtlLogin";
constexpr FrameSize ACCOUNT_SIZE{380, 216};
// As wide as ACCOUNT_SIZE and 46 units taller (262 - 216), which is the share left for the header
// row.
constexpr FrameSize LOGIN_CONTROL_SIZE{380, 262};

struct AccountControl {
    uint32_t pendingFocus = 0;  // the box to focus at the next frame's render
};

AccountControl* Account(const FrameMsgHdr* hdr) {
    return reinterpret_cast<AccountControl*>(*hdr->param);
}

// Two characters are enough, one for the text and one for the terminator. The zeroed buffer makes
// a box that writes nothing count as empty.
bool BoxEmpty(uint32_t box) {
    char16_t first[2] = {};
    CtlEditGetText(box, 2, first);
    return !first[0];
}

// The style is one of the FIXED bits. While it is set the field keeps its prefilled text and stays
// disabled, so code that enables, clears or focuses a field asks here first.
bool FieldOpen(uint32_t control, uint32_t style) {
    return !FrameTestStyles(control, style);
}

// Answers 1 when a login can be tried: the account box has text and so has the password box. A
// backslash in the full account name stands in for the password, so "a\b" with no password gives 1
// while "ab" gives 0. An empty account box gives 0 before anything else is looked at.
uint32_t IsComplete(uint32_t control) {
    const uint32_t account = Sub(control, ACT_LOGIN_CHILD_ACCOUNT);
    if (BoxEmpty(account))
        return 0;
    if (!BoxEmpty(Sub(control, ACT_LOGIN_CHILD_PASSWORD)))
        return 1;
    char16_t full[ACT_LOGIN_ACCOUNT_CHARS] = {};
    FrameSendMsg(account, ACT_EDIT_ACCOUNT_MSG_GET_FULL, AsData(ACT_LOGIN_ACCOUNT_CHARS), full);
    return StrChr(full, u'\\') ? 1 : 0;
}

// The 0 or 1 travels in the data pointer itself, not behind it; the dialogs turn it back with
// Value and compare it with 1.
void NotifyCompleteness(uint32_t control) {
    FrameNotifyParent(control, ACT_LOGIN_NOTIFY_CHANGED, AsData(IsComplete(control)), nullptr);
}

// Gives the key focus to a box now and makes sure of it at the next
// frame's render (a control not yet placed refuses it, and a closing
// dialog hands the keys back as it goes), unless by then a dialog opened
// over the control holds the keys.
void FocusBox(uint32_t control, AccountControl* record, uint32_t code) {
    const uint32_t box = Sub(control, code);
    if (!box || !record)
        return;
    FrameSetKeyFocus(box);
    // The child code is kept, not the frame id, and looked up again at render, so a box destroyed
    // in between is found missing instead of being used.
    record->pendingFocus = code;
    FrameRegisterMsg(control, FRAME_MSG_RENDER);
}

// Runs once per request: the registration and the pending code are cleared first, and only a
// refused focus sets them again. A box that is gone, or disabled anywhere up its tree, ends the
// attempt for good.
void OnRenderFocus(uint32_t control, AccountControl* record) {
    FrameUnregisterMsg(control, FRAME_MSG_RENDER);
    const uint32_t box = Sub(control, record->pendingFocus);
    record->pendingFocus = 0;
    if (!box || !FrameIsEnabledInTree(box))
        return;
    // The walk climbs from the present focus to the root. A popup that holds the control, such as
    // the re-authentication dialog around its own login control, does not stop the focus; a popup
    // that neither is the control nor contains it does.
    const uint32_t focus = FrameGetKeyFocus();
    if (focus == box)
        return;
    // A dialog opened over the control keeps the keys.
    for (uint32_t walk = focus; walk; walk = FrameGetParent(walk))
        if (FrameTestStyles(walk, FRAME_STYLE_POPUP) && !FrameIsAncestorOf(walk, control) && walk != control)
            return;
    // Refused once more, so the code goes back and the next render tries again. This repeats until
    // the box accepts or one of the tests above gives up.
    if (!FrameSetKeyFocus(box)) {
        record->pendingFocus = FrameGetCode(box);
        FrameRegisterMsg(control, FRAME_MSG_RENDER);
    }
}

// The account box while it is empty, else the password box; a fixed
// account box is never the one (it takes no keys).
void FocusEntry(uint32_t control, AccountControl* record) {
    const uint32_t account = Sub(control, ACT_LOGIN_CHILD_ACCOUNT);
    const bool accountFirst = BoxEmpty(account) && FieldOpen(control, ACT_LOGIN_STYLE_ACCOUNT_FIXED);
    FocusBox(control, record, accountFirst ? ACT_LOGIN_CHILD_ACCOUNT : ACT_LOGIN_CHILD_PASSWORD);
}

// Unlike FocusEntry this picks the account box even when it already holds text, so that a wrong
// name can be corrected. With a fixed account the password box takes its place.
void FocusAccount(uint32_t control, AccountControl* record) {
    FocusBox(control, record,
             FieldOpen(control, ACT_LOGIN_STYLE_ACCOUNT_FIXED) ? ACT_LOGIN_CHILD_ACCOUNT : ACT_LOGIN_CHILD_PASSWORD);
}

void ClearPassword(uint32_t control) {
    // The box zeroes its own buffer as its text is replaced.
    if (uint32_t box = Sub(control, ACT_LOGIN_CHILD_PASSWORD))
        CtlEditSetText(box, u"");
}

// Creates the labels and boxes, fills in the prefill, closes the fixed fields, and then sets the
// focus and applies the form once the children exist. The prefill strings are read only during
// this call.
void BuildAccountControl(uint32_t control, AccountControl* record, const ActLoginPrefill* prefill) {
    CreateText(control, LABEL_STYLES, ACT_LOGIN_CHILD_ACCOUNT_TEXT, 171, 8, u"TxtAccount");
    const uint32_t account =
        FrameCreate(control, 0, ACT_LOGIN_CHILD_ACCOUNT, ActEditAccountProc, nullptr, u"EditAccount");
    if (!FrameTestStyles(control, ACT_LOGIN_STYLE_NO_REMEMBER)) {
        const uint32_t remember = FrameCreate(control, CHECKBOX_STYLES, ACT_LOGIN_CHILD_REMEMBER, UiCtlBtnProc,
                                              const_cast<char16_t*>(TextBuildCodedId(89051)), u"BtnRemember");
        if (remember && PrefGetFlag(ACT_LOGIN_PREF_REMEMBER))
            FrameSendMsg(remember, CTLBTN_MSG_SET_CHECKED, AsData(1), nullptr);
    }
    CreateText(control, LABEL_STYLES, ACT_LOGIN_CHILD_PASSWORD_TEXT, 172, 8, u"TxtPassword");
    const uint32_t password =
        FrameCreate(control, PASSWORD_STYLES, ACT_LOGIN_CHILD_PASSWORD, UiCtlEditProc, nullptr, u"EditPassword");
    // The same size as the buffer FillCredentials reads the password into; change the two
    // together.
    CtlSendValue74(password, ACT_LOGIN_PASSWORD_BOX_CHARS + 1);
    CreateText(control, LABEL_STYLES, ACT_LOGIN_CHILD_SECURITY_TITLE, 89049, 8, u"TxtSecurityTitle");
    CreateText(control, LABEL_STYLES, ACT_LOGIN_CHILD_SECURITY_DESC, 89050, 0, u"TxtSecurityDesc",
               CtlTextMlProc);
    const uint32_t security =
        FrameCreate(control, SECURITY_STYLES, ACT_LOGIN_CHILD_SECURITY, UiCtlEditProc, nullptr, u"EditSecurity");
    CtlSendValue74(security, ACT_LOGIN_SECURITY_CHARS + 1);
    const bool prefilled = prefill->account && prefill->account[0];
    if (prefilled)
        CtlEditSetText(account, prefill->account);
    if (prefill->securityName && prefill->securityName[0])
        CtlEditSetText(security, prefill->securityName);
    // A fixed box is disabled here and skipped later in OnAccountEnable, which together keep it
    // closed for the life of the control.
    if (!FieldOpen(control, ACT_LOGIN_STYLE_ACCOUNT_FIXED))
        FrameEnable(account, 0);
    if (!FieldOpen(control, ACT_LOGIN_STYLE_SECURITY_FIXED))
        FrameEnable(security, 0);
    // The starting focus depends on the prefill: with an account name given, only the password is
    // left to type.
    FocusBox(control, record, prefilled ? ACT_LOGIN_CHILD_PASSWORD : ACT_LOGIN_CHILD_ACCOUNT);
    FrameApplyForm(control, ACCOUNT_FORM);
}

// Passes the control's state on to its boxes. The fixed ones are left out, as enabling them here
// would open a field that must stay closed. On enabling, the keys go to the box still to be
// filled.
void OnAccountEnable(uint32_t control, AccountControl* record) {
    const int enabled = FrameIsEnabled(control) ? 1 : 0;
    if (FieldOpen(control, ACT_LOGIN_STYLE_ACCOUNT_FIXED))
        FrameEnable(Sub(control, ACT_LOGIN_CHILD_ACCOUNT), enabled);
    FrameEnable(Sub(control, ACT_LOGIN_CHILD_PASSWORD), enabled);
    if (FieldOpen(control, ACT_LOGIN_STYLE_SECURITY_FIXED))
        FrameEnable(Sub(control, ACT_LOGIN_CHILD_SECURITY), enabled);
    if (enabled) {
        FocusEntry(control, record);
    } else {
        // Keys held by a box inside the control are given up, because that box is now disabled.
        // Focus anywhere else is not touched.
        const uint32_t focus = FrameGetKeyFocus();
        if (focus && FrameIsAncestorOf(control, focus))
            FrameSetKeyFocus(0);
    }
}

// Tab runs account, password, security name and back to account, leaving out disabled boxes. With
// the account fixed it alternates between password and security name; with both fixed the password
// box is its own target, so nothing moves.
void OnAccountTab(uint32_t control, AccountControl* record, uint32_t from) {
    const bool account = FrameIsEnabled(Sub(control, ACT_LOGIN_CHILD_ACCOUNT));
    const bool security = FrameIsEnabled(Sub(control, ACT_LOGIN_CHILD_SECURITY));
    uint32_t to = from;
    switch (from) {
    case ACT_LOGIN_CHILD_ACCOUNT:
        to = ACT_LOGIN_CHILD_PASSWORD;
        break;
    case ACT_LOGIN_CHILD_PASSWORD:
        to = security ? ACT_LOGIN_CHILD_SECURITY : account ? ACT_LOGIN_CHILD_ACCOUNT : from;
        break;
    case ACT_LOGIN_CHILD_SECURITY:
        to = account ? ACT_LOGIN_CHILD_ACCOUNT : ACT_LOGIN_CHILD_PASSWORD;
        break;
    default:
        break;
    }
    if (to != from) {
        FrameSetKeyFocus(Sub(control, to));
        // Drops a focus request still waiting for the next render, which would otherwise pull the
        // keys back to the box asked for earlier.
        record->pendingFocus = 0;
    }
}

void OnAccountChild(uint32_t control, AccountControl* record, const FrameMsgNotify* n) {
    switch (n->childCode) {
    case ACT_LOGIN_CHILD_ACCOUNT:
    case ACT_LOGIN_CHILD_PASSWORD:
    case ACT_LOGIN_CHILD_SECURITY:
        if (n->notifyId == CTL_EDIT_NOTIFY_CHANGED)
            NotifyCompleteness(control);
        else if (n->notifyId == CTL_EDIT_NOTIFY_TAB)
            OnAccountTab(control, record, n->childCode);
        break;
    case ACT_LOGIN_CHILD_REMEMBER:
        // Stored as soon as the box is clicked, not at login. OnLoginResult reads the flag again
        // to decide whether to keep or blank the remembered names.
        if (n->notifyId == CTLBTN_NOTIFY_CHECKED || n->notifyId == CTLBTN_NOTIFY_UNCHECKED)
            PrefSetFlag(ACT_LOGIN_PREF_REMEMBER, n->notifyId == CTLBTN_NOTIFY_CHECKED ? 1 : 0);
        break;
    case ACT_LOGIN_CHILD_SECURITY_DESC:
        if (n->notifyId == CTLTEXTML_NOTIFY_LINK_CLICKED && Value(n->data) == 1)
            UiOpenUrlId(URL_SECURITY);
        break;
    default:
        break;
    }
}

// Wiping first means a field that gets no answer stays empty rather than holding old bytes. The
// account comes with its suffix, as GcLogin needs the full name. Filling also reports the password
// length to the client, so this is more than a plain read.
void FillCredentials(uint32_t control, ActLoginCredentials* out) {
    ActLoginWipe(out);
    FrameSendMsg(Sub(control, ACT_LOGIN_CHILD_ACCOUNT), ACT_EDIT_ACCOUNT_MSG_GET_FULL,
                 AsData(ACT_LOGIN_ACCOUNT_CHARS), out->account);
    char16_t typed[ACT_LOGIN_PASSWORD_BOX_CHARS + 1] = {};
    CtlEditGetText(Sub(control, ACT_LOGIN_CHILD_PASSWORD), ACT_LOGIN_PASSWORD_BOX_CHARS + 1, typed);
    // Taken from the whole typed text, before the copy below limits it to the record's size, so a
    // cut does not change the number reported.
    const uint32_t length = uint32_t(StrLen(typed));
    StrCopy(out->password, typed, ACT_LOGIN_PASSWORD_CHARS);
    // The stack copy of the password is cleared as soon as the record holds it.
    ActWipeText(typed, std::size(typed));
    GcSetPasswordLength(length);
    CtlEditGetText(Sub(control, ACT_LOGIN_CHILD_SECURITY), ACT_LOGIN_SECURITY_CHARS, out->securityName);
}

// ---- the login dialog --------------------------------------------------------------------

constexpr char16_t LOGIN_FORM[] = u"ActDlgLogin";
constexpr uint32_t BUTTON_STYLES = 0x224002;  // framed, Enter, wide; disabled at first
constexpr uint32_t EMAIL_VALIDATION_FLAGS = 6;
constexpr uint32_t TEXT_BAD_ACCOUNT = 1276;
constexpr unsigned VALIDATOR_CHARS = 256;
constexpr uint32_t URL_FORGOT = 11;
constexpr uintptr_t URL_SUPPORT_LINK = 13;  // the fixed link to the support page
constexpr uint32_t SOUND_FADE = 100;
constexpr unsigned DIAG_PATH_CHARS = 260;

struct TerritoryItem {
    uint32_t textId, value;
};
// The position is what the drop list selects by and what ActLoginTerritoryItem returns; value is
// what the account box receives as its choice. Keep the order in step with CODES in that function.
constexpr TerritoryItem TERRITORY_ITEMS[LOGIN_TERRITORIES] = {{47369, 0}, {47368, 1}, {47759, 2}};

uint32_t LoginControl(uint32_t dialog) {
    return Sub(dialog, ACT_DLG_LOGIN_CHILD_LOGIN);
}

void EnableLoginButton(uint32_t dialog, uint32_t button, bool enable) {
    if (uint32_t b = Sub(dialog, button))
        FrameEnable(b, enable ? 1 : 0);
}

// Sets the account box and the drop list to the same territory, so the suffix shown matches the
// entry selected. The language is a parameter because the language message brings its own value.
void SelectTerritory(uint32_t dialog, uint32_t language) {
    const uint32_t item = ActLoginTerritoryItem(language, LoginTerritory());
    FrameSendMsg(LoginControl(dialog), ACT_LOGIN_MSG_SET_TERRITORY, AsData(TERRITORY_ITEMS[item].value), nullptr);
    if (uint32_t list = Sub(dialog, ACT_DLG_LOGIN_CHILD_TERRITORY))
        FrameSendMsg(list, CTL_DROPLIST_MSG_SELECT, AsData(item), nullptr);
    // The list and its label appear or vanish together. Visibility goes by the installed
    // territory, while the selection above goes by the login territory.
    const int shown = ActLoginTerritoryShown(InstallGetTerritory(), language) ? 1 : 0;
    for (uint32_t code : {ACT_DLG_LOGIN_CHILD_TERRITORY, ACT_DLG_LOGIN_CHILD_TERRITORY_TEXT})
        if (uint32_t child = Sub(dialog, code))
            FrameShow(child, shown);
}

// A start parameter wins over a remembered value, and each of the two fields is decided
// separately: a remembered account can be combined with a character name from the parameters. With
// remembering off only the parameters count.
void BuildLoginDialog(uint32_t dialog) {
    char16_t account[ACT_LOGIN_ACCOUNT_CHARS + 1] = {};
    char16_t security[ACT_LOGIN_SECURITY_CHARS + 1] = {};
    if (PrefGetFlag(ACT_LOGIN_PREF_REMEMBER)) {
        StrCopy(account, PrefGetString(PREF_STRING_EMAIL), std::size(account));
        StrCopy(security, PrefGetString(PREF_STRING_SECURITY_CHARACTER_NAME), std::size(security));
    }
    if (const char16_t* email = ParamGetString(PARAM_STRING_EMAIL); email && email[0])
        StrCopy(account, email, std::size(account));
    if (const char16_t* character = ParamGetString(PARAM_STRING_CHARACTER); character && character[0])
        StrCopy(security, character, std::size(security));
    // Holds pointers to the two local arrays, so the login control has to read them while it is
    // being created and must not keep them.
    ActLoginPrefill prefill{account, security};

    if (const uint32_t login =
            FrameCreate(dialog, 0, ACT_DLG_LOGIN_CHILD_LOGIN, ActCtlLoginProc, &prefill, u"Login"))
        FrameSetDepth(login, -1);
    if (const uint32_t button = FrameCreate(dialog, BUTTON_STYLES, ACT_DLG_LOGIN_CHILD_BTN_LOGIN, UiCtlBtnProc,
                                            const_cast<char16_t*>(TextBuildCodedId(173)), u"BtnLogin"))
        FrameSetTextStyle(button, 1);
    if (const uint32_t text = CreateText(dialog, 0, ACT_DLG_LOGIN_CHILD_TERRITORY_TEXT, 47364,
                                         FRAME_TEXT_STYLE_DEFAULT, u"TxtTerritory"))
        FrameSetDepth(text, 1);
    if (const uint32_t list =
            FrameCreate(dialog, 0, ACT_DLG_LOGIN_CHILD_TERRITORY, UiCtlDropListProc, nullptr, u"DrpTerritory")) {
        FrameSetDepth(list, 1);
        for (const TerritoryItem& item : TERRITORY_ITEMS) {
            CtlDropListAdd add{TextBuildCodedId(item.textId), item.value};
            FrameSendMsg(list, CTL_DROPLIST_MSG_ADD, &add, nullptr);
        }
    }
    // Has to follow the loop above, since it selects an entry by its position in the list.
    SelectTerritory(dialog, TextGetLanguage());
    CreateLinkButton(dialog, ACT_DLG_LOGIN_CHILD_BTN_CREATE, CtlTextBtnProc,
                     const_cast<char16_t*>(TextBuildCodedId(174)), u"BtnCreate");
    CreateLinkButton(dialog, ACT_DLG_LOGIN_CHILD_BTN_FORGOT, CtlTextBtnProc,
                     const_cast<char16_t*>(TextBuildCodedId(177)), u"BtnForgot");
    CreateLinkButton(dialog, ACT_DLG_LOGIN_CHILD_BTN_NET_DIAG, CtlTextBtnProc,
                     const_cast<char16_t*>(TextBuildCodedId(82770)), u"BtnNetDiag");
    CreateLinkButton(dialog, ACT_DLG_LOGIN_CHILD_SUPPORT, UiCtlUrlProc, AsData(URL_SUPPORT_LINK), u"UrlSupport");
    // The login control was built before the button existed, so a change it reported then found
    // nothing to enable. Its state is therefore asked for once here.
    EnableLoginButton(dialog, ACT_DLG_LOGIN_CHILD_BTN_LOGIN, Completeness(LoginControl(dialog)) == 1);
    FrameApplyForm(dialog, LOGIN_FORM);
    FrameRegisterMsg(dialog, FRAME_MSG_LANGUAGE);
}

// Brings the dialog back after a failed or cancelled login. Enabling comes before the focus
// request because OnRenderFocus gives up on a box that is disabled anywhere up its tree. Clearing
// the password sends a new completeness notice, so the button usually ends up disabled until
// something is typed.
void ReenableLogin(uint32_t dialog) {
    const uint32_t login = LoginControl(dialog);
    FrameEnable(dialog, 1);
    FrameEnable(login, 1);
    EnableLoginButton(dialog, ACT_DLG_LOGIN_CHILD_BTN_LOGIN, Completeness(login) == 1);
    FrameSendMsg(login, ACT_LOGIN_MSG_CLEAR_PASSWORD, nullptr, nullptr);
    FrameSendMsg(login, ACT_LOGIN_MSG_FOCUS, nullptr, nullptr);
}

// Starts one login attempt. With givenPassword null the typed password is used; otherwise the
// given one replaces it, even when it is an empty string. The dialog is left disabled on return,
// and either the result event or the answer to an error box opens it again.
void Submit(uint32_t dialog, const char16_t* givenPassword) {
    const uint32_t login = LoginControl(dialog);
    if (Sub(dialog, ACT_DLG_LOGIN_CHILD_WAIT))
        return;  // a login is under way
    ActLoginCredentials credentials;
    FrameSendMsg(login, ACT_LOGIN_MSG_FILL, &credentials, nullptr);
    if (givenPassword) {
        // StrCopy need not reach the end of a longer typed password, so the whole field is cleared
        // first. The length reported while filling is then replaced by that of the given one.
        ActWipeText(credentials.password, ACT_LOGIN_PASSWORD_CHARS);
        StrCopy(credentials.password, givenPassword, ACT_LOGIN_PASSWORD_CHARS);
        GcSetPasswordLength(uint32_t(StrLen(givenPassword)));
    }
    // The box's copy goes at once: the record is the only one left.
    FrameSendMsg(login, ACT_LOGIN_MSG_CLEAR_PASSWORD, nullptr, nullptr);
    FrameEnable(dialog, 0);
    FrameEnable(login, 0);

    char16_t source[ACT_LOGIN_ACCOUNT_CHARS + 1];
    // The validator works on a copy, so the account sent to GcLogin is the one the login control
    // delivered.
    StrCopy(source, credentials.account, std::size(source));
    char16_t message[VALIDATOR_CHARS] = {};
    // Nothing is sent for an account that fails the check. No wait child exists yet, so only the
    // credentials need clearing; the message box's answer reaches OnLoginDialogChild, which
    // enables the dialog again.
    if (GmEmailValidate(message, source, VALIDATOR_CHARS, EMAIL_VALIDATION_FLAGS) != 0) {
        ActLoginWipe(&credentials);
        DestroySub(dialog, ACT_DLG_LOGIN_CHILD_ERROR);
        const uint32_t shown = UiCreateDialog(dialog, ACT_DLG_LOGIN_CHILD_ERROR,
                                              TextBuildCoded(TEXT_BAD_ACCOUNT, {{TEXT_PARAM_STR1, message}}),
                                              false, true);
        if (shown)
            FrameSetSize(shown, 500, 500);
        return;
    }
    FrameCreate(dialog, 0, ACT_DLG_LOGIN_CHILD_WAIT, DlgNetCancelProc, nullptr);
    // Registered before GcLogin is called, so that no result can arrive while the dialog is not
    // listening.
    FrameRegisterMsg(dialog, FRAME_MSG_EVENT_66);
    FriendClear();
    GcLogin(credentials.account, credentials.password, ParamGetString(PARAM_STRING_CHARACTER),
            credentials.securityName);
    // The password is cleared right after the call, so GcLogin may use these pointers only while
    // it runs.
    ActLoginWipe(&credentials);
}

// Ends the attempt begun by Submit. A refused record returns before the wait child is removed, so
// the dialog keeps waiting. Otherwise the wait child goes first: while it exists, Submit and
// OnLoginDialogShown do nothing.
void OnLoginResult(uint32_t dialog, const FrameMsgPosted* posted, uintptr_t* emailStatus) {
    GcLoginRecord result;
    if (!ReadResult(posted, &result))
        return;
    DestroySub(dialog, ACT_DLG_LOGIN_CHILD_WAIT);
    FrameUnregisterMsg(dialog, FRAME_MSG_EVENT_66);
    if (result.error != 0)
        LogMsg(0, "OnAccountLogin err=%u", unsigned(result.error));
    switch (result.error) {
    case 0: {
        // Both start empty and are stored either way, so a login with remembering off also blanks
        // the names kept from an earlier one.
        char16_t email[ACT_LOGIN_ACCOUNT_CHARS + 1] = {}, security[ACT_LOGIN_SECURITY_CHARS + 1] = {};
        if (PrefGetFlag(ACT_LOGIN_PREF_REMEMBER)) {
            CopyBounded(email, result.email, std::size(email));
            CopyBounded(security, result.extra, std::size(security));
        }
        PrefSetString(PREF_STRING_EMAIL, email);
        PrefSetString(PREF_STRING_SECURITY_CHARACTER_NAME, security);
        MissionCliResetLocation();
        // Points at the local result, so the parent must copy what it wants to keep before the
        // notification returns. The dialog stays disabled on this path.
        ActLoginDone done{&result, uint32_t(*emailStatus)};
        FrameNotifyParent(dialog, ACT_DLG_LOGIN_NOTIFY_DONE, &done, nullptr);
        return;
    }
    case CODE_CANCELLED:
        ReenableLogin(dialog);
        return;
    case CODE_SHOWN_AS_247: {
        // Changed in a copy: code 3039 is shown as 247. It uses the NOTICE child, whose answer
        // OnLoginDialogChild does not handle, which is why the dialog is opened again at once
        // instead of after the message is read.
        GcLoginRecord shown = result;
        shown.error = CODE_247;
        ShowLoginError(dialog, ACT_DLG_LOGIN_CHILD_NOTICE, &shown);
        ReenableLogin(dialog);
        return;
    }
    // The session is closed with GcLogout before the error appears; after that, code 8 is shown
    // like the other errors.
    case CODE_RELOGIN:
        GcLogout();
        [[fallthrough]];
    default:
        // The dialog stays disabled beneath the error box. Reading the box, not this function,
        // calls ReenableLogin.
        ShowLoginError(dialog, ACT_DLG_LOGIN_CHILD_ERROR, &result);
        return;
    }
}

void OnLoginEvent(uint32_t dialog, const FrameMsgPosted* posted, uintptr_t* emailStatus) {
    uint32_t word = 0;
    switch (posted->code) {
    case GC_EVENT_LOGIN:
        OnLoginResult(dialog, posted, emailStatus);
        break;
    case GC_EVENT_ACCOUNT_STATUS:
        // Kept in the frame's param slot until a login succeeds and OnLoginResult passes it on. If
        // no such event arrives, the 0 set at creation is passed.
        if (ReadWord(posted, &word))
            *emailStatus = word;
        break;
    case GC_EVENT_PORTAL_SECONDARY_AUTH:
        if (ReadWord(posted, &word))
            FrameNotifyParent(dialog, ACT_DLG_LOGIN_NOTIFY_SECOND_FACTOR, AsData(word), nullptr);
        break;
    default:
        break;
    }
}

void RunNetworkDiagnostics() {
    SndStopAll(SOUND_FADE);
    char16_t folder[DIAG_PATH_CHARS], path[DIAG_PATH_CHARS];
    InstallGetUserDataPath(folder, DIAG_PATH_CHARS);
    // The user data folder may not exist yet, so it is made with its parents before a log file
    // path inside it is handed on.
    PathCreateDirectory(folder, PATH_CREATE_PARENTS);
    PathCombine(path, folder, DiagGetLogFileName(), DIAG_PATH_CHARS);
    DiagRunDialog(path);
}

void OnLoginDialogChild(uint32_t dialog, const FrameMsgNotify* n) {
    switch (n->childCode) {
    case ACT_DLG_LOGIN_CHILD_LOGIN:
        if (n->notifyId == ACT_LOGIN_NOTIFY_CHANGED)
            EnableLoginButton(dialog, ACT_DLG_LOGIN_CHILD_BTN_LOGIN, Value(n->data) == 1);
        break;
    case ACT_DLG_LOGIN_CHILD_BTN_LOGIN:
        if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
            Submit(dialog, nullptr);
        break;
    case ACT_DLG_LOGIN_CHILD_BTN_CREATE:
        if (n->notifyId == CTLTEXTBTN_NOTIFY_CLICKED)
            FrameNotifyParent(dialog, ACT_DLG_LOGIN_NOTIFY_CREATE, nullptr, nullptr);
        break;
    case ACT_DLG_LOGIN_CHILD_TERRITORY:
        if (n->notifyId == CTL_DROPLIST_NOTIFY_CHANGED) {
            // The notice carries the entry's position, and the list is asked for the value stored
            // with it. The range test keeps a foreign value from reaching the account box, which
            // asserts on anything not below LOGIN_TERRITORIES.
            uint32_t value = 0;
            CtlDropListValue query{uint32_t(Value(n->data)), &value};
            FrameSendMsg(n->childId, CTL_DROPLIST_MSG_ITEM_VALUE, &query, nullptr);
            if (value < LOGIN_TERRITORIES)
                FrameSendMsg(LoginControl(dialog), ACT_LOGIN_MSG_SET_TERRITORY, AsData(value), nullptr);
        }
        break;
    case ACT_DLG_LOGIN_CHILD_BTN_FORGOT:
        if (n->notifyId == CTLTEXTBTN_NOTIFY_CLICKED)
            UiOpenUrlId(URL_FORGOT);
        break;
    case ACT_DLG_LOGIN_CHILD_BTN_NET_DIAG:
        if (n->notifyId == CTLTEXTBTN_NOTIFY_CLICKED)
            RunNetworkDiagnostics();
        break;
    case ACT_DLG_LOGIN_CHILD_WAIT:
        if (n->notifyId == DLG_MSG_NOTIFY_CANCEL) {
            // This only asks for the cancel. The wait child stays up, disabled so that it cannot
            // be pressed twice, until a login event removes it; the cancelled code then reopens
            // the dialog.
            GcCancelTransactions(CANCEL_LOGIN);
            FrameEnable(n->childId, 0);
        }
        break;
    case ACT_DLG_LOGIN_CHILD_ERROR:
        // The message or error was read (the login error of code 14, a
        // login again, reports 7 for its success).
        if (n->notifyId == UI_DIALOG_NOTIFY_OK || n->notifyId == UI_DIALOG_NOTIFY_CONFIRM) {
            // The box is removed before the focus moves back; left open, it could hold the keys
            // and OnRenderFocus would leave them there.
            DestroySub(dialog, ACT_DLG_LOGIN_CHILD_ERROR);
            ReenableLogin(dialog);
        }
        break;
    default:
        break;
    }
}

// Showing or taking the focus: the boxes again; hiding or losing it: the
// password goes.
void OnLoginDialogShown(uint32_t dialog, bool shown) {
    // During a login the wait child covers a disabled dialog, so moving the focus into the boxes
    // would be wrong.
    if (Sub(dialog, ACT_DLG_LOGIN_CHILD_WAIT))
        return;
    const uint32_t login = LoginControl(dialog);
    if (!shown) {
        FrameSendMsg(login, ACT_LOGIN_MSG_CLEAR_PASSWORD, nullptr, nullptr);
        return;
    }
    FrameSendMsg(login, ACT_LOGIN_MSG_FOCUS, nullptr, nullptr);
    EnableLoginButton(dialog, ACT_DLG_LOGIN_CHILD_BTN_LOGIN, Completeness(login) == 1);
}

// ---- the re-authentication dialog -----------------------------------------------------

constexpr char16_t AUTH_FORM[] = u"ActDlgAuth";
constexpr uint32_t AUTH_STYLES = FRAME_STYLE_MODAL | FRAME_STYLE_POPUP;
// The two differ in bit 0x2000, set when the character's name is known. Both lie within the
// 0x17000 mask that ActCtlLoginProc passes on, so the row receives them unchanged.
constexpr uint32_t AUTH_LOGIN_STYLES_NAMED = 0x7000, AUTH_LOGIN_STYLES = 0x5000;
constexpr uint32_t AUTH_BUTTON_STYLES = 0x224002, AUTH_CANCEL_STYLES = 0x222000;

// The account is that of the running session. The character name comes from the current player
// where there is one, else from the one remembered at the last login, and only the first case uses
// the named styles.
void BuildAuthDialog(uint32_t dialog) {
    char16_t account[ACT_LOGIN_ACCOUNT_CHARS + 1] = {};
    GcGetAccountEmail(account, ACT_LOGIN_ACCOUNT_CHARS + 1);
    char16_t security[ACT_LOGIN_SECURITY_CHARS + 1] = {};
    const char16_t* name = CharCliPlayerGetCharName(MissionCliGetPlayerId());
    const bool named = name && name[0];
    if (named)
        ChatStripName(security, name, std::size(security));
    else
        StrCopy(security, PrefGetString(PREF_STRING_SECURITY_CHARACTER_NAME), std::size(security));
    ActLoginPrefill prefill{account, security};

    if (const uint32_t title = CreateText(dialog, 0, ACT_DLG_AUTH_CHILD_TITLE, 343, 1, u"TxtTitle"))
        (void)title;
    FrameCreate(dialog, named ? AUTH_LOGIN_STYLES_NAMED : AUTH_LOGIN_STYLES, ACT_DLG_AUTH_CHILD_LOGIN,
                ActCtlLoginProc, &prefill, u"CtlLogin");
    FrameCreate(dialog, AUTH_BUTTON_STYLES, ACT_DLG_AUTH_CHILD_BTN_LOGIN, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(344)), u"BtnLogin");
    FrameCreate(dialog, AUTH_CANCEL_STYLES, ACT_DLG_AUTH_CHILD_BTN_CANCEL, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(345)), u"BtnCancel");
    EnableLoginButton(dialog, ACT_DLG_AUTH_CHILD_BTN_LOGIN,
                      Completeness(Sub(dialog, ACT_DLG_AUTH_CHILD_LOGIN)) == 1);
    FrameApplyForm(dialog, AUTH_FORM);
}

// Like Submit, but without the e-mail check, without clearing the friend list and with null in
// place of the character parameter. The wait child again guards against a second attempt, and the
// event is registered before GcLogin.
void AuthSubmit(uint32_t dialog) {
    const uint32_t login = Sub(dialog, ACT_DLG_AUTH_CHILD_LOGIN);
    if (Sub(dialog, ACT_DLG_AUTH_CHILD_WAIT))
        return;
    ActLoginCredentials credentials;
    FrameSendMsg(login, ACT_LOGIN_MSG_FILL, &credentials, nullptr);
    FrameSendMsg(login, ACT_LOGIN_MSG_CLEAR_PASSWORD, nullptr, nullptr);
    FrameCreate(dialog, 0, ACT_DLG_AUTH_CHILD_WAIT, DlgNetCancelProc, nullptr);
    FrameRegisterMsg(dialog, FRAME_MSG_EVENT_66);
    FrameEnable(dialog, 0);
    GcLogin(credentials.account, credentials.password, nullptr, credentials.securityName);
    ActLoginWipe(&credentials);
}

// The counterpart of OnLoginResult. It writes no preferences, and a cancelled login just opens the
// dialog again.
void OnAuthResult(uint32_t dialog, const FrameMsgPosted* posted) {
    if (posted->code != GC_EVENT_LOGIN)
        return;
    GcLoginRecord result;
    if (!ReadResult(posted, &result))
        return;
    DestroySub(dialog, ACT_DLG_AUTH_CHILD_WAIT);
    FrameUnregisterMsg(dialog, FRAME_MSG_EVENT_66);
    switch (result.error) {
    case 0:
        MissionCliResetLocation();
        // 6 tells the parent that the login succeeded; the cancel button in OnAuthChild sends 7.
        FrameNotifyParent(dialog, 6, nullptr, nullptr);
        return;
    case CODE_CANCELLED:
        FrameEnable(dialog, 1);
        return;
    case CODE_AUTH_11:
        // Each of the three error groups has its own child code, so that OnAuthChild can tell from
        // the code where the focus belongs afterwards.
        ShowLoginError(dialog, ACT_DLG_AUTH_CHILD_ERROR_11, &result);
        return;
    case CODE_SHOWN_AS_247: {
        GcLoginRecord shown = result;
        shown.error = CODE_247;
        ShowLoginError(dialog, ACT_DLG_AUTH_CHILD_ERROR_3039, &shown);
        return;
    }
    case CODE_RELOGIN:
        GcLogout();
        [[fallthrough]];
    default:
        ShowLoginError(dialog, ACT_DLG_AUTH_CHILD_ERROR, &result);
        return;
    }
}

void OnAuthChild(uint32_t dialog, const FrameMsgNotify* n) {
    switch (n->childCode) {
    case ACT_DLG_AUTH_CHILD_LOGIN:
        if (n->notifyId == ACT_LOGIN_NOTIFY_CHANGED)
            EnableLoginButton(dialog, ACT_DLG_AUTH_CHILD_BTN_LOGIN, Value(n->data) == 1);
        break;
    case ACT_DLG_AUTH_CHILD_BTN_LOGIN:
        if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
            AuthSubmit(dialog);
        break;
    case ACT_DLG_AUTH_CHILD_BTN_CANCEL:
        if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
            FrameNotifyParent(dialog, 7, nullptr, nullptr);
        break;
    case ACT_DLG_AUTH_CHILD_WAIT:
        if (n->notifyId == DLG_MSG_NOTIFY_CANCEL) {
            GcCancelTransactions(CANCEL_LOGIN);
            FrameEnable(n->childId, 0);
        }
        break;
    case ACT_DLG_AUTH_CHILD_ERROR_11:
    case ACT_DLG_AUTH_CHILD_ERROR_3039:
    case ACT_DLG_AUTH_CHILD_ERROR:
        if (n->notifyId == UI_DIALOG_NOTIFY_OK || n->notifyId == UI_DIALOG_NOTIFY_CONFIRM) {
            DestroySub(dialog, n->childCode);
            FrameEnable(dialog, 1);
            // The general error sends the user back to the account box, filled or not. After codes
            // 11 and 3039 the focus goes to the account box only if it is empty and open, else to
            // the password.
            FrameSendMsg(Sub(dialog, ACT_DLG_AUTH_CHILD_LOGIN),
                         n->childCode == ACT_DLG_AUTH_CHILD_ERROR ? ACT_LOGIN_MSG_FOCUS_ACCOUNT : ACT_LOGIN_MSG_FOCUS,
                         nullptr, nullptr);
        }
        break;
    default:
        break;
    }
}

}  // namespace

// ---- public ------------------------------------------------------------------------------

void ActWipeText(char16_t* text, size_t chars) {
    // A plain memset on a buffer that is not read again may be dropped by the compiler;
    // explicit_bzero is not. The count is in characters, so it is scaled to bytes.
    explicit_bzero(text, chars * sizeof(char16_t));
}

// Writing through a volatile pointer keeps the compiler from removing the loop when the record is
// about to go out of scope. Every byte is cleared, padding included, so the text fields also read
// as empty strings.
void ActLoginWipe(ActLoginCredentials* credentials) {
    volatile unsigned char* p = reinterpret_cast<unsigned char*>(credentials);
    for (size_t i = 0; i < sizeof *credentials; ++i)
        p[i] = 0;
}

// The first source that decides wins: the territory choice, then the language, then the login
// territory. Choice 1 gives 5 (@china-ct) in any language. Choice 0 in Japanese gives 4
// (@dvjapan), even with login territory 3. Choice 3 in an unlisted language with territory -1
// gives SUFFIX_NONE.
uint32_t ActAccountSuffixCode(uint32_t choice, uint32_t language, int32_t loginTerritory) {
    if (choice == 2)
        return 6;
    if (choice == 1)
        return 5;
    switch (language) {
    case LANGUAGE_KOREAN: return 1;
    case LANGUAGE_CHINESE_TRADITIONAL: return 3;
    case LANGUAGE_JAPANESE: return 4;
    default: break;
    }
    switch (loginTerritory) {
    case 1: return 1;
    case 3: return 3;
    case 4: return 4;
    default: return SUFFIX_NONE;
    }
}

// Null is the normal answer for SUFFIX_NONE and means that no label is shown and nothing is
// appended.
const char16_t* ActAccountSuffix(uint32_t code) {
    for (const Suffix& s : SUFFIXES)
        if (s.code == code)
            return s.text;
    return nullptr;
}

// Answers a position in TERRITORY_ITEMS. Simplified Chinese gives code 5 whatever the login
// territory is, and so position 1. In other languages territory 6 gives position 2, and a
// territory such as 3 or -1 becomes 7, position 0.
uint32_t ActLoginTerritoryItem(uint32_t language, int32_t loginTerritory) {
    int32_t code = 5;
    if (language != LANGUAGE_CHINESE_SIMPLIFIED)
        code = loginTerritory == 5 || loginTerritory == 6 ? loginTerritory : 7;
    // Parallel to TERRITORY_ITEMS. Position 2 holds 6 here and value 2 there, and choice 2 leads
    // ActAccountSuffixCode back to suffix code 6.
    constexpr int32_t CODES[LOGIN_TERRITORIES] = {7, 5, 6};
    for (uint32_t i = 0; i < LOGIN_TERRITORIES; ++i)
        if (CODES[i] == code)
            return i;
    return 0;
}

bool ActLoginTerritoryShown(uint32_t installTerritory, uint32_t language) {
    return installTerritory == 5 || installTerritory == 6 || language == LANGUAGE_CHINESE_SIMPLIFIED;
}

void UiLoginErrorRecord(const GcLoginRecord* reply, UiErrorRecord* record) {
    *record = UiErrorRecord{};
    record->code = reply->error;
    record->address = reply->address;
    record->region = int32_t(reply->homeRegion);
    // The first and fourth status words are narrowed to signed 16 bits, so 0xFFFF becomes -1; the
    // two between are passed as they are.
    record->detail0 = int16_t(reply->portalStatus[0]);
    record->detail1 = reply->portalStatus[1];
    record->detail2 = reply->portalStatus[2];
    record->detail3 = int16_t(reply->portalStatus[3]);
    // textChars goes with it as the bound, so a reader need not rely on a terminator in the
    // reply's text.
    record->text = reply->extra;
    record->textChars = GC_NAME_CHARS;
}

// Answers 0 while the list does not exist, which callers must treat as no row.
uint32_t ActCtlLoginGetRow(uint32_t loginControl) {
    const uint32_t list = Sub(loginControl, ACT_CTL_LOGIN_CHILD_LIST);
    return list ? CtlFrameListGetItemFrameId(list, ACT_CTL_LOGIN_ROW) : 0;
}

// For a caller outside the dialog that has a login error to show. The id is checked because the
// dialog may be gone by then. The dialog is left disabled as after a failed Submit, and answering
// the error opens it again in OnLoginDialogChild.
void ActDlgLoginShowError(uint32_t dialog, const GcLoginRecord* result) {
    if (!FrameIsValid(dialog))
        return;
    DestroySub(dialog, ACT_DLG_LOGIN_CHILD_WAIT);
    FrameEnable(dialog, 0);
    FrameEnable(LoginControl(dialog), 0);
    ShowLoginError(dialog, ACT_DLG_LOGIN_CHILD_ERROR, result);
}

// Adds the suffix label and the character marks to an edit box. Messages that do not return from
// their case go on to FrameDefProc, so the base edit box still does its own work.
int ActEditAccountProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t box = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = UiCtlEditProc;
        *base->styles |= ACCOUNT_BOX_STYLES;
        break;
    }
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!*hdr->param, "!obj");
        auto* record = new AccountBox{};
        *hdr->param = reinterpret_cast<uintptr_t>(record);
        CtlSendValue74(box, ACT_LOGIN_ACCOUNT_CHARS + 1);
        UpdateSuffix(box, record, false);
        FrameRegisterMsg(box, FRAME_MSG_LANGUAGE);
        break;
    }
    case FRAME_MSG_DESTROY:
        delete Box(hdr);
        *hdr->param = 0;
        break;
    case FRAME_MSG_NOTIFY:
        if (static_cast<const FrameMsgNotify*>(msg)->notifyId == CTL_EDIT_NOTIFY_CHANGED)
            if (AccountBox* record = Box(hdr))
                OnAccountChanged(box, record);
        break;
    case CTLEDIT_MSG_SET_TEXT: {
        // The base handles the message first, so that OnAccountChanged reads the new text and not
        // the old.
        const int result = FrameDefProc(hdr, msg, out);
        if (AccountBox* record = Box(hdr))
            OnAccountChanged(box, record);
        return result;
    }
    case ACT_EDIT_ACCOUNT_MSG_GET_FULL: {
        // The message pointer carries the buffer size in characters and out is the buffer, so the
        // size must match the real array.
        const size_t size = Value(msg);
        auto* buffer = static_cast<char16_t*>(out);
        if (!buffer || !size)
            return 0;
        CtlEditGetText(box, uint32_t(size), buffer);
        // The suffix is taken from the label on show, not worked out again. "bob" beside @dvjapan
        // gives "bob@dvjapan"; "bob@x" has no label and stays as typed. An empty box with a label
        // gives the suffix alone, which is why IsComplete tests for empty text itself.
        const uint32_t label = Sub(box, SUFFIX_LABEL);
        if (const char16_t* suffix = label ? ActAccountSuffix(FrameGetUserData(label)) : nullptr)
            StrCat(buffer, suffix, size);
        return 0;
    }
    case ACT_EDIT_ACCOUNT_MSG_SET_TERRITORY: {
        const uintptr_t choice = Value(msg);
        ASSERT_TEXT(choice < LOGIN_TERRITORIES, "territory < LOGIN_TERRITORIES");
        if (AccountBox* record = Box(hdr)) {
            record->choice = uint32_t(choice);
            UpdateSuffix(box, record, true);
        }
        return 0;
    }
    case FRAME_MSG_LANGUAGE:
        if (AccountBox* record = Box(hdr))
            UpdateSuffix(box, record, false);
        break;
    case FRAME_MSG_RECT_CHANGED: {
        // The base applies the new size first, since PlaceSuffix computes the label's width from
        // the client rectangle.
        const int result = FrameDefProc(hdr, msg, out);
        PlaceSuffix(box);
        return result;
    }
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

int ActCtlLoginLegacyProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t control = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlDefProc;
        break;
    case FRAME_MSG_CREATE: {
        const auto* prefill = static_cast<const ActLoginPrefill*>(static_cast<FrameMsgCreate*>(msg)->createParam);
        ASSERT_TEXT(prefill, "msg.createParam");
        ASSERT_TEXT(!*hdr->param, "!obj");
        // Stored before the children are built, because notices they send meanwhile look up the
        // record through the param slot.
        auto* record = new AccountControl{};
        *hdr->param = reinterpret_cast<uintptr_t>(record);
        FrameSetMouseFlags(control, 0, FrameGetMouseFlags(control));
        BuildAccountControl(control, record, prefill);
        return 0;
    }
    case FRAME_MSG_DESTROY:
        delete Account(hdr);
        *hdr->param = 0;
        break;
    case FRAME_MSG_MEASURE:
        if (auto* measure = static_cast<const FrameMsgMeasure*>(msg); measure && measure->size) {
            *measure->size = ACCOUNT_SIZE;
            return 0;
        }
        break;
    case FRAME_MSG_ENABLE:
        if (AccountControl* record = Account(hdr))
            OnAccountEnable(control, record);
        break;
    case FRAME_MSG_RENDER:
        if (AccountControl* record = Account(hdr))
            OnRenderFocus(control, record);
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        if (AccountControl* record = Account(hdr))
            OnAccountChild(control, record, static_cast<const FrameMsgNotify*>(msg));
        break;
    case ACT_LOGIN_MSG_FILL:
        if (msg)
            FillCredentials(control, static_cast<ActLoginCredentials*>(msg));
        return 0;
    case ACT_LOGIN_MSG_CLEAR:
        ClearPassword(control);
        // A fixed account survives a clear; only the password goes, and the focus then lands in
        // the password box.
        if (FieldOpen(control, ACT_LOGIN_STYLE_ACCOUNT_FIXED))
            CtlEditSetText(Sub(control, ACT_LOGIN_CHILD_ACCOUNT), u"");
        FocusAccount(control, Account(hdr));
        NotifyCompleteness(control);
        return 0;
    case ACT_LOGIN_MSG_CLEAR_PASSWORD:
        ClearPassword(control);
        NotifyCompleteness(control);
        return 0;
    case ACT_LOGIN_MSG_IS_COMPLETE:
        if (out)
            *static_cast<uint32_t*>(out) = IsComplete(control);
        return 0;
    case ACT_LOGIN_MSG_FOCUS_ACCOUNT:
        FocusAccount(control, Account(hdr));
        return 0;
    case ACT_LOGIN_MSG_FOCUS:
        FocusEntry(control, Account(hdr));
        return 0;
    case ACT_LOGIN_MSG_SET_TERRITORY:
        FrameSendMsg(Sub(control, ACT_LOGIN_CHILD_ACCOUNT), ACT_EDIT_ACCOUNT_MSG_SET_TERRITORY, msg, nullptr);
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Wraps the account control in a list with a header row. It stores no state: the row is looked up
// for each message, which also covers a list that could not be created.
int ActCtlLoginProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t control = hdr->frameId;
    auto row = [control] { return ActCtlLoginGetRow(control); };
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlDefProc;
        break;
    case FRAME_MSG_CREATE: {
        void* param = static_cast<FrameMsgCreate*>(msg)->createParam;
        const uint32_t list =
            FrameCreate(control, FRAME_STYLE_FILL_PARENT, ACT_CTL_LOGIN_CHILD_LIST, CtlFrameListProc, nullptr, u"List");
        if (!list)
            return 0;
        if (const uint32_t header = CtlFrameListAddItem(list, UI_CTL_LABEL_STYLE_PADDED, ACT_CTL_LOGIN_ROW_HEADER,
                                                        UiCtlLabelProc,
                                                        const_cast<char16_t*>(TextBuildCodedId(89218))))
            (void)header;
        // The row gets this control's style bits within the mask and the same create parameter, so
        // fixed fields and prefill asked for by a dialog take effect in the row.
        CtlFrameListAddItem(list, FrameTestStyles(control, 0x17000), ACT_CTL_LOGIN_ROW, ActCtlLoginLegacyProc, param);
        return 0;
    }
    case FRAME_MSG_ENABLE:
        if (uint32_t r = row())
            FrameEnable(r, FrameIsEnabled(control) ? 1 : 0);
        break;
    case FRAME_MSG_MEASURE:
        // Its header over the row, when no form sizes it.
        if (auto* measure = static_cast<const FrameMsgMeasure*>(msg); measure && measure->size) {
            *measure->size = LOGIN_CONTROL_SIZE;
            return 0;
        }
        break;
    case FRAME_MSG_CHILD_NOTIFY: {
        const auto* n = static_cast<const FrameMsgNotify*>(msg);
        // The row's notice arrives packed inside the list's own, hence the second unpacking. Only
        // the completeness change is passed on, under this control's id, so a dialog need not know
        // about the list.
        if (n->childCode == ACT_CTL_LOGIN_CHILD_LIST && n->notifyId == CTL_FRAMELIST_NOTIFY_ITEM && n->data) {
            const auto* item = static_cast<const FrameMsgNotify*>(n->data);
            if (item->childCode == ACT_CTL_LOGIN_ROW && item->notifyId == ACT_LOGIN_NOTIFY_CHANGED)
                FrameNotifyParent(control, ACT_LOGIN_NOTIFY_CHANGED, item->data, nullptr);
        }
        break;
    }
    default:
        // Relies on the ACT_LOGIN_MSG ids running from FILL to SET_TERRITORY without a break; a
        // new message outside that range would not reach the row. Without a row, out is left
        // untouched, so Completeness keeps its 0.
        if (hdr->msgId >= ACT_LOGIN_MSG_FILL && hdr->msgId <= ACT_LOGIN_MSG_SET_TERRITORY) {
            if (uint32_t r = row())
                return FrameSendMsg(r, hdr->msgId, msg, out);
            return 0;
        }
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// The param slot holds a plain number, not a pointer, so destroy just resets it and has nothing to
// free.
int ActDlgLoginProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t dialog = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlDefDlgProc;
        break;
    case FRAME_MSG_CREATE:
        *hdr->param = 0;  // the e-mail validation status
        BuildLoginDialog(dialog);
        break;
    case FRAME_MSG_DESTROY:
        *hdr->param = 0;
        break;
    case FRAME_MSG_LANGUAGE:
        if (msg)
            SelectTerritory(dialog, *static_cast<const uint32_t*>(msg));
        break;
    case FRAME_MSG_ENABLE:
        // The login control follows the dialog (the login frame enables
        // the dialog alone when it brings it back).
        if (const uint32_t login = LoginControl(dialog))
            FrameEnable(login, FrameIsEnabled(dialog) ? 1 : 0);
        break;
    case FRAME_MSG_KEY_FOCUS:
        OnLoginDialogShown(dialog, msg && static_cast<const FrameMsgKeyFocus*>(msg)->focus);
        break;
    case FRAME_MSG_SHOW:
        // The message pointer serves as a flag here: null means hidden. Hiding clears the
        // password, so it does not wait in a box that is out of sight.
        OnLoginDialogShown(dialog, msg != nullptr);
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        OnLoginDialogChild(dialog, static_cast<const FrameMsgNotify*>(msg));
        break;
    case FRAME_MSG_EVENT_66:
        OnLoginEvent(dialog, static_cast<const FrameMsgPosted*>(msg), hdr->param);
        break;
    case ACT_DLG_LOGIN_MSG_SUBMIT:
        // A null message becomes an empty string, not a null password, so a submit by message
        // never falls back on what was typed in the box.
        Submit(dialog, msg ? static_cast<const char16_t*>(msg) : u"");
        return 0;
    case ACT_DLG_LOGIN_MSG_CLEAR:
        FrameSendMsg(LoginControl(dialog), ACT_LOGIN_MSG_CLEAR, nullptr, nullptr);
        return 0;
    case ACT_DLG_LOGIN_MSG_CLEAR_PASSWORD:
        FrameSendMsg(LoginControl(dialog), ACT_LOGIN_MSG_CLEAR_PASSWORD, nullptr, nullptr);
        return 0;
    case ACT_DLG_LOGIN_MSG_FILL:
        FrameSendMsg(LoginControl(dialog), ACT_LOGIN_MSG_FILL, msg, out);
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}

// Keeps nothing in the param slot; what it needs to know, such as a login under way, is read from
// which children exist.
int ActDlgAuthProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t dialog = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE: {
        auto* base = static_cast<FrameMsgGetBase*>(msg);
        *base->baseProc = CtlDefDlgProc;
        *base->styles |= AUTH_STYLES;
        break;
    }
    case FRAME_MSG_CREATE:
        BuildAuthDialog(dialog);
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        OnAuthChild(dialog, static_cast<const FrameMsgNotify*>(msg));
        break;
    case FRAME_MSG_EVENT_66:
        OnAuthResult(dialog, static_cast<const FrameMsgPosted*>(msg));
        break;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
