/*
 * Turns the agent client's asynchronous commands and callbacks into blocking steps for the setup:
 * start the agent, register, install, update and launch the launcher. A step clears a wait record,
 * issues a command and polls that record, while the callbacks on the client's worker fill it with
 * codes, progress and end marks. One record serves the agent's own update and another the
 * launcher. What is known of the launcher's game is kept apart under gameLock_, for the state
 * machine to query. StartAgent must come first, as the steps that need the client throw without
 * it.
 */
#include "agent_bridge/agent_manager_bridge.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "agent/manager/agent_manager_impl.h"
#include "agent/operations/operation_types.h"
#include "bootstrapper/regions.h"
#include "bootstrapper/settings.h"
#include "core/file/file.h"
#include "core/string/compare.h"
#include "core/time/time.h"
#include "json/elements.h"
#include "json/writer.h"
#include "log/record.h"
#include "log/source.h"

namespace Bootstrapper {

namespace {

constexpr int kDebug = 1;
constexpr int kInfo = 2;
constexpr int kWarning = 3;
constexpr int kError = 4;
// The longest sleep between two looks at the record and, where a step heeds it, at the user's
// quit.
constexpr uint32_t kPollMilliseconds = 100;
// Compared with the record's value, which OnResultCode sets, and not with its error code.
constexpr int32_t kRegisterWaiting = 1008;
// Thrown both for a second InstallLauncher on the same bridge and when the client refuses the
// install context.
constexpr int32_t kSecondInstall = 2600;
// Lies inside the range of IsLaunchFailure, so LaunchAndWait has to test it first to report 94
// instead of 93.
constexpr int32_t kLaunchConflict = 2410;
constexpr int32_t kLaunchConflictError = 94;
constexpr int32_t kLaunchFailedError = 93;

const hlvn::log::Source& Log() {
    return hlvn::log::GetBSAgentManagerSource();
}

bool Same(const std::string& a, const char* b) {
    return Zelvarn::String::EqualNoCase(a.c_str(), b);
}

// Codes 800 to 810, both ends included, are tolerated for a time by TrackImpediment; other nonzero
// codes are fatal there at once.
bool IsImpediment(int32_t code) {
    return code >= 800 && code <= 810;
}

bool IsLaunchFailure(int32_t code) {
    return code == 1 || code == 2 || (code >= 2100 && code <= 3003);
}

// Appends prefix + value as one argument, without the value's trailing blanks, tabs,
// backslashes and line ends. The list goes to the launcher's argv as it is, so nothing is
// quoted; a value that still holds a line break or a zero byte is left out.
void AddArgument(std::vector<std::string>& list, const char* prefix, std::string value) {
    // Trims before the check below, so "CN\n" is passed on as "CN" while "C\nN" is left out. A
    // value of blanks alone ends up empty and yields the bare prefix.
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\\' ||
                              value.back() == '\r' || value.back() == '\n'))
        value.pop_back();
    // The length is given because a string built from the literal alone would stop at the zero
    // byte and never look for it.
    if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        HLVN_LOG(Log(), kWarning) << "Left out a launcher argument with a line break: " << prefix;
        return;
    }
    list.push_back(prefix + value);
}

}  // namespace

// Only builds the client. StartAgent starts it later, once the bridge is on its listener list.
std::unique_ptr<Agent::AgentManager> MakeAgentClient(const AgentClientParams& params) {
    Agent::Scoped<Agent::AgentServer> server(new Agent::AgentServer(
        params.branch, params.basePath, params.locale, params.transport, params.session));
    return std::make_unique<Agent::AgentManagerImpl>(server);
}

AgentManagerBridge::AgentManagerBridge(std::shared_ptr<LaunchManager> launchManager,
                                       std::shared_ptr<Locator> locator,
                                       AgentClientFactory makeClient)
    : launchManager_(std::move(launchManager)),
      locator_(std::move(locator)),
      makeClient_(std::move(makeClient)) {}

