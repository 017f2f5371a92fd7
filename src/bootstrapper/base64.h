#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace Bootstrapper {

// RFC 4648 base64 with "=" padding and no line breaks. Needs ((length + 2) / 3) * 4 characters
// of capacity; with less it writes nothing and fails. On success capacity holds the
// characters written (no terminator is added).
bool Base64Encode(size_t* capacity, char* output, const void* data, size_t length);
std::string Base64Encode(std::string_view bytes);

}  // namespace Bootstrapper
