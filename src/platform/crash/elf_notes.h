#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// The identity of an ELF module: the GNU build id from its note segment.
namespace platform::crash {

inline constexpr size_t kMaxBuildIdSize = 64;

// Finds the NT_GNU_BUILD_ID note among the notes (the bytes of a PT_NOTE segment) and copies
// its bytes (at most out.size()); the count copied, 0 when there is none or the notes are
// malformed. Never reads outside the span.
size_t FindGnuBuildId(std::span<const uint8_t> notes, std::span<uint8_t> out);

}  // namespace platform::crash
