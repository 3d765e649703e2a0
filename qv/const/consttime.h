// Dates, times of day and durations as coded strings, built in the calling
// thread's text buffer (engine/text/text.h). Times are file times (100-ns
// units since 1601-01-01 UTC), shown in local time unless a flag says UTC.
// Its tables are generated from qv/const/data by tools/constgen.py; they
// never change, so any thread may read them.
#pragma once

#include <cstdint>

struct TimeUnitCount;

// ConstTimeFormatTime flags.
enum : uint32_t {
    CONST_TIME_24HOUR = 1,    // hours 0-23, else 1-12
    CONST_TIME_AMPM = 2,      // with the am/pm text (not with CONST_TIME_24HOUR)
    CONST_TIME_TWO_DIGIT = 4, // the hour in two digits
    CONST_TIME_UTC = 8,       // UTC, else local time
};

// Weekday, day, month name and year.
const char16_t* ConstTimeFormatLongDate(uint64_t fileTime);
// Day, month and year, in the long or the short form.
const char16_t* ConstTimeFormatDate(uint64_t fileTime, bool longForm);
// h:mm:ss, or m:ss under an hour (two digits each).
const char16_t* ConstTimeFormatDuration(uint32_t seconds);
// A count and its unit's name (unit < 7, the units of TimeGetLargestUnit).
const char16_t* ConstTimeFormatElapsedDesc(const TimeUnitCount& simpleElapsedDesc);
// The seconds as a count of their largest unit.
const char16_t* ConstTimeFormatElapsed(uint64_t seconds);
// Hours and minutes with their unit names.
const char16_t* ConstTimeFormatHoursMinutes(uint32_t seconds);
// The name of month 1-12, from the second table when asked.
const char16_t* ConstTimeGetMonthName(unsigned month, bool secondTable);
const char16_t* ConstTimeFormatTime(uint64_t fileTime, uint32_t flags);
