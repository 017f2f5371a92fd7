/*
 * Chooses how to start a program from the requested mode, the Windows version and the caller's
 * rights. Whichever way is chosen, MakeLaunchRequest builds the same request and the current
 * launcher does the starting. A mode whose conditions are not met falls back to a plain start
 * instead of failing.
 */
#include "core/process/launch_process.h"

#include "core/process/launch_request.h"

#include "core/file/file.h"
#include "core/system/is_newer_than_windows_xp.h"
#include "core/system/is_user_admin.h"
#include "platform/process/launcher.h"
#include "platform/process/process_system.h"

namespace Zelvarn::System {
namespace {

bool IsWindowsXPOrLater() {
    platform::process::OsVersion version =
        platform::process::CurrentProcessSystem().WindowsVersion();
    // Version 5.0 gives false, 5.1 gives true, and 6.0 passes on its major number alone although
    // its minor is 0.
    return version.major > 5 || (version.major == 5 && version.minor > 0);
}

}  // namespace

platform::process::LaunchRequest MakeLaunchRequest(const char* path, const LaunchOptions& options) {
    platform::process::LaunchRequest request;
    request.program = path;
    request.arguments = options.arguments;
    request.workingFolder = options.workingFolder;
    request.hidden = options.hidden;
    request.foregroundOwner = (options.flags & kLaunchForegroundOwner) != 0;
    return request;
}

bool LaunchProcess(const LaunchOptions& options, const char* path) {
    if (!path || !File::IsRegularFile(path)) return false;
    if (IsNewerThanWindowsXP() && options.mode == LaunchMode::kUnelevated && IsUserAdmin())
        return LaunchUnelevated(path, options);
    platform::process::LaunchVerb verb = platform::process::LaunchVerb::kOpen;
    if (options.mode == LaunchMode::kRunAs && IsWindowsXPOrLater() && !IsUserAdmin())
        verb = platform::process::LaunchVerb::kRunAs;
    return platform::process::CurrentLauncher().Launch(verb, MakeLaunchRequest(path, options));
}

}  // namespace Zelvarn::System
