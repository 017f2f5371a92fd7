#pragma once

#include <cstdint>

// The program's time value: signed nanoseconds since 2000-01-01 00:00:00 UTC. INT64_MIN and
// INT64_MAX stand for "before" and "after" the range the value can hold.
namespace Zelvarn::Time {

// FILETIME (100-ns units since 1601-01-01 UTC) of 2000-01-01 00:00:00 UTC.
inline constexpr uint64_t kFileTimeOf2000 = 125911584000000000;

struct Calendar {
    int32_t year;
    int32_t month;  // 1-12
    int32_t day;    // 1-31
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t nanosecond;  // 0..999999999
    int32_t dayOfWeek;   // 0 = Sunday
    int32_t dayOfYear;   // 0-based
};

// Saturates: INT64_MIN up to 1707-09-22 00:12:43.1452241, INT64_MAX after
// 2292-04-10 23:47:16.8547758.
int64_t FileTimeToNanoseconds(uint64_t fileTime);
// Rounds toward minus infinity to whole 100-ns units.
uint64_t NanosecondsToFileTime(int64_t time);

// Wall-clock time: the performance counter anchored once to the system time, or the system
// time itself when the counter cannot be trusted.
int64_t Now();

// The 32-bit millisecond tick extended to 64 bits across its wraps. It notices a wrap only
// when it is called at least once in every 49.7 days.
uint64_t TickCount64();

// Monotonic readers from an arbitrary origin.
int64_t TickNanoseconds();
int64_t TickMicroseconds();
int64_t TickMilliseconds();
int64_t TickSeconds();

// UTC fields of a time value.
void ToCalendar(int64_t time, Calendar& calendar);
// The time value of year..nanosecond; day of week and day of year are not read. Fields outside
// their ranges carry over as on a proleptic calendar (month 13 is January of the next year,
// day 0 the last day of the month before, second -1 the last second of the day before);
// results outside the representable range saturate.
int64_t FromCalendar(const Calendar& calendar);

// Frees the clock state; the next reader creates (and anchors) it again.
void Shutdown();

}  // namespace Zelvarn::Time
