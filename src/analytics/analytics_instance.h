#pragma once

#include "analytics/fields.h"

namespace hlv::analytics {

class RequestProcessor;
class SinkRegistry;

// The process's registered manager as events see it.
struct AnalyticsInstance {
    RequestProcessor* processor = nullptr;    // not owned
    const SinkRegistry* sinkTypes = nullptr;  // not owned
    SinkOptions options;
};

// Null before the manager is built and after it is destroyed.
const AnalyticsInstance* RegisteredInstance();

}  // namespace hlv::analytics
