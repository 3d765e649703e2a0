// What the agent views read of the character client: characters by agent,
// character classes, players, title tiers, map markers and the ally list.
//
// The character client's records are not built from the game server yet:
// this is their least form, a store that the owner of each fact fills (for
// now the tests) and that answers every read of an id it does not know with
// the empty record (no name, items 0, class data zeroed, allegiance 1,
// player agent 0, title tier 0, marker absent, not an ally). The reads keep
// the character client's names and meanings, so the server handlers can
// fill the same store later without touching a caller. Game thread only.
#pragma once

#include <cstdint>

inline constexpr unsigned CHAR_EQUIP_VISIBLE = 5;  // visible items 0..4
inline constexpr unsigned CHAR_HELD_ITEMS = 2;     // 0 main hand, 1 off hand

// Flags of a class record.
enum : uint32_t {
    CHAR_CLASS_FLAG_DEAD_SELECTABLE = 0x8,
    CHAR_CLASS_FLAG_HERO = 0x10,
    CHAR_CLASS_FLAG_HENCHMAN = 0x20,
    CHAR_CLASS_FLAG_BANG_A = 0x40,
    CHAR_CLASS_FLAG_BANG_B = 0x80,
    CHAR_CLASS_FLAG_IDLE_VARIANTS = 0x200,
    CHAR_CLASS_FLAG_PROFESSION = 0x2030,  // any of these: the class has a profession
    CHAR_CLASS_FLAG_COMBAT_IDLES = 0x8000,
    CHAR_CLASS_FLAG_NEVER_TARGETED = 0x10000,
};

// The summary block of a character class (an NPC record, or a player's
// summary block).
struct CharClassData {
    uint32_t modelFileId;
    uint32_t skinFileId;  // 0 none
    uint32_t flags;
    uint32_t profession;
    uint32_t defaultLevel;
    uint32_t appearance;  // packed appearance word (CharCliAppearanceGetSlot)
};

// A character agent as the views see it.
struct CharCliAgentRecord {
    const char16_t* name;  // coded display name, null none
    uint32_t summary;      // composite data of a player character, 0 none
    uint32_t equipItem[CHAR_EQUIP_VISIBLE];
    uint32_t equipColor[CHAR_EQUIP_VISIBLE];
    uint32_t heldItem[CHAR_HELD_ITEMS];
    uint32_t classId;     // the agent's class (override already applied)
    uint32_t allegiance;  // 1..6; 0 in a record means 1
};

struct CharCliPlayerRecord {
    uint32_t agent;      // the player's character
    uint32_t titleTier;  // index into the title tiers
};

struct CharCliMarker {
    uint32_t markerId;
    float x, y;
    uint32_t plane;
    uint32_t word;
};

// ---- reads
const char16_t* CharCliAgentGetName(uint32_t agent);
uint32_t CharCliAgentGetSummary(uint32_t agent);
uint32_t CharCliAgentGetEquipItem(uint32_t agent, unsigned n);  // n < 5, asserted
uint32_t CharCliAgentGetEquipColor(uint32_t agent, unsigned n);
uint32_t CharCliAgentGetEquippedItem(uint32_t agent, unsigned hand);  // hand < 2, asserted
const CharClassData& CharCliAgentGetClassData(uint32_t agent);
uint32_t CharCliAgentGetAllegiance(uint32_t agent);
const CharClassData& CharCliCharClassGetData(uint32_t classId);
uint32_t CharCliAppearanceGetSlot(uint32_t slot, uint32_t word);
uint32_t CharCliPlayerGetAgent(uint32_t player);
const CharCliPlayerRecord& CharCliPlayerGetRecord(uint32_t player);
uint32_t CharCliPlayerGetTitleTier(uint32_t player);
// The tier's name; with format the coded tier text (null when the tier has
// no name).
const char16_t* CharCliTitleTierGetName(uint32_t tier, uint32_t format);
bool CharCliIsAlly(uint32_t agent);
uint32_t CharCliGetOwnTagSwitch();
// false (and out zeroed) when the marker does not exist.
bool CharCliMarkerGet(uint32_t markerId, CharCliMarker* out);

// ---- the store (filled by the owner of each fact)
void CharCliSetAgent(uint32_t agent, const CharCliAgentRecord& record);
void CharCliSetClass(uint32_t classId, const CharClassData& data);
void CharCliSetPlayer(uint32_t player, const CharCliPlayerRecord& record);
void CharCliSetTitleTierName(uint32_t tier, const char16_t* name);
void CharCliSetAlly(uint32_t agent, bool ally);
void CharCliSetOwnTagSwitch(uint32_t value);
void CharCliSetMarker(const CharCliMarker& marker);
// Empties the store (the client leaving a game instance; tests).
void CharCliResetRecords();
