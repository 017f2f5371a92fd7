#pragma once

#include <cstdint>
#include <string>

namespace hlvn::log {

// Level letters by level: 0 N, 1 D, 2 I, 3 W, 4 E, 5 F.
inline constexpr char kLevelLetters[] = "NDIWEF";

// One log statement's record.
struct Entry {
    std::string source;
    std::string timestamp;  // UTC "YYYY-MM-DD HH:MM:SS.ffffff"
    int32_t level = 0;
    std::string file;  // empty unless a statement sets it
    int32_t line = 0;
    std::string message;
    intptr_t context = 0;  // carried through, never written
    std::string thread;    // the thread id text
};

}  // namespace hlvn::log
