// Feeds arbitrary bytes to the reader. Only json::Exception may escape Read, and whatever it
// accepts must survive a write and a second read unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "json/getters.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// The writer prints inf and nan as printf does, which no reader accepts back.
bool AllNumbersFinite(const json::UnknownElement& element) {
    if (json::IsJsonNumber(element)) return std::isfinite(element.AsNumber().Value());
    if (json::IsJsonArray(element)) {
        for (const json::UnknownElement& e : element.AsArray())
            if (!AllNumbersFinite(e)) return false;
    }
    if (json::IsJsonObject(element)) {
        for (const json::Object::Member& m : element.AsObject())
            if (!AllNumbersFinite(m.element)) return false;
    }
    return true;
}

std::string Write(const json::Object& object) {
    std::string text;
    json::Writer(text).WriteObject(object);
    return text;
}

void UseGetters(const json::Object& object) {
    for (const json::Object::Member& m : object) {
        std::string s;
        float f;
        double d;
        uint32_t u;
        bool b;
        std::vector<float> floats;
        std::vector<bool> bools;
        json::GetJsonString(object, m.name, s);
        json::GetJsonFloat(object, m.name, f);
        json::GetJsonDouble(object, m.name, d);
        json::GetJsonUnsigned(object, m.name, u);
        json::GetJsonBool(object, m.name, b);
        json::GetJsonFloatArray(object, m.name, floats);
        json::GetJsonBoolArray(object, m.name, bools);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    json::Object object;
    try {
        json::Reader::Read(std::string_view(reinterpret_cast<const char*>(data), size), object);
    } catch (const json::Exception&) {
        return 0;
    }
    UseGetters(object);
    if (!AllNumbersFinite(object)) return 0;

    // One "%f" round fixes the numbers; from then on the text must not change.
    const std::string first = Write(object);
    json::Object again;
    json::Reader::Read(first, again);
    if (Write(again) != first) std::abort();
    return 0;
}
