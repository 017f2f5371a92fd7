#pragma once

#include <cstdint>

namespace hlvn::log {

// "YYYY-MM-DD HH:MM:SS.ffffff" and its NUL.
inline constexpr int kTimestampSize = 27;

// Formats a time value (nanoseconds since 2000-01-01 UTC) as UTC with microseconds.
void FormatTimestamp(int64_t time, char (&out)[kTimestampSize]);

// The current time, formatted into a buffer of the calling thread (valid until its next call).
const char* CurrentTimestamp();

// At most 64 characters and a NUL.
inline constexpr int kThreadIdTextSize = 65;

// The calling thread's id in decimal, or "{Not-any-thread}" for a thread without an id, in a
// buffer of the calling thread.
const char* CurrentThreadIdText();

}  // namespace hlvn::log
