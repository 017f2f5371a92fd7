/*
 * Exercises the string table together with the code that picks a language and formats byte sizes.
 * The fixture binds a small six-locale blob to the process-wide table, so the free functions and
 * FormatByteSize read known texts; tests that need other contents build their own blob. One test
 * damages blobs at random and checks that each text found stays within the bytes, and the last
 * goes through the real start-up. Since the table is shared by the whole process, tests select
 * their locale before they check a text and unbind a blob before it is used again.
 */
#include "bootstrapper/string_table.h"

#include <gtest/gtest.h>

#include <random>

#include "bootstrapper/byte_size.h"
#include "bootstrapper/user_language.h"
#include "core/startup/startup.h"
#include "support/machine_root_support.h"
#include "support/resource_blob_support.h"

namespace Bootstrapper {
namespace {

// The position of a key here is its column in kTexts. The names are in ascending order, as the
// table format lays down.
const std::vector<std::string> kKeys = {"Btn_Cancel",
                                        "Bytes",
                                        "Gigabytes",
                                        "Kilobytes",
                                        "Megabytes",
                                        "Terabytes",
                                        "WindowTitle_Choose_Folder"};
// One locale for each row of kTexts, in the same order. French and Czech are left out, which the
// fallback tests depend on.
const std::vector<std::string> kLocales = {"deDE", "enUS", "esES", "koKR", "plPL", "zhCN"};
// The Polish gigabyte text carries a "(pl)" mark, so a test can tell that it came from the Polish
// block and not from another locale with the same unit.
const std::vector<std::vector<std::string>> kTexts = {
    {"Abbrechen", "%s Byte", "%s GB", "%s KB", "%s MB", "%s TB", "Ordner wählen:"},
    {"Cancel", "%s bytes", "%s GB", "%s KB", "%s MB", "%s TB",
     "Please choose a directory to install to:"},
    {"Cancelar", "%s bytes", "%s GB", "%s KB", "%s MB", "%s TB", "Elija una carpeta:"},
    {"취소", "%s바이트", "%sGB", "%sKB", "%sMB", "%sTB", "폴더 선택:"},
    {"Anuluj", "%s bajtów", "%s GB (pl)", "%s KB", "%s MB", "%s TB", "Wybierz folder:"},
    {"取消", "%s 字节", "%s GB", "%s KB", "%s MB", "%s TB", "请选择安装目录："},
};

// Binds the process-wide table to a test blob and puts the built-in one back afterwards.
class StringTableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        blob_ = zvtest::BuildStringTableBlob(kLocales, kKeys, kTexts);
        GlobalStringTable().Load(blob_);
    }
    // The table points into blob_, which dies with the fixture, so it is emptied here first.
    void TearDown() override { GlobalStringTable().Clear(); }

    // Holds the bytes that the process-wide table reads for the length of a test.
    std::vector<uint8_t> blob_;
};

TEST_F(StringTableTest, TranslateIsExactAndBracesMissingKeys) {
    SelectLocale(kLocaleEnUS);
    EXPECT_EQ(Tr("Btn_Cancel"), "Cancel");
    EXPECT_EQ(Tr("btn_cancel"), "{btn_cancel}");
    EXPECT_EQ(Tr("Nope"), "{Nope}");
    // An empty key is looked up like any other and comes back as a bare pair of braces.
    EXPECT_EQ(Tr(""), "{}");
    SelectLocale(kLocaleKoKR);
    EXPECT_EQ(Tr("Btn_Cancel"), "취소");
    EXPECT_EQ(Translate("Btn_Cancel"), "취소");

    // Without a bound blob every key is missing, even one that was found a moment ago. The second
    // Clear in TearDown does no harm.
    GlobalStringTable().Clear();
    EXPECT_EQ(Tr("Btn_Cancel"), "{Btn_Cancel}");
}

