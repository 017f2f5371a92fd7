/*
 * Exercises slots and exit callbacks on three kinds of thread: the start thread, which has a
 * record, threads made with Create, and plain std::thread ones, which have none and so depend on
 * exit callbacks. Destructors either count and free a heap counter or add 1000 to a local one,
 * which shows whether a value was destroyed never, once or twice. Slots that get allocated are
 * static because the layer keeps their addresses after the test ends.
 */
#include "core/thread/tls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "core/thread/thread.h"

namespace {

using namespace Zelvarn::Thread;

// Values are counters; destroying one adds 1000 to it, so a double destruction shows.
std::atomic<int> g_made{0};

void* MakeCounter() {
    ++g_made;
    return new std::atomic<int>(0);
}

std::atomic<int> g_destroyedTotal{0};

void DestroyCounter(void* value) {
    ++g_destroyedTotal;
    delete static_cast<std::atomic<int>*>(value);
}

// Records destructions without freeing, so a test can look at the value afterwards.
void MarkDestroyed(void* value) {
    *static_cast<std::atomic<int>*>(value) += 1000;
}

class TlsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Initialize();
        // The counters are shared by the whole program, so each case starts them from zero.
        g_made = 0;
        g_destroyedTotal = 0;
    }
};

TEST_F(TlsTest, GetOrCreateMakesOneValuePerThread) {
    static TlsSlot slot;
    void* mine = TlsGetOrCreate(&slot, MakeCounter, DestroyCounter);
    ASSERT_NE(mine, nullptr);
    EXPECT_EQ(TlsGetOrCreate(&slot, MakeCounter, DestroyCounter), mine);
    EXPECT_EQ(g_made, 1);
    EXPECT_NE(slot.index.load(), 0u);
    EXPECT_EQ(slot.destructor, &DestroyCounter);

    void* theirs = nullptr;
    std::thread([&] { theirs = TlsGetOrCreate(&slot, MakeCounter, DestroyCounter); }).join();
    // Only the addresses are compared, as the other value is already freed. They must differ
    // because this thread's value was alive when the other was made.
    EXPECT_NE(theirs, mine);
    EXPECT_EQ(g_made, 2);
    EXPECT_EQ(g_destroyedTotal, 1) << "the foreign thread's value went with it";
    // The start thread gets no exit callback, so its value is freed by hand. Clearing the slot
    // afterwards keeps a later destructor run from freeing it again.
    delete static_cast<std::atomic<int>*>(mine);
    TlsSet(&slot, nullptr);
}

TEST_F(TlsTest, ValueOnACreatedThreadIsDestroyedWhenItsBodyReturns) {
    static TlsSlot slot;
    ASSERT_TRUE(TlsAllocSlot(&slot, MarkDestroyed));
    std::atomic<int> value{0};
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(
        &record,
        [](void* v) -> void* {
            TlsSet(&slot, v);
            return nullptr;
        },
        &value, "tls probe", 0));
    // The destructor runs on the created thread, so the value is read only after the join.
    ASSERT_TRUE(Join(record));
    EXPECT_EQ(value.load(), 1000) << "destroyed exactly once";
    Release(record);
}

TEST_F(TlsTest, ValueOnAForeignThreadIsDestroyedAtItsExit) {
    static TlsSlot slot;
    ASSERT_TRUE(TlsAllocSlot(&slot, MarkDestroyed));
    std::atomic<int> value{0};
    std::atomic<int> seenBeforeExit{-1};
    std::thread([&] {
        // Having no record is what makes the TlsSet below register an exit callback.
        EXPECT_EQ(GetCurrent(), nullptr);
        TlsSet(&slot, &value);
        seenBeforeExit = value.load();
    }).join();
    EXPECT_EQ(seenBeforeExit, 0);
    EXPECT_EQ(value.load(), 1000);
    // Nothing is left to run for it later.
    RunAllExitCallbacks();
    EXPECT_EQ(value.load(), 1000);
}

