// Portal login (see gcportal.h).
#include "qv/net/cli/gcportal.h"

#include <cstring>
#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/sysinfo.h"
#include "base/rtl/log.h"
#include "base/rtl/prop.h"
#include "base/rtl/str.h"
#include "platform/module/module.h"
#include "platform/portal/portal.h"
#include "platform/winsys/winsys.h"

using namespace portal;

namespace {

// Signs the player in through the portal library and hands the resulting token to the login-server
// client. GcPortalLoad() binds the library's functions into s_portal; GcLogin() then starts a
// sign-in whose answers arrive in GcPortalOnNotify(). There a login leads to the list of game
// accounts, a single account to a token request, and the token to GcQueueLogin(), while failures
// are posted as GC_EVENT_LOGIN. s_module gates the calls into the library: while it is null they
// are skipped. GcPortalSetClient() has to come before any login, as the results go out through
// that client.
constexpr char kLibraryName[] = "QvLoginClient.dll";
constexpr uint32_t kDefaultPort = 6112;
constexpr uint32_t kServerPort = 6600;

// The entry points, bound in this order.
struct PortalEntries {
    PortalInitializeFn Initialize;
    PortalInitializeWithParamsFn InitializeWithParams;
    PortalStartCleanupFn StartCleanup;
    PortalDestroyFn Destroy;
    PortalRegisterNotifyFn RegisterNotify;
    PortalLoginFn Login;
    PortalLoginSecondaryAuthFn LoginSecondaryAuth;
    PortalGetUserIdFn GetUserId;
    PortalListGameAccountsFn ListGameAccounts;
    PortalRequestGameTokenFn RequestGameToken;
    PortalCancelLoginFn CancelLogin;
    PortalGetGameAccountListFn GetGameAccountList;
};

const GcPortalClient* s_client;                 // installed by the login-server client
win::HMODULE s_module;                          // the library while it is loaded
PortalEntries s_portal;                         // bound entry points while loaded
// Kept here because the token arrives in a later notification, long after GcLogin()'s arguments
// are gone.
char16_t s_characterName[GC_CHAR_NAME_CHARS];   // named by the last login
bool s_noCharacterNamed;                        // the last login named none
// Outlives the login that set it, so that a later login without email and password can ask for a
// token for the same account.
char16_t s_gameAccount[GC_GAME_ACCOUNT_CHARS];  // the chosen game account

const GcPortalClient& Client() {
    ASSERT_TEXT(s_client, "s_client");
    return *s_client;
}

// The table starts at code 5, so code 9 reads names[4], "PORTAL_NOTIFY_AUTH_PORTAL_ID". A new code
// needs its entry in sequence and a wider range check.
const char* NotifyName(uint32_t code) {
    static const char* const names[] = {
        "PORTAL_NOTIFY_MIGRATE_ACCOUNT",
        "PORTAL_NOTIFY_UNKNOWN_CODE",
        "PORTAL_NOTIFY_AUTH_ASSOCIATE_DEVICE",
        "PORTAL_NOTIFY_AUTH_DISASSOCIATE_DEVICE",
        "PORTAL_NOTIFY_AUTH_PORTAL_ID",
        "PORTAL_NOTIFY_REGISTER_PHONE",
        "PORTAL_NOTIFY_AUTHZ_REQUEST",
        "PORTAL_NOTIFY_GRANT_AUTHZ",
        "PORTAL_NOTIFY_DENY_AUTHZ",
        "PORTAL_NOTIFY_WHITELIST_IP",
        "PORTAL_NOTIFY_PRESENCE_WHISPER",
        "PORTAL_NOTIFY_PRESENCE_CHANNEL_TALK",
    };
    // Codes 5 to 16; 6 is handled and never named.
    if (code >= 5 && code <= 16 && code != 6)
        return names[code - 5];
    return "PORTAL_NOTIFY_UNKNOWN_CODE";
}

// Without a record the status words stay zero, and without withEmail the email stays empty,
// because the whole event starts zeroed.
void PostLoginFailure(int32_t error, const PortalNotifyRecord* record, bool withEmail) {
    GcLoginRecord login = {};
    login.error = error;
    if (record) {
        // The notification's status, then its three detail words.
        login.portalStatus[0] = record->status;
        std::memcpy(login.portalStatus + 1, record->details, sizeof login.portalStatus - 2);
    }
    if (withEmail)
        Client().GcGetAccountEmail(login.email, GC_EMAIL_CHARS);
    Client().GcPostEvent(GC_EVENT_LOGIN, &login, sizeof login);
}

// The slot's own type gives the cast its target, so each entry must be paired with the right name.
// A missing function is logged and leaves the slot as it was.
template <class Fn>
bool BindOne(win::HMODULE module, const char* name, Fn* slot) {
    win::FARPROC proc = win::GetProcAddress(module, name);
    if (!proc) {
        LogMsg(2, "Portal function %s not found in DLL", name);
        return false;
    }
    *slot = reinterpret_cast<Fn>(proc);
    return true;
}

// Binds the entry points in their order; the first one missing fails it.
bool Bind(win::HMODULE module) {
    // Binds into a local table first; s_portal is replaced only when the whole chain succeeded, so
    // it never holds a half-bound set.
    PortalEntries e = {};
    bool ok = BindOne(module, "PortalInitialize", &e.Initialize) &&
              BindOne(module, "PortalInitializeWithParams", &e.InitializeWithParams) &&
              BindOne(module, "PortalStartCleanup", &e.StartCleanup) &&
              BindOne(module, "PortalDestroy", &e.Destroy) &&
              BindOne(module, "PortalRegisterNotify", &e.RegisterNotify) &&
              BindOne(module, "PortalLogin", &e.Login) &&
              BindOne(module, "PortalLoginSecondaryAuth", &e.LoginSecondaryAuth) &&
              BindOne(module, "PortalGetUserId", &e.GetUserId) &&
              BindOne(module, "PortalListGameAccounts", &e.ListGameAccounts) &&
              BindOne(module, "PortalRequestGameToken", &e.RequestGameToken) &&
              BindOne(module, "PortalCancelLogin", &e.CancelLogin) &&
              BindOne(module, "PortalGetGameAccountList", &e.GetGameAccountList);
    if (ok)
        s_portal = e;
    return ok;
}

}  // namespace

