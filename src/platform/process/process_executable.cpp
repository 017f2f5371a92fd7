/*
 * Tells whether a process runs a given program by comparing its /proc exe link with the resolved
 * path.
 */
#include "platform/process/process_executable.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <memory>

namespace platform::process {

bool RunsExecutable(uint32_t pid, const std::string& path) {
    if (pid == 0 || path.empty()) return false;
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char running[PATH_MAX + 1];
    // readlink adds no terminator; the buffer's spare byte leaves room for it.
    ssize_t length = readlink(link.c_str(), running, PATH_MAX);
    if (length <= 0) return false;
    running[length] = '\0';
    std::unique_ptr<char, decltype(&free)> wanted(realpath(path.c_str(), nullptr), &free);
    return wanted && std::string(running) == wanted.get();
}

}  // namespace platform::process
