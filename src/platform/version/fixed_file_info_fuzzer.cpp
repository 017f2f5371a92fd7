// Searches arbitrary bytes (a program file someone else made) for the version block: a block
// found must carry the signature and structure version it was found by.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/version/fixed_file_info.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    platform::version::FixedFileInfo info{};
    if (!platform::version::FindFixedFileInfo(std::span<const uint8_t>(data, size), &info))
        return 0;
    if (size < platform::version::kFixedFileInfoSize ||
        info.signature != platform::version::kFixedFileInfoSignature ||
        info.strucVersion != platform::version::kFixedFileInfoStrucVersion)
        std::abort();
    return 0;
}
