#pragma once

#include <atomic>
#include <cstdint>

namespace Zelvarn::Time {

// Extends a 32-bit millisecond tick to 64 bits. The process has one (behind TickCount64);
// tests make their own.
struct TickExtension {
    std::atomic<int32_t> lock{0};
    uint32_t last = 0;
    uint32_t wraps = 0;
};

// Reads the tick under the extension's spin lock, so that a wrap is counted exactly once even
// when threads race across it.
uint64_t ExtendTick(TickExtension& extension, uint32_t (*getTickCount)());

}  // namespace Zelvarn::Time
