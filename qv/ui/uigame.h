// The game UI frame ("Game"): it owns the screens of the way into the game
// world, answers the UI state query and tunes the download manager to the
// screen shown. It starts with the pregame frame (child 5: the login form,
// signing in at once when the login record has the account, then the
// character select screen); UI_MSG_LOAD_SCREEN_BEGIN replaces every child
// with the load screen (child 0, qv/ui/loading), and the report that the
// agents are initialised ends it (message 70: it fades out and goes). The
// account and character-creation screens, the game view, travel and the
// dialogs of that flow come with their own systems. Game thread only; one
// game UI frame at a time.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// UI messages the game UI frame listens to.
enum : uint32_t {
    UI_MSG_AGENT_INIT_REPORTING = 0x10000013,  // no record
    UI_MSG_LOAD_SCREEN_BEGIN = 0x1000010f,     // UiLoadScreenBegin
};

// A map is about to be entered. sameMap: the map stays the one shown (its
// snapshot can be the background); extra: the load screen's progress waits
// for a request that starts it.
struct UiLoadScreenBegin {
    uint32_t sameMap;
    uint32_t mapId;
    uint32_t extra;
};

enum : uint32_t {
    UI_GAME_CHILD_LOAD_SCREEN = 0,
    UI_GAME_CHILD_ACCOUNT_EDIT = 2,
    UI_GAME_CHILD_CHAR_CREATE = 3,
    UI_GAME_CHILD_PREGAME = 5,
    UI_GAME_CHILD_VIEW = 6,
};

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

int UiGameProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Back to the login: every screen goes, the pregame frame comes with the
// account name and, when the login record has the account, its password and
// the character, signs in at once.
void UiGameResetToPregame(uint32_t frameId);
