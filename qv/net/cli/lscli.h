// The login-server client: the account side of the game client's network
// API, and the login server's protocol (protocol 3) it speaks.
//
// Requests never block. Every request is a transaction (GcTransaction):
// queued in one FIFO and stepped strictly one at a time from its head by a
// small state machine: 0 new -> 2 connecting (the login connection is asked
// for) -> 3 sent and waiting (its request message went out on the welcomed
// connection whose key it remembers) -> 1 done. A reply carrying its id moves
// it to done; the queue runs after every network event and after every new
// request, completes the head (which posts one client event to the client's
// event context, event 35, with the payload record below whose first field
// is the error) and steps the next. A transaction whose connection went down
// or was replaced while it waited fails with 7; cancelled ones with 1; while
// the login server cannot be reached the head fails with 26 (no address) or
// 58 (unreachable). Ids count from 1 and skip 0 when they wrap.
//
// The game connect (GcGameConnect) is the one transaction of the game
// protocol (protocol 0): its connect step opens the game connection
// (gcgame.h) once an earlier one is gone, and while it waits the game
// connection's disconnect reason stands for the connection's state (0 up,
// else the error it fails with).
//
// The login connection (GcLoginConnection, lsproto.cpp): made by the server
// connections (gcconn.h), it greets after the key exchange (user and
// computer names from GcSetGreetingNames, the build and the machine id),
// becomes the active connection with the server's first welcome (message
// 35 with the CRC of the stored login data file, then a keep-alive every
// 120 s), and becomes logged in with the first account reply (which also
// sends the system information once). The login data file (archive file
// 10) arrives in chunks, at most 32768 bytes expanded; a bad or oversized
// transfer is logged and the stored file kept.
//
// Two records of the data archive belong to the protocol: the machine id
// (file 2, stream 1; 24 bytes) and the last login-server address (file 2,
// stream 2; 28 bytes, forgotten after 12 hours).
//
// Secrets: passwords are turned into credential hashes at once and the hash
// and every proof live only in the transaction, are zeroed when it goes,
// and never reach the log.
//
// Everything here runs on the game thread, in the client's event context;
// nothing takes a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/os/win32/exe/sockaddr.h"

// Transaction types: bit 31 every transaction, bit 30 those of a map
// instance, bit 28 set when the request's completion is followed by event
// 43; the low 16 bits are the kind.
enum : uint32_t {
    GC_TRANS_NOTIFY_LOGIN = 0x10000000,
    GC_TRANS_ACCOUNT_CREATE = 0x80000000,
    GC_TRANS_LOGIN = 0x80000001,
    GC_TRANS_CHANGE_EMAIL = 0x80000002,
    GC_TRANS_VALIDATION_RESEND = 0x80000003,
    GC_TRANS_PASSWORD_RESET = 0x80000004,
    GC_TRANS_CHANGE_PASSWORD = 0x80000005,
    GC_TRANS_ACCOUNT_PREFS = 0x80000007,
    GC_TRANS_SET_ACCOUNT_INFO = 0x80000009,
    GC_TRANS_GET_ACCOUNT_INFO = 0x8000000a,
    GC_TRANS_CHAR_DELETE = 0x8000000c,
    GC_TRANS_CHAR_CHOOSE = 0x80000011,
    GC_TRANS_CHAR_SUMMARY = 0x80000012,
    GC_TRANS_CHAR_RENAME = 0x80000013,
    GC_TRANS_FRIEND_SET = 0x80000016,
    GC_TRANS_FRIEND_SET_NAME = 0x80000018,
    GC_TRANS_ACCOUNT_CODE = 0x80000026,
    GC_TRANS_DISTRICT_COUNTS = 0xc000000e,
    GC_TRANS_MISSION_REDIRECT = 0xc000000f,
    GC_TRANS_GAME_CONNECT = 0xc0000010,
};

