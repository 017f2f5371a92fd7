/*
 * Performs one HTTP request for analytics and reports nothing but the status code. Headers and
 * body are collected first; Perform then does the transfer on the calling thread and hands the
 * code to the callback. The transfer picks a proxy or direct addresses for the host, and its time
 * is bound by the upload limits and, when there is one, the shared drain deadline. Code 0 means
 * that no status arrived, whether the request was not attempted or got no headers.
 */
#include "analytics/analytics_request.h"

#include <strings.h>

#include "analytics/proxy_discovery.h"
#include "core/process/resolve_host_addresses.h"
#include "platform/http/http_client.h"
#include "platform/http/proxy.h"
#include "platform/http/url_parts.h"

namespace hlv::analytics::http {
namespace {

// Keeps the status, drops the body: nothing of the reply is shown anywhere.
class StatusOnly : public platform::http::ResponseHandler {
  public:
    explicit StatusOnly(const DrainDeadline* drain) : drain_(drain) {}

    int status = 0;

    void OnResponseStart() override {}
    bool OnHeaders(int code, std::span<const platform::http::Header>) override {
        status = code;
        return true;
    }
    bool OnBody(std::span<const char>) override { return true; }
    // Lets a transfer already under way be given up when the shutdown budget ends. Without a
    // deadline it does not stop early.
    bool ShouldStop() override { return drain_ && drain_->Expired(); }

  private:
    const DrainDeadline* drain_;
};

// Sets the proxy and the addresses of the request's host. False when the host cannot be
// reached: a name that does not resolve and no proxy to resolve it.
bool Route(const platform::http::UrlParts& parts, platform::http::Request* request) {
    std::vector<std::string> proxies;
    // Only the first discovered proxy is used; the others are not tried as a fallback.
    if (DiscoverProxies(request->url, &proxies) && !proxies.empty()) request->proxy = proxies[0];
    const std::string& host = parts.host;
    // A loopback host is reached directly even when a proxy was found.
    if (platform::http::IsLoopbackHost(host)) {
        request->proxy.clear();
        return true;
    }
    // A literal address needs no lookup; a discovered proxy stays set for it.
    if (platform::http::IsAddressLiteral(host)) return true;
    // The program's resolver names the stand-in machine's services; an answer that is all
    // loopback is reached directly.
    std::vector<std::string> addresses;
    bool resolved =
        Zelvarn::System::ResolveHostAddresses(host.c_str(), &addresses) && !addresses.empty();
    if (resolved) {
        // A single address outside loopback is enough to keep the proxy.
        bool loopback = true;
        for (const std::string& address : addresses)
            loopback = loopback && platform::http::IsLoopbackHost(address);
        if (loopback) request->proxy.clear();
    }
    // The proxy resolves the name itself, so a failed lookup does not matter here.
    if (!request->proxy.empty()) return true;
    if (!resolved) return false;
    // Pins the name to the addresses just found, so the client does not look it up again. Host
    // "h", port 3724 and addresses a and b give "h:3724:a,b".
    std::string entry = host + ":" + std::to_string(parts.port) + ":";
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) entry += ",";
        entry += addresses[i];
    }
    request->resolve.push_back(std::move(entry));
    return true;
}

}  // namespace

const std::string& UserAgent() {
    // Built on the first call and kept for the process, so the returned reference stays valid.
    static const std::string agent = std::string("Bootstrapper/") + ZV_SETUP_VERSION;
    return agent;
}

AnalyticsRequest::AnalyticsRequest(std::string url, std::string method, UploadLimits limits,
                                   std::shared_ptr<const DrainDeadline> drain)
    : url_(std::move(url)), method_(std::move(method)), limits_(limits), drain_(std::move(drain)) {}

void AnalyticsRequest::AddHeader(const std::string& name, const std::string& value) {
    headers_.emplace(name, value);
}

void AnalyticsRequest::SetBody(const uint8_t* bytes, size_t length) {
    // Copies the bytes, so the caller's buffer may go away. A length of 0 still counts as a body
    // and sends the Content-Type header.
    body_.assign(bytes, bytes + length);
    hasBody_ = true;
    contentType_ = "text/plain";
}

void AnalyticsRequest::Perform(const ResponseCallback& callback) {
    // The callback also runs after a failure, with code 0, so a caller that waits for it gets an
    // answer.
    int code = Transfer();
    if (callback) callback(std::make_shared<AnalyticsResponse>(code));
}

int AnalyticsRequest::Transfer() {
    auto total = drain_ ? drain_->Allow(limits_.total) : limits_.total;
    // With no time left the request ends here, before any proxy discovery or name lookup.
    if (total.count() <= 0) return 0;
    platform::http::UrlParts parts;
    if (!platform::http::SplitUrl(url_, &parts)) return 0;

    platform::http::Request request;
    request.url = url_;
    request.verb = method_;
    request.userAgent = UserAgent();
    if (!Route(parts, &request)) return 0;
    for (const auto& [name, value] : headers_) request.headers.push_back({name, value});
    if (hasBody_) {
        // Points into body_ without copying, so the body must not change until the client call
        // below returns.
        request.body = reinterpret_cast<const char*>(body_.data());
        request.bodySize = body_.size();
        request.headers.push_back({"Content-Type", contentType_});
    }
    // Connecting may not take longer than the whole request: a connect limit of 5000 with 2000
    // left gives 2000 for both.
    request.timeoutMs = static_cast<uint32_t>(std::min(limits_.connect, total).count());
    request.totalTimeoutMs = static_cast<uint32_t>(total.count());

    // Borrows the deadline as a raw pointer; drain_ keeps it alive during the call.
    StatusOnly handler(drain_.get());
    platform::http::CurrentHttpClient().Perform(request, handler);
    // Holds the code of the last headers received, or the initial 0 if none came.
    return handler.status;
}

}  // namespace hlv::analytics::http