AgentManagerBridge::~AgentManagerBridge() {
    // A CancelConnect that comes after this finds no client and merely sets its flag.
    connectingClient_.store(nullptr);
    if (client_) {
        // No callback reaches this object once it is off the list; the worker ends before
        // the install context it might still be calling goes.
        client_->RemoveListener(this);
        client_->Stop();
        if (context_) client_->RemoveInstallContext(context_.get());
    }
    windowContext_.store(nullptr);
    {
        std::lock_guard<std::mutex> guard(gameLock_);
        game_.awaited = nullptr;
    }
    launcherResource_ = nullptr;
    // The context was built with a raw pointer to the client, so it goes first and the client
    // last.
    context_.reset();
    client_.reset();
}

// Gives a borrowed pointer; client_ keeps ownership. Throws kAgentNotStarted until StartAgent has
// made a client.
Agent::AgentManager* AgentManagerBridge::Client() const {
    if (!client_) throw AgentException(AgentErrors::kAgentNotStarted, {});
    return client_.get();
}

// A repeated call starts the existing client again; its transport and session arguments are then
// ignored, since they only shape a new client.
void AgentManagerBridge::StartAgent(int32_t transport, const std::string& session) {
    std::lock_guard<std::mutex> guard(lock_);
    HLVN_LOG(Log(), kDebug) << "Starting agent";
    if (!client_) {
        AgentClientParams params;
        params.branch = "default";
        params.basePath = locator_->GetProcessPath().empty() ? locator_->GetExecutablePath()
                                                             : locator_->GetProcessPath();
        params.locale = locator_->GetLocale();
        params.transport = transport;
        params.session = session;
        if (makeClient_) client_ = makeClient_(params);
        // Reached with an empty factory as well as with one that returned null.
        if (!client_) throw AgentException(AgentErrors::kAgentNotStarted, {});
        // Added before Start, so that reports made during the start already reach the callbacks.
        client_->AddListener(this);
        // The pointer is published before the flag is read, while CancelConnect sets the flag
        // before it reads the pointer. Whichever way the two threads interleave, at least one of
        // them sees the other and the cancel is not lost.
        connectingClient_.store(client_.get());
        // A cancel that came before the client existed.
        if (connectCancelled_.load()) client_->CancelConnect();
    }
    client_->Start();
    agentRecord_.Clear();
    // Fetched before identityLock_ is taken, so the two getters never wait behind a call into the
    // client.
    std::string agentSession = client_->GetAgentSession();
    std::string userId = client_->GetAgentUserId();
    std::lock_guard<std::mutex> identity(identityLock_);
    agentSession_ = std::move(agentSession);
    agentUserId_ = std::move(userId);
}

// Takes no lock_, which StartAgent holds for the whole start; waiting for it would delay the
// cancel until there was nothing left to cancel. The flag is not reset here, so a client made
// later is cancelled too.
void AgentManagerBridge::CancelConnect() {
    connectCancelled_.store(true);
    if (Agent::AgentManager* client = connectingClient_.load()) client->CancelConnect();
}

std::string AgentManagerBridge::GetAgentUserId() {
    std::lock_guard<std::mutex> identity(identityLock_);
    return agentUserId_;
}

std::string AgentManagerBridge::GetAgentSession() {
    std::lock_guard<std::mutex> identity(identityLock_);
    return agentSession_;
}

// The record is cleared before the command goes out; an end mark left from an earlier run would
// finish TrackProgress at once.
void AgentManagerBridge::UpdateAgent(IGuiController* gui) {
    agentProgress_ = 0;
    agentRecord_.Clear();
    Client()->UpdateAgent();
    TrackProgress(gui, ZONE_UPDATEAGENT, agentRecord_, agentProgress_);
    // Also reached when the user quits, since TrackProgress then returns normally; an agent error
    // skips it by throwing.
    Client()->OptIntoBeta(true);
}

