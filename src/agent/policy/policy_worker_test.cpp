/*
 * Runs a PolicyWorker on its own thread against a scripted host and checks when commands and
 * policies run, how a stop ends a wait and how little processor time an idle worker takes. Each
 * test builds a fresh Fixture, adds its policies before the worker starts, and then uses Sync as a
 * barrier before it reads any count.
 */
#include "agent/policy/policy_worker.h"

#include <time.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "support/agent_host_fake.h"

namespace Agent {
namespace {

// Counts its runs and sends nothing.
class CountingMessage : public BaseMessage {
  public:
    // Atomic because the worker's thread raises it while the test's thread reads it.
    std::atomic<int> runs{0};
    void Start() override {
        ++runs;
        // The message is done as soon as it has started, so OnResult has nothing to handle.
        state_ = kMessageDone;
    }
    void OnResult(AgentEvents&) override {}
};

constexpr auto kHangGuard = std::chrono::seconds(20);

// The order of the members matters: the worker is built from handler and host, so it is declared
// last and is destroyed first.
struct Fixture {
    Testing::ScriptedHost host;
    Scoped<PolicyHandler> handler{new PolicyHandler};
    PolicyWorker worker{handler, host};

    // The policy and the caller share the message, so a test can still read its count after
    // handing it over.
    Scoped<CountingMessage> Add(const std::string& key, int64_t periodMs) {
        Scoped<CountingMessage> message(new CountingMessage);
        handler->AddPolicy(GameKey(key),
                           Scoped<Policy>(new Policy(periodMs, message, handler->Now())));
        return message;
    }
    // A command through the worker, waited for: every earlier cycle has ended.
    bool Sync() {
        std::promise<void> done;
        std::future<void> ran = done.get_future();
        worker.Post([&] { done.set_value(); });
        return ran.wait_for(kHangGuard) == std::future_status::ready;
    }
};

TEST(PolicyWorkerTest, CommandFromAnotherThreadRunsAtOnceDuringALongWait) {
    Fixture f;
    f.Add("games list policy", 300000);
    ASSERT_TRUE(f.worker.Start());
    ASSERT_TRUE(f.Sync());
    ASSERT_TRUE(f.Sync());  // now asleep for up to 300000 ms
    // The bound lies 10000 ms under the period, which leaves room for the time the two syncs took.
    EXPECT_GT(f.handler->NextWait(), 290000u);
    EXPECT_TRUE(f.Sync());
}

TEST(PolicyWorkerTest, CommandPostedOnTheWorkerRunsNested) {
    Fixture f;
    ASSERT_TRUE(f.worker.Start());
    std::promise<bool> nested;
    f.worker.Post([&] {
        bool ran = false;
        // ran is true at set_value only if the inner Post runs its command before it returns; a
        // queued command would leave it false.
        f.worker.Post([&] { ran = f.worker.OnWorker(); });
        nested.set_value(ran);
    });
    std::future<bool> result = nested.get_future();
    ASSERT_EQ(result.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_TRUE(result.get());
    EXPECT_FALSE(f.worker.OnWorker());
}

TEST(PolicyWorkerTest, PoliciesRunOnceUntilTriggered) {
    Fixture f;
    Scoped<CountingMessage> once = f.Add("wow Update", -1);
    ASSERT_TRUE(f.worker.Start());
    ASSERT_TRUE(f.Sync());
    // The second command shows that the cycle which served the first one has ended too.
    ASSERT_TRUE(f.Sync());
    EXPECT_EQ(once->runs, 1);
    f.handler->Trigger(GameKey("wow Update"));
    ASSERT_TRUE(f.Sync());
    ASSERT_TRUE(f.Sync());
    EXPECT_EQ(once->runs, 2);
    EXPECT_EQ(once->state(), kMessageNew);  // reset after its run
}

TEST(PolicyWorkerTest, StopEndsALongWait) {
    Fixture f;
    f.Add("games list policy", 300000);
    ASSERT_TRUE(f.worker.Start());
    ASSERT_TRUE(f.Sync());
    // Stop runs on another thread so that this one can limit how long it waits for it.
    auto stopped = std::async(std::launch::async, [&] { f.worker.Stop(); });
    EXPECT_EQ(stopped.wait_for(kHangGuard), std::future_status::ready);
    EXPECT_TRUE(f.host.stopping);
}

// With only the periodic policies, the worker sleeps between due times.
TEST(PolicyWorkerTest, IdleWorkerUsesNoCpu) {
    Fixture f;
    f.Add("games list policy", 300000);
    f.Add("game data wow", 60000);
    f.Add("wow Version", 3600000);
    ASSERT_TRUE(f.worker.Start());
    ASSERT_TRUE(f.Sync());
    ASSERT_TRUE(f.Sync());
    clockid_t clock;
    ASSERT_TRUE(f.worker.CpuClock(clock));
    timespec before{}, after{};
    ASSERT_EQ(clock_gettime(clock, &before), 0);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    ASSERT_EQ(clock_gettime(clock, &after), 0);
    // The seconds are scaled first, so a smaller nanosecond part works out: 1 s 900000000 ns to 2
    // s 100000000 ns gives 1000000000 - 800000000 = 200000000 ns.
    int64_t usedNs = (after.tv_sec - before.tv_sec) * 1000000000LL + (after.tv_nsec - before.tv_nsec);
    // Allows 10 ms of processor time in 5 s of sleep, or 0.2 percent.
    EXPECT_LT(usedNs, 10 * 1000000LL);
}

}  // namespace
}  // namespace Agent
