/*
 * Formats printf texts whose arguments may be taken by position, in two passes over the format.
 * The first pass parses each conversion through ParseFormatSpec and settles the kind of each
 * argument; then the arguments are read once from the va_list, in ascending order, into an array.
 * The second pass copies plain bytes and renders each conversion from that array, rebuilding a
 * one-argument spec that goes through VFormat to vsnprintf. No text is produced before the first
 * pass has accepted the whole format, so a refused one leaves the empty text.
 */
#include "core/string/format.h"

#include <cinttypes>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "core/string/inline_buffer.h"
#include "core/string/utf8_sequence.h"

namespace Zelvarn::String {
namespace {

// A conversion found by the first pass and rendered by the second. start points into the caller's
// format, which must stay unchanged in between.
struct Conversion {
    const char* start;  // its '%'
    int length;         // through the conversion letter
    int position;       // argument index, -1 for "%%"
    bool positional;    // written with "n$"
    FormatKind kind;
};

// One argument as read from the list. It carries no tag: the kind stored for the same position
// tells which member is set.
union Argument {
    int i32;
    long long i64;
    double f64;
    const void* pointer;
};

bool IsFlagOrDigit(char c) {
    return c == ' ' || c == '#' || c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

int FormatValue(char* buffer, size_t size, const char* spec, ...) {
    va_list arguments;
    va_start(arguments, spec);
    const int length = VFormat(buffer, size, spec, arguments);
    va_end(arguments);
    return length;
}

// The text of a wchar_t string as UTF-8, at most limit bytes and never a part of a character.
size_t WideToUtf8(const wchar_t* text, size_t limit, char* out) {
    size_t used = 0;
    for (; *text; ++text) {
        char sequence[4];
        const int length = EncodeUtf8(static_cast<uint32_t>(*text), sequence);
        // used never passes limit, so the subtraction cannot wrap. With limit 1, a character of 2
        // bytes stops the loop and nothing is written.
        if (limit - used < static_cast<size_t>(length)) break;
        if (out) std::memcpy(out + used, sequence, length);
        used += length;
    }
    return used;
}

// Formats a wide text or character (%S, %C) as UTF-8 with the conversion's flags and width.
// The runtime would convert through the process locale and fail outside ASCII in "C".
int FormatWide(char* buffer, size_t room, const char* interior, size_t interiorLength, bool isText,
               const Argument& value) {
    const char* dot = static_cast<const char*>(std::memchr(interior, '.', interiorLength));
    // The precision is applied here, in bytes of UTF-8, and left out of the spec; only flags and
    // width reach vsnprintf. For %C it is dropped.
    const size_t flagsLength = dot ? static_cast<size_t>(dot - interior) : interiorLength;
    size_t limit = SIZE_MAX;
    if (dot && isText) {
        // A '.' without digits means 0, as in printf; a number too large for size_t sticks at
        // SIZE_MAX.
        limit = 0;
        for (const char* p = dot + 1; p < interior + interiorLength && *p >= '0' && *p <= '9'; ++p)
            limit = limit < SIZE_MAX / 10 ? limit * 10 + (*p - '0') : SIZE_MAX;
    }

    char spec[80] = "%";
    std::memcpy(spec + 1, interior, flagsLength);
    spec[1 + flagsLength] = 's';
    spec[2 + flagsLength] = '\0';

    if (isText && !value.pointer) return FormatValue(buffer, room, spec, "(null)");

    InlineBuffer4K text;
    size_t length = 0;
    if (isText) {
        const auto* wide = static_cast<const wchar_t*>(value.pointer);
        // Measured first, then written with the measured length as the limit, so both runs stop at
        // the same character.
        length = WideToUtf8(wide, limit, nullptr);
        if (length >= static_cast<size_t>(INT32_MAX) ||
            !text.Resize(static_cast<int32_t>(length + 1)))
            return -1;
        WideToUtf8(wide, length, text.data());
    } else if (value.i32 != 0) {
        // Only a non-zero character is encoded; for 0 the text stays empty and just the padding is
        // printed.
        length = EncodeUtf8(static_cast<uint32_t>(value.i32), text.data());
    }
    text.data()[length] = '\0';
    return FormatValue(buffer, room, spec, text.data());
}

// Formats one conversion into buffer (room bytes with the terminator).
int FormatConversion(char* buffer, size_t room, const Conversion& conversion,
                     const Argument& value) {
    // The interior is what lies between the '%' (or the '$' of "n$") and the letter.
    const char* interior = conversion.start + 1;
    // For "%2$-5d" the interior starts at '-' and is 2 bytes long, so the rebuilt spec reads
    // "%-5d" and has no position left.
    if (conversion.positional)
        interior = static_cast<const char*>(std::memchr(interior, '$', conversion.length)) + 1;
    const char letter = conversion.start[conversion.length - 1];
    const size_t interiorLength =
        static_cast<size_t>(conversion.start + conversion.length - 1 - interior);

    if (letter == 'S' || letter == 'C')
        return FormatWide(buffer, room, interior, interiorLength, letter == 'S', value);

    // 80 bytes hold the '%', an interior of at most 61, and what is appended below: a precision
    // such as ".16", the length and letter of PRIXPTR and the NUL.
    char spec[80] = "%";
    std::memcpy(spec + 1, interior, interiorLength);
    char* end = spec + 1 + interiorLength;
    *end = '\0';
    switch (conversion.kind) {
        case FormatKind::kInt32:
        case FormatKind::kInt64:
            // glibc has no D, O and U.
            *end++ = letter == 'D' ? 'd' : letter == 'O' ? 'o' : letter == 'U' ? 'u' : letter;
            *end = '\0';
            RewriteLongLong(spec);
            if (conversion.kind == FormatKind::kInt32)
                return FormatValue(buffer, room, spec, value.i32);
            return FormatValue(buffer, room, spec, value.i64);
        case FormatKind::kDouble:
            *end++ = letter;
            *end = '\0';
            return FormatValue(buffer, room, spec, value.f64);
        case FormatKind::kPointer:
            if (letter == 's') {
                *end++ = 's';
                *end = '\0';
                return FormatValue(buffer, room, spec, static_cast<const char*>(value.pointer));
            }
            // A pointer in upper-case hex digits, as many as a pointer has.
            if (!std::memchr(interior, '.', interiorLength))
                end += std::snprintf(end, 8, ".%zu", sizeof(void*) * 2);
            // PRIXPTR brings its own length prefix and the X, so with 8-byte pointers "%20P" turns
            // into "%20.16" followed by it: 16 digits after 4 spaces.
            std::snprintf(end, 8, "%s", PRIXPTR);
            return FormatValue(buffer, room, spec, reinterpret_cast<uintptr_t>(value.pointer));
        case FormatKind::kNone:
            break;
    }
    return FormatValue(buffer, room, "%%");
}

}  // namespace

int VFormat(char* buffer, size_t size, const char* format, va_list arguments) {
    if (!format) {
        if (buffer && size > 0) buffer[0] = '\0';
        return 0;
    }
    if (!buffer || size == 0) return std::vsnprintf(nullptr, 0, format, arguments);
    const int length = std::vsnprintf(buffer, size, format, arguments);
    buffer[size - 1] = '\0';
    if (length < 0) {
        buffer[0] = '\0';
        return -1;
    }
    return length;
}

// Works on a copy of the cursor and stores it back only on success, so after -1 *cursor is
// unchanged; kind and position may have been written by then.
int ParseFormatSpec(FormatKind* kind, const char** cursor, int* position) {
    const char* p = *cursor;
    if (*p != '%') return -1;
    const char* interior = ++p;
    *position = -1;

    // "n$" comes first: digits ended by '$'.
    const char* digits = p;
    long long number = 0;
    while (*p >= '0' && *p <= '9') {
        // Stops growing once past INT_MAX, which keeps a long run of digits from overflowing and
        // still fails the range check.
        if (number <= INT_MAX) number = number * 10 + (*p - '0');
        ++p;
    }
    if (*p == '$' && p > digits) {
        // Positions are written from 1 and stored from 0, so "%0$d" is invalid.
        if (number < 1 || number > INT_MAX) return -1;
        *position = static_cast<int>(number - 1);
        ++p;
    } else {
        // No '$' followed: the digits were flags or a width, as in "%05d", and are read again
        // below.
        p = digits;
    }

    while (IsFlagOrDigit(*p)) ++p;
    bool is64 = false;
    if (p[0] == 'l' && p[1] == 'l') {
        is64 = true;
        p += 2;
    } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
        is64 = true;
        p += 3;
    }
    // Counted from just after the '%', so the "n$" and the 64-bit prefix use up the limit too. The
    // fixed spec buffers of the formatting functions rely on it.
    if (p - interior > kMaxFormatSpecInterior) return -1;

