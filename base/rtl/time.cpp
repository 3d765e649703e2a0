/*
 * Answers time queries from one of two sources, chosen on each call by a process-wide mode: the
 * current property context's record or the executable's real clock. TimeStartup registers the
 * callbacks that allocate and free the record. A record starts zeroed, gets its time once from
 * TimeSetContextTime and then moves through TimeAdvance. Seconds and minutes are derived from
 * whichever file time answers.
 */
#include "base/rtl/time.h"

#include <atomic>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/memory.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/prop.h"

namespace {

// Only CLOCK_CONTEXT is tested for; the other two modes both lead to the real clock.
enum : int { CLOCK_REAL_AT_START, CLOCK_CONTEXT, CLOCK_REAL };
std::atomic<int> s_clockMode{CLOCK_REAL_AT_START};  // which clock game code reads

void* TimeContextCreate() {
    return MEMALLOC(sizeof(TimeContext), MEM_FLAG_ZERO);
}

void TimeContextDestroy(void* record) {
    MemFree(record);
}

// The current context's time record when the context clock is to be read.
TimeContext* ContextClock() {
    if (s_clockMode.load(std::memory_order_relaxed) != CLOCK_CONTEXT)
        return nullptr;
    return static_cast<TimeContext*>(PropGet(PROP_SLOT_TIME));
}

TimeContext* CurrentRecord() {
    auto* context = static_cast<TimeContext*>(PropGet(PROP_SLOT_TIME));
    ASSERT(context);
    return context;
}

}  // namespace

void TimeStartup() {
    PropRegisterCreate(PROP_SLOT_TIME, TimeContextCreate);
    PropRegisterDestroy(PROP_SLOT_TIME, TimeContextDestroy);
}

uint32_t TimeGetMs() {
    if (TimeContext* context = ContextClock()) {
        // Zero marks an unset record, so even this millisecond read requires the file time to be
        // set first.
        ASSERT(context->realTime);
        return context->ms;
    }
    return TimeGetRealMs();
}

uint32_t TimeGetRealMs() {
    return ExeTimeGetMs();
}

uint64_t TimeGetFileTime() {
    if (TimeContext* context = ContextClock()) {
        ASSERT(context->realTime);
        return context->realTime;
    }
    return ExeTimeGetFileTime();
}

uint64_t TimeGetSeconds() {
    return TimeFileTimeToSeconds(TimeGetFileTime());
}

uint64_t TimeFileTimeToSeconds(uint64_t fileTime) {
    // Times before the epoch wrap as unsigned, as the stored values always did.
    return (fileTime - TIME_EPOCH_FILETIME) / 10000000ull;
}

uint64_t TimeSecondsToFileTime(uint32_t seconds) {
    return uint64_t(seconds) * 10000000ull + TIME_EPOCH_FILETIME;
}

uint32_t TimeGetMinutes() {
    // The epoch falls on a whole minute, so dividing before subtracting loses nothing.
    return uint32_t(TimeGetFileTime() / TIME_FILETIME_PER_MINUTE - TIME_EPOCH_MINUTES);
}

void TimeUseContextClock() {
    s_clockMode.store(CLOCK_CONTEXT, std::memory_order_relaxed);
}

void TimeUseRealClock() {
    s_clockMode.store(CLOCK_REAL, std::memory_order_relaxed);
}

void TimeSetContextTime(uint64_t fileTime, uint32_t ms) {
    ASSERT(PropContextGet());
    TimeContext* context = CurrentRecord();
    ASSERT_TEXT(fileTime, "realTime");
    ASSERT(!context->realTime);
    context->realTime = fileTime;
    context->ms = ms;
}

uint32_t TimeAdvance(uint32_t ms) {
    TimeContext* context = CurrentRecord();
    ASSERT(context->realTime);
    // A millisecond is 10000 file time units; widening first keeps a large step from overflowing
    // 32 bits.
    context->realTime += uint64_t(ms) * 10000ull;
    context->ms += ms;
    return context->ms;
}

void TimeGetLargestUnit(uint64_t seconds, TimeUnitCount* out) {
    ASSERT(out);
    // Indexed by TimeUnit, shortest first. A month is a twelfth of the year, 31556926 / 12,
    // rounded up.
    static const uint32_t kLength[TIME_UNITS] = {1, 60, 3600, 86400, 604800, 2629744, 31556926};
    uint32_t unit = TIME_UNITS - 1;
    // Stopping at unit 0 lets 0 seconds come out as a count of 0 seconds.
    while (unit > 0 && kLength[unit] > seconds)
        --unit;
    out->unit = unit;
    out->count = uint32_t(seconds / kLength[unit]);
}