// Keeps the pointer, not a copy, so the client table must stay valid as long as it is installed.
void GcPortalSetClient(const GcPortalClient* client) {
    s_client = client;
}

// The position in the table is the language number: 0 gives "en", 10 gives "ru". From 11 on the
// result is null, and GcLogin() passes that on to the library as it is.
const char16_t* GcPortalLanguageCode(unsigned language) {
    static const char16_t* const codes[] = {u"en",      u"ko",      u"fr", u"de", u"it", u"es",
                                            u"zh-Hant", u"zh-Hans", u"ja", u"pl", u"ru"};
    return language < std::size(codes) ? codes[language] : nullptr;
}

bool GcPortalIsLoaded() {
    return s_module != nullptr;
}

// Returns 1 when the library is loaded, also when it already was; in that case configString is
// ignored. Returns 0 on failure, with s_module still null so that a later call can try again.
int GcPortalLoad(const char16_t* configString, int* needsElevation) {
    ASSERT(needsElevation);
    *needsElevation = 0;
    if (s_module)
        return 1;
    // A failure below leaves its error for the caller's log line; one that
    // sets none (an old system) leaves 0.
    win::SetLastError(0);
    OsSystemInfo info;
    OsGetSystemInfo(&info);
    // Turns away everything up to version 5.0; 5.1 is the first to pass.
    if (info.osMajor < 5 || (info.osMajor == 5 && info.osMinor == 0)) {
        LogMsg(2, "Portal not supported on this version of Windows (%u)", unsigned(info.osMajor));
        return 0;
    }
    // The library is part of the program: it is bound from the program's
    // own module table, never written out from the archive and loaded.
    win::HMODULE module = win::LoadLibraryA(kLibraryName);
    if (!module) {
        LogMsg(2, "Failed to load Portal .dll '%s' err=%u", kLibraryName,
               unsigned(win::GetLastError()));
        return 0;
    }
    if (!Bind(module)) {
        // Gives the library back, since s_module is not set yet and GcPortalUnload() would not
        // free it.
        win::FreeLibrary(module);
        return 0;
    }
    // Set only once every entry point is bound: the wrappers below test s_module alone before
    // calling through s_portal.
    s_module = module;
    // An empty string counts like a null one and takes the default start.
    if (configString && configString[0]) {
        LogMsg(1, "Using Portal DLL %s with %u, %u, %S", kLibraryName, ProgramGetId(), 0u,
               configString);
        SocketAddr address;
        SocketAddrParse(&address, configString, kServerPort);
        s_portal.InitializeWithParams(ProgramGetId(), 0, &address, kServerPort, ProgramGetCode());
    } else {
        s_portal.Initialize(kDefaultPort);
    }
    return 1;
}

