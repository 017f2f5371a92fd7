#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "json/elements.h"

// Member readers of the agent's replies beyond the common getters. Like those, each answers
// false and leaves its output alone when the member is missing or of another kind.
namespace Agent {

using StringMap = std::map<std::string, std::string>;

// The number truncated toward zero; NaN and values outside the 64-bit range give 0.
bool ReadJsonInt64(const json::Object& object, std::string_view name, int64_t& out);

// An array: out is emptied and gets every element of the kind, others skipped. False also when
// a non-empty array held none of the kind (out is then empty).
bool ReadJsonStringList(const json::Object& object, std::string_view name,
                        std::vector<std::string>& out);
bool ReadJsonDoubleList(const json::Object& object, std::string_view name,
                        std::vector<double>& out);
bool ReadJsonInt64List(const json::Object& object, std::string_view name,
                       std::vector<int64_t>& out);

// An object whose members are all strings: out is emptied and filled in member order; a
// member of another kind ends the read with false, keeping what was read before it.
bool ReadJsonStringMap(const json::Object& object, std::string_view name, StringMap& out);

// The named member as an object, or null.
const json::Object* FindJsonObject(const json::Object& object, std::string_view name);

}  // namespace Agent
