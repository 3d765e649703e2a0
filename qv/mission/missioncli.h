// The mission client: what the game server says about the map instance
// the player is in. Its record lives in slot 17 of the property context
// (missionctx.h, for the module's own files): the mission and map kind, the
// district and its language, the player's id and flags, the server's clock
// offset, the named settings the server pushes, the character and account
// names, and travel's records.
//
// Entering a map: message 425 (the full map information: identity, start
// point, time, name), then 414 (the identity again and the entry), and the
// ready handshake answers with 152 (or 143 after 398) once the game
// connection's connect result has come too. 425 and 410 announce the map
// with UI message 150 (UiMsgMissionMapLoad): the receiver that starts
// loading it sets the accepted word; a map nobody accepts is deleted from
// the archive and asked for again with 146.
//
// Server data is checked before use: a map message naming a mission of 877
// or more, a map kind above 1, a language above 18, a player id of 65,536 or
// more, a map file id of 0 or with bit 31 set, or a position that is no
// finite number is logged at severity 2 and dropped. The map deletion only
// touches the named file's linked ids, and none when the file in the archive
// is there and no client map. Each setting table keeps at most
// MISSION_SETTINGS_MAX names. Game thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/os/win32/exe/sockaddr.h"
#include "base/rtl/array.h"
#include "qv/const/constmission.h"  // MISSIONS

inline constexpr uint32_t MISSION_MAP_OUTPOST = 0;
inline constexpr uint32_t MISSION_MAP_GAME = 1;
inline constexpr uint32_t MISSION_MAPS = 2;  // no map yet
inline constexpr uint32_t MISSION_LANGUAGES = 18;  // the district language "none"
inline constexpr uint32_t MISSION_PLAYER_IDS = 65536;
inline constexpr unsigned MISSION_SETTINGS_MAX = 256;
inline constexpr unsigned MISSION_SETTING_NAME_CHARS = 128;
inline constexpr unsigned MISSION_SETTING_TEXT_CHARS = 256;

// Player flags.
enum : uint32_t {
    MISSION_PLAYER_FLAG0 = 0x1,
    MISSION_PLAYER_CONNECTED = 0x2,
    MISSION_PLAYER_FLAG2 = 0x4,
    MISSION_PLAYER_GAME_MASTER = 0x8,
    MISSION_PLAYER_OBSERVER = 0x10,
};

// UI messages broadcast by the mission client.
enum : uint32_t {
    UI_MSG_MISSION_PLAYER_FLAGS = 0x1000008a,  // none
    UI_MSG_MISSION_SERVER_READY = 0x10000093,  // none (message 399)
    UI_MSG_MISSION_MAP_LOAD = 0x10000096,      // UiMsgMissionMapLoad
    UI_MSG_MISSION_DISTRICT = 0x100000c3,      // the district number in place of the payload
    UI_MSG_MISSION_SERVER_TEXT = 0x100000a8,   // MissionUiServerText (messages 417 and 473)
    // The game server's values that this client only passes on.
    UI_MSG_MISSION_SERVER_DATA = 0x10000094,     // MissionUiServerData (397: a character made)
    UI_MSG_MISSION_SERVER_REFUSAL = 0x10000095,  // uint32_t: the value (400: a creation refused)
    UI_MSG_MISSION_SERVER_VALUE = 0x10000097,    // uint32_t: the value (401)
    UI_MSG_MISSION_SERVER_FLAG = 0x10000098,     // uint32_t[2]: 0, 1 when 409's value is 2
    UI_MSG_MISSION_MAP_VALUES = 0x10000099,      // uint32_t[3]: 438's three values
};
// Message 397's fields as the server sent them; the pointers hold during
// the broadcast.
struct MissionUiServerData {
    uint32_t words[4];       // the 16 bytes
    const char16_t* text;    // at most 19 characters
    uint32_t value;          // the 16-bit value
    uint32_t byteCount;      // at most 1024
    const uint8_t* bytes;
};
// A text of the game server for the windows to show (a valid coded string;
// an empty or malformed one is not shown).
struct MissionUiServerText {
    const char16_t* text;
};
struct UiMsgMissionMapLoad {
    const char16_t* fileName;  // the map file's archive path
    uint32_t mapId;            // the mission
    uint32_t mapKind;          // 0 outpost, 1 game map
    float x, y;                // the start point
    float facing;              // radians
    uint32_t connectFlags;     // the server's spawn value
    uint32_t* result;          // the receiver that loads the map sets it non-zero
};

