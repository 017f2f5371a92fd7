/*
 * Checks the exact text of a formatted log entry and of a timestamp, each with a table of inputs
 * and expected strings. The two are tested apart: the entry test supplies its timestamp as ready
 * text, and the timestamp test starts from nanosecond counts.
 */
#include "log/format_entry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "core/time/time.h"
#include "log/timestamp.h"

namespace hlvn::log {
namespace {

// Levels 6 and -1 lie just outside the letter table on either side and must give '?'.
TEST(FormatEntry, LetterTimeSourceThreadMessageAndOptionalFile) {
    struct Case {
        int level;
        const char* file;
        int line;
        const char* text;
    } cases[] = {
        {0, "", 0, "N 2026-12-18 01:45:01.000250 [Main] {42} hello"},
        {1, "", 7, "D 2026-12-18 01:45:01.000250 [Main] {42} hello"},  // line without file
        {2, "", 0, "I 2026-12-18 01:45:01.000250 [Main] {42} hello"},
        {3, "", 0, "W 2026-12-18 01:45:01.000250 [Main] {42} hello"},
        {4, "", 0, "E 2026-12-18 01:45:01.000250 [Main] {42} hello"},
        {5, "", 0, "F 2026-12-18 01:45:01.000250 [Main] {42} hello"},
        {2, "x", 3, "I 2026-12-18 01:45:01.000250 [Main] {42} hello (x:3)"},
        {6, "", 0, "? 2026-12-18 01:45:01.000250 [Main] {42} hello"},
        {-1, "", 0, "? 2026-12-18 01:45:01.000250 [Main] {42} hello"},
    };
    for (const Case& c : cases) {
        Entry entry;
        entry.source = "Main";
        entry.timestamp = "2026-12-18 01:45:01.000250";
        entry.level = c.level;
        entry.file = c.file;
        entry.line = c.line;
        entry.message = "hello";
        // Not 0, so that it would show up in the text if it were ever written.
        entry.context = 99;
        entry.thread = "42";
        std::ostringstream out;
        FormatEntry(entry, out);
        EXPECT_EQ(out.str(), c.text) << c.level;
    }
}

TEST(FormatTimestamp, UtcFieldsZeroPaddedWithMicroseconds) {
    // The last 250'999 nanoseconds must come out as 000250: digits below a microsecond are cut
    // off, where rounding would give 000251.
    Zelvarn::Time::Calendar stamp{2026, 12, 18, 1, 45, 1, 250'999, 0, 0};
    struct Case {
        int64_t time;
        const char* text;
    } cases[] = {
        {0, "2000-01-01 00:00:00.000000"},
        {999, "2000-01-01 00:00:00.000000"},  // below a microsecond
        {1'000, "2000-01-01 00:00:00.000001"},
        {-1, "1999-12-31 23:59:59.999999"},
        {Zelvarn::Time::FromCalendar(stamp), "2026-12-18 01:45:01.000250"},
        {INT64_MAX, "2292-04-10 23:47:16.854775"},
        {INT64_MIN, "1707-09-22 00:12:43.145224"},
    };
    // The -1 case shows that times before 2000 round down to the earlier microsecond; cutting
    // towards zero would give midnight of 2000 instead.
    for (const Case& c : cases) {
        char out[kTimestampSize];
        FormatTimestamp(c.time, out);
        EXPECT_STREQ(out, c.text) << c.time;
    }
}

}  // namespace
}  // namespace hlvn::log
