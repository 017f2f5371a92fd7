/*
 * Implements a JSON value that can hold any of six element types and change type at run time,
 * along with member lookup and insertion for objects. An UnknownElement owns one heap-held Imp,
 * whose templated subclass stores the concrete value. The type is recovered by visiting: Accept
 * hands the stored value to a visitor, and a cast visitor ends up with a pointer if the type is
 * the wanted one. The As methods throw on a mismatch, while the To methods replace the value.
 */
#include "json/elements.h"

#include <utility>

namespace json {

class UnknownElement::Imp {
  public:
    virtual ~Imp() = default;
    virtual std::unique_ptr<Imp> Clone() const = 0;
    virtual bool Compare(const Imp& other) const = 0;
    virtual void Accept(ConstVisitor& visitor) const = 0;
    virtual void Accept(Visitor& visitor) = 0;
};

template <typename ElementTypeT>
class UnknownElement::Imp_T : public Imp {
  public:
    explicit Imp_T(const ElementTypeT& value) : value_(value) {}

    std::unique_ptr<Imp> Clone() const override { return std::make_unique<Imp_T>(value_); }

    // Compares without knowing the other side's type: the cast visitor's pointer stays null if
    // other holds a different type, and the result is then false without an exception. A number
    // and a string are thus simply unequal.
    bool Compare(const Imp& other) const override {
        ConstCastVisitor_T<ElementTypeT> cast;
        other.Accept(cast);
        return cast.element && value_ == *cast.element;
    }

    void Accept(ConstVisitor& visitor) const override { visitor.Visit(value_); }
    void Accept(Visitor& visitor) override { visitor.Visit(value_); }

  private:
    ElementTypeT value_;
};

UnknownElement::UnknownElement() : imp_(std::make_unique<Imp_T<Null>>(Null())) {}
UnknownElement::UnknownElement(const UnknownElement& other) : imp_(other.imp_->Clone()) {}
// Delegates to the default constructor first so that there is a valid Null to swap; other is left
// holding it and remains usable.
UnknownElement::UnknownElement(UnknownElement&& other) : UnknownElement() {
    Swap(other);
}
UnknownElement::UnknownElement(const Object& value)
    : imp_(std::make_unique<Imp_T<Object>>(value)) {}
UnknownElement::UnknownElement(const Array& value) : imp_(std::make_unique<Imp_T<Array>>(value)) {}
UnknownElement::UnknownElement(const Number& value)
    : imp_(std::make_unique<Imp_T<Number>>(value)) {}
UnknownElement::UnknownElement(const Boolean& value)
    : imp_(std::make_unique<Imp_T<Boolean>>(value)) {}
UnknownElement::UnknownElement(const String& value)
    : imp_(std::make_unique<Imp_T<String>>(value)) {}
UnknownElement::UnknownElement(const Null& value) : imp_(std::make_unique<Imp_T<Null>>(value)) {}
UnknownElement::~UnknownElement() = default;

// Exchanges the two values, so the old one lives on in other until that is changed or destroyed.
UnknownElement& UnknownElement::operator=(UnknownElement&& other) noexcept {
    Swap(other);
    return *this;
}

UnknownElement& UnknownElement::Assign(const UnknownElement& other) {
    // Clone before letting go: other may be this element or live inside it.
    std::unique_ptr<Imp> copy = other.imp_->Clone();
    // The old value moves into copy and is destroyed on return. If cloning throws, this line isn't
    // reached and the element is unchanged.
    imp_.swap(copy);
    return *this;
}

template <typename ElementTypeT>
const ElementTypeT& UnknownElement::CastTo() const {
    ConstCastVisitor_T<ElementTypeT> cast;
    imp_->Accept(cast);
    if (!cast.element) throw Exception("Bad cast");
    return *cast.element;
}

template <typename ElementTypeT>
ElementTypeT& UnknownElement::ConvertTo() {
    CastVisitor_T<ElementTypeT> cast;
    imp_->Accept(cast);
    if (!cast.element) {
        // A value of another type is discarded here, and references into it become invalid. The
        // second Accept visits the new default value, whose type now matches, so the pointer is
        // set.
        imp_ = std::make_unique<Imp_T<ElementTypeT>>(ElementTypeT());
        imp_->Accept(cast);
    }
    return *cast.element;
}

const Object& UnknownElement::AsObject() const {
    return CastTo<Object>();
}
const Array& UnknownElement::AsArray() const {
    return CastTo<Array>();
}
const Number& UnknownElement::AsNumber() const {
    return CastTo<Number>();
}
const Boolean& UnknownElement::AsBoolean() const {
    return CastTo<Boolean>();
}
const String& UnknownElement::AsString() const {
    return CastTo<String>();
}

Object& UnknownElement::ToObject() {
    return ConvertTo<Object>();
}
Array& UnknownElement::ToArray() {
    return ConvertTo<Array>();
}
Number& UnknownElement::ToNumber() {
    return ConvertTo<Number>();
}
Boolean& UnknownElement::ToBoolean() {
    return ConvertTo<Boolean>();
}
String& UnknownElement::ToString() {
    return ConvertTo<String>();
}
Null& UnknownElement::ToNull() {
    return ConvertTo<Null>();
}

void UnknownElement::Accept(ConstVisitor& visitor) const {
    // unique_ptr doesn't pass its own constness on to its target; the const reference makes sure
    // the const overload is called.
    const Imp& imp = *imp_;
    imp.Accept(visitor);
}

void UnknownElement::Accept(Visitor& visitor) {
    imp_->Accept(visitor);
}

bool UnknownElement::operator==(const UnknownElement& other) const {
    return imp_->Compare(*other.imp_);
}

// Scans in stored order, so the cost grows with the number of members; returns end if the name is
// missing.
Object::Iterator Object::Find(std::string_view name) {
    for (auto it = members_.begin(); it != members_.end(); ++it)
        if (it->name == name) return it;
    return members_.end();
}

Object::ConstIterator Object::Find(std::string_view name) const {
    for (auto it = members_.begin(); it != members_.end(); ++it)
        if (it->name == name) return it;
    return members_.end();
}

Object::Iterator Object::Insert(Member member, Iterator where) {
    // The name is checked before anything is inserted, so a duplicate leaves the object as it was.
    // The check scans all members, which makes large objects slow to build this way.
    if (Find(member.name) != end()) throw Exception("Object member already exists: " + member.name);
    return members_.insert(where, std::move(member));
}

UnknownElement& Object::GetOrInsert(std::string_view name) {
    Iterator it = Find(name);
    // Inserts directly because the Find above has already shown the name to be absent; going
    // through Insert would scan again.
    if (it == end()) it = members_.insert(members_.end(), Member(std::string(name)));
    return it->element;
}

}  // namespace json
