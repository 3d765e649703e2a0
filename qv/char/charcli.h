// The character client: who is in the game instance. Players, NPC classes,
// one record per character agent, the agents the server displays and lists,
// and a handful of server-set words, all in one record held in slot 11 of
// the property context (charcliint.h), filled by the handlers of the
// character channel (charident.cpp) and read by the windows and the agent
// views through the lookups below. Game thread only.
//
// Ids from the server are bounded before they index anything: player ids,
// NPC indexes and agent ids stay below AGENT_ID_LIMIT, and a message that
// breaks one of the records' invariants is logged at severity 2 and
// dropped. The program's own calls keep their assertions.
#pragma once

#include <cstdint>

#include "base/rtl/array.h"
#include "qv/char/chardata.h"
#include "qv/char/chartitle.h"

inline constexpr unsigned CHAR_EQUIP_VISIBLE = 5;  // visible items 0..4
inline constexpr unsigned CHAR_HELD_ITEMS = 2;     // 0 main hand, 1 off hand

// Character class ids: bits 28-31 the base, bits 0-27 an index.
inline constexpr uint32_t CHAR_CLASS_BASE_MASK = 0xF0000000;
inline constexpr uint32_t CHAR_CLASS_MONSTER_BASE = 0x20000000;  // index: an NPC record
inline constexpr uint32_t CHAR_CLASS_PLAYER_BASE = 0x30000000;   // index: a player id

// clientFlags: the client shows no character visuals.
inline constexpr uint32_t CHAR_CLIENT_FLAG_SYNTH = 0x2;
// Player flags (summary word 4).
inline constexpr uint32_t CHAR_PLAYER_FLAG_ANNOUNCED = 0x8;
inline constexpr uint32_t CHAR_PLAYER_FLAG_11 = 0x800;
// A character's status word (the server's 241 and 242): bit 4 the
// character is dead and may not act, bit 8 it may not move.
inline constexpr uint32_t CHAR_STATUS_DEAD = 0x10;
inline constexpr uint32_t CHAR_STATUS_STILL = 0x100;
// The agent's holding state while it holds an object.
inline constexpr uint32_t CHAR_HOLD_STATE_HOLDING = 6;

// Flags of a class record (summary word 4).
enum : uint32_t {
    CHAR_CLASS_FLAG_DEAD_SELECTABLE = 0x8,
    CHAR_CLASS_FLAG_HERO = 0x10,
    CHAR_CLASS_FLAG_HENCHMAN = 0x20,
    CHAR_CLASS_FLAG_BANG_A = 0x40,
    CHAR_CLASS_FLAG_BANG_B = 0x80,
    CHAR_CLASS_FLAG_ALLY_MEEK = 0x100,
    CHAR_CLASS_FLAG_IDLE_VARIANTS = 0x200,
    CHAR_CLASS_FLAG_PROFESSION = 0x2030,  // any of these: the class has a profession
    CHAR_CLASS_FLAG_COMBAT_IDLES = 0x8000,
    CHAR_CLASS_FLAG_NEVER_TARGETED = 0x10000,
};

// The summary block of a character class: an NPC record's words as the
// server sent them, or a player's summary block.
struct CharClassData {
    uint32_t modelFileId;   // word 0 (NPC)
    uint32_t skinFileId;    // word 1 (NPC), 0 none
    uint32_t sizeAndTint;   // word 2: bits 24-31 size in percent, 0-23 tint
    uint32_t appearance;    // word 3: packed appearance word (CharCliAppearanceGetSlot)
    uint32_t flags;         // word 4: NPC or player flags
    uint32_t profession;    // word 5: primary profession
    uint32_t playerLevel;   // word 6: a player's level (0 for NPCs)
    uint32_t defaultLevel;  // word 7: an NPC class's level (0 for players)
};
static_assert(sizeof(CharClassData) == 32, "the summary block is eight words");

// The account name record of the session (messages 49-51), also the
// payload of UI 42-44.
struct CharCliAcctNameData {
    const char16_t* name;
    uint32_t values[6];
    uint32_t zero;
};

// The group fields of a player record (CharCliPlayerGetLinkedList).
struct CharCliPlayerGroup {
    uint32_t groupHead;
    uint32_t groupValue;
    uint32_t linkedCount;
    const uint32_t* linked;  // player ids in the order they were linked
};

// A player of the game instance, by player id.
struct CharCliPlayerRecord {
    CharCliPlayerRecord() = default;
    CharCliPlayerRecord(const CharCliPlayerRecord&) = delete;
    CharCliPlayerRecord& operator=(const CharCliPlayerRecord&) = delete;
    ~CharCliPlayerRecord();

    uint32_t agent = 0;  // the player's character, 0 none
    CharClassData summary = {};
    char16_t* codedName = nullptr;  // text 2729 over the plain name; null none
    char16_t* name = nullptr;       // null none
    uint32_t linkedPlayer = 0;      // message 178
    uint32_t value = 0;             // message 245
    uint32_t groupHead = 0;         // message 177
    uint32_t groupValue = 0;
    CArray<uint32_t> linked{64};  // players whose linked player is this one
    uint32_t titleTier = 0;       // the title module's
};

