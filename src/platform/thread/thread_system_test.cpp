/*
 * Exercises the thread layer on live threads: ids, stack size, joins, names, priority, affinity,
 * thread-local keys and the start and exit hooks. Several tests park the started thread on a gate,
 * look at it while it is certainly alive, then open the gate and join. What a thread is given
 * lives on the test's stack, so the join has to come before that object goes out of scope. The
 * hooks belong to the whole process, so a test that installs one removes it again before it ends.
 */
#include "platform/thread/thread_system.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::NativeThread;
using platform::Threads;

// Members initialise in declaration order, so the promise has to stand before the future taken
// from it. A gate opens once: a second set_value would throw.
struct Gate {
    std::promise<void> open;
    std::shared_future<void> opened = open.get_future().share();
};

void WaitAtGate(void* arg) {
    static_cast<Gate*>(arg)->opened.wait();
}

TEST(PosixThreadSystem, IdIsKnownWhenStartReturns) {
    Gate gate;
    std::unique_ptr<NativeThread> thread = Threads().Start(WaitAtGate, &gate, 0);
    ASSERT_TRUE(thread);
    EXPECT_NE(thread->Id(), 0u);
    EXPECT_NE(thread->Id(), platform::CurrentThreadId());
    std::string name;
    // The name is looked up while the gate is still shut, because the system keeps a thread's
    // entry only as long as the thread lives.
    EXPECT_TRUE(Threads().GetName(thread->Id(), &name)) << "no task entry for the id";
    gate.open.set_value();
    EXPECT_TRUE(thread->Join());
}

TEST(PosixThreadSystem, StackSizeIsHonoured) {
    struct Probe {
        std::atomic<bool> ran{false};
    } probe;
    auto body = [](void* arg) {
        // The volatile writes at both ends keep the array from being optimised away and touch the
        // full 512 KiB, so a stack much smaller than the requested 1 MiB (1 << 20) would likely
        // crash here.
        volatile char big[512 * 1024];  // beyond the smallest stacks, well inside 1 MiB
        big[0] = 1;
        big[sizeof big - 1] = big[0];
        static_cast<Probe*>(arg)->ran = true;
    };
    std::unique_ptr<NativeThread> thread = Threads().Start(body, &probe, 1 << 20);
    ASSERT_TRUE(thread);
    EXPECT_TRUE(thread->Join());
    EXPECT_TRUE(probe.ran);
}

