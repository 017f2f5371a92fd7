/*
 * Checks that the lock nests for its owner, shuts out other threads until the last leave, and
 * keeps concurrent increments from being lost.
 */
#include "core/util/critical_section.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(CriticalSection, OwnerReentersOthersWaitUntilFullyLeft) {
    CriticalSection section;
    auto otherCanEnter = [&section] {
        bool entered = false;
        // A separate thread is needed because the owner's own TryEnter succeeds; the join makes
        // `entered` final before it is returned.
        std::thread([&] {
            entered = section.TryEnter();
            if (entered) section.Leave();
        }).join();
        return entered;
    };
    {
        CriticalSectionLock outer(&section);
        EXPECT_TRUE(section.TryEnter());  // re-entry by the owner
        {
            CriticalSectionLock inner(&section);
            EXPECT_FALSE(otherCanEnter());
        }
        // The entries go 1, 2, 3, then 2 as `inner` ends and 1 here.
        section.Leave();
        EXPECT_FALSE(otherCanEnter());  // still held once
    }
    EXPECT_TRUE(otherCanEnter());
}

TEST(CriticalSection, SerializesWriters) {
    CriticalSection section;
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 100000; ++i) {
            CriticalSectionLock lock(&section);
            ++counter;
        }
    };
    std::thread a(work), b(work), c(work);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(counter, 300000);
}

}  // namespace