// The record's life: slot 17's procedures (registered once at start-up),
// and the reset on leaving a game server.
void MissionCliContextRegister();
void* MissionCliContextCreate();
void MissionCliContextDestroy(void* context);
void MissionCliContextReset(void* context);


// ---- observable games --------------------------------------------------------------
//
// The games the server lists for watching as an observer: 418 queues one,
// 419 replaces the list with the queued ones and tells the windows (UI
// UI_MSG_MISSION_OBSERVE_LIST, no payload). The records belong to the
// client; the next 419 or a reset frees them. At most MISSION_OBSERVE_MAX
// games are queued for one list; more are logged and dropped.
inline constexpr unsigned MISSION_OBSERVE_MAX = 1024;
inline constexpr unsigned MISSION_OBSERVE_TEAMS = 2;
inline constexpr unsigned MISSION_OBSERVE_NAME_CHARS = 48;  // with the terminator
inline constexpr uint32_t MISSION_OBSERVE_LIST_MS = 15000;
inline constexpr uint32_t UI_MSG_MISSION_OBSERVE_LIST = 0x1000010d;
struct MissionObserveTeam {
    uint32_t valueX;       // the entry's second 8-bit field
    uint32_t flag0;        // bit 0 of its first field
    uint32_t flag1;        // bit 1 of its first field
    uint32_t values8[5];
    uint32_t value16;
    uint32_t value8;
    const char16_t* name;  // in the game's own record
};
struct MissionObserveGame {
    uint32_t key;
    uint32_t value16a, value16b;
    uint32_t values8[3];
    uint32_t teamCount;  // 0-2; the teams past it are zero
    MissionObserveTeam teams[MISSION_OBSERVE_TEAMS];
    char16_t names[MISSION_OBSERVE_TEAMS][MISSION_OBSERVE_NAME_CHARS];
};
uint32_t MissionCliObserveGetCount();
const MissionObserveGame* MissionCliObserveGetAt(uint32_t index);  // null past the end
const MissionObserveGame* MissionCliObserveFind(uint32_t gameKey);  // null none
// Asks to watch a listed game (148); a key the list no longer holds is
// logged and nothing is sent.
void MissionCliObserveGame(uint32_t gameKey);
// Asks for the list (150), at most once in MISSION_OBSERVE_LIST_MS; a call
// within that tells the windows the list they have is current.
void MissionCliObserveRequestList();

