#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bootstrapper/agent_manager.h"
#include "bootstrapper/exceptions.h"
#include "bootstrapper/gui_controller_interface.h"
#include "bootstrapper/launch_manager.h"
#include "bootstrapper/locator.h"
#include "bootstrapper/setup_environment.h"
#include "bootstrapper/updater.h"

namespace Zelvarn::Thread {
struct ThreadRecord;
}

namespace hlv::analytics {
class AnalyticsManager;
}

// The setup's work side: it owns the objects of the setup flow and walks one state machine,
// on the "Bootstrapper" thread, from the environment check to the launch of the client or a
// restart of the executable. It never touches the window; it reports through the controller.
// Failures inside a state are exceptions; each one is counted, converted and recovered from,
// or ends the run as the controller's error.
namespace Bootstrapper {

enum BootstrapState : int32_t {
    STATE_INVALID_PROGRESS_STATE = -1,
    STATE_CHECK_ENVIRONMENT = 0,
    STATE_UPDATE_BOOTSTRAPPER = 1,
    STATE_EXTRACT_AGENT = 2,
    STATE_START_AGENT = 3,
    STATE_CHECK_AGENT = 4,
    STATE_UPDATE_AGENT = 5,
    STATE_CHECK_CLIENT = 6,
    STATE_UPDATE_CLIENT = 7,
    STATE_LAUNCH_CLIENT = 8,
    STATE_CHECK_UNREGISTERED_CLIENT = 9,
    STATE_INSTALL_CLIENT = 10,
    STATE_TRIGGER_RESTART = 11,
    STATE_EXITING = 12,
};

enum RestartReason : int32_t {
    RESTART_RUN_SETUP = 0,     // the product's installed setup copy
    RESTART_RUN_ORIGINAL = 1,  // the initial executable again
    RESTART_ELEVATE = 2,       // this executable, elevated
};

// Free bytes below which any failure ends the run with code 12.
inline constexpr uint64_t kMinimumFreeSpace = 100'000'000;
// The exception that reaches this count ends the run.
inline constexpr int32_t kMaximumExceptionCount = 10;
// The relaunched original waits this long for its parent to exit before it counts instances.
inline constexpr uint32_t kParentExitWait = 5000;
// The option that names that parent; it is taken off the options, so it goes no further.
inline constexpr char kParentPidOption[] = "--parentpid";

// "STATE_CHECK_ENVIRONMENT" and the rest; "Unknown" for any other value.
const char* StateName(int32_t state);
// "RESTART_RUN_SETUP" and the rest; "Unknown" for any other value.
const char* RestartReasonName(int32_t reason);

// Creates the folder and its parents; true when it is a folder afterwards. With the disk-full
// check, a full disk raises code 12.
bool CreateDirectoryOrThrow(const std::string& path, bool checkDiskFull);

// What the work side is built from. The updater and the agent manager are made by the
// factories once the Locator and the launch manager exist; no environment means the system's.
struct BootstrapParts {
    std::function<std::unique_ptr<Updater>(IGuiController*, std::shared_ptr<Locator>)> makeUpdater;
    std::function<std::unique_ptr<AgentManager>(std::shared_ptr<LaunchManager>,
                                                std::shared_ptr<Locator>)>
        makeAgentManager;
    SetupEnvironment* environment = nullptr;
    // The command line, the program first; empty means this process's own.
    std::vector<std::string> arguments;
};

class Bootstrap {
  public:
    // On the UI thread: reads the options, fixes the locale, binds the error catalogues,
    // configures crash reporting and requests the environment check.
    Bootstrap(IGuiController* controller, BootstrapParts parts);
    ~Bootstrap();
    Bootstrap(const Bootstrap&) = delete;
    Bootstrap& operator=(const Bootstrap&) = delete;

    // Starts the "Bootstrapper" thread on ThreadMain; false when it could not be started.
    bool StartThread();
    // Waits for the thread when one was started.
    void JoinThread();

    // The thread's body: returns when the run has ended.
    void ThreadMain();

    bool IsSetupMode() const;
    // The product setup folder joined with "Logs", computed once.
    std::string GetLogsFolder();
    void RequestRestart(int32_t reason);
    // Any thread. Every request runs the state's handler, also a repeated one for the current
    // state (a recovery retries that way), except for the states that must run once: a
    // repeated request for the exit, the restart or the launch is passed over.
    void RequestState(int32_t state);

