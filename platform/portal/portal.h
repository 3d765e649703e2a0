// The portal login library: the publisher's sign-in component. It signs a
// player in to the publisher's account portal, lists the game accounts tied
// to the portal account, and issues one-time game tokens that the login
// server accepts in place of a password.
//
// The client binds its twelve entry points by name from the module
// "QvLoginClient.dll" (platform/module) and calls them on the game thread.
// Every answer comes later, as a notification: the callback registered with
// PortalRegisterNotify is called as proc(code, value, record) on the thread
// that registered it, from that thread's message pump (a hidden window of
// the library receives the answers), never from inside the request call.
//
// Where the answers come from:
//   - PortalInitializeWithParams with the address of a portal server: the
//     requests go to that server over TCP and its notifications come back.
//     Only loopback addresses (127.0.0.0/8) are accepted, so credentials
//     never leave the machine; another address answers every request with
//     PORTAL_STATUS_NO_SERVICE;
//   - PortalInitialize: the portal of the installed script (portalscript.h)
//     answers in process; without one, PORTAL_STATUS_NO_SERVICE.
// A server that does not answer within PORTAL_TIMEOUT_MS, closes the
// connection or sends a malformed frame fails the request under way with
// PORTAL_STATUS_NO_SERVICE.
//
// Secrets: the password is passed on at once and never kept; tokens are
// handed to the callback and kept by nobody here. Neither is ever logged.
#pragma once

#include <cstddef>
#include <cstdint>

namespace portal {

inline constexpr unsigned PORTAL_ID_BYTES = 16;
inline constexpr unsigned PORTAL_TOKEN_BYTES = 16;
inline constexpr unsigned PORTAL_TIMEOUT_MS = 10000;

// Notification codes.
enum : uint32_t {
    PORTAL_NOTIFY_LOGIN = 0,           // sign-in finished (status)
    PORTAL_NOTIFY_SECONDARY_AUTH = 1,  // the portal asks for a second factor (value)
    PORTAL_NOTIFY_GAME_TOKEN = 2,      // token for the requested game account
    PORTAL_NOTIFY_GAME_ACCOUNTS = 4,   // the game accounts of the portal account
    PORTAL_NOTIFY_MIGRATE_ACCOUNT = 5,
    PORTAL_NOTIFY_LOGOUT = 6,
    PORTAL_NOTIFY_PRESENCE_CHANNEL_TALK = 16,
};

// Statuses the portal reports; every other non-zero value is the portal's
// own reason. 0 is success. The client passes a failed sign-in's status on
// to the player as the login's error code, whose text tells what went
// wrong: refused credentials are 11, the code of a password to type again.
enum : uint16_t {
    PORTAL_STATUS_OK = 0,
    PORTAL_STATUS_BAD_CREDENTIALS = 11,
    PORTAL_STATUS_NOT_SIGNED_IN = 4,
    PORTAL_STATUS_UNKNOWN_ACCOUNT = 5,
    PORTAL_STATUS_ACCOUNT_LOCKED = 42,
    PORTAL_STATUS_NO_SERVICE = 1000,
};

// What every notification carries. The library keeps the record and what
// it points to until the callback returns; a receiver copies what it keeps.
struct PortalNotifyRecord {
    uint16_t status;
    uint16_t details[3];
    uint8_t token[PORTAL_TOKEN_BYTES];    // PORTAL_NOTIFY_GAME_TOKEN
    const char16_t* const* accountNames;  // PORTAL_NOTIFY_GAME_ACCOUNTS
    uint32_t accountCount;
    uintptr_t value;  // PORTAL_NOTIFY_SECONDARY_AUTH
};

// The list PortalGetGameAccountList fills: the names of the last
// PORTAL_NOTIFY_GAME_ACCOUNTS, valid until the next list or PortalDestroy.
struct PortalGameAccountList {
    uint32_t reserved[2];
    const char16_t* const* names;
    uint32_t count;
};

using PortalNotifyProc = void (*)(uint32_t code, uintptr_t value, const PortalNotifyRecord* record);

// The twelve entry points, by the names the module exports.
void PortalInitialize(uint32_t port);
// address: the portal server's 24-byte socket address (its first 16 bytes an
// IPv4 socket address); port is used when the address has none.
void PortalInitializeWithParams(uint32_t programId, uint32_t flags, const void* address,
                                uint32_t port, const char16_t* productCode);
void PortalStartCleanup();
void PortalDestroy();
void PortalRegisterNotify(PortalNotifyProc proc, uintptr_t value);
void PortalLogin(const char16_t* email, const char16_t* password, const char16_t* languageCode);
// The second factor: the code the player typed and the state of the
// "remember" check box (0 or 1). The code is passed on at once and never
// kept or logged.
void PortalLoginSecondaryAuth(const char16_t* code, uintptr_t flag);
// The signed-in portal user's id (zero before a sign-in); valid until the
// next sign-in or PortalDestroy.
const uint8_t* PortalGetUserId();
void PortalListGameAccounts(const char16_t* productCode);
void PortalRequestGameToken(const char16_t* productCode, const char16_t* gameAccount);
void PortalCancelLogin();
void PortalGetGameAccountList(PortalGameAccountList* list);

using PortalInitializeFn = decltype(&PortalInitialize);
using PortalInitializeWithParamsFn = decltype(&PortalInitializeWithParams);
using PortalStartCleanupFn = decltype(&PortalStartCleanup);
using PortalDestroyFn = decltype(&PortalDestroy);
using PortalRegisterNotifyFn = decltype(&PortalRegisterNotify);
using PortalLoginFn = decltype(&PortalLogin);
using PortalLoginSecondaryAuthFn = decltype(&PortalLoginSecondaryAuth);
using PortalGetUserIdFn = decltype(&PortalGetUserId);
using PortalListGameAccountsFn = decltype(&PortalListGameAccounts);
using PortalRequestGameTokenFn = decltype(&PortalRequestGameToken);
using PortalCancelLoginFn = decltype(&PortalCancelLogin);
using PortalGetGameAccountListFn = decltype(&PortalGetGameAccountList);

}  // namespace portal
