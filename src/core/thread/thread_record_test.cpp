/*
 * Follows records from creation to release on real threads: naming, the current record, states and
 * reference counts, joining, early release and a failed start. Thread bodies either wait at a
 * gate, which holds a record in its running state while the test looks at it, or note what they
 * see of themselves in a Seen. Tests read those notes after Join, when the thread has stopped
 * writing. Only the start failure test puts a fake in place of the thread system.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "core/thread/thread.h"
#include "support/thread_system_fake.h"

namespace {

using namespace std::chrono_literals;
using namespace Zelvarn::Thread;

class ThreadRecordTest : public ::testing::Test {
  protected:
    void SetUp() override { Initialize(); }  // "Main" belongs to the test's main thread
};

struct Gate {
    std::promise<void> open;
    // A shared future made from the promise above it, so the declaration order matters: open must
    // exist first.
    std::shared_future<void> opened = open.get_future().share();
};

// Hands back its argument, so a test can recognise the pointer in the record's result.
void* WaitAtGate(void* gate) {
    static_cast<Gate*>(gate)->opened.wait();
    return gate;
}

// Lives on the test's stack and has no lock, so the test must join the thread before reading it or
// leaving the scope.
struct Seen {
    std::string comm;
    ThreadRecord* current = nullptr;
    uint32_t tid = 0;
};

void* LookAtSelf(void* arg) {
    auto* seen = static_cast<Seen*>(arg);
    seen->tid = platform::CurrentThreadId();
    // Trampoline names the thread before the body runs, so the new name can already be read here.
    seen->comm = zvtest::ReadThreadComm(seen->tid);
    seen->current = GetCurrent();
    return nullptr;
}

TEST_F(ThreadRecordTest, NamesReachTheSystemAndTheRecordKeepsThemWhole) {
    // Linux keeps 15 characters of a thread name: "StreamingProcessThread" has 22 and is cut to
    // "StreamingProces", while the record keeps it whole.
    struct Case {
        const char* name;
        const char* comm;  // empty: not renamed, the creator's name is inherited
    } cases[] = {
        {"Bootstrapper", "Bootstrapper"},
        {"StreamingProcessThread", "StreamingProces"},
        {"Zelvarn Thread Pool Worker", "Zelvarn Thread "},
        {"", ""},
        {nullptr, ""},
    };
    // A new Linux thread starts with its creator's name, and an empty or null name leaves that in
    // place.
    const std::string creatorComm = zvtest::ReadThreadComm(platform::CurrentThreadId());
    for (const Case& c : cases) {
        const std::string label = c.name ? c.name : "(null)";
        // The name is copied: the caller's buffer is overwritten right after Create.
        char buffer[64] = {};
        if (c.name) std::strcpy(buffer, c.name);
        Seen seen;
        ThreadRecord* record = nullptr;
        ASSERT_TRUE(Create(&record, LookAtSelf, &seen, c.name ? buffer : nullptr, 0)) << label;
        // Leaves the last byte zero, so the buffer stays a terminated string. A record that
        // pointed at it would now read as a row of x.
        std::memset(buffer, 'x', sizeof buffer - 1);
        ASSERT_TRUE(Join(record));
        EXPECT_STREQ(record->name(), c.name ? c.name : "") << label;
        if (c.comm[0])
            EXPECT_EQ(seen.comm, c.comm) << label;
        else
            EXPECT_EQ(seen.comm, creatorComm) << label;
        EXPECT_EQ(seen.current, record) << label;
        EXPECT_EQ(record->threadId.load(), seen.tid) << label;
        Release(record);
    }
}

TEST_F(ThreadRecordTest, CurrentRecordIsMainOnTheStartThreadAndNullOnForeignThreads) {
    ThreadRecord* main = GetCurrent();
    ASSERT_NE(main, nullptr);
    EXPECT_STREQ(main->name(), "Main");
    EXPECT_EQ(main->threadId.load(), platform::CurrentThreadId());
    EXPECT_EQ(main->refCount.load(), 1);
    EXPECT_TRUE(IsRunning(main));

    // Starts as a non-null pointer, so the null seen afterwards must have come from GetCurrent on
    // the foreign thread.
    ThreadRecord* foreign = main;
    std::thread([&] { foreign = GetCurrent(); }).join();
    EXPECT_EQ(foreign, nullptr);
}

TEST_F(ThreadRecordTest, RecordLifeAndResult) {
    Gate gate;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(&record, WaitAtGate, &gate, "Analytics", 0));
    EXPECT_EQ(record->state.load(), kStateMayRun);
    // The gate is still shut, so the thread cannot have dropped its reference: one is the
    // creator's, one its own.
    EXPECT_EQ(record->refCount.load(), 2);
    EXPECT_TRUE(IsRunning(record));
    gate.open.set_value();
    ASSERT_TRUE(Join(record));
    EXPECT_FALSE(IsRunning(record));
    EXPECT_EQ(record->state.load(), kStateFinished);
    EXPECT_EQ(record->result, &gate);
    // The thread has dropped its reference; ours is the last.
    EXPECT_EQ(record->refCount.load(), 1);
    Release(record);
}

TEST_F(ThreadRecordTest, JoinAnswersAtOnceForNullAndFinishedRecords) {
    // A null record counts as not running, and Join answers true for whatever is not running.
    EXPECT_TRUE(Join(nullptr));
    EXPECT_FALSE(IsRunning(nullptr));
    Seen seen;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(&record, LookAtSelf, &seen, "x", 0));
    ASSERT_TRUE(Join(record));
    // The state is finished by now, so this join returns before it reaches the handle.
    EXPECT_TRUE(Join(record));
    Release(record);
}

TEST_F(ThreadRecordTest, EveryJoinerReturnsWhenTheThreadEnds) {
    Gate gate;
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(&record, WaitAtGate, &gate, "Policy Handler Thread", 0));
    std::vector<std::future<bool>> joiners;
    for (int i = 0; i < 4; ++i)
        joiners.push_back(std::async(std::launch::async, [record] { return Join(record); }));
    // Gives the joiners time to get into Join; none may be ready while the gate is shut.
    std::this_thread::sleep_for(20ms);
    for (auto& j : joiners) ASSERT_EQ(j.wait_for(0ms), std::future_status::timeout);
    gate.open.set_value();
    for (auto& j : joiners) {
        // The wait is bounded, so a joiner that was not woken shows up as a failed assertion here.
        ASSERT_EQ(j.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(j.get());
    }
    Release(record);
}

TEST_F(ThreadRecordTest, ReleasedBeforeTheEndTheThreadFinishesAlone) {
    // Dropping the creator's reference early leaves the last one to the thread itself.
    std::atomic<bool> ran{false};
    ThreadRecord* record = nullptr;
    ASSERT_TRUE(Create(
        &record,
        [](void* flag) -> void* {
            std::this_thread::sleep_for(10ms);
            static_cast<std::atomic<bool>*>(flag)->store(true);
            return nullptr;
        },
        &ran, "Zelvarn Log Thread", 0));
    // From here the record may be freed at any moment by the thread, so the pointer must not be
    // used again, not even to join.
    Release(record);
    // Polls the flag for about a second or somewhat more in place of a join; the thread needs only
    // some 10 ms.
    for (int i = 0; i < 1000 && !ran; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(ran);
}

TEST_F(ThreadRecordTest, StartFailureFreesTheRecordAndAnswersNull) {
    zvtest::FakeThreadSystem fake;
    // Declared after the fake and so destroyed before it: the fake is uninstalled while it still
    // exists.
    zvtest::ScopedThreadSystem installed(&fake);
    Seen seen;
    // Any non-null record serves here, so that the null check below shows Create clearing the
    // output.
    ThreadRecord* record = GetCurrent();
    fake.failStart = true;
    EXPECT_FALSE(Create(&record, LookAtSelf, &seen, "Debug Crash Thread", 0x10000));
    EXPECT_EQ(record, nullptr);
    EXPECT_EQ(fake.lastStackSize.load(), 0x10000u) << "the stack size reaches the system";
    // A null entry is refused before a record is made or the thread system is asked.
    EXPECT_FALSE(Create(&record, nullptr, &seen, "no body", 0)) << "a thread needs a body";

    fake.failStart = false;
    // The same fake now lets threads start, and a stack size of 0 reaches it unchanged.
    ASSERT_TRUE(Create(&record, LookAtSelf, &seen, "Streaming Storage Thread", 0));
    EXPECT_EQ(fake.lastStackSize.load(), 0u);
    Join(record);
    Release(record);
}

}  // namespace
