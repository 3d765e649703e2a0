// The character client's players as the chat lines name them. The player
// records are not built yet: no player is known, and a name is null.
#pragma once

#include <cstdint>

// The coded name of a player (agent id), null when the player is unknown.
const char16_t* CharCliPlayerGetCodedName(uint32_t player);
