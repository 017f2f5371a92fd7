/*
 * Carries one agent request over HTTP with a libcurl easy handle. The host, path and headers are
 * checked before anything is set up; then the handle is configured once and performed up to three
 * times. While it runs, libcurl calls back to append the reply to the response body and, if the
 * caller supplied a stop function, to ask whether to give up. The return value is the CURLcode of
 * the last try, 0 for a completed exchange whatever its HTTP status.
 */
#include "agent/transport/http_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>

#include "platform/http/hosts_resolve.h"
#include "platform/http/proxy.h"
#include "platform/thread/thread_system.h"

namespace Agent {
namespace {

constexpr int kMaxPerforms = 3;
// Doubled after each pause, so three tries are separated by 20 and then 40 ms.
constexpr uint32_t kFirstRetryPauseMs = 20;

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
// The request's header lines, freed with it.
class HeaderList {
  public:
    HeaderList() = default;
    ~HeaderList() { curl_slist_free_all(head_); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;

    bool Add(const std::string& line) {
        // On failure libcurl returns null and leaves the old list as it was, so head_ is replaced
        // only on success and the destructor still frees the earlier lines.
        curl_slist* grown = curl_slist_append(head_, line.c_str());
        if (!grown) return false;
        head_ = grown;
        return true;
    }
    curl_slist* head() const { return head_; }

  private:
    curl_slist* head_ = nullptr;
};

// The reply body with the transfer it comes from, so that an announced length is reserved
// once instead of growing the buffer step by step.
struct ReplySink {
    std::string* body;
    CURL* handle;
    bool sized = false;
};

size_t SinkWriteCallback(char* data, size_t size, size_t count, void* sink) {
    auto* reply = static_cast<ReplySink*>(sink);
    // Done at the first chunk of a try, when the reply's headers have arrived and the length is
    // known if it was announced. The reservation is capped, so a huge announced length cannot
    // claim more than the reply limit.
    if (!reply->sized) {
        reply->sized = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(reply->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length > 0) {
            reply->body->reserve(
                std::min<size_t>(static_cast<size_t>(length), kMaxAgentReplyBytes));
        }
    }
    return CurlWriteCallback(data, size, count, reply->body);
}

// Holds the caller's stop function by reference, so the request must outlive the transfer.
// tryStart is set again before each try, which gives each one its own waiting time.
struct StopWatch {
    const std::function<bool()>& stopped;
    CURL* handle;
    std::chrono::steady_clock::time_point tryStart{};
};

// libcurl asks this at least about once a second, also while nothing arrives.
int StopProgressCallback(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* watch = static_cast<StopWatch*>(data);
    // A try is left alone for its first 500 ms, even when the caller is already stopping.
    if (std::chrono::steady_clock::now() - watch->tryStart <
        std::chrono::milliseconds(kStoppedReplyWaitMs))
        return 0;
    long status = 0;
    // The code stays 0 until a status line has arrived. Returning 1 below makes libcurl end the
    // transfer with CURLE_ABORTED_BY_CALLBACK.
    curl_easy_getinfo(watch->handle, CURLINFO_RESPONSE_CODE, &status);
    // A reply that has begun ends by its own limits.
    return status == 0 && watch->stopped() ? 1 : 0;
}

void InitializeCurlOnce() {
    // Several threads may send their first request at once; the flag lets one of them initialize
    // libcurl while the others wait for it.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::string FormatAgentUrl(AgentRequest& request) {
    if (request.host.empty()) return request.path;
    // Once built, the URL is reused, so changing the host, port or path of the same request
    // afterwards has no effect here.
    if (request.url.empty()) {
        request.url = "http://" + request.host + ":" + std::to_string(request.port) + request.path;
    }
    return request.url;
}

size_t CurlWriteCallback(char* data, size_t size, size_t count, void* body) {
    auto* reply = static_cast<std::string*>(body);
    // Dividing first avoids an overflow in size * count. Returning fewer bytes than were offered
    // makes libcurl fail the transfer with CURLE_WRITE_ERROR, which the sender does not retry.
    if (count != 0 && size > kMaxAgentReplyBytes / count) return 0;
    size_t n = size * count;
    if (reply->size() + n > kMaxAgentReplyBytes) return 0;
    // With a capacity of 1000 and 900 bytes held, 200 more need 1100 and reserve 2000. Near the
    // limit the reservation stops at kMaxAgentReplyBytes, which still suffices because the total
    // was checked above.
    if (reply->size() + n > reply->capacity()) {
        // Doubling keeps a long reply linear in its length.
        reply->reserve(
            std::min(kMaxAgentReplyBytes, std::max(reply->size() + n, reply->capacity() * 2)));
    }
    reply->append(data, n);
    return n;
}

int SendAgentHttpRequest(AgentRequest& request, AgentResponse& response) {
    if (!platform::http::IsLoopbackHost(request.host) || !IsSafeAgentPath(request.path) ||
        !AreSafeAgentHeaders(request.headers)) {
        return CURLE_URL_MALFORMAT;
    }
    InitializeCurlOnce();
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) return CURLE_FAILED_INIT;
    CURL* handle = easy.get();
    const std::string url = FormatAgentUrl(request);
    const AgentExchangeLimits limits = GetAgentExchangeLimits();

