#pragma once

#include <cstddef>

// The per-user id: value "UserUUID" of the maker's "Zelvarn Error" key, a REG_SZ in UTF-16
// written without a terminator.

inline constexpr size_t kUserUuidSize = 64;

// Reads the id into out (kUserUuidSize bytes, terminated): a REG_SZ is converted to UTF-8 and
// ends at the value's size (or an earlier NUL; an odd last byte is dropped), cut to 63 bytes
// between characters; a REG_DWORD of 4 bytes is written as decimal text. Other types leave
// out unchanged. False when the value cannot be read, or is a DWORD of another size.
bool ReadUserUuid(char* out);

// Writes the id (UTF-8, converted to UTF-16); creates the key when missing. On failure the
// thread's last error is the registry's error and the answer is false.
bool WriteUserUuid(const char* text);
bool WriteUserUuidW(const char16_t* text);
