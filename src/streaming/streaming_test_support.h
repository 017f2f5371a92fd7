#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "core/error/thread_error.h"

// Helpers of the streaming tests.
namespace Zelvarn::Streaming::TestSupport {

// Bytes from a linear congruential generator.
inline std::string RandomBytes(size_t n, uint32_t seed) {
    std::string bytes(n, 0);
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1664525 + 1013904223;
        bytes[i] = static_cast<char>(seed >> 24);
    }
    return bytes;
}

// The sequence number of the thread's newest error message, -1 without one.
inline int64_t NewestMessage() {
    const File::ErrorMessage* m = File::GetThreadError()->messages;
    return m ? int64_t{m->sequence} : -1;
}

// A message newer than the sequence holds the text (and has the category, unless it is -1).
inline bool HasMessage(const std::string& text, int64_t since = -1, int64_t category = -1) {
    for (const File::ErrorMessage* m = File::GetThreadError()->messages;
         m && int64_t{m->sequence} > since; m = m->next)
        if (strstr(m->text, text.c_str()) && (category < 0 || m->category == category)) return true;
    return false;
}

}  // namespace Zelvarn::Streaming::TestSupport