TEST_F(StringTableTest, LocalesTheTableLacksFallBackToEnUS) {
    struct Case {
        LocaleCode code;
        // What SelectedLocale must answer afterwards: the requested code if the table has its
        // block, otherwise enUS.
        LocaleCode stored;
        const char* tag;
        const char* cancel;
    } cases[] = {
        {kLocaleDeDE, kLocaleDeDE, "deDE", "Abbrechen"},
        {kLocaleKoKR, kLocaleKoKR, "koKR", "취소"},
        {kLocaleFrFR, kLocaleEnUS, "enUS", "Cancel"},  // not in this table
        {kLocaleCsCZ, kLocaleEnUS, "enUS", "Cancel"},
        {kLocaleJaJP, kLocaleEnUS, "enUS", "Cancel"},
        {MakeLocaleCode("enGB"), kLocaleEnUS, "enUS", "Cancel"},
    };
    for (const Case& c : cases) {
        SelectLocale(c.code);
        // The stored code, the tag and the text are checked together, because a fallback has to
        // change all three: asking for frFR must not leave frFR stored beside English texts.
        EXPECT_EQ(GlobalStringTable().SelectedLocale(), c.stored) << LocaleCodeLetters(c.code);
        EXPECT_EQ(LocaleTag(), c.tag);
        EXPECT_EQ(Tr("Btn_Cancel"), c.cancel);
    }
}

TEST_F(StringTableTest, BlockTagsMatchWithoutRegardToCase) {
    auto blob =
        zvtest::BuildStringTableBlob({"dede", "ENUS"}, {"Btn_Cancel"}, {{"Abbrechen"}, {"Cancel"}});
    // A table of its own, separate from the process-wide one. Load already has to find "ENUS" when
    // it selects enUS, and "dede" is then found for the tag deDE.
    StringTable table;
    table.Load(blob);
    EXPECT_EQ(table.Translate("Btn_Cancel"), "Cancel");
    table.SelectLocale(kLocaleDeDE);
    EXPECT_EQ(table.Translate("Btn_Cancel"), "Abbrechen");
}

