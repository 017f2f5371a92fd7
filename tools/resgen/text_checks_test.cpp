/*
 * Pins down the text checks that the table builder relies on: placeholder extraction, conversion
 * parsing, UTF-8 validation and the script rule of a locale. The tests feed literal strings to
 * these functions and share no state. The conversion test walks a table of cases and prints the
 * failing text, so a new rule needs just a new row there.
 */
#include "text_checks.h"

#include <gtest/gtest.h>

namespace resgen {
namespace {

// Repeats stay in the list, so two texts compare equal only when each name occurs equally often in
// both. Sorting makes the word order of a translation irrelevant.
TEST(Placeholders, FindsEveryBracedNameSorted) {
    using List = std::vector<std::string>;
    // Byte order: "}" sorts after "n".
    EXPECT_EQ(Placeholders("a {file} b {filename} c {file}"),
              (List{"{filename}", "{file}", "{file}"}));
    EXPECT_EQ(Placeholders("no braces"), List{});
    EXPECT_EQ(Placeholders("open { only"), List{});
    // The match starts at the inner brace; the extra one before it is dropped.
    EXPECT_EQ(Placeholders("{{x}"), List{"{x}"});
    EXPECT_EQ(Placeholders("（“{filename}”）"), List{"{filename}"});
}

TEST(Conversions, KeepsWhatTheFormatterReadsByArgument) {
    struct Case {
        const char* text;
        bool valid;
        // Argument position to conversion, without percent sign and position: "%2$s frei von %1$s"
        // gives 1 -> s, 2 -> s, the same map as two plain "%s".
        std::map<int, std::string> byArgument;
        int percentSigns;
    } const cases[] = {
        {"%s bytes", true, {{1, "s"}}, 0},
        {"Installing... (%d%%)", true, {{1, "d"}}, 1},
        {"%s Required, %s Available", true, {{1, "s"}, {2, "s"}}, 0},
        {"%2$s frei von %1$s", true, {{1, "s"}, {2, "s"}}, 0},
        {"%.2f %I64u %lld %-5d", true, {{1, ".2f"}, {2, "I64u"}, {3, "lld"}, {4, "-5d"}}, 0},
        {"100%", false, {}, 0},             // a lone percent sign at the end
        {"50% off", true, {{1, " o"}}, 0},  // "% o" is a conversion, as printf reads it
        {"%ls", false, {}, 0},              // a single l is refused by the formatter
        {"%n", false, {}, 0},
        {"%*d", false, {}, 0},
        {"%1$s and %s", false, {}, 0},  // mixed positional and plain
        {"%2$s", false, {}, 0},         // position 1 unused
        {"%1$s %1$d", false, {}, 0},    // one argument read as two kinds
        {"%llf", false, {}, 0},
    };
    for (const Case& c : cases) {
        auto parsed = ParseConversions(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        // A refused text has no parsed value to compare.
        if (!parsed) continue;
        EXPECT_EQ(parsed->byArgument, c.byArgument) << c.text;
        EXPECT_EQ(parsed->percentSigns, c.percentSigns) << c.text;
    }
}

TEST(Utf8, RefusesMalformedTextAndControls) {
    EXPECT_TRUE(IsCleanUtf8("Größe 正在 설치 Установка \n\t"));
    EXPECT_FALSE(IsCleanUtf8("\xC3"));              // cut sequence
    EXPECT_FALSE(IsCleanUtf8("\xC0\xAF"));          // overlong '/'
    EXPECT_FALSE(IsCleanUtf8("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(IsCleanUtf8("\xF4\x90\x80\x80"));  // above U+10FFFF
    EXPECT_FALSE(IsCleanUtf8("\xFF"));
    // Well-formed UTF-8 can still be refused: the bell and the CR below are single ASCII bytes,
    // but control characters.
    EXPECT_FALSE(IsCleanUtf8("bell\a"));
    EXPECT_FALSE(IsCleanUtf8("cr\r"));
}

TEST(Scripts, NeedOneLetterOfTheScript) {
    EXPECT_TRUE(HasScript("正在启动 Halvane", Script::kHan));
    EXPECT_TRUE(HasScript("關閉", Script::kHan));
    EXPECT_FALSE(HasScript("Halvane（%d%%）", Script::kHan));  // full-width marks are no Han
    EXPECT_FALSE(HasScript("取消", Script::kHangul));
    EXPECT_TRUE(HasScript("Halvane 설치", Script::kHangul));
    EXPECT_TRUE(HasScript("Запуск Halvane", Script::kCyrillic));
    EXPECT_FALSE(HasScript("Zapusk Halvane", Script::kCyrillic));
    EXPECT_EQ(RequiredScript("zhTW"), Script::kHan);
    EXPECT_EQ(RequiredScript("koKR"), Script::kHangul);
    EXPECT_EQ(RequiredScript("ruRU"), Script::kCyrillic);
    // Polish is written in Latin letters, so there is no script to ask for and the result is
    // empty.
    EXPECT_FALSE(RequiredScript("plPL"));
}

}  // namespace
}  // namespace resgen
