#pragma once

#include <atomic>
#include <cstddef>
#include <fstream>
#include <string>

#include "platform/thread/thread_system.h"

namespace zvtest {

// The real thread system, with failures a test can switch on.
class FakeThreadSystem : public platform::PosixThreadSystem {
  public:
    std::atomic<bool> failStart{false};
    // Acts as a process without the privilege to raise priorities.
    std::atomic<bool> refuseRaises{false};
    std::atomic<size_t> lastStackSize{0};
    std::atomic<int> starts{0};

    std::unique_ptr<platform::NativeThread> Start(void (*body)(void*), void* arg,
                                                  size_t stackSize) override {
        lastStackSize = stackSize;
        ++starts;
        if (failStart) return nullptr;
        return PosixThreadSystem::Start(body, arg, stackSize);
    }

    platform::PriorityResult SetNice(platform::ThreadId id, int nice) override {
        int current = 0;
        if (refuseRaises && GetNice(id, &current) && nice < current)
            return platform::PriorityResult::kRefused;
        return PosixThreadSystem::SetNice(id, nice);
    }
};

// Installs a thread system for its own lifetime.
class ScopedThreadSystem {
  public:
    explicit ScopedThreadSystem(platform::ThreadSystem* system) {
        platform::SetThreadSystem(system);
    }
    ~ScopedThreadSystem() { platform::SetThreadSystem(nullptr); }
    ScopedThreadSystem(const ScopedThreadSystem&) = delete;
    ScopedThreadSystem& operator=(const ScopedThreadSystem&) = delete;
};

// The name the kernel shows for a thread of this process, without the line feed.
inline std::string ReadThreadComm(uint32_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

}  // namespace zvtest
