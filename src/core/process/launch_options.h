#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace Zelvarn::System {

enum class LaunchMode : int32_t {
    kOpen = 0,        // a plain start
    kUnelevated = 1,  // without raised rights, when an administrator on Windows newer than XP
    kRunAs = 2,       // with the elevation prompt, when not an administrator, on XP or later
};

// Flag value: the foreground window owns the start.
inline constexpr int32_t kLaunchForegroundOwner = 2;

struct LaunchOptions {
    std::vector<std::string> arguments;  // UTF-8, without the program itself
    std::string workingFolder;           // empty: none
    LaunchMode mode = LaunchMode::kOpen;
    bool hidden = false;
    int32_t flags = 0;
};

}  // namespace Zelvarn::System
