#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bootstrapper/updater.h"

namespace Zelvarn::Trovik {
struct HQFILERecord;
}

// The setup's updater: asks the patch service once for the newest setup and agent builds and
// downloads either package through the streaming layer, 16 KiB at a time with progress, opens
// it as an archive, extracts it and verifies every file, with up to three attempts.
namespace Bootstrapper {

class IGuiController;
class Locator;

// In ZONE_INSTALLAGENT the download codes 70, 71, 72, 73 and 76 become 82, 78, 79, 80 and 81;
// any other code or zone stays.
int32_t RemapAgentInstallError(int32_t code, int32_t zone);

class StreamingUpdater : public Updater {
  public:
    StreamingUpdater(IGuiController* controller, std::shared_ptr<Locator> locator);
    ~StreamingUpdater() override;
    StreamingUpdater(const StreamingUpdater&) = delete;
    StreamingUpdater& operator=(const StreamingUpdater&) = delete;

    void QueryPatchService(const std::string& setupManifestUrl, int32_t latestSetupBuild) override;
    int32_t GetInstalledSetupBuild() override;
    bool IsBootstrapperUpdateAvailable() override;
    bool IsAgentOutdated() override;
    bool ReplaceSetup() override;
    bool InstallAgent(bool verify) override;
    const std::string& GetSetupManifestUrl() const override { return setupManifestUrl_; }
    int32_t GetLatestSetupBuild() const override { return latestSetupBuild_; }

    // One download through the manifest into the package path below the storage folder, then
    // extraction into the folder and verification, up to three attempts. False when the user
    // quit; a package that fails verification three times raises the remapped 76.
    bool DownloadAndExtract(const std::string& manifestUrl, const std::string& storageFolder,
                            const std::string& packagePath, const std::string& extractionFolder,
                            int32_t zone, bool verify);

    const std::string& GetAgentManifestUrl() const { return agentManifestUrl_; }
    int32_t GetRemoteAgentVersion() const { return remoteAgentVersion_; }
    // The pause between commit attempts of the extraction; tests replace it.
    void SetCommitPause(void (*sleep)(uint32_t milliseconds)) { commitPause_ = sleep; }

  private:
    class Attempt;
    // Outcome of one attempt: done, failed verification, or quit.
    enum class AttemptResult { kInstalled, kUnverified, kQuit };
    AttemptResult RunAttempt(const std::string& url, const std::string& storageFolder,
                             const std::string& packagePath, const std::string& extractionFolder,
                             int32_t zone, bool verify, int attempt);

    IGuiController* controller_;
    Zelvarn::Trovik::HQFILERecord* packageFile_ = nullptr;
    std::shared_ptr<Locator> locator_;
    bool queried_ = false;
    int32_t latestSetupBuild_ = 0;
    int32_t remoteAgentVersion_ = 0;
    std::string setupManifestUrl_;
    std::string agentManifestUrl_;
    void (*commitPause_)(uint32_t) = nullptr;
};

}  // namespace Bootstrapper