void AgentManagerBridge::UpdateClient(IGuiController* gui) {
    launcherRecord_.Clear();
    launcherProgress_ = 0;
    HLVN_LOG(Log(), kDebug) << "Performing client update";
    Client()->Install(launcherUid_, true);
    // Set by InstallLauncher: 1 after an install from a setup archive, 2 after one from the web.
    // It is still 0 if this bridge installed nothing, which gives the general update zone.
    int32_t kind = installKind_.load();
    int32_t zone = kind == 1   ? ZONE_UPDATECLIENT_DISC
                   : kind == 2 ? ZONE_UPDATECLIENT_WEB
                               : ZONE_UPDATECLIENT;
    TrackProgress(gui, zone, launcherRecord_, launcherProgress_);
}

// Returns when the registration finishes, when an error is stored or when the user quits, without
// telling which. The caller uses TrackFatalError to turn a stored error into an exception.
void AgentManagerBridge::RegisterLauncherFolder(IGuiController* gui, const std::string& folder) {
    launcherRecord_.Clear();
    json::Object object;
    object["install_dir"] = json::String(folder);
    std::string text;
    json::Writer(text).WriteObject(object);
    Client()->RegisterWithData(launcherUid_, text);
    while (!gui->IsQuitRequested()) {
        launcherRecord_.Wait(kPollMilliseconds);
        WaitRecord::State state = launcherRecord_.Get();
        // operationStatus is set by OnOperationStatus when the registration ends. It is read on
        // time-outs too, so the loop does not depend on catching each signal.
        if (state.operationStatus || state.code != 0) return;
    }
}

void AgentManagerBridge::RegisterLauncherInstructions(IGuiController* gui,
                                                      const std::string& productCode) {
    launcherRecord_.Clear();
    Client()->RegisterWithInstructions(productCode, locator_->GetPatchUrl(), "", "", "",
                                       launcherUid_);
    while (!gui->IsQuitRequested()) {
        bool fired = launcherRecord_.Wait(kPollMilliseconds);
        WaitRecord::State state = launcherRecord_.Get();
        if (fired) {
            if (state.code != 0) return;
            // The waiting code is no error: it switches the window's wait display on and the loop
            // goes on until the registration ends.
            if (state.value == kRegisterWaiting) gui->SetRegisterWait(true);
        }
        if (state.operationStatus) break;
    }
    gui->SetRegisterWait(false);
}

// Makes the install context, has it filled in by the window or by the quiet defaults, waits for
// the confirmation and then follows the progress. It works once per bridge, because the context
// lives until the destructor and the launch arguments are later read from it.
void AgentManagerBridge::InstallLauncher(IGuiController* gui, const std::string& patchUrl,
                                         const std::string& productCode, const std::string& locale,
                                         const std::string& region, bool quiet,
                                         const std::string& setupArchive) {
    launcherRecord_.Clear();
    launcherProgress_ = 0;
    if (context_) throw AgentException(kSecondInstall, {});
    Agent::AgentManager* client = Client();
    context_ = std::make_unique<SimpleInstallContext>(setupArchive, client, gui, launcherUid_,
                                                      patchUrl, productCode, locale, region);
    // Published before the client learns of the context, so a window thread that reacts to its
    // form can already confirm or change the settings.
    windowContext_.store(context_.get());
    if (!client->AddInstallContext(context_.get())) {
        // Nothing would ever answer the wait below.
        HLVN_LOG(Log(), kError) << "The agent client refused the launcher's install";
        throw AgentException(kSecondInstall, {});
    }
    context_->AddLanguage(locale);
    if (quiet) {
        std::string folder = locator_->GetHlvnDir();
        // Adds a separator only where one is needed: "/data" and "/data/" both give
        // "/data/Halvane".
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
        context_->SetInstallFolder(folder + "Halvane");
        context_->SetShortcutOption(true);
        // Comes after folder and shortcut are set, as it stands in for the user's confirmation of
        // those settings.
        ConfirmInstall();
    }
    // The callback lets the wait notice an agent error, which might otherwise leave it without any
    // confirmation to come.
    context_->WaitForInstallConfiguration([this] { return launcherRecord_.Get().code != 0; });
    int32_t zone;
    if (!setupArchive.empty()) {
        installKind_ = 1;
        zone = ZONE_INSTALLCLIENT_DISC;
    } else {
        installKind_ = 2;
        zone = ZONE_INSTALLCLIENT_WEB;
    }
    TrackProgress(gui, zone, launcherRecord_, launcherProgress_);
}

