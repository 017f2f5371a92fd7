/*
 * Tests the lookup against the resources actually built in, then the overrides that tests can lay
 * over them. The first tests check that the expected tables are present, sorted and found in any
 * letter case; the next one adds, replaces, removes and resets entries. The last parses the
 * settings resource and compares its values. Data pointers are compared where the point is that a
 * lookup gives the very same bytes, not merely equal ones.
 */
#include "platform/resources/resources.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <string>

#include "json/elements.h"
#include "json/reader.h"
#include "platform/resources/resource_names.h"

namespace platform::resources {
namespace {

// The cast to unsigned char is required: toupper is undefined for negative values other than EOF.
std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(Resources, BuildPutsTheTablesAndTheSettingsIn) {
    struct Case {
        const char* type;
        const char* name;
    } const expected[] = {
        {kJsonType, kSettingsName},
        {kStringsType, kStringsName},
        {kErrorCatalogueType, kSetupCatalogueName},
        {kErrorCatalogueType, kAgentCatalogueName},
    };
    // ASSERT_TRUE stops the test at a missing table, before the checks below dereference an empty
    // optional.
    for (const Case& c : expected) {
        auto bytes = Find(c.type, c.name);
        ASSERT_TRUE(bytes) << c.type << " " << c.name;
        EXPECT_GT(bytes->size(), 16u) << c.name;
    }
    // The length 4 is given because the literal holds a NUL; without it the view would end after
    // "Str" and the comparison would fail.
    EXPECT_EQ(FindText(kStringsType, kStringsName)->substr(0, 4), std::string_view("Str\0", 4));
    EXPECT_EQ(FindText(kErrorCatalogueType, kSetupCatalogueName)->substr(0, 4),
              std::string_view("BTS\0", 4));
    EXPECT_EQ(FindText(kErrorCatalogueType, kAgentCatalogueName)->substr(0, 4),
              std::string_view("AGT\0", 4));
}

TEST(Resources, BuiltInEntriesAreSortedAndUniqueWithoutCase) {
    const auto entries = BuiltInEntries();
    ASSERT_FALSE(entries.empty());
    // Starts at 1 to compare neighbours, which is enough to prove the order of the whole table.
    for (size_t i = 1; i < entries.size(); ++i) {
        const auto key = [](const BuiltInEntry& e) {
            return std::make_pair(Upper(e.type), Upper(e.name));
        };
        // Strictly less, so two entries that differ in case alone fail here as well as entries out
        // of order. FindBuiltIn's binary search needs the order.
        EXPECT_LT(key(entries[i - 1]), key(entries[i])) << entries[i].name;
    }
    // Every entry is found under its own spelling and gives its own bytes.
    for (const BuiltInEntry& e : entries) {
        auto bytes = Find(e.type, e.name);
        ASSERT_TRUE(bytes) << e.name;
        // The same pointer shows that the lookup landed on this entry and not on another with
        // equal contents.
        EXPECT_EQ(bytes->data(), e.data);
        EXPECT_EQ(bytes->size(), e.size);
    }
}

TEST(Resources, LookupIgnoresCaseButNothingElse) {
    const auto settings = Find("JSON", "SETTINGS.JSON");
    ASSERT_TRUE(settings);
    struct Case {
        const char* type;
        const char* name;
        bool found;
    } const cases[] = {
        {"json", "settings.json", true},   {"Json", "Settings.Json", true},
        {"JSON", "SETTINGS.JSO", false},   {"JSON", "SETTINGS.JSONX", false},
        {"PNG", "SETTINGS.JSON", false},   {"JSO", "NSETTINGS.JSON", false},
        {"", "SETTINGS.JSON", false},      {"JSON", "", false},
        {"JSON", " SETTINGS.JSON", false},
    };
    // The cases cover a name one letter short or long, a wrong or empty type, an empty name and a
    // leading space. "JSO" with "NSETTINGS.JSON" joins to the same letters as the real pair, so it
    // would be found if type and name were run together.
    for (const Case& c : cases) {
        auto found = Find(c.type, c.name);
        EXPECT_EQ(found.has_value(), c.found) << c.type << "/" << c.name;
        // Requires c.found too, so a wrong hit is reported once, by the check above.
        if (found && c.found) {
            EXPECT_EQ(found->data(), settings->data());
        }
    }
}

TEST(Resources, TestsCanAddReplaceAndRemoveEntries) {
    // Restores the table even when an ASSERT leaves the test early, so later tests do not see
    // these entries.
    ScopedEntries scope;
    // Points into the generated table, so it stays usable after ResetEntries and can be compared
    // at the end.
    const auto builtIn = Find(kStringsType, kStringsName);
    ASSERT_TRUE(builtIn);

    // Added, and found ignoring case like any other.
    EXPECT_FALSE(Find("JSON", "screen.interstitial.json"));
    SetEntry("JSON", "screen.interstitial.json", std::string_view("{\"screen\": []}"));
    EXPECT_EQ(FindText("json", "SCREEN.INTERSTITIAL.JSON"), "{\"screen\": []}");

    // Replaced under another spelling: one entry, the newest bytes.
    SetEntry("strings", "strings.bin", std::string_view("first"));
    // A view into the first copy, which the next SetEntry moves to the retired list instead of
    // freeing.
    const auto first = FindText(kStringsType, kStringsName);
    SetEntry(kStringsType, kStringsName, std::string_view("second"));
    EXPECT_EQ(FindText(kStringsType, kStringsName), "second");
    // What a lookup handed out before the replacement stays readable.
    EXPECT_EQ(first, "first");

    // An empty resource exists; a removed one does not.
    SetEntry("PNG", "EMPTY.PNG", std::string_view());
    // Checks presence before size: an empty span and nullopt have to stay distinguishable.
    ASSERT_TRUE(Find("PNG", "empty.png"));
    EXPECT_EQ(Find("PNG", "empty.png")->size(), 0u);
    // Hides a built-in entry, whereas the removal below hides one that was added here.
    RemoveEntry(kJsonType, kSettingsName);
    EXPECT_FALSE(Find(kJsonType, "settings.json"));
    RemoveEntry("JSON", "Screen.Interstitial.Json");
    EXPECT_FALSE(Find("JSON", "screen.interstitial.json"));

    // The view held in first is invalid after this call, so it is not used again.
    ResetEntries();
    // Equal pointers show that the built-in bytes are back, not a copy of them.
    EXPECT_EQ(Find(kStringsType, kStringsName)->data(), builtIn->data());
    EXPECT_TRUE(Find(kJsonType, kSettingsName));
    EXPECT_FALSE(Find("PNG", "EMPTY.PNG"));
}

TEST(Resources, SettingsHoldThisEditionsValues) {
    auto text = FindText(kJsonType, kSettingsName);
    ASSERT_TRUE(text);
    json::Object object;
    json::Reader::Read(*text, object);
    const json::Object& settings = object;
    // Throws on a missing key instead of dereferencing end(); the test framework reports the
    // exception, with the key's name, as a failure.
    const auto member = [&](const json::Object& o,
                            const char* name) -> const json::UnknownElement& {
        auto it = o.Find(name);
        if (it == o.end()) throw std::runtime_error(std::string("missing ") + name);
        return it->element;
    };
    const auto text_of = [&](const json::Object& o, const char* name) {
        return std::string(member(o, name).AsString());
    };

    struct Case {
        const char* key;
        const char* value;
    } const strings[] = {
        {"BaseSetupName", "Kelvorn China Setup"},
        {"ClientProductCode", "Hlv"},
        {"DefaultLocale", "zhCN"},
        {"ProductType", "Retail"},
        {"ProductUid", "kvcn"},
        {"SetupProductCode", "KVSR"},
        // The edition's services are loopback names until a deployment sets its own.
        {"PatchServiceDomain", ".patch.localhost"},
        {"HelpLinkHost", "help.localhost"},
    };
    for (const Case& c : strings) EXPECT_EQ(text_of(settings, c.key), c.value) << c.key;
    EXPECT_FALSE(bool(member(settings, "HasLocaleSpecificUid").AsBoolean()));
    const json::Array& locales = member(settings, "SupportedLocales").AsArray();
    // Has to hold before begin() is dereferenced below.
    ASSERT_EQ(locales.Size(), 1u);
    EXPECT_EQ(std::string(locales.begin()->AsString()), "zhCN");

    const json::Object& map = member(settings, "resource_map").AsObject();
    const Case mapped[] = {
        {"Game_Required_Space_Description", "{Game_Required_Space_Description_KV}"},
        {"Install_Header", "{Install_Header_KV}"},
        {"WINDOW_BACKGROUND", "kv_background.png"},
        {"WindowTitle_Launcher", "{WindowTitle_KVLauncher}"},
        {"WindowTitle_Setup", "{WindowTitle_KVSetup}"},
    };
    // Together with the loop below this rules out extra keys: five distinct keys are found and the
    // map holds five.
    EXPECT_EQ(map.Size(), std::size(mapped));
    for (const Case& c : mapped) EXPECT_EQ(text_of(map, c.key), c.value) << c.key;
    // One edition, so no per-game settings that would hide the keys above.
    EXPECT_TRUE(settings.Find("game_map") == settings.end());
}

}  // namespace
}  // namespace platform::resources
