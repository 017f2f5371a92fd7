/*
 * Feeds arbitrary bytes to the note search; the result is ignored, as only crashes and sanitizer
 * reports count.
 */
#include <cstddef>
#include <cstdint>

#include "platform/crash/elf_notes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t out[platform::crash::kMaxBuildIdSize];
    platform::crash::FindGnuBuildId({data, size}, out);
    return 0;
}
