#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "json/elements.h"

// The edition's settings, read once from the resource "SETTINGS.JSON" of type "JSON" into a
// process-wide record.
namespace Bootstrapper {

struct Settings {
    std::string defaultLocale;
    std::string baseSetupName;
    std::string productUid;
    // The --game option's value, stored before the settings are read.
    std::string gameKey;
    std::string setupProductCode;
    std::string productType;
    std::string clientProductCode;
    std::string determineLocaleType;
    bool hasLocaleSpecificUid = false;
    // A "screen.interstitial.json" resource exists.
    bool hasInterstitialScreen = false;
    bool isVelmoraTool = false;
    // Conversion mode: the resource has a "game_map".
    bool hasGameMap = false;
    bool isLauncher = false;
    bool initialised = false;
    std::unordered_map<std::string, std::string> resourceMap;
    // The edition's services: the patch service's domain (the host part after the region,
    // "PatchServiceDomain") and the help-link host ("HelpLinkHost").
    std::string patchServiceDomain;
    std::string helpLinkHost;
    // The analytics collection host ("AnalyticsHost").
    std::string analyticsHost;

    // The record, parsed first when it is not initialised.
    static Settings& Get();
    static std::string GetProductUid();
    static std::string GetSetupProductCode();
    // BaseSetupName + ".exe".
    static std::string GetSetupExeName();
    // "http://" + the locale's region in lower case + the patch service's domain +
    // ":1119/patch".
    static std::string GetPatchUrl(std::string_view locale);
    // Stores the game key of --game and marks the record for a new parse.
    static void SetGameKey(std::string_view key);
};

// Start-up: an empty record; exit: frees it.
void InitSettingsGlobals();
void DestroySettingsGlobals();

// Loads and parses the resource; true when the record is initialised afterwards.
bool InitializeSettings();
// True when every required key was found. A "game_map" selects the entry of the game key.
bool ParseSettings(const json::Object& object);

bool GetOptionalStringSetting(const json::Object& object, std::string_view key,
                              std::string& destination);
// Logs "Missing Setting: <key>" and clears result when the string is missing.
bool GetRequiredStringSetting(const json::Object& object, std::string_view key,
                              std::string& destination, bool& result);
bool GetOptionalBoolSetting(const json::Object& object, std::string_view key, bool& destination);

// The resource map's entry, created empty when missing.
std::string& GetResourceMapValue(const std::string& key);

}  // namespace Bootstrapper
