/*
 * Checks the time formatters by reading each coded string back into its text id and parameters, so
 * no translated text is needed. Fixed cases cover the clock flags, durations, units and month
 * names. A table of calendar fields then drives the date and clock functions through three time
 * zones, with TZ switched for each row and put back at the end.
 */
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/os/win32/exe/time.h"
#include "base/rtl/time.h"
#include "qv/const/consttest.h"
#include "qv/const/consttime.h"

namespace {

using ConstTime = ConstTextFixture;
using Texts = std::map<uint32_t, std::u16string>;

// The cases built with this pass CONST_TIME_UTC, so the expected hours do not depend on the
// machine's time zone.
uint64_t Utc(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second = 0) {
    OsTimeDesc desc{year, month, day, 0, hour, minute, second};
    return OsDescToFileTime(&desc);
}

TEST_F(ConstTime, TimeOfDayByFlags) {
    struct Case {
        int32_t hour, minute;
        uint32_t flags;
        uint32_t textId;
        std::u16string hourText, minuteText;
        uint32_t amPm;
    };
    const uint32_t UTC = CONST_TIME_UTC;
    // Midnight and noon are the edges: both show 12 on the 12-hour clock and differ only in am/pm.
    // Rows without CONST_TIME_AMPM still expect an am/pm id, since the parameter is always sent.
    const Case cases[] = {
        {0, 5, CONST_TIME_AMPM | UTC, 1634, u"12", u"05", 1632},
        {0, 5, CONST_TIME_24HOUR | CONST_TIME_TWO_DIGIT | UTC, 100275, u"00", u"05", 1632},
        {0, 5, CONST_TIME_24HOUR | UTC, 100275, u"0", u"05", 1632},
        {11, 59, UTC, 100275, u"11", u"59", 1632},
        {12, 0, CONST_TIME_AMPM | UTC, 1634, u"12", u"00", 1633},
        {13, 7, CONST_TIME_AMPM | UTC, 1634, u"1", u"07", 1633},
        {13, 7, CONST_TIME_TWO_DIGIT | UTC, 100275, u"01", u"07", 1633},
        {23, 45, CONST_TIME_24HOUR | UTC, 100275, u"23", u"45", 1633},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hour * 100 + c.minute);
        ConstSegment time = ConstRead(ConstTimeFormatTime(Utc(2024, 6, 1, c.hour, c.minute), c.flags));
        EXPECT_EQ(time.id, c.textId);
        // Whole maps are compared, so a surplus parameter fails as well as a wrong one.
        EXPECT_EQ(time.texts, (Texts{{7, c.hourText}, {8, c.minuteText}}));
        EXPECT_EQ(time.nested, (std::map<uint32_t, uint32_t>{{12, c.amPm}}));
    }
    EXPECT_ASSERT(ConstTimeFormatTime(0, CONST_TIME_24HOUR | CONST_TIME_AMPM), "!showAmPm || !use24");
}

TEST_F(ConstTime, Durations) {
    struct Case {
        uint32_t seconds, textId;
        Texts texts;
    };
    // 3599 and 3600 straddle the change of text, where parameter 7, the hours, first appears;
    // 360061 shows that hours may grow past two digits.
    const Case cases[] = {
        {0, 31896, {{8, u"00"}, {9, u"00"}}},
        {59, 31896, {{8, u"00"}, {9, u"59"}}},
        {3599, 31896, {{8, u"59"}, {9, u"59"}}},
        {3600, 31895, {{7, u"01"}, {8, u"00"}, {9, u"00"}}},
        {360061, 31895, {{7, u"100"}, {8, u"01"}, {9, u"01"}}},
    };
    for (const Case& c : cases) {
        ConstSegment duration = ConstRead(ConstTimeFormatDuration(c.seconds));
        EXPECT_EQ(duration.id, c.textId) << c.seconds;
        EXPECT_EQ(duration.texts, c.texts) << c.seconds;
    }
}

TEST_F(ConstTime, ElapsedHoursAndMonths) {
    struct Case {
        uint64_t seconds, count;
        uint32_t unitText;
    };
    // The unit names have consecutive ids in unit order, 1636 for seconds to 1642 for years. 59
    // and 60 straddle the first change of unit.
    const Case cases[] = {
        {59, 59, 1636}, {60, 1, 1637}, {7200, 2, 1638}, {86400 * 3, 3, 1639},
        {86400 * 14, 2, 1640}, {2629744 * 5, 5, 1641}, {31556926, 1, 1642},
    };
    for (const Case& c : cases) {
        ConstSegment elapsed = ConstRead(ConstTimeFormatElapsed(c.seconds));
        EXPECT_EQ(elapsed.id, 1635u);
        EXPECT_EQ(elapsed.numbers, (std::map<uint32_t, uint64_t>{{1, c.count}})) << c.seconds;
        EXPECT_EQ(elapsed.nested, (std::map<uint32_t, uint32_t>{{10, c.unitText}})) << c.seconds;
    }
    // Unit 7 is the first index past the seven unit names.
    EXPECT_ASSERT(ConstTimeFormatElapsedDesc(TimeUnitCount{7, 1}),
                  "simpleElapsedDesc.timeUnit < arrsize(s_unitStrs)");

    // The extra 59 seconds must not round the 25 minutes up.
    ConstSegment hm = ConstRead(ConstTimeFormatHoursMinutes(3 * 3600 + 25 * 60 + 59));
    EXPECT_EQ(hm.id, 59835u);
    EXPECT_EQ(hm.numbers, (std::map<uint32_t, uint64_t>{{1, 3}, {2, 25}}));
    EXPECT_EQ(hm.nested, (std::map<uint32_t, uint32_t>{{10, 1638}, {11, 1637}}));

    // Each table is probed at both ends, which catches a shift by one: ids 1606 to 1617 in the
    // first, 1618 to 1629 in the second.
    EXPECT_EQ(ConstRead(ConstTimeGetMonthName(1, false)).id, 1606u);
    EXPECT_EQ(ConstRead(ConstTimeGetMonthName(12, false)).id, 1617u);
    EXPECT_EQ(ConstRead(ConstTimeGetMonthName(1, true)).id, 1618u);
    EXPECT_EQ(ConstRead(ConstTimeGetMonthName(12, true)).id, 1629u);
    EXPECT_ASSERT(ConstTimeGetMonthName(0, false), "month");
    // Both tables share one bounds check, so the message names s_monthStr here too.
    EXPECT_ASSERT(ConstTimeGetMonthName(13, true), "month < arrsize(s_monthStr)");
}

