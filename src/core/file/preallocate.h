#pragma once

#include "core/win32file/file_types.h"
#include "core/win32file/preallocate.h"

namespace Zelvarn::File {

// By the stream's open flags: 0x2000 tries the fast way first, 0x4000 falls back to (or
// uses) the slow way; without either, false.
bool Preallocate(PreallocateRequest* request, StreamRecord* stream);

}  // namespace Zelvarn::File
