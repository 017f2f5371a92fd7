/*
 * Implements reference-counted streams over caller-provided memory, one for reading and one for
 * bounded writing. Each moves a position forward with every call and deletes itself when its last
 * reference is released, so it must be created with new.
 */
#include "compression/memory_streams.h"

#include <cstring>

namespace System_QComp {

uint32_t CInStreamMemory::Release() {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
}

bool CInStreamMemory::Read(void* data, uint32_t size, uint32_t* processed) {
    const uint64_t remaining = size_ - position_;
    const uint32_t count = remaining < size ? static_cast<uint32_t>(remaining) : size;
    if (count != 0) std::memcpy(data, data_ + position_, count);
    position_ += count;
    if (processed != nullptr) *processed = count;
    // The end of the data is not an error: callers recognise it by a processed count of 0.
    return true;
}

uint32_t COutStreamMemory::Release() {
    const uint32_t left = --references_;
    if (left == 0) delete this;
    return left;
}

bool COutStreamMemory::Write(const void* data, uint32_t size, uint32_t* processed) {
    if (processed != nullptr) *processed = 0;
    // Subtracting avoids a sum that could wrap. A write that does not fit copies nothing and sets
    // overflow_.
    if (size > capacity_ - length_) {
        overflow_ = true;
        return false;
    }
    if (size != 0) std::memcpy(data_ + length_, data, size);
    length_ += size;
    if (processed != nullptr) *processed = size;
    return true;
}

bool COutStreamMemory::WriteRepeated(uint8_t value, uint32_t count) {
    if (count > capacity_ - length_) {
        overflow_ = true;
        return false;
    }
    if (count != 0) std::memset(data_ + length_, value, count);
    length_ += count;
    return true;
}

}  // namespace System_QComp
