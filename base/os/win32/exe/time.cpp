/*
 * Turns the system's monotonic and real-time clocks into millisecond, performance counter and file
 * time readings, and converts dates and time formats. File times are the common form: Unix times,
 * packed dates and calendar records all go through them, and the two civil-date helpers do the day
 * arithmetic. The millisecond clock shares two atomics, the tick source and its offset, between
 * threads. An ExeClock belongs to its caller and has to pass through ExeClockInit before it is
 * read, since each reading measures from the base stored there.
 */
#include "base/os/win32/exe/time.h"

#include <langinfo.h>
#include <locale.h>

#include <atomic>
#include <cstring>
#include <ctime>

#include "base/os/win32/exe/errdump/errassert.h"

namespace {

constexpr uint64_t FILETIME_PER_SECOND = 10000000;              // 100-ns units
constexpr uint64_t FILETIME_UNIX_EPOCH = 116444736000000000ull;  // 1970-01-01
// Has to agree with FILETIME_UNIX_EPOCH: 134774 days * 86400 s * 10,000,000 units gives exactly
// that value.
constexpr int64_t DAYS_1601_TO_1970 = 134774;
constexpr uint32_t DAYS_1601_TO_1900 = 109207;
constexpr uint64_t PERF_FREQUENCY = 1000000000;  // the counter counts ns

std::atomic<uint32_t> s_offset{0};                   // 0 until the first reading
std::atomic<ExeTimeTickProc> s_tickProc{nullptr};    // null: the system tick

// The product is formed in 64 bits and then cut, so the tick wraps modulo 2^32 instead of
// saturating.
uint32_t SystemTick() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint32_t(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

// Days since 1970-01-01 to a proleptic Gregorian date and back, valid far
// beyond the years a file time reaches (after H. Hinnant's algorithms).
void CivilFromDays(int64_t z, int32_t* year, int32_t* month, int32_t* day) {
    // Moves day 0 to 0000-03-01. With years starting in March the leap day comes last, so month
    // lengths follow one fixed pattern. Day 0 (1970-01-01) becomes 719468: era 4, doe 135080, yoe
    // 369, doy 306, mp 10, which gives 1 January, and the year is 369 + 1600 + 1 = 1970.
    z += 719468;
    // An era is 400 years, or 146097 days. Subtracting 146096 first makes the division round down
    // for negative z, which keeps doe in range.
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;                                    // [0, 146096]
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);             // [0, 365]
    int64_t mp = (5 * doy + 2) / 153;                                  // [0, 11]
    int64_t d = doy - (153 * mp + 2) / 5 + 1;
    int64_t m = mp < 10 ? mp + 3 : mp - 9;
    *year = int32_t(yoe + era * 400 + (m <= 2));
    *month = int32_t(m);
    *day = int32_t(d);
}

// The inverse of CivilFromDays. It does not check month or day, so callers pass a real date.
// 2000-03-01 has era 5 and doe 0, giving 5 * 146097 - 719468 = 11017.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the previous March-based year.
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsLeapYear(int32_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

uint32_t ExeTimeChooseOffset(uint32_t t) {
    // Only bit 31 depends on the shifted term: it is the inverse of bit 7 of t. Tick 0 gives
    // 0xFFFF0000, tick 0x80 gives 0x7FFF0080.
    uint32_t first = (~(t << 24) & 0xFFFF0000u) | (t & 0xFFFFu) | 0x7FFF0000u;
    // Both values share their low 16 bits, so the difference ends in 16 zero bits and the final
    // bit adds exactly 1 ms.
    return (first - t) | 1;
}

uint32_t ExeTimeGetMs() {
    ExeTimeTickProc proc = s_tickProc.load(std::memory_order_relaxed);
    uint32_t t = proc ? proc() : SystemTick();
    uint32_t offset = s_offset.load(std::memory_order_relaxed);
    if (!offset) {
        // Whoever stores first decides; a thread that loses takes the winner's
        // offset, so no two readings ever use different offsets.
        uint32_t chosen = ExeTimeChooseOffset(t);
        if (s_offset.compare_exchange_strong(offset, chosen, std::memory_order_relaxed))
            offset = chosen;
    }
    return t + offset;
}

void ExeTimeSetTickProc(ExeTimeTickProc proc) {
    s_tickProc.store(proc, std::memory_order_relaxed);
    s_offset.store(0, std::memory_order_relaxed);
}

uint64_t ExeTimeGetFileTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return OsFileTimeFromUnix(now.tv_sec, uint32_t(now.tv_nsec));
}

int64_t TimeGetUnixTime() {
    int64_t seconds = 0;
    uint32_t nanoseconds = 0;
    OsFileTimeToUnix(ExeTimeGetFileTime(), &seconds, &nanoseconds);
    return seconds;
}

uint64_t OsFileTimeFromUnix(int64_t seconds, uint32_t nanoseconds) {
    // A time before 1970 still gives a file time, down to 1601.
    constexpr int64_t EPOCH_SECONDS = int64_t(FILETIME_UNIX_EPOCH / FILETIME_PER_SECOND);
    if (seconds < -EPOCH_SECONDS)
        return 0;
    // The spare second leaves room for the sub-second units added below, which would otherwise
    // wrap at the top of the range.
    if (uint64_t(seconds + EPOCH_SECONDS) > ~uint64_t(0) / FILETIME_PER_SECOND - 1)
        return ~uint64_t(0);
    return uint64_t(seconds + EPOCH_SECONDS) * FILETIME_PER_SECOND + nanoseconds / 100;
}

// The remainder is taken before the epoch is subtracted, so nanoseconds is never negative: half a
// second before 1970 gives -1 s and 500,000,000 ns.
void OsFileTimeToUnix(uint64_t fileTime, int64_t* seconds, uint32_t* nanoseconds) {
    *seconds = int64_t(fileTime / FILETIME_PER_SECOND) -
               int64_t(FILETIME_UNIX_EPOCH / FILETIME_PER_SECOND);
    *nanoseconds = uint32_t(fileTime % FILETIME_PER_SECOND) * 100;
}

uint64_t OsGetPerfCounter() {
    timespec now{};
    bool result = clock_gettime(CLOCK_MONOTONIC, &now) == 0;
    ASSERT(result);
    return uint64_t(now.tv_sec) * PERF_FREQUENCY + uint64_t(now.tv_nsec);
}

uint64_t OsGetPerfFrequency() {
    return PERF_FREQUENCY;
}

uint32_t OsPerfTicksScale(uint64_t ticks, uint64_t scale, uint64_t frequency) {
    ASSERT(frequency);
    // 128 bits hold the product of any count and scale.
    return uint32_t((unsigned __int128)ticks * scale / frequency);
}

uint32_t OsPerfCounterToMs(uint64_t ticks) {
    return OsPerfTicksScale(ticks, 1000, PERF_FREQUENCY);
}

// The result wraps after 2^32 us, about 71 minutes, so long spans are only meaningful as
// differences.
uint32_t OsPerfCounterToUs(uint64_t ticks) {
    return OsPerfTicksScale(ticks, 1000000, PERF_FREQUENCY);
}

void ExeClockInit(ExeClock* clock) {
    ASSERT(clock);
    clock->frequency = OsGetPerfFrequency();
    clock->baseCounter = OsGetPerfCounter();
    clock->baseMs = clock->last = ExeTimeGetMs();
}

uint32_t ExeClockGetMs(ExeClock* clock) {
    ASSERT(clock);
    uint64_t counter = OsGetPerfCounter();
    return ExeClockGetMsAt(clock, counter, ExeTimeGetMs());
}

uint32_t ExeClockGetMsAt(ExeClock* clock, uint64_t counter, uint32_t nowMs) {
    ASSERT(clock);
    uint32_t elapsed = OsPerfTicksScale(counter - clock->baseCounter, 1000, clock->frequency);
    uint32_t tickElapsed = nowMs - clock->baseMs;
    // Both differences are unsigned, so one of them is small whenever the clocks agree within 100
    // ms, whichever leads. Elapsed 50 against 40 gives 10 and passes; 5000 against 10 exceeds 100
    // both ways.
    if (elapsed - tickElapsed > 100 && tickElapsed - elapsed > 100) {
        // The counter drifted or jumped: start again from the millisecond
        // clock, or from the last result when that lies ahead of it.
        uint32_t result = clock->last - nowMs < 0x7FFFFFFFu ? clock->last : nowMs;
        clock->baseCounter = counter;
        clock->baseMs = clock->last = result;
        return result;
    }
    uint32_t result = clock->baseMs + elapsed;
    clock->last = result;
    // Moving both bases by one second leaves the result unchanged and adds no rounding error.
    // Requiring both spans to exceed 1000 keeps either base from passing its own clock.
    if (elapsed > 1000 && tickElapsed > 1000) {
        clock->baseCounter += clock->frequency;
        clock->baseMs += 1000;
    }
    return result;
}

// Minutes are not limited to one day: a count of 1440 with day 0 lands on 1900-01-02.
uint64_t OsPackedDateToFileTime(uint32_t packed) {
    uint64_t days = packed & 0xFFFF;
    uint64_t minutes = packed >> 16;
    return ((days + DAYS_1601_TO_1900) * 1440 + minutes) * 60 * FILETIME_PER_SECOND;
}

void OsFileTimeToDesc(uint64_t fileTime, OsTimeDesc* desc) {
    ASSERT(desc);
    uint64_t seconds = fileTime / FILETIME_PER_SECOND;
    int64_t days = int64_t(seconds / 86400);
    uint32_t secondOfDay = uint32_t(seconds % 86400);
    CivilFromDays(days - DAYS_1601_TO_1970, &desc->year, &desc->month, &desc->day);
    desc->dayOfWeek = int32_t((days + 1) % 7);  // 1601-01-01 was a Monday
    desc->hour = int32_t(secondOfDay / 3600);
    desc->minute = int32_t(secondOfDay / 60 % 60);
    desc->second = int32_t(secondOfDay % 60);
}

void OsFileTimeToLocalDesc(uint64_t fileTime, OsTimeDesc* desc) {
    ASSERT(desc);
    // The local offset in force at that moment (daylight saving included).
    time_t unixTime = time_t(int64_t(fileTime / FILETIME_PER_SECOND) - int64_t(FILETIME_UNIX_EPOCH / FILETIME_PER_SECOND));
    tm local{};
    // If the local time can't be determined, the offset is 0 and the record is in UTC.
    int64_t offset = localtime_r(&unixTime, &local) ? int64_t(local.tm_gmtoff) : 0;
    uint64_t shift = uint64_t(offset < 0 ? -offset : offset) * FILETIME_PER_SECOND;
    // Clamps at both ends of the file time range, since an unsigned wrap would land tens of
    // thousands of years away.
    if (offset >= 0)
        fileTime = fileTime > UINT64_MAX - shift ? UINT64_MAX : fileTime + shift;
    else
        fileTime = fileTime < shift ? 0 : fileTime - shift;
    OsFileTimeToDesc(fileTime, desc);
}

// The start of 1601 is a valid record whose file time is also 0, so that result alone doesn't tell
// it from a rejected one.
uint64_t OsDescToFileTime(const OsTimeDesc* desc) {
    ASSERT(desc);
    static const int32_t s_monthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const OsTimeDesc& d = *desc;
    // The month has to be checked before it indexes the table below.
    if (d.year < 1601 || d.year > 30827 || d.month < 1 || d.month > 12)
        return 0;
    int32_t monthDays = s_monthDays[d.month - 1] + (d.month == 2 && IsLeapYear(d.year));
    if (d.day < 1 || d.day > monthDays || d.hour < 0 || d.hour > 23 || d.minute < 0 ||
        d.minute > 59 || d.second < 0 || d.second > 59)
        return 0;
    int64_t days = DaysFromCivil(d.year, d.month, d.day) + DAYS_1601_TO_1970;
    uint64_t seconds = uint64_t(days) * 86400 + uint64_t(d.hour * 3600 + d.minute * 60 + d.second);
    return seconds * FILETIME_PER_SECOND;
}

uint32_t OsTimeFormatFlags(const char* picture) {
    ASSERT(picture);
    uint32_t flags = 0;
    if (std::strstr(picture, "hh"))
        flags |= OS_TIME_FORMAT_HH;
    if (std::strchr(picture, 'H'))
        flags |= OS_TIME_FORMAT_24HOUR;
    else if (std::strchr(picture, 't'))
        flags |= OS_TIME_FORMAT_AMPM;
    return flags;
}

void OsTimeFormatFromStrftime(const char* format, char* picture, size_t chars) {
    ASSERT(format);
    ASSERT(picture);
    // At least one byte is needed, because the terminator is written even when nothing else fits.
    ASSERT(chars);
    size_t used = 0;
    bool quoted = false;  // inside a quoted run of literal letters
    auto put = [&](char c) {
        if (used + 1 < chars)
            picture[used++] = c;
    };
    auto closeQuote = [&] {
        if (quoted)
            put('\'');
        quoted = false;
    };
    auto putField = [&](const char* text) {
        closeQuote();
        for (; *text; ++text)
            put(*text);
    };
    // Letters would be read as fields, so they open a quoted run that lasts until a non-letter or
    // a field. "%Hh%M" writes HH, then 'h, then the closing quote and mm, giving HH'h'mm.
    auto putLiteral = [&](char c) {
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (letter && !quoted) {
            put('\'');
            quoted = true;
        } else if (!letter && c != '\'') {
            closeQuote();
        }
        if (c == '\'') {
            // A quote is written doubled, inside or outside a quoted run.
            put('\'');
            put('\'');
        } else {
            put(c);
        }
    };
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            putLiteral(*p);
            continue;
        }
        ++p;
        // Padding flags and the E and O modifiers: only "no padding" changes
        // the picture.
        bool unpadded = false;
        // The test for the terminator is needed because strchr also finds the '\0' of its own
        // string, and the loop would run past the end of the format.
        while (*p && std::strchr("-_0^#EO", *p)) {
            unpadded |= *p == '-';
            ++p;
        }
        switch (*p) {
        case 'H': putField(unpadded ? "H" : "HH"); break;
        case 'k': putField("H"); break;
        case 'I': putField(unpadded ? "h" : "hh"); break;
        case 'l': putField("h"); break;
        case 'M': putField(unpadded ? "m" : "mm"); break;
        case 'S': putField(unpadded ? "s" : "ss"); break;
        case 'p':
        case 'P': putField("tt"); break;
        case 'r': putField("hh:mm:ss tt"); break;
        case 'R': putField("HH:mm"); break;
        case 'T': putField("HH:mm:ss"); break;
        case '%': putLiteral('%'); break;
        case 'n':
        case 't': putLiteral(' '); break;
        // Steps back so that the loop's own increment lands on the terminator and ends it.
        case '\0': --p; break;  // a lone '%' at the end
        default: break;         // fields a time picture has no place for
        }
    }
    closeQuote();
    picture[used] = 0;
}

uint32_t OsGetTimeFormatFlags() {
    // The user's time format from the environment's LC_TIME, without
    // touching the process's own locale.
    locale_t user = newlocale(LC_TIME_MASK, "", locale_t(0));
    const char* format = user ? nl_langinfo_l(T_FMT, user) : nullptr;
    char picture[80];
    OsTimeFormatFromStrftime(format && *format ? format : "%H:%M:%S", picture, sizeof picture);
    // The format string belongs to the locale, so it is released only after the picture has been
    // built.
    if (user)
        freelocale(user);
    return OsTimeFormatFlags(picture);
}
