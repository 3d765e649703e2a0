// Between the login-server client (lscli.cpp: transactions, account state)
// and its protocol (lsproto.cpp: the connection, the tables, the replies),
// and their module state that their test support (lscli_testsupport.cpp)
// resets. Nothing outside qv/net/cli includes it.
#pragma once

#include <cstdint>

#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/array.h"
#include "qv/net/cli/lscli.h"

struct EventContext;
struct MsgQueue;

// Message ids, client to server.
enum : uint32_t {
    LS_C_KEEP_ALIVE = 0,
    LS_C_NAMES = 1,
    LS_C_MACHINE = 2,
    LS_C_ACCOUNT_CREATE = 4,
    LS_C_CHANGE_EMAIL = 5,
    LS_C_CHAR_DELETE = 7,
    LS_C_CHAR_SUMMARY = 9,
    LS_C_CHAR_CHOOSE = 10,
    LS_C_DISTRICT_COUNTS = 11,
    LS_C_FRIEND_BY_ID = 12,
    LS_C_LOGOUT = 13,
    LS_C_PLAYER_STATUS = 14,
    LS_C_SYSTEM_INFO = 15,
    LS_C_TEXT = 17,
    LS_C_LANGUAGE = 22,
    LS_C_VALIDATION_RESEND = 23,
    LS_C_PASSWORD_RESET = 24,
    LS_C_CHANGE_PASSWORD = 25,
    LS_C_FRIEND_BY_NAME = 26,
    LS_C_FRIEND_NAME = 27,
    LS_C_PREFS_CHUNK = 32,
    LS_C_PREFS_SIZE = 33,
    LS_C_GET_ACCOUNT_INFO = 34,
    LS_C_FILTER_CRC = 35,
    LS_C_REDIRECT_KEY = 37,
    LS_C_LOGIN_CHOICE = 38,
    LS_C_SET_ACCOUNT_INFO = 40,
    LS_C_REDIRECT_VALUE = 41,
    LS_C_CHAR_RENAME = 42,
    LS_C_ACCOUNT_CODE = 50,
    LS_C_LOGIN = 56,
};

inline constexpr unsigned LS_PREFS_CHUNK_BYTES = 512;
inline constexpr unsigned LS_SYSINFO_BYTES = 92;
inline constexpr unsigned LS_FEATURES_MAX = 200;

// The account state the login server reports, and the login inputs.
struct GcClientState {
    EventContext* context = nullptr;  // every client event goes here
    MsgQueue* queue = nullptr;        // both server connections' send queue
    int portalLoaded = 0;

    char16_t characterName[GC_NAME_CHARS] = {};
    uint8_t characterId[GC_GUID_BYTES] = {};
    int noCharacterNamed = 0;
    char16_t email[GC_EMAIL_CHARS] = {};
    char16_t extra[GC_NAME_CHARS] = {};
    char16_t gameAccount[GC_EMAIL_CHARS] = {};

    uint8_t accountId[GC_GUID_BYTES] = {};
    uint32_t accountType = 0;
    int32_t homeRegion = 0;
    int32_t region = 0;
    uint32_t accountStatus = 0;
    int language = 0;
    uint32_t renamesUsed = 0;
    uint64_t access[2] = {};    // as received
    uint64_t adjusted[2] = {};  // widened for the account type

    CArray<GcFeatureEntry> features;  // sorted by feature
    CArray<GcCharSummary> summaries;
    CArray<GcStoredMessage> stored;

    uint8_t prefs[GC_ACCOUNT_PREFS_BYTES] = {};
    unsigned prefsBytes = 0;
    int prefsError = NET_PENDING;

    int32_t welcomeStatus = -1;
    int32_t welcomeValue = -1;
    uint32_t passwordLength = 0;  // of the password typed for the coming login
    int32_t filterStatus = -1;

    // The game connection's pings, newest first; 0 where none came yet.
    uint32_t pings[GC_PING_HISTORY] = {};
    float netGraphValue = 0;
    float serverLoad = 0;  // the game server's processor load, a fraction
};
GcClientState& GcState();

// Posts a client event to the client's context.
void GcPostEvent(uint32_t code, const void* payload, uint32_t bytes);
// Sends a message on the active login connection (words as for
// MsgConnSendArgs); nothing when none is active.
void GcAuthSendArgs(const uintptr_t* words, uint32_t count);
// The active connection's server value (the credential proofs use it).
uint32_t GcAuthServerValue();
void GcSortFeatures(CArray<GcFeatureEntry>* features);
void GcResetLoginState();
// Empties the protocol's module state (test support).
void GcAuthTestReset();
// A login connection over conn, as code 1 makes it, for tests that feed it
// without a socket; the result is the user value for MsgConnReceive. The
// connection is destroyed by GcAuthTestReset.
struct MsgConn;
void* GcAuthTestAttach(MsgConn* conn);

