#pragma once

#include <cstddef>

namespace Zelvarn::System {

// The program's own file (at most 260 characters) into the buffer; false for a null buffer, a
// size of 0, or a path that does not fit (it is never cut).
bool GetModulePath(char* buffer, size_t size);

}  // namespace Zelvarn::System
