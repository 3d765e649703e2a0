// The login dialog and the controls the credentials are typed into.
//
// The login dialog (ActDlgLoginProc, the login frame's DLG_LOGIN) holds the
// login control, the Login button, the territory choice of the mainland
// services, and links to create an account, to recover a password, to run
// the network diagnostics and to the support page. It signs in through the
// portal login (GcLogin), waits under the network wait dialog, and handles
// the result (client event 14): a success goes up to the login frame as
// notification 6 {result, e-mail status}; a failure shows the login error.
//
// The login control (ActCtlLoginProc) is a one-row list whose row is the
// account control (ActCtlLoginLegacyProc): the account box
// (ActEditAccountProc, which shows the territory's account-name suffix
// behind the typed name), the password box, the remember check box and the
// security character name. The re-authentication dialog (ActDlgAuthProc)
// uses the same control with the account fixed.
//
// The password is secret: it is read out of its box only into the
// credentials record, which is wiped once GcLogin has it; the box's own
// buffer is wiped when it is cleared and when it goes; no log line, error
// text or diagnostics log ever holds it. Game thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct FrameMsgHdr;
struct GcLoginRecord;
struct UiErrorRecord;

inline constexpr unsigned ACT_LOGIN_ACCOUNT_CHARS = 64;
inline constexpr unsigned ACT_LOGIN_PASSWORD_CHARS = 101;      // terminator included
inline constexpr unsigned ACT_LOGIN_PASSWORD_BOX_CHARS = 404;  // what the box takes
inline constexpr unsigned ACT_LOGIN_SECURITY_CHARS = 20;
inline constexpr uint32_t LOGIN_TERRITORIES = 3;
// Flag preference 45: remember the account (and its security name).
inline constexpr uint32_t ACT_LOGIN_PREF_REMEMBER = 45;

// The creation parameter of the login control and of the account control.
struct ActLoginPrefill {
    const char16_t* account;       // may be null
    const char16_t* securityName;  // may be null
};

// What message 1070 fills (zeroed first).
struct ActLoginCredentials {
    char16_t account[ACT_LOGIN_ACCOUNT_CHARS];  // as typed, with its suffix
    char16_t password[ACT_LOGIN_PASSWORD_CHARS];
    char16_t unused[ACT_LOGIN_PASSWORD_CHARS];  // left zero
    char16_t securityName[ACT_LOGIN_SECURITY_CHARS];
};
// Overwrites a credentials record in a way the compiler keeps.
void ActLoginWipe(ActLoginCredentials* credentials);
// Zeroes a buffer that held a secret (a password, a code), in a way the
// compiler keeps although nothing reads the buffer again.
void ActWipeText(char16_t* text, size_t chars);

// Messages of the login control and the account control.
enum : uint32_t {
    ACT_LOGIN_MSG_FILL = 1070,            // msg: ActLoginCredentials*
    ACT_LOGIN_MSG_CLEAR = 1071,           // password and account; focus the account box
    ACT_LOGIN_MSG_CLEAR_PASSWORD = 1072,
    ACT_LOGIN_MSG_IS_COMPLETE = 1073,     // out: uint32_t*, 1 when complete
    ACT_LOGIN_MSG_FOCUS_ACCOUNT = 1074,   // a fixed account box passes it to the password box
    ACT_LOGIN_MSG_FOCUS = 1075,           // the account box when empty and not fixed, else the password box
    ACT_LOGIN_MSG_SET_TERRITORY = 1076,   // msg: the choice, 0 to 2
};
// Messages of the account box, besides the edit box's.
enum : uint32_t {
    ACT_EDIT_ACCOUNT_MSG_GET_FULL = 82,       // msg: the buffer's size in characters; out: the buffer
    ACT_EDIT_ACCOUNT_MSG_SET_TERRITORY = 83,  // msg: the choice, below LOGIN_TERRITORIES
};
// Notification 6 of both controls: the input's completeness (0 or 1) as data.
inline constexpr uint32_t ACT_LOGIN_NOTIFY_CHANGED = 6;

