/*
 * Checks the period, due and wake-up rules on a clock that is moved by hand, so the results do not
 * depend on real time. Fixture owns the clock value and the handler that reads it. A new policy
 * starts out triggered, so many tests call RunAll first to clear the trigger and stamp the last
 * run with the current time. Waits of 0 ms read the wake signal without sleeping, and also consume
 * it.
 */
#include "agent/policy/policy_handler.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace Agent {
namespace {

// The handler's clock counts microseconds, so a millisecond is 1000 units.
constexpr int64_t kMs = 1000;
constexpr int64_t kSecond = 1000 * kMs;

// Collecting and finishing a policy does not run its message, so an empty OnResult is enough.
class NoOpMessage : public BaseMessage {
  public:
    void OnResult(AgentEvents&) override {}
};

// A handler on a clock the test moves.
struct Fixture {
    // Starting at 1000 s leaves room to subtract the finite periods used here, the longest being
    // 300 s.
    int64_t now = 1000 * kSecond;
    // The lambda captures this, so the handler must not be used after its Fixture is gone, and a
    // copied Fixture would still read the first one's clock.
    Scoped<PolicyHandler> handler{new PolicyHandler([this] { return now; })};

    Scoped<Policy> Add(const std::string& key, int64_t periodMs) {
        Scoped<Policy> policy(new Policy(periodMs, Scoped<BaseMessage>(new NoOpMessage), now));
        handler->AddPolicy(GameKey(key), policy);
        return policy;
    }
    std::vector<Scoped<Policy>> Collect() {
        std::vector<Scoped<Policy>> due;
        handler->CollectDuePolicies(due);
        return due;
    }
    // What the worker does after a policy's message ran.
    void RunAll() {
        // The range keeps the returned vector alive until the loop ends, so the references stay
        // valid.
        for (Scoped<Policy>& p : Collect()) handler->FinishRun(*p);
    }
};

// The rows lie around the 100 ms floor: 50 is raised to it, while 100 and 101 are kept.
TEST(PolicyTest, PeriodIsRaisedToTheFloorAndMinusOneIsTheLongest) {
    struct Case {
        int64_t ms;
        uint64_t micros;
    } cases[] = {
        {0, 100 * kMs},           {50, 100 * kMs},       {100, 100 * kMs},
        {101, 101 * kMs},         {60000, 60000 * kMs},  {-1, 4294967295ull * kMs},
        {300000, 300000 * kMs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ms);
        Policy policy(c.ms, nullptr, 0);
        EXPECT_EQ(policy.period, c.micros);
        EXPECT_TRUE(policy.triggered);
        EXPECT_FALSE(policy.running);
    }
}

TEST(PolicyTest, CheckDueAndMarkDue) {
    Policy policy(1000, nullptr, 50 * kSecond);
    // The last run was 10 s ago, far beyond 500 ms, so the trigger set at construction alone makes
    // this true.
    EXPECT_TRUE(policy.CheckDue(500, 60 * kSecond));  // triggered
    policy.triggered = false;
    EXPECT_TRUE(policy.CheckDue(10000, 60 * kSecond));  // ran exactly 10 s ago
    EXPECT_EQ(policy.lastRun, 50 * kSecond);
    // 10000 ms have passed, one more than allowed, so MarkDue runs. It compares 59 s, which is now
    // minus the period, with the stored 50 s and keeps the smaller.
    EXPECT_FALSE(policy.CheckDue(9999, 60 * kSecond));
    EXPECT_TRUE(policy.triggered);
    EXPECT_EQ(policy.lastRun, 50 * kSecond);  // already further back than now minus the period

    Policy recent(1000, nullptr, 60 * kSecond);
    // A policy that ran just now is moved back by its whole period of 1 s, from 60 s to 59 s.
    recent.MarkDue(60 * kSecond);
    EXPECT_EQ(recent.lastRun, 59 * kSecond);

    Policy early(60000, nullptr, 0);
    early.MarkDue(30 * kSecond);  // now is less than the period
    EXPECT_EQ(early.lastRun, 0);
}

// No time passes here, so the policy is due through its initial trigger and not through its 300 s
// period.
TEST(PolicyHandlerTest, NewPolicyRunsInTheNextCycle) {
    Fixture f;
    f.Add("games list policy", 300000);
    EXPECT_EQ(f.Collect().size(), 1u);
}

TEST(PolicyHandlerTest, DueStrictlyAfterThePeriod) {
    Fixture f;
    f.Add("p", 500);
    f.RunAll();
    f.now += 500 * kMs;
    EXPECT_TRUE(f.Collect().empty());
    // At exactly 500 ms nothing is due, yet no time remains, so the worker would start another
    // cycle without sleeping. One microsecond more makes the policy due.
    EXPECT_EQ(f.handler->NextWait(), 0u);
    f.now += 1;
    EXPECT_EQ(f.Collect().size(), 1u);
}

TEST(PolicyHandlerTest, RunningPolicyIsNotCollectedAgain) {
    Fixture f;
    f.Add("p", 500);
    EXPECT_EQ(f.Collect().size(), 1u);
    // Twenty periods pass, but without FinishRun the policy still counts as running.
    f.now += 10 * kSecond;
    EXPECT_TRUE(f.Collect().empty());
}

TEST(PolicyHandlerTest, MinusOneRunsOnlyWhenTriggered) {
    Fixture f;
    f.Add("wow Update", -1);
    f.RunAll();
    // Ten days are 864000 s, well short of the roughly 4294967 s that a period of -1 amounts to.
    f.now += 10LL * 24 * 3600 * kSecond;
    EXPECT_TRUE(f.Collect().empty());
    f.handler->Trigger(GameKey("wow Update"));
    EXPECT_EQ(f.Collect().size(), 1u);
}

TEST(PolicyHandlerTest, NextWaitIsTheNearestDueTime) {
    Fixture f;
    f.Add("a", 1000);
    f.Add("b", 400);
    f.Add("c", -1);
    f.RunAll();
    f.now += 100 * kMs;
    EXPECT_TRUE(f.Collect().empty());
    // After 100 ms, "a" has 900 ms left and "b" has 300 ms, while "c" has far more, so the minimum
    // is 300.
    EXPECT_EQ(f.handler->NextWait(), 300u);
}

// With no policies, nothing lowers the wait from its starting value of kNoTimeout.
TEST(PolicyHandlerTest, NothingDueMeansNoTimeout) {
    Fixture f;
    EXPECT_TRUE(f.Collect().empty());
    EXPECT_EQ(f.handler->NextWait(), PolicyHandler::kNoTimeout);
}

TEST(PolicyHandlerTest, SetPeriod) {
    struct Case {
        const char* name;
        int64_t fromMs;
        int64_t toMs;
        int64_t ranAgoMs;
        bool dueNow;
        uint64_t period;
    } cases[] = {
        {"shorter, last run long ago: due at once", 60000, 500, 10000, true, 500 * kMs},
        {"shorter, ran within it: not due", 60000, 500, 200, false, 500 * kMs},
        {"longer only lengthens", 500, 60000, 10000, false, 60000 * kMs},
        {"below the floor", 60000, 20, 50, false, 100 * kMs},
        {"minus one means only when triggered", 500, -1, 10000, false, 4294967295ull * kMs},
    };
    // Each row changes the period after a finished run, then checks both the trigger flag and what
    // is collected. In the third row 10 s have passed, which would be overdue at 500 ms, but the
    // longer period is stored before the next collection. In the fourth, 20 is raised to 100 ms,
    // and a run 50 ms ago lies within that.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Scoped<Policy> p = f.Add("p", c.fromMs);
        f.RunAll();
        f.now += c.ranAgoMs * kMs;
        f.handler->SetPeriod(GameKey("p"), c.toMs);
        EXPECT_EQ(p->period, c.period);
        EXPECT_EQ(p->triggered, c.dueNow);
        EXPECT_EQ(f.Collect().size(), c.dueNow ? 1u : 0u);
    }
}

