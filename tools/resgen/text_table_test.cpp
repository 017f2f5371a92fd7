/*
 * Runs small source texts through ParseTextSource and BuildTextTable and looks at the table or at
 * the messages. Most refusals start from one good fixture and change or append a little, so that
 * the expected message can be traced to that change. Build chains the two steps and keeps result,
 * messages and table together. Messages are matched as fragments of the joined output, since one
 * mistake may cause several.
 */
#include "text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace resgen {
namespace {

// A small table: one locale of each script rule, and a locale without one.
TableSpec SmallSpec() {
    // The key kind stays at names and the key count at 0, which accepts any number.
    TableSpec spec;
    spec.locales = {"deDE", "enUS", "koKR", "ruRU", "zhCN"};
    return spec;
}

const char kGood[] =
    "# comment\n"
    "Btn_Cancel\tenUS\tCancel\n"
    "Btn_Cancel\tdeDE\tAbbrechen\n"
    "Btn_Cancel\tkoKR\t취소\n"
    "Btn_Cancel\truRU\tОтмена\n"
    "Btn_Cancel\tzhCN\t取消\n"
    "\n"
    "Kilobytes\tenUS\t%s KB\n"
    "Kilobytes\tdeDE\t%s KB\n"
    "Kilobytes\tkoKR\t%s KB\n"
    "Kilobytes\truRU\t%s КБ\n"
    "Kilobytes\tzhCN\t%s KB\n"
    "Space\tenUS\t%s Required, %s Available\n"
    "Space\tdeDE\t%s erforderlich, %s verfügbar\n"
    "Space\tkoKR\t필요 %s, 사용 가능 %s\n"
    "Space\truRU\tТребуется %s, доступно %s\n"
    "Space\tzhCN\t需要 %s，可用 %s\n";

// Compared with the whole text, whatever the key or locale, so "%s KB" covers all three repeated
// rows at once.
const std::vector<std::string> kAllowed = {"%s KB"};

// When parsing fails, the table is left empty and the messages come from the parser alone.
struct Outcome {
    bool ok;
    Diagnostics diagnostics;
    TextTable table;
};

Outcome Build(const std::string& source, const TableSpec& spec = SmallSpec()) {
    Outcome outcome;
    TextSource parsed;
    // The second step runs only after a clean parse, so a case with a malformed line never reaches
    // the table checks.
    outcome.ok = ParseTextSource(source, "fixture.tsv", &parsed, &outcome.diagnostics) &&
                 BuildTextTable(parsed, spec, kAllowed, &outcome.table, &outcome.diagnostics);
    return outcome;
}

// Changes the first occurrence only, so the pattern must be specific enough to hit the intended
// row. A pattern that is not there fails the test and then makes replace throw, so a case cannot
// pass on an unchanged fixture.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
}

// One message per line, so that a fragment cannot match across two messages by accident.
std::string Joined(const Diagnostics& diagnostics) {
    std::string out;
    for (const std::string& line : diagnostics) out += line + "\n";
    return out;
}

TEST(TextTable, GoodSourceBuildsSortedKeys) {
    Outcome outcome = Build(kGood);
    // Stops here on failure, because the lookups below need a complete table; at() would throw on
    // a missing key.
    ASSERT_TRUE(outcome.ok) << Joined(outcome.diagnostics);
    EXPECT_EQ(outcome.table.keys, (std::vector<std::string>{"Btn_Cancel", "Kilobytes", "Space"}));
    EXPECT_EQ(outcome.table.TextsOf("zhCN").at("Space"), "需要 %s，可用 %s");
}

// Some replacements are chosen to hit a single rule. "Cancel!" differs from the enUS text, so only
// the missing Han is left to complain about, and the Korean case uses Han letters to show that
// these do not count as Hangul. The literal with the broken byte is split because "c" is a hex
// digit and would otherwise be read as part of the escape.
TEST(TextTable, RefusesBadTranslations) {
    struct Case {
        const char* what;
        // A std::string, since the sources are put together at run time.
        std::string source;
        // Only a part of the output. An emptied deDE text, for one, gives "empty text" and also
        // "no deDE text", because the refused row was never stored.
        const char* message;
    } const cases[] = {
        {"missing locale", Replace(kGood, "Btn_Cancel\tdeDE\tAbbrechen\n", ""),
         "Btn_Cancel: no deDE text"},
        {"key without enUS", std::string(kGood) + "Extra\tdeDE\tExtra auf Deutsch\n",
         "Extra: no enUS text"},
        {"placeholder lost",
         std::string(kGood) + "Msg\tenUS\tFile {filename} busy\nMsg\tdeDE\tDatei belegt\n"
                              "Msg\tkoKR\t파일 {filename}\nMsg\truRU\tФайл {filename}\n"
                              "Msg\tzhCN\t文件 {filename}\n",
         "Msg deDE: placeholders none differ from enUS {filename}"},
        {"placeholder renamed",
         Replace(std::string(kGood) +
                     "Msg\tenUS\tFile {filename} busy\nMsg\tdeDE\tDatei {filename} belegt\n"
                     "Msg\tkoKR\t파일 {filename}\nMsg\truRU\tФайл {filename}\nMsg\tzhCN\t文件 "
                     "{filename}\n",
                 "Файл {filename}", "Файл {file}"),
         "Msg ruRU: placeholders {file} differ"},
        {"conversion lost", Replace(kGood, "%s erforderlich, %s verfügbar", "%s erforderlich"),
         "Space deDE: conversions 1:%s differ from enUS 1:%s 2:%s"},
        {"conversion changed", Replace(kGood, "필요 %s", "필요 %d"),
         "Space koKR: conversions 1:%d 2:%s differ"},
        {"conversion the formatter refuses", Replace(kGood, "可用 %s", "可用 %ls"),
         "Space zhCN: a conversion the formatter refuses"},
        {"left in English", Replace(kGood, "Abbrechen", "Cancel"),
         "Btn_Cancel deDE: the same text as enUS"},
        {"Chinese without Han", Replace(kGood, "取消", "Cancel!"),
         "Btn_Cancel zhCN: no Han characters"},
        {"Korean without Hangul", Replace(kGood, "취소", "取消"),
         "Btn_Cancel koKR: no Hangul characters"},
        {"Russian without Cyrillic", Replace(kGood, "Отмена", "Otmena"),
         "Btn_Cancel ruRU: no Cyrillic characters"},
        {"written twice", std::string(kGood) + "Btn_Cancel\tdeDE\tAbbruch\n",
         "Btn_Cancel deDE: written twice (first on line 3)"},
        {"unknown locale", std::string(kGood) + "Btn_Cancel\tjaJP\tキャンセル\n",
         "unknown locale \"jaJP\""},
        {"stray escape", Replace(kGood, "Abbrechen", "Ab\\brechen"), "unknown escape"},
        {"missing tab", std::string(kGood) + "Btn_Cancel deDE Abbrechen\n",
         "expected key, locale and text"},
        {"bad key", std::string(kGood) + "Btn Cancel\tdeDE\tx\n", "bad key name"},
        {"empty text", Replace(kGood, "Abbrechen", ""), "Btn_Cancel deDE: empty text"},
        {"not UTF-8",
         Replace(kGood, "Abbrechen",
                 "Abbr\xE9"
                 "chen"),
         "not UTF-8"},
    };
    for (const Case& c : cases) {
        Outcome outcome = Build(c.source);
        EXPECT_FALSE(outcome.ok) << c.what;
        // The label and all messages are printed, since the line number is the same for each case.
        EXPECT_NE(Joined(outcome.diagnostics).find(c.message), std::string::npos)
            << c.what << ":\n"
            << Joined(outcome.diagnostics);
    }
}