// ---- tournaments -------------------------------------------------------------------
//
// The tournaments the server lists, the player's entries in them and their
// rounds with match records. A batch (372 ... 373) builds a whole new table
// while the windows keep reading the current one; outside a batch changes
// apply to the current table at once. The windows hear UI_MSG_MISSION_
// TOURNAMENTS (the table changed), UI_MSG_MISSION_TOURNAMENT_ENTRIES (the
// entries or a new table) and UI_MSG_MISSION_TOURNAMENT_ROUND (uint32_t[2]:
// tournament, round: a round's match records came).
//
// Bounds on what the server can make the client hold: ids below
// MISSION_TOURNAMENT_IDS and MISSION_TOURNAMENT_MAX live tournaments a
// table, rounds below MISSION_TOURNAMENT_ROUNDS with at most
// MISSION_TOURNAMENT_LIST_MAX match records each, and as many queued
// records and entries. Beyond them, and a batch begun twice, ended outside
// one or a removal of a tournament the table does not hold, the message is
// logged and dropped.
inline constexpr uint32_t MISSION_TOURNAMENT_IDS = 65536;
inline constexpr unsigned MISSION_TOURNAMENT_MAX = 4096;
inline constexpr uint32_t MISSION_TOURNAMENT_ROUNDS = 256;
inline constexpr unsigned MISSION_TOURNAMENT_LIST_MAX = 1024;
inline constexpr unsigned MISSION_TOURNAMENT_NAME_CHARS = 32;  // with the terminator
inline constexpr unsigned MISSION_TOURNAMENT_TAG_CHARS = 5;    // with the terminator
inline constexpr uint32_t MISSION_ROUND_REQUEST_MS = 2000;
inline constexpr uint32_t MISSION_ROUND_VALUE_MS = 60001;
enum : uint32_t {
    UI_MSG_MISSION_TOURNAMENT_ENTRIES = 0x10000114,  // none
    UI_MSG_MISSION_TOURNAMENTS = 0x1000015b,         // none
    UI_MSG_MISSION_TOURNAMENT_ROUND = 0x1000015c,    // uint32_t[2]: tournament, round
    UI_MSG_MISSION_TOURNAMENT_NOTICE = 0x1000013b,   // MissionTournamentNotice
};
// The tournament notice, raised while the player is in an outpost that
// shows tournaments: the nearest tournament the player is entered in, with
// the seconds until its start (0 once passed). All zero: the notice goes.
enum : uint32_t {
    MISSION_NOTICE_KIND_PLAIN = 4,
    MISSION_NOTICE_KIND_WAITING = 5,  // the party is not in its match yet
    MISSION_NOTICE_KIND_LEADER = 6,   // the player leads the party into its match
};
struct MissionTournamentNotice {
    const char16_t* text;  // coded, in the text buffer; null with the rest 0
    uint32_t kind;         // MISSION_NOTICE_KIND_*
    uint32_t tournament;
    uint32_t seconds;
};
struct MissionTournamentMatch {
    uint32_t value1;
    char16_t name[MISSION_TOURNAMENT_NAME_CHARS];
    char16_t tag[MISSION_TOURNAMENT_TAG_CHARS];
    int32_t value2;  // 0xFFFF reads as -1
    uint32_t valuesA[4];
    uint32_t pairA[2];  // the message's second 16-bit value, then its first
    uint32_t valuesB[4];
    uint32_t pairB[2];  // likewise
    uint32_t values32[3];
    uint32_t sequence;  // 1-based place in its round
    uint32_t value8;
};
struct MissionTournamentRound {
    uint32_t lastRequestMs;  // 0: never
    uint32_t value;
    std::vector<MissionTournamentMatch> matches;
};
inline constexpr unsigned MISSION_TOURNAMENT_NUMBER_A = 2;  // in values8
inline constexpr unsigned MISSION_TOURNAMENT_NUMBER_B = 4;
struct MissionTournament {
    uint32_t id;
    uint32_t kind;
    uint32_t nameTextId;
    uint32_t value4, value6, value7;
    uint32_t startOffset;  // seconds from the time base
    uint32_t values8[5];   // the schedule (count, kind, second count); number A, number B
    uint32_t values16[5];
    uint32_t value19, value20, value21, value22;
    uint32_t state;
    int64_t timeBase;  // seconds since 1970: when the server's age was 0
    std::vector<std::unique_ptr<MissionTournamentRound>> rounds;  // by round number, null none
};
const MissionTournament* MissionCliGetTournament(uint32_t id);
// The current table's tournaments in id order: from *cursor (0 at first)
// on; the cursor moves past the one returned. Null at the end.
const MissionTournament* MissionCliNextTournament(uint32_t* cursor);
uint32_t MissionCliGetTournamentCount();
// The type of the player's first entry in the tournament, 0 none.
uint32_t MissionCliGetTournamentEntryType(uint32_t key);
const MissionTournamentMatch* MissionCliGetTournamentMatch(uint32_t tournament, uint32_t round, uint32_t index);
uint32_t MissionCliGetTournamentMatchCount(uint32_t tournament, uint32_t round);
// Asks for a round's match records (157) unless it was asked for less than
// MISSION_ROUND_REQUEST_MS ago, whose age it returns instead; 0 otherwise.
uint32_t MissionCliRequestTournamentRound(uint32_t tournament, uint32_t round);
// Raises, moves or clears the tournament notice after a change the
// tournaments do not see (the party's match state and tournament link).
void MissionCliUpdateTournamentNotice();

