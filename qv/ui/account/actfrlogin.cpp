/*
 * Runs the login screen: it opens the account dialogs as children of one frame and leads a
 * successful login through its remaining checks until the parent is told it is done. The frame
 * procedure keeps a heap record per frame and hands child notifications and client events to
 * handlers that share it. After a login the order is mail validation, terms of use, matrix card,
 * finish; each step either opens a dialog and waits for its notification or falls through to the
 * next. The login dialog is hidden during these steps, not destroyed, so that any way back can
 * show it again.
 */
#include "qv/ui/account/actfrlogin.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/rtl/file.h"
#include "base/rtl/handle.h"
#include "base/rtl/log.h"
#include "base/rtl/str.h"
#include "engine/controls/ctl.h"
#include "engine/controls/ctlimg.h"
#include "engine/frame/frame.h"
#include "engine/gr/gr.h"
#include "engine/text/text.h"
#include "qv/const/consteula.h"
#include "qv/net/cli/gcportal.h"
#include "qv/net/cli/lscli.h"
#include "qv/pref/pref.h"
#include "qv/ui/account/actdialogs.h"
#include "qv/ui/account/actmotd.h"
#include "qv/ui/account/actpage.h"
#include "qv/ui/account/uilogin.h"
#include "qv/ui/controls/uictl.h"
#include "qv/ui/controls/uictlhideui.h"
#include "qv/ui/uiart.h"
#include "qv/ui/uidialog.h"

// The login result's fields the screens read, at the offsets the login
// servers' record has them.
static_assert(sizeof(GcLoginRecord) == 344);
static_assert(offsetof(GcLoginRecord, email) == 4);
static_assert(offsetof(GcLoginRecord, extra) == 172);           // the security character name
static_assert(offsetof(GcLoginRecord, byteValue) == 312);       // the accepted terms version
static_assert(offsetof(GcLoginRecord, extraFlag) == 328);       // a matrix answer is asked
static_assert(offsetof(GcLoginRecord, extraBytes) == 332);      // the three cells

