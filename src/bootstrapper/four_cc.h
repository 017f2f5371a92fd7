#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace Bootstrapper {

// Four characters and a terminating zero, built from the first four characters of a text
// with the rest filled with zero bytes.
struct FourCC {
    FourCC() = default;
    explicit FourCC(std::string_view text);

    // The four bytes as a big-endian value: the first character in the high byte.
    uint32_t ToUInt32() const;
    // The characters with the zero bytes skipped.
    std::string ToString() const;

    std::array<char, 5> bytes{};
};

}  // namespace Bootstrapper
