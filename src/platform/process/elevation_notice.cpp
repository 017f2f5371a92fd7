/*
 * Checks the notice path from the environment step by step, folder and file name apart, and
 * removes the file only when both fit; otherwise it returns quietly.
 */
#include "platform/process/elevation_notice.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/file/file_api.h"
#include "platform/file/safe_open.h"
#include "platform/machine/machine_root.h"

namespace platform::process {

void AnnounceStart() {
    const char* value = std::getenv(kElevationNoticeVariable);
    if (!value) return;
    // Copied first, because unsetenv may invalidate the pointer from getenv.
    const std::string notice = value;
    ::unsetenv(kElevationNoticeVariable);
    const size_t slash = notice.rfind('/');
    if (slash == std::string::npos) return;
    const std::string_view name = std::string_view(notice).substr(slash + 1);
    if (!name.starts_with(".elevation.") || !name.ends_with(".tmp")) return;
    std::string root;
    if (!machine::ExistingMachineRoot(&root) || notice.substr(0, slash) != root) return;
    const int folder = OpenPathWithoutLinks(root.c_str());
    if (folder < 0) return;
    // Removed relative to the opened folder, so the path is not resolved a second time.
    Files().UnlinkAt(folder, std::string(name).c_str());
    ::close(folder);
}

}  // namespace platform::process
