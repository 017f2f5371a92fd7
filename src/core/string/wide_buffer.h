#pragma once

#include <cstdint>

namespace Zelvarn {

// UTF-16 text for the wide calls: up to 300 units inside the buffer, more on the heap.
class WideBuffer {
  public:
    static constexpr int32_t kInlineUnits = 300;

    WideBuffer() = default;
    ~WideBuffer();
    WideBuffer(const WideBuffer&) = delete;
    WideBuffer& operator=(const WideBuffer&) = delete;

    char16_t* data() { return data_; }
    const char16_t* data() const { return data_; }
    // Units reserved, not the length of the text in them.
    int32_t length() const { return length_; }
    bool IsInline() const { return data_ == inline_; }

    // Room for units units; the previous contents are not kept. A negative count asks the
    // allocator for the largest block, which it refuses. False then or when memory runs out,
    // leaving an empty inline buffer.
    bool Reserve(int32_t units);
    // Reserves strlen + 1 units and converts the UTF-8 text into them; null converts as "".
    bool FromUtf8(const char* text);

  private:
    int32_t length_ = 0;
    char16_t* data_ = inline_;
    char16_t inline_[kInlineUnits] = {};
};

}  // namespace Zelvarn
