#include "bootstrapper/run_log.h"

#include "log/log_cleanup.h"
#include "log/log_file.h"

namespace Bootstrapper {

std::string StartRunLog(const std::string& logsFolder, bool launcherMode) {
    std::string path =
        hlvn::log::StartFileLog(logsFolder, launcherMode ? "halvane-launcher.log" : "halvane-setup.log");
    hlvn::log::RemoveOldLogFiles(logsFolder, {"halvane-setup", "halvane-launcher"});
    return path;
}

}  // namespace Bootstrapper