namespace {

constexpr char16_t FORM[] = u"ActFrLogin";
constexpr uint32_t TERRITORY_RATED = 1;  // the territory with the rating panel
constexpr uint32_t MATRIX_CELLS = 3;
// The highest cell accepted: 80 passes, 81 is refused.
constexpr uint32_t MATRIX_CELL_MAX = 80;
constexpr uint32_t EMAIL_CHARS = 64;
// Byte offsets. The strings lie (132 - 4) / 2 = 64 UTF-16 units apart, which matches EMAIL_CHARS.
constexpr uint32_t CHANGED_EMAIL_AT[2] = {4, 132};  // the change record's two strings
constexpr uint32_t OPTIONS_STYLES = UI_CTL_BTN_STYLE_FRAMED;
constexpr uint32_t RATING_TEXT_STYLES = CTLTEXT_STYLE_HCENTER;
constexpr int32_t RATING_TEXT_STYLE = 7;
constexpr uint32_t RATING_TEXT_EFFECTS = 8;
constexpr uint32_t RATING_IMAGE = 2;
constexpr unsigned ART_OP = 7;
constexpr unsigned LOGO_LAYER = 5;
constexpr uint32_t LOGO_LAYER_BIT = 1u << LOGO_LAYER;
constexpr uint32_t MAIL_VALIDATION_REJECTED = 2, MAIL_VALIDATION_RETURNED = 3;
// The message dialog after a change of e-mail. (Code 0 is the bottom bar's:
// it takes the free code 8.)
constexpr uint32_t CHILD_EMAIL_CHANGED = 8;
// The error a login that cannot go on shows (the generic one).
constexpr int32_t ERROR_LOGIN_UNUSABLE = GC_ERROR_PORTAL_NO_ACCOUNT_STATUS;

// A titleId at or above ACT_FR_LOGIN_TITLE_LIMIT leaves the dialog without a title from here.
struct DialogRow {
    const char16_t* name;
    FrameProc proc;
    uint32_t titleId;
};
// Indexed by ActFrLoginDialog, so the rows must stay in the order of that enumeration.
constexpr DialogRow s_dialogs[DIALOGS] = {
    {u"Eula", ActDlgEulaProc, 292},
    {u"Login", ActDlgLoginProc, 173},
    {u"MatrixCard", ActMatrixCardProc, 58760},
    {u"Rename", ActCtlChangeEmailProc, 311},
    {u"ValidationError", ActDlgValidationErrorProc, 333},
    {u"ChooseAccount", ActDlgChooseAcctProc, 1},
    {nullptr, ActDlgSecondFactorProc, 1},
};

// One per frame, allocated on FRAME_MSG_CREATE and deleted on FRAME_MSG_DESTROY. Dialogs are
// handed addresses inside it (done, cells), and done points at its own result, so the record must
// not be moved or copied while they are open.
struct Record {
    int32_t territory;         // from the login server, -1 while unknown
    int32_t defaultTerritory;  // the system's, 0 for none
    GcLoginRecord result;      // the last successful login's
    uint32_t emailStatus;
    ActLoginDone done;         // {&result, emailStatus}: what the dialogs get
    uint32_t cells[MATRIX_CELLS];
};

Record* Get(const FrameMsgHdr* hdr) {
    return reinterpret_cast<Record*>(*hdr->param);
}

// The server's answer wins once known, even when it is 0; with territory -1 and a system default
// of 2 the result is 2.
int32_t Effective(const Record* r) {
    return r->territory != -1 ? r->territory : r->defaultTerritory;
}

uint32_t Child(uint32_t frame, uint32_t code) {
    return FrameGetChild(frame, code);
}

uint32_t Dialog(uint32_t frame, ActFrLoginDialog dialog) {
    return Child(frame, ActFrLoginDialogCode(dialog));
}

// A missing child is no error, so callers can clear a code before reusing it without asking first.
void DestroyChild(uint32_t frame, uint32_t code) {
    if (uint32_t child = Child(frame, code))
        FrameDestroy(child);
}

void DestroyDialog(uint32_t frame, ActFrLoginDialog dialog) {
    DestroyChild(frame, ActFrLoginDialogCode(dialog));
}

void ShowChild(uint32_t frame, uint32_t code, int show) {
    if (uint32_t child = Child(frame, code))
        FrameShow(child, show);
}

// Creates the dialog under the code derived from its enumerator, adds the common dialog behaviour
// and title, and applies the form again so that the new child is covered. Each dialog can be open
// once only: a caller must destroy the old one first, or the assertion fires. Returns 0 if the
// frame could not be created.
uint32_t OpenDialog(uint32_t frame, ActFrLoginDialog dialog, uint32_t styles, void* param) {
    ASSERT_TEXT(dialog < DIALOGS, "dialog < DIALOGS");
    const uint32_t code = ActFrLoginDialogCode(dialog);
    ASSERT_TEXT(!FrameGetChild(frame, code), "!FrameGetChild(frame, code)");
    const DialogRow& row = s_dialogs[dialog];
    const uint32_t child = FrameCreate(frame, styles, code, row.proc, param, row.name);
    if (child) {
        FrameSubclass(child, UiCtlDlgProc, 0);
        if (row.titleId < ACT_FR_LOGIN_TITLE_LIMIT)
            FrameSetTitle(child, TextBuildCodedId(row.titleId));
    }
    FrameApplyForm(frame, FORM);
    return child;
}

// The common way back to the login dialog: shown, enabled and given the key focus. It undoes
// HideLogin and the hiding of the message panel, and skips either child if it does not exist.
void Restore(uint32_t frame) {
    if (uint32_t login = Dialog(frame, DLG_LOGIN)) {
        FrameShow(login, 1);
        FrameEnable(login, 1);
        FrameSetKeyFocus(login);
    }
    ShowChild(frame, ACT_FR_LOGIN_CHILD_MOTD, 1);
}

void HideLogin(uint32_t frame) {
    const uint32_t login = Dialog(frame, DLG_LOGIN);
    // The login dialog is opened in Create and nothing here destroys it, so its absence is a
    // programming error.
    ASSERT_TEXT(login, "GetDialog(frame, DLG_LOGIN)");
    FrameShow(login, 0);
}

void LogoutAndRestore(uint32_t frame) {
    GcLogout();
    Restore(frame);
}

// ---- the rating panel ------------------------------------------------------------------

void BuildRating(uint32_t frame, const Record* r) {
    const int32_t territory = Effective(r);
    const uint32_t current = Child(frame, ACT_FR_LOGIN_CHILD_RATING);
    // The panel's user data holds the territory it was built for, so a repeated call for the same
    // one changes nothing.
    if (current && FrameGetUserData(current) == uint32_t(territory))
        return;
    // Each part is removed by its own code, since a panel may have been created only in part.
    for (uint32_t code : {ACT_FR_LOGIN_CHILD_RATING, ACT_FR_LOGIN_CHILD_RATING_REASON,
                          ACT_FR_LOGIN_CHILD_RATING_TEXT})
        DestroyChild(frame, code);
    if (territory == int32_t(TERRITORY_RATED)) {
        char16_t path[4];
        FileMakeArchivePath(ACT_FR_LOGIN_RATING_FILE_ID, 0, path);
        HFrameImageList list = FrameImageListCreate(0, ART_OP, 0, {85, 128}, {256, 128}, path, 3);
        // Drawn in the interface's default order: the reason's own key (146)
        // is past the graphics core's sort orders (0 to 16).
        CtlPicture reason{UiArtMaterial(ACT_FR_LOGIN_RATING_FILE_ID, 0, 0), 167.0f / 256.0f, 1, 0, 0, 167, 128};
        if (const uint32_t image = FrameCreate(frame, 0, ACT_FR_LOGIN_CHILD_RATING_REASON, CtlImgProc,
                                               &reason, u"RatingKoreaReason"))
            FrameSubclass(image, ActRatingReasonProc, 0);
        // Closed whether or not the frame was created, so this function keeps no handle of its
        // own; the image list below is treated alike.
        HandleCloseSafe(reason.material);
        CtlImageListRef ref{list, RATING_IMAGE};
        if (const uint32_t rating =
                FrameCreate(frame, 0, ACT_FR_LOGIN_CHILD_RATING, CtlImageListProc, &ref, u"RatingKorea"))
            FrameSetUserData(rating, TERRITORY_RATED);
        HandleCloseSafe(list);
        if (const uint32_t text = FrameCreate(frame, RATING_TEXT_STYLES, ACT_FR_LOGIN_CHILD_RATING_TEXT,
                                              CtlTextProc,
                                              const_cast<char16_t*>(TextBuildCodedId(ACT_FR_LOGIN_TEXT_RATING)),
                                              u"RatingKoreaTxt")) {
            FrameSetTextStyle(text, RATING_TEXT_STYLE);
            CtlSendValue75(text, RATING_TEXT_EFFECTS);
        }
    }
    FrameApplyForm(frame, FORM);
}

// ---- the post-login sequence -----------------------------------------------------------

void Finish(uint32_t frame, Record* r) {
    FrameEnable(frame, 0);
    const GcLoginRecord* result = &r->result;
    // The data is the address of a local pointer: the receiver has to dereference twice and may
    // use that address only during the call. The record it leads to lives as long as this frame's
    // Record.
    FrameNotifyParent(frame, ACT_FR_LOGIN_NOTIFY_DONE, &result, nullptr);
}

// A login the screens cannot go on with: logged out, the login dialog back
// under the login error.
void Refuse(uint32_t frame, Record* r) {
    GcLogout();
    Restore(frame);
    // A copy carries the error, so the stored result keeps the value the server sent.
    GcLoginRecord refused = r->result;
    refused.error = ERROR_LOGIN_UNUSABLE;
    if (uint32_t login = Dialog(frame, DLG_LOGIN))
        ActDlgLoginShowError(login, &refused);
}

// The last check. Without a matrix question the login is finished at once; otherwise the card
// dialog opens, and the login finishes only when GC_EVENT_ACCOUNT_CODE reports 0.
void CheckMatrix(uint32_t frame, Record* r) {
    if (!r->result.extraFlag) {
        Finish(frame, r);
        return;
    }
    // Copies 3 * 4 = 12 bytes, which from offset 332 end exactly at the record's 344. The dialog
    // gets the copy in Record, which outlives this call.
    std::memcpy(r->cells, r->result.extraBytes, sizeof r->cells);
    // All cells are checked before anything is hidden or opened; a single one out of range refuses
    // the login.
    for (uint32_t cell : r->cells) {
        if (cell > MATRIX_CELL_MAX) {
            LogMsg(2, "Login: matrix cell %u is past the card's %u", cell, MATRIX_CELL_MAX);
            Refuse(frame, r);
            return;
        }
    }
    HideLogin(frame);
    ShowChild(frame, ACT_FR_LOGIN_CHILD_MOTD, 0);
    OpenDialog(frame, DLG_MATRIX_CARD, 0, r->cells);
}

// Asks for the terms only when the home region has some and the accepted version differs. With a
// table value of 3, an accepted 2 opens the dialog and an accepted 3 goes on to CheckMatrix. An
// unknown region (-1), one outside the table, or a value of 0 also goes on.
void CheckTerms(uint32_t frame, Record* r) {
    const int32_t region = GcGetHomeRegion();
    if (region != -1) {
        if (region < 0 || uint32_t(region) >= CONST_EULA_TERRITORIES) {
            LogMsg(2, "Login: home region %d has no terms of use; not checked", region);
        } else {
            const ConstEula* eula = ConstEulaGet(uint32_t(region));
            if (eula->value != 0 && eula->value != r->result.byteValue) {
                HideLogin(frame);
                ShowChild(frame, ACT_FR_LOGIN_CHILD_MOTD, 0);
                // The territory is passed as a number in the pointer, which is how the dialog's
                // OnCreate reads it.
                OpenDialog(frame, DLG_EULA, 0, reinterpret_cast<void*>(uintptr_t(eula->territory)));
                return;
            }
        }
    }
    CheckMatrix(frame, r);
}

// Entry to the sequence after a successful login. The result is copied because the later steps run
// from other notifications, long after this one's data may be gone. A notification without a
// result is ignored.
void OnLoggedIn(uint32_t frame, Record* r, const ActLoginDone* done) {
    if (!done || !done->result)
        return;
    r->result = *done->result;
    r->emailStatus = done->emailStatus;
    // Points at the copy just made, not at the sender's data, so the validation dialog can keep
    // using it.
    r->done = {&r->result, r->emailStatus};
    DestroyDialog(frame, DLG_SECOND_FACTOR);
    // Only these two states stop at the validation dialog; any other value goes straight to the
    // terms.
    if (r->emailStatus == MAIL_VALIDATION_REJECTED || r->emailStatus == MAIL_VALIDATION_RETURNED) {
        HideLogin(frame);
        OpenDialog(frame, DLG_VALIDATION_ERROR, 0, &r->done);
        return;
    }
    CheckTerms(frame, r);
}

// A coded text with string arguments read within their fields.
const char16_t* WithStrings(uint32_t textId, const char16_t* first, const char16_t* second) {
    // One unit more than the field, so a string that fills all 64 still has room for its
    // terminator.
    char16_t a[EMAIL_CHARS + 1] = {}, b[EMAIL_CHARS + 1] = {};
    if (first)
        StrCopy(a, first, EMAIL_CHARS + 1);
    if (second)
        StrCopy(b, second, EMAIL_CHARS + 1);
    if (!second)
        return TextBuildCoded(textId, {{TEXT_PARAM_STR1, a}});
    return TextBuildCoded(textId, {{TEXT_PARAM_STR1, a}, {TEXT_PARAM_STR1 + 1, b}});
}

// ---- children ---------------------------------------------------------------------------

uintptr_t Value(const FrameMsgNotify* n) {
    return reinterpret_cast<uintptr_t>(n->data);
}

void OnLoginDialog(uint32_t frame, Record* r, const FrameMsgNotify* n) {
    switch (n->notifyId) {
    case 6:
        OnLoggedIn(frame, r, static_cast<const ActLoginDone*>(n->data));
        break;
    case 7: {
        // Passed by address of a local, so the parent must read it before the call returns.
        int32_t territory = Effective(r);
        FrameNotifyParent(frame, ACT_FR_LOGIN_NOTIFY_CREATE, &territory, nullptr);
        break;
    }
    case 8:
        FrameNotifyParent(frame, ACT_FR_LOGIN_NOTIFY_EDIT, nullptr, nullptr);
        break;
    case 9:
        HideLogin(frame);
        ShowChild(frame, ACT_FR_LOGIN_CHILD_MOTD, 0);
        // The second-factor dialog may be open when the choice of account is asked; it is removed
        // so that only one of them remains.
        DestroyDialog(frame, DLG_SECOND_FACTOR);
        OpenDialog(frame, DLG_CHOOSE_ACCOUNT, 0, nullptr);
        break;
    case 10:
        HideLogin(frame);
        ShowChild(frame, ACT_FR_LOGIN_CHILD_MOTD, 0);
        OpenDialog(frame, DLG_SECOND_FACTOR, 0, n->data);
        break;
    default:
        break;
    }
}

// Turns a dialog's answer into the next step. The notification numbers have a meaning per dialog:
// 6 accepts in the terms but gives up in the matrix card, where 7 submits. Check the case before
// reusing a number.
void OnDialog(uint32_t frame, Record* r, ActFrLoginDialog dialog, const FrameMsgNotify* n) {
    const uint32_t id = n->notifyId;
    switch (dialog) {
    case DLG_EULA:
        if (id == 6) {
            const uintptr_t version = Value(n);
            // Only one byte is sent: version 258 would go out as 258 - 256 = 2.
            if (version > 0xFF)
                LogMsg(2, "Login: terms version %u does not fit the acknowledgement; its low byte goes",
                       unsigned(version));
            GcSendLoginChoice(uint8_t(version));
            DestroyDialog(frame, dialog);
            // Goes on with CheckMatrix directly; CheckTerms would compare with the old accepted
            // version still in r->result and ask again.
            CheckMatrix(frame, r);
        } else if (id == 7) {
            DestroyDialog(frame, dialog);
            LogoutAndRestore(frame);
        }
        break;
    case DLG_LOGIN:
        OnLoginDialog(frame, r, n);
        break;
    case DLG_MATRIX_CARD:
        if (id == 7) {
            const auto* answer = static_cast<const char16_t*>(n->data);
            GcSubmitAccountCode(answer ? answer : u"");
            // Blocks a second answer while the first is pending; OnEvent enables the dialog again
            // when the reply arrives.
            FrameEnable(n->childId, 0);
        } else if (id == 6) {
            DestroyDialog(frame, dialog);
            LogoutAndRestore(frame);
        }
        break;
    case DLG_RENAME:
        // Both outcomes log out and return to the login dialog. Only 6, a completed change, also
        // clears that dialog and shows the message with the two strings.
        if (id == 6 || id == 7) {
            DestroyDialog(frame, dialog);
            GcLogout();
            // Cleared while still hidden, before Restore shows it again.
            if (id == 6)
                if (uint32_t login = Dialog(frame, DLG_LOGIN))
                    FrameSendMsg(login, ACT_DLG_LOGIN_MSG_CLEAR, nullptr, nullptr);
            Restore(frame);
            if (id == 6) {
                const auto* change = static_cast<const uint8_t*>(n->data);
                const auto* first = change ? reinterpret_cast<const char16_t*>(change + CHANGED_EMAIL_AT[0]) : nullptr;
                const auto* second = change ? reinterpret_cast<const char16_t*>(change + CHANGED_EMAIL_AT[1]) : nullptr;
                // An earlier message may still be there under the same code, so it is removed
                // first.
                DestroyChild(frame, CHILD_EMAIL_CHANGED);
                UiCreateDialog(frame, CHILD_EMAIL_CHANGED,
                               WithStrings(ACT_FR_LOGIN_TEXT_EMAIL_CHANGED, first ? first : u"", second ? second : u""),
                               true, false);
            }
        }
        break;
    case DLG_VALIDATION_ERROR:
        // Four ways on: 6 changes the address, 7 logs out, 8 continues with the terms, and 9
        // reports that mail was sent. With 9 the login is kept, because OK on that message
        // continues with CheckTerms.
        if (id == 6) {
            DestroyDialog(frame, dialog);
            HideLogin(frame);
            OpenDialog(frame, DLG_RENAME, 0, nullptr);
        } else if (id == 7) {
            DestroyDialog(frame, dialog);
            LogoutAndRestore(frame);
        } else if (id == 8) {
            DestroyDialog(frame, dialog);
            CheckTerms(frame, r);
        } else if (id == 9) {
            DestroyDialog(frame, dialog);
            Restore(frame);
            DestroyChild(frame, ACT_FR_LOGIN_CHILD_MAIL_SENT);
            UiCreateDialog(frame, ACT_FR_LOGIN_CHILD_MAIL_SENT,
                           WithStrings(ACT_FR_LOGIN_TEXT_MAIL_SENT, r->result.email, nullptr), true, false);
        }
        break;
    case DLG_CHOOSE_ACCOUNT:
        if (id == 6) {
            const auto* name = static_cast<const char16_t*>(n->data);
            // Starts out zeroed, so a notification without a name sends an empty one.
            char16_t account[EMAIL_CHARS + 1] = {};
            if (name)
                StrCopy(account, name, EMAIL_CHARS + 1);
            GcChooseGameAccount(account);
        } else if (id == 7) {
            GcCancelTransactions(1);
        }
        // Both answers close the dialog, but only after the choice or the cancellation has been
        // sent.
        if (id == 6 || id == 7) {
            DestroyDialog(frame, dialog);
            Restore(frame);
        }
        break;
    case DLG_SECOND_FACTOR:
        if (id == 6) {
            DestroyDialog(frame, dialog);
            GcCancelTransactions(1);
            Restore(frame);
        }
        break;
    default:
        break;
    }
}

void OnChild(uint32_t frame, Record* r, const FrameMsgNotify* n) {
    const uint32_t code = n->childCode;
    // Dialog codes form one block, and subtracting its base gives back the enumerator: base + 2 is
    // the third row of s_dialogs. Codes outside the block belong to the plain children below.
    if (code >= ACT_FR_LOGIN_CHILD_DIALOG && code < ActFrLoginDialogCode(DIALOGS)) {
        OnDialog(frame, r, ActFrLoginDialog(code - ACT_FR_LOGIN_CHILD_DIALOG), n);
        return;
    }
    switch (code) {
    case ACT_FR_LOGIN_CHILD_HIDE_UI:
        // Other notifications from the box must not touch the preference, so both states are
        // named; checked stores true.
        if (n->notifyId == CTLBTN_NOTIFY_CHECKED || n->notifyId == CTLBTN_NOTIFY_UNCHECKED)
            PrefSetFlag(ACT_FR_LOGIN_PREF_HIDE_UI, n->notifyId == CTLBTN_NOTIFY_CHECKED);
        break;
    case ACT_FR_LOGIN_CHILD_OPTIONS:
        if (n->notifyId == CTLBTN_NOTIFY_CLICKED)
            FrameBroadcastMsg(ACT_FR_LOGIN_MSG_OPTIONS, nullptr, nullptr);
        break;
    case ACT_FR_LOGIN_CHILD_MAIL_SENT:
        // Takes up the sequence that the validation dialog left with answer 9.
        if (n->notifyId == UI_DIALOG_NOTIFY_OK)
            CheckTerms(frame, r);
        break;
    case ACT_FR_LOGIN_CHILD_MATRIX_ERROR:
        if (n->notifyId == UI_DIALOG_NOTIFY_OK) {
            // The error message goes first, then the card it was about, and only then the logout
            // that brings back the login dialog.
            DestroyChild(frame, ACT_FR_LOGIN_CHILD_MATRIX_ERROR);
            DestroyDialog(frame, DLG_MATRIX_CARD);
            LogoutAndRestore(frame);
        }
        break;
    default:
        break;
    }
}

// ---- client events ----------------------------------------------------------------------

bool Word(const FrameMsgPosted* e, uint32_t* value) {
    if (e->bytes != sizeof *value || !e->data) {
        LogMsg(2, "Login: client event %u of %u bytes ignored (4 expected)", e->code, e->bytes);
        return false;
    }
    std::memcpy(value, e->data, sizeof *value);
    return true;
}

void OnEvent(uint32_t frame, Record* r, const FrameMsgPosted* e) {
    uint32_t value = 0;
    switch (e->code) {
    case GC_EVENT_WELCOME:
        if (Word(e, &value)) {
            // Replaces the -1 set in Create; the rating panel may now differ from the one built
            // for the system default.
            r->territory = int32_t(value);
            BuildRating(frame, r);
        }
        break;
    case GC_EVENT_FILTER_FILE:
        // Create makes this child too, so whichever comes first wins and the other leaves it
        // alone.
        if (!Child(frame, ACT_FR_LOGIN_CHILD_MOTD))
            FrameCreate(frame, 0, ACT_FR_LOGIN_CHILD_MOTD, ActMotdProc, nullptr, u"Motd");
        break;
    case GC_EVENT_ACCOUNT_CODE: {
        if (!Word(e, &value))
            break;
        const uint32_t matrix = Dialog(frame, DLG_MATRIX_CARD);
        // A reply that arrives after the card was closed has nothing left to act on.
        if (!matrix)
            break;
        // Undoes the disabling done when the answer was sent, so that another can be given after
        // an error.
        FrameEnable(matrix, 1);
        // Zero means the answer was accepted: the card goes and the login is finished. Any other
        // value is shown as an error over the card, and OK there logs out.
        if (value == 0) {
            FrameDestroy(matrix);
            Finish(frame, r);
            return;
        }
        UiErrorRecord record{};
        record.code = int32_t(value);
        DestroyChild(frame, ACT_FR_LOGIN_CHILD_MATRIX_ERROR);
        UiShowError(frame, ACT_FR_LOGIN_CHILD_MATRIX_ERROR, GC_EVENT_ACCOUNT_CODE, &record);
        break;
    }
    default:
        break;
    }
}

// ---- creation and art ----------------------------------------------------------------

void Create(uint32_t frame, Record* r, void* param) {
    const uint32_t hide = FrameCreate(frame, 0, ACT_FR_LOGIN_CHILD_HIDE_UI, UiCtlHideUiProc, nullptr, u"HideUi");
    if (hide) {
        FrameSubclass(hide, UiCtlHoverFadeProc, 0);
        FrameSubclass(hide, UiCtlBackgroundProc, 4);
        if (PrefGetFlag(ACT_FR_LOGIN_PREF_HIDE_UI))
            FrameSendMsg(hide, CTLBTN_MSG_SET_CHECKED, reinterpret_cast<void*>(uintptr_t(1)), nullptr);
    }
    OpenDialog(frame, DLG_LOGIN, 0, param);
    FrameCreate(frame, OPTIONS_STYLES, ACT_FR_LOGIN_CHILD_OPTIONS, UiCtlBtnProc,
                const_cast<char16_t*>(TextBuildCodedId(ACT_FR_LOGIN_TEXT_OPTIONS)), u"OptionsBtn");
    if (const uint32_t bar =
            FrameCreate(frame, 0, ACT_FR_LOGIN_CHILD_BOTTOM_BAR, ActFrLoginBottomBarProc, nullptr, u"BottomBar"))
        FrameSetDepth(bar, -1);

    r->territory = -1;
    const int systemDefault = OsGetUserTerritoryDefault();
    // The system call reports -1 for no territory; it becomes 0 here, so -1 keeps its one meaning
    // of a server that has not answered.
    r->defaultTerritory = systemDefault == -1 ? 0 : systemDefault;
    // Registered before the status is asked, so a welcome that came earlier is picked up here and
    // a later one arrives as an event.
    FrameRegisterMsg(frame, FRAME_MSG_EVENT_66);
    int32_t reported = -1;
    if (GcGetWelcomeStatus(&reported) != -1)
        r->territory = reported;

    BuildRating(frame, r);
    r->emailStatus = 0;

    Restore(frame);
    if (!Child(frame, ACT_FR_LOGIN_CHILD_MOTD)) {
        FrameCreate(frame, 0, ACT_FR_LOGIN_CHILD_MOTD, ActMotdProc, nullptr, u"Motd");
        if (Dialog(frame, DLG_SECOND_FACTOR))
            FrameShow(frame, 0);
    }
    FrameApplyForm(frame, FORM);
    FrameRegisterMsg(frame, FRAME_MSG_LANGUAGE);
}

// Centres the logo and sets it against the far end of the frame's height. In a frame of 1024 by
// 768 the default art of 512 by 128 with offset -18 covers x 256 to 768 and y 622 to 750; a
// positive offset pushes it past the frame's height.
void DrawLogo(uint32_t frame, const FrameMsgRebuild* rebuild) {
    const ActLogoArt art = ActFrLoginLogoFor(int(TextGetLanguage()), OsGetUserLanguage());
    const float w = rebuild->width, h = rebuild->height;
    const FrameRectF rect{w / 2 - art.width / 2, h - art.height + art.offset, w / 2 + art.width / 2,
                          h + art.offset};
    char16_t path[4];
    FileMakeArchivePath(art.fileId, 0, path);
    FrameContentAddArt(frame, &rect, path, {art.width, art.height}, {0, 0}, {art.width, art.height}, ART_OP,
                       0, LOGO_LAYER, nullptr);
}

}  // namespace

