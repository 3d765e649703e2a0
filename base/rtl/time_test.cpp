/*
 * Tests the switch between real and context clocks, the asserts on unset or absent records, and
 * the pure conversions. The fixture replaces the millisecond source with a variable, so real time
 * moves only when a test moves it. Clock mode, current context and tick source outlive a test, so
 * TearDown resets all three.
 */
#include "base/rtl/time.h"

#include "base/os/win32/exe/time.h"
#include "base/rtl/prop.h"
#include "testing/testing.h"

namespace {

uint32_t s_timeTick;  // the millisecond clock under test control
uint32_t TimeTestTick() { return s_timeTick; }

class RtlTime : public testing::Test {
protected:
    void SetUp() override {
        s_timeTick = 1000;
        ExeTimeSetTickProc(TimeTestTick);
    }
    void TearDown() override {
        // Left in context mode, a later test with a context would read its record instead of the
        // real clock.
        TimeUseRealClock();
        PropContextSet(nullptr);
        ExeTimeSetTickProc(nullptr);
    }
};

}  // namespace

TEST_F(RtlTime, ContextClockAdvancesOnlyWithTheEventLoop) {
    PropContext* c = PropContextCreate(0);
    PropContextSet(c);
    const uint64_t t = 130000000000000000ull;
    TimeSetContextTime(t, 100);
    // The record already holds a time, and a second start time is refused.
    EXPECT_ASSERT(TimeSetContextTime(t, 100), "!context->realTime");
    EXPECT_EQ(TimeAdvance(5), 105u);
    EXPECT_EQ(TimeAdvance(5), 110u);

    // The real clock answers until the context clock is switched on.
    uint32_t real = TimeGetMs();
    s_timeTick += 40;
    EXPECT_EQ(TimeGetMs(), real + 40);
    TimeUseContextClock();
    EXPECT_EQ(TimeGetMs(), 110u);
    // Two advances of 5 ms add 10 x 10000 file time units.
    EXPECT_EQ(TimeGetFileTime(), t + 100000);
    s_timeTick += 40;
    EXPECT_EQ(TimeGetMs(), 110u);
    // Both 40 ms ticks reached the real clock, though the context clock stood still for the
    // second.
    EXPECT_EQ(TimeGetRealMs(), real + 80);

    // A thread without a context (the default has no time record) reads the
    // real clock, also in context-clock mode.
    PropContextSet(nullptr);
    EXPECT_EQ(TimeGetMs(), real + 80);
    PropContextDestroy(c);
}

TEST_F(RtlTime, UnsetContextClockAndMissingRecordAssert) {
    PropContext* c = PropContextCreate(0);
    PropContextSet(c);
    TimeUseContextClock();
    EXPECT_ASSERT(TimeGetMs(), "context->realTime");
    EXPECT_ASSERT(TimeAdvance(1), "context->realTime");
    // The record is still unset here, so it is the zero file time that fails.
    EXPECT_ASSERT(TimeSetContextTime(0, 0), "realTime");
    PropContextSet(nullptr);
    PropContextDestroy(c);
    PropContext* bare = PropContextCreate(PROP_CONTEXT_NO_RECORDS);
    PropContextSet(bare);
    // Advancing needs a record, whereas reading without one falls back to the real clock.
    EXPECT_ASSERT(TimeAdvance(1), "context");
    PropContextSet(nullptr);
    PropContextDestroy(bare);
}

TEST_F(RtlTime, EpochConversionsAndLargestUnit) {
    EXPECT_EQ(TimeSecondsToFileTime(0), 126227808000000000ull);
    EXPECT_EQ(TimeFileTimeToSeconds(126227808000000000ull), 0u);
    // 2026-12-13 00:00:00 UTC is 826,675,200 s after 2001-01-01
    // (python: datetime(2026,12,13)-datetime(2001,1,1)).
    EXPECT_EQ(TimeFileTimeToSeconds(TimeSecondsToFileTime(826675200u)), 826675200u);
    // This is the arithmetic of TimeGetMinutes applied to a fixed file time.
    EXPECT_EQ(TimeSecondsToFileTime(826675200u) / TIME_FILETIME_PER_MINUTE - TIME_EPOCH_MINUTES,
              826675200u / 60);

    struct Case { uint64_t seconds; uint32_t unit, count; };
    // Values sit at or just below a unit's length: 86399 is one second short of a day, so it
    // counts as 86399 / 3600 = 23 hours.
    const Case cases[] = {
        {0, TIME_UNIT_SECONDS, 0},  {59, TIME_UNIT_SECONDS, 59}, {60, TIME_UNIT_MINUTES, 1},
        {86399, TIME_UNIT_HOURS, 23}, {604800, TIME_UNIT_WEEKS, 1}, {2629743, TIME_UNIT_WEEKS, 4},
        {2629744, TIME_UNIT_MONTHS, 1}, {31556926, TIME_UNIT_YEARS, 1},
        {31556926ull * 3 + 5, TIME_UNIT_YEARS, 3},
    };
    for (const Case& c : cases) {
        TimeUnitCount out{};
        TimeGetLargestUnit(c.seconds, &out);
        EXPECT_EQ(out.unit, c.unit) << c.seconds;
        EXPECT_EQ(out.count, c.count) << c.seconds;
    }
}
