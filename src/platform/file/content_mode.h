#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>

// Windows has no execute bit, so a file the system extracts or replaces takes its mode from
// its first bytes: a program (the ELF magic or "#!") is 0755, anything else 0644 (both under
// the umask where a file is created with them).
namespace platform {

// True when the bytes begin as a program does; a few leading bytes are enough.
bool StartsAsProgram(std::span<const uint8_t> head);

// 0755 for a program, 0644 otherwise.
mode_t ModeForContents(std::span<const uint8_t> head);

}  // namespace platform
