#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/process/process_snapshot.h"
#include "support/argv_echo_support.h"
#include "support/child_process_support.h"
#include "support/process_fake.h"
#include "support/temp_dir.h"

namespace Zelvarn::System {
namespace {

// Running or not yet reaped by whoever inherited it; a zombie still shows its name.
bool ProcessExists(pid_t pid) {
    return std::filesystem::exists("/proc/" + std::to_string(pid));
}

TEST(IsAgentRunning, SeesAHelperNamedAgentExe) {
    zvtest::TempDir dir;
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), dir / "Agent.exe");
    zvtest::HeldHelper agent(dir / "Agent.exe", dir / "record");
    ASSERT_GT(agent.pid(), 0);
    bool running = IsAgentRunning();
    agent.Stop();
    EXPECT_TRUE(running);
}

TEST(IsAgentRunning, AHeldAgentExeEndsWithTheProcessThatHeldIt) {
    // A test process killed at its time limit never stops what it holds; a leaked Agent.exe
    // would steer every later running-agent check on the machine.
    zvtest::TempDir dir;
    std::filesystem::copy_file(zvtest::ArgvEchoPath(), dir / "Agent.exe");
    int report[2];
    ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        zvtest::HeldHelper agent(dir / "Agent.exe", dir / "record");
        const pid_t pid = agent.pid();
        (void)!::write(report[1], &pid, sizeof pid);
        ::_exit(0);  // without stopping it, as a kill would
    }
    ::close(report[1]);
    pid_t agent = -1;
    const bool reported = ::read(report[0], &agent, sizeof agent) == sizeof agent;
    ::close(report[0]);
    int status = 0;
    ::waitpid(holder, &status, 0);
    ASSERT_TRUE(reported);
    ASSERT_GT(agent, 0);
    EXPECT_TRUE(zvtest::WaitFor([&] { return !ProcessExists(agent); }, std::chrono::seconds(60)))
        << "the held helper outlived its holder";
}

TEST(IsAgentRunning, AnswersFromTheProcessList) {
    zvtest::FakeProcessSystem fake;
    fake.processes = {{1, "init"}, {7, "Agent.exe.old"}, {8, "MyAgent.exe"}};
    EXPECT_FALSE(IsAgentRunning());
    fake.processes.push_back({9, "AGENT.EXE"});
    EXPECT_TRUE(IsAgentRunning());
    fake.listFails = true;
    EXPECT_FALSE(IsAgentRunning());
}

}  // namespace
}  // namespace Zelvarn::System
