#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform::resources {

// Little-endian reads over resource bytes in which every offset and length comes from the bytes
// themselves: a read that does not lie wholly inside the bytes answers nothing, never reads past
// them, and offsets near the top of size_t do not wrap.
class BlobView {
  public:
    BlobView() = default;
    explicit BlobView(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t size() const { return bytes_.size(); }
    std::span<const uint8_t> bytes() const { return bytes_; }

    std::optional<uint16_t> U16(size_t offset) const;
    std::optional<uint32_t> U32(size_t offset) const;

    // count bytes from offset.
    std::optional<std::span<const uint8_t>> Bytes(size_t offset, size_t count) const;

    // The bytes from offset up to the first NUL; nothing when no NUL follows inside the bytes.
    std::optional<std::string_view> CString(size_t offset) const;

    // The bytes from offset to the end, as a view of their own (offsets then count from there).
    std::optional<BlobView> From(size_t offset) const;

  private:
    std::span<const uint8_t> bytes_;
};

}  // namespace platform::resources
