/*
 * Keeps the installed crash-report configuration and fills the table of error handlers. A caller
 * prepares its own config with InitErrorReportConfig and FindErrorReporter, then hands it to
 * InstallCrashHandler, which copies it. The handlers registered here are run later by
 * HandleErrorEvent.
 */
#include <atomic>
#include <cstring>

#include "core/file/file.h"
#include "core/string/bounded.h"
#include "core/string/path.h"
#include "debug/error_report.h"
#include "debug/error_state.h"
#include "platform/crash/fault_signals.h"

namespace Zelvarn::Debug {

namespace {

ErrorReportConfig g_config;
std::atomic<bool> g_installed{false};

bool AlwaysHandle(ErrorEvent*) {
    return true;
}

}  // namespace

const ErrorReportConfig& InstalledErrorReportConfig() {
    return g_config;
}

void InitErrorReportConfig(ErrorReportConfig* config, int32_t projectId, int32_t build) {
    std::memset(config, 0, sizeof *config);
    String::Copy(sizeof config->projectName, config->projectName, "Bootstrapper");
    config->projectId = projectId;
    config->build = build;
    GetProgramPathParts(nullptr, nullptr, config->programFolder);
}

void FindErrorReporter(ErrorReportConfig* config, std::span<const char* const> names,
                       const char* folder) {
    // Cleared first, so a path from an earlier search does not survive when no name matches.
    config->reporterPath[0] = '\0';
    for (const char* name : names) {
        char path[kPathSize];
        if (!String::JoinPath(path, sizeof path, folder, name)) continue;
        if (File::GetKind(path) != 0) {
            String::Copy(sizeof config->reporterPath, config->reporterPath, path);
            return;
        }
    }
}

void InstallCrashHandler(const ErrorReportConfig* config) {
    // The exchange answers the old value, so just one caller goes on to install, even when two
    // threads race.
    if (g_installed.exchange(true)) {
        String::Copy(sizeof g_config.reporterPath, g_config.reporterPath, config->reporterPath);
        return;
    }
    // Stored before the fault handlers go in, so that a fault arriving at once finds the
    // configuration filled.
    g_config = *config;
    platform::crash::InstallFaultHandlers(&OnPlatformFault);
    AddErrorHandler(&ReportHandler);
    AddErrorHandler(&MinidumpHandler);
    AddErrorHandler(&ReporterHandler);
}

bool PrepareThreadForCrashHandler() {
    return platform::crash::PrepareThreadForFaults();
}

bool AddErrorHandler(ErrorHandler handler) {
    HandlerTable& table = Handlers();
    // The increment reserves a place, giving racing callers different indexes. With 15 taken it
    // yields 16, which is undone and refused.
    int count = table.count.fetch_add(1) + 1;
    if (count > kMaxErrorHandlers) {
        table.count.fetch_sub(1);
        return false;
    }
    // The filter is stored before the handler: a reader that sees the handler then also finds its
    // filter.
    table.entries[count - 1].filter = &AlwaysHandle;
    table.entries[count - 1].handler = handler;
    return true;
}

}  // namespace Zelvarn::Debug
