/*
 * Wraps bzip2's one-call buffer functions: *length holds the room in the destination on entry and
 * the bytes written on success, and a failure leaves it unchanged.
 */
#include <bzlib.h>

#include "compression/codecs.h"

namespace System_QComp {

void Bzip2Compress(void* destination, uint32_t* length, const void* source, uint32_t sourceLength,
                   bool* checksum, int /*level*/) {
    if (checksum != nullptr) *checksum = false;
    unsigned int produced = *length;
    // Always uses the largest block size, 9, which stands for 900 kB, with no messages and a work
    // factor of 30; the level argument has no effect.
    const int result = BZ2_bzBuffToBuffCompress(static_cast<char*>(destination), &produced,
                                                static_cast<char*>(const_cast<void*>(source)),
                                                sourceLength, 9, 0, 30);
    if (result == BZ_OK) *length = produced;
}

bool Bzip2Decompress(void* destination, uint32_t* length, const void* source,
                     uint32_t sourceLength) {
    unsigned int produced = *length;
    // The first 0 picks the faster method, which needs more memory than the small one.
    const int result = BZ2_bzBuffToBuffDecompress(static_cast<char*>(destination), &produced,
                                                  static_cast<char*>(const_cast<void*>(source)),
                                                  sourceLength, 0, 0);
    if (result != BZ_OK) return false;
    *length = produced;
    return true;
}

}  // namespace System_QComp
