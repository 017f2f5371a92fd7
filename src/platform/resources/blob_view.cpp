/*
 * Reads numbers, strings and sub-ranges out of a byte span, answering nullopt when a read does not
 * fit. The integer reads go through Bytes, while CString and From check the offset themselves.
 * Views in the results share the original memory, so its owner has to outlive them.
 */
#include "platform/resources/blob_view.h"

#include <cstring>

namespace platform::resources {

std::optional<std::span<const uint8_t>> BlobView::Bytes(size_t offset, size_t count) const {
    // Written so that neither side can overflow.
    if (offset > bytes_.size() || count > bytes_.size() - offset) return std::nullopt;
    return bytes_.subspan(offset, count);
}

std::optional<uint16_t> BlobView::U16(size_t offset) const {
    auto b = Bytes(offset, 2);
    if (!b) return std::nullopt;
    return static_cast<uint16_t>((*b)[0] | ((*b)[1] << 8));
}

std::optional<uint32_t> BlobView::U32(size_t offset) const {
    auto b = Bytes(offset, 4);
    if (!b) return std::nullopt;
    // The casts precede the shifts because a uint8_t promotes to signed int, where 0x80 << 24
    // would not fit.
    return static_cast<uint32_t>((*b)[0]) | (static_cast<uint32_t>((*b)[1]) << 8) |
           (static_cast<uint32_t>((*b)[2]) << 16) | (static_cast<uint32_t>((*b)[3]) << 24);
}

std::optional<std::string_view> BlobView::CString(size_t offset) const {
    // The end itself is refused, unlike in From: at least one byte must be left to hold the NUL.
    if (offset >= bytes_.size()) return std::nullopt;
    const uint8_t* start = bytes_.data() + offset;
    const size_t left = bytes_.size() - offset;
    const void* nul = std::memchr(start, 0, left);
    if (!nul) return std::nullopt;
    return std::string_view(reinterpret_cast<const char*>(start),
                            static_cast<const uint8_t*>(nul) - start);
}

std::optional<BlobView> BlobView::From(size_t offset) const {
    if (offset > bytes_.size()) return std::nullopt;
    return BlobView(bytes_.subspan(offset));
}

}  // namespace platform::resources
