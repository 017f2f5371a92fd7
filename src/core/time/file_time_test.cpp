/*
 * Pins the conversion between 100-ns file times and signed nanoseconds from 2000 in both
 * directions, then chains the two. The tables sit on the edges: one unit either side of the epoch,
 * and the last file times before the result saturates.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "core/time/time.h"

namespace Zelvarn::Time {
namespace {

constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr uint64_t kEpoch = kFileTimeOf2000;

// 33677863631452241 is 92233720368547759 units before 2000; times 100 that passes INT64_MIN, so it
// saturates, while the next unit up still fits.
TEST(FileTimeToNanoseconds, ScalesFrom2000AndSaturatesAtBothEnds) {
    struct Case {
        uint64_t fileTime;
        int64_t time;
    } cases[] = {
        {kEpoch, 0},
        {kEpoch + 1, 100},
        {kEpoch - 1, -100},
        {116444736000000000, -946684800000000000},  // 1970-01-01
        {0, kMin},                                  // 1601-01-01
        {33677863631452241, kMin},
        {33677863631452242, -9223372036854775800},
        {218145304368547758, 9223372036854775800},
        {218145304368547759, kMax},
        {uint64_t{1} << 63, kMax},  // would be negative as a signed FILETIME
        {std::numeric_limits<uint64_t>::max(), kMax},
    };
    for (const Case& c : cases) EXPECT_EQ(FileTimeToNanoseconds(c.fileTime), c.time) << c.fileTime;
}

// Integer division truncates toward zero, so a negative remainder takes one more unit off: -101
// gives -1, then -2.
TEST(NanosecondsToFileTime, RoundsTowardMinusInfinity) {
    struct Case {
        int64_t time;
        uint64_t fileTime;
    } cases[] = {
        {0, kEpoch},
        {99, kEpoch},
        {100, kEpoch + 1},
        {-1, 125911583999999999},
        {-100, 125911583999999999},
        {-101, 125911583999999998},
        {kMin, 33677863631452241},
        {kMax, 218145304368547758},
    };
    for (const Case& c : cases) EXPECT_EQ(NanosecondsToFileTime(c.time), c.fileTime) << c.time;
}

// kMax is left out: it comes back as 9223372036854775800, since only the low end rounds onto a
// saturating file time.
TEST(NanosecondsToFileTime, RoundTripKeepsWhole100NsUnitsAndTheLowEnd) {
    const int64_t times[] = {
        0, 100, -100, 1200798847000000000, -9223372036854775800, 9223372036854775800};
    for (int64_t t : times) EXPECT_EQ(FileTimeToNanoseconds(NanosecondsToFileTime(t)), t) << t;
    // "Before" stays "before"; the finer units are dropped.
    EXPECT_EQ(FileTimeToNanoseconds(NanosecondsToFileTime(kMin)), kMin);
    EXPECT_EQ(FileTimeToNanoseconds(NanosecondsToFileTime(-1)), -100);
}

}  // namespace
}  // namespace Zelvarn::Time
