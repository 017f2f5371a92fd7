/*
 * Tests both calendar conversions against a table of edge dates, against pairs of equivalent field
 * values, at the limits of the range and against the C library on random times. The table gives
 * the absolute values; the carry-over cases only compare two results of FromCalendar with each
 * other and so lean on it. Times are nanoseconds from 2000-01-01, which makes zero the first row.
 */
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>
#include <limits>
#include <random>
#include <tuple>

#include "core/time/time.h"

namespace Zelvarn::Time {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kSecond = 1'000'000'000;

// A tuple compares all nine fields in one expectation.
auto Fields(const Calendar& c) {
    return std::make_tuple(c.year, c.month, c.day, c.hour, c.minute, c.second, c.nanosecond,
                           c.dayOfWeek, c.dayOfYear);
}

// Day of week and day of year stay 0, as FromCalendar does not read them.
Calendar Date(int32_t year, int32_t month, int32_t day, int32_t hour = 0, int32_t minute = 0,
              int32_t second = 0, int32_t nanosecond = 0) {
    return {year, month, day, hour, minute, second, nanosecond, 0, 0};
}

struct Edge {
    int64_t time;
    Calendar calendar;  // with day of week and day of year
};

// Day of week counts from Sunday as 0 and day of year from 0, so 1 January 2000 is a Saturday, 6,
// on day 0. The rows sit on both sides of zero, around the end of February in leap years (2000,
// 1960) and in century years without a leap day (1900, 2100), at 2^31 seconds after 1970 in
// January 2038, and at both ends of int64. Noon on 29 February 2000 is 59.5 days, or 5140800
// seconds.
const Edge kEdges[] = {
    {0, {2000, 1, 1, 0, 0, 0, 0, 6, 0}},
    {-1, {1999, 12, 31, 23, 59, 59, 999999999, 5, 364}},
    {-kSecond, {1999, 12, 31, 23, 59, 59, 0, 5, 364}},
    {-kSecond - 1, {1999, 12, 31, 23, 59, 58, 999999999, 5, 364}},
    {5140800000000000, {2000, 2, 29, 12, 0, 0, 0, 2, 59}},
    {5184000000000000, {2000, 3, 1, 0, 0, 0, 0, 3, 60}},
    {31622399000000000, {2000, 12, 31, 23, 59, 59, 0, 0, 365}},
    {3160771200000000000, {2100, 2, 28, 0, 0, 0, 0, 0, 58}},
    {3160857600000000000, {2100, 3, 1, 0, 0, 0, 0, 1, 59}},
    {1200798847000000000, {2038, 1, 19, 3, 14, 7, 0, 2, 18}},
    {1200798848000000000, {2038, 1, 19, 3, 14, 8, 0, 2, 18}},
    {-946684800000000000, {1970, 1, 1, 0, 0, 0, 0, 4, 0}},
    {-1257206400000000000, {1960, 2, 29, 0, 0, 0, 0, 1, 59}},
    {-3150662400000000000, {1900, 2, 28, 0, 0, 0, 0, 3, 58}},
    {-3150576000000000000, {1900, 3, 1, 0, 0, 0, 0, 4, 59}},
    {788918400000000000, {2024, 12, 31, 0, 0, 0, 0, 2, 365}},
    {kMax, {2292, 4, 10, 23, 47, 16, 854775807, 0, 100}},
    {kMin, {1707, 9, 22, 0, 12, 43, 145224192, 4, 264}},
};

TEST(ToCalendar, EdgeDates) {
    for (const Edge& e : kEdges) {
        Calendar c{};
        ToCalendar(e.time, c);
        EXPECT_EQ(Fields(c), Fields(e.calendar)) << e.time;
    }
}

// The lowest time cannot come back: its whole second, -9223372037, lies below the int64 range in
// nanoseconds. The base is therefore limited to the minimum, and adding the 145224192 nanoseconds
// would end above the starting time.
TEST(FromCalendar, EdgeDatesRoundTrip) {
    for (const Edge& e : kEdges) {
        // The first second of the range is itself saturated (see SaturatesOutsideTheRange).
        if (e.time == kMin) continue;
        EXPECT_EQ(FromCalendar(e.calendar), e.time) << e.time;
    }
}

TEST(FromCalendar, IgnoresDayOfWeekAndDayOfYear) {
    // The true values for this date are 3 and 60; the wrong ones given here must not change the
    // result.
    EXPECT_EQ(FromCalendar({2000, 3, 1, 0, 0, 0, 0, 6, 200}), 5184000000000000);
}

TEST(FromCalendar, FieldsOutsideTheirRangesCarryOver) {
    // Months carry into years in both directions: month -11 has index -12, exactly one year back,
    // so it is January 1999, while month -12 has index -13 and lands in December 1998. Days,
    // hours, minutes, seconds and nanoseconds carry by plain addition.
    struct Case {
        Calendar given;
        Calendar same;
    } cases[] = {
        {Date(2000, 13, 1), Date(2001, 1, 1)},
        {Date(2000, 0, 1), Date(1999, 12, 1)},
        {Date(2000, -11, 1), Date(1999, 1, 1)},
        {Date(2000, -12, 1), Date(1998, 12, 1)},
        {Date(2000, 3, 0), Date(2000, 2, 29)},
        {Date(2100, 3, 0), Date(2100, 2, 28)},
        {Date(2100, 2, 29), Date(2100, 3, 1)},
        {Date(2000, 4, 31), Date(2000, 5, 1)},
        {Date(2000, 1, 32), Date(2000, 2, 1)},
        {Date(2000, 1, 1, 24), Date(2000, 1, 2)},
        {Date(2000, 1, 1, 0, 60), Date(2000, 1, 1, 1)},
        {Date(2000, 1, 1, 0, 0, 60), Date(2000, 1, 1, 0, 1)},
        {Date(2000, 1, 1, 0, 0, -1), Date(1999, 12, 31, 23, 59, 59)},
        {Date(2000, 1, 1, 0, 0, 0, 1'000'000'000), Date(2000, 1, 1, 0, 0, 1)},
        {Date(2000, 1, 1, 0, 0, 0, -1), Date(1999, 12, 31, 23, 59, 59, 999999999)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FromCalendar(c.given), FromCalendar(c.same))
            << c.given.year << "-" << c.given.month << "-" << c.given.day << " " << c.given.hour
            << ":" << c.given.minute << ":" << c.given.second << "." << c.given.nanosecond;
    }
}

TEST(FromCalendar, SaturatesOutsideTheRange) {
    // Second 44 on 22 September 1707 is the first whole second in range. Taking 854775808 ns from
    // it gives exactly the minimum without overflow, and one more is held there. At the upper end
    // 854775807 ns after second 16 is exactly the maximum. The rows with extreme int32 fields
    // check that the sums in between do not overflow.
    struct Case {
        Calendar calendar;
        int64_t time;
    } cases[] = {
        {Date(1601, 1, 1), kMin},
        {Date(1600, 12, 31), kMin},
        {Date(1707, 9, 22, 0, 12, 43), kMin},
        {Date(1707, 9, 22, 0, 12, 44), -9223372036000000000},
        {Date(1707, 9, 22, 0, 12, 44, -854775808), kMin},
        {Date(1707, 9, 22, 0, 12, 44, -854775809), kMin},
        {Date(2292, 4, 10, 23, 47, 16, 854775807), kMax},
        {Date(2292, 4, 10, 23, 47, 16, 854775808), kMax},
        {Date(2292, 4, 10, 23, 47, 17), kMax},
        {Date(30827, 12, 31), kMax},
        {Date(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
              std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
              std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max(),
              std::numeric_limits<int32_t>::max()),
         kMax},
        {Date(std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
              std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::min(),
              std::numeric_limits<int32_t>::min()),
         kMin},
        // The nanoseconds are added to the saturated value.
        {Date(1500, 1, 1, 0, 0, 0, 5), kMin + 5},
        {Date(3000, 1, 1, 0, 0, 0, -5), kMax - 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FromCalendar(c.calendar), c.time)
            << c.calendar.year << " " << c.calendar.nanosecond;
}

// The C library's calendar is an independent reference over the whole range.
TEST(ToCalendar, AgreesWithTheCLibraryAndRoundTrips) {
    // The fixed seed gives the same times on each run, and using all 64 bits covers both signs and
    // the whole range.
    std::mt19937_64 random(2000);
    for (int i = 0; i < 20000; ++i) {
        const int64_t t = static_cast<int64_t>(random());
        Calendar c{};
        ToCalendar(t, c);

        int64_t seconds = t / kSecond;
        // Division rounds towards zero, so a negative time with a fraction needs one second less:
        // -1 ns belongs to second -1, with 999999999 ns left over.
        if (t % kSecond < 0) --seconds;
        // 946684800 seconds lie between the starts of 1970 and 2000.
        const time_t unixSeconds = static_cast<time_t>(seconds + 946684800);
        tm expected{};
        ASSERT_NE(gmtime_r(&unixSeconds, &expected), nullptr);
        // The library counts years from 1900 and months from 0, so both are shifted; its day of
        // week and day of year already count as Calendar does. ASSERT stops at the first mismatch
        // instead of reporting thousands.
        ASSERT_EQ(Fields(c),
                  std::make_tuple(expected.tm_year + 1900, expected.tm_mon + 1, expected.tm_mday,
                                  expected.tm_hour, expected.tm_min, expected.tm_sec,
                                  static_cast<int32_t>(t - seconds * kSecond), expected.tm_wday,
                                  expected.tm_yday))
            << t;
        // The lowest second of the range saturates on the way back.
        if (seconds >= -9223372036) {
            ASSERT_EQ(FromCalendar(c), t) << t;
        }
    }
}

}  // namespace
}  // namespace Zelvarn::Time
