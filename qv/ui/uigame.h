// The game UI frame ("Game"): it owns the screens of the way into the game
// world and tunes the download manager to the screen shown. So far only the
// load screen: UI_MSG_LOAD_SCREEN_BEGIN replaces every child with the load
// screen (child 0, qv/ui/loading), and the report that the agents are
// initialised ends it (message 70: it fades out and goes). The pregame,
// account and character screens, the game view, travel and the dialogs of
// that flow come with their own systems. Game thread only; one game UI
// frame at a time.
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
};

// The download modes of the screens (DownloadSetMode), applied on the
// second tick after a screen is chosen.
enum : uint32_t {
    UI_DOWNLOAD_MODE_PREGAME = 1,
    UI_DOWNLOAD_MODE_CHAR_CREATE = 2,
    UI_DOWNLOAD_MODE_LOAD_SCREEN = 3,
};

int UiGameProc(const FrameMsgHdr* hdr, void* msg, void* out);
