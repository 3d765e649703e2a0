#include "base/os/win32/exe/time.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "testing/testing.h"

namespace {

// ---------------------------------------------------------------------------
// Conversions against the table that tools/filetime_table.py computed.

TEST(OsTimeConvert, MatchesIndependentTable) {
    const char* root = std::getenv("QV_TESTDATA");
    std::string path = std::string(root ? root : ".") + "/base/os/win32/exe/testdata/filetime_table.txt";
    FILE* f = std::fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr) << path;
    char line[256];
    int dates = 0;
    int packedDates = 0;
    while (std::fgets(line, sizeof line, f)) {
        uint64_t ft;
        OsTimeDesc want{};
        uint32_t packed;
        if (std::sscanf(line, "D %" SCNu64 " %d %d %d %d %d %d %d", &ft, &want.year, &want.month,
                        &want.day, &want.dayOfWeek, &want.hour, &want.minute, &want.second) == 8) {
            SCOPED_TRACE(line);
            OsTimeDesc got{};
            OsFileTimeToDesc(ft, &got);
            EXPECT_EQ(got.year, want.year);
            EXPECT_EQ(got.month, want.month);
            EXPECT_EQ(got.day, want.day);
            EXPECT_EQ(got.dayOfWeek, want.dayOfWeek);
            EXPECT_EQ(got.hour, want.hour);
            EXPECT_EQ(got.minute, want.minute);
            EXPECT_EQ(got.second, want.second);
            // Back again, without the fraction of a second; the years past
            // 30827 do not convert back.
            EXPECT_EQ(OsDescToFileTime(&want), want.year <= 30827 ? ft - ft % 10000000 : 0);
            ++dates;
        } else if (std::sscanf(line, "P %" SCNx32 " %" SCNu64, &packed, &ft) == 2) {
            SCOPED_TRACE(line);
            EXPECT_EQ(OsPackedDateToFileTime(packed), ft);
            ++packedDates;
        }
    }
    std::fclose(f);
    EXPECT_GT(dates, 50);
    EXPECT_GT(packedDates, 20);
}

TEST(OsTimeConvert, RecordsThatAreNoDateGiveZero) {
    struct Case {
        OsTimeDesc desc;
        bool valid;
    };
    const Case cases[] = {
        {{2000, 13, 1, 0, 0, 0, 0}, false},
        {{2000, 0, 1, 0, 0, 0, 0}, false},
        {{2000, 1, 0, 0, 0, 0, 0}, false},
        {{2000, 4, 31, 0, 0, 0, 0}, false},
        {{1900, 2, 29, 0, 0, 0, 0}, false},  // 1900 is no leap year
        {{2000, 2, 29, 0, 0, 0, 0}, true},   // 2000 is
        {{2000, 1, 1, 0, 24, 0, 0}, false},
        {{2000, 1, 1, 0, 0, 60, 0}, false},
        {{2000, 1, 1, 0, 0, 0, 60}, false},
        {{2000, 1, 1, 0, -1, 0, 0}, false},
        {{1600, 12, 31, 0, 23, 59, 59}, false},
        {{30828, 1, 1, 0, 0, 0, 0}, false},
        {{30827, 12, 31, 0, 23, 59, 59}, true},
        {{2000, 1, 1, 99, 0, 0, 0}, true},  // the day of week is not looked at
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.desc.year << "-" << c.desc.month << "-" << c.desc.day
                                        << " " << c.desc.hour << ":" << c.desc.minute << ":"
                                        << c.desc.second);
        EXPECT_EQ(OsDescToFileTime(&c.desc) != 0, c.valid);
    }
}

TEST(OsTimeConvert, RecordArgumentIsRequired) {
    EXPECT_ASSERT(OsFileTimeToDesc(0, nullptr), "desc");
    EXPECT_ASSERT(OsFileTimeToLocalDesc(0, nullptr), "desc");
    EXPECT_ASSERT(OsDescToFileTime(nullptr), "desc");
}

TEST(OsTimeConvert, LocalTimeUsesTheOffsetInForceThen) {
    TestEnvGuard tz("TZ");
    setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);
    tzset();
    struct Case {
        OsTimeDesc utc;
        OsTimeDesc local;
    };
    const Case cases[] = {
        {{2000, 1, 1, 0, 3, 0, 0}, {1999, 12, 31, 5, 22, 0, 0}},  // standard time, -5 h
        {{2000, 7, 1, 0, 3, 0, 0}, {2000, 6, 30, 5, 23, 0, 0}},   // daylight time, -4 h
    };
    for (const Case& c : cases) {
        OsTimeDesc got{};
        OsFileTimeToLocalDesc(OsDescToFileTime(&c.utc), &got);
        EXPECT_EQ(got.year, c.local.year);
        EXPECT_EQ(got.month, c.local.month);
        EXPECT_EQ(got.day, c.local.day);
        EXPECT_EQ(got.dayOfWeek, c.local.dayOfWeek);
        EXPECT_EQ(got.hour, c.local.hour);
    }
    // West of Greenwich the first moments of 1601 have no earlier local
    // time to go to: they stay at the start instead of wrapping around.
    OsTimeDesc first{};
    OsFileTimeToLocalDesc(0, &first);
    EXPECT_EQ(first.year, 1601);
    EXPECT_EQ(first.month, 1);
    EXPECT_EQ(first.day, 1);
}

