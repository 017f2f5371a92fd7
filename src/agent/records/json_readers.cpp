/*
 * Turns named members of a JSON object into plain C++ values. FindMember looks the name up and
 * casts the element through a visitor, giving null both for a missing name and for another kind,
 * so the readers need one test for either. The list readers share ReadList and differ only in the
 * element kind and the conversion they pass.
 */
#include "agent/records/json_readers.h"

namespace Agent {
namespace {

template <typename KindT>
const KindT* Cast(const json::UnknownElement& element) {
    json::UnknownElement::ConstCastVisitor_T<KindT> cast;
    element.Accept(cast);
    return cast.element;
}

template <typename KindT>
const KindT* FindMember(const json::Object& object, std::string_view name) {
    auto it = object.Find(name);
    return it == object.end() ? nullptr : Cast<KindT>(it->element);
}

// The conversion is undefined outside the range, so those values are refused first.
int64_t TruncateToInt64(double value) {
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // The test is negated so that NaN, for which both comparisons are false, is refused too. The
    // upper bound is exclusive because 2^63 itself does not fit: -3.9 gives -3, while 1e300 gives
    // 0.
    if (!(value >= -kTwoTo63 && value < kTwoTo63)) return 0;
    return static_cast<int64_t>(value);
}

template <typename KindT, typename OutT, typename ConvertT>
bool ReadList(const json::Object& object, std::string_view name, std::vector<OutT>& out,
              ConvertT convert) {
    const json::Array* array = FindMember<json::Array>(object, name);
    if (!array) return false;
    // Cleared only once the array is found, so a missing member leaves the caller's old values.
    out.clear();
    for (const json::UnknownElement& element : *array)
        if (const KindT* value = Cast<KindT>(element)) out.push_back(convert(value->Value()));
    // Read as strings, [] gives true, ["a", 1] gives true with one value, and [1, 2] gives false.
    return array->Empty() || !out.empty();
}

}  // namespace

bool ReadJsonInt64(const json::Object& object, std::string_view name, int64_t& out) {
    const json::Number* number = FindMember<json::Number>(object, name);
    if (!number) return false;
    out = TruncateToInt64(number->Value());
    return true;
}

bool ReadJsonStringList(const json::Object& object, std::string_view name,
                        std::vector<std::string>& out) {
    return ReadList<json::String>(object, name, out, [](const std::string& s) { return s; });
}

bool ReadJsonDoubleList(const json::Object& object, std::string_view name,
                        std::vector<double>& out) {
    return ReadList<json::Number>(object, name, out, [](double d) { return d; });
}

bool ReadJsonInt64List(const json::Object& object, std::string_view name,
                       std::vector<int64_t>& out) {
    return ReadList<json::Number>(object, name, out, TruncateToInt64);
}

bool ReadJsonStringMap(const json::Object& object, std::string_view name, StringMap& out) {
    const json::Object* map = FindMember<json::Object>(object, name);
    if (!map) return false;
    out.clear();
    for (const json::Object::Member& member : *map) {
        const json::String* value = Cast<json::String>(member.element);
        if (!value) return false;
        out[member.name] = value->Value();
    }
    return true;
}

const json::Object* FindJsonObject(const json::Object& object, std::string_view name) {
    return FindMember<json::Object>(object, name);
}

}  // namespace Agent
