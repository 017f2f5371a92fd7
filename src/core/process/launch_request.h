#pragma once

#include "core/process/launch_options.h"
#include "platform/process/launcher.h"

namespace Zelvarn::System {

// What the launcher is handed for the program and the options.
platform::process::LaunchRequest MakeLaunchRequest(const char* path, const LaunchOptions& options);

}  // namespace Zelvarn::System
