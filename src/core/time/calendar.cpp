/*
 * Converts between nanoseconds counted from 2000-01-01 and calendar fields. Both directions go
 * through whole seconds since 1601 and day numbers since 1970, while the nanoseconds are carried
 * separately because file time counts in steps of 100 ns. ToCalendar splits a time into fields;
 * FromCalendar accepts fields outside their usual ranges, carries them over and limits the result
 * to the int64 range.
 */
#include "core/time/time.h"

#include <limits>

namespace Zelvarn::Time {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr int64_t kFileTimeUnitsPerSecond = 10'000'000;
// Days from 1601-01-01 (a Monday) to 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;

constexpr int32_t kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};

bool IsLeapYear(int64_t year) {
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

// Rounds down where the language rounds towards zero, for positive b: FloorDiv(-1, 12) is -1, not
// 0.
int64_t FloorDiv(int64_t a, int64_t b) {
    return a / b - (a % b < 0 ? 1 : 0);
}

// Days since 1970-01-01 of a proleptic Gregorian date, month 1-12 (H. Hinnant's method:
// years start in March so that the leap day ends them).
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day) {
    year -= month <= 2 ? 1 : 0;
    const int64_t era = FloorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    // Counts from 1 March. Month lengths from March on repeat every five months, 153 days in all:
    // April has index 1 and starts at day (153 + 2) / 5 = 31.
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // An era is 400 years or 146097 days, and the offset moves day 0 from 0000-03-01 to
    // 1970-01-01. For 2000-03-01: 5 * 146097 - 719468 = 11017.
    return era * 146097 + dayOfEra - 719468;
}

struct CivilDate {
    int64_t year;
    int32_t month;
    int32_t day;
};

CivilDate CivilFromDays(int64_t days) {
    days += 719468;
    const int64_t era = FloorDiv(days, 146097);
    const int64_t dayOfEra = days - era * 146097;
    // Takes out the leap days before dividing by 365. On the era's last day, 146096, this gives
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a year too many.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;  // 0 = March
    const int32_t day = static_cast<int32_t>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int32_t month = static_cast<int32_t>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    // January and February belong to the March-based year before, so they get one year back.
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int64_t SaturatingAdd(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    // A sum overflows only when both operands have the same sign, so the sign of b tells which
    // limit was passed.
    return b < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
}

}  // namespace

void ToCalendar(int64_t time, Calendar& calendar) {
    int64_t nanosecond = time % 1'000'000'000;
    // Keeps the fraction counting forwards: a time of -1 gives 999999999 in the second before.
    if (nanosecond < 0) nanosecond += 1'000'000'000;

    // Every time value maps into 1707..2292, so the FILETIME fields fit int32 easily.
    const int64_t seconds =
        static_cast<int64_t>(NanosecondsToFileTime(time)) / kFileTimeUnitsPerSecond;
    const int64_t days1601 = seconds / kSecondsPerDay;
    const int64_t secondOfDay = seconds % kSecondsPerDay;
    const CivilDate date = CivilFromDays(days1601 - kDaysFrom1601To1970);

    calendar.year = static_cast<int32_t>(date.year);
    calendar.month = date.month;
    calendar.day = date.day;
    calendar.hour = static_cast<int32_t>(secondOfDay / 3600);
    calendar.minute = static_cast<int32_t>(secondOfDay / 60 % 60);
    calendar.second = static_cast<int32_t>(secondOfDay % 60);
    calendar.nanosecond = static_cast<int32_t>(nanosecond);
    // Day 0 is a Monday and Sunday counts as 0, hence the 1. For 2000-01-01: (145731 + 1) % 7 = 6,
    // a Saturday.
    calendar.dayOfWeek = static_cast<int32_t>((days1601 + 1) % 7);
    calendar.dayOfYear = kDaysBeforeMonth[date.month - 1] + date.day - 1 +
                         (date.month > 2 && IsLeapYear(date.year) ? 1 : 0);
}

int64_t FromCalendar(const Calendar& calendar) {
    // int32 fields cannot overflow these int64 sums: the extremes stay below 2^57 seconds.
    const int64_t monthIndex = static_cast<int64_t>(calendar.month) - 1;
    // Month 0 has index -1, which becomes month 12 of the year before; month 13 becomes month 1 of
    // the next.
    const int64_t year = calendar.year + FloorDiv(monthIndex, 12);
    const int64_t month = monthIndex - FloorDiv(monthIndex, 12) * 12 + 1;
    // The day is added to the number of the month's first day, so day 0 is the last day of the
    // previous month.
    const int64_t days1970 =
        DaysFromCivil(year, month, 1) + (static_cast<int64_t>(calendar.day) - 1);
    const int64_t seconds1601 = (days1970 + kDaysFrom1601To1970) * kSecondsPerDay +
                                static_cast<int64_t>(calendar.hour) * 3600 +
                                static_cast<int64_t>(calendar.minute) * 60 + calendar.second;

    int64_t base;
    int64_t fileTime;
    if (seconds1601 < 0) {
        base = std::numeric_limits<int64_t>::min();
    } else if (__builtin_mul_overflow(seconds1601, kFileTimeUnitsPerSecond, &fileTime)) {
        base = std::numeric_limits<int64_t>::max();
    } else {
        base = FileTimeToNanoseconds(static_cast<uint64_t>(fileTime));
    }
    // Added last, so digits below 100 ns survive, and negative or oversized values carry into the
    // seconds.
    return SaturatingAdd(base, calendar.nanosecond);
}

}  // namespace Zelvarn::Time
