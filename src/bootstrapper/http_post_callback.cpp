/*
 * Collects one HTTP answer at a time from the download's calls, while Wait blocks the requesting
 * thread until OnComplete signals the end. ClearBody then readies the object for another attempt.
 */
#include "bootstrapper/http_post_callback.h"

#include <algorithm>

namespace Bootstrapper {

HttpPostCallback::HttpPostCallback(std::string postBody, uint32_t timeoutMs)
    : timeoutMs_(timeoutMs), postBody_(std::move(postBody)) {
    body_.reserve(4096);
}

void HttpPostCallback::OnStatus(uint32_t status) {
    httpStatus_ = static_cast<int32_t>(status);
}

void HttpPostCallback::Wait() {
    std::unique_lock lock(mutex_);
    completed_.wait(lock, [this] { return done_; });
    // Reset here so that the next attempt's Wait blocks again.
    done_ = false;
}

bool HttpPostCallback::OnData(const void* bytes, uint32_t count) {
    // The inner minimum keeps the subtraction from wrapping below zero; at the limit, keep is 0.
    size_t keep = std::min<size_t>(count, kMaxBodySize - std::min(body_.size(), kMaxBodySize));
    body_.append(static_cast<const char*>(bytes), keep);
    received_ += count;
    return true;
}

void HttpPostCallback::OnComplete(Zelvarn::URL::DownloadResult result) {
    // Signalled under the lock: once Wait returns, the caller may end this object.
    std::lock_guard lock(mutex_);
    completionCode_ = result;
    done_ = true;
    completed_.notify_all();
}

void HttpPostCallback::ClearBody() {
    body_.clear();
    received_ = 0;
}

}  // namespace Bootstrapper