    // An HTTP error such as 404 still counts as a completed exchange, so its status and body reach
    // the caller.
    curl_easy_setopt(handle, CURLOPT_FAILONERROR, 0L);
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "velmora-agent/1.0");
    curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // A redirect would carry the token and the body to wherever the reply points.
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
    // Keeps libcurl from using signals for its timeouts, which would not suit a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectMs));
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.overallMs));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The limit is in whole seconds, so milliseconds are rounded up: 30000 gives 30 and 1500 gives
    // 2. The minimum of 1 matters because libcurl takes 0 as no limit.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(std::max<uint32_t>(1, (limits.idleMs + 999) / 1000)));

    HeaderList lines;
    for (const auto& [name, value] : request.headers) {
        if (!lines.Add(name + ": " + value)) return CURLE_OUT_OF_MEMORY;
    }
    if (!request.body.empty()) {
        // libcurl keeps this pointer without copying the bytes, so the body must stay unchanged
        // until the last try. The explicit size lets NULs through, and the custom method set above
        // still names the request.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body.size()));
        if (!lines.Add("Content-Type: text/plain")) return CURLE_OUT_OF_MEMORY;
    }
    if (lines.head()) curl_easy_setopt(handle, CURLOPT_HTTPHEADER, lines.head());
    // The same names as every other request of the program.
    std::vector<std::string> resolve;
    platform::http::AddHostsTableEntries(url, &resolve);
    HeaderList resolveList;
    for (const std::string& entry : resolve) {
        if (!resolveList.Add(entry)) return CURLE_OUT_OF_MEMORY;
    }
    if (resolveList.head()) curl_easy_setopt(handle, CURLOPT_RESOLVE, resolveList.head());
    // The handle stores plain pointers to sink and watch, so both must live until the last
    // perform.
    ReplySink sink{&response.body, handle};
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &SinkWriteCallback);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    StopWatch watch{request.stopped, handle};
    if (request.stopped) {
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &StopProgressCallback);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
        // libcurl does not call the progress function unless this is switched off.
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    }

    CURLcode result = CURLE_OK;
    uint32_t pause = kFirstRetryPauseMs;
    for (int perform = 0; perform < kMaxPerforms; ++perform) {
        if (perform > 0) {
            // Leaving here keeps the error of the previous try as the result, so a stopped request
            // is still reported as failed.
            if (request.stopped && request.stopped()) break;
            platform::SleepMilliseconds(pause);
            pause *= 2;
        }
        // A failed try may have left part of a body; each try starts empty.
        response.body.clear();
        // Each try can announce its own length, so the next first chunk must look it up again.
        sink.sized = false;
        watch.tryStart = std::chrono::steady_clock::now();
        result = curl_easy_perform(handle);
        // An oversized reply fails the same way every time; a stopped caller wants no more.
        if (result == CURLE_OK || result == CURLE_WRITE_ERROR ||
            result == CURLE_ABORTED_BY_CALLBACK)
            break;
    }
    // Read after failures too; the status is 0 when no reply began, so the caller must look at the
    // return value first.
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    response.status = static_cast<int32_t>(status);
    return result;
}

}  // namespace Agent
