/*
 * Turns the application's calls into commands for one worker thread. A typical command looks up or
 * creates the game, fetches its operation of the wanted type, sets fields on it and triggers its
 * policy; the scheduler then runs the operation's message through the host, and the outcome
 * travels back as listener events. Games and install contexts are also read from callers' threads,
 * so each map has its own mutex, and where both are needed the contexts lock is taken first. Stop
 * ends the worker before it shuts the connection down, since commands use that connection.
 */
#include "agent/manager/agent_manager_impl.h"

#include <utility>

#include "agent/connection/reply_helpers.h"
#include "agent/messages/run_message.h"
#include "agent/messages/simple_message.h"
#include "agent/operations/backfill_operation.h"
#include "agent/operations/execute_operation.h"
#include "agent/operations/operation_message.h"
#include "agent/operations/operation_types.h"
#include "agent/operations/register_operation.h"
#include "agent/policy/policy.h"
#include "agent/records/game_session.h"
#include "core/file/file.h"
#include "json/elements.h"
#include "json/writer.h"
#include "log/record.h"
#include "log/source.h"

namespace Agent {

namespace {

constexpr int kInfo = 2;
constexpr int kError = 4;
constexpr int64_t kRefreshWindowMs = 100;

// The operation of the type as its own class; null when the game holds another kind.
template <class T>
Scoped<T> OperationAs(GameResource& game, AgentOpType type) {
    // The cast gives null when the operation is of another class, so callers test the result
    // before they use it. The local reference holds the operation until the returned one has been
    // built.
    Scoped<Operation> operation = game.StartOperation(type, true);
    return Scoped<T>(dynamic_cast<T*>(operation.get()));
}

}  // namespace

const GameKey& AgentManagerImpl::GamesListKey() {
    // Built on the first call. The language makes that initialization thread-safe, which is needed
    // because Start uses the key on the caller's thread and RefreshGames on the worker.
    static const GameKey key(GameListMessage::kPolicyName);
    return key;
}

// Members are built in the order of their declaration in the header. The host is given the server
// and the events, and the worker is given the policies and the host, so moving a member there
// could pass on one that isn't built yet. The lambda uses the contexts map and its lock, which are
// built later, so it must not be called during construction.
AgentManagerImpl::AgentManagerImpl(Scoped<AgentServer> server)
    : server_(std::move(server)),
      policies_(new PolicyHandler),
      events_(
          *this, [this](const std::string& uid) { return FindInstallContext(uid); }, this),
      host_(*server_, events_),
      worker_(policies_, host_) {
    // Posted before the worker runs, so this request waits in the queue until Start and goes ahead
    // of commands issued later.
    OptIntoBeta(true);
}

AgentManagerImpl::~AgentManagerImpl() {
    // agentUpdate_, installContexts_ and expected_ are declared after the worker and so destroyed
    // before it. The thread has to be ended here, while they still exist.
    Stop();
}

void AgentManagerImpl::Post(std::function<void()> command) {
    worker_.Post(std::move(command));
}

void AgentManagerImpl::Start() {
    // The flag is read at this moment, so it has to be set before Start to keep the games list
    // from being scheduled.
    if (!noGamesListPolicy_)
        policies_->AddPolicy(
            GamesListKey(),
            new Policy(GameListMessage::kPeriodMs, new GameListMessage(*this), policies_->Now()));
    if (!started_) started_ = worker_.Start();
}

void AgentManagerImpl::Stop() {
    // Skipped when Start was never called; the connection is still shut down below.
    if (started_) {
        stopping_ = true;
        worker_.Stop();
        started_ = false;
    }
    // exchange returns the old value: the first Stop gets false and shuts down, a second one gets
    // true and does nothing.
    if (!serverShutDown_.exchange(true)) server_->Shutdown();
}

void AgentManagerImpl::CancelConnect() {
    // Called directly and not through Post, because the worker may be the very thread that is busy
    // connecting and would not reach a queued command.
    server_->launcher().SetStopFlag();
}

void AgentManagerImpl::RefreshGames() {
    Post([this] {
        // Null when Start left the games list policy out; a refresh then does nothing.
        Scoped<Policy> policy = policies_->FindPolicy(GamesListKey());
        if (policy && !policy->CheckDue(kRefreshWindowMs, policies_->Now())) policies_->Signal();
    });
}

void AgentManagerImpl::UpdateAgent() {
    Post([this] {
        // Created by the first command and kept, so later ones just trigger it again. It belongs
        // to no game, so its scheduler pointer and its policy are set up here by hand. Only worker
        // commands touch it, so it needs no lock.
        if (!agentUpdate_) {
            agentUpdate_ = new AgentUpdateOperation;
            agentUpdate_->policies = policies_.get();
            policies_->AddPolicy(
                agentUpdate_->GetPolicyKey(),
                new Policy(agentUpdate_->PolicyPeriod(), new OperationMessage(agentUpdate_.get()),
                           policies_->Now()));
        }
        agentUpdate_->TriggerPolicy();
    });
}

void AgentManagerImpl::Install(const std::string& uid, bool cancelOthers) {
    Post([this, uid, cancelOthers] {
        // Either way the sweep can include the game that is about to be installed, so it has to
        // come before MarkRequested, or it could cancel the new request.
        if (cancelOthers)
            CancelAllGameOperations();
        else
            CancelConflictingOperations(kOpInstall);
        if (auto install = OperationAs<InstallOperation>(*GetGame(uid), kOpInstall))
            install->MarkRequested();
    });
}

void AgentManagerImpl::PauseInstall(const std::string& uid) {
    Post([this, uid] {
        Scoped<Operation> install = GetGame(uid)->StartOperation(kOpInstall, true);
        // The policy is triggered only if Pause returns true; otherwise the schedule stays as it
        // is. Cancel is treated the same way below.
        if (install->Pause()) install->TriggerPolicy();
    });
}

void AgentManagerImpl::CancelInstall(const std::string& uid) {
    Post([this, uid] {
        Scoped<Operation> install = GetGame(uid)->StartOperation(kOpInstall, true);
        if (install->Cancel()) install->TriggerPolicy();
    });
}

void AgentManagerImpl::LaunchWithArguments(const std::string& uid,
                                           const std::vector<std::string>& arguments) {
    Post([this, uid, arguments] {
        CancelConflictingOperations(kOpLaunch);
        Scoped<GameResource> game = GetGame(uid);
        if (auto launch = OperationAs<ExecuteOperation>(*game, kOpLaunch)) {
            // A new session for every launch, so that each pending launch keeps its own arguments.
            Scoped<GameSession> session(new GameSession);
            session->launchArguments = arguments;
            launch->AddPending(session);
            // Set whatever the phase was, unlike Uninstall, which only moves an idle operation on.
            launch->phase = kPhaseNew;
            launch->TriggerPolicy();
        }
        // Outside the condition, so the version is refreshed even when no launch operation was
        // obtained.
        game->StartOperation(kOpVersion, true)->Refresh();
    });
}

void AgentManagerImpl::StartBackfill(const std::string& uid, bool backgroundDownload) {
    Post([this, uid, backgroundDownload] {
        auto backfill = OperationAs<BackfillOperation>(*GetGame(uid), kOpBackfill);
        if (!backfill) return;
        // Both settings are stored before the phase is looked at, so a backfill that returns early
        // below gets them too.
        backfill->backgroundDownload = backgroundDownload;
        backfill->paused = false;
        // A new backfill is left without another trigger. An idle one becomes new and is
        // triggered; one in any other phase keeps its phase and is just triggered.
        if (backfill->phase == kPhaseNew) return;
        if (backfill->phase == kPhaseIdle) backfill->phase = kPhaseNew;
        backfill->TriggerPolicy();
    });
}

void AgentManagerImpl::PauseBackfill(const std::string& uid) {
    Post([this, uid] {
        Scoped<Operation> backfill = GetGame(uid)->StartOperation(kOpBackfill, true);
        if (backfill->Pause()) backfill->TriggerPolicy();
    });
}

void AgentManagerImpl::CancelBackfill(const std::string& uid) {
    Post([this, uid] {
        Scoped<Operation> backfill = GetGame(uid)->StartOperation(kOpBackfill, true);
        if (backfill->Cancel()) backfill->TriggerPolicy();
    });
}

void AgentManagerImpl::RefreshVersion(const std::string& uid) {
    Post([this, uid] { GetGame(uid)->StartOperation(kOpVersion, true)->Refresh(); });
}

void AgentManagerImpl::Uninstall(const std::string& uid) {
    Post([this, uid] {
        Scoped<GameResource> game = GetGame(uid);
        Scoped<Operation> uninstall = game->StartOperation(kOpUninstall, true);
        // An uninstall that is already under way keeps its phase, so a repeated command doesn't
        // start it over.
        if (uninstall->phase == kPhaseIdle) uninstall->phase = kPhaseNew;
        uninstall->TriggerPolicy();
        // Read when the command runs, not when it was issued, so a change of the flag in between
        // counts.
        if (!noGamesListPolicy_)
            game->StartOperation(kOpDeleteInstallResource, true)->TriggerPolicy();
    });
}

void AgentManagerImpl::CreateShortcut(const std::string& uid, const std::string& title) {
    Post([this, uid, title] {
        if (auto shortcut =
                OperationAs<CreateShortcutOperation>(*GetGame(uid), kOpCreateShortcut)) {
            shortcut->title = title;
            shortcut->TriggerPolicy();
        }
    });
}

void AgentManagerImpl::CancelGameOperations(const std::string& uid) {
    Post([this, uid] { GetGame(uid)->CancelAllOperations(); });
}

void AgentManagerImpl::SetLocalRequestInfo(const std::string& uid, Scoped<LocalRequestInfo> info) {
    Post([this, uid, info] {
        Scoped<GameResource> game = GetGame(uid);
        // Replaces the whole record and triggers the install in every case, whereas
        // ApplyParsedData decides from the answers whether to trigger. The captured reference
        // keeps the info alive until the command runs.
        game->Data()->requestInfo = info;
        game->StartOperation(kOpInstall, true)->TriggerPolicy();
    });
}

void AgentManagerImpl::UpdateLocalRequestInfo(const std::string& uid, const ParsedData& document) {
    // Copied on the caller's thread, since the referenced document may be gone when the command
    // runs.
    json::Object copy = document.document;
    Post([this, uid, copy] { GetGame(uid)->ApplyParsedData(copy); });
}

void AgentManagerImpl::OptIntoBeta(bool optIn) {
    if (optedIn_) return;
    json::Object object;
    object["opt_in_feedback"] = json::Boolean(optIn);
    std::string text;
    json::Writer(text).WriteObject(object);
    SendRequest("/agent", text, [this](int32_t code) { OnOptIntoBetaDone(code); });
}

void AgentManagerImpl::OnOptIntoBetaDone(int32_t code) {
    // Zero means success. After any other code optedIn_ stays false, so a later OptIntoBeta call
    // sends the request again.
    if (code == 0) {
        HLVN_LOG(hlvn::log::GetMainSource(), kInfo) << "Agent opted into beta successfully";
        optedIn_.exchange(true);
    } else {
        HLVN_LOG(hlvn::log::GetMainSource(), kError) << "Agent beta optin failed: " << code;
    }
}

void AgentManagerImpl::RegisterWithInstructions(
    const std::string& product, const std::string& patchUrl, const std::string& localeHint,
    const std::string& regionHint, const std::string& installFolder, const std::string& uid) {
    std::string text =
        BuildRegisterInstructions(product, patchUrl, localeHint, regionHint, installFolder);
    // Returns before GetGame is reached, so without a patch URL no game entry is created either.
    if (text.empty()) return;
    Post([this, uid, text] {
        if (auto reg = OperationAs<RegisterOperation>(*GetGame(uid), kOpRegister)) {
            // Written on every call, because RegisterWithData uses the same operation type and may
            // have left it true.
            reg->includeUid = false;
            reg->SetInstructions(kInstructionsJson, text);
        }
    });
}

void AgentManagerImpl::RegisterWithData(const std::string& uid, const std::string& instructions) {
    Post([this, uid, instructions] {
        if (auto reg = OperationAs<RegisterOperation>(*GetGame(uid), kOpRegister)) {
            reg->includeUid = true;
            reg->SetInstructions(kInstructionsJson, instructions);
        }
    });
}

bool AgentManagerImpl::AddInstallContext(InstallContext* context) {
    const std::string uid = context->Uid();
    {
        // The check and the insertion share one lock, so two threads adding a context for the same
        // uid can't both succeed.
        std::lock_guard<std::mutex> guard(contextsLock_);
        if (installContexts_.count(uid)) return false;
        // Takes gamesLock_ while contextsLock_ is held. Code that holds gamesLock_ must therefore
        // not ask for contextsLock_, or the two could deadlock.
        Scoped<GameResource> game = FindGame(uid);
        if (game && game->KnownToAgent()) return false;
        installContexts_[uid] = context;
    }
    // Called after the lock is released: the mutex isn't recursive, and the context may call back
    // into the manager from here.
    context->OnRegistered();
    StartInstall(uid, context->PatchUrl(), context->Product(), context->DatasetTag(),
                 context->SpareText(), context->GetInstallType());
    return true;
}

void AgentManagerImpl::RemoveInstallContext(InstallContext* context) {
    std::lock_guard<std::mutex> guard(contextsLock_);
    auto it = installContexts_.find(context->Uid());
    // The pointer is compared too, so a context that was refused can't remove the one registered
    // under the same uid.
    if (it != installContexts_.end() && it->second == context) installContexts_.erase(it);
}

InstallContext* AgentManagerImpl::FindInstallContext(const std::string& uid) {
    std::lock_guard<std::mutex> guard(contextsLock_);
    auto it = installContexts_.find(uid);
    return it == installContexts_.end() ? nullptr : it->second;
}

void AgentManagerImpl::StartInstall(const std::string& uid, const std::string& patchUrl,
                                    const std::string& product, const std::string& datasetTag,
                                    const std::string&, InstallType type) {
    Post([this, uid, patchUrl, product, datasetTag, type] {
        auto install = OperationAs<InstallOperation>(*GetGame(uid), kOpInstall);
        if (!install) return;
        // An empty URL leaves the stored URL and product as they were; the product is only taken
        // together with a URL.
        if (!patchUrl.empty()) {
            install->patchUrl = patchUrl;
            install->product = product;
            install->TriggerPolicy();
        }
        install->datasetTag = datasetTag;
        install->installType = type;
        // Must come before MarkRequested, since this game can be among those swept.
        CancelConflictingOperations(kOpInstall);
        install->MarkRequested();
    });
}

Scoped<GameResource> AgentManagerImpl::FindGame(const std::string& uid) {
    std::lock_guard<std::mutex> guard(gamesLock_);
    auto it = games_.find(GameKey(uid));
    // Returns a reference of its own, so the caller can go on using the game after the lock is
    // released.
    return it == games_.end() ? Scoped<GameResource>() : it->second;
}

Scoped<GameResource> AgentManagerImpl::GetGame(const std::string& uid) {
    std::lock_guard<std::mutex> guard(gamesLock_);
    // The lookup and the creation share one lock, so threads asking at the same time get the same
    // game. The game keeps the spelling of the first call: after "ABC", asking for "abc" returns
    // the game whose Uid() is "ABC".
    Scoped<GameResource>& game = games_[GameKey(uid)];
    // The constructor runs under gamesLock_ and so must not look up games here. The flag is passed
    // at creation, and a later change doesn't reach games already made.
    if (!game) game = new GameResource(uid, policies_.get(), noGamesListPolicy_);
    return game;
}

std::vector<Scoped<GameResource>> AgentManagerImpl::GamesButTheLauncher() {
    // A copy, so that callers can cancel operations without holding gamesLock_; a lookup made
    // during the cancelling would otherwise block on it.
    std::vector<Scoped<GameResource>> games;
    std::lock_guard<std::mutex> guard(gamesLock_);
    for (const auto& [key, game] : games_)
        if (!IsLauncherUid(game->Uid())) games.push_back(game);
    return games;
}

void AgentManagerImpl::CancelAllGameOperations() {
    for (const Scoped<GameResource>& game : GamesButTheLauncher()) game->CancelAllOperations();
}

void AgentManagerImpl::CancelConflictingOperations(AgentOpType type) {
    for (const Scoped<GameResource>& game : GamesButTheLauncher())
        game->CancelConflictingOperations(type);
}

void AgentManagerImpl::CheckAgent() {
    // After the shutdown a lookup must not connect again, so it goes on with what the server
    // object already holds.
    if (serverShutDown_) return;
    // Makes the next call check the agent's status again and not rely on an earlier success.
    server_->ClearConnected();
    try {
        server_->EnsureAgentConnected();
    } catch (const AgentLaunchException& e) {
        AgentErrorData error;
        error.target = "agent";
        // The exception's text is used as a path: kind 0 gives kAgentMissing, any other kind
        // kAgentNotStarted. It is also passed on as "filename", so whoever throws has to put the
        // bare path there.
        error.code = Zelvarn::File::GetKind(e.what()) != 0 ? AgentErrors::kAgentNotStarted
                                                           : AgentErrors::kAgentMissing;
        error.details["filename"] = e.what();
        events_.RaiseAgentError(error);
    }
}

std::string AgentManagerImpl::GetAgentVersion() {
    CheckAgent();
    return server_->agentVersion();
}

std::string AgentManagerImpl::GetAgentSession() {
    CheckAgent();
    return server_->session();
}

std::string AgentManagerImpl::GetAgentUserId() {
    // Unlike the two lookups above, this makes no status check and can't start a connection.
    return server_->userId();
}

void AgentManagerImpl::SendRequest(const std::string& path, const std::string& body,
                                   std::function<void(int32_t)> completion) {
    // Everything is captured by value because the caller may be gone by then. The message runs to
    // its end inside this command, so commands queued behind it wait.
    Post([this, path, body, completion] {
        Scoped<SimpleMessage> message(new SimpleMessage(path, body, completion));
        RunMessage(host_, *message);
    });
}

void AgentManagerImpl::ExpectUids(const std::vector<std::string>& uids) {
    expected_.Expect(uids);
}

void AgentManagerImpl::NotifyIfAllUidsReported() {
    // The same listener event can come from here or from MarkUidReported, whenever expected_
    // answers true.
    if (expected_.NotifyIfAllReported())
        Notify([](AgentListener* listener) { listener->OnExpectedGamesReported(); });
}

void AgentManagerImpl::MarkUidReported(const std::string& uid) {
    if (expected_.MarkReported(uid))
        Notify([](AgentListener* listener) { listener->OnExpectedGamesReported(); });
}

}  // namespace Agent
