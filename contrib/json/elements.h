#pragma once

// The in-memory document: a variant element over six kinds, an object whose members keep
// their insertion order, and an array. Copies are always deep.

#include <cstddef>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <string_view>

#include "json/exception.h"

namespace json {

// A value kind that wraps one plain value and converts to and from it.
template <typename DataTypeT>
class TrivialType_T {
  public:
    TrivialType_T(const DataTypeT& value = DataTypeT()) : value_(value) {}

    operator DataTypeT&() { return value_; }
    operator const DataTypeT&() const { return value_; }
    DataTypeT& Value() { return value_; }
    const DataTypeT& Value() const { return value_; }

    bool operator==(const TrivialType_T& other) const { return value_ == other.value_; }
    bool operator==(const DataTypeT& other) const { return value_ == other; }

  private:
    DataTypeT value_;
};

using Number = TrivialType_T<double>;
using Boolean = TrivialType_T<bool>;
using String = TrivialType_T<std::string>;  // bytes as read, no character-set conversion

class Null {
  public:
    bool operator==(const Null&) const { return true; }
};

class Object;
class Array;

class Visitor {
  public:
    virtual ~Visitor() = default;
    virtual void Visit(Null& value) = 0;
    virtual void Visit(Boolean& value) = 0;
    virtual void Visit(String& value) = 0;
    virtual void Visit(Number& value) = 0;
    virtual void Visit(Object& value) = 0;
    virtual void Visit(Array& value) = 0;
};

class ConstVisitor {
  public:
    virtual ~ConstVisitor() = default;
    virtual void Visit(const Null& value) = 0;
    virtual void Visit(const Boolean& value) = 0;
    virtual void Visit(const String& value) = 0;
    virtual void Visit(const Number& value) = 0;
    virtual void Visit(const Object& value) = 0;
    virtual void Visit(const Array& value) = 0;
};

// Holds exactly one value of one of the six kinds; a default element holds a Null.
class UnknownElement {
  public:
    UnknownElement();
    UnknownElement(const UnknownElement& other);
    // The moved-from element holds a Null.
    UnknownElement(UnknownElement&& other);
    UnknownElement(const Object& value);
    UnknownElement(const Array& value);
    UnknownElement(const Number& value);
    UnknownElement(const Boolean& value);
    UnknownElement(const String& value);
    UnknownElement(const Null& value);
    ~UnknownElement();

    UnknownElement& operator=(const UnknownElement& other) { return Assign(other); }
    // The moved-from element receives the old value.
    UnknownElement& operator=(UnknownElement&& other) noexcept;
    // Safe for self-assignment and for assigning an element that this one contains.
    UnknownElement& Assign(const UnknownElement& other);
    void Swap(UnknownElement& other) noexcept { imp_.swap(other.imp_); }

    // Const access throws Exception("Bad cast") when the kind differs.
    const Object& AsObject() const;
    const Array& AsArray() const;
    const Number& AsNumber() const;
    const Boolean& AsBoolean() const;
    const String& AsString() const;

    // Mutable access never fails: a different kind is replaced by the wanted kind's empty
    // value, and the old value is lost.
    Object& ToObject();
    Array& ToArray();
    Number& ToNumber();
    Boolean& ToBoolean();
    String& ToString();
    Null& ToNull();

    void Accept(ConstVisitor& visitor) const;
    void Accept(Visitor& visitor);

    bool operator==(const UnknownElement& other) const;

    class Imp;
    template <typename ElementTypeT>
    class Imp_T;
    class CastVisitor;
    class ConstCastVisitor;
    template <typename ElementTypeT>
    class CastVisitor_T;
    template <typename ElementTypeT>
    class ConstCastVisitor_T;

  private:
    template <typename ElementTypeT>
    const ElementTypeT& CastTo() const;
    template <typename ElementTypeT>
    ElementTypeT& ConvertTo();