// Client event codes (EventDataMessage.code of event 35).
enum : uint32_t {
    GC_EVENT_WELCOME = 10,
    GC_EVENT_ACCOUNT_CREATE = 13,
    GC_EVENT_LOGIN = 14,
    GC_EVENT_ACCOUNT_STATUS = 15,
    GC_EVENT_CHANGE_EMAIL = 16,
    GC_EVENT_VALIDATION_RESEND = 17,
    GC_EVENT_PASSWORD_RESET = 18,
    GC_EVENT_CHANGE_PASSWORD = 19,
    GC_EVENT_ACCOUNT_PREFS = 21,
    GC_EVENT_SET_ACCOUNT_INFO = 23,
    GC_EVENT_GET_ACCOUNT_INFO = 24,
    GC_EVENT_ACCESS = 26,
    GC_EVENT_DISTRICT_COUNTS = 27,
    GC_EVENT_MISSION_REDIRECT = 29,
    GC_EVENT_GAME_CONNECT = 30,
    GC_EVENT_GAME_LOST = 31,  // a ready game connection went down: u32 reason
    GC_EVENT_CHAR_DELETE = 33,
    GC_EVENT_CHAR_CHOOSE = 35,
    GC_EVENT_CHAR_SUMMARY = 36,
    GC_EVENT_CHAR_RENAME = 37,
    GC_EVENT_FRIEND_SET = 38,
    GC_EVENT_FRIEND_SET_NAME = 39,
    GC_EVENT_SERVER_32 = 40,
    GC_EVENT_SERVER_33 = 41,
    GC_EVENT_LOGIN_STATE = 43,
    GC_EVENT_SERVER_11 = 44,
    GC_EVENT_SERVER_12 = 45,
    GC_EVENT_SERVER_TEXT = 46,
    GC_EVENT_STORED_MESSAGE = 48,
    GC_EVENT_STORED_COUNT = 50,
    GC_EVENT_FILTER_FILE = 51,
    GC_EVENT_PING = 162,  // a ping from the game server arrived
    GC_EVENT_ACCOUNT_CODE = 191,
};

// Error codes of the completion payloads besides the servers' own.
enum : int32_t {
    GC_ERROR_CANCELLED = 1,
    GC_ERROR_CONNECTION_LOST = 7,
    GC_ERROR_LOGIN_FAILED = 14,
    GC_ERROR_PORTAL_STATUS_42 = 242,
    GC_ERROR_PORTAL_UNKNOWN = 243,
    GC_ERROR_PORTAL_NO_ACCOUNT = 244,
    GC_ERROR_PORTAL_MANY_ACCOUNTS = 245,
    GC_ERROR_PORTAL_NOT_LOADED = 248,
    GC_ERROR_PORTAL_NO_ACCOUNT_STATUS = 249,
    NET_PENDING = -1,
};

inline constexpr unsigned GC_EMAIL_CHARS = 64;
inline constexpr unsigned GC_NAME_CHARS = 20;
inline constexpr unsigned GC_GUID_BYTES = 16;
inline constexpr unsigned GC_SUMMARY_DATA_BYTES = 64;
inline constexpr unsigned GC_ACCOUNT_PREFS_BYTES = 2048;
inline constexpr unsigned GC_DISTRICTS = 11;
inline constexpr unsigned GC_REPLY_TEXT_CHARS = 2048;
inline constexpr unsigned GC_STORED_TEXT_CHARS = 256;
inline constexpr unsigned GC_GREETING_NAME_CHARS = 32;
inline constexpr unsigned GC_FILTER_FILE_MAX_BYTES = 32768;
// Kept from the server at most; more are dropped with a log line.
inline constexpr unsigned GC_STORED_MESSAGES_MAX = 256;
inline constexpr unsigned GC_CHAR_SUMMARIES_MAX = 128;
inline constexpr unsigned GC_ACCOUNT_TEXTS = 7;
inline constexpr unsigned GC_ACCOUNT_TEXT_CHARS[GC_ACCOUNT_TEXTS] = {28, 28, 32, 32, 12, 28, 28};
// The game connection's ping history; larger pings are not kept.
inline constexpr unsigned GC_PING_HISTORY = 10;
inline constexpr uint32_t GC_PING_MAX_MS = 5000;

struct GcCharSummary {
    uint32_t status;  // 0 from the server, 3600 once deleted here
    uint32_t dataBytes;
    uint8_t characterId[GC_GUID_BYTES];
    char16_t name[GC_NAME_CHARS];
    uint8_t data[GC_SUMMARY_DATA_BYTES];
    uint32_t serverValue;
};

