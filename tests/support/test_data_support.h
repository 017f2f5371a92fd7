#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zvtest {

// Deterministic inputs for codec and archive tests.
std::string RandomBytes(size_t size, uint32_t seed);
// Words and punctuation, compressible like prose.
std::string TextBytes(size_t size, uint32_t seed);
// Stretches of text, zeros, random bytes and short repeated patterns, each a few KiB long.
std::string MixedBytes(size_t size, uint32_t seed);

}  // namespace zvtest
