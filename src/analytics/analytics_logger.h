#pragma once

#include <memory>
#include <string>
#include <vector>

#include "analytics/fields.h"
#include "analytics/sink.h"

namespace hlv::analytics {

// Builds one event as a chain of calls, sent when the logger goes out of scope:
//   AnalyticsLogger().SetSinkType("BI").SetType("BootstrapperSession").AddString({...});
class AnalyticsLogger {
  public:
    AnalyticsLogger();
    ~AnalyticsLogger();
    AnalyticsLogger(const AnalyticsLogger&) = delete;
    AnalyticsLogger& operator=(const AnalyticsLogger&) = delete;

    AnalyticsLogger& SetSinkType(const std::string& name);
    AnalyticsLogger& SetType(const std::string& name);
    AnalyticsLogger& AddString(const AnalyticsStringField& field);
    AnalyticsLogger& AddInt32(const AnalyticsInt32Field& field);
    AnalyticsLogger& AddBool(const AnalyticsBoolField& field);
    AnalyticsLogger& AddTimestamp(const AnalyticsTimestampField& field);
    AnalyticsLogger& AddSession(const AnalyticsSessionRecord& session);
    AnalyticsLogger& AddCustomVariables(const AnalyticsCustomVariables& variables);
    // The first sink added replaces the default sinks (which send what they have first).
    AnalyticsLogger& AddSink(std::shared_ptr<Sink> sink);

  private:
    template <typename F>
    AnalyticsLogger& ForEach(F&& f);

    bool defaultSinks_ = true;
    std::vector<std::shared_ptr<Sink>> sinks_;
};

}  // namespace hlv::analytics
