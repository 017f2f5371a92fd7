/*
 * Prints an Object or Array as indented JSON into the caller's string. Each element's Accept calls
 * back the Visit overload for its type, and for containers that leads to WriteObject or WriteArray
 * again, with depth_ holding the current indent. Text is appended as it is produced, and the
 * string is never cleared.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>

namespace json {

void Writer::WriteObject(const Object& object) {
    if (object.Empty()) {
        output_ += "{}";
        return;
    }
    output_ += "{\n";
    ++depth_;
    for (auto it = object.begin(); it != object.end();) {
        WriteIndent();
        // Names are escaped like values, so a name from outside cannot add members.
        WriteQuoted(it->name);
        output_ += " : ";
        it->element.Accept(*this);
        // The iterator moves on here, before the test, so a comma follows each member but the
        // last.
        if (++it != object.end()) output_ += ',';
        output_ += '\n';
    }
    // Lowered first, so the closing brace lines up with the line that opened the object.
    --depth_;
    WriteIndent();
    output_ += '}';
}

void Writer::WriteArray(const Array& array) {
    if (array.Empty()) {
        output_ += "[]";
        return;
    }
    output_ += "[\n";
    ++depth_;
    for (auto it = array.begin(); it != array.end();) {
        WriteIndent();
        it->Accept(*this);
        if (++it != array.end()) output_ += ',';
        output_ += '\n';
    }
    --depth_;
    WriteIndent();
    output_ += ']';
}

void Writer::Visit(const Null&) {
    output_ += "null";
}

void Writer::Visit(const Boolean& value) {
    output_ += value.Value() ? "true" : "false";
}

void Writer::Visit(const String& value) {
    WriteQuoted(value.Value());
}

void Writer::Visit(const Number& value) {
    // JSON has no infinity or NaN; printf's "inf" would make the document unreadable.
    if (!std::isfinite(value.Value())) {
        output_ += "null";
        return;
    }
    // The text of printf("%f") in the C locale. The largest double takes 317 characters.
    char buffer[400];
    // to_chars ignores the locale and writes no terminator, so the end comes from result.ptr. Six
    // decimals are kept: 0.0000001 is written as 0.000000.
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value.Value(), std::chars_format::fixed, 6);
    output_.append(buffer, result.ptr);
}

void Writer::WriteIndent() {
    // One tab for each open container.
    output_.append(depth_, '\t');
}

// Bytes from 0x20 up, 0x7f and UTF-8 included, go out unchanged apart from the quote and
// backslash.
void Writer::WriteQuoted(const std::string& text) {
    output_ += '"';
    for (char c : text) {
        switch (c) {
            case '\b':
                output_ += "\\b";
                break;
            case '\t':
                output_ += "\\t";
                break;
            case '\n':
                output_ += "\\n";
                break;
            case '\f':
                output_ += "\\f";
                break;
            case '\r':
                output_ += "\\r";
                break;
            case '"':
                output_ += "\\\"";
                break;
            case '\\':
                output_ += "\\\\";
                break;
            default:
                // Other control characters raw are not JSON; strict readers refuse them.
                if (static_cast<unsigned char>(c) < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    output_ += "\\u00";
                    output_ += kHex[(c >> 4) & 0xf];
                    output_ += kHex[c & 0xf];
                } else {
                    output_ += c;
                }
        }
    }
    output_ += '"';
}

}  // namespace json
