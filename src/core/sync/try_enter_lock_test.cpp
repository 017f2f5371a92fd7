#include "core/sync/try_enter_lock.h"

#include <gtest/gtest.h>

#include <thread>

namespace Zelvarn::System {
namespace {

// Each successful entry by the owner adds one level, so both unlocks are needed before another
// thread can enter. The other threads are joined at once, which makes reading their result free of
// races.
TEST(TryEnterLock, OwnerReentersOthersDoNotWait) {
    std::recursive_mutex section;
    ASSERT_NE(TryEnterLock(&section), 0);
    EXPECT_NE(TryEnterLock(&section), 0);
    int other = -1;
    std::thread([&] { other = TryEnterLock(&section); }).join();
    EXPECT_EQ(other, 0);
    section.unlock();
    section.unlock();
    std::thread([&] {
        other = TryEnterLock(&section);
        if (other) section.unlock();
    }).join();
    EXPECT_NE(other, 0);
    EXPECT_EQ(TryEnterLock(nullptr), 0);
}

}  // namespace
}  // namespace Zelvarn::System