// What a mission shows: its clock, the feat groups, the progress bars and
// the server's game texts. Times are ms of the context clock (TimeGetMs).
enum : uint32_t {
    UI_MSG_MISSION_GAME_TEXT = 0x10000029,      // MissionUiGameText
    UI_MSG_MISSION_FEAT = 0x10000084,           // uint32_t[2]: group, subgroup
    UI_MSG_MISSION_CLOCK_REMOVED = 0x10000091,  // none
    UI_MSG_MISSION_CLOCK = 0x10000092,          // MissionUiClock
    UI_MSG_MISSION_SYSTEM_TEXT = 0x100000a0,    // const char16_t* const[1]: the coded text
    UI_MSG_MISSION_BAR_ADDED = 0x100000ac,      // uint32_t: the bar
    UI_MSG_MISSION_BAR_REMOVED = 0x100000ad,    // uint32_t: the bar
    UI_MSG_MISSION_BAR_CHANGED = 0x100000ae,    // uint32_t: the bar
};
struct MissionUiClock {
    uint32_t flag0, flag1;  // the server's flag bits 0 and 1
    const char16_t* text;   // coded, the clock's own
};
struct MissionUiGameText {
    const char16_t* text;    // coded
    const char16_t* second;  // coded, or null
    uint32_t zero;
    float minusOne;  // -1.0
    uint32_t argb;
};
inline constexpr uint32_t MISSION_ARGB_GREEN = 0xFF00FF00;
inline constexpr uint32_t MISSION_ARGB_RED = 0xFFFF0000;
inline constexpr uint32_t MISSION_ARGB_WHITE = 0xFFFFFFFF;

// The clock's reading: the time counted up, or what is left of a countdown
// (0 once it ran out). False and 0 without a clock.
bool MissionCliGetClockTime(uint32_t* ms);

// Feat groups by group and subgroup, their entries by index. Bounds on
// what the server can make the client hold: MISSION_FEAT_GROUPS_MAX groups
// of at most 256 entries (the index is 8-bit) and 8 argument texts each.
inline constexpr unsigned MISSION_FEAT_GROUPS_MAX = 4096;
inline constexpr unsigned MISSION_FEAT_ARGS = 8;
inline constexpr uint32_t MISSION_FEAT_ANSWER_MS = 60000;
struct MissionFeatEntry {
    uint32_t group, value, subgroup, index;
    uint32_t extra;
    const char16_t* text;  // in the entry's own block
    uint32_t argCount;
    const char16_t* args[MISSION_FEAT_ARGS];  // null past argCount
    std::u16string block;  // the text, then each argument, each with its end
};
const MissionFeatEntry* MissionCliFeatGetEntry(uint32_t group, uint32_t subgroup, uint32_t index);
// The windows ask for a group's feats: answered at once (UI_MSG_MISSION_
// FEAT) when the group completed less than MISSION_FEAT_ANSWER_MS ago, else
// asked of the server.
void MissionCliFeatRequest(uint32_t group, uint32_t subgroup);

// Progress bars 0 to MISSION_PROGRESS_BARS - 1.
inline constexpr uint32_t MISSION_PROGRESS_BARS = 32;
struct MissionProgressBar {
    uint32_t id;
    const char16_t* text1;  // coded, or null
    const char16_t* text2;
    int32_t value;
    float rate;  // fill per second
    float fill;  // 0..1
    uint32_t wordA, wordB;
};
// Moves every bar's fill on by its rate, kept within 0..1; the game view
// calls it each frame.
void MissionCliProgressAdvance(float seconds);
// The bar's record (its texts stay the client's), or false and all zero.
bool MissionCliGetProgressBar(uint32_t id, MissionProgressBar* out);
// The most the server's game text may grow to before it is shown.
inline constexpr size_t MISSION_SYSTEM_TEXT_MAX = 32768;  // units: 64 KiB

