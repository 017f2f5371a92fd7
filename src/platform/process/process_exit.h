#pragma once

#include <cstdint>

namespace platform::process {

// Waits until the process with the pid has ended (any process, not only a child), at most
// the given time, without spinning. True when it has ended or never existed.
bool WaitForProcessExit(uint32_t pid, uint32_t milliseconds);

}  // namespace platform::process
