#pragma once

#include <ostream>

#include "log/entry.h"

namespace hlvn::log {

// Writes the entry as one line without its line end:
// "L YYYY-MM-DD HH:MM:SS.ffffff [source] {thread} message", plus " (file:line)" when the
// file is set.
void FormatEntry(const Entry& entry, std::ostream& stream);

}  // namespace hlvn::log
