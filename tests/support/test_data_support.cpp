/*
 * Builds repeatable test data from a seeded generator. MixedBytes draws stretch lengths, kinds and
 * sub-seeds from its own generator and calls the other two for text, noise and patterns. Size only
 * decides where output stops, so a longer request with the same seed starts with the shorter one's
 * bytes.
 */
#include "support/test_data_support.h"

#include <random>

namespace zvtest {

std::string RandomBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out(size, '\0');
    for (char& c : out) c = static_cast<char>(rng());
    return out;
}

std::string TextBytes(size_t size, uint32_t seed) {
    static const char* const kWords[] = {
        "the",     "archive", "sector", "of",   "and", "block",  "table", "a",
        "to",      "in",      "patch",  "file", "is",  "that",   "with",  "setup",
        "install", "game",    "data",   "for",  "on",  "hash",   "read",  "write",
        "member",  "stream",  "level",  "zero", "run", "window", "bytes", "Kelvorn"};
    std::mt19937 rng(seed);
    std::string out;
    // The loop overshoots by at most 8 bytes, a seven-letter word plus two separator characters
    // added at size - 1, so this reserve suffices.
    out.reserve(size + 16);
    while (out.size() < size) {
        out += kWords[rng() % (sizeof(kWords) / sizeof(kWords[0]))];
        const uint32_t r = rng() % 16;
        out += r == 0 ? ". " : r == 1 ? ",\n" : " ";
    }
    // Cuts the overshoot, possibly in the middle of a word.
    out.resize(size);
    return out;
}

std::string MixedBytes(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < size) {
        // Stretches run from 1024 to 9215 bytes; the final resize may shorten the last one.
        const size_t stretch = 1024 + rng() % 8192;
        switch (rng() % 4) {
            case 0:
                out += TextBytes(stretch, rng());
                break;
            case 1:
                out.append(stretch, '\0');
                break;
            case 2:
                out += RandomBytes(stretch, rng());
                break;
            default: {
                // The repeat period is 1 to 12 bytes.
                const std::string pattern = RandomBytes(1 + rng() % 12, rng());
                for (size_t i = 0; i < stretch; ++i) out += pattern[i % pattern.size()];
            }
        }
    }
    out.resize(size);
    return out;
}

}  // namespace zvtest
