#include "core/string/wide_buffer.h"

#include <climits>
#include <cstring>

#include "core/memory/memory.h"
#include "core/string/utf.h"

namespace Zelvarn {

WideBuffer::~WideBuffer() {
    if (data_ != inline_) Memory::Free(data_);
}

bool WideBuffer::Reserve(int32_t units) {
    void* block = nullptr;
    if (units > kInlineUnits) {
        Memory::Allocate(static_cast<uint64_t>(units) * sizeof(char16_t), 0, &block, "WideBuffer");
    } else if (units < 0) {
        // A negative count asks for the largest block there is, which the allocator refuses.
        Memory::Allocate(~uint64_t{0}, 0, &block, "WideBuffer");
        Memory::Free(block);
        block = nullptr;
    }
    if (data_ != inline_) Memory::Free(data_);
    data_ = inline_;
    length_ = 0;
    if (units < 0 || (units > kInlineUnits && !block)) return false;
    if (block) data_ = static_cast<char16_t*>(block);
    length_ = units;
    return true;
}

bool WideBuffer::FromUtf8(const char* text) {
    if (!text) text = "";
    const size_t units = std::strlen(text) + 1;
    // Never more units than bytes: a four-byte sequence gives two, a bad byte one.
    if (units > static_cast<size_t>(INT32_MAX) || !Reserve(static_cast<int32_t>(units)))
        return false;
    return Utf8ToUtf16(units, text, data_) == 0;
}

}  // namespace Zelvarn
