/*
 * Forks short-lived processes and checks both answers of the wait: true once a process has ended,
 * false when the time runs out first.
 */
#include "platform/process/process_exit.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform::process {
namespace {

// A process that is not our child ends while we wait: a grandchild, whose parent reaps it.
TEST(WaitForProcessExitTest, EndsWhenAnUnrelatedProcessEnds) {
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t middle = fork();
    ASSERT_GE(middle, 0);
    if (middle == 0) {
        const pid_t child = fork();
        if (child == 0) {
            usleep(300'000);
            _exit(0);
        }
        (void)!write(pipeFds[1], &child, sizeof child);
        // Reaps the grandchild, which would otherwise linger as a zombie that signal 0 still
        // finds.
        waitpid(child, nullptr, 0);
        _exit(0);
    }
    pid_t grandchild = 0;
    // Blocks until the middle process has sent the pid.
    ASSERT_EQ(read(pipeFds[0], &grandchild, sizeof grandchild),
              static_cast<ssize_t>(sizeof grandchild));
    close(pipeFds[0]);
    close(pipeFds[1]);

    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitForProcessExit(static_cast<uint32_t>(grandchild), 10'000));
    // The grandchild lives 0.3 seconds; the bound of 5 catches a wait that runs to its limit of
    // 10.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    waitpid(middle, nullptr, 0);
}

TEST(WaitForProcessExitTest, GivesUpAfterTheTimeAndAnswersAtOnceForNoProcess) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Stays alive until killed, so the 100 ms wait has to time out.
        pause();
        _exit(0);
    }
    EXPECT_FALSE(WaitForProcessExit(static_cast<uint32_t>(child), 100));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(WaitForProcessExit(static_cast<uint32_t>(child), 10'000));
    EXPECT_TRUE(WaitForProcessExit(0, 10'000));
}

}  // namespace
}  // namespace platform::process
