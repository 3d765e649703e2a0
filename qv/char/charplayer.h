// The character client's players as the chat lines name them.
#pragma once

#include <cstdint>

// The coded name of a player: the local name override for the local
// player when set, else the player record's; null past the end of the
// player array (which this does not grow) and for a player without one.
const char16_t* CharCliPlayerGetCodedName(uint32_t player);
