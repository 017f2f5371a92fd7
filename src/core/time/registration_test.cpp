#include <gtest/gtest.h>

#include "core/startup/startup.h"
#include "core/startup/using.h"
#include "core/time/time.h"
#include "support/clock_fake.h"

namespace Zelvarn::Time {
namespace {

// Replays the exit: the log (which uses the time) lets go first, then the time's own holder.
TEST(TimeRegistration, TheClockStateIsFreedAfterItsLastUser) {
    Startup::Run();
    const Using::Node* node = Using::GlobalRegistry().FindNode("Zelvarn::Time");
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->shutdown, &Shutdown);

    zvtest::FakeClock clock;
    Shutdown();
    EXPECT_EQ(Now(), 0);
    clock.systemTime = kFileTimeOf2000 + 10'000'000;

    Using::Release("Zelvarn::Log");
    EXPECT_EQ(Now(), 0) << "still anchored while the log holds a use";
    Using::Release("Zelvarn::Time");
    EXPECT_EQ(node->shutdown, nullptr);
    EXPECT_EQ(Now(), 1'000'000'000) << "anchored again after the shutdown";
    Shutdown();
}

}  // namespace
}  // namespace Zelvarn::Time
