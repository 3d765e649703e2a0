// The frame system's mouse records as the controls read them.
#pragma once

#include <cstddef>
#include <cstdint>

// Mouse down, move while captured and up.
struct CtlMouseView {
    uint32_t button;  // 0 left
    uint32_t flags;   // bit 0: a double click
    float x, y;
    uint32_t reserved;
    uint8_t held;     // bit 0: the left button is held (moves)
    uint8_t pad[3];
    uint32_t inside;  // non-zero: the pointer is over the frame
};
static_assert(offsetof(CtlMouseView, held) == 20);

// Key down and up.
struct CtlKeyView {
    uint32_t keyCode;
    uint32_t kind;
    uint32_t modifiers;
};

inline constexpr uint32_t CTL_KEY_ESCAPE = 9;
inline constexpr uint32_t CTL_KEY_ENTER = 20;
inline constexpr uint32_t CTL_KEY_SPACE = 21;
inline constexpr uint32_t CTL_KEY_KEYPAD_ENTER = 105;