// Like the two setters below, does nothing before InstallLauncher has made a context or after the
// destructor has withdrawn it.
void AgentManagerBridge::ConfirmInstall() {
    if (SimpleInstallContext* context = windowContext_.load()) context->Confirm();
}

void AgentManagerBridge::SetShortcutOption(bool createShortcut) {
    if (SimpleInstallContext* context = windowContext_.load())
        context->SetShortcutOption(createShortcut);
}

void AgentManagerBridge::SetInstallFolder(const std::string& folder) {
    if (SimpleInstallContext* context = windowContext_.load()) context->SetInstallFolder(folder);
}

std::vector<std::string> AgentManagerBridge::PassThroughArguments() const {
    std::vector<std::string> list;
    for (const std::string& option : launchManager_->GetPassThroughArguments()) {
        // An option is dropped whole even if the line break is at its end, whereas AddArgument
        // trims trailing ones from its values.
        if (option.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
            HLVN_LOG(Log(), kWarning) << "Left out an option with a line break";
            continue;
        }
        list.push_back(option);
    }
    return list;
}

// Starts with the pass-through options and adds the game's place and uid unless the tool setting
// is on. The language and region come from the install context, so they appear only if this bridge
// ran InstallLauncher; an install for region "CN" adds "--setregion=CN".
std::vector<std::string> AgentManagerBridge::BuildLaunchArguments() {
    std::vector<std::string> list = PassThroughArguments();
    if (!Settings::Get().isVelmoraTool) {
        std::string gamePath = locator_->GetGamePath();
        // With both paths empty the argument is still passed, as a bare "--gamepath=".
        if (gamePath.empty()) gamePath = locator_->GetInitialFolder();
        AddArgument(list, "--gamepath=", gamePath);
        AddArgument(list, "--game=", locator_->GetUid());
    }
    if (context_) {
        AddArgument(list, "--setlanguage=", context_->DatasetTag());
        AddArgument(list, "--setregion=", context_->SpareText());
    }
    return list;
}

// Chooses between a disc and a torrent install: exactly one of "--diskinstall" and
// "--torrentinstall" is passed, and the tome path goes only with the disc.
std::vector<std::string> AgentManagerBridge::BuildInstallArguments() {
    std::vector<std::string> list = PassThroughArguments();
    if (!Settings::Get().isVelmoraTool) {
        std::string locale = locator_->GetLocale();
        list.push_back("--install");
        AddArgument(list, "--game=", locator_->GetUid());
        AddArgument(list, "--installlocale=", locale);
        AddArgument(list, "--installregion=", RegionForLocale(locale));
        if (locator_->IsDiscInstall()) {
            list.push_back("--diskinstall");
            AddArgument(
                list, "--tomepath=",
                locator_->HasDiscMarker() ? locator_->GetDiscFolder() : locator_->GetTomePath());
            std::string major = locator_->ReadMajorInstallVersion();
            // Checked here because AddArgument would pass an empty value on as a bare prefix; the
            // metadata below is guarded for the same reason.
            if (!major.empty()) AddArgument(list, "--majorinstallver=", major);
        } else {
            list.push_back("--torrentinstall");
        }
        if (locator_->GetTomeKind() == 2) list.push_back("--encrypted");
    }
    if (context_) {
        AddArgument(list, "--setlanguage=", context_->DatasetTag());
        AddArgument(list, "--setregion=", context_->SpareText());
    }
    if (!launchManager_->metadata.empty())
        AddArgument(list, "Client.ExternalMetadata=", launchManager_->metadata);
    return list;
}

