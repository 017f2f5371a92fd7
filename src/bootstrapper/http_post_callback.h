#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "url/download_callback.h"

namespace Bootstrapper {

// Posts a text and collects the answer; DownloadURL returns once the answer is complete.
// Reused for every attempt of one query.
class HttpPostCallback : public Zelvarn::URL::DownloadCallback {
  public:
    // The answer is kept up to this size; the rest is counted and dropped, so a server cannot
    // make the setup hold more than this. No reply the setup reads comes near it.
    static constexpr size_t kMaxBodySize = 1 << 20;

    explicit HttpPostCallback(std::string postBody, uint32_t timeoutMs = 60000);

    void OnStatus(uint32_t status) override;
    uint32_t GetTimeout() override { return timeoutMs_; }
    bool WantsWait() override { return true; }
    void Wait() override;
    const char* GetPostData() override { return postBody_.c_str(); }
    const char* GetContentType() override { return "text/html"; }
    // Asked on the download's threads; true stops the transfer (the setup is quitting).
    bool IsCancelled() override { return cancelled_ && cancelled_(); }
    // Also while the patch service has not answered yet.
    bool CancelsBeforeResponse() override { return true; }
    bool OnData(const void* bytes, uint32_t count) override;
    void OnComplete(Zelvarn::URL::DownloadResult result) override;

    // Read after Wait has returned; the download's threads are done with them then.
    const std::string& body() const { return body_; }
    uint64_t received() const { return received_; }
    uint32_t completionCode() const { return completionCode_; }
    int32_t httpStatus() const { return httpStatus_; }
    const std::string& postBody() const { return postBody_; }

    // Before the next attempt.
    void ClearBody();
    void SetHttpStatus(int32_t status) { httpStatus_ = status; }
    // Set before the first attempt; it must be safe to call from any thread.
    void SetCancelCheck(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }

  private:
    std::mutex mutex_;
    std::condition_variable completed_;
    bool done_ = false;
    std::string body_;
    uint64_t received_ = 0;
    uint32_t completionCode_ = Zelvarn::URL::kDownloadFailed;
    uint32_t timeoutMs_;
    std::string postBody_;
    int32_t httpStatus_ = 0;
    std::function<bool()> cancelled_;
};

}  // namespace Bootstrapper
