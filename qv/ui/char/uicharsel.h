// The character select screen: the account's characters (as the login
// reply left them with the login-server client), one button each, and a
// play button for the chosen one. It gives its parent, the pregame, a slot
// for each character (and the account's free slots) and tells it which
// character is chosen, so that the stage shows it. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    UI_CHAR_SELECT_CHILD_PLAY = 0,   // "BtnPlay"
    UI_CHAR_SELECT_CHILD_FIRST = 16, // the characters' buttons, in the account's order
};
inline constexpr unsigned UI_CHAR_SELECT_MAX = 64;
// Play the chosen character: data is its name (20 characters at most).
inline constexpr uint32_t UI_CHAR_SELECT_NOTIFY_PLAY = 14;
// Message 70: out (uint32_t) the selected slot, UI_CHAR_SELECT_NONE for none.
inline constexpr uint32_t UI_CHAR_SELECT_MSG_GET_SLOT = 70;
// Message 71: msg the character's name: selects it without telling the
// parent and plays it. (Message 72, selecting without telling the parent,
// is the pregame's UI_CHAR_SELECT_MSG_SET_NAME.)
inline constexpr uint32_t UI_CHAR_SELECT_MSG_PLAY_NAME = 71;
// Message 73, which the pregame passes on: taken, with no effect.
inline constexpr uint32_t UI_CHAR_SELECT_MSG_73 = 73;
inline constexpr uint32_t UI_CHAR_SELECT_NONE = 0xFFFFFFFF;
inline constexpr uint32_t UI_CHAR_SELECT_TEXT_PLAY = 1352;

int UiCharSelectProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The number of characters shown.
unsigned UiCharSelectCount(uint32_t frameId);

// The character-creation frame (the game UI frame's child 3), created with
// the player-versus-player flag: an empty frame until the creation screens
// are built.
int UiCharCreateProc(const FrameMsgHdr* hdr, void* msg, void* out);
