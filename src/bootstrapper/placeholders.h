#pragma once

#include <string>
#include <string_view>

#include "bootstrapper/exceptions.h"

namespace Bootstrapper {

// Replaces every "{key}" of the message by the value; "{key:bytes}" and "{key:bps}" are
// replaced by the value as it is. A longer key that starts the same ("{file" inside
// "{filename}") is left alone, and the search goes on after each inserted value, so a value
// holding "{key}" is not expanded again by this call.
void ReplacePlaceholder(std::string& message, std::string_view key, std::string_view value);

// ReplacePlaceholder for every entry, in key order. Placeholders without an entry stay.
void FillPlaceholders(const ErrorDetails& details, std::string& message);

}  // namespace Bootstrapper
