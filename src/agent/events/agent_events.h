/*
 * Defines the interface that separates whoever learns something about an install from whoever
 * passes it on. Calls name the game by uid, except for errors, which carry their own target, and
 * the games list, which carries many uids. Records travel as Scoped handles, and no call returns a
 * value, so the raising side does not learn whether an event was filtered out.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/events/agent_error_data.h"
#include "agent/events/operation_kinds.h"
#include "agent/records/game_data.h"
#include "agent/records/install_form.h"
#include "agent/records/install_progress_info.h"
#include "core/util/scoped.h"

namespace Agent {

// Where messages and operations report what they learn; the manager filters and forwards.
class AgentEvents {
  public:
    virtual ~AgentEvents() = default;

    virtual void RaiseAgentError(const AgentErrorData& error) = 0;
    virtual void RaiseResultCode(const std::string& uid, int32_t code) = 0;
    virtual void RaiseCodeCleared(const std::string& uid, int32_t previousCode) = 0;
    // One call serves both kinds of progress; ListenerEvents uses backfill to choose between
    // OnBackfillProgress and OnInstallProgress.
    virtual void RaiseInstallProgress(const std::string& uid, Scoped<InstallProgressInfo> progress,
                                      bool backfill) = 0;
    virtual void RaiseGameData(const std::string& uid, Scoped<GameData> game) = 0;
    virtual void RaiseGamePlayable(const std::string& uid) = 0;
    virtual void RaisePlayableVersion(const std::string& uid, const std::string& version) = 0;
    virtual void RaiseInstallFormAccepted(const std::string& uid) = 0;
    virtual void RaiseOperationStatus(const std::string& uid, AgentOpType type,
                                      OperationStatus status) = 0;
    virtual void RaiseInstallStarted(const std::string& uid, bool newInstall) = 0;
    // In ListenerEvents the version reaches listeners only for the launcher uid; other games are
    // reported with newInstall instead.
    virtual void RaiseInstallFinished(const std::string& uid, const std::string& version,
                                      bool newInstall) = 0;
    virtual void RaiseInstallFailed(const std::string& uid, bool newInstall) = 0;
    virtual void RaiseInstallWaiting(const std::string& uid) = 0;
    virtual void RaiseInstallWaitingEnded(const std::string& uid) = 0;
    virtual void RaiseBackfillStarted(const std::string& uid) = 0;
    virtual void RaiseBackfillFinished(const std::string& uid) = 0;
    // ListenerEvents gives this one and RaiseInstallPending to the game's install context alone,
    // not to the listeners.
    virtual void RaiseInstallForm(const std::string& uid, Scoped<InstallForm> form) = 0;
    virtual void RaiseInstallPending(const std::string& uid) = 0;
    virtual void RaiseGameNotInstalled(const std::string& uid) = 0;
    // ListenerEvents also records these uids as expected, and RaiseUidReported later marks them
    // one at a time.
    virtual void RaiseGamesList(const std::vector<std::string>& uids) = 0;
    virtual void RaiseUidReported(const std::string& uid) = 0;
};

}  // namespace Agent
