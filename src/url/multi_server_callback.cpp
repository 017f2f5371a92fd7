/*
 * Times one download and counts its bytes for a ServerEntry while passing the download's slots on
 * to the caller's callback. The constructor starts the clock, OnData adds up bytes, and
 * OnResponseStart and OnComplete record the results under the list's lock, even after Detach, so
 * that an abandoned server is still rated. The starter waits in WaitForResponse and may then call
 * Detach, which forwardLock_ keeps apart from a forwarding slot. Detach nulls callback_, so a slot
 * must test forwarding_ before it uses the pointer.
 */
#include "url/multi_server_callback.h"

#include <algorithm>

#include "core/time/time.h"

namespace Zelvarn::URL {

using Hold = std::lock_guard<std::recursive_mutex>;

MultiServerCallback::MultiServerCallback(ServerList* list, ServerEntry* entry,
                                         DownloadCallback* callback)
    : callback_(callback), entry_(entry), list_(list), start_(Time::TickNanoseconds()) {
    const char* userAgent = callback->GetUserAgent();
    userAgent_ = userAgent ? userAgent : "";
    // The list owns the entry, so this reference also keeps entry_ valid until the destructor,
    // even if the starter drops the list first.
    list_->AddRef();
}

MultiServerCallback::~MultiServerCallback() {
    Lock::RefCounted::Release(list_);
}

void MultiServerCallback::Release() {
    // fetch_sub returns the count before the decrement, so 1 means the last holder;
    // acquire-release order makes the other holder's writes visible before the delete.
    if (references_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool MultiServerCallback::WaitForResponse(uint32_t milliseconds) {
    return responseStarted_.Wait(milliseconds);
}

bool MultiServerCallback::Detach() {
    Hold hold(forwardLock_);
    // answered_ is set under this same lock, so either the response wins and forwarding goes on,
    // or Detach wins and the response can no longer reach the caller.
    if (answered_) return false;
    forwarding_ = false;
    callback_ = nullptr;
    return true;
}

bool MultiServerCallback::ForwardsToWaitingCallback() {
    Hold hold(forwardLock_);
    return forwarding_ && callback_->WantsWait();
}

const char* MultiServerCallback::GetIfModifiedSince() {
    Hold hold(forwardLock_);
    return forwarding_ ? callback_->GetIfModifiedSince() : nullptr;
}

bool MultiServerCallback::WantsBody() {
    Hold hold(forwardLock_);
    return forwarding_ && callback_->WantsBody();
}

void MultiServerCallback::OnLastModified(const char* text) {
    Hold hold(forwardLock_);
    if (forwarding_) callback_->OnLastModified(text);
}

void MultiServerCallback::OnContentRange(const char* text) {
    Hold hold(forwardLock_);
    if (forwarding_) callback_->OnContentRange(text);
}

void MultiServerCallback::OnContentLength(uint64_t length) {
    Hold hold(forwardLock_);
    if (forwarding_) callback_->OnContentLength(length);
}

void MultiServerCallback::OnResponseStart() {
    {
        // The list's lock is let go before forwardLock_ is taken, so the caller's slot doesn't run
        // while this method holds up the list.
        CriticalSectionLock hold(&list_->lock);
        entry_->responseTime.Add(static_cast<double>(Time::TickNanoseconds() - start_));
        entry_->largestResponseTime =
            std::max(entry_->largestResponseTime, entry_->responseTime.average);
    }
    Hold hold(forwardLock_);
    if (!forwarding_) return;
    answered_ = true;
    // A waiter woken here that calls Detach blocks until the caller's OnResponseStart has
    // returned, and then gets false.
    responseStarted_.Signal();
    callback_->OnResponseStart();
}

void MultiServerCallback::OnStatus(uint32_t status) {
    Hold hold(forwardLock_);
    if (forwarding_) callback_->OnStatus(status);
}

uint32_t MultiServerCallback::GetTimeout() {
    Hold hold(forwardLock_);
    return forwarding_ ? callback_->GetTimeout() : 60000;
}

DownloadRange MultiServerCallback::GetRange() {
    Hold hold(forwardLock_);
    return forwarding_ ? callback_->GetRange() : DownloadRange{-1, -1};
}

const char* MultiServerCallback::GetAuthorization() {
    Hold hold(forwardLock_);
    return forwarding_ ? callback_->GetAuthorization() : nullptr;
}

const HeaderMap* MultiServerCallback::GetExtraHeaders() {
    Hold hold(forwardLock_);
    // Built once, because the download is given a pointer to this map and a later call must not
    // change it. The entry's host is written last and replaces a "Host" from the caller, so a
    // request to a numeric address still names the server.
    if (!extraHeadersBuilt_) {
        extraHeadersBuilt_ = true;
        if (forwarding_) {
            if (const HeaderMap* extra = callback_->GetExtraHeaders()) extraHeaders_ = *extra;
        }
        if (!entry_->host.empty()) extraHeaders_["Host"] = entry_->host;
    }
    return &extraHeaders_;
}

bool MultiServerCallback::IsCancelled() {
    Hold hold(forwardLock_);
    return !forwarding_ || callback_->IsCancelled();
}

bool MultiServerCallback::WantsWait() {
    return false;
}

void MultiServerCallback::Wait() {
    DownloadCallback* callback = nullptr;
    {
        Hold hold(forwardLock_);
        if (forwarding_) callback = callback_;
    }
    // Not under the lock: the download's slots must get through while the caller waits.
    if (callback) callback->Wait();
}

const char* MultiServerCallback::GetPostData() {
    Hold hold(forwardLock_);
    return forwarding_ ? callback_->GetPostData() : nullptr;
}

const char* MultiServerCallback::GetContentType() {
    Hold hold(forwardLock_);
    return forwarding_ ? callback_->GetContentType() : nullptr;
}

const char* MultiServerCallback::GetVerb() {
    Hold hold(forwardLock_);
    // The qualified call reaches the base class's version; an unqualified one would call this
    // override again without end.
    return forwarding_ ? callback_->GetVerb() : DownloadCallback::GetVerb();
}

bool MultiServerCallback::UseDirectConnection() {
    Hold hold(forwardLock_);
    return !forwarding_ || callback_->UseDirectConnection();
}

const char* MultiServerCallback::GetUserAgent() {
    return userAgent_.c_str();
}

DownloadCookie MultiServerCallback::GetCookie() {
    Hold hold(forwardLock_);
    return forwarding_ ? callback_->GetCookie() : DownloadCookie{nullptr, nullptr};
}

bool MultiServerCallback::NoCookies() {
    Hold hold(forwardLock_);
    return !forwarding_ || callback_->NoCookies();
}

bool MultiServerCallback::OnData(const void* bytes, uint32_t count) {
    bytesReceived_ += count;
    Hold hold(forwardLock_);
    return forwarding_ && callback_->OnData(bytes, count);
}

void MultiServerCallback::OnComplete(DownloadResult result) {
    {
        CriticalSectionLock hold(&list_->lock);
        switch (result) {
            case kDownloadDone: {
                // At least 1 ns, so the division is defined. The time includes the wait for the
                // response: 5,000,000 bytes in 2e9 ns give 2,500,000 bytes per second.
                int64_t elapsed = std::max<int64_t>(1, Time::TickNanoseconds() - start_);
                entry_->speed.Add(static_cast<double>(bytesReceived_) * 1e9 /
                                  static_cast<double>(elapsed));
                entry_->largestSpeed = std::max(entry_->largestSpeed, entry_->speed.average);
                list_->bestSpeed = std::max(list_->bestSpeed, entry_->speed.average);
                break;
            }
            case kDownloadFailed:
            case kDownloadTimedOut:
            case kDownloadNotFound:
            case kDownloadForbidden:
            case kDownloadHostNotResolved:
            case kDownloadCannotConnect:
                entry_->failures += 1;
                break;
            default:
                break;
        }
    }
    {
        Hold hold(forwardLock_);
        if (forwarding_) {
            answered_ = true;
            callback_->OnComplete(result);
            responseStarted_.Signal();
        }
    }
    // Must come last and outside both scopes: it drops the download's reference and may delete
    // this object together with its mutex.
    Release();
}

}  // namespace Zelvarn::URL