// Shows that the good fixture depends on the allowed list: the same source is refused when the
// list is empty.
TEST(TextTable, AllowedTextsMayStayAsInEnglish) {
    // "%s KB" stays in deDE, koKR and zhCN; without the list each would be refused.
    TextSource parsed;
    // Shared by both calls. The parse adds nothing to it, so what it holds afterwards comes from
    // the table checks.
    Diagnostics diagnostics;
    TextTable table;
    ASSERT_TRUE(ParseTextSource(kGood, "fixture.tsv", &parsed, &diagnostics));
    EXPECT_FALSE(BuildTextTable(parsed, SmallSpec(), {}, &table, &diagnostics));
    const std::string all = Joined(diagnostics);
    EXPECT_NE(all.find("Kilobytes deDE: the same text as enUS"), std::string::npos) << all;
    EXPECT_NE(all.find("Kilobytes zhCN: the same text as enUS"), std::string::npos) << all;
    // The zhCN row breaks two rules at once and must be reported for both.
    EXPECT_NE(all.find("Kilobytes zhCN: no Han characters"), std::string::npos) << all;
}

TEST(TextTable, CountsTheKeys) {
    TableSpec spec = SmallSpec();
    // One more than the three keys of the fixture, whose rows are all good, so the count alone
    // makes the build fail.
    spec.expectedKeys = 4;
    Outcome outcome = Build(kGood, spec);
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(Joined(outcome.diagnostics).find("3 keys, the table must have 4"), std::string::npos);
}

// Four locales are listed but just enUS and ptBR have rows; the other two must answer with those
// texts.
TEST(TextTable, CataloguesShareTextsWithTheirAliases) {
    TableSpec spec;
    spec.keyKind = TableSpec::KeyKind::kCode;
    spec.locales = {"enGB", "enUS", "ptBR", "ptPT"};
    spec.aliases = {{"enGB", "enUS"}, {"ptPT", "ptBR"}};
    const std::string good =
        "100\tenUS\tPlease wait.\n100\tptBR\tAguarde.\n"
        "12\tenUS\tDisk full.\n12\tptBR\tDisco cheio.\n";
    // Key 100 is written before 12, and also sorts before it as text, so the expected order can
    // only come from the numeric sort.
    Outcome outcome = Build(good, spec);
    ASSERT_TRUE(outcome.ok) << Joined(outcome.diagnostics);
    // Codes in numeric order, not text order.
    EXPECT_EQ(outcome.table.keys, (std::vector<std::string>{"12", "100"}));
    // Follows ptPT to ptBR.
    EXPECT_EQ(outcome.table.TextsOf("ptPT").at("12"), "Disco cheio.");
    EXPECT_EQ(outcome.table.TextsOf("enGB").at("100"), "Please wait.");

    struct Case {
        const char* what;
        // A good source plus one bad row. "012" is refused although 12 exists, and 4294967296 has
        // a permitted ten digits but is one above the 32-bit maximum.
        std::string source;
        const char* message;
    } const cases[] = {
        {"row for an alias", good + "12\tptPT\tDisco cheio!\n",
         "ptPT shares the texts of ptBR and has no rows of its own"},
        {"leading zero", good + "012\tenUS\tx\n", "bad code"},
        {"code too wide", good + "4294967296\tenUS\tx\n", "bad code"},
        {"text code", good + "abc\tenUS\tx\n", "bad code"},
    };
    for (const Case& c : cases) {
        Outcome bad = Build(c.source, spec);
        EXPECT_FALSE(bad.ok) << c.what;
        EXPECT_NE(Joined(bad.diagnostics).find(c.message), std::string::npos)
            << c.what << ":\n"
            << Joined(bad.diagnostics);
    }
}

}  // namespace
}  // namespace resgen
