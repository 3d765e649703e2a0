// The character's titles and title tiers, its statistics and the server
// words the character windows show (the character channel's messages
// 234-240, 244, 246, 247 and 253). Game thread only.
//
// A statistic keeps the value shown and the value the windows were told
// of: a change (239) is shown on the controlled character at once, and the
// windows hear of it once the character's pending view events have played
// (one refresh for however many changes arrive before it runs).
//
// Title and tier ids from the server stay below CHAR_ID_BITS_LIMIT and a
// statistic below CHAR_STATS; others are logged at severity 2 and dropped.
#pragma once

#include <cstdint>

inline constexpr uint32_t CHAR_TITLE_WORDS = 8;
inline constexpr uint32_t CHAR_TITLE_NONE = 0xFFFFFFFF;  // the end of an enumeration
inline constexpr uint32_t CHAR_TIER_FLAG_DECIMAL = 0x1;   // the rank shows one decimal
inline constexpr uint32_t CHAR_STAT_CHAT_LINE = 9;        // the statistic told in the chat
inline constexpr uint32_t CHAR_CHAT_CHANNEL_STAT = 10;

// UI messages (payloads as named).
enum : uint32_t {
    UI_MSG_CHAR_TITLE = 0x10000065,       // payload word: the title id
    UI_MSG_CHAR_STAT = 0x10000066,        // payload word: the statistic
    UI_MSG_CHAR_WORD235 = 0x10000067,     // none; 236-238 follow
    UI_MSG_CHAR_VISIBILITY = 0x1000006B,  // {mask, new visibility word}
    UI_MSG_CHAR_WORDS253 = 0x1000006C,    // {a, b}
};

// Word 1 is the title's value, word 2 the index of its current tier.
struct CharCliTitle {
    uint32_t words[CHAR_TITLE_WORDS];
    char16_t* name;        // coded; null none
    char16_t* secondName;  // coded; a title without one takes no values
};

struct CharCliTitleTier {
    uint32_t flags;
    uint32_t rank;
    char16_t* name;  // coded; null none
};

// Records by id (asserted to exist: the windows ask for what they were
// told of).
const CharCliTitle& CharCliTitleGet(uint32_t title);
// The next title with a value (*cursor starts at 0); CHAR_TITLE_NONE at
// the end.
uint32_t CharCliTitleEnum(uint32_t* cursor);
const char16_t* CharCliTitleGetName(uint32_t title);
const char16_t* CharCliTitleGetSecondName(uint32_t title);
uint32_t CharCliTitleGetValue(uint32_t title);  // 0 past the end
const CharCliTitleTier& CharCliTitleTierGet(uint32_t tier);
// A tier's coded name; with format, after text 11 (flag 0) or 10 and
// with its rank (text 33146). Null for a tier without a name.
const char16_t* CharCliTitleTierGetName(uint32_t tier, uint32_t flag, uint32_t format);
// A rank number as text: with CHAR_TIER_FLAG_DECIMAL n is tenths.
const char16_t* CharCliFormatRank(uint32_t flags, uint32_t n);

uint32_t CharCliGetStat(uint32_t stat);  // the value the windows were told of
// 4 when statistics 1 and 3 are equal, 1 when 3 is the greater, else 0.
uint32_t CharCliCompareStats();
bool CharCliStatIsVisible(uint32_t vis);
uint32_t CharCliGetVisibilityFlags();
uint32_t CharCliGetWord235();
uint32_t CharCliGetWord236();
uint32_t CharCliGetWord237();
uint32_t CharCliGetWord238();
uint32_t CharCliGetWord253a();
uint32_t CharCliGetWord253b();
