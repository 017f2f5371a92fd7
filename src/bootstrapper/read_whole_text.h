#pragma once

#include <optional>
#include <string>

namespace Bootstrapper {

// The whole file through the file API, or nothing when it cannot be opened or read.
std::optional<std::string> ReadWholeText(const std::string& path);

}  // namespace Bootstrapper
