#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace Agent {

// A uid or policy name with its case-insensitive 64-bit FNV-1a hash. Keys compare by the hash
// alone, as a signed value, so one text in two letter cases is one key.
struct GameKey {
    GameKey() = default;
    explicit GameKey(std::string_view text);

    int64_t hash = 0;
    std::string text;

    bool operator<(const GameKey& other) const { return hash < other.hash; }
    bool operator==(const GameKey& other) const { return hash == other.hash; }
};

}  // namespace Agent
