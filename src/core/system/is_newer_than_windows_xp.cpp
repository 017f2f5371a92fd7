/*
 * Compares the reported Windows version with 5.1; the minor number matters only for major 5, so
 * 5.2 is newer and 4.9 is not.
 */
#include "core/system/is_newer_than_windows_xp.h"

#include "platform/process/process_system.h"

namespace Zelvarn::System {

bool IsNewerThanWindowsXP() {
    platform::process::OsVersion version =
        platform::process::CurrentProcessSystem().WindowsVersion();
    return version.major > 5 || (version.major == 5 && version.minor > 1);
}

}  // namespace Zelvarn::System
