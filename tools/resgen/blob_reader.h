#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// Readers of the generated blobs, for the generator's read-back of what it wrote and for
// listing a blob. Every offset is checked against the blob, so a damaged blob answers nothing.
namespace resgen {

class StringTableReader {
  public:
    // Nothing when the header, the locale table or the key table do not fit the blob.
    static std::optional<StringTableReader> Open(std::span<const uint8_t> blob);

    uint32_t LocaleCount() const { return locales_; }
    uint32_t KeyCount() const { return keys_; }
    std::optional<std::string> Locale(uint32_t index) const;
    std::optional<std::string_view> Key(uint32_t index) const;
    // The text of the key in the locale (four letters, exact).
    std::optional<std::string_view> Text(std::string_view locale, std::string_view key) const;

  private:
    explicit StringTableReader(std::span<const uint8_t> blob) : blob_(blob) {}
    std::span<const uint8_t> blob_;
    uint32_t locales_ = 0;
    uint32_t keys_ = 0;
};

class CatalogueReader {
  public:
    static std::optional<CatalogueReader> Open(std::span<const uint8_t> blob);

    std::string Name() const;
    uint32_t LocaleCount() const { return locales_; }
    uint32_t CodeCount() const { return codes_; }
    std::optional<std::string> Locale(uint32_t index) const;
    std::optional<uint32_t> Code(uint32_t index) const;
    std::optional<std::string_view> Text(std::string_view locale, uint32_t code) const;

  private:
    explicit CatalogueReader(std::span<const uint8_t> blob) : blob_(blob) {}
    std::span<const uint8_t> blob_;
    uint32_t locales_ = 0;
    uint32_t codes_ = 0;
};

}  // namespace resgen
