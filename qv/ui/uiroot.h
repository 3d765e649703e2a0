// The root frame "Root": the single top frame of the interface, laid out by
// the form "UiRoot". It owns the window's own title buttons (full-screen
// and borderless), the game UI frame "Game", the global keys (network
// graph, hide interface, screenshot, language swap), the network graphs,
// the per-frame service tick, the chat-line bridge, the play-time and
// rating notices and the opening of web addresses with an optional
// warning. Game thread only.
#pragma once

#include <cstdint>

#include "qv/char/charnotice.h"
#include "qv/comm/commcli.h"

struct FrameMsgHdr;

// Children by child code.
enum : uint32_t {
    UI_ROOT_CHILD_GAME = 2,
    UI_ROOT_CHILD_BTN_EXIT = 3,
    UI_ROOT_CHILD_BTN_RESTORE = 4,
    UI_ROOT_CHILD_BTN_MIN = 5,
    UI_ROOT_CHILD_RATING = 6,
    UI_ROOT_CHILD_URL_WARNING = 8,
};

// Key codes the root registers.
enum : uint32_t {
    UI_ROOT_KEY_NET_GRAPH = 41,
    UI_ROOT_KEY_HIDE_UI = 72,
    UI_ROOT_KEY_SCREENSHOT = 174,
    UI_ROOT_KEY_LANGUAGE = 187,
};

// UI messages the root handles.
enum : uint32_t {
    UI_MSG_CHAT_START = 0x10000050,    // UiMsgChatStart
    UI_MSG_GAME_LEAVE = 0x1000006f,
    UI_MSG_CHAT_CODED = UI_MSG_COMM_CHAT_LINE,  // UiMsgChatCoded
    UI_MSG_CHAT_PAIR = UI_MSG_CHAR_CHAT_SHORT,     // UiMsgChatPair
    UI_MSG_CHAT_NAMED = UI_MSG_CHAR_CHAT_NAMED,    // UiMsgChatNamed
    UI_MSG_CHAT_PLAYER = UI_MSG_CHAR_CHAT_PLAYER,   // UiMsgChatPlayer
    UI_MSG_UI_READY = 0x1000009b,
    UI_MSG_RATING_START = 0x10000142,
    UI_MSG_RATING_STOP = 0x10000143,
};
struct UiMsgChatStart {
    uint32_t a, b;
};
// The communication client's chat line.
using UiMsgChatCoded = CommChatLine;
// The character client's chat lines: a speech line with its short text,
// a line of a named sender with its suffix, a line of a player.
using UiMsgChatPair = CharUiChatShort;
using UiMsgChatNamed = CharUiChatNamed;
using UiMsgChatPlayer = CharUiChatPlayer;

// Texts of the notices.
inline constexpr uint32_t UI_TEXT_PLAY_TIME = 31476;
inline constexpr uint32_t UI_TEXT_PLAY_TIME_LONG = 31477;
inline constexpr uint32_t UI_CHAT_CHANNEL_NOTICE = 2;

int UiRootProc(const FrameMsgHdr* hdr, void* msg, void* out);
int UiRatingNoticeProc(const FrameMsgHdr* hdr, void* msg, void* out);
// Opens an address (a full-screen window steps aside first) and tells the
// interface it was opened.
void UiRootOpenUrl(const char* url);
// The display mode changed: the title buttons show in full screen and
// borderless windows only, and the preferences keep the mode and its size.
void UiRootOnModeChanged(uint32_t root);
// The root frame's id, 0 without one.
uint32_t UiRootGetFrame();
// Whether the network graphs are shown, and how many graphs exist.
bool UiRootNetGraphShown();
unsigned UiRootNetGraphCount();
