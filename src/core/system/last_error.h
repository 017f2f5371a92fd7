#pragma once

#include <cstdint>

namespace Zelvarn::System {

// The calling thread's last Windows error, as functions that stand in for Win32 calls leave
// it (0 at start).
uint32_t GetLastError();
void SetLastError(uint32_t error);

}  // namespace Zelvarn::System