// Only starts the cleanup. The library stays loaded and bound until GcPortalUnload().
void GcPortalShutdown() {
    if (s_module)
        s_portal.StartCleanup();
}

void GcPortalUnload() {
    if (!s_module)
        return;
    // Destroy is code inside the library, so it has to run before the library is freed.
    s_portal.Destroy();
    if (!win::FreeLibrary(s_module))
        LogMsg(2, "Failed to unload Portal .dll '%s' err=%u", kLibraryName,
               unsigned(win::GetLastError()));
    // Cleared even when freeing failed, so that no wrapper calls into the library after Destroy.
    s_module = nullptr;
    s_portal = {};
}

// Starts a login; the outcome comes later as an event. With email and password it signs in anew,
// without either it goes straight to the token request.
void GcLogin(const char16_t* email, const char16_t* password, const char16_t* characterName,
             const char16_t* extra) {
    // Raised before the loaded check, so it also happens for a login that fails right there.
    Client().GcSetCancelFlag(GC_CANCEL_LOGIN);
    if (!s_module) {
        PostLoginFailure(GC_ERROR_PORTAL_NOT_LOADED, nullptr, false);
        return;
    }
    // Remembers that the name is a fallback: the current character fills in below, and
    // GcQueueLogin() is told that none was named.
    s_noCharacterNamed = !characterName || !characterName[0];
    const char16_t* current = Client().GcGetCharacterName();
    StrCopy(s_characterName, s_noCharacterNamed ? (current ? current : u"") : characterName,
            GC_CHAR_NAME_CHARS);
    if (!email || !email[0] || !password || !password[0]) {
        // A login again on the portal's earlier sign-in.
        GcPortalRequestGameToken(s_gameAccount);
        return;
    }
    char16_t keptEmail[GC_EMAIL_CHARS];
    char16_t keptExtra[GC_EXTRA_CHARS];
    StrCopy(keptEmail, email, GC_EMAIL_CHARS);
    StrCopy(keptExtra, extra ? extra : u"", GC_EXTRA_CHARS);
    // The password is not among the inputs handed over; it only goes to the library.
    Client().GcKeepLoginInputs(keptEmail, s_characterName, keptExtra);
    // Registered before the login call, so that its answer has a callback to arrive at.
    GcPortalRegisterNotify();
    GcPortalLogin(email, password, GcPortalLanguageCode(Client().GcGetLanguage()));
}

// Continues a sign-in that stopped because several accounts were found. The name is stored even
// while the library is not loaded, but then no token is requested.
void GcChooseGameAccount(const char16_t* name) {
    StrCopy(s_gameAccount, name ? name : u"", GC_GAME_ACCOUNT_CHARS);
    GcPortalRequestGameToken(s_gameAccount);
}

// Gives null and 0 while the library is not loaded. Otherwise the names are the library's own
// array, not a copy.
void GcPortalGetGameAccountList(const char16_t* const** names, uint32_t* count) {
    ASSERT(names && count);
    *names = nullptr;
    *count = 0;
    if (!s_module)
        return;
    PortalGameAccountList list = {};
    s_portal.GetGameAccountList(&list);
    *names = list.names;
    *count = list.count;
}

void GcPortalLoginSecondaryAuth(const char16_t* code, uint32_t flag) {
    if (s_module)
        s_portal.LoginSecondaryAuth(code ? code : u"", flag);
}

void GcPortalCancelLogin() {
    if (s_module)
        s_portal.CancelLogin();
}

// Passes its arguments on unchecked; GcLogin() has already turned away an empty email or password,
// but the language code may be null.
void GcPortalLogin(const char16_t* email, const char16_t* password, const char16_t* languageCode) {
    if (s_module)
        s_portal.Login(email, password, languageCode);
}

