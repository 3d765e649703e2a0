// The game UI frame ("Game"): the flow of play outside and into the game
// world. It shows the pregame frame (child 5: the login form, signing in at
// once when the login record has the account, then the character select
// screen), the account and character-creation screens, the load screen
// (child 0, qv/ui/loading) and the game view (child 6); answers the UI
// state query; tunes the download manager to the screen shown; starts
// travel (a new game server through the mission client, or a travel
// message to the game server while in a map); enters and leaves the map;
// uploads the character summary; and shows the connecting, reconnect and
// error dialogs of that flow. Game thread only; one game UI frame at a time.
#pragma once

#include <cstdint>

#include "qv/char/charcli.h"  // UI_MSG_AGENT_INIT_REPORTING: the agents are ready
#include "qv/cinematic/cinematiccli.h"
#include "qv/mission/missioncli.h"

struct FrameMsgHdr;

// UI messages the game UI frame listens to (payloads in the comments),
// besides the root's UI_MSG_GAME_LEAVE (the game view is needed) and
// UI_MSG_UI_READY (the exit notice, UiMsgLeave of uicommand.h).
enum : uint32_t {
    UI_MSG_CINEMATIC_BEGIN = UI_MSG_CINE_START,  // a cinematic starts (payload not read)
    UI_MSG_MISSION_UI_READY = 0x1000008d,      // none
    UI_MSG_CREATION_READY = UI_MSG_MISSION_SERVER_READY,  // none
    UI_MSG_MAP_LOAD = UI_MSG_MISSION_MAP_LOAD,  // UiMsgMapLoad
    UI_MSG_MAP_ENTERED = 0x10000099,           // uint32_t[3]: map, kind, district
    UI_MSG_SERVER_MESSAGE = UI_MSG_MISSION_SERVER_TEXT,  // MissionUiServerText
    UI_MSG_LOAD_SCREEN_BEGIN = UI_MSG_MISSION_TRAVEL,  // UiLoadScreenBegin
    UI_MSG_PRELOAD_ICONS = UI_MSG_MISSION_SKILL_FILES,  // UiMsgPreloadIcons
    UI_MSG_TRAVEL_QUESTION = 0x1000013c,       // UiMsgTravelQuestion
    UI_MSG_TRAVEL_TOWN = 0x10000176,           // none
    UI_MSG_TRAVEL_GUILD_HALL = 0x10000177,     // const uint8_t[16]
    UI_MSG_TRAVEL_OWN_MAP = 0x10000178,        // none
    UI_MSG_TRAVEL_RETURN = 0x10000179,         // none
    UI_MSG_TRAVEL_DISTRICT = 0x1000017a,       // uint32_t[4]: map, territory, language, district
};
// What the game UI frame broadcasts.
enum : uint32_t {
    UI_MSG_LEAVE_QUERY = 0x10000167,       // uint32_t* out: a listener that keeps the player sets it
    UI_MSG_DISCONNECT_QUERY = 0x10000168,  // uint32_t* out: a listener that handles the loss sets it
    UI_MSG_TRAVEL_CANCELLED = 0x10000171,  // none
};

// A map is about to be entered: the mission client's travel message. The
// load screen's map is the mission; sameOutpost keeps the map shown as its
// background; the third word is handed to the load screen as it stands.
using UiLoadScreenBegin = MissionTravelMsg;

// The mission client's announcement of a map to load: the receiver that
// starts loading it sets *result.
using UiMsgMapLoad = UiMsgMissionMapLoad;
// The skill files of a game map's manifest, whose icons are loaded ahead.
using UiMsgPreloadIcons = MissionUiSkillFiles;
struct UiMsgTravelQuestion {
    uint32_t word;
    const char16_t* codedText;
};

// A travel destination.
enum : uint32_t {
    UI_TRAVEL_GUILD_HALL = 0,
    UI_TRAVEL_MAP = 1,
    UI_TRAVEL_RETURN = 2,
    UI_TRAVEL_NONE = 3,
};
struct UiTravelRecord {
    uint8_t guildHallId[16];  // all zero: none
    uint32_t district;        // 0: any
    int32_t language;         // -1: any
    uint32_t mapId;           // 877: none
    int32_t territory;        // -3: the current one
    uint32_t kind;
};
void UiTravelInit(UiTravelRecord* record);
void UiTravelSetGuildHall(UiTravelRecord* record, const uint8_t id[16]);
void UiTravelSetMap(UiTravelRecord* record, uint32_t mapId);
void UiTravelSetDistrict(UiTravelRecord* record, uint32_t mapId, uint32_t district, int32_t language,
                         int32_t territory);
