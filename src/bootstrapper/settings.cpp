/*
 * Keeps one process-wide settings record and fills it from a JSON resource on first use. The
 * getters go through Settings::Get, which runs InitializeSettings while the record is not marked
 * as initialised; that reads the resource and hands its root object to ParseSettings, which writes
 * straight into the record. SetGameKey chooses the entry of a game map and forces a new parse, so
 * it must come before the reads that depend on it. The startup hook creates and drops the record.
 */
#include "bootstrapper/settings.h"

#include <exception>
#include <memory>

#include "bootstrapper/regions.h"
#include "core/startup/startup.h"
#include "json/getters.h"
#include "json/reader.h"
#include "log/record.h"
#include "platform/resources/resource_names.h"
#include "platform/resources/resources.h"

namespace Bootstrapper {

namespace {

// The holder is allocated and never deleted, so it stays usable while static objects are destroyed
// at exit.
std::unique_ptr<Settings>& Record() {
    static std::unique_ptr<Settings>* record = new std::unique_ptr<Settings>();
    return *record;
}

// Creates the record on demand, so access before the startup hook or after its stop still works.
Settings& Current() {
    auto& record = Record();
    if (!record) record = std::make_unique<Settings>();
    return *record;
}

bool HasInterstitialScreen() {
    std::string name = platform::resources::kScreenPrefix;
    name += "interstitial";
    name += platform::resources::kScreenSuffix;
    return platform::resources::Find(platform::resources::kJsonType, name).has_value();
}

}  // namespace

// Replaces any existing record, which ends the life of references handed out by Settings::Get.
void InitSettingsGlobals() {
    Record() = std::make_unique<Settings>();
}

void DestroySettingsGlobals() {
    Record().reset();
}

Settings& Settings::Get() {
    Settings& settings = Current();
    // A failed parse leaves the flag unset: the caller still gets the record, and the next call
    // tries again.
    if (!settings.initialised) InitializeSettings();
    return settings;
}

std::string Settings::GetProductUid() {
    return Get().productUid;
}

std::string Settings::GetSetupProductCode() {
    return Get().setupProductCode;
}

std::string Settings::GetSetupExeName() {
    return Get().baseSetupName + ".exe";
}

std::string Settings::GetPatchUrl(std::string_view locale) {
    std::string region = RegionForLocale(locale);
    for (char& c : region)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return "http://" + region + Get().patchServiceDomain + ":1119/patch";
}

void Settings::SetGameKey(std::string_view key) {
    // Uses Current, since Get could start a parse before the new key is stored.
    Settings& settings = Current();
    settings.gameKey = std::string(key);
    // The next Get parses again into the same record; values stored earlier are not cleared first.
    settings.initialised = false;
}

bool GetOptionalStringSetting(const json::Object& object, std::string_view key,
                              std::string& destination) {
    return json::GetJsonString(object, key, destination);
}

// Clears result on a missing key but never sets it, so one flag can gather the outcome of many
// calls.
bool GetRequiredStringSetting(const json::Object& object, std::string_view key,
                              std::string& destination, bool& result) {
    if (GetOptionalStringSetting(object, key, destination)) return true;
    HLVN_LOG(hlvn::log::GetMainSource(), 2) << "Missing Setting: " << std::string(key);
    result = false;
    return false;
}

bool GetOptionalBoolSetting(const json::Object& object, std::string_view key, bool& destination) {
    return json::GetJsonBool(object, key, destination);
}

// Works in two stages: an object with a "game_map" only selects a game, and the function then
// calls itself on that game's object to read the values. Because it writes directly to the record,
// a false result can leave some fields already changed.
bool ParseSettings(const json::Object& object) {
    Settings& settings = Current();
    auto gameMap = object.Find("game_map");
    if (gameMap != object.end()) {
        settings.hasGameMap = true;
        const json::Object& games = gameMap->element.AsObject();
        std::string key = settings.gameKey;
        if (!key.empty()) {
            // Only the part after the last underscore is dropped: "abc_x_enUS" looks up "abc_x",
            // and a key without an underscore is used whole.
            const size_t underscore = key.rfind('_');
            if (underscore != std::string::npos) key.resize(underscore);
        } else {
            HLVN_LOG(hlvn::log::GetMainSource(), 4) << "No required UID specified for settings";
            // An empty map has no first entry to fall back on.
            if (games.Empty()) return false;
            key = games.begin()->name;
        }
        auto game = games.Find(key);
        if (game == games.end()) return false;
        return ParseSettings(game->element.AsObject());
    }

    // Every required setting is tried even after one is missing, so a single run logs all the
    // gaps.
    bool result = true;
    GetOptionalBoolSetting(object, "HasLocaleSpecificUid", settings.hasLocaleSpecificUid);
    GetOptionalBoolSetting(object, "IsVelmoraTool", settings.isVelmoraTool);
    GetOptionalBoolSetting(object, "IsLauncher", settings.isLauncher);
    GetOptionalStringSetting(object, "DefaultLocale", settings.defaultLocale);
    GetOptionalStringSetting(object, "DetermineLocaleType", settings.determineLocaleType);
    GetRequiredStringSetting(object, "BaseSetupName", settings.baseSetupName, result);
    GetRequiredStringSetting(object, "ProductType", settings.productType, result);
    GetRequiredStringSetting(object, "ProductUid", settings.productUid, result);
    GetRequiredStringSetting(object, "SetupProductCode", settings.setupProductCode, result);
    GetRequiredStringSetting(object, "ClientProductCode", settings.clientProductCode, result);
    GetOptionalStringSetting(object, "PatchServiceDomain", settings.patchServiceDomain);
    GetOptionalStringSetting(object, "HelpLinkHost", settings.helpLinkHost);
    GetOptionalStringSetting(object, "AnalyticsHost", settings.analyticsHost);
    auto map = object.Find("resource_map");
    if (map != object.end()) {
        for (const auto& member : map->element.AsObject())
            settings.resourceMap[member.name] = member.element.AsString().Value();
    }
    settings.hasInterstitialScreen = HasInterstitialScreen();
    return result;
}

bool InitializeSettings() {
    // Must not use Settings::Get, which would call back into this function while the flag is
    // unset.
    Settings& settings = Current();
    const hlvn::log::Source& main = hlvn::log::GetMainSource();
    HLVN_LOG(main, 2) << "Initializing settings";
    try {
        auto text = platform::resources::FindText(platform::resources::kJsonType,
                                                  platform::resources::kSettingsName);
        json::Object object;
        // An absent resource is passed to the reader as empty text.
        json::Reader::Read(text ? *text : std::string_view(), object);
        if (ParseSettings(object)) {
            settings.initialised = true;
            HLVN_LOG(main, 2) << "Successfully initialized settings";
            return true;
        }
    } catch (const std::exception&) {
    }
    HLVN_LOG(main, 4) << "Failed to parse settings";
    return false;
}

std::string& GetResourceMapValue(const std::string& key) {
    // The subscript adds an empty text for an unknown key, so there is always a string to refer
    // to, and changes made through the reference stay in the record.
    return Settings::Get().resourceMap[key];
}

}  // namespace Bootstrapper

// Ties the record's life to the settings step of startup, with creation at start and release at
// stop.
ZV_STARTUP_HOOK(zv_startup_bootstrapper_settings, Zelvarn::Startup::Step::kSettingsGlobals,
                .start = &Bootstrapper::InitSettingsGlobals,
                .stop = &Bootstrapper::DestroySettingsGlobals);
