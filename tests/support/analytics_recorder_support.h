#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "analytics/request_processor.h"

namespace zvtest {

// One request as a sink built it.
struct RecordedAnalyticsRequest {
    std::string url;
    std::string method;
    std::map<std::string, std::string> headers;
    std::string body;
    bool followLocation = true;
    bool performed = false;
};

// A processor that performs nothing: each posted job runs at once on the caller's thread and
// the request it performs is recorded.
class RecordingProcessor : public hlv::analytics::RequestProcessor {
  public:
    struct Shared {
        std::mutex lock;
        std::vector<RecordedAnalyticsRequest> performed;
        size_t created = 0;
    };

    RecordingProcessor() : shared_(std::make_shared<Shared>()) {}

    void Post(hlv::analytics::Job job) override;
    std::shared_ptr<hlv::analytics::http::Request> CreateRequest(const std::string& url,
                                                                 int method) override;

    // The store, kept by the test after the manager took the processor.
    std::shared_ptr<Shared> shared() const { return shared_; }

  private:
    std::shared_ptr<Shared> shared_;
};

// The requests performed so far.
std::vector<RecordedAnalyticsRequest> Performed(RecordingProcessor::Shared& shared);

}  // namespace zvtest
