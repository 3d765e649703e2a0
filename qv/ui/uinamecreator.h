// The name creator: where a player types a new name (a character's, a
// guild's or a guild's tag) against the rules of a naming mode, sees each
// character that breaks them marked in the box, one line per rule with a
// passed or failed mark, and a summary, and whose parent learns the verdict.
//
// The create value is the creator type itself (not a pointer). The modes
// offered are the account's home region's (an unknown region, -1 or above
// 6, counts as region 0); with one mode the mode list and its label stay
// hidden. The name is read through a buffer of 33 characters whatever the
// box holds, and checked by the text module's name validation (textname.h)
// after creation, a change of mode and every change of the box; each
// change then notifies the parent UI_NAME_CREATOR_NOTIFY_CHANGED, when
// UI_NAME_CREATOR_MSG_IS_VALID already answers the new verdict.
//
// Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

enum : uint32_t {
    UI_NAME_CREATOR_CHARACTER,
    UI_NAME_CREATOR_GUILD_NAME,
    UI_NAME_CREATOR_GUILD_TAG,
    NAME_CREATOR_TYPES
};

enum : uint32_t {
    UI_NAME_CREATOR_CHILD_MODES = 0,
    UI_NAME_CREATOR_CHILD_EDIT = 1,
    UI_NAME_CREATOR_CHILD_DESCRIPTION = 2,
    UI_NAME_CREATOR_CHILD_MODES_LABEL = 3,
    UI_NAME_CREATOR_CHILD_SUMMARY = 4,
    UI_NAME_CREATOR_CHILD_RULES = 5,  // + the rule check
};

// The rule checks, each a line; the failed rule flags (textname.h) they
// stand for.
enum : uint32_t {
    UI_NAME_RULE_MAXIMUM,       // 0x01
    UI_NAME_RULE_MINIMUM,       // 0x02
    UI_NAME_RULE_FOREIGN,       // 0x10 and 0x20: foreign characters, digits
    UI_NAME_RULE_NATIVE,        // 0x04
    UI_NAME_RULE_TWO_WORDS,     // 0x08
    UI_NAME_RULE_SPACES,        // 0x40
    RULE_CHECKS
};

enum : uint32_t {
    UI_NAME_CREATOR_MSG_GET_NAME = 70,  // msg: characters of the buffer; out: char16_t*
    UI_NAME_CREATOR_MSG_GET_LENGTH = 71,  // out: uint32_t*
    UI_NAME_CREATOR_MSG_IS_VALID = 72,    // out: uint32_t*
};
inline constexpr uint32_t UI_NAME_CREATOR_NOTIFY_CHANGED = 6;

// The rule lines' icons (passed: image 1, failed: image 3), four 32 x 32
// images of a 64 x 64 picture: an id of ours in the data set.
inline constexpr uint32_t UI_NAME_CREATOR_ART_RULE_ICONS = 0x4000530;

int UiNameCreatorProc(const FrameMsgHdr* hdr, void* msg, void* out);

// A rule line (create value: a UiNameCreatorRuleParam): its icon and its
// text by the check, the naming mode and whether the name passes.
struct UiNameCreatorRuleParam {
    uint32_t rulesCheck;
    uint32_t creatorType;
};
enum : uint32_t {
    UI_NAME_RULE_MSG_SET_MODE = 70,    // msg: the mode (NAME_MODES: none yet)
    UI_NAME_RULE_MSG_SET_PASSED = 71,  // msg: the flag
};
int UiNameCreatorRuleProc(const FrameMsgHdr* hdr, void* msg, void* out);
