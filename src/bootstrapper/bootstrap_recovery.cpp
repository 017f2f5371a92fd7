/*
 * Decides what follows when a state has thrown: the exception is checked against the free space
 * and the exception count, translated to another code where that changes the cure, and then
 * answered according to the state it came from. A cure is a request for an earlier or a later
 * state, while throwing again from here means that no cure is left. Flags on Bootstrap remember
 * which cures were tried. The cures hand over to each other, from client to agent to setup, so one
 * that did not set its flag would repeat until the exception count ends the run.
 */
#include "bootstrapper/bootstrap.h"
#include "bootstrapper/bootstrap_log.h"
#include "bootstrapper/error_tables.h"
#include "bootstrapper/setup_events.h"
#include "core/error/thread_error.h"
#include "core/file/file.h"
#include "platform/file/win_error.h"

namespace Bootstrapper {

using namespace bootstrap_log;

namespace {

// The per-thread error code of a full disk.
constexpr uint32_t kDiskFullError = 11;

// Both bounds are inclusive, and the agent code counts only when the exception carries
// kAgentErrorCode; a setup code that happens to lie in the range does not match.
bool IsAgentError(const BootstrapperException& exception, int32_t low, int32_t high) {
    return exception.code == kAgentErrorCode && exception.agentCode >= low &&
           exception.agentCode <= high;
}

}  // namespace

bool CreateDirectoryOrThrow(const std::string& path, bool checkDiskFull) {
    // A failed creation still succeeds when the path is already a folder.
    if (Zelvarn::File::CreateDirectory(path.c_str(), false) ||
        Zelvarn::File::IsDirectory(path.c_str()))
        return true;
    // The folder layer records a full disk as the system's error of the failed level.
    const Zelvarn::File::ThreadError* error = Zelvarn::File::GetThreadError();
    const bool diskFull = error->errorCode == kDiskFullError ||
                          error->osError == platform::kErrorDiskFull ||
                          error->osError == platform::kErrorHandleDiskFull;
    // Without checkDiskFull a full disk is reported like other failures, by returning false.
    if (checkDiskFull && diskFull) throw BootstrapperException(12, {});
    return false;
}

void Bootstrap::HandleStateException(const BootstrapperException& exception) {
    HLVN_LOG(Log(), kError) << "Handling exception in state " << StateName(currentState_) << ": "
                            << ExceptionText(exception);
    // A volume whose free space cannot be read is not taken for a full one.
    uint64_t freeBytes = 0;
    // This test comes before the count and the recovery, so with 99,999,999 bytes free even a
    // first failure becomes code 12 and its own code is replaced.
    if (environment_->QueryFreeSpace(locator_->GetHlvnDir(), &freeBytes) &&
        freeBytes < kMinimumFreeSpace)
        throw BootstrapperException(12, {});
    // Nine exceptions may be recovered from; the tenth is thrown on unconverted, with its original
    // code.
    if (++exceptionCount >= kMaximumExceptionCount) {
        ReportErrorString(SETUP_ERROR_INVISIBLE, "Exceeded maximum exception count",
                          BootstrapperErrorCode(exception.code));
        throw exception.Copy();
    }
    std::unique_ptr<BootstrapperException> converted;
    if (ConvertException(exception, &converted) && converted->code != exception.code)
        HLVN_LOG(Log(), kWarning) << "Exception converted to: " << ExceptionText(*converted);
    RecoverFromException(converted ? *converted : exception);
}

bool Bootstrap::ConvertException(const BootstrapperException& exception,
                                 std::unique_ptr<BootstrapperException>* converted) {
    // Agent codes 800 to 810 and 2602 have no recovery: they leave by a throw, so
    // RecoverFromException is not reached. The other matches fill converted and return true, which
    // lets the recovery act on the new code.
    if (IsAgentError(exception, 800, 810)) throw exception.Copy();
    if (IsAgentError(exception, 2602, 2602)) throw BootstrapperException(13, exception.details);
    if (IsAgentError(exception, 2200, 2299)) {
        *converted = std::make_unique<BootstrapperException>(74, ErrorDetails{});
        return true;
    }
    if (IsAgentError(exception, 1, 2)) {
        *converted = std::make_unique<BootstrapperException>(92, ErrorDetails{});
        return true;
    }
    if (exception.code == 75 && !IsSetupMode()) {
        *converted = std::make_unique<BootstrapperException>(77, exception.details);
        return true;
    }
    return false;
}

void Bootstrap::RecoverFromException(const BootstrapperException& exception) {
    // Code 92, which agent codes 1 and 2 are turned into, redoes the agent stage whatever state
    // failed, so it must be tested before the switch.
    if (exception.code == 92) return RedoAgentStage(exception);
    switch (currentState_) {
        case STATE_UPDATE_BOOTSTRAPPER:
        case STATE_EXTRACT_AGENT:
            return RetryBootstrapperUpdate(exception);
        case STATE_UPDATE_AGENT:
            return RecoverAgentUpdate(exception);
        case STATE_CHECK_CLIENT:
            return RedoAgentStage(exception);
        case STATE_UPDATE_CLIENT:
            return RecoverClientUpdate(exception);
        case STATE_LAUNCH_CLIENT:
            return RecoverLaunch(exception);
        case STATE_CHECK_UNREGISTERED_CLIENT:
            // The counter starts at 0 and is tested before it is raised, so four failures go back
            // to the client check and the fifth ends the run.
            if (unregisteredClientRetries <= 3) {
                ++unregisteredClientRetries;
                RequestState(STATE_CHECK_CLIENT);
                return;
            }
            throw exception.Copy();
        default:
            throw exception.Copy();
    }
}

// The last cure of the chain. DoUpdateBootstrapper sets updateChecked before it queries, so this
// path is taken at most once, also when the query itself fails; code 37 is not retried.
void Bootstrap::RetryBootstrapperUpdate(const BootstrapperException& exception) {
    // A newer setup may fix the failure.
    if (!updateChecked && exception.code != 37) {
        checkForUpdate = true;
        RequestState(STATE_UPDATE_BOOTSTRAPPER);
        return;
    }
    throw exception.Copy();
}

// Once DoExtractAgent has recorded an installed agent, another installation is not tried and the
// setup update is next. Otherwise extraction runs again, with verification requested for the
// package if one is installed.
void Bootstrap::RedoAgentStage(const BootstrapperException& exception) {
    if (agentInstalled) return RetryBootstrapperUpdate(exception);
    verifyAgentPackage = true;
    RequestState(STATE_EXTRACT_AGENT);
}

// The first failure is passed over, because the client may still work with the present agent. A
// later call, which also comes from RecoverRepeatedFailure, moves on to the agent stage.
void Bootstrap::RecoverAgentUpdate(const BootstrapperException& exception) {
    if (agentUpdateFailed) return RedoAgentStage(exception);
    HLVN_LOG(Log(), kWarning) << "Failed to update agent. Continuing on.";
    agentUpdateFailed = true;
    RequestState(STATE_CHECK_CLIENT);
}

void Bootstrap::RecoverClientUpdate(const BootstrapperException& exception) {
    if (!clientUpdateFailed) {
        // One failed client update is passed over: the launcher starts without it.
        clientUpdateFailed = true;
        RequestState(STATE_LAUNCH_CLIENT);
        return;
    }
    RecoverRepeatedFailure(exception);
}

void Bootstrap::RecoverRepeatedFailure(const BootstrapperException& exception) {
    if (exception.agentCode == 2300 && currentState_ == STATE_INSTALL_CLIENT)
        throw BootstrapperException(100, {});
    // An agent update is tried once before the heavier cures. If DoExtractAgent already asked for
    // one, the flag is set and this step is skipped.
    if (!agentUpdateWanted) {
        agentUpdateWanted = true;
        RequestState(STATE_UPDATE_AGENT);
        agentManager_->ResetReportedValues();
        return;
    }
    if (agentUpdateFailed) return RecoverAgentUpdate(exception);
    RetryBootstrapperUpdate(exception);
}

void Bootstrap::RecoverLaunch(const BootstrapperException& exception) {
    if (!environment_->IsSecondaryLogonEnabled()) throw BootstrapperException(37, {});
    // A launch that failed before a client update was tried gets one; DoUpdateClient then requests
    // the launch again.
    if (!clientUpdateDone) {
        RequestState(STATE_UPDATE_CLIENT);
        return;
    }
    if (clientUpdateFailed) return RecoverClientUpdate(exception);
    RecoverRepeatedFailure(exception);
}

void Bootstrap::PostExceptionToController(const BootstrapperException& exception) {
    HLVN_LOG(Log(), kError) << "Posting exception to controller: " << ExceptionText(exception);
    ControllerError error;
    // An agent exception without an agent code has no entry of its own to show, so it falls to the
    // setup's catalogue.
    if (exception.code == kAgentErrorCode && exception.agentCode != 0) {
        error.codeText = AgentErrorCode(exception.agentCode);
        error.message = AgentErrorMessage(exception.agentCode, exception.details);
    } else {
        error.codeText = BootstrapperErrorCode(exception.code);
        error.message = BootstrapperErrorMessage(exception.code, exception.details);
    }
    error.messageBox = exception.showAsMessageBox;
    controller_->SetError(error);
}

}  // namespace Bootstrapper