void AgentManagerBridge::LaunchClient() {
    HLVN_LOG(Log(), kInfo) << "Agent launching client to launch " << launcherUid_;
    LaunchAndWait(BuildLaunchArguments());
}

void AgentManagerBridge::InstallClient() {
    HLVN_LOG(Log(), kInfo) << "Agent launching client to install " << launcherUid_;
    LaunchAndWait(BuildInstallArguments());
}

// Returns only if the launch got under way; every other end throws. An error code outweighs a good
// status, because both code checks come before the success check.
void AgentManagerBridge::LaunchAndWait(const std::vector<std::string>& arguments) {
    launcherRecord_.Clear();
    Client()->LaunchWithArguments(launcherUid_, arguments);
    // The user's quit does not end this wait (the launch is already under way), a time limit
    // does: an agent that never answers must not hold the setup.
    const int64_t start = Zelvarn::Time::Now();
    WaitRecord::State state = launcherRecord_.Get();
    // For a launch, operationStatus is set once the operation is in progress, so this waits for
    // the start of the launcher and not for its exit.
    while (!state.operationStatus && state.code == 0 &&
           Zelvarn::Time::Now() - start <= kLaunchWaitNanoseconds) {
        launcherRecord_.Wait(kPollMilliseconds);
        state = launcherRecord_.Get();
    }
    if (state.code == kLaunchConflict) {
        HLVN_LOG(Log(), kError) << "Failed to launch Halvane due to conflict: " << state.code;
        throw BootstrapperException(kLaunchConflictError, {});
    }
    if (IsLaunchFailure(state.code)) {
        HLVN_LOG(Log(), kError) << "Failed to launch Halvane via agent: " << state.code;
        throw BootstrapperException(kLaunchFailedError, {});
    }
    if (state.operationStatus) {
        HLVN_LOG(Log(), kInfo) << "Halvane launched successfully.";
        return;
    }
    // Reached on a time-out and for codes outside the launch failure range, such as 805, which end
    // the loop above without matching a check.
    HLVN_LOG(Log(), kInfo) << "Failed to launch Halvane due to ongoing operations (or unknown).";
    throw BootstrapperException(kLaunchFailedError, {});
}

// Empty only while there is no client. Otherwise it returns a snapshot that may still be
// undecided, so callers poll until recordApplied is set and, where it matters, registerPending is
// clear.
std::optional<ClientGameState> AgentManagerBridge::GetClientGame() {
    if (!client_) return std::nullopt;
    // The launcher's game resource, made once: its record is read at once and decides.
    if (!launcherResource_) launcherResource_ = client_->GetGame(launcherUid_);
    // Taken after the call into the client, because the callbacks on the worker take the same lock
    // and must not be held up by that call.
    std::lock_guard<std::mutex> guard(gameLock_);
    // A reply that changed nothing raises no report; the count shows it came.
    if (game_.awaited && game_.awaited->RecordReplies() > game_.awaitedAfter) {
        game_.recordApplied = true;
        game_.found = game_.awaited->KnownToAgent();
        game_.awaited = nullptr;
    }
    // A 404 for a game the agent never knew raises no report either. (A record the agent has
    // is reported, with the operations it runs, before the view takes it.)
    if (!game_.recordApplied && !game_.awaited && launcherResource_ &&
        launcherResource_->RecordReplies() > 0 && !launcherResource_->KnownToAgent()) {
        game_.recordApplied = true;
        game_.found = false;
    }
    return ClientGameState{game_.recordApplied, game_.registerPending, game_.found};
}

