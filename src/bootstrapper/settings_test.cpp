/*
 * Checks how the settings resource becomes the process-wide record, and how a locale maps to the
 * region in the patch address. The fixture's tests put a JSON text in place of the resource or
 * remove it, then let Settings::Get() parse on demand. They judge the outcome by the record's
 * fields and by the captured log lines. A parsed record is not read again by itself, so a test
 * that changes the resource later must first call InitSettingsGlobals or SetGameKey.
 */
#include "bootstrapper/settings.h"

#include <gtest/gtest.h>

#include "bootstrapper/regions.h"
#include "platform/resources/resource_names.h"
#include "platform/resources/resources.h"
#include "support/log_capture_support.h"

namespace Bootstrapper {
namespace {

// Levels the log capture is asked for: the progress and "Missing Setting" lines come at the first,
// a failed parse at the second.
constexpr int kInfo = 2;
constexpr int kError = 4;

// Members that are enough for a parse to succeed, without the enclosing braces, so that a case can
// add further members after a comma or leave the object unclosed.
constexpr char kRequired[] =
    R"("BaseSetupName": "Base", "ProductType": "Retail", "ProductUid": "uid",)"
    R"( "SetupProductCode": "SETP", "ClientProductCode": "Cli")";

class SettingsTest : public ::testing::Test {
  protected:
    // The record outlives each test, so it is emptied on both sides: before, against values left
    // by others, and after, so that this test's values do not leak.
    void SetUp() override { InitSettingsGlobals(); }
    void TearDown() override { InitSettingsGlobals(); }

    // Changes the resource only. A record that is already initialised keeps its old values until
    // it is reset.
    void UseResource(const std::string& text) {
        platform::resources::SetEntry(platform::resources::kJsonType,
                                      platform::resources::kSettingsName, text);
    }

