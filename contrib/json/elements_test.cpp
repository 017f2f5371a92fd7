/*
 * Checks the document model through its public interface: conversion, equality, copying and moving
 * of elements, then member lookup and insertion in objects, then access to array elements. Two
 * helpers serve the cases, one building an array from a braced list, the other turning a thrown
 * json::Exception into its text, so that a throw and a normal return compare as plain strings.
 * Expected values are often built as UnknownElement temporaries, so many checks lean on the
 * element equality that has a table of its own here.
 */
#include "json/elements.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using json::Array;
using json::Boolean;
using json::Null;
using json::Number;
using json::Object;
using json::String;
using json::UnknownElement;

// The list may mix kinds, since each value converts implicitly to UnknownElement. Its items are
// const, so they are copied into the array, never moved.
Array MakeArray(std::initializer_list<UnknownElement> elements) {
    Array array;
    for (const UnknownElement& e : elements) array.PushBack(e);
    return array;
}

// Only json::Exception is caught; another exception type escapes and fails the test. A normal
// return gives "no exception", which must stay different from every message a test expects.
std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const json::Exception& e) {
        return e.what();
    }
    return "no exception";
}

TEST(UnknownElement, DefaultHoldsNull) {
    UnknownElement element;
    EXPECT_EQ(element, UnknownElement(Null()));
    // Null has no accessor of its own, so asking for a number shows that the default is not some
    // other kind's zero value.
    EXPECT_EQ(MessageOf([&] { element.AsNumber(); }), "Bad cast");
}

TEST(UnknownElement, ConstAccessOfAnotherKindIsABadCast) {
    // The order here must match the accessor list below, because k == i marks the one call that
    // may succeed. Null sits at index 5, past the five accessors, so every call on it has to
    // throw.
    const UnknownElement kinds[] = {Object(),      Array(),     Number(1),
                                    Boolean(true), String("s"), Null()};
    for (size_t i = 0; i < std::size(kinds); ++i) {
        const UnknownElement& e = kinds[i];
        // Exactly one accessor succeeds: the one of the element's own kind.
        const std::function<void()> access[] = {
            [&] { e.AsObject(); },  [&] { e.AsArray(); },  [&] { e.AsNumber(); },
            [&] { e.AsBoolean(); }, [&] { e.AsString(); },
        };
        for (size_t k = 0; k < std::size(access); ++k)
            EXPECT_EQ(MessageOf(access[k]), k == i ? "no exception" : "Bad cast")
                << "element " << i << " accessor " << k;
    }
}

TEST(UnknownElement, MutableAccessConvertsToTheEmptyValueOfTheKind) {
    UnknownElement e = String("text");
    // The old content is not parsed or converted: "text" is dropped and the number starts at 0.
    EXPECT_EQ(e.ToNumber(), 0.0);
    EXPECT_EQ(e.AsNumber(), 0.0);
    // ToNumber answers a reference into the element, so the assignment stores 7 in e itself.
    e.ToNumber() = 7;
    EXPECT_EQ(e.ToNumber(), 7.0);  // same kind: kept

    // The result is an empty string, not "7", and in the next line Number(1) becomes false, not
    // true.
    EXPECT_TRUE(e.ToString().Value().empty());
    EXPECT_FALSE(UnknownElement(Number(1)).ToBoolean());
    EXPECT_TRUE(UnknownElement(Number(1)).ToObject().Empty());
    EXPECT_TRUE(UnknownElement(Number(1)).ToArray().Empty());
    UnknownElement n = Number(1);
    n.ToNull();
    EXPECT_EQ(n, UnknownElement());
}

TEST(UnknownElement, EqualityByKindAndValue) {
    // ab and ba hold the same two members in opposite order; a1 and a2 share a name but differ in
    // value.
    Object ab, ba, a1, a2;
    ab["a"] = Number(1);
    ab["b"] = Number(2);
    ba["b"] = Number(2);
    ba["a"] = Number(1);
    a1["a"] = Number(1);
    a2["a"] = Number(2);
    struct Case {
        UnknownElement left;
        UnknownElement right;
        bool equal;
    } cases[] = {
        {Null(), Null(), true},
        {Number(1), Boolean(true), false},
        {Number(0), Null(), false},
        {Number(1.5), Number(1.5), true},
        {String("a"), String("a"), true},
        {String("a"), String("A"), false},
        {Boolean(false), Boolean(false), true},
        {MakeArray({Number(1), Number(2)}), MakeArray({Number(1), Number(2)}), true},
        {MakeArray({Number(1), Number(2)}), MakeArray({Number(2), Number(1)}), false},
        {MakeArray({Number(1)}), MakeArray({Number(1), Number(1)}), false},
        {Array(), Object(), false},
        {ab, ab, true},
        {ab, ba, false},  // member order matters
        {a1, a2, false},
        {a1, ab, false},
    };
    // Each pair is compared both ways round, so an equality that depended on which side it was
    // called on would show up.
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(cases[i].left == cases[i].right, cases[i].equal) << "case " << i;
        EXPECT_EQ(cases[i].right == cases[i].left, cases[i].equal) << "case " << i;
    }
}

