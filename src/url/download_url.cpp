/*
 * Runs an HTTP download on a pool thread and reports it through a DownloadCallback. DownloadURL
 * makes a DownloadRequest, whose Prepare reads the callback's settings before the job exists;
 * RunDownload then calls Run, which chooses proxy and addresses in Route and starts the transfer.
 * The HTTP client calls back into the same object, whose handlers pass events on and record
 * result_ and stop_. Run joins these with the client's outcome into one result, hands it to
 * OnComplete as its last step, and the request is freed.
 */
#include "url/download_url.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/process/resolve_host_addresses.h"
#include "core/thread/pool.h"
#include "platform/http/http_client.h"
#include "platform/http/proxy.h"
#include "platform/http/url_parts.h"

namespace Zelvarn::URL {
namespace {

// Limits of the split URL and of the header text; longer ones are refused, never cut.
constexpr size_t kHostLimit = 1024;
constexpr size_t kPathLimit = 1024;
constexpr size_t kHeaderTextLimit = 1024;
constexpr size_t kReadPieceSize = 16416;

// A line break inside a value would end its header line and begin another, so callers refuse the
// request. Null counts as having none.
bool HasLineBreak(const char* text) {
    return text && std::strpbrk(text, "\r\n") != nullptr;
}

// Accepts visible ASCII without HTTP's separators: "GET" passes, "GET /" fails on the space. Null
// and empty text fail too.
bool IsToken(const char* text) {
    if (!text || !*text) return false;
    for (const char* p = text; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c >= 0x7F || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
    }
    return true;
}

// Meant for statuses outside 200 to 299; one without a code of its own, such as 500, becomes
// kDownloadFailed.
uint32_t ResultForStatus(int status) {
    switch (status) {
        case 304:
            return kDownloadNotModified;
        case 400:
            return kDownloadBadRequest;
        case 403:
            return kDownloadForbidden;
        case 404:
            return kDownloadNotFound;
        default:
            return kDownloadFailed;
    }
}

// Compares names without regard to case and returns the last match, or null. The pointer leads
// into the caller's headers and is valid only as long as they are.
const std::string* FindHeader(std::span<const platform::http::Header> headers, const char* name) {
    const std::string* found = nullptr;
    for (const platform::http::Header& header : headers) {
        if (strcasecmp(header.name.c_str(), name) == 0) found = &header.value;
    }
    return found;
}

// One download from start to OnComplete; freed by the job that runs it.
class DownloadRequest : public platform::http::ResponseHandler {
  public:
    explicit DownloadRequest(DownloadCallback* callback) : callback_(callback) {}

    // Reads the callback's settings on the caller's thread; false when they cannot be sent.
    bool Prepare(const char* url);
    void Run();

    void OnResponseStart() override;
    bool OnHeaders(int status, std::span<const platform::http::Header> headers) override;
    bool OnBody(std::span<const char> piece) override;
    bool ShouldStop() override;

  private:
    bool AddHeader(std::string name, std::string value);
    // The proxy and the host's addresses; false when the host cannot be resolved.
    bool Route();
    uint32_t ResultFor(platform::http::Outcome outcome) const;

    // Not owned; it must not be used after OnComplete, which may end its life.
    DownloadCallback* callback_;
    platform::http::UrlParts parts_;
    platform::http::Request request_;
    bool direct_ = false;
    // A copy, so the body does not depend on the callback's buffer once Prepare has returned.
    std::string postData_;
    bool hasPostData_ = false;
    size_t headerTextLength_ = 0;

