// The entries of the HUD's notice queues and the announcement dialog.
//
// Each entry waits for its turn in its queue (uiframequeue.h): it asks
// whether it is the active one, fades in over a second when it is, stays
// its display time, fades out over a second and tells its queue that it is
// done. The blurb keeps the server's lines until the server clears them;
// the notify text, the hint and the unlock notice destroy themselves once
// faded out. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// Broadcast when a hint is shown; uint32_t*: the hint's type (the skill
// bar lights the slot of a slot hint).
inline constexpr uint32_t UI_MSG_HINT_SHOWN = 0x1000019A;

// The blurb ("Blurb" queue): the lines of UI_MSG_CHAR_DIALOG_BUTTON
// ({text, flags}) until UI_MSG_CHAR_DIALOG_CLEAR. A line with PLAIN shows
// in the highlight colour without a bullet; one with REPLACE replaces the
// lines shown. At most GM_BLURB_LINES lines are kept: the oldest go first.
enum : uint32_t {
    GM_BLURB_LINE_PLAIN = 0x1,
    GM_BLURB_LINE_REPLACE = 0x2,
};
inline constexpr unsigned GM_BLURB_LINES = 64;
enum : uint32_t {
    GM_BLURB_CHILD_LIST = 0,
    GM_BLURB_LINE_CHILD_TEXT = 0,
    GM_BLURB_LINE_CHILD_BULLET = 1,
    GM_BLURB_LINE_MSG_SHOW_BULLET = 70,  // msg: flag
};
inline constexpr float GM_BLURB_SECONDS = 21.0f;
inline constexpr float GM_BLURB_WIDTH = 500.0f;
int GmBlurbProc(const FrameMsgHdr* hdr, void* msg, void* out);
int GmBlurbLineProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The notify text ("NotifyText" queue): one centred line, at least 4 s.
struct GmNotifyText {
    const char16_t* codedText;
};
inline constexpr float GM_NOTIFY_TEXT_MIN_SECONDS = 4.0f;
int GmNotifyTextProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The hint ("Hint" queue; its child code is `code`). Types
// GM_HINT_TYPE_SLOT_FIRST..LAST show the controlled character's skill in
// the skill-bar slot type - GM_HINT_TYPE_SLOT_FIRST; other types show the
// picture of imageFileId when there is one.
struct GmHintRecord {
    uint32_t code;
    const char16_t* codedText;  // markup; null: none
    uint32_t imageFileId;       // 0: none
    uint32_t displayMs;
    uint32_t type;
};
enum : uint32_t {
    GM_HINT_TYPE_SLOT_FIRST = 6,
    GM_HINT_TYPE_SLOT_LAST = 13,
    GM_HINT_TYPE_NONE = 18,
};
enum : uint32_t {
    GM_HINT_CHILD_TEXT = 0,
    GM_HINT_CHILD_PICTURE = 1,
    GM_HINT_CHILD_SKILL = 2,
};
int GmHintProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The unlock notice ("UnlockBlurb" queue): its create parameter is a
// GmUnlockNotice whose data is the record of its kind.
enum : uint32_t {
    GM_UNLOCK_HERO = 0,
    GM_UNLOCK_ITEM = 1,
    GM_UNLOCK_MAP = 2,
    GM_UNLOCK_SKILL = 3,
    GM_UNLOCK_KINDS,
};
struct GmUnlockNotice {
    uint32_t kind;
    const void* data;
};
struct GmUnlockHero {
    uint32_t hero;  // index of the hero table
    uint32_t word;
    uint32_t fileIds[2];  // the appearance's model and geometry files
};
struct GmUnlockItem {
    uint32_t word;
    const char16_t* codedName;
    const char16_t* codedDescription;  // null: none (the notice stays 6 s)
    uint32_t textureFileId;
};
struct GmUnlockMap {
    uint32_t word;
    uint32_t mission;
};
struct GmUnlockSkill {
    uint32_t skill;
};
enum : uint32_t {
    GM_UNLOCK_CHILD_ITEM_IMAGE = 0,
    GM_UNLOCK_CHILD_PREVIEW = 1,
    GM_UNLOCK_CHILD_SKILL = 2,
    GM_UNLOCK_CHILD_MAP = 3,
    GM_UNLOCK_CHILD_TITLE = 4,
    GM_UNLOCK_CHILD_NAME = 5,
    GM_UNLOCK_CHILD_DESCRIPTION = 6,
};
inline constexpr float GM_UNLOCK_MIN_SECONDS = 6.0f;
int GmUnlockBlurbProc(const FrameMsgHdr* hdr, void* msg, void* out);

// The "Announcement" floating dialog: a scrolling view of the coded text
// it is created with.
int GmAnnouncementProc(const FrameMsgHdr* hdr, void* msg, void* out);
