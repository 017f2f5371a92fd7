#pragma once

#include <cstddef>

namespace Zelvarn::System {

// Smallest buffer the folder is written into.
inline constexpr size_t kCommonAppDataBufferSize = 260;

// The common application data folder (ProgramData of the stand-in machine) into the buffer;
// false for a null buffer, a size below kCommonAppDataBufferSize, a path that does not fit
// (never cut), or when the folder cannot be had.
bool GetCommonAppDataFolder(char* buffer, size_t size);

}  // namespace Zelvarn::System
