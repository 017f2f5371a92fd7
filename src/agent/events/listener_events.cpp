/*
 * Takes each raised event, drops it if the uid is one that gets no per-game events, and otherwise
 * hands a lambda to the listener registry, which runs it for the listeners. Install questions go
 * to the game's install context instead, and form acceptance goes to both. Games-list calls also
 * keep the uid book up to date. The class has no lock of its own.
 */
#include "agent/events/listener_events.h"

#include <utility>

#include "agent/connection/reply_helpers.h"

namespace Agent {

// A null book is replaced by the member noBook_, so later calls use book_ without a test. noBook_
// is constructed after book_, which is fine because only its address is taken here.
ListenerEvents::ListenerEvents(ListenerRegistry<AgentListener>& listeners,
                               ContextLookup findContext, UidBook* book)
    : listeners_(listeners), findContext_(std::move(findContext)), book_(book ? book : &noBook_) {}

InstallContext* ListenerEvents::FindContext(const std::string& uid) const {
    // An empty std::function would throw when called, so a missing lookup is treated as a uid
    // without a context.
    return findContext_ ? findContext_(uid) : nullptr;
}

// Each listener call gets its own copies of texts and lists; records are shared by reference.

void ListenerEvents::RaiseAgentError(const AgentErrorData& error) {
    // Errors are not filtered by uid, since their target can also be "agent" or "__system__".
    listeners_.Notify([error](AgentListener* l) { l->OnAgentError(error); });
}

void ListenerEvents::RaiseResultCode(const std::string& uid, int32_t code) {
    listeners_.Notify([uid, code](AgentListener* l) { l->OnResultCode(uid, code); });
}

void ListenerEvents::RaiseCodeCleared(const std::string& uid, int32_t previousCode) {
    listeners_.Notify([uid, previousCode](AgentListener* l) { l->OnCodeCleared(uid, previousCode); });
}

void ListenerEvents::RaiseInstallProgress(const std::string& uid,
                                          Scoped<InstallProgressInfo> progress, bool backfill) {
    // There is no uid filter here, so progress of the launcher and client reaches listeners too,
    // unlike their started and waiting events.
    listeners_.Notify([uid, progress, backfill](AgentListener* l) {
        if (backfill)
            l->OnBackfillProgress(uid, progress);
        else
            l->OnInstallProgress(uid, progress);
    });
}

void ListenerEvents::RaiseGameData(const std::string& uid, Scoped<GameData> game) {
    listeners_.Notify([uid, game](AgentListener* l) { l->OnGameData(uid, game); });
}

void ListenerEvents::RaiseGamePlayable(const std::string& uid) {
    if (IsUnreportedUid(uid)) return;
    listeners_.Notify([uid](AgentListener* l) { l->OnGamePlayable(uid); });
}

void ListenerEvents::RaisePlayableVersion(const std::string& uid, const std::string& version) {
    if (IsUnreportedUid(uid)) return;
    listeners_.Notify([uid, version](AgentListener* l) { l->OnPlayableVersion(uid, version); });
}

void ListenerEvents::RaiseInstallFormAccepted(const std::string& uid) {
    // The context that supplied the answers hears first, then the listeners. Listeners are told
    // even when the uid has no context.
    if (InstallContext* context = FindContext(uid)) context->OnFormAccepted();
    listeners_.Notify([uid](AgentListener* l) { l->OnInstallFormAccepted(uid); });
}

void ListenerEvents::RaiseOperationStatus(const std::string& uid, AgentOpType type,
                                          OperationStatus status) {
    listeners_.Notify(
        [uid, type, status](AgentListener* l) { l->OnOperationStatus(uid, type, status); });
}

void ListenerEvents::RaiseInstallStarted(const std::string& uid, bool newInstall) {
    if (IsUnreportedUid(uid)) return;
    listeners_.Notify([uid, newInstall](AgentListener* l) { l->OnInstallStarted(uid, newInstall); });
}

void ListenerEvents::RaiseInstallFinished(const std::string& uid, const std::string& version,
                                          bool newInstall) {
    // This must come before the unreported test, which also matches "halvane" and would swallow
    // the launcher's finish. The match is exact, so "Halvane" passes this test and is then dropped
    // by the next one.
    if (IsLauncherUid(uid)) {
        listeners_.Notify(
            [uid, version](AgentListener* l) { l->OnLauncherInstallFinished(uid, version); });
        return;
    }
    if (IsUnreportedUid(uid)) return;
    listeners_.Notify(
        [uid, newInstall](AgentListener* l) { l->OnInstallFinished(uid, newInstall); });
}

void ListenerEvents::RaiseInstallFailed(const std::string& uid, bool newInstall) {
    // Failed updates of the launcher and client stay silent, but a failed new install is reported
    // for them as well: ("client", false) is dropped, ("client", true) goes out.
    if (IsUnreportedUid(uid) && !newInstall) return;
    listeners_.Notify([uid, newInstall](AgentListener* l) { l->OnInstallFailed(uid, newInstall); });
}

void ListenerEvents::RaiseInstallWaiting(const std::string& uid) {
    if (IsUnreportedUid(uid)) return;
    listeners_.Notify([uid](AgentListener* l) { l->OnInstallWaiting(uid); });
}

void ListenerEvents::RaiseInstallWaitingEnded(const std::string& uid) {
    if (IsUnreportedUid(uid)) return;
    listeners_.Notify([uid](AgentListener* l) { l->OnInstallWaitingEnded(uid); });
}

void ListenerEvents::RaiseBackfillStarted(const std::string& uid) {
    if (IsUnreportedUid(uid)) return;
    listeners_.Notify([uid](AgentListener* l) { l->OnBackfillStarted(uid); });
}

void ListenerEvents::RaiseBackfillFinished(const std::string& uid) {
    if (IsUnreportedUid(uid)) return;
    listeners_.Notify([uid](AgentListener* l) { l->OnBackfillFinished(uid); });
}

void ListenerEvents::RaiseInstallForm(const std::string& uid, Scoped<InstallForm> form) {
    // The form is moved into the one context that can answer it. Without a context the event ends
    // here and no listener hears of it.
    if (InstallContext* context = FindContext(uid)) context->OnInstallForm(std::move(form));
}

void ListenerEvents::RaiseInstallPending(const std::string& uid) {
    if (InstallContext* context = FindContext(uid)) context->OnInstallPending();
}

void ListenerEvents::RaiseGameNotInstalled(const std::string& uid) {
    listeners_.Notify([uid](AgentListener* l) { l->OnGameNotInstalled(uid); });
}

void ListenerEvents::RaiseGamesList(const std::vector<std::string>& uids) {
    // The uids are recorded before listeners hear the list, and the completeness check runs after
    // them. Listeners thus have the list before the book acts on it, and the check also runs for
    // an empty list.
    book_->ExpectUids(uids);
    listeners_.Notify([uids](AgentListener* l) { l->OnGamesList(uids); });
    book_->NotifyIfAllUidsReported();
}

void ListenerEvents::RaiseUidReported(const std::string& uid) {
    // Only the book is told; listeners get nothing from this call directly.
    book_->MarkUidReported(uid);
}

}  // namespace Agent
