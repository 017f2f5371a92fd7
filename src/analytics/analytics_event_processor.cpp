/*
 * Runs analytics uploads on one background thread fed by a queue. Requests created here share the
 * processor's drain deadline, so at shutdown one budget governs both the running transfer and the
 * jobs still waiting. The destructor starts that budget, clears the running flag, pushes an empty
 * job and joins the thread.
 */
#include "analytics/analytics_event_processor.h"

#include "analytics/analytics_request.h"
#include "log/record.h"

namespace hlv::analytics {

const char* MethodText(int method) {
    switch (method) {
        case kMethodGet:
            return "GET";
        case kMethodPost:
            return "POST";
        default:
            return "Unknown HTTP Request";
    }
}

AnalyticsEventProcessor::AnalyticsEventProcessor(UploadLimits limits) : limits_(limits) {
    // Started in the body, when every member the thread uses is already initialized. If it fails,
    // the null pointer tells the destructor that there is nothing to join.
    if (!Zelvarn::Thread::Create(&thread_, &AnalyticsEventProcessor::ThreadMain, this, "Analytics",
                                 0)) {
        thread_ = nullptr;
        HLVN_LOG(hlvn::log::GetAnalyticsEventProcessorSource(), 4)
            << "Unable to start the Analytics thread";
    }
}

AnalyticsEventProcessor::~AnalyticsEventProcessor() {
    if (thread_) {
        // The budget starts before the worker is told to finish, so the jobs still queued are
        // already measured against it.
        drain_->Start(limits_.drain);
        // Must precede the push: a worker that took the empty job while the flag was still true
        // would skip it and go back to waiting, and the join would not return.
        running_.store(false);
        // An empty job wakes the worker and marks the end of the queue.
        queue_.Push(Job());
        Zelvarn::Thread::Join(thread_);
        Zelvarn::Thread::Release(thread_);
        thread_ = nullptr;
    }
}

void AnalyticsEventProcessor::Post(Job job) {
    queue_.Push(std::move(job));
}

std::shared_ptr<http::Request> AnalyticsEventProcessor::CreateRequest(const std::string& url,
                                                                      int method) {
    // The request holds its own share of the deadline and does not depend on the processor's
    // lifetime for it.
    return std::make_shared<http::AnalyticsRequest>(url, MethodText(method), limits_, drain_);
}

void* AnalyticsEventProcessor::ThreadMain(void* self) {
    static_cast<AnalyticsEventProcessor*>(self)->Run();
    return nullptr;
}

void AnalyticsEventProcessor::Run() {
    size_t dropped = 0;
    for (;;) {
        Job job;
        if (!queue_.TryPop(job)) continue;  // woken with nothing to take
        if (!job) {
            // The destructor's empty job comes after everything posted before it.
            if (!running_.load()) break;
            continue;
        }
        // Past the deadline the remaining jobs are still popped and counted, not run, until the
        // empty job is reached.
        if (drain_->Expired()) {
            ++dropped;
            continue;
        }
        job();
    }
    if (dropped > 0) {
        HLVN_LOG(hlvn::log::GetAnalyticsEventProcessorSource(), 3)
            << "Analytics shut down before sending " << dropped << " queued request"
            << (dropped == 1 ? "" : "s");
    }
}

}  // namespace hlv::analytics
