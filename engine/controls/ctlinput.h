// The key codes the controls act on.
#pragma once

#include <cstdint>

inline constexpr uint32_t CTL_KEY_ESCAPE = 9;
inline constexpr uint32_t CTL_KEY_ENTER = 20;
inline constexpr uint32_t CTL_KEY_SPACE = 21;
inline constexpr uint32_t CTL_KEY_KEYPAD_ENTER = 105;
