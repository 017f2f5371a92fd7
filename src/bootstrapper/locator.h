#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bootstrapper/build_number.h"
#include "bootstrapper/path_probe.h"

// The one object that knows where things are: the running and the initial executable, the
// shared data folder with its "Setup" and "Agent" folders, the install disc, the setup
// archive, the product uid and the locale. Options override its folders; everything else is
// computed on first use and kept until something it depends on changes.
namespace Bootstrapper {

// Fixed names.
inline constexpr char kSetupArchiveName[] = "SetupWin.tvk";
inline constexpr char kLocaleFileName[] = "Launcher.db";
inline constexpr char kDiscSetupName[] = "Setup.db";
inline constexpr char kLauncherPayloadFolder[] = "Halvane";
inline constexpr char kTomeName[] = "Installer Tome 1.TVK";
inline constexpr char kEncryptedTomeName[] = "Installer Tome 1.TVKE";
inline constexpr char kDiscMarkerName[] = "disc.id";
inline constexpr char kDefaultLocale[] = "enUS";
// This program's own version and build (1.11.6.2421 unless configured otherwise).
inline constexpr char kBuildString[] = ZV_SETUP_VERSION_TEXT;
inline constexpr int32_t kOwnBuild = ZV_SETUP_BUILD_NUMBER;
inline constexpr char kAppsLayoutMarker[] = "/Apps/Halvane";
inline constexpr char kAgentExeName[] = "Agent.exe";

// Tome kinds.
enum : int32_t { kTomeNone = 0, kTomeArchive = 1, kTomeEncrypted = 2 };

// The archive library's handle of an open archive; 0 is none.
using ArchiveHandle = uint64_t;

// Switches the archive library's repair on demand off: damaged data is reported, not repaired.
void DisableArchiveRepair();

class Locator {
  public:
    Locator();
    ~Locator();
    Locator(const Locator&) = delete;
    Locator& operator=(const Locator&) = delete;

    // Folders. A setting that is not explicit is ignored once the folder was set explicitly.
    // The data folder brings its own "Setup" and "Agent" folders (not explicitly).
    void SetHlvnDir(const std::string& folder, bool isExplicit);
    void SetSetupDir(const std::string& folder, bool isExplicit);
    void SetAgentDir(const std::string& folder, bool isExplicit);
    // The initial executable (--processpath).
    void SetProcessPath(const std::string& path);
    // Option effects.
    void SetPatchUrl(const std::string& url);
    void SetTomePath(const std::string& path);
    void SetDiscFolder(const std::string& folder);
    void SetGamePath(const std::string& path);
    // Stored as given (not normalised) and marked explicit.
    void SetLocale(const std::string& locale);

    const std::string& GetExecutablePath() const { return executablePath_; }
    const std::string& GetExecutableFolder() const { return executableFolder_; }
    const std::string& GetHlvnDir() const { return dataFolder_; }
    const std::string& GetSetupDir() const { return setupFolder_; }
    const std::string& GetAgentDir() const { return agentFolder_; }
    const std::string& GetAgentExePath() const { return agentExePath_; }
    bool IsLocaleExplicit() const { return localeExplicit_; }
    const std::string& GetGamePath() const { return gamePath_; }
    const std::string& GetProcessPath() const { return processPath_; }
    const std::string& GetProcessName() const { return processName_; }
    // The initial executable's folder: the --processpath folder, else the running one's.
    const std::string& GetInitialFolder() const;

    std::string GetProductSetupFolder();
    std::string GetProductSetupExe();
    // Kept here for the self-update: -1 until computed.
    int32_t installedSetupBuild = -1;
    // The package paths of the self-update and the agent installation, computed once.
    std::string setupPackagePath;
    std::string agentPackagePath;

    std::string GetUid();
    std::string GetPatchUrl();
    static const char* GetBuildString() { return kBuildString; }

    // The option's locale, else the chain below (normalised), kept once found.
    std::string GetLocale();
    std::string GetLauncherDbPath() const;
    // The file's text when it is exactly four bytes long; else empty.
    static std::string ReadLocaleFile(const std::string& path);
    // "Launcher.db" of the archive up to its first zero byte; empty when missing.
    static std::string ReadLauncherDbFromArchive(ArchiveHandle archive);
    // "enCN" becomes "zhCN", "enTW" becomes "zhTW", without regard to case.
    static void NormalizeLocale(std::string& locale);

    // -1 without the agent's executable; else the newest numbered build of the agent folder
    // for the channel mask (every channel when the mask finds none), 0 when there is none.
    int32_t GetInstalledAgentVersion(int32_t channelMask);

    // (folder, depth): the data folder without limit, then "Zelvarn Entertainment" of the
    // common application data folder to depth 2.
    std::vector<std::pair<std::string, int32_t>> GetPermissionCheckFolders() const;

    // The disc probe, once: true when this is a disc install (a "disc.id" or a tome found).
    bool IsDiscInstall();
    int32_t GetDownloadInstallFlag() const { return downloadInstall_; }
    int32_t GetTomeKind() const { return tomeKind_; }
    bool HasDiscMarker() const { return discMarker_; }
    std::string GetTomePath();
    const std::string& GetDiscFolder() const { return discFolder_; }
    // "Setup.db" of the disc folder: the text after "expansion=" or "majorinstallver=".
    std::string ReadMajorInstallVersion();

    // The setup archive, searched for once and kept open; 0 when there is none.
    ArchiveHandle OpenSetupArchive();
    const std::string& GetSetupArchivePath() const { return archivePath_; }
    // The setup archive holds the launcher's "Halvane" folder.
    bool SetupArchiveHasLauncherPayload();

  private:
    std::string ProbeTome(const std::string& folder, int32_t* kind) const;
    void CloseSetupArchive();
    std::string ResolveLocale();

    std::string executablePath_;
    std::string executableFolder_;
    ArchiveHandle archive_ = 0;
    std::string archivePath_;
    std::string dataFolder_;
    bool dataFolderExplicit_ = false;
    std::string agentFolder_;
    bool agentFolderExplicit_ = false;
    std::string setupFolder_;
    bool setupFolderExplicit_ = false;
    std::string productSetupFolder_;
    std::string productSetupExe_;
    std::string locale_;
    bool localeExplicit_ = false;
    std::string uid_;
    std::string majorInstallVersion_;
    std::string foundTomePath_;
    int32_t downloadInstall_ = 1;
    std::string tomePath_;
    int32_t tomeKind_ = kTomeNone;
    bool discProbed_ = false;
    std::string gamePath_;
    std::string discFolder_;
    bool discMarker_ = false;
    std::string processPath_;
    std::string processName_;
    std::string processFolder_;
    std::string patchUrl_;
    bool patchUrlGiven_ = false;
    std::string agentExePath_;
};

// The last position of "/Apps/Halvane" in the path, without regard to case (forward slashes
// only); nothing when absent.
std::optional<size_t> FindAppsLayoutMarker(const std::string& path);

}  // namespace Bootstrapper