TEST(UnknownElement, CopiesAreDeep) {
    Object source;
    source["list"].ToArray().PushBack(Number(1));
    // The element takes a deep copy, so source stays untouched and serves as the reference value
    // for the checks below.
    UnknownElement original = source;

    UnknownElement copy = original;
    // The change is made two levels down, inside the nested array; a copy that shared its children
    // would alter original as well.
    copy.ToObject()["list"].ToArray().PushBack(Number(2));
    copy.ToObject()["new"] = Boolean(true);
    EXPECT_EQ(original, UnknownElement(source));

    // Assignment to an existing element is a separate path from copy construction, so it is
    // checked on its own.
    UnknownElement assigned;
    assigned = original;
    assigned.ToObject()["list"].ToArray()[0] = String("changed");
    EXPECT_EQ(original, UnknownElement(source));
}

TEST(UnknownElement, AssigningItselfOrAPartOfItselfIsSafe) {
    UnknownElement e = MakeArray({String("first"), Number(2)});
    const UnknownElement before = e;
    // Through the reference, source and target of the assignment are one object, and it must still
    // hold both array items afterwards.
    UnknownElement& same = e;
    e = same;
    EXPECT_EQ(e, before);

    // The source lives inside the element being replaced.
    e = e.AsArray()[0];
    // Had the old array been destroyed before its first item was copied, the source would have
    // been gone by the time it was read.
    EXPECT_EQ(e, UnknownElement(String("first")));

    // The same case through an object: outer starts as {"inner": {"x": 3}} and becomes {"x": 3},
    // so "x" is then found at the top level.
    Object holder;
    holder["inner"].ToObject()["x"] = Number(3);
    UnknownElement outer = holder;
    outer = outer.AsObject().Find("inner")->element;
    EXPECT_EQ(outer.AsObject().Find("x")->element, UnknownElement(Number(3)));
}

TEST(UnknownElement, MovesLeaveValidElements) {
    UnknownElement source = String("s");
    UnknownElement moved(std::move(source));
    EXPECT_EQ(moved, UnknownElement(String("s")));
    // The state after a move is part of the contract: construction leaves a Null behind, while the
    // assignment below hands the target's old Number(1) to the source.
    EXPECT_EQ(source, UnknownElement());  // NOLINT(bugprone-use-after-move)

    UnknownElement target = Number(1);
    target = std::move(moved);
    EXPECT_EQ(target, UnknownElement(String("s")));
    EXPECT_EQ(moved, UnknownElement(Number(1)));  // NOLINT(bugprone-use-after-move)
}

TEST(Object, GetOrInsertAppendsANullOnce) {
    Object object;
    // The missing member is first appended as a Null, and the assignment then replaces that Null
    // through the returned reference.
    object["b"] = Number(1);
    UnknownElement& added = object.GetOrInsert("a");
    EXPECT_EQ(added, UnknownElement());
    EXPECT_EQ(object.Size(), 2u);
    // Comparing addresses proves that the second call found the existing member. The reference
    // stays valid because members live in a std::list, whose nodes do not move.
    EXPECT_EQ(&object.GetOrInsert("a"), &added);
    EXPECT_EQ(object.Size(), 2u);

    // The names come out as "b", "a": insertion order, not sorted order.
    std::vector<std::string> names;
    for (auto it = object.begin(); it != object.end(); it.Next()) names.push_back(it->name);
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a"}));
}

TEST(Object, InsertOfAnExistingNameThrowsAndChangesNothing) {
    Object object;
    object.Insert(Object::Member("name", Number(1)), object.end());
    object.Insert(Object::Member("other", Null()), object.end());
    // A deep copy taken before the failing call, so that a member added or overwritten by it would
    // be noticed.
    const Object before = object;

    // The duplicate carries the value 2 instead of 1, so silently replacing the old value would
    // also fail the comparison below.
    EXPECT_EQ(MessageOf([&] { object.Insert(Object::Member("name", Number(2)), object.end()); }),
              "Object member already exists: name");
    EXPECT_EQ(object, before);

    // Names compare byte for byte.
    object.Insert(Object::Member("Name", Number(3)), object.end());
    EXPECT_EQ(object.Size(), 3u);
    // "name" and "Name" are both present by now, yet "NAME" matches neither.
    EXPECT_EQ(object.Find("NAME"), object.end());
    EXPECT_EQ(object.Find("Name")->element, UnknownElement(Number(3)));
}

TEST(Object, InsertGoesBeforeThePosition) {
    Object object;
    object["a"] = Number(1);
    object["c"] = Number(3);
    // The answered iterator points at the new member, not at "c", the position it was inserted
    // before.
    auto it = object.Insert(Object::Member("b", Number(2)), object.Find("c"));
    EXPECT_EQ(it->name, "b");
    std::string order;
    for (const Object::Member& m : object) order += m.name;
    EXPECT_EQ(order, "abc");
}

TEST(Array, ElementsInOrderByIndexAndIterator) {
    Array array;
    // PushBack answers the Null it has just appended, and the assignment fills it in place.
    array.PushBack() = Number(1);
    array.PushBack(String("two"));
    array.PushBack();
    // ASSERT ends the test on a wrong size, because indexing is unchecked and must not run past
    // the end.
    ASSERT_EQ(array.Size(), 3u);
    EXPECT_EQ(array[1], UnknownElement(String("two")));
    EXPECT_EQ(array[2], UnknownElement());

    // The cast selects the const begin; a plain call on this non-const array would answer the
    // mutable Iterator.
    Array::ConstIterator it = static_cast<const Array&>(array).begin();
    EXPECT_EQ(*it, UnknownElement(Number(1)));
    // Next advances the iterator itself and answers it, so the dereference reads the second
    // element.
    EXPECT_EQ(*it.Next(), UnknownElement(String("two")));
}

}  // namespace