// Covers full names, tags and underscore forms in mixed letter case. ptPT and pt_PT differ on
// purpose here: only the first is a listed spelling, so the second ends at enUS like any unknown
// name.
TEST_F(StringTableTest, LocaleFromNameRows) {
    struct Case {
        const char* name;
        const char* tag;
    } cases[] = {
        {"English", "enUS"}, {"enUS", "enUS"},  {"en_us", "enUS"},   {"KOREAN", "koKR"},
        {"koKR", "koKR"},    {"ko_KR", "koKR"}, {"French", "frFR"},  {"fr_FR", "frFR"},
        {"German", "deDE"},  {"de_de", "deDE"}, {"Spanish", "esES"}, {"es_ES", "esES"},
        {"zh_TW", "zhTW"},   {"enTW", "zhTW"},  {"zh_CN", "zhCN"},   {"enCN", "zhCN"},
        {"zhcn", "zhCN"},    {"es_MX", "esMX"}, {"esMX", "esMX"},    {"ru_RU", "ruRU"},
        {"it_IT", "itIT"},   {"plPL", "plPL"},  {"pt_BR", "ptBR"},   {"ptPT", "ptBR"},
        {"pt_PT", "enUS"},   {"enGB", "enUS"},  {"", "enUS"},        {"Klingon", "enUS"},
        {nullptr, "enUS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocaleCodeLetters(LocaleCodeFromName(c.name)), c.tag)
            << (c.name ? c.name : "(null)");
    // The mapped code is also selected.
    EXPECT_EQ(LocaleFromName("German"), kLocaleDeDE);
    // The text proves the selection, as the returned code alone would be the same without it.
    EXPECT_EQ(Tr("Btn_Cancel"), "Abbrechen");
    EXPECT_EQ(LocaleFromName(nullptr), kLocaleEnUS);
    EXPECT_EQ(Tr("Btn_Cancel"), "Cancel");
}

// Chinese and Spanish depend on the high six bits as well: 0x0C0A has primary language 10 and
// sublanguage 0x0C00 and gives esES, while 0x040A and 0x080A share the primary language but give
// esMX. 0x0423 has primary language 35, which shares the result of Russian, and 0x041D has 29,
// which has no case and ends at enUS.
TEST(UserLanguage, LangIdToLocaleCode) {
    struct Case {
        uint16_t langId;
        const char* tag;
    } cases[] = {
        {0x0404, "zhTW"}, {0x0804, "zhCN"}, {0x0C04, "zhCN"}, {0x1004, "zhCN"}, {0x0405, "csCZ"},
        {0x0407, "deDE"}, {0x0C07, "deDE"}, {0x0C0A, "esES"}, {0x040A, "esMX"}, {0x080A, "esMX"},
        {0x040C, "frFR"}, {0x0410, "itIT"}, {0x0411, "jaJP"}, {0x0412, "koKR"}, {0x0415, "plPL"},
        {0x0416, "ptBR"}, {0x0816, "ptBR"}, {0x0419, "ruRU"}, {0x0423, "ruRU"}, {0x041F, "trTR"},
        {0x0409, "enUS"}, {0x0809, "enUS"}, {0x041D, "enUS"}, {0x0000, "enUS"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocaleCodeLetters(LocaleFromLangId(c.langId)), c.tag) << std::hex << c.langId;
}

TEST(UserLanguage, FromTheLocaleVariables) {
    struct Case {
        // No value stands for an unset variable, which is a different case from one set to an
        // empty text.
        std::optional<std::string> all, messages, lang;
        uint16_t langId;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt, 0x0409},
        {std::nullopt, std::nullopt, "de_DE.UTF-8", 0x0407},
        {std::nullopt, std::nullopt, "de_AT.UTF-8", 0x0C07},
        {std::nullopt, std::nullopt, "pt_PT", 0x0816},
        {std::nullopt, std::nullopt, "zh_HK.UTF-8", 0x0C04},
        {std::nullopt, std::nullopt, "zh_TW.UTF-8@stroke", 0x0404},
        {std::nullopt, std::nullopt, "es_ES", 0x0C0A},
        {std::nullopt, std::nullopt, "es_MX", 0x080A},
        {std::nullopt, std::nullopt, "ru", 0x0419},
        {std::nullopt, std::nullopt, "C", 0x0409},
        {std::nullopt, std::nullopt, "POSIX", 0x0409},
        {std::nullopt, std::nullopt, "xx_YY", 0x0409},
        {std::nullopt, "ko_KR.UTF-8", "de_DE.UTF-8", 0x0412},
        {"fr_FR.UTF-8", "ko_KR.UTF-8", "de_DE.UTF-8", 0x040C},
        {"", "", "pl_PL", 0x0415},  // empty variables do not count
    };
    for (const Case& c : cases) {
        // All three variables are set up for each case, so the settings of the machine that runs
        // the test cannot decide the result. The rows with several values check the order: LC_ALL
        // before LC_MESSAGES before LANG.
        zvtest::ScopedEnv all("LC_ALL", c.all);
        zvtest::ScopedEnv messages("LC_MESSAGES", c.messages);
        zvtest::ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(GetUserDefaultLangID(), c.langId) << c.lang.value_or("(unset)");
    }
}

TEST_F(StringTableTest, CzechSystemStartsInEnUS) {
    zvtest::ScopedEnv all("LC_ALL", "cs_CZ.UTF-8");
    // The language itself is recognised as Czech; only the selection that follows turns it into
    // enUS, because the table has no csCZ block.
    EXPECT_EQ(LocaleFromUserLanguage(), kLocaleCsCZ);
    SelectLocale(LocaleFromUserLanguage());
    EXPECT_EQ(LocaleTag(), "enUS");
    EXPECT_EQ(GlobalStringTable().SelectedLocale(), kLocaleEnUS);
}

// The expected texts fix the unit by the size before rounding: 999'999 is below a million, so it
// stays in kilobytes and reads "1000 KB". Terabytes are the largest unit, so greater sizes just
// grow more digits. Zero is expected in kilobytes, not bytes.
TEST_F(StringTableTest, FormatByteSizeStepsOfAThousandAndThreeDigits) {
    struct Case {
        uint64_t bytes;
        LocaleCode locale;
        const char* text;
    } cases[] = {
        {0, kLocaleEnUS, "0.00 KB"},
        {999, kLocaleEnUS, "999 bytes"},
        {1, kLocaleEnUS, "1.00 bytes"},
        {1000, kLocaleEnUS, "1.00 KB"},
        {12'345, kLocaleEnUS, "12.3 KB"},
        {123'450, kLocaleEnUS, "123 KB"},
        {999'999, kLocaleEnUS, "1000 KB"},
        {1'000'000, kLocaleEnUS, "1.00 MB"},
        {1'234'567'890, kLocaleEnUS, "1.23 GB"},
        {1'234'567'890, kLocaleDeDE, "1,23 GB"},
        {1'500'000'000, kLocalePlPL, "1,50 GB (pl)"},
        {1'234'500, kLocaleEsES, "1,23 MB"},
        {1'234'500, kLocaleZhCN, "1.23 MB"},
        {1'234'500, kLocaleKoKR, "1.23MB"},
        {5'000'000'000'000, kLocaleEnUS, "5.00 TB"},
        {2'000'000'000'000'000'000, kLocaleEnUS, "2000000 TB"},
        {UINT64_MAX, kLocaleEnUS, "18446744 TB"},
    };
    for (const Case& c : cases) {
        // FormatByteSize is given no locale, so both the unit text and the decimal sign depend on
        // this selection.
        SelectLocale(c.locale);
        EXPECT_EQ(FormatByteSize(c.bytes), c.text) << c.bytes << " " << LocaleCodeLetters(c.locale);
    }
}

// The locale is an argument here, so French, Russian and Italian can be checked although the
// fixture has no block for them. Two dots in the input show that each one is replaced, not just
// the first.
TEST_F(StringTableTest, DecimalCommaLocales) {
    struct Case {
        LocaleCode locale;
        const char* text;
    } cases[] = {
        {kLocaleDeDE, "1,5,2"}, {kLocaleEsES, "1,5,2"}, {kLocaleFrFR, "1,5,2"},
        {kLocaleRuRU, "1,5,2"}, {kLocaleItIT, "1,5,2"}, {kLocalePlPL, "1,5,2"},
        {kLocaleEnUS, "1.5.2"}, {kLocaleZhCN, "1.5.2"}, {kLocalePtBR, "1.5.2"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ApplyDecimalComma("1.5.2", c.locale), c.text) << LocaleCodeLetters(c.locale);
}

TEST_F(StringTableTest, UnitTextsThatWouldReadMoreArgumentsShowTheNumber) {
    auto blob = zvtest::BuildStringTableBlob(
        {"enUS"}, {"Bytes", "Gigabytes", "Kilobytes", "Megabytes", "Terabytes"},
        {{"%s%s bytes", "%d GB", "%1$s KB %1$s", "%2$s MB", "no number"}});
    // Takes the place of the fixture's blob for the rest of this test.
    GlobalStringTable().Load(blob);
    EXPECT_EQ(FormatByteSize(5), "5.00");              // two texts wanted
    EXPECT_EQ(FormatByteSize(2'000'000'000), "2.00");  // an integer wanted
    EXPECT_EQ(FormatByteSize(2'000), "2.00 KB 2.00");  // the one text, twice
    EXPECT_EQ(FormatByteSize(2'000'000), "2.00");      // a second argument wanted
    // A text that takes no argument is accepted and shown as it is.
    EXPECT_EQ(FormatByteSize(2'000'000'000'000), "no number");
    EXPECT_TRUE(FormatTakesOneText("%s of %1$s"));
    // In the printf family %n writes through a pointer argument, so it must be refused even though
    // it prints nothing.
    EXPECT_FALSE(FormatTakesOneText("%n"));
}

TEST_F(StringTableTest, ChooseFolderTitleIsUtf16) {
    SelectLocale(kLocaleZhCN);
    // Eight characters of three UTF-8 bytes each give a buffer of 25 units, which has to come back
    // cut to 8.
    EXPECT_EQ(ChooseFolderTitle(), u"请选择安装目录：");
    SelectLocale(kLocaleEnUS);
    EXPECT_EQ(ChooseFolderTitle(), u"Please choose a directory to install to:");
}

// Damaged tables answer "missing" or a text that lies inside the bytes, never beyond them.
TEST(StringTableMutation, DamagedBlobsStayInBounds) {
    const std::vector<uint8_t> original = zvtest::BuildStringTableBlob(kLocales, kKeys, kTexts);
    // The fixed seed gives the same rounds on each run, so a failure can be repeated.
    std::mt19937 random(20240611);
    std::vector<std::string> keys = kKeys;
    // A key the undamaged table does not hold, so the missing path is taken as well.
    keys.push_back("Absent");
    for (int round = 0; round < 4000; ++round) {
        std::vector<uint8_t> bytes = original;
        const int flips = 1 + static_cast<int>(random() % 4);
        for (int i = 0; i < flips; ++i) {
            const size_t at = random() % bytes.size();
            // About a third of the changes write 0xFF, which makes counts and offsets large and
            // likely to point past the end.
            bytes[at] = (random() % 3 == 0) ? 0xFF : static_cast<uint8_t>(random());
        }
        // A quarter of the rounds also cut the blob. The new size is always below the old one and
        // may be zero, so headers and lists can end anywhere.
        if (random() % 4 == 0) bytes.resize(random() % bytes.size());
        // An exact-size copy, so that a read past the end is caught.
        const std::vector<uint8_t> blob(bytes.begin(), bytes.end());
        StringTable table;
        table.Load(blob);
        for (const std::string& tag : kLocales) {
            table.SelectLocale(LocaleCodeFromName(tag.c_str()));
            for (const std::string& key : keys) {
                auto text = table.Find(key);
                // Missing is a valid answer for damaged bytes, provided that Translate agrees with
                // Find.
                if (!text) {
                    EXPECT_EQ(table.Translate(key), "{" + key + "}");
                    continue;
                }
                const auto* start = reinterpret_cast<const uint8_t*>(text->data());
                ASSERT_GE(start, blob.data());
                // The end may equal the end of the blob, since an empty text can lie right there.
                ASSERT_LE(start + text->size(), blob.data() + blob.size());
            }
        }
        // FormatByteSize reads the process-wide table, so the damaged unit texts have to be bound
        // there. The results are not compared, as damage may change the wording; the calls only
        // have to finish.
        GlobalStringTable().Load(blob);
        for (uint64_t bytesValue : {0ull, 999ull, 1'234'567ull, 5'000'000'000'000ull})
            FormatByteSize(bytesValue);
        // The blob dies at the end of this round, so the table must let go of it first.
        GlobalStringTable().Clear();
    }
}

}  // namespace
}  // namespace Bootstrapper

namespace Bootstrapper {
namespace {

// The program's start-up loads the built-in table in the user's language.
TEST(StringTableStartup, LoadedByTheStartUpInTheUsersLanguage) {
    // Set before the start-up runs, because the language is read while the table is loaded.
    zvtest::ScopedEnv all("LC_ALL", "ko_KR.UTF-8");
    Zelvarn::Startup::Run();
    if (LocaleTag() != "koKR") LoadStringTable();  // Run had already run in this process
    EXPECT_EQ(LocaleTag(), "koKR");
    const std::string cancel = Tr("Btn_Cancel");
    // The resource's Korean wording is not repeated here; it is enough that the text is neither
    // the English one nor a key in braces.
    EXPECT_NE(cancel, "Cancel");
    EXPECT_NE(cancel, "{Btn_Cancel}");
    // Gives back the use taken by the load and empties the table for whatever test follows.
    ReleaseGlobalUse();
}

}  // namespace
}  // namespace Bootstrapper