// Score timers 0 to MISSION_SCORE_TIMERS - 1: UI_MSG_MISSION_SCORE_TIMER
// {timer, the timer's record} when one comes, UI_MSG_MISSION_SCORE_TIMER_
// REMOVED {timer} when it goes.
inline constexpr uint32_t MISSION_SCORE_TIMERS = 256;
inline constexpr uint32_t MISSION_SCORE_COUNTING = 1u << 1;
inline constexpr uint32_t MISSION_SCORE_RUNNING = 1u << 3;
enum : uint32_t {
    UI_MSG_MISSION_SCORE_TIMER = 0x100000af,          // MissionUiScoreTimer
    UI_MSG_MISSION_SCORE_TIMER_REMOVED = 0x100000b0,  // uint32_t: the timer
};
struct MissionScoreTimer {
    uint32_t flags;     // the server's; MISSION_SCORE_COUNTING, MISSION_SCORE_RUNNING
    uint32_t duration;  // 0: counts up
    const char16_t* text1;  // coded, the timer's own (empty: none)
    uint32_t value1;
    const char16_t* text2;
    uint32_t value2, value3, value4;
};
struct MissionUiScoreTimer {
    uint32_t timer;
    const MissionScoreTimer* record;
};
// The time a counting timer shows: counted up, or what is left of its
// duration (0 once run out); 0 for a timer that is absent or does not count.
uint32_t MissionCliGetScoreTimer(uint32_t timer);

// Game types 0-16; MISSION_GAME_TYPES (17) means none.
inline constexpr uint32_t MISSION_GAME_TYPES = 17;
// The game type of a mission by its type word: the rows of the type flag (1
// for player-versus-player missions, 0 otherwise; any other flag has no
// rows) whose mission type matches; MISSION_GAME_TYPES when none does.
uint32_t MissionCliGetGameKind(uint32_t missionId, uint32_t typeFlag);
uint32_t MissionCliGameKindOfType(uint32_t missionType, uint32_t typeFlag);

// The game server's time as a file time: the local clock plus the offset
// the server's last time stamp gave (none until one came).
uint64_t MissionCliGetServerFileTime();

// The integer setting of that name the server sent (message 395), else the
// default. Names: "MsgQueueFlushMs" (16), "CostumeRefreshFix" (1).
int32_t MissionCliGetConfigValue(const char* name, int32_t defaultValue);

// The current map's reads.
int32_t MissionCliGetDistrict();
uint32_t MissionCliGetDistrictLanguage();  // 18: none
uint32_t MissionCliGetPlayerId();
bool MissionCliGetFlag2();
bool MissionCliIsGameMaster();
bool MissionCliIsObserver();
uint32_t MissionCliGetItemValue();
uint32_t MissionCliGetDisplayedNumber();
// Words of the current mission's constant record; not while the mission is
// 877 (the table asserts).
uint32_t MissionCliGetMissionFlags();
uint32_t MissionCliGetMissionType();
uint32_t MissionCliGetMissionRegion();
bool MissionCliIsMissionKind5();
bool MissionCliIsRegionExempt();
// The account's home region is 5 or 6.
bool MissionCliUseAltContent();

