/*
 * Turns each event into an operation name plus text arguments and appends it to one list guarded
 * by a mutex. The overrides only convert; Record does the storing, and tests read copies back
 * through Calls. Construction swaps the fake in and keeps what the setter returned, which
 * destruction hands back, so nested fakes must end in reverse order.
 */
#include "support/setup_events_fake.h"

#include <utility>

namespace zvtest {

namespace {
std::string Flag(bool value) {
    return value ? "1" : "0";
}
}  // namespace

// previous_ is declared after the mutex and the list, so both are ready before other code can
// reach this object.
FakeSetupEvents::FakeSetupEvents() : previous_(Bootstrapper::SetSetupEvents(this)) {}

FakeSetupEvents::~FakeSetupEvents() {
    Bootstrapper::SetSetupEvents(previous_);
}

// Returns a copy, so the result stays valid while other threads go on recording.
std::vector<FakeSetupEvents::Call> FakeSetupEvents::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// Matches the exact name, case included; an operation that was never called gives an empty list.
std::vector<FakeSetupEvents::Call> FakeSetupEvents::Calls(std::string_view op) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const Call& call : calls_)
        if (call.op == op) out.push_back(call);
    return out;
}

// Drops the recorded calls only; the fake stays installed and goes on recording.
void FakeSetupEvents::Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

// The arguments are already converted when the lock is taken, so it covers just the append.
void FakeSetupEvents::Record(std::string op, std::vector<std::string> args) {
    std::lock_guard lock(mutex_);
    calls_.push_back(Call{std::move(op), std::move(args)});
}

void FakeSetupEvents::SetAnalyticsSession(std::string_view session, bool igrMode) {
    // The views are copied into strings because the record outlives the caller's buffers.
    Record("SetAnalyticsSession", {std::string(session), Flag(igrMode)});
}

void FakeSetupEvents::ReportSessionStart(bool generated, std::string_view locale,
                                         std::string_view session, bool igrMode, bool setupMode,
                                         std::string_view gameUid) {
    Record("ReportSessionStart", {Flag(generated), std::string(locale), std::string(session),
                                  Flag(igrMode), Flag(setupMode), std::string(gameUid)});
}

void FakeSetupEvents::ReportSessionStop() {
    Record("ReportSessionStop", {});
}

void FakeSetupEvents::ReportInstallReport(std::string_view step, int32_t retailAgentVersion,
                                          int32_t betaAgentVersion) {
    // Step "x" with versions 5 and -1 is recorded as {"x", "5", "-1"}.
    Record("ReportInstallReport", {std::string(step), std::to_string(retailAgentVersion),
                                   std::to_string(betaAgentVersion)});
}

void FakeSetupEvents::ReportSelfPatch(std::string_view manifestUrl, int32_t newVersion) {
    Record("ReportSelfPatch", {std::string(manifestUrl), std::to_string(newVersion)});
}

void FakeSetupEvents::ReportErrorString(int32_t type, std::string_view message,
                                        std::string_view additionalInfo) {
    Record("ReportErrorString",
           {std::to_string(type), std::string(message), std::string(additionalInfo)});
}

void FakeSetupEvents::ReportFormattedError(int32_t code, std::string_view context) {
    // Code and context are kept as passed; no message is formatted here.
    Record("ReportFormattedError", {std::to_string(code), std::string(context)});
}

void FakeSetupEvents::ReportBootstrapperError(int32_t type, std::string_view message,
                                              std::string_view context) {
    Record("ReportBootstrapperError",
           {std::to_string(type), std::string(message), std::string(context)});
}

void FakeSetupEvents::SetBootstrapperState(std::string_view stateName) {
    Record("SetBootstrapperState", {std::string(stateName)});
}

}  // namespace zvtest