// Reply fillers: each acts only on a queued transaction with that id that
// waits (state 3) and, where a kind is given, is of that kind; otherwise the
// reply is ignored. They only mark and fill: the queue runs after the
// network event.
struct GcAccountReply {
    uint32_t region;
    uint32_t value;
    uint64_t accessA;
    uint64_t accessB;
    uint8_t accountId[GC_GUID_BYTES];
    uint8_t characterId[GC_GUID_BYTES];
    uint32_t accountType;
    unsigned featureCount;
    GcFeatureEntry features[LS_FEATURES_MAX];
    uint32_t byteValue;
    uint32_t renamesUsed;
};
int GcTransactionIsWaiting(uint32_t id, uint32_t type);  // type 0: any kind
int GcTransactionComplete(uint32_t id, int32_t error);
void GcTransactionTakeString(uint32_t id, const char16_t* text);
void GcTransactionTakeData(uint32_t id, uint32_t value, const SocketAddr* address,
                           int32_t error);
void GcTransactionTakeAccountInfo(uint32_t id, const char16_t* const texts[GC_ACCOUNT_TEXTS]);
void GcTransactionTakeSummary(uint32_t id, const uint8_t characterId[GC_GUID_BYTES],
                              uint32_t value, const char16_t* name, unsigned bytes,
                              const uint8_t* data);
void GcTransactionTakeRedirect(uint32_t id, uint32_t type, uint32_t b, const SocketAddr* address,
                               uint32_t value);
void GcTransactionTakeStatus(uint32_t id, uint32_t value);
void GcTransactionTakeAccountPrefs(uint32_t id, unsigned bytes, const uint8_t* data);
void GcTransactionTakeAccountReply(uint32_t id, const GcAccountReply& reply);
void GcTransactionTakeDistrictCounts(uint32_t id, unsigned items, const uint8_t (*pairs)[2]);
void GcTransactionTakeValues(uint32_t id, uint32_t value1, uint32_t value2, int32_t error);
void GcTransactionTakeExtra(uint32_t id, const uint8_t bytes[12]);
// A ping value from the game server: kept in the history when at most
// GC_PING_MAX_MS, and event 162 either way.
void GcTakePing(uint32_t ms);
// Event 46 from a record {u32, u32, text 256, text 256} (login reply 13,
// game-command message 14).
int GcOnServerText(const uint8_t* record, void* user);
// Appends a stored message from the server (capped, with a log line when
// full); false when it was dropped.
bool GcStoreMessage(const GcStoredMessage& message);

class CW9xSocket;

// The client's module state (lscli.cpp).
namespace lscli {

class GcTransaction;
extern GcClientState* s_state;  // the one client, made on first use
extern CArray<GcTransaction*> s_queue;  // FIFO, head first
extern uint32_t s_nextId;       // the last id taken
extern bool s_running;          // GcRunTransactions is on the stack
extern GcPortalHooks s_cliPortal;  // the portal library's operations
extern bool s_portalGiven;      // set by GcSetPortalHooks (tests)
// Deletes every queued transaction.
void DeleteAll();

}  // namespace lscli

// The protocol's connections and what it keeps once per process
// (lsproto.cpp).
namespace lsproto {

struct GcLoginConnection {
    uint32_t key;
    CW9xSocket* socket;
    MsgConn* conn;
    uint32_t serverValue;
    uint32_t flags;
    CArray<uint8_t> download;  // the login data file's chunks so far
    bool downloadOverflow;     // past the largest transfer: abandoned
};

enum : uint32_t {
    FLAG_WAITING_WELCOME = 1,
    FLAG_SYSINFO_SENT = 2,
    FLAG_LOGGED_IN = 4,
};

extern CArray<GcLoginConnection*> s_conns;
extern GcLoginConnection* s_active;  // the welcomed one all requests go to
extern unsigned s_waitingWelcome;    // connections made but not yet welcomed
extern uint32_t s_filterCrc;         // CRC-32 of the stored login data file, 0 for none
extern bool s_machineIdKept;         // once per process
extern bool s_addressLoaded;         // once per process
extern bool s_addressKept;
extern SocketAddr s_address;         // the last login-server address kept
// Closes the stored login data file.
void CloseFilterFile();
// Takes the connection out of the list, destroys its message connection
// and deletes it.
void Free(GcLoginConnection* lc);

}  // namespace lsproto
