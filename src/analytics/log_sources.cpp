/*
 * Each accessor builds its log source on the first call, once even across threads, and returns
 * that same object.
 */
#include "analytics/log_sources.h"

namespace hlv::analytics {

const hlvn::log::Source& AnalyticsSource() {
    static const hlvn::log::Source source("Analytics");
    return source;
}

const hlvn::log::Source& AnalyticsEventProcessorSource() {
    static const hlvn::log::Source source("AnalyticsEventProcessor");
    return source;
}

}  // namespace hlv::analytics
