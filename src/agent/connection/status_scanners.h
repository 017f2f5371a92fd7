#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Readers of the agent's status text that need no JSON parser: they look for a quoted key and
// take the value after it.
namespace Agent {

// The value of "key": "value" (blanks around the colon optional), between its quotes and not
// unescaped; it ends at the first quote without a backslash before it. False when the key, the
// colon or a quote is missing.
bool ScanStatusString(std::string_view text, std::string_view key, std::string_view* value);

// The value copied with a terminating NUL when it fits in size bytes; false otherwise.
bool ScanStatusText(std::string_view text, std::string_view key, char* out, size_t size);

// The number after "pid": characters up to the first digit, '.' or '-' are skipped, a '-'
// makes it negative, then decimal digits are read. True when a sign or digit was taken and
// the number fits in 32 bits.
bool ScanStatusNumber(std::string_view text, int32_t* out);

}  // namespace Agent
