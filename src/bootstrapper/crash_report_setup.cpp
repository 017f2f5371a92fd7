/*
 * Builds the crash-report configuration from the running program's own version and hands it to the
 * crash handler. The version is read first, and a program whose path or version cannot be read
 * leaves everything unconfigured. The record is initialised before its fields are set, and the
 * reporter is looked up before the handler is installed.
 */
#include <array>

#include "bootstrapper/environment_checks.h"
#include "bootstrapper/file_version.h"
#include "core/string/bounded.h"
#include "core/system/get_module_path.h"
#include "debug/call_stack.h"
#include "debug/error_report.h"

namespace Bootstrapper {

namespace {

constexpr int32_t kCrashProjectId = 19150001;
constexpr int32_t kScrutorProjectId = 127;

}  // namespace

void ConfigureCrashReportFromProgram(const std::string& folder, int32_t build) {
    namespace Debug = Zelvarn::Debug;
    char modulePath[260];
    if (!Zelvarn::System::GetModulePath(modulePath, sizeof modulePath)) return;
    // -1 marks a part as unread: ReadFileVersion leaves the parts alone when it finds no version,
    // and the loop below then returns early.
    FileVersionParts parts = {-1, -1, -1, -1};
    ReadFileVersion(modulePath, parts);
    for (int32_t part : parts)
        if (part < 0) return;

    Debug::ErrorReportConfig config;
    Debug::InitErrorReportConfig(&config, kCrashProjectId, build);
    config.scrutorProjectId = kScrutorProjectId;
    std::string buildText = "Bootstrapper " + FormatVersion(parts);
    Zelvarn::String::Copy(sizeof config.buildNumber, config.buildNumber, buildText.c_str());
    Zelvarn::String::Copy(sizeof config.priority, config.priority, "None");
    Zelvarn::String::Copy(sizeof config.platform, config.platform, "All PC");
    Zelvarn::String::Copy(sizeof config.module, config.module, "Bootstrapper");
    Zelvarn::String::Copy(sizeof config.application, config.application, "Bootstrapper");
    Debug::CalibrateThreadStarts();
    // When both files exist, the one in the folder itself is taken before the one in its parent.
    static constexpr std::array<const char*, 2> kReporterNames = {"ZelvarnError.exe",
                                                                  "../ZelvarnError.exe"};
    Debug::FindErrorReporter(&config, kReporterNames, folder.c_str());
    // The first call installs the handler; later ones only take the reporter path.
    Debug::InstallCrashHandler(&config);
}

}  // namespace Bootstrapper
