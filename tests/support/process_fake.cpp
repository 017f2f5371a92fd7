/*
 * Puts each fake in place from its constructor and passes null to the same setter from its
 * destructor, so test scope decides how long it serves.
 */
#include "support/process_fake.h"

namespace zvtest {

FakeProcessSystem::FakeProcessSystem() {
    platform::process::SetProcessSystem(this);
}

FakeProcessSystem::~FakeProcessSystem() {
    platform::process::SetProcessSystem(nullptr);
}

bool FakeProcessSystem::ListProcesses(std::vector<platform::process::ProcessEntry>* entries) {
    // Counted before the failure check, so failed listings count too; on failure the caller's
    // vector stays untouched.
    ++listCalls;
    if (listFails) return false;
    *entries = processes;
    return true;
}

FakeLauncher::FakeLauncher() {
    platform::process::SetLauncher(this);
}

FakeLauncher::~FakeLauncher() {
    platform::process::SetLauncher(nullptr);
}

bool FakeLauncher::Launch(platform::process::LaunchVerb verb,
                          const platform::process::LaunchRequest& request) {
    calls.push_back(Call{false, verb, {}, request});
    return answer;
}

bool FakeLauncher::LaunchAsUser(const platform::identity::UserAccount& user,
                                const platform::process::LaunchRequest& request) {
    // No verb is passed here, so kOpen merely fills the field; asUser tells the two kinds apart.
    calls.push_back(Call{true, platform::process::LaunchVerb::kOpen, user, request});
    return answer;
}

}  // namespace zvtest
