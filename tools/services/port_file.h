#pragma once

#include <cstdint>
#include <string>

namespace services {

// Writes the port as decimal text and a line end to the file, through a temporary file that is
// renamed into place, so a reader never sees a half-written number.
bool WritePortFile(const std::string& file, uint16_t port);

// Tells that a service listens: its port into PORT_FILE (none when empty), then
// "listening ADDRESS:PORT" on standard output. False with a message when the file cannot be
// written.
bool AnnounceListening(const std::string& address, uint16_t port, const std::string& portFile,
                       std::string* error);

}  // namespace services
