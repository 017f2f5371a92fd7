#pragma once

#include <atomic>
#include <cstdint>

#include "core/util/critical_section.h"
#include "trovik/archive_format.h"
#include "trovik/archive_ptr.h"

namespace Zelvarn::Trovik {

// Read by the library, set by its users.
struct TrovikSettings {
    char baseFolder[kMaxNameLength + 1];         // relative loose paths resolve against it
    char deletionTracePath[kMaxNameLength + 1];  // when set, archive destructions are traced
    uint8_t skipAttributes;
    uint8_t streaming;       // written under the globals lock
    uint8_t repairDisabled;  // damaged data is reported, not repaired
};

inline constexpr uint32_t kHandleSlotCount = 256;
// The reference word of a slot being claimed or destroyed.
inline constexpr int32_t kClaimMark = static_cast<int32_t>(0xDEAD8000u);
inline constexpr int32_t kClosedMark = static_cast<int32_t>(0x80000000u);

struct HandleSlot {
    std::atomic<uint64_t> handle{0};
    std::atomic<ArchiveRecord*> archive{nullptr};
    std::atomic<int32_t> references{0};
    std::atomic<int32_t> closed{0};
};

struct TrovikGlobals {
    HandleSlot slots[kHandleSlotCount];
    std::atomic<uint32_t> rotatingSlot{0};
    std::atomic<uint32_t> nextSequence{0};
    TrovikSettings settings{};
    CriticalSection globalsLock;
};

// Built once, on first use.
TrovikGlobals& GetTrovikGlobals();
TrovikSettings& GetTrovikSettings();

// The handle for a priority (at most 0xFFFF) and sequence number.
constexpr ArchiveHandle MakeArchiveHandle(uint32_t priority, uint32_t sequence, uint32_t slot) {
    const uint32_t low = sequence << 8 | (slot & 0xFF);
    const uint32_t high =
        priority << 16 | (static_cast<uint32_t>(static_cast<int32_t>(sequence) >> 24) & 0xFFFF);
    return uint64_t{high} << 32 | low;
}

}  // namespace Zelvarn::Trovik
