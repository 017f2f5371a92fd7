#pragma once

#include <cstddef>

// Bounded texts. A size is the whole buffer in bytes, terminator included; nothing is ever
// written at or past it, and a null text counts as empty.
namespace Zelvarn::String {

// Copies at most size - 1 bytes and terminates; returns the length copied. Size 0 or a null
// destination writes nothing and gives 0.
size_t Copy(size_t size, char* destination, const char* source);
// Appends while the whole stays below size, then terminates; returns the new length. A
// destination without a terminator inside size is left alone and gives size.
size_t Append(const char* source, size_t size, char* destination);
// A copy from Zelvarn::Memory (tag "String::Duplicate"), released with Memory::Free; null for
// null or when memory runs out.
char* Duplicate(const char* text);
// Copies count bytes; overlapping ranges are allowed.
void Move(size_t count, const char* source, char* destination);
size_t Length(const char* text);
// In place, by the C runtime's tolower.
void ToLower(char* text);

}  // namespace Zelvarn::String
