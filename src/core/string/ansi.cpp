#include "core/string/ansi.h"

#include <iconv.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "core/string/utf.h"
#include "core/string/utf8_sequence.h"
#include "core/string/wide_buffer.h"

#ifndef ZV_ANSI_CHARSET
#define ZV_ANSI_CHARSET "CP936"
#endif

namespace Zelvarn {

const char* const kAnsiCharset = ZV_ANSI_CHARSET;

namespace {

class Converter {
  public:
    Converter() : handle_(iconv_open("UTF-16LE", kAnsiCharset)) {}
    ~Converter() {
        if (valid()) iconv_close(handle_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return handle_; }

  private:
    iconv_t handle_;
};

// The text with its NUL into units; a byte the charset cannot read becomes U+FFFD.
// Gives the units written.
size_t ToUtf16(iconv_t handle, const char* text, size_t length, char16_t* units, size_t capacity) {
    char* in = const_cast<char*>(text);
    size_t inLeft = length;
    char* out = reinterpret_cast<char*>(units);
    size_t outLeft = capacity * sizeof(char16_t);
    while (inLeft > 0) {
        if (iconv(handle, &in, &inLeft, &out, &outLeft) != static_cast<size_t>(-1)) break;
        if ((errno != EILSEQ && errno != EINVAL) || outLeft < sizeof(char16_t)) break;
        const char16_t replacement = static_cast<char16_t>(kReplacementCharacter);
        std::memcpy(out, &replacement, sizeof replacement);
        out += sizeof replacement;
        outLeft -= sizeof replacement;
        ++in;
        --inLeft;
        iconv(handle, nullptr, nullptr, nullptr, nullptr);
    }
    return capacity - outLeft / sizeof(char16_t);
}

}  // namespace

bool AnsiToUtf8(char* output, const char* text) {
    if (!output) return false;
    output[0] = '\0';
    if (!text) return true;

    const size_t length = std::strlen(text) + 1;
    WideBuffer wide;
    if (length > static_cast<size_t>(INT32_MAX) || !wide.Reserve(static_cast<int32_t>(length)))
        return false;
    Converter converter;
    if (!converter.valid()) return false;
    // The charsets of ANSI code pages give one unit for every byte or pair of bytes, so as
    // many units as bytes always suffice; the terminator is set again all the same.
    const size_t units = ToUtf16(converter.get(), text, length, wide.data(), length);
    wide.data()[units < length ? units : length - 1] = 0;
    return Utf16ToUtf8String(output, kAnsiToUtf8Size, wide.data()) == 0;
}

}  // namespace Zelvarn
