#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "analytics/request_processor.h"
#include "analytics/upload_limits.h"
#include "core/queue/blocking_queue.h"
#include "core/thread/thread.h"

namespace hlv::analytics {

// Runs posted jobs one at a time, in order, on the thread "Analytics". Destruction performs
// what is still queued within the drain budget and drops the rest with one log line.
class AnalyticsEventProcessor : public RequestProcessor {
  public:
    explicit AnalyticsEventProcessor(UploadLimits limits = {});
    ~AnalyticsEventProcessor() override;
    AnalyticsEventProcessor(const AnalyticsEventProcessor&) = delete;
    AnalyticsEventProcessor& operator=(const AnalyticsEventProcessor&) = delete;

    void Post(Job job) override;
    std::shared_ptr<http::Request> CreateRequest(const std::string& url, int method) override;

  private:
    static void* ThreadMain(void* self);
    void Run();

    Zelvarn::Util::BlockingQueue<Job> queue_;
    Zelvarn::Thread::ThreadRecord* thread_ = nullptr;
    std::atomic<bool> running_{true};
    UploadLimits limits_;
    std::shared_ptr<DrainDeadline> drain_ = std::make_shared<DrainDeadline>();
};

}  // namespace hlv::analytics
