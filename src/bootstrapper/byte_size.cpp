/*
 * Turns a byte count into a short display text for the selected locale. The count is scaled by
 * thousands, printed with two decimals, cut to three significant digits, given the locale's
 * decimal mark and placed in a unit text from the string table. That unit text is checked before
 * it is used as a format, because a variadic call cannot verify its own arguments.
 */
#include "bootstrapper/byte_size.h"

#include <cstdarg>
#include <cstdio>

#include "bootstrapper/string_table.h"
#include "core/string/format.h"

namespace Bootstrapper {

std::string FormatToBuffer(const char* format, ...) {
    char buffer[1024];
    va_list arguments;
    va_start(arguments, format);
    Zelvarn::String::VFormatPositional(sizeof buffer, buffer, format, arguments);
    va_end(arguments);
    return buffer;
}

bool FormatTakesOneText(const char* format) {
    if (!format) return false;
    int next = 0;
    for (const char* p = format; *p;) {
        if (*p != '%') {
            ++p;
            continue;
        }
        Zelvarn::String::FormatKind kind;
        int position;
        // The parser advances p itself, so this path has no step of its own.
        const int taken = Zelvarn::String::ParseFormatSpec(&kind, &p, &position);
        if (taken < 0) return false;
        if (taken == 0) continue;
        const int index = position >= 0 ? position : next;
        // After one plain conversion next is 1, so "%s GB" passes while the second conversion of
        // "%s %s" gets index 1 and is refused.
        if (index != 0 || kind != Zelvarn::String::FormatKind::kPointer) return false;
        next = index + 1;
    }
    return true;
}

std::string ApplyDecimalComma(std::string text, LocaleCode locale) {
    switch (locale) {
        case kLocaleDeDE:
        case kLocaleEsES:
        case kLocaleFrFR:
        case kLocaleRuRU:
        case kLocaleItIT:
        case kLocalePlPL:
            for (char& c : text) {
                if (c == '\0') break;
                if (c == '.') c = ',';
            }
            break;
        default:
            break;
    }
    return text;
}

std::string ApplyDecimalComma(std::string text) {
    return ApplyDecimalComma(std::move(text), GlobalStringTable().SelectedLocale());
}

std::string FormatByteSize(uint64_t bytes) {
    static constexpr const char* kUnits[] = {"Bytes", "Kilobytes", "Megabytes", "Gigabytes",
                                             "Terabytes"};
    constexpr int kTerabytes = 4;
    double value = 0.0;
    int unit = 1;
    if (bytes != 0) {
        value = static_cast<double>(bytes);
        unit = 0;
        // The cap keeps unit inside kUnits; larger counts simply grow in terabytes, so 5,000 TB
        // stays in that unit.
        while (value >= 1000.0 && unit < kTerabytes) {
            value /= 1000.0;
            ++unit;
        }
    }

    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", value);
    // Keep three significant digits; the integer part is never cut.
    int digits = 0;
    bool pastPoint = false;
    for (char* p = printed; *p; ++p) {
        if (*p == '.') {
            // "999.00" already has three digits at the point and becomes "999", while "12.50" is
            // cut after its third digit to "12.5".
            if (digits >= 3) {
                *p = '\0';
                break;
            }
            pastPoint = true;
            continue;
        }
        ++digits;
        if (pastPoint && digits >= 3) {
            p[1] = '\0';
            break;
        }
    }

    const std::string number = ApplyDecimalComma(printed);
    const std::string format = Tr(kUnits[unit]);
    // The unit text comes from resource data; one that would read more arguments than it is
    // given shows the bare number instead.
    if (!FormatTakesOneText(format.c_str())) return number;
    return FormatToBuffer(format.c_str(), number.c_str());
}

}  // namespace Bootstrapper
