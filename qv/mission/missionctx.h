// The mission client's record (property-context slot 17), for the mission
// module's own files. Everything else reads it through missioncli.h.
//
// The record holds what the game server says about the map instance the
// player is in (mission, map kind, district and language, the player's id
// and flags, the clock offset, the settings it pushes) beside travel's
// records (missiontravel.cpp) and the names of the character and the
// account. MissionCliContextReset puts the map's part back to "no map" when
// a game server is left and keeps the character, the player's own mission
// and map kind, the player id, the settings and the account's e-mail, the
// manifest cache and the skill-file id set.
#pragma once

#include <bitset>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/os/win32/exe/sockaddr.h"
#include "qv/guild/guildcli.h"
#include "qv/mission/missioncli.h"

struct MissionEnterRequest {
    uint32_t kind;
    uint32_t gameType;
    uint32_t mission;
    uint8_t key[MISSION_ID_BYTES];
    int32_t region;
    uint32_t district;
    int32_t language;
    uint32_t charSelectFlag;
};

struct MissionConnectRecord {
    uint32_t serverKey;
    uint32_t mission;
    uint32_t typeFlag;
    SocketAddr address;
    uint32_t token;
    uint32_t guildValue;
    uint32_t extra;
};

// One named setting: the 8-bit name, its hash, an integer or a text.
struct MissionSetting {
    uint32_t hash;
    std::string name;
    int32_t value;
    std::u16string text;
};
struct MissionSettingTable {
    std::vector<MissionSetting> entries;  // at most MISSION_SETTINGS_MAX
};

inline constexpr uint32_t MISSION_MANIFEST_PHASE_NONE = 2;
inline constexpr uint32_t MISSION_MANIFEST_TYPE_NONE = MISSION_MANIFEST_TYPES;

// The mission manifest cache: per mission the manifest value last
// completed, and a mask of the missions whose value is current (bit m of
// byte m / 8), begun at fileTime.
enum : uint32_t {
    MISSION_CACHE_DIRTY = 0x2,
    MISSION_CACHE_LOADED = 0x4,
};
struct MissionManifestCache {
    uint32_t values[MISSIONS];
    uint8_t mask[MISSION_MASK_BYTES];
    uint64_t fileTime;
    uint32_t flags;  // MISSION_CACHE_*
};
// What the manifest downloads keep beside the context's type, mission,
// value and phase: the two phases' bytes (at most MISSION_MANIFEST_PHASE_BYTES
// each; one that would pass it is marked overflowed until its next 413),
// the missions waiting to ask for their manifest (each once), the skill
// files collected on a game map, and the file ids the skills name (built
// at the first connect, sorted).
struct MissionManifestState {
    std::vector<uint8_t> buffers[2];
    bool overflowed[2];
    std::deque<uint32_t> queue;
    std::bitset<MISSIONS> queued;
    std::vector<uint32_t> skillFiles;
    std::vector<uint32_t> skillFileSet;
    bool skillFileSetBuilt;
    MissionManifestCache cache;
};

struct MissionTournamentEntry {
    uint32_t key;  // the tournament
    uint32_t type;
    uint32_t value;
    char16_t name[MISSION_TOURNAMENT_NAME_CHARS];
};
using MissionTournamentTable = std::map<uint32_t, std::unique_ptr<MissionTournament>>;
struct MissionTournamentState {
    MissionTournamentTable tables[2];
    unsigned current;   // the table the windows read
    unsigned building;  // the table changes go to; the current one outside a batch
    bool noticeShown;
    std::vector<MissionTournamentEntry> entries;  // at most MISSION_TOURNAMENT_LIST_MAX
    std::vector<MissionTournamentMatch> queued;   // 381 until their round comes
};

struct MissionClock {
    uint32_t duration;  // 0: counts up
    uint32_t start;     // running: when it read 0; stopped: the time counted
    uint32_t flags;     // bits 0 and 1 the server's; MISSION_CLOCK_RUNNING
    std::u16string text;
};
inline constexpr uint32_t MISSION_CLOCK_RUNNING = 1u << 2;
struct MissionFeatGroup {
    std::vector<std::unique_ptr<MissionFeatEntry>> entries;  // by index
    bool completed;
    uint32_t completedMs;  // 0: never
};
struct MissionBar {
    MissionProgressBar bar;  // its texts point into the strings below
    std::u16string text1, text2;
};
struct MissionScoreTimerRec {
    MissionScoreTimer timer;  // its texts point into the strings below
    std::u16string text1, text2;
    uint32_t start;  // running: when it read 0; stopped: the time counted
};
struct MissionShowState {
    std::unique_ptr<MissionClock> clock;
    std::unique_ptr<MissionScoreTimerRec> scoreTimers[MISSION_SCORE_TIMERS];
    std::unordered_map<uint32_t, MissionFeatGroup> feats;  // by group << 16 | subgroup
    std::unique_ptr<MissionBar> bars[MISSION_PROGRESS_BARS];
};

