#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/sync/event.h"
#include "url/download_callback.h"

namespace System_Streaming {

// Downloads a manifest into a text. One per download, so that a nested download never
// touches the text an outer read is parsing.
class HttpCallback : public Zelvarn::URL::DownloadCallback {
  public:
    explicit HttpCallback(const std::atomic<bool>* cancel);

    uint32_t GetTimeout() override { return timeout_; }
    bool IsCancelled() override { return cancel_ && cancel_->load(); }
    bool WantsWait() override { return true; }
    void Wait() override { completed_.Wait(Zelvarn::System::kWaitInfinite); }
    bool OnData(const void* bytes, uint32_t count) override;
    void OnComplete(Zelvarn::URL::DownloadResult result) override;
    void SetTimeout(uint32_t milliseconds) { timeout_ = milliseconds; }

    void Reset();
    // Empties the text for the next attempt; the time-out stays.
    void ClearText();
    const std::string& text() const { return text_; }
    Zelvarn::URL::DownloadResult result() const { return result_; }

  private:
    std::string text_;
    Zelvarn::URL::DownloadResult result_ = Zelvarn::URL::kDownloadDone;
    uint32_t timeout_ = 60000;
    Zelvarn::System::AutoResetEvent completed_;
    const std::atomic<bool>* cancel_;
};

}  // namespace System_Streaming
