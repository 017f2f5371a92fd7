#pragma once

#include <cstdint>

#include "core/win32file/file_types.h"

namespace Zelvarn::File {

// Reads the whole stream from offset 0 into a new NUL-terminated block (release it with
// Zelvarn::Memory::Free); *size, when given, receives the length. Empty files fail, and so do
// files too large for one read.
bool ReadWholeFile(StreamRecord* stream, char** data, uint32_t* size);

}  // namespace Zelvarn::File
