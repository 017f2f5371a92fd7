/*
 * Passes crash-report setup through one replaceable function pointer that starts at the program's
 * real setup, so a caller can later put back the pointer it was given.
 */
#include "bootstrapper/crash_report.h"

#include "bootstrapper/environment_checks.h"

namespace Bootstrapper {

namespace {
CrashReportConfigurer g_configurer = &ConfigureCrashReportFromProgram;
}  // namespace

void ConfigureCrashReport(const std::string& folder, int32_t build) {
    if (g_configurer) g_configurer(folder, build);
}

CrashReportConfigurer SetCrashReportConfigurer(CrashReportConfigurer configurer) {
    CrashReportConfigurer previous = g_configurer;
    g_configurer = configurer;
    return previous;
}

}  // namespace Bootstrapper
