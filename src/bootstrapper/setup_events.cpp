/*
 * Routes the setup's analytics events to whichever implementation is installed. The free functions
 * fetch the current one through GetSetupEvents and pass their arguments on unchanged. A silent
 * implementation stands in while nothing is installed, so the pointer is never null and callers
 * need no check.
 */
#include "bootstrapper/setup_events.h"

#include <atomic>

namespace Bootstrapper {

namespace {

class SilentSetupEvents final : public ISetupEvents {
  public:
    void SetAnalyticsSession(std::string_view, bool) override {}
    void ReportSessionStart(bool, std::string_view, std::string_view, bool, bool,
                            std::string_view) override {}
    void ReportSessionStop() override {}
    void ReportInstallReport(std::string_view, int32_t, int32_t) override {}
    void ReportSelfPatch(std::string_view, int32_t) override {}
    void ReportErrorString(int32_t, std::string_view, std::string_view) override {}
    void ReportFormattedError(int32_t, std::string_view) override {}
    void ReportBootstrapperError(int32_t, std::string_view, std::string_view) override {}
    void SetBootstrapperState(std::string_view) override {}
};

SilentSetupEvents g_silent;
// Events come from the "Bootstrapper" thread and the UI thread.
std::atomic<ISetupEvents*> g_events{&g_silent};

}  // namespace

ISetupEvents* SetSetupEvents(ISetupEvents* events) {
    // The exchange is one atomic step, so two threads installing at once each get back a different
    // predecessor.
    ISetupEvents* previous = g_events.exchange(events ? events : &g_silent);
    // The silent object is reported as null, which keeps it private and lets a caller hand the
    // result straight back to restore the earlier state.
    return previous == &g_silent ? nullptr : previous;
}

// The pointer is loaded anew for each event, so a swap takes effect from the next one. A swap does
// not wait for a call already running on another thread, so the old object must outlive that call.
ISetupEvents& GetSetupEvents() {
    return *g_events.load();
}

void SetAnalyticsSession(std::string_view session, bool igrMode) {
    GetSetupEvents().SetAnalyticsSession(session, igrMode);
}

void ReportSessionStart(bool generated, std::string_view locale, std::string_view session,
                        bool igrMode, bool setupMode, std::string_view gameUid) {
    GetSetupEvents().ReportSessionStart(generated, locale, session, igrMode, setupMode, gameUid);
}

void ReportSessionStop() {
    GetSetupEvents().ReportSessionStop();
}

void ReportInstallReport(std::string_view step, int32_t retailAgentVersion,
                         int32_t betaAgentVersion) {
    GetSetupEvents().ReportInstallReport(step, retailAgentVersion, betaAgentVersion);
}

void ReportSelfPatch(std::string_view manifestUrl, int32_t newVersion) {
    GetSetupEvents().ReportSelfPatch(manifestUrl, newVersion);
}

void ReportErrorString(int32_t type, std::string_view message, std::string_view additionalInfo) {
    GetSetupEvents().ReportErrorString(type, message, additionalInfo);
}

void ReportFormattedError(int32_t code, std::string_view context) {
    GetSetupEvents().ReportFormattedError(code, context);
}

void ReportBootstrapperError(int32_t type, std::string_view message, std::string_view context) {
    GetSetupEvents().ReportBootstrapperError(type, message, context);
}

void SetBootstrapperState(std::string_view stateName) {
    GetSetupEvents().SetBootstrapperState(stateName);
}

}  // namespace Bootstrapper
