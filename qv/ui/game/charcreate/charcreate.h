// The character creation wizard (the game frame's child 3): the player
// builds a character step by step (campaign, profession, sex, appearance,
// body and colours, name) on the creation record (crcontext.h), which the
// wizard owns. Each step shows its pages (children of the wizard, created
// the first time their step comes, only hidden afterwards), its form and
// its title; a step bar jumps to any step, Next and Previous move one, and
// Cancel (first step) or Create (last step) end it. Create sends the
// creation request to the game server; once the game server made the
// character, the wizard plays it through the login server and reports it
// (notification 8) to its parent.
//
// The game server's answer and the login server's are outside input: a
// summary longer than its 64 bytes is logged and taken as a refusal, the
// name is copied within its 20 characters, and event records shorter than
// their result word are logged and ignored.
//
// The slot order (string preference "SlotOrder") holds one unit per listed
// character, in the order of their names, each the character's slot number
// plus 1 (1-255). A new character goes in before the first listed name
// that sorts after its own. The stored order is outside input: it is read
// only within its length, and a place it lacks or holds no slot number for
// takes the lowest slot number no other place has; the order keeps at most
// 255 places (logged). Game thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t CHAR_CREATE_SLOT_ORDER_CHARS = 256;  // with its terminator
inline constexpr uint32_t CHAR_CREATE_SLOT_ORDER_MAX = CHAR_CREATE_SLOT_ORDER_CHARS - 1;

// The number of names that do not sort after the new name (the wide string
// compare, unbounded): the new name's place among them.
uint32_t CharCreateSlotPosition(const char16_t* const* names, uint32_t count, const char16_t* name);
// The order with the new character's slot placed: the old order's first
// `position` places, the new slot + 1, then its places up to `listed`.
// Writes a zero-terminated order into out and returns its length.
uint32_t CharCreateBuildSlotOrder(const char16_t* old, uint32_t listed, uint32_t position, uint32_t slot,
                                  char16_t out[CHAR_CREATE_SLOT_ORDER_CHARS]);
// Stores the new order for a character of that name in that slot, among the
// account's listed characters (those not being deleted).
void CharCreateUpdateSlotOrder(const char16_t* name, uint32_t slot);

struct FrameMsgHdr;

// The wizard's creation parameter.
struct CharCreateParam {
    uint32_t pvp;         // 1: a character for player-against-player play
    uint32_t sceneFrame;  // the pregame frame that shows the character
};
// Notification 8: the character exists.
inline constexpr unsigned CHAR_CREATE_NAME_CHARS = 20;
inline constexpr unsigned CHAR_CREATE_SUMMARY_MAX = 64;
struct CharCreateRecord {
    uint32_t words[4];  // the character's id
    char16_t name[CHAR_CREATE_NAME_CHARS];
    uint32_t extra;
    uint32_t summaryBytes;
    uint8_t summary[CHAR_CREATE_SUMMARY_MAX];
};
enum : uint32_t {
    CHAR_CREATE_NOTIFY_ENDED = 6,  // no character: the login server refused or the wait was cancelled
    CHAR_CREATE_NOTIFY_CANCELLED = 7,
    CHAR_CREATE_NOTIFY_CREATED = 8,  // const CharCreateRecord*
};

// Children: the pages by their row (0-14), then the dialogs.
enum : uint32_t {
    CHAR_CREATE_CHILD_APPEARANCE = 0,
    CHAR_CREATE_CHILD_BODY_SCALE = 1,
    CHAR_CREATE_CHILD_CAMERA_HELP = 2,
    CHAR_CREATE_CHILD_CHAPTER = 3,
    CHAR_CREATE_CHILD_DOLL = 4,
    CHAR_CREATE_CHILD_ITEM_COLOR = 5,
    CHAR_CREATE_CHILD_NAME = 6,
    CHAR_CREATE_CHILD_PROFESSION = 7,
    CHAR_CREATE_CHILD_SEX = 8,
    CHAR_CREATE_CHILD_STATE = 9,
    CHAR_CREATE_CHILD_CANCEL = 10,
    CHAR_CREATE_CHILD_CREATE = 11,
    CHAR_CREATE_CHILD_NEXT = 12,
    CHAR_CREATE_CHILD_PREV = 13,
    CHAR_CREATE_CHILD_TITLE = 14,
    CHAR_CREATE_PAGES = 15,
    CHAR_CREATE_CHILD_WAIT = 16,
    CHAR_CREATE_CHILD_CREATE_ERROR = 17,
    CHAR_CREATE_CHILD_LOGIN_ERROR = 18,
};
// The Name page's message: out the name (msg: the limit in characters).
inline constexpr uint32_t CHAR_CREATE_NAME_MSG_GET = 70;
// The title's message: its coded text (the text control's own).
inline constexpr uint32_t CHAR_CREATE_TITLE_MSG_SET = 76;
// The step bar's steps: message 70 gives the current state.
inline constexpr uint32_t CR_STEP_MSG_STATE = 70;
inline constexpr uint32_t CHAR_CREATE_SOUND_FILE_ID = 175328;  // the click

// The state's title and step label texts.
uint32_t CharCreateTitleText(uint32_t state);
uint32_t CharCreateStepText(uint32_t state);
// The pregame camera for a state: 3 -> 2, 4 -> 1, 5 -> 3, 0-2 -> 0 until
// one of 3-5 was reached, then 3.
uint32_t CharCreateCamera(uint32_t state, bool reachedLater);

int CharCreateProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrStateBarProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrStateStepProc(const FrameMsgHdr* hdr, void* msg, void* out);
int CrTitleProc(const FrameMsgHdr* hdr, void* msg, void* out);
