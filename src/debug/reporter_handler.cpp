#include "core/process/launch_process.h"
#include "debug/error_report.h"
#include "platform/crash/private_files.h"

namespace Zelvarn::Debug {

void LaunchErrorReporter() {
    const char* reporter = InstalledErrorReportConfig().reporterPath;
    // The reporter runs with this program's rights: only a file nobody else can replace.
    if (!platform::crash::IsTrustedProgram(reporter)) return;
    System::LaunchOptions options;
    if (ReportPath()[0]) {
        options.arguments.push_back(ReportPath());
        if (DumpPath()[0]) {
            options.arguments.push_back("-attachment");
            options.arguments.push_back(DumpPath());
        }
    }
    System::LaunchProcess(options, reporter);
}

void ReporterHandler(ErrorEvent* event) {
    if (event->texts && InstalledErrorReportConfig().reporterPath[0]) LaunchErrorReporter();
}

}  // namespace Zelvarn::Debug
