#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace System_QComp {

// Equal-sized work slots for one call. Up to 16,384 bytes in all live inside the object (one
// archive sector), larger areas come from the core allocator. Slots are handed out and taken
// back through a bit mask.
class ScratchArea {
  public:
    static constexpr size_t kInPlaceSize = 16'384;
    static constexpr uint32_t kMaxSlots = 8;

    ScratchArea(size_t slotSize, uint32_t slotCount);
    ScratchArea(const ScratchArea&) = delete;
    ScratchArea& operator=(const ScratchArea&) = delete;

    // False when the heap area could not be allocated.
    bool ok() const { return base_ != nullptr || slotCount_ == 0; }
    // A free slot, or null when all are taken.
    uint8_t* Take();
    void Release(uint8_t* slot);
    bool Owns(const void* p) const;

  private:
    struct FreeBlock {
        void operator()(void* p) const;
    };

    alignas(16) uint8_t inPlace_[kInPlaceSize];
    std::unique_ptr<uint8_t, FreeBlock> heap_;
    uint8_t* base_ = nullptr;
    size_t slotSize_;
    uint32_t slotCount_;
    uint32_t taken_ = 0;
};

}  // namespace System_QComp
