#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/sync/event.h"
#include "url/download_callback.h"
#include "url/server_list.h"

namespace Zelvarn::URL {

// Stands between one entry's download and the caller's callback: it keeps the entry's
// statistics and forwards every slot until it is detached, after which nothing reaches the
// caller and the download answers that it is cancelled.
class MultiServerCallback : public DownloadCallback {
  public:
    // Holds a reference to the list; starts with two references of its own (the download's
    // and the starter's).
    MultiServerCallback(ServerList* list, ServerEntry* entry, DownloadCallback* callback);
    ~MultiServerCallback() override;

    // Drops one reference; the last one deletes the object.
    void Release();
    // True when the first response byte (or the end) came within the time.
    bool WaitForResponse(uint32_t milliseconds);
    // Stops forwarding; returns once no slot of the caller's callback runs any more. False (and
    // still forwarding) when the download has already answered: its response started or its
    // end reached the caller while the wait ran out.
    bool Detach();
    // Still forwarding to a callback that wants its Wait called.
    bool ForwardsToWaitingCallback();

    const char* GetIfModifiedSince() override;
    bool WantsBody() override;
    void OnLastModified(const char* text) override;
    void OnContentLength(uint64_t length) override;
    void OnResponseStart() override;
    void OnStatus(uint32_t status) override;
    uint32_t GetTimeout() override;
    DownloadRange GetRange() override;
    const char* GetAuthorization() override;
    const HeaderMap* GetExtraHeaders() override;
    bool IsCancelled() override;
    // Always false: the fail-over needs DownloadURL to return at once; the caller's Wait runs
    // once the answering entry is known.
    bool WantsWait() override;
    void Wait() override;
    const char* GetPostData() override;
    const char* GetContentType() override;
    const char* GetVerb() override;
    bool UseDirectConnection() override;
    const char* GetUserAgent() override;
    DownloadCookie GetCookie() override;
    bool NoCookies() override;
    bool OnData(const void* bytes, uint32_t count) override;
    void OnComplete(DownloadResult result) override;
    void OnContentRange(const char* text) override;

  private:
    DownloadCallback* callback_;
    System::AutoResetEvent responseStarted_;
    bool forwarding_ = true;
    bool answered_ = false;  // a response start or the end was forwarded
    std::atomic<int32_t> references_{2};
    ServerEntry* entry_;
    std::string userAgent_;
    ServerList* list_;
    int64_t start_;  // nanosecond ticks
    uint64_t bytesReceived_ = 0;
    HeaderMap extraHeaders_;
    bool extraHeadersBuilt_ = false;
    // Held while a slot forwards, so that Detach waits for it.
    std::recursive_mutex forwardLock_;
};

}  // namespace Zelvarn::URL