bool AgentManagerBridge::HasPendingInstall() {
    std::lock_guard<std::mutex> guard(gameLock_);
    return game_.installPending;
}

bool AgentManagerBridge::HasPendingLaunch() {
    std::lock_guard<std::mutex> guard(gameLock_);
    return game_.launchPending;
}

// Sleeps on the launcher's record, so a signal from OnGameData or OnGameNotInstalled ends it
// early; false means the time ran out.
bool AgentManagerBridge::WaitForWakeUp(uint32_t milliseconds) {
    return launcherRecord_.Wait(milliseconds);
}

// Looking at the record does not clear it, so the same error is thrown again until a step clears
// the record or OnCodeCleared withdraws the code.
void AgentManagerBridge::TrackFatalError() {
    TrackFatalError(launcherRecord_.Get());
}

void AgentManagerBridge::TrackFatalError(const WaitRecord::State& state) {
    if (state.code == 0) return;
    HLVN_LOG(Log(), kError) << "Fatal error occurred while updating: " << state.code;
    throw AgentException(state.code, state.details);
}

void AgentManagerBridge::TrackImpediment(const WaitRecord::State& state) {
    if (IsImpediment(state.code)) {
        // A new code restarts the clock: 803 after 801 gets the full time again. Repeats of the
        // same code keep the first start time, so frequent reports cannot stretch the limit.
        if (state.code != impedimentCode_) {
            impedimentCode_ = state.code;
            impedimentStart_ = Zelvarn::Time::Now();
        } else {
            CheckImpedimentTimeout(state);
        }
        return;
    }
    // Throws for any nonzero code, so what follows runs only when the impediment has gone.
    TrackFatalError(state);
    if (state.code == 0 && impedimentCode_ != 0) {
        // The clock counts nanoseconds; 2500000000 of them are logged as "2.50".
        double seconds = static_cast<double>(Zelvarn::Time::Now() - impedimentStart_) / 1e9;
        impedimentCode_ = 0;
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", seconds);
        HLVN_LOG(Log(), kWarning) << "Agent update impedimente resolved in " << text << " seconds";
    }
}

void AgentManagerBridge::CheckImpedimentTimeout(const WaitRecord::State& state) {
    // Lets only the impediment being timed run out; a cleared code or one not yet taken up by
    // TrackImpediment is ignored.
    if (impedimentCode_ == 0 || state.code != impedimentCode_) return;
    if (Zelvarn::Time::Now() - impedimentStart_ <= kImpedimentNanoseconds) return;
    HLVN_LOG(Log(), kError) << "Impediment timeout error occurred while updating: " << state.code;
    throw AgentException(state.code, state.details);
}

// Returns when the record is marked finished or the user quits, and throws for a fatal code or an
// impediment that lasted too long. A normal return is therefore no proof that the operation
// completed.
void AgentManagerBridge::TrackProgress(IGuiController* gui, int32_t zone, WaitRecord& record,
                                       const std::atomic<double>& progress) {
    HLVN_LOG(Log(), kDebug) << "Tracking agent progress for zone: " << ProgressZoneName(zone);
    while (!gui->IsQuitRequested()) {
        bool fired = record.Wait(kPollMilliseconds);
        WaitRecord::State state = record.Get();
        if (fired) {
            TrackImpediment(state);
            // Sent before the finished check below, so the last fraction reaches the window even
            // when progress and end arrive in one wake-up.
            gui->SetProgress(zone, static_cast<float>(progress.load()));
        } else {
            // A single impediment report would otherwise be waited on for ever.
            CheckImpedimentTimeout(state);
        }
        if (state.finished) return;
    }
}

// Maps a uid to the record its waiter polls, ignoring case; null means a game no step waits for.
// ProgressOf must know the same uids, because OnInstallProgress uses the record without checking
// it.
WaitRecord* AgentManagerBridge::RecordOf(const std::string& uid) {
    if (Same(uid, kAgentUpdateUid)) return &agentRecord_;
    if (Same(uid, kLauncherUid)) return &launcherRecord_;
    return nullptr;
}

