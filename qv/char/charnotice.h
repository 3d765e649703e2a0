// What the game server says to the player over the character channel
// (chartext.cpp): chat and speech texts assembled over several messages,
// NPC dialog buttons and the dialog's value list, numbered notices built
// from accumulated number lists, rewards and mission completions, hints,
// and the requests to fetch files, play sounds and set preferences. Each
// message becomes one UI message whose payload is listed beside its id;
// payloads live only while the message is handled. Game thread only.
//
// Everything the server can make the client keep is bounded: a text
// accumulator holds at most CHAR_TEXT_ACCUM_MAX characters until it is
// read, a number list CHAR_INT_LIST_MAX numbers, and so on below; a
// message that would go past a bound is logged at severity 2 and dropped.
#pragma once

#include <cstdint>

inline constexpr uint32_t CHAR_TEXT_ACCUM_MAX = 32768;  // characters (64 KiB)
inline constexpr uint32_t CHAR_INT_LIST_MAX = 4096;
inline constexpr uint32_t CHAR_NOTICE_ENTRIES_MAX = 256;
inline constexpr uint32_t CHAR_SCORE_VALUES_MAX = 65536;
inline constexpr uint32_t CHAR_REQUESTED_FILES_MAX = 65536;
inline constexpr uint32_t CHAR_VALUE_LIST_MAX = 4096;  // and the dialog buttons
inline constexpr uint32_t CHAR_PAIRS_MAX = 4096;
inline constexpr uint32_t CHAR_SOUNDS_MAX = 64;  // the oldest is stopped for a new one

// How the server's sounds and fetches are made: 3-D sound play flags, the
// fade when they are stopped, the download flags of a requested file.
inline constexpr uint32_t CHAR_SOUND_FLAGS = 1;
inline constexpr uint32_t CHAR_SOUND_FADE_MS = 500;
inline constexpr uint32_t CHAR_FETCH_FLAGS = 20;

// The texts appended to a player's chat line by the appearance's slot 6.
inline constexpr uint32_t CHAR_TEXT_CHAT_SLOT6_SET = 10;
inline constexpr uint32_t CHAR_TEXT_CHAT_SLOT6_CLEAR = 11;

// The preferences message 224 sets.
inline constexpr unsigned CHAR_PREF_VALUE_224 = 34;
inline constexpr unsigned CHAR_PREF_VALUE_224_FIXED = 35;
inline constexpr uint32_t CHAR_PREF_VALUE_224_FIXED_SETTING = 20;
inline constexpr unsigned CHAR_PREF_FLAG_224_FIRST = 73;
inline constexpr unsigned CHAR_PREF_FLAG_224_LAST = 77;