struct GcStoredMessage {
    uint8_t id[GC_GUID_BYTES];
    uint32_t value;
    uint64_t sentTime;  // file time
    char16_t firstName[GC_NAME_CHARS];
    char16_t secondName[GC_NAME_CHARS];
    char16_t text[GC_STORED_TEXT_CHARS];
};

struct GcFeatureEntry {
    uint16_t feature;
    uint16_t count;
};

// Event payloads (in-process records; the error always first).
struct GcLoginRecord {  // event 14
    int32_t error;
    char16_t email[GC_EMAIL_CHARS];
    char16_t characterName[GC_NAME_CHARS];
    char16_t extra[GC_NAME_CHARS];
    SocketAddr address;
    uint32_t homeRegion;
    uint16_t portalStatus[4];
    uint32_t accountStatus;
    uint32_t replyValue;
    uint32_t accountType;
    uint8_t accountId[GC_GUID_BYTES];
    uint8_t characterId[GC_GUID_BYTES];
    uint32_t zero;
    uint64_t accessA;
    uint64_t accessB;
    uint32_t byteValue;
    uint32_t renamesUsed;
    uint32_t values27[2];
    uint32_t extraFlag;
    uint8_t extraBytes[12];
};
struct GcEventError {  // 13, 17, 21, 23, 191
    int32_t error;
};
struct GcEventChangeEmail {  // 16
    int32_t error;
    char16_t email[GC_EMAIL_CHARS];
    char16_t newEmail[GC_EMAIL_CHARS];
};
struct GcEventEmail {  // 18, 19
    int32_t error;
    char16_t email[GC_EMAIL_CHARS];
};
struct GcEventAccountInfo {  // 24
    int32_t error;
    char16_t texts[GC_ACCOUNT_TEXTS][32];
};
struct GcEventCharName {  // 33
    int32_t error;
    char16_t name[GC_NAME_CHARS];
};
struct GcEventCharChoose {  // 35
    int32_t error;
    char16_t name[GC_NAME_CHARS];
    uint8_t characterId[GC_GUID_BYTES];
    SocketAddr address;
    uint32_t value;
};
struct GcEventCharSummary {  // 36
    int32_t error;
    uint32_t dataBytes;
    char16_t name[GC_NAME_CHARS];
    uint8_t data[GC_SUMMARY_DATA_BYTES];
};
struct GcEventCharRename {  // 37
    int32_t error;
    char16_t newName[GC_NAME_CHARS];
    char16_t oldName[GC_NAME_CHARS];
};
struct GcEventFriendSet {  // 38
    int32_t error;
    uint32_t category;
    uint8_t friendId[GC_GUID_BYTES];
    char16_t characterName[GC_NAME_CHARS];
    char16_t friendName[GC_NAME_CHARS];
};
struct GcEventFriendSetName {  // 39
    int32_t error;
    uint8_t friendId[GC_GUID_BYTES];
    char16_t name[GC_NAME_CHARS];
};
struct GcEventServerName {  // 40 and 41 (server messages 32 and 33)
    char16_t name[GC_NAME_CHARS];
    uint32_t values[4];  // the message's first, third, fourth and second
};
struct GcEventServer11 {  // 44: a friend's presence
    uint8_t id[GC_GUID_BYTES];
    char16_t names[2][GC_NAME_CHARS];  // friend name, character name
    uint32_t value;                    // status
};
struct GcEventDistrictCounts {  // 27
    int32_t error;
    uint32_t missionType;
    uint32_t mapId;
    uint32_t c;
    uint32_t total;
    uint32_t counts[GC_DISTRICTS];
};
struct GcEventRedirect {  // 29
    int32_t error;
    uint32_t type;
    uint32_t b;
    uint32_t c;
    int32_t region;
    uint32_t value;
    uint8_t characterId[GC_GUID_BYTES];
    uint8_t key[GC_GUID_BYTES];
    SocketAddr address;
    uint32_t replyValue;
};
struct GcEventGameConnect {  // 30
    int32_t error;
    uint32_t a;
    uint32_t b;
    SocketAddr address;
    uint32_t c;
    uint32_t d;
    uint32_t e;
};
struct GcEventStoredCount {  // 50
    uint32_t count;
};
struct GcEventServerText {  // 46
    uint32_t values[2];
    char16_t texts[2][512];
};

