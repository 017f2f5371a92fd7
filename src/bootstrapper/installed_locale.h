#pragma once

#include <optional>
#include <string>
#include <string_view>

// What an already installed game tells about the locale, for the editions whose settings name
// its kind ("DetermineLocaleType": "rz4" or "vyx"). A value read from the game's files counts
// only when it is in the kind's list, and the list's own spelling is answered.
namespace Bootstrapper {

// By the settings' kind; nothing for any other kind.
std::optional<std::string> DetectInstalledLocale(const std::string& folder);

// "ProductLocale.txt" inside "Mods/Core.RZ4Mod/Base.RZ4Data".
std::optional<std::string> DetectRz4Locale(const std::string& folder);
// The first "Mods/Core.RZ4Mod/<locale>.RZ4Assets" of the list that is a file.
std::optional<std::string> DetectRz4LocaleAssets(const std::string& folder);
// The run-once and configuration files of "QCF", then the "Data/<locale>" folders.
std::optional<std::string> DetectVyxLocale(const std::string& folder);

// The "SET locale" value of one configuration file, when it is in the "vyx" list.
std::optional<std::string> ReadConfigurationLocale(const std::string& folder,
                                                   const std::string& fileName);

// Rank of a run-once file name (compared in lower case): "runonce-e3.qcf" 0 ... "runonce.qcf"
// 4; other names after all of these.
int RunOncePriority(std::string_view name);

// The list entry equal to the value without regard to case.
std::optional<std::string> MatchRz4Locale(std::string_view value);
std::optional<std::string> MatchVyxLocale(std::string_view value);

}  // namespace Bootstrapper
