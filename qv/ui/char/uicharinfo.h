// The info panel of the select screen: the chosen character's name and,
// when its login summary's blob reads, its kind of character, campaign,
// level, professions and last location. It also answers the screen's
// questions about that character (campaign, player-versus-player, the two
// professions, whether the summary is valid).
//
// The summary is the login server's: a character deleted or renamed since
// the screen asked (its summary gone or under another name) shows as not
// valid, with a log line. Game thread only.
#pragma once

#include <cstdint>

struct FrameMsgHdr;

// Messages: out a uint32_t each (the chapter as int32_t), out required;
// 75 takes a character name.
enum : uint32_t {
    UI_CHAR_INFO_MSG_GET_CHAPTER = 70,  // -1 when unknown
    UI_CHAR_INFO_MSG_IS_PVP = 71,
    UI_CHAR_INFO_MSG_GET_PROF_PRIMARY = 72,    // 11 for none
    UI_CHAR_INFO_MSG_GET_PROF_SECONDARY = 73,  // 11 for none
    UI_CHAR_INFO_MSG_IS_VALID = 74,
    UI_CHAR_INFO_MSG_SHOW = 75,
};

// The text children.
enum : uint32_t {
    UI_CHAR_INFO_CHILD_CAMPAIGN = 0,
    UI_CHAR_INFO_CHILD_LEVEL = 1,
    UI_CHAR_INFO_CHILD_LOCATION = 2,
    UI_CHAR_INFO_CHILD_NAME = 3,
    UI_CHAR_INFO_CHILD_PROFESSIONS = 4,
    UI_CHAR_INFO_CHILD_INVALID = 5,
    UI_CHAR_INFO_CHILD_TYPE = 6,
    UI_CHAR_INFO_CHILDREN = 7,
};

inline constexpr uint32_t UI_CHAR_INFO_NO_PROFESSION = 11;
enum : uint32_t {
    UI_CHAR_INFO_TEXT_NO_PROFESSION = 3,
    UI_CHAR_INFO_TEXT_NAME = 8,
    // Appended to every line by the appearance's sex bit (0, 1).
    UI_CHAR_INFO_TEXT_SEX_0 = 11,
    UI_CHAR_INFO_TEXT_SEX_1 = 10,
    UI_CHAR_INFO_TEXT_LOCATION = 455,
    UI_CHAR_INFO_TEXT_TYPE = 456,
    UI_CHAR_INFO_TEXT_TYPE_PVP = 457,
    UI_CHAR_INFO_TEXT_LEVEL = 458,
    UI_CHAR_INFO_TEXT_INVALID = 460,
    UI_CHAR_INFO_TEXT_GUILD_HALL = 511,
    UI_CHAR_INFO_TEXT_PROFESSIONS = 767,
};

// Create parameter: the name of the character to show.
int UiCharInfoProc(const FrameMsgHdr* hdr, void* msg, void* out);