TEST(PolicyHandlerTest, ShorterPeriodThanTheWaitWakesTheWorker) {
    Fixture f;
    f.Add("p", 60000);
    f.RunAll();
    // This also uses up the signal; left in place, it would make the next Wait return true
    // whatever SetPeriod did.
    EXPECT_TRUE(f.handler->Wait(0));  // the AddPolicy signal
    EXPECT_EQ(f.handler->NextWait(), 60000u);
    // The policy was collected with its full 60000 ms as the wait. 120000 is not below that and
    // gives no signal, while 500 is and does.
    f.handler->SetPeriod(GameKey("p"), 120000);
    EXPECT_FALSE(f.handler->Wait(0));
    f.handler->SetPeriod(GameKey("p"), 500);
    EXPECT_TRUE(f.handler->Wait(0));
}

TEST(PolicyHandlerTest, UnknownKeyChangesNothing) {
    Fixture f;
    Scoped<Policy> p = f.Add("p", 1000);
    f.RunAll();
    // Drains the signal left by adding the policy, so the later Wait can show that an unknown key
    // sends none.
    f.handler->Wait(0);
    GameKey other("never added");
    f.handler->SetPeriod(other, 100);
    f.handler->Trigger(other);
    EXPECT_FALSE(f.handler->FindPolicy(other));
    EXPECT_FALSE(f.handler->Wait(0));
    EXPECT_TRUE(f.Collect().empty());
    EXPECT_EQ(f.handler->FindPolicy(GameKey("P")).get(), p.get());  // keys ignore letter case
}

