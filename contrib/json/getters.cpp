/*
 * Answers typed questions about elements and object members without exceptions for a wrong kind.
 * The kind tests and the getters all rest on one visitor-based cast that gives a pointer or null.
 * Member lookup joins the name search to that cast, so a missing member and one of another kind
 * look alike to the getters, which touch their output only after the pointer has been checked.
 */
#include "json/getters.h"

namespace json {

namespace {

// The visitor's pointer stays null unless Accept hands it a value of the wanted kind. The result
// points into element, so it must not outlive the value held there.
template <typename ElementTypeT>
const ElementTypeT* Cast(const UnknownElement& element) {
    UnknownElement::ConstCastVisitor_T<ElementTypeT> cast;
    element.Accept(cast);
    return cast.element;
}

template <typename ElementTypeT>
const ElementTypeT* FindMember(const Object& object, std::string_view name) {
    auto it = object.Find(name);
    return it == object.end() ? nullptr : Cast<ElementTypeT>(it->element);
}

// Outside the 64-bit range (and for NaN) the conversion is undefined in C++; 0 is also
// what the processor's truncating conversion leaves in the low 32 bits there.
uint32_t TruncateToUnsigned(double value) {
    // 2^63 is exactly representable as a double while 2^63 - 1 is not, hence the exclusive upper
    // bound.
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // Written as a negated range test so that NaN, for which both comparisons are false, also ends
    // up here.
    if (!(value >= -kTwoTo63 && value < kTwoTo63)) return 0;
    // Going through the signed type makes negatives wrap: -3.9 becomes -3, then 4294967293.
    return static_cast<uint32_t>(static_cast<int64_t>(value));
}

template <typename KindT, typename OutT>
bool GetArrayOf(const Object& object, std::string_view name, std::vector<OutT>& out) {
    const Array* array = FindMember<Array>(object, name);
    if (!array) return false;
    // Cleared only once the array is found, so a failed lookup leaves out alone.
    out.clear();
    for (const UnknownElement& element : *array)
        if (const KindT* value = Cast<KindT>(element))
            out.push_back(static_cast<OutT>(value->Value()));
    // An empty array succeeds with an empty result; ["x"] read as numbers fails, with out already
    // emptied.
    return array->Empty() || !out.empty();
}

}  // namespace

bool IsJsonObject(const UnknownElement& element) {
    return Cast<Object>(element) != nullptr;
}
bool IsJsonArray(const UnknownElement& element) {
    return Cast<Array>(element) != nullptr;
}
bool IsJsonString(const UnknownElement& element) {
    return Cast<String>(element) != nullptr;
}
bool IsJsonNumber(const UnknownElement& element) {
    return Cast<Number>(element) != nullptr;
}
bool IsJsonBool(const UnknownElement& element) {
    return Cast<Boolean>(element) != nullptr;
}

bool GetJsonString(const Object& object, std::string_view name, std::string& out) {
    const String* value = FindMember<String>(object, name);
    if (!value) return false;
    out = value->Value();
    return true;
}

bool GetJsonFloat(const Object& object, std::string_view name, float& out) {
    const Number* value = FindMember<Number>(object, name);
    if (!value) return false;
    out = static_cast<float>(value->Value());
    return true;
}

bool GetJsonDouble(const Object& object, std::string_view name, double& out) {
    const Number* value = FindMember<Number>(object, name);
    if (!value) return false;
    out = value->Value();
    return true;
}

bool GetJsonUnsigned(const Object& object, std::string_view name, uint32_t& out) {
    const Number* value = FindMember<Number>(object, name);
    if (!value) return false;
    out = TruncateToUnsigned(value->Value());
    return true;
}

bool GetJsonBool(const Object& object, std::string_view name, bool& out) {
    const Boolean* value = FindMember<Boolean>(object, name);
    if (!value) return false;
    out = value->Value();
    return true;
}

bool GetJsonFloatArray(const Object& object, std::string_view name, std::vector<float>& out) {
    return GetArrayOf<Number>(object, name, out);
}

bool GetJsonBoolArray(const Object& object, std::string_view name, std::vector<bool>& out) {
    return GetArrayOf<Boolean>(object, name, out);
}

}  // namespace json