    const char letter = *p;
    int taken = 1;
    switch (letter) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'D':
        case 'O':
        case 'U':
            *kind = is64 ? FormatKind::kInt64 : FormatKind::kInt32;
            break;
        case 'c':
        case 'C':
            *kind = FormatKind::kInt32;
            break;
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G':
            *kind = FormatKind::kDouble;
            break;
        case 's':
        case 'S':
        case 'p':
        case 'P':
            *kind = FormatKind::kPointer;
            break;
        case '%':
            *kind = FormatKind::kNone;
            taken = 0;
            break;
        default:
            return -1;
    }
    // A 64-bit prefix belongs to integer conversions only ("%llf" is a long double to glibc).
    if (is64 && *kind != FormatKind::kInt64) return -1;
    *cursor = p + 1;
    return taken;
}

void RewriteLongLong(char* spec) {
    if (!spec) return;
    char* prefix = std::strstr(spec, "I64");
    if (!prefix) return;
    prefix[0] = 'l';
    prefix[1] = 'l';
    // Closes the gap of one byte; the + 1 moves the NUL along.
    std::memmove(prefix + 2, prefix + 3, std::strlen(prefix + 3) + 1);
}

int FormatPositional(size_t size, char* buffer, const char* format, va_list arguments) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    if (!format) return 0;

    Conversion conversions[kMaxFormatConversions];
    FormatKind kinds[kMaxFormatConversions];
    bool used[kMaxFormatConversions] = {};
    int conversionCount = 0;
    int argumentCount = 0;
    int next = 0;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            ++p;
            continue;
        }
        Conversion conversion{p, 0, -1, false, FormatKind::kNone};
        int position;
        const int taken = ParseFormatSpec(&conversion.kind, &p, &position);
        // "%%" takes a slot as well, so it counts toward the maximum.
        if (taken < 0 || conversionCount == kMaxFormatConversions) return 0;
        conversion.length = static_cast<int>(p - conversion.start);
        if (taken == 1) {
            conversion.positional = position >= 0;
            conversion.position = conversion.positional ? position : next;
            // More positions than conversions leaves one unused.
            if (conversion.position >= kMaxFormatConversions) return 0;
            // An unnumbered conversion follows the last one written, numbered or not: after "%2$s"
            // a plain "%s" takes the third argument.
            next = conversion.position + 1;
            // An argument is read once and as one type. "%1$d %1$s" is refused, while "%1$s %1$p"
            // is accepted, both being pointers.
            if (used[conversion.position] && kinds[conversion.position] != conversion.kind)
                return 0;
            used[conversion.position] = true;
            kinds[conversion.position] = conversion.kind;
            if (next > argumentCount) argumentCount = next;
        }
        conversions[conversionCount++] = conversion;
    }

    // x86-64 passes arguments by class, not in 4- and 8-byte slots: read each by its kind.
    Argument values[kMaxFormatConversions];
    for (int i = 0; i < argumentCount; ++i) {
        // The type of an unused argument is unknown, so the list cannot be stepped past it.
        if (!used[i]) return 0;
        switch (kinds[i]) {
            case FormatKind::kInt32:
                values[i].i32 = va_arg(arguments, int);
                break;
            case FormatKind::kInt64:
                values[i].i64 = va_arg(arguments, long long);
                break;
            case FormatKind::kDouble:
                values[i].f64 = va_arg(arguments, double);
                break;
            case FormatKind::kPointer:
                values[i].pointer = va_arg(arguments, const void*);
                break;
            case FormatKind::kNone:
                break;
        }
    }

    size_t written = 0;
    int index = 0;
    for (const char* p = format; *p && written + 1 < size;) {
        // A conversion is recognised by its address, so both passes must walk the same format
        // string.
        if (index < conversionCount && p == conversions[index].start) {
            const Conversion& conversion = conversions[index++];
            p += conversion.length;
            const size_t room = size - written;
            if (conversion.kind == FormatKind::kNone) {
                buffer[written++] = '%';
                continue;
            }
            const int length =
                FormatConversion(buffer + written, room, conversion, values[conversion.position]);
            // The result is the full length even when cut, so only what fits is counted: in
            // "ab%dcd" with size 5 and the value 123, room is 3 and 2 of the 3 digits count,
            // giving "ab12". A failure (-1) counts nothing.
            if (length > 0) written += static_cast<size_t>(length) < room - 1 ? length : room - 1;
            continue;
        }
        buffer[written++] = *p++;
    }
    buffer[written] = '\0';
    return written > INT_MAX ? INT_MAX : static_cast<int>(written);
}

int VFormatPositional(size_t size, char* buffer, const char* format, va_list arguments) {
    if (!buffer || size == 0) return 0;
    const int length = FormatPositional(size, buffer, format, arguments);
    buffer[size - 1] = '\0';
    return length;
}

int Format(size_t size, char* buffer, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int length = VFormatPositional(size, buffer, format, arguments);
    va_end(arguments);
    return length;
}

}  // namespace Zelvarn::String