TEST(OsTimeConvert, SystemFileTimeIsNow) {
    uint64_t ft = ExeTimeGetFileTime();
    int64_t unixSeconds = int64_t(ft / 10000000) - 11644473600;
    EXPECT_LE(std::llabs(unixSeconds - int64_t(std::time(nullptr))), 2);
}

// ---------------------------------------------------------------------------
// Performance counter conversions: exact for counts whose product with the
// scale does not fit 64 bits.

TEST(OsPerfCounter, ConversionsAreExactForLargeCounts) {
    EXPECT_EQ(OsGetPerfFrequency(), 1000000000u);
    EXPECT_EQ(OsPerfCounterToUs(20000000000000ull), 2820130816u);  // 5.5 hours of ns
    EXPECT_EQ(OsPerfCounterToUs(UINT64_MAX), 1271310319u);
    EXPECT_EQ(OsPerfCounterToMs(UINT64_MAX), 4154504685u);
    EXPECT_EQ(OsPerfTicksScale(uint64_t(1) << 62, 1000, 3579545), 34232120u);
    EXPECT_EQ(OsPerfCounterToMs(1999999), 1u);
    uint64_t a = OsGetPerfCounter();
    uint64_t b = OsGetPerfCounter();
    EXPECT_GE(b, a);
}

// ---------------------------------------------------------------------------
// The millisecond clock, driven by a tick the test controls.

std::atomic<uint32_t> s_tick{0};  // the test's tick
uint32_t TestTick() {
    return s_tick.load();
}

thread_local uint32_t t_tick;  // each racing thread's own tick
uint32_t ThreadTick() {
    return t_tick;
}

class OsMsClock : public testing::Test {
protected:
    void TearDown() override { ExeTimeSetTickProc(nullptr); }
};

TEST_F(OsMsClock, FirstReadingWrapsWithin65536Ms) {
    const uint32_t ticks[] = {0,          1,          0x7F,       0x80,      0xFF,
                              0xFFFF,     0x10000,    0x12345678, 0x80000080, 0xFFFFFF7F,
                              0xFFFFFFFF, 0x0000FFFE, 0x0001FFFF};
    for (uint32_t t : ticks) {
        SCOPED_TRACE(testing::Message() << "tick " << std::hex << t);
        s_tick = t;
        ExeTimeSetTickProc(TestTick);
        uint32_t first = ExeTimeGetMs();
        EXPECT_EQ(ExeTimeChooseOffset(t) & 1, 1u);
        // 0x7FFF0000 or 0xFFFF0000 (bit 31 the inverse of bit 7 of the
        // tick) plus the tick's low 16 bits, give or take the offset's odd bit.
        uint32_t base = first - (t & 0xFFFF);
        uint32_t want = (t & 0x80) ? 0x7FFF0000u : 0xFFFF0000u;
        EXPECT_TRUE(base == want || base == want + 1) << std::hex << base;
        // The next 0x80000000 or 0 comes within 65,536 ms.
        uint32_t toCrossing = std::min(0x80000000u - first, 0u - first);
        EXPECT_LE(toCrossing, 65536u);
        // Later readings keep the offset chosen first.
        s_tick = t + 65536;
        EXPECT_EQ(ExeTimeGetMs() - first, 65536u);
    }
}

TEST_F(OsMsClock, ThreadsReadingFirstAtOnceAgreeOnTheOffset) {
    constexpr int THREADS = 8;
    for (int round = 0; round < 50; ++round) {
        ExeTimeSetTickProc(ThreadTick);
        std::atomic<int> ready{0};
        uint32_t offsets[THREADS];
        std::vector<std::thread> threads;
        for (int i = 0; i < THREADS; ++i) {
            threads.emplace_back([&, i] {
                // Neighbouring threads differ in bit 7 of their tick, so two
                // offsets chosen apart would differ by about 2^31.
                t_tick = 0x1000 + uint32_t(i) * 0x81 + uint32_t(round);
                ready.fetch_add(1);
                while (ready.load() < THREADS)
                    std::this_thread::yield();
                offsets[i] = ExeTimeGetMs() - t_tick;
            });
        }
        for (std::thread& t : threads)
            t.join();
        for (int i = 1; i < THREADS; ++i)
            ASSERT_EQ(offsets[i], offsets[0]) << "round " << round << " thread " << i;
    }
}

