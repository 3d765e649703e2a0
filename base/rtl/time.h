// Time as game code reads it.
//
// Each property context owns a time record (slot 1) holding a context clock:
// a file time and a millisecond counter that the event loop advances as it
// pumps. While event contexts exist (the context-clock mode) the clock of
// the current context answers, so a recorded run played back sees the times
// it saw when it was recorded; otherwise, and on threads whose context has
// no time record, the real clocks answer.
//
// Whole seconds and minutes count from the program's epoch,
// 2001-01-01 00:00 UTC.
#pragma once

#include <cstdint>

inline constexpr uint64_t TIME_EPOCH_FILETIME = 126227808000000000ull;  // 2001-01-01 as a file time
inline constexpr uint64_t TIME_FILETIME_PER_MINUTE = 600000000ull;
inline constexpr uint32_t TIME_EPOCH_MINUTES = 210379680;  // minutes from 1601 to 2001

struct TimeContext {
    uint64_t realTime;  // file time of the context clock, 0 while unset
    uint32_t ms;        // millisecond counter of the context clock
};

enum TimeUnit : uint32_t {
    TIME_UNIT_SECONDS,
    TIME_UNIT_MINUTES,
    TIME_UNIT_HOURS,
    TIME_UNIT_DAYS,
    TIME_UNIT_WEEKS,
    TIME_UNIT_MONTHS,
    TIME_UNIT_YEARS,
    TIME_UNITS
};

struct TimeUnitCount {
    uint32_t unit;
    uint32_t count;
};

// Registers the time record of every property context made from now on.
void TimeStartup();

uint32_t TimeGetMs();
uint32_t TimeGetRealMs();
uint64_t TimeGetFileTime();
uint64_t TimeGetSeconds();
uint64_t TimeFileTimeToSeconds(uint64_t fileTime);
uint64_t TimeSecondsToFileTime(uint32_t seconds);
uint32_t TimeGetMinutes();

void TimeUseContextClock();
void TimeUseRealClock();
void TimeSetContextTime(uint64_t fileTime, uint32_t ms);
uint32_t TimeAdvance(uint32_t ms);

void TimeGetLargestUnit(uint64_t seconds, TimeUnitCount* out);
