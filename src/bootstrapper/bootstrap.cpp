/*
 * Runs the setup or launcher as a state machine on a thread of its own. The constructor builds the
 * parts, reads the options and queues the first state; ThreadMain then prepares folders, logs and
 * session before it enters MainLoop. Control moves on through RequestState, which leaves the next
 * state in a single slot under requestMutex_ for MainLoop to pick up. A BootstrapperException from
 * a state goes to HandleStateException, while other standard exceptions end the run and are shown
 * through the controller. The destructor joins the thread before it takes the parts down.
 */
#include "bootstrapper/bootstrap.h"
#include "bootstrapper/bootstrap_log.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>

#include "analytics/analytics_manager.h"
#include "bootstrapper/conversion_mode.h"
#include "bootstrapper/crash_report.h"
#include "bootstrapper/embedded_document.h"
#include "bootstrapper/error_tables.h"
#include "bootstrapper/path_probe.h"
#include "bootstrapper/run_log.h"
#include "bootstrapper/settings.h"
#include "bootstrapper/setup_events.h"
#include "bootstrapper/string_table.h"
#include "core/file/file.h"
#include "core/hash/fnv.h"
#include "core/string/compare.h"
#include "core/string/path.h"
#include "core/thread/thread.h"
#include "platform/file/file_api.h"
#include "platform/system/system_info.h"

