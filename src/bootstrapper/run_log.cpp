#include "bootstrapper/run_log.h"

#include <string_view>

#include "log/log_cleanup.h"
#include "log/log_file.h"
#include "log/record.h"
#include "trovik/diagnostics.h"

namespace Bootstrapper {
namespace {

// The archive library's printed diagnostics: the program has no console, so they go to the log.
void LogArchiveDiagnostic(const char* text) {
    std::string_view line = text;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    HLVN_LOG(hlvn::log::GetMainSource(), 3) << line;
}

}  // namespace

std::string StartRunLog(const std::string& logsFolder, bool launcherMode) {
    std::string path =
        hlvn::log::StartFileLog(logsFolder, launcherMode ? "halvane-launcher.log" : "halvane-setup.log");
    hlvn::log::RemoveOldLogFiles(logsFolder, {"halvane-setup", "halvane-launcher"});
    Zelvarn::Trovik::SetDiagnosticPrinter(&LogArchiveDiagnostic);
    return path;
}

}  // namespace Bootstrapper
