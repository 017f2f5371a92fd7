/*
 * Scripted fakes for the updater, agent manager and environment of a setup flow: a test presets
 * answers and queues actions, then inspects the logged calls and stored arguments. Many methods
 * report to a CallScript, which logs the operation and runs at most one queued action for it. If
 * that action throws, what the method stored before the script call remains and the steps after it
 * are skipped. Mutexes guard only the script's own data and the wake-up flag, so the plain fields
 * need outside ordering when threads share a fake.
 */
#include "support/setup_flow_fakes.h"

#include <algorithm>
#include <chrono>

namespace zvtest {

// Actions are one-shot and run in the order queued for their operation: with a and b queued under
// one name, the first Call runs a, the second b, and a third runs nothing.
void CallScript::Then(const std::string& op, std::function<void()> action) {
    std::lock_guard<std::mutex> hold(mutex_);
    actions_[op].push_back(std::move(action));
}

void CallScript::Throw(const std::string& op,
                       const Bootstrapper::BootstrapperException& exception) {
    // The capture is by value, so the caller's exception object may be gone when Call throws. A
    // derived exception is cut down to BootstrapperException here.
    Then(op, [exception] { throw exception; });
}

void CallScript::Call(const std::string& op) {
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // Logged before the action is looked up, so a call that ends in a throw still counts.
        calls_.push_back(op);
        auto found = actions_.find(op);
        if (found != actions_.end() && !found->second.empty()) {
            action = std::move(found->second.front());
            found->second.pop_front();
        }
    }
    // Runs after the lock is released: the mutex is not recursive, and an action may itself use
    // this script.
    if (action) action();
}

std::vector<std::string> CallScript::Calls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return calls_;
}

int CallScript::Count(const std::string& op) const {
    std::lock_guard<std::mutex> hold(mutex_);
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), op));
}

void FakeUpdater::QueryPatchService(const std::string& url, int32_t build) {
    script.Call("QueryPatchService");
    // The first query that gets past the script fixes the answers; later ones are logged but
    // change nothing. A query whose action throws leaves queried_ false, so a retry can still take
    // effect.
    if (queried_) return;
    queriedUrl = url;
    queriedBuild = build;
    manifestUrl_ = url;
    latestBuild_ = build;
    // Build 0 selects the preset service values, while queriedUrl and queriedBuild keep the raw
    // arguments for the test to check.
    if (build == 0) {
        manifestUrl_ = serviceManifestUrl;
        latestBuild_ = serviceLatestBuild;
    }
    queried_ = true;
}

int32_t FakeUpdater::GetInstalledSetupBuild() {
    script.Call("GetInstalledSetupBuild");
    return installedSetupBuild;
}

bool FakeUpdater::IsBootstrapperUpdateAvailable() {
    script.Call("IsBootstrapperUpdateAvailable");
    return updateAvailable;
}

bool FakeUpdater::IsAgentOutdated() {
    script.Call("IsAgentOutdated");
    return agentOutdated;
}

bool FakeUpdater::ReplaceSetup() {
    script.Call("ReplaceSetup");
    return replaceSetupResult;
}

bool FakeUpdater::InstallAgent(bool verify) {
    // Stored ahead of the script call, so an attempt that throws still leaves its verify flag in
    // the list.
    installVerify.push_back(verify);
    script.Call("InstallAgent");
    return installAgentResult;
}

void FakeAgentManager::WakeUp() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        woken_ = true;
    }
    wake_.notify_all();
}

void FakeAgentManager::StartAgent(int32_t transport, const std::string& session) {
    startTransport = transport;
    startSession = session;
    script.Call("StartAgent");
}

std::string FakeAgentManager::GetAgentUserId() {
    script.Call("GetAgentUserId");
    return agentUserId;
}

void FakeAgentManager::UpdateAgent(Bootstrapper::IGuiController*) {
    script.Call("UpdateAgent");
}

void FakeAgentManager::UpdateClient(Bootstrapper::IGuiController*) {
    script.Call("UpdateClient");
}

