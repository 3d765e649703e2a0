// The dialogs that can follow a login. The terms of use (acteula.h) and
// the matrix card (actmatrix.h) have headers of their own; the others are
// here:
//   - the validation error (ActDlgValidationErrorProc): the account's
//     validation mail was rejected (status 2) or returned (3); the player
//     changes the address, has the mail sent again, goes on without
//     validating or gives up. Creation parameter: const ActLoginDone*, whose
//     status must be 2 or 3;
//   - the change of e-mail (ActCtlChangeEmailProc, form "ActCtlChangeEmail"):
//     the new address twice and the password, checked here before they go
//     to the login server; the password is zeroed once handed on;
//   - the second factor (ActDlgSecondFactorProc): the portal asks for an
//     extra code. Creation parameter: the kind word of the request (4 has its
//     own explanation). The code is zeroed once handed on;
//   - the account choice (ActDlgChooseAcctProc): one item per game account
//     of the portal account, sorted by name; one choice only.
// The login frame hosts them all and reacts to their notifications. Game
// thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

int ActDlgEulaProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActMatrixCardProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActCtlChangeEmailProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgValidationErrorProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgChooseAcctProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActChooseAcctItemProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgSecondFactorProc(const FrameMsgHdr* hdr, void* msg, void* out);

inline constexpr unsigned ACT_EMAIL_CHARS = 64;       // an address, terminator included
inline constexpr unsigned ACT_PASSWORD_CHARS = 101;   // a password, terminator included
inline constexpr unsigned ACT_FACTOR_CODE_CHARS = 8;  // the most the code box takes
inline constexpr unsigned ACT_FACTOR_READ_CHARS = 16; // what is read of it
inline constexpr unsigned ACT_ACCOUNT_NAME_CHARS = 64;

// The validation error.
enum : uint32_t {
    ACT_VALIDATION_CHILD_TITLE = 0,
    ACT_VALIDATION_CHILD_CHANGE = 1,    // the link to change the address
    ACT_VALIDATION_CHILD_RESEND = 2,    // the link to send the mail again
    ACT_VALIDATION_CHILD_CONTINUE = 3,  // the link to go on without validating
    ACT_VALIDATION_CHILD_CANCEL = 4,
    ACT_VALIDATION_CHILD_ERROR = 5,
    ACT_VALIDATION_CHILD_WAIT = 6,
};
enum : uint32_t {
    ACT_VALIDATION_NOTIFY_CHANGE = 6,
    ACT_VALIDATION_NOTIFY_CANCEL = 7,
    ACT_VALIDATION_NOTIFY_CONTINUE = 8,
    ACT_VALIDATION_NOTIFY_SENT = 9,
};
enum : uint32_t {
    ACT_VALIDATION_TEXT_TITLE = 334,
    ACT_VALIDATION_TEXT_CHANGE = 335,
    ACT_VALIDATION_TEXT_RESEND = 336,
    ACT_VALIDATION_TEXT_CONTINUE = 337,
};

// The change of e-mail.
enum : uint32_t {
    ACT_CHANGE_EMAIL_CHILD_TITLE = 0,
    ACT_CHANGE_EMAIL_CHILD_EMAIL1 = 1,
    ACT_CHANGE_EMAIL_CHILD_EMAIL2 = 2,
    ACT_CHANGE_EMAIL_CHILD_PASSWORD = 3,
    ACT_CHANGE_EMAIL_CHILD_LABEL_EMAIL1 = 4,
    ACT_CHANGE_EMAIL_CHILD_LABEL_EMAIL2 = 5,
    ACT_CHANGE_EMAIL_CHILD_LABEL_PASSWORD = 6,
    ACT_CHANGE_EMAIL_CHILD_SUBMIT = 7,
    ACT_CHANGE_EMAIL_CHILD_CANCEL = 8,
    ACT_CHANGE_EMAIL_CHILD_WAIT = 9,
    ACT_CHANGE_EMAIL_CHILD_MESSAGE = 10,
};
enum : uint32_t {
    ACT_CHANGE_EMAIL_NOTIFY_CHANGED = 6,  // data: the 260-byte change result
    ACT_CHANGE_EMAIL_NOTIFY_CANCEL = 7,
};
enum : uint32_t {
    ACT_CHANGE_EMAIL_TEXT_TITLE = 310,
    ACT_CHANGE_EMAIL_TEXT_SAME = 317,      // the new address is the current one
    ACT_CHANGE_EMAIL_TEXT_MISMATCH = 316,  // the two boxes differ
    ACT_CHANGE_EMAIL_TEXT_BAD = 1276,      // the validator's message
};

// The second factor.
enum : uint32_t {
    ACT_FACTOR_CHILD_TEXT = 0,
    ACT_FACTOR_CHILD_HELP = 1,
    ACT_FACTOR_CHILD_LABEL = 2,
    ACT_FACTOR_CHILD_CODE = 3,
    ACT_FACTOR_CHILD_REMEMBER = 4,
    ACT_FACTOR_CHILD_SEND = 5,
    ACT_FACTOR_CHILD_CANCEL = 6,
};
inline constexpr uint32_t ACT_FACTOR_NOTIFY_CLOSE = 6;
inline constexpr uint32_t ACT_FACTOR_KIND_ALTERNATIVE = 4;
inline constexpr uint32_t ACT_FACTOR_URL_ID = 10;
enum : uint32_t {
    ACT_FACTOR_TEXT = 88922,
    ACT_FACTOR_TEXT_ALTERNATIVE = 99707,
    ACT_FACTOR_TEXT_HELP = 100278,
    ACT_FACTOR_TEXT_LABEL = 100276,
    ACT_FACTOR_TEXT_REMEMBER = 100277,
};

// The account choice.
enum : uint32_t {
    ACT_CHOOSE_CHILD_TEXT = 0,
    ACT_CHOOSE_CHILD_VIEW = 1,
    ACT_CHOOSE_CHILD_CANCEL = 2,
    ACT_CHOOSE_CHILD_CHOOSE = 3,
};
enum : uint32_t {
    ACT_CHOOSE_NOTIFY_CHOSEN = 6,  // data: const char16_t*, the name
    ACT_CHOOSE_NOTIFY_CANCEL = 7,
};
inline constexpr uint32_t ACT_CHOOSE_TEXT = 88097;
// An item: child 0 the highlight, child 1 the name; message 72 copies the
// name into a CArray<char16_t> (out), terminated.
enum : uint32_t { ACT_CHOOSE_ITEM_CHILD_HIGHLIGHT = 0, ACT_CHOOSE_ITEM_CHILD_NAME = 1 };
inline constexpr uint32_t ACT_CHOOSE_ITEM_MSG_GET_NAME = 72;
enum : uint32_t { ACT_CHOOSE_ITEM_NOTIFY_PRESS = 7, ACT_CHOOSE_ITEM_NOTIFY_DOUBLE = 8 };
