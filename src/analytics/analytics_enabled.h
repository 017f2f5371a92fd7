#pragma once

#include <cstdint>
#include <string_view>

namespace hlv::analytics {

// The value "AnalyticsEnabled" of the maker's "Halvane" key: on when it cannot be read; a
// REG_DWORD is on when not 0; a REG_SZ is read as an unsigned number (C prefixes) within its
// stored size and is on when not 0; any other type is off.
bool ReadAnalyticsEnabled();

// strtoul with base 0 over the text: "0x" hexadecimal, a leading "0" octal, else decimal,
// stopping at the first character that does not fit; no digits give 0.
uint64_t ParseUnsignedCNumber(std::string_view text);

}  // namespace hlv::analytics
