/*
 * Stands in for the agent client in tests: commands become entries with a name and text arguments,
 * and replies come from the reaction the test installs. Most overrides are one-line recordings,
 * while the getters answer from fixed or settable values and leave no trace in the history. A
 * typical test sets the reaction, lets the code under test issue commands, has the reaction answer
 * through Tell or Context, and then checks Calls after WaitForCalls or Drain.
 */
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent/manager/agent_manager.h"

namespace zvtest {

// An agent client without an agent: every command is recorded and handed, in order, to the
// test's reaction on a worker thread of its own, which plays the client's "Policy Handler
// Thread" and calls the listeners and the install context from there.
class FakeAgentClient : public Agent::AgentManager {
  public:
    // One recorded command. The arguments are in the order of the method's parameters, with flags
    // as "1" or "0"; request and context stay empty except for the two commands named beside them.
    struct Call {
        Call(std::string op, std::vector<std::string> args = {})
            : op(std::move(op)), args(std::move(args)) {}
        std::string op;
        std::vector<std::string> args;
        Agent::Scoped<Agent::LocalRequestInfo> request;  // SetLocalRequestInfo
        Agent::InstallContext* context = nullptr;        // AddInstallContext
    };

    FakeAgentClient();
    ~FakeAgentClient() override;

    // Runs on the worker for every command (set before the first command).
    std::function<void(FakeAgentClient&, const Call&)> reaction;
    // The answer AddInstallContext gives. When false, Context keeps its former value, which lets a
    // test drive the caller's path for a refused install.
    bool acceptInstallContext = true;
    // Returned as they stand by GetAgentSession and GetAgentUserId; a test may change them before
    // the code under test asks.
    std::string session = "session-1";
    std::string userId = "S-1-22-1-1000";

    // Calls each listener on the calling thread.
    void Tell(const std::function<void(Agent::AgentListener*)>& fn) { Notify(fn); }
    // The context last accepted and not yet removed, or null. The pointer is borrowed: the lock
    // covers reading it, not the lifetime of what it points to.
    Agent::InstallContext* Context();

    // Returns a copy, so the test can walk it while the worker and other threads go on recording.
    std::vector<Call> Calls() const;
    std::vector<Call> Calls(const std::string& op) const;
    // Waits (up to 5 s) until the op has been called count times; false on time-out.
    bool WaitForCalls(const std::string& op, size_t count) const;
    // Waits until the worker has handled every command so far.
    void Drain();

    void Start() override { Record({"Start", {}}); }
    void Stop() override { Record({"Stop", {}}); }
    void RefreshGames() override { Record({"RefreshGames", {}}); }
    void UpdateAgent() override { Record({"UpdateAgent", {}}); }
    void Install(const std::string& uid, bool cancelOthers) override {
        Record({"Install", {uid, cancelOthers ? "1" : "0"}});
    }
    void PauseInstall(const std::string& uid) override { Record({"PauseInstall", {uid}}); }
    void CancelInstall(const std::string& uid) override { Record({"CancelInstall", {uid}}); }
    void LaunchWithArguments(const std::string& uid,
                             const std::vector<std::string>& arguments) override;
    // Recorded as "LaunchWithArguments" with the uid alone, so a test looking for "Launch" finds
    // nothing.
    void Launch(const std::string& uid) override { LaunchWithArguments(uid, {}); }
    // The flag is not recorded; only the uid can be checked.
    void StartBackfill(const std::string& uid, bool) override { Record({"StartBackfill", {uid}}); }
    void PauseBackfill(const std::string& uid) override { Record({"PauseBackfill", {uid}}); }
    void CancelBackfill(const std::string& uid) override { Record({"CancelBackfill", {uid}}); }
    void RefreshVersion(const std::string& uid) override { Record({"RefreshVersion", {uid}}); }
    void Uninstall(const std::string& uid) override { Record({"Uninstall", {uid}}); }
    void CreateShortcut(const std::string& uid, const std::string& title) override {
        Record({"CreateShortcut", {uid, title}});
    }
    void CancelGameOperations(const std::string& uid) override {
        Record({"CancelGameOperations", {uid}});
    }
    void SetLocalRequestInfo(const std::string& uid,
                             Agent::Scoped<Agent::LocalRequestInfo> info) override;
    // Only the uid is kept here; the parsed data is dropped.
    void UpdateLocalRequestInfo(const std::string& uid, const Agent::ParsedData&) override {
        Record({"UpdateLocalRequestInfo", {uid}});
    }
    void OptIntoBeta(bool optIn) override { Record({"OptIntoBeta", {optIn ? "1" : "0"}}); }
    void RegisterWithInstructions(const std::string& product, const std::string& patchUrl,
                                  const std::string& localeHint, const std::string& regionHint,
                                  const std::string& installFolder,
                                  const std::string& uid) override {
        Record({"RegisterWithInstructions",
                {product, patchUrl, localeHint, regionHint, installFolder, uid}});
    }
    void RegisterWithData(const std::string& uid, const std::string& instructions) override {
        Record({"RegisterWithData", {uid, instructions}});
    }
    bool AddInstallContext(Agent::InstallContext* context) override;
    void RemoveInstallContext(Agent::InstallContext* context) override;
    // The install type is stored last as its number, so args[0] is the uid, args[4] the spare text
    // and args[5] the type.
    void StartInstall(const std::string& uid, const std::string& patchUrl,
                      const std::string& product, const std::string& datasetTag,
                      const std::string& spareText, Agent::InstallType type) override {
        Record({"StartInstall",
                {uid, patchUrl, product, datasetTag, spareText, std::to_string(int(type))}});
    }
    // Both lookups give an empty handle, so code under test takes its path for a game without a
    // resource and learns of games only through listener calls.
    Agent::Scoped<Agent::GameResource> FindGame(const std::string&) override { return {}; }
    Agent::Scoped<Agent::GameResource> GetGame(const std::string&) override { return {}; }
    std::string GetAgentVersion() override { return "2.6.0.318"; }
    std::string GetAgentSession() override { return session; }
    std::string GetAgentUserId() override { return userId; }
    void SetNoGamesListPolicy(bool) override {}

  private:
    void Record(Call call);
    void Run();

    // Mutable so that the const readers Calls and WaitForCalls can lock and wait.
    mutable std::mutex lock_;
    mutable std::condition_variable changed_;
    // Grows for the whole life of the object; handling a command removes it from pending_ only.
    std::vector<Call> calls_;
    std::deque<Call> pending_;
    // True while the reaction runs for a command already taken off pending_.
    bool busy_ = false;
    bool stopping_ = false;
    Agent::InstallContext* context_ = nullptr;
    // Declared last, so the lock, the queue and the flags exist before the thread starts and reads
    // them.
    std::thread worker_;
};

}  // namespace zvtest