    int32_t currentState() const { return currentState_; }
    int32_t requestedState() const {
        std::lock_guard<std::mutex> lock(requestMutex_);
        return requestedState_;
    }
    const std::string& sessionHash() const { return sessionHash_; }
    const std::string& embeddedData() const { return embeddedData_; }
    bool quiet() const { return quiet_; }
    bool IsRunning() const { return running_.load() != 0; }
    LaunchManager& launchManager() { return *launchManager_; }
    Locator& locator() { return *locator_; }

    // Recovery flags, read by the recovery and by tests.
    bool agentInstalled = false;
    bool verifyAgentPackage = false;
    bool agentUpdateFailed = false;
    bool clientUpdateFailed = false;
    bool unregisteredClientChecked = false;
    int32_t unregisteredClientRetries = 0;
    bool updateChecked = false;
    bool checkForUpdate = false;
    bool agentUpdateDone = false;
    bool agentUpdateWanted = false;
    bool clientUpdateDone = false;
    bool updateClientInSetupMode = false;
    int32_t exceptionCount = 0;

  private:
    void MainLoop();
    void RunState(int32_t state);

    bool ApplyAppsLayout();
    bool CreateDataFolder();
    void SetUpLogFiles();
    bool RepairFolderPermissions(const std::string& path, int32_t depth);
    void InitSessionHash(const std::string& documentSession);
    void TakeParentPid();

    void DoCheckEnvironment();
    void DoUpdateBootstrapper();
    void DoExtractAgent();
    void DoStartAgent();
    void DoCheckAgent();
    void DoUpdateAgent();
    void DoCheckClient();
    void DoCheckUnregisteredClient();
    void DoInstallClient();
    void DoUpdateClient();
    void DoLaunchClient();
    void DoTriggerRestart();
    bool RespawnBootstrapper(const std::string& program, bool elevate);

    void HandleStateException(const BootstrapperException& exception);
    bool ConvertException(const BootstrapperException& exception,
                          std::unique_ptr<BootstrapperException>* converted);
    void RecoverFromException(const BootstrapperException& exception);
    void RetryBootstrapperUpdate(const BootstrapperException& exception);
    void RedoAgentStage(const BootstrapperException& exception);
    void RecoverAgentUpdate(const BootstrapperException& exception);
    void RecoverClientUpdate(const BootstrapperException& exception);
    void RecoverRepeatedFailure(const BootstrapperException& exception);
    void RecoverLaunch(const BootstrapperException& exception);
    void PostExceptionToController(const BootstrapperException& exception);

    bool HasOption(const char* name) const;
    std::string InitialExecutablePath() const;
    bool IsConversionRun() const;

    std::shared_ptr<Locator> locator_;
    std::shared_ptr<LaunchManager> launchManager_;
    std::unique_ptr<Updater> updater_;
    std::unique_ptr<AgentManager> agentManager_;
    // The process's analytics: built with the setup, destroyed with it (after its queued
    // uploads, within the drain budget).
    std::unique_ptr<hlv::analytics::AnalyticsManager> analytics_;
    IGuiController* controller_;
    SetupEnvironment* environment_;
    int32_t currentState_ = STATE_INVALID_PROGRESS_STATE;
    // The controller asks for the exit from the UI thread.
    mutable std::mutex requestMutex_;
    int32_t requestedState_ = STATE_INVALID_PROGRESS_STATE;
    // Counts requests, so that a repeated request for the current state runs it again.
    uint64_t requestCount_ = 0;
    uint64_t handledRequests_ = 0;
    int32_t restartReason_ = RESTART_RUN_SETUP;
    std::string logsFolder_;
    std::string sessionHash_;
    bool sessionGenerated_ = false;
    std::string embeddedData_;
    bool quiet_ = false;
    // The parent this copy was relaunched by, to wait for; 0 when none.
    uint32_t parentPid_ = 0;
    std::string modulePath_;
    Zelvarn::Thread::ThreadRecord* thread_ = nullptr;
    std::atomic<uint8_t> running_{0};
};

}  // namespace Bootstrapper
