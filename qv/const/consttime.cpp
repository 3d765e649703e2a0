/*
 * Turns file times and counts of seconds into coded strings: the text id of a format plus numbered
 * parameters, which hold numbers, literal digits or the coded text of a name. The date and clock
 * functions get their fields through Calendar, while durations are split by integer division.
 * Month, weekday and unit names come as text ids from the generated tables. A month, weekday or
 * unit outside its table asserts before the lookup.
 */
#include "qv/const/consttime.h"

#include <iterator>

#include "base/os/win32/exe/errdump/errassert.h"
#include "base/os/win32/exe/time.h"
#include "base/rtl/str.h"
#include "base/rtl/time.h"
#include "engine/text/text.h"

namespace {

#include "qv/const/tool/daystr.inc"
#include "qv/const/tool/monthstr.inc"
#include "qv/const/tool/monthstr2.inc"
#include "qv/const/tool/unitstr.inc"

// The texts the formats are made of.
constexpr uint32_t TEXT_LONG_DATE = 1631;      // weekday, day, month, year
constexpr uint32_t TEXT_DATE_LONG = 1630;      // day, month, year
constexpr uint32_t TEXT_DATE_SHORT = 61774;
constexpr uint32_t TEXT_DURATION_HOURS = 31895;
constexpr uint32_t TEXT_DURATION = 31896;
constexpr uint32_t TEXT_ELAPSED = 1635;
constexpr uint32_t TEXT_HOURS_MINUTES = 59835;
constexpr uint32_t TEXT_TIME_AMPM = 1634;
constexpr uint32_t TEXT_TIME = 100275;
constexpr uint32_t TEXT_AM = 1632;
constexpr uint32_t TEXT_PM = 1633;
constexpr unsigned UNIT_MINUTES = 1, UNIT_HOURS = 2;

// "%02u" or "%u" of a number, as the literal parameter of a coded string.
struct Digits {
    // Room for the largest value, 4294967295, which takes ten characters and a terminator. The
    // object must outlive the call that is given its text.
    char16_t text[12];
    Digits(uint32_t value, bool twoDigits) {
        StrPrintf(text, std::size(text), twoDigits ? u"%02u" : u"%u", value);
    }
};

void Calendar(uint64_t fileTime, bool utc, OsTimeDesc* desc) {
    if (utc)
        OsFileTimeToDesc(fileTime, desc);
    else
        OsFileTimeToLocalDesc(fileTime, desc);
}

// Entry 0 is refused, so months 1 to 12 index the table directly; taking the array by reference
// lets std::size bound the lookup.
const char16_t* MonthName(uint32_t month, const uint32_t (&table)[13]) {
    ASSERT_TEXT(month, "month");
    ASSERT_TEXT(month < std::size(table), "month < arrsize(s_monthStr)");
    return TextBuildCodedId(table[month]);
}

}  // namespace

const char16_t* ConstTimeFormatLongDate(uint64_t fileTime) {
    OsTimeDesc desc;
    Calendar(fileTime, false, &desc);
    ASSERT_TEXT(uint32_t(desc.dayOfWeek) < std::size(s_dayStr), "dayOfWeek < arrsize(s_dayStr)");
    const char16_t* month = MonthName(uint32_t(desc.month), s_monthStr);
    return TextBuildCoded(TEXT_LONG_DATE, {{TEXT_PARAM_CODED1, TextBuildCodedId(s_dayStr[desc.dayOfWeek])},
                                           {2, desc.day},
                                           {TEXT_PARAM_CODED3, month},
                                           {4, desc.year}});
}

const char16_t* ConstTimeFormatDate(uint64_t fileTime, bool longForm) {
    OsTimeDesc desc;
    Calendar(fileTime, false, &desc);
    return TextBuildCoded(longForm ? TEXT_DATE_LONG : TEXT_DATE_SHORT,
                          {{2, desc.day}, {3, desc.month}, {4, desc.year}});
}

const char16_t* ConstTimeFormatDuration(uint32_t seconds) {
    // 360061 seconds leave 61 after the whole hours, which gives 01 minutes and 01 seconds. Two
    // digits is a minimum width, so the 100 hours still print in full.
    Digits minutes(seconds % 3600 / 60, true), secs(seconds % 60, true);
    if (seconds / 3600 == 0)
        return TextBuildCoded(TEXT_DURATION, {{8, minutes.text}, {TEXT_PARAM_STR3, secs.text}});
    Digits hours(seconds / 3600, true);
    return TextBuildCoded(TEXT_DURATION_HOURS,
                          {{TEXT_PARAM_STR1, hours.text}, {8, minutes.text}, {TEXT_PARAM_STR3, secs.text}});
}

const char16_t* ConstTimeFormatElapsedDesc(const TimeUnitCount& simpleElapsedDesc) {
    ASSERT_TEXT(simpleElapsedDesc.unit < std::size(s_unitStrs),
                "simpleElapsedDesc.timeUnit < arrsize(s_unitStrs)");
    return TextBuildCoded(TEXT_ELAPSED, {{TEXT_PARAM_NUM1, simpleElapsedDesc.count},
                                         {TEXT_PARAM_CODED1, TextBuildCodedId(s_unitStrs[simpleElapsedDesc.unit])}});
}

const char16_t* ConstTimeFormatElapsed(uint64_t seconds) {
    TimeUnitCount desc;
    // 7200 seconds become a count of 2 in unit 2, the hours.
    TimeGetLargestUnit(seconds, &desc);
    return ConstTimeFormatElapsedDesc(desc);
}

const char16_t* ConstTimeFormatHoursMinutes(uint32_t seconds) {
    // Hours do not roll over into days and leftover seconds are dropped: 90059 gives 25 hours and
    // 0 minutes.
    return TextBuildCoded(TEXT_HOURS_MINUTES, {{TEXT_PARAM_NUM1, seconds / 3600},
                                               {TEXT_PARAM_CODED1, TextBuildCodedId(s_unitStrs[UNIT_HOURS])},
                                               {2, seconds % 3600 / 60},
                                               {11, TextBuildCodedId(s_unitStrs[UNIT_MINUTES])}});
}

const char16_t* ConstTimeGetMonthName(unsigned month, bool secondTable) {
    return MonthName(month, secondTable ? s_monthStr2 : s_monthStr);
}

const char16_t* ConstTimeFormatTime(uint64_t fileTime, uint32_t flags) {
    bool use24 = flags & CONST_TIME_24HOUR, showAmPm = flags & CONST_TIME_AMPM;
    ASSERT_TEXT(!showAmPm || !use24, "!showAmPm || !use24");
    OsTimeDesc desc;
    Calendar(fileTime, flags & CONST_TIME_UTC, &desc);
    uint32_t hourOfDay = uint32_t(desc.hour);
    // The 12-hour clock has no hour 0: hours 0 and 12 both leave remainder 0 and show as 12, while
    // 13 shows as 1.
    uint32_t hour = use24 ? hourOfDay : (hourOfDay % 12 ? hourOfDay % 12 : 12);
    Digits hourText(hour, flags & CONST_TIME_TWO_DIGIT), minute(uint32_t(desc.minute), true);
    // The am/pm parameter goes along with either text. It is chosen from hourOfDay because the
    // 12-hour value no longer tells noon from midnight.
    return TextBuildCoded(showAmPm ? TEXT_TIME_AMPM : TEXT_TIME,
                          {{TEXT_PARAM_STR1, hourText.text},
                           {8, minute.text},
                           {TEXT_PARAM_CODED3, TextBuildCodedId(hourOfDay > 11 ? TEXT_PM : TEXT_AM)}});
}
