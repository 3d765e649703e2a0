// The account login form: the account's e-mail and password and a button
// that signs in through the login-server client (GcLogin); the automatic
// login fills it from the login record and signs in at once. A refused
// login shows its error dialog over the form. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;
struct GcLoginRecord;
struct UiErrorRecord;

enum : uint32_t {
    UI_LOGIN_CHILD_EMAIL = 0,     // "EdtEmail"
    UI_LOGIN_CHILD_PASSWORD = 1,  // "EdtPassword"
    UI_LOGIN_CHILD_LOGIN = 2,     // "BtnLogin"
    UI_LOGIN_CHILD_ERROR = 3,     // the error dialog
};
// The login completed: data is the server's reply (const GcLoginRecord*).
inline constexpr uint32_t UI_LOGIN_NOTIFY_DONE = 6;
inline constexpr uint32_t UI_LOGIN_TEXT_BUTTON = 173;

// The create value: the account name to show, or null.
int UiLoginFormProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Signs in at once with the account in the e-mail box, the given password
// and the character named on the command line (else the one the
// preferences keep). The password is handed to the login and kept nowhere.
void UiLoginFormSubmit(uint32_t formId, const char16_t* password);
// Shows the error of a refused login over the form (its boxes idle until it
// is closed).
void UiLoginFormShowError(uint32_t formId, const GcLoginRecord* reply);

// The login frame's login dialog, as a least form: the login form itself
// (its base), titled and framed by the login frame, whose notification 6
// carries {the login result, e-mail status 0} (ActLoginDone). It takes the
// login frame's messages 70 (sign in with the password given), 71 (clear
// the password and the account) and 72 (clear the password). The create
// value is the login form's: the account name to show, or null.
int ActDlgLoginProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The error record of a refused login reply, as the error texts read it.
void UiLoginErrorRecord(const GcLoginRecord* reply, UiErrorRecord* record);