// ---- map manifests and the mission manifest cache ----------------------------
//
// Before a map is shown the server sends its manifest: 413 chooses a phase
// (0 the composite ids of its characters, 1 the data files), 411 appends
// bytes to it, 412 {type, mission, value} completes it. The client decodes
// both phases (MissionCliManifestDecode), asks the download manager for the
// files with the type's flags and, once they are in, tells the server (142
// after a map's own manifest). In an outpost it also asks for the manifests
// of missions whose value changed (420 lists the server's values; 154 asks
// for one; 153 sends the mask of current ones), remembering per mission the
// value last completed in the manifest cache, archive file 5: a chunk
// container of type 4 with chunk 0 {u64 file time, u32 877}, chunk 1 the
// 112-byte mask and chunk 2 the 877 u32 values. A mask older than 24 hours
// is cleared when the cache loads; a file of another shape reads as empty.
//
// Server data is checked before use: a phase above 1, bytes outside a
// phase, a type of 4 or more, a mission of 877 or more, a manifest before
// the first map or an id list that does not decode is logged at severity 2
// and dropped (for 420 the one pair); ids of 0 or with bit 31 are left out.
// A phase holds at most MISSION_MANIFEST_PHASE_BYTES and a list at most
// MISSION_MANIFEST_IDS_MAX ids, whatever its count says. Game thread only.
inline constexpr uint32_t MISSION_MANIFEST_TYPES = 4;  // 4: none
inline constexpr uint32_t MISSION_MASK_BYTES = 112;
inline constexpr uint32_t MISSION_MANIFEST_CACHE_FILE = 5;
inline constexpr uint32_t MISSION_MANIFEST_CACHE_TYPE = 4;  // the chunk container's
inline constexpr uint64_t MISSION_MANIFEST_CACHE_MAX_AGE = 864000000000ull;  // 24 h in file time
inline constexpr size_t MISSION_MANIFEST_PHASE_BYTES = 1u << 20;
inline constexpr size_t MISSION_MANIFEST_IDS_MAX = 262144;
inline constexpr unsigned MISSION_LANGUAGE_CHOICES = 11;  // 0-10; others are ignored

// The skill files of a game map's manifest, once they are in.
inline constexpr uint32_t UI_MSG_MISSION_SKILL_FILES = 0x10000111;  // MissionUiSkillFiles
struct MissionUiSkillFiles {
    uint32_t count;
    const uint32_t* fileIds;
};

// A manifest type's download flags (download.h), priority (a higher one
// cancels a running download of a lower one; a lower one is dropped while
// a higher one runs), whether it waits for its files and on which of the
// download manager's queues (1: once idle, 0: once the files asked for are in).
struct MissionManifestTypeInfo {
    uint32_t flags;
    uint32_t priority;
    bool waitForIdle;
    uint32_t queue;
};
const MissionManifestTypeInfo& MissionCliManifestType(uint32_t type);  // type < 4

// Decodes a phase's bytes: u16 count (a capacity hint; 0: an empty list),
// u32 first id, then one delta per further id: a byte b <= 253 adds b + 1,
// 254 and a u16 v adds v + 255, 255 and a u32 v adds v. Ids of 0 or with
// bit 31 are left out. False (and the reason in *why) for one byte, a value
// past the end or more than MISSION_MANIFEST_IDS_MAX ids.
bool MissionCliManifestDecode(const uint8_t* bytes, size_t count, std::vector<uint32_t>* ids,
                              const char** why);

// The manifest downloads stop (the idle procedure withdrawn, the manager's
// cancelable requests cancelled), the phases and the queue empty, and the
// cache is saved and forgotten, so its next use reads it again. Leaving a
// game server runs it first.
void MissionCliManifestReset();
// In an outpost the next manifest request goes out: the first queued
// mission (154), or the cache's mask (153) when none waits.
void MissionCliManifestNextRequest();
// The cache: a mission's stored value and whether it is current (loading it
// when needed), and a save of a loaded, changed cache.
uint32_t MissionCliManifestCacheValue(uint32_t mission, bool* current);
void MissionCliManifestCacheSave();

// The languages the player chose (the interface's and the alternate): 0-10
// are sent to the game server when connected (155 or 156), and the manifest
// cache's mask starts again, since the manifests depend on them.
void MissionCliSetLanguage(unsigned language);
void MissionCliSetLanguageAlt(unsigned language);

