/*
 * Waits for a process to end through a process descriptor, which poll reports as readable at exit,
 * and probes with signal 0 where none can be opened. Both ways measure against a deadline on the
 * monotonic clock.
 */
#include "platform/process/process_exit.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace platform::process {

namespace {

int64_t NowMilliseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000;
}

// EPERM means that the process exists but may not be signalled by us.
bool Exists(pid_t pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

}  // namespace

bool WaitForProcessExit(uint32_t pid, uint32_t milliseconds) {
    // Larger values would turn negative as pid_t, which kill takes for process groups.
    if (pid == 0 || pid > 0x7FFFFFFF) return true;
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (descriptor < 0) {
        if (errno == ESRCH) return true;
        // Without process descriptors: look again every 50 ms.
        const int64_t end = NowMilliseconds() + milliseconds;
        while (Exists(static_cast<pid_t>(pid))) {
            const int64_t left = end - NowMilliseconds();
            if (left <= 0) return false;
            // Sleeps no longer than the time left: with 30 ms to go, 30 rather than 50.
            const timespec step{0, (left < 50 ? left : 50) * 1'000'000};
            nanosleep(&step, nullptr);
        }
        return true;
    }
    const int64_t end = NowMilliseconds() + milliseconds;
    bool ended = false;
    for (;;) {
        // Recomputed on each round, so an interrupted poll does not restart the full wait.
        const int64_t left = end - NowMilliseconds();
        pollfd entry{descriptor, POLLIN, 0};
        const int result = poll(&entry, 1, left > 0 ? static_cast<int>(left) : 0);
        if (result > 0) {
            ended = true;
            break;
        }
        if (result == 0 || errno != EINTR) break;
    }
    close(descriptor);
    return ended;
}

}  // namespace platform::process
