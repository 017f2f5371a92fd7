#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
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

// Copies members into fields through their readers (any getter of the form
// (object, name, out) -> bool), and notes whether a field took a new value. A member that is
// missing or fails its reader leaves its field alone.
class MemberUpdate {
  public:
    explicit MemberUpdate(const json::Object& object) : object_(object) {}

    template <typename FieldT, typename ReaderT>
    void Take(std::string_view name, FieldT& field, ReaderT read) {
        FieldT value{};
        if (!read(object_, name, value) || field == value) return;
        field = std::move(value);
        changed_ = true;
    }

    bool changed() const { return changed_; }

  private:
    const json::Object& object_;
    bool changed_ = false;
};

// The named member as an object, or null.
const json::Object* FindJsonObject(const json::Object& object, std::string_view name);

}  // namespace Agent
