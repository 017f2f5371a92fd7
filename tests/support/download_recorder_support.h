/*
 * Plays the receiving side of a download: the getters return settings the test filled in, and the
 * notifications are stored for it to inspect. Settings are read without the lock, so they must be
 * in place before the download starts; cancel is atomic and may change at any time. What is
 * recorded is guarded by lock_, because notifications may arrive on another thread than the one
 * reading the results. OnComplete raises completions_ and wakes WaitForCompletion, after which a
 * test can look at events, body and result.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "url/download_callback.h"

namespace zvtest {

// A download callback that records the notifications in order (consecutive body pieces as one
// "data" event) and lets a test steer its answers. Header-only: tests that use it link `url`.
class RecordingDownload : public Zelvarn::URL::DownloadCallback {
  public:
    // Settings the test may change before the download starts.
    Zelvarn::URL::DownloadRange range{-1, -1};
    bool wantsBody = true;
    uint32_t timeoutMs = 10000;
    std::string ifModifiedSince;
    std::string postData;
    // Separate from the text, so that an empty body can be posted: with the flag set, GetPostData
    // gives "" and not null.
    bool hasPostData = false;
    // This and the other const char* settings are kept as bare pointers, so the strings behind
    // them must outlive the download.
    const char* contentType = nullptr;
    const char* verb = nullptr;
    const char* authorization = nullptr;
    Zelvarn::URL::HeaderMap extraHeaders;
    bool hasExtraHeaders = false;
    bool direct = false;
    const char* cookieName = nullptr;
    const char* cookieValue = nullptr;
    bool noCookies = false;
    bool wantsWait = false;
    // OnData answers false once this many bytes arrived before the piece (UINT64_MAX: never).
    uint64_t refuseAfter = UINT64_MAX;
    // IsCancelled turns true once this many bytes arrived (UINT64_MAX: never), or when set.
    uint64_t cancelAfter = UINT64_MAX;
    std::atomic<bool> cancel{false};
    bool cancelsBeforeResponse = false;

    std::thread::id callerThread = std::this_thread::get_id();

    // Waits (at most the time) for OnComplete; false when it did not come.
    bool WaitForCompletion(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition is checked before sleeping, so a completion that came before this call is
        // not missed.
        return done_.wait_for(hold, limit, [this] { return completions_ > 0; });
    }

    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> hold(lock_);
        return events_;
    }
    std::string Body() {
        std::lock_guard<std::mutex> hold(lock_);
        return body_;
    }
    // A count and not a flag, so a test can notice a second OnComplete.
    int Completions() {
        std::lock_guard<std::mutex> hold(lock_);
        return completions_;
    }
    uint32_t Result() {
        std::lock_guard<std::mutex> hold(lock_);
        return result_;
    }
    // Notifications that came on the thread that started the download.
    int CallsOnCallerThread() {
        std::lock_guard<std::mutex> hold(lock_);
        return onCallerThread_;
    }
    // Bytes handed over after IsCancelled first answered true.
    uint64_t BytesAfterCancel() {
        std::lock_guard<std::mutex> hold(lock_);
        return bytesAfterCancel_;
    }
    int Waits() { return waits_.load(); }
    std::chrono::steady_clock::time_point CompletedAt() {
        std::lock_guard<std::mutex> hold(lock_);
        return completedAt_;
    }
    std::chrono::steady_clock::time_point CancelSeenAt() {
        std::lock_guard<std::mutex> hold(lock_);
        return cancelSeenAt_;
    }

    const char* GetIfModifiedSince() override {
        // The pointer refers to the member's own storage and holds only while ifModifiedSince is
        // left unchanged.
        return ifModifiedSince.empty() ? nullptr : ifModifiedSince.c_str();
    }
    bool WantsBody() override { return wantsBody; }
    void OnLastModified(const char* text) override { Record("modified " + std::string(text)); }
    void OnContentLength(uint64_t length) override { Record("length " + std::to_string(length)); }
    void OnResponseStart() override { Record("start"); }
    void OnStatus(uint32_t status) override { Record("status " + std::to_string(status)); }
    uint32_t GetTimeout() override { return timeoutMs; }
    Zelvarn::URL::DownloadRange GetRange() override { return range; }
    const char* GetAuthorization() override { return authorization; }
    const Zelvarn::URL::HeaderMap* GetExtraHeaders() override {
        return hasExtraHeaders ? &extraHeaders : nullptr;
    }
    bool IsCancelled() override {
        std::lock_guard<std::mutex> hold(lock_);
        CountThread();
        // Counts bytes already stored. With cancelAfter 1000 and pieces of 600 bytes, the answer
        // is false after the first piece and true after the second (1200). A value of 0 cancels at
        // the first question.
        bool cancelled = cancel.load() || body_.size() >= cancelAfter;
        // Only the first true answer sets the time, so cancelSeenAt_ marks when the download could
        // first know of the cancellation.
        if (cancelled && !cancelSeen_) {
            cancelSeen_ = true;
            cancelSeenAt_ = std::chrono::steady_clock::now();
        }
        return cancelled;
    }
    bool WantsWait() override { return wantsWait; }
    void Wait() override {
        ++waits_;
        // Blocks until OnComplete or the default 30 s. lock_ must not be held here, since
        // WaitForCompletion takes it.
        WaitForCompletion();
    }
    const char* GetPostData() override { return hasPostData ? postData.c_str() : nullptr; }
    const char* GetContentType() override { return contentType; }
    // Without a verb of the test's own, the base class decides.
    const char* GetVerb() override { return verb ? verb : DownloadCallback::GetVerb(); }
    bool UseDirectConnection() override { return direct; }
    Zelvarn::URL::DownloadCookie GetCookie() override { return {cookieName, cookieValue}; }
    bool NoCookies() override { return noCookies; }
    bool CancelsBeforeResponse() override { return cancelsBeforeResponse; }

    bool OnData(const void* bytes, uint32_t count) override {
        std::lock_guard<std::mutex> hold(lock_);
        CountThread();
        // Counted before the refusal check, so refused bytes are included.
        if (cancelSeen_) bytesAfterCancel_ += count;
        // Only a directly preceding "data" is merged; another event in between starts a new one.
        // IsCancelled records no event and so does not split a run.
        if (events_.empty() || events_.back() != "data") events_.push_back("data");
        if (count > largestPiece_) largestPiece_ = count;
        // A refused piece still shows in the events and in largestPiece_ but is not added to the
        // body. With refuseAfter 1000 and 600-byte pieces, the third is refused and the body stays
        // at 1200 bytes.
        if (body_.size() >= refuseAfter) return false;
        body_.append(static_cast<const char*>(bytes), count);
        return true;
    }
    void OnComplete(Zelvarn::URL::DownloadResult result) override {
        std::lock_guard<std::mutex> hold(lock_);
        CountThread();
        events_.push_back("complete " + std::to_string(result));
        result_ = result;
        ++completions_;
        // Set under the same lock as the count, so whoever sees the completion also sees its
        // result and time.
        completedAt_ = std::chrono::steady_clock::now();
        done_.notify_all();
    }

    uint32_t LargestPiece() {
        std::lock_guard<std::mutex> hold(lock_);
        return largestPiece_;
    }

  private:
    // Takes lock_ itself, so methods that already hold it push to events_ directly; the mutex is
    // not recursive.
    void Record(std::string event) {
        std::lock_guard<std::mutex> hold(lock_);
        CountThread();
        events_.push_back(std::move(event));
    }
    // Call with lock_ held. It compares with the thread that constructed this object unless the
    // test changed callerThread. Plain getters such as GetTimeout are not counted.
    void CountThread() {
        if (std::this_thread::get_id() == callerThread) ++onCallerThread_;
    }

    std::mutex lock_;
    std::condition_variable done_;
    std::vector<std::string> events_;
    std::string body_;
    uint32_t result_ = 0;
    int completions_ = 0;
    int onCallerThread_ = 0;
    bool cancelSeen_ = false;
    uint64_t bytesAfterCancel_ = 0;
    uint32_t largestPiece_ = 0;
    std::atomic<int> waits_{0};
    std::chrono::steady_clock::time_point completedAt_{};
    std::chrono::steady_clock::time_point cancelSeenAt_{};
};

}  // namespace zvtest
