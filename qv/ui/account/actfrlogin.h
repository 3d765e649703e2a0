// The login frame "ActFrLogin": the screen a player meets before signing
// in, child 0 of the pregame frame. It shows the product logo (by the text
// or the system language), the message of the day, a content-rating panel
// for territory 1, a hide-interface switch, an options button and the
// bottom bar, and it hosts the login dialog and every dialog that can
// follow a login, one child each (code = dialog + 10), at most one of each.
//
// After a successful login it runs the post-login sequence, strictly in
// order: e-mail validation (status 2 or 3 opens the validation error),
// terms of use (the home region's current version against the accepted
// one), matrix card (the login's flag), then it disables itself and
// notifies its parent 6. A step that opens a dialog suspends the sequence;
// the dialog's positive answer resumes it at the next step, and every way
// out of a follow-up dialog either continues or logs out and restores the
// login dialog. Notification 7 asks the parent for an account (data: the
// effective territory word), 8 for the account edit.
//
// The territory comes from the login server's welcome (client event 10),
// -1 while unknown; the effective territory falls back to the system's
// country default (0 for none). Outside input (events, the login result's
// region, cells and texts) is bounded: an out-of-range value is logged at
// severity 2 and handled without an assertion.
//
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
struct GcLoginRecord;

// Children.
enum : uint32_t {
    ACT_FR_LOGIN_CHILD_BOTTOM_BAR = 0,
    ACT_FR_LOGIN_CHILD_HIDE_UI = 1,
    ACT_FR_LOGIN_CHILD_RATING = 2,
    ACT_FR_LOGIN_CHILD_RATING_REASON = 3,
    ACT_FR_LOGIN_CHILD_MOTD = 4,
    ACT_FR_LOGIN_CHILD_OPTIONS = 5,
    ACT_FR_LOGIN_CHILD_MAIL_SENT = 6,     // the message announcing the validation mail
    ACT_FR_LOGIN_CHILD_MATRIX_ERROR = 7,  // the error of a refused matrix answer
    ACT_FR_LOGIN_CHILD_RATING_TEXT = 9,
    ACT_FR_LOGIN_CHILD_DIALOG = 10,       // + the dialog
};

// The dialogs, each a child of code ACT_FR_LOGIN_CHILD_DIALOG + dialog.
enum ActFrLoginDialog : uint32_t {
    DLG_EULA,
    DLG_LOGIN,
    DLG_MATRIX_CARD,
    DLG_RENAME,
    DLG_VALIDATION_ERROR,
    DLG_CHOOSE_ACCOUNT,
    DLG_SECOND_FACTOR,
    DIALOGS
};
inline constexpr uint32_t ActFrLoginDialogCode(ActFrLoginDialog dialog) {
    return ACT_FR_LOGIN_CHILD_DIALOG + uint32_t(dialog);
}

// What it tells its parent.
enum : uint32_t {
    ACT_FR_LOGIN_NOTIFY_DONE = 6,    // data: const GcLoginRecord* const*
    ACT_FR_LOGIN_NOTIFY_CREATE = 7,  // data: const int32_t*, the effective territory
    ACT_FR_LOGIN_NOTIFY_EDIT = 8,
};

// The login dialog's notification 6 carries this record.
struct ActLoginDone {
    const GcLoginRecord* result;
    uint32_t emailStatus;
};

// Messages of the login dialog from the frame.
enum : uint32_t {
    ACT_DLG_LOGIN_MSG_SUBMIT = 70,          // msg: const char16_t*, the password
    ACT_DLG_LOGIN_MSG_CLEAR = 71,           // clears the password and the account
    ACT_DLG_LOGIN_MSG_CLEAR_PASSWORD = 72,
    ACT_DLG_LOGIN_MSG_FILL = 73,            // msg: ActLoginCredentials*, filled
};

// The texts and the art.
enum : uint32_t {
    ACT_FR_LOGIN_TEXT_OPTIONS = 1345,
    ACT_FR_LOGIN_TEXT_RATING = 73187,
    ACT_FR_LOGIN_TEXT_EMAIL_CHANGED = 315,
    ACT_FR_LOGIN_TEXT_MAIL_SENT = 338,
    ACT_FR_LOGIN_RATING_FILE_ID = 106033,  // 256 x 128
    ACT_FR_LOGIN_TITLE_LIMIT = 100298,     // titles from here on are not set
};
// UI message the options button broadcasts: the UI root opens its options.
inline constexpr uint32_t ACT_FR_LOGIN_MSG_OPTIONS = 0x1000016D;
// The flag preference the hide-interface switch keeps.
inline constexpr uint32_t ACT_FR_LOGIN_PREF_HIDE_UI = 20;

int ActFrLoginProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The rating panel's reason image: a border art around it from 3 units
// left, 5 above, 3 right and 12 below; client insets 9, 10, 9, 3 (left,
// top, right, bottom).
int ActRatingReasonProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Logs in again with a password the UI root kept: message 70 to the login
// dialog when it exists. The password is handed on and kept nowhere.
void ActFrLoginSubmit(uint32_t frameId, const char16_t* password);

// The logo art by the text and the system language: the file, its size and
// its vertical offset. On a frame of width x height (y up) it is centred
// and spans y from height - art height + offset to height + offset.
struct ActLogoArt {
    uint32_t fileId;
    float width, height, offset;
};
ActLogoArt ActFrLoginLogoFor(int textLanguage, int systemLanguage);
enum : uint32_t {
    ACT_FR_LOGIN_LOGO_FILE_ID = 134737,
    ACT_FR_LOGIN_LOGO_CHT_FILE_ID = 164309,
    ACT_FR_LOGIN_LOGO_CHS_FILE_ID = 199311,
};