TEST(PosixThreadSystem, EveryJoinerReturnsOnceTheThreadEnds) {
    Gate gate;
    std::unique_ptr<NativeThread> thread = Threads().Start(WaitAtGate, &gate, 0);
    ASSERT_TRUE(thread);
    std::vector<std::future<bool>> joiners;
    // The async policy gives each Join its own thread. A deferred task would not run until get(),
    // and wait_for would then report deferred instead of timeout.
    for (int i = 0; i < 4; ++i)
        joiners.push_back(std::async(std::launch::async, [&] { return thread->Join(); }));
    // Gives the joiners time to get into Join. With the gate shut none of them may be ready, so a
    // slow machine cannot make this check fail.
    std::this_thread::sleep_for(20ms);
    for (auto& j : joiners) EXPECT_EQ(j.wait_for(0ms), std::future_status::timeout);
    gate.open.set_value();
    for (auto& j : joiners) {
        ASSERT_EQ(j.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(j.get());
    }
    EXPECT_TRUE(thread->Join()) << "a join after the end answers at once";
}

TEST(PosixThreadSystem, ThreadCannotJoinItself) {
    struct Self {
        std::promise<NativeThread*> handle;
        // Stays -1 if the body never stores an answer, which keeps that case apart from a refused
        // join (0) and a successful one (1).
        std::atomic<int> result{-1};
    } self;
    auto body = [](void* arg) {
        auto* s = static_cast<Self*>(arg);
        // The thread needs its own NativeThread, which the test has only after Start returns, so
        // the body blocks here until the promise delivers it.
        s->result = s->handle.get_future().get()->Join() ? 1 : 0;
    };
    std::unique_ptr<NativeThread> thread = Threads().Start(body, &self, 0);
    ASSERT_TRUE(thread);
    self.handle.set_value(thread.get());
    // Also shows that the refused self-join did not use up the join: another thread can still wait
    // for the end.
    EXPECT_TRUE(thread->Join());
    EXPECT_EQ(self.result, 0);
}

TEST(PosixThreadSystem, NamesAreCutToFifteenBytesBetweenCharacters) {
    // The second name is cut after byte 15, which is the space behind "Thread", and that space is
    // kept. The last name has 14 digits and a two-byte character, 16 bytes in all, so a plain cut
    // at 15 would leave half a character.
    struct Case {
        std::string name;
        std::string shown;
    } cases[] = {
        {"Analytics", "Analytics"},
        {"Zelvarn Thread Pool Worker", "Zelvarn Thread "},
        {"123456789012345", "123456789012345"},
        // A two-byte character across the limit is dropped whole.
        {"12345678901234\xC3\xA9", "12345678901234"},
    };
    for (const Case& c : cases) {
        Gate gate;
        std::unique_ptr<NativeThread> thread = Threads().Start(WaitAtGate, &gate, 0);
        ASSERT_TRUE(thread);
        // From another thread (through /proc) and from the thread itself.
        EXPECT_TRUE(Threads().SetName(thread->Id(), c.name));
        std::string shown;
        EXPECT_TRUE(Threads().GetName(thread->Id(), &shown));
        EXPECT_EQ(shown, c.shown) << c.name;
        gate.open.set_value();
        // Destroying the handle without a join would only detach the thread, which could then
        // still be using the gate of this iteration after it is gone.
        thread->Join();

        std::string own;
        std::thread([&] {
            Threads().SetName(platform::CurrentThreadId(), c.name);
            Threads().GetName(platform::CurrentThreadId(), &own);
        }).join();
        EXPECT_EQ(own, c.shown) << c.name;
    }
}

TEST(PosixThreadSystem, NiceAndAffinityRoundTrip) {
    std::vector<uint32_t> allowed;
    ASSERT_TRUE(Threads().GetAffinity(platform::CurrentThreadId(), &allowed));
    ASSERT_FALSE(allowed.empty());
    // The changes are made on a short-lived thread and vanish with it. An unprivileged thread
    // cannot normally lower its nice value again, so the test's own thread is left alone.
    std::thread([&] {
        platform::ThreadId self = platform::CurrentThreadId();
        ASSERT_EQ(Threads().SetNice(self, 10), platform::PriorityResult::kDone);
        int nice = 0;
        ASSERT_TRUE(Threads().GetNice(self, &nice));
        EXPECT_EQ(nice, 10);

        // Taken from the allowed list rather than fixed at 0, since the process may be confined to
        // a set without processor 0.
        uint32_t last = allowed.back();
        ASSERT_TRUE(Threads().SetAffinity(self, last, 1));
        std::vector<uint32_t> now;
        ASSERT_TRUE(Threads().GetAffinity(self, &now));
        EXPECT_EQ(now, std::vector<uint32_t>{last});
    }).join();
    // A count of 0 names no processor at all and must be refused.
    EXPECT_FALSE(Threads().SetAffinity(platform::CurrentThreadId(), 0, 0));
}

TEST(ThreadLocalKeys, ValuesArePerThreadAndStartNull) {
    uint32_t key = 0;
    ASSERT_TRUE(platform::TlsKeyCreate(&key));
    int here = 1;
    int there = 2;
    EXPECT_EQ(platform::TlsKeyGet(key), nullptr);
    ASSERT_TRUE(platform::TlsKeySet(key, &here));
    std::thread([&] {
        EXPECT_EQ(platform::TlsKeyGet(key), nullptr);
        platform::TlsKeySet(key, &there);
        EXPECT_EQ(platform::TlsKeyGet(key), &there);
    }).join();
    EXPECT_EQ(platform::TlsKeyGet(key), &here);
    platform::TlsKeyDelete(key);
}

// The hook is a plain function pointer, so its lambda can capture nothing and has to report
// through globals.
std::atomic<platform::ThreadId> g_exited{0};
std::atomic<int> g_exitCount{0};

TEST(ThreadExitHook, RunsOnlyOnArmedThreadsWithTheirId) {
    platform::SetThreadExitHook([](platform::ThreadId id) {
        g_exited = id;
        ++g_exitCount;
    });
    platform::ThreadId armedId = 0;
    std::thread([&] {
        armedId = platform::CurrentThreadId();
        platform::ArmThreadExitHook();
        platform::ArmThreadExitHook();  // arming twice still runs the hook once
    }).join();
    // A thread that never armed the hook must leave the count at 1.
    std::thread([] {}).join();
    EXPECT_EQ(g_exitCount, 1);
    EXPECT_EQ(g_exited, armedId);
    platform::SetThreadExitHook(nullptr);
    // Arming while no hook is installed must do nothing, so the count stays the same.
    std::thread([] { platform::ArmThreadExitHook(); }).join();
    EXPECT_EQ(g_exitCount, 1);
}

// Every thread starts with its own false copy, so a body that reads true proves the hook ran
// earlier on that same thread.
thread_local bool t_startHookRan = false;

TEST(PosixThreadSystem, StartHookRunsOnTheNewThreadBeforeItsBody) {
    platform::SetThreadStartHook([] { t_startHookRan = true; });
    bool sawHook = false;
    std::unique_ptr<NativeThread> thread = Threads().Start(
        [](void* arg) { *static_cast<bool*>(arg) = t_startHookRan; }, &sawHook, 0);
    ASSERT_TRUE(thread);
    thread->Join();
    platform::SetThreadStartHook(nullptr);
    EXPECT_TRUE(sawHook);
    EXPECT_FALSE(t_startHookRan);  // only the started thread ran it
}

}  // namespace
