#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "core/memory/memory.h"

namespace Zelvarn::Trovik {

// A fixed array of plain records from the core allocator. Archive contents decide the sizes,
// so an allocation may fail and answers false instead of throwing.
template <class T>
class MemoryArray {
    static_assert(std::is_trivially_copyable_v<T>);

  public:
    MemoryArray() = default;
    MemoryArray(MemoryArray&&) noexcept = default;
    MemoryArray& operator=(MemoryArray&&) noexcept = default;

    // Replaces the contents with count records, zeroed when zero is set.
    bool Allocate(uint64_t count, bool zero = true, const char* tag = "Trovik::MemoryArray") {
        Reset();
        if (count == 0) return true;
        if (count > UINT64_MAX / sizeof(T)) return false;
        const uint32_t flags = zero ? uint32_t{Memory::kZeroFill} : 0u;
        void* block = Memory::Allocate(count * sizeof(T), flags, nullptr, tag);
        if (!block) return false;
        data_.reset(static_cast<T*>(block));
        size_ = count;
        capacity_ = count;
        return true;
    }

    void Reset() {
        data_.reset();
        size_ = 0;
        capacity_ = 0;
    }

    // Changes the count, keeping the records that stay (new ones are zeroed); grows the
    // allocation by doubling so that appending one at a time stays cheap.
    bool Resize(uint64_t count) {
        if (count <= capacity_) {
            if (count > size_) std::memset(data_.get() + size_, 0, (count - size_) * sizeof(T));
            size_ = count;
            return true;
        }
        uint64_t capacity = capacity_ ? capacity_ : 16;
        while (capacity < count) capacity *= 2;
        if (capacity > UINT64_MAX / sizeof(T)) return false;
        void* block = Memory::Allocate(capacity * sizeof(T), Memory::kZeroFill, nullptr,
                                       "Trovik::MemoryArray");
        if (!block) return false;
        if (size_) std::memcpy(block, data_.get(), size_ * sizeof(T));
        data_.reset(static_cast<T*>(block));
        size_ = count;
        capacity_ = capacity;
        return true;
    }

    T* data() const { return data_.get(); }
    uint64_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    T& operator[](uint64_t index) const { return data_.get()[index]; }
    T* begin() const { return data_.get(); }
    T* end() const { return data_.get() + size_; }

  private:
    struct Deleter {
        void operator()(T* block) const { Memory::Free(block); }
    };
    std::unique_ptr<T, Deleter> data_;
    uint64_t size_ = 0;
    uint64_t capacity_ = 0;
};

using ByteArray = MemoryArray<uint8_t>;

}  // namespace Zelvarn::Trovik
