// The mission client. So far the game server's address, which the loading
// screen and the download status show once it is known, the server's time
// for the clock, and the game type of a mission.
#pragma once

#include "base/os/win32/exe/sockaddr.h"
#include "qv/const/constmission.h"  // MISSIONS

// Copies the game server's address; its first byte is 0 while none is known.
void MissionCliGetServerAddress(SocketAddr* addr);
// The game connection sets it when it knows the server (null forgets it and
// the server's time).
void MissionCliSetServerAddress(const SocketAddr* addr);

// Game types 0-16; MISSION_GAME_TYPES (17) means none.
inline constexpr uint32_t MISSION_GAME_TYPES = 17;
// The game type of a mission by its type word: the rows of the type flag (1
// for player-versus-player missions, 0 otherwise; any other flag has no
// rows) whose mission type matches; MISSION_GAME_TYPES when none does.
uint32_t MissionCliGetGameKind(uint32_t missionId, uint32_t typeFlag);
uint32_t MissionCliGameKindOfType(uint32_t missionType, uint32_t typeFlag);

// The game server's time as a file time: the local clock plus the offset
// the server's last time stamp gave (none until one came).
uint64_t MissionCliGetServerTime();
// A time stamp from the game server (its file time).
void MissionCliSetServerFileTime(uint64_t serverFileTime);

// ---- travel between game servers ---------------------------------------------
//
// The mission client asks the login server for a place to play (an enter
// request: a map by game type, a 16-byte key, or the character selection),
// connects to the game server the answer names (GcGameConnect), follows the
// server's redirects to other game servers, and keeps a reconnect record
// (archive file 11) that lets a restarted client go back to the same game
// server within ten minutes. The login-server client's completions arrive
// as client events (event 35) 29 (enter request), 30 (game connect) and 31
// (the game connection closed) to the handler MissionCliStart registers.
// What the windows hear: UI messages 0x1000010f when a game server is about
// to be entered (MissionTravelMsg), 0x10000110 for every result of a request
// or connect (MissionTravelResult) and 0x1000010e with the close reason
// (a uint32_t). Game thread only.


inline constexpr unsigned MISSION_NAME_CHARS = 20;
inline constexpr unsigned MISSION_EMAIL_CHARS = 64;
inline constexpr unsigned MISSION_ID_BYTES = 16;
inline constexpr uint32_t MISSION_RECONNECT_FILE = 11;
inline constexpr unsigned MISSION_RECONNECT_BYTES = 73;
inline constexpr uint32_t MISSION_RECONNECT_MAX_MINUTES = 10;

enum : uint32_t {
    UI_MSG_MISSION_DISCONNECT = 0x1000010e,     // uint32_t reason
    UI_MSG_MISSION_TRAVEL = 0x1000010f,         // MissionTravelMsg
    UI_MSG_MISSION_TRAVEL_RESULT = 0x10000110,  // MissionTravelResult
};
struct MissionTravelMsg {
    uint32_t missionId;
    uint32_t sameOutpost;  // the map shown stays (an outpost entered again)
    uint32_t loading;      // 0: no load screen for this map (a reconnect)
};
struct MissionTravelResult {
    int32_t result;
    SocketAddr address;  // six words
    uint32_t extra;      // the windows read it as the alternate-text flag
};

// State-word bits.
enum : uint32_t {
    MISSION_STATE_BIT0 = 0x1,
    MISSION_STATE_CONNECT_CANCELLED = 0x2,
    MISSION_STATE_ENTER_CANCELLED = 0x4,
    MISSION_STATE_REFRESH = 0x8,
    MISSION_STATE_REDIRECT_PENDING = 0x10,
    MISSION_STATE_CONNECTING = 0x20,
    MISSION_STATE_REPORTED = 0x40,
    MISSION_STATE_ENTERED = 0x80,
    MISSION_STATE_ENTER_REQUESTED = 0x200,
};

// Names and ids of the character being played and the account.
void MissionCliSetCharacterId(const uint8_t* id);  // its first 16 bytes
const uint8_t* MissionCliGetCharacterId();
void MissionCliSetCharacterName(const char16_t* name);  // at most 19 characters kept
const char16_t* MissionCliGetCharacterName();
void MissionCliSetAccountEmail(const char16_t* email);  // at most 63 characters kept
const char16_t* MissionCliGetAccountEmail();

void MissionCliStart();
// Unregisters; a connected session is left (its clients cleared); the
// reconnect record goes.
void MissionCliStop();

// Enter requests. Each marks a request made (MISSION_STATE_ENTER_REQUESTED).
void MissionCliEnterCharSelect(uint32_t flag);
void MissionCliEnterByKey(uint32_t gameType, const uint8_t key[MISSION_ID_BYTES]);
// A game type above 16 is our own fault: logged and asserted.
void MissionCliRedirect(uint32_t gameType, uint32_t mission, int32_t region, uint32_t district,
                        int32_t language);
// Repeats the last request; returns its kind when there was none to repeat.
uint32_t MissionCliRetryEnter();
void MissionCliCancelTravel();
// Closes the game connection (a connect in flight is cancelled first).
void MissionCliLeaveServer();
// A character-creation map for the given creation kind, and a guild hall.
void MissionCliRequestCreation(uint32_t kind);
void MissionCliRequestGuildHall(const uint8_t guildHallId[MISSION_ID_BYTES]);

// The game server's redirects (messages 426 and 406) and the reconnect
// record's upkeep (403).
int MissionCliOnMsg403(const uint8_t* record, void* user);
int MissionCliOnMsg406(const uint8_t* record, void* user);
int MissionCliOnMsg426(const uint8_t* record, void* user);

// The reconnect record.
int MissionCliReconnect();  // 1 when a valid record was there to connect with
bool MissionCliHasReconnect(const uint8_t characterId[MISSION_ID_BYTES]);
void MissionCliGetReconnectAddress(SocketAddr* out);
void MissionCliDeleteReconnect();

// Session queries.
uint32_t MissionCliGetState();
bool MissionCliIsTravelling();  // a connect in flight or an enter request made
bool MissionCliIsConnected();
uint32_t MissionCliGetMissionId();
uint32_t MissionCliGetPlayerMissionId();
uint32_t MissionCliGetMap();  // 0 outpost, 1 game map, 2 before the first map
// The map message sets the kind (a leave sets 2 again).
void MissionCliSetMapKind(uint32_t kind);
int32_t MissionCliGetDistrict();
bool MissionCliGetStateBit0();

// Whether the account may create characters of each kind. The account's
// access bits that decide it are not known here: the answers are what the
// account screens last set (allowed until then), and the exit to the
// character selection forgets them.
bool MissionCliCanCreateWorldCharacter();
bool MissionCliCanCreatePvpCharacter();
void MissionCliSetCreationAccess(bool world, bool pvp);
void MissionCliResetCreationAccess();

// For tests: a fresh session (the handler unregistered, nothing pending).
void MissionCliTestReset();
// For tests: the player connected to a game server (in a map) or not.
void MissionCliTestSetConnected(bool connected);
