#pragma once

#include <string>
#include <string_view>

namespace tvktool {

// The text as it may be shown on a terminal: control bytes (and the C1 controls in UTF-8) come
// out as "\xHH"; everything else stays as it is.
std::string Printable(std::string_view text);

}  // namespace tvktool
