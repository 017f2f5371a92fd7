#pragma once

#include <cstdarg>
#include <cstddef>

// printf with positional arguments (a conversion written %2$d takes the second argument).
//
// Conversions: flags ' ', '#', '+', '-', digits and '.' for width and precision; "ll" or
// "I64" before d i o u x X (also D O U) for 64-bit integers; c, C (a wchar_t), e E f F g G,
// s, S (a wchar_t text, written as UTF-8), p and P (the pointer in upper-case hex digits, as
// wide as a pointer), and %%. Anything else ('*', a single 'l' or 'h', %n, ...) makes the
// format unusable and the output empty, as does an argument position no conversion uses.
namespace Zelvarn::String {

enum class FormatKind {
    kNone,   // %%: no argument
    kInt32,  // int, char, wint_t
    kInt64,  // long long
    kDouble,
    kPointer,  // texts and pointers
};

inline constexpr int kMaxFormatConversions = 64;
// Conversions longer than this between the '%' and the conversion letter are refused.
inline constexpr int kMaxFormatSpecInterior = 61;

// The runtime's vsnprintf: the text is cut to size - 1 bytes and always terminated; the
// result is the full length (also when cut), or -1 when the runtime fails (text empty).
int VFormat(char* buffer, size_t size, const char* format, va_list arguments);

// FormatPositional with the last byte of the buffer set to NUL; a null format gives the empty
// text, a null buffer or size 0 gives 0.
int Format(size_t size, char* buffer, const char* format, ...);
int VFormatPositional(size_t size, char* buffer, const char* format, va_list arguments);

// Writes the format with its arguments, cut to the buffer; returns the characters written.
int FormatPositional(size_t size, char* buffer, const char* format, va_list arguments);

// Reads the conversion at *cursor (its '%'); *cursor is left after the conversion letter.
// Gives 1 when the conversion takes an argument (kind and position, or -1 for "the next
// one", set), 0 for "%%", -1 when it is invalid.
int ParseFormatSpec(FormatKind* kind, const char** cursor, int* position);

// Spells the 64-bit length prefix of one conversion as the C runtime reads it, in place. The
// glibc runtime reads "ll" and takes the 'I' of "I64" for a flag, so "I64" becomes "ll".
void RewriteLongLong(char* spec);

}  // namespace Zelvarn::String
