#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "text_table.h"

namespace resgen {

// "STRINGS.BIN" from a checked table; false when an offset does not fit its 16 bits.
bool WriteStringTable(const TextTable& table, std::vector<uint8_t>* blob, Diagnostics* diagnostics);

// An error catalogue named by three ASCII letters from a checked table of codes.
bool WriteCatalogue(std::string_view name, const TextTable& table, std::vector<uint8_t>* blob,
                    Diagnostics* diagnostics);

}  // namespace resgen
