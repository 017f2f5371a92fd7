#pragma once

// The setup's own analytics events, called by the setup flow and the window controller on their
// own threads. The analytics layer implements ISetupEvents and installs it with SetSetupEvents;
// until then every event goes nowhere. Tests install zvtest::FakeSetupEvents.

#include <cstdint>
#include <string_view>

namespace Bootstrapper {

// The error event's kinds.
enum SetupErrorType : int32_t {
    SETUP_ERROR_IMPRESSION = 0,     // the error screen was shown
    SETUP_ERROR_CLICK_THROUGH = 1,  // the user followed the error's help link
    SETUP_ERROR_INVISIBLE = 2,      // an error the user does not see
};

// A version of -1 leaves its field out of the install report.
inline constexpr int32_t kNoAgentVersion = -1;

class ISetupEvents {
  public:
    virtual ~ISetupEvents() = default;

    virtual void SetAnalyticsSession(std::string_view session, bool igrMode) = 0;
    virtual void ReportSessionStart(bool generated, std::string_view locale,
                                    std::string_view session, bool igrMode, bool setupMode,
                                    std::string_view gameUid) = 0;
    virtual void ReportSessionStop() = 0;
    virtual void ReportInstallReport(std::string_view step, int32_t retailAgentVersion,
                                     int32_t betaAgentVersion) = 0;
    virtual void ReportSelfPatch(std::string_view manifestUrl, int32_t newVersion) = 0;
    virtual void ReportErrorString(int32_t type, std::string_view message,
                                   std::string_view additionalInfo) = 0;
    virtual void ReportFormattedError(int32_t code, std::string_view context) = 0;
    virtual void ReportBootstrapperError(int32_t type, std::string_view message,
                                         std::string_view context) = 0;
    // The state machine's current STATE_* name, carried by later error events.
    virtual void SetBootstrapperState(std::string_view stateName) = 0;
};

// Installs the events' implementation; null restores the one that sends nothing. Returns the
// previous one. The caller keeps the object alive while it is installed.
ISetupEvents* SetSetupEvents(ISetupEvents* events);
ISetupEvents& GetSetupEvents();

// The calls the setup makes; each forwards to the installed implementation.
void SetAnalyticsSession(std::string_view session, bool igrMode);
void ReportSessionStart(bool generated, std::string_view locale, std::string_view session,
                        bool igrMode, bool setupMode, std::string_view gameUid);
void ReportSessionStop();
void ReportInstallReport(std::string_view step, int32_t retailAgentVersion,
                         int32_t betaAgentVersion);
void ReportSelfPatch(std::string_view manifestUrl, int32_t newVersion);
void ReportErrorString(int32_t type, std::string_view message, std::string_view additionalInfo);
void ReportFormattedError(int32_t code, std::string_view context);
void ReportBootstrapperError(int32_t type, std::string_view message, std::string_view context);
void SetBootstrapperState(std::string_view stateName);

}  // namespace Bootstrapper
