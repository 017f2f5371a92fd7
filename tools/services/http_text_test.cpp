/*
 * Runs the range, date, response start and path functions on fixed inputs and compares the results
 * with literal values. The tests share no state, so their order does not matter. Where a table
 * drives the test, a new case is one more row.
 */
#include "http_text.h"

#include <gtest/gtest.h>

namespace services {
namespace {

// Both ends of a range are included, so the last byte of a 1000-byte file is 999. "bytes=-100"
// asks for the final 100 bytes, 1000 - 100 = 900 to 999, and a suffix longer than the file starts
// at 0.
TEST(ParseRange, SingleByteRanges) {
    struct Case {
        const char* header;
        uint64_t size;
        RangeAnswer answer;
        uint64_t first, last;
    } cases[] = {
        {"bytes=100-199", 1000, RangeAnswer::kPart, 100, 199},
        {"bytes=900-2000", 1000, RangeAnswer::kPart, 900, 999},  // clamped to the end
        {"bytes=10-", 1000, RangeAnswer::kPart, 10, 999},
        {"bytes=-100", 1000, RangeAnswer::kPart, 900, 999},
        {"bytes=-5000", 1000, RangeAnswer::kPart, 0, 999},
        {"bytes=1000-1001", 1000, RangeAnswer::kUnsatisfiable, 0, 0},
        {"bytes=-0", 1000, RangeAnswer::kUnsatisfiable, 0, 0},
        {"bytes=5-4", 1000, RangeAnswer::kWhole, 0, 0},
        {"bytes=1-2,5-6", 1000, RangeAnswer::kWhole, 0, 0},
        {"items=1-2", 1000, RangeAnswer::kWhole, 0, 0},
        {"bytes=x-2", 1000, RangeAnswer::kWhole, 0, 0},
    };
    for (const Case& c : cases) {
        ByteRange range{0, 0};
        ASSERT_EQ(ParseRange(c.header, c.size, &range), c.answer) << c.header;
        // The range is compared for kPart alone; the zeros in the other rows are fillers.
        if (c.answer == RangeAnswer::kPart) {
            EXPECT_EQ(range.first, c.first) << c.header;
            EXPECT_EQ(range.last, c.last) << c.header;
        }
    }
}

TEST(HttpDate, FormatsAndParsesTheFixedForm) {
    EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
    EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    // The older date form with the full weekday name is refused, as is an unknown month.
    EXPECT_FALSE(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"));
    EXPECT_FALSE(ParseHttpDate("Sun, 06 Xyz 1994 08:49:37 GMT"));
}

TEST(ResponseStart, StatusLineWithReasonServerAndDate) {
    struct Case {
        int status;
        const char* start;
    } cases[] = {
        {200, "HTTP/1.1 200 OK\r\nServer: s\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
        {416, "HTTP/1.1 416 Range Not Satisfiable\r\nServer: s\r\n"
              "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
        {299, "HTTP/1.1 299 Status\r\nServer: s\r\nDate: Sun, 06 Nov 1994 08:49:37 GMT\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResponseStart(c.status, "s", 784111777), c.start);
}

TEST(DecodeTargetPath, StaysBelowTheRoot) {
    EXPECT_EQ(DecodeTargetPath("/a/b%20c.bin?x=1"), "/a/b c.bin");
    EXPECT_EQ(DecodeTargetPath("/dir/"), "/dir/");
    // "%2e%2e" becomes ".." once decoded, so the check has to look at the decoded path. "%2" is
    // cut short and "%zz" is not hexadecimal.
    const char* refused[] = {"a.bin", "/../etc/passwd", "/a/%2e%2e/b", "/a/./b",
                             "/a%00", "/a%5cb",         "/a%2",        "/a%zz"};
    for (const char* target : refused) EXPECT_FALSE(DecodeTargetPath(target)) << target;
}

}  // namespace
}  // namespace services
