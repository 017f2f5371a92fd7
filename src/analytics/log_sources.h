#pragma once

#include "log/source.h"

namespace hlv::analytics {

// "Analytics": events, sinks and requests.
const hlvn::log::Source& AnalyticsSource();
// "AnalyticsEventProcessor": the upload thread.
const hlvn::log::Source& AnalyticsEventProcessorSource();

}  // namespace hlv::analytics
