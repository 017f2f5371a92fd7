#pragma once

#include <cstddef>
#include <cstdint>

#include "trovik/file_object.h"

namespace System_Trovik {

// A file record over memory, for archives held in memory. With data the bytes are read in
// place (the caller keeps them alive while the file is open; a write first takes a copy);
// without, the file starts empty and grows.
Zelvarn::Trovik::HQFILERecord* OpenMemoryFile(const void* data, uint64_t size, const char* name);

}  // namespace System_Trovik
