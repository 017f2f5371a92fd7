/*
 * Holds the work of each state: a handler does its step through the agent manager, the updater or
 * the environment and then requests the next state or a restart, or throws to hand over to the
 * recovery. The usual path runs from the environment check through the setup and agent stages to
 * the client check, then by way of registration, installation or update to the launch and the
 * exit. A handler that sees a quit returns without a request. Flags such as updateChecked and
 * clientUpdateDone are set before the call that may fail, so a state entered again does not repeat
 * that work. Restarts meet in DoTriggerRestart, which builds the options for the next copy.
 */
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "bootstrapper/bootstrap.h"
#include "bootstrapper/bootstrap_log.h"
#include "bootstrapper/conversion_mode.h"
#include "bootstrapper/path_probe.h"
#include "bootstrapper/regions.h"
#include "bootstrapper/settings.h"
#include "bootstrapper/setup_events.h"
#include "core/process/launch_process.h"
#include "core/string/compare.h"
#include "core/string/path.h"
#include "platform/file/file_api.h"

namespace Bootstrapper {

using namespace bootstrap_log;

namespace {

// Passed as the wait between two looks at the client's record in DoCheckClient. The quit request
// is tested once per round, so a longer wait also delays the reaction to a quit.
constexpr uint32_t kClientPollMilliseconds = 100;

// Takes its own copy to shorten: "/opt/setup//" gives "/opt/setup", and a bare "/" gives an empty
// string.
std::string WithoutTrailingSeparators(std::string folder) {
    while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    return folder;
}

// Compares text only, so "/opt/Setup/" equals "/opt/setup", but links and relative parts are not
// resolved. DoTriggerRestart also uses it for the paths of two executables.
bool SameFolder(const std::string& a, const std::string& b) {
    return Zelvarn::String::EqualNoCase(WithoutTrailingSeparators(a).c_str(),
                                        WithoutTrailingSeparators(b).c_str());
}

std::string Lower(std::string text) {
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // a plain char above 127 can have.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A program that a user other than its owner could have replaced is never started.
bool IsWritableByOthers(const std::string& path) {
    platform::FileStatus status;
    if (platform::Files().StatPath(path.c_str(), true, &status) != 0) return false;
    // Either write bit is enough: mode 0775 is refused through the group bit, while 0755 passes.
    return (status.mode & (S_IWGRP | S_IWOTH)) != 0;
}

}  // namespace

void Bootstrap::DoCheckEnvironment() {
    // Only a first copy in setup mode looks for other instances. A spawned or elevated copy may
    // still overlap with the one that started it, and would shut itself down if it counted that
    // one.
    if (!launchManager_->spawned && !launchManager_->elevated && IsSetupMode() &&
        !IsConversionMode()) {
        // A copy relaunched by its parent must not count the parent while it exits.
        if (parentPid_ != 0 && !environment_->WaitForProcessExit(parentPid_, kParentExitWait))
            HLVN_LOG(Log(), kWarning)
                << "The parent bootstrapper is still running. pid=" << parentPid_;
        uint32_t count = 0;
        const std::string name = Zelvarn::String::FindFileName(modulePath_.c_str());
        // A count that cannot be made is treated like a second instance: the run ends, without an
        // error of its own.
        if (!environment_->CountProcessesNamed(name, &count)) {
            HLVN_LOG(Log(), kError) << "Failed to check if another instance of bootstrapper is "
                                       "running. Shutting down...";
            RequestState(STATE_EXITING);
            return;
        }
        // One counted process ends the run, so the count must leave out this process. Quiet runs
        // exit silently; others show code 11.
        if (count > 0) {
            HLVN_LOG(Log(), kWarning)
                << "Another instance of bootstrapper is running. Shutting down...";
            RequestState(STATE_EXITING);
            if (!quiet_) throw BootstrapperException(11, {});
            return;
        }
    }

    bool needsElevation = false;
    // The first folder that reports a need for elevation settles the matter, since one elevated
    // restart serves the whole list.
    for (const auto& [folder, depth] : locator_->GetPermissionCheckFolders()) {
        HLVN_LOG(Log(), kDebug) << "Checking permissions on path: " << folder << " depth=" << depth;
        if (RepairFolderPermissions(folder, depth)) {
            needsElevation = true;
            break;
        }
    }
    // An unspawned setup run needs an administrator even when the folders are in order. An
    // administrator passes this test but is still restarted below when a folder asked for
    // elevation.
    if (!launchManager_->spawned && IsSetupMode()) {
        if (environment_->IsUserAdmin()) {
            HLVN_LOG(Log(), kDebug)
                << "Elevation is unnecessary. The current user is an administrator.";
        } else {
            RequestRestart(RESTART_ELEVATE);
            return;
        }
    }
    if (needsElevation)
        RequestRestart(RESTART_ELEVATE);
    else
        RequestState(STATE_UPDATE_BOOTSTRAPPER);
}

void Bootstrap::DoUpdateBootstrapper() {
    bool replaceFailed = false;
    if (checkForUpdate) {
        // Set before the query, so that a failing query ends in RetryBootstrapperUpdate instead of
        // being asked for again. DoExtractAgent reads it too, to reuse this answer.
        updateChecked = true;
        HLVN_LOG(Log(), kDebug) << "Checking patch service for bootstrapper updates.";
        updater_->QueryPatchService(launchManager_->setupManifestUrl,
                                    launchManager_->latestSetupBuild);
        if (updater_->IsBootstrapperUpdateAvailable()) {
            // The installed setup cannot be replaced while it is the running program, so the
            // initial executable takes over and does the replacement.
            if (SameFolder(locator_->GetExecutableFolder(), locator_->GetProductSetupFolder())) {
                HLVN_LOG(Log(), kInfo) << "We need to patch the version that is running. "
                                          "Restarting from another location...";
                RequestRestart(RESTART_RUN_ORIGINAL);
                return;
            }
            if (updater_->ReplaceSetup()) {
                // Prefilled with -1, so a version the read leaves untouched is reported as build
                // -1.
                std::array<int32_t, 4> version{-1, -1, -1, -1};
                environment_->ReadFileVersion(locator_->GetProductSetupExe(), &version);
                ReportSelfPatch(updater_->GetSetupManifestUrl(), version[3]);
                launchManager_->ClearForceUpdate();
            } else {
                // A quit ends the run; otherwise this copy goes on, and the newer build the
                // patch service offers is no reason to start the installed one.
                if (controller_->IsQuitRequested()) return;
                HLVN_LOG(Log(), kWarning)
                    << "The setup was not replaced. Continuing with this copy.";
                replaceFailed = true;
            }
        } else {
            HLVN_LOG(Log(), kInfo) << "We are currently up to date.";
        }
    }
    if (IsSetupMode()) {
        int32_t newest = updater_->GetInstalledSetupBuild();
        // After a failed replacement only the installed build counts. If this copy is build 5, the
        // installed one 5 and the offered one 7, newest stays 5 and the run goes on; after a
        // successful replacement it is 7 and the installed setup is started.
        if (!replaceFailed) newest = std::max(newest, updater_->GetLatestSetupBuild());
        if (newest > kOwnBuild) {
            RequestRestart(RESTART_RUN_SETUP);
            return;
        }
    }
    RequestState(STATE_EXTRACT_AGENT);
}

void Bootstrap::DoExtractAgent() {
    std::array<int32_t, 4> version{};
    // Both signs must agree: a readable program file and an installed version other than 0. A file
    // left behind without a version is downloaded again.
    const bool present = environment_->ReadFileVersion(locator_->GetAgentExePath(), &version) &&
                         locator_->GetInstalledAgentVersion(-1) != 0;
    bool download = false;
    if (!present) {
        HLVN_LOG(Log(), kInfo) << "Agent is missing. Will download Agent.";
        download = true;
    } else if (IsSetupMode() && updater_->IsAgentOutdated()) {
        HLVN_LOG(Log(), kInfo)
            << "The installed agent is older than the one remotely available. Will download Agent.";
        download = true;
    }
    if (download) {
        // The setup stage may already have queried the patch service in this run; then its answer
        // is used.
        if (!updateChecked) {
            HLVN_LOG(Log(), kDebug) << "Checking patch service for agent updates.";
            updater_->QueryPatchService(launchManager_->setupManifestUrl,
                                        launchManager_->latestSetupBuild);
        }
        // The result steers RedoAgentStage: true closes the way to a further installation. The
        // flag after it makes DoUpdateAgent run an update on the new agent.
        agentInstalled = updater_->InstallAgent(verifyAgentPackage);
        agentUpdateWanted = true;
    }
    // The repair is tried first, whoever the user is. A failure leads to a restart only where
    // elevation could still help; an administrator or an elevated copy carries on, which keeps the
    // restart from repeating.
    if (!environment_->RepairAgentDebuggerOption() && !environment_->IsUserAdmin() &&
        !launchManager_->elevated) {
        HLVN_LOG(Log(), kInfo)
            << "Elevation required: Restarting to fix Image File Execution options.";
        RequestRestart(RESTART_ELEVATE);
        return;
    }
    RequestState(STATE_START_AGENT);
}

void Bootstrap::DoStartAgent() {
    // The state has no cure of its own in RecoverFromException: a failure here ends the run unless
    // it is, or is converted to, code 92.
    agentManager_->StartAgent(launchManager_->transport, sessionHash_);
    RequestState(STATE_CHECK_AGENT);
}

void Bootstrap::DoCheckAgent() {
    // Requested first as the normal outcome; the exit requested below replaces it, since a single
    // requested state is kept.
    RequestState(STATE_UPDATE_AGENT);
    const std::string agentUser = agentManager_->GetAgentUserId();
    // An agent that names no user is not known to be ours.
    if (agentUser.empty() || !Zelvarn::String::EqualNoCase(
                                 agentUser.c_str(), environment_->GetProcessUserSid().c_str())) {
        HLVN_LOG(Log(), kWarning) << "Agent is running as another user. We can't safely perform "
                                     "work with agent. Shutting down...";
        RequestState(STATE_EXITING);
        if (!quiet_) throw BootstrapperException(10, {});
    }
}

void Bootstrap::DoUpdateAgent() {
    if (agentUpdateWanted && !agentUpdateDone) {
        // Marked before the call, so a failed update is not started again when the recovery or a
        // later pass comes through this state; it then goes straight to the client check.
        agentUpdateDone = true;
        agentManager_->UpdateAgent(controller_);
    }
    RequestState(STATE_CHECK_CLIENT);
}

void Bootstrap::DoCheckClient() {
    std::optional<ClientGameState> game = agentManager_->GetClientGame();
    // Waits until the agent's record has been applied and no registration is pending, since a
    // decision on an earlier state could install a client that is about to appear. An empty result
    // ends the loop and counts as not found.
    while (game) {
        if (controller_->IsQuitRequested()) return;
        if (game->recordApplied && !game->registerPending) break;
        if (agentManager_->WaitForWakeUp(kClientPollMilliseconds)) agentManager_->TrackFatalError();
        game = agentManager_->GetClientGame();
    }
    if (game && game->found) {
        // Work already under way at the agent goes first, and an installation before a launch.
        // Only an idle client follows updateClientInSetupMode.
        if (agentManager_->HasPendingInstall()) {
            HLVN_LOG(Log(), kDebug)
                << "An update is in progress. Transitioning to update state to track the update.";
            RequestState(STATE_UPDATE_CLIENT);
        } else if (agentManager_->HasPendingLaunch()) {
            RequestState(STATE_LAUNCH_CLIENT);
        } else {
            RequestState(updateClientInSetupMode ? STATE_UPDATE_CLIENT : STATE_LAUNCH_CLIENT);
        }
        return;
    }
    // The first miss tries to register an existing client and comes back here; a second miss finds
    // the flag set and installs one.
    RequestState(unregisteredClientChecked ? STATE_INSTALL_CLIENT
                                           : STATE_CHECK_UNREGISTERED_CLIENT);
}

void Bootstrap::DoCheckUnregisteredClient() {
    std::string folder;
    // A folder is chosen only outside setup mode: the given client folder or the payload folder
    // for a quiet run, the initial folder for the tool. In the remaining cases it stays empty and
    // registration goes by product code.
    if (!IsSetupMode()) {
        if (quiet_) {
            folder = launchManager_->clientFolder;
            if (folder.empty()) folder = JoinPath(kLauncherPayloadFolder, locator_->GetHlvnDir());
        } else if (Settings::Get().isVelmoraTool) {
            folder = locator_->GetInitialFolder();
        }
    }
    if (!folder.empty())
        agentManager_->RegisterLauncherFolder(controller_, folder);
    else
        agentManager_->RegisterLauncherInstructions(controller_, Settings::Get().clientProductCode);
    // Set only after the registration has returned. If it throws, the flag stays false, and the
    // client check that the recovery requests can lead back here.
    unregisteredClientChecked = true;
    RequestState(STATE_CHECK_CLIENT);
}

void Bootstrap::DoInstallClient() {
    const std::string locale = locator_->GetLocale();
    const std::string region = Lower(RegionForLocale(locale));
    std::string archive;
    // The archive path stays empty unless the archive carries a launcher payload, so
    // InstallLauncher gets a local source only when there is one.
    if (locator_->SetupArchiveHasLauncherPayload()) archive = locator_->GetSetupArchivePath();
    agentManager_->InstallLauncher(controller_, locator_->GetPatchUrl(),
                                   Settings::Get().clientProductCode, locale, region, quiet_,
                                   archive);
    RequestState(STATE_UPDATE_CLIENT);
}

void Bootstrap::DoUpdateClient() {
    // RecoverLaunch reads this flag to decide whether an update is still worth trying. It is set
    // before the call, so a failed update counts as done.
    if (!clientUpdateDone) {
        clientUpdateDone = true;
        agentManager_->UpdateClient(controller_);
    } else {
        HLVN_LOG(Log(), kDebug) << "Already updated client. Skipping update";
    }
    RequestState(STATE_LAUNCH_CLIENT);
}

void Bootstrap::DoLaunchClient() {
    controller_->SetProgress(ZONE_DONE, 0.0f);
    // A plain setup run finishes through InstallClient; launcher and conversion runs start the
    // client. The progress reaches 1 only if that call returns, so a failure leaves it at 0.
    if (IsSetupMode() && !IsConversionMode())
        agentManager_->InstallClient();
    else
        agentManager_->LaunchClient();
    controller_->SetProgress(ZONE_DONE, 1.0f);
    RequestState(STATE_EXITING);
}

void Bootstrap::DoTriggerRestart() {
    if (locator_->IsDiscInstall() && locator_->GetDownloadInstallFlag() == 0) {
        launchManager_->SetArg(Option::kTomePath, locator_->GetTomePath());
        launchManager_->SetArg(Option::kMediaDir, locator_->GetDiscFolder());
    }
    // The session and the embedded data travel on the command line, so that the next copy
    // continues with them; empty values are left out.
    if (!sessionHash_.empty()) launchManager_->SetArg(Option::kSession, sessionHash_);
    if (!embeddedData_.empty()) launchManager_->SetArg(Option::kMetadata, embeddedData_);

    std::string program;
    bool elevate = false;
    switch (restartReason_) {
        case RESTART_RUN_SETUP:
            program = locator_->GetProductSetupExe();
            // A copy that would start itself again for the same update would never end.
            if (SameFolder(program, modulePath_)) {
                HLVN_LOG(Log(), kError)
                    << "Refusing to restart into the running setup again. path=" << program;
                throw BootstrapperException(91, {});
            }
            launchManager_->SetArg(Option::kProcessPath, InitialExecutablePath());
            launchManager_->SetArg(Option::kLocale, locator_->GetLocale());
            break;
        case RESTART_RUN_ORIGINAL: {
            const int32_t build = updater_->GetLatestSetupBuild();
            // Stops a restart loop: a copy started with --latestversion 120 that is offered build
            // 120 again ends with code 91, while an offer of 121 may restart once more.
            if (HasOption("--latestversion") && launchManager_->latestSetupBuild == build) {
                HLVN_LOG(Log(), kError)
                    << "Already restarted for setup build " << build << ". Not restarting again.";
                throw BootstrapperException(91, {});
            }
            program = InitialExecutablePath();
            launchManager_->SetArg(Option::kMfilUrl, updater_->GetSetupManifestUrl());
            launchManager_->SetArg(Option::kLatestVersion, std::to_string(build));
            // The next copy waits for this process in DoCheckEnvironment before it counts
            // instances; without the id it could take its exiting parent for a second one.
            launchManager_->options[kParentPidOption] =
                std::to_string(environment_->CurrentProcessId());
            break;
        }
        case RESTART_ELEVATE:
            // Elevation is asked for once. A copy that is already elevated, or cannot be, falls
            // through to the errors, where a disabled secondary logon is named first as the more
            // exact cause.
            if (!launchManager_->elevated && environment_->IsElevationPossible()) {
                controller_->SetElevationRestartPending();
                program = locator_->GetExecutablePath();
                elevate = true;
                break;
            }
            if (!environment_->IsSecondaryLogonEnabled()) throw BootstrapperException(37, {});
            if (Settings::Get().isVelmoraTool) throw BootstrapperException(36, {});
            throw BootstrapperException(35, {});
        default:
            throw std::runtime_error("Invalid restart reason");
    }
    // The exit is requested only after the new copy has started, so a failed start still reaches
    // the user as code 37 or 91.
    if (RespawnBootstrapper(program, elevate)) {
        RequestState(STATE_EXITING);
        return;
    }
    if (elevate && !environment_->IsSecondaryLogonEnabled()) throw BootstrapperException(37, {});
    throw BootstrapperException(91, {});
}

bool Bootstrap::RespawnBootstrapper(const std::string& program, bool elevate) {
    Zelvarn::System::LaunchOptions options;
    options.mode =
        elevate ? Zelvarn::System::LaunchMode::kRunAs : Zelvarn::System::LaunchMode::kOpen;
    // These options must be set before the loop below, which turns the stored options into the
    // arguments; the options this copy already holds are passed on as well.
    if (elevate) launchManager_->SetArg(Option::kElevated, "");
    launchManager_->SetArg(Option::kMode, IsSetupMode() ? "setup" : "launcher");
    for (const auto& [name, value] : launchManager_->options)
        LaunchManager::BuildArgumentList(options.arguments, name, value);
    HLVN_LOG(Log(), kInfo) << "Respawning bootstrapper: path=" << program << " elevate=" << elevate
                           << " arguments=" << FormatArgumentList(options.arguments);
    if (IsWritableByOthers(program)) {
        HLVN_LOG(Log(), kError) << "Refusing to start a program that others can write. path="
                                << program;
        // DoTriggerRestart treats this refusal like a failed start.
        return false;
    }
    return Zelvarn::System::LaunchProcess(options, program.c_str());
}

}  // namespace Bootstrapper
