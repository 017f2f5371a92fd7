/*
 * Checks that a signal is kept until a wait takes it, that it serves one wait only, and that the
 * handle functions accept null.
 */
#include "core/sync/event.h"

#include <gtest/gtest.h>

#include <thread>

namespace Zelvarn::System {
namespace {

TEST(EventWait, ZeroMillisecondsOnlyTestsTheEvent) {
    AutoResetEvent event;
    EXPECT_FALSE(event.Wait(0));
    event.Signal();
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0));  // reset by the wait
}

TEST(EventWait, OneSignalSatisfiesOneWait) {
    AutoResetEvent event;
    event.Signal();
    event.Signal();  // not counted
    EXPECT_TRUE(event.Wait(kWaitInfinite));
    // The first wait took the single flag both signals had set, so this one runs into its time
    // limit.
    EXPECT_FALSE(event.Wait(1));
}

TEST(EventWait, WakesAWaitingThread) {
    AutoResetEvent event;
    AutoResetEvent done;
    bool woke = false;
    std::thread waiter([&] {
        woke = event.Wait(kWaitInfinite);
        done.Signal();
    });
    // May run before or after the waiter starts to wait; the event keeps the signal, so both
    // orders pass.
    event.Signal();
    EXPECT_TRUE(done.Wait(kWaitInfinite));
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(EventHandles, CreateSignalWaitClose) {
    EventHandle out = nullptr;
    EventHandle event = EventCreate(&out);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(out, event);
    EXPECT_FALSE(EventWait(event, 0));
    EXPECT_TRUE(EventSignal(event));
    EXPECT_TRUE(EventWait(event, 0));
    EventClose(event);

    // Null handles answer false, and closing one has no effect.
    EXPECT_FALSE(EventSignal(nullptr));
    EXPECT_FALSE(EventWait(nullptr, 0));
    EventClose(nullptr);
}

}  // namespace
}  // namespace Zelvarn::System
