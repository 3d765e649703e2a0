// The pregame frame, until its scene and character slots come: it holds the
// login frame (child 0, ActFrLogin) and, after the login, the character select
// screen (child 1), answers the game UI frame's state query and automatic
// login (the login frame takes the password), and passes its children's
// notifications on as the game UI frame knows them. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    UI_PREGAME_CHILD_LOGIN = 0,
    UI_PREGAME_CHILD_CHAR_SELECT = 1,
    UI_PREGAME_CHILD_CREATION = 2,
    UI_PREGAME_CHILD_DNSTAT = 3,
};
inline constexpr char16_t UI_PREGAME_FORM[] = u"UiPregame";

// Messages of the game UI frame.
enum : uint32_t {
    UI_PREGAME_MSG_RETURN = 70,          // back to the creation page or character select
    UI_PREGAME_MSG_BEGIN_CREATION = 71,  // the creation connection is ready: the preview
    UI_PREGAME_MSG_CREATION_HEIGHT = 72, // out: float
    UI_PREGAME_MSG_CREATION_SPAN = 73,   // out: 2 floats, screen y after the divide
    UI_PREGAME_MSG_APPEARANCE = 74,      // msg: the appearance word as the pointer's value
    UI_PREGAME_MSG_SET_ITEM = 75,        // msg: UiPregameItem
    UI_PREGAME_MSG_SHOW_CREATION = 76,   // msg: non-null shows the creation slot
    UI_PREGAME_MSG_GET_CREATION_SLOT = 77,  // out: uint32_t, -1 for none
    UI_PREGAME_MSG_GET_STATE = 78,   // out: int, the UI state
    UI_PREGAME_MSG_AUTO_LOGIN = 79,  // msg: UiPregameAutoLogin
    UI_PREGAME_MSG_LOGIN_DONE = 80,  // the login reply came: on to the characters
    UI_PREGAME_MSG_CAMERA_MODE = 81, // msg: the camera mode (0-3) as the pointer's value
    UI_PREGAME_MSG_82 = 82,          // passed to character select as its message 73
    UI_PREGAME_MSG_SHOW = 83,        // msg: non-null shows the current screen, null hides it
};
struct UiPregameAutoLogin {
    const char16_t* accountName;
    const char16_t* password;
    const char16_t* characterName;
};

struct UiPregameItem {
    uint32_t itemId, slot;  // an equipment slot 0-8
};
// UI message 0x1000009b's record.
struct UiPregameLeaving {
    uint32_t leaving, reason;
};
// UI messages it broadcasts: character select shown, logged out.
enum : uint32_t {
    UI_MSG_PREGAME_CHAR_SELECT = 0x10000142,
    UI_MSG_PREGAME_LOGGED_OUT = 0x10000143,
};
// The arrow keys it registers for character select.
enum : uint32_t { UI_PREGAME_KEY_DOWN = 28, UI_PREGAME_KEY_UP = 31 };

// What the character select screen tells it (its other notifications are
// in uicharsel.h).
enum : uint32_t {
    UI_CHAR_SELECT_NOTIFY_ADD_SLOT = 7,  // data: const UiPregameSlotAdd*
    UI_CHAR_SELECT_NOTIFY_CREATE = 8,    // data: the slot for a new character
    UI_CHAR_SELECT_NOTIFY_CLEAR = 9,
    UI_CHAR_SELECT_NOTIFY_REMOVE = 10,   // data: the character's name
    UI_CHAR_SELECT_NOTIFY_LOGOUT = 11,
    UI_CHAR_SELECT_NOTIFY_RENAME = 13,   // data: const UiPregameRename*
    UI_CHAR_SELECT_NOTIFY_SHOW = 15,     // data: the character's name, or null
    UI_CHAR_SELECT_MSG_SET_NAME = 72,    // msg: the shown character's name, or null
};
struct GcCharSummary;
class UiCharSelectModel;
struct UiPregameSlotAdd {
    const GcCharSummary* summary;  // null: the slot stays empty
    UiCharSelectModel* preview;    // the slot takes a reference
    // The summary's composites as the screen read them (at most 5), the
    // profession and the chapter (0: none).
    unsigned compositeCount;
    const uint32_t* compositeIds;
    uint32_t profession, chapter;
};
struct UiPregameRename {
    const char16_t* oldName;
    const char16_t* newName;
};

// What it tells the game UI frame.
enum : uint32_t {
    UI_PREGAME_NOTIFY_CREATE_ACCOUNT = 6,
    UI_PREGAME_NOTIFY_7 = 7,
    UI_PREGAME_NOTIFY_9 = 9,
    UI_PREGAME_NOTIFY_13 = 13,
    UI_PREGAME_NOTIFY_START_CREATION = 14,  // data: the chosen kind
    UI_PREGAME_NOTIFY_LOGIN_DONE = 11,  // data: the reply (const GcLoginRecord*)
    UI_PREGAME_NOTIFY_PLAY = 12,        // data: the play record (const UiCharPlayRecord*)
};

// UI states it reports.
enum : int {
    UI_STATE_PREGAME_LOGIN = 1,
    UI_STATE_PREGAME_CHAR_SELECT = 2,
    UI_STATE_PREGAME_CHAR_CREATE_PREPARE = 3,
    UI_STATE_PREGAME_OTHER = 5,
};

// Frame timers.
enum : uint32_t { UI_PREGAME_TIMER_DEFERRED = 1, UI_PREGAME_TIMER_AMBIENT = 2 };

int UiPregameProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Creates the character-creation page, child 2 (the one place that names
// its procedure).
uint32_t UiPregameCreateCreationPage(uint32_t frameId);
// The pregame's stage while the frame exists (null otherwise).
class CPregameScene;
CPregameScene* UiPregameGetScene();