// ---------------------------------------------------------------------------
// The precise clock, stepped with counter and clock values of the test's
// choosing.

class OsPreciseClock : public testing::Test {
protected:
    static constexpr uint64_t FREQ = 1000000000;  // ns
    static constexpr uint64_t C0 = 1000000000000ull;
    static constexpr uint32_t M0 = 0xFFFFFE00u;  // wraps past 0 during the test
    ExeClock clock{FREQ, C0, M0, M0};

    // A reading at counterMs and tickMs after the start.
    uint32_t At(uint64_t counterMs, uint32_t tickMs, uint64_t extraTicks = 0) {
        return ExeClockGetMsAt(&clock, C0 + counterMs * 1000000 + extraTicks, M0 + tickMs) - M0;
    }
};

TEST_F(OsPreciseClock, FollowsTheCounterAndMovesItsBaseBySeconds) {
    EXPECT_EQ(At(50, 40, 999999), 50u);  // the counter's fraction of a ms is dropped
    EXPECT_EQ(At(1500, 1490), 1500u);
    EXPECT_EQ(clock.baseMs, M0 + 1000);
    EXPECT_EQ(clock.baseCounter, C0 + FREQ);
    EXPECT_EQ(At(2600, 2650), 2600u);
    EXPECT_EQ(At(2601, 2701), 2601u);  // 100 ms apart still counts as agreeing
}

TEST_F(OsPreciseClock, CounterJumpFallsBackToTheTickClock) {
    EXPECT_EQ(At(5000, 10), 10u);
    EXPECT_EQ(clock.baseMs, M0 + 10);
    EXPECT_EQ(clock.last, M0 + 10);
    // From the new base it follows the counter again.
    EXPECT_EQ(At(5020, 31), 30u);
}

TEST_F(OsPreciseClock, NeverRunsBackwards) {
    EXPECT_EQ(At(500, 450), 500u);
    // The counter jumps; the tick clock is behind the last result, which holds.
    EXPECT_EQ(At(5500, 460), 500u);
    EXPECT_EQ(At(5520, 490), 520u);
    // A counter that goes back is a jump too.
    EXPECT_EQ(At(0, 530), 530u);
}

TEST_F(OsPreciseClock, RealClockAgreesWithTheMsClock) {
    ExeClock real;
    ExeClockInit(&real);
    uint32_t previous = ExeClockGetMs(&real);
    for (int i = 0; i < 1000; ++i) {
        uint32_t now = ExeClockGetMs(&real);
        EXPECT_GE(int32_t(now - previous), 0);
        EXPECT_LE(std::abs(int32_t(now - ExeTimeGetMs())), 101);
        previous = now;
    }
}

// ---------------------------------------------------------------------------
// The user's time format.

TEST(OsTimeFormat, PicturesAndFlags) {
    struct Case {
        const char* strftime;
        const char* picture;
        uint32_t flags;
    };
    const Case cases[] = {
        {"%H:%M:%S", "HH:mm:ss", OS_TIME_FORMAT_24HOUR},
        {"%T", "HH:mm:ss", OS_TIME_FORMAT_24HOUR},
        {"%k:%M", "H:mm", OS_TIME_FORMAT_24HOUR},
        {"%I:%M:%S %p", "hh:mm:ss tt", OS_TIME_FORMAT_HH | OS_TIME_FORMAT_AMPM},
        {"%r", "hh:mm:ss tt", OS_TIME_FORMAT_HH | OS_TIME_FORMAT_AMPM},
        {"%l:%M %p", "h:mm tt", OS_TIME_FORMAT_AMPM},
        {"%-I:%M %P", "h:mm tt", OS_TIME_FORMAT_AMPM},
        {"%OH.%EM", "HH.mm", OS_TIME_FORMAT_24HOUR},
        {"%Hh%M", "HH'h'mm", OS_TIME_FORMAT_24HOUR},
        {"%H'%M %Z", "HH''mm ", OS_TIME_FORMAT_24HOUR},
        {"%p %I\xec\x8b\x9c", "tt hh\xec\x8b\x9c", OS_TIME_FORMAT_HH | OS_TIME_FORMAT_AMPM},
        {"%M:%S%", "mm:ss", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.strftime);
        char picture[80];
        OsTimeFormatFromStrftime(c.strftime, picture, sizeof picture);
        EXPECT_STREQ(picture, c.picture);
        EXPECT_EQ(OsTimeFormatFlags(picture), c.flags);
    }
    char small[5];
    OsTimeFormatFromStrftime("%H:%M:%S", small, sizeof small);
    EXPECT_STREQ(small, "HH:m");
}

TEST(OsTimeFormat, UserFormatComesFromTheLocale) {
    TestEnvGuard all("LC_ALL");
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(OsGetTimeFormatFlags(), OS_TIME_FORMAT_24HOUR);
}

}  // namespace
