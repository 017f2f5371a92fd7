#pragma once

#include <memory>

#include "analytics/sink.h"
#include "analytics/sink_registry.h"

namespace hlv::analytics {

// The sink of type "BI": picks the message sink by the event's type and passes the fields on.
class SinkBI : public Sink {
  public:
    explicit SinkBI(std::shared_ptr<const SinkRegistry> messageTypes)
        : messageTypes_(std::move(messageTypes)) {}

    void SetOptions(const SinkOptions& options) override { options_ = options; }
    void SetType(const std::string& type) override;
    void AddInt32(const AnalyticsInt32Field& field) override;
    void AddTimestamp(const AnalyticsTimestampField& field) override;
    void AddBool(const AnalyticsBoolField& field) override;
    void AddString(const AnalyticsStringField& field) override;
    // No message has custom variables.
    void AddCustomVariables(const AnalyticsCustomVariables&) override {}
    void AddSession(const AnalyticsSessionRecord& session) override;
    // Only while enabled and with a message sink selected.
    void Send(RequestProcessor& processor) override;

    const std::shared_ptr<Sink>& selected() const { return selected_; }

  private:
    std::shared_ptr<Sink> selected_;
    SinkOptions options_{true, false, false};
    std::shared_ptr<const SinkRegistry> messageTypes_;
};

}  // namespace hlv::analytics
