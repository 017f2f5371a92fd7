#pragma once

#include "core/win32file/file_types.h"

// The two ways of reserving a file's space.
namespace Zelvarn::File {

// Allocates the request's size at once, under one process-wide lock around the stand-in for
// the volume-maintenance privilege. The new space reads back as zeros (fallocate), so nothing
// left on the disk by other files is ever exposed. State 4 on success, 2 on failure (code 7,
// or code 9 when the privilege is refused).
bool PreallocateFast(PreallocateRequest* request, StreamRecord* stream);

// Writes zero chunks from the current end up to the request's size (a longer stream is cut
// to it first), calling the progress callback after each chunk. State 3 when the size is
// reached, 5 when the callback cancels; failures record code 9.
bool PreallocateSlow(PreallocateRequest* request, StreamRecord* stream);

}  // namespace Zelvarn::File