std::atomic<double>* AgentManagerBridge::ProgressOf(const std::string& uid) {
    if (Same(uid, kAgentUpdateUid)) return &agentProgress_;
    if (Same(uid, kLauncherUid)) return &launcherProgress_;
    return nullptr;
}

// Fills value and leaves the error code alone, so a result code by itself ends no wait.
void AgentManagerBridge::OnResultCode(const std::string& uid, int32_t code) {
    if (WaitRecord* record = RecordOf(uid))
        record->Update([code](WaitRecord::State& state) { state.value = code; });
}

void AgentManagerBridge::OnAgentError(const Agent::AgentErrorData& error) {
    HLVN_LOG(Log(), kError) << "Error reported by agent: target=" << error.target
                            << " code=" << error.code << " message=" << error.message;
    ErrorDetails details(error.details.begin(), error.details.end());
    auto fill = [&](WaitRecord::State& state) {
        state.code = error.code;
        state.details = details;
    };
    // An error of the agent itself affects both kinds of work, so it goes into both records and
    // ends whichever wait is running.
    if (Same(error.target, kAgentTarget)) {
        agentRecord_.Update(fill);
        launcherRecord_.Update(fill);
    } else if (WaitRecord* record = RecordOf(error.target)) {
        record->Update(fill);
    }
}

void AgentManagerBridge::OnCodeCleared(const std::string& uid, int32_t previousCode) {
    if (!Same(uid, kLauncherUid)) return;
    launcherRecord_.Update([previousCode](WaitRecord::State& state) {
        // A newer error stays: clearing 801 when the record already holds 2100 changes nothing. A
        // code that drops to 0 lets TrackImpediment note the impediment as resolved.
        if (state.code == previousCode) state.code = 0;
    });
}

void AgentManagerBridge::OnInstallProgress(const std::string& uid,
                                           Agent::Scoped<Agent::InstallProgressInfo> progress) {
    std::atomic<double>* value = ProgressOf(uid);
    if (!value || !progress) return;
    double fraction = progress->progress;
    // Held within 0 and 1, so -0.2 becomes 0 and 1.7 becomes 1; a NaN keeps the former value.
    if (!std::isnan(fraction)) *value = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    RecordOf(uid)->Signal();
}

// Keeps the pending flags for the launcher and marks the record when the awaited operation gets
// far enough. A report under the undetermined uid can mark the record but leaves the flags alone,
// as it is not tied to the launcher.
void AgentManagerBridge::OnOperationStatus(const std::string& uid, Agent::AgentOpType type,
                                           Agent::OperationStatus status) {
    if (!Same(uid, kLauncherUid) && !Same(uid, kUndeterminedUid)) return;
    if (Same(uid, kLauncherUid)) {
        // A registration that ends with a "result_uri" has the record read again (its applied
        // flag cleared, here on the worker); until that reply the launcher is not decided.
        Agent::Scoped<Agent::GameResource> resource;
        if (type == Agent::kOpRegister && status == Agent::kStatusFinished && client_)
            resource = client_->FindGame(uid);
        bool refresh = resource && resource->Data()->serverData &&
                       !resource->Data()->serverData->applied;
        std::lock_guard<std::mutex> guard(gameLock_);
        if (refresh) {
            game_.recordApplied = false;
            game_.awaited = resource;
            // The replies so far are noted, so GetClientGame can tell the answer to the new read
            // from earlier ones.
            game_.awaitedAfter = resource->RecordReplies();
        }
        bool busy = status != Agent::kStatusFinished;
        if (type == Agent::kOpRegister) game_.registerPending = busy;
        if (type == Agent::kOpInstall) game_.installPending = busy;
        if (type == Agent::kOpLaunch) game_.launchPending = busy;
    }
    // A launch counts once it is running, a registration only once it is over.
    if ((type == Agent::kOpLaunch && status == Agent::kStatusInProgress) ||
        (type == Agent::kOpRegister && status == Agent::kStatusFinished))
        launcherRecord_.Update([](WaitRecord::State& state) { state.operationStatus = true; });
}

