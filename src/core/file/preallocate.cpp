/*
 * Chooses how a stream's space is reserved; a failed fast attempt drops through to the slow flag's
 * test, so one request can go through both.
 */
#include "core/file/preallocate.h"

namespace Zelvarn::File {

bool Preallocate(PreallocateRequest* request, StreamRecord* stream) {
    if (!stream) return false;
    if ((stream->openFlags & kOpenPreallocateFast) && PreallocateFast(request, stream)) return true;
    if (stream->openFlags & kOpenPreallocateSlow) return PreallocateSlow(request, stream);
    return false;
}

}  // namespace Zelvarn::File
