#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "analytics/analytics_instance.h"
#include "analytics/request_processor.h"
#include "analytics/sink_registry.h"

namespace hlv::analytics {

// The collection server's port and path.
inline constexpr int kSubmitPort = 3724;
inline constexpr std::string_view kSubmitPath = "/submit/HLVN_APP";
inline constexpr std::string_view kDefaultCollectionHost = "analytics.localhost";

// Where the collection host comes from (the edition's settings); null, or an empty answer,
// gives the default host. Read when a manager is built.
using CollectionHostSource = std::string (*)();
void SetCollectionHostSource(CollectionHostSource source);
// "http://" + the host + ":3724/submit/HLVN_APP".
std::string SubmitUrl();

// The one analytics manager of the process: its registries, its upload processor and the
// instance through which events reach them.
class AnalyticsManager {
  public:
    AnalyticsManager();
    // Uploads go to the given processor instead of the "Analytics" thread.
    explicit AnalyticsManager(std::unique_ptr<RequestProcessor> processor);
    ~AnalyticsManager();
    AnalyticsManager(const AnalyticsManager&) = delete;
    AnalyticsManager& operator=(const AnalyticsManager&) = delete;

  private:
    void Build(std::unique_ptr<RequestProcessor> processor);

    std::unique_ptr<SinkRegistry> sinkTypes_;
    std::shared_ptr<SinkRegistry> messageTypes_;
    std::unique_ptr<RequestProcessor> processor_;
    AnalyticsInstance instance_;
    bool registered_ = false;
};

}  // namespace hlv::analytics
