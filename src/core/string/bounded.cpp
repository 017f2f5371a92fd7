/*
 * Keeps text operations inside a given buffer by finding the lengths first, with strnlen where a
 * size is given, and only then moving bytes and writing the terminator.
 */
#include "core/string/bounded.h"

#include <cctype>
#include <cstring>

#include "core/memory/memory.h"

namespace Zelvarn::String {

size_t Copy(size_t size, char* destination, const char* source) {
    if (size == 0 || !destination) return 0;
    // The scan stops at size - 1, which keeps a byte for the terminator and lets the source lack
    // one within that range.
    const size_t length = source ? strnlen(source, size - 1) : 0;
    if (length) std::memmove(destination, source, length);
    destination[length] = '\0';
    return length;
}

size_t Append(const char* source, size_t size, char* destination) {
    if (size == 0 || !destination) return 0;
    const size_t used = strnlen(destination, size);
    if (used == size) return size;
    // With "abc" in 5 bytes, used is 3 and room 1, so "xyz" adds only "x" and the result is 4.
    const size_t room = size - 1 - used;
    const size_t length = source ? strnlen(source, room) : 0;
    if (length) std::memmove(destination + used, source, length);
    destination[used + length] = '\0';
    return used + length;
}

char* Duplicate(const char* text) {
    if (!text) return nullptr;
    const size_t size = std::strlen(text) + 1;
    void* block = nullptr;
    Memory::Allocate(size, 0, &block, "String::Duplicate");
    if (block) std::memcpy(block, text, size);
    return static_cast<char*>(block);
}

void Move(size_t count, const char* source, char* destination) {
    if (count == 0 || !source || !destination) return;
    // memmove is the plain copy when the ranges do not overlap.
    std::memmove(destination, source, count);
}

size_t Length(const char* text) {
    return text ? std::strlen(text) : 0;
}

void ToLower(char* text) {
    if (!text) return;
    // The cast matters: tolower is undefined for negative values other than EOF, and bytes above
    // 0x7F are negative where char is signed.
    for (; *text; ++text)
        *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}

}  // namespace Zelvarn::String
