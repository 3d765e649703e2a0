// Clocks and time conversion.
//
// The millisecond clock (ExeTimeGetMs) is what every timer, time-out and
// scheduler of the program reads: an unsigned 32-bit count of milliseconds,
// the system's monotonic tick plus an offset chosen once, at the first
// reading. The offset puts the first value at 0x7FFF0000 or 0xFFFF0000 plus
// the low 16 bits of the tick, so within 65,536 ms of start the clock either
// crosses 0x80000000 or wraps past 0: code that compares its values other
// than by signed difference fails early instead of after 49 days. The offset
// is odd, so 0 can mean "not chosen"; it is chosen atomically, so two threads
// reading the clock first at once agree on it.
//
// The precise clock (ExeClock, one per thread, unshared) follows the
// performance counter between ticks but is pulled back to the millisecond
// clock whenever the two drift more than 100 ms apart, and never runs
// backwards. Its base moves on a second at a time.
//
// The performance counter counts nanoseconds of the monotonic clock; its
// conversions to ms and us are exact for any count and keep the low 32 bits.
//
// File times are the system's 64-bit count of 100-ns units since
// 1 January 1601 UTC; every u64 value converts to a valid calendar record.
// A packed date holds days since 1 January 1900 in its low 16 bits and
// minutes in its high 16 bits. Calendar records convert back only when they
// name a real date and time in the years 1601 to 30827.
#pragma once

#include <cstddef>
#include <cstdint>

struct ExeClock {
    uint64_t frequency;    // performance counter ticks per second
    uint64_t baseCounter;  // counter at baseMs
    uint32_t baseMs;       // on the millisecond clock
    uint32_t last;         // last result, never gone back on
};

struct OsTimeDesc {
    int32_t year;
    int32_t month;      // 1-12
    int32_t day;        // 1-31
    int32_t dayOfWeek;  // 0 = Sunday
    int32_t hour;
    int32_t minute;
    int32_t second;
};

enum : uint32_t {
    OS_TIME_FORMAT_24HOUR = 1,  // the format has an 'H' (24-hour clock)
    OS_TIME_FORMAT_AMPM = 2,    // else, it has a 't' (am/pm marker)
    OS_TIME_FORMAT_HH = 4,      // it has "hh" (two-digit 12-hour hour)
};

uint32_t ExeTimeGetMs();
uint64_t ExeTimeGetFileTime();
// Now in seconds since 1970.
int64_t TimeGetUnixTime();

// Replaces the system tick under the millisecond clock (null restores it)
// and forgets the offset, so the next reading chooses one from the new tick.
// For tests that drive time themselves.
using ExeTimeTickProc = uint32_t (*)();
void ExeTimeSetTickProc(ExeTimeTickProc proc);
// The offset that a first reading at tick t chooses.
uint32_t ExeTimeChooseOffset(uint32_t t);

void ExeClockInit(ExeClock* clock);
uint32_t ExeClockGetMs(ExeClock* clock);
// One reading of the precise clock from a counter value and a millisecond
// clock value taken together.
uint32_t ExeClockGetMsAt(ExeClock* clock, uint64_t counter, uint32_t nowMs);

uint64_t OsGetPerfCounter();
uint64_t OsGetPerfFrequency();
uint32_t OsPerfCounterToMs(uint64_t ticks);
uint32_t OsPerfCounterToUs(uint64_t ticks);
// ticks * scale / frequency, exact, low 32 bits.
uint32_t OsPerfTicksScale(uint64_t ticks, uint64_t scale, uint64_t frequency);

// Unix time (seconds and nanoseconds since 1970, as the file system keeps
// it) to a file time and back. Times before 1601 give 0; a file time goes
// back exactly to its 100-ns unit.
uint64_t OsFileTimeFromUnix(int64_t seconds, uint32_t nanoseconds);
void OsFileTimeToUnix(uint64_t fileTime, int64_t* seconds, uint32_t* nanoseconds);
uint64_t OsPackedDateToFileTime(uint32_t packed);
void OsFileTimeToDesc(uint64_t fileTime, OsTimeDesc* desc);
void OsFileTimeToLocalDesc(uint64_t fileTime, OsTimeDesc* desc);
// 0 when the record is not a valid date and time; the day of week is ignored.
uint64_t OsDescToFileTime(const OsTimeDesc* desc);

uint32_t OsGetTimeFormatFlags();
// The flags of a time picture in the system's notation ("HH:mm:ss",
// "h:mm:ss tt").
uint32_t OsTimeFormatFlags(const char* picture);
// Writes the picture for a strftime time format ("%H:%M:%S" gives
// "HH:mm:ss"); literal text goes in single quotes. Truncates to chars - 1.
void OsTimeFormatFromStrftime(const char* format, char* picture, size_t chars);