bool UiGuildHallIsNone(const uint8_t id[16]);

enum : uint32_t {
    UI_GAME_CHILD_LOAD_SCREEN = 0,
    UI_GAME_CHILD_ACCOUNT_CREATE = 1,
    UI_GAME_CHILD_ACCOUNT_EDIT = 2,
    UI_GAME_CHILD_CHAR_CREATE = 3,
    UI_GAME_CHILD_PREGAME = 5,
    UI_GAME_CHILD_VIEW = 6,
    UI_GAME_CHILD_OFFER = 7,
    UI_GAME_CHILD_CONNECTING = 8,
    UI_GAME_CHILD_RECONNECT = 9,
    UI_GAME_CHILD_RECONNECT_LOGIN = 10,
    UI_GAME_CHILD_SERVER_MESSAGE = 11,
    UI_GAME_CHILD_TRAVEL_QUESTION = 12,
    UI_GAME_CHILD_TRAVELLING = 13,
    UI_GAME_CHILD_ACCOUNT_DIALOG = 14,
    UI_GAME_CHILD_TRAVEL_ERROR = 16,
    UI_GAME_CHILD_DISCONNECT_ERROR = 17,
};
// Text ids of the flow's dialogs.
enum : uint32_t {
    UI_GAME_TEXT_RECONNECT_LOST = 47342,
    UI_GAME_TEXT_RECONNECT_TRAVEL = 47343,
    UI_GAME_TEXT_RECONNECT_LOGIN = 47344,
    UI_GAME_TEXT_RECONNECT_FAILED = 47358,
    UI_GAME_TEXT_ACCOUNT = 1260,
};
inline constexpr uint32_t UI_ERROR_KIND_DISCONNECT = 31;

// The UI states the game UI frame reports (the pregame frame adds its own).
enum : int {
    UI_STATE_ACCOUNT_EDIT = 0,
    UI_STATE_CHAR_CREATE = 4,
    UI_STATE_LOAD_SCREEN = 7,
    UI_STATE_IN_GAME = 8,
    UI_STATE_LEAVING = 9,
};

// The download modes of the screens (DownloadSetMode), applied on the
// second tick after a screen is chosen.
enum : uint32_t {
    UI_DOWNLOAD_MODE_PREGAME = 1,
    UI_DOWNLOAD_MODE_CHAR_CREATE = 2,
    UI_DOWNLOAD_MODE_LOAD_SCREEN = 3,
};

// The game UI frame's flags (UiGameGetFlags).
enum : uint32_t {
    UI_GAME_FLAG_CREATION = 0x1,  // a character-creation connection was asked for
    UI_GAME_FLAG_PVP = 0x2,       // ... for a player-versus-player character
    UI_GAME_FLAG_QUIT = 0x4,      // the player quits
    UI_GAME_FLAG_LEAVING = 0x8,   // the player leaves the game
};

int UiGameProc(const FrameMsgHdr* hdr, void* msg, void* out);
void UiGameEnterWorld(uint32_t frameId, uint32_t mapId, const uint8_t guildHallId[16], uint32_t status,
                      const void* summary, unsigned summaryBytes);
void UiTravelStart(uint32_t frameId, const UiTravelRecord* record, uint32_t partyArg);
bool UiGameUploadCharSummary(uint32_t mapId, uint32_t district);  // true when sent
void UiGameLeaveWorld();
void UiGameLogout(uint32_t frameId);
void UiGameShowPregame(uint32_t frameId);
void UiGameShowAccountCreate(uint32_t frameId, uint32_t styles, void* arg);
void UiGameShowAccountEdit(uint32_t frameId, uint32_t styles);
void UiGameEnableScreens(uint32_t frameId, int enable);
uint32_t UiGameGetFlags();
// The last travel asked for.
const UiTravelRecord* UiGameGetTravel();
// Back to the login: every screen goes, the pregame frame comes with the
// account name and, when the login record has the account, its password and
// the character, signs in at once.
void UiGameResetToPregame(uint32_t frameId);
