/*
 * Runs a table of names and patterns through WildcardMatch, with matching and failing rows for
 * stars, question marks, escapes and case.
 */
#include "core/file/wildcard.h"

#include <gtest/gtest.h>

namespace Zelvarn::File {
namespace {

// In the C++ literals "\\" is one backslash. "abcabcabd" needs the star to try again after "abc"
// fails against "abd"; "setup-1.tvk" fails because the pattern asks for two hyphens.
TEST(WildcardMatch, StarsQuestionMarksEscapesAndCase) {
    struct Case {
        const char* name;
        const char* pattern;
        bool match;
    } cases[] = {
        {"file.log", "*.log", true},
        {"FILE.LOG", "*.log", true},
        {".log", "*.log", true},  // an empty run
        {"file.log.old", "*.log", false},
        {"file.log", "**.log", true},
        {"anything", "*", true},
        {"", "*", true},
        {"", "", true},
        {"a", "", false},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"a*c", "a\\*c", true},
        {"abc", "a\\*c", false},
        {"a?", "a\\?", true},
        {"a\\", "a\\", true},  // a trailing backslash is itself literal
        {"a", "a\\", false},
        {"abcabcabd", "*abd", true},
        {"setup-1-2.tvk", "setup-*-*.TVK", true},
        {"setup-1.tvk", "setup-*-*.tvk", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatch(c.name, c.pattern), c.match) << c.name << " / " << c.pattern;
}

}  // namespace
}  // namespace Zelvarn::File