// A map marker; marker id 0 is an empty slot. The name belongs to the
// client (a later message, reset or destroy may free it).
struct CharCliMarker {
    uint32_t markerId = 0;
    float x = 0, y = 0;
    uint32_t plane = 0;
    uint32_t word = 0;
    uint32_t kind = 0;
    uint32_t value1 = 0, value2 = 0;
    const char16_t* name = nullptr;  // coded; null none
};

// UI messages of the character client (payloads as named).
enum : uint32_t {
    UI_MSG_CHAR_CONTROLLED_REFRESH = 0x10000007,  // uint32_t*: the controlled agent
    // none: the client's server state is (re)initialised and the game view
    // takes over (the game UI frame and the UI root listen to it)
    UI_MSG_AGENT_INIT_REPORTING = 0x10000013,
    UI_MSG_CHAR_CONTROLLED = 0x10000021,          // payload word: the local player id
    UI_MSG_CHAR_DISPLAY_NAME = 0x1000001E,        // CharUiDisplayName
    UI_MSG_CHAR_ACCOUNT_NAME = 0x1000002A,        // CharCliAcctNameData
    UI_MSG_CHAR_ACCOUNT_RENAMED = 0x1000002B,     // CharCliAcctNameData
    UI_MSG_CHAR_ACCOUNT_VALUES = 0x1000002C,      // CharCliAcctNameData
    UI_MSG_CHAR_SERVER_WORD1 = 0x10000035,        // {value}
    UI_MSG_CHAR_AGENT_LISTED = 0x10000036,        // {agent}
    UI_MSG_CHAR_AGENT_UNLISTED = 0x10000037,      // {agent}
    UI_MSG_CHAR_WEAPON_SET = 0x10000031,          // {agent, item}: slot 0 took an item of type 6
    UI_MSG_CHAR_WEAPON_CLEAR = 0x10000032,        // {agent}: and gave it up
    UI_MSG_CHAR_VALUE_48 = 0x10000025,            // {agent, value}: agent value type 48
    UI_MSG_CHAR_PLAYER_GROUP = 0x10000048,        // payload word: the player id
    UI_MSG_CHAR_PLAYER_VALUE = 0x10000064,        // {player, value}
    UI_MSG_CHAR_ATTRIB_LEFT = 0x1000002D,         // CharUiAttribMsg: left the agent's list
    UI_MSG_CHAR_ATTRIB_POINTS = 0x1000002E,       // {agent, points available}
    UI_MSG_CHAR_ATTRIB_TOTAL = 0x1000002F,        // {agent, points total}
    UI_MSG_CHAR_ATTRIB = 0x10000030,              // CharUiAttribRecordMsg: a record changed
};

// ---- attributes
// Each agent the server gives attribute points (message 56) keeps its
// CHAR_ATTRIBS records, the points still available and the points total;
// the server's sets (59, 60) and points (57, 58) fill them, the agent's
// removal (249) drops them. Ids, attributes and missing states from the
// server are logged and dropped.
struct CharCliAttrib {
    uint32_t attribute;
    uint32_t baseValue;     // the bought level
    uint32_t value;         // with the bonuses
    uint32_t pointsAtLevel;  // the refund of a lowering
    int32_t pointsToNext;    // the next level's cost, -1 when it cannot be raised
};
struct CharUiAttribMsg {
    uint32_t agent;
    uint32_t attribute;
};
struct CharUiAttribRecordMsg {
    uint32_t agent;
    const CharCliAttrib* record;
};
// Assert "attribState" for an agent without attributes, "attrib <
// CHAR_ATTRIBS" past the attributes (the program's own calls).
const CharCliAttrib& CharCliAttribGet(uint32_t agent, uint32_t attribute);
uint32_t CharCliAttribGetPointsAvail(uint32_t agent);
uint32_t CharCliAttribGetPointsTotal(uint32_t agent);
bool CharCliAttribExists(uint32_t agent);
// The record of the next attribute the agent shows (*cursor starts at 0);
// null at the end.
const CharCliAttrib* CharCliAttribEnum(uint32_t agent, uint32_t* cursor);
// The player's raise and lowering by one level: shown at once, sent to the
// server (15, 14) and withdrawn when it acknowledges them. Nothing happens
// when the next level cannot be bought or paid for, or below level 0.
void CharCliAttribRaise(uint32_t agent, uint32_t attribute);
void CharCliAttribLower(uint32_t agent, uint32_t attribute);
// Asks the server for levels of several attributes at once (at most
// CHAR_ATTRIB_SEND_MAX); nothing changes here until it answers.
inline constexpr uint32_t CHAR_ATTRIB_SEND_MAX = 16;
void CharCliAttribSendAll(uint32_t agent, uint32_t count, const uint32_t* attributes, const uint32_t* values);

