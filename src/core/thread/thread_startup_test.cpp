#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "core/startup/startup.h"
#include "core/thread/pool.h"
#include "core/thread/thread.h"
#include "core/thread/tls.h"
#include "support/thread_system_fake.h"

namespace {

using namespace Zelvarn::Thread;

// Threads of the process whose system name starts like the pool's workers.
int CountPoolWorkers() {
    int count = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return -1;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        if (zvtest::ReadThreadComm(std::stoul(entry->d_name)) == "Zelvarn Thread ") ++count;
    }
    closedir(tasks);
    return count;
}

// A joined thread can linger in /proc for a moment after the join.
int PoolWorkersAfterSettling() {
    int count = CountPoolWorkers();
    for (int i = 0; i < 1000 && count > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        count = CountPoolWorkers();
    }
    return count;
}

void* Nothing(void*) {
    return nullptr;
}

void Say(void* text) {
    std::fputs(static_cast<const char*>(text), stderr);
}

class ThreadStartupTest : public ::testing::Test {
  protected:
    // Each case runs in a fresh copy of this program, so the start-up and the exit are its own.
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(ThreadStartupTest, StartUpGivesTheStartThreadItsRecord) {
    EXPECT_EXIT(
        {
            Zelvarn::Startup::Run();
            ThreadRecord* main = GetCurrent();
            std::exit(main && std::string(main->name()) == "Main" && main->refCount == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST_F(ThreadStartupTest, ExitRunsForeignCallbacksThenTheStartThreadsValuesAndEndsThePool) {
    EXPECT_EXIT(
        {
            // Registered first, so it runs after every start-up step has stopped.
            std::atexit(
                [] { std::fprintf(stderr, "workers left: %d\n", PoolWorkersAfterSettling()); });
            Zelvarn::Startup::Run();
            static TlsSlot slot;
            TlsAllocSlot(&slot, Say);
            TlsSet(&slot, const_cast<char*>("main value destroyed\n"));
            // A foreign thread that is still alive at exit.
            static std::promise<void> registered;
            std::thread([] {
                TlsSet(&slot, const_cast<char*>("foreign value destroyed\n"));
                registered.set_value();
                std::promise<void>().get_future().wait();
            }).detach();
            registered.get_future().wait();
            PoolRun(nullptr, Nothing, nullptr);
            if (CountPoolWorkers() < 1) std::exit(2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "foreign value destroyed\nmain value destroyed\n(.|\n)*workers left: 0\n");
}

TEST_F(ThreadStartupTest, ShutdownFreesMainAndTheDefaultPool) {
    EXPECT_EXIT(
        {
            Initialize();
            ThreadRecord* job = nullptr;
            if (!PoolSubmit(nullptr, Nothing, nullptr, &job)) std::exit(2);
            Join(job);
            Release(job);
            Shutdown();
            std::exit(GetCurrent() == nullptr && PoolWorkersAfterSettling() == 0 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
