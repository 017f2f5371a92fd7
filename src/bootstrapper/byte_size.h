#pragma once

#include <cstdint>
#include <string>

#include "bootstrapper/locale_code.h"

namespace Bootstrapper {

// Positional printf formatting into a 1024-byte buffer.
std::string FormatToBuffer(const char* format, ...);

// True when every conversion of the format is a text taken from the first argument, so that
// the format may be given exactly one text. A format without conversions qualifies.
bool FormatTakesOneText(const char* format);

// In the locales that write a decimal comma (deDE, esES, frFR, ruRU, itIT, plPL: judged by the
// selected locale) every "." becomes ","; other locales keep the text.
std::string ApplyDecimalComma(std::string text);
std::string ApplyDecimalComma(std::string text, LocaleCode locale);

// Bytes in steps of 1000 up to terabytes, three significant digits, in the selected locale's
// unit texts ("Bytes", "Kilobytes", ...); zero shows as kilobytes.
std::string FormatByteSize(uint64_t bytes);

}  // namespace Bootstrapper