    platform::resources::ScopedEntries entries_;
    zvtest::ScopedLogCapture log_;
};

// Uses the resource as it stands, without UseResource, so these values have to change together
// with that resource.
TEST_F(SettingsTest, TheEditionsOwnResourceParsesOnce) {
    const Settings& settings = Settings::Get();
    EXPECT_TRUE(settings.initialised);
    EXPECT_EQ(settings.baseSetupName, "Kelvorn China Setup");
    EXPECT_EQ(Settings::GetSetupExeName(), "Kelvorn China Setup.exe");
    EXPECT_EQ(Settings::GetProductUid(), "kvcn");
    EXPECT_EQ(Settings::GetSetupProductCode(), "KVSR");
    EXPECT_EQ(settings.clientProductCode, "Hlv");
    EXPECT_EQ(settings.productType, "Retail");
    EXPECT_EQ(settings.defaultLocale, "zhCN");
    EXPECT_FALSE(settings.hasLocaleSpecificUid);
    EXPECT_FALSE(settings.hasGameMap);
    EXPECT_FALSE(settings.isLauncher);
    EXPECT_EQ(settings.resourceMap.size(), 5u);
    EXPECT_EQ(settings.resourceMap.at("WINDOW_BACKGROUND"), "kv_background.png");
    EXPECT_EQ(settings.resourceMap.at("Install_Header"), "{Install_Header_KV}");
    EXPECT_FALSE(settings.helpLinkHost.empty());
    // The second call must add nothing to the log: the exact list below would show another parse
    // as a repeated pair of lines.
    Settings::Get();
    EXPECT_EQ(
        log_.Messages(kInfo),
        (std::vector<std::string>{"Initializing settings", "Successfully initialized settings"}));
}

// A missing key does not stop the parse at that point: all three absent keys are logged, and the
// values that are present are still stored.
TEST_F(SettingsTest, MissingRequiredKeysFailAndParseAgain) {
    UseResource(R"({"BaseSetupName": "Base", "ProductType": "Retail", "DefaultLocale": "deDE"})");
    const Settings& settings = Settings::Get();
    EXPECT_FALSE(settings.initialised);
    EXPECT_TRUE(log_.Has(kInfo, "Missing Setting: ProductUid"));
    EXPECT_TRUE(log_.Has(kInfo, "Missing Setting: SetupProductCode"));
    EXPECT_TRUE(log_.Has(kInfo, "Missing Setting: ClientProductCode"));
    EXPECT_FALSE(log_.Has(kInfo, "Missing Setting: BaseSetupName"));
    EXPECT_TRUE(log_.Has(kError, "Failed to parse settings"));
    // What was read stays.
    EXPECT_EQ(settings.baseSetupName, "Base");
    EXPECT_EQ(settings.defaultLocale, "deDE");
    // Clearing the log first makes the next "Initializing settings" line proof of a second parse,
    // which happens because the failed one left initialised false.
    log_.Clear();
    Settings::Get();
    EXPECT_TRUE(log_.Has(kInfo, "Initializing settings"));
}

// The required keys alone pass. A resource_map that is no object or holds a number, a game_map
// that is no object, cut-off text, empty text and an array at the root each fail.
TEST_F(SettingsTest, KindsAndFailures) {
    struct Case {
        std::string json;
        bool initialised;
    } cases[] = {
        {std::string("{") + kRequired + "}", true},
        {std::string("{") + kRequired + R"(, "resource_map": ["a"]})", false},
        {std::string("{") + kRequired + R"(, "resource_map": {"a": 1}})", false},
        {std::string("{") + kRequired + R"(, "game_map": 5})", false},
        {std::string("{") + kRequired, false},
        {"", false},
        {"[1]", false},
    };
    for (const Case& c : cases) {
        // Without this reset the first case, which succeeds, would leave an initialised record and
        // the later texts would never be read.
        InitSettingsGlobals();
        UseResource(c.json);
        EXPECT_EQ(Settings::Get().initialised, c.initialised) << c.json;
    }
    platform::resources::RemoveEntry(platform::resources::kJsonType,
                                     platform::resources::kSettingsName);
    InitSettingsGlobals();
    EXPECT_FALSE(Settings::Get().initialised);
}

// A wrong kind is neither converted nor an error: the string "true" and the number 1 leave their
// flags false, and the locale 7 leaves an empty string.
TEST_F(SettingsTest, OptionalValuesOfAnotherKindAreIgnored) {
    UseResource(std::string("{") + kRequired +
                R"(, "HasLocaleSpecificUid": "true", "IsLauncher": 1, "IsVelmoraTool": true,)"
                R"( "DefaultLocale": 7, "DetermineLocaleType": "vyx", "SupportedLocales": 3})");
    const Settings& settings = Settings::Get();
    EXPECT_TRUE(settings.initialised);
    EXPECT_FALSE(settings.hasLocaleSpecificUid);
    EXPECT_FALSE(settings.isLauncher);
    EXPECT_TRUE(settings.isVelmoraTool);
    EXPECT_EQ(settings.defaultLocale, "");
    EXPECT_EQ(settings.determineLocaleType, "vyx");
}

// The key is cut at its last underscore before the lookup, so "kvcn_enus" finds "kvcn" while
// "first_a_b" looks for "first_a" and fails. An empty key logs an error but still succeeds with
// the first entry, hence "frFR".
TEST_F(SettingsTest, GameMapEntryByGameKey) {
    const std::string resource = std::string(R"({"ProductUid": "outer", "game_map": {"first": {)") +
                                 kRequired + R"(, "DefaultLocale": "frFR"}, "kvcn": {)" +
                                 kRequired + R"(, "DefaultLocale": "zhCN"}}})";
    struct Case {
        const char* key;
        bool initialised;
        const char* locale;
    } cases[] = {
        {"kvcn_enus", true, "zhCN"}, {"kvcn", true, "zhCN"},
        {"first_a_b", false, ""},                         // cut at the last underscore: "first_a"
        {"nope", false, ""},         {"", true, "frFR"},  // the first entry
    };
    for (const Case& c : cases) {
        // The reset has to come before SetGameKey, because the key is stored in the record that
        // the reset empties.
        InitSettingsGlobals();
        UseResource(resource);
        Settings::SetGameKey(c.key);
        log_.Clear();
        const Settings& settings = Settings::Get();
        EXPECT_EQ(settings.initialised, c.initialised) << c.key;
        EXPECT_TRUE(settings.hasGameMap);
        EXPECT_EQ(settings.defaultLocale, c.locale) << c.key;
        // Members beside "game_map" are not used as a fallback, not even when no entry matches the
        // key.
        EXPECT_NE(settings.productUid, "outer");
        EXPECT_EQ(log_.Has(kError, "No required UID specified for settings"), *c.key == '\0');
    }
}

// Without a key the first entry would be taken, and here there is none. The flag still tells that
// the resource had a map.
TEST_F(SettingsTest, EmptyGameMapWithoutKeyFails) {
    UseResource(R"({"game_map": {}})");
    EXPECT_FALSE(Settings::Get().initialised);
    EXPECT_TRUE(Settings::Get().hasGameMap);
}

TEST_F(SettingsTest, GameOptionParsesAgainForThatGame) {
    UseResource(std::string(R"({"game_map": {"a": {)") + kRequired +
                R"(, "DefaultLocale": "deDE"},)" + R"( "b": {)" + kRequired +
                R"(, "DefaultLocale": "koKR"}}})");
    EXPECT_EQ(Settings::Get().defaultLocale, "deDE");
    // No reset is needed here: setting the key marks the record for a new parse, which cuts
    // "b_koKR" to "b" and moves from the first entry to that one.
    Settings::SetGameKey("b_koKR");
    EXPECT_FALSE(Settings::Get().gameKey.empty());
    EXPECT_EQ(Settings::Get().defaultLocale, "koKR");
}

TEST_F(SettingsTest, InterstitialScreenFromItsResource) {
    UseResource(std::string("{") + kRequired + "}");
    platform::resources::RemoveEntry(platform::resources::kJsonType, "screen.interstitial.json");
    EXPECT_FALSE(Settings::Get().hasInterstitialScreen);
    // The record above is already initialised, so the new resource would go unnoticed without a
    // reset. Its different spelling shows that resource names match without regard to case.
    InitSettingsGlobals();
    platform::resources::SetEntry(platform::resources::kJsonType, "Screen.Interstitial.JSON", "{}");
    EXPECT_TRUE(Settings::Get().hasInterstitialScreen);
}

TEST_F(SettingsTest, ResourceMapValuesAreCreatedOnLookup) {
    UseResource(std::string("{") + kRequired + R"(, "resource_map": {"k": "v", "k": "w"}})");
    // Looking up a missing key inserts it, so even a plain read can make the map grow.
    EXPECT_EQ(GetResourceMapValue("missing"), "");
    EXPECT_EQ(Settings::Get().resourceMap.count("missing"), 1u);
}

// The domain carries its own leading dot, as nothing is put between it and the region: "zhCN"
// gives "CN", then "cn" + ".patch.example".
TEST_F(SettingsTest, PatchUrlFromTheRegionAndTheDomain) {
    UseResource(std::string("{") + kRequired + R"(, "PatchServiceDomain": ".patch.example"})");
    EXPECT_EQ(Settings::GetPatchUrl("zhCN"), "http://cn.patch.example:1119/patch");
    EXPECT_EQ(Settings::GetPatchUrl("ENGB"), "http://eu.patch.example:1119/patch");
    EXPECT_EQ(Settings::GetPatchUrl("jaJP"), "http://us.patch.example:1119/patch");
}

// Whole locales are compared, so "zhCN" with a trailing newline is unknown. Unknown and empty
// locales fall back to "US", as "jaJP" does.
TEST(Regions, TableWithoutRegardToCase) {
    struct Case {
        const char* locale;
        const char* region;
    } cases[] = {
        {"enUS", "US"}, {"esMX", "US"},   {"ptBR", "US"}, {"enGB", "EU"}, {"engb", "EU"},
        {"ENGB", "EU"}, {"deDE", "EU"},   {"esES", "EU"}, {"frFR", "EU"}, {"ptPT", "EU"},
        {"itIT", "EU"}, {"plPL", "EU"},   {"ruRU", "EU"}, {"koKR", "KR"}, {"enTW", "KR"},
        {"zhTW", "KR"}, {"enCN", "CN"},   {"zhCN", "CN"}, {"enSG", "SG"}, {"jaJP", "US"},
        {"", "US"},     {"zhCN\n", "US"},
    };
    for (const Case& c : cases) EXPECT_EQ(RegionForLocale(c.locale), c.region) << c.locale;
}

}  // namespace
}  // namespace Bootstrapper