ActLogoArt ActFrLoginLogoFor(int textLanguage, int systemLanguage) {
    constexpr int CHINESE_TRADITIONAL = 6, CHINESE_SIMPLIFIED = 7;
    // Traditional is tested first, so it wins when text language and system language name the two
    // different scripts.
    if (textLanguage == CHINESE_TRADITIONAL || systemLanguage == CHINESE_TRADITIONAL)
        return {ACT_FR_LOGIN_LOGO_CHT_FILE_ID, 512, 256, 0};
    if (textLanguage == CHINESE_SIMPLIFIED || systemLanguage == CHINESE_SIMPLIFIED)
        return {ACT_FR_LOGIN_LOGO_CHS_FILE_ID, 512, 256, 26};
    return {ACT_FR_LOGIN_LOGO_FILE_ID, 512, 128, -18};
}

// Does nothing for a frame that is gone or has no login dialog.
void ActFrLoginSubmit(uint32_t frameId, const char16_t* password) {
    if (!FrameIsValid(frameId))
        return;
    if (const uint32_t login = FrameGetChild(frameId, ActFrLoginDialogCode(DLG_LOGIN)))
        FrameSendMsg(login, ACT_DLG_LOGIN_MSG_SUBMIT, const_cast<char16_t*>(password), nullptr);
}

int ActFrLoginProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    const uint32_t frame = hdr->frameId;
    switch (hdr->msgId) {
    case FRAME_MSG_GET_BASE:
        *static_cast<FrameMsgGetBase*>(msg)->baseProc = CtlDefDlgProc;
        break;
    case FRAME_MSG_CREATE: {
        ASSERT_TEXT(!*hdr->param, "!obj");
        // Stored in the frame before Create runs, so that messages caused by creating the children
        // already find it.
        auto* r = new Record{};
        *hdr->param = reinterpret_cast<uintptr_t>(r);
        Create(frame, r, static_cast<FrameMsgCreate*>(msg)->createParam);
        break;
    }
    case FRAME_MSG_DESTROY:
        // Cleared after the delete, so that a later message sees no record; the handlers below
        // test for that.
        delete Get(hdr);
        *hdr->param = 0;
        break;
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & LOGO_LAYER_BIT)
            DrawLogo(frame, rebuild);
        break;
    }
    case FRAME_MSG_LANGUAGE:
        // The logo depends on the text language, so it has to be drawn again.
        FrameInvalidate(frame);
        break;
    case FRAME_MSG_SHOW:
        // Only showing restores the login dialog and its focus; hiding leaves the children as they
        // are.
        if (msg)
            Restore(frame);
        break;
    case FRAME_MSG_CHILD_NOTIFY:
        if (Record* r = Get(hdr))
            OnChild(frame, r, static_cast<const FrameMsgNotify*>(msg));
        break;
    case FRAME_MSG_EVENT_66:
        if (Record* r = Get(hdr))
            OnEvent(frame, r, static_cast<const FrameMsgPosted*>(msg));
        break;
    default:
        break;
    }
    // Handled messages come here too: the cases above add to the default behaviour and do not
    // replace it.
    return FrameDefProc(hdr, msg, out);
}