    // A failure recorded here by a handler takes precedence over the client's outcome in Run.
    uint32_t result_ = kDownloadDone;
    // Once set, OnBody refuses further pieces and ShouldStop answers true without asking the
    // callback.
    bool stop_ = false;
    bool responseStarted_ = false;
    bool haveContentLength_ = false;
    uint64_t contentLength_ = 0;
    uint64_t bytesRead_ = 0;
};

bool DownloadRequest::AddHeader(std::string name, std::string value) {
    if (HasLineBreak(name.c_str()) || HasLineBreak(value.c_str())) return false;
    // Counted as "Name: value\n", as the header text the request carries.
    headerTextLength_ += name.size() + 2 + value.size() + 1;
    // The total runs over all headers of the request. "Range" with "bytes=0-99" counts 5 + 2 + 10
    // + 1 = 18; a total of exactly 1024 still passes.
    if (headerTextLength_ > kHeaderTextLimit) return false;
    request_.headers.push_back({std::move(name), std::move(value)});
    return true;
}

// A refusal here makes DownloadURL return false before any job exists, so OnComplete is not called
// for it.
bool DownloadRequest::Prepare(const char* url) {
    if (!platform::http::SplitUrl(url, &parts_) || parts_.host.size() > kHostLimit ||
        parts_.path.size() > kPathLimit) {
        return false;
    }
    request_.url = url;
    request_.maxPieceSize = kReadPieceSize;
    direct_ = callback_->UseDirectConnection();
    const char* userAgent = callback_->GetUserAgent();
    if (HasLineBreak(userAgent)) return false;
    request_.userAgent = userAgent ? userAgent : "";
    const char* verb = callback_->GetVerb();
    if (!IsToken(verb)) return false;
    request_.verb = verb;
    request_.timeoutMs = callback_->GetTimeout();
    request_.stopBeforeResponse = callback_->CancelsBeforeResponse();
    bool noCookies = callback_->NoCookies();

    // Null means no post data, while an empty string makes a request with a body of 0 bytes. The
    // data is a C string and ends at its first zero byte.
    if (const char* post = callback_->GetPostData()) {
        postData_ = post;
        hasPostData_ = true;
        const char* type = callback_->GetContentType();
        if (!AddHeader("Content-Type", type ? type : "text/html")) return false;
        // libcurl sends the Content-Length itself; it still counts towards the header text.
        headerTextLength_ +=
            std::strlen("Content-Length: \n") + std::to_string(postData_.size()).size();
        // A body of 5 bytes has added 17 characters for the fixed text and 1 for the digit.
        if (headerTextLength_ > kHeaderTextLimit) return false;
    }
    if (const char* since = callback_->GetIfModifiedSince()) {
        if (!AddHeader("If-Modified-Since", since)) return false;
    }
    DownloadRange range = callback_->GetRange();
    // Both ends count, so {0, 99} becomes "bytes=0-99" and asks for 100 bytes. An open end cannot
    // be expressed: {100, -1} is refused because the start is greater than the end.
    if (range.start != -1 || range.end != -1) {
        if (range.start > range.end) return false;
        char text[64];
        // Each number takes at most 20 characters, so the text has at most 47 and fits the buffer.
        std::snprintf(text, sizeof text, "bytes=%" PRId64 "-%" PRId64, range.start, range.end);
        if (!AddHeader("Range", text)) return false;
    }
    DownloadCookie cookie = callback_->GetCookie();
    // A cookie without a name or value is left out without refusing the request; an empty value is
    // allowed.
    if (cookie.name && *cookie.name && cookie.value) {
        // The jar's line format separates fields with tabs.
        if (HasLineBreak(cookie.name) || HasLineBreak(cookie.value) ||
            std::strchr(cookie.name, '\t') || std::strchr(cookie.value, '\t')) {
            return false;
        }
        request_.cookieName = cookie.name;
        request_.cookieValue = cookie.value;
    }
    request_.cookies = !noCookies;
    // NoCookies wins over GetCookie. The cookie has been checked all the same, so a malformed one
    // refuses the request even when it would not be sent.
    if (noCookies) {
        request_.cookieName.clear();
        request_.cookieValue.clear();
    }
    const char* authorization = callback_->GetAuthorization();
    if (authorization && *authorization && !AddHeader("Authorization", authorization)) {
        return false;
    }
    // These share the limit with the headers already added, so long ones can refuse the whole
    // request.
    if (const HeaderMap* extra = callback_->GetExtraHeaders()) {
        for (const auto& [name, value] : *extra) {
            if (!AddHeader(name, value)) return false;
        }
    }
    if (hasPostData_) {
        request_.body = postData_.c_str();
        request_.bodySize = postData_.size();
    }
    return true;
}

bool DownloadRequest::Route() {
    const std::string& host = parts_.host;
    // An empty proxy means a direct connection in the steps below.
    if (!direct_ && !platform::http::IsLoopbackHost(host)) {
        request_.proxy = platform::http::EnvironmentProxy(parts_.scheme, host);
    }
    // These hosts need no lookup, so no resolve entry is made; an address literal that is not
    // loopback keeps its proxy.
    if (platform::http::IsAddressLiteral(host) || strcasecmp(host.c_str(), "localhost") == 0) {
        return true;
    }
    // Names go through the program's resolver, so that a loopback answer is reached directly
    // and a test's table of names is what the transfer uses.
    std::vector<std::string> addresses;
    // A lookup that succeeds without any address counts as unresolved.
    bool resolved = System::ResolveHostAddresses(host.c_str(), &addresses) && !addresses.empty();
    if (resolved) {
        // All addresses have to be loopback ones; a single other address keeps the proxy in place.
        bool loopback = true;
        for (const std::string& address : addresses) {
            loopback = loopback && platform::http::IsLoopbackHost(address);
        }
        if (loopback) request_.proxy.clear();
    }
    if (!request_.proxy.empty()) return true;  // the proxy resolves the name
    // Reached only without a proxy, where nobody else could resolve the name.
    if (!resolved) return false;
    // Builds "host:port:first,second", the form of libcurl's resolve entries, so the transfer uses
    // the addresses found above.
    std::string entry = host + ":" + std::to_string(parts_.port) + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) entry += ",";
        entry += addresses[i];
    }
    request_.resolve.push_back(std::move(entry));
    return true;
}