namespace Bootstrapper {

using namespace bootstrap_log;

namespace {

// Paths of this many bytes or more are refused.
constexpr size_t kMaxModulePath = 260;
constexpr size_t kLayoutBufferSize = 520;

// Indexed directly by the state's number, so the order must follow the enum. A new state needs its
// name at the matching place.
constexpr const char* kStateNames[] = {
    "STATE_CHECK_ENVIRONMENT", "STATE_UPDATE_BOOTSTRAPPER",
    "STATE_EXTRACT_AGENT",     "STATE_START_AGENT",
    "STATE_CHECK_AGENT",       "STATE_UPDATE_AGENT",
    "STATE_CHECK_CLIENT",      "STATE_UPDATE_CLIENT",
    "STATE_LAUNCH_CLIENT",     "STATE_CHECK_UNREGISTERED_CLIENT",
    "STATE_INSTALL_CLIENT",    "STATE_TRIGGER_RESTART",
    "STATE_EXITING",
};

void* ThreadEntry(void* parameter) {
    static_cast<Bootstrap*>(parameter)->ThreadMain();
    return nullptr;
}

}  // namespace

// The invalid-progress value is tested ahead of the range check because it has no entry in the
// table. Other numbers outside the table give "Unknown" instead of an out-of-bounds read.
const char* StateName(int32_t state) {
    if (state == STATE_INVALID_PROGRESS_STATE) return "STATE_INVALID_PROGRESS_STATE";
    if (state < 0 || state >= static_cast<int32_t>(std::size(kStateNames))) return "Unknown";
    return kStateNames[state];
}

const char* RestartReasonName(int32_t reason) {
    switch (reason) {
        case RESTART_RUN_SETUP:
            return "RESTART_RUN_SETUP";
        case RESTART_RUN_ORIGINAL:
            return "RESTART_RUN_ORIGINAL";
        case RESTART_ELEVATE:
            return "RESTART_ELEVATE";
        default:
            return "Unknown";
    }
}

// The locator comes first because the launch manager and both factories receive it. A factory that
// is absent or returns null raises std::invalid_argument, so no object exists without an updater
// and an agent manager.
Bootstrap::Bootstrap(IGuiController* controller, BootstrapParts parts)
    : controller_(controller),
      environment_(parts.environment ? parts.environment : &SystemSetupEnvironment()) {
    locator_ = std::make_shared<Locator>();
    launchManager_ = std::make_shared<LaunchManager>(locator_);
    if (parts.makeUpdater) updater_ = parts.makeUpdater(controller_, locator_);
    if (parts.makeAgentManager) agentManager_ = parts.makeAgentManager(launchManager_, locator_);
    if (!updater_ || !agentManager_)
        throw std::invalid_argument("the setup needs an updater and an agent manager");
    analytics_ = std::make_unique<hlv::analytics::AnalyticsManager>();

    if (parts.arguments.empty()) {
        launchManager_->Initialize();
    } else {
        std::vector<const char*> argv;
        for (const std::string& argument : parts.arguments) argv.push_back(argument.c_str());
        launchManager_->InitializeFrom(static_cast<int>(argv.size()), argv.data());
    }
    // Has to follow the parsing of the arguments, since it edits the option maps that parsing
    // fills.
    TakeParentPid();
    const bool setupMode = IsSetupMode();
    // A setup that was itself spawned does not look for an update again, unless the update is
    // forced or --mfilurl is given. Outside setup mode those two are the only triggers.
    checkForUpdate = launchManager_->forceUpdate || HasOption("--mfilurl") ||
                     (!launchManager_->spawned && setupMode);
    agentUpdateWanted = setupMode;
    updateClientInSetupMode = setupMode;

    SelectLocale(LocaleFromName(locator_->GetLocale().c_str()));
    LoadErrorTables();
    ConfigureCrashReport(locator_->GetAgentDir(), kOwnBuild);
    // Waits in the slot until MainLoop starts. A restart requested while ThreadMain prepares the
    // folders replaces it, and the environment check is then not run.
    RequestState(STATE_CHECK_ENVIRONMENT);
}

// Blocks until the thread has ended, because its handlers use the members released here. The error
// tables loaded by the constructor are freed last.
Bootstrap::~Bootstrap() {
    JoinThread();
    agentManager_.reset();
    analytics_.reset();
    HLVN_LOG(Log(), kInfo) << "Bootstrapper work completed. Shutting down.";
    FreeErrorTables();
}

// Returns false while an earlier thread has not been joined. The thread holds a plain pointer to
// this object, which therefore has to outlive it.
bool Bootstrap::StartThread() {
    if (thread_) return false;
    return Zelvarn::Thread::Create(&thread_, &ThreadEntry, this, "Bootstrapper", 0);
}

// Clearing the handle makes a second call do nothing, so an explicit join followed by the
// destructor's is fine, and it lets StartThread work again.
void Bootstrap::JoinThread() {
    if (!thread_) return;
    Zelvarn::Thread::Join(thread_);
    Zelvarn::Thread::Release(thread_);
    thread_ = nullptr;
}

bool Bootstrap::IsSetupMode() const {
    return launchManager_->setupMode != 0;
}

bool Bootstrap::IsConversionRun() const {
    return IsConversionMode();
}

// Tells presence only: an option with an empty value counts, and "--SESSION" matches "--session".
bool Bootstrap::HasOption(const char* name) const {
    for (const auto& entry : launchManager_->options)
        if (Zelvarn::String::EqualNoCase(entry.first.c_str(), name)) return true;
    return false;
}

std::string Bootstrap::InitialExecutablePath() const {
    return locator_->GetProcessPath().empty() ? locator_->GetExecutablePath()
                                              : locator_->GetProcessPath();
}

// The parent's pid is for this copy alone: it is neither repeated by a respawn nor passed on
// to the launcher.
void Bootstrap::TakeParentPid() {
    // The iterator advances by hand because erase already returns the next entry. An entry whose
    // value is not positive is removed too, but leaves parentPid_ as it was.
    for (OptionMap* map : {&launchManager_->options, &launchManager_->passThrough}) {
        for (auto it = map->begin(); it != map->end();) {
            if (!Zelvarn::String::EqualNoCase(it->first.c_str(), kParentPidOption)) {
                ++it;
                continue;
            }
            const int32_t pid = ParseDecimalOption(it->second);
            if (pid > 0) parentPid_ = static_cast<uint32_t>(pid);
            it = map->erase(it);
        }
    }
}

// The path is worked out once and kept, so a later change of the setup folder does not move the
// logs.
std::string Bootstrap::GetLogsFolder() {
    if (logsFolder_.empty()) logsFolder_ = JoinPath("Logs", locator_->GetProductSetupFolder());
    return logsFolder_;
}

namespace {

// Running these twice would exit twice, start a second copy or a second launcher.
bool RunsOnce(int32_t state) {
    return state == STATE_EXITING || state == STATE_TRIGGER_RESTART ||
           state == STATE_LAUNCH_CLIENT;
}

}  // namespace

// The latest request wins, as there is one slot and no queue. The counter, not the state's value,
// tells MainLoop that something new was asked, so a handler may request its own state again: the
// count going from 5 to 6 is enough to run it once more.
void Bootstrap::RequestState(int32_t state) {
    // The window asks for the exit once the player closed it; nothing may keep the thread
    // waiting for the agent then.
    if (state == STATE_EXITING && agentManager_) agentManager_->CancelConnect();
    std::lock_guard<std::mutex> lock(requestMutex_);
    if (RunsOnce(state) && (state == requestedState_ || state == currentState_)) return;
    requestedState_ = state;
    ++requestCount_;
}

// The reason is stored before the request, so it is already set when the restart state runs.
void Bootstrap::RequestRestart(int32_t reason) {
    HLVN_LOG(Log(), kDebug) << "Restart triggered with reason: " << RestartReasonName(reason);
    restartReason_ = reason;
    RequestState(STATE_TRIGGER_RESTART);
}

void Bootstrap::ThreadMain() {
    running_.exchange(1);
    HLVN_LOG(Log(), kDebug) << "Bootstrapper thread started";
    try {
        modulePath_.clear();
        platform::System().ExecutablePath(&modulePath_);
        if (modulePath_.size() >= kMaxModulePath) throw BootstrapperException(90, {});

        // The layout may switch the data folder, so it is applied before that folder is created.
        // The log files come last, when the folders they depend on have been dealt with.
        ApplyAppsLayout();
        CreateDataFolder();
        SetUpLogFiles();

        const bool setupMode = IsSetupMode();
        HLVN_LOG(Log(), kInfo) << "Halvane " << (setupMode ? "Setup" : "Launcher") << " "
                               << Locator::GetBuildString() << " started. ";
        HLVN_LOG(Log(), kInfo) << "Running from: " << modulePath_;
        HLVN_LOG(Log(), kInfo) << "Configuration: locale=" << locator_->GetLocale()
                               << " uid=" << locator_->GetUid()
                               << " productCode=" << Settings::GetSetupProductCode()
                               << " productType=" << launchManager_->channelOverride;

        if (IsConversionRun() && !(launchManager_->gamePathGiven && launchManager_->gameGiven)) {
            HLVN_LOG(Log(), kError) << "Superstrapper launched without the proper arguments!";
            throw NativeException(BootstrapperException(16, {}));
        }
        // Lets a command line replay an error. It is thrown before MainLoop, so
        // HandleStateException does not see it and no state runs. An agent error carries its real
        // code in a separate field.
        if (launchManager_->errorCode > 0) {
            HLVN_LOG(Log(), kWarning)
                << "An error code is set via command line argument. Raising that error now";
            if (launchManager_->errorCode == kAgentErrorCode)
                throw AgentException(launchManager_->agentErrorCode, {});
            throw BootstrapperException(launchManager_->errorCode, {});
        }
        if (environment_->IsUserAdmin()) HLVN_LOG(Log(), kInfo) << "Running as admin";

        // Parsed even when --metadata replaces its text, because the session may still have to
        // come from it.
        const EmbeddedDocument document = ParseEmbeddedDocument();
        if (HasOption("--metadata")) {
            embeddedData_ = launchManager_->metadata;
            HLVN_LOG(Log(), kInfo) << "Embedded data found on command line: " << embeddedData_;
        } else {
            embeddedData_ = Base64OfString(document);
            launchManager_->metadata = embeddedData_;
            HLVN_LOG(Log(), kInfo) << "Embedded data found in binary: " << embeddedData_;
        }

        if (HasOption("--session")) {
            sessionHash_ = launchManager_->session;
            HLVN_LOG(Log(), kInfo) << "Session hash found: " << sessionHash_;
        } else {
            InitSessionHash(GetMemberText(document, "session"));
        }
        ReportSessionStart(sessionGenerated_, locator_->GetLocale(), sessionHash_, quiet_,
                           setupMode, Settings::GetSetupProductCode());
        MainLoop();
    } catch (const BootstrapperException& exception) {
        PostExceptionToController(exception);
    } catch (const std::exception& exception) {
        // Exceptions of other standard types reach the controller as error 2000 with their text as
        // the message.
        PostExceptionToController(BootstrapperException(2000, {{"message", exception.what()}}));
    }
    // Cleared before SetFinished, so the flag is already down when the controller learns of the
    // end. Both the normal path and the caught exceptions come through here.
    running_.exchange(0);
    HLVN_LOG(Log(), kDebug) << "Bootstrapper thread completed";
    controller_->SetFinished();
}

// The document's session counts only in setup mode. Whenever the hash is still empty after that, a
// new one is generated and marked as such for the session report.
void Bootstrap::InitSessionHash(const std::string& documentSession) {
    if (IsSetupMode()) sessionHash_ = documentSession;
    if (sessionHash_.empty()) {
        const std::string uuid = environment_->NewUuidString();
        // A 64-bit number has at most 20 decimal digits, so 32 bytes hold it with its terminator.
        char text[32];
        std::snprintf(text, sizeof text, "%" PRIu64,
                      Zelvarn::Fnv1a64NoCase(uuid.data(), uuid.size()));
        sessionHash_ = text;
        sessionGenerated_ = true;
        HLVN_LOG(Log(), kInfo) << "Session hash generated. hash=" << sessionHash_;
    } else {
        HLVN_LOG(Log(), kInfo) << "Session hash extracted from process. hash=" << sessionHash_;
    }
}

// Looks for the apps layout in two places: first a marker within the initial folder's own path,
// confirmed by the agent's database file, then a marker folder beneath the initial folder. A match
// switches the run to quiet and moves the data folder there. An explicit --hlvndir takes
// precedence, so nothing is probed then.
bool Bootstrap::ApplyAppsLayout() {
    if (HasOption("--hlvndir")) return false;
    std::string text = locator_->GetInitialFolder();
    std::replace(text.begin(), text.end(), '\\', '/');
    // 519 bytes is the longest path examined; a longer one means no layout and is not an error.
    if (text.size() >= kLayoutBufferSize) return false;

    bool applies = false;
    std::string folder;
    if (const auto marker = FindAppsLayoutMarker(text)) {
        // Keeps the path through the end of the marker; sizeof counts the terminator, hence the 1
        // taken off. An 8-character marker at offset 10 keeps 10 + 9 - 1 = 18 characters.
        folder = text.substr(0, *marker + sizeof kAppsLayoutMarker - 1);
        applies = Zelvarn::File::IsRegularFile((folder + ".agent.db").c_str());
    }
    if (!applies) {
        folder = JoinPath(kAppsLayoutMarker, text);
        applies = !folder.empty() && Zelvarn::File::IsDirectory(folder.c_str());
    }
    if (!applies) return false;
    quiet_ = true;
    locator_->SetHlvnDir(folder, false);
    SetAnalyticsSession(sessionHash_, quiet_);
    return true;
}

// A plain file in the folder's place is error 14. If creation reports failure, a run that can
// still gain rights requests an elevated restart and returns false without throwing; otherwise it
// is error 15.
bool Bootstrap::CreateDataFolder() {
    const std::string path = locator_->GetHlvnDir();
    if (Zelvarn::File::IsRegularFile(path.c_str()))
        throw BootstrapperException(14, {{"filename", path}});
    if (Zelvarn::File::GetKind(path.c_str()) == Zelvarn::File::kKindMissing &&
        !CreateDirectoryOrThrow(path, true)) {
        // The elevated flag stops a loop: a copy already restarted for elevation gets the error
        // instead of asking again.
        if (!environment_->IsUserAdmin() && environment_->IsElevationPossible() &&
            !launchManager_->elevated) {
            ReportErrorString(SETUP_ERROR_INVISIBLE, "Failed to create Halvane directory", "");
            RequestRestart(RESTART_ELEVATE);
        } else {
            throw BootstrapperException(15, {{"directory", path}});
        }
    }
    return Zelvarn::File::IsDirectory(path.c_str());
}

void Bootstrap::SetUpLogFiles() {
    const std::string logs = GetLogsFolder();
    // Permissions are repaired first because the next steps delete and create at this path. A
    // restart request does not end the method; it takes effect when MainLoop starts.
    if (RepairFolderPermissions(logs, 0)) RequestRestart(RESTART_ELEVATE);
    if (Zelvarn::File::IsRegularFile(logs.c_str())) platform::Files().Unlink(logs.c_str());
    if (Zelvarn::File::GetKind(logs.c_str()) == Zelvarn::File::kKindMissing)
        CreateDirectoryOrThrow(logs, false);
    if (Zelvarn::File::IsDirectory(logs.c_str())) StartRunLog(logs, !IsSetupMode());
}

// True means that elevation is needed, not that the repair worked. False covers both a successful
// repair and a failure that elevation cannot help, which is only logged.
bool Bootstrap::RepairFolderPermissions(const std::string& path, int32_t depth) {
    if (environment_->RepairPermissionsBelow(path, depth, launchManager_->elevated)) return false;
    if (!environment_->IsUserAdmin() && environment_->IsElevationPossible() &&
        !launchManager_->elevated) {
        HLVN_LOG(Log(), kWarning)
            << "Permissions problem detected for path and elevation is required. path=" << path;
        return true;
    }
    HLVN_LOG(Log(), kWarning) << "Failed to repair file/folder permissions: path=" << path;
    return false;
}

// Runs one state per turn until quit, exit or a turn without a new request. The lock is held just
// while the request is copied: handlers call RequestState themselves and would deadlock on the
// mutex if it were still held.
void Bootstrap::MainLoop() {
    HLVN_LOG(Log(), kDebug) << "Entering main loop.";
    for (;;) {
        if (controller_->IsQuitRequested()) return;
        {
            std::lock_guard<std::mutex> lock(requestMutex_);
            // Every handler requests a state before it returns, unless it ended on quit.
            if (handledRequests_ == requestCount_) {
                HLVN_LOG(Log(), kError) << "No state was requested after "
                                        << StateName(currentState_) << ". Leaving the main loop.";
                return;
            }
            // Catches up with the whole count, so of several requests made during one state only
            // the last runs. With 3 handled and two more made, the count is 5, and 5 is stored.
            handledRequests_ = requestCount_;
            currentState_ = requestedState_;
        }
        const char* name = StateName(currentState_);
        SetBootstrapperState(name);
        HLVN_LOG(Log(), kInfo) << "Bootstrapper State: " << name;
        if (currentState_ == STATE_EXITING) return;
        // Relies on these two being the ends of the runnable range in the enum. The throw lies
        // outside the try below, so it ends the run through ThreadMain.
        if (currentState_ < STATE_CHECK_ENVIRONMENT || currentState_ > STATE_TRIGGER_RESTART)
            throw std::runtime_error(std::string("Invalid transition to state: ") + name);
        try {
            RunState(currentState_);
        } catch (const BootstrapperException& exception) {
            // Has to request a follow-up state as any handler does, or the next turn leaves the
            // loop.
            HandleStateException(exception);
        }
    }
}

// Each handler runs to its end on the bootstrapper thread, and what it requested is read only
// afterwards. STATE_EXITING does not get here because MainLoop returns first. A state without a
// case would request nothing, and MainLoop would log that and stop.
void Bootstrap::RunState(int32_t state) {
    switch (state) {
        case STATE_CHECK_ENVIRONMENT:
            return DoCheckEnvironment();
        case STATE_UPDATE_BOOTSTRAPPER:
            return DoUpdateBootstrapper();
        case STATE_EXTRACT_AGENT:
            return DoExtractAgent();
        case STATE_START_AGENT:
            return DoStartAgent();
        case STATE_CHECK_AGENT:
            return DoCheckAgent();
        case STATE_UPDATE_AGENT:
            return DoUpdateAgent();
        case STATE_CHECK_CLIENT:
            return DoCheckClient();
        case STATE_UPDATE_CLIENT:
            return DoUpdateClient();
        case STATE_LAUNCH_CLIENT:
            return DoLaunchClient();
        case STATE_CHECK_UNREGISTERED_CLIENT:
            return DoCheckUnregisteredClient();
        case STATE_INSTALL_CLIENT:
            return DoInstallClient();
        case STATE_TRIGGER_RESTART:
            return DoTriggerRestart();
        default:
            return;
    }
}

}  // namespace Bootstrapper
