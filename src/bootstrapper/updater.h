#pragma once

#include <cstdint>
#include <string>

// What the state machine asks of the setup's updater: the patch service's answers, the
// self-update and the agent package installation. The updater that downloads through
// streaming implements it; tests use a scripted one.
namespace Bootstrapper {

class Updater {
  public:
    virtual ~Updater() = default;

    // Once per object: the given build (with its manifest URL) replaces the query; build 0
    // asks the patch service (which raises 40 or 41).
    virtual void QueryPatchService(const std::string& setupManifestUrl,
                                   int32_t latestSetupBuild) = 0;
    // The build part of the product setup executable's version; 0 when it cannot be read.
    virtual int32_t GetInstalledSetupBuild() = 0;
    virtual bool IsBootstrapperUpdateAvailable() = 0;
    virtual bool IsAgentOutdated() = 0;
    // Downloads and extracts the newer setup into the product setup folder.
    virtual bool ReplaceSetup() = 0;
    // Downloads and extracts the agent package; true when it was installed.
    virtual bool InstallAgent(bool verify) = 0;

    virtual const std::string& GetSetupManifestUrl() const = 0;
    virtual int32_t GetLatestSetupBuild() const = 0;
};

}  // namespace Bootstrapper
