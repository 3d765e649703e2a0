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
inline constexpr uint32_t UI_LOGIN_TEXT_BUTTON = 1351;

// The create value: the account name to show, or null.
int UiLoginFormProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Signs in with the given account at once. The password is handed to the
// login and kept nowhere.
void UiLoginFormAutoLogin(uint32_t formId, const char16_t* email, const char16_t* password,
                          const char16_t* characterName);
// The error record of a refused login reply, as the error texts read it.
void UiLoginErrorRecord(const GcLoginRecord* reply, UiErrorRecord* record);
