#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/process/process_system.h"

namespace platform::process {
namespace {

int g_argc = 0;
char** g_argv = nullptr;

// glibc hands every .init_array function the arguments of main, so the vector is known before
// any constructor or main runs, without main having to pass it on.
void CaptureArguments(int argc, char** argv, char**) {
    g_argc = argc;
    g_argv = argv;
}

__attribute__((section(".init_array"),
               used)) void (*const g_captureArguments)(int, char**, char**) = &CaptureArguments;

bool ReadLink(const std::string& path, std::string* target) {
    std::string buffer(PATH_MAX, '\0');
    while (true) {
        ssize_t length = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (length < 0) return false;
        if (static_cast<size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<size_t>(length));
            *target = std::move(buffer);
            return true;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Empty when it cannot be read, such as a /proc file of a process that ended meanwhile (a read
// then fails with ESRCH, which a stream would throw for).
std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            text.clear();
            break;
        }
        if (got == 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    return text;
}

bool Exists(const std::string& path) {
    struct stat status;
    return ::lstat(path.c_str(), &status) == 0;
}

// The kernel marks the executable link of a replaced or removed file with this suffix.
constexpr std::string_view kDeletedSuffix = " (deleted)";

std::string WithoutDeletedSuffix(std::string path) {
    if (path.size() > kDeletedSuffix.size() && path.ends_with(kDeletedSuffix) && !Exists(path))
        path.resize(path.size() - kDeletedSuffix.size());
    return path;
}

bool IsPid(const char* name) {
    if (!*name) return false;
    for (const char* p = name; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    return true;
}

}  // namespace

std::vector<std::string> PosixProcessSystem::Arguments() {
    std::vector<std::string> arguments;
    if (g_argv) {
        for (int i = 0; i < g_argc && g_argv[i]; ++i) arguments.emplace_back(g_argv[i]);
        return arguments;
    }
    std::string line = ReadSmallFile("/proc/self/cmdline");
    for (size_t start = 0; start < line.size();) {
        size_t end = line.find('\0', start);
        if (end == std::string::npos) end = line.size();
        arguments.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    return arguments;
}

OsVersion PosixProcessSystem::WindowsVersion() {
    return OsVersion{6, 3, 9600};
}

uint32_t PosixProcessSystem::CurrentProcessId() {
    return static_cast<uint32_t>(::getpid());
}

bool PosixProcessSystem::HasWideProcessNames() {
    return true;
}

bool PosixProcessSystem::ListProcesses(std::vector<ProcessEntry>* entries) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return false;
    entries->clear();
    while (dirent* entry = ::readdir(proc)) {
        if (!IsPid(entry->d_name)) continue;
        std::string base = std::string("/proc/") + entry->d_name;
        ProcessEntry process;
        process.pid = static_cast<uint32_t>(std::strtoul(entry->d_name, nullptr, 10));
        std::string exe;
        if (ReadLink(base + "/exe", &exe) && !exe.empty()) {
            exe = WithoutDeletedSuffix(std::move(exe));
            size_t slash = exe.rfind('/');
            process.name = slash == std::string::npos ? exe : exe.substr(slash + 1);
        } else {
            // Another user's process, or a kernel thread: the exe link is closed to us.
            std::string comm = ReadSmallFile(base + "/comm");
            if (comm.empty()) continue;  // gone meanwhile
            if (comm.back() == '\n') comm.pop_back();
            process.name = std::move(comm);
        }
        entries->push_back(std::move(process));
    }
    ::closedir(proc);
    return true;
}

}  // namespace platform::process