void AgentManagerBridge::OnGameData(const std::string& uid, Agent::Scoped<Agent::GameData> game) {
    if (!Same(uid, kLauncherUid)) return;
    // A record reply may have just adopted work the agent runs (an update started elsewhere),
    // which reports its own status only later. Here, on the worker, the phases may be read.
    Agent::Scoped<Agent::GameResource> resource = client_ ? client_->FindGame(uid) : nullptr;
    // Tells an idle operation (false) from one the resource does not have (empty); the second
    // leaves the pending flag as the status reports set it.
    auto busy = [&](Agent::AgentOpType type) -> std::optional<bool> {
        Agent::Scoped<Agent::Operation> operation =
            resource ? resource->FindOperation(type) : nullptr;
        if (!operation) return std::nullopt;
        return operation->phase != Agent::kPhaseIdle;
    };
    std::optional<bool> install = busy(Agent::kOpInstall);
    std::optional<bool> launch = busy(Agent::kOpLaunch);
    {
        std::lock_guard<std::mutex> guard(gameLock_);
        if (game && game->serverData) {
            game_.recordApplied = game->serverData->applied;
            game_.found = game->serverData->known;
        }
        if (install) game_.installPending = *install;
        if (launch) game_.launchPending = *launch;
        // An applied record answers the read GetClientGame may be waiting for, so its reply count
        // is no longer needed.
        if (game_.recordApplied) game_.awaited = nullptr;
    }
    launcherRecord_.Signal();
}

void AgentManagerBridge::OnGameNotInstalled(const std::string& uid) {
    if (Same(uid, kLauncherUid)) {
        std::lock_guard<std::mutex> guard(gameLock_);
        // Not installed is a decided answer too; without the flag, callers would go on polling.
        game_.recordApplied = true;
        game_.found = false;
        game_.awaited = nullptr;
    }
    launcherRecord_.Signal();
}

// The outcome is ignored, as finished only ends TrackProgress; a failure arrives separately
// through OnAgentError.
void AgentManagerBridge::OnInstallFinished(const std::string& uid, bool /*ok*/) {
    if (WaitRecord* record = RecordOf(uid))
        record->Update([](WaitRecord::State& state) { state.finished = true; });
}

void AgentManagerBridge::OnLauncherInstallFinished(const std::string& uid,
                                                   const std::string& /*version*/) {
    OnInstallFinished(uid, false);
}

// Climbs from the path towards the root until GetKind gives 2 and returns the free space there, so
// a folder yet to be created can be asked about. For "/data/new/sub" with only "/data" present, it
// answers for "/data". A result of 0 can also mean that the path is longer than 259 characters or
// that no level matched.
uint64_t GetDiskFreeBytes(const std::string& path) {
    if (path.size() > 259) return 0;
    std::string folder = path;
    while (!folder.empty()) {
        if (Zelvarn::File::GetKind(folder.c_str()) == 2)
            return Zelvarn::File::GetFreeSpace(folder.c_str());
        // Trailing separators go first, or cutting at the last one would merely turn "/a/b/" into
        // "/a/b" and not climb; a lone "/" is kept.
        while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\'))
            folder.pop_back();
        size_t cut = folder.find_last_of("/\\");
        // A relative name without a separator has no parent to try, and a single character such as
        // "/" could not get shorter, so the loop would never end.
        if (cut == std::string::npos || folder.size() == 1) return 0;
        // A cut at position 0 keeps the separator, so "/data" leads to "/" and not to an empty
        // string.
        folder.resize(cut == 0 ? 1 : cut);
    }
    return 0;
}

}  // namespace Bootstrapper