// ---- the rating reason's frame -------------------------------------------------------------

int ActRatingReasonProc(const FrameMsgHdr* hdr, void* msg, void* out) {
    constexpr uint32_t BORDER_ART_FILE_ID = 134710;  // the dialog border's nine-slice art
    switch (hdr->msgId) {
    case FRAME_MSG_DRAW_BACKGROUND: {
        const auto* rebuild = static_cast<const FrameMsgRebuild*>(msg);
        if (rebuild->layers & 0x1) {
            const FrameRectF& f = rebuild->frameRect;
            // Drawn larger than the frame: 3 beyond each side in x, 12 below y0 and 5 past y1.
            const FrameRectF border{f.x0 - 3, f.y0 - 12, f.x1 + 3, f.y1 + 5};
            char16_t path[4];
            FileMakeArchivePath(BORDER_ART_FILE_ID, 0, path);
            FrameContentAddArtNineSlice(hdr->frameId, &border, path, {128, 128}, ART_OP, 0, 0, nullptr);
        }
        break;
    }
    case FRAME_MSG_GET_CLIENT_INSETS:
        // left 9, top 10, right 9, bottom 3
        *static_cast<FrameRectF*>(out) = FrameRectF{9, 3, 9, 10};
        // Returns at once, so the default procedure does not get to handle the insets. The second
        // value is the bottom one, as y0 is the lower edge.
        return 0;
    default:
        break;
    }
    return FrameDefProc(hdr, msg, out);
}
