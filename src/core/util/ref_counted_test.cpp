/*
 * Exercises the intrusive count directly and then through the owning pointer. The test objects
 * bump an external counter in their destructor, so a missed or a double destruction shows as a
 * wrong number after the object is gone. The Scoped tests follow the count step by step, including
 * the assignments where taking the new reference too late would destroy the object being assigned.
 */
#include "core/util/ref_counted.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "core/util/scoped.h"

namespace {

// The counter belongs to the test and must outlive the object, since the destructor writes through
// the pointer.
struct Counted : Zelvarn::Lock::RefCounted {
    explicit Counted(int* destroyed) : destroyed(destroyed) {}
    ~Counted() override { ++*destroyed; }
    int* destroyed;
};

// A distinct type, needed to reach Scoped's converting constructor.
struct Derived : Counted {
    using Counted::Counted;
};

using Zelvarn::Lock::RefCounted;

TEST(RefCounted, StartsAtZeroAndLastReleaseDestroysOnce) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    EXPECT_EQ(object->GetRefCount(), 0);
    EXPECT_EQ(object->AddRef(), 1);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(RefCounted::Release(object), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(RefCounted::Release(object), 0);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(RefCounted::Release(nullptr), 0);
}

TEST(RefCounted, ConcurrentReleasesDestroyExactlyOnce) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    constexpr int kThreads = 8, kRefs = 1000;
    // All 8 * 1000 = 8000 references exist before a thread starts, so the count can reach 0 only
    // at the very last release.
    for (int i = 0; i < kThreads * kRefs; ++i) object->AddRef();
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([object] {
            for (int i = 0; i < kRefs; ++i) RefCounted::Release(object);
        });
    // Joining orders the destructor's write to the plain int before the read below.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(destroyed, 1);
}

TEST(Scoped, CountsFollowCopiesMovesAndAssignments) {
    int destroyed = 0;
    auto* object = new Counted(&destroyed);
    {
        Agent::Scoped<Counted> first(object);
        EXPECT_EQ(object->GetRefCount(), 1);
        {
            Agent::Scoped<Counted> copy(first);
            EXPECT_EQ(object->GetRefCount(), 2);
            Agent::Scoped<Counted> assigned;
            assigned = copy;
            EXPECT_EQ(object->GetRefCount(), 3);
            Agent::Scoped<Counted> moved(std::move(assigned));
            // A move hands the reference over, so the count stays at 3: first, copy and moved.
            EXPECT_EQ(object->GetRefCount(), 3);
            EXPECT_FALSE(assigned);
            Agent::Scoped<Counted> moveAssigned;
            moveAssigned = std::move(moved);
            EXPECT_EQ(object->GetRefCount(), 3);
            // The temporary holds one reference and the conversion adds a second; the temporary's
            // end brings the count back to 1.
            Agent::Scoped<Counted> fromDerived = Agent::Scoped<Derived>(new Derived(&destroyed));
            EXPECT_EQ(fromDerived->GetRefCount(), 1);
        }
        EXPECT_EQ(destroyed, 1);  // the derived object only
        EXPECT_EQ(object->GetRefCount(), 1);
        Agent::Scoped<Counted>& same = first;
        // Assign raises the count to 2 before dropping it to 1; the other order would pass through
        // 0 and delete the object.
        first = same;  // self-assignment keeps the object
        EXPECT_EQ(object->GetRefCount(), 1);
        EXPECT_EQ(destroyed, 1);
    }
    // One derived object and one plain one share this counter.
    EXPECT_EQ(destroyed, 2);
}

TEST(Scoped, ReassignmentReleasesTheOldObject) {
    int destroyedA = 0, destroyedB = 0;
    Agent::Scoped<Counted> held(new Counted(&destroyedA));
    held = new Counted(&destroyedB);
    EXPECT_EQ(destroyedA, 1);
    EXPECT_EQ(held->GetRefCount(), 1);
    held.Release();
    EXPECT_EQ(destroyedB, 1);
    EXPECT_FALSE(held);
    held.Release();  // nothing held: no effect
}

TEST(Scoped, AssigningAnObjectOnlyTheOldReferenceKeepsAlive) {
    // A node that holds the next node: replacing the head with its own successor must take
    // the new reference before the old head (and with it the last other reference) goes.
    struct Node : Zelvarn::Lock::RefCounted {
        Agent::Scoped<Node> next;
    };
    Agent::Scoped<Node> head(new Node);
    head->next = new Node;
    Node* second = head->next.get();
    // The second node goes from 1 to 2 when head takes it, then back to 1 as the old head dies
    // together with its `next`.
    head = second;
    EXPECT_EQ(head.get(), second);
    EXPECT_EQ(second->GetRefCount(), 1);
}

}  // namespace
