#pragma once

#include <string>

#include "analytics/fields.h"

namespace hlv::analytics {

class RequestProcessor;

// An event's destination. Every operation of the base does nothing, so a sink overrides only
// the fields it takes.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual void SetOptions(const SinkOptions& /*options*/) {}
    virtual void SetType(const std::string& /*type*/) {}
    virtual void AddInt32(const AnalyticsInt32Field& /*field*/) {}
    virtual void AddTimestamp(const AnalyticsTimestampField& /*field*/) {}
    virtual void AddBool(const AnalyticsBoolField& /*field*/) {}
    virtual void AddString(const AnalyticsStringField& /*field*/) {}
    virtual void AddCustomVariables(const AnalyticsCustomVariables& /*variables*/) {}
    virtual void AddSession(const AnalyticsSessionRecord& /*session*/) {}
    virtual void Send(RequestProcessor& /*processor*/) {}
};

}  // namespace hlv::analytics
