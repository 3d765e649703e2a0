// The graphics performance counters as their callers read them. Until the
// core counts its frames every counter answers 0 (callers treat 0 as "not
// known": the game connection then reports its default frame time).
#pragma once

#include <cstdint>

inline constexpr uint32_t GR_COUNTERS = 18;
inline constexpr uint32_t GR_PERIODS = 5;
inline constexpr uint32_t GR_COUNTER_FRAMES = 4;
inline constexpr uint32_t GR_PERIOD_WINDOW = 3;  // the last second or a little more

// The counter's value over the period; asserts both are in range.
uint32_t GrPerfGetCounter(uint32_t counter, uint32_t period);
