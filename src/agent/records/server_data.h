#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/util/ref_counted.h"

namespace Agent {

enum UpdateMethod : int32_t {
    kUpdatePatchOnDemand = 0,  // "patch on demand"
    kUpdateClientUpdate = 1,   // "client update"
    kUpdateNone = 2,
};

// The agent's record of one game.
class ServerData : public Zelvarn::Lock::RefCounted {
  public:
    bool known = false;  // the agent answered with the record
    bool playable = false;
    bool downloadComplete = false;
    bool patchApplicationComplete = false;
    bool backgroundDownloadComplete = false;
    bool backgroundDownloadAvailable = false;
    bool needsRebase = false;
    int32_t updateMethod = kUpdateNone;
    double updateProgress = 0;
    std::string installFolder;
    int32_t value = 0;
    std::string localVersion = "0.0.0.0";
    std::string currentVersion = "0.0.0.0";
    bool supportsMultibox = false;
    std::string selectedLocale;
    std::vector<std::string> displayLocales;
    std::vector<std::string> installedLocales;
    int64_t lastPlayed = 0;
    bool applied = false;  // the record has been applied to its game
};

}  // namespace Agent