// Both triggers arrive before the policy is collected, so they merge into one flag. The second
// collection is empty because the first run has not been finished.
TEST(PolicyHandlerTest, TwoTriggersRunOnce) {
    Fixture f;
    f.Add("p", -1);
    f.RunAll();
    f.handler->Trigger(GameKey("p"));
    f.handler->Trigger(GameKey("p"));
    EXPECT_EQ(f.Collect().size(), 1u);
    EXPECT_TRUE(f.Collect().empty());
}

// A trigger from the run itself (a launch queue sending its next launch) is kept; a shorter
// period set during the run is not a trigger.
TEST(PolicyHandlerTest, TriggerDuringTheRunOutlivesTheStamp) {
    Fixture f;
    Scoped<Policy> p = f.Add("p", 60000);
    std::vector<Scoped<Policy>> due = f.Collect();
    f.now += 100 * kSecond;
    // The initial trigger is still set during this first run, so CheckDue returns at once and
    // marks nothing. FinishRun then clears that trigger and stamps the run.
    f.handler->SetPeriod(GameKey("p"), 500);
    f.handler->FinishRun(*p);
    EXPECT_FALSE(p->triggered);
    EXPECT_TRUE(f.Collect().empty());
    f.now += 501 * kMs;
    due = f.Collect();
    ASSERT_EQ(due.size(), 1u);
    // The policy is running again, so this trigger is remembered separately. No time passes before
    // the last collection, so only the remembered trigger can make it due.
    f.handler->Trigger(GameKey("p"));
    f.handler->FinishRun(*p);
    EXPECT_TRUE(p->triggered);
    EXPECT_EQ(f.Collect().size(), 1u);
}

TEST(PolicyHandlerTest, AddPolicyReplacesAndReleasesTheEarlierOne) {
    Fixture f;
    Scoped<Policy> first = f.Add("p", 1000);
    // One reference is held by the test and one by the handler's map; replacing the entry gives up
    // the latter.
    EXPECT_EQ(first->GetRefCount(), 2);
    Scoped<Policy> second = f.Add("p", 1000);
    EXPECT_EQ(first->GetRefCount(), 1);
    EXPECT_EQ(f.handler->FindPolicy(GameKey("p")).get(), second.get());
}

TEST(PolicyHandlerTest, DuePoliciesRunByDueTimeTiesInKeyOrder) {
    Fixture f;
    // Key order is the order of the hashes; name the policies by that order.
    std::vector<std::string> keys = {"a", "b", "c", "d"};
    std::sort(keys.begin(), keys.end(),
              [](const std::string& x, const std::string& y) { return GameKey(x) < GameKey(y); });
    std::vector<Scoped<Policy>> p;
    for (const std::string& key : keys) p.push_back(f.Add(key, 1000));
    f.RunAll();
    // Due 3 s ago, 5 s ago, and two due 4 s ago.
    p[0]->lastRun = f.now - 4 * kSecond;
    // With a period of 1 s, a last run 6 s ago means the policy fell due 5 s ago.
    p[1]->lastRun = f.now - 6 * kSecond;
    p[2]->lastRun = f.now - 5 * kSecond;
    p[3]->lastRun = f.now - 5 * kSecond;
    std::vector<Scoped<Policy>> due = f.Collect();
    SortByDueTime(due);
    ASSERT_EQ(due.size(), 4u);
    // The longest overdue comes first. The middle two fell due together and keep their key order,
    // and the one due 3 s ago comes last.
    EXPECT_EQ(due[0].get(), p[1].get());
    EXPECT_EQ(due[1].get(), p[2].get());
    EXPECT_EQ(due[2].get(), p[3].get());
    EXPECT_EQ(due[3].get(), p[0].get());
}

}  // namespace
}  // namespace Agent
