#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/connection/reply_helpers.h"
#include "agent/events/agent_listener.h"
#include "agent/events/install_context.h"
#include "agent/events/listener_registry.h"
#include "agent/events/operation_kinds.h"
#include "agent/games/game_resource.h"
#include "agent/records/local_request_info.h"
#include "core/util/scoped.h"

namespace Agent {

// The agent client as the application sees it. Commands return at once; what comes of them
// arrives through the listeners. Lookups run on the caller's thread.
class AgentManager : public ListenerRegistry<AgentListener> {
  public:
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // Any thread: a connection to the agent being made now, and any later one, gives up at
    // its next check (the program is quitting).
    virtual void CancelConnect() {}
    virtual void RefreshGames() = 0;
    virtual void UpdateAgent() = 0;
    virtual void Install(const std::string& uid, bool cancelOthers) = 0;
    virtual void PauseInstall(const std::string& uid) = 0;
    virtual void CancelInstall(const std::string& uid) = 0;
    virtual void LaunchWithArguments(const std::string& uid,
                                     const std::vector<std::string>& arguments) = 0;
    virtual void Launch(const std::string& uid) = 0;
    virtual void StartBackfill(const std::string& uid, bool backgroundDownload) = 0;
    virtual void PauseBackfill(const std::string& uid) = 0;
    virtual void CancelBackfill(const std::string& uid) = 0;
    virtual void RefreshVersion(const std::string& uid) = 0;
    virtual void Uninstall(const std::string& uid) = 0;
    virtual void CreateShortcut(const std::string& uid, const std::string& title) = 0;
    virtual void CancelGameOperations(const std::string& uid) = 0;
    virtual void SetLocalRequestInfo(const std::string& uid, Scoped<LocalRequestInfo> info) = 0;
    virtual void UpdateLocalRequestInfo(const std::string& uid, const ParsedData& document) = 0;
    virtual void OptIntoBeta(bool optIn) = 0;
    virtual void RegisterWithInstructions(const std::string& product, const std::string& patchUrl,
                                          const std::string& localeHint,
                                          const std::string& regionHint,
                                          const std::string& installFolder,
                                          const std::string& uid) = 0;
    virtual void RegisterWithData(const std::string& uid, const std::string& instructions) = 0;
    // False when a context is registered for the uid already or the agent knows the game.
    virtual bool AddInstallContext(InstallContext* context) = 0;
    virtual void RemoveInstallContext(InstallContext* context) = 0;
    virtual void StartInstall(const std::string& uid, const std::string& patchUrl,
                              const std::string& product, const std::string& datasetTag,
                              const std::string& spareText, InstallType type) = 0;
    // The game of the uid (any letter case); null when absent, or created when absent.
    virtual Scoped<GameResource> FindGame(const std::string& uid) = 0;
    virtual Scoped<GameResource> GetGame(const std::string& uid) = 0;
    virtual std::string GetAgentVersion() = 0;
    virtual std::string GetAgentSession() = 0;
    virtual std::string GetAgentUserId() = 0;
    virtual void SetNoGamesListPolicy(bool noPolicy) = 0;
};

// The register instructions text: "instructions_patch_url" and each of the other members that
// has a value, inserted as given. The folder is sent with forward slashes and without one
// trailing separator. Empty when the patch URL is empty (nothing is to be sent then).
std::string BuildRegisterInstructions(std::string_view product, std::string_view patchUrl,
                                      std::string_view localeHint, std::string_view regionHint,
                                      std::string_view installFolder);

}  // namespace Agent
