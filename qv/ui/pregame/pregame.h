// The pregame frame, until its scene and character slots come: it holds the
// account login form (child 0) and, after the login, the character select
// screen (child 1), answers the game UI frame's state query and automatic
// login, and passes its children's notifications on as the game UI frame
// knows them. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    UI_PREGAME_CHILD_LOGIN = 0,
    UI_PREGAME_CHILD_CHAR_SELECT = 1,
    UI_PREGAME_CHILD_CREATION = 2,
};

// Messages of the game UI frame.
enum : uint32_t {
    UI_PREGAME_MSG_GET_STATE = 78,   // out: int, the UI state
    UI_PREGAME_MSG_AUTO_LOGIN = 79,  // msg: UiPregameAutoLogin
    UI_PREGAME_MSG_LOGIN_DONE = 80,  // the login reply came: on to the characters
    UI_PREGAME_MSG_CAMERA_MODE = 81, // msg: the camera mode (0-3) as the pointer's value
};
struct UiPregameAutoLogin {
    const char16_t* accountName;
    const char16_t* password;
    const char16_t* characterName;
};

// What it tells the game UI frame.
enum : uint32_t {
    UI_PREGAME_NOTIFY_LOGIN_DONE = 11,  // data: the reply (const GcLoginRecord*)
    UI_PREGAME_NOTIFY_PLAY = 12,        // data: the character's name
};

// UI states it reports.
enum : int {
    UI_STATE_PREGAME_LOGIN = 1,
    UI_STATE_PREGAME_CHAR_SELECT = 2,
    UI_STATE_PREGAME_CHAR_CREATE_PREPARE = 3,
    UI_STATE_PREGAME_OTHER = 5,
};

// Frame timers.
enum : uint32_t { UI_PREGAME_TIMER_AMBIENT = 2 };

int UiPregameProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The pregame's stage while the frame exists (null otherwise).
class CPregameScene;
CPregameScene* UiPregameGetScene();
