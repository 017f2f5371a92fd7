/*
 * Keeps the paths, locale, uid and URL the bootstrapper works with, and computes the derived ones
 * on first request. An empty string means not computed yet, so a setter invalidates a value by
 * clearing it, and the next getter works it out again from the current inputs. The data folder
 * feeds the setup and agent folders, and the locale can feed the uid and the patch URL. Explicit
 * flags keep a later default from replacing a value given on purpose. The disc probe is kept once
 * made, so its inputs must be set before it runs.
 */
#include "bootstrapper/locator.h"

#include <algorithm>
#include <cstring>

#include "bootstrapper/crash_report.h"
#include "bootstrapper/numbered_build.h"
#include "bootstrapper/read_whole_text.h"
#include "bootstrapper/regex.h"
#include "bootstrapper/settings.h"
#include "core/file/file.h"
#include "core/string/compare.h"
#include "core/string/path.h"
#include "core/string/search.h"
#include "core/system/get_common_app_data_folder.h"
#include "core/system/get_module_path.h"

namespace Bootstrapper {

namespace {

constexpr size_t kModulePathSize = 260;

// strchr also matches the terminating zero of its list, so trailing zero bytes are removed along
// with the listed characters.
void StripTrailing(std::string& text, const char* characters) {
    while (!text.empty() && std::strchr(characters, text.back())) text.pop_back();
}

// Cuts at the file name and drops the separators before it: "/g/initial/Kelvorn.exe" gives
// "/g/initial", a bare file name gives an empty string.
std::string FolderOf(const std::string& path) {
    const char* name = Zelvarn::String::FindFileName(path.c_str());
    std::string folder(path.c_str(), name);
    StripTrailing(folder, "/\\");
    return folder;
}

std::string ToLower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

// If the module path cannot be had, path and folder stay empty. The folders set at the end are not
// explicit, so options can still replace them.
Locator::Locator() {
    char module[kModulePathSize];
    if (Zelvarn::System::GetModulePath(module, sizeof module)) executablePath_ = module;
    executableFolder_ = std::string(executablePath_.c_str(),
                                    Zelvarn::String::FindFileName(executablePath_.c_str()));
    StripTrailing(executableFolder_, " \t\\/");
    DisableArchiveRepair();
    char common[Zelvarn::System::kCommonAppDataBufferSize];
    std::string commonFolder;
    if (Zelvarn::System::GetCommonAppDataFolder(common, sizeof common)) commonFolder = common;
    SetHlvnDir(JoinPath("Halvane", commonFolder), false);
}

Locator::~Locator() {
    CloseSetupArchive();
}

// Setup and agent folders follow as non-explicit settings, so one that was set explicitly stays
// where it is when the data folder moves.
void Locator::SetHlvnDir(const std::string& folder, bool isExplicit) {
    if (!isExplicit && dataFolderExplicit_) return;
    dataFolder_ = folder;
    dataFolderExplicit_ = isExplicit;
    SetSetupDir(JoinPath("Setup", folder), false);
    SetAgentDir(JoinPath("Agent", folder), false);
}

void Locator::SetSetupDir(const std::string& folder, bool isExplicit) {
    if (!isExplicit && setupFolderExplicit_) return;
    setupFolder_ = folder;
    setupFolderExplicit_ = isExplicit;
    // These were derived from the old folder; -1 makes the installed build count as not yet
    // computed.
    productSetupFolder_.clear();
    productSetupExe_.clear();
    installedSetupBuild = -1;
}

void Locator::SetAgentDir(const std::string& folder, bool isExplicit) {
    if (isExplicit || !agentFolderExplicit_) {
        agentFolder_ = folder;
        agentFolderExplicit_ = isExplicit;
        ConfigureCrashReport(agentFolder_, kOwnBuild);
    }
    agentExePath_ = JoinPath(kAgentExeName, agentFolder_);
}

// Whatever may have been found through the old initial folder is dropped, while a locale or URL
// given by option stays. The uid goes too, since it can end in the locale.
void Locator::SetProcessPath(const std::string& path) {
    processPath_ = path;
    processName_ = Zelvarn::String::FindFileName(path.c_str());
    processFolder_ = FolderOf(path);
    if (!localeExplicit_) locale_.clear();
    uid_.clear();
    if (!patchUrlGiven_) patchUrl_.clear();
    foundTomePath_.clear();
    CloseSetupArchive();
}

void Locator::SetPatchUrl(const std::string& url) {
    patchUrl_ = url;
    patchUrlGiven_ = true;
}

void Locator::SetTomePath(const std::string& path) {
    tomePath_ = path;
    majorInstallVersion_.clear();
}

void Locator::SetDiscFolder(const std::string& folder) {
    discFolder_ = folder;
}

void Locator::SetGamePath(const std::string& path) {
    gamePath_ = path;
    if (!localeExplicit_) locale_.clear();
}

void Locator::SetLocale(const std::string& locale) {
    if (locale == locale_) return;
    locale_ = locale;
    localeExplicit_ = true;
    // A URL given by --patchurl is not derived from the locale and stays.
    if (!patchUrlGiven_) patchUrl_.clear();
    uid_.clear();
}

const std::string& Locator::GetInitialFolder() const {
    return processFolder_.empty() ? executableFolder_ : processFolder_;
}

std::string Locator::GetProductSetupFolder() {
    if (productSetupFolder_.empty()) {
        const Settings& settings = Settings::Get();
        productSetupFolder_ =
            JoinPath(settings.hasGameMap ? std::string("super.strapper") : GetUid(), setupFolder_);
    }
    return productSetupFolder_;
}

std::string Locator::GetProductSetupExe() {
    if (productSetupExe_.empty())
        productSetupExe_ = JoinPath(Settings::GetSetupExeName(), GetProductSetupFolder());
    return productSetupExe_;
}

std::string Locator::GetUid() {
    if (uid_.empty()) {
        std::string uid = Settings::GetProductUid();
        // With uid "Kel" and locale "deDE" the result is "kel_dede".
        if (Settings::Get().hasLocaleSpecificUid) uid += "_" + GetLocale();
        uid_ = ToLower(std::move(uid));
    }
    return uid_;
}

std::string Locator::GetPatchUrl() {
    if (patchUrl_.empty()) patchUrl_ = Settings::GetPatchUrl(GetLocale());
    return patchUrl_;
}

std::string Locator::GetLocale() {
    if (locale_.empty()) {
        std::string locale = ResolveLocale();
        // Aliases are replaced here for a resolved locale; one given by SetLocale fills locale_
        // directly and passes by this step.
        NormalizeLocale(locale);
        locale_ = std::move(locale);
    }
    return locale_;
}

std::string Locator::GetLauncherDbPath() const {
    return ProbePath(GetInitialFolder(), kLocaleFileName);
}

std::string Locator::ReadLocaleFile(const std::string& path) {
    if (path.empty() || !Zelvarn::File::IsRegularFile(path.c_str())) return {};
    auto text = ReadWholeText(path);
    if (!text || text->size() != 4) return {};
    return *text;
}

void Locator::NormalizeLocale(std::string& locale) {
    if (Zelvarn::String::EqualNoCase(locale.c_str(), "enCN"))
        locale = "zhCN";
    else if (Zelvarn::String::EqualNoCase(locale.c_str(), "enTW"))
        locale = "zhTW";
}

int32_t Locator::GetInstalledAgentVersion(int32_t channelMask) {
    if (agentExePath_.empty() ||
        Zelvarn::File::GetKind(agentExePath_.c_str()) == Zelvarn::File::kKindMissing)
        return -1;
    NumberedBuildSearch search;
    search.channelMask = channelMask;
    FindNewestNumberedBuild(agentExePath_, search);
    // -1 is reserved for the missing executable, so a search without a result is raised to 0.
    return std::max(search.result.bestBuild, 0);
}

std::vector<std::pair<std::string, int32_t>> Locator::GetPermissionCheckFolders() const {
    char common[Zelvarn::System::kCommonAppDataBufferSize];
    std::string commonFolder;
    if (Zelvarn::System::GetCommonAppDataFolder(common, sizeof common)) commonFolder = common;
    return {{dataFolder_, -1}, {JoinPath("Zelvarn Entertainment", commonFolder), 2}};
}

// The encrypted tome is tried first and wins when both lie in the folder. kind is written on both
// ways out.
std::string Locator::ProbeTome(const std::string& folder, int32_t* kind) const {
    for (const auto& [name, tomeKind] :
         {std::pair{kEncryptedTomeName, kTomeEncrypted}, std::pair{kTomeName, kTomeArchive}}) {
        const std::string path = ProbePath(folder, name);
        if (!path.empty() && Zelvarn::File::IsRegularFile(path.c_str())) {
            *kind = tomeKind;
            return path;
        }
    }
    *kind = kTomeNone;
    return {};
}

// The marker outranks a tome, and a tome path given by option outranks the search in the folder:
// if that path is not a file, the folder is not searched and the answer is false. The result lives
// in downloadInstall_, where 0 stands for a disc install.
bool Locator::IsDiscInstall() {
    if (discProbed_) return downloadInstall_ == 0;
    downloadInstall_ = 1;
    tomeKind_ = kTomeArchive;
    if (discFolder_.empty()) discFolder_ = GetInitialFolder();
    const std::string marker = ProbePath(discFolder_, kDiscMarkerName);
    if (!marker.empty() && Zelvarn::File::IsRegularFile(marker.c_str())) {
        downloadInstall_ = 0;
        discMarker_ = true;
    } else if (!tomePath_.empty()) {
        if (Zelvarn::File::IsRegularFile(tomePath_.c_str())) {
            downloadInstall_ = 0;
            tomeKind_ = Zelvarn::String::EqualNoCase(
                            Zelvarn::String::FindFileName(tomePath_.c_str()), kEncryptedTomeName)
                            ? kTomeEncrypted
                            : kTomeArchive;
        }
    } else {
        int32_t kind = kTomeNone;
        std::string found = ProbeTome(discFolder_, &kind);
        tomeKind_ = kind;
        if (!found.empty()) {
            tomePath_ = std::move(found);
            downloadInstall_ = 0;
        }
    }
    discProbed_ = true;
    return downloadInstall_ == 0;
}

std::string Locator::GetTomePath() {
    if (!tomePath_.empty()) return tomePath_;
    // An empty result is not remembered, so the search runs again on the next call.
    if (foundTomePath_.empty()) {
        int32_t kind = kTomeNone;
        foundTomePath_ = ProbeTome(GetInitialFolder(), &kind);
    }
    return foundTomePath_;
}

std::string Locator::ReadMajorInstallVersion() {
    // Without a disc folder there is nothing to read; SetDiscFolder or the first IsDiscInstall
    // call supplies it.
    if (!majorInstallVersion_.empty() || discFolder_.empty()) return majorInstallVersion_;
    auto text = ReadWholeText(ProbePath(discFolder_, kDiscSetupName));
    if (!text) return {};
    static const std::optional<Regex> kPattern =
        Regex::Compile("(expansion|majorinstallver)\\s*=\\s*(.*)");
    std::vector<std::optional<std::string_view>> groups;
    // Group 1 is the key and group 2 the value: "expansion = 3" yields "3".
    if (kPattern && kPattern->Search(*text, &groups) && groups.size() > 2 && groups[2])
        majorInstallVersion_ = std::string(*groups[2]);
    return majorInstallVersion_;
}

std::optional<size_t> FindAppsLayoutMarker(const std::string& path) {
    const size_t length = std::strlen(kAppsLayoutMarker);
    std::optional<size_t> last;
    // Adding before comparing keeps a path shorter than the marker from wrapping the unsigned
    // size. In "/Apps/Halvane/x/Apps/Halvane" matches lie at 0 and 15, and 15 is returned.
    for (size_t at = 0; at + length <= path.size(); ++at)
        if (Zelvarn::String::EqualNoCaseN(path.c_str() + at, kAppsLayoutMarker, length)) last = at;
    return last;
}

}  // namespace Bootstrapper
