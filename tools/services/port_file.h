#pragma once

#include <cstdint>
#include <string>

namespace services {

// Writes the port as decimal text and a line end to the file, through a temporary file that is
// renamed into place, so a reader never sees a half-written number.
bool WritePortFile(const std::string& file, uint16_t port);

}  // namespace services
