#pragma once

#include "core/process/launch_options.h"

namespace Zelvarn::System {

// Starts the program with the options' arguments (handed over as a vector, each exactly as
// given) in the options' working folder. Mode 1 from an administrator on Windows newer than XP
// becomes LaunchUnelevated; mode 2 from a user who is not an administrator, on XP or later,
// starts it through the elevation helper; everything else is a plain start. False for a null
// path, a path that is not a regular file, or a program that could not be started. The
// started program is never left as a zombie of this process.
bool LaunchProcess(const LaunchOptions& options, const char* path);

// Starts the program, from a process running as root, as the user it was started for ($SUDO_UID,
// else the login uid), with that user's groups. Refused, and nothing started, when there is no
// such user, it has no account, or it is root.
bool LaunchUnelevated(const char* path, const LaunchOptions& options);

}  // namespace Zelvarn::System
