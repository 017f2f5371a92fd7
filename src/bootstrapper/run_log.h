#pragma once

#include <string>

namespace Bootstrapper {

// Starts the run's log file in the Logs folder: "halvane-setup.log" in setup mode,
// "halvane-launcher.log" in launcher mode, each with its start time in the name, then prunes
// the old files of both names; from then on the archive library's printed diagnostics go to
// the log too. The setup thread calls it once, after it has made the folder. Answers the log
// file's path.
std::string StartRunLog(const std::string& logsFolder, bool launcherMode);

}  // namespace Bootstrapper
