/*
 * Checks the conversion from two sides: which bytes come out for mapped, broken, empty and null
 * texts, and where a long result is cut. Both tests run a table through AnsiToUtf8 and compare the
 * return value as well as the text, because a byte without a mapping still counts as a whole
 * conversion while a cut text does not.
 */
#include "core/string/ansi.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Zelvarn {
namespace {

TEST(AnsiToUtf8, ConvertsTheEditionsCodePage) {
    EXPECT_STREQ(kAnsiCharset, "CP936");
    struct Case {
        const char* ansi;
        bool whole;
        const char* utf8;
    } cases[] = {
        {"Setup.exe", true, "Setup.exe"},
        {"\xc4\xe3\xba\xc3", true, "\xe4\xbd\xa0\xe5\xa5\xbd"},  // 你好
        {"a\xff"
         "b",
         true,
         "a\xef\xbf\xbd"
         "b"},                             // not a CP936 byte
        {"x\xc4", true, "x\xef\xbf\xbd"},  // a lead byte cut by the end
        {"", true, ""},
        {nullptr, true, ""},
    };
    for (const Case& c : cases) {
        char out[kAnsiToUtf8Size];
        EXPECT_EQ(AnsiToUtf8(out, c.ansi), c.whole) << (c.ansi ? c.ansi : "null");
        EXPECT_STREQ(out, c.utf8) << (c.ansi ? c.ansi : "null");
    }
}

// 259 bytes and the terminator fill the 260 exactly; one more 'a' is dropped and turns the result
// false.
TEST(AnsiToUtf8, CutsAt260BytesAfterAWholeCharacter) {
    struct Case {
        std::string ansi;
        bool whole;
        std::string utf8;
    } cases[] = {
        {std::string(259, 'a'), true, std::string(259, 'a')},
        {std::string(260, 'a'), false, std::string(259, 'a')},
        // 86 of these are 258 bytes of UTF-8; the 87th does not fit.
        {[] {
             std::string s;
             for (int i = 0; i < 87; ++i) s += "\xc4\xe3";
             return s;
         }(),
         false,
         [] {
             std::string s;
             for (int i = 0; i < 86; ++i) s += "\xe4\xbd\xa0";
             return s;
         }()},
    };
    for (const Case& c : cases) {
        // The eight bytes past the size stay '#' unless the conversion writes beyond its 260.
        char out[kAnsiToUtf8Size + 8];
        std::memset(out, '#', sizeof out);
        EXPECT_EQ(AnsiToUtf8(out, c.ansi.c_str()), c.whole) << c.ansi.size();
        EXPECT_EQ(std::string(out), c.utf8) << c.ansi.size();
        for (size_t i = kAnsiToUtf8Size; i < sizeof out; ++i) EXPECT_EQ(out[i], '#');
    }
}

}  // namespace
}  // namespace Zelvarn
