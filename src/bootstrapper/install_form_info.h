#pragma once

#include <cstdint>
#include <string>

namespace Bootstrapper {

// The agent's install form as the window shows it; copied by value into the queued call.
struct InstallFormInfo {
    std::string installFolder;   // the form's "game_dir"; its volume gives the free space
    std::string shownLocation;   // the same value at creation, the text of the location widget
    std::string folderName;      // the form's "dirname", created inside the chosen folder
    uint64_t requiredSpace = 0;  // bytes
    int32_t errorCode = 0;       // the agent's validation code for the current choice, 0 when valid
};

}  // namespace Bootstrapper