void GcPortalRegisterNotify() {
    if (s_module)
        s_portal.RegisterNotify(GcPortalOnNotify, 0);
}

void GcPortalRequestGameToken(const char16_t* gameAccount) {
    if (s_module)
        s_portal.RequestGameToken(ProgramGetCode(), gameAccount);
}

void GcPortalListGameAccounts() {
    if (s_module)
        s_portal.ListGameAccounts(ProgramGetCode());
}

// Gives a block of zero bytes while the library is not loaded, so that the caller has
// PORTAL_ID_BYTES to read in that case too.
const uint8_t* GcPortalGetUserId() {
    static const uint8_t zero[PORTAL_ID_BYTES] = {};
    return s_module ? s_portal.GetUserId() : zero;
}

// Carries the login forward one step per notification. Each successful step issues the next
// request, and a failed one ends the chain by posting the login failure.
void GcPortalOnNotify(uint32_t code, uintptr_t value, const PortalNotifyRecord* record) {
    (void)value;
    // A missing record is read as one with status 0 and no accounts, so the cases below can use
    // record without a null check.
    static const PortalNotifyRecord empty = {};
    if (!record)
        record = &empty;
    switch (code) {
    case PORTAL_NOTIFY_LOGIN:
        // Status 42 is the one value translated to an error of its own; the others go out as they
        // are.
        if (record->status == 0)
            GcPortalListGameAccounts();
        else
            PostLoginFailure(
                record->status == 42 ? int32_t(GC_ERROR_PORTAL_LOCKED) : int32_t(record->status),
                record, false);
        break;
    case PORTAL_NOTIFY_SECONDARY_AUTH:
        if (record->status == 0) {
            uint32_t v = uint32_t(record->value);
            Client().GcPostEvent(GC_EVENT_PORTAL_SECONDARY_AUTH, &v, sizeof v);
        } else {
            PostLoginFailure(record->status, record, false);
        }
        break;
    case PORTAL_NOTIFY_GAME_TOKEN:
        if (record->status == 0) {
            // Uses the name remembered by GcLogin(), since the notification itself brings only the
            // token.
            Client().GcQueueLogin(GcPortalGetUserId(), record->token, s_characterName,
                                  s_noCharacterNamed);
        } else {
            PostLoginFailure(record->status, record, false);
            LogMsg(1, "Portal login failure");
        }
        // Runs after success and failure alike; after a success it gives the login just queued its
        // chance to start.
        Client().GcRunTransactions();
        break;
    case PORTAL_NOTIFY_GAME_ACCOUNTS: {
        // The count is believed only when there is an array to go with it.
        uint32_t count = record->accountNames ? record->accountCount : 0;
        if (count == 0) {
            LogMsg(2, "No Qv1 account associated with this portal account");
            // Two kinds of "no account": with status 0 the list was truly empty and the event also
            // carries the email; any other status gives the error that points to the status words.
            PostLoginFailure(
                record->status ? GC_ERROR_PORTAL_NO_ACCOUNT_STATUS : GC_ERROR_PORTAL_NO_ACCOUNT,
                record, record->status == 0);
        } else if (count == 1) {
            // A single account needs no choice by the player. It is remembered as
            // GcChooseGameAccount() would do, and a null name becomes an empty one.
            StrCopy(s_gameAccount, record->accountNames[0] ? record->accountNames[0] : u"",
                    GC_GAME_ACCOUNT_CHARS);
            GcPortalRequestGameToken(s_gameAccount);
        } else {
            LogMsg(2, "Too many Qv1 accounts associated with this portal account (n=%u)", count);
            // No account is picked here and s_gameAccount keeps its old value;
            // GcChooseGameAccount() goes on from this point.
            PostLoginFailure(GC_ERROR_PORTAL_MANY_ACCOUNTS, record, false);
        }
        break;
    }
    // Listed on its own so that a logout does not fall into the default case and get reported as a
    // failed login.
    case PORTAL_NOTIFY_LOGOUT:
        break;
    default:
        LogMsg(2, "Unknown PortalNotify code = %s", NotifyName(code));
        PostLoginFailure(GC_ERROR_PORTAL_UNKNOWN_NOTIFY, record, false);
        break;
    }
}
