/*
 * Finds the locale of an installed game by looking at its files, in an order that depends on the
 * kind named in the settings. Each candidate is either matched against a fixed list or built from
 * that list, so an answer is a list entry in its own spelling. The first hit ends the search, and
 * a missing folder or unreadable file simply moves it on to the next source or to no answer.
 */
#include "bootstrapper/installed_locale.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "bootstrapper/path_probe.h"
#include "bootstrapper/read_whole_text.h"
#include "bootstrapper/regex.h"
#include "bootstrapper/settings.h"
#include "core/file/directories.h"
#include "core/file/file.h"
#include "core/file/wildcard.h"
#include "core/string/compare.h"

namespace Bootstrapper {

namespace {

// The order matters: the asset search walks this list and takes the first hit, so enGB wins over
// enUS when both are installed.
constexpr const char* kRz4Locales[] = {"enGB", "enUS", "koKR", "zhCN", "zhTW",
                                       "deDE", "enSG", "esES", "esMX", "frFR",
                                       "itIT", "plPL", "ptBR", "ptPT", "ruRU"};
// Not the same set as the other list: enCN and enTW are here, while enSG and plPL are not.
constexpr const char* kVyxLocales[] = {"enGB", "enUS", "koKR", "zhCN", "zhTW",
                                       "deDE", "enCN", "enTW", "esES", "esMX",
                                       "frFR", "itIT", "ptBR", "ptPT", "ruRU"};

constexpr char kRz4ModFolder[] = "Mods/Core.RZ4Mod";

template <size_t N>
std::optional<std::string> MatchList(const char* const (&list)[N], std::string_view value) {
    // The comparison is given a C string, and a string_view need not end in a zero byte, hence the
    // copy.
    const std::string text(value);
    for (const char* entry : list)
        if (Zelvarn::String::EqualNoCase(text.c_str(), entry)) return std::string(entry);
    return std::nullopt;
}

std::vector<std::string> ListMatching(const std::string& folder, const char* pattern) {
    std::vector<std::string> names;
    Zelvarn::File::ListDirectory(folder.c_str(), [&](const char* name) {
        if (Zelvarn::File::WildcardMatch(name, pattern)) names.emplace_back(name);
        return true;
    });
    return names;
}

}  // namespace

std::optional<std::string> MatchRz4Locale(std::string_view value) {
    return MatchList(kRz4Locales, value);
}

std::optional<std::string> MatchVyxLocale(std::string_view value) {
    return MatchList(kVyxLocales, value);
}

int RunOncePriority(std::string_view name) {
    static constexpr const char* kRanks[] = {"runonce-e3.qcf", "runonce-e2.qcf",
                                             "runonce-launcher.qcf", "runonce-installer.qcf",
                                             "runonce.qcf"};
    // Only the letters A to Z are folded, so the result does not depend on the process locale.
    std::string lower(name);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    for (int rank = 0; rank < static_cast<int>(std::size(kRanks)); ++rank)
        if (lower == kRanks[rank]) return rank;
    // One past the last rank, 5, so unknown names sort behind the known ones.
    return static_cast<int>(std::size(kRanks));
}

std::optional<std::string> ReadConfigurationLocale(const std::string& folder,
                                                   const std::string& fileName) {
    // JoinPath takes the name before the folder, the reverse of the ProbePath calls below.
    const std::string path = JoinPath(fileName, folder);
    std::optional<std::string> whole = ReadWholeText(path);
    if (!whole) return std::nullopt;
    // The text is searched as far as its first zero byte.
    const std::string text(whole->c_str(), strnlen(whole->c_str(), whole->size()));
    // Compiled once, on the first call, and shared by later ones. The letter case is part of the
    // pattern: "enUS" in quotes matches, "enus" does not.
    static const std::optional<Regex> kPattern =
        Regex::Compile("SET\\s+locale\\s+\"([a-z]{2}[A-Z]{2})\"");
    std::vector<std::optional<std::string_view>> groups;
    // Group 0 is the whole match and group 1 the quoted locale, so at least two groups are needed.
    if (!kPattern || !kPattern->Search(text, &groups) || groups.size() < 2 || !groups[1])
        return std::nullopt;
    // A well-formed value such as "xxYY" still gives nothing when the list lacks it.
    return MatchVyxLocale(*groups[1]);
}

std::optional<std::string> DetectRz4LocaleAssets(const std::string& folder) {
    const std::string mods = ProbePath(folder, kRz4ModFolder);
    if (mods.empty()) return std::nullopt;
    for (const char* locale : kRz4Locales) {
        const std::string path = ProbePath(mods, std::string(locale) + ".RZ4Assets");
        // The name must belong to a regular file; a folder of that name is passed over.
        if (!path.empty() && Zelvarn::File::IsRegularFile(path.c_str())) return std::string(locale);
    }
    return std::nullopt;
}

std::optional<std::string> DetectVyxLocale(const std::string& folder) {
    const std::string qcf = ProbePath(folder, "QCF");
    if (!qcf.empty()) {
        std::vector<std::string> runOnce = ListMatching(qcf, "RunOnce*.qcf");
        // Sorted by rank because the first file with a usable locale wins. The stable sort leaves
        // names of equal rank in the order they were listed.
        std::stable_sort(runOnce.begin(), runOnce.end(),
                         [](const std::string& a, const std::string& b) {
                             return RunOncePriority(a) < RunOncePriority(b);
                         });
        for (const std::string& name : runOnce)
            if (auto locale = ReadConfigurationLocale(qcf, name)) return locale;
        // Reached when no run-once file gave a locale; these files are tried in listing order,
        // without ranks.
        for (const std::string& name : ListMatching(qcf, "Config*.qcf"))
            if (auto locale = ReadConfigurationLocale(qcf, name)) return locale;
    }
    // The folder names are the last resort, used also when "QCF" is absent.
    const std::string data = ProbePath(folder, "Data");
    if (data.empty()) return std::nullopt;
    for (const char* locale : kVyxLocales) {
        const std::string path = ProbePath(data, locale);
        if (!path.empty() && Zelvarn::File::IsDirectory(path.c_str())) return std::string(locale);
    }
    return std::nullopt;
}

std::optional<std::string> DetectInstalledLocale(const std::string& folder) {
    const std::string& kind = Settings::Get().determineLocaleType;
    if (kind == "rz4") {
        // The product locale file is asked first, and the asset files are searched only if it
        // gives nothing.
        if (auto locale = DetectRz4Locale(folder)) return locale;
        return DetectRz4LocaleAssets(folder);
    }
    if (kind == "vyx") return DetectVyxLocale(folder);
    return std::nullopt;
}

}  // namespace Bootstrapper
