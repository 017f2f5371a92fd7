/*
 * Supplies the settings of a plain download for callers that override nothing more: a GET with a
 * one-minute timeout, no optional headers and no cancelling, with the notifications ignored.
 * OnData and OnComplete have no default, so a subclass must provide them.
 */
#include "url/download_callback.h"

namespace Zelvarn::URL {

DownloadCallback::~DownloadCallback() = default;

const char* DownloadCallback::GetIfModifiedSince() {
    return nullptr;
}

bool DownloadCallback::WantsBody() {
    return true;
}

void DownloadCallback::OnLastModified(const char*) {}

void DownloadCallback::OnContentLength(uint64_t) {}
void DownloadCallback::OnContentRange(const char*) {}

void DownloadCallback::OnResponseStart() {}

void DownloadCallback::OnStatus(uint32_t) {}

uint32_t DownloadCallback::GetTimeout() {
    return 60000;
}

DownloadRange DownloadCallback::GetRange() {
    // Both values have to be -1 for the Range header to be left out.
    return {-1, -1};
}

const char* DownloadCallback::GetAuthorization() {
    return nullptr;
}

const HeaderMap* DownloadCallback::GetExtraHeaders() {
    return nullptr;
}

bool DownloadCallback::IsCancelled() {
    return false;
}

bool DownloadCallback::WantsWait() {
    return false;
}

void DownloadCallback::Wait() {}

const char* DownloadCallback::GetPostData() {
    return nullptr;
}

const char* DownloadCallback::GetContentType() {
    return nullptr;
}

// Asks the virtual methods, so a subclass that overrides only GetPostData or WantsBody gets the
// matching verb. Post data wins over an unwanted body, and an empty string still counts as post
// data.
const char* DownloadCallback::GetVerb() {
    if (GetPostData()) return "POST";
    return WantsBody() ? "GET" : "HEAD";
}

bool DownloadCallback::UseDirectConnection() {
    return false;
}

const char* DownloadCallback::GetUserAgent() {
    return "Zelvarn Web Client";
}

DownloadCookie DownloadCallback::GetCookie() {
    return {nullptr, nullptr};
}

bool DownloadCallback::NoCookies() {
    return false;
}

bool DownloadCallback::CancelsBeforeResponse() {
    return false;
}

}  // namespace Zelvarn::URL
