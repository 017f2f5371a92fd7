#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/launcher.h"
#include "platform/process/process_system.h"

namespace zvtest {

// A process table and facts the test sets up. While it lives it is the installed process
// system. One at a time.
class FakeProcessSystem : public platform::process::ProcessSystem {
  public:
    FakeProcessSystem();
    ~FakeProcessSystem() override;
    FakeProcessSystem(const FakeProcessSystem&) = delete;
    FakeProcessSystem& operator=(const FakeProcessSystem&) = delete;

    std::vector<std::string> arguments;
    platform::process::OsVersion version{6, 3, 9600};
    uint32_t pid = 4242;
    bool wideNames = true;
    bool listFails = false;
    std::vector<platform::process::ProcessEntry> processes;
    int listCalls = 0;

    std::vector<std::string> Arguments() override { return arguments; }
    platform::process::OsVersion WindowsVersion() override { return version; }
    uint32_t CurrentProcessId() override { return pid; }
    bool HasWideProcessNames() override { return wideNames; }
    bool ListProcesses(std::vector<platform::process::ProcessEntry>* entries) override;
};

// Records every launch instead of starting anything. While it lives it is the installed
// launcher. One at a time.
class FakeLauncher : public platform::process::Launcher {
  public:
    struct Call {
        bool asUser = false;
        platform::process::LaunchVerb verb = platform::process::LaunchVerb::kOpen;
        platform::identity::UserAccount user;  // for asUser
        platform::process::LaunchRequest request;
    };

    FakeLauncher();
    ~FakeLauncher() override;
    FakeLauncher(const FakeLauncher&) = delete;
    FakeLauncher& operator=(const FakeLauncher&) = delete;

    bool answer = true;  // what every launch answers
    std::vector<Call> calls;

    bool Launch(platform::process::LaunchVerb verb,
                const platform::process::LaunchRequest& request) override;
    bool LaunchAsUser(const platform::identity::UserAccount& user,
                      const platform::process::LaunchRequest& request) override;
};

}  // namespace zvtest
