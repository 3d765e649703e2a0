// Portal login: every login starts with the publisher's account portal.
// The portal library signs the player in, lists the game accounts tied to
// the portal account and issues a one-time game token for the chosen one;
// the token and the portal user id are what the login transaction sends to
// the login server in place of a password.
//
// The library is the module "QvLoginClient.dll". It is built into the
// program (platform/portal): GcPortalLoad binds its twelve entry points by
// name from the program's own module table and never writes, extracts or
// loads code from the data archive or from disk.
//
// A login, in order: GcLogin -> PortalLogin -> notification 0 ->
// PortalListGameAccounts -> notification 4 with one account ->
// PortalRequestGameToken -> notification 2 -> the login transaction is
// queued and the queue runs. Every failure before the transaction posts
// client event 14 with a zeroed login record holding the error:
//   248 no portal library      242 sign-in status 42
//   243 a notification the client does not handle
//   244 no game account (status 0)   249 no game account (non-zero status)
//   245 more than one game account (the account choice then lists them with
//       GcPortalGetGameAccountList and calls GcChooseGameAccount)
//   any other non-zero status of notifications 0, 1 and 2 as it stands.
//
// The password is handed to the library and kept nowhere; neither it nor a
// token is ever logged.
//
// Everything here runs on the game thread: the library delivers its
// notifications there, and they create transactions and run the queue.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/sockaddr.h"
#include "qv/net/cli/lscli.h"

namespace portal {
struct PortalNotifyRecord;
}

inline constexpr unsigned GC_CHAR_NAME_CHARS = GC_NAME_CHARS;
inline constexpr unsigned GC_EXTRA_CHARS = 20;
inline constexpr unsigned GC_GAME_ACCOUNT_CHARS = 64;

inline constexpr uint32_t GC_EVENT_PORTAL_SECONDARY_AUTH = 205;

// Portal failures (error of event 14).
enum : int32_t {
    GC_ERROR_PORTAL_LOCKED = 242,
    GC_ERROR_PORTAL_UNKNOWN_NOTIFY = 243,
};

// Cancel masks of a login.
inline constexpr uint32_t GC_CANCEL_LOGIN = 0xDFFFFFFF;

// The login record (event 14) is the login client's GcLoginRecord.

// What the portal login needs of the login-server client, which installs
// it at start (GcPortalSetClient). Members carry the client's names.
struct GcPortalClient {
    // Marks every queued request that the mask selects as cancelled.
    void (*GcSetCancelFlag)(uint32_t mask);
    void (*GcRunTransactions)();
    // Posts a client event to the client's event context.
    void (*GcPostEvent)(uint32_t code, const void* payload, uint32_t bytes);
    // Queues the login transaction (the caller runs the queue).
    void (*GcQueueLogin)(const uint8_t* portalUserId, const uint8_t* token,
                         const char16_t* characterName, bool noCharacterNamed);
    const char16_t* (*GcGetCharacterName)();  // the current character's, or empty
    // Keeps a login's inputs: the account e-mail, the current character
    // name and the extra text.
    void (*GcKeepLoginInputs)(const char16_t* email, const char16_t* characterName,
                              const char16_t* extra);
    unsigned (*GcGetLanguage)();
    void (*GcGetAccountEmail)(char16_t* buffer, unsigned chars);
};
void GcPortalSetClient(const GcPortalClient* client);

// 1 when the library is bound and initialised. configString: the portal
// option's text, an IPv4 address of the portal server (default port 6600);
// empty for the library's own default. needsElevation is always 0 here:
// nothing is written beside the program.
int GcPortalLoad(const char16_t* configString, int* needsElevation);
void GcPortalShutdown();
void GcPortalUnload();
bool GcPortalIsLoaded();

void GcLogin(const char16_t* email, const char16_t* password, const char16_t* characterName,
             const char16_t* extra);
void GcChooseGameAccount(const char16_t* name);
// The names of the last game-account list and their count.
void GcPortalGetGameAccountList(const char16_t* const** names, uint32_t* count);
// The second factor's code (zeroed by the caller once this returns; never
// kept or logged) and the check box's state.
void GcPortalLoginSecondaryAuth(const char16_t* code, uint32_t flag);
void GcPortalCancelLogin();

// Thin wrappers of the entry points of the same name.
void GcPortalLogin(const char16_t* email, const char16_t* password, const char16_t* languageCode);
void GcPortalRegisterNotify();
void GcPortalRequestGameToken(const char16_t* gameAccount);
void GcPortalListGameAccounts();
const uint8_t* GcPortalGetUserId();

// The library's notification callback.
void GcPortalOnNotify(uint32_t code, uintptr_t value, const portal::PortalNotifyRecord* record);

// The portal's language code for a text language ("en" .. "ru"), or null.
const char16_t* GcPortalLanguageCode(unsigned language);
