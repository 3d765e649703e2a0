// The character select screen (the pregame's child 1): the account's
// characters on cards, one per character slot, in one of three orders (the
// player's kept slot order, by name, by kind; uicharslots.h), the chosen
// character's info panel, and Play (with the friend status the character
// enters with), create, delete, account editing and log out. It talks to
// the login server only through the play and delete transactions and
// learns their outcome from client events; the pregame does the rest (the
// figures, the camera, creation, the game) from its notifications.
//
// Outside input: the login server's summaries and events. Event records
// shorter than their fields are logged and ignored, a summary's blob is
// read within its 64 bytes, the slot count is capped at what a byte of the
// kept slot order holds, and a deletion the screen does not list is
// logged. Game thread only.
#pragma once

#include <cstdint>

#include "qv/net/cli/lscli.h"

struct FrameMsgHdr;

enum : uint32_t {
    UI_CHAR_SELECT_CHILD_TITLE = 0,
    UI_CHAR_SELECT_CHILD_FADE_A = 3,  // the cross-fading pair a form may add
    UI_CHAR_SELECT_CHILD_FADE_B = 4,
    UI_CHAR_SELECT_CHILD_LOGOUT = 6,
    UI_CHAR_SELECT_CHILD_PLAY = 7,
    UI_CHAR_SELECT_CHILD_PLAY_NO_CHAR = 8,
    UI_CHAR_SELECT_CHILD_CREATE = 10,
    UI_CHAR_SELECT_CHILD_CREATE_NO_CHAR = 11,
    UI_CHAR_SELECT_CHILD_DELETE = 12,
    UI_CHAR_SELECT_CHILD_EDIT_ACCOUNT = 13,
    UI_CHAR_SELECT_CHILD_INFO = 14,
    UI_CHAR_SELECT_CHILD_DELETE_DIALOG = 15,
    UI_CHAR_SELECT_CHILD_STATUS = 17,
    UI_CHAR_SELECT_CHILD_RENAME_DIALOG = 20,
    UI_CHAR_SELECT_CHILD_SELECTOR = 21,
    UI_CHAR_SELECT_CHILD_SLOT_COUNT = 22,
    UI_CHAR_SELECT_CHILD_SORT = 23,
    UI_CHAR_SELECT_CHILD_DELETE_WAIT = 24,
    UI_CHAR_SELECT_CHILD_PLAY_WAIT = 25,
    UI_CHAR_SELECT_CHILD_ERROR = 26,
};

enum : uint32_t {
    UI_CHAR_SELECT_TEXT_TITLE = 452,
    UI_CHAR_SELECT_TEXT_LOGOUT = 450,
    UI_CHAR_SELECT_TEXT_PLAY = 451,
    UI_CHAR_SELECT_TEXT_CREATE = 447,
    UI_CHAR_SELECT_TEXT_DELETE = 448,
    UI_CHAR_SELECT_TEXT_EDIT_ACCOUNT = 449,
    UI_CHAR_SELECT_TEXT_SLOT_COUNT = 41843,  // %num1% slots, %num2% characters
    UI_CHAR_SELECT_TEXT_SORT = 36213,
};
inline constexpr uint32_t UI_CHAR_SELECT_SOUND_FILE_ID = 175328;
inline constexpr uint32_t UI_CHAR_SELECT_ART_INFO_FILE_ID = 296984;
// Slots every account has before its extra-slot feature.
inline constexpr unsigned UI_CHAR_SELECT_BASE_SLOTS = 2;
inline constexpr uint16_t UI_CHAR_SELECT_FEATURE_SLOTS = 1;
// The login summary's final word: the character must be renamed first.
inline constexpr uint32_t UI_CHAR_SELECT_VALUE_RENAME = 107;
// Login transaction kinds a wait dialog's Cancel stops.
inline constexpr uint32_t UI_CHAR_SELECT_KIND_DELETE = 12;
inline constexpr uint32_t UI_CHAR_SELECT_KIND_PLAY = 17;

// The friend statuses of the status list, in its order: (text, value).
inline constexpr uint32_t UI_CHAR_SELECT_STATUS_ITEMS[4][2] = {
    {71971, 1}, {71968, 3}, {71969, 2}, {71970, 0}};
// The sort chooser's orders, by index: kept slots, name, kind.
inline constexpr uint32_t UI_CHAR_SELECT_SORT_TEXTS[3] = {33901, 33903, 34767};

// Messages.
enum : uint32_t {
    UI_CHAR_SELECT_MSG_GET_SLOT = 70,   // out: uint32_t, the selected card (0 for none)
    UI_CHAR_SELECT_MSG_PLAY_NAME = 71,  // msg: a name: selected quietly, then played
    // 72, selecting a name quietly, is the pregame's UI_CHAR_SELECT_MSG_SET_NAME.
    UI_CHAR_SELECT_MSG_73 = 73,         // the pregame's message 82 passed on: no effect
    UI_CHAR_SELECT_MSG_COUNT = 74,      // out: unsigned, the characters listed
};
// Client event: the account's data changed (besides GC_EVENT_ACCESS, 26).
inline constexpr uint32_t UI_CHAR_SELECT_EVENT_ACCOUNT_DATA = 20;
// UI message: the account's access flags changed (the slots may have grown).
inline constexpr uint32_t UI_MSG_ACCOUNT_ACCESS = 0x10000006;

// Notifications to the parent besides the pregame's (pregame.h).
enum : uint32_t {
    UI_CHAR_SELECT_NOTIFY_EDIT_ACCOUNT = 6,
    UI_CHAR_SELECT_NOTIFY_PLAY = 14,  // data: const UiCharPlayRecord*
};
// Enter the game with this character.
struct UiCharPlayRecord {
    uint8_t characterId[GC_GUID_BYTES];
    char16_t name[GC_NAME_CHARS];
    uint32_t summaryBytes;  // at most GC_SUMMARY_DATA_BYTES
    uint8_t summary[GC_SUMMARY_DATA_BYTES];
    uint32_t friendStatus;
};

int UiCharSelectProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The sort chooser (child 23): a drop list of the three orders over its
// label; passes the list's choice (6, the index) up.
int UiCharSortProc(const FrameMsgHdr* hdr, void* msg, void* out);
// The number of characters listed.
unsigned UiCharSelectCount(uint32_t frameId);
