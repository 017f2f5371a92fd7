/*
 * Fixes one base address, in the object or on the heap, from which the slot methods derive the
 * rest: Take turns the lowest clear mask bit into an address, Release turns an address back into
 * its bit.
 */
#include "compression/scratch_area.h"

#include <functional>

#include "core/memory/memory.h"

namespace System_QComp {

void ScratchArea::FreeBlock::operator()(void* p) const {
    Zelvarn::Memory::Free(p);
}

ScratchArea::ScratchArea(size_t slotSize, uint32_t slotCount)
    : slotSize_(slotSize), slotCount_(slotCount > kMaxSlots ? kMaxSlots : slotCount) {
    const uint64_t total = static_cast<uint64_t>(slotSize_) * slotCount_;
    if (slotCount_ == 0) return;
    if (total <= kInPlaceSize) {
        base_ = inPlace_;
    } else {
        heap_.reset(
            static_cast<uint8_t*>(Zelvarn::Memory::Allocate(total, 0, nullptr, "QComp scratch")));
        base_ = heap_.get();
    }
}

uint8_t* ScratchArea::Take() {
    if (base_ == nullptr) return nullptr;
    for (uint32_t i = 0; i < slotCount_; ++i) {
        if ((taken_ & (1u << i)) == 0) {
            taken_ |= 1u << i;
            return base_ + i * slotSize_;
        }
    }
    return nullptr;
}

void ScratchArea::Release(uint8_t* slot) {
    if (!Owns(slot)) return;
    // Rounds down, so a pointer inside a slot frees that slot: with 100-byte slots, offset 250
    // gives index 2.
    const size_t index = static_cast<size_t>(slot - base_) / slotSize_;
    if (index < slotCount_) taken_ &= ~(1u << index);
}

bool ScratchArea::Owns(const void* p) const {
    if (base_ == nullptr || p == nullptr) return false;
    // std::less orders pointers even into unrelated objects, where the built-in comparison is
    // unspecified.
    std::less_equal<const void*> le;
    std::less<const void*> lt;
    return le(base_, p) && lt(p, base_ + slotSize_ * slotCount_);
}

}  // namespace System_QComp