// Calendar fields that tools/consttime_table.py took from Python's datetime
// and zoneinfo: UTC, New York (an hour of daylight saving) and Lord Howe
// Island (half an hour), across their changes.
struct Row {
    std::string zone;
    uint64_t fileTime;
    uint32_t year, month, day, dayOfWeek, hour, minute;
};

std::vector<Row> ReadTable() {
    std::ifstream in(TestDataPath("qv/const/testdata/time_table.txt"));
    std::vector<Row> rows;
    // Reading stops at the first row that does not parse, and a file that cannot be opened yields
    // no rows; the caller's row count catches both.
    for (Row r; in >> r.zone >> r.fileTime >> r.year >> r.month >> r.day >> r.dayOfWeek >> r.hour >> r.minute;)
        rows.push_back(r);
    return rows;
}

// Restores the process's time zone after the guard has put TZ back.
struct TzRestore {
    ~TzRestore() { tzset(); }
};

TEST_F(ConstTime, DatesAndTimesInThreeZones) {
    std::vector<Row> rows = ReadTable();
    ASSERT_EQ(rows.size(), 165u);
    // Maps a file time to its UTC row. The pointers lead into rows, which must not change size
    // while they are in use.
    std::map<uint64_t, const Row*> utc;
    for (const Row& r : rows)
        if (r.zone == "UTC")
            utc[r.fileTime] = &r;
    // Declared before the guard so that it is destroyed after it: TZ is put back first, then tzset
    // reads it. The other order would leave the C library in the last row's zone.
    TzRestore restore;
    TestEnvGuard guard("TZ");
    for (const Row& r : rows) {
        SCOPED_TRACE(r.zone + " " + std::to_string(r.fileTime));
        setenv("TZ", r.zone.c_str(), 1);
        // Changing TZ alone is not enough; tzset makes the C library take up the new zone before
        // the local conversions below.
        tzset();
        ConstSegment date = ConstRead(ConstTimeFormatLongDate(r.fileTime));
        EXPECT_EQ(date.id, 1631u);
        EXPECT_EQ(date.numbers, (std::map<uint32_t, uint64_t>{{2, r.day}, {4, r.year}}));
        // Weekday 0 has id 1592, while months count from 1, so January is 1605 + 1 = 1606.
        EXPECT_EQ(date.nested, (std::map<uint32_t, uint32_t>{{10, 1592 + r.dayOfWeek}, {12, 1605 + r.month}}));
        for (bool longForm : {true, false}) {
            ConstSegment shortDate = ConstRead(ConstTimeFormatDate(r.fileTime, longForm));
            EXPECT_EQ(shortDate.id, longForm ? 1630u : 61774u);
            // Here the month is plain number 3, not a nested name as in the long date.
            EXPECT_EQ(shortDate.numbers, (std::map<uint32_t, uint64_t>{{2, r.day}, {3, r.month}, {4, r.year}}));
        }
        char hour[4], minute[4];
        std::snprintf(hour, sizeof hour, "%02u", r.hour);
        std::snprintf(minute, sizeof minute, "%02u", r.minute);
        ConstSegment local = ConstRead(ConstTimeFormatTime(r.fileTime, CONST_TIME_24HOUR | CONST_TIME_TWO_DIGIT));
        EXPECT_EQ(local.texts, (Texts{{7, TestWide(hour)}, {8, TestWide(minute)}}));
        // With the UTC flag the zone does not matter.
        const Row& u = *utc.at(r.fileTime);
        // The UTC hour is expected without a leading zero, as CONST_TIME_TWO_DIGIT is not passed:
        // 0 gives 12 and 15 gives 3.
        std::snprintf(hour, sizeof hour, "%u", u.hour % 12 ? u.hour % 12 : 12);
        ConstSegment inUtc = ConstRead(ConstTimeFormatTime(r.fileTime, CONST_TIME_AMPM | CONST_TIME_UTC));
        EXPECT_EQ(inUtc.texts.at(7), TestWide(hour));
        EXPECT_EQ(inUtc.nested.at(12), u.hour > 11 ? 1633u : 1632u);
    }
}

}  // namespace
