/*
 * Takes the place of the HTTP side of the analytics code. CreateRequest hands out a request that
 * gathers its settings in a private record; Perform copies that record to the store and answers
 * 200 through the callback. The processor and its requests share ownership of the store, whose
 * lock guards both the count and the list.
 */
#include "support/analytics_recorder_support.h"

namespace zvtest {
namespace {

class RecordingRequest : public hlv::analytics::http::Request {
  public:
    RecordingRequest(std::shared_ptr<RecordingProcessor::Shared> shared, std::string url,
                     std::string method)
        : shared_(std::move(shared)) {
        record_.url = std::move(url);
        record_.method = std::move(method);
    }

    void DisableFollowLocation() override { record_.followLocation = false; }
    void AddHeader(const std::string& name, const std::string& value) override {
        // emplace keeps the first value when a header name is added twice.
        record_.headers.emplace(name, value);
    }
    void SetBody(const uint8_t* bytes, size_t length) override {
        record_.body.assign(reinterpret_cast<const char*>(bytes), length);
    }
    void Perform(const hlv::analytics::http::ResponseCallback& callback) override {
        record_.performed = true;
        {
            // The lock is released before the callback runs, so a callback may itself create
            // requests or call Performed without a deadlock.
            std::lock_guard<std::mutex> hold(shared_->lock);
            shared_->performed.push_back(record_);
        }
        if (callback) callback(std::make_shared<hlv::analytics::http::AnalyticsResponse>(200));
    }

  private:
    std::shared_ptr<RecordingProcessor::Shared> shared_;
    RecordedAnalyticsRequest record_;
};

}  // namespace

void RecordingProcessor::Post(hlv::analytics::Job job) {
    if (job) job();
}

std::shared_ptr<hlv::analytics::http::Request> RecordingProcessor::CreateRequest(
    const std::string& url, int method) {
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        ++shared_->created;
    }
    return std::make_shared<RecordingRequest>(shared_, url, hlv::analytics::MethodText(method));
}

std::vector<RecordedAnalyticsRequest> Performed(RecordingProcessor::Shared& shared) {
    std::lock_guard<std::mutex> hold(shared.lock);
    return shared.performed;
}

}  // namespace zvtest