enum : uint32_t {
    UI_MSG_CHAR_AGENT_SPEECH = 0x1000000C,     // CharUiAgentSpeech (159)
    UI_MSG_CHAR_AGENT_TEXT = 0x10000017,       // CharUiAgentText (166)
    UI_MSG_CHAR_SERVER_TEXT = 0x10000028,      // const char16_t*: coded text (52)
    UI_MSG_CHAR_SERVER_TEXTS = 0x10000029,     // CharUiServerTexts (61)
    UI_MSG_CHAR_VALUE_FRACTION = 0x10000034,   // CharUiValueFraction (107)
    UI_MSG_CHAR_AGENT_KIND0 = 0x10000040,      // uint32_t[3]: agent, v & 1, v & 2 (131)
    UI_MSG_CHAR_AGENT_KIND1 = 0x10000041,      // uint32_t[1]: agent
    UI_MSG_CHAR_AGENT_KIND2 = 0x10000042,      // uint32_t[2]: agent, v
    UI_MSG_CHAR_AGENT_KIND3 = 0x10000043,      // none (and 0x44, 0x45 for kinds 4, 5)
    UI_MSG_CHAR_PAIR = 0x10000046,             // CharCliPair (148)
    UI_MSG_CHAR_LISTS_BOTH = 0x10000052,       // CharUiListsBoth (213)
    UI_MSG_CHAR_NOTICE_83 = 0x10000053,        // none (214)
    UI_MSG_CHAR_PREF_AGENT = 0x1000005E,       // uint32_t[1]: agent (224)
    UI_MSG_CHAR_PREF_VALUE = 0x10000061,       // payload word: the value (224)
    UI_MSG_CHAR_NAMED_WORD = 0x1000006D,       // CharUiNamedWord (254)
    UI_MSG_CHAR_TWO_FLOATS = 0x10000070,       // float[2] (69)
    UI_MSG_CHAR_TWO_FLOATS_AGENT = 0x10000072,  // CharUiFloatsAgent (70)
    UI_MSG_CHAR_TWO_FLOATS_POINT = 0x10000073,  // CharUiFloatsPoint (71)
    UI_MSG_CHAR_CHAT_SHORT = 0x1000007F,       // CharUiChatShort (95)
    UI_MSG_CHAR_CHAT_NAMED = 0x10000080,       // CharUiChatNamed (96)
    UI_MSG_CHAR_CHAT_PLAYER = 0x10000081,      // CharUiChatPlayer (97)
    UI_MSG_CHAR_MINIMAP_DRAW = 0x1000009C,     // CharUiMinimapDraw (146)
    UI_MSG_CHAR_MINIMAP_POINT = 0x1000009D,    // int32_t x, y, uint32_t word (147)
    UI_MSG_CHAR_SERVER_LINE = 0x100000A1,      // CharMsg126Record (126)
    UI_MSG_CHAR_SKILL_OWNED = 0x100000A3,      // uint32_t[3]: skill, agent, inventory bit (130)
    UI_MSG_CHAR_DIALOG_SPEECH = 0x100000A4,    // CharUiDialogSpeech (129)
    UI_MSG_CHAR_NOTICE = 0x100000B3,           // CharUiNoticeHead and what follows (196-206)
    UI_MSG_CHAR_NOTICE_180 = 0x100000B4,       // uint32_t[2] (199)
    UI_MSG_CHAR_ENTRIES_120 = 0x100000B5,      // CharUiEntries120 (120)
    UI_MSG_CHAR_LIST0 = 0x100000B6,            // CharUiList0 (133)
    UI_MSG_CHAR_LISTS_PAIRED = 0x100000B7,     // CharUiListsPaired (134)
    UI_MSG_CHAR_LISTS_BOTH_184 = 0x100000B8,   // CharUiLists184 (226)
    UI_MSG_CHAR_NOTICE_185 = 0x100000B9,       // uint32_t[1] (205)
    UI_MSG_CHAR_NOTICE_186 = 0x100000BA,       // uint32_t[3]: 15, a, v (207)
    UI_MSG_CHAR_NOTICE_187 = 0x100000BB,       // uint32_t[2] (248)
    UI_MSG_CHAR_HINT = 0x100000DF,             // UiMsgHint (122)
    UI_MSG_CHAR_WORD_224 = 0x100000E0,         // uint32_t[1] (123)
    UI_MSG_CHAR_DIALOG_OPEN = 0x10000146,      // uint32_t[3]: 0, 0, 1 (185)
    UI_MSG_CHAR_DIALOG_BUTTON = 0x10000147,    // CharUiDialogButton (186)
    UI_MSG_CHAR_DIALOG_CLEAR = 0x10000148,     // none (187)
    UI_MSG_CHAR_REWARD_336 = 0x10000150,       // CharUiReward (78)
    UI_MSG_CHAR_REWARD_337 = 0x10000151,       // CharUiReward (108)
    UI_MSG_CHAR_REWARD_NOTICE = 0x10000152,    // CharUiReward, words[0] the u8 (152)
    UI_MSG_CHAR_MISSION_COMPLETE = 0x10000153,  // UiMsgQuestCompleteMissionNonMedal (151)
    UI_MSG_CHAR_VALUE_ADDED = 0x10000155,      // CharUiValueAdded (188)
    UI_MSG_CHAR_VALUE_MARKED = 0x10000156,     // uint32_t[1]: id (189)
    UI_MSG_CHAR_VALUE_TEXT = 0x10000157,       // uint32_t[1]: id (190)
    UI_MSG_CHAR_TEXTS_344 = 0x10000158,        // CharUiTexts344 (193)
    UI_MSG_CHAR_SCORE_SET = 0x10000159,        // none (194)
    UI_MSG_CHAR_SCORE_SLICE = 0x1000015A,      // const uint32_t*: the slice count (195)
};

// The value-list entry's bit that message 189 sets.
inline constexpr uint32_t CHAR_VALUE_MARKED = 0x2;
// The completion flags of UI_MSG_CHAR_MISSION_COMPLETE's last two words.
inline constexpr uint32_t COMPLETION_FLAG_PRIMARY = 0x1;
inline constexpr uint32_t COMPLETION_FLAG_SECONDARY = 0x2;

struct CharUiChatShort {
    uint32_t channel;
    const char16_t* text;
    const char16_t* shortText;
    uint32_t agent;
    uint32_t zero;
};
struct CharUiChatNamed {
    uint32_t channel;
    const char16_t* text;
    const char16_t* name;
    const char16_t* shortText;
};
struct CharUiChatPlayer {
    uint32_t channel;
    const char16_t* text;
    uint32_t player;
};
// The interaction dialog's record, which the gadget client sends for its
// objects too: the speaker's kind (the dialog answers each kind by its own
// game message), its agent and the text.
inline constexpr uint32_t CHAR_UI_SPEAKER_OBJECT = 0;
inline constexpr uint32_t CHAR_UI_SPEAKER_CHARACTER = 1;
struct CharUiDialogSpeech {
    uint32_t kind;  // CHAR_UI_SPEAKER_*
    uint32_t agent;
    const char16_t* text;  // null: none
};
struct CharUiDialogButton {
    const char16_t* text;
    uint32_t value;
};
struct CharUiValueAdded {
    uint32_t id;
    uint32_t value;
    const char16_t* text;
};

