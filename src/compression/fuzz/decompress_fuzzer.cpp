// Feeds one coding type's payloads to the dispatcher's decoder, into a separate destination or
// in place at the destination's end. Input: u16 expected size - 1, a mode byte, the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "compression/compression.h"

#ifndef ZV_FUZZ_TYPE
#error "ZV_FUZZ_TYPE names the type byte under test"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint32_t expected = (data[0] | data[1] << 8) + 1u;
    const bool inPlace = (data[2] & 1) != 0;
    std::vector<uint8_t> block(size - 2);
    block[0] = ZV_FUZZ_TYPE;
    std::memcpy(block.data() + 1, data + 3, size - 3);
    const uint32_t blockLength = static_cast<uint32_t>(block.size());

    uint32_t length = expected;
    if (inPlace && blockLength <= expected) {
        std::vector<uint8_t> buffer(expected);
        uint8_t* at = buffer.data() + expected - blockLength;
        std::memcpy(at, block.data(), blockLength);
        System_QComp::Decompress(buffer.data(), &length, at, blockLength);
    } else {
        std::vector<uint8_t> out(expected);
        System_QComp::Decompress(out.data(), &length, block.data(), blockLength);
    }
    return 0;
}
