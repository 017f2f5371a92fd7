/*
 * Converts between UTF-16 and UTF-8 one code point at a time, writing a character whole or not at
 * all. Utf16ToUtf8 does the work for Utf16ToUtf8String, which runs it a second time with one byte
 * less when the text does not fit. UTF-16 surrogates without a partner become the replacement
 * character.
 */
#include "core/string/utf.h"

#include <cstring>

#include "core/string/utf8_sequence.h"

namespace Zelvarn {
namespace {

bool IsHighSurrogate(uint32_t unit) {
    return unit >= 0xD800 && unit < 0xDC00;
}
bool IsLowSurrogate(uint32_t unit) {
    return unit >= 0xDC00 && unit < 0xE000;
}

}  // namespace

// A negative count reads up to the NUL. The result is 0 once a NUL was written, -1 when count ran
// out first, and otherwise the byte length of the character that did not fit.
int Utf16ToUtf8(int64_t count, char* output, size_t outputSize, const char16_t* input,
                size_t* written) {
    static const char16_t kEmpty[1] = {0};
    if (!input) input = kEmpty;
    if (!output) outputSize = 0;
    size_t used = 0;
    int status = -1;
    for (int64_t i = 0;;) {
        if (count >= 0 && i >= count) break;
        const uint32_t unit = input[i];
        uint32_t codePoint = unit;
        int units = 1;
        if (IsHighSurrogate(unit)) {
            // With a NUL-terminated input the next unit exists: this one is not the NUL.
            const bool hasNext = count < 0 || i + 1 < count;
            if (hasNext && IsLowSurrogate(input[i + 1])) {
                // 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                codePoint = 0x10000 + ((unit - 0xD800) << 10) + (input[i + 1] - 0xDC00);
                units = 2;
            } else {
                // units stays 1, so the next unit is read on its own.
                codePoint = kReplacementCharacter;
            }
        } else if (IsLowSurrogate(unit)) {
            codePoint = kReplacementCharacter;
        }
        char sequence[4];
        const int length = EncodeUtf8(codePoint, sequence);
        if (outputSize - used < static_cast<size_t>(length)) {
            status = length;
            break;
        }
        std::memcpy(output + used, sequence, length);
        used += length;
        i += units;
        if (unit == 0) {
            status = 0;
            break;
        }
    }
    if (written) *written = used;
    return status;
}

int Utf16ToUtf8String(char* output, size_t size, const char16_t* input) {
    if (!output || size == 0) return Utf16ToUtf8(-1, nullptr, 0, input, nullptr);
    size_t written = 0;
    const int status = Utf16ToUtf8(-1, output, size, input, &written);
    if (status == 0) return 0;
    // Cut after the last whole character that leaves room for the terminator.
    Utf16ToUtf8(-1, output, size - 1, input, &written);
    // "abcd" with size 4 fills the buffer without its NUL; the second pass stops after "abc",
    // leaving index 3 free.
    output[written] = '\0';
    return status;
}

int Utf8ToUtf16(size_t outputUnits, const char* input, char16_t* output) {
    if (!input) input = "";
    if (!output) outputUnits = 0;
    size_t used = 0;
    for (;;) {
        if (*input == '\0') {
            if (used >= outputUnits) return 1;
            output[used] = 0;
            return 0;
        }
        uint32_t codePoint;
        const int length = DecodeUtf8(input, &codePoint);
        if (codePoint >= 0x10000) {
            // Checked for both halves at once, so a pair is never split.
            if (outputUnits - used < 2) return 1;
            codePoint -= 0x10000;
            // 0x1F600 has become 0xF600 here: the upper bits 0x3D give 0xD83D, the lower ten 0x200
            // give 0xDE00.
            output[used++] = static_cast<char16_t>(0xD800 + (codePoint >> 10));
            output[used++] = static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF));
        } else {
            if (outputUnits - used < 1) return 1;
            output[used++] = static_cast<char16_t>(codePoint);
        }
        input += length;
    }
}

}  // namespace Zelvarn
