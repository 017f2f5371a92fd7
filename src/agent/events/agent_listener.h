#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/events/agent_error_data.h"
#include "agent/events/operation_kinds.h"
#include "agent/records/game_data.h"
#include "agent/records/install_progress_info.h"
#include "core/util/scoped.h"

namespace Agent {

// What the application hears from the agent client. Every call has an empty default, so a
// listener overrides only what it needs. Calls come on the client's worker thread.
class AgentListener {
  public:
    virtual ~AgentListener() = default;

    virtual void OnExpectedGamesReported() {}
    virtual void OnResultCode(const std::string& /*uid*/, int32_t /*code*/) {}
    virtual void OnAgentError(const AgentErrorData& /*error*/) {}
    virtual void OnCodeCleared(const std::string& /*uid*/, int32_t /*previousCode*/) {}
    virtual void OnInstallFormAccepted(const std::string& /*uid*/) {}
    virtual void OnInstallProgress(const std::string& /*uid*/,
                                   Scoped<InstallProgressInfo> /*progress*/) {}
    virtual void OnOperationStatus(const std::string& /*uid*/, AgentOpType /*type*/,
                                   OperationStatus /*status*/) {}
    virtual void OnGamesList(const std::vector<std::string>& /*uids*/) {}
    virtual void OnGameData(const std::string& /*uid*/, Scoped<GameData> /*game*/) {}
    virtual void OnGameNotInstalled(const std::string& /*uid*/) {}
    virtual void OnPlayableVersion(const std::string& /*uid*/, const std::string& /*version*/) {}
    virtual void OnInstallStarted(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnInstallFinished(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnInstallFailed(const std::string& /*uid*/, bool /*newInstall*/) {}
    virtual void OnInstallWaiting(const std::string& /*uid*/) {}
    virtual void OnInstallWaitingEnded(const std::string& /*uid*/) {}
    virtual void OnBackfillStarted(const std::string& /*uid*/) {}
    virtual void OnBackfillFinished(const std::string& /*uid*/) {}
    virtual void OnGamePlayable(const std::string& /*uid*/) {}
    virtual void OnLauncherInstallFinished(const std::string& /*uid*/,
                                           const std::string& /*version*/) {}
    virtual void OnBackfillProgress(const std::string& /*uid*/,
                                    Scoped<InstallProgressInfo> /*progress*/) {}
};

}  // namespace Agent
