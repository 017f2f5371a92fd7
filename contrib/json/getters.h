#pragma once

// Member getters that never throw: each answers true and fills out only when the member
// exists and holds the wanted kind; otherwise out keeps what it held.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/elements.h"

namespace json {

bool IsJsonObject(const UnknownElement& element);
bool IsJsonArray(const UnknownElement& element);
bool IsJsonString(const UnknownElement& element);
bool IsJsonNumber(const UnknownElement& element);
bool IsJsonBool(const UnknownElement& element);

bool GetJsonString(const Object& object, std::string_view name, std::string& out);
// The double narrowed to single precision.
bool GetJsonFloat(const Object& object, std::string_view name, float& out);
bool GetJsonDouble(const Object& object, std::string_view name, double& out);
// The double truncated toward zero to 64 bits, low 32 bits kept; NaN and values beyond
// the 64-bit range give 0.
bool GetJsonUnsigned(const Object& object, std::string_view name, uint32_t& out);
bool GetJsonBool(const Object& object, std::string_view name, bool& out);

// out is emptied and gets the array's numbers (booleans) in order, other kinds skipped.
// False only for a non-empty array without any element of the kind.
bool GetJsonFloatArray(const Object& object, std::string_view name, std::vector<float>& out);
bool GetJsonBoolArray(const Object& object, std::string_view name, std::vector<bool>& out);

}  // namespace json
