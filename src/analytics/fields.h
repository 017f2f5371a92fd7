#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// What an event is made of: typed, named fields, and the options a sink sends with.
namespace hlv::analytics {

struct SinkOptions {
    bool enabled = false;       // a sink sends only while this is set
    bool logPacket = false;     // the "request sent" line carries the message's text
    bool wantResponse = false;  // the upload logs the HTTP result
};

struct AnalyticsStringField {
    std::string name;
    std::string value;
};

struct AnalyticsInt32Field {
    std::string name;
    int32_t value = 0;
};

struct AnalyticsBoolField {
    std::string name;
    bool value = false;
};

// Microseconds since 1970-01-01 00:00:00 UTC.
struct AnalyticsTimestampField {
    std::string name;
    uint64_t value = 0;
};

struct AnalyticsCustomVariables {
    std::string name = "custom_variables";
    std::vector<std::pair<std::string, std::string>> values;
};

// The run's session as events carry it; sinks read only the id.
struct AnalyticsSessionRecord {
    bool isIgrMode = false;
    uint64_t sessionId = UINT64_MAX;
    std::string gameLocale;
};

}  // namespace hlv::analytics
