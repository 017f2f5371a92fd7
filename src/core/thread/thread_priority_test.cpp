/*
 * Checks priority and affinity on live threads: each test parks a thread at a gate, changes it
 * through the layer from outside, and compares the outcome with what the kernel reports through
 * getpriority and sched_getaffinity. RunningThread holds the parked thread, so its id stays valid
 * until the end of the test, when its destructor opens the gate and joins. The tests thus cover
 * both the call's answer and the state the system really holds.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>

#include <future>
#include <vector>

#include "core/sync/processor_info.h"
#include "core/thread/thread.h"
#include "support/thread_system_fake.h"

namespace {

using namespace Zelvarn::Thread;

struct Gate {
    std::promise<void> open;
    // Declared after open because its initializer takes the future from it, and a promise gives
    // out its future only once.
    std::shared_future<void> opened = open.get_future().share();
};

void* WaitAtGate(void* gate) {
    static_cast<Gate*>(gate)->opened.wait();
    return nullptr;
}

// A running thread to steer from the test's thread.
class RunningThread {
  public:
    // EXPECT rather than ASSERT, because a fatal assertion returns from the function, which a
    // constructor does not allow.
    RunningThread() { EXPECT_TRUE(Create(&record_, WaitAtGate, &gate_, "priority probe", 0)); }
    // The gate opens first, or Join would wait forever. Join then comes before gate_ is destroyed,
    // since the thread waits on that member.
    ~RunningThread() {
        gate_.open.set_value();
        Join(record_);
        Release(record_);
    }
    ThreadRecord* record() const { return record_; }
    uint32_t tid() const { return record_->threadId.load(); }

  private:
    Gate gate_;
    ThreadRecord* record_ = nullptr;
};

// Linux takes a thread id here and answers for that one thread. An error also reads as -1, a nice
// value that none of the seven levels has.
int NiceOf(uint32_t tid) {
    return getpriority(PRIO_PROCESS, tid);
}

// The list comes out in ascending order, so two masks can be compared as plain vectors.
std::vector<uint32_t> AllowedProcessors(uint32_t tid) {
    cpu_set_t set;
    CPU_ZERO(&set);
    EXPECT_EQ(sched_getaffinity(tid, sizeof set, &set), 0);
    std::vector<uint32_t> cpus;
    for (uint32_t i = 0; i < CPU_SETSIZE; ++i)
        if (CPU_ISSET(i, &set)) cpus.push_back(i);
    return cpus;
}

TEST(ThreadPriority, LevelsMapToNiceValuesAndBack) {
    // The second case is already a raise, from nice 19 to 10, which an ordinary user may not make.
    if (geteuid() != 0) GTEST_SKIP() << "raising a priority needs root";
    struct Case {
        int32_t level;
        int nice;
    } cases[] = {
        {kPriorityIdle, 19},          {kPriorityLowest, 10},      {kPriorityBelowNormal, 5},
        {kPriorityNormal, 0},         {kPriorityAboveNormal, -5}, {kPriorityHighest, -10},
        {kPriorityTimeCritical, -20}, {kPriorityNormal, 0},
    };
    RunningThread thread;
    for (const Case& c : cases) {
        ASSERT_TRUE(SetPriority(thread.record(), c.level)) << c.level;
        EXPECT_EQ(NiceOf(thread.tid()), c.nice) << c.level;
        // Starts outside the levels, so an output that was never written fails the comparison.
        int32_t level = -1;
        GetPriority(thread.record(), &level);
        EXPECT_EQ(level, c.level);
    }
    EXPECT_EQ(NiceOf(platform::CurrentThreadId()), 0) << "only the record's thread changes";
}

TEST(ThreadPriority, LevelsOutsideTheTableAreRefused) {
    RunningThread thread;
    // 7 is one past the last level; 15 and -15 are Win32 priorities, which are not accepted as
    // levels.
    for (int32_t level : {-1, 7, 15, -15})
        EXPECT_FALSE(SetPriority(thread.record(), level)) << level;
    EXPECT_EQ(NiceOf(thread.tid()), 0);
    EXPECT_FALSE(SetPriority(nullptr, kPriorityNormal));
}

TEST(ThreadPriority, ReadingAPriorityOutsideTheTableLeavesTheOutput) {
    RunningThread thread;
    // Nice 3 lies between normal (0) and below normal (5). It is set by a direct system call
    // because SetPriority produces only table values.
    ASSERT_EQ(setpriority(PRIO_PROCESS, thread.tid(), 3), 0);
    int32_t level = 42;
    GetPriority(thread.record(), &level);
    EXPECT_EQ(level, 42);
    GetPriority(nullptr, &level);
    EXPECT_EQ(level, 42);
}

TEST(ThreadPriority, RaiseWithoutPrivilegeIsSkippedNotFailed) {
    zvtest::FakeThreadSystem fake;
    zvtest::ScopedThreadSystem installed(&fake);
    fake.refuseRaises = true;
    // Declared after the installed fake, so the thread is joined and released before the fake is
    // taken out.
    RunningThread thread;
    ASSERT_TRUE(SetPriority(thread.record(), kPriorityBelowNormal));
    EXPECT_EQ(NiceOf(thread.tid()), 5);
    // Back to normal and above would be raises: accepted, and the thread keeps its priority.
    EXPECT_TRUE(SetPriority(thread.record(), kPriorityNormal));
    // The refusal leads to a comparison of wanted and current nice: -20 is less than 5, so this
    // counts as a skipped raise and answers true.
    EXPECT_TRUE(SetPriority(thread.record(), kPriorityTimeCritical));
    EXPECT_EQ(NiceOf(thread.tid()), 5);
    // Lowering still works.
    EXPECT_TRUE(SetPriority(thread.record(), kPriorityIdle));
    EXPECT_EQ(NiceOf(thread.tid()), 19);
}

TEST(ThreadAffinity, SpecsRoundTripAndReachTheSystem) {
    const uint32_t count = Zelvarn::System::GetProcessorCount();
    std::vector<uint32_t> all;
    for (uint32_t i = 0; i < count; ++i) all.push_back(i);
    // The process may be confined to some of the processors, so only those are pinned to; a new
    // thread inherits this mask from its creator.
    const std::vector<uint32_t> allowed = AllowedProcessors(platform::CurrentThreadId());
    RunningThread thread;

    AffinitySpec spec{};
    // A fresh record has mode -1, which is not valid, so there is nothing to hand out.
    EXPECT_FALSE(GetAffinity(thread.record(), &spec)) << "nothing set yet";
    for (uint32_t cpu : allowed) {
        ASSERT_TRUE(SetAffinity({kAffinityOne, static_cast<int32_t>(cpu)}, thread.record()));
        EXPECT_EQ(AllowedProcessors(thread.tid()), std::vector<uint32_t>{cpu});
        ASSERT_TRUE(GetAffinity(thread.record(), &spec));
        EXPECT_EQ(spec.mode, kAffinityOne);
        EXPECT_EQ(spec.index, static_cast<int32_t>(cpu));
    }
    ASSERT_TRUE(SetAffinity({kAffinityAll, 0}, thread.record()));
    // In a confined process the full mask may come back cut down, so it is compared only when
    // nothing was restricted.
    if (allowed == all) {
        EXPECT_EQ(AllowedProcessors(thread.tid()), all);
    }
    ASSERT_TRUE(GetAffinity(thread.record(), &spec));
    EXPECT_EQ(spec.mode, kAffinityAll);
}

TEST(ThreadAffinity, InvalidSpecsAreRefusedAndChangeNothing) {
    const int32_t count = static_cast<int32_t>(Zelvarn::System::GetProcessorCount());
    RunningThread thread;
    ASSERT_TRUE(SetAffinity({kAffinityAll, 0}, thread.record()));
    const std::vector<uint32_t> before = AllowedProcessors(thread.tid());
    // Index count is one past the last processor; modes 2 and -1 are neither of the two known
    // modes.
    const AffinitySpec invalid[] = {{kAffinityOne, -1}, {kAffinityOne, count}, {2, 0}, {-1, 0}};
    for (const AffinitySpec& spec : invalid) {
        EXPECT_FALSE(IsValidAffinity(spec)) << spec.mode << "/" << spec.index;
        EXPECT_FALSE(SetAffinity(spec, thread.record())) << spec.mode << "/" << spec.index;
    }
    EXPECT_EQ(AllowedProcessors(thread.tid()), before);
    // Starts as mode 0, kAffinityOne, so reading kAffinityAll below proves that the stored spec
    // was copied out and survived the refusals.
    AffinitySpec spec{};
    ASSERT_TRUE(GetAffinity(thread.record(), &spec));
    EXPECT_EQ(spec.mode, kAffinityAll);
    EXPECT_FALSE(SetAffinity({kAffinityAll, 0}, nullptr));
}

}  // namespace
