/*
 * Declares the AgentEvents implementation that stands between the reporting side and the
 * application. It borrows a listener registry, a way to look up install contexts and an optional
 * uid book, and keeps no record of past events itself. What it is given at construction must
 * outlive it, since it holds a reference and a pointer and frees neither.
 */
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "agent/events/agent_events.h"
#include "agent/events/agent_listener.h"
#include "agent/events/install_context.h"
#include "agent/events/listener_registry.h"

namespace Agent {

// The manager's side of the events: filters them, forwards them to the listeners and passes
// install questions to the game's install context.
class ListenerEvents : public AgentEvents {
  public:
    // The games-list bookkeeping of the manager; the defaults do nothing.
    class UidBook {
      public:
        virtual ~UidBook() = default;
        // RaiseGamesList calls this with the new list before telling the listeners, and
        // NotifyIfAllUidsReported after telling them.
        virtual void ExpectUids(const std::vector<std::string>& /*uids*/) {}
        virtual void NotifyIfAllUidsReported() {}
        // Called for every RaiseUidReported, with no check here that the uid was expected.
        virtual void MarkUidReported(const std::string& /*uid*/) {}
    };
    // The registered context of a uid, or null; called without the caller's locks held.
    using ContextLookup = std::function<InstallContext*(const std::string& uid)>;

    // findContext may be empty, which means no uid has a context. book may be null, and the
    // bookkeeping calls then do nothing.
    ListenerEvents(ListenerRegistry<AgentListener>& listeners, ContextLookup findContext,
                   UidBook* book);

    void RaiseAgentError(const AgentErrorData& error) override;
    void RaiseResultCode(const std::string& uid, int32_t code) override;
    void RaiseCodeCleared(const std::string& uid, int32_t previousCode) override;
    void RaiseInstallProgress(const std::string& uid, Scoped<InstallProgressInfo> progress,
                              bool backfill) override;
    void RaiseGameData(const std::string& uid, Scoped<GameData> game) override;
    void RaiseGamePlayable(const std::string& uid) override;
    void RaisePlayableVersion(const std::string& uid, const std::string& version) override;
    void RaiseInstallFormAccepted(const std::string& uid) override;
    void RaiseOperationStatus(const std::string& uid, AgentOpType type,
                              OperationStatus status) override;
    void RaiseInstallStarted(const std::string& uid, bool newInstall) override;
    // Three outcomes: the exact launcher uid goes to OnLauncherInstallFinished with the version,
    // other unreported uids are dropped, and games go to OnInstallFinished with newInstall.
    void RaiseInstallFinished(const std::string& uid, const std::string& version,
                              bool newInstall) override;
    // Unlike the other filtered events, this one lets an unreported uid through when newInstall is
    // true.
    void RaiseInstallFailed(const std::string& uid, bool newInstall) override;
    void RaiseInstallWaiting(const std::string& uid) override;
    void RaiseInstallWaitingEnded(const std::string& uid) override;
    void RaiseBackfillStarted(const std::string& uid) override;
    void RaiseBackfillFinished(const std::string& uid) override;
    void RaiseInstallForm(const std::string& uid, Scoped<InstallForm> form) override;
    void RaiseInstallPending(const std::string& uid) override;
    void RaiseGameNotInstalled(const std::string& uid) override;
    void RaiseGamesList(const std::vector<std::string>& uids) override;
    void RaiseUidReported(const std::string& uid) override;

  private:
    // Looks the context up afresh for each event, so no pointer is kept after the application
    // unregisters it. Null when there is none.
    InstallContext* FindContext(const std::string& uid) const;

    ListenerRegistry<AgentListener>& listeners_;
    ContextLookup findContext_;
    // Never null after construction: either the caller's book or the address of noBook_.
    UidBook* book_;
    UidBook noBook_;
};

}  // namespace Agent
