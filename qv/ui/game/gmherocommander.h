// The hero commanders: one per hero of the player's own that is in the own
// party, each holding one of the seven commander slots (its dialog row)
// and its hero's place among the player's heroes in the party (the
// number its panel shows). Kept in the in-game interface's context,
// sorted by hero id; the game view keeps it in step with the party. Game
// thread only.
#pragma once

#include <cstdint>

struct GmHeroCommander;

// A commander whose roster index is not known.
inline constexpr uint32_t GM_HERO_COMMANDER_NO_ROSTER = 0xFFFFFFFF;
// Tells the panels a commander's roster index changed: the hero's agent.
inline constexpr uint32_t UI_MSG_HERO_COMMANDER_RENUMBERED = 0x10000184;

// The hero's commander, null when it has none.
GmHeroCommander* GmHeroCommanderFind(uint32_t hero);
// The commander whose hero holds a commander slot (0-6); null when none.
const GmHeroCommander* GmHeroCommanderGetSlot(uint32_t slot);
// The hero's commander, made in the lowest free slot when missing, with its
// roster index counted from the own party's heroes. Null (logged) for hero
// 0 and when all seven slots are taken.
GmHeroCommander* GmHeroCommanderGetByHero(uint32_t hero);
// Rebuilds the commanders from the own party: the player's heroes in it
// (the first seven) keep or get theirs, numbered in party order; the others
// lose theirs. A commander whose slot's window preference says visible is
// opened again (UI message 0x10000198), so open panels stay open across
// party and map changes.
void GmHeroCommanderSync();
// Drops the hero's commander and frees its slot; the commanders after it
// in the roster move up one, each told to its panel by its hero's agent.
// The other commanders keep their slots.
void GmHeroCommanderRemove(uint32_t hero);
