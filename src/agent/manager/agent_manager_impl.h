/*
 * Joins the connection, the scheduler, the worker and the event forwarding in one object. A public
 * command passes through Post to the worker, operations are scheduled in the policy handler, their
 * messages go out through the host over the server, and results return through the events object.
 * That object reports uids back through the privately inherited UidBook, which keeps those calls
 * out of the public interface. The order of the data members is part of the design, because
 * several are built from earlier ones and must be destroyed before them.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "agent/connection/agent_server.h"
#include "agent/events/listener_events.h"
#include "agent/games/game_messages.h"
#include "agent/games/game_resource.h"
#include "agent/manager/agent_manager.h"
#include "agent/manager/expected_uids.h"
#include "agent/messages/server_message_host.h"
#include "agent/operations/install_operation.h"
#include "agent/policy/policy_handler.h"
#include "agent/policy/policy_worker.h"
#include "agent/records/game_key.h"

namespace Agent {

// The agent client: one connection, one scheduler and its worker thread, the games, the
// install contexts, and the events forwarded to the listeners. Commands run on the worker
// (at once when issued there, else queued in order); lookups run on the caller's thread.
class AgentManagerImpl : public AgentManager,
                         public GameDirectory,
                         private ListenerEvents::UidBook {
  public:
    explicit AgentManagerImpl(Scoped<AgentServer> server);
    ~AgentManagerImpl() override;
    AgentManagerImpl(const AgentManagerImpl&) = delete;
    AgentManagerImpl& operator=(const AgentManagerImpl&) = delete;

    void Start() override;
    void Stop() override;
    void CancelConnect() override;
    void RefreshGames() override;
    void UpdateAgent() override;
    void Install(const std::string& uid, bool cancelOthers) override;
    void PauseInstall(const std::string& uid) override;
    void CancelInstall(const std::string& uid) override;
    void LaunchWithArguments(const std::string& uid,
                             const std::vector<std::string>& arguments) override;
    void Launch(const std::string& uid) override { LaunchWithArguments(uid, {}); }
    void StartBackfill(const std::string& uid, bool backgroundDownload) override;
    void PauseBackfill(const std::string& uid) override;
    void CancelBackfill(const std::string& uid) override;
    void RefreshVersion(const std::string& uid) override;
    void Uninstall(const std::string& uid) override;
    void CreateShortcut(const std::string& uid, const std::string& title) override;
    void CancelGameOperations(const std::string& uid) override;
    void SetLocalRequestInfo(const std::string& uid, Scoped<LocalRequestInfo> info) override;
    void UpdateLocalRequestInfo(const std::string& uid, const ParsedData& document) override;
    void OptIntoBeta(bool optIn) override;
    void RegisterWithInstructions(const std::string& product, const std::string& patchUrl,
                                  const std::string& localeHint, const std::string& regionHint,
                                  const std::string& installFolder,
                                  const std::string& uid) override;
    void RegisterWithData(const std::string& uid, const std::string& instructions) override;
    bool AddInstallContext(InstallContext* context) override;
    void RemoveInstallContext(InstallContext* context) override;
    void StartInstall(const std::string& uid, const std::string& patchUrl,
                      const std::string& product, const std::string& datasetTag,
                      const std::string& spareText, InstallType type) override;
    Scoped<GameResource> FindGame(const std::string& uid) override;
    Scoped<GameResource> GetGame(const std::string& uid) override;
    std::string GetAgentVersion() override;
    std::string GetAgentSession() override;
    std::string GetAgentUserId() override;
    // Start, GetGame and Uninstall each read this flag when they run. To cover the games list and
    // every game, set it before Start and before the first game is created.
    void SetNoGamesListPolicy(bool noPolicy) override { noGamesListPolicy_ = noPolicy; }

    // A free request, run to its end on the worker outside the scheduler.
    void SendRequest(const std::string& path, const std::string& body,
                     std::function<void(int32_t)> completion);
    // Null when no context is registered for the uid. The manager doesn't own what it returns.
    InstallContext* FindInstallContext(const std::string& uid);

    static const GameKey& GamesListKey();

  private:
    // The games-list bookkeeping (worker).
    void ExpectUids(const std::vector<std::string>& uids) override;
    void NotifyIfAllUidsReported() override;
    void MarkUidReported(const std::string& uid) override;

    // The command may run after the caller has returned, so it must capture its arguments by
    // value.
    void Post(std::function<void()> command);
    void CancelAllGameOperations();
    void CancelConflictingOperations(AgentOpType type);
    std::vector<Scoped<GameResource>> GamesButTheLauncher();
    void OnOptIntoBetaDone(int32_t code);
    // A lookup's fresh status check; a failure is reported to the listeners.
    void CheckAgent();

    std::atomic<bool> stopping_{false};
    // Guards games_. AddInstallContext takes it while holding contextsLock_, so the reverse order
    // is not allowed.
    std::mutex gamesLock_;
    // GameKey ignores letter case, so "ABC" and "abc" share one entry.
    std::map<GameKey, Scoped<GameResource>> games_;
    Scoped<AgentServer> server_;  // the worker's host refers to it until destruction
    // Set by the first Stop. It keeps the shutdown from running twice and later lookups from
    // connecting again.
    std::atomic<bool> serverShutDown_{false};
    Scoped<PolicyHandler> policies_;
    // Declared after the policies and before the host, which is built with a reference to it.
    ListenerEvents events_;
    ServerMessageHost host_;
    // Built from the policies and the host, so it stays below both and is destroyed before them.
    PolicyWorker worker_;
    // A plain bool without a lock, so Start and Stop must not run at the same time on different
    // threads.
    bool started_ = false;
    // Null until the first UpdateAgent command; only used on the worker.
    Scoped<AgentUpdateOperation> agentUpdate_;
    std::mutex contextsLock_;
    // The pointers are not owned: a context has to stay alive until RemoveInstallContext has been
    // called for it.
    std::map<std::string, InstallContext*> installContexts_;
    // Has no lock of its own, which is why the UidBook calls have to stay on the worker.
    ExpectedUids expected_;
    std::atomic<bool> noGamesListPolicy_{false};
    // Set on the worker when the request succeeds and read on the caller's thread, hence atomic.
    std::atomic<bool> optedIn_{false};
};

}  // namespace Agent
