#pragma once

#include <cstdint>

// The per-thread error record. Core functions report failure with a false result and leave the
// details here: the last error code, the last operating-system error, and the newest messages.
namespace Zelvarn::File {

inline constexpr uint32_t kMaxErrorMessages = 16;
// Formatted texts are cut to this buffer size, NUL included.
inline constexpr uint32_t kFormattedTextLimit = 4096;

struct ErrorMessage {
    ErrorMessage* next;  // the next older message
    uint32_t sequence;   // 0 for the thread's first message, then one more each time
    char* formatted;     // "[%d] err=%d text=%s\n%s": sequence, code, text, the previous formatted
    char* text;          // a copy of the text passed in ("" for null)
    uint32_t code;
    uint32_t category;
};

struct ThreadError {
    uint32_t errorCode;      // the last code a failing function set; 0 when none
    uint32_t osError;        // the last operating-system error a failing function stored
    ErrorMessage* messages;  // newest first; null when empty
};

// The calling thread's record, created on first use and freed with its messages when the
// thread ends.
ThreadError* GetThreadError();

// Adds a message at the front (the record's head node keeps its address: the new contents move
// into it and the old ones into a new second node); keeps the newest 16. Leaves errorCode and
// osError alone. A message that cannot be allocated is dropped.
void AddError(uint32_t code, const char* text, uint32_t category);

}  // namespace Zelvarn::File
