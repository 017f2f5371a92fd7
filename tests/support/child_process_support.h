#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zvtest {

struct ChildResult {
    bool started = false;
    bool timedOut = false;  // killed after the time limit
    bool exited = false;    // ended through exit; else by a signal
    int exitCode = -1;
    int signal = 0;
    std::string output;  // standard output
    std::string errors;  // standard error
};

// Runs the program with the arguments (argv[0] is the program) in the folder, waits at most
// limit and kills it after that. Output is collected to files and read back.
ChildResult RunChild(const std::vector<std::string>& argv, const std::string& folder,
                     std::chrono::milliseconds limit);

// Polls the condition every few milliseconds until it holds or the limit passes.
bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit);

// Processor time (user and system) a running process has spent, in clock ticks.
long CpuTicks(pid_t pid);

}  // namespace zvtest
