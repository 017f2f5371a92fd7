/*
 * Turns a progress zone number into its name by table position, with "Unknown" for numbers outside
 * 0 to 12.
 */
#include <array>

#include "bootstrapper/gui_controller_interface.h"

namespace Bootstrapper {

std::string_view ProgressZoneName(int32_t zone) {
    static constexpr std::array<std::string_view, 13> kNames = {
        "ZONE_NONE",
        "ZONE_VERSIONCHECK",
        "ZONE_REPLACESETUP",
        " ZONE_INSTALLAGENT",
        "ZONE_UPDATEAGENT",
        "ZONE_UPDATECLIENT",
        "ZONE_INSTALLCLIENT_DISC_START",
        "ZONE_INSTALLCLIENT_DISC",
        "ZONE_UPDATECLIENT_DISC",
        "ZONE_INSTALLCLIENT_WEB_START",
        "ZONE_INSTALLCLIENT_WEB",
        "ZONE_UPDATECLIENT_WEB",
        "ZONE_DONE",
    };
    // Checked before the cast, because a negative zone would become a huge index.
    if (zone < 0 || zone >= static_cast<int32_t>(kNames.size())) return "Unknown";
    return kNames[static_cast<size_t>(zone)];
}

}  // namespace Bootstrapper
