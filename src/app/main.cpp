// "Kelvorn China Setup.exe": the setup window and its setup flow.
#include <cstdlib>
#include <exception>
#include <string>

#include "app/setup_parts.h"
#include "app/setup_window.h"
#include "bootstrapper/bootstrap_log.h"
#include "bootstrapper/environment_checks.h"
#include "bootstrapper/locator.h"
#include "core/startup/startup.h"
#include "core/system/get_module_path.h"
#include "platform/process/elevation_notice.h"

// Runs the setup from start to exit code: it announces the start, runs the startup step, points
// crash reports at the program's folder, then wires the setup flow and the window together and
// hands control to the window's loop. The loop's result becomes the exit code, and an exception
// from the window is logged, shown and turned into 1.
int main() {
    platform::process::AnnounceStart();
    Zelvarn::Startup::Run();

    char program[260] = "";
    std::string folder = ".";
    if (Zelvarn::System::GetModulePath(program, sizeof program)) {
        folder = program;
        // "/opt/kit/setup" becomes "/opt/kit"; without a slash the whole text stays, and if the
        // path can't be read the folder remains ".".
        folder = folder.substr(0, folder.find_last_of('/'));
    }
    Bootstrapper::ConfigureCrashReportFromProgram(folder, Bootstrapper::kOwnBuild);

    Bootstrapper::SetupParts setup = Bootstrapper::MakeSetupParts();
    Bootstrapper::SetupWindowParts parts;
    // The factory and installChoices must come from the same MakeSetupParts call, because they
    // share the object that holds the bridge.
    parts.makeBootstrap = Bootstrapper::MakeBootstrapFactory(std::move(setup.bootstrap));
    parts.installChoices = std::move(setup.installChoices);
    parts.backend = platform::window::CreateDefaultBackend();
    if (const char* dir = std::getenv("ZV_SCREENSHOT_DIR")) parts.screenshotDir = dir;
    try {
        Bootstrapper::SetupWindow window(std::move(parts));
        return window.Run();
    } catch (const std::exception& e) {
        HLVN_LOG(Bootstrapper::bootstrap_log::Log(), 4) << "The setup could not start: " << e.what();
        platform::dialogs::CurrentDialogs().ShowMessage("Error!", e.what());
        return 1;
    }
}
