/*
 * Runs the three status scanners over tables of short texts, covering compact and spaced JSON,
 * cut-off input and values at the edge of a buffer or of 32 bits. Outputs are filled beforehand
 * where a failed scan must be shown to leave them alone.
 */
#include "agent/connection/status_scanners.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Agent {
namespace {

// The row with a\"b expects the backslash to stay in the value, since nothing is unescaped. The
// "xversion" row must skip to the real key and give "2", and a number after the key is not
// accepted as a string.
TEST(ScanStatusString, ValueAfterTheQuotedKey) {
    struct Case {
        const char* text;
        const char* key;
        bool found;
        const char* value;
    } cases[] = {
        {R"({"version": "1.2.3", "pid": 5})", "version", true, "1.2.3"},
        {R"({"version":"1.2.3"})", "version", true, "1.2.3"},
        {R"({"version" :  "1.2.3"})", "version", true, "1.2.3"},
        {R"({"version": ""})", "version", true, ""},
        {R"({"session": "a\"b", "x": "y"})", "session", true, R"(a\"b)"},
        {R"({"user_id": "S-1-22-1-1000"})", "user_id", true, "S-1-22-1-1000"},
        {R"({"xversion": "1", "version": "2"})", "version", true, "2"},
        {R"({"version": 5, "other": "x"})", "version", false, ""},
        {R"({"version": "unterminated)", "version", false, ""},
        {R"({"version")", "version", false, ""},
        {R"({"version":)", "version", false, ""},
        {R"({"pid": 1})", "version", false, ""},
        {"", "version", false, ""},
    };
    for (const Case& c : cases) {
        std::string_view value = "untouched";
        EXPECT_EQ(ScanStatusString(c.text, c.key, &value), c.found) << c.text;
        // The value is compared only for rows that are found; the others just check the result.
        if (c.found) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

// The size passed in is the limit under test, not the real length of out. A value of 32 characters
// fails with 32 and fits with 33, and an empty value still needs one byte for the NUL.
TEST(ScanStatusText, ValuesThatFitTheirBuffer) {
    const std::string v31(31, 'a'), v32(32, 'b'), v33(33, 'c');
    struct Case {
        std::string value;
        size_t size;
        bool fits;
    } cases[] = {
        {v31, 32, true}, {v32, 32, false}, {v32, 33, true}, {v33, 33, false}, {"", 1, true},
    };
    for (const Case& c : cases) {
        std::string text = "{\"authorization\": \"" + c.value + "\"}";
        char out[40];
        // The fill shows whether a refused value wrote anything: out[0] must still be 'z'.
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(ScanStatusText(text, "authorization", out, c.size), c.fits) << c.value.size();
        if (c.fits) {
            EXPECT_EQ(std::string(out), c.value);
        } else {
            EXPECT_EQ(out[0], 'z');
        }
    }
}

// Both ends of the 32-bit range are accepted and one above the maximum is refused. "1e3" gives 1
// because reading stops at the first character that is not a digit.
TEST(ScanStatusNumber, PidWithSignAndBounds) {
    struct Case {
        const char* text;
        bool found;
        int32_t pid;
    } cases[] = {
        {R"({"pid": 1234, "x": 1})", true, 1234},
        {R"({"pid":77})", true, 77},
        {R"({"pid": -5})", true, -5},
        {R"({"pid": -})", true, 0},
        {R"({"pid": 2147483647})", true, 2147483647},
        {R"({"pid": -2147483648})", true, INT32_MIN},
        {R"({"pid": 2147483648})", false, 9},
        {R"({"pid": 99999999999})", false, 9},
        {R"({"pid": -99999999999})", false, 9},
        {R"({"pid": .5})", false, 9},
        {R"({"pid": 1e3})", true, 1},
        {R"({"pid": )", false, 9},
        {R"({"version": "1"})", false, 9},
    };
    for (const Case& c : cases) {
        // 9 is the value the failing rows expect back, which proves that a failed scan does not
        // write.
        int32_t pid = 9;
        EXPECT_EQ(ScanStatusNumber(c.text, &pid), c.found) << c.text;
        EXPECT_EQ(pid, c.pid) << c.text;
    }
}

}  // namespace
}  // namespace Agent
