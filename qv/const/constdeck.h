// Sealed decks: the seeded draw that gives every player of a sealed-deck
// match the same skill pool for the same seed, and the test whether a
// skill belongs to that pool.
//
// Each profession row holds a pool of non-elite skills, optional lists A
// and B, up to two guaranteed skills and a list of elites. A seed of the
// match starts a generator whose first twenty values s1..s20 seed the
// professions' draws (each row names its two). A draw takes one entry of
// A and one of B, then draws from the rest of A and B and the pool, each
// pick removed, until it has its count; the elite draw takes from the
// elites alone. A pool for all professions (11) walks the rows in the
// table's order and ends with the common skills 0 and 2.
//
// The draws work over a view of the table, so a test may give them lists
// of its own; the compiled table's lists are empty until the game data
// fill them. A pool is written into a bounded output.
// Its tables are generated from qv/const/data by tools/constgen.py; they
// never change, so any thread may read them.
#pragma once

#include <cstdint>
#include <span>

inline constexpr uint32_t CONST_SEALED_DECK_SEEDS = 20;
// The longest pool of the game's lists: every list of every profession,
// the guaranteed skills and the two common skills.
inline constexpr unsigned CONST_SEALED_DECK_POOL_MAX = 1220;

struct ConstSealedDeckList {
    const uint32_t* skills = nullptr;
    uint32_t count = 0;
};

struct ConstSealedDeck {
    uint32_t profession;
    uint32_t guaranteed[2];  // skill ids; 3422 for none
    uint32_t seeds[2];       // which of s1..s20 (0-19) start the pool and the elite draws
    uint32_t countsAt20[2];  // primary (guaranteed included) and elite count of a deck of 20
    ConstSealedDeckList pool = {};
    ConstSealedDeckList listA = {};
    ConstSealedDeckList listB = {};
    ConstSealedDeckList elite = {};
};

std::span<const ConstSealedDeck> ConstSealedDeckGetTable();

bool ConstSealedDeckIsMap(uint32_t mapId);
bool ConstSealedDeckIsMapB(uint32_t mapId);
// Profession 1-10.
uint32_t ConstSealedDeckGetPrimaryCount(uint32_t size, uint32_t profession);
uint32_t ConstSealedDeckGetEliteCount(uint32_t size, uint32_t profession);

// Writes the pool of a deck of `size` for the profession (0 none: only the
// common skills; 11 all) into skills, at most `capacity` of them, and
// returns how many it wrote. Seed 0 gives none.
unsigned ConstSealedDeckBuildPool(uint32_t* skills, unsigned capacity, uint32_t seed, uint32_t size,
                                  uint32_t profession, bool noElite);
unsigned ConstSealedDeckBuildPool(std::span<const ConstSealedDeck> table, uint32_t* skills, unsigned capacity,
                                  uint32_t seed, uint32_t size, uint32_t profession, bool noElite);
// Whether the pool of a deck of 20 holds the skill: with eliteFlag among
// the elites, else among the rest. Seed 0 holds every skill; profession 0
// the common skills; a profession without a row none.
bool ConstSealedDeckPoolHasSkill(uint32_t skill, uint32_t seed, uint32_t profession, bool eliteFlag);
bool ConstSealedDeckPoolHasSkill(std::span<const ConstSealedDeck> table, uint32_t skill, uint32_t seed,
                                 uint32_t profession, bool eliteFlag);
