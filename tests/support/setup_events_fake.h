#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bootstrapper/setup_events.h"

namespace zvtest {

// Records every setup event in call order. While it lives it is the installed implementation;
// the previous one is restored when it goes. Safe to call from several threads.
class FakeSetupEvents : public Bootstrapper::ISetupEvents {
  public:
    // One call: the operation's name and its arguments as text, in the order of the signature
    // (numbers in decimal, flags as "1" or "0").
    struct Call {
        std::string op;
        std::vector<std::string> args;
        bool operator==(const Call&) const = default;
    };

    FakeSetupEvents();
    ~FakeSetupEvents() override;
    FakeSetupEvents(const FakeSetupEvents&) = delete;
    FakeSetupEvents& operator=(const FakeSetupEvents&) = delete;

    std::vector<Call> Calls() const;
    // The calls of one operation only.
    std::vector<Call> Calls(std::string_view op) const;
    void Clear();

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

  private:
    void Record(std::string op, std::vector<std::string> args);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    Bootstrapper::ISetupEvents* previous_ = nullptr;
};

}  // namespace zvtest
