/*
 * Runs programs under a time limit and gives tests ways to poll a condition and read processor
 * time. RunChild forks; the child redirects its streams and execs, while the parent polls for its
 * end. Output goes to files in a temporary folder, so a child that writes a lot can't block on a
 * full pipe.
 */
#include "support/child_process_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "support/temp_dir.h"

namespace zvtest {

ChildResult RunChild(const std::vector<std::string>& argv, const std::string& folder,
                     std::chrono::milliseconds limit) {
    ChildResult result;
    TempDir capture;
    std::string outPath = (capture / "stdout").string();
    std::string errPath = (capture / "stderr").string();
    // Built before the fork, since the child shouldn't allocate between fork and exec: another
    // thread may have held the heap's lock.
    std::vector<char*> pointers;
    for (const std::string& argument : argv)
        pointers.push_back(const_cast<char*>(argument.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) return result;
    if (pid == 0) {
        int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int in = ::open("/dev/null", O_RDONLY);
        // A failure here or in execv shows up as exit code 127, with started still true.
        if (out < 0 || err < 0 || in < 0 || ::chdir(folder.c_str()) != 0) ::_exit(127);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // The child starts in a group of its own, so a time-out ends what it started too.
        ::setpgid(0, 0);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    result.started = true;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (std::chrono::steady_clock::now() >= deadline) {
            // The group kill reaches the child's own children; the second kill covers a child that
            // hasn't yet made its group.
            result.timedOut = true;
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status)) {
        result.exited = true;
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.output = ReadFile(outPath);
    result.errors = ReadFile(errPath);
    return result;
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // Tested before the deadline, so even a zero limit gives one try.
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

long CpuTicks(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    // The program name may itself hold spaces or parentheses, so reading starts after the last
    // ')', at field 3. Fields 14 and 15 are the user and system times.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i >= 14) ticks += std::stol(field);
    return ticks;
}

}  // namespace zvtest