struct CharUiDisplayName {
    uint32_t agent;
    const char16_t* name;
};

// ---- lookups of the records
uint32_t CharCliAgentGetControlled();
// The entry of the character client's list at *index, which moves past
// it; CHAR_LIST_END past the end. Until the list is kept it holds one entry.
inline constexpr uint32_t CHAR_LIST_END = 0xFFFFFFFF;
uint32_t CharCliGetListEntry(uint32_t* index);
uint32_t CharCliPlayerGetAgent(uint32_t player);
const CharClassData& CharCliPlayerGetAppearance(uint32_t player);
// Null past the end of the player array (which they do not grow) and for a
// player without a name.
const char16_t* CharCliPlayerGetName(uint32_t player);
const char16_t* CharCliPlayerGetCharName(uint32_t player);
uint32_t CharCliPlayerFindByName(const char16_t* name);
CharCliPlayerGroup CharCliPlayerGetLinkedList(uint32_t player);
uint32_t CharCliPlayerGetValue(uint32_t player);
uint32_t CharCliPlayerIsFlag11();
inline constexpr uint32_t CHAR_STATS_VIS = 8;  // bits of the statistics visibility word
// What the character summary stores of the local player: its campaign (the
// one its primary profession came with, 1 for the first professions) and
// an agent's extra appearance value (its level).
uint32_t CharCliGetContextValue();
uint32_t CharCliGetAppearanceExtra(uint32_t agent);
const CharClassData& CharCliCharClassGetData(uint32_t classId);
const CharClassData& CharCliAgentGetClassData(uint32_t agent);
const CharClassData& CharCliAgentGetBaseClassData(uint32_t agent);
uint32_t CharCliAgentGetSizeAndTint(uint32_t agent);
uint32_t CharCliAgentGetLevel(uint32_t agent);
uint32_t CharCliAgentGetSummary(uint32_t agent);
uint32_t CharCliAgentGetEquipItem(uint32_t agent, unsigned n);  // n < 5, asserted
uint32_t CharCliAgentGetEquipColor(uint32_t agent, unsigned n);
// The coded name (of an unknown agent or a hero, one the context keeps).
const char16_t* CharCliAgentGetName(uint32_t agent);
uint32_t CharCliAgentGetBundle(uint32_t agent);
uint32_t CharCliAgentGetAllegiance(uint32_t agent);
bool CharCliAgentHasDisplay(uint32_t agent);
const CharClassData& CharCliAgentGetDisplayData(uint32_t agent);
// *cursor starts at 0; false at the end and for player classes.
bool CharCliCharacterEnumCompositeData(uint32_t agent, uint32_t* cursor, uint32_t* id);
// The item the agent's character shows in a view slot (< 9, asserted).
uint32_t CharCliAgentGetViewSlotItem(uint32_t agent, uint32_t viewSlot);
const CharCliAcctNameData* CharCliGetAccountNameData();
const char16_t* CharCliGetLocalName();

// The single words of messages 112 and 124; the listed agents in ascending
// order (*cursor starts at 0; 0 at the end); the pair list's first value
// of a key (0 when absent).
uint32_t CharCliGetServerWord1();
uint32_t CharCliGetServerWord2();
uint32_t CharCliListedAgentEnum(uint32_t* cursor);
uint32_t CharCliPairFind(uint32_t key);

// Empties the records when the client leaves a game instance (see
// charcliint.h for what stays).
void CharCliReset();

// ---- the reads the agent views make under their own names
// CharCliAgentGetClassData under the views' name.
const CharClassData& CharCliAgentClassData(uint32_t agent);
// The item held in a hand: the character's equipment (0 until the
// character objects keep it).
uint32_t CharCliAgentGetEquippedItem(uint32_t agent, unsigned hand);  // hand < 2, asserted
// The player record (grown to the id, as every lookup by player id).
const CharCliPlayerRecord& CharCliPlayerGetRecord(uint32_t player);
// The title tier of a player (0 for an id outside the player array).
uint32_t CharCliPlayerGetTitleTier(uint32_t player);
// Whether the agent is one the server listed (message 113).
bool CharCliIsAlly(uint32_t agent);
uint32_t CharCliGetOwnTagSwitch();
// false (and out zeroed) when the marker does not exist.
bool CharCliMarkerGet(uint32_t markerId, CharCliMarker* out);

// ---- what later modules fill until their messages are handled here
void CharCliSetPlayerTitleTier(uint32_t player, uint32_t tier);
void CharCliSetOwnTagSwitch(uint32_t value);
// A tier's name and a marker as the server's messages (244, 141) write
// them: the records take copies of the names.
void CharCliSetTitleTierName(uint32_t tier, const char16_t* name);
void CharCliSetMarker(const CharCliMarker& marker);

// Tests: the current context's record back to a new one's.
void CharCliResetRecords();
