#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "analytics/fields.h"
#include "bootstrapper/setup_events.h"

namespace hlv::analytics {

// The setup's own events (session start and stop, install reports, self-update, errors), each
// built as one message and queued for upload on the caller's thread. One session state is
// shared by the "Bootstrapper" thread and the UI thread, under one lock.
class SetupEvents : public Bootstrapper::ISetupEvents {
  public:
    void SetAnalyticsSession(std::string_view session, bool igrMode) override;
    void ReportSessionStart(bool generated, std::string_view locale, std::string_view session,
                            bool igrMode, bool setupMode, std::string_view gameUid) override;
    void ReportSessionStop() override;
    void ReportInstallReport(std::string_view step, int32_t retailAgentVersion,
                             int32_t betaAgentVersion) override;
    void ReportSelfPatch(std::string_view manifestUrl, int32_t newVersion) override;
    void ReportErrorString(int32_t type, std::string_view message,
                           std::string_view additionalInfo) override;
    void ReportFormattedError(int32_t code, std::string_view context) override;
    void ReportBootstrapperError(int32_t type, std::string_view message,
                                 std::string_view context) override;
    void SetBootstrapperState(std::string_view stateName) override;

    // What the session state holds now.
    AnalyticsSessionRecord Session();
    std::string LastStep();

  private:
    void SetSessionLocked(std::string_view session, bool igrMode);
    // "conversion", "setup" or "launcher", "-" and the action.
    std::string SessionStepLocked(std::string_view action) const;
    void SendSessionEvent(std::string_view action);
    void SetLastStep(std::string step);

    std::mutex lock_;
    AnalyticsSessionRecord session_;
    std::string gameUid_;
    bool setupMode_ = false;
    std::string lastStep_;
    std::string bootstrapperState_;
};

// The process's events, installed behind the setup's event calls at start-up.
SetupEvents& ProcessSetupEvents();

// The session text as an unsigned decimal number (white space skipped, reading stops at the
// first non-digit); all ones when no number can be read.
uint64_t ParseSessionId(std::string_view text);

// Microseconds since 1970-01-01 00:00:00 UTC from the system clock; 0 before 1970 or for a
// clock value that is not a time.
uint64_t TimestampNow();

// "bootstrapper error-impression", "... error-click-through", "... error-invisible".
const char* ErrorTypeText(int32_t type);

}  // namespace hlv::analytics