TEST_F(TlsTest, ValueOnTheStartThreadWaitsForTheDestructorRun) {
    static TlsSlot slot;
    ASSERT_TRUE(TlsAllocSlot(&slot, MarkDestroyed));
    static TlsSlot plain;  // no destructor: never touched
    ASSERT_TRUE(TlsAllocSlot(&plain, nullptr));
    std::atomic<int> value{0};
    std::atomic<int> other{0};
    ASSERT_TRUE(TlsSet(&slot, &value));
    ASSERT_TRUE(TlsSet(&plain, &other));
    RunAllExitCallbacks();
    EXPECT_EQ(value.load(), 0) << "the start thread has a record: no exit callback";
    RunTlsDestructors();
    // The first run cleared the slot before calling the destructor, so this one finds null and the
    // value stays at 1000 instead of reaching 2000.
    RunTlsDestructors();
    EXPECT_EQ(value.load(), 1000);
    EXPECT_EQ(other.load(), 0);
    EXPECT_EQ(TlsGetOrCreate(&slot, nullptr, nullptr), nullptr) << "the value was cleared";
    // The stored address is that of a local variable, while the static slot outlives the test.
    TlsSet(&plain, nullptr);
}

TEST_F(TlsTest, UnallocatedSlotStoresNothing) {
    // Can be a local, unlike the other slots, because it is never allocated and its address is not
    // kept.
    TlsSlot slot;
    int value = 0;
    EXPECT_FALSE(TlsSet(&slot, &value));
    EXPECT_FALSE(TlsSet(nullptr, &value));
    EXPECT_EQ(slot.index.load(), 0u);
}

TEST_F(TlsTest, SlotAllocatedOnceUnderConcurrentFirstUse) {
    static TlsSlot slot;
    std::vector<std::thread> threads;
    std::atomic<int> nulls{0};
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            // Whichever thread allocates the slot, the others must find it allocated and still
            // make a value of their own, hence eight made and eight destroyed.
            if (!TlsGetOrCreate(&slot, MakeCounter, DestroyCounter)) ++nulls;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(nulls, 0);
    EXPECT_EQ(g_made, 8);
    EXPECT_EQ(g_destroyedTotal, 8) << "every thread's value, once";
}

std::atomic<int> g_callbackRuns{0};
void CountRun(void*) {
    ++g_callbackRuns;
}

TEST_F(TlsTest, ExitCallbacksRunForTheirThreadAndASeventeenthIsDropped) {
    g_callbackRuns = 0;
    std::thread([] {
        // Seventeen registrations meet a table of sixteen, so the last one returns without storing
        // anything.
        for (int i = 0; i < kMaxExitCallbacks + 1; ++i) AddExitCallback(nullptr, CountRun);
    }).join();
    EXPECT_EQ(g_callbackRuns, kMaxExitCallbacks);

    // Another thread's exit runs only its own.
    g_callbackRuns = 0;
    // The promises hold the waiting thread between its registration and its end, so its entry is
    // in the table while the short thread below comes and goes.
    std::promise<void> registered;
    std::promise<void> finish;
    std::thread waiting([&] {
        AddExitCallback(nullptr, CountRun);
        registered.set_value();
        finish.get_future().wait();
    });
    registered.get_future().wait();
    std::thread([] { AddExitCallback(nullptr, CountRun); }).join();
    EXPECT_EQ(g_callbackRuns, 1);
    // An id that stands for no thread of this test; the waiting thread's entry must stay.
    RunExitCallbacksFor(0xFFFFFFF0u);
    EXPECT_EQ(g_callbackRuns, 1);
    finish.set_value();
    waiting.join();
    EXPECT_EQ(g_callbackRuns, 2);
}

TEST_F(TlsTest, StorageShutdownRunsTheCallbacksOfLiveThreads) {
    static TlsSlot slot;
    ASSERT_TRUE(TlsAllocSlot(&slot, MarkDestroyed));
    std::atomic<int> value{0};
    std::promise<void> stored;
    std::promise<void> finish;
    std::thread foreign([&] {
        TlsSet(&slot, &value);
        stored.set_value();
        finish.get_future().wait();
        // Clearing with null registers no new callback, so nothing is left to run when this thread
        // ends.
        TlsSet(&slot, nullptr);
    });
    stored.get_future().wait();
    RunAllExitCallbacks();
    EXPECT_EQ(value.load(), 1000);
    finish.set_value();
    foreign.join();
    EXPECT_EQ(value.load(), 1000) << "not destroyed a second time at the thread's exit";
}

TEST_F(TlsTest, CallbackMayRegisterAnotherWhileCallbacksRun) {
    g_callbackRuns = 0;
    std::thread([] {
        AddExitCallback(nullptr, [](void*) {
            ++g_callbackRuns;
            AddExitCallback(nullptr, CountRun);
        });
    }).join();
    // The first callback's entry is removed before it runs, so the one it adds lands in the freed
    // place and the same loop picks it up.
    EXPECT_EQ(g_callbackRuns, 2);
}

}  // namespace