// The file ids the skills name (their image and alternate image), built
// once at the first game-server connect; game-map manifests collect those
// among their files.
void MissionCliBuildSkillFileSet();
bool MissionCliIsSkillFile(uint32_t fileId);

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
// (a uint32_t). A completed connect tells the guild client (its connect
// value goes with every connect request); leaving a server (the connection
// closed, or the client stopped while connected) empties every game-state
// client in one fixed order (missiontravel.cpp), so the next server starts
// from nothing. Game thread only.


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
// The four words of where the account's session stands (-1 unknown); every
// successful login sets them to -1.
void MissionCliResetLocation();
int32_t MissionCliGetLocation(unsigned index);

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
// Asks the creation instance to create the character built there (message
// 145): its name (the first 19 units go) and its two appearance words.
void MissionCliCreateCharacter(const char16_t* name, const uint32_t appearance[2]);
void MissionCliRequestGuildHall(const uint8_t guildHallId[MISSION_ID_BYTES]);

// The game server's redirects (messages 426 and 406) and the reconnect
// record's upkeep and, in an outpost, the manifest requests (403).
int MissionCliOnMsg403(const uint8_t* record, void* user);
int MissionCliOnMsg406(const uint8_t* record, void* user);
int MissionCliOnMsg426(const uint8_t* record, void* user);

// The reconnect record.
int MissionCliReconnect();  // 1 when a valid record was there to connect with
bool MissionCliHasReconnect(const uint8_t characterId[MISSION_ID_BYTES]);
void MissionCliGetReconnectAddress(SocketAddr* out);
// The address of the game server last connected to (or being connected
// to); its first byte is 0 before the first connect.
void MissionCliGetConnectAddress(SocketAddr* out);
void MissionCliDeleteReconnect();

// Session queries.
uint32_t MissionCliGetState();
bool MissionCliIsTravelling();  // a connect in flight or an enter request made
bool MissionCliIsConnected();
uint32_t MissionCliGetMissionId();
uint32_t MissionCliGetPlayerMissionId();
uint32_t MissionCliGetMap();  // 0 outpost, 1 game map, 2 before the first map
// For tests of other modules: the map kind as a map message would set it.
void MissionCliSetMapKind(uint32_t kind);
bool MissionCliGetStateBit0();

// Whether the account may create characters of each kind. The account's
// access bits that decide it are not known here: the answers are what the
// account screens last set (allowed until then), and the exit to the
// character selection forgets them.
bool MissionCliCanCreateWorldCharacter();
bool MissionCliCanCreatePvpCharacter();
void MissionCliSetCreationAccess(bool world, bool pvp);
void MissionCliResetCreationAccess();
// The campaigns (bit c: campaign c, 1-3) the account may create characters
// of, for the world and for player-against-player play: every campaign
// while unknown, like the access above. The setter keeps bits 1-3 of the
// servers' masks and broadcasts UI_MSG_MISSION_ACCOUNT_ACCESS; the exit to
// the character selection forgets them with the access.
inline constexpr uint32_t MISSION_CHAPTERS_ALL = 0xE;
inline constexpr uint32_t UI_MSG_MISSION_ACCOUNT_ACCESS = 0x10000006;
uint32_t MissionCliGetAccountChapters();
uint32_t MissionCliGetAccountPvpChapters();
void MissionCliSetAccountChapters(uint32_t world, uint32_t pvp);

// The character summary the login side keeps (missionsummary.h): one
// version-6 blob appended to out; a blob of version 3 to 6 read back, with
// upgraded set when it was a version-3 blob.
struct MissionCharSummary;
void MissionCliEncodeCharSummary(const MissionCharSummary& summary, CArray<uint8_t>* out);
bool MissionCliDecodeCharSummary(unsigned bytes, const void* blob, MissionCharSummary* summary,
                                 bool* upgraded);

// For tests: a fresh session (the handler unregistered, nothing pending).
void MissionCliTestReset();
// For tests: the current mission (MISSIONS for none).
void MissionCliTestSetMission(uint32_t mission);
// For tests: the player connected to a game server (in a map) or not.
void MissionCliTestSetConnected(bool connected);
// For tests: the connect record's server address (null: none) and, with
// null, no server time.
void MissionCliSetServerAddress(const SocketAddr* addr);