// Start and stop (game thread, in the client's event context).
int GcInit(unsigned port);
void GcShutdown();

// The user and computer names of the greeting. The servers need the
// fields, not the person's names: neutral values of our own by default
// (null restores them).
void GcSetGreetingNames(const char16_t* userName, const char16_t* computerName);

// Login and logout. The sign-in itself goes through the portal login.
void GcLogout();
void GcCancelTransactions(uint32_t kind);
int GcIsLoggedIn();
int GcCheckLoginConnection();

// Requests.
// Creates an account of that e-mail and password; the login server takes
// the new account for the connection's on success. Only the e-mail
// (lowered) and the credential hash leave: the password is not kept.
// Completes as event 13.
void GcAccountLogin(const char16_t* email, const char16_t* password);
void GcChangeEmail(const char16_t* newEmail, const char16_t* password);
void GcChangePassword(const char16_t* oldPassword, const char16_t* newPassword);
void GcRequestValidationResend();
void GcRequestPasswordReset(const char16_t* email);
int GcUploadAccountPrefs(unsigned bytes, const void* data);
void GcSetAccountInfo(const char16_t* const texts[GC_ACCOUNT_TEXTS]);
void GcGetAccountInfo();
void GcDeleteCharacter(const char16_t* name);
void GcChooseCharacter(const char16_t* name);
void GcUploadCharSummary(const char16_t* name, const uint8_t id[GC_GUID_BYTES], unsigned bytes,
                         const void* data);
void GcRenameCharacter(const char16_t* oldName, const char16_t* newName);
void GcFriendSetByName(const char16_t* characterName, const char16_t* friendName,
                       uint32_t category);
void GcFriendSetById(const uint8_t id[GC_GUID_BYTES], const char16_t* name, uint32_t category);
void GcFriendSetName(const uint8_t id[GC_GUID_BYTES], const char16_t* name);
void GcSubmitAccountCode(const char16_t* text);
void GcRequestDistrictCounts(uint32_t missionType, uint32_t mapId, uint32_t c);
void GcMissionRedirect(uint32_t type, uint32_t b, uint32_t c, int32_t region,
                       const char16_t* characterName, const uint8_t characterId[GC_GUID_BYTES],
                       const uint8_t key[GC_GUID_BYTES], uint32_t value);
void GcMissionRedirectHome();
// Connects the game server at address (its port is the file servers') for
// the current account and character; a..e are the values the servers gave
// for the map instance. Cancels the map instance's requests and closes the
// game connection first; the connect waits until an earlier game
// connection is gone.
void GcGameConnect(uint32_t a, uint32_t b, const SocketAddr* address, uint32_t c, uint32_t d,
                   uint32_t e);

// Direct messages (sent only while the login connection is up).
void GcSendPlayerStatus(uint32_t status);
void GcSendText(const char16_t* text);
void GcSendLoginChoice(uint8_t choice);
void GcSetLanguage(int language);

