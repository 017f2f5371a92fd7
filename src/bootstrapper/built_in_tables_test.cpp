// The readers over the tables this program is built with.
#include <gtest/gtest.h>

#include "bootstrapper/byte_size.h"
#include "bootstrapper/error_tables.h"
#include "bootstrapper/string_table.h"
#include "platform/resources/resource_names.h"
#include "platform/resources/resources.h"

namespace Bootstrapper {
namespace {

// The string table is checked for these twelve tags; the error catalogues further down are checked
// for a longer list that adds enGB and ptPT.
const char* const kTableLocales[] = {"deDE", "enUS", "esES", "esMX", "frFR", "itIT",
                                     "koKR", "plPL", "ptBR", "ruRU", "zhCN", "zhTW"};

// Both the string table and the error tables are global state shared by the whole process. Each
// test therefore starts from a fresh load and hands back empty tables, so a locale selected or a
// table loaded in one test does not carry over into the next.
class BuiltInTablesTest : public ::testing::Test {
  protected:
    void SetUp() override { LoadStringTable(); }
    // FreeErrorTables runs even after a test that never called LoadErrorTables, as the first one
    // does not.
    void TearDown() override {
        FreeErrorTables();
        GlobalStringTable().Clear();
    }
};

// Checks in two passes. Every locale must hold each key, but exact wording is compared in enUS
// only, so translations may change without touching this test while a change to an English text
// must be made here too.
TEST_F(BuiltInTablesTest, EveryKeyInEveryLocaleAndTheEnglishTexts) {
    // These are the raw table texts, before any formatting, which is why "%s" and the doubled
    // percent sign appear as they are stored.
    const std::pair<const char*, const char*> kEnglish[] = {
        {"Btn_Cancel", "Cancel"},
        {"Btn_Close", "Close"},
        {"Btn_Continue", "Continue"},
        {"Btn_SelectFolder", "Select Folder"},
        {"Bytes", "%s bytes"},
        {"Checking_Version", "Starting Halvane"},
        {"Close_Waiting", "Cleaning up"},
        {"Downloading_Setup", "Downloading new files"},
        {"Error_Footer",
         "Please click the link above for more information or contact Customer Support if the "
         "problem persists."},
        {"Error_Link_Label", "More help"},
        {"Game_Required_Space_Description_KV", "*Additional space will be needed for Kelvorn"},
        {"Gigabytes", "%s GB"},
        {"Initializing", "Initializing"},
        {"Install_Header_KV", "Kelvorn Installation"},
        {"Install_Space_Requirements", "%s Required, %s Available"},
        {"Installing_App", "Installing Halvane... (%d%%)"},
        {"Installing_Client", "Installing Halvane"},
        {"Kilobytes", "%s KB"},
        {"Launching_Client", "Starting Halvane"},
        {"Megabytes", "%s MB"},
        {"Notice_InsufficientSpace", "Insufficient disk space"},
        {"Notice_InvalidFolderName", "Invalid folder name"},
        {"Notice_InvalidInstallFolder", "Invalid installation folder"},
        {"Options_Link_Change", "Change"},
        {"Options_Location_Header", "Install Location"},
        {"Options_Shortcut_Header", "Add desktop shortcut for Halvane"},
        {"Terabytes", "%s TB"},
        {"Uninstall_Description_Win", "(placeholder)"},
        {"Uninstall_Header", "(placeholder)"},
        {"Updating_Agent", "Updating Halvane Agent"},
        {"Updating_Client", "Updating Halvane"},
        {"Updating_Wait", "Waiting. Another update is in progress"},
        {"WindowTitle_Choose_Folder", "Please choose a directory to install to:"},
        {"WindowTitle_KVLauncher", "Kelvorn Launcher"},
        {"WindowTitle_KVSetup", "Kelvorn Setup"},
    };
    const StringTable& table = GlobalStringTable();
    for (const char* tag : kTableLocales) {
        // Going from tag to code and back through LocaleTag also shows that the selection took
        // effect, so the key lookups below do not just repeat the previous locale.
        SelectLocale(LocaleCodeFromName(tag));
        EXPECT_EQ(LocaleTag(), tag);
        for (const auto& [key, english] : kEnglish)
            EXPECT_TRUE(table.Find(key)) << tag << " " << key;
    }
    // The loop above ends with zhTW selected, so English has to be selected again before texts are
    // compared.
    SelectLocale(kLocaleEnUS);
    for (const auto& [key, english] : kEnglish) EXPECT_EQ(Tr(key), english) << key;
    // 1,234,567,890 is divided by 1000 three times to 1.23456789, which prints as 1.23 with the
    // gigabyte text. 999 stays below the first step and loses its decimals, and zero is shown in
    // kilobytes.
    EXPECT_EQ(FormatByteSize(1'234'567'890), "1.23 GB");
    EXPECT_EQ(FormatByteSize(999), "999 bytes");
    EXPECT_EQ(FormatByteSize(0), "0.00 KB");
    SelectLocale(kLocaleDeDE);
    // rfind with start position 0 can match only at the beginning, so this is a prefix test: it
    // fixes the decimal comma and leaves the German unit text open. The whole text is printed on
    // failure.
    EXPECT_EQ(FormatByteSize(1'234'567'890).rfind("1,23", 0), 0u) << FormatByteSize(1'234'567'890);
    SelectLocale(kLocaleZhCN);
    // Finding a key does not prove it was translated; a text that differs from the English one
    // does.
    EXPECT_NE(Tr("Btn_Cancel"), "Cancel");
}

// First reads both catalogues straight from the resources and looks up each code in each locale,
// then goes through the global tables to check the finished messages with their replacements.
TEST_F(BuiltInTablesTest, CataloguesHoldEveryCodeInEveryLocale) {
    const uint32_t kSetupCodes[] = {10, 11, 12, 13, 14, 15, 16, 35, 36, 37, 40,  41,   50,
                                    51, 52, 53, 54, 55, 70, 71, 72, 73, 74, 75,  76,   77,
                                    78, 79, 80, 81, 82, 90, 91, 92, 93, 94, 100, 1001, 2000};
    std::vector<uint32_t> agentCodes = {1, 2, 700, 701, 702, 703, 704, 705};
    for (uint32_t code = 800; code <= 810; ++code) agentCodes.push_back(code);
    for (uint32_t code : {2100, 2101, 2102, 2110, 2111, 2112, 2113, 2115, 2116, 2117, 2118, 2120,
                          2121, 2122, 2123, 2126, 2130, 2131, 2132, 2140, 2150, 2151, 2160, 2161})
        agentCodes.push_back(code);
    for (uint32_t code = 2200; code <= 2207; ++code) agentCodes.push_back(code);
    for (uint32_t code = 2210; code <= 2214; ++code) agentCodes.push_back(code);
    for (uint32_t code : {2220, 2221, 2222, 2230, 2231, 2300, 2310, 2311, 2312, 2400, 2410})
        agentCodes.push_back(code);
    for (uint32_t code = 2420; code <= 2427; ++code) agentCodes.push_back(code);
    for (uint32_t code = 2430; code <= 2433; ++code) agentCodes.push_back(code);
    for (uint32_t code : {2440, 2441, 2500, 2501, 2510, 2511, 2512, 2513, 2601, 2602, 2700, 2800,
                          2801, 2999, 3000, 3001, 3002, 3003})
        agentCodes.push_back(code);
    // Guards the hand-written list above: 97 is the sum of the single codes and the inclusive
    // ranges, for example 11 codes from 800 to 810. Adding or dropping a code means changing this
    // number as well.
    ASSERT_EQ(agentCodes.size(), 97u);

    const char* const kCatalogueLocales[] = {"deDE", "enGB", "enUS", "esES", "esMX",
                                             "frFR", "itIT", "koKR", "plPL", "ptBR",
                                             "ptPT", "ruRU", "zhCN", "zhTW"};
    struct Catalogue {
        const char* name;
        std::vector<uint32_t> codes;
    } catalogues[] = {
        {"BTS", std::vector<uint32_t>(std::begin(kSetupCodes), std::end(kSetupCodes))},
        {"AGT", agentCodes}};
    for (const Catalogue& catalogue : catalogues) {
        auto bytes =
            platform::resources::Find(platform::resources::kErrorCatalogueType, catalogue.name);
        // Stops the test here, because the next line dereferences the result.
        ASSERT_TRUE(bytes) << catalogue.name;
        // This table is local to the loop and separate from the global ones, which are not loaded
        // until LoadErrorTables is called below.
        ErrorTable table = ErrorTable::BuildIndex(*bytes);
        for (const char* tag : kCatalogueLocales) {
            // Fatal, since FindText takes no locale and its answers would mean nothing if the
            // selection had failed. The lookups below are not fatal, so one run reports every
            // missing code.
            ASSERT_TRUE(table.SelectLocale(tag)) << catalogue.name << " " << tag;
            for (uint32_t code : catalogue.codes)
                EXPECT_TRUE(table.FindText(static_cast<int32_t>(code)))
                    << catalogue.name << " " << tag << " " << code;
        }
        // The regional variants have no texts of their own: enGB resolves to the same entry as
        // enUS, and ptPT to the same as ptBR.
        EXPECT_EQ(table.FindLocale("enGB"), table.FindLocale("enUS"));
        EXPECT_EQ(table.FindLocale("ptPT"), table.FindLocale("ptBR"));
    }

    // The locale is selected before the tables are loaded, here and again for Korean below.
    SelectLocale(kLocaleEnUS);
    LoadErrorTables();
    EXPECT_EQ(BootstrapperErrorMessage(11, {}),
              "Another copy of Halvane Setup is already running on this computer. Please close it "
              "and try again.");
    // The named value replaces its placeholder in the message, so "bad cast" ends up at the end of
    // the text.
    EXPECT_EQ(BootstrapperErrorMessage(2000, {{"message", "bad cast"}}),
              "Whoops! Looks like something broke. bad cast");
    // 9999 is not among the agent codes listed above, so this covers the general message, which
    // carries the number itself.
    EXPECT_EQ(AgentErrorMessage(9999, {}), "Whoops! Looks like something broke. Error Code: 9999");
    EXPECT_EQ(AgentErrorMessage(2602, {{"filename", "a.exe"}}),
              "We're trying to patch \"a.exe\" but it's running so we can't.  Please close it and "
              "try again.");
    EXPECT_EQ(
        AgentErrorMessage(2511, {{"game_name", "G"}, {"current_spec", "A"}, {"min_spec", "B"}}),
        "We can't install G because your operating system doesn't meet the minimum specs to "
        "run it.\n\nYour OS: A\nMinimum: B");

    // Selecting another locale is followed by a second load, without freeing first, and the error
    // tables must then report koKR.
    SelectLocale(kLocaleKoKR);
    LoadErrorTables();
    EXPECT_EQ(SelectedErrorLocale(), "koKR");
    EXPECT_NE(BootstrapperErrorMessage(12, {}),
              "Your hard drive is full! Please clear some space and try again.");
    // An empty text would also differ from the English one, so the check above needs this one
    // beside it.
    EXPECT_FALSE(BootstrapperErrorMessage(12, {}).empty());
}

}  // namespace
}  // namespace Bootstrapper