// Numbered notices: the four words every UI_MSG_CHAR_NOTICE starts with,
// then what the kind carries, in the order of these records.
struct CharUiNoticeHead {
    uint32_t kind;
    uint32_t agent;  // the agent of the last turn message
    uint32_t value;
    uint32_t flag;   // whether a turn message came since the last notice
};
struct CharUiNoticeWords {  // 196 (none), 201 (a, b), 202 (v), 206 (v, w, x)
    CharUiNoticeHead head;
    uint32_t words[3];
};
struct CharUiNoticeList {  // 200 (values), 204 kind 10 (pairs: two words each)
    CharUiNoticeHead head;
    uint32_t count;
    const uint32_t* values;
};
struct CharUiNoticeNumber {  // 203
    CharUiNoticeHead head;
    float number;
    uint32_t count;
    const uint32_t* values;
};
struct CharUiNoticeText {  // 198
    CharUiNoticeHead head;
    float one;
    uint32_t count;
    const uint32_t* values;  // list 0 from its second value
    const char16_t* text;
    uint32_t first;          // list 0's first value
};

struct CharUiList0 {
    uint32_t value;
    uint32_t count;
    const uint32_t* values;
};
struct CharUiListsPaired {
    uint32_t value;
    uint32_t count;
    const uint32_t* list0;
    const uint32_t* list1;
};
struct CharUiListsBoth {  // 213: list 1 first
    uint32_t count1;
    const uint32_t* list1;
    uint32_t count0;
    const uint32_t* list0;
};
struct CharUiLists184 {
    uint32_t value;
    uint32_t count0;
    const uint32_t* list0;
    uint32_t count1;
    const uint32_t* list1;
};

// A notice entry of the rewards: the kind and three words, then four 0s.
struct CharNoticeEntry {
    uint32_t kind, a, b, c;
    uint32_t zero[4];
};
struct CharUiReward {
    const char16_t* text;  // null: none
    uint32_t count;
    const CharNoticeEntry* entries;  // null when count is 0
    uint32_t words[2];
};
// UI_MSG_CHAR_MISSION_COMPLETE: a reward form whose words are the
// secondary and primary completion flags.
using UiMsgQuestCompleteMissionNonMedal = CharUiReward;

struct UiMsgHint {
    static constexpr uint32_t HINT_ID_BIT_CLIENT = 0x10000000;  // the client's own hints
    uint32_t hintId;
    const char16_t* text;
    uint32_t a;
    uint32_t milliseconds;
    uint32_t b;
};

struct CharUiServerTexts {
    const char16_t* first;   // null when empty
    const char16_t* second;  // null when empty
    uint32_t value;
    float minusOne;
    uint32_t word;
};
struct CharUiAgentSpeech {
    uint32_t agent;
    const char16_t* name;
    const char16_t* text;
    uint32_t zero;
    uint32_t value;
};
struct CharUiAgentText {
    uint32_t agent;
    const char16_t* text;
    uint32_t zero[2];
};
struct CharUiValueFraction {
    uint32_t value;
    float fifths;
};
struct CharUiFloatsAgent {
    float a, b;
    uint32_t agent;
};
struct CharUiFloatsPoint {
    float a, b, x, y;
    uint32_t plane;
    uint32_t word;
};
struct CharUiEntries120 {
    uint32_t value;
    uint32_t count;
    const uint32_t* entries;  // 30 words an entry
};
struct GameKnot;
struct CharUiMinimapDraw {
    uint32_t a, b;
    uint32_t count;
    const GameKnot* knots;
};
struct CharUiTexts344 {
    uint32_t a;
    const char16_t* first;
    uint32_t b;
    const char16_t* second;
    uint32_t c;
};
struct CharUiNamedWord {
    const char16_t* text;
    uint32_t value;
};

// The NPC dialog's buttons in arrival order (*cursor starts at 0); false
// at the end. The text belongs to the client.
bool CharCliDialogButtonEnum(uint32_t* cursor, CharUiDialogButton* out);
// The value list's ids in ascending order (*cursor starts at 0);
// 0xFFFFFFFF at the end.
inline constexpr uint32_t CHAR_VALUE_LIST_END = 0xFFFFFFFF;
uint32_t CharCliValueListEnum(uint32_t* cursor);
// The entry of an id the list holds (asserted).
struct CharCliValueEntry {
    uint32_t id;
    char16_t* text;  // owned; null none
    uint32_t value;
};
const CharCliValueEntry& CharCliValueListGet(uint32_t id);
