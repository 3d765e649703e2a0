// The root frame's two commands that work on every screen: the exit dialog
// (quit the program, or in the game leave it for the character selection)
// and the options frame "Options", a toggle. Subclassed onto the root when
// the root is made, after the game UI frame. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// Bindable command codes.
enum : uint32_t {
    UI_COMMAND_EXIT = 135,
    UI_COMMAND_OPTIONS = 141,
    UI_COMMAND_OPTIONS_MENU = 193,  // from the in-game menu
};

// Root children.
enum : uint32_t {
    UI_ROOT_CHILD_OPTIONS = 0,
    UI_ROOT_CHILD_EXIT = 1,
};

// UI messages: the commands asked for by other screens.
enum : uint32_t {
    UI_MSG_COMMAND_EXIT = 0x1000016c,
    UI_MSG_COMMAND_OPTIONS = 0x1000016d,
};
// The payload of UI_MSG_UI_READY when the exit dialog sends it: the player
// leaves ({1, 0}: quits; {1, 1}: back to the characters).
struct UiMsgLeave {
    uint32_t leaving;
    uint32_t toCharacters;
};

inline constexpr uint32_t UI_EXIT_DIALOG_STYLE = 0x354000;
inline constexpr uint32_t UI_EXIT_TEXT = 1145;
inline constexpr uint32_t UI_OPTIONS_TITLE = 1345;

int UiRootCommandProc(const FrameMsgHdr* hdr, void* msg, void* out);
