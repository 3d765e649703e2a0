// Heroes: the companions the account owns (the hero pool, one record per
// hero, by hero id) and those present as agents in the current map (the
// activated heroes, by agent). The server fills both; the hero commander,
// party and hero selection windows read them and hear of each change. A
// hero may copy the look of the player's character: it then shows the
// pool record's equipment, dyes and name. Game thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t CHAR_HEROES = 38;     // hero ids 1..38
inline constexpr uint32_t CHAR_HERO_UNUSED = 0;
inline constexpr uint32_t CHAR_HERO_NAME_CHARS = 20;  // the terminator's included
inline constexpr uint32_t CHAR_HERO_LOOK_SLOTS = 5;
inline constexpr uint32_t CHAR_HERO_FLAG_DISABLED = 0x1;

// An activated hero.
struct CharCliHero {
    uint32_t hero;
    uint32_t agent;
    uint32_t inventory;  // the hero's inventory in the item client
    uint32_t aiMode;
    float moveX, moveY;  // the last move command's point; +infinity when none
    uint32_t movePlane;
    uint32_t moveWord;
    uint32_t targetAgent;  // 0 when none
};

// A hero of the pool.
struct CharCliHeroData {
    uint32_t hero;
    uint32_t agentId;  // while activated, else 0
    uint32_t level;
    uint32_t primary;
    uint32_t secondary;
    uint32_t appearance1;
    uint32_t appearance2;
    uint32_t extra;
    uint32_t flags;       // CHAR_HERO_FLAG_*
    uint32_t playerLook;  // non-zero: the words and name below stand for the table's
    uint32_t equipment[CHAR_HERO_LOOK_SLOTS];
    uint32_t dyes[CHAR_HERO_LOOK_SLOTS];
    char16_t name[CHAR_HERO_NAME_CHARS];
};

// UI messages of the heroes (payloads as named).
enum : uint32_t {
    UI_MSG_CHAR_HERO_ACTIVATED = 0x10000038,    // CharCliHero
    UI_MSG_CHAR_HERO_ADDED = 0x10000039,        // CharCliHeroData
    UI_MSG_CHAR_HERO_AI_MODE = 0x1000003A,      // CharCliHero
    UI_MSG_CHAR_HERO_DEACTIVATED = 0x1000003B,  // CharCliHero: a copy of the removed record
    UI_MSG_CHAR_HERO_DISABLED = 0x1000003C,     // CharCliHeroData
    UI_MSG_CHAR_HERO_ENABLED = 0x1000003D,      // CharCliHeroData
    UI_MSG_CHAR_HERO_APPEARANCE = 0x1000003E,   // CharCliHeroData
    UI_MSG_CHAR_HERO_TARGET = 0x1000003F,       // CharCliHero
    UI_MSG_CHAR_HERO_MOVE = 0x1000009E,         // CharUiHeroMove
};

struct CharUiHeroMove {
    uint32_t agent;
    float x, y;
    uint32_t plane;
    uint32_t word;
};

// The activated heroes in agent order (*cursor starts at 0); null at the end.
const CharCliHero* CharCliHeroEnum(uint32_t* cursor);
uint32_t CharCliHeroCount();
// The activated hero record of an agent; null when none.
const CharCliHero* CharCliHeroGetByAgent(uint32_t agent);
// The pool record of a hero; null when the pool has none.
const CharCliHeroData* CharCliHeroDataGet(uint32_t hero);
// The pool in hero order (*cursor starts at 0); null at the end.
const CharCliHeroData* CharCliHeroDataEnum(uint32_t* cursor);
uint32_t CharCliHeroDataCount();
// Whether the hero's flags hold the flag (false for a hero not in the pool).
bool CharCliHeroDataTestFlag(uint32_t hero, uint32_t flag);
// Makes the hero copy the look of the player's character (look non-zero:
// its equipment, costumes and name as they are now) or drops the copy's
// equipment (0). Nothing is broadcast.
void CharCliHeroSetPlayerLook(uint32_t hero, uint32_t look);
