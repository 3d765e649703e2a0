// The character creation wizard (the game frame's child 3): its steps, the
// creation request to the game server and the wait for the login server.
// So far: the new character's place in the account's slot order.
//
// The slot order (string preference "SlotOrder") holds one unit per listed
// character, in the order of their names, each the character's slot number
// plus 1 (1-255). A new character goes in before the first listed name
// that sorts after its own. The stored order is outside input: it is read
// only within its length, and a place it lacks or holds no slot number for
// takes the lowest slot number no other place has; the order keeps at most
// 255 places (logged). Game thread only.
#pragma once

#include <cstdint>

inline constexpr uint32_t CHAR_CREATE_SLOT_ORDER_CHARS = 256;  // with its terminator
inline constexpr uint32_t CHAR_CREATE_SLOT_ORDER_MAX = CHAR_CREATE_SLOT_ORDER_CHARS - 1;

// The number of names that do not sort after the new name (the wide string
// compare, unbounded): the new name's place among them.
uint32_t CharCreateSlotPosition(const char16_t* const* names, uint32_t count, const char16_t* name);
// The order with the new character's slot placed: the old order's first
// `position` places, the new slot + 1, then its places up to `listed`.
// Writes a zero-terminated order into out and returns its length.
uint32_t CharCreateBuildSlotOrder(const char16_t* old, uint32_t listed, uint32_t position, uint32_t slot,
                                  char16_t out[CHAR_CREATE_SLOT_ORDER_CHARS]);
// Stores the new order for a character of that name in that slot, among the
// account's listed characters (those not being deleted).
void CharCreateUpdateSlotOrder(const char16_t* name, uint32_t slot);
