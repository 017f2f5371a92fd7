/*
 * Gives the program's path and the host name from system calls, through an object that tests can
 * replace with SetSystemInfoForTesting.
 */
#include "platform/system/system_info.h"

#include <limits.h>
#include <unistd.h>

#include <atomic>

namespace platform {

namespace {

class Real final : public SystemInfo {
  public:
    bool ExecutablePath(std::string* path) override {
        char buffer[PATH_MAX + 1];
        ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
        // readlink cuts a long path silently and adds no NUL. A full buffer may mean a cut path,
        // so it counts as failure.
        if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return false;
        path->assign(buffer, static_cast<size_t>(n));
        return true;
    }
    bool ComputerName(std::string* name) override {
        char buffer[HOST_NAME_MAX + 2] = {};
        // The last byte is withheld and stays zero, which ends the string even if gethostname cut
        // the name.
        if (::gethostname(buffer, sizeof buffer - 1) != 0) return false;
        name->assign(buffer);
        return !name->empty();
    }
};

std::atomic<SystemInfo*> g_override{nullptr};

}  // namespace

SystemInfo& RealSystemInfo() {
    static Real real;
    return real;
}

SystemInfo& System() {
    SystemInfo* info = g_override.load(std::memory_order_acquire);
    return info ? *info : RealSystemInfo();
}

SystemInfo* SetSystemInfoForTesting(SystemInfo* info) {
    // Swaps in one atomic step and returns the old pointer, so a caller can put it back later.
    return g_override.exchange(info, std::memory_order_acq_rel);
}

}  // namespace platform
