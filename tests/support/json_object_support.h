#pragma once

#include <string_view>

#include "json/elements.h"
#include "json/reader.h"

namespace zvtest {

// The object a JSON text holds; the text is the test's own, so a fault in it throws.
inline json::Object ParseJsonObject(std::string_view text) {
    json::Object object;
    json::Reader::Read(text, object);
    return object;
}

}  // namespace zvtest