// Getters.
uint32_t GcGetAccountType();
// The two access flag sets (A and B), as received or as widened for the
// account type.
uint64_t GcGetAccountAccess(int adjusted);
uint64_t GcGetAccountAccessEx(int adjusted);
int32_t GcGetRegion();
void GcSetRegion(int32_t region);
int32_t GcGetHomeRegion();
void GcGetAccountEmail(char16_t* buffer, unsigned chars);
void GcGetMachineId(uint8_t guid[GC_GUID_BYTES]);
uint32_t GcGetAccountFeatureCount(uint16_t feature);
uint32_t GcGetRenamesUsed();
unsigned GcGetCharacterSummaryCount();
int GcGetCharacterSummaryAt(unsigned index, GcCharSummary* out);
int GcGetCharacterSummary(const char16_t* name, GcCharSummary* out);
unsigned GcGetStoredMessageCount();
int GcGetStoredMessage(const uint8_t id[GC_GUID_BYTES], GcStoredMessage* info);
// The stored account preference blob; bytes written into data (room for
// GC_ACCOUNT_PREFS_BYTES).
unsigned GcGetAccountPrefs(uint8_t* data);
int GcGetAccountPrefsStatus();
int GcGetWelcomeStatus(int32_t* value);
int GcGetFilterFileStatus();
int GcGetLanguage();
void GcGetCurrentCharacterName(char16_t* buffer, unsigned chars);
void GcSetQueueFlushMs(uint32_t ms);
// The newest ping and the average of the pings before the first empty
// entry (0 and 0 when none came).
void GcGetPingStats(uint32_t* latest, uint32_t* average);
void GcGetNetGraphValue(float* value);
void GcSetNetGraphValue(float value);
// The game server's processor load (a fraction) as its last message gave it.
void GcSetServerLoad(float load);
float GcGetServerLoad();
// The character identity the game connection was made with.
void GcGetCharacterGuid(uint8_t guid[GC_GUID_BYTES]);

// What the portal login drives (it builds GcLogin and the notifications).
// The hooks are its library's operations that the client calls; unset ones
// do nothing and a missing loader reports "not loaded".
struct GcPortalHooks {
    int (*load)(const char16_t* configString, int* needsElevation);
    void (*unload)();
    void (*shutdown)();
    void (*cancelLogin)();
};
void GcSetPortalHooks(const GcPortalHooks* hooks);
void GcSetCancelFlag(uint32_t mask);
void GcRunTransactions();
// The login inputs GcLogin keeps. The character: the name given, or null
// for the current one (which sets the no-character-named flag). The account:
// e-mail (64) and extra text (20). The password never comes here.
void GcSetLoginCharacter(const char16_t* characterName);
// The length of the password typed for the coming login (its length only:
// the password never comes here).
void GcSetPasswordLength(uint32_t characters);
uint32_t GcGetPasswordLength();
void GcSetLoginAccount(const char16_t* email, const char16_t* extra);
void GcSetGameAccountName(const char16_t* name);
void GcGetGameAccountName(char16_t* buffer, unsigned chars);
// Queues GC_TRANS_LOGIN with the portal user id and the game token.
void GcQueueLogin(const uint8_t portalUserId[GC_GUID_BYTES], const uint8_t token[GC_GUID_BYTES]);
// Event 14 with a zeroed login record holding error and the portal status
// (may be null); withEmail puts the last login's e-mail in it.
void GcPostLoginFailure(int32_t error, const uint16_t status[4], int withEmail);

// The login-server protocol (lsproto.cpp).
void GcAuthRegister();
void GcAuthUnregister();
int GcAuthDispatch(uint32_t code, class CW9xSocket* socket, uint32_t bytes, const void* data,
                   void** state);
int GcAuthGetState(uint32_t* key);
int GcAuthIsLoggedIn();
void GcAuthLogout(uint32_t value);
void GcAuthReconnect();
void GcGetMachineIdRecord(uint8_t id[GC_GUID_BYTES]);
SocketAddr GcLoadPreferredAddress();
void GcSavePreferredAddress(const SocketAddr* address);

// For tests: everything back to the state of a fresh process, and the next
// transaction id.
void GcTestReset();
void GcTestSetNextId(uint32_t counter);
// The home region as a login reply would set it.
void GcTestSetHomeRegion(int32_t region);
unsigned GcTestQueueCount();
// While a capture is given, rename requests go to it instead of the login
// server (a wrap of GcRenameCharacter in the tests' link).
using GcTestRenameCapture = void (*)(const char16_t* oldName, const char16_t* newName);
void GcTestCaptureRenames(GcTestRenameCapture capture);
// While a capture is given, the validation mail's and the change of
// e-mail's requests, the account creation and its address, cancels, the
// logout and the second factor go to it instead (the texts: the new e-mail
// and the password, or the code, or the address's first name and country;
// the value: the kind or the flag).
using GcTestRequestCapture = void (*)(const char* request, const char16_t* text, const char16_t* secret,
                                      uint32_t value);
void GcTestCaptureRequests(GcTestRequestCapture capture);
