#pragma once

#include <cstddef>

namespace Zelvarn::System {

// The folder part of the program's path, with its trailing separator, into out (size bytes);
// false when the path cannot be had or does not fit.
bool GetModuleDirectory(size_t size, char* out);

}  // namespace Zelvarn::System
