// Default key bindings: one key code per input action, in action order.
#pragma once

#include <cstdint>

inline constexpr unsigned KEYS = 117;

// The KEYS default key codes (0 = unbound).
const uint32_t* ConstKeyGetDefaults();
