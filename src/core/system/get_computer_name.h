#pragma once

namespace Zelvarn::System {

inline constexpr int kComputerNameBufferSize = 256;

// The computer name into a buffer of kComputerNameBufferSize bytes, or "<unknown>" when it
// cannot be had; a null buffer is left alone.
void GetComputerName(char* buffer);

}  // namespace Zelvarn::System
