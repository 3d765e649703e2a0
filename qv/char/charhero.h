// The character client's heroes as the other lookups see them. The hero
// records are not kept yet (their messages are the hero module's): no
// agent is an activated hero.
#pragma once

#include <cstdint>

struct CharCliHero {
    uint32_t agent;
    uint32_t hero;  // hero id of the hero constant table
};

// The activated hero record of an agent; null when none.
const CharCliHero* CharCliHeroGetByAgent(uint32_t agent);
