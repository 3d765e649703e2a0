// The character's quest log, the map markers of the current map, the map
// point, the explored cells of the world map and the mission progress
// bits, as the game server keeps them up to date (the character channel's
// messages 73-84, 103, 138-154, 251 and 252) and the quest log, the world
// map and the compass read them. Game thread only.
//
// Completed quests, explored cells and mission bits belong to the
// character and outlive a reset of the character client; the quest log
// and the markers do not.
//
// Outside input is bounded before it is kept: quest ids whose completion
// is recorded, marker ids and mission bits stay below CHAR_ID_BITS_LIMIT,
// the log holds at most CHAR_QUEST_MAX quests, and an exploration image
// must be of a size the map can hold (CHAR_MAP_*). Updates of a quest the
// log does not hold, images that break those bounds and chunks of an image
// that was never announced are logged at severity 2 and dropped.
#pragma once

#include <cstdint>

#include "qv/char/charcli.h"

class CBitArray;
template <class T>
class CArray;

inline constexpr uint32_t CHAR_QUEST_MAX = 4096;
inline constexpr uint32_t CHAR_ID_BITS_LIMIT = 65536;
inline constexpr uint32_t CHAR_MAP_ID_NONE = 877;
inline constexpr uint32_t CHAR_QUEST_NONE = 0xFFFFFFFF;  // also the end of an enumeration
inline constexpr uint32_t CHAR_CHALLENGE_FLAG_DESC_FILLED = 0x1;
inline constexpr uint32_t CHAR_CHALLENGE_FLAG_POSITION = 0x2;
// The exploration image: rows in groups of this many, a width in whole
// words of cells, and what an image may announce.
inline constexpr uint32_t CHAR_MAP_GROUP_ROWS = 16;
inline constexpr uint32_t CHAR_MAP_MAX_CELLS = 1u << 24;
inline constexpr uint32_t CHAR_MAP_MAX_IMAGE_BYTES = 1u << 20;

// UI messages (payloads as named).
enum : uint32_t {
    UI_MSG_CHAR_MAP_EXPLORED = 0x1000008E,    // none
    UI_MSG_CHAR_MARKER = 0x1000008F,          // payload word: the marker id
    UI_MSG_CHAR_MAP_POINT = 0x1000009F,       // CharCliPoint
    UI_MSG_CHAR_MISSION_BIT5 = 0x100000C0,    // {bit, value}
    UI_MSG_CHAR_MISSION_BITS = 0x100000C5,    // none
    UI_MSG_CHAR_QUEST = 0x10000149,           // CharUiQuestMsg
    UI_MSG_CHAR_QUEST_DESC = 0x1000014A,      // CharUiQuestMsg (map id 0)
    UI_MSG_CHAR_QUEST_CLEAR_ACTIVE = 0x1000014B,  // none
    UI_MSG_CHAR_QUEST_ACTIVE_POS = 0x1000014C,    // CharUiQuestMsg
    UI_MSG_CHAR_QUEST_REMOVED = 0x1000014D,       // {quest}
    UI_MSG_CHAR_QUEST_MADE_ACTIVE = 0x1000014E,   // CharUiQuestMsg
    UI_MSG_CHAR_QUEST_POSITION = 0x1000014F,      // CharUiQuestMsg
    UI_MSG_CHAR_SERVER_BIT = 0x10000154,          // CharUiRewardForm
};

// A map position with its spare word (0).
struct CharCliPoint {
    float x, y;
    uint32_t plane;
    uint32_t word;
};

struct CharUiQuestMsg {
    uint32_t quest;
    CharCliPoint pos;
    uint32_t mapId;
    uint32_t flags;
};

// A notice entry of the server's notices, and the form a reward notice
// takes for the windows.
struct CharCliNoticeEntry {
    uint32_t kind, a, b, c;
    uint32_t zero[4];
};
struct CharUiRewardForm {
    const char16_t* text;  // null: none
    uint32_t count;
    const CharCliNoticeEntry* entries;
};

struct CharCliQuestInfo {
    const char16_t* text1;  // empty, not null, when missing
    const char16_t* text2;
    uint32_t flags;
};
struct CharCliQuestDescription {
    const char16_t* description1;
    const char16_t* description2;
    const char16_t* text3;
    uint32_t value;
};

// ---- the quest log (asserted "ptr" for a quest it does not hold: the
// windows ask only for quests they were told of)
// The next quest id in ascending order (*cursor starts at 0);
// CHAR_QUEST_NONE at the end.
uint32_t CharCliQuestEnum(uint32_t* cursor);
CharCliQuestInfo CharCliQuestGetInfo(uint32_t quest);
// false while the quest has no descriptions.
bool CharCliQuestGetDescription(uint32_t quest, CharCliQuestDescription* out);
// The active quest and where it lies; without one quest 0 at +infinity on
// map CHAR_MAP_ID_NONE, and false.
bool CharCliQuestGetActive(uint32_t* quest, CharCliPoint* pos, uint32_t* mapId);
// Makes the quest the active one and tells the server (22).
void CharCliQuestSetActive(uint32_t quest);
void CharCliQuestClearActive();
// The quest's command (18) and a request of its descriptions (19).
void CharCliQuestSendCommand(uint32_t quest);
void CharCliQuestRequestDescription(uint32_t quest);
const CBitArray& CharCliGetCompletedQuestBits();

// ---- markers and the map point
// The next marker after *cursor (which starts at 0); false at the end.
bool CharCliMarkerEnum(uint32_t* cursor, CharCliMarker* out);
CharCliPoint CharCliGetMapPoint();

// ---- explored cells: bit x + y * dims.x, least significant first
const CBitArray& CharCliGetMapBits();
void CharCliGetMapDims(uint32_t* x, uint32_t* y);
// Marks count cells of row y from column x explored (the program's own
// calls: asserted to lie in the grid).
void CharCliMarkSpan(uint32_t x, uint32_t y, uint32_t count);
// Decodes an exploration image of dimX x dimY cells (dimX a multiple of
// 32, dimX * dimY at most CHAR_MAP_MAX_CELLS, asserted) into words, which
// it sizes to the grid: rows in groups of 16, each a u16 length and runs
// of unexplored and explored cells.
void CharCliMapDecode(const uint8_t* image, uint32_t bytes, uint32_t dimX, uint32_t dimY,
                      CArray<uint32_t>* words);

// ---- mission progress: (first set's bit) x 2 + (second set's bit)
uint32_t CharCliGetMissionProgress(uint32_t mission);
uint32_t CharCliGetMissionProgressAlt(uint32_t mission);
const CBitArray& CharCliGetMissionBitArray();      // M1
const CBitArray& CharCliGetMissionBitArray2();     // M2
const CBitArray& CharCliGetMissionBitArrayAlt();   // M3
const CBitArray& CharCliGetMissionBitArrayAlt2();  // M4
const CBitArray& CharCliGetMissionBitArray5();     // M5
const CBitArray& CharCliGetServerBits();           // S
