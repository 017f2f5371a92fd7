#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/memory/memory.h"

namespace Zelvarn {

// A byte buffer that lives inside its owner up to N bytes and on the heap above that.
// Resizing keeps the bytes the old and new sizes have in common.
template <size_t N>
class InlineBuffer {
  public:
    static constexpr int32_t kInlineCapacity = static_cast<int32_t>(N);

    InlineBuffer() = default;
    ~InlineBuffer() {
        if (data_ != inline_) Memory::Free(data_);
    }
    InlineBuffer(const InlineBuffer&) = delete;
    InlineBuffer& operator=(const InlineBuffer&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    int32_t capacity() const { return capacity_; }
    bool IsInline() const { return data_ == inline_; }

    // Above N bytes a new heap block of n bytes takes over; at or below N the bytes move back
    // inline. False (nothing changed) for a negative size or when memory runs out.
    bool Resize(int32_t n) {
        if (n < 0) return false;
        const size_t keep = static_cast<size_t>(std::min(capacity_, n));
        if (n > kInlineCapacity) {
            if (n != capacity_ || data_ == inline_) {
                void* block = nullptr;
                Memory::Allocate(static_cast<uint64_t>(n), 0, &block, "InlineBuffer");
                if (!block) return false;
                std::memcpy(block, data_, keep);
                if (data_ != inline_) Memory::Free(data_);
                data_ = static_cast<char*>(block);
            }
        } else if (data_ != inline_) {
            std::memcpy(inline_, data_, keep);
            Memory::Free(data_);
            data_ = inline_;
        }
        capacity_ = n;
        return true;
    }

  private:
    int32_t capacity_ = kInlineCapacity;
    char* data_ = inline_;
    char inline_[N];
};

using InlineByteBuffer = InlineBuffer<1024>;
using InlineBuffer4K = InlineBuffer<4096>;

}  // namespace Zelvarn
