#pragma once

#include <cstdint>
#include <string>

namespace platform::process {

// Whether the live process pid runs the program file at path (compared after resolving
// links, so two spellings of one file agree). False for a process that is gone, one whose
// executable cannot be read, or a path that does not exist.
bool RunsExecutable(uint32_t pid, const std::string& path);

}  // namespace platform::process
