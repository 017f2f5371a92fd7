#pragma once

#include <cstdint>
#include <string>

namespace Bootstrapper {

// Configures crash reporting with the error reporter found in the folder and the build
// number (ConfigureCrashReportFromProgram unless a test installed another).
void ConfigureCrashReport(const std::string& folder, int32_t build);

using CrashReportConfigurer = void (*)(const std::string& folder, int32_t build);
// Installs the work behind ConfigureCrashReport; null makes it do nothing. Returns the
// previous one.
CrashReportConfigurer SetCrashReportConfigurer(CrashReportConfigurer configurer);

}  // namespace Bootstrapper