void DownloadRequest::Run() {
    if (!Route()) {
        result_ = kDownloadHostNotResolved;
    } else {
        platform::http::Outcome outcome =
            platform::http::CurrentHttpClient().Perform(request_, *this);
        // A handler's reason is kept: after a 404 result_ is already kDownloadNotFound and the
        // outcome is not consulted.
        if (result_ == kDownloadDone) result_ = ResultFor(outcome);
    }
    // A Content-Length of 1000 with 600 bytes read turns success into kDownloadIncomplete. An
    // earlier failure is left as it is, and without a wanted body there is nothing to count.
    if (result_ == kDownloadDone && haveContentLength_ && bytesRead_ != contentLength_ &&
        callback_->WantsBody()) {
        result_ = kDownloadIncomplete;
    }
    // Each path through Run ends here, including a failed lookup, so the callback gets one
    // outcome. Nothing after this line may touch callback_.
    callback_->OnComplete(static_cast<DownloadResult>(result_));
}

uint32_t DownloadRequest::ResultFor(platform::http::Outcome outcome) const {
    using platform::http::Outcome;
    switch (outcome) {
        case Outcome::kDone:
        // A stop is ordered by the handlers. If it was for a failure, result_ is already set and
        // this function is not asked; what remains is the stop after the headers when no body is
        // wanted, which is a success.
        case Outcome::kStopped:
            return kDownloadDone;
        case Outcome::kTimedOut:
            return kDownloadTimedOut;
        case Outcome::kUnresolved:
            return kDownloadHostNotResolved;
        case Outcome::kCannotConnect:
            return kDownloadCannotConnect;
        case Outcome::kBodyCut:
            // With a known length the count check below reports it; without one, a cut body
            // would otherwise pass as complete.
            return haveContentLength_ ? kDownloadDone : kDownloadFailed;
        case Outcome::kFailed:
            break;
    }
    return kDownloadFailed;
}

void DownloadRequest::OnResponseStart() {
    // The callback hears of the start once, even if the client reports it again.
    if (responseStarted_) return;
    responseStarted_ = true;
    callback_->OnResponseStart();
}

bool DownloadRequest::OnHeaders(int status, std::span<const platform::http::Header> headers) {
    // The status is passed on before it is judged, so the callback also sees those that fail the
    // download.
    callback_->OnStatus(static_cast<uint32_t>(status));
    // Outside 200 to 299 the download ends here: the headers are not passed on and OnData gets no
    // error page.
    if (status < 200 || status > 299) {
        result_ = ResultForStatus(status);
        stop_ = true;
        return false;
    }
    if (const std::string* lastModified = FindHeader(headers, "Last-Modified")) {
        callback_->OnLastModified(lastModified->c_str());
    }
    if (const std::string* range = FindHeader(headers, "Content-Range")) {
        callback_->OnContentRange(range->c_str());
    }
    if (const std::string* length = FindHeader(headers, "Content-Length")) {
        contentLength_ = std::strtoull(length->c_str(), nullptr, 10);
        haveContentLength_ = true;
        callback_->OnContentLength(contentLength_);
    }
    // result_ stays kDownloadDone, so this stop ends as a success. The callback has already been
    // told the real length; only the stored one is set to 0, to match a body that is not read.
    if (!callback_->WantsBody()) {
        stop_ = true;
        contentLength_ = 0;
        // A HEAD answer has nothing more to read; anything else is cut off here.
        return request_.verb == "HEAD";
    }
    return true;
}

bool DownloadRequest::OnBody(std::span<const char> piece) {
    if (stop_) return false;
    uint32_t count = static_cast<uint32_t>(piece.size());
    // The piece is delivered before IsCancelled is asked, so a cancelled download may have handed
    // over one more piece. Only a piece that passes both checks is added to bytesRead_.
    if (!callback_->OnData(piece.data(), count)) {
        result_ = kDownloadDataRefused;
        stop_ = true;
        return false;
    }
    if (callback_->IsCancelled()) {
        result_ = kDownloadCancelled;
        stop_ = true;
        return false;
    }
    bytesRead_ += count;
    return true;
}

bool DownloadRequest::ShouldStop() {
    // Returning early keeps a late cancel from replacing a result that has already been decided.
    if (stop_) return true;
    if (callback_->IsCancelled()) {
        result_ = kDownloadCancelled;
        stop_ = true;
    }
    return stop_;
}

void* RunDownload(void* parameter) {
    // Takes over the ownership that DownloadURL gives up, and frees the request after Run has
    // returned.
    std::unique_ptr<DownloadRequest> request(static_cast<DownloadRequest*>(parameter));
    request->Run();
    return nullptr;
}

}  // namespace

// False means that no job was started and OnComplete will not come.
bool DownloadURL(const char* url, DownloadCallback* callback) {
    if (!url || !*url || !callback) return false;
    auto request = std::make_unique<DownloadRequest>(callback);
    if (!request->Prepare(url)) return false;
    // Asked before the start: once the job runs, OnComplete may end the callback's life.
    bool wait = callback->WantsWait();
    // Until the pool has accepted the job the unique_ptr still owns the request and frees it on
    // failure.
    if (!Thread::PoolRun(nullptr, &RunDownload, request.get())) return false;
    // The job may already have run and freed the request, so only the pointer is let go here and
    // the object is not touched.
    request.release();
    // This uses the callback after the job has started, so one that wants waiting must stay alive
    // until its Wait has returned, even if OnComplete came earlier.
    if (wait) callback->Wait();
    return true;
}

}  // namespace Zelvarn::URL
