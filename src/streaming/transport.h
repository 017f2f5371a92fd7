#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "core/sync/event.h"
#include "core/util/scoped.h"
#include "streaming/manifest_items.h"
#include "url/download_callback.h"
#include "url/server_list.h"

namespace Zelvarn::Streaming {

// Settings of every range download; this system never changes them.
struct TransportConfig {
    uint32_t timeout = 10000;
    bool wait = false;  // the fetch waits for the completion itself
    std::string cookieName;
    std::string cookieValue;
};
TransportConfig& GetTransportConfig();

namespace Transport {

inline constexpr uint32_t kDigitsPerChunk = 32;

struct Request {
    const Manifests::TransportItem* transport = nullptr;  // null: a plain file
    std::string url;
    std::string relativePath;
    int32_t maxRetry = 10;
    Agent::Scoped<URL::ServerList> serverList;
};

// Downloads one byte range and stops as soon as it is complete.
class TransportHttpCallback : public URL::DownloadCallback {
  public:
    TransportHttpCallback();
    void OnStatus(uint32_t status) override { status_ = status; }
    uint32_t GetTimeout() override { return timeout_; }
    URL::DownloadRange GetRange() override;
    bool IsCancelled() override;
    bool WantsWait() override;
    void Wait() override { completed_.Wait(System::kWaitInfinite); }
    URL::DownloadCookie GetCookie() override;
    bool OnData(const void* bytes, uint32_t count) override;
    void OnComplete(URL::DownloadResult result) override;
    void OnContentRange(const char* text) override { contentRange_ = text ? text : ""; }

    void SetRange(uint64_t start, uint64_t end);
    void SetCookie(const std::string& name, const std::string& value);
    void SetTimeout(uint32_t milliseconds) { timeout_ = milliseconds; }
    void Reset();

    // The answer was for the range asked: 206 with its Content-Range, or 200 for a range
    // from the first byte.
    bool RangeHonoured() const;
    std::string& data() { return *data_; }
    uint64_t received() const { return data_->size(); }
    uint64_t rangeLength() const { return end_ - start_ + 1; }
    bool succeeded() const { return success_; }
    URL::DownloadResult result() const { return result_; }
    uint32_t status() const { return status_; }

  private:
    std::string* data_;
    std::string cookieName_, cookieValue_;
    uint64_t start_ = 0, end_ = 0;
    uint32_t timeout_;
    System::AutoResetEvent completed_;
    std::atomic<bool> enough_{false};
    URL::DownloadResult result_ = URL::kDownloadDone;
    bool success_ = false;
    uint32_t status_ = 0;
    std::string contentRange_;
};

// While set (streaming shuts down), running range downloads stop at once and none is tried
// again.
void SetStopping(bool stopping);
bool IsStopping();

// By the URL's scheme: "file://" or "http://"; any other fails.
bool Fetch(const Request& request, void* buffer, uint64_t fileSize, uint64_t offset, uint32_t size);
bool FetchFromFile(const Request& request, void* buffer, uint64_t offset, uint32_t size);
bool FetchFromHttp(const Request& request, void* buffer, uint64_t fileSize, uint64_t offset,
                   uint32_t size);
// Checks each chunk of data bytes against the 32 digits after it and keeps only the data.
bool CheckChunks(std::string& stored, uint32_t md5Size);

}  // namespace Transport
}  // namespace Zelvarn::Streaming