// The login dialog's children.
enum : uint32_t {
    ACT_DLG_LOGIN_CHILD_LOGIN = 1,
    ACT_DLG_LOGIN_CHILD_BTN_LOGIN = 2,
    ACT_DLG_LOGIN_CHILD_BTN_CREATE = 3,
    ACT_DLG_LOGIN_CHILD_TERRITORY = 4,
    ACT_DLG_LOGIN_CHILD_TERRITORY_TEXT = 5,
    ACT_DLG_LOGIN_CHILD_BTN_FORGOT = 6,
    ACT_DLG_LOGIN_CHILD_SUPPORT = 8,
    ACT_DLG_LOGIN_CHILD_BTN_NET_DIAG = 9,
    ACT_DLG_LOGIN_CHILD_NOTICE = 10,  // the error of code 3039
    ACT_DLG_LOGIN_CHILD_WAIT = 11,
    ACT_DLG_LOGIN_CHILD_ERROR = 12,   // the validator's message or the login error
};
// The login dialog's notifications (6: data ActLoginDone*).
enum : uint32_t {
    ACT_DLG_LOGIN_NOTIFY_DONE = 6,
    ACT_DLG_LOGIN_NOTIFY_CREATE = 7,
    ACT_DLG_LOGIN_NOTIFY_SECOND_FACTOR = 10,  // data: the client event's word
};
// The login control's list (child 0) and its row (the list's item 1).
enum : uint32_t {
    ACT_CTL_LOGIN_CHILD_LIST = 0,
    ACT_CTL_LOGIN_ROW_HEADER = 0,
    ACT_CTL_LOGIN_ROW = 1,
};
// The account control's children and its own styles.
enum : uint32_t {
    ACT_LOGIN_CHILD_ACCOUNT_TEXT = 0,
    ACT_LOGIN_CHILD_ACCOUNT = 1,
    ACT_LOGIN_CHILD_REMEMBER = 2,
    ACT_LOGIN_CHILD_PASSWORD_TEXT = 3,
    ACT_LOGIN_CHILD_PASSWORD = 4,
    ACT_LOGIN_CHILD_SECURITY_TITLE = 5,
    ACT_LOGIN_CHILD_SECURITY_DESC = 6,
    ACT_LOGIN_CHILD_SECURITY = 7,
};
enum : uint32_t {
    ACT_LOGIN_STYLE_ACCOUNT_FIXED = 0x1000,
    ACT_LOGIN_STYLE_SECURITY_FIXED = 0x2000,
    ACT_LOGIN_STYLE_NO_REMEMBER = 0x4000,
};
// The re-authentication dialog's children.
enum : uint32_t {
    ACT_DLG_AUTH_CHILD_TITLE = 0,
    ACT_DLG_AUTH_CHILD_LOGIN = 1,
    ACT_DLG_AUTH_CHILD_BTN_LOGIN = 2,
    ACT_DLG_AUTH_CHILD_BTN_CANCEL = 3,
    ACT_DLG_AUTH_CHILD_WAIT = 4,
    ACT_DLG_AUTH_CHILD_ERROR_11 = 5,
    ACT_DLG_AUTH_CHILD_ERROR_3039 = 6,
    ACT_DLG_AUTH_CHILD_ERROR = 7,
};

// The account control of a login control (the row of its list), or 0.
uint32_t ActCtlLoginGetRow(uint32_t loginControl);

int ActDlgLoginProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActCtlLoginProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActCtlLoginLegacyProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActEditAccountProc(const FrameMsgHdr* hdr, void* msg, void* out);
int ActDlgAuthProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The account-name suffix for a territory choice (0 to 2, 3 none), a text
// language and the login territory (-1 unknown): its code (1, 3, 4, 5, 6;
// 7 none) and its text (null for none).
uint32_t ActAccountSuffixCode(uint32_t choice, uint32_t language, int32_t loginTerritory);
const char16_t* ActAccountSuffix(uint32_t code);
// The territory list's item for a text language and login territory, and
// whether the list shows for an installation's territory.
uint32_t ActLoginTerritoryItem(uint32_t language, int32_t loginTerritory);
bool ActLoginTerritoryShown(uint32_t installTerritory, uint32_t language);

// Shows the login error for a refused result over the login dialog, which
// stays disabled until it is closed (the login frame's refusal of a login
// it cannot go on with).
void ActDlgLoginShowError(uint32_t dialog, const GcLoginRecord* result);
// The error record of a refused login result, as the error texts read it.
void UiLoginErrorRecord(const GcLoginRecord* reply, UiErrorRecord* record);