void FakeAgentManager::RegisterLauncherFolder(Bootstrapper::IGuiController*,
                                              const std::string& folder) {
    registeredFolder = folder;
    script.Call("RegisterLauncherFolder");
}

void FakeAgentManager::RegisterLauncherInstructions(Bootstrapper::IGuiController*,
                                                    const std::string&) {
    script.Call("RegisterLauncherInstructions");
}

void FakeAgentManager::InstallLauncher(Bootstrapper::IGuiController*, const std::string&,
                                       const std::string&, const std::string&, const std::string&,
                                       bool, const std::string& setupArchive) {
    installArchive = setupArchive;
    script.Call("InstallLauncher");
}

void FakeAgentManager::InstallClient() {
    // Copies the metadata as it stands on entry, before a scripted action can change it; without a
    // launch manager the copy is empty.
    metadataAtLaunch = launchManager ? launchManager->metadata : std::string();
    script.Call("InstallClient");
}

void FakeAgentManager::LaunchClient() {
    metadataAtLaunch = launchManager ? launchManager->metadata : std::string();
    script.Call("LaunchClient");
}

std::optional<Bootstrapper::ClientGameState> FakeAgentManager::GetClientGame() {
    script.Call("GetClientGame");
    std::optional<Bootstrapper::ClientGameState> answer;
    if (!clientGame.empty()) answer = clientGame.front();
    // The last answer is never removed and repeats: a queue of A, B yields A, B, B. An empty queue
    // yields no value.
    if (clientGame.size() > 1) clientGame.pop_front();
    return answer;
}

bool FakeAgentManager::HasPendingInstall() {
    return pendingInstall;
}

bool FakeAgentManager::HasPendingLaunch() {
    return pendingLaunch;
}

bool FakeAgentManager::WaitForWakeUp(uint32_t milliseconds) {
    // Called before the mutex is taken, so an action queued here can call WakeUp without deadlock.
    script.Call("WaitForWakeUp");
    std::unique_lock<std::mutex> hold(mutex_);
    const bool woken =
        wake_.wait_for(hold, std::chrono::milliseconds(milliseconds), [this] { return woken_; });
    // The flag latches a WakeUp that came before the wait, and clearing it uses that up. Two
    // WakeUps before one wait therefore count as one.
    woken_ = false;
    return woken;
}

void FakeAgentManager::TrackFatalError() {
    script.Call("TrackFatalError");
    if (!fatalError) return;
    const Bootstrapper::AgentException error = *fatalError;
    // Disarmed before the throw, so a preset error is thrown once and the next call returns
    // normally.
    fatalError.reset();
    throw error;
}

void FakeAgentManager::ResetReportedValues() {
    script.Call("ResetReportedValues");
}

bool FakeSetupEnvironment::RepairPermissionsBelow(const std::string& path, int32_t depth,
                                                  bool force) {
    // Path, depth and force are joined by spaces: "/a", 2 and true become "/a 2 1".
    repaired.push_back(path + " " + std::to_string(depth) + " " + (force ? "1" : "0"));
    return std::find(unrepairable.begin(), unrepairable.end(), path) == unrepairable.end();
}

bool FakeSetupEnvironment::CountProcessesNamed(const std::string&, uint32_t* count) {
    script.Call("CountProcessesNamed");
    // The preset is added to the caller's count, so a count of 1 with a preset of 2 becomes 3.
    // Without a preset the count stays untouched.
    if (!processCount) return false;
    *count += *processCount;
    return true;
}

bool FakeSetupEnvironment::WaitForProcessExit(uint32_t waited, uint32_t) {
    // Returns at once without waiting; only the first argument is kept.
    waitedFor.push_back(waited);
    return parentExits;
}

bool FakeSetupEnvironment::QueryFreeSpace(const std::string&, uint64_t* bytes) {
    if (!freeSpace) return false;
    *bytes = *freeSpace;
    return true;
}

bool FakeSetupEnvironment::ReadFileVersion(const std::string& path,
                                           std::array<int32_t, 4>* version) {
    auto found = versions.find(path);
    if (found == versions.end()) return false;
    *version = found->second;
    return true;
}

}  // namespace zvtest