// The teams of a game map: one record per party id, found by party id and
// by team token (several parties may share a token; they are found in the
// order they came).
inline constexpr uint32_t MISSION_TEAM_NAME_CHARS = 20;
inline constexpr uint32_t MISSION_TEAM_GUILD_NAME_CHARS = 32;  // 31 and the end
inline constexpr uint32_t MISSION_TEAM_GUILD_TAG_CHARS = 5;    // 4 and the end
struct MissionTeamAccount {
    uint32_t valueA, valueB;
    char16_t name[MISSION_TEAM_NAME_CHARS];
};
struct MissionTeamGuild {
    uint32_t valueA, valueB;
    GuildEmblem emblem;
    char16_t name[MISSION_TEAM_GUILD_NAME_CHARS];
    char16_t tag[MISSION_TEAM_GUILD_TAG_CHARS];
};
struct MissionTeamRec {
    uint32_t token;
    uint32_t party;
    uint32_t flags;  // MISSION_TEAM_FLAG_*
    uint32_t colorId;
    uint32_t value;
    char16_t name[MISSION_TEAM_NAME_CHARS];
    std::unique_ptr<MissionTeamAccount> account;  // made by the first 433
    std::unique_ptr<MissionTeamGuild> guild;      // made by the first 435
};
struct MissionTeamTable {
    std::vector<std::unique_ptr<MissionTeamRec>> byParty;  // by party id, grown as needed
    std::vector<const MissionTeamRec*> order;              // as they came
    std::unordered_map<uint32_t, std::vector<const MissionTeamRec*>> byToken;
};

struct MissionCliContext {
    MissionTournamentState tournament;
    MissionShowState show;
    MissionTeamTable teams;
    uint8_t characterId[MISSION_ID_BYTES];
    char16_t characterName[MISSION_NAME_CHARS];
    MissionSettingTable settingsA;    // message 393
    MissionSettingTable settingsB;    // message 395: MissionCliGetConfigValue
    MissionSettingTable settingsText; // message 394
    uint32_t displayedNumber;
    uint32_t manifestValue;
    uint32_t manifestMission;  // MISSIONS: none
    uint32_t manifestPhase;    // MISSION_MANIFEST_PHASE_NONE
    uint32_t manifestType;     // MISSION_MANIFEST_TYPE_NONE
    MissionManifestState manifest;
    uint32_t state;            // MISSION_STATE_*
    MissionConnectRecord connect;
    MissionConnectRecord pending;
    MissionEnterRequest request;
    int32_t district;
    uint32_t districtLanguage;
    uint32_t missionId;
    uint32_t playerMissionId;
    uint32_t map;
    uint32_t playerMap;
    uint32_t lastObserveListMs;  // 0: never
    std::vector<std::unique_ptr<MissionObserveGame>> observeQueued;  // 418 since the last 419
    std::vector<std::unique_ptr<MissionObserveGame>> observeGames;   // the list, in its order
    std::unordered_map<uint32_t, const MissionObserveGame*> observeByKey;
    std::u16string systemText;
    uint32_t playerFlags;  // MISSION_PLAYER_*
    uint32_t playerId;
    int64_t serverTimeOffset;  // server file time minus ours
    uint32_t itemValue;
    char16_t accountEmail[MISSION_EMAIL_CHARS];
    // Where the account's session stands (four words, -1 unknown); a
    // login starts them afresh. Nothing reads them yet.
    int32_t location[4];

    // Ours: travel's own state.
    bool started;  // travel's event handler is registered
    bool creationKnown;
    bool canCreateWorld;
    bool canCreatePvp;
    bool chaptersKnown;
    uint32_t chapters, pvpChapters;
};

// The calling thread's record (made in the default context on first use).
MissionCliContext& MissionCliCtx();

// The ready handshake: runs once the map is entered and the connect result
// has come (travel calls it for the latter).
void MissionCliReadyHandshake();

// A setting of table 0 (393), 1 (395) or 2 (394, texts), or null.
const MissionSetting* MissionCliFindSetting(unsigned table, const char* name);

// The server's messages are written to the call log (base/rtl/calllog.h)
// as they come, as the generated handlers do.
void MissionCliLogRecord(const char* name, const uint8_t* record);