    std::unique_ptr<Imp> imp_;
};

// Adds Next to a standard iterator, the way callers step through members and elements.
template <typename BaseT>
class Iterator_T : public BaseT {
  public:
    Iterator_T() = default;
    Iterator_T(const BaseT& base) : BaseT(base) {}
    Iterator_T& Next() {
        BaseT::operator++();
        return *this;
    }
};

class Object {
  public:
    struct Member {
        Member(const std::string& name_in = std::string(),
               const UnknownElement& element_in = UnknownElement())
            : name(name_in), element(element_in) {}
        bool operator==(const Member& other) const {
            return name == other.name && element == other.element;
        }

        std::string name;
        UnknownElement element;
    };

    using Members = std::list<Member>;
    using Iterator = Iterator_T<Members::iterator>;
    using ConstIterator = Iterator_T<Members::const_iterator>;

    Iterator begin() { return members_.begin(); }
    Iterator end() { return members_.end(); }
    ConstIterator begin() const { return members_.begin(); }
    ConstIterator end() const { return members_.end(); }
    size_t Size() const { return members_.size(); }
    bool Empty() const { return members_.empty(); }

    // The first member whose name equals name byte for byte, or end().
    Iterator Find(std::string_view name);
    ConstIterator Find(std::string_view name) const;

    // Throws Exception("Object member already exists: <name>") and changes nothing when a
    // member of that name exists; otherwise inserts before where.
    Iterator Insert(Member member, Iterator where);
    // The named member's element; a missing member is appended as a Null.
    UnknownElement& GetOrInsert(std::string_view name);
    UnknownElement& operator[](std::string_view name) { return GetOrInsert(name); }

    // Same members in the same order.
    bool operator==(const Object& other) const { return members_ == other.members_; }

  private:
    Members members_;
};

class Array {
  public:
    using Elements = std::deque<UnknownElement>;
    using Iterator = Iterator_T<Elements::iterator>;
    using ConstIterator = Iterator_T<Elements::const_iterator>;

    Iterator begin() { return elements_.begin(); }
    Iterator end() { return elements_.end(); }
    ConstIterator begin() const { return elements_.begin(); }
    ConstIterator end() const { return elements_.end(); }
    size_t Size() const { return elements_.size(); }
    bool Empty() const { return elements_.empty(); }

    // Appends an element (a Null unless given) and answers it, for the caller to fill.
    UnknownElement& PushBack(const UnknownElement& element = UnknownElement()) {
        elements_.push_back(element);
        return elements_.back();
    }

    UnknownElement& operator[](size_t index) { return elements_[index]; }
    const UnknownElement& operator[](size_t index) const { return elements_[index]; }

    bool operator==(const Array& other) const { return elements_ == other.elements_; }

  private:
    Elements elements_;
};

// Each cast visitor remembers the address of a value of its own kind and ignores the others.
class UnknownElement::CastVisitor : public Visitor {
  public:
    void Visit(Null&) override {}
    void Visit(Boolean&) override {}
    void Visit(String&) override {}
    void Visit(Number&) override {}
    void Visit(Object&) override {}
    void Visit(Array&) override {}
};

class UnknownElement::ConstCastVisitor : public ConstVisitor {
  public:
    void Visit(const Null&) override {}
    void Visit(const Boolean&) override {}
    void Visit(const String&) override {}
    void Visit(const Number&) override {}
    void Visit(const Object&) override {}
    void Visit(const Array&) override {}
};

template <typename ElementTypeT>
class UnknownElement::CastVisitor_T : public CastVisitor {
  public:
    using CastVisitor::Visit;
    void Visit(ElementTypeT& value) override { element = &value; }
    ElementTypeT* element = nullptr;
};

template <typename ElementTypeT>
class UnknownElement::ConstCastVisitor_T : public ConstCastVisitor {
  public:
    using ConstCastVisitor::Visit;
    void Visit(const ElementTypeT& value) override { element = &value; }
    const ElementTypeT* element = nullptr;
};

}  // namespace json
